// The transcription evaluation set: short pieces written here, rendered by
// FluidSynth with the General MIDI sound font as real instrument patches, then
// converted by sox to the rates the analysis runs at. The audio is made once
// and kept under build/eval/ (a render is reused while its recipe is
// unchanged); only this recipe lives in the repository.
//
//   node tools/eval-set.mjs          renders what is missing and lists the clips
//
// Each clip gives <name>.mid, <name>.11025.wav, <name>.22050.wav and
// <name>.truth.json ({ name, voices, notes: [{midi, start, duration}] }).
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const EVAL_DIR = path.join(ROOT, 'build', 'eval');
export const SOUND_FONT = '/usr/share/sounds/sf2/FluidR3_GM.sf2';
const TICKS = 480;

// A line of [midi or null for a rest, beats] at `bpm`, from beat `at`.
function line(steps, { at = 0, legato = 0.92 } = {}) {
  const out = [];
  let beat = at;
  for (const [midi, beats] of steps) {
    if (midi != null) out.push({ midi, beat, beats: beats * legato });
    beat += beats;
  }
  return out;
}

const C = 60;
// Scale degrees in C major from C4, with octave shifts.
const tune = [
  [C, 1], [C + 2, 0.5], [C + 4, 0.5], [C + 5, 1], [C + 7, 1], [C + 9, 0.5], [C + 7, 0.5], [C + 5, 0.5],
  [C + 4, 0.5], [C + 2, 1], [null, 0.5], [C + 7, 0.5], [C + 7, 0.5], [C + 12, 1], [C + 11, 0.5], [C + 9, 0.5],
  [C + 7, 1], [C + 4, 1], [C + 2, 0.5], [C + 4, 0.5], [C, 1.5],
];
const transpose = (steps, by) => steps.map(([m, b]) => [m == null ? null : m + by, b]);
// A minor tune with leaps, chromatic steps and repeated notes.
const minorTune = [
  [57, 0.5], [60, 0.5], [64, 1], [63, 0.5], [64, 0.5], [69, 1], [68, 0.5], [69, 0.5], [71, 1],
  [72, 0.5], [71, 0.5], [69, 0.5], [69, 0.5], [68, 1], [null, 0.5], [64, 0.5], [65, 0.5], [62, 0.5],
  [64, 1], [59, 0.5], [60, 0.5], [57, 1.5],
];
// A tune held out of the careful tracker's tuning, to check that what was
// learnt on the other pieces carries over: D major with a dotted start,
// repeated notes, semitone slurs, a rest and quick pairs.
const freshTune = [
  [62, 0.75], [64, 0.25], [66, 0.5], [66, 0.5], [67, 1], [69, 0.5], [71, 0.5], [70, 0.5], [71, 0.5], [74, 1.5],
  [null, 0.5], [73, 0.5], [71, 0.25], [69, 0.25], [67, 0.5], [66, 0.5], [64, 1], [64, 0.5], [62, 0.5], [61, 0.5],
  [62, 0.5], [57, 1], [62, 1.5],
];
const bass = [[36, 2], [41, 2], [43, 2], [36, 2], [45, 2], [41, 2], [43, 2], [36, 2]];
const chords = [
  [48, 55, 64, 72], [53, 57, 65, 72], [55, 59, 62, 71], [48, 55, 64, 67],
  [45, 57, 60, 64], [50, 57, 65, 69], [43, 55, 59, 65], [48, 52, 60, 67],
];

/**
 * The clips: name, General MIDI program, vibrato depth (modulation 0..127),
 * reverb, tempo, voice count and the notes in beats; `fresh` marks a clip
 * kept out of the careful melody tracker's tuning.
 */
export const CLIPS = [
  { name: 'mono-piano', program: 0, bpm: 100, notes: line(tune) },
  { name: 'mono-flute-vibrato', program: 73, bpm: 96, vibrato: 70, notes: line(transpose(tune, 12), { legato: 1 }) },
  { name: 'mono-violin-vibrato', program: 40, bpm: 90, vibrato: 90, reverb: true, notes: line(transpose(minorTune, 7), { legato: 1 }) },
  { name: 'mono-clarinet', program: 71, bpm: 110, notes: line(transpose(minorTune, -5)) },
  { name: 'mono-voice', program: 53, bpm: 84, vibrato: 60, reverb: true, notes: line(transpose(tune, -3), { legato: 1 }) },
  { name: 'mono-guitar', program: 24, bpm: 100, notes: line(transpose(minorTune, -12)) },
  { name: 'fresh-piano', program: 0, bpm: 112, fresh: true, notes: line(freshTune) },
  { name: 'fresh-flute-vibrato', program: 73, bpm: 104, vibrato: 60, fresh: true, notes: line(transpose(freshTune, 12), { legato: 1 }) },
  { name: 'fresh-violin-vibrato', program: 40, bpm: 80, vibrato: 80, reverb: true, fresh: true, notes: line(transpose(freshTune, 5), { legato: 1 }) },
  { name: 'fresh-clarinet', program: 71, bpm: 120, fresh: true, notes: line(transpose(freshTune, -7)) },
  { name: 'fresh-voice', program: 53, bpm: 92, vibrato: 50, reverb: true, fresh: true, notes: line(transpose(freshTune, -5), { legato: 1 }) },
  { name: 'fresh-guitar', program: 24, bpm: 96, fresh: true, notes: line(transpose(freshTune, -12)) },
  { name: 'poly-piano-two', program: 0, bpm: 100, voices: 2, notes: [...line(tune), ...line(bass, { legato: 0.95 })] },
  {
    name: 'poly-strings-three', program: 48, bpm: 90, voices: 3, reverb: true,
    notes: [...line(transpose(minorTune, 12)), ...line(chords.map((c) => [c[1], 2])), ...line(bass)],
  },
  { name: 'poly-piano-chords', program: 0, bpm: 100, voices: 4, notes: chords.flatMap((c, i) => c.map((m) => ({ midi: m, beat: i * 2, beats: 1.8 }))) },
];

