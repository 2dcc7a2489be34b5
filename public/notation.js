// Notation and transcription: quantisation, the ABC and MusicXML writers and
// the melody pitch tracker. Pure functions, usable on the page and in workers.

export { quantizeNotes } from './notation/quantize.js';
export { voicesFor, segments } from './notation/score.js';
export { makeABC, abcParts, abcPitch } from './notation/abc.js';
export { keyFifths, keyName, keySignature, spell } from './notation/key.js';
export { musicXML, escapeXML } from './notation/musicxml.js';
export { yinPitch } from './notation/pitch.js';
export { monoTranscribe } from './notation/melody.js';
export { accurateTranscribe } from './notation/melody-path.js';
export { cleanPolyEvents } from './notation/poly-clean.js';
export { chordNotes, chordPitches, barSeconds, CHORD_TEXT } from './notation/chords.js';
export { estimateKey, estimateTempo } from './notation/estimate.js';
