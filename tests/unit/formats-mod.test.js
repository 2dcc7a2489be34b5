import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  importMOD, exportMOD, sensibleM15, unknownModule, MOD_RATE, MOD_LOSSES, MOD_ERRORS, MOD_EXPORT_ERRORS, READER_ERRORS,
} from '../../public/formats.js';
import {
  emptyProject, channel, instrument, pattern, validateProject, encodeProject, decodeProject, makeTimeline, isFromTable,
} from '../../public/model.js';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { hasData, NO_DATA, dataFiles, openmptRead, openmptRows, rowsDisagreement, hasLoss, repoRoot } from './formats-support.js';

const TRUNC = READER_ERRORS.truncated;

// One of the import's own failures: the reader's or the MOD table's, by code.
function isModImportError(e) {
  return isFromTable(READER_ERRORS, e) || isFromTable(MOD_ERRORS, e);
}

// A MOD file from parts: tag, order list, patterns (each a list of
// [row, channel, a, b, c, d]) and up to 31 sample slots.
function buildMOD({
  title = 'testi',
  tag = 'M.K.',
  channels = 4,
  order = [0],
  orderTail = [],
  patterns = [[]],
  slots = [],
  cut = 0,
  restart = 127,
}) {
  const sampleBytes = slots.reduce((s, x) => s + (x.data ? x.data.length : 0), 0);
  const size = 1084 + patterns.length * 64 * channels * 4 + sampleBytes;
  const out = new Uint8Array(size);
  [...title].forEach((ch, k) => (out[k] = ch.charCodeAt(0)));
  slots.forEach((s, j) => {
    const h = 20 + 30 * j;
    [...(s.name || '')].forEach((ch, k) => (out[h + k] = ch.charCodeAt(0)));
    const words = s.words ?? (s.data ? s.data.length / 2 : 0);
    out[h + 22] = words >> 8;
    out[h + 23] = words & 255;
    out[h + 24] = s.finetune ?? 0;
    out[h + 25] = s.volume ?? 64;
    out[h + 26] = (s.loopStart ?? 0) >> 8;
    out[h + 27] = (s.loopStart ?? 0) & 255;
    out[h + 28] = (s.loopLength ?? 1) >> 8;
    out[h + 29] = (s.loopLength ?? 1) & 255;
  });
  out[950] = order.length;
  out[951] = restart;
  order.forEach((o, k) => (out[952 + k] = o));
  orderTail.forEach((o, k) => (out[952 + order.length + k] = o));
  [...tag].forEach((ch, k) => (out[1080 + k] = ch.charCodeAt(0)));
  patterns.forEach((cells, p) => {
    for (const [row, ch, ...bytes] of cells) out.set(bytes, 1084 + ((p * 64 + row) * channels + ch) * 4);
  });
  let at = 1084 + patterns.length * 64 * channels * 4;
  for (const s of slots) {
    if (!s.data) continue;
    out.set(s.data, at);
    at += s.data.length;
  }
  return cut ? out.subarray(0, size - cut) : out;
}

// A Project ready for export: n channels, 64-row patterns, sample instruments.
function exportable({ channels = 4, patterns = 1, order = [0], timing = 'classic', bpm = 125, speed = 6, lpb = 4 } = {}) {
  const p = emptyProject();
  p.channels = Array.from({ length: channels }, (_, i) => channel(i));
  p.patterns = Array.from({ length: patterns }, (_, k) => pattern(64, channels, 'P' + k));
  p.order = order;
  p.instruments = [null];
  p.timing = timing;
  p.bpm = bpm;
  p.speed = speed;
  p.lpb = lpb;
  return p;
}

function addSample(p, { name = 'ääni', rate = MOD_RATE, data = [0, 0.5, -0.5, 1], root = 60, loop = null, channels = 1 } = {}) {
  const id = 's' + p.samples.length;
  const pcm = Array.from({ length: channels }, () => Float32Array.from(data));
  p.samples.push({ id, name, rate, channels: pcm });
  const ins = instrument(name, 'sample');
  ins.sampleId = id;
  ins.root = root;
  ins.volume = 0.5;
  if (loop) Object.assign(ins, { loop: true, loopStart: loop[0], loopEnd: loop[1] });
  p.instruments.push(ins);
  return p.instruments.length - 1;
}

const cellAt = (bytes, channels, p, row, ch) => {
  const o = 1084 + ((p * 64 + row) * channels + ch) * 4;
  return [...bytes.subarray(o, o + 4)];
};

test('importMOD builds the Project of a 4-channel M.K. file', () => {
  const sample = Int8Array.from([0, 64, -128, 127, 1, -1]);
  const bytes = buildMOD({
    title: '',
    order: [1, 0, 1],
    patterns: [[[0, 0, 0x01, 0xac, 0x1c, 0x40]], [[63, 3, 0x11, 0xac, 0x1c, 0x40]]],
    slots: [
      { name: 'basso', data: new Uint8Array(sample.buffer), volume: 32, finetune: 0x0f, loopStart: 1, loopLength: 2 },
      { name: '', volume: 80 },
    ],
  });
  const p = importMOD(bytes, 'kappale.mod');
  assert.equal(p.title, 'kappale.mod');
  assert.deepEqual(p.channels.map((c) => c.pan), [-0.65, 0.65, 0.65, -0.65]);
  assert.deepEqual(p.channels.map((c) => c.name), ['Raita 1', 'Raita 2', 'Raita 3', 'Raita 4']);
  assert.equal(p.instruments.length, 32);
  assert.equal(p.instruments[0], null);
  assert.equal(p.instruments[2].name, 'Näyte 2');
  assert.equal(p.instruments[31].name, 'Näyte 31');
  assert.equal(p.instruments[2].volume, 1, 'volume 80 clamps to 1');
  assert.equal(p.instruments[2].sampleId, null);
  const ins = p.instruments[1];
  assert.deepEqual(
    { type: ins.type, volume: ins.volume, root: ins.root, attack: ins.attack, decay: ins.decay, sustain: ins.sustain, release: ins.release },
    { type: 'sample', volume: 0.5, root: 60, attack: 0.001, decay: 0.001, sustain: 1, release: 0.008 },
  );
  // Finetune nibble 15 is -1: one eighth of a semitone down.
  const rate = MOD_RATE * 2 ** (-1 / 96);
  assert.equal(p.samples.length, 1);
  assert.equal(p.samples[0].rate, Math.round(rate));
  assert.equal(p.samples[0].name, 'basso');
  assert.equal(p.samples[0].id, ins.sampleId);
  assert.deepEqual([...p.samples[0].channels[0]], [0, 0.5, -1, 127 / 128, 1 / 128, -1 / 128]);
  assert.equal(ins.loop, true);
  assert.equal(ins.loopStart, 2 / rate);
  assert.equal(ins.loopEnd, 6 / rate, 'loop end is cut at the sample end');
  assert.deepEqual(p.order, [1, 0, 1]);
  assert.deepEqual(p.patterns.map((x) => [x.name, x.rows, x.cells[0].length]), [['MOD 00', 64, 4], ['MOD 01', 64, 4]]);
  assert.deepEqual(p.patterns[0].cells[0][0], { n: 60, i: 1, fx: 'C40' });
  assert.deepEqual(p.patterns[1].cells[63][3], { n: 60, i: 17, fx: 'C40' });
  assert.equal(p.patterns[0].cells[0][1], null);
  assert.equal(p.timing, 'classic');
  assert.equal(p.bpm, 125);
  assert.equal(p.speed, 6);
  assert.equal(p.lpb, 4);
  assert.equal(p.chords, 'Am | F | C | G');
  assert.deepEqual(p.warnings, [
    'Editorin efektitoisto on osittainen. Alkuperäissoitin käyttää libopenmpt:tä. MOD-tallennus on rajattu PCM-näytteisiin ja yhteen efektisarakkeeseen.',
  ]);
  assert.equal(p.source.name, 'kappale.mod');
  assert.deepEqual(p.source.bytes, bytes);
  assert.notEqual(p.source.bytes.buffer, bytes.buffer, 'the source keeps its own copy');
  assert.equal(importMOD(buildMOD({ title: '  Nimi ' })).title, 'Nimi');
  assert.equal(importMOD(buildMOD({ title: '' })).source.name, 'module.mod');
  // A Node Buffer shares memory with its pool; the source must not.
  const fromBuffer = importMOD(Buffer.from(bytes)).source.bytes;
  assert.equal(Object.getPrototypeOf(fromBuffer), Uint8Array.prototype);
  assert.equal(fromBuffer.byteLength, fromBuffer.buffer.byteLength);
});

