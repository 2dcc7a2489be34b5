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
import { makeTimeline, CodedError, FX, FX_E, cellEffect, clamp, inRange, parseEffect } from '../model.js';
import { clipsEnd, findSample } from './clips.js';
import { drumPCM } from './drum-synth.js';
import { createMasterSection, applyMix, reverbImpulseData, reverbImpulseSteps, channelAudible, measureLoopLatency } from './graph.js';
import { PARTITION, joined } from './convolve.js';
import { framesFor, hasFrames } from './frames.js';
import { noiseSource } from './noise.js';
import { OFFLINE_LEAD_IN, OfflineDriver } from './scheduler.js';
import { nextTask, slicer } from './tasks.js';

export const RENDER_RATE = 44100;
export const RENDER_LIMIT_SECONDS = 300;
const TAIL_SECONDS = 2; // room for releases, echo and reverb after the last row
const PIECE_FRAMES = RENDER_RATE; // audio handed over per task
const COPY_FRAMES = RENDER_RATE; // audio copied per task
const WORKER_URL = new URL('../mixdown-worker.js', import.meta.url);

export const MIXDOWN_TEXT = Object.freeze({
  cancelled: 'Vienti keskeytettiin.',
  worker: 'Miksauksen taustatyö epäonnistui.',
});
const cancelled = () => new CodedError('cancelled', MIXDOWN_TEXT.cancelled);

// The mix-down's worker for one job: `ask` posts a message and resolves with
// the first reply of the awaited type. An aborted `signal` ends the worker
// at once and rejects what is waiting. `piece(frames)` copies frames into a
// piece to move to the worker, in a buffer the worker has handed back when
// it has one: a long song moves hundreds of pieces, and fresh buffers for
// each would pile up as garbage faster than one of the engines collects it.
function startWorker(signal) {
  const worker = new Worker(WORKER_URL, { type: 'module' });
  const spare = [];
  let waiting = null;
  const fail = (err) => {
    worker.terminate();
    if (waiting) waiting.reject(err);
    waiting = null;
  };
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.spare) spare.push(...m.spare);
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
    piece(frames) {
      const buffer = spare.pop() || new ArrayBuffer(PIECE_FRAMES * Float32Array.BYTES_PER_ELEMENT);
      const out = new Float32Array(buffer, 0, frames.length);
      out.set(frames);
      return out;
    },
    end() {
      if (signal) signal.removeEventListener('abort', abort);
      worker.terminate();
    },
  };
}

// A file in `format` ('wav', 'flac' or 'ogg') of `channelCount` channels
// and `frames` frames, encoded in a worker of its own as the audio arrives:
// `put(at, a, b)` hands over frames from `at` a second at a time (copied,
// so the caller may let go of its views), `done(to)` hearing each piece's
// end; `end({ crc })` resolves with { bytes, crc } (the CRC-32 when asked
// for) and ends the worker, as `close()` does without a file.
export function fileEncoder(format, channelCount, frames, rate, { signal = null } = {}) {
  const worker = startWorker(signal);
  worker.post({ type: 'fileStart', format, channels: channelCount, frames, rate });
  return {
    put: (at, a, b = null, done = null) => putPieces(worker, at, b ? [a, b] : [a], done),
    async end({ crc = false } = {}) {
      try {
        const { bytes, crc: sum } = await worker.ask({ type: 'fileEnd', crc }, 'file');
        return { bytes, crc: sum };
      } finally {
        worker.end();
      }
    },
    close: () => worker.end(),
  };
}

// The file of `channels` (one or two) in `format`, encoded in the worker
// from pieces of a second each; a WAV holds the same bytes as wavBytes
// gives. `onProgress` hears the share handed over (0..1).
export async function encodeAudio(format, channels, rate, { onProgress = null, signal = null } = {}) {
  const frames = channels[0].length;
  const file = fileEncoder(format, channels.length, frames, rate, { signal });
  try {
    await file.put(0, channels[0], channels[1] || null, onProgress ? (to) => onProgress(to / frames) : null);
    return (await file.end()).bytes;
  } finally {
    file.close();
  }
}

