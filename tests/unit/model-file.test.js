import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  emptyProject, demoProject, snapshot, encodeProject, decodeProject, wavBytes, toBase64, fromBase64,
  PROJECT_FILE_ERRORS,
} from '../../public/model.js';
import { toBase64Portable, fromBase64Portable } from '../../public/model/base64.js';

const MiB = 1024 * 1024;

function withAudio() {
  const p = demoProject();
  const left = new Float32Array(1000);
  const right = new Float32Array(1000);
  for (let k = 0; k < 1000; k++) {
    left[k] = Math.sin(k / 7) * 0.9;
    right[k] = (k % 17) / 17 - 0.5;
  }
  // Values whose exact bits matter: extremes, a subnormal, negative zero.
  left.set([16, -16, 1e-40, -0, 0.1]);
  p.samples.push({ id: 'a', name: 'Stereo', rate: 44100, channels: [left, right] });
  // A channel that is a window into a larger buffer: only its own bytes count.
  const big = new Float32Array([9, 9, 0.25, -0.75, 9, 9]);
  p.samples.push({ id: 'b', name: 'Ikkuna', rate: 8000, channels: [big.subarray(2, 4)] });
  p.clips.push({ id: 'c', sampleId: 'a', beat: 2, gain: 0.7, pan: 0, mute: false });
  const file = new Uint8Array(300).map((_, k) => (k * 37) & 255);
  p.source = { name: 'song.mod', bytes: file.subarray(10, 250) };
  p.patterns[0].cells[1][7] = { n: 60, i: 1, fx: null, v: 32 };
  p.transcription.push({ midi: 64, start: 0.1 + 0.2, duration: 1 / 3, velocity: 0.5 });
  return p;
}

test('the documented Base64 example and the file text form', () => {
  const p = emptyProject();
  p.samples.push({ id: 'x', name: 'Yksi', rate: 8000, channels: [new Float32Array([0, 1])] });
  const text = encodeProject(p);
  assert.ok(text.includes('"channels":["AAAAAAAAgD8="]'));
  assert.ok(!/[\n\r]/.test(text), 'no line breaks');
  assert.ok(text.startsWith('{"schema":"Lumivaro","version":1,"title":"Uusi kappale"'), 'keys in the record order, no spaces');
  assert.ok(text.endsWith(',"warnings":[],"source":null}'));
  assert.equal(JSON.stringify(JSON.parse(text)), text, 'nothing but plain JSON text');
});

test('a Project without a source key is written with source null', () => {
  const p = emptyProject();
  delete p.source;
  assert.ok(encodeProject(p).endsWith('"source":null}'));
  assert.equal(decodeProject(encodeProject(p)).source, null);
});

test('encode then decode keeps audio, source bytes, absent and null keys and numbers', () => {
  const p = withAudio();
  const text = encodeProject(p);
  const q = decodeProject(text);

  const [a, b] = q.samples;
  assert.ok(a.channels[0] instanceof Float32Array);
  assert.equal(a.channels[0].length, 1000);
  for (let c = 0; c < 2; c++) {
    const want = p.samples[0].channels[c];
    const got = a.channels[c];
    for (let k = 0; k < want.length; k++) assert.ok(Object.is(got[k], want[k]), `sample ${c}:${k}`);
  }
  assert.deepEqual([...b.channels[0]], [0.25, -0.75], 'a view encodes only its own window');
  assert.ok(q.source.bytes instanceof Uint8Array);
  assert.deepEqual([...q.source.bytes], [...p.source.bytes]);
  assert.equal(q.source.name, 'song.mod');

  const c = q.patterns[0].cells[1][7];
  assert.deepEqual(c, { n: 60, i: 1, fx: null, v: 32 });
  assert.ok(!('fx' in q.patterns[0].cells[0][0]), 'an absent key stays absent');
  assert.equal(q.transcription[0].start, 0.1 + 0.2);
  assert.ok(text.includes('"start":0.30000000000000004'), 'shortest text that reads back the same');
  assert.equal(q.transcription[0].duration, 1 / 3);

  // Writing the decoded Project again gives the same text: order and form are stable.
  assert.equal(encodeProject(q), text);

  // The hand-written text is exactly JSON.stringify of the converted record.
  const plain = {
    ...p,
    samples: p.samples.map((s) => ({ ...s, channels: s.channels.map((ch) => toBase64(new Uint8Array(ch.buffer, ch.byteOffset, ch.byteLength))) })),
    source: { name: p.source.name, bytes: toBase64(p.source.bytes) },
  };
  assert.equal(text, JSON.stringify(plain));
});