test('MOD format tags give the channel count or the subtype message', () => {
  for (const [tag, channels] of [
    ['M.K.', 4], ['M!K!', 4], ['M&K!', 4], ['N.T.', 4], ['FLT4', 4], ['2CHN', 2], ['6CHN', 6], ['9CHN', 9],
    ['12CH', 12], ['32CH', 32], ['64CH', 64],
  ]) {
    assert.equal(importMOD(buildMOD({ tag, channels })).channels.length, channels, tag);
  }
  for (const [tag, shown] of [
    ['FLT8', 'FLT8'], ['0CHN', '0CHN'], ['00CH', '00CH'], ['65CH', '65CH'], ['4CH ', '4CH'], ['OCTA', 'OCTA'],
    ['m.k.', 'm.k.'], ['', '(15 näytettä)'],
    // Control bytes of a damaged tag are shown, not sent to the status line.
    ['M\nK.', 'M\\x0AK.'], ['M\x01K\x7f', 'M\\x01K\\x7F'], ['\x81CHN', '\\x81CHN'],
    // Bytes that are no letters are not shown as letters; Finnish ones are.
    ['\xe1\xb4\x1dQ', '\\xE1\\xB4\\x1DQ'], ['\xc4\xe4\xf6\xe5', 'Ääöå'],
  ]) {
    assert.throws(
      () => importMOD(buildMOD({ tag })),
      { code: 'subtype', message: MOD_ERRORS.subtype(shown) },
      tag,
    );
  }
});

test('a 4-channel tag on a file sized for 8 channels of pattern cells reads 8 channels, with a warning', () => {
  const data = Uint8Array.from([1, 2, 3, 4]);
  const cells = [[0, 0, 0x01, 0xac, 0x1f, 0x05], [0, 7, 0x01, 0xac, 0x10, 0], [1, 4, 0, 0, 0x0f, 0x50]];
  const wide = buildMOD({ tag: 'M.K.', channels: 8, order: [0, 1], patterns: [cells, []], slots: [{ data }], restart: 0 });
  const p = importMOD(wide);
  assert.equal(p.channels.length, 8);
  assert.deepEqual(p.channels.map((c) => c.pan), [-0.65, 0.65, 0.65, -0.65, -0.65, 0.65, 0.65, -0.65]);
  assert.deepEqual([p.patterns[0].cells[0][7], p.patterns[0].cells[1][4]], [{ n: 60, i: 1 }, { n: null, i: 0, fx: 'F50' }]);
  assert.deepEqual([...p.samples[0].channels[0]].map((v) => v * 128), [1, 2, 3, 4]);
  assert.equal(p.warnings.length, 2);
  assert.equal(
    p.warnings[1],
    'Tunniste M.K. tarkoittaa neljää kanavaa, mutta tiedosto luettiin 8 kanavana: sen koko vastaa 8 kanavan blokkeja, uudelleenaloituskohta on 0 ja neljän kanavan näytedatan alussa on blokkisoluja eikä ääntä.',
  );
  assert.equal(importMOD(buildMOD({ tag: 'FLT4', channels: 8, patterns: [cells], restart: 0 })).channels.length, 8);
  // Where 4-channel samples would begin, up to 16 of 256 cells may name an instrument above 31.
  const slips = (n) => Array.from({ length: n }, (_, k) => [32 + (k >> 3), k & 7, 0x20, 0, 0, 0]);
  assert.equal(importMOD(buildMOD({ channels: 8, patterns: [slips(16)], restart: 0 })).channels.length, 8);
  assert.equal(importMOD(buildMOD({ channels: 8, patterns: [slips(17)], restart: 0 })).channels.length, 4);

  const keep = [
    // [what, file, channels] — each keeps the tag's count
    ['a size that fits neither layout', Uint8Array.from([...wide, 0]), 4],
    ['a 4-channel file whose unused order byte names a second pattern (as long as one 8-channel pattern)',
      buildMOD({ order: [0], orderTail: [1], patterns: [[], []], slots: [{ data }] }), 4],
    ['a 6-channel tag on a file sized for 8', buildMOD({ tag: '6CHN', channels: 8, restart: 0 }), 6],
    ['a restart byte other than 0', buildMOD({ tag: 'M.K.', channels: 8, order: [0, 1], patterns: [cells, []], slots: [{ data }] }), 4],
  ];
  for (const [what, bytes, channels] of keep) {
    const q = importMOD(bytes);
    assert.equal(q.channels.length, channels, what);
    assert.equal(q.warnings.length, 1, what);
  }
});

test('periods map to the nearest semitone around period 428 = note 60', () => {
  // Periods 1..8 would lie above note 127: they are clamped there and counted.
  const cases = [[428, 60], [856, 48], [425, 60], [214, 72], [113, 83], [1712, 36], [907, 47], [9, 127], [8, 127], [1, 127]];
  const cells = cases.map(([period], row) => [row, 0, period >> 8, period & 255, 0x10, 0]);
  const p = importMOD(buildMOD({ patterns: [cells], slots: [{ name: 'a' }] }));
  cases.forEach(([period, n], row) => assert.equal(p.patterns[0].cells[row][0].n, n, 'period ' + period));
  assert.equal(p.warnings[1], MOD_LOSSES.notes(2));
  // Effect or instrument without a note; an instrument above 31 keeps its low five bits.
  const q = importMOD(buildMOD({ patterns: [[[0, 1, 0, 0, 0x0a, 0x0f], [1, 2, 0x10, 0, 0x00, 0x00]]] }));
  assert.deepEqual(q.patterns[0].cells[0][1], { n: null, i: 0, fx: 'A0F' });
  assert.deepEqual(q.patterns[0].cells[1][2], { n: null, i: 16 });
  const r = importMOD(buildMOD({ patterns: [[[5, 3, 0x60, 0, 0x10, 0]]] }));
  assert.equal(r.patterns[0].cells[5][3].i, 1);
  assert.equal(r.warnings[1], MOD_LOSSES.instruments(1));
});

