// Checking and repairing a Project from any source: a new document, an
// importer's output, a decoded project file or the autosave record. Faults
// that cannot be repaired stop at the first one found; scalars out of range
// are clamped instead. The record is repaired in place and returned.

import { LIMITS, clamp, channel } from './records.js';

// The whole document may hold at most this many cells (rows × channels summed
// over every pattern), which bounds memory for editors and the timeline.
export const MAX_CELLS = 2000000;

const LIST_LIMITS = [
  ['channels', LIMITS.channels],
  ['patterns', LIMITS.patterns],
  ['instruments', LIMITS.instruments + 1],
  ['order', LIMITS.orders],
  ['samples', 256],
  ['clips', 256],
  ['transcription', 20000],
];

const INSTRUMENT_TYPES = new Set(['synth', 'sample', 'drum', 'midi', 'unsupported']);
const FX_RE = /^[0-9a-f]{3,4}$/i;

const fail = (message) => {
  throw new Error(message);
};

const isRecord = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const has = (x) => x !== undefined && x !== null;
const text = (x) => (has(x) ? String(x) : '');
const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);
const round = (x) => Math.round(x); // halves towards positive infinity
const isIntIn = (x, a, b) => Number.isInteger(x) && x >= a && x <= b;
const isFiniteIn = (x, a, b) => typeof x === 'number' && Number.isFinite(x) && x >= a && x <= b;

