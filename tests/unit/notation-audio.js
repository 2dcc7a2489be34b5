// Test helpers for the transcription suites: a small reader for the 16-bit
// PCM WAV clips of the shared test data, synthetic tones, and note scoring.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const dataDir = path.resolve(repoRoot, '..', 'shared', 'data');
export const transcriptionDir = path.join(dataDir, 'transcription');

/** Mono samples (-1..1) and rate of a PCM WAV file; several channels are averaged. */
export function readWav(file) {
  const buf = fs.readFileSync(file);
  if (buf.toString('latin1', 0, 4) !== 'RIFF' || buf.toString('latin1', 8, 12) !== 'WAVE') {
    throw new Error(`${file}: not a RIFF/WAVE file`);
  }
  let fmt = null;
  let data = null;
  for (let p = 12; p + 8 <= buf.length;) {
    const id = buf.toString('latin1', p, p + 4);
    const size = buf.readUInt32LE(p + 4);
    const body = p + 8;
    if (id === 'fmt ') {
      fmt = {
        format: buf.readUInt16LE(body),
        channels: buf.readUInt16LE(body + 2),
        rate: buf.readUInt32LE(body + 4),
        bits: buf.readUInt16LE(body + 14),
      };
    } else if (id === 'data') {
      data = buf.subarray(body, Math.min(buf.length, body + size));
    }
    p = body + size + (size & 1);
  }
  if (!fmt || !data) throw new Error(`${file}: fmt or data chunk missing`);
  if (fmt.format !== 1 || fmt.bits !== 16) throw new Error(`${file}: only 16-bit PCM is read here`);
  const frames = Math.floor(data.length / (2 * fmt.channels));
  const pcm = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    let sum = 0;
    for (let c = 0; c < fmt.channels; c++) sum += data.readInt16LE((i * fmt.channels + c) * 2);
    pcm[i] = sum / fmt.channels / 32768;
  }
  return { pcm, rate: fmt.rate };
}

/** The monophonic clips of the shared data: [{name, wav, truth}], empty when the folder is absent. */
export function monoClips(rate = 11025) {
  const manifest = path.join(dataDir, 'manifest.json');
  if (!fs.existsSync(manifest)) return [];
  const files = JSON.parse(fs.readFileSync(manifest, 'utf8')).files;
  const out = [];
  for (const f of files) {
    if (f.kind !== 'transcription' || !f.monophonic) continue;
    const truthFile = path.join(dataDir, f.oracle);
    const truth = JSON.parse(fs.readFileSync(truthFile, 'utf8'));
    const name = truth.name;
    out.push({ name, wav: path.join(transcriptionDir, `${name}.${rate}.wav`), truth: truth.notes });
  }
  return out;
}

/**
 * Note precision, recall and F1 as the usual note-level transcription metric
 * counts them: a found note may match one true note of the same pitch whose
 * onset lies within `tolerance` seconds, and with `offsets` also whose end
 * lies within the larger of 50 ms and a fifth of the true note's length. The
 * matching is a maximum one (augmenting paths), so the count does not depend
 * on the order the notes come in.
 */
export function scoreNotes(found, truth, tolerance = 0.05, { offsets = false } = {}) {
  const fits = (n, t) => n.midi === t.midi && Math.abs(t.start - n.start) <= tolerance + 1e-9
    && (!offsets || Math.abs(t.start + t.duration - n.start - n.duration) <= Math.max(0.05, 0.2 * t.duration) + 1e-9);
  const edges = found.map((n) => truth.flatMap((t, i) => (fits(n, t) ? [i] : [])));
  const owner = new Array(truth.length).fill(-1);
  const augment = (f, seen) => {
    for (const i of edges[f]) {
      if (seen[i]) continue;
      seen[i] = true;
      if (owner[i] < 0 || augment(owner[i], seen)) {
        owner[i] = f;
        return true;
      }
    }
    return false;
  };
  let hits = 0;
  for (let f = 0; f < found.length; f++) {
    if (edges[f].length && augment(f, new Array(truth.length).fill(false))) hits++;
  }
  const precision = found.length ? hits / found.length : 0;
  const recall = truth.length ? hits / truth.length : 0;
  const f1 = precision + recall ? (2 * precision * recall) / (precision + recall) : 0;
  return { hits, found: found.length, truth: truth.length, precision, recall, f1 };
}

/**
 * The evaluation clips: the set rendered by tools/eval-set.mjs under
 * build/eval/ (made on first use) and the clips of the shared data, as
 * [{name, voices, wav(rate), truth}]. `skip` is a reason when none can be had.
 */
export async function evalClips() {
  const clips = [];
  let skip = false;
  try {
    const { ensureEvalSet } = await import('../../tools/eval-set.mjs');
    for (const c of ensureEvalSet()) {
      const truth = JSON.parse(fs.readFileSync(`${c.base}.truth.json`, 'utf8')).notes;
      clips.push({ name: c.name, voices: c.voices, wav: (rate) => `${c.base}.${rate}.wav`, truth });
    }
  } catch (e) {
    skip = `evaluation set not rendered: ${e.message}`;
  }
  for (const name of ['mono_flute_120bpm', 'poly_piano_chords_110bpm']) {
    const file = path.join(transcriptionDir, `${name}.truth.json`);
    if (!fs.existsSync(file)) continue;
    const t = JSON.parse(fs.readFileSync(file, 'utf8'));
    clips.push({ name, voices: t.max_polyphony, wav: (rate) => path.join(transcriptionDir, `${name}.${rate}.wav`), truth: t.notes });
  }
  return { clips, skip: clips.length ? false : skip };
}

/** A sine of `hz` at `amp` written into `pcm` over samples [from, to), phase counted from 0. */
export function addSine(pcm, rate, hz, from, to, amp = 0.5) {
  for (let i = from; i < to; i++) pcm[i] += amp * Math.sin((2 * Math.PI * hz * i) / rate);
  return pcm;
}
