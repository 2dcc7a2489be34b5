import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { yinPitch, monoTranscribe } from '../../public/notation.js';
import { addSine, monoClips, readWav, scoreNotes, transcriptionDir } from './notation-audio.js';

const RATE = 11025;
const midiOf = (hz) => 69 + 12 * Math.log2(hz / 440);
const centre = (frame, rate) => (frame * 256 + 512) / rate;

// Rounded pitch (or null) of every analysis frame, as the transcriber sees it
// before smoothing: used to state what the audio holds before checking notes.
function rawTrack(pcm, rate) {
  const out = [];
  for (let s = 0; s + 1024 < pcm.length; s += 256) {
    const e = yinPitch(pcm.subarray(s, s + 1024), rate);
    out.push(e ? Math.round(e.midi) : null);
  }
  return out;
}

test('yinPitch finds the pitch of pure and harmonic tones', () => {
  for (const hz of [70, 110, 196, 440, 880, 1000, 1150]) {
    const e = yinPitch(addSine(new Float32Array(1024), RATE, hz, 0, 1024), RATE);
    assert.ok(e, `${hz} Hz`);
    // A short period leaves little room for the parabola: 0.07 off at 1000 Hz.
    assert.ok(Math.abs(e.midi - midiOf(hz)) < 0.1, `${hz} Hz gave midi ${e.midi}`);
    assert.ok(Math.abs(e.midi - (69 + 12 * Math.log2(e.hz / 440))) < 1e-9);
    assert.ok(e.confidence > 0.9 && e.confidence <= 1, `${hz} Hz confidence ${e.confidence}`);
  }
  const a = yinPitch(addSine(new Float32Array(1024), RATE, 440, 0, 1024), RATE);
  assert.ok(Math.abs(a.midi - 69) < 0.05);
  assert.ok(Math.abs(a.rms - 0.5 / Math.SQRT2) < 0.002);

  // Eight harmonics falling off as 1/k: the fundamental, not an overtone.
  const rich = new Float32Array(1024);
  for (let k = 1; k <= 8; k++) addSine(rich, RATE, 196 * k, 0, 1024, 0.3 / k);
  assert.ok(Math.abs(yinPitch(rich, RATE).midi - midiOf(196)) < 0.05);
});

test('yinPitch gives no estimate for silence, quiet frames and noise', () => {
  assert.equal(yinPitch(new Float32Array(1024), RATE), null);
  // Sine amplitude 0.0070 has rms 0.00495, below the 0.005 floor; 0.0072 is above it.
  assert.equal(yinPitch(addSine(new Float32Array(1024), RATE, 440, 0, 1024, 0.007), RATE), null);
  assert.ok(yinPitch(addSine(new Float32Array(1024), RATE, 440, 0, 1024, 0.0072), RATE));
  let s = 1;
  const noise = new Float32Array(1024).map(() => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 31 - 1) * 0.5);
  assert.equal(yinPitch(noise, RATE), null);
});

// The estimator written out plainly: every lag's difference first, then the
// search. The tracker computes lags only as far as its search goes, which
// must not change a single value.
function plainYin(x, rate, minHz = 65, maxHz = 1200, threshold = 0.18) {
  const half = Math.floor(x.length / 2);
  const maxTau = Math.min(half - 1, Math.floor(rate / minHz));
  const minTau = Math.max(2, Math.floor(rate / maxHz));
  const rms = Math.sqrt(x.reduce((s, v) => s + v * v, 0) / x.length);
  if (rms < 0.005) return null;
  const d = [1];
  let running = 0;
  for (let tau = 1; tau <= maxTau; tau++) {
    let a = 0;
    for (let i = 0; i < half; i++) a += (x[i] - x[i + tau]) ** 2;
    running += a;
    d[tau] = running === 0 ? 1 : (a * tau) / running;
  }
  let tau = minTau;
  while (tau < maxTau && !(d[tau] < threshold)) tau++;
  if (tau >= maxTau) return null;
  while (tau + 1 < maxTau && d[tau + 1] < d[tau]) tau++;
  const den = 2 * (2 * d[tau] - d[tau + 1] - d[tau - 1]);
  const shift = Math.max(-1, Math.min(1, den === 0 ? 0 : (d[tau + 1] - d[tau - 1]) / den));
  const hz = rate / (tau + shift);
  return { hz, midi: 69 + 12 * Math.log2(hz / 440), confidence: 1 - d[tau], rms };
}