test('sample loops: one word is no loop, two words loop, a start past the end does not', () => {
  const data = new Uint8Array(8);
  const p = importMOD(
    buildMOD({
      slots: [
        { data, loopStart: 0, loopLength: 1 },
        { data, loopStart: 0, loopLength: 2 },
        { data, loopStart: 4, loopLength: 2 },
        { data, loopStart: 2, loopLength: 10 },
      ],
    }),
  );
  assert.deepEqual(p.instruments.slice(1, 5).map((i) => i.loop), [false, true, false, true]);
  const rate = MOD_RATE;
  assert.equal(p.instruments[4].loopStart, 4 / rate);
  assert.equal(p.instruments[4].loopEnd, 8 / rate);
});

test('importMOD refuses bad order lists and files cut short', () => {
  const slots = [{ data: new Uint8Array(100) }];
  const cases = [
    [{ order: [] }, 'Virheellinen MOD-soittojärjestys.'],
    [{ order: new Array(129).fill(0) }, 'Virheellinen MOD-soittojärjestys.'],
    [{ order: [0, 128] }, 'Liikaa MOD-blokkeja.'],
    [{ slots, cut: 100 + 1024 }, TRUNC],
  ];
  for (const [opts, message] of cases) {
    let bytes;
    if (opts.order && opts.order.length > 128) {
      bytes = buildMOD({ order: [0] });
      bytes[950] = 129;
    } else bytes = buildMOD(opts);
    assert.throws(() => importMOD(bytes), { message }, JSON.stringify(opts).slice(0, 60));
  }
  assert.throws(() => importMOD(new Uint8Array(1083)), { message: TRUNC });
  // Cut inside the sample data: the sample keeps the bytes there are.
  const short = importMOD(buildMOD({ slots, cut: 1 }));
  assert.equal(short.samples[0].channels[0].length, 99);
  assert.equal(short.warnings.at(-1), MOD_LOSSES.samples(1));
});

test('a pattern named only by an unused order byte is stored before the samples', () => {
  const data = Uint8Array.from([1, 2, 3, 4]);
  const pat1 = [[0, 0, 0x01, 0xac, 0x10, 0x00]];
  // Order [0] with byte 953 = 1: two stored patterns, samples after both.
  const p = importMOD(buildMOD({ order: [0], orderTail: [1], patterns: [[], pat1], slots: [{ data }] }));
  assert.equal(p.patterns.length, 2);
  assert.deepEqual(p.patterns[1].cells[0][0], { n: 60, i: 1 });
  assert.deepEqual([...p.samples[0].channels[0]].map((v) => v * 128), [1, 2, 3, 4]);
  // Junk in the unused bytes that the file is too short for is not a pattern.
  const q = importMOD(buildMOD({ order: [0], orderTail: [9], slots: [{ data }] }));
  assert.equal(q.patterns.length, 1);
  assert.deepEqual([...q.samples[0].channels[0]].map((v) => v * 128), [1, 2, 3, 4]);
});

test('exportMOD writes the tag for the channel count and refuses other counts', () => {
  for (const [n, tag] of [[4, 'M.K.'], [5, '5CHN'], [8, '8CHN'], [9, '9CHN'], [10, '10CH'], [16, '16CH'], [32, '32CH']]) {
    const bytes = exportMOD(exportable({ channels: n }));
    assert.equal(String.fromCharCode(...bytes.subarray(1080, 1084)), tag);
    assert.equal(bytes.length, 1084 + 64 * n * 4);
    assert.equal(importMOD(bytes).channels.length, n);
  }
  for (const n of [3, 33]) {
    assert.throws(() => exportMOD(exportable({ channels: n })), { code: 'channels' });
  }
});

test('exportMOD refuses what the format cannot hold, each with its code, and leaves the Project alone', () => {
  const cases = [
    ['129 order entries', (p) => (p.order = new Array(129).fill(0)), 'size'],
    ['129 patterns', (p) => { p.patterns = Array.from({ length: 129 }, () => pattern(64, 4)); }, 'size'],
    ['32-row pattern', (p) => (p.patterns[0] = pattern(32, 4)), 'rows'],
    ['clips', (p) => p.clips.push({ id: 'c', sampleId: 's0', beat: 0 }), 'clips'],
    ['33 instrument entries', (p) => { while (p.instruments.length < 33) p.instruments.push(null); }, 'instruments'],
    ['synth', (p) => (p.instruments[2] = instrument('Basso')), ['notPcm', 2, 'Basso']],
    ['stereo', (p) => addSample(p, { channels: 2 }), 'stereo'],
    ['long', (p) => addSample(p, { name: 'pitkä', data: new Float32Array(131071) }), ['sampleLength', 'pitkä']],
    ['loop', (p) => addSample(p, { data: new Float32Array(100), loop: [0, 103 / MOD_RATE] }), 'loop'],
    ['legacyMed', (p) => (p.patterns[0].cells[3][1] = { n: 60, i: 1, fx: 'F03', legacyMed: true }), 'medCommand'],
    ['note-off', (p) => (p.patterns[0].cells[3][1] = { n: -1 }), 'noteOff'],
    ['note 35', (p) => (p.patterns[0].cells[3][1] = { n: 35, i: 1 }), 'noteRange'],
    ['note 84', (p) => (p.patterns[0].cells[3][1] = { n: 84, i: 1 }), 'noteRange'],
    ['four-digit fx', (p) => (p.patterns[0].cells[3][1] = { n: 60, i: 1, fx: '1F00' }), 'effectDigits'],
    ['volume and 304', (p) => (p.patterns[0].cells[3][1] = { n: 60, i: 1, v: 40, fx: '304' }), 'volumeAndEffect'],
    ['bpm 256', (p) => (p.bpm = 256), 'fastTempo'],
    ['row 0 full, 140 BPM', (p) => { p.bpm = 140; for (let c = 0; c < 4; c++) p.patterns[0].cells[0][c] = { fx: '010' }; }, 'startCell'],
    ['row 0 full, speed 3', (p) => { p.speed = 3; for (let c = 0; c < 4; c++) p.patterns[0].cells[0][c] = { fx: '010' }; }, 'startCell'],
    ['20 BPM under a speed command of the song', (p) => { p.bpm = 20; p.patterns[0].cells[0][2] = { fx: 'F04' }; }, 'slowTempo'],
  ];
  // A case's code comes with the arguments its sentence names, if any.
  for (const [label, change, refusal] of cases) {
    const [code, ...args] = [refusal].flat();
    const p = exportable();
    addSample(p);
    change(p);
    const before = structuredClone(p);
    assert.throws(() => exportMOD(p), (e) => {
      assert.equal(e.code, code, label);
      assert.ok(isFromTable(MOD_EXPORT_ERRORS, e), label);
      if (args.length) assert.equal(e.message, MOD_EXPORT_ERRORS[code](...args), label);
      // A refused cell says where it stands (all of them are at row 3, track 1).
      const inCell = before.patterns[0].cells[3][1] !== null;
      assert.deepEqual(e.cell, inCell ? { pattern: 0, row: 3, channel: 1 } : undefined, label);
      return true;
    }, label);
    assert.deepEqual(p, before, label + ': Project unchanged');
  }
  // The checks run in the order of their table: channels before everything else.
  const p = exportable({ channels: 3 });
  p.patterns[0] = pattern(32, 3);
  assert.throws(() => exportMOD(p), { code: 'channels' });
});

