import test from 'node:test';
import assert from 'node:assert/strict';
import { StereoConvolver, convolveStereo, fft } from '../../public/audio/convolve.js';
import { noiseSource } from '../../public/audio/noise.js';

const signal = (n, seed, silentFrom = n, silentTo = n) => {
  const next = noiseSource(seed);
  return Float32Array.from({ length: n }, (_, i) => (i >= silentFrom && i < silentTo ? 0 : next()));
};

function direct(x, h) {
  const y = new Float64Array(x.length);
  for (let i = 0; i < x.length; i++) {
    if (!x[i]) continue;
    for (let k = 0; k < h.length && i + k < x.length; k++) y[i + k] += x[i] * h[k];
  }
  return y;
}

test('fft: forward then inverse gives the input back; a unit impulse has a flat spectrum', () => {
  const re = Float64Array.from(signal(64, 3));
  const im = new Float64Array(64);
  const copy = re.slice();
  fft(re, im);
  fft(re, im, true);
  for (let i = 0; i < 64; i++) assert.ok(Math.abs(re[i] - copy[i]) < 1e-12 && Math.abs(im[i]) < 1e-12);
  const unitRe = new Float64Array(16);
  unitRe[0] = 1;
  const unitIm = new Float64Array(16);
  fft(unitRe, unitIm);
  assert.ok(unitRe.every((v) => Math.abs(v - 1) < 1e-12) && unitIm.every((v) => Math.abs(v) < 1e-12));
});

test('convolveStereo equals direct convolution per channel, truncated to the signal, with the gain applied', async () => {
  // [signal length, impulse length, partition, silent stretch of the signal]
  const cases = [
    [1000, 37, 64, [0, 0]],
    [3000, 700, 256, [0, 0]], // impulse over several partitions
    [5000, 300, 128, [512, 4000]], // whole silent blocks are skipped
    [40, 500, 64, [0, 0]], // impulse longer than the signal
    [257, 1, 64, [0, 0]],
  ];
  for (const [n, taps, partition, [from, to]] of cases) {
    const x = [signal(n, 1, from, to), signal(n, 2, from, to)];
    const h = [signal(taps, 3), signal(taps, 4)];
    const out = await convolveStereo(x, h, 0.25, partition);
    for (let c = 0; c < 2; c++) {
      const want = direct(x[c], h[c]);
      assert.equal(out[c].length, n);
      let err = 0;
      for (let i = 0; i < n; i++) err = Math.max(err, Math.abs(out[c][i] - 0.25 * want[i]));
      assert.ok(err < 1e-6, `${n}×${taps} by ${partition}, channel ${c}: error ${err}`);
    }
  }
});

test('convolveStereo: silence and empty input give silence of the right length', async () => {
  const out = await convolveStereo([new Float32Array(300), new Float32Array(300)], [signal(50, 5), signal(50, 6)], 1, 64);
  assert.ok(out.every((ch) => ch.length === 300 && ch.every((v) => v === 0)));
  const none = await convolveStereo([new Float32Array(0), new Float32Array(0)], [signal(50, 5), signal(50, 6)]);
  assert.deepEqual(none.map((ch) => ch.length), [0, 0]);
});

test('StereoConvolver fed in uneven pieces gives the whole signal\'s output bit for bit, each frame once', async () => {
  // Pieces shorter than, equal to and spanning several partitions, silent
  // blocks in between, and a last block only part-filled.
  const n = 5000;
  const x = [signal(n, 7, 1100, 2600), signal(n, 8, 1100, 2600)];
  const h = [signal(700, 9), signal(700, 10)];
  const whole = await convolveStereo(x, h, 0.5, 256);
  const conv = new StereoConvolver(h, 0.5, 256);
  const out = [[], []];
  const take = ([l, r]) => { out[0].push(...l); out[1].push(...r); };
  for (let at = 0, k = 0; at < n; k++) {
    const size = [1, 255, 256, 700, 37][k % 5];
    take(conv.push(x[0].subarray(at, at + size), x[1].subarray(at, at + size)));
    assert.ok(out[0].length <= at + size && out[0].length % 256 === 0, 'only whole blocks come out before the end');
    at += size;
  }
  take(conv.end());
  for (let c = 0; c < 2; c++) {
    assert.equal(out[c].length, n);
    const differs = out[c].findIndex((v, i) => !Object.is(Math.fround(v), whole[c][i]));
    assert.equal(differs, -1, `channel ${c} first differs at ${differs}`);
  }
});