test('long texts anywhere in the file come back as they were', () => {
  const p = withAudio();
  const long = 'x'.repeat(5000);
  p.lyrics = long + 'ä';
  p.author = 'a"b\\c'.repeat(2000);
  p.chords = '\u0000' + 'abc:0';
  p.patterns[0].cells[0][0].note = long;
  p.patterns[0].cells[0][0]['k'.repeat(4100)] = 1;
  p.warnings = [long, 'lyhyt'];
  const q = decodeProject(encodeProject(p));
  assert.equal(q.lyrics, long + 'ä');
  assert.equal(q.author, p.author.slice(0, 160));
  assert.equal(q.chords, p.chords);
  assert.equal(q.patterns[0].cells[0][0].note, long);
  assert.equal(q.patterns[0].cells[0][0]['k'.repeat(4100)], 1);
  assert.deepEqual(q.warnings, [long, 'lyhyt']);
  assert.deepEqual([...q.samples[0].channels[1]], [...p.samples[0].channels[1]]);
});

test('hostile or damaged project files fail with their message', () => {
  const good = () => JSON.parse(encodeProject(withAudio()));
  const f32 = (values) => toBase64(new Float32Array(values));
  const cases = [
    ['not JSON', '{"schema":', { code: 'syntax', message: PROJECT_FILE_ERRORS.syntax }],
    ['empty file', '', { code: 'syntax', message: PROJECT_FILE_ERRORS.syntax }],
    ['channels not a list', (p) => { p.samples[0].channels = 'AAAA'; }, 'Virheellinen ääninäyte.'],
    ['three channels', (p) => { p.samples[0].channels.push(p.samples[0].channels[0]); }, 'Virheellinen ääninäyte.'],
    ['no channels', (p) => { p.samples[0].channels = []; }, 'Virheellinen ääninäyte.'],
    ['rate below 4000', (p) => { p.samples[0].rate = 3999; }, 'Virheellinen näytetaajuus.'],
    ['fractional rate', (p) => { p.samples[0].rate = 44100.5; }, 'Virheellinen näytetaajuus.'],
    ['channel a number', (p) => { p.samples[1].channels[0] = 5; }, 'Virheellinen äänidata.'],
    ['ten bytes', (p) => { p.samples[1].channels[0] = toBase64(new Uint8Array(10)); }, 'Katkennut äänidata.'],
    ['a float of 16.5', (p) => { p.samples[1].channels[0] = f32([0, 16.5]); }, 'Virheellinen PCM-arvo.'],
    ['NaN', (p) => { p.samples[1].channels[0] = f32([NaN]); }, 'Virheellinen PCM-arvo.'],
    ['infinity', (p) => { p.samples[1].channels[0] = f32([0, -Infinity]); }, 'Virheellinen PCM-arvo.'],
    ['empty first channel', (p) => { p.samples[1].channels[0] = ''; }, 'Virheellinen kanavapituus.'],
    ['channels of different lengths', (p) => { p.samples[0].channels[1] = f32([0]); }, 'Virheellinen kanavapituus.'],
    ['invalid Base64', (p) => { p.samples[1].channels[0] = 'AAA*' + 'A'.repeat(12); }, 'Virheellinen Base64-teksti.'],
    ['Base64 with a line break', (p) => { p.samples[1].channels[0] = 'AAAA\nAAAA'; }, 'Virheellinen Base64-teksti.'],
    ['source bytes not text', (p) => { p.source.bytes = [1, 2]; }, 'Virheellinen lähdemoduuli.'],
    ['source without bytes', (p) => { p.source = { name: 'x' }; }, 'Virheellinen lähdemoduuli.'],
    ['source invalid Base64', (p) => { p.source.bytes = '@@@@'; }, 'Virheellinen Base64-teksti.'],
    ['validation runs first', (p) => { p.version = 2; p.samples[0].rate = 1; }, 'Tuntematon Lumivaro-tiedosto.'],
  ];
  for (const [what, change, want] of cases) {
    let text = change;
    if (typeof change === 'function') {
      const p = good();
      change(p);
      text = JSON.stringify(p);
    }
    assert.throws(() => decodeProject(text), typeof want === 'string' ? { message: want } : want, what);
  }
});

