// Module and MIDI files: the byte reader, the MOD, MED and MIDI readers and
// writers, re-exported at the one path the page and workers load.
export { Reader, hex, TRUNCATED, READER_ERRORS } from './formats/reader.js';
export { importMOD, exportMOD, sensibleM15, shownBytes, MOD_RATE, MOD_ERRORS, MOD_EXPORT_ERRORS, MOD_LOSSES } from './formats/mod.js';
export { prepareForMOD } from './formats/mod-prepare.js';
export { importMED, MED_ERRORS, MED_LOSSES } from './formats/med.js';
export { writeMIDI, writeMIDITracks, readMIDI, notesToPatterns, fitNotes, MIDI_ERRORS } from './formats/midi.js';
export { zipFiles, zipParts, crc32 } from './formats/zip.js';
export { splitByChannel, canSplit, SPLIT_TEXT } from './formats/midi-split.js';
export {
  openBytes, projectFromMIDI, projectFromModule, unknownModule, extensionOf, kindOf, sizeLimit,
  OPEN_TEXT, MIDI_LOSSES, MODULE_LIMIT, PROJECT_LIMIT,
} from './formats/open.js';
