// AudioEngine: the audio context, the playback graph and the look-ahead
// scheduler. A 40 ms page timer turns the rows that fall inside the
// look-ahead window into voices on the audio clock, so timer jitter and
// short stalls of the page thread never reach the sound. The engine never
// keeps the project: it asks `getProject` every time, so edits made while
// playing are heard from the next row it schedules.
import { FX, FX_E, clamp, inRange, makeTimeline } from '../model.js';
import { parseEffect, cellEffect } from './effects.js';
import { applyMix, createMasterSection, createStrip } from './graph.js';
import { START, TIMING_CLOCK, pageNow, panic, send } from './midi.js';
import { voiceMethods, VOICE_LEVEL } from './voices.js';
import { renderWAV } from './render.js';
import { clipsEnd, findSample, startClip } from './clips.js';
import { DRUM_NAMES, drumPCM } from './drums.js';
import { framesFor, hasFrames } from './frames.js';
import { reverbImpulseData } from './graph.js';

const START_DELAY = 0.08; // first row this far after play, so it is never late
const LATE_LIMIT = 0.12; // a row due longer ago than this is dropped
const MIN_AHEAD = 0.003; // nothing is scheduled closer to now than this
const ROW_AMP = 0.25; // Cxx on a row without a note: 64 maps to this level
const COPY_SLICE = 1 << 20; // frames copied into a buffer between yields (a few ms each)
// Filling the whole window at once costs one long tick when play starts
// (about half a second of rows). Rows due within URGENT_AHEAD are always
// scheduled; beyond that a tick stops after `fillBudgetMs` of page time and
// continues in a task of its own right away, so the page stays responsive
// while the window fills and no row is ever scheduled late for it.
const URGENT_AHEAD = 0.15;
// Rates a context is likely to get before one exists: frames are prepared
// for these in idle time, and for the context's own rate once it is known.
const LIKELY_RATES = [48000, 44100];
const STRIPS_PER_TASK = 8;

const noop = () => {};

export class AudioEngine {
  // `context` hands the engine an audio context to use instead of the live
  // one it would create on the first sound: an OfflineAudioContext for
  // renders, or a context a test controls. An engine given its context does
  // not close it on `dispose`.
  constructor(getProject, onPosition, onEnd, { context = null } = {}) {
    this.getProject = getProject;
    this.onPosition = onPosition || noop;
    this.onEnd = onEnd || noop;
    this.ctx = context;
    this.ownsContext = !context;
    this.running = false;
    this.voices = [];
    this.liveVoices = new Map();
    this.channels = [];
    this.buffers = new Map();
    this.output = null;
    this.midiClock = false;
    this.masterNodes = null;
    this.lookahead = 0.55;
    this.tickMs = 40;
    this.fillBudgetMs = 4;
    this.underruns = 0;
    // One play's state.
    this.timeline = null;
    this.loop = false;
    this.patternOnly = null;
    this.metronome = false;
    this.startedAt = 0;
    this.nextIndex = 0;
    this.visualIndex = 0;
    this.totalDuration = 0;
    this.nextClock = 0;
    this.ticker = null;
    this.filler = null;
    this.clipSources = [];
    this.currentPosition = null;
  }

  async init() {
    if (!this.ctx) {
      const ctx = new AudioContext({ latencyHint: 'interactive' });
      this.ctx = ctx;
      this.ownsContext = true;
      // A device with a long output path needs a longer window so that a
      // stall still leaves rows queued beyond what is already in flight.
      const io = (ctx.baseLatency || 0) + (ctx.outputLatency || 0);
      this.lookahead = Math.min(0.9, Math.max(0.55, 0.25 + 6 * io));
      await this.buildGraphInSlices();
    }
    // An offline context is resumed only by its renderer: before its render
    // starts, resuming fails, and while a render waits at a suspend point the
    // caller decides when it goes on.
    if (this.ctx.state === 'suspended' && !isOffline(this.ctx)) {
      if (this.ownsContext) await resumeLive(this.ctx);
      else await this.ctx.resume();
    }
    return this.ctx;
  }

  // Decodes an audio file's bytes with the platform decoder, resampled to
  // the context's rate. The buffer is handed over to the decoder (detached).
  async decodeAudio(bytes) {
    const ctx = await this.init();
    return ctx.decodeAudioData(bytes);
  }

