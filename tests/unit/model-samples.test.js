// The sample library's arithmetic: the four operations on a selected range,
// the library limits, and the waveform's per-column minimum and maximum.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  emptyProject, addSample, transformChannels, derivedName, audioBytes, encodeProject, decodeProject, validateProject, readWavHeader,
} from '../../public/model.js';
import { clampView, waveColumns, zoomView } from '../../public/app/sampler-wave.js';

// A sample whose frame i holds (i % 1000) / 1000 − 0.5 in the left channel
// and the negative of it in the right, so every frame is told apart.
function ramp(frames, rate = 44100, stereo = true) {
  const l = new Float32Array(frames).map((_, i) => (i % 1000) / 1000 - 0.5);
  const channels = stereo ? [l, l.map((v) => -v)] : [l];
  return { id: 'src', name: 'Ääni', rate, channels };
}

function frozenCopy(sample) {
  return sample.channels.map((c) => c.slice());
}

test('normalise scales only the range, by one factor for both channels; silence gives an unchanged copy', () => {
  const s = ramp(44100);
  // Frames 4410..8820 (0.1–0.2 s) peak at 0.5 in magnitude.
  const before = frozenCopy(s);
  const out = transformChannels('normalize', s, 0.1, 0.2);
  const l = Math.floor(0.1 * 44100);
  const r = Math.ceil(0.2 * 44100);
  for (let c = 0; c < 2; c++) {
    for (const i of [0, l - 1, r, 44099]) assert.equal(out[c][i], before[c][i], `outside frame ${i}`);
    for (const i of [l, l + 500, r - 1]) assert.ok(Math.abs(out[c][i] - before[c][i] * 1.9) < 1e-6, `frame ${i}`);
  }
  assert.deepEqual(s.channels, before, 'the source is never written');

  const silent = { rate: 8000, channels: [new Float32Array(800)] };
  const copy = transformChannels('normalize', silent, 0, 0.1);
  assert.notEqual(copy[0], silent.channels[0]);
  assert.deepEqual(copy, silent.channels);
});

test('fades reach 1102 frames at 44.1 kHz and half of a short range, from and to zero', () => {
  const cases = [
    // [start s, end s, fade frames, first frame]
    [0, 1, 1102, 0],
    [0.5, 0.5 + 99.5 / 44100, 50, 22050],
  ];
  for (const [start, end, n, l] of cases) {
    const ones = { rate: 44100, channels: [new Float32Array(44100).fill(1)] };
    const [out] = transformChannels('fade', ones, start, end);
    const r = Math.ceil(end * 44100);
    assert.equal(r - l, n === 50 ? 100 : 44100);
    assert.equal(out[l], 0);
    assert.equal(out[r - 1], 0);
    assert.ok(Math.abs(out[l + n - 1] - (n - 1) / n) < 1e-6);
    assert.ok(Math.abs(out[r - n] - (n - 1) / n) < 1e-6);
    // Past the fades the range keeps its level; in a 100-frame range the two fades meet.
    const middle = n === 50 ? (n - 1) / n : 1;
    assert.ok(Math.abs(out[l + n] - middle) < 1e-6, `frame ${l + n}`);
    assert.ok(Math.abs(out[r - 1 - n] - middle) < 1e-6, `frame ${r - 1 - n}`);
    if (r < out.length) assert.equal(out[r], 1);
    if (l > 0) assert.equal(out[l - 1], 1);
  }
});

test('trim keeps the selected frames; reverse turns only the range; a range under a millisecond is refused', () => {
  const s = ramp(44100);
  const trimmed = transformChannels('trim', s, 0.25, 0.75);
  assert.equal(trimmed.length, 2);
  assert.equal(trimmed[0].length, 22050);
  assert.equal(trimmed[0][0], s.channels[0][11025]);
  assert.equal(trimmed[1][22049], s.channels[1][33074]);

  const rev = transformChannels('reverse', s, 0.1, 0.2);
  const l = 4410;
  const r = 8820;
  for (let c = 0; c < 2; c++) {
    assert.equal(rev[c][l], s.channels[c][r - 1]);
    assert.equal(rev[c][r - 1], s.channels[c][l]);
    assert.deepEqual(rev[c].subarray(0, l), s.channels[c].subarray(0, l));
    assert.deepEqual(rev[c].subarray(r), s.channels[c].subarray(r));
  }

  for (const kind of ['trim', 'normalize', 'reverse', 'fade']) {
    assert.throws(() => transformChannels(kind, s, 0.3, 0.3005), { code: 'shortRange' });
    // An end before the start is clamped to the start: nothing selected.
    assert.throws(() => transformChannels(kind, s, 0.5, 0.2), { code: 'shortRange' });
  }
  // A selection past the end stops at the last frame.
  assert.equal(transformChannels('trim', s, 0.5, 99)[0].length, 22050);
  assert.equal(derivedName('Ääni', 'reverse'), 'Ääni · käännetty');
  assert.equal(derivedName('x'.repeat(100), 'trim').length, 100);
});

