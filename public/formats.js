// Module and MIDI files: the byte reader, the MOD, MED and MIDI readers and
// writers, re-exported at the one path the page and workers load.
export { Reader, hex, TRUNCATED } from './formats/reader.js';
export { importMOD, exportMOD, MOD_RATE } from './formats/mod.js';
export { importMED } from './formats/med.js';
export { writeMIDI, readMIDI, notesToPatterns } from './formats/midi.js';
