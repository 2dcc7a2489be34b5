// Offline mix-down of the whole song to stereo PCM for WAV export: an engine
// of its own on an OfflineAudioContext plays the timeline through the
// scheduler's offline driver, and the platform renders it faster than real
// time.
//
// Where the platform's convolver is slow (see `reverbPlan`), the reverb
// return is not rendered by it, and the song renders in two passes instead. The first plays the notes through the
// channel strips and records, as four channels, what enters the master gain
// directly and what the strips send to the effect returns. The reverb of the
// send is then computed here (convolve.js) at the convolver's own gain, and
// the second pass runs the master section on those recordings: the same sum
// as one pass, up to float rounding.
//
// The page thread only schedules: the convolution and the file are made in
// the mix-down's worker, and the rendered audio goes there a piece
// at a time, so no task of the page lasts long however long the song.
import { makeTimeline, CodedError } from '../model.js';
import { clipsEnd } from './clips.js';
import { createMasterSection, applyMix, reverbImpulseData, channelAudible } from './graph.js';
import { PARTITION } from './convolve.js';
import { framesFor } from './frames.js';
import { OfflineDriver } from './scheduler.js';

export const RENDER_RATE = 44100;
export const RENDER_LIMIT_SECONDS = 300;
const TAIL_SECONDS = 2; // room for releases, echo and reverb after the last row
const PIECE_FRAMES = RENDER_RATE; // audio handed over or copied per task
const WORKER_URL = new URL('../mixdown-worker.js', import.meta.url);

export const MIXDOWN_TEXT = Object.freeze({
  cancelled: 'Vienti keskeytettiin.',
  worker: 'Miksauksen taustatyö epäonnistui.',
});
const cancelled = () => new CodedError('cancelled', MIXDOWN_TEXT.cancelled);
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The mix-down's worker for one job: `ask` posts a message and resolves with
// the first reply of the awaited type. An aborted `signal` ends the worker
// at once and rejects what is waiting.
function startWorker(signal) {
  const worker = new Worker(WORKER_URL, { type: 'module' });
  let waiting = null;
  const fail = (err) => {
    worker.terminate();
    if (waiting) waiting.reject(err);
    waiting = null;
  };
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'error') fail(new CodedError('worker', MIXDOWN_TEXT.worker, { cause: new Error(m.message) }));
    else if (waiting && waiting.type === m.type) {
      const { resolve } = waiting;
      waiting = null;
      resolve(m);
    }
  };
  worker.onerror = (e) => {
    e.preventDefault();
    fail(new CodedError('worker', MIXDOWN_TEXT.worker, { cause: e.error || new Error(e.message) }));
  };
  const abort = () => fail(cancelled());
  if (signal) signal.addEventListener('abort', abort, { once: true });
  return {
    ask(message, type, transfer = []) {
      if (signal && signal.aborted) return Promise.reject(cancelled());
      return new Promise((resolve, reject) => {
        waiting = { type, resolve, reject };
        worker.postMessage(message, transfer);
      });
    },
    post(message, transfer = []) {
      worker.postMessage(message, transfer);
    },
    end() {
      if (signal) signal.removeEventListener('abort', abort);
      worker.terminate();
    },
  };
}

// The file of `channels` (one or two) in `format` ('wav', 'flac' or 'ogg'),
// encoded in the worker from pieces of a second each; a WAV holds the same
// bytes as wavBytes gives. `onProgress` hears the share handed over (0..1).
export async function encodeAudio(format, channels, rate, { onProgress = null, signal = null } = {}) {
  const frames = channels[0].length;
  const worker = startWorker(signal);
  try {
    worker.post({ type: 'fileStart', format, channels: channels.length, frames, rate });
    for (let at = 0; at < frames; at += PIECE_FRAMES) {
      const to = Math.min(frames, at + PIECE_FRAMES);
      const a = channels[0].slice(at, to);
      const b = channels.length === 2 ? channels[1].slice(at, to) : null;
      await worker.ask({ type: 'filePut', at, a, b }, 'put', b ? [a.buffer, b.buffer] : [a.buffer]);
      if (onProgress) onProgress(to / frames);
    }
    return (await worker.ask({ type: 'fileEnd' }, 'file')).bytes;
  } finally {
    worker.end();
  }
}