test('yinPitch equals the plain estimator exactly, frame by frame', () => {
  let s = 3;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const frames = [];
  for (let k = 0; k < 300; k++) {
    const hz = 60 + rnd() * 1300;
    const amp = rnd() * 0.5;
    const noise = rnd() * 0.3;
    frames.push(new Float32Array(1024).map((_, i) => amp * Math.sin((2 * Math.PI * hz * i) / RATE) + (rnd() - 0.5) * noise));
  }
  const clip = monoClips(RATE).find((c) => fs.existsSync(c.wav));
  if (clip) {
    const { pcm } = readWav(clip.wav);
    for (let p = 0; p + 1024 < pcm.length; p += 1000) frames.push(pcm.subarray(p, p + 1024));
  }
  let pitched = 0;
  for (const frame of frames) {
    for (const [lo, hi, th] of [[65, 1200, 0.18], [100, 800, 0.3], [65, 1200, 0.05]]) {
      const want = plainYin(frame, RATE, lo, hi, th);
      assert.deepEqual(yinPitch(frame, RATE, lo, hi, th), want);
      if (want) pitched++;
    }
  }
  assert.ok(pitched > frames.length, 'most frames have a pitch');
});

test('monoTranscribe: 440 Hz, silence, then 523.251 Hz give exactly 69 and 72', () => {
  const pcm = new Float32Array(2 * RATE);
  addSine(pcm, RATE, 440, 0, Math.round(0.6 * RATE));
  addSine(pcm, RATE, 523.251, Math.round(0.9 * RATE), Math.round(1.6 * RATE));
  const progress = [];
  const notes = monoTranscribe(pcm, RATE, (p) => progress.push(p));
  assert.deepEqual(notes.map((n) => n.midi), [69, 72]);
  assert.ok(Math.abs(notes[0].start - 0) < 0.03 && Math.abs(notes[0].duration - 0.6) < 0.05, JSON.stringify(notes[0]));
  assert.ok(Math.abs(notes[1].start - 0.9) < 0.05 && Math.abs(notes[1].start + notes[1].duration - 1.6) < 0.05, JSON.stringify(notes[1]));
  assert.deepEqual(progress, [1]);
});

test('monoTranscribe reports progress every 100 frames and finds nothing in silence', () => {
  const pcm = new Float32Array(5 * RATE); // 212 frames
  const progress = [];
  assert.deepEqual(monoTranscribe(pcm, RATE, (p) => progress.push(p)), []);
  assert.deepEqual(progress, [(99 * 256) / pcm.length, (199 * 256) / pcm.length, 1]);
  // No callback and a plain array are fine too.
  assert.deepEqual(monoTranscribe(Array.from(pcm.subarray(0, 3000)), RATE), []);
});

test('monoTranscribe keeps notes of at least 0.07 s and shifts starts 0.025 s earlier', () => {
  // A tone filling the whole clip is one note from the first frame's centre
  // (sample 512) to the end of the clip.
  const cases = [
    { rate: 20000, length: 1512, want: null }, // 0.05 s
    { rate: 20000, length: 1892, want: null }, // 0.069 s
    { rate: 20000, length: 1912, want: { start: 0.0256 - 0.025, duration: 0.07 } },
    { rate: RATE, length: RATE, want: { start: 512 / RATE - 0.025, duration: (RATE - 512) / RATE } },
    // The first frame's centre lies 0.0116 s in: the start is held at 0.
    { rate: 44100, length: 4410, want: { start: 0, duration: (4410 - 512) / 44100 } },
  ];
  for (const c of cases) {
    const notes = monoTranscribe(addSine(new Float32Array(c.length), c.rate, 440, 0, c.length), c.rate);
    const label = `${c.length} samples at ${c.rate} Hz`;
    if (!c.want) {
      assert.deepEqual(notes, [], label);
      continue;
    }
    assert.equal(notes.length, 1, label);
    assert.equal(notes[0].midi, 69, label);
    assert.ok(Math.abs(notes[0].start - c.want.start) < 1e-12, `${label}: start ${notes[0].start}`);
    assert.equal(notes[0].duration, c.want.duration, label);
  }
});