export function validateProject(p) {
  // 1. Format tag.
  if (!isRecord(p) || p.schema !== 'Lumivaro' || p.version !== 1) fail('Tuntematon Lumivaro-tiedosto.');

  // 2. The lists and their lengths.
  for (const [key, max] of LIST_LIMITS) {
    if (!Array.isArray(p[key]) || p[key].length > max) fail(`Virheellinen ${key}.`);
  }

  // 3. The parts a song cannot do without.
  if (!p.channels.length || !p.patterns.length || !p.order.length || p.instruments.length < 2 || !has(p.instruments[1])) {
    fail('Projektista puuttuu raitoja tai blokkeja.');
  }

  // 4. Scalars.
  p.bpm = clamp(p.bpm, 20, 400);
  p.speed = round(clamp(p.speed, 1, 31));
  p.lpb = round(clamp(p.lpb, 1, 32));
  p.master = clamp(p.master, 0, 1);
  p.reverb = clamp(p.reverb, 0, 0.7);
  p.delay = clamp(p.delay, 0, 0.5);
  p.swing = clamp(p.swing, 0, 0.45);
  p.meterN = round(clamp(p.meterN, 1, 12));
  if (![2, 4, 8, 16].includes(p.meterD)) p.meterD = 4;

  // 5. Texts.
  p.title = cut(text(p.title) || 'Nimetön', 160);
  p.author = cut(text(p.author), 160);
  p.lyrics = cut(text(p.lyrics), 100000);
  p.chords = cut(text(p.chords), 20000);

  // 6. Channels are rebuilt over the defaults so that a stored channel from an
  // older or hand-written file gains every key the engine reads.
  const channelCount = p.channels.length;
  for (let k = 0; k < channelCount; k++) {
    const stored = p.channels[k];
    if (!isRecord(stored)) fail('Virheellinen raita.');
    const c = { ...channel(k), ...stored };
    c.name = cut(has(stored.name) ? String(stored.name) : 'Raita ' + (k + 1), 80);
    c.gain = clamp(stored.gain, 0, 1.5);
    c.pan = clamp(stored.pan, -1, 1);
    c.cutoff = clamp(stored.cutoff, 80, 20000);
    c.send = clamp(stored.send, 0, 0.8);
    c.midiChannel = round(clamp(stored.midiChannel, 0, 15));
    c.program = round(clamp(stored.program, 0, 127));
    p.channels[k] = c;
  }

  // 7. Patterns and cells.
  const instrumentCount = p.instruments.length;
  let total = 0;
  for (const pat of p.patterns) {
    if (!isRecord(pat) || !isIntIn(pat.rows, 1, LIMITS.rows) || !Array.isArray(pat.cells) || pat.cells.length !== pat.rows) {
      fail('Virheellinen blokin pituus.');
    }
    total += pat.rows * channelCount;
    if (total > MAX_CELLS) fail('Projektissa on liikaa soluja.');
    pat.name = cut(text(pat.name) || 'Blokki', 80);
    for (const row of pat.cells) {
      if (!Array.isArray(row) || row.length !== channelCount) fail('Blokin raitamäärä ei täsmää.');
      for (const cell of row) {
        if (!cell) continue;
        validateCell(cell, instrumentCount);
      }
    }
  }

  // 8. Order list.
  const patternCount = p.patterns.length;
  for (const o of p.order) {
    if (!isIntIn(o, 0, patternCount - 1)) fail('Virheellinen soittojärjestys.');
  }

  // 9. Instruments (slot 0 is never played and is left alone).
  for (let k = 1; k < instrumentCount; k++) {
    const ins = p.instruments[k];
    if (!has(ins)) continue;
    if (!isRecord(ins) || !INSTRUMENT_TYPES.has(ins.type)) fail('Tuntematon instrumenttityyppi.');
    ins.name = cut(text(ins.name) || 'Soitin ' + k, 100);
    ins.volume = clamp(ins.volume, 0, 1);
    ins.root = clamp(ins.root, 0, 127);
    ins.attack = clamp(ins.attack, 0.001, 4);
    ins.decay = clamp(ins.decay, 0.001, 4);
    ins.sustain = clamp(ins.sustain, 0, 1);
    ins.release = clamp(ins.release, 0.005, 8);
    ins.loopStart = clamp(ins.loopStart, 0, 180);
    ins.loopEnd = clamp(ins.loopEnd, 0, 180);
  }

  // 10. Sample identifiers.
  const ids = new Set();
  for (const s of p.samples) {
    if (!isRecord(s) || typeof s.id !== 'string' || ids.has(s.id)) fail('Virheellinen tai toistuva näytetunnus.');
    ids.add(s.id);
  }

  // 11. Clips.
  for (const clip of p.clips) {
    if (!isRecord(clip) || typeof clip.sampleId !== 'string' || !ids.has(clip.sampleId) || !isFiniteIn(clip.beat, 0, 20000)) {
      fail('Virheellinen äänileike.');
    }
    clip.gain = clamp(clip.gain ?? 0.7, 0, 1.5);
    clip.pan = clamp(clip.pan ?? 0, -1, 1);
    clip.mute = !!clip.mute;
  }

  // 12. The notation view's note list.
  for (const note of p.transcription) {
    if (!isRecord(note) || !isIntIn(note.midi, 0, 127) || !isFiniteIn(note.start, 0, 21600) || !isFiniteIn(note.duration, 0, 600) || note.duration <= 0) {
      fail('Virheellinen nuotinnus.');
    }
    note.velocity = clamp(note.velocity ?? 0.75, 0.01, 1);
  }

  // 13. Import warnings.
  p.warnings = Array.isArray(p.warnings) ? p.warnings.slice(0, 100).map((w) => String(w)) : [];

  return p;
}

function validateCell(cell, instrumentCount) {
  // A cell that is not a record has no note that could be read.
  if (!isRecord(cell)) fail('Virheellinen nuotti.');
  if (has(cell.n) && !isIntIn(cell.n, -1, 127)) fail('Virheellinen nuotti.');
  if (has(cell.i) && !isIntIn(cell.i, 0, instrumentCount - 1)) fail('Virheellinen instrumentti.');
  if (has(cell.v)) cell.v = clamp(cell.v, 0, 64);
  if (has(cell.d)) cell.d = clamp(cell.d, 0.05, 3200);
  if (has(cell.fx) && cell.fx !== '' && !(typeof cell.fx === 'string' && FX_RE.test(cell.fx))) fail('Virheellinen efektikomento.');
}