test('the library holds 256 samples and 128 MiB of audio; a refused sample is not added', () => {
  const p = emptyProject();
  // Eight samples sharing one 16 MiB array count as 128 MiB without allocating it.
  const big = new Float32Array(4 * 1024 * 1024);
  for (let k = 0; k < 8; k++) addSample(p, [big], 48000, 'iso ' + k);
  assert.equal(audioBytes(p), 128 * 1024 * 1024);
  assert.throws(() => addSample(p, [new Float32Array(1)], 48000, 'yksi'), { code: 'memoryFull' });
  assert.equal(p.samples.length, 8);

  const q = emptyProject();
  const tiny = new Float32Array(4);
  for (let k = 0; k < 256; k++) addSample(q, [tiny], 8000, '');
  assert.equal(q.samples[0].name, 'Näyte');
  assert.equal(new Set(q.samples.map((s) => s.id)).size, 256);
  assert.throws(() => addSample(q, [tiny], 8000, 'liikaa'), { code: 'libraryFull' });
  assert.equal(q.samples.length, 256);

  // Audio that a project file could not hold is refused before the limits.
  const r = emptyProject();
  const bad = [
    [[], 8000],
    [[new Float32Array(0)], 8000],
    [[tiny, new Float32Array(3)], 8000],
    [[tiny, tiny, tiny], 8000],
    [[[0, 0]], 8000],
    [[tiny], 3999],
    [[tiny], 44100.5],
  ];
  for (const [channels, rate] of bad) {
    assert.throws(() => addSample(r, channels, rate, 'x'), { code: 'badAudio' }, `${channels.length} channels at ${rate}`);
  }
  assert.equal(r.samples.length, 0);
});

test('waveform columns equal a plain scan of every frame, and a short sample fills only its own columns', () => {
  let seed = 12345;
  const data = new Float32Array(1_000_003).map(() => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 2 ** 31 - 1;
  });
  for (const width of [1224, 390, 7, 1]) {
    const { lo, hi, count } = waveColumns(data, width);
    const step = Math.max(1, Math.floor(data.length / width));
    assert.equal(count, width);
    for (let x = 0; x < width; x += Math.max(1, width >> 5)) {
      const part = data.subarray(x * step, (x + 1) * step);
      assert.equal(lo[x], part.reduce((a, b) => Math.min(a, b)), `width ${width} column ${x} min`);
      assert.equal(hi[x], part.reduce((a, b) => Math.max(a, b)), `width ${width} column ${x} max`);
    }
  }
  const short = new Float32Array([0.5, -0.25, 1]);
  const cols = waveColumns(short, 10);
  assert.equal(cols.count, 3);
  assert.deepEqual([...cols.hi.subarray(0, 3)], [0.5, -0.25, 1]);
});

test('audio the project file cannot hold is mended on every way in, and a save never writes what its loader refuses', () => {
  const wild = () => new Float32Array([NaN, Infinity, -Infinity, 1e30, -20, 16, -16, 0.5]);
  const p = emptyProject();
  const report = {};
  const sample = addSample(p, [wild(), wild()], 8000, 'villi', report);
  assert.equal(report.repaired, 10);
  assert.deepEqual([...sample.channels[0]], [0, 0, 0, 16, -16, 16, -16, 0.5]);
  assert.deepEqual([...decodeProject(encodeProject(p)).samples[0].channels[1]], [0, 0, 0, 16, -16, 16, -16, 0.5]);

  // A record stored by an earlier version is mended when it is restored.
  const stored = emptyProject();
  stored.samples.push({ id: 'a', name: 'vanha', rate: 8000, channels: [wild()] });
  validateProject(stored);
  assert.equal(stored.samples[0].channels[0][0], 0);

  // One that got past everything else is refused by the save itself.
  const sneaked = emptyProject();
  sneaked.samples.push({ id: 'b', name: 'ohitus', rate: 8000, channels: [wild()] });
  assert.throws(() => encodeProject(sneaked), { code: 'unsavedPcm', message: /^Näytteessä ”ohitus” on arvoja, joita projektitiedosto ei voi sisältää\./ });
});

