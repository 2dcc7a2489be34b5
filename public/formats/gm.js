// General MIDI: the program names, the program an instrument of ours is
// written with, the drum channel's notes, and the synth that stands in for a
// program when a MIDI file is split into one instrument per channel. Pure.

export const DRUM_CHANNEL = 9;

// The 128 General MIDI program names, as other tools show them.
export const GM_PROGRAMS = Object.freeze([
  'Acoustic Grand Piano', 'Bright Acoustic Piano', 'Electric Grand Piano', 'Honky-tonk Piano',
  'Electric Piano 1', 'Electric Piano 2', 'Harpsichord', 'Clavinet',
  'Celesta', 'Glockenspiel', 'Music Box', 'Vibraphone', 'Marimba', 'Xylophone', 'Tubular Bells', 'Dulcimer',
  'Drawbar Organ', 'Percussive Organ', 'Rock Organ', 'Church Organ', 'Reed Organ', 'Accordion', 'Harmonica',
  'Tango Accordion',
  'Acoustic Guitar (nylon)', 'Acoustic Guitar (steel)', 'Electric Guitar (jazz)', 'Electric Guitar (clean)',
  'Electric Guitar (muted)', 'Overdriven Guitar', 'Distortion Guitar', 'Guitar Harmonics',
  'Acoustic Bass', 'Electric Bass (finger)', 'Electric Bass (pick)', 'Fretless Bass', 'Slap Bass 1', 'Slap Bass 2',
  'Synth Bass 1', 'Synth Bass 2',
  'Violin', 'Viola', 'Cello', 'Contrabass', 'Tremolo Strings', 'Pizzicato Strings', 'Orchestral Harp', 'Timpani',
  'String Ensemble 1', 'String Ensemble 2', 'Synth Strings 1', 'Synth Strings 2', 'Choir Aahs', 'Voice Oohs',
  'Synth Voice', 'Orchestra Hit',
  'Trumpet', 'Trombone', 'Tuba', 'Muted Trumpet', 'French Horn', 'Brass Section', 'Synth Brass 1', 'Synth Brass 2',
  'Soprano Sax', 'Alto Sax', 'Tenor Sax', 'Baritone Sax', 'Oboe', 'English Horn', 'Bassoon', 'Clarinet',
  'Piccolo', 'Flute', 'Recorder', 'Pan Flute', 'Blown Bottle', 'Shakuhachi', 'Whistle', 'Ocarina',
  'Lead 1 (square)', 'Lead 2 (sawtooth)', 'Lead 3 (calliope)', 'Lead 4 (chiff)', 'Lead 5 (charang)',
  'Lead 6 (voice)', 'Lead 7 (fifths)', 'Lead 8 (bass + lead)',
  'Pad 1 (new age)', 'Pad 2 (warm)', 'Pad 3 (polysynth)', 'Pad 4 (choir)', 'Pad 5 (bowed)', 'Pad 6 (metallic)',
  'Pad 7 (halo)', 'Pad 8 (sweep)',
  'FX 1 (rain)', 'FX 2 (soundtrack)', 'FX 3 (crystal)', 'FX 4 (atmosphere)', 'FX 5 (brightness)', 'FX 6 (goblins)',
  'FX 7 (echoes)', 'FX 8 (sci-fi)',
  'Sitar', 'Banjo', 'Shamisen', 'Koto', 'Kalimba', 'Bagpipe', 'Fiddle', 'Shanai',
  'Tinkle Bell', 'Agogo', 'Steel Drums', 'Woodblock', 'Taiko Drum', 'Melodic Tom', 'Synth Drum', 'Reverse Cymbal',
  'Guitar Fret Noise', 'Breath Noise', 'Seashore', 'Bird Tweet', 'Telephone Ring', 'Helicopter', 'Applause',
  'Gunshot',
]);

// The program of an instrument that names none, by the first word of this
// table found in its name, else by its type and waveform. A name says more
// about the sound than the oscillator does ("Bass" on a sawtooth is a bass,
// not a lead), so the names are tried first; a longer word before a shorter
// one it contains ("e-piano" before "piano").
//
//   name contains                 program
//   e-piano, epiano, rhodes, keys  4  Electric Piano 1
//   piano                          0  Acoustic Grand Piano
//   organ                          16 Drawbar Organ
//   guitar                         25 Acoustic Guitar (steel)
//   bass                           38 Synth Bass 1
//   string                         48 String Ensemble 1
//   violin, fiddle                 40 Violin
//   cello                          42 Cello
//   choir, voice, vox              52 Choir Aahs
//   brass                          61 Brass Section
//   trumpet                        56 Trumpet
//   sax                            65 Alto Sax
//   flute                          73 Flute
//   bell                           14 Tubular Bells
//   marimba                        12 Marimba
//   pad                            89 Pad 2 (warm)
//   lead                           81 Lead 2 (sawtooth)
//
//   type and waveform              program
//   synth sine                     79 Ocarina
//   synth triangle                 82 Lead 3 (calliope)
//   synth square                   80 Lead 1 (square)
//   synth sawtooth                 81 Lead 2 (sawtooth)
//   any other synth, a sample      0  Acoustic Grand Piano
export const NAME_PROGRAMS = Object.freeze([
  [/e-?piano|rhodes|keys/, 4], [/piano/, 0], [/organ/, 16], [/guitar/, 25], [/bass/, 38], [/string/, 48],
  [/violin|fiddle/, 40], [/cello/, 42], [/choir|voice|vox/, 52], [/brass/, 61], [/trumpet/, 56], [/sax/, 65],
  [/flute/, 73], [/bell/, 14], [/marimba/, 12], [/pad/, 89], [/lead/, 81],
]);
const WAVE_PROGRAMS = Object.freeze({ sine: 79, triangle: 82, square: 80, sawtooth: 81 });

