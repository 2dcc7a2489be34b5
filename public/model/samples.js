// The sample library: adding audio under the project's memory and count
// limits, and the four sample operations. Sample audio never changes once it
// is in a Project (undo snapshots share it), so every operation here works on
// copies and the caller adds the result as a new Sample.
import { uid, instrument, BOUNDS, RANGES, MiB } from './records.js';
import { failWith } from './errors.js';

export const MAX_SAMPLES = BOUNDS.samples;
export const SAMPLE_RATE_RANGE = RANGES.sampleRate;
export const NAME_LENGTH = BOUNDS.sampleName;

export const SAMPLE_TEXT = {
  memoryFull: `Projektin äänidatan ${BOUNDS.audioBytes / MiB} Mt muistiraja täyttyy. Tallenna erillinen projekti.`,
  libraryFull: `Näytekirjaston ${MAX_SAMPLES} näytteen raja täyttyy.`,
  shortRange: 'Valitse pidempi alue.',
  badAudio: 'Tyhjä tai virheellinen ääni.',
  repaired: (n) => `Äänessä oli ${n} virheellistä tai liian suurta arvoa; ne korjattiin hiljaisuudeksi tai rajattiin.`,
};

// The word each operation adds to the derived sample's name.
export const SAMPLE_OPERATIONS = Object.freeze({
  trim: 'rajaus',
  normalize: 'taso',
  reverse: 'käännetty',
  fade: 'häivytys',
});

// The shortest range an operation accepts, in seconds.
export const MIN_RANGE = 0.001;
const FADE_SECONDS = 0.025;
const NORMALIZE_PEAK = 0.95;

function channelBytes(channels) {
  let n = 0;
  for (const ch of channels || []) n += ch ? ch.byteLength : 0;
  return n;
}

// Bytes of float audio held by all Samples of the project.
export function audioBytes(project) {
  let n = 0;
  for (const s of project.samples || []) n += channelBytes(s.channels);
  return n;
}

export function sampleSeconds(sample) {
  return sample.channels[0].length / sample.rate;
}

// Throws when `bytes` more of audio, as one more Sample, would not fit the
// project. Callers that must allocate the audio first ask before they do.
// Bytes of audio the project can still take under its limit.
export function audioRoom(project) {
  return Math.max(0, BOUNDS.audioBytes - audioBytes(project));
}

export function checkAudioRoom(project, bytes) {
  if (bytes > audioRoom(project)) failWith(SAMPLE_TEXT, 'memoryFull');
  if (project.samples.length >= MAX_SAMPLES) failWith(SAMPLE_TEXT, 'libraryFull');
}

// Values a float file, a device or a computation may hand over that the
// project file cannot hold: not a number, infinite, or beyond ±BOUNDS.pcm.
const PCM_MAX = BOUNDS.pcm;

export function countOutOfRange(channel) {
  let n = 0;
  for (let k = 0; k < channel.length; k++) {
    const v = channel[k];
    if (!(v >= -PCM_MAX && v <= PCM_MAX)) n++;
  }
  return n;
}

// Makes audio fit the project in place: what is not a finite number becomes
// silence, what is finite but too large is clipped to the bound. Returns how
// many values changed.
export function cleanAudio(channels) {
  let changed = 0;
  for (const ch of channels) {
    if (!countOutOfRange(ch)) continue;
    for (let k = 0; k < ch.length; k++) {
      const v = ch[k];
      if (v >= -PCM_MAX && v <= PCM_MAX) continue;
      ch[k] = v > PCM_MAX && v !== Infinity ? PCM_MAX : v < -PCM_MAX && v !== -Infinity ? -PCM_MAX : 0;
      changed++;
    }
  }
  return changed;
}

// Appends a new Sample holding `channels` (taken as they are, not copied) and
// returns it. Meant to run inside a commit, so that a failure later in the
// same change takes the Sample out again. Values the project file cannot
// hold are mended first (cleanAudio); `report.repaired` says how many.
export function addSample(project, channels, rate, name, report = {}) {
  // A Sample the project file would refuse must not get in: the autosave
  // would then fail to load and the work be lost.
  const [lowRate, highRate] = SAMPLE_RATE_RANGE;
  const ok = Array.isArray(channels) && channels.length >= 1 && channels.length <= 2 &&
    channels.every((c) => c instanceof Float32Array && c.length > 0 && c.length === channels[0].length) &&
    Number.isInteger(rate) && rate >= lowRate && rate <= highRate;
  if (!ok) failWith(SAMPLE_TEXT, 'badAudio');
  checkAudioRoom(project, channelBytes(channels));
  report.repaired = cleanAudio(channels);
  const sample = { id: uid(), name: String(name || 'Näyte').slice(0, NAME_LENGTH), rate, channels };
  project.samples.push(sample);
  return sample;
}

// A new instrument that plays the Sample `sampleId` at its own level from
// the start: a loaded file or a recorded take.
export function sampleInstrument(name, sampleId) {
  const inst = instrument(String(name).slice(0, NAME_LENGTH), 'sample');
  inst.sampleId = sampleId;
  inst.sustain = 1;
  inst.attack = 0.001;
  return inst;
}

// The frame range [l, r) that the seconds start..end select in a sample of
// `frames` frames at `rate`, after clamping the seconds to the sample. Throws
// when the range is shorter than MIN_RANGE.
export function frameRange(frames, rate, start, end) {
  const d = frames / rate;
  const s = Math.min(d, Math.max(0, Number(start) || 0));
  const e = Math.min(d, Math.max(s, Number(end) || 0));
  if (e - s < MIN_RANGE) failWith(SAMPLE_TEXT, 'shortRange');
  // The product of a whole-sample end and the rate can land a hair above
  // the frame count; the range never reaches past the last frame.
  const l = Math.min(frames, Math.floor(s * rate));
  const r = Math.min(frames, Math.ceil(e * rate));
  return { l, r };
}

function peakOf(channels, l, r) {
  let m = 0;
  for (const ch of channels) {
    for (let i = l; i < r; i++) {
      const a = Math.abs(ch[i]);
      if (a > m) m = a;
    }
  }
  return m;
}

// The channels of `sample` after operation `kind` on the range start..end
// seconds. The source arrays are never written.
export function transformChannels(kind, sample, start, end) {
  if (!SAMPLE_OPERATIONS[kind]) throw new RangeError(`transformChannels: unknown operation "${kind}"`);
  const frames = sample.channels[0].length;
  const { l, r } = frameRange(frames, sample.rate, start, end);
  if (kind === 'trim') return sample.channels.map((ch) => ch.slice(l, r));
  const out = sample.channels.map((ch) => ch.slice());
  if (kind === 'normalize') {
    // One factor for all channels keeps the stereo balance.
    const m = peakOf(out, l, r);
    if (m > 0) {
      const k = NORMALIZE_PEAK / m;
      for (const ch of out) for (let i = l; i < r; i++) ch[i] *= k;
    }
  } else if (kind === 'reverse') {
    for (const ch of out) ch.subarray(l, r).reverse();
  } else {
    const n = Math.min(Math.floor(sample.rate * FADE_SECONDS), Math.floor((r - l) / 2));
    for (const ch of out) {
      for (let i = 0; i < n; i++) {
        ch[l + i] *= i / n;
        ch[r - 1 - i] *= i / n;
      }
    }
  }
  return out;
}

export function derivedName(name, kind) {
  return `${name} · ${SAMPLE_OPERATIONS[kind]}`.slice(0, NAME_LENGTH);
}