  buildGraph() {
    if (!this.ctx) return;
    const project = this.getProject();
    if (!this.masterNodes) this.masterNodes = createMasterSection(this.ctx, project);
    while (this.channels.length < project.channels.length) this.channels.push(createStrip(this.ctx, this.masterNodes));
    this.updateMix();
  }

  // The first graph of a context with many channels takes a long task to
  // build (64 strips: over 100 ms on this machine), and it happens inside the
  // first press of play. Built a few strips per task instead, the page keeps
  // answering; anything that needs a strip sooner builds the rest at once.
  async buildGraphInSlices() {
    const project = this.getProject();
    if (!this.masterNodes) this.masterNodes = createMasterSection(this.ctx, project);
    while (this.ctx && this.masterNodes && this.channels.length < this.getProject().channels.length) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (!this.ctx || !this.masterNodes) return;
      const wanted = Math.min(this.getProject().channels.length, this.channels.length + STRIPS_PER_TASK);
      while (this.channels.length < wanted) this.channels.push(createStrip(this.ctx, this.masterNodes));
    }
    this.updateMix();
  }

  updateMix() {
    if (!this.ctx || !this.masterNodes) return;
    applyMix(this.ctx, this.masterNodes, this.channels, this.getProject());
  }

  // `start` {oi, row} begins inside the song: at the first row of that
  // order step at or after that row. The timeline is still the whole song,
  // so tempo commands before the start are in force, the position clock
  // reads song time and a loop wraps to the song's top.
  async play({ patternOnly = null, loop = false, metronome = false, start = null } = {}) {
    await this.init();
    this.stop(false);
    this.buildGraph();
    const project = this.getProject();
    const timeline = makeTimeline(project, { patternOnly: patternOnly ?? null, maxSeconds: 600 });
    if (!timeline.events.length) return;
    const first = start ? Math.max(0, timeline.events.findIndex((e) => e.oi === start.oi && e.row >= start.row)) : 0;
    const offset = timeline.events[first].t;
    this.timeline = timeline;
    this.running = true;
    this.loop = !!loop;
    this.patternOnly = patternOnly ?? null;
    this.metronome = !!metronome;
    this.startedAt = this.ctx.currentTime + START_DELAY - offset;
    this.nextIndex = first;
    this.visualIndex = first;
    this.totalDuration = timeline.duration;
    if (this.patternOnly === null) {
      this.totalDuration = Math.max(this.totalDuration, clipsEnd(project));
      this.scheduleClips(offset);
    }
    if (this.output && this.midiClock) send(this.output, [START]);
    this.nextClock = offset;
    this.underruns = 0;
    this.ticker = setInterval(() => this.tick(), this.tickMs);
    this.tick();
  }

  tick() {
    if (!this.running) return;
    const ctx = this.ctx;
    const now = ctx.currentTime;
    const look = now + this.lookahead;
    const events = this.timeline.events;
    const project = this.getProject();
    const began = performance.now();
    const urgent = now + URGENT_AHEAD;

    while (this.nextIndex < events.length && this.startedAt + events[this.nextIndex].t < look) {
      const T = this.startedAt + events[this.nextIndex].t;
      if (T >= urgent && performance.now() - began > this.fillBudgetMs) {
        if (this.filler === null) {
          this.filler = setTimeout(() => {
            this.filler = null;
            this.tick();
          }, 0);
        }
        break;
      }
      const e = events[this.nextIndex++];
      if (T < now - LATE_LIMIT) {
        this.underruns++;
        continue;
      }
      const at = Math.max(now + MIN_AHEAD, T);
      this.scheduleEvent(currentRow(project, e), at);
      const lpb = Math.max(1, Math.round(project.lpb) || 1);
      if (this.metronome && e.row % lpb === 0) {
        const bar = lpb * Math.max(1, Math.round(project.meterN) || 1);
        this.click(at, e.row % bar === 0);
      }
    }

    if (this.output && this.midiClock) {
      const interval = 60 / inRange(project.bpm, 'bpm') / 24;
      const pageNowMs = pageNow();
      while (this.startedAt + this.nextClock < look) {
        send(this.output, [TIMING_CLOCK], pageNowMs + (this.startedAt + this.nextClock - now) * 1000);
        this.nextClock += interval;
      }
    }

    let passed = null;
    while (this.visualIndex < events.length && this.startedAt + events[this.visualIndex].t <= now) {
      passed = events[this.visualIndex++];
    }
    if (passed) this.onPosition(passed, now - this.startedAt);

    if (now >= this.startedAt + this.totalDuration) {
      if (this.loop) {
        this.silence();
        this.startedAt += this.totalDuration;
        this.nextIndex = 0;
        this.visualIndex = 0;
        this.nextClock = 0;
        if (this.patternOnly === null) this.scheduleClips(0);
      } else {
        this.stop();
        this.onEnd();
      }
    }
  }

  scheduleEvent(e, at) {
    const cells = e.cells || [];
    for (let c = 0; c < cells.length; c++) {
      const cell = cells[c];
      if (!cell) continue;
      const effect = cellEffect(cell);
      const fx = parseEffect(effect);
      if (cell.n != null) {
        const delay = fx.cmd === FX.EXTENDED && fx.x === FX_E.NOTE_DELAY ? (fx.y * e.dt) / (e.speed || 1) : 0;
        const duration = cell.d > 0 ? e.dt * cell.d : null;
        const velocity = (cell.v != null ? cell.v : 64) / 64;
        this.voice(cell.n, cell.i || 1, c, at + Math.min(delay, 0.95 * e.dt), duration, velocity, effect);
        continue;
      }
      if (fx.cmd !== FX.VOLUME && fx.cmd !== FX.VOLUME_SLIDE) continue;
      const v = this.voices[c];
      // Only a sounding audio note is touched; a released one keeps fading.
      if (!v || v.ended || v.midi || (v.stopAt != null && v.stopAt <= at)) continue;
      // One volume step per row, counted from the last level a row set, else
      // from where the note's envelope settles. The parameter's live value
      // would be read up to a look-ahead early, and before an offline render
      // it reads 1, which would turn every slide into full volume.
      const level = fx.cmd === FX.VOLUME
        ? clamp(fx.param / 64, 0, 1) * ROW_AMP
        : clamp((v.rowLevel ?? v.held ?? 0) + (fx.x - fx.y) / 64, 0, VOICE_LEVEL);
      v.rowLevel = level;
      v.amp.gain.setValueAtTime(level, at);
      v.lastEvent = Math.max(v.lastEvent, at);
    }
  }

  // `offset` is the song time at which this pass begins: a clip that began
  // earlier starts now, part-way into its audio.
  scheduleClips(offset = 0) {
    this.clipSources = [];
    const project = this.getProject();
    const bpm = inRange(project.bpm, 'bpm');
    for (const clip of project.clips || []) {
      if (!clip || clip.mute) continue;
      const sample = findSample(project, clip.sampleId);
      if (!sample) continue;
      const start = (inRange(clip.beat, 'clipBeat') * 60) / bpm - offset;
      const end = start + sample.channels[0].length / sample.rate;
      if (end <= 0) continue;
      const buffer = this.bufferFor({ type: 'sample', sampleId: clip.sampleId });
      if (!buffer) continue;
      const source = startClip(this.ctx, this.masterNodes.master, buffer, clip, this.startedAt + offset, start);
      this.clipSources.push(source);
    }
  }

  click(time, accent) {
    const ctx = this.ctx;
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.value = accent ? 1500 : 1000;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.035, time);
    gain.gain.exponentialRampToValueAtTime(0.0001, time + 0.035);
    osc.connect(gain);
    gain.connect(this.masterNodes.master);
    osc.start(time);
    osc.stop(time + 0.04);
    osc.onended = () => {
      osc.disconnect();
      gain.disconnect();
    };
  }

  stop(notify = true) {
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
    if (this.filler !== null) clearTimeout(this.filler);
    this.filler = null;
    this.running = false;
    if (this.ctx) this.silence();
    if (notify) this.onPosition(null, 0);
  }

  silence() {
    const now = this.ctx ? this.ctx.currentTime : 0;
    for (const v of this.voices) this.release(v, now);
    for (const v of this.liveVoices.values()) this.release(v, now);
    for (const s of this.clipSources) {
      try { s.stop(); } catch { /* never started or already stopped */ }
    }
    this.voices = [];
    this.liveVoices.clear();
    if (this.output) panic(this.output);
  }

  renderWAV(options) {
    return renderWAV(this, options);
  }

  // Makes in idle time what the first play would otherwise make inside the
  // press of play: the drum frames and the reverb's impulse for the rate of
  // the context (or the likely rates before one exists), then the graph of
  // an existing context. One piece per idle period; resolves when all is made.
  async prepare() {
    const idle = () => new Promise((resolve) => {
      if (typeof requestIdleCallback === 'function') requestIdleCallback(resolve, { timeout: 2000 });
      else setTimeout(resolve, 50);
    });
    const rates = this.ctx ? [this.ctx.sampleRate] : LIKELY_RATES;
    for (const rate of rates) {
      for (const name of DRUM_NAMES) {
        if (hasFrames('drum:' + name, rate)) continue;
        await idle();
        framesFor('drum:' + name, rate, () => drumPCM(name, rate));
      }
      if (!hasFrames('reverb', rate)) {
        await idle();
        framesFor('reverb', rate, () => reverbImpulseData(rate));
      }
    }
    if (this.ctx) {
      await idle();
      this.buildGraph();
    }
  }

  // ---- what the page asks of the engine --------------------------------------

  // The loop and metronome boxes act on a song that is already playing.
  setLoop(on) {
    this.loop = !!on;
  }

  setMetronome(on) {
    this.metronome = !!on;
  }

  // The MIDI output port every note, clock pulse and panic goes to, or none.
  setMidiOutput(port) {
    const had = !!this.output;
    this.output = port || null;
    if (!had && this.output) this.resumeClock();
  }

  // Timing clock at 24 pulses a beat while playing (with an output).
  setMidiClock(on) {
    const was = this.midiClock;
    this.midiClock = !!on;
    if (!was && this.midiClock) this.resumeClock();
  }

  // While the clock was off (or had no port) `tick` left `nextClock` where it
  // was; without this the pulses of the whole pass so far would go out at
  // once, and a device following the clock would race ahead.
  resumeClock() {
    if (!this.running || !this.ctx) return;
    const interval = 60 / inRange(this.getProject().bpm, 'bpm') / 24;
    const elapsed = this.ctx.currentTime - this.startedAt;
    if (elapsed > this.nextClock) this.nextClock = Math.ceil(elapsed / interval) * interval;
  }

  // The audio clock, or 0 before the first sound made a context.
  get currentTime() {
    return this.ctx ? this.ctx.currentTime : 0;
  }

  get hasContext() {
    return !!this.ctx;
  }

  // Seconds into the current pass of the song (the start of playback or the
  // last loop wrap), or null while nothing plays. A take started now is
  // placed on the song's time line at this point.
  passSeconds() {
    if (!this.running || !this.ctx) return null;
    return this.ctx.currentTime - this.startedAt;
  }

  // What the studio view shows about the audio path: the context's rate and
  // latencies as the platform reports them (undefined where it gives none),
  // the scheduler's look-ahead and the rows it had to drop. Null before the
  // first sound made a context.
  diagnostics() {
    if (!this.ctx) return null;
    return {
      sampleRate: this.ctx.sampleRate,
      baseLatency: this.ctx.baseLatency,
      outputLatency: this.ctx.outputLatency,
      lookahead: this.lookahead,
      underruns: this.underruns,
    };
  }

  // Peak of the master output over the analyser's last window (0..1 and
  // above when clipping), 0 while no context runs. `buffer` is reused by the
  // caller's meter timer so the poll allocates nothing.
  meterLevel(buffer) {
    if (!this.ctx || this.ctx.state !== 'running' || !this.masterNodes) return 0;
    this.masterNodes.analyser.getFloatTimeDomainData(buffer);
    let peak = 0;
    for (let i = 0; i < buffer.length; i++) {
      const a = Math.abs(buffer[i]);
      if (a > peak) peak = a;
    }
    return peak;
  }

  // Decoded sample buffers are keyed by sample id; a new project may reuse
  // none of them.
  clearSampleCache() {
    this.buffers.clear();
  }

  // A new project starts silent on every existing strip until the graph is
  // rebuilt from its channels, so the old song's levels never flash through.
  resetForProject() {
    this.clearSampleCache();
    const t = this.currentTime;
    for (const strip of this.channels) {
      const g = strip.gain.gain;
      g.cancelScheduledValues(t);
      g.setValueAtTime(0, t);
    }
    if (this.ctx) this.buildGraph();
  }

  // Copies finished two-channel audio into a buffer of the engine's context
  // (which converts the rate on playback) a slice at a time, yielding to the
  // page between slices, so that minutes of audio never block it for long.
  // Resolves to null when `signal` aborts first.
  async bufferFrom([left, right], rate, signal) {
    if (!this.ctx) throw new Error('bufferFrom: no audio context yet');
    // A zero-length buffer cannot exist; empty audio becomes one silent frame.
    const buffer = this.ctx.createBuffer(2, Math.max(1, left.length), rate);
    for (let at = 0; at < left.length; at += COPY_SLICE) {
      if (at) await new Promise((resolve) => setTimeout(resolve, 0));
      if (signal && signal.aborted) return null;
      buffer.copyToChannel(left.subarray(at, at + COPY_SLICE), 0, at);
      buffer.copyToChannel(right.subarray(at, at + COPY_SLICE), 1, at);
    }
    return buffer;
  }

  // Plays a buffer once through the master gain, so the master level applies
  // and the channel strips, their effects and sends do not (the original
  // player's rendition). Returns the started source, which disconnects
  // itself when it ends.
  playOnMaster(buffer) {
    if (!this.masterNodes) this.buildGraph();
    const source = this.ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.masterNodes.master);
    source.addEventListener('ended', () => source.disconnect());
    source.start();
    return source;
  }

  // Releases every held preview (keys, pointers, MIDI) now.
  releaseHeld() {
    if (!this.ctx) return;
    const t = this.ctx.currentTime;
    for (const v of this.liveVoices.values()) this.release(v, t);
    this.liveVoices.clear();
  }

  // Ends playback, lets go of every node and closes a context the engine
  // created itself. The engine can make a new context afterwards.
  dispose() {
    this.stop(false);
    this.releaseHeld();
    for (const strip of this.channels) {
      for (const node of Object.values(strip)) if (node && typeof node.disconnect === 'function') node.disconnect();
    }
    if (this.masterNodes) {
      for (const node of Object.values(this.masterNodes)) if (node && typeof node.disconnect === 'function') node.disconnect();
    }
    this.channels = [];
    this.masterNodes = null;
    this.buffers.clear();
    const ctx = this.ctx;
    if (ctx && this.ownsContext && typeof ctx.close === 'function' && ctx.state !== 'closed') ctx.close().catch(noop);
    if (this.ownsContext) this.ctx = null;
  }
}

