// The careful melody tracker: a vibrato held as one note, a repeated note
// told by its attack, legato changes and slurs timed where they happen, and
// note F1 on rendered instruments of the evaluation set with floors a little
// under what was measured.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accurateTranscribe, monoTranscribe } from '../../public/notation.js';
import { evalClips, readWav, scoreNotes } from './notation-audio.js';

const RATE = 11025;
const hzOf = (midi) => 440 * 2 ** ((midi - 69) / 12);

// Harmonic tones from a list of [midi, seconds, {vibrato, attack}] with
// continuous phase, so a change of pitch without an attack has no click.
function tones(list) {
  const total = list.reduce((s, [, sec]) => s + sec, 0) + 0.2;
  const pcm = new Float32Array(Math.round(total * RATE));
  let phase = 0;
  let i = Math.round(0.1 * RATE);
  for (const [midi, sec, { vibrato = 0, attack = false } = {}] of list) {
    const len = Math.round(sec * RATE);
    for (let k = 0; k < len; k++, i++) {
      const bend = vibrato * Math.sin((2 * Math.PI * 5.5 * k) / RATE);
      phase += (2 * Math.PI * hzOf(midi + bend)) / RATE;
      const env = attack ? Math.min(1, k / 40) * (0.2 + 0.8 * Math.exp(-k / RATE / 0.15)) : 0.8;
      pcm[i] = 0.3 * env * (Math.sin(phase) + 0.5 * Math.sin(2 * phase) + 0.25 * Math.sin(3 * phase));
    }
  }
  return pcm;
}

test('accurateTranscribe: vibrato, repeated notes and legato changes', () => {
  const cases = [
    // A wide vibrato (±0.6 semitone) stays one note at its centre, where
    // the plain tracker breaks it into semitone flips.
    { name: 'vibrato', audio: [[69, 1.5, { vibrato: 0.6 }]], want: [[69, 0.1]] },
    // The same pitch struck again is two notes.
    { name: 'repeat', audio: [[64, 0.4, { attack: true }], [64, 0.4, { attack: true }]], want: [[64, 0.1], [64, 0.5]] },
    // A legato step with no attack and no gap is cut where the pitch moves.
    { name: 'legato', audio: [[60, 0.5], [62, 0.5], [59, 0.5]], want: [[60, 0.1], [62, 0.6], [59, 1.1]] },
    // Semitone slurs under a vibrato keep the line voiced; each is timed
    // where it happens, not a vibrato swing earlier or the swell later.
    {
      name: 'slur',
      audio: [[69, 0.6, { vibrato: 0.4 }], [70, 0.6, { vibrato: 0.4 }], [69, 0.6, { vibrato: 0.4 }]],
      want: [[69, 0.1], [70, 0.7], [69, 1.3]],
    },
  ];
  for (const { name, audio, want } of cases) {
    const notes = accurateTranscribe(tones(audio), RATE);
    assert.deepEqual(notes.map((n) => n.midi), want.map(([m]) => m), name);
    notes.forEach((n, k) => assert.ok(Math.abs(n.start - want[k][1]) <= 0.05, `${name} note ${k} at ${n.start}`));
  }
  assert.ok(monoTranscribe(tones(cases[0].audio), RATE).length > 1, 'the vibrato case is one the plain tracker gets wrong');
  assert.deepEqual(accurateTranscribe(new Float32Array(RATE), RATE), []);
});

test('accurateTranscribe on rendered instruments: note F1, onsets within 50 ms', async (t) => {
  const { clips, skip } = await evalClips();
  if (skip) {
    t.skip(skip);
    return;
  }
  // Floors a little under the measured F1 (in brackets the plain tracker's on the same clip).
  const floors = {
    'mono-flute-vibrato': 0.9, // 0.950 (0.513)
    'mono-violin-vibrato': 0.9, // 0.927 (0.238)
    'mono-voice': 0.85, // 0.884 (0.410)
    'mono-piano': 0.95, // 1.000 (0.615)
    mono_flute_120bpm: 0.95, // 1.000 (0.875)
  };
  for (const clip of clips.filter((c) => c.name in floors)) {
    const { pcm, rate } = readWav(clip.wav(RATE));
    const score = scoreNotes(accurateTranscribe(pcm, rate), clip.truth);
    t.diagnostic(`${clip.name}: F1 ${score.f1.toFixed(3)} (${score.hits} of ${score.truth}, ${score.found} found)`);
    assert.ok(score.f1 >= floors[clip.name], `${clip.name}: F1 ${score.f1}`);
  }
});
