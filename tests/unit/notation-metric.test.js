// The note metric the transcription figures are quoted in, against cases
// worked out by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scoreNotes } from './notation-audio.js';

const truth = [
  { midi: 60, start: 0, duration: 0.5 },
  { midi: 60, start: 0.06, duration: 0.5 },
  { midi: 64, start: 1, duration: 1 },
  { midi: 67, start: 2, duration: 0.1 },
];
// The first found note is nearer the second true note; a closest-first match
// would give it that one and leave the second found note without a partner.
const found = [
  { midi: 60, start: 0.04, duration: 0.5 },
  { midi: 60, start: 0.1, duration: 0.3 },
  { midi: 65, start: 1, duration: 1 },
  { midi: 64, start: 1.04, duration: 0.6 },
  { midi: 67, start: 2, duration: 0.2 },
];

test('note metric: maximum matching by onset and pitch, and with offsets', () => {
  const cases = [
    // Onsets: 4 of 5 found notes match (the 65 has the wrong pitch).
    [{}, 4, 0.8, 1, 16 / 18],
    // Offsets too: only the first found note ends within max(50 ms, 20 %) of a true end;
    // the 64 ends 0.36 s early (limit 0.2 s), the 67 0.1 s late (limit 0.05 s).
    [{ offsets: true }, 1, 0.2, 0.25, 2 / 9],
  ];
  for (const [options, hits, precision, recall, f1] of cases) {
    const r = scoreNotes(found, truth, 0.05, options);
    assert.equal(r.hits, hits, JSON.stringify(options));
    assert.ok(Math.abs(r.precision - precision) < 1e-9);
    assert.ok(Math.abs(r.recall - recall) < 1e-9);
    assert.ok(Math.abs(r.f1 - f1) < 1e-9);
  }
  // The onset window is closed at 50 ms and open beyond it; nothing found scores 0.
  assert.equal(scoreNotes([{ midi: 60, start: 0.05, duration: 0.5 }], truth.slice(0, 1)).hits, 1);
  assert.equal(scoreNotes([{ midi: 60, start: 0.051, duration: 0.5 }], truth.slice(0, 1)).hits, 0);
  assert.equal(scoreNotes([], truth).f1, 0);
});