export const encodeWAV = (channels, rate, options) => encodeAudio('wav', channels, rate, options);

// The reverb of the send, computed in the worker. The page's cached impulse
// is copied, not moved; the signal is moved.
export async function convolveInWorker(sent, impulse, scale, signal) {
  const worker = startWorker(signal);
  try {
    const copy = impulse.map((c) => c.slice());
    const transfer = [...sent, ...copy].map((c) => c.buffer);
    const reply = await worker.ask({ type: 'convolve', signal: sent, impulse: copy, scale }, 'wet', transfer);
    return reply.wet;
  } finally {
    worker.end();
  }
}

// `reverb`: 'auto' chooses by `reverbPlan`; 'platform' renders in one pass
// through the platform's convolver, as the live graph sounds; 'own' computes
// it here whenever the platform's gain can be read. Tests and benchmarks
// compare the two. `makeEngine(context, section)` makes an engine on the
// offline context whose strips feed `section` (by default its own).
// `onProgress` hears the share of the work done (0..1); an aborted `signal`
// stops the render and rejects with the 'cancelled' code.
export async function renderWAV(project, makeEngine, { reverb = 'auto', onProgress = null, signal = null } = {}) {
  const { timeline, seconds, frames } = songLength(project);
  const master = new OfflineAudioContext(2, frames, RENDER_RATE);
  const nodes = createMasterSection(master, project);
  const plan = reverb === 'platform' ? null : await reverbPlan(RENDER_RATE);
  const scale = plan && (reverb === 'own' || plan.own) ? plan.gain : null;
  const share = (from, to) => (onProgress ? (x) => onProgress(from + (to - from) * x) : null);
  if (scale === null) {
    const rendered = await playSong(makeEngine, timeline, seconds, master, nodes, { onProgress: share(0, 1), signal });
    return { channels: [rendered.getChannelData(0), rendered.getChannelData(1)], rate: RENDER_RATE };
  }

  const ctx = new OfflineAudioContext(4, frames, RENDER_RATE);
  const buses = recordingBuses(ctx);
  const recorded = await playSong(makeEngine, timeline, seconds, ctx, buses.section, { hold: buses.hold, onProgress: share(0, 0.5), signal });
  const dry = [recorded.getChannelData(0), recorded.getChannelData(1)];
  const sent = [recorded.getChannelData(2), recorded.getChannelData(3)];

  applyMix(master, nodes, [], project);
  nodes.convolver.disconnect();
  // The frames the impulse buffer was filled from: the same every render, so
  // the convolution keeps their spectra.
  const impulseFrames = framesFor('reverb', RENDER_RATE, () => reverbImpulseData(RENDER_RATE));
  const wet = await convolveInWorker(await copied(sent, signal), impulseFrames, scale, signal);
  if (onProgress) onProgress(0.6);
  await playBuffer(master, dry, nodes.master, signal);
  await playBuffer(master, sent, nodes.delay, signal);
  await playBuffer(master, wet, nodes.rev, signal);
  const driver = new OfflineDriver(master, { until: 0, onProgress: share(0.6, 1), signal });
  driver.start({ tick() {}, rowsLeft: 0 });
  const rendered = await driver.render();
  return { channels: [rendered.getChannelData(0), rendered.getChannelData(1)], rate: RENDER_RATE };
}

function songLength(project) {
  const timeline = makeTimeline(project, { maxSeconds: RENDER_LIMIT_SECONDS });
  const seconds = Math.max(timeline.duration, clipsEnd(project));
  if (seconds > RENDER_LIMIT_SECONDS) throw new Error('WAV-viennin raja on 5 minuuttia tässä versiossa.');
  return { timeline, seconds, frames: Math.ceil((seconds + TAIL_SECONDS) * RENDER_RATE) };
}