test('structures far larger than any Project are refused before parsing', () => {
  const tooMany = '[' + '{},'.repeat(5000001) + '{}]';
  assert.throws(() => decodeProject(tooMany), { code: 'structure' });
  const numbers = '[' + '0,'.repeat(24000001) + '0]';
  assert.throws(() => decodeProject(numbers), { code: 'structure' });
  const deep = '['.repeat(65) + ']'.repeat(65);
  assert.throws(() => decodeProject(deep), { code: 'structure' });
  // Brackets, commas and escaped quotes inside strings do not count.
  const p = emptyProject();
  p.lyrics = '[{,\\"'.repeat(3000000);
  assert.equal(decodeProject(encodeProject(p)).lyrics.length, 100000);
});

test('size caps are checked before the memory they protect is taken', () => {
  assert.throws(() => decodeProject(' '.repeat(256 * MiB + 1)), { code: 'tooLarge' });

  // The file texts are put together by concatenation: the big strings are
  // never copied or scanned on the way in.
  const empty = encodeProject(emptyProject());
  const withSamples = (...bodies) => empty.replace('"samples":[]', () =>
    '"samples":[' + bodies.map((b, k) => `{"id":"${k}","name":"","rate":8000,"channels":["` + b + '"]}').join(',') + ']');

  // 129 MiB of audio as Base64 text. The cap is found from the text's
  // length, before any of it is decoded.
  const before = process.memoryUsage().arrayBuffers;
  assert.throws(() => decodeProject(withSamples('A'.repeat(((129 * MiB) / 3) * 4))), { code: 'audioLimit' });
  assert.ok(process.memoryUsage().arrayBuffers - before < 16 * MiB, 'no audio buffer was allocated');

  // The running total spans samples: two of just over 64 MiB pass the first and fail on the second.
  const half = 'A'.repeat(Math.ceil((64 * MiB + 1) / 12) * 16); // a whole number of floats
  assert.throws(() => decodeProject(withSamples(half, half)), { code: 'audioLimit' });

  const bigSource = empty.replace('"source":null', () => '"source":{"name":"x.mod","bytes":"' + 'A'.repeat(90 * MiB + 4) + '"}');
  assert.throws(() => decodeProject(bigSource), { code: 'source' });
});

test('decoding repairs sample and source names', () => {
  const p = withAudio();
  p.samples[0].name = '';
  p.samples[1].name = 'n'.repeat(120);
  p.source.name = 's'.repeat(200);
  const q = decodeProject(encodeProject(p));
  assert.equal(q.samples[0].name, 'Näyte');
  assert.equal(q.samples[1].name.length, 100);
  assert.equal(q.source.name.length, 180);
});