test('exported cells: C40 cell bytes, volumes as C commands, equal-tempered periods', () => {
  const p = exportable({ bpm: 125, speed: 6 });
  const i1 = addSample(p);
  while (p.instruments.length < 17) p.instruments.push(null);
  p.instruments.push(instrument('tyhjä', 'sample'));
  const c = p.patterns[0].cells;
  c[1][0] = { n: 60, i: 1, fx: 'C40' };
  c[1][1] = { n: 60, i: 17, fx: 'C40' };
  c[2][0] = { n: 60, i: i1, v: 40 };
  c[2][1] = { n: 60, i: i1, v: 40, fx: 'C10' };
  c[2][2] = { n: 60, i: i1, v: 40, fx: '000' };
  c[3][0] = { n: 60, fx: 'f7d', d: 4 };
  c[4][0] = { i: 3 };
  const notes = [[36, 1712], [37, 1616], [38, 1525], [39, 1440], [40, 1359], [41, 1283], [42, 1211], [43, 1143],
    [44, 1078], [45, 1018], [46, 961], [47, 907], [48, 856], [50, 763], [60, 428], [64, 340], [72, 214], [83, 113]];
  notes.forEach(([n], k) => (c[10 + k][3] = { n, i: 1 }));
  const bytes = exportMOD(p);
  assert.deepEqual(cellAt(bytes, 4, 0, 1, 0), [0x01, 0xac, 0x1c, 0x40]);
  assert.deepEqual(cellAt(bytes, 4, 0, 1, 1), [0x11, 0xac, 0x1c, 0x40]);
  assert.deepEqual(cellAt(bytes, 4, 0, 2, 0), [0x01, 0xac, 0x1c, 0x28]);
  assert.deepEqual(cellAt(bytes, 4, 0, 2, 1), [0x01, 0xac, 0x1c, 0x28]);
  assert.deepEqual(cellAt(bytes, 4, 0, 2, 2), [0x01, 0xac, 0x1c, 0x28]);
  assert.deepEqual(cellAt(bytes, 4, 0, 3, 0), [0x01, 0xac, 0x0f, 0x7d], 'no instrument is written as 0; d is dropped');
  assert.deepEqual(cellAt(bytes, 4, 0, 4, 0), [0x00, 0x00, 0x30, 0x00]);
  notes.forEach(([n, period], k) => {
    const b = cellAt(bytes, 4, 0, 10 + k, 3);
    assert.equal(((b[0] & 15) << 8) | b[1], period, 'note ' + n);
  });
  const back = importMOD(bytes);
  assert.deepEqual(back.patterns[0].cells[1][0], { n: 60, i: 1, fx: 'C40' });
  assert.deepEqual(back.patterns[0].cells[1][1], { n: 60, i: 17, fx: 'C40' });
  notes.forEach(([n], k) => assert.equal(back.patterns[0].cells[10 + k][3].n, n));
});

test('initial tempo and speed go into free effect cells of row 0 of the first played pattern', () => {
  const cases = [
    // [settings, row-0 cells already set, expected effects per channel of row 0]
    [{ timing: 'bpm', bpm: 125, lpb: 4 }, {}, ['F7D', '000', '000', '000']],
    [{ timing: 'bpm', bpm: 125, lpb: 8 }, {}, ['F7D', 'F03', '000', '000']],
    [{ timing: 'bpm', bpm: 120, lpb: 3 }, {}, ['F78', 'F08', '000', '000']],
    [{ timing: 'classic', bpm: 125.4, speed: 6 }, {}, ['F7D', '000', '000', '000']],
    [{ timing: 'classic', bpm: 140, speed: 3 }, { 0: { fx: '037' }, 2: { v: 10 } }, ['037', 'F8C', 'C0A', 'F03']],
    [{ timing: 'classic', bpm: 125, speed: 6 }, { 0: { fx: '000' } }, ['F7D', '000', '000', '000']],
    // No free cell: MOD's own defaults need no command.
    [{ timing: 'classic', bpm: 125, speed: 6 }, { 0: { fx: '037' }, 1: { fx: 'A01' }, 2: { fx: 'C20' }, 3: { fx: 'E91' } }, ['037', 'A01', 'C20', 'E91']],
    [{ timing: 'classic', bpm: 140, speed: 6 }, { 0: { fx: '037' }, 1: { fx: 'A01' }, 2: { fx: 'C20' } }, ['037', 'A01', 'C20', 'F8C']],
    [{ timing: 'classic', bpm: 125, speed: 3 }, { 0: { fx: '037' }, 1: { fx: 'A01' }, 2: { fx: 'C20' } }, ['037', 'A01', 'C20', 'F03']],
    // The song's own tempo or speed command on its first row stands.
    [{ timing: 'classic', bpm: 125, speed: 6 }, { 2: { fx: 'F87' } }, ['000', '000', 'F87', '000']],
    [{ timing: 'classic', bpm: 140, speed: 3 }, { 1: { fx: 'F05' } }, ['F8C', 'F05', '000', '000']],
    [{ timing: 'classic', bpm: 140, speed: 3 }, { 1: { fx: 'F05' }, 3: { fx: 'F7D' } }, ['000', 'F05', '000', 'F7D']],
    [{ timing: 'classic', bpm: 140, speed: 3 }, { 1: { fx: 'F00' } }, ['F8C', 'F00', 'F03', '000']],
    [{ timing: 'classic', bpm: 20, speed: 6 }, { 1: { fx: 'F40' } }, ['000', 'F40', '000', '000']],
  ];
  for (const [settings, preset, want] of cases) {
    const p = exportable({ patterns: 2, order: [1, 0], ...settings });
    for (const [ch, cell] of Object.entries(preset)) p.patterns[1].cells[0][ch] = cell;
    const bytes = exportMOD(p);
    const got = [0, 1, 2, 3].map((ch) => {
      const b = cellAt(bytes, 4, 1, 0, ch);
      return (((b[2] & 15) << 8) | b[3]).toString(16).toUpperCase().padStart(3, '0');
    });
    assert.deepEqual(got, want, JSON.stringify(settings));
    assert.deepEqual(cellAt(bytes, 4, 0, 0, 0), [0, 0, 0, 0], 'the unplayed first pattern stays empty');
  }
});

test('a new 4-channel song at 120 BPM exports F78 and its import plays the pattern in 8 s', () => {
  const p = exportable({ timing: 'bpm', bpm: 120, lpb: 4 });
  const back = importMOD(exportMOD(p));
  assert.deepEqual(back.patterns[0].cells[0][0], { n: null, i: 0, fx: 'F78' });
  assert.equal(back.timing, 'classic');
  assert.equal(back.bpm, 125, 'the file itself starts from the MOD defaults');
  // F78 takes effect on row 0: 64 rows of 2.5 × 6 ÷ 120 s.
  const timeline = makeTimeline(validateProject(back));
  assert.equal(timeline.events.length, 64);
  assert.ok(Math.abs(timeline.duration - 8) < 1e-9, String(timeline.duration));
  // The same holds for a song that also needs a speed command.
  const fast = importMOD(exportMOD(exportable({ timing: 'bpm', bpm: 90, lpb: 8 })));
  const rows = makeTimeline(validateProject(fast));
  assert.ok(Math.abs(rows.duration - 64 * (60 / (90 * 8))) < 1e-9, String(rows.duration));
});

