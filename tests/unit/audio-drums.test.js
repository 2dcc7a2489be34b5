import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drumPCM, DRUM_NAMES } from '../../public/audio/drum-synth.js';
import { noiseSource, lcgNext } from '../../public/audio/noise.js';

// Reference generator in exact integer arithmetic, independent of the
// Math.imul shortcut the module uses.
function* bigLcg(seed) {
  let s = BigInt(seed);
  for (;;) { s = (s * 1664525n + 1013904223n) % 4294967296n; yield Number(s); }
}

test('the noise generator matches exact 32-bit arithmetic, also near 2^32', () => {
  for (const seed of [0, 5, 19780517, 0x51f15e, 4294967295]) {
    const ref = bigLcg(seed);
    const noise = noiseSource(seed);
    let s = seed;
    for (let i = 0; i < 2000; i++) {
      const want = ref.next().value;
      s = lcgNext(s);
      assert.equal(s, want, `seed ${seed} step ${i}`);
      assert.equal(noise(), want / 2 ** 31 - 1);
    }
  }
});

test('drum lengths are the nearest frame count at the asked rate', () => {
  const seconds = { kick: 0.55, snare: 0.28, 'hi-hat': 0.12, clap: 0.25, tom: 0.4, crash: 1.5, shaker: 0.13, rim: 0.1 };
  assert.deepEqual([...DRUM_NAMES].sort(), Object.keys(seconds).sort());
  assert.equal(drumPCM('kick').length, 24255);
  for (const rate of [44100, 48000, 22050]) {
    for (const [name, s] of Object.entries(seconds)) {
      assert.equal(drumPCM(name, rate).length, Math.round(rate * s), `${name} at ${rate}`);
    }
  }
});

test('every drum is deterministic, finite, audible and within range', () => {
  for (const name of DRUM_NAMES) {
    const a = drumPCM(name);
    const b = drumPCM(name);
    assert.ok(a instanceof Float32Array);
    assert.deepEqual(a, b, name);
    let peak = 0;
    for (const x of a) {
      assert.ok(Number.isFinite(x), name);
      peak = Math.max(peak, Math.abs(x));
    }
    assert.ok(peak > 0.1, `${name} peak ${peak}`);
    // (|sine| + 0.5 |noise|) × 0.75 bounds the loudest formula, the rim.
    assert.ok(peak <= 1.125, `${name} peak ${peak}`);
  }
});

test('the first frames follow the formulas: phase stepped before use, noise from state 19780517', () => {
  const rate = 44100;
  const n = bigLcg(19780517);
  const n0 = n.next().value / 2 ** 31 - 1;
  const n1 = n.next().value / 2 ** 31 - 1;
  const kick = drumPCM('kick', rate);
  const ph0 = 2 * Math.PI * 155 / rate;
  assert.ok(Math.abs(kick[0] - 0.75 * (Math.sin(ph0) + 0.05 * n0)) < 1e-7);
  const t1 = 1 / rate;
  const ph1 = ph0 + 2 * Math.PI * (45 + 110 * Math.exp(-32 * t1)) / rate;
  assert.ok(Math.abs(kick[1] - 0.75 * (Math.sin(ph1) * Math.exp(-10 * t1) + 0.05 * n1 * Math.exp(-160 * t1))) < 1e-7);
  // The snare uses noise at t = 0 without any decay yet.
  assert.ok(Math.abs(drumPCM('snare', rate)[0] - 0.75 * 0.8 * n0) < 1e-7);
  // The clap's gaps between bursts sit at 5 % of the burst level.
  const clap = drumPCM('clap', rate);
  const i = Math.round(0.010 * rate); // inside the first gap (7..15 ms)
  const ref = bigLcg(19780517);
  let st = 0;
  for (let k = 0; k <= i; k++) st = ref.next().value;
  assert.ok(Math.abs(clap[i] - 0.75 * (st / 2 ** 31 - 1) * Math.exp(-18 * i / rate) * 0.05) < 1e-7);
});

test('an unknown drum name gives 0.2 s of the rim sound', () => {
  const rim = drumPCM('rim');
  for (const name of ['cowbell', '', undefined, 'toString', '__proto__']) {
    const x = drumPCM(name);
    assert.equal(x.length, 8820, String(name));
    assert.deepEqual(x.subarray(0, rim.length), rim);
  }
  assert.equal(drumPCM('nope', 48000).length, 9600);
});

test('the reverb impulse: 1.5 s a side, one generator run from state 5 through left then right', async () => {
  const { reverbImpulseData } = await import('../../public/audio/graph.js');
  const [left, right] = reverbImpulseData(48000);
  assert.equal(left.length, 72000);
  assert.equal(right.length, 72000);
  const ref = bigLcg(5);
  const shape = (i) => Math.pow(1 - i / 72000, 2.7) * 0.4;
  const picks = new Set([0, 1, 999, 71999]);
  for (const side of [left, right]) {
    for (let i = 0; i < 72000; i++) {
      const n = ref.next().value / 2 ** 31 - 1;
      if (picks.has(i)) assert.ok(Math.abs(side[i] - n * shape(i)) < 1e-7, `frame ${i}`);
    }
  }
  assert.notDeepEqual(left.subarray(0, 100), right.subarray(0, 100));
});
