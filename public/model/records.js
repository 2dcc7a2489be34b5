// The song document: its limits, record constructors and the small pure
// helpers every other module leans on (clamping, identifiers, note names and
// row timing). Nothing here keeps state; every constructor returns fresh
// lists so that two Projects never share a mutable part.
import { CodedError } from './errors.js';

// Byte sizes are written in mebibytes; the sentences that name them say "Mt".
export const MiB = 1024 * 1024;

export const LIMITS = Object.freeze({
  channels: 64,
  rows: 3200,
  patterns: 256,
  instruments: 127,
  orders: 1024,
  audioSeconds: 180,
  fileBytes: 64 * MiB,
});

// Slot 0 of the instrument list is never played, so the list holds one
// entry more than there are instruments.
export const INSTRUMENT_SLOTS = LIMITS.instruments + 1;

// The other bounds of the document, each written here once and imported by
// the validator, the importers, the engine and the editors alike.
export const BOUNDS = Object.freeze({
  // rows × channels summed over every pattern: bounds editors and the timeline
  cells: 2000000,
  samples: 256,
  clips: 256,
  // the notation view's note list, and each of its notes
  transcription: 20000,
  noteStart: 21600,
  noteDuration: 600,
  // float data of all samples together
  audioBytes: 128 * MiB,
  // the largest magnitude of one sample value the project file holds
  pcm: 16,
  // the longest sample that one instrument plays
  sampleFrames: 8000000,
  title: 160,
  author: 160,
  lyrics: 100000,
  chords: 20000,
  channelName: 80,
  patternName: 80,
  instrumentName: 100,
  sampleName: 100,
  sourceName: 180,
  warnings: 100,
});

// The longest each list of the Project may be, in the order validation
// tests them; the loader and every edit's capacity check read this one table.
export const LIST_LIMITS = Object.freeze({
  channels: LIMITS.channels,
  patterns: LIMITS.patterns,
  instruments: INSTRUMENT_SLOTS,
  order: LIMITS.orders,
  samples: BOUNDS.samples,
  clips: BOUNDS.clips,
  transcription: BOUNDS.transcription,
});

// Ranges of the Project's numbers as validation repairs them ([low, high]).
// Editors that offer a narrower control say so under their own name.
export const RANGES = Object.freeze({
  bpm: [20, 400],
  speed: [1, 31],
  lpb: [1, 32],
  master: [0, 1],
  reverb: [0, 0.7],
  delay: [0, 0.5],
  swing: [0, 0.45],
  meterN: [1, 12],
  gain: [0, 1.5],
  pan: [-1, 1],
  cutoff: [80, 20000],
  send: [0, 0.8],
  midiChannel: [0, 15],
  program: [0, 127],
  note: [0, 127],
  volume: [0, 1],
  attack: [0.001, 4],
  decay: [0.001, 4],
  sustain: [0, 1],
  release: [0.005, 8],
  loopPoint: [0, LIMITS.audioSeconds],
  cellVolume: [0, 64],
  cellLength: [0.05, LIMITS.rows],
  clipBeat: [0, 20000],
  velocity: [0.01, 1],
  sampleRate: [4000, 192000],
});

// `x` repaired into the range of the Project field `key` (see RANGES).
export function inRange(x, key) {
  const [a, b] = RANGES[key];
  return clamp(x, a, b);
}

// The swing control of the editor stops short of what validation accepts,
// and so does the clip editor's start field.
export const SWING_CONTROL_MAX = 0.4;
export const CLIP_BEAT_CONTROL_MAX = 2400;
// How many rows the cursor moves after a note is written: a control of the
// editor, not part of the Project.
export const EDIT_STEP_MAX = 32;

// An effect command as cells store it: three or four hexadecimal digits.
export const FX_PATTERN = /^[0-9a-f]{3,4}$/i;

// A text field of a stored record: a string as it is, a number or boolean in
// its text form, anything else (an object, whose conversion could run code
// from the file or throw) as `fallback`.
export function textOf(x, fallback = '') {
  if (typeof x === 'string') return x;
  if ((typeof x === 'number' && Number.isFinite(x)) || typeof x === 'boolean') return String(x);
  return fallback;
}