test('tempos below 32 are written with a proportionally larger speed', () => {
  const cases = [
    [{ timing: 'classic', bpm: 20, speed: 6 }, ['F28', 'F0C']],
    [{ timing: 'classic', bpm: 31, speed: 3 }, ['F3E', 'F00']],
    [{ timing: 'bpm', bpm: 25, lpb: 4 }, ['F32', 'F0C']],
    [{ timing: 'classic', bpm: 20, speed: 4 }, ['F28', 'F08']],
  ];
  for (const [settings, want] of cases) {
    const bytes = exportMOD(exportable(settings));
    const got = [0, 1].map((ch) => {
      const b = cellAt(bytes, 4, 0, 0, ch);
      return 'F' + b[3].toString(16).toUpperCase().padStart(2, '0');
    });
    assert.deepEqual(got, want, JSON.stringify(settings));
    const [tempo, speed] = got.map((f) => parseInt(f.slice(1), 16) || 6);
    const rowSeconds = settings.timing === 'classic' ? (2.5 * settings.speed) / settings.bpm : 60 / (settings.bpm * settings.lpb);
    assert.ok(Math.abs((2.5 * speed) / tempo - rowSeconds) < 1e-9, 'row length kept');
  }
  assert.throws(() => exportMOD(exportable({ timing: 'classic', bpm: 20, speed: 16 })), { code: 'slowTempo' });
});

test('resampling: even length, linear interpolation, loop words, roots other than 60', () => {
  // 44100 Hz, 1 s at root 60: ceil(8287.137 / 2) × 2 bytes.
  const p = exportable();
  addSample(p, { rate: 44100, data: new Float32Array(44100).fill(0.25) });
  let bytes = exportMOD(p);
  const words = (bytes[20 + 22] << 8) | bytes[20 + 23];
  assert.equal(words * 2, 8288);
  assert.equal(bytes.length, 1084 + 1024 + 8288);
  assert.equal(bytes[20 + 25], 32, 'volume 0.5 → 32');
  assert.deepEqual([bytes[20 + 28], bytes[20 + 29]], [0, 1], 'no loop: length word 1');
  assert.equal((bytes[1084 + 1024] << 24) >> 24, Math.round(0.25 * 127));

  // Exact rate: values copied; halfway positions interpolate; past the end reads 0.
  const q = exportable();
  addSample(q, { rate: MOD_RATE, data: [0.5, -1, 2, -2, 0.1] });
  addSample(q, { rate: MOD_RATE / 2, data: [0, 1, -1], loop: [1.01 / (MOD_RATE / 2), 3.02 / (MOD_RATE / 2)] });
  bytes = exportMOD(q);
  const s1 = [...new Int8Array(bytes.buffer, 1084 + 1024, 6)];
  assert.deepEqual(s1, [64, -127, 127, -127, 13, 0]);
  const s2 = [...new Int8Array(bytes.buffer, 1084 + 1024 + 6, 6)];
  assert.deepEqual(s2, [0, 64, 127, 0, -127, -63], 'halves round up, as Math.round does');
  // Loop from source frame 1 to 3 = output bytes 2..6: start word 1, length word 2.
  const h = 20 + 30;
  assert.deepEqual([(bytes[h + 26] << 8) | bytes[h + 27], (bytes[h + 28] << 8) | bytes[h + 29]], [1, 2]);

  // Root 72: note 60 must sound an octave below the sample's own pitch, so the
  // data is stretched to twice the length and the loop points with it.
  const r = exportable();
  addSample(r, { rate: MOD_RATE, data: [0, 1, 0, -1], root: 72, loop: [2.01 / MOD_RATE, 4.02 / MOD_RATE] });
  bytes = exportMOD(r);
  assert.equal(((bytes[20 + 22] << 8) | bytes[20 + 23]) * 2, 8);
  assert.deepEqual([...new Int8Array(bytes.buffer, 1084 + 1024, 8)], [0, 64, 127, 64, 0, -63, -127, -63]);
  assert.deepEqual([(bytes[20 + 26] << 8) | bytes[20 + 27], (bytes[20 + 28] << 8) | bytes[20 + 29]], [2, 2]);
});

test('patterns after the highest played one are named in the first unused order byte', () => {
  const p = exportable({ patterns: 3, order: [0] });
  addSample(p, { data: [0.5, 0.5, 0.5, 0.5] });
  p.patterns[2].cells[5][1] = { n: 62, i: 1 };
  const bytes = exportMOD(p);
  assert.equal(bytes[950], 1);
  assert.equal(bytes[953], 2);
  const back = importMOD(bytes);
  assert.equal(back.patterns.length, 3);
  assert.deepEqual(back.order, [0]);
  assert.deepEqual(back.patterns[2].cells[5][1], { n: 62, i: 1 });
  assert.deepEqual([...back.samples[0].channels[0]], [0.5, 0.5, 0.5, 0.5].map((v) => Math.round(v * 127) / 128));
  const full = exportable({ patterns: 2, order: new Array(128).fill(0) });
  assert.throws(() => exportMOD(full), { code: 'unplayed' });
});

// A song that uses every exportable field; reused by the libopenmpt check.
function richSong() {
  const p = exportable({ channels: 6, patterns: 3, order: [0, 2, 1, 2], timing: 'classic', bpm: 140, speed: 5 });
  p.title = 'Pyöreä kierros';
  const a = addSample(p, { name: 'Piano', rate: 22050, data: Array.from({ length: 3000 }, (_, k) => Math.sin(k / 7)) });
  p.instruments.push(null);
  const b = addSample(p, { name: 'Rumpu', rate: 16000, data: Array.from({ length: 500 }, (_, k) => (k % 9) / 10), loop: [0.005, 0.02] });
  let k = 0;
  for (let pi = 0; pi < 3; pi++) {
    for (let row = 0; row < 64; row += 3) {
      const ch = (row + pi) % 6;
      const n = 36 + ((k * 7) % 48);
      const fx = ['', '037', '102', 'A04', 'E91', 'B01', 'D10', '8C0', '920'][k % 9];
      const cell = { n, i: k % 2 ? a : b };
      if (fx) cell.fx = fx;
      if (k % 5 === 0) cell.v = k % 65;
      if (k % 5 === 0) delete cell.fx;
      p.patterns[pi].cells[row][ch] = cell;
      k++;
    }
  }
  return p;
}

function cellEffect(cell) {
  if (!cell) return 0;
  if (cell.v != null) return 0xc00 | Math.round(cell.v);
  return cell.fx ? parseInt(cell.fx, 16) : 0;
}