function varLen(n) {
  const bytes = [n & 0x7f];
  for (let v = n >> 7; v > 0; v >>= 7) bytes.unshift((v & 0x7f) | 0x80);
  return bytes;
}

/** A one-track MIDI file of the clip on channel 0. */
export function clipMIDI(clip) {
  const events = [];
  for (const n of clip.notes) {
    const on = Math.round(n.beat * TICKS);
    const off = Math.round((n.beat + n.beats) * TICKS);
    events.push([on, 1, [0x90, n.midi, 96]], [off, 0, [0x80, n.midi, 0]]);
  }
  events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const usPerBeat = Math.round(60e6 / clip.bpm);
  const body = [
    0, 0xff, 0x51, 3, (usPerBeat >> 16) & 255, (usPerBeat >> 8) & 255, usPerBeat & 255,
    0, 0xc0, clip.program,
    0, 0xb0, 1, clip.vibrato || 0,
    0, 0xb0, 91, clip.reverb ? 90 : 0,
  ];
  let last = 0;
  for (const [tick, , bytes] of events) {
    body.push(...varLen(tick - last), ...bytes);
    last = tick;
  }
  body.push(...varLen(TICKS), 0xff, 0x2f, 0);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, TICKS >> 8, TICKS & 255];
  const len = body.length;
  return Buffer.from([...header, 0x4d, 0x54, 0x72, 0x6b, len >>> 24, (len >> 16) & 255, (len >> 8) & 255, len & 255, ...body]);
}

/** True notes in seconds, sorted by start then pitch. */
export function clipTruth(clip) {
  const beat = 60 / clip.bpm;
  return clip.notes
    .map((n) => ({ midi: n.midi, start: n.beat * beat, duration: n.beats * beat }))
    .sort((a, b) => a.start - b.start || a.midi - b.midi);
}

/** Renders the clips that are missing or stale; returns [{name, voices, dir}]. */
export function ensureEvalSet() {
  if (!fs.existsSync(SOUND_FONT)) throw new Error(`${SOUND_FONT} missing (Debian fluid-soundfont-gm)`);
  fs.mkdirSync(EVAL_DIR, { recursive: true });
  return CLIPS.map((clip) => {
    const base = path.join(EVAL_DIR, clip.name);
    const mid = clipMIDI(clip);
    const fresh = fs.existsSync(`${base}.mid`) && fs.readFileSync(`${base}.mid`).equals(mid)
      && fs.existsSync(`${base}.11025.wav`) && fs.existsSync(`${base}.22050.wav`);
    if (!fresh) {
      fs.writeFileSync(`${base}.mid`, mid);
      const wide = `${base}.44100.wav`;
      // Reverb and chorus come from the piece's own controller 91 alone, so
      // a dry clip stays dry.
      execFileSync('fluidsynth', ['-ni', '-q', '-C', '0', '-R', clip.reverb ? '1' : '0', '-g', '0.8', '-r', '44100',
        '-F', wide, SOUND_FONT, `${base}.mid`], { stdio: 'ignore' });
      for (const rate of [22050, 11025]) {
        // -R seeds sox's dither with a fixed number: with a fresh seed each render
        // differed in its last bit, enough to move the polyphonic model's F1 on a
        // clip by 0.09 from one clean checkout to the next.
        execFileSync('sox', ['-R', wide, '-c', '1', '-b', '16', `${base}.${rate}.wav`, 'rate', '-v', String(rate)]);
      }
      fs.rmSync(wide);
    }
    const truth = { name: clip.name, voices: clip.voices || 1, notes: clipTruth(clip) };
    fs.writeFileSync(`${base}.truth.json`, JSON.stringify(truth));
    return { name: clip.name, voices: truth.voices, base };
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  for (const c of ensureEvalSet()) console.log(`${c.name}\t${c.voices} voice(s)\t${c.base}.{11025,22050}.wav`);
}