// Clamping is the repair tool of the whole model, so it must never throw:
// anything that does not convert to a finite number becomes the lower bound.
export function clamp(x, a, b) {
  let v;
  try {
    v = Number(x);
  } catch {
    v = NaN;
  }
  if (!Number.isFinite(v)) v = a;
  return v < a ? a : v > b ? b : v;
}

export function uid() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      // randomUUID exists but refuses outside a secure context; fall through.
    }
  }
  return 'id-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
}

const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];

export function noteName(n) {
  if (n === -1) return 'OFF';
  if (typeof n !== 'number' || !Number.isFinite(n)) return '---';
  // Cells hold integers; a fractional value from elsewhere is shown at its nearest note.
  const k = Math.round(n);
  return NOTE_NAMES[((k % 12) + 12) % 12] + (Math.floor(k / 12) - 1);
}

const LETTER = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
// The accidental is tried before the octave's minus sign, so "C-1" is C in
// octave 1 and "C--1" is C in octave -1. "B" as an accidental is a flat
// (the text is upper-cased first).
const NOTE_RE = /^([A-G])([#B-]?)(-?[0-9])$/;

export function parseNote(text) {
  const s = (text == null ? '' : String(text)).trim().toUpperCase();
  if (s === 'OFF') return -1;
  if (s === '' || s === '---') return null;
  const m = NOTE_RE.exec(s);
  if (!m) throw new CodedError('noteFormat', 'Nuotti muodossa C-4, F#3 tai OFF.');
  const acc = m[2] === '#' ? 1 : m[2] === 'B' ? -1 : 0;
  const value = LETTER[m[1]] + acc + (Number(m[3]) + 1) * 12;
  const [low, high] = RANGES.note;
  if (value < low || value > high) throw new CodedError('noteRange', `Nuotti on MIDI-alueen ${low}–${high} ulkopuolella.`);
  return value;
}

// Row length at the Project's own settings; tempo commands and swing inside
// the song are applied by the timeline, not here.
export function rowSeconds(project) {
  if (project.timing === 'classic') return (2.5 * project.speed) / project.bpm;
  return 60 / (project.bpm * project.lpb);
}

export function rowBeats(project) {
  return (rowSeconds(project) * project.bpm) / 60;
}

export function channel(i, name) {
  return {
    name: name != null ? String(name) : 'Raita ' + (i + 1),
    gain: 0.72,
    pan: 0,
    mute: false,
    solo: false,
    cutoff: 18000,
    send: 0,
    route: 'audio',
    midiChannel: ((i % 16) + 16) % 16,
    program: 0,
  };
}

export function instrument(name, type = 'synth', wave = 'triangle') {
  return {
    name,
    type,
    wave,
    volume: 0.7,
    root: 60,
    attack: 0.008,
    decay: 0.16,
    sustain: 0.65,
    release: 0.16,
    loop: false,
    loopStart: 0,
    loopEnd: 0,
    sampleId: null,
  };
}

function emptyRow(channels) {
  return new Array(channels).fill(null);
}

// Audio clips a song may hold.
export const MAX_CLIPS = BOUNDS.clips;

// A Clip placing the Sample `sampleId` on the song's time line at `beat`,
// at the level every new clip starts from.
export function clip(sampleId, beat = 0) {
  return { id: uid(), sampleId, beat, gain: 0.7, pan: 0, mute: false };
}

export function pattern(rows, channels, name = 'Blokki') {
  // Bounded so that a wild argument cannot allocate without limit.
  const r = Math.round(clamp(rows, 1, LIMITS.rows));
  const c = Math.round(clamp(channels, 0, LIMITS.channels));
  const cells = new Array(r);
  for (let k = 0; k < r; k++) cells[k] = emptyRow(c);
  return { name, rows: r, cells };
}

const DEFAULT_INSTRUMENTS = [
  ['Triangle', 'synth', 'triangle'],
  ['Bass', 'synth', 'sawtooth'],
  ['Keys', 'synth', 'sine'],
  ['Pad', 'synth', 'triangle'],
  ['Kick', 'drum', 'kick'],
  ['Snare', 'drum', 'snare'],
  ['Hi-hat', 'drum', 'hi-hat'],
  ['Clap', 'drum', 'clap'],
  ['Tom', 'drum', 'tom'],
  ['Crash', 'drum', 'crash'],
  ['Shaker', 'drum', 'shaker'],
  ['Rim', 'drum', 'rim'],
];

export function emptyProject() {
  const channels = [];
  for (let i = 0; i < 8; i++) channels.push(channel(i));
  return {
    schema: 'Lumivaro',
    version: 1,
    title: 'Uusi kappale',
    author: '',
    bpm: 120,
    speed: 6,
    lpb: 4,
    timing: 'bpm',
    meterN: 4,
    meterD: 4,
    swing: 0,
    master: 0.65,
    reverb: 0.15,
    delay: 0.08,
    channels,
    instruments: [null, ...DEFAULT_INSTRUMENTS.map(([n, t, w]) => instrument(n, t, w))],
    patterns: [pattern(64, 8, 'A')],
    order: [0],
    samples: [],
    clips: [],
    transcription: [],
    lyrics: '',
    chords: 'Am | F | C | G',
    warnings: [],
    source: null,
  };
}

export function demoProject() {
  const p = emptyProject();
  p.title = 'Ensimmäinen kierros';
  p.bpm = 112;
  ['Melodia', 'Basso', 'Sointu A', 'Sointu B', 'Kick', 'Snare', 'Hi-hat', 'Clap'].forEach((name, k) => {
    p.channels[k].name = name;
  });
  p.instruments[2].sustain = 0.35;
  p.instruments[2].volume = 0.45;
  p.instruments[4].attack = 0.1;
  Object.assign(p.channels[2], { pan: -0.3, send: 0.15 });
  Object.assign(p.channels[3], { pan: 0.3, send: 0.15 });
  p.channels[6].pan = 0.25;

  const cells = p.patterns[0].cells;
  const put = (row, ch, n, i, v, d) => {
    cells[row][ch] = { n, i, v, d };
  };
  [69, 72, 76, 74, 72, 69, 67, 64, 65, 69, 72, 69, 67, 65, 64, 60].forEach((n, k) => put(k * 4, 0, n, 1, 43, 3));
  [45, 45, 41, 41, 48, 48, 43, 43].forEach((n, k) => put(k * 8, 1, n, 2, 44, 5));
  [60, 57, 64, 59].forEach((n, k) => put(k * 16, 2, n, 4, 25, 14));
  [64, 60, 67, 62].forEach((n, k) => put(k * 16, 3, n, 4, 25, 14));
  for (let r = 0; r < 64; r += 8) put(r, 4, 60, 5, 54, 1);
  for (let r = 4; r < 64; r += 8) put(r, 5, 60, 6, 38, 1);
  for (let r = 0; r < 64; r += 2) put(r, 6, 60, 7, r % 4 === 0 ? 31 : 22, 1);
  return p;
}

export function addChannel(project, name) {
  const c = project.channels.length;
  if (c >= LIMITS.channels) throw new CodedError('channels', `Enintään ${LIMITS.channels} raitaa.`);
  project.channels.push(channel(c, name));
  // New records and rows rather than writes in place: the old ones may be
  // shared with undo snapshots.
  project.patterns = project.patterns.map((pat) => ({ ...pat, cells: pat.cells.map((row) => [...row, null]) }));
  return c;
}

// Changes the row list and count only, never a row, so a pattern taken with
// `editPattern` may be resized even while its rows are shared with history.
export function resizePattern(pat, rows, channels) {
  const r = Math.round(clamp(rows, 1, LIMITS.rows));
  if (pat.cells.length > r) pat.cells.length = r;
  const c = Math.round(clamp(channels, 0, LIMITS.channels));
  while (pat.cells.length < r) pat.cells.push(emptyRow(c));
  pat.rows = r;
}
