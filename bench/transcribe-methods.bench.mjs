// Note F1 of every transcription method on every clip of the evaluation set
// (tools/eval-set.mjs, rendered under build/eval/ on first use) and the
// clips of ../shared/data/transcription.
//
//   Melody: the plain tracker beside the careful one, in Node (aims: >= 0.9
//   on every monophonic instrument, >= 0.95 on piano and flute).
//   Polyphonic: the model alone beside the model with the clean-up, the model
//   run once per clip in Chromium through the real worker; both note lists
//   are made from that one run's activations with the worker's own settings
//   (aims: >= 0.8 with recall >= 0.9 on every piece of two to four voices).
//   Each cell: F1 by onset (50 ms, same pitch) / F1 by onset and offset.
//   The model's activations are kept in build/eval/*.activations.json.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { accurateTranscribe, cleanPolyEvents, monoTranscribe } from '../public/notation.js';
import { evalClips, readWav, scoreNotes } from '../tests/unit/notation-audio.js';
import { EVAL_DIR } from '../tools/eval-set.mjs';
import { launch } from '../tests/browser/harness.js';

const require = createRequire(import.meta.url);
const { outputToNotesPoly, noteFramesToTime } = require('@spotify/basic-pitch/cjs/toMidi.js');
// The worker's settings: threshold and shortest note in frames.
const THRESHOLD = 0.3;
const MIN_NOTE_FRAMES = 8;

const f3 = (x) => x.toFixed(3);
const cell = (notes, truth) => {
  const on = scoreNotes(notes, truth);
  const off = scoreNotes(notes, truth, 0.05, { offsets: true });
  return `${f3(on.f1)}/${f3(off.f1)} P${f3(on.precision)} R${f3(on.recall)}`;
};

const { clips, skip } = await evalClips();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(0);
}

console.log('melody (11025 Hz)       plain                        careful                      careful s');
for (const c of clips.filter((x) => x.voices === 1)) {
  const { pcm, rate } = readWav(c.wav(11025));
  const t0 = performance.now();
  const careful = accurateTranscribe(pcm, rate);
  const ms = performance.now() - t0;
  console.log(`${c.name.padEnd(24)}${cell(monoTranscribe(pcm, rate), c.truth).padEnd(29)}`
    + `${cell(careful, c.truth).padEnd(29)}${(ms / 1000).toFixed(2)} (${(pcm.length / rate / (ms / 1000)).toFixed(0)}x real time)`);
}

const b64 = (pcm) => Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength).toString('base64');
const s = await launch();
try {
  const page = await s.open('/');
  const activations = (pcm) => page.evaluate((text) => {
    const data = new Float32Array(Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0)).buffer);
    const worker = new Worker('/transcribe-worker.js', { type: 'module' });
    const t0 = performance.now();
    return new Promise((resolve) => {
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') return;
        worker.terminate();
        resolve({ ms: performance.now() - t0, ...e.data });
      };
      worker.postMessage({ mode: 'poly', pcm: data.buffer, rate: 22050, activations: true }, [data.buffer]);
    });
  }, b64(pcm));

  console.log('\npolyphonic (22050 Hz)   model alone                  with clean-up                model s');
  for (const c of clips) {
    const { pcm } = readWav(c.wav(22050));
    const r = await activations(pcm);
    if (r.type !== 'done') throw new Error(r.message);
    fs.writeFileSync(`${EVAL_DIR}/${c.name}.activations.json`, JSON.stringify({ frames: r.frames, onsets: r.onsets }));
    const events = outputToNotesPoly(r.frames, r.onsets, THRESHOLD, THRESHOLD, MIN_NOTE_FRAMES);
    const toNotes = (list) => noteFramesToTime(list).map((n) => ({ midi: n.pitchMidi, start: n.startTimeSeconds, duration: n.durationSeconds }));
    const alone = toNotes(events);
    const clean = toNotes(cleanPolyEvents(events, r.onsets));
    // The worker's own notes must be the model-alone list made here.
    const same = alone.length === r.notes.length ? '' : ` (worker gave ${r.notes.length} notes, here ${alone.length})`;
    console.log(`${`${c.name} (${c.voices})`.padEnd(24)}${cell(alone, c.truth).padEnd(29)}${cell(clean, c.truth).padEnd(29)}`
      + `${(r.ms / 1000).toFixed(2)}${same}`);
  }
} finally {
  await s.close();
}