// Stems: one stereo file per channel that plays, all as long as the mix-down
// and aligned to its first frame, then one of the song's audio clips when
// it has any. A stem is the channel's strip after its level, pan and filter,
// dry: without its share of the shared reverb and delay and before the
// master level and limiter. Dry stems add up to the dry mix sample for
// sample, so a mix made elsewhere starts from exactly this song, and the
// returns, which are one shared effect of the song rather than a part of any
// channel, are left to the other tool's own; stems with the returns would
// each carry a limiter-free share that no longer adds up to the mix.
// `each({ index, name, channels })` hears each stem as it is made (index -1
// for the clips); silent ones are left out. `makeEngineFor(project)` gives
// the `makeEngine` of renderWAV for a project. `withMix` first hands over
// the dry mix of the whole song, as index -2.
export async function renderStems(project, makeEngineFor, { each, onProgress = null, signal = null, withMix = false }) {
  const { timeline, seconds, frames } = songLength(project);
  const playing = new Set();
  for (const ev of timeline.events) ev.cells.forEach((cell, c) => { if (cell && cell.n >= 0) playing.add(c); });
  const only = (keep) => ({
    ...project,
    channels: project.channels.map((ch, c) => ({ ...ch, mute: !keep(c), solo: false })),
    clips: keep(-1) ? project.clips : [],
  });
  const jobs = [];
  if (withMix) jobs.push({ index: -2, name: '', project });
  project.channels.forEach((ch, c) => {
    if (playing.has(c) && channelAudible(project, ch)) jobs.push({ index: c, name: ch.name, project: only((k) => k === c) });
  });
  if ((project.clips || []).length) jobs.push({ index: -1, name: '', project: only((k) => k === -1) });
  for (const [k, job] of jobs.entries()) {
    const share = onProgress ? (x) => onProgress((k + x) / jobs.length) : null;
    const ctx = new OfflineAudioContext(4, frames, RENDER_RATE);
    const buses = recordingBuses(ctx);
    const recorded = await playSong(makeEngineFor(job.project), timeline, seconds, ctx, buses.section, { hold: buses.hold, onProgress: share, signal });
    const channels = [recorded.getChannelData(0), recorded.getChannelData(1)];
    if (job.index !== -2 && channels.every((data) => data.every((x) => x === 0))) continue;
    await each({ index: job.index, name: job.name, channels });
  }
}

// Plays the timeline on `ctx` through strips joined to `section` and renders.
function playSong(makeEngine, timeline, seconds, ctx, section, { hold = () => {}, onProgress, signal }) {
  const engine = makeEngine(ctx, section);
  engine.buildGraph();
  hold();
  return engine.renderOffline(timeline, seconds, { onProgress, signal });
}

// Copies of the channels, made a piece per task.
async function copied(channels, signal) {
  const out = channels.map((c) => new Float32Array(c.length));
  for (let at = 0; at < out[0].length; at += 8 * PIECE_FRAMES) {
    if (signal && signal.aborted) throw cancelled();
    channels.forEach((c, k) => out[k].set(c.subarray(at, at + 8 * PIECE_FRAMES), at));
    await nextTask();
  }
  return out;
}

// Stands in for the master section in the first pass: what the strips and
// clips feed the master gain goes to channels 0–1, the send to 2–3. The
// returns' levels go to gains joined to nothing; the master level belongs to
// the second pass, so `hold` clears what the mix update set on the stand-in.
function recordingBuses(ctx) {
  const dry = new GainNode(ctx);
  const send = new GainNode(ctx);
  const merger = new ChannelMergerNode(ctx, { numberOfInputs: 4 });
  [dry, send].forEach((bus, b) => {
    const split = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
    bus.connect(split);
    split.connect(merger, 0, 2 * b);
    split.connect(merger, 1, 2 * b + 1);
  });
  merger.connect(ctx.destination);
  return {
    section: { master: dry, convolver: send, delay: send, rev: new GainNode(ctx), wet: new GainNode(ctx) },
    hold: () => dry.gain.cancelScheduledValues(0),
  };
}

