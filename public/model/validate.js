// Checking and repairing a Project from any source: a new document, an
// importer's output, a decoded project file or the autosave record. Faults
// that cannot be repaired stop at the first one found; scalars out of range
// are clamped instead. The record is repaired in place and returned.

import { LIMITS, BOUNDS, LIST_LIMITS, RANGES, FX_PATTERN, clamp, channel, textOf } from './records.js';
import { failWith } from './errors.js';
import { cleanAudio } from './samples.js';

export const VALIDATION_ERRORS = Object.freeze({
  unknownFile: 'Tuntematon Lumivaro-tiedosto.',
  list: (key) => `Virheellinen ${key}.`,
  missingParts: 'Projektista puuttuu raitoja tai blokkeja.',
  channel: 'Virheellinen raita.',
  patternLength: 'Virheellinen blokin pituus.',
  tooManyCells: 'Projektissa on liikaa soluja.',
  rowWidth: 'Blokin raitamäärä ei täsmää.',
  note: 'Virheellinen nuotti.',
  instrument: 'Virheellinen instrumentti.',
  effect: 'Virheellinen efektikomento.',
  order: 'Virheellinen soittojärjestys.',
  instrumentType: 'Tuntematon instrumenttityyppi.',
  sampleId: 'Virheellinen tai toistuva näytetunnus.',
  clip: 'Virheellinen äänileike.',
  transcription: 'Virheellinen nuotinnus.',
});

const INSTRUMENT_TYPES = new Set(['synth', 'sample', 'drum', 'midi', 'unsupported']);

const fail = (code, ...args) => failWith(VALIDATION_ERRORS, code, ...args);

const isRecord = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const has = (x) => x !== undefined && x !== null;
const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
const round = (x) => Math.round(x); // halves towards positive infinity
const isIntIn = (x, a, b) => Number.isInteger(x) && x >= a && x <= b;
const isFiniteIn = (x, a, b) => typeof x === 'number' && Number.isFinite(x) && x >= a && x <= b;
const fit = (x, key) => clamp(x, RANGES[key][0], RANGES[key][1]);

