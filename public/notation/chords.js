// The chord line of the notation view turned into Note events: one chord a
// bar, each symbol a root letter (A..H, where H is the B of Nordic usage), an
// optional sharp or flat and an optional quality. Pure; the view places the
// notes into the tracker.

const PITCH_CLASS = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11, H: 11 };

const QUALITIES = {
  '': [0, 4, 7],
  m: [0, 3, 7],
  m7: [0, 3, 7, 10],
  maj7: [0, 4, 7, 11],
  7: [0, 4, 7, 10],
  dim: [0, 3, 6],
  sus2: [0, 2, 7],
  sus4: [0, 5, 7],
};

// The whole symbol must match: "Hm7b" is refused rather than read as Hm7.
const SYMBOL = /^([A-H])([#b]?)(maj7|m7|m|7|dim|sus2|sus4)?$/;

// Chords sit below middle C, so that a melody above them stays clear.
const ROOT_BASE = 48;

export const CHORD_TEXT = {
  unknown: 'Sointua <symbol> ei tunnistettu. Käytä esim. Am, F, C, G7, Dm7 tai Cmaj7.',
};

/** Seconds of one bar at `bpm` in meterN/meterD. */
export function barSeconds(bpm, meterN, meterD) {
  return (60 / bpm) * meterN * (4 / meterD);
}

/** MIDI notes of one chord symbol, lowest first; throws on an unknown symbol. */
export function chordPitches(symbol) {
  const m = SYMBOL.exec(symbol);
  if (!m) throw new Error(CHORD_TEXT.unknown.replace('<symbol>', symbol));
  const root = ROOT_BASE + PITCH_CLASS[m[1]] + (m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0);
  return QUALITIES[m[3] || ''].map((interval) => root + interval);
}

/**
 * Note events of a chord line ("Am | F | C | G"): chord k starts at k bars
 * and lasts 0.95 of a bar, so that repeated chords are heard as new strikes.
 * Every symbol is checked before any note is made.
 */
export function chordNotes(text, { bpm, meterN, meterD }) {
  const symbols = String(text ?? '').split('|').map((s) => s.trim()).filter(Boolean);
  const chords = symbols.map(chordPitches);
  const bar = barSeconds(bpm, meterN, meterD);
  const notes = [];
  chords.forEach((pitches, k) => {
    for (const midi of pitches) notes.push({ midi, start: k * bar, duration: 0.95 * bar, velocity: 0.55 });
  });
  return notes;
}