test('round trip: exported notes, instruments, effects and samples come back', () => {
  const p = richSong();
  const back = importMOD(exportMOD(p), 'x.mod');
  assert.equal(back.title, 'Pyöreä kierros');
  assert.deepEqual(back.order, p.order);
  assert.equal(back.channels.length, 6);
  assert.equal(back.patterns.length, 3);
  assert.equal(back.instruments[1].name, 'Piano');
  assert.equal(back.instruments[2].name, 'Näyte 2');
  assert.equal(back.instruments[3].name, 'Rumpu');
  assert.equal(back.instruments[3].loop, true);
  assert.ok(Math.abs(back.instruments[3].loopStart - 0.005) < 2 / MOD_RATE);
  assert.ok(Math.abs(back.instruments[3].loopEnd - 0.02) < 4 / MOD_RATE);
  assert.equal(back.samples.length, 2);
  assert.equal(back.samples[0].rate, 8287);
  assert.equal(back.samples[0].channels[0].length, Math.ceil((3000 * MOD_RATE) / 22050 / 2) * 2);
  for (let pi = 0; pi < 3; pi++) {
    for (let row = 0; row < 64; row++) {
      for (let ch = 0; ch < 6; ch++) {
        const a = p.patterns[pi].cells[row][ch];
        const b = back.patterns[pi].cells[row][ch];
        const isStart = pi === p.order[0] && row === 0;
        if (!a) {
          if (!isStart) assert.equal(b, null);
          continue;
        }
        assert.equal(b.n, a.n);
        assert.equal(b.i, a.i);
        assert.equal(b.fx ? parseInt(b.fx, 16) : 0, cellEffect(a), `p${pi} r${row} c${ch}`);
      }
    }
  }
  // The start pattern's first free cells carry the tempo and speed.
  const row0 = back.patterns[0].cells[0].map((c) => c && c.fx).filter(Boolean);
  assert.deepEqual(row0.slice(-2), ['F8C', 'F05']);
});

test('libopenmpt opens exported files with the channels, orders and cells we wrote', async () => {
  const songs = [
    ['rich', richSong()],
    ['4 channels', exportable({ channels: 4, patterns: 2, order: [1, 0, 1] })],
    ['8 channels', exportable({ channels: 8, patterns: 1, order: [0, 0] })],
    ['16 channels', exportable({ channels: 16, patterns: 2, order: [1] })],
    ['32 channels', exportable({ channels: 32 })],
  ];
  for (const [label, p] of songs) {
    const bytes = exportMOD(p);
    const probe = [];
    for (let pi = 0; pi < p.patterns.length; pi++) {
      for (let row = 0; row < 64; row++) {
        for (let ch = 0; ch < p.channels.length; ch++) if (p.patterns[pi].cells[row][ch]) probe.push([pi, row, ch]);
      }
    }
    const info = await openmptRead(bytes, { cells: probe });
    assert.ok(info, label + ': libopenmpt opened the file');
    assert.equal(info.type, 'mod', label);
    assert.equal(info.channels, p.channels.length, label);
    assert.deepEqual(info.orders, p.order, label);
    assert.equal(info.patterns, p.patterns.length, label);
    assert.equal(info.title, p.title, label);
    probe.forEach(([pi, row, ch], k) => {
      const cell = p.patterns[pi].cells[row][ch];
      assert.equal(info.cells[k].note, cell.n == null ? 0 : cell.n + 1, `${label} p${pi} r${row} c${ch} note`);
      assert.equal(info.cells[k].instrument, cell.i || 0, `${label} p${pi} r${row} c${ch} instrument`);
    });
  }
  const rich = richSong();
  const info = await openmptRead(exportMOD(rich));
  assert.deepEqual(info.sampleNames.slice(0, 3), ['Piano', '', 'Rumpu']);
  // 4 orders of 64 rows at 2.5 × 5 ÷ 140 s, except that B01 and D10 jump.
  assert.ok(info.duration > 0);
});

// ---- real files ----

// Python's Windows-1252 codec decodes the names independently (Node's decoder
// treats the label as Latin-1); the five undefined codes keep their C1 value.
function cp1252All(hexTexts) {
  const script = [
    'import sys, json, codecs',
    "codecs.register_error('c1', lambda e: (''.join(chr(b) for b in e.object[e.start:e.end]), e.end))",
    "print(json.dumps([bytes.fromhex(h).split(b'\\0')[0].decode('cp1252', 'c1').strip() for h in json.load(sys.stdin)]))",
  ].join('\n');
  return JSON.parse(execFileSync('python3', ['-c', script], { input: JSON.stringify(hexTexts) }).toString());
}

function rawInstrumentsAbove31(bytes, channels, patterns) {
  for (let k = 0; k < patterns * 64 * channels; k++) {
    const o = 1084 + k * 4;
    if (o + 3 >= bytes.length) break;
    if (((bytes[o] & 0xf0) | (bytes[o + 2] >> 4)) > 31) return true;
  }
  return false;
}

test('real MOD files import and agree with their reference readings', { timeout: 120000 }, (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const files = dataFiles('mod');
  assert.ok(files.length >= 30);
  const texts = files.map((f) => [f.oracle.header.title_bytes_hex, ...f.oracle.header.samples.map((s) => s.name_bytes_hex)]);
  const flat = cp1252All(texts.flat());
  const decoded = new Map(files.map((f, k) => [f.name, flat.slice(k * 32, k * 32 + 32)]));
  let imported = 0, refused = 0, agreedWithLibopenmpt = 0, sizeRead = 0;
  for (const f of files) {
    const { header, libopenmpt: lib, first_pattern: first } = f.oracle;
    let p;
    try {
      p = importMOD(f.bytes, f.name);
    } catch (e) {
      refused++;
      assert.ok(isModImportError(e), `${f.name}: unexpected failure ${e.stack}`);
      if (!header.tag_in_project_list) {
        assert.equal(e.code, 'subtype', f.name);
      } else {
        assert.equal(e.code, 'truncated', f.name);
        assert.ok(f.malformed_source && (header.size_minus_expected ?? -1) < 0, f.name + ' is really cut short');
      }
      continue;
    }
    imported++;
    assert.ok(header.tag_in_project_list, f.name);
    // Junk in the high nibbles of instrument numbers is counted, checked
    // against the raw bytes independently.
    const above31 = rawInstrumentsAbove31(f.bytes, p.channels.length, p.patterns.length);
    assert.equal(hasLoss(p.warnings, { instruments: MOD_LOSSES.instruments }), above31, f.name);
    // The Project is one the model accepts and the project file carries unchanged.
    const back = decodeProject(encodeProject(validateProject(p)));
    assert.deepEqual(back.samples.map((x) => x.channels[0].length), p.samples.map((x) => x.channels[0].length), f.name);
    assert.deepEqual(back.source.bytes, p.source.bytes);
    // The channel count is the reference reading's: the tag's, or 8 for a
    // 4-channel tag on a file read with the 8-channel rule. Every file the
    // reference opens is checked, each against its own reading.
    const bySize = lib.opened && lib.num_channels !== header.channels_from_tag;
    assert.equal(p.channels.length, lib.opened ? lib.num_channels : header.channels_from_tag, f.name);
    // Counted losses (notes clamped, instrument numbers cut) come after these.
    const notes = p.warnings.filter((w) => !hasLoss([w], MOD_LOSSES));
    assert.equal(notes.length, bySize ? 2 : 1, f.name);
    if (bySize) {
      sizeRead++;
      assert.equal(lib.num_channels, 8, f.name);
      assert.match(p.warnings[1], /blokkisoluja eikä ääntä/);
    }
    assert.deepEqual(p.order, header.order_list, f.name);
    const [title, ...names] = decoded.get(f.name);
    assert.equal(p.title, title || f.name, f.name);
    const cutShort = hasLoss(p.warnings, { samples: MOD_LOSSES.samples });
    header.samples.forEach((s, j) => {
      const ins = p.instruments[j + 1];
      assert.equal(ins.name, names[j] || 'Näyte ' + (j + 1), `${f.name} slot ${j + 1}`);
      const sample = p.samples.find((x) => x.id === ins.sampleId);
      // A file cut short inside its sample data keeps what it has of them.
      if (cutShort) assert.ok((sample ? sample.channels[0].length : 0) <= s.length_bytes, `${f.name} slot ${j + 1} length`);
      else assert.equal(sample ? sample.channels[0].length : 0, s.length_bytes, `${f.name} slot ${j + 1} length`);
      assert.equal(ins.volume, Math.min(1, s.volume / 64));
    });
    if (cutShort) assert.ok(p.samples.length <= header.num_samples_nonzero_length, f.name);
    else assert.equal(p.samples.length, header.num_samples_nonzero_length, f.name);
    // The raw first rows of the first played pattern, straight from the bytes.
    if (first && first.raw_rows) {
      for (const { row, cells } of first.raw_rows) {
        for (const c of cells) {
          // The raw rows were cut by the tag's channel count; find the same bytes.
          const at = row * header.channels_from_tag + c.channel;
          const got = p.patterns[p.order[0]].cells[Math.floor(at / p.channels.length)][at % p.channels.length];
          if (!c.period && !c.sample && !c.effect && !c.param) {
            assert.equal(got, null);
            continue;
          }
          assert.equal(got.i, c.sample & 31, f.name);
          assert.equal(got.n, c.period ? Math.min(127, Math.round(60 + 12 * Math.log2(428 / c.period))) : null, f.name);
          const fx = (c.effect << 8) | c.param;
          assert.equal(got.fx, fx ? fx.toString(16).toUpperCase().padStart(3, '0') : undefined, f.name);
        }
      }
    }
    // libopenmpt's own reading, where it saw the same channel count.
    if (lib.opened && lib.num_channels === p.channels.length) {
      agreedWithLibopenmpt++;
      assert.equal(p.patterns.length, lib.num_patterns, f.name + ' pattern count');
      assert.deepEqual(p.order, lib.orders, f.name);
      const pat = p.patterns[lib.start.pattern];
      for (const { row, cells } of lib.first_pattern_rows) {
        for (const c of cells) {
          const got = pat.cells[row][c.channel];
          assert.equal(got ? (got.n == null ? 0 : Math.min(got.n + 1, 108)) : 0, c.note, `${f.name} r${row} c${c.channel} note`);
          assert.equal(got ? got.i : 0, c.instrument, `${f.name} r${row} c${c.channel} instrument`);
          if (got && got.fx) assert.equal(got.fx[0], c.text.effect, `${f.name} r${row} c${c.channel} effect`);
        }
      }
    }
  }
  t.diagnostic(`${files.length} MOD files: ${imported} imported (${sizeRead} with the channel count from the size), ${refused} refused; ${agreedWithLibopenmpt} compared with libopenmpt's reading`);
});

