// The page's note extraction from the polyphonic model's activations against
// the model package's own, on activations made to exercise its corners.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outputToNotesPoly } from '@spotify/basic-pitch';
import { notesFromActivations } from '../../public/notation/poly-notes.js';

// A small deterministic generator, so that a failure can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Frames and onsets of `length` frames: notes [midi, start, frames, level]
// with a soft attack, decay and wobble, their overtones, and noise. Values
// are rounded to float32 as the model's are.
function activations(length, notes, { seed = 1, noise = 0.08 } = {}) {
  const rnd = random(seed);
  const frames = Array.from({ length }, () => Array.from({ length: 88 }, () => Math.fround(rnd() * noise)));
  const onsets = Array.from({ length }, () => Array.from({ length: 88 }, () => Math.fround(rnd() * noise)));
  for (const [midi, start, len, level] of notes) {
    for (const [step, gain] of [[0, 1], [12, 0.45], [19, 0.3]]) {
      const k = midi - 21 + step;
      if (k > 87) continue;
      for (let t = start; t < Math.min(length, start + len); t++) {
        const v = level * gain * Math.min(1, (t - start + 1) / 2) * (1 - (0.4 * (t - start)) / len) * (0.9 + 0.2 * rnd());
        frames[t][k] = Math.fround(Math.max(frames[t][k], v));
        if (k + 1 <= 87) frames[t][k + 1] = Math.fround(Math.max(frames[t][k + 1], v * 0.5));
      }
      if (start < length) onsets[start][k] = Math.fround(Math.max(onsets[start][k], level * gain * 0.9));
    }
  }
  return { frames, onsets };
}

const copy = (rows) => rows.map((r) => r.slice());

test('the same events as the package, in the same order, on activations with notes, overtones, ties and silence', () => {
  const rnd = random(7);
  const busy = Array.from({ length: 60 }, () => [36 + Math.floor(rnd() * 50), Math.floor(rnd() * 380), 6 + Math.floor(rnd() * 60), 0.3 + 0.7 * rnd()]);
  const plateau = activations(40, [], { noise: 0 });
  // Equal values in one frame and across frames: the package takes the first
  // frame and the last key of a tie.
  for (let t = 5; t < 30; t++) for (const k of [30, 31, 50]) plateau.frames[t][k] = 0.75;
  const cases = [
    ['a busy piece', activations(400, busy, { seed: 3 }), [[0.3, 0.3, 8], [0.5, 0.3, 5], [0.2, 0.4, 11]]],
    ['sparse chords', activations(200, [[48, 10, 80, 0.9], [52, 10, 80, 0.7], [55, 12, 60, 0.6], [60, 120, 50, 0.8]], { seed: 5, noise: 0.02 }), [[0.3, 0.3, 8]]],
    ['held energy without onsets (melodia notes only)', activations(120, [[60, 20, 60, 0.8]], { seed: 9 }), [[0.95, 0.3, 8]]],
    ['ties', plateau, [[0.3, 0.3, 8], [0.3, 0.3, 3]]],
    ['silence', activations(30, [], { noise: 0 }), [[0.3, 0.3, 8]]],
    ['one frame', activations(1, [], { seed: 2, noise: 0.9 }), [[0.3, 0.3, 0]]],
  ];
  let compared = 0;
  for (const [name, { frames, onsets }, settings] of cases) {
    for (const [onsetT, frameT, minLen] of settings) {
      const want = outputToNotesPoly(copy(frames), copy(onsets), onsetT, frameT, minLen);
      const framesBefore = JSON.stringify(frames);
      const got = notesFromActivations(frames, onsets, onsetT, frameT, minLen);
      assert.deepEqual(got, want, `${name} at ${onsetT}/${frameT}/${minLen}`);
      assert.equal(JSON.stringify(frames), framesBefore, `${name}: the activations are left as they were`);
      compared += want.length;
    }
  }
  // The cases must really have produced notes of both kinds to compare.
  assert.ok(compared > 60, `${compared} events compared`);
});

test('no frames give no notes', () => {
  assert.deepEqual(notesFromActivations([], [], 0.3, 0.3, 8), []);
});