// How the reverb is made on this engine, found once per rate at the first
// mix-down. A unit impulse through the platform's convolver gives the gain it
// applies to this impulse (its volume normalisation), so that the reverb
// computed here has the same level; a convolver with latency leaves `gain`
// null and the platform's convolver in use. Then both ways convolve two
// seconds of signal, and the page's way is taken where it is clearly the faster (the
// second pass costs a little more again). Which wins depends on the engine
// and the machine: the desktop window's convolver took about three times the
// page's time for the demo song's reverb here, Chromium's was closer.
const plans = new Map();
const PROBE_FRAMES = 2048;
const GAIN_FRAMES = 32;
const SPEED_MARGIN = 1.5;

export function reverbPlan(rate) {
  if (!plans.has(rate)) plans.set(rate, planReverb(rate));
  return plans.get(rate);
}

async function platformConvolve(rate, impulse, signal) {
  const ctx = new OfflineAudioContext(2, signal[0].length, rate);
  const buffer = (channels) => {
    const b = ctx.createBuffer(2, channels[0].length, rate);
    channels.forEach((data, c) => b.copyToChannel(data, c));
    return b;
  };
  const conv = new ConvolverNode(ctx, { buffer: buffer(impulse) });
  const src = new AudioBufferSourceNode(ctx, { buffer: buffer(signal) });
  src.connect(conv);
  conv.connect(ctx.destination);
  src.start(0);
  const rendered = await ctx.startRendering();
  return [rendered.getChannelData(0), rendered.getChannelData(1)];
}

async function planReverb(rate) {
  const impulse = framesFor('reverb', rate, () => reverbImpulseData(rate));
  const unit = [new Float32Array(PROBE_FRAMES), new Float32Array(PROBE_FRAMES)];
  unit[0][0] = unit[1][0] = 1;
  const response = await platformConvolve(rate, impulse, unit);
  let gain = null;
  let error = 0;
  for (let c = 0; c < 2; c++) {
    const ir = impulse[c];
    let peak = 0;
    for (let i = 1; i < GAIN_FRAMES; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
    if (!ir[peak]) return { gain: null, own: false };
    gain ??= response[c][peak] / ir[peak];
    const tolerance = 1e-5 * Math.abs(response[c][peak]);
    for (let i = 0; i < GAIN_FRAMES; i++) if (Math.abs(response[c][i] - gain * ir[i]) > tolerance) return { gain: null, own: false };
    for (let i = 0; i < PROBE_FRAMES; i++) error = Math.max(error, Math.abs(response[c][i] - gain * ir[i]));
  }

  // Three partitions' worth, so the page's per-block work is timed as in a
  // song rather than dominated by one part-filled block.
  const frames = 3 * PARTITION;
  const signal = [new Float32Array(frames), new Float32Array(frames)];
  for (let i = 0; i < frames; i++) signal[0][i] = signal[1][i] = Math.sin(i * 0.37) * 0.5;
  let t0 = performance.now();
  await platformConvolve(rate, impulse, signal);
  const platformMs = performance.now() - t0;
  // Timed in the worker, where the mix-down computes it, the second time:
  // the first also starts the worker and warms its script engine up.
  const copy = () => signal.map((c) => c.slice());
  await convolveInWorker(copy(), impulse, gain, null);
  const input = copy();
  t0 = performance.now();
  await convolveInWorker(input, impulse, gain, null);
  const ownMs = performance.now() - t0;
  // `error`: how far the platform's response strays from the impulse times
  // its gain over the probe's first frames, for the benchmarks to show.
  return { gain, own: ownMs * SPEED_MARGIN < platformMs, platformMs, ownMs, error };
}

// A source playing the two channels from the start, filled a piece per task.
async function playBuffer(ctx, [left, right], destination, signal) {
  const buffer = ctx.createBuffer(2, left.length, ctx.sampleRate);
  for (let at = 0; at < left.length; at += 8 * PIECE_FRAMES) {
    if (signal && signal.aborted) throw cancelled();
    buffer.copyToChannel(left.subarray(at, at + 8 * PIECE_FRAMES), 0, at);
    buffer.copyToChannel(right.subarray(at, at + 8 * PIECE_FRAMES), 1, at);
    await nextTask();
  }
  const source = new AudioBufferSourceNode(ctx, { buffer });
  source.connect(destination);
  source.start(0);
}