export function validateProject(p) {
  // 1. Format tag.
  if (!isRecord(p) || p.schema !== 'Lumivaro' || p.version !== 1) fail('unknownFile');

  // 2. The lists and their lengths.
  for (const [key, max] of Object.entries(LIST_LIMITS)) {
    if (!Array.isArray(p[key]) || p[key].length > max) fail('list', key);
  }

  // 3. The parts a song cannot do without.
  if (!p.channels.length || !p.patterns.length || !p.order.length || p.instruments.length < 2 || !has(p.instruments[1])) {
    fail('missingParts');
  }

  // 4. Scalars.
  p.bpm = fit(p.bpm, 'bpm');
  p.speed = round(fit(p.speed, 'speed'));
  p.lpb = round(fit(p.lpb, 'lpb'));
  p.master = fit(p.master, 'master');
  p.reverb = fit(p.reverb, 'reverb');
  p.delay = fit(p.delay, 'delay');
  p.swing = fit(p.swing, 'swing');
  p.meterN = round(fit(p.meterN, 'meterN'));
  if (![2, 4, 8, 16].includes(p.meterD)) p.meterD = 4;

  // 5. Texts. A value that is no text (an object from a hand-made file) is
  // repaired to the default instead of being converted.
  p.title = cut(textOf(p.title) || 'Nimetön', BOUNDS.title);
  p.author = cut(textOf(p.author), BOUNDS.author);
  p.lyrics = cut(textOf(p.lyrics), BOUNDS.lyrics);
  p.chords = cut(textOf(p.chords), BOUNDS.chords);

  // 6. Channels are rebuilt over the defaults so that a stored channel from an
  // older or hand-written file gains every key the engine reads.
  const channelCount = p.channels.length;
  for (let k = 0; k < channelCount; k++) {
    const stored = p.channels[k];
    if (!isRecord(stored)) fail('channel');
    const c = { ...channel(k), ...stored };
    c.name = cut(textOf(stored.name, 'Raita ' + (k + 1)), BOUNDS.channelName);
    c.gain = fit(stored.gain, 'gain');
    c.pan = fit(stored.pan, 'pan');
    c.cutoff = fit(stored.cutoff, 'cutoff');
    c.send = fit(stored.send, 'send');
    c.midiChannel = round(fit(stored.midiChannel, 'midiChannel'));
    c.program = round(fit(stored.program, 'program'));
    p.channels[k] = c;
  }

  // 7. Patterns and cells.
  const instrumentCount = p.instruments.length;
  let total = 0;
  for (const pat of p.patterns) {
    if (!isRecord(pat) || !isIntIn(pat.rows, 1, LIMITS.rows) || !Array.isArray(pat.cells) || pat.cells.length !== pat.rows) {
      fail('patternLength');
    }
    total += pat.rows * channelCount;
    if (total > BOUNDS.cells) fail('tooManyCells');
    pat.name = cut(textOf(pat.name) || 'Blokki', BOUNDS.patternName);
    for (const row of pat.cells) {
      if (!Array.isArray(row) || row.length !== channelCount) fail('rowWidth');
      for (const cell of row) {
        if (!cell) continue;
        validateCell(cell, instrumentCount);
      }
    }
  }

  // 8. Order list.
  const patternCount = p.patterns.length;
  for (const o of p.order) {
    if (!isIntIn(o, 0, patternCount - 1)) fail('order');
  }

  // 9. Instruments (slot 0 is never played and is left alone).
  for (let k = 1; k < instrumentCount; k++) {
    const ins = p.instruments[k];
    if (!has(ins)) continue;
    if (!isRecord(ins) || !INSTRUMENT_TYPES.has(ins.type)) fail('instrumentType');
    ins.name = cut(textOf(ins.name) || 'Soitin ' + k, BOUNDS.instrumentName);
    ins.volume = fit(ins.volume, 'volume');
    ins.root = fit(ins.root, 'note');
    ins.attack = fit(ins.attack, 'attack');
    ins.decay = fit(ins.decay, 'decay');
    ins.sustain = fit(ins.sustain, 'sustain');
    ins.release = fit(ins.release, 'release');
    ins.loopStart = fit(ins.loopStart, 'loopPoint');
    ins.loopEnd = fit(ins.loopEnd, 'loopPoint');
  }

  // 10. Sample identifiers.
  const ids = new Set();
  for (const s of p.samples) {
    if (!isRecord(s) || typeof s.id !== 'string' || ids.has(s.id)) fail('sampleId');
    ids.add(s.id);
    // Audio stored by an earlier version may hold values the project file
    // refuses; mended here, the restored project can be saved again.
    if (Array.isArray(s.channels) && s.channels.every((ch) => ch instanceof Float32Array)) cleanAudio(s.channels);
  }

  // 11. Clips.
  for (const clip of p.clips) {
    if (!isRecord(clip) || typeof clip.sampleId !== 'string' || !ids.has(clip.sampleId) || !isFiniteIn(clip.beat, ...RANGES.clipBeat)) {
      fail('clip');
    }
    clip.gain = fit(clip.gain ?? 0.7, 'gain');
    clip.pan = fit(clip.pan ?? 0, 'pan');
    clip.mute = !!clip.mute;
  }

  // 12. The notation view's note list.
  for (const note of p.transcription) {
    if (!isRecord(note) || !isIntIn(note.midi, ...RANGES.note) || !isFiniteIn(note.start, 0, BOUNDS.noteStart) || !isFiniteIn(note.duration, 0, BOUNDS.noteDuration) || note.duration <= 0) {
      fail('transcription');
    }
    note.velocity = fit(note.velocity ?? 0.75, 'velocity');
  }

  // 13. Import warnings. A record or list among them has no text form that
  // is safe to take (its conversion may throw or run the file's own code),
  // so it is left out.
  p.warnings = Array.isArray(p.warnings)
    ? p.warnings.filter((w) => w === null || typeof w !== 'object').slice(0, BOUNDS.warnings).map((w) => String(w))
    : [];

  return p;
}

function validateCell(cell, instrumentCount) {
  // A cell that is not a record has no note that could be read.
  if (!isRecord(cell)) fail('note');
  if (has(cell.n) && !isIntIn(cell.n, -1, RANGES.note[1])) fail('note');
  if (has(cell.i) && !isIntIn(cell.i, 0, instrumentCount - 1)) fail('instrument');
  if (has(cell.v)) cell.v = fit(cell.v, 'cellVolume');
  if (has(cell.d)) cell.d = fit(cell.d, 'cellLength');
  if (has(cell.fx) && cell.fx !== '' && !(typeof cell.fx === 'string' && FX_PATTERN.test(cell.fx))) fail('effect');
}
