// Spelling under a key signature. Without a key every black key is written
// as a sharp with an explicit natural elsewhere; with one (a count of fifths,
// -7 for seven flats to 7 for seven sharps) each note takes the letter the
// key makes likely, and an accidental is printed only where the key and the
// bar so far do not already give the note.

const STEPS = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
const NATURAL = [0, 2, 4, 5, 7, 9, 11];
// The order sharps are added to a key signature; flats go the other way.
const SHARP_ORDER = ['F', 'C', 'G', 'D', 'A', 'E', 'B'];
// Names of the major and minor keys for the score header (ABC's K: field),
// index fifths + 7.
const MAJOR = ['Cb', 'Gb', 'Db', 'Ab', 'Eb', 'Bb', 'F', 'C', 'G', 'D', 'A', 'E', 'B', 'F#', 'C#'];

/** A usable key (whole number of fifths in -7..7) or null for the plain spelling. */
export function keyFifths(value) {
  if (value === '' || value == null) return null;
  const n = Number(value);
  return Number.isInteger(n) && n >= -7 && n <= 7 ? n : null;
}

/** The key signature's alteration of each letter, {C: 0, ..., F: 1} for G major. */
export function keySignature(fifths) {
  const sig = Object.fromEntries(STEPS.map((s) => [s, 0]));
  if (fifths > 0) for (const s of SHARP_ORDER.slice(0, fifths)) sig[s] = 1;
  if (fifths < 0) for (const s of [...SHARP_ORDER].reverse().slice(0, -fifths)) sig[s] = -1;
  return sig;
}

/** The header name of the major key with this signature ("Bb", "F#"). */
export function keyName(fifths) {
  return MAJOR[fifths + 7];
}

// Each letter's place on the line of fifths (F -1, C 0, ... B 5); a sharp
// moves a spelling 7 places up, a flat 7 down.
const FIFTHS_PLACE = { F: -1, C: 0, G: 1, D: 2, A: 3, E: 4, B: 5 };

/**
 * {step, alter, octave} of a MIDI note under the key: of the spellings with
 * at most one sharp or flat, the one nearest the key on the line of fifths.
 * That gives the key's own scale as the signature spells it (B flat in F
 * major, E sharp in F sharp major, C flat in G flat major), and the usual
 * chromatic notes: the raised leading tone of the relative minor (C sharp in
 * F major, B natural in E flat major), F sharp and B flat in C major.
 */
export function spell(midi, fifths) {
  const pc = ((midi % 12) + 12) % 12;
  const centre = fifths + 2.5;
  let best = null;
  STEPS.forEach((step, i) => {
    const alter = ((pc - NATURAL[i] + 18) % 12) - 6;
    if (Math.abs(alter) > 1) return;
    // The octave is the written letter's, so C flat sits in the octave above
    // its B; written octaves run 0..9, so the lowest C is never a B sharp.
    const octave = Math.floor((midi - alter) / 12) - 1;
    const distance = Math.abs(FIFTHS_PLACE[step] + 7 * alter - centre) + (octave < 0 || octave > 9 ? 100 : 0);
    if (!best || distance < best.distance) best = { step, alter, octave, distance };
  });
  return { step: best.step, alter: best.alter, octave: best.octave };
}

/**
 * Tracks what the key and the bar so far give each written letter and octave:
 * `accidental(s)` answers the accidental to print for the spelt note `s`
 * (-1 flat, 0 natural, 1 sharp) or null when none is needed,
 * and remembers it until `bar()` starts a new measure.
 */
export function accidentals(fifths) {
  const sig = keySignature(fifths);
  let held = new Map();
  return {
    bar() {
      held = new Map();
    },
    accidental(s) {
      const key = s.step + s.octave;
      const current = held.has(key) ? held.get(key) : sig[s.step];
      if (current === s.alter) return null;
      held.set(key, s.alter);
      return s.alter;
    },
  };
}
