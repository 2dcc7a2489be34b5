// Tempo and key estimated from the notes of the evaluation pieces, whose
// tempo and key are known from how they were written.
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { estimateKey, estimateTempo } from '../../public/notation.js';
import { CLIPS, clipTruth } from '../../tools/eval-set.mjs';
import { transcriptionDir } from './notation-audio.js';

test('estimateTempo and estimateKey on the written pieces', () => {
  // [piece, tempo, fifths, minor]: the major tune in C and transposed, the minor tune in A transposed.
  const cases = [
    ['mono-piano', 100, 0, false],
    ['mono-flute-vibrato', 96, 0, false],
    ['mono-violin-vibrato', 90, 1, true], // E minor
    ['mono-clarinet', 110, 1, true], // E minor
    ['mono-voice', 84, 3, false], // A major
    ['mono-guitar', 100, 0, true], // A minor
    ['poly-strings-three', 90, 0, true],
    // Block chords every two beats: half notes at the written tempo, not a slow beat.
    ['poly-piano-chords', 100, 0, false],
  ];
  for (const [name, bpm, fifths, minor] of cases) {
    const notes = clipTruth(CLIPS.find((c) => c.name === name));
    const tempo = estimateTempo(notes);
    assert.ok(Math.abs(tempo - bpm) <= bpm * 0.02, `${name}: ${tempo} BPM for ${bpm}`);
    assert.deepEqual([estimateKey(notes).fifths, estimateKey(notes).minor], [fifths, minor], name);
  }
  // A flat key comes out with flats: the C major tune moved to E flat.
  const eFlat = clipTruth(CLIPS[0]).map((n) => ({ ...n, midi: n.midi + 3 }));
  assert.deepEqual(estimateKey(eFlat), { fifths: -3, minor: false, tonic: 3 });
  assert.equal(estimateTempo(eFlat.slice(0, 3)), null);
  assert.equal(estimateKey([]), null);
  // The same slow pulse as single notes (the chords' top line) keeps its slow beat.
  const chords = clipTruth(CLIPS.find((c) => c.name === 'poly-piano-chords'));
  const top = chords.filter((n) => !chords.some((m) => m.start === n.start && m.midi > n.midi));
  assert.equal(estimateTempo(top), 50);
});

test('estimateTempo on the shared chord clip (110 BPM, a chord every two beats)', (t) => {
  const file = path.join(transcriptionDir, 'poly_piano_chords_110bpm.truth.json');
  if (!fs.existsSync(file)) {
    t.skip('shared transcription data absent');
    return;
  }
  const truth = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(estimateTempo(truth.notes), truth.bpm);
});