Object.assign(AudioEngine.prototype, voiceMethods);

// A live context may only start from the user's click or key: the desktop
// window's engine holds it suspended until then whatever the page asks, a
// browser by its autoplay rules. Its resume then never settles, and waiting
// for it would stall whatever is queued behind a sound that came from
// elsewhere (a MIDI key before the first click). So the wait is short; the
// context resumes at the next click or key, and what was scheduled meanwhile
// plays from there.
const RESUME_WAIT_MS = 400;
const awaitingGesture = new WeakSet();

async function resumeLive(ctx) {
  let failure = null;
  const resumed = ctx.resume().catch((error) => {
    failure = error;
  });
  await Promise.race([resumed, new Promise((r) => setTimeout(r, RESUME_WAIT_MS))]);
  if (failure) throw failure;
  if (ctx.state !== 'suspended' || typeof window === 'undefined' || awaitingGesture.has(ctx)) return;
  awaitingGesture.add(ctx);
  const onGesture = () => {
    if (ctx.state !== 'suspended') {
      for (const type of ['pointerdown', 'keydown']) window.removeEventListener(type, onGesture, true);
      awaitingGesture.delete(ctx);
      return;
    }
    ctx.resume().catch(() => {});
  };
  for (const type of ['pointerdown', 'keydown']) window.addEventListener(type, onGesture, true);
}

function isOffline(ctx) {
  return typeof OfflineAudioContext !== 'undefined' && ctx instanceof OfflineAudioContext;
}

// A row as it stands in the project now, so that edits made after play are
// heard; timing always stays that of the timeline built at play. A removed
// row plays as it was.
function currentRow(project, e) {
  const pattern = project.patterns[e.pi];
  const row = pattern && pattern.cells && pattern.cells[e.row];
  if (!row) return e;
  const cells = new Array(row.length);
  for (let c = 0; c < row.length; c++) {
    const cell = row[c];
    if (!cell) { cells[c] = null; continue; }
    // Instrument 0 means "the channel's last instrument", which only the
    // timeline knows, so it reads like a missing instrument.
    const own = cell.i ? cell.i : null;
    const fromTimeline = e.cells[c] && e.cells[c].i ? e.cells[c].i : null;
    cells[c] = { ...cell, i: own ?? fromTimeline ?? 1 };
  }
  return { ...e, cells };
}