// The real MOD files that import, each with its Project.
function* importedMODs() {
  for (const f of dataFiles('mod')) {
    let p;
    try {
      p = importMOD(f.bytes, f.name);
    } catch {
      continue;
    }
    yield { f, p };
  }
}

// Whether an imported song holds something MOD cannot carry, and the code of
// the refusal the export must then give.
function unexportable(p) {
  if (p.channels.length < 4 || p.channels.length > 32) return 'channels';
  const outside = p.patterns.some((x) => x.cells.some((r) => r.some((c) => c && c.n != null && (c.n < 36 || c.n > 83))));
  return outside ? 'noteRange' : null;
}

test('real MOD files export again and import back to the same cells', { timeout: 120000 }, (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const kept = [];
  let exported = 0, ownStart = 0;
  for (const { f, p } of importedMODs()) {
    const refusal = unexportable(p);
    if (refusal) {
      assert.throws(() => exportMOD(p), { code: refusal }, f.name);
      kept.push(`${f.name}: ${MOD_EXPORT_ERRORS[refusal]}`);
      continue;
    }
    const bytes = exportMOD(p);
    exported++;
    const back = importMOD(bytes, f.name);
    assert.deepEqual(back.order, p.order, f.name);
    assert.equal(back.patterns.length, p.patterns.length, f.name);
    assert.equal(back.channels.length, p.channels.length, f.name);
    const start = p.order[0];
    p.patterns.forEach((pat, pi) => {
      pat.cells.forEach((cells, row) => {
        cells.forEach((a, c) => {
          const b = back.patterns[pi].cells[row][c];
          const where = `${f.name} p${pi} r${row} c${c}`;
          // The start row may gain the song's tempo in a cell that had no effect.
          if (pi === start && row === 0 && b && /^F/.test(b.fx || '') && !(a && a.fx)) {
            assert.deepEqual([b.n, b.i], a ? [a.n, a.i] : [null, 0], where);
            return;
          }
          assert.deepEqual(b, a, where);
        });
      });
    });
    // The export adds no start command of a kind the song's first row sets itself.
    const kinds = (x) => x.patterns[start].cells[0]
      .filter((c) => c && /^F/.test(c.fx || '') && c.fx !== 'F00')
      .map((c) => (parseInt(c.fx.slice(1), 16) >= 32 ? 'tempo' : 'speed'));
    const before = kinds(p);
    const after = kinds(back);
    for (const kind of new Set(before)) {
      ownStart++;
      assert.equal(after.filter((k) => k === kind).length, before.filter((k) => k === kind).length, `${f.name} ${kind}`);
    }
  }
  for (const k of kept) t.diagnostic(k);
  t.diagnostic(`${exported} imported MOD files exported and read back (${ownStart} start commands of their own kept); ${kept.length} hold what MOD cannot`);
  assert.ok(exported >= 20);
});

// ---- row timing against libopenmpt ----

const RATE = 8000;

// The timeline of a MOD file against libopenmpt's playback of it over the
// first `seconds` (rowsDisagreement); the number of rows compared.
async function assertRowsAgree(label, bytes, seconds) {
  const lib = await openmptRows(bytes, { seconds, rate: RATE, repeat: 1 });
  const p = importMOD(bytes);
  const events = makeTimeline(p, { maxSeconds: 3600 }).events;
  assert.equal(rowsDisagreement(lib, events, RATE, { orders: p.order.length }), null, label);
  return Math.min(lib.length - 1, events.length);
}

const usesLoopOrDelay = (p) => p.patterns.some((x) => x.cells.some((r) => r.some((c) => c && /^E[6E]/i.test(c.fx || ''))));

