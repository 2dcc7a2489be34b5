// One instrument per MIDI channel for a song opened from a MIDI file. The
// open places every note with instrument 1; the notation list beside it
// still knows each note's MIDI channel and program. This finds each placed
// note again by its row and key and gives it its channel's instrument: a
// synth of the nearest kind named after the channel's General MIDI program,
// and on the drum channel one drum instrument per sound. Pure: it changes the
// Project it is given, cell by cell through the undo snapshot's helpers, so
// the caller runs it inside one undoable change.
import { instrument, setCell, failWith, INSTRUMENT_SLOTS } from '../model.js';
import { gridItems } from './midi.js';
import { DRUM_CHANNEL, DRUM_NOTES, GM_PROGRAMS, drumForNote, synthFor } from './gm.js';

const DONE = 'Soittimet eroteltiin MIDI-kanavittain:';
export const SPLIT_TEXT = Object.freeze({
  action: 'Erottele soittimet kanavittain',
  nothing: 'Kappaleessa ei ole MIDI-kanavien nuotteja eroteltaviksi.',
  slots: 'Kanavien soittimet eivät mahdu soitinluetteloon.',
  done: (n) => `${DONE} ${n} uutta soitinta.`,
});

const DRUM_LABELS = Object.freeze({
  kick: 'Kick', snare: 'Snare', 'hi-hat': 'Hi-hat', clap: 'Clap', tom: 'Tom', crash: 'Crash', shaker: 'Shaker', rim: 'Rim',
});

// Whether the song is one the split is offered for: opened from a MIDI file
// (its first warning says so) and not split yet.
export function canSplit(project, midiWarning) {
  const warnings = project.warnings || [];
  return warnings[0] === midiWarning && !warnings.some((w) => String(w).startsWith(DONE));
}

function makeInstrument(key, program) {
  if (key.startsWith('drum:')) {
    const drum = key.slice(5);
    return { ...instrument(`Kanava ${DRUM_CHANNEL + 1}: ${DRUM_LABELS[drum]}`, 'drum', drum), root: DRUM_NOTES[drum] };
  }
  const channel = Number(key);
  const { wave, ...envelope } = synthFor(program);
  return { ...instrument(`Kanava ${channel + 1}: ${GM_PROGRAMS[program]}`, 'synth', wave), ...envelope };
}

// Returns the number of instruments added; fails, changing nothing, when no
// placed note is found again or the instruments would not fit.
export function splitByChannel(project) {
  const notes = (project.transcription || []).filter((n) => Number.isInteger(n.channel));
  const { items } = gridItems(project, notes);
  // Placed notes in the order the open gave them tracks: by row, key and
  // reading order, so the n-th note of one row and key is the n-th found.
  const queues = new Map();
  const programs = new Map();
  for (const { note, row, midi } of items) {
    const key = note.channel === DRUM_CHANNEL ? 'drum:' + drumForNote(midi) : String(note.channel);
    const at = row * 128 + midi;
    if (queues.has(at)) queues.get(at).push(key);
    else queues.set(at, [key]);
    if (!programs.has(key)) programs.set(key, Number.isInteger(note.program) ? note.program : 0);
  }

  const found = [];
  let start = 0;
  const seen = new Set();
  for (const pi of project.order) {
    const pat = project.patterns[pi];
    if (!seen.has(pi)) {
      seen.add(pi);
      pat.cells.forEach((row, r) => {
        row.forEach((cell, c) => {
          if (!cell || cell.i !== 1 || !(cell.n >= 0)) return;
          const queue = queues.get((start + r) * 128 + cell.n);
          if (queue && queue.length) found.push({ pi, r, c, cell, key: queue.shift() });
        });
      });
    }
    start += pat.rows;
  }
  if (!found.length) failWith(SPLIT_TEXT, 'nothing');

  // Instruments in channel order, the drum sounds last.
  const keys = [...new Set(found.map((f) => f.key))].sort((a, b) => {
    const da = a.startsWith('drum:');
    const db = b.startsWith('drum:');
    return da === db ? (da ? a.localeCompare(b) : Number(a) - Number(b)) : da ? 1 : -1;
  });
  if (project.instruments.length + keys.length > INSTRUMENT_SLOTS) failWith(SPLIT_TEXT, 'slots');
  const slot = new Map();
  for (const key of keys) {
    slot.set(key, project.instruments.length);
    project.instruments.push(makeInstrument(key, programs.get(key)));
  }
  for (const { pi, r, c, cell, key } of found) setCell(project, pi, r, c, { ...cell, i: slot.get(key) });
  project.warnings = [...project.warnings, SPLIT_TEXT.done(keys.length)];
  return keys.length;
}
