// Turning the bytes of one opened file into a new Project: the dispatch by
// extension and content, the MIDI file's Project, and the source-only
// Project kept when a module cannot be imported as an editable song. Pure,
// so that the page runs it for small files and the import worker for large
// ones, with the same result.

import { emptyProject, decodeProject, LIMITS, BOUNDS, PROJECT_TEXT_LIMIT } from '../model.js';
import { readMIDI, notesToPatterns, fitNotes } from './midi.js';
import { importMED } from './med.js';
import { importMOD, modTagChannels, sensibleM15, MOD_LAYOUT } from './mod.js';

export const MODULE_LIMIT = LIMITS.fileBytes;
// A project file is text of at most this many code units, so never more bytes.
export const PROJECT_LIMIT = PROJECT_TEXT_LIMIT;

export const OPEN_TEXT = Object.freeze({
  midiWarning:
    'MIDI-tuonti sisältää nuotit ja niiden ajoituksen; ohjelmanvaihdot, ohjaimet ja pitch bend eivät siirry editoriin.',
  editableFailed: 'Muokattava tuonti ei onnistunut: ',
  sourceKept: 'Tiedosto säilytettiin alkuperäissoitinta varten. Editorin tyhjä blokki ei edusta moduulin sisältöä.',
  // An importer failed in a way it has no sentence for (a fault of ours).
  unexpected: 'Tiedoston rakenne on odottamaton.',
});

// What the MIDI open leaves out or shortens, counted in its warnings.
export const MIDI_LOSSES = Object.freeze({
  transcription: (total) =>
    `Tiedostossa on ${total} nuottia; nuotinnukseen otettiin niistä ensimmäiset ${BOUNDS.transcription}.`,
  lateNotes: (n) => `${n} nuottia alkaa nuotinnuksen ${BOUNDS.noteStart / 3600} tunnin rajan jälkeen, eikä niitä otettu nuotinnukseen.`,
  longNotes: (n) => `${n} nuotin kesto rajattiin nuotinnuksen enimmäispituuteen ${BOUNDS.noteDuration} sekuntia.`,
  crowded: (n) => `${n} nuottia jäi pois blokeista, koska samanaikaisia ääniä oli enemmän kuin ${LIMITS.channels} raitaan mahtuu.`,
  lateRows: (n) => `${n} nuottia jäi pois blokeista, koska ne alkavat ${LIMITS.patterns} blokin jälkeen.`,
  shortened: (n) => `${n} nuottia lyhennettiin päättymään viimeisen blokin loppuun.`,
});

// The text after the last ".", lower-cased; a name without a dot is its own
// extension, which matches no known type and so is read by content.
export function extensionOf(name) {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function kindOf(name) {
  const ext = extensionOf(name);
  if (ext === 'lumivaro' || ext === 'json') return 'project';
  if (ext === 'mid' || ext === 'midi') return 'midi';
  return 'module';
}

export function sizeLimit(kind) {
  return kind === 'project' ? PROJECT_LIMIT : MODULE_LIMIT;
}

// The notation view's copy of the file's notes: the first notes up to its
// limit, each inside the limits of one note there.
function transcriptionOf(notes, warnings) {
  const out = [];
  let late = 0;
  let long = 0;
  for (const note of notes) {
    if (out.length === BOUNDS.transcription) break;
    if (note.start > BOUNDS.noteStart) {
      late++;
      continue;
    }
    if (note.duration > BOUNDS.noteDuration) {
      long++;
      out.push({ ...note, duration: BOUNDS.noteDuration });
    } else {
      out.push(note);
    }
  }
  if (notes.length > BOUNDS.transcription) warnings.push(MIDI_LOSSES.transcription(notes.length));
  if (late) warnings.push(MIDI_LOSSES.lateNotes(late));
  if (long) warnings.push(MIDI_LOSSES.longNotes(long));
  return out;
}

// Shares of the MIDI open's progress: reading the file is nearly all of it.
const MIDI_READ_SHARE = 0.9;

export function projectFromMIDI(bytes, name, progress = () => {}) {
  const midi = readMIDI(bytes, (v) => progress(v * MIDI_READ_SHARE));
  const p = emptyProject();
  p.title = name;
  p.bpm = midi.bpm;
  [p.meterN, p.meterD] = midi.meter;
  const warnings = [OPEN_TEXT.midiWarning];
  // The patterns take every note that fits; the rest is counted, not refused.
  const fit = fitNotes(p, midi.notes);
  progress(MIDI_READ_SHARE + (1 - MIDI_READ_SHARE) / 2);
  notesToPatterns(p, fit.notes, { replace: true });
  if (fit.crowded) warnings.push(MIDI_LOSSES.crowded(fit.crowded));
  if (fit.late) warnings.push(MIDI_LOSSES.lateRows(fit.late));
  if (fit.shortened) warnings.push(MIDI_LOSSES.shortened(fit.shortened));
  // Each note keeps its channel's program, for splitting the song into one
  // instrument per channel later.
  p.transcription = transcriptionOf(midi.notes, warnings).map((n) =>
    midi.programs[n.channel] == null ? n : { ...n, program: midi.programs[n.channel] });
  p.warnings = warnings;
  return p;
}

// A module that cannot be imported as an editable song is still kept whole,
// so that the original player can sound it. `failed` carries the importer's
// error code, which decides the view the page shows.
export function projectFromModule(bytes, name) {
  const head = new TextDecoder().decode(bytes.subarray(0, 3));
  try {
    return { project: head === 'MMD' ? importMED(bytes, name) : importMOD(bytes, name), failed: null };
  } catch (e) {
    const coded = e && typeof e.code === 'string';
    const p = emptyProject();
    p.title = name;
    p.source = { name, bytes };
    p.warnings = [OPEN_TEXT.editableFailed + (coded ? e.message : OPEN_TEXT.unexpected), OPEN_TEXT.sourceKept];
    return { project: p, failed: coded ? e.code : 'unexpected', error: coded ? null : e };
  }
}

// Whether bytes that no importer could edit hold no module we know of: no
// MED head, no MOD tag and no sensible 15-sample header. libopenmpt, which
// reads many more formats, has the last word before such a file is refused.
export function unknownModule(bytes) {
  const text = (at, n) => String.fromCharCode(...bytes.subarray(at, at + n));
  if (text(0, 3) === 'MMD') return false;
  if (bytes.length >= MOD_LAYOUT.HEADER && modTagChannels(text(MOD_LAYOUT.TAG, MOD_LAYOUT.TAG_LENGTH)) > 0) return false;
  return !sensibleM15(bytes);
}

// The new Project for a file's bytes. `progress` hears fractions of the work
// done (0..1) between the steps.
export function openBytes(kind, bytes, name, progress = () => {}) {
  if (kind === 'project') {
    const text = new TextDecoder().decode(bytes);
    progress(0.3);
    return { project: decodeProject(text), failed: null };
  }
  if (kind === 'midi') return { project: projectFromMIDI(bytes, name, progress), failed: null };
  return projectFromModule(bytes, name);
}
