// The written-score reduction shared by the ABC and MusicXML writers: notes on
// a sixteenth-note grid, split into non-overlapping voices, each voice cut
// into notes, rests and ties that never cross a bar line, and each of those
// written as note values that notation programs can draw.

import { keyFifths } from './key.js';

export const MAX_VOICES = 16;
export const TOO_MANY_VOICES = 'Nuottinäkymän enimmäismäärä on 16 ääntä. Rajaa aineistoa.';

const DEFAULTS = { title: 'Nuotinnus', bpm: 120, meterN: 4, meterD: 4, chords: '', key: null, layout: 'voices' };
// The piano layout's split: middle C and above on the treble staff.
export const PIANO_SPLIT = 60;

/**
 * Score options with the defaults filled in. A tempo or meter that cannot
 * be used (missing, zero, negative, not a number) falls back to the default,
 * because a nonsensical grid would otherwise give an endless or empty score.
 */
export function scoreOptions(options = {}) {
  const o = options || {};
  const positive = (v, d) => (Number.isFinite(v) && v > 0 ? v : d);
  const whole = (v, d) => (Number.isInteger(v) && v > 0 ? v : d);
  return {
    title: o.title == null ? DEFAULTS.title : String(o.title),
    bpm: positive(o.bpm, DEFAULTS.bpm),
    meterN: whole(o.meterN, DEFAULTS.meterN),
    meterD: whole(o.meterD, DEFAULTS.meterD),
    chords: o.chords == null ? DEFAULTS.chords : String(o.chords),
    // Fifths of the key the notes are spelt in, or null: every black key a sharp.
    key: keyFifths(o.key),
    // 'piano': one two-staff system (treble and bass split by pitch) instead of a staff per voice.
    layout: o.layout === 'piano' ? 'piano' : DEFAULTS.layout,
  };
}

function usable(n) {
  return n != null
    && Number.isInteger(n.midi) && n.midi >= 0 && n.midi <= 127
    && Number.isFinite(n.start)
    && Number.isFinite(n.duration) && n.duration > 0;
}

/**
 * Puts the notes on the sixteenth grid and deals them into voices: each note
 * goes to the first voice that is free by its start, so simultaneous notes
 * spread downwards from voice 1 (the higher note comes first). Notes that
 * cannot be written (no length, pitch outside 0..127 or not whole, times
 * that are not numbers) are left out. Throws when 16 voices are not enough.
 */
export function voicesFor(notes, bpm) {
  const perSecond = (bpm / 60) * 4;
  const grid = [];
  for (const n of notes || []) {
    if (!usable(n)) continue;
    grid.push({
      ...n,
      startTick: Math.max(0, Math.round(n.start * perSecond)),
      ticks: Math.max(1, Math.round(n.duration * perSecond)),
    });
  }
  grid.sort((a, b) => a.startTick - b.startTick || b.midi - a.midi);
  const voices = [];
  const ends = [];
  for (const g of grid) {
    let v = 0;
    while (v < voices.length && ends[v] > g.startTick) v++;
    if (v === voices.length) {
      if (voices.length === MAX_VOICES) throw new Error(TOO_MANY_VOICES);
      voices.push([]);
      ends.push(0);
    }
    voices[v].push(g);
    ends[v] = g.startTick + g.ticks;
  }
  return voices.length ? voices : [[]];
}

// Notation programs draw at most four voices on one staff.
export const STAFF_VOICES = 4;
export const TOO_MANY_FOR_PIANO = 'Pianoasettelussa viivastolla voi olla enintään 4 ääntä yhtä aikaa. '
  + 'Valitse asetteluksi ääni kerrallaan tai kohdista nuotit.';

/**
 * The piano layout's two staves, treble then bass, each with its voices as
 * voicesFor deals them. Throws when a staff needs more than four voices.
 */
export function pianoStaves(notes, bpm) {
  const list = (notes || []).filter((n) => n);
  const staves = [
    voicesFor(list.filter((n) => n.midi >= PIANO_SPLIT), bpm),
    voicesFor(list.filter((n) => !(n.midi >= PIANO_SPLIT)), bpm),
  ];
  if (staves.some((voices) => voices.length > STAFF_VOICES)) throw new Error(TOO_MANY_FOR_PIANO);
  return staves;
}

/** Ticks in one measure: 4/4 → 16, 6/8 → 12, 7/8 → 14; never less than one. */
export function measureTicks(meterN, meterD) {
  return Math.max(1, Math.round((meterN * 16) / meterD));
}

/** The tick where the score stops: the end of the last measure that holds sound. */
export function lastTick(voices, mt) {
  let end = mt;
  for (const voice of voices) {
    const tail = voice[voice.length - 1];
    if (tail) end = Math.max(end, tail.startTick + tail.ticks);
  }
  return Math.ceil(end / mt) * mt;
}