export function programFor(instrument) {
  if (!instrument) return 0;
  if (Number.isInteger(instrument.program)) return instrument.program;
  const name = String(instrument.name || '').toLowerCase();
  for (const [word, program] of NAME_PROGRAMS) if (word.test(name)) return program;
  return instrument.type === 'synth' ? WAVE_PROGRAMS[instrument.wave] ?? 0 : 0;
}

// Our drum sounds and the General MIDI drum note each is written as.
// "Open" in an instrument's name makes a hi-hat the open one.
export const DRUM_NOTES = Object.freeze({
  kick: 36, snare: 38, 'hi-hat': 42, clap: 39, tom: 45, crash: 49, shaker: 70, rim: 37,
});
const OPEN_HAT = 46;
const DRUM_WORDS = Object.freeze([
  [/kick|bass ?drum|\bbd\b/, 'kick'], [/snare|\bsd\b/, 'snare'], [/hat|\bhh\b/, 'hi-hat'], [/clap/, 'clap'],
  [/tom/, 'tom'], [/crash|cymbal|ride/, 'crash'], [/shaker|maraca/, 'shaker'], [/rim|stick/, 'rim'],
]);

// The drum sound an instrument plays, or null for a melodic one: a drum
// instrument by its sound, a sample by a drum word in its name.
export function drumOf(instrument) {
  if (!instrument) return null;
  if (instrument.type === 'drum') return DRUM_NOTES[instrument.wave] ? instrument.wave : 'rim';
  if (instrument.type !== 'sample') return null;
  const name = String(instrument.name || '').toLowerCase();
  for (const [word, drum] of DRUM_WORDS) if (word.test(name)) return drum;
  return null;
}

// The General MIDI note of a drum hit. Toms tuned by note stay apart: the
// tom's note moves by as many semitones as the cell's note is from the
// instrument's root, to the nearest General MIDI tom (lower on a tie), so a
// retuned tom never lands on a hi-hat's note. Other sounds keep their note.
const TOMS = [41, 43, 45, 47, 48, 50];
export function drumNote(instrument, note) {
  const drum = drumOf(instrument);
  if (drum === 'hi-hat' && /open/i.test(String(instrument.name || ''))) return OPEN_HAT;
  if (drum !== 'tom') return DRUM_NOTES[drum];
  const root = Number.isFinite(instrument.root) ? instrument.root : 60;
  const want = DRUM_NOTES.tom + Math.round(note - root);
  return TOMS.reduce((best, tom) => (Math.abs(tom - want) < Math.abs(best - want) ? tom : best));
}

// Which of our drum sounds plays a General MIDI drum note.
export function drumForNote(note) {
  if (note === 35 || note === 36) return 'kick';
  if (note === 38 || note === 40) return 'snare';
  if (note === 39) return 'clap';
  if (note === 42 || note === 44 || note === 46) return 'hi-hat';
  if ([41, 43, 45, 47, 48, 50].includes(note) || (note >= 60 && note <= 68)) return 'tom';
  if ([49, 51, 52, 53, 55, 57, 59].includes(note)) return 'crash';
  if ([54, 69, 70, 82].includes(note)) return 'shaker';
  return 'rim';
}

// The synth of the nearest kind for a program, by its family of eight:
// waveform and envelope (attack, decay, sustain, release in seconds).
const FAMILY_SYNTHS = [
  ['sine', 0.005, 0.6, 0.3, 0.3], // pianos
  ['sine', 0.002, 0.8, 0.1, 0.6], // chromatic percussion
  ['square', 0.01, 0.1, 0.9, 0.08], // organs
  ['triangle', 0.003, 0.4, 0.3, 0.2], // guitars
  ['sawtooth', 0.005, 0.25, 0.6, 0.1], // basses
  ['sawtooth', 0.06, 0.2, 0.85, 0.3], // strings
  ['sawtooth', 0.08, 0.2, 0.85, 0.4], // ensembles
  ['sawtooth', 0.02, 0.15, 0.8, 0.12], // brass
  ['square', 0.02, 0.15, 0.8, 0.12], // reeds
  ['sine', 0.03, 0.1, 0.85, 0.15], // pipes
  ['square', 0.005, 0.15, 0.7, 0.1], // leads
  ['triangle', 0.25, 0.4, 0.8, 0.8], // pads
  ['triangle', 0.1, 0.5, 0.6, 0.8], // effects
  ['triangle', 0.003, 0.5, 0.3, 0.3], // ethnic
  ['sine', 0.001, 0.3, 0.0, 0.2], // percussive
  ['sawtooth', 0.05, 0.3, 0.5, 0.5], // sound effects
];

export function synthFor(program) {
  const [wave, attack, decay, sustain, release] = FAMILY_SYNTHS[Math.floor(program / 8)] || FAMILY_SYNTHS[0];
  return { wave, attack, decay, sustain, release };
}