test('snapshot deep-copies everything but shares sample records and the source', () => {
  const p = withAudio();
  const s = snapshot(p);
  assert.deepEqual(Object.keys(s), Object.keys(p));
  assert.notEqual(s.samples, p.samples);
  assert.equal(s.samples[0], p.samples[0]);
  assert.equal(s.samples[0].channels[0], p.samples[0].channels[0]);
  assert.equal(s.source, p.source);
  for (const key of ['channels', 'instruments', 'patterns', 'order', 'clips', 'transcription', 'warnings']) {
    assert.notEqual(s[key], p[key], key);
    assert.deepEqual(s[key], p[key], key);
  }
  s.patterns[0].cells[0][0].n = 1;
  s.channels[0].gain = 0;
  s.clips[0].beat = 99;
  s.samples.pop();
  assert.equal(p.patterns[0].cells[0][0].n, 69);
  assert.equal(p.channels[0].gain, 0.72);
  assert.equal(p.clips[0].beat, 2);
  assert.equal(p.samples.length, 2);
});

test('Base64 agrees with the portable coder and decodes strictly', () => {
  for (let n = 0; n < 70; n++) {
    const bytes = new Uint8Array(n).map((_, k) => (k * 151 + n) & 255);
    const text = toBase64(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'));
    assert.equal(toBase64Portable(bytes), text);
    assert.deepEqual(fromBase64(text), bytes);
    assert.deepEqual(fromBase64Portable(text), bytes);
  }
  const window = new Uint16Array([0xffff, 0x0201, 0x0403, 0xffff]).subarray(1, 3);
  assert.equal(toBase64(window), toBase64(new Uint8Array([1, 2, 3, 4])));
  assert.equal(toBase64(new Uint8Array([1, 2, 3, 4]).buffer), 'AQIDBA==');
  assert.deepEqual([...fromBase64('AQIDBA')], [1, 2, 3, 4], 'padding may be left out');
  for (const bad of ['A', 'AQIDB', 'AQ==AA==', 'AQ-_', 'AQ\nID', ' AQID', 'AQI===', 'AQ=', '****']) {
    assert.throws(() => fromBase64(bad), { code: 'badBase64' }, JSON.stringify(bad));
    assert.throws(() => fromBase64Portable(bad), { code: 'badBase64' }, JSON.stringify(bad));
  }
  assert.throws(() => fromBase64(12), { code: 'badBase64' });
});

test('WAV bytes', () => {
  const w = wavBytes([new Float32Array([0, 1, -1, 0.5])], 8000);
  assert.equal(w.length, 52);
  const v = new DataView(w.buffer, w.byteOffset, w.byteLength);
  const tag = (o) => String.fromCharCode(...w.subarray(o, o + 4));
  assert.deepEqual(
    [tag(0), v.getUint32(4, true), tag(8), tag(12), v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true),
      v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true), tag(36), v.getUint32(40, true)],
    ['RIFF', 44, 'WAVE', 'fmt ', 16, 1, 1, 8000, 16000, 2, 16, 'data', 8],
  );
  assert.deepEqual([0, 1, 2, 3].map((k) => v.getInt16(44 + 2 * k, true)), [0, 32767, -32768, 16384]);

  const s = wavBytes([[0.25, 2, NaN], new Float32Array([-0.25, -2, -0.5])], 44100);
  const sv = new DataView(s.buffer);
  assert.equal(s.length, 44 + 3 * 2 * 2);
  assert.deepEqual([sv.getUint16(22, true), sv.getUint32(28, true), sv.getUint16(32, true), sv.getUint32(40, true)], [2, 176400, 4, 12]);
  assert.deepEqual([0, 1, 2, 3, 4, 5].map((k) => sv.getInt16(44 + 2 * k, true)), [8192, -8192, 32767, -32768, -32768, -16384]);

  for (const bad of [[], [new Float32Array(0)], [[1], [1], [1]], null, [null]]) {
    assert.throws(() => wavBytes(bad, 8000), { code: 'badAudio' });
  }
});
