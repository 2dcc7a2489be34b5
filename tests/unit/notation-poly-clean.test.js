// The clean-up of the polyphonic model's notes, on activations made by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanPolyEvents } from '../../public/notation.js';

const FRAMES = 120;
// Onset activation rows (88 keys from MIDI 21) with the given [midi, frame, value] peaks.
function onsets(peaks) {
  const rows = Array.from({ length: FRAMES }, () => new Array(88).fill(0));
  for (const [midi, frame, value] of peaks) rows[frame][midi - 21] = value;
  return rows;
}
const ev = (pitchMidi, startFrame, durationFrames, amplitude) => ({ pitchMidi, startFrame, durationFrames, amplitude });
const summary = (list) => list.map((e) => [e.pitchMidi, e.startFrame, e.durationFrames]);

test('cleanPolyEvents: overtone ghosts, own attacks, fragments, confidence and chords', () => {
  const cases = [
    {
      name: 'octave and twelfth above a louder note without attacks of their own go',
      events: [ev(48, 10, 50, 0.8), ev(60, 11, 40, 0.5), ev(67, 12, 30, 0.45)],
      peaks: [[48, 10, 0.9], [60, 11, 0.2], [67, 12, 0.1]],
      want: [[48, 10, 50]],
    },
    {
      name: 'a played octave (its own strong attack) stays, snapped to the chord',
      events: [ev(48, 10, 50, 0.8), ev(60, 12, 40, 0.6)],
      peaks: [[48, 10, 0.9], [60, 12, 0.8]],
      want: [[48, 10, 50], [60, 10, 42]],
    },
    {
      name: 'an overtone of a note that began earlier is not its ghost',
      events: [ev(48, 10, 80, 0.8), ev(60, 40, 30, 0.5)],
      peaks: [[48, 10, 0.9], [60, 40, 0.3]],
      want: [[48, 10, 80], [60, 40, 30]],
    },
    {
      name: 'two fragments of one note are joined; a struck repeat is not',
      events: [ev(64, 10, 20, 0.7), ev(64, 33, 20, 0.6), ev(64, 56, 20, 0.7)],
      peaks: [[64, 10, 0.9], [64, 33, 0.1], [64, 56, 0.9]],
      want: [[64, 10, 43], [64, 56, 20]],
    },
    {
      name: 'an unsure note is dropped',
      events: [ev(64, 10, 20, 0.7), ev(70, 50, 20, 0.32)],
      peaks: [[64, 10, 0.9], [70, 50, 0.6]],
      want: [[64, 10, 20]],
    },
  ];
  for (const { name, events, peaks, want } of cases) {
    assert.deepEqual(summary(cleanPolyEvents(events, onsets(peaks))), want, name);
  }
});
