// Melody transcription speed and accuracy, and the score writers' speed.
//
//   monoTranscribe on 180 s at 11025 Hz (the longest melody range a user can
//   pick), every frame sounding: seconds and times real time (goal >= 100x).
//   Note F1 (onset within 50 ms, same pitch) on the rendered monophonic clips
//   of ../shared/data (goal >= 0.9) and on the synthetic melody.
//   makeABC and musicXML of 20000 notes: milliseconds, against JSON.stringify
//   of the same notes as a yardstick measured in the same run.
import fs from 'node:fs';
import { monoTranscribe, makeABC, musicXML } from '../public/notation.js';
import { monoClips, readWav, scoreNotes } from '../tests/unit/notation-audio.js';

const RATE = 11025;
const SECONDS = 180;

function lcg(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// A legato melody of harmonic tones with a little noise, no silence at all,
// so that every frame runs the full pitch search.
function melody(seconds, rate) {
  const rnd = lcg(12345);
  const pcm = new Float32Array(Math.round(seconds * rate));
  const truth = [];
  let i = 0;
  let phase = 0;
  while (i < pcm.length) {
    const midi = 48 + Math.floor(rnd() * 37);
    const len = Math.min(pcm.length - i, Math.round((0.12 + rnd() * 0.5) * rate));
    const hz = 440 * 2 ** ((midi - 69) / 12);
    const step = (2 * Math.PI * hz) / rate;
    const amp = 0.15 + rnd() * 0.3;
    for (let k = 0; k < len; k++, i++) {
      phase += step;
      const env = Math.min(1, k / 80, (len - k) / 80 + 0.3);
      pcm[i] = env * amp * (Math.sin(phase) + 0.4 * Math.sin(2 * phase) + 0.2 * Math.sin(3 * phase))
        + (rnd() - 0.5) * 0.01;
    }
    truth.push({ midi, start: i / rate - len / rate, duration: len / rate });
  }
  return { pcm, truth };
}

function time(fn, runs) {
  fn();
  let best = Infinity;
  let result;
  for (let r = 0; r < runs; r++) {
    globalThis.gc?.();
    const t0 = performance.now();
    result = fn();
    best = Math.min(best, performance.now() - t0);
  }
  return { ms: best, result };
}

const f = (x, d = 2) => x.toFixed(d);

// --- speed ---------------------------------------------------------------
const { pcm, truth } = melody(SECONDS, RATE);
monoTranscribe(pcm.subarray(0, RATE * 5), RATE); // warm-up
const speed = time(() => monoTranscribe(pcm, RATE), 3);
const realTime = SECONDS / (speed.ms / 1000);
console.log(`monoTranscribe ${SECONDS} s @ ${RATE} Hz: ${f(speed.ms / 1000, 3)} s, ${f(realTime, 0)}x real time `
  + `(goal 100x: ${f(realTime / 100)} of it)`);
const synth = scoreNotes(speed.result, truth);
console.log(`  synthetic melody: ${synth.hits}/${synth.truth} notes, precision ${f(synth.precision, 3)}, `
  + `recall ${f(synth.recall, 3)}, F1 ${f(synth.f1, 3)}`);

// --- accuracy on rendered clips --------------------------------------------
const clips = monoClips(RATE).filter((c) => fs.existsSync(c.wav));
if (!clips.length) console.log('rendered clips: ../shared/data not found, skipped');
let hits = 0;
let found = 0;
let total = 0;
for (const clip of clips) {
  const { pcm: audio, rate } = readWav(clip.wav);
  const s = scoreNotes(monoTranscribe(audio, rate), clip.truth);
  hits += s.hits;
  found += s.found;
  total += s.truth;
  console.log(`  ${clip.name} @ ${rate} Hz: ${s.hits}/${s.truth} notes, precision ${f(s.precision, 3)}, `
    + `recall ${f(s.recall, 3)}, F1 ${f(s.f1, 3)}`);
}
if (clips.length) {
  const p = found ? hits / found : 0;
  const r = total ? hits / total : 0;
  const f1 = p + r ? (2 * p * r) / (p + r) : 0;
  console.log(`rendered monophonic clips: F1 ${f(f1, 3)} (goal 0.9: ${f(f1 / 0.9)} of it)`);
}

// --- writers -------------------------------------------------------------
const rnd = lcg(99);
const notes = [];
let t = 0;
while (notes.length < 20000) {
  // A melody over a two- or three-note accompaniment: a few voices, many ties.
  const d = 0.125 * (1 + Math.floor(rnd() * 6));
  notes.push({ midi: 64 + Math.floor(rnd() * 20), start: t, duration: d, velocity: 0.8 });
  if (rnd() < 0.5) {
    for (let k = 0; k < 1 + Math.floor(rnd() * 2) && notes.length < 20000; k++) {
      notes.push({ midi: 40 + 5 * k + Math.floor(rnd() * 5), start: t, duration: d * 2, velocity: 0.6 });
    }
  }
  t += d;
}
const opts = { title: 'Penkki', bpm: 120, meterN: 4, meterD: 4, chords: 'C | G | Am | F' };
const json = time(() => JSON.stringify(notes), 5);
const abc = time(() => makeABC(notes, opts), 5);
const xml = time(() => musicXML(notes, opts), 5);
console.log(`JSON.stringify of ${notes.length} notes: ${f(json.ms)} ms (yardstick)`);
console.log(`makeABC of ${notes.length} notes: ${f(abc.ms)} ms, ${f(abc.result.length / 1e6)} MB text, `
  + `${f(abc.ms / json.ms)}x the yardstick`);
console.log(`musicXML of ${notes.length} notes: ${f(xml.ms)} ms, ${f(xml.result.length / 1e6)} MB text, `
  + `${f(xml.ms / json.ms)}x the yardstick`);