test('a WAV header tells length, channels and rate before decoding; other bytes are left to the decoder', () => {
  const wav = ({ channels = 2, rate = 8000, bits = 16, data = 64, claimed = data, extra = 0, fmt = true } = {}) => {
    const b = Buffer.alloc(12 + (fmt ? 24 : 0) + extra + 8 + data);
    b.write('RIFFxxxxWAVE', 0);
    let at = 12;
    if (extra) {
      b.write('LIST', at);
      b.writeUInt32LE(extra - 8, at + 4);
      at += extra;
    }
    if (fmt) {
      b.write('fmt ', at);
      b.writeUInt32LE(16, at + 4);
      b.writeUInt16LE(1, at + 8);
      b.writeUInt16LE(channels, at + 10);
      b.writeUInt32LE(rate, at + 12);
      b.writeUInt16LE((channels * bits) / 8, at + 20);
      b.writeUInt16LE(bits, at + 22);
      at += 24;
    }
    b.write('data', at);
    b.writeUInt32LE(claimed, at + 4);
    return new Uint8Array(b);
  };
  const cases = [
    [wav(), { channels: 2, rate: 8000, frames: 16, bits: 16, format: 1, truncated: false }],
    [wav({ channels: 8, rate: 4000, extra: 30 }), { channels: 8, rate: 4000, frames: 4, bits: 16, format: 1, truncated: false }],
    [wav({ data: 40, claimed: 4000000 }), { channels: 2, rate: 8000, frames: 10, bits: 16, format: 1, truncated: true }],
    // A writer that streamed to disk and never came back to fill in the length.
    [wav({ data: 40, claimed: 0xffffffff }), { channels: 2, rate: 8000, frames: 10, bits: 16, format: 1, truncated: false }],
    [wav({ data: 0 }), 'noAudio'],
    [wav({ fmt: false }), 'wavFormat'],
    [wav({ channels: 0 }), 'wavFormat'],
    [new Uint8Array(0), 'emptyFile'],
    [new TextEncoder().encode('ID3 not a wave file'), null],
  ];
  for (const [bytes, want] of cases) {
    if (want === null || typeof want === 'object') assert.deepEqual(readWavHeader(bytes), want);
    else assert.throws(() => readWavHeader(bytes), { code: want });
  }
});

test('a zoomed waveform reads a frame range exactly as a plain scan; zooming keeps the pointed time in place and the view inside the sample', () => {
  let seed = 777;
  const data = new Float32Array(600_001).map(() => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 2 ** 31 - 1;
  });
  // Ranges whose ends fall inside summary blocks, wide enough to use them and not.
  for (const [first, last, width] of [[1000, 500_123, 700], [123_457, 130_001, 300], [599_990, 600_001, 20]]) {
    const { lo, hi, count } = waveColumns(data, width, first, last);
    const step = Math.max(1, Math.floor((last - first) / width));
    assert.equal(count, Math.min(width, Math.ceil((last - first) / step)));
    for (let x = 0; x < count; x += Math.max(1, count >> 4)) {
      const part = data.subarray(first + x * step, Math.min(last, first + (x + 1) * step));
      assert.equal(lo[x], part.reduce((a, b) => Math.min(a, b)), `${first}..${last} column ${x} min`);
      assert.equal(hi[x], part.reduce((a, b) => Math.max(a, b)), `${first}..${last} column ${x} max`);
    }
  }

  const duration = 10;
  const min = 0.01;
  const close = (a, b) => Math.abs(a - b) < 1e-9;
  let view = zoomView({ from: 0, to: 10 }, 7.5, 0.5, duration, min);
  assert.ok(close(view.to - view.from, 5) && close((7.5 - view.from) / 5, 0.75), 'the pointed time keeps its place');
  view = zoomView(view, 9.9, 0.001, duration, min);
  assert.ok(close(view.to - view.from, min), 'no closer than the minimum');
  view = zoomView({ from: 8, to: 10 }, 9, 4, duration, min);
  assert.deepEqual(view, { from: 2, to: 10 }, 'zooming out near the end stays inside the sample');
  assert.deepEqual(zoomView(view, 5, 100, duration, min), { from: 0, to: 10 });
  assert.deepEqual(clampView(-3, 1, duration, min), { from: 0, to: 4 });
});