test('pattern loops and delays play with the row times of libopenmpt', async () => {
  const fx = (row, ch, value) => [row, ch, 0, 0, value >> 8, value & 255];
  const cases = [
    ['a loop played three more times', { patterns: [[fx(2, 0, 0xe60), fx(5, 0, 0xe63), fx(9, 1, 0xd00)]] }],
    ['a loop without a mark goes back to row 0', { patterns: [[fx(3, 0, 0xe62), fx(5, 1, 0xd00)]] }],
    ['the mark survives a break into the next pattern',
      { order: [0, 1], patterns: [[fx(4, 0, 0xe60), fx(6, 1, 0xd02)], [fx(5, 0, 0xe62), fx(8, 1, 0xd00)]] }],
    ['nested loops in two channels',
      { patterns: [[fx(0, 0, 0xe60), fx(7, 0, 0xe61), fx(2, 1, 0xe60), fx(4, 1, 0xe62), fx(9, 2, 0xd00)]] }],
    ['a second mark in one channel moves the loop start',
      { patterns: [[fx(0, 0, 0xe60), fx(2, 0, 0xe60), fx(4, 0, 0xe61), fx(6, 1, 0xd00)]] }],
    ['two channels loop on one row', { patterns: [[fx(0, 0, 0xe60), fx(2, 1, 0xe60), fx(4, 0, 0xe61), fx(4, 1, 0xe62), fx(6, 2, 0xd00)]] }],
    ['a break on the loop row waits for the loop', { order: [0, 1], patterns: [[fx(1, 0, 0xe60), fx(3, 0, 0xe61), fx(3, 1, 0xd05)], []] }],
    ['a kept mark ahead of the loop row jumps forward', { order: [0, 1], patterns: [[fx(10, 0, 0xe60), fx(12, 1, 0xd00)], [fx(5, 0, 0xe62)]] }],
    ['pattern delays with speed and tempo changes', {
      patterns: [[fx(1, 0, 0xee2), fx(3, 0, 0xf03), fx(3, 1, 0xee2), fx(5, 1, 0xee1), fx(5, 2, 0xf7d),
        fx(7, 0, 0xee1), fx(7, 1, 0xee3), fx(8, 3, 0xe60), fx(9, 0, 0xe61), fx(10, 2, 0xd00)]],
    }],
  ];
  for (const [label, spec] of cases) {
    const rows = await assertRowsAgree(label, buildMOD(spec), 30);
    assert.ok(rows > 8, label);
  }
});

// Small files made for these rules, each stored with what libopenmpt reads
// and plays from it (tests/fixtures/mod-reference/make.js wrote both).
const FIXTURE_DIR = path.join(repoRoot, 'tests', 'fixtures', 'mod-reference');

function fixture(name) {
  const bytes = fs.readFileSync(path.join(FIXTURE_DIR, name + '.mod'));
  const ref = JSON.parse(fs.readFileSync(path.join(FIXTURE_DIR, name + '.mod.json'), 'utf8'));
  const rows = ref.rows.map(([oi, row, t]) => ({ oi, row, t }));
  rows.ended = ref.ended;
  return { bytes, ref, rows };
}

test('channel count, song end and row times of small files as libopenmpt reads and plays them', () => {
  const cases = [
    // [fixture, what it shows]
    ['loop-forever-at-end', 'a loop that never ends plays twice and ends where libopenmpt ends it'],
    ['loop-forever-then-jump', 'the same with a jump to the start after the loop, which is never reached'],
    ['loop-last-rows-with-jump', 'the last two rows loop back in turn; the song ends at the loop, not after another pattern'],
    ['loops-then-jump', 'loops that end, then a jump to the start: the song plays twice'],
    ['note-delay-on-pattern-delay', 'a pattern delay holds the row three times as long'],
    ['mk-8-channels', 'M.K. with restart byte 0 and pattern cells where 4-channel samples would begin: 8 channels'],
    ['mk-4-channels-trailing-audio', 'M.K. sized for 8 channels, with audio where its samples begin: 4 channels'],
    ['mk-8-channels-restart-127', 'M.K. sized for 8 channels with restart byte 127: 4 channels'],
  ];
  for (const [name, what] of cases) {
    const { bytes, ref, rows } = fixture(name);
    const p = importMOD(bytes, name);
    assert.equal(p.channels.length, ref.channels, `${name}: ${what}`);
    // The warning names the rule exactly when it changed the tag's count.
    assert.equal(p.warnings.some((w) => /blokkisoluja eikä ääntä/.test(w)), ref.channels === 8, name);
    const events = makeTimeline(p, { maxSeconds: 3600 }).events;
    assert.equal(rowsDisagreement(rows, events, ref.rate, { orders: p.order.length }), null, `${name}: ${what}`);
  }
});

test('a note delay counts ticks of the row, not of a row a pattern delay holds longer', () => {
  const { bytes, ref } = fixture('note-delay-on-pattern-delay');
  const row = makeTimeline(importMOD(bytes)).events[1];
  assert.equal(row.cells[0].fx, 'ED3');
  // Three ticks of 0.02 s at 125 BPM after the row's start; libopenmpt's first sound.
  assert.ok(Math.abs(row.t + 3 * row.tick - ref.firstSound) < 0.001, `${row.t + 3 * row.tick} s, libopenmpt ${ref.firstSound} s`);
  assert.ok(Math.abs(row.dt - 3 * 6 * row.tick) < 1e-12);
});

test('the timeline keeps the row times of libopenmpt on real MOD files', { timeout: 120000 }, async (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const checked = [];
  for (const { f, p } of importedMODs()) {
    // A damaged song that opened with counted losses is not timed against
    // another reader's way with the same damage.
    if (!f.oracle.libopenmpt.opened || hasLoss(p.warnings, MOD_LOSSES)) continue;
    // Songs with loops or delays over the first minute; every other song over
    // its first 15 s, which is enough to catch a wrong row length or layout.
    const seconds = usesLoopOrDelay(p) ? 60 : 15;
    checked.push(`${f.name} ${seconds} s: ${await assertRowsAgree(f.name, f.bytes, seconds)} rows`);
  }
  for (const line of checked) t.diagnostic(line);
  assert.ok(checked.length >= 20);
});

// A 15-sample file as the oldest trackers wrote it: one sample of 100 bytes,
// one pattern; `change` spoils one thing of it.
function m15(change = () => {}) {
  const out = new Uint8Array(600 + 1024 + 100);
  const put = (at, text) => [...text].forEach((ch, k) => (out[at + k] = ch.charCodeAt(0)));
  put(0, 'vanha kappale');
  put(20, 'basso');
  out[20 + 22 + 1] = 50; // 50 words
  out[20 + 25] = 64;
  out[470] = 1;
  change(out);
  return out;
}

test('a 15-sample header makes sense or the bytes hold no song', () => {
  assert.equal(sensibleM15(m15()), true);
  assert.equal(unknownModule(m15()), false);
  for (const [label, change] of [
    ['a volume above 64', (b) => (b[20 + 25] = 65)],
    ['a song length of 0', (b) => (b[470] = 0)],
    ['a song length above 128', (b) => (b[470] = 129)],
    ['an order entry above 127', (b) => (b[472 + 100] = 128)],
    ['a control byte in a sample name', (b) => (b[21] = 0x01)],
    ['a title byte that is no letter', (b) => (b[3] = 0xb4)],
    ['sample data beyond the file', (b) => (b[20 + 30 + 22] = 0x40)],
  ]) {
    const bytes = m15(change);
    assert.equal(sensibleM15(bytes), false, label);
    assert.equal(unknownModule(bytes), true, label);
  }
  assert.equal(sensibleM15(m15().subarray(0, 599)), false, 'shorter than its header');
  // A Finnish title is text.
  assert.equal(sensibleM15(m15((b) => (b[3] = 0xe4))), true);
  // A MED head or a MOD tag says what the file is, whatever the rest holds.
  const med = m15((b) => { b[0] = 0x4d; b[1] = 0x4d; b[2] = 0x44; b[470] = 0; });
  assert.equal(unknownModule(med), false);
  const tagged = new Uint8Array(2048);
  [...'M.K.'].forEach((ch, k) => (tagged[1080 + k] = ch.charCodeAt(0)));
  assert.equal(unknownModule(tagged), false);
});