// Hands `channels` (frames from `at` of the file) to the worker's encoder a
// second at a time, each piece copied and moved, so that no task of the
// page copies or clones much at once. `done(to)` hears each piece's end.
async function putPieces(worker, at, channels, done = null) {
  for (let i = 0; i < channels[0].length; i += PIECE_FRAMES) {
    const [a, b = null] = channels.map((c) => worker.piece(c.subarray(i, i + PIECE_FRAMES)));
    const to = at + i + a.length; // read before the move empties `a`
    await worker.ask({ type: 'filePut', at: at + i, a, b }, 'put', b ? [a.buffer, b.buffer] : [a.buffer]);
    if (done) done(to);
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

// The song is rendered a segment at a time, each segment on an
// OfflineAudioContext of its own, so memory stays that of one segment however
// long the song: no buffer of the whole song is made, and the file is the only
// thing that grows. A segment's context starts early by a pre-roll that is
// rendered and thrown away: it replays every note still sounding at the
// segment's start from its own row, and long enough before that for the
// reverb, the echoes and the limiter to be where the whole song's render has
// them. What comes out differs from one render of the whole song by float
// rounding of the shifted times only. Segment contexts start on whole blocks
// of PARTITION frames, so that a platform convolver with partitions up to that
// size splits the signal as in one render of the whole song; the reverb made
// in the worker sees the song's send as one stream, whatever the segments.
const SEGMENT_FRAMES = 32 * PARTITION; // about 24 s
// Echoes fall by the feedback's 0.23 at each repeat: eight repeats take the
// echo of anything before the pre-roll below half a 16-bit step. The reverb
// (1.5 s) and the limiter's release (0.16 s) settle well within two seconds.
const ECHOES = 8;
const MIN_PREROLL = 2;
const NOTE_RING = 0.05; // after a release's own time, before the source stops

// `reverb`: 'auto' chooses by `reverbPlan`; 'platform' renders in one pass
// through the platform's convolver, as the live graph sounds; 'own' computes
// it in the worker whenever the platform's gain can be read. Tests and
// benchmarks compare the two. `makeEngine(context, section)` makes an engine
// on the offline context whose strips feed `section` (by default its own).
// `put(at, left, right)` hears the mix a segment at a time in order (frames
// from `at`, views of the rendered buffer: copy what is kept; it may return
// a promise, awaited before the next segment);
// `onProgress` hears the share of the work done (0..1); an aborted `signal`
// stops the render and rejects with the 'cancelled' code. `segmentSeconds`
// sets the segment length (Infinity: the whole song at once).
export async function renderPieces(project, makeEngine, put, { reverb = 'auto', onProgress = null, signal = null, segmentSeconds = null, worker = null, length = null } = {}) {
  const { timeline, seconds, frames } = length || songLength(project);
  const segmentFrames = segmentSeconds == null ? SEGMENT_FRAMES : Math.max(PARTITION, Math.round(segmentSeconds * RENDER_RATE / PARTITION) * PARTITION);
  await nextTask();
  const segments = await segmentPlan(project, timeline, seconds, frames, segmentFrames);
  const plan = reverb === 'platform' ? null : await reverbPlan(RENDER_RATE);
  const echo = await echoChain();
  const scale = plan && (reverb === 'own' || plan.own) ? plan.gain : null;
  const share = (k, from, to) => (onProgress ? (x) => onProgress((segments[k].start + (from + (to - from) * x) * (segments[k].to - segments[k].start)) / frames) : null);
  const song = { project, timeline, seconds };

  if (scale === null) {
    for (const [k, seg] of segments.entries()) {
      const ctx = new OfflineAudioContext(2, seg.to - seg.from, RENDER_RATE);
      const nodes = createMasterSection(ctx, project, echo);
      const rendered = await playSong(makeEngine, song, seg.from, ctx, nodes, { onProgress: share(k, 0, 1), signal });
      await put(seg.start, ...views(rendered, [0, 1], seg.start - seg.from));
    }
    return;
  }

  // Two passes a segment: the strips recorded, the reverb of their send
  // computed in the worker as the song goes, then the master section over
  // the recordings, itself with a pre-roll taken from the recordings kept.
  const own = worker || startWorker(signal);
  try {
    const impulse = await reverbImpulse(RENDER_RATE);
    own.post({ type: 'convolveStart', impulse: impulse.map((c) => c.slice()), scale });
    const pre = Math.ceil(prerollSeconds(project) * RENDER_RATE / PARTITION) * PARTITION;
    let history = null; // dry, send and wet of the pre-roll before the segment
    // The master pass's three sources, filled anew for each segment rather
    // than made anew: a buffer can play in any context of its rate.
    const sources = [];
    await recordSegments(makeEngine, song, segments, (k) => share(k, 0, 0.5), signal, async (k, seg, [dl, dr, sl, sr]) => {
      for (let i = 0; i < sl.length; i += PIECE_FRAMES) {
        const [a, b] = [sl, sr].map((c) => own.piece(c.subarray(i, i + PIECE_FRAMES)));
        own.post({ type: 'convolvePut', a, b }, [a.buffer, b.buffer]);
        await nextTask();
      }
      const { wet } = await own.ask({ type: 'convolveTake', last: k === segments.length - 1 }, 'wet');
      const now = [dl, dr, sl, sr, ...wet];
      const parts = history ? [history, now] : [now];
      const at = seg.start - (history ? history[0].length : 0);
      const master = new OfflineAudioContext(2, seg.to - at, RENDER_RATE);
      const nodes = createMasterSection(master, project, { impulse: false, ...echo });
      applyMix(master, nodes, [], project);
      nodes.convolver.disconnect();
      for (const [j, destination] of [nodes.master, nodes.delay, nodes.rev].entries()) {
        if (!sources[j] || sources[j].length < seg.to - at) sources[j] = new AudioBuffer({ numberOfChannels: 2, length: seg.to - at, sampleRate: RENDER_RATE });
        await playBuffer(master, parts, 2 * j, destination, signal, sources[j]);
      }
      const driver = new OfflineDriver(master, { until: 0, onProgress: share(k, 0.5, 1), signal });
      driver.start({ tick() {}, rowsLeft: 0 });
      const rendered = await driver.render();
      history = lastFrames(parts, pre);
      await put(seg.start, ...views(rendered, [0, 1], seg.start - at));
    });
  } finally {
    if (!worker) own.end();
  }
}

// How a render makes the echo (see createMasterSection): as a chain of
// delays in the desktop window, whose engine keeps every offline context
// with a feedback loop; as the live graph's loop elsewhere.
async function echoChain() {
  const host = typeof window !== 'undefined' && !!window.__LUMIVARO_HOST__;
  return host ? { unrolled: true, latency: await measureLoopLatency(RENDER_RATE) } : {};
}

// The whole mix-down as two channels of float: `renderPieces` gathered.
export async function renderWAV(project, makeEngine, options = {}) {
  const { frames } = songLength(project);
  const channels = [new Float32Array(frames), new Float32Array(frames)];
  await renderPieces(project, makeEngine, (at, left, right) => {
    channels[0].set(left, at);
    channels[1].set(right, at);
  }, options);
  return { channels, rate: RENDER_RATE };
}

// The mix-down straight into a file of `format` (see encodeAudio): each
// piece goes to the worker's encoder as soon as it is rendered, and the
// same worker makes the reverb.
export async function renderFile(project, makeEngine, format, { signal = null, ...options } = {}) {
  const length = songLength(project);
  const worker = startWorker(signal);
  try {
    worker.post({ type: 'fileStart', format, channels: 2, frames: length.frames, rate: RENDER_RATE });
    await renderPieces(project, makeEngine, (at, a, b) => putPieces(worker, at, [a, b]), { ...options, signal, worker, length });
    return (await worker.ask({ type: 'fileEnd' }, 'file')).bytes;
  } finally {
    worker.end();
  }
}

// `channels` of a rendered buffer from frame `at` on, as views: whoever
// keeps or sends them copies a piece at a time.
function views(buffer, channels, at) {
  return channels.map((c) => buffer.getChannelData(c).subarray(at));
}

// The last `frames` frames (or all there are) of pieces of audio that
// follow one another, each a list of channels: views of the last piece when
// it is long enough, which keeps that segment's buffers until the next
// segment is done with them.
function lastFrames(parts, frames) {
  const [first, last] = parts.length === 1 ? [null, parts[0]] : parts;
  const n = Math.min(frames, last[0].length + (first ? first[0].length : 0));
  if (n <= last[0].length) return last.map((c) => c.subarray(c.length - n));
  return joined([first.map((c) => c.subarray(c.length - (n - last[0].length))), last]);
}

// The first pass of each segment: what the strips feed the master gain and
// the returns, recorded as four channels; `each(k, segment, [dryL, dryR,
// sendL, sendR])` hears the segment's own frames; `progress(k)` gives the
// progress callback of segment k.
async function recordSegments(makeEngine, song, segments, progress, signal, each) {
  for (const [k, seg] of segments.entries()) {
    const ctx = new OfflineAudioContext(4, seg.to - seg.from, RENDER_RATE);
    const buses = recordingBuses(ctx);
    const recorded = await playSong(makeEngine, song, seg.from, ctx, buses.section, { hold: buses.hold, onProgress: progress(k), signal });
    await each(k, seg, views(recorded, [0, 1, 2, 3], seg.start - seg.from));
  }
}

// Seconds of pre-roll that settle the returns and the limiter.
function prerollSeconds(project) {
  const echo = Math.min(2, (60 / inRange(project.bpm, 'bpm')) * 0.75);
  return Math.max(MIN_PREROLL, ECHOES * echo);
}

// The segments of a render: each renders frames [from, to) of the song and
// keeps [start, to). A segment starts its context at a whole block before
// both its pre-roll and the first row of every note that sounds during the
// pre-roll, so the note is played from its start. Made in slices of page
// time: a long song has tens of thousands of cells to look at.
async function segmentPlan(project, timeline, seconds, frames, segmentFrames) {
  const notes = await noteSpans(project, timeline, seconds);
  const pre = prerollSeconds(project);
  const out = [];
  const pause = slicer();
  for (let start = 0; start < frames; start += segmentFrames) {
    const to = Math.min(frames, start + segmentFrames);
    let from = 0;
    if (start > 0) {
      const at = start / RENDER_RATE - OFFLINE_LEAD_IN; // song seconds
      let earliest = at - pre;
      // Spans come in the order of their start: the first one still
      // sounding at the pre-roll starts earliest.
      for (let k = 0; k < notes.length && notes[k].t < earliest; k++) {
        if (notes[k].end > at - pre) {
          earliest = notes[k].t;
          break;
        }
        if ((k & 1023) === 0) await pause();
      }
      from = Math.max(0, Math.floor((earliest * RENDER_RATE) / PARTITION) * PARTITION);
    }
    out.push({ from, start, to });
  }
  return out;
}

// When each note that makes sound starts and, at the latest, falls silent
// (song seconds): a channel's note lasts its length, its cut, the next note
// on the channel or the song; a one-shot drum or sample no longer than its
// audio; then its release. In the order of their start.
async function noteSpans(project, timeline, seconds) {
  const spans = [];
  const open = [];
  const rate = RENDER_RATE;
  const pause = slicer();
  for (const [k, e] of timeline.events.entries()) {
    if ((k & 63) === 0) await pause();
    e.cells.forEach((cell, c) => {
      if (!cell || cell.n == null) return;
      const next = e.t + 0.95 * e.dt;
      if (open[c]) open[c].end = Math.min(open[c].end, next + open[c].release);
      open[c] = null;
      if (cell.n < 0 || !makesSound(project, cell, c)) return;
      const instrument = project.instruments[cell.i || 1] || project.instruments[1];
      const release = (instrument.release || 0.02) + NOTE_RING;
      let length = cell.d > 0 ? e.dt * cell.d : Infinity;
      const fx = parseEffect(cellEffect(cell));
      if (fx.cmd === FX.EXTENDED && fx.x === FX_E.NOTE_CUT) length = Math.max(0.005, fx.y * 0.02);
      const rateOf = Math.pow(2, (cell.n - clamp(instrument.root ?? 60, 0, 127)) / 12);
      if (instrument.type === 'drum') {
        length = Math.min(length, framesFor('drum:' + instrument.wave, rate, () => drumPCM(instrument.wave, rate)).length / rate / rateOf);
      } else if (instrument.type === 'sample' && !(instrument.loop && instrument.loopEnd > instrument.loopStart)) {
        const sample = findSample(project, instrument.sampleId);
        if (sample) length = Math.min(length, sample.channels[0].length / sample.rate / rateOf);
      }
      const span = { t: e.t, end: Math.min(e.t + 0.95 * e.dt + length, seconds) + release, release };
      spans.push(span);
      open[c] = span;
    });
  }
  return spans;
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
// Each stem goes on as it renders, a segment at a time, so that no stem is
// ever held whole as float: `stem({ index, name, frames })` (index -1 for
// the clips) gives the stem's sink, whose `put(at, left, right)` hears its
// segments in order (views: copy what is kept; a promise is awaited) and
// whose `end(silent)` hears that it is complete; a silent stem is left out
// by its sink. `makeEngineFor(project)` gives the `makeEngine` of renderWAV
// for a project. `withMix` first gives the dry mix of the whole song, as
// index -2.
export async function renderStems(project, makeEngineFor, { stem, onProgress = null, signal = null, withMix = false }) {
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
    const segments = await segmentPlan(job.project, timeline, seconds, frames, SEGMENT_FRAMES);
    const share = (j) => (onProgress ? (x) => onProgress((k + (segments[j].start + x * (segments[j].to - segments[j].start)) / frames) / jobs.length) : null);
    const sink = await stem({ index: job.index, name: job.name, frames });
    let silent = true;
    await recordSegments(makeEngineFor(job.project), { project: job.project, timeline, seconds }, segments, share, signal, async (j, seg, [left, right]) => {
      silent &&= isSilent(left) && isSilent(right);
      await sink.put(seg.start, left, right);
    });
    await sink.end(job.index !== -2 && silent);
  }
}

function isSilent(samples) {
  for (let i = 0; i < samples.length; i++) if (samples[i] !== 0) return false;
  return true;
}

// The pan each channel's last pan command before song time `from` left on
// its strip, where a note carried one: it holds to the song's end.
function pansBefore(project, timeline, from) {
  const pans = new Map();
  for (const e of timeline.events) {
    if (e.t >= from) break;
    e.cells.forEach((cell, c) => {
      if (!cell || cell.n == null || cell.n < 0) return;
      const fx = parseEffect(cellEffect(cell));
      if (fx.cmd === FX.PAN && makesSound(project, cell, c)) pans.set(c, clamp(fx.param / 127.5 - 1, -1, 1));
    });
  }
  return pans;
}

// Whether a note cell on channel `c` starts an audio voice.
function makesSound(project, cell, c) {
  const channel = project.channels[c];
  const instrument = project.instruments[cell.i || 1] || project.instruments[1];
  if (!channel || !instrument || !channelAudible(project, channel)) return false;
  return instrument.type !== 'midi' && instrument.type !== 'unsupported' && channel.route !== 'midi';
}

// Plays the song on `ctx` from its frame `from` through strips joined to
// `section` and renders.
function playSong(makeEngine, { project, timeline, seconds }, from, ctx, section, { hold = () => {}, onProgress, signal }) {
  const engine = makeEngine(ctx, section);
  engine.buildGraph();
  hold();
  return engine.renderOffline(timeline, seconds, { onProgress, signal, from: from / RENDER_RATE, pans: pansBefore(project, timeline, from / RENDER_RATE) });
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
// mix-down. The platform's convolver scales an impulse by a normalisation:
// one over the impulse's RMS power (at least 0.000125), times a calibration
// (Web Audio names 0.00125; engines use -58 dB) and 44100 / rate. Two short
// probe impulses of different power through it give the calibration and
// confirm that this engine normalises so; then the reverb is computed in the
// worker at the gain that gives the real impulse. The real impulse never
// goes into a convolver here: preparing one takes the page thread 50–300 ms,
// and a mix-down made in segments would need one in every segment's context.
// Where a probe's response is not its impulse times one gain, or the two
// disagree on the calibration (another normalisation, or latency), `gain` is
// null and the platform's convolver is used. `error` is the largest share
// by which a response's first frames stray from its impulse times its gain,
// `tail` the same over the rest of the probe.
const plans = new Map();
const PROBE_FRAMES = 1024;
const GAIN_FRAMES = 32;
const PROBES = [[256, 11, 0.9], [600, 12, 0.2]]; // taps, noise seed, level

export function reverbPlan(rate) {
  if (!plans.has(rate)) plans.set(rate, planReverb(rate));
  return plans.get(rate);
}

// The normalisation without its calibration.
function inversePower(impulse, rate) {
  let sum = 0;
  for (const c of impulse) for (let i = 0; i < c.length; i++) sum += c[i] * c[i];
  const power = Math.max(0.000125, Math.sqrt(sum / (impulse.length * impulse[0].length)) || 0);
  return (1 / power) * (44100 / rate);
}

async function planReverb(rate) {
  const ctx = new OfflineAudioContext(2, PROBE_FRAMES, rate);
  const buffer = (channels) => {
    const b = ctx.createBuffer(2, channels[0].length, rate);
    channels.forEach((data, c) => b.copyToChannel(data, c));
    return b;
  };
  const unit = [new Float32Array(PROBE_FRAMES), new Float32Array(PROBE_FRAMES)];
  unit[0][0] = unit[1][0] = 1;
  // Both probes in one render: probe k's channel k goes to output channel k.
  // A convolver prepares its impulse on the page thread when it gets it
  // (over 20 ms in one of the engines, however short the impulse), so each
  // probe is made in a task of its own.
  const merge = new ChannelMergerNode(ctx, { numberOfInputs: 2 });
  merge.connect(ctx.destination);
  const probes = [];
  for (const [k, [taps, seed, level]] of PROBES.entries()) {
    await nextTask();
    const next = noiseSource(seed);
    const ir = [0, 1].map(() => Float32Array.from({ length: taps }, (_, i) => next() * level * (1 - i / taps)));
    const conv = new ConvolverNode(ctx, { buffer: buffer(ir) });
    const src = new AudioBufferSourceNode(ctx, { buffer: buffer(unit) });
    const split = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
    src.connect(conv);
    conv.connect(split);
    split.connect(merge, k, k);
    src.start(0);
    probes.push({ ir, channel: k });
  }
  const rendered = await ctx.startRendering();
  let error = 0;
  // Read over the first frames, which every engine convolves directly: the
  // desktop window's engine strays further into the probe (`tail`), and
  // there the reverb computed here is the more exact of the two.
  let tail = 0;
  const calibrations = probes.map((p) => {
    const response = rendered.getChannelData(p.channel);
    const ir = p.ir[p.channel];
    let peak = 0;
    for (let i = 1; i < GAIN_FRAMES; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
    const gain = response[peak] / ir[peak];
    for (let i = 0; i < PROBE_FRAMES; i++) {
      const off = Math.abs(response[i] - (i < ir.length ? gain * ir[i] : 0)) / Math.abs(response[peak]);
      if (i < GAIN_FRAMES) error = Math.max(error, off);
      else tail = Math.max(tail, off);
    }
    return gain / inversePower(p.ir, rate);
  });
  const [a, b] = calibrations;
  if (!(error <= 1e-5) || !(Math.abs(a - b) <= 1e-5 * Math.abs(a))) return { gain: null, own: false, error, tail };
  const impulse = await reverbImpulse(rate);
  return { gain: a * inversePower(impulse, rate), own: true, error, tail };
}

// The reverb's impulse at `rate`, made a step per task (each after `wait()`)
// when it has not been made yet.
export async function reverbImpulse(rate, wait = nextTask) {
  if (!hasFrames('reverb', rate)) {
    const steps = reverbImpulseSteps(rate);
    let step;
    do {
      await wait();
      step = steps.next();
    } while (!step.done);
    framesFor('reverb', rate, () => step.value);
  }
  return framesFor('reverb', rate, () => reverbImpulseData(rate));
}

// A source playing `buffer` from the start, filled with channels `first`
// and `first + 1` of `parts` (pieces of audio one after the other, each a
// list of channels) a piece per task; what the buffer holds past them lies
// past the end of `ctx`. An aborted `signal` stops the filling.
async function playBuffer(ctx, parts, first, destination, signal, buffer) {
  let at = 0;
  for (const part of parts) {
    for (let c = 0; c < 2; c++) {
      const data = part[first + c];
      for (let i = 0; i < data.length; i += COPY_FRAMES) {
        buffer.copyToChannel(data.subarray(i, i + COPY_FRAMES), c, at + i);
        await nextTask();
        if (signal && signal.aborted) throw cancelled();
      }
    }
    at += part[0].length;
  }
  const source = new AudioBufferSourceNode(ctx, { buffer });
  source.connect(destination);
  source.start(0);
}
