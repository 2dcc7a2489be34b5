// Spelling in a key: the key's own notes from its scale, the others as the
// key makes likely, accidentals only where the key and the bar do not
// already give the note, in the ABC text and in MusicXML.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeABC, musicXML, spell } from '../../public/notation.js';

const name = (s) => `${s.step}${s.alter === 1 ? '#' : s.alter === -1 ? 'b' : ''}${s.octave}`;

test('spell: a table of keys', () => {
  // [fifths, the twelve notes from middle C up, as spelt in that key]
  const cases = [
    // C major: F sharp, G sharp and C sharp lean up, E flat and B flat down.
    [0, 'C4 C#4 D4 Eb4 E4 F4 F#4 G4 G#4 A4 Bb4 B4'],
    [1, 'C4 C#4 D4 D#4 E4 F4 F#4 G4 G#4 A4 Bb4 B4'],
    // F major / D minor: B flat from the key, C sharp the minor's leading tone.
    [-1, 'C4 C#4 D4 Eb4 E4 F4 F#4 G4 Ab4 A4 Bb4 B4'],
    // E flat major / C minor: B natural the leading tone, G flat not F sharp.
    [-3, 'C4 Db4 D4 Eb4 E4 F4 Gb4 G4 Ab4 A4 Bb4 B4'],
    // F sharp major: E sharp is its seventh; C sharp major: B sharp (in the octave below its C).
    [6, 'B#3 C#4 D4 D#4 E4 E#4 F#4 G4 G#4 A4 A#4 B4'],
    [7, 'B#3 C#4 D4 D#4 E4 E#4 F#4 G4 G#4 A4 A#4 B4'],
    // G flat and C flat major: C flat (in the octave above its B) and F flat.
    [-6, 'C4 Db4 D4 Eb4 Fb4 F4 Gb4 G4 Ab4 A4 Bb4 Cb5'],
    [-7, 'C4 Db4 D4 Eb4 Fb4 F4 Gb4 G4 Ab4 A4 Bb4 Cb5'],
  ];
  for (const [fifths, want] of cases) {
    const got = Array.from({ length: 12 }, (_, i) => name(spell(60 + i, fifths))).join(' ');
    assert.equal(got, want, `fifths ${fifths}`);
  }
});

test('accidentals only where the key and the bar need them, in ABC and MusicXML', () => {
  // Quarter notes D, B flat, B, B flat | F sharp, B flat in F major (one flat) at 120 BPM:
  // the B flat after the B needs its flat again, the one in the next bar does not.
  const notes = [62, 70, 71, 70, 66, 70].map((midi, i) => ({ midi, start: i * 0.5, duration: 0.5 }));
  const abc = makeABC(notes, { key: -1, meterN: 4, meterD: 4 });
  assert.match(abc, /^K:F$/m);
  const written = abc.split('\n').at(-2).match(/[_=^]?[A-Ga-g][',]*(?=\d)/g);
  assert.deepEqual(written, ['D', 'B', '=B', '_B', '^F', 'B']);

  const xml = musicXML(notes, { key: -1 });
  assert.match(xml, /<key><fifths>-1<\/fifths><\/key>/);
  const pitches = [...xml.matchAll(/<step>(\w)<\/step>(?:<alter>(-?\d)<\/alter>)?[\s\S]*?<\/type>(?:<dot\/>)*(?:<accidental>(\w+)<\/accidental>)?/g)]
    .map(([, step, alter, acc]) => `${step}${alter ?? ''}${acc ? ` ${acc}` : ''}`);
  assert.deepEqual(pitches, ['D', 'B-1', 'B natural', 'B-1 flat', 'F1 sharp', 'B-1']);
  // Without a key the plain spelling stays: sharps and naturals, no accidental elements.
  assert.doesNotMatch(musicXML(notes, {}), /<accidental>/);
  assert.match(makeABC(notes, {}), /^K:C$/m);
});