test('monoTranscribe bridges one or two unpitched frames, a third ends the note', () => {
  // A held 440 Hz tone with a silent hole of 512, 768 or 1024 samples,
  // aligned to the hop: one, two or three frames in a row lose their pitch.
  const holeAt = 256 * 16;
  for (const [hole, unpitched] of [[512, 1], [768, 2], [1024, 3]]) {
    const pcm = new Float32Array(RATE);
    addSine(pcm, RATE, 440, 0, holeAt);
    addSine(pcm, RATE, 440, holeAt + hole, RATE);
    const raw = rawTrack(pcm, RATE);
    const first = raw.indexOf(null);
    const after = raw.indexOf(69, first);
    assert.equal(after - first, unpitched, `precondition: ${unpitched} unpitched frames`);
    assert.ok(raw.every((n) => n === null || n === 69));

    const notes = monoTranscribe(pcm, RATE);
    if (unpitched < 3) {
      assert.equal(notes.length, 1, `${unpitched} unpitched frames`);
      assert.ok(Math.abs(notes[0].start + 0.025 + notes[0].duration - 1) < 1e-12);
    } else {
      assert.deepEqual(notes.map((n) => n.midi), [69, 69]);
      // The first note ends at the centre of its last pitched frame.
      assert.ok(Math.abs(notes[0].start + 0.025 + notes[0].duration - centre(first - 1, RATE)) < 1e-12);
      assert.ok(Math.abs(notes[1].start + 0.025 - centre(after, RATE)) < 1e-12);
    }
  }
});

test('monoTranscribe fills a one-frame hole between two pitches with the higher one', () => {
  // Silence, a short tone, then a long tone of another pitch: the crossover
  // leaves one unpitched frame between the two pitches.
  for (const [first, second] of [[440, 523.251], [523.251, 440]]) {
    const pcm = new Float32Array(RATE);
    addSine(pcm, RATE, first, 2048, 2560);
    addSine(pcm, RATE, second, 2560, RATE);
    const raw = rawTrack(pcm, RATE);
    const hole = raw.indexOf(null, raw.findIndex((n) => n !== null));
    const [before, after] = [raw[hole - 1], raw[hole + 1]];
    assert.ok(before !== null && after !== null && before !== after, `precondition: ${raw.join(' ')}`);
    assert.ok(raw.slice(hole + 1).every((n) => n === after));

    const notes = monoTranscribe(pcm, RATE);
    const last = notes[notes.length - 1];
    assert.equal(last.midi, after);
    // The later pitch owns the hole only when it is the higher one.
    const from = after > before ? hole : hole + 1;
    assert.ok(Math.abs(last.start + 0.025 - centre(from, RATE)) < 1e-12, `${first} -> ${second} Hz`);
  }
});

test('monoTranscribe ends a note where the pitch changes; a blip under 0.07 s is dropped', () => {
  const pcm = new Float32Array(RATE);
  addSine(pcm, RATE, 440, 0, 5512);
  addSine(pcm, RATE, 523.251, 5512, RATE);
  const raw = rawTrack(pcm, RATE);
  const change = raw.findIndex((n) => n !== 69);
  assert.ok(change > 0 && raw[change] !== null);
  const notes = monoTranscribe(pcm, RATE);
  assert.deepEqual(notes.map((n) => n.midi), [69, 72]);
  assert.ok(Math.abs(notes[0].start + 0.025 + notes[0].duration - centre(change, RATE)) < 1e-12);
  // Whatever the crossfade frames read as in between lasted too short to stay.
  assert.ok(notes[1].start + 0.025 >= centre(change, RATE));
});

test('monoTranscribe velocity is five times the loudest frame rms, within 0.2..1', () => {
  for (const [amp, velocity] of [[0.5, 1], [0.1, (0.1 / Math.SQRT2) * 5], [0.02, 0.2]]) {
    const [n] = monoTranscribe(addSine(new Float32Array(RATE), RATE, 440, 0, RATE, amp), RATE);
    assert.ok(Math.abs(n.velocity - velocity) < 0.005, `amplitude ${amp}: ${n.velocity}`);
  }
});

test('monoTranscribe on rendered monophonic clips: note F1 with 50 ms onsets', (t) => {
  const clips = monoClips(RATE).filter((c) => fs.existsSync(c.wav));
  if (!clips.length) {
    t.skip(`no monophonic clips in ${transcriptionDir}`);
    return;
  }
  for (const clip of clips) {
    const { pcm, rate } = readWav(clip.wav);
    assert.equal(rate, RATE);
    const notes = monoTranscribe(pcm, rate);
    const score = scoreNotes(notes, clip.truth, 0.05);
    t.diagnostic(`${clip.name}: ${JSON.stringify(score)}`);
    // Measured: 14 of 16 notes within 50 ms (F1 0.875); the other two come
    // 51-52 ms late. Every pitch is right, in order.
    assert.ok(score.f1 >= 0.85, `${clip.name}: F1 ${score.f1}`);
    assert.deepEqual(notes.map((n) => n.midi), clip.truth.map((n) => n.midi), clip.name);
    assert.equal(scoreNotes(notes, clip.truth, 0.06).f1, 1, `${clip.name} within 60 ms`);
  }
});