/**
 * Cuts one voice into written items up to `last`: rests fill the holes, and
 * anything longer than what is left of its measure continues in the next one
 * (a note tied over, a rest simply restarted).
 */
export function segments(voice, mt, last) {
  const out = [];
  const add = (at, ticks, midi) => {
    let pos = at;
    const end = at + ticks;
    while (pos < end) {
      const piece = Math.min(mt - (pos % mt), end - pos);
      const sounding = midi != null;
      out.push({
        at: pos,
        ticks: piece,
        midi: sounding ? midi : null,
        tieIn: sounding && pos > at,
        tieOut: sounding && pos + piece < end,
      });
      pos += piece;
    }
  };
  let cursor = 0;
  for (const n of voice) {
    if (n.startTick > cursor) add(cursor, n.startTick - cursor, null);
    add(n.startTick, n.ticks, n.midi);
    cursor = n.startTick + n.ticks;
  }
  if (cursor < last) add(cursor, last - cursor, null);
  return out;
}

/**
 * The note values a score may hold, in sixteenths, longest first: the plain
 * values from the sixteenth to the breve and the single-dotted ones from the
 * dotted eighth up. A dotted sixteenth falls between grid steps, and double
 * dots are left out on purpose: two tied values read more easily.
 */
export const NOTE_VALUES = [48, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1];
const IS_VALUE = new Set(NOTE_VALUES);

/**
 * Ticks in one beat, counted from the bar line: a dotted quarter in 6/8, 9/8
 * and 12/8 (three-sixteenth groups in the same x/16 meters), otherwise the
 * meter's own unit. Meters whose unit is not a whole number of sixteenths
 * (x/32, x/3) fall back to a beat of one tick, so nothing is aligned.
 */
export function beatTicks(meterN, meterD) {
  const unit = 16 / meterD;
  const beat = (meterD === 8 || meterD === 16) && meterN > 3 && meterN % 3 === 0 ? unit * 3 : unit;
  return Number.isInteger(beat) && beat >= 1 ? beat : 1;
}

const longestValue = (ticks) => NOTE_VALUES.find((v) => v <= ticks);

/**
 * How an item of `ticks` starting `pos` ticks after its bar line is written:
 * the list of note values, in order, whose sum is `ticks`. An item that is
 * one value already stays whole wherever it starts. Otherwise it is cut so
 * that the beat shows: from off the beat, pieces growing towards the next
 * beat (shortest first) reach it; on the beat, the longest value that ends on
 * a beat is taken, or simply the longest that fits when the item ends before
 * the next beat. Items never cross a bar line, so neither do the pieces.
 */
export function noteValues(pos, ticks, beat) {
  if (IS_VALUE.has(ticks)) return [ticks];
  const out = [];
  let at = pos;
  let left = ticks;
  while (left > 0) {
    const off = at % beat;
    let v;
    if (off) {
      const fill = Math.min(left, beat - off);
      if (fill === left && IS_VALUE.has(left)) {
        v = left;
      } else {
        // The shortest piece of the fill's longest-first cut goes first, so
        // the longer piece ends right on the beat.
        let rest = fill;
        while (rest > 0) {
          v = longestValue(rest);
          rest -= v;
        }
      }
    } else if (IS_VALUE.has(left)) {
      v = left;
    } else {
      v = NOTE_VALUES.find((x) => x <= left && (at + x) % beat === 0) ?? longestValue(left);
    }
    out.push(v);
    at += v;
    left -= v;
  }
  return out;
}

/**
 * The voice's segments written as note values: each segment becomes one or
 * more pieces of the same pitch, tied to each other (rests are simply split),
 * with the segment's own ties on its first and last piece.
 */
export function writtenSegments(voice, mt, last, beat) {
  const out = [];
  for (const s of segments(voice, mt, last)) {
    const values = noteValues(s.at % mt, s.ticks, beat);
    let at = s.at;
    values.forEach((ticks, i) => {
      const sounding = s.midi != null;
      out.push({
        at,
        ticks,
        midi: s.midi,
        tieIn: sounding && (i > 0 || s.tieIn),
        tieOut: sounding && (i < values.length - 1 || s.tieOut),
      });
      at += ticks;
    });
  }
  return out;
}

/** Chord pieces per measure index, trimmed; an empty piece means no chord. */
export function chordPieces(chords) {
  return String(chords ?? '').split('|').map((p) => p.trim());
}

/** Letter names by pitch class; the sharp classes borrow the letter below. */
export const LETTERS = ['C', 'C', 'D', 'D', 'E', 'F', 'F', 'G', 'G', 'A', 'A', 'B'];
export const SHARP = [false, true, false, true, false, false, true, false, true, false, true, false];
