// AudioEngine: the audio context, the playback graph, and the page's one
// way into sound. It composes the voice layer (voices.js), which makes every
// note, click and clip, and the scheduler (scheduler.js), which hands the
// song's rows to it, live on a page timer or offline for a mix-down. The
// engine never keeps the project: it asks `getProject` every time, so edits
// made while playing are heard from the next row it schedules.
import { CodedError, makeTimeline } from '../model.js';
import { METER_WINDOW, applyMix, createMasterSection, createStrip } from './graph.js';
import { Voices } from './voices.js';
import { LiveDriver, OfflineDriver, Scheduler } from './scheduler.js';
import { RENDER_RATE, renderWAV, renderFile, renderStems, reverbImpulse, reverbPlan } from './mixdown.js';
import { clipsEnd } from './clips.js';
import { DRUM_NAMES, drumPCM } from './drum-synth.js';
import { framesFor, hasFrames } from './frames.js';
import { IdleRest } from './idle-rest.js';

// Frames copied into a buffer between yields. The first touch of a fresh
// buffer's pages costs more than the copy itself; a quarter of a million
// frames keeps each task short on a busy machine too.
const COPY_SLICE = 1 << 18;
const PREVIEW_AHEAD = 0.003; // a preview starts this far after the audio clock
// Rates a context is likely to get before one exists: frames are prepared
// for these in idle time, and for the context's own rate once it is known.
const LIKELY_RATES = [48000, 44100];
const STRIPS_PER_TASK = 8;

const DECODE_LIMIT_MS = 30000;
// The rest's view of the output: 32768 frames (0.68 s at 48 kHz, 0.26 s at
// 128 kHz) is longer than the rest's look interval, so nothing sounds unseen
// between two looks. Below a 16-bit step counts as silence.
const REST_WINDOW = 32768;
const REST_SILENCE = 1 / 32768;

export const DECODE_TEXT = {
  failed: 'Äänitiedostoa ei voitu lukea: sen muotoa ei tueta tai tiedosto on vioittunut.',
  timeout: `Äänitiedoston lukeminen ei valmistunut ${DECODE_LIMIT_MS / 1000} sekunnissa. Tiedosto voi olla vioittunut.`,
};

const noop = () => {};

export class AudioEngine {
  #getProject;
  #onPosition;
  #onEnd;
  #ctx = null;
  #ownsContext = true;
  #section = null;
  #strips = [];
  #voices = null;
  #makeVoices;
  #makeDriver;
  #scheduler;
  #output = null;
  #midiClock = false;
  #lookahead = 0.55;
  #currentPosition = null;
  #rest = null;
  #restOptions;
  #restTap = null;
  #restBuffer = null;
  #playClaim = null;
  #keyClaims = new Map();

  // `context` hands the engine an audio context to use instead of the live
  // one it would create on the first sound: an OfflineAudioContext for
  // renders, or a context a test controls. An engine given its context does
  // not close it on `dispose`. `section` is a master section the strips feed
  // instead of one built for the context (the mix-down's recording pass).
  // `voices(deps)` and `driver(context, { lookahead })` make the voice layer
  // and the live clock; tests and benchmarks hand in ones that record.
  // `rest` ({ afterMs, pollMs }) sets when the engine's own live context
  // rests after silence (see idle-rest.js); a context handed in never rests.
  constructor(getProject, onPosition, onEnd, { context = null, section = null, voices = null, driver = null, rest = {} } = {}) {
    this.#getProject = getProject;
    this.#onPosition = onPosition || noop;
    this.#onEnd = onEnd || noop;
    this.#section = section;
    this.#makeVoices = voices || ((deps) => new Voices(deps));
    this.#makeDriver = driver || ((ctx, options) => new LiveDriver(ctx, options));
    this.#scheduler = new Scheduler({
      getProject,
      voices: () => this.#voices,
      midiClock: () => (this.#output && this.#midiClock ? this.#output : null),
      onPosition: (ev, seconds) => this.#onPosition(ev, seconds),
      onEnd: () => {
        this.stop();
        this.#onEnd();
      },
    });
    this.#restOptions = { ...rest, quiet: () => this.#outputQuiet() };
    if (context) this.#attach(context, false);
    else this.#rest = new IdleRest(this.#restOptions);
  }

  #attach(ctx, owns) {
    this.#ctx = ctx;
    this.#ownsContext = owns;
    this.#voices = this.#makeVoices({
      context: ctx,
      getProject: this.#getProject,
      strip: (c) => {
        if (!this.#strips[c]) this.buildGraph();
        return this.#strips[c];
      },
      master: () => this.#section.master,
      output: () => this.#output,
    });
  }

  async init() {
    if (!this.#ctx) {
      const ctx = new AudioContext({ latencyHint: 'interactive' });
      this.#attach(ctx, true);
      this.#rest.attach(ctx);
      // A device with a long output path needs a longer window so that a
      // stall still leaves rows queued beyond what is already in flight.
      const io = (ctx.baseLatency || 0) + (ctx.outputLatency || 0);
      this.#lookahead = Math.min(0.9, Math.max(0.55, 0.25 + 6 * io));
      await this.#buildGraphInSlices();
    }
    const ctx = this.#ctx;
    // Every sound passes here before it reads the audio clock: a context
    // resting after silence runs again first, so start times come from a
    // running clock.
    if (this.#rest) await Promise.race([this.#rest.wake(), new Promise((r) => setTimeout(r, RESUME_WAIT_MS))]);
    // An offline context is resumed only by its renderer: before its render
    // starts, resuming fails, and while a render waits at a suspend point the
    // caller decides when it goes on.
    if (ctx.state === 'suspended' && !isOffline(ctx)) {
      if (this.#ownsContext) await resumeLive(ctx);
      else await ctx.resume();
    }
    return ctx;
  }

  // Decodes an audio file's bytes with the platform decoder, resampled to
  // the context's rate. The buffer is handed over to the decoder (detached).
  // Every decode gets a decoder of its own (an offline context used once):
  // a file on which the platform decoder stops answering holds up only
  // itself, and after `timeoutMs` its decode fails while the next one works.
  async decodeAudio(bytes, { timeoutMs = DECODE_LIMIT_MS } = {}) {
    const ctx = await this.init();
    const decoder = typeof OfflineAudioContext === 'function' ? new OfflineAudioContext(1, 1, ctx.sampleRate) : ctx;
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new CodedError('decodeTimeout', DECODE_TEXT.timeout)), timeoutMs);
    });
    const decoding = decoder.decodeAudioData(bytes).catch((e) => {
      // The platform's text is English and says nothing of the kind of file.
      console.warn('Audio decode failed:', e);
      throw new CodedError('decodeFailed', DECODE_TEXT.failed);
    });
    try {
      return await Promise.race([decoding, late]);
    } finally {
      clearTimeout(timer);
      decoding.catch(() => {});
    }
  }

  buildGraph() {
    if (!this.#ctx) return;
    const project = this.#getProject();
    if (!this.#section) this.#section = createMasterSection(this.#ctx, project);
    while (this.#strips.length < project.channels.length) this.#strips.push(createStrip(this.#ctx, this.#section, { meter: !isOffline(this.#ctx) }));
    this.updateMix();
  }

  // The first graph of a context with many channels takes a long task to
  // build (64 strips: over 100 ms on this machine), and it happens inside the
  // first press of play. Built a few strips per task instead, the page keeps
  // answering; anything that needs a strip sooner builds the rest at once.
  async #buildGraphInSlices() {
    const project = this.#getProject();
    if (!this.#section) this.#section = createMasterSection(this.#ctx, project);
    while (this.#ctx && this.#section && this.#strips.length < this.#getProject().channels.length) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (!this.#ctx || !this.#section) return;
      const wanted = Math.min(this.#getProject().channels.length, this.#strips.length + STRIPS_PER_TASK);
      while (this.#strips.length < wanted) this.#strips.push(createStrip(this.#ctx, this.#section, { meter: !isOffline(this.#ctx) }));
    }
    this.updateMix();
  }

  updateMix() {
    if (!this.#ctx || !this.#section) return;
    applyMix(this.#ctx, this.#section, this.#strips, this.#getProject());
  }

  // `start` {oi, row} begins inside the song: at the first row of that
  // order step at or after that row. The timeline is still the whole song,
  // so tempo commands before the start are in force, the position clock
  // reads song time and a loop wraps to the song's top.
  async play({ patternOnly = null, loop = false, metronome = false, start = null } = {}) {
    await this.init();
    this.stop(false);
    this.buildGraph();
    const project = this.#getProject();
    const timeline = makeTimeline(project, { patternOnly: patternOnly ?? null, maxSeconds: 600 });
    if (!timeline.events.length) return;
    const first = start ? Math.max(0, timeline.events.findIndex((e) => e.oi === start.oi && e.row >= start.row)) : 0;
    const song = (patternOnly ?? null) === null;
    this.#playClaim = this.hold('playback');
    this.#scheduler.start(this.#makeDriver(this.#ctx, { lookahead: this.#lookahead }), {
      timeline,
      first,
      total: song ? Math.max(timeline.duration, clipsEnd(project)) : timeline.duration,
      loop,
      metronome,
      patternOnly: patternOnly ?? null,
      clips: song,
    });
  }

  // On an engine made with an OfflineAudioContext: plays `timeline` from
  // its top through the offline driver, with the song's clips, and renders.
  // `seconds` is the song's length: notes without a length end there.
  // Resolves to the rendered AudioBuffer. `onProgress` and `signal` as the
  // offline driver takes them. `from` (song seconds) starts the context
  // there instead: rows from then on at the times they have in the whole
  // song's render less `from`, and clips part-way in. `pans` (channel →
  // pan) are the pan commands of rows before `from` still in force.
  renderOffline(timeline, seconds, { onProgress = null, signal = null, from = 0, pans = new Map() } = {}) {
    const driver = new OfflineDriver(this.#ctx, { until: timeline.duration, from, onProgress, signal });
    // One frame in, after the mix update's glide has begun, as a row's would.
    for (const [c, pan] of pans) if (this.#strips[c]) this.#strips[c].pan.pan.setValueAtTime(pan, 1 / this.#ctx.sampleRate);
    let first = from ? timeline.events.findIndex((e) => e.t >= from) : 0;
    if (first < 0) first = timeline.events.length;
    this.#scheduler.start(driver, { timeline, first, offset: from, total: seconds, clips: true });
    return driver.render();
  }

  // Keeps the engine's live context awake (see idle-rest.js) until the
  // returned function is called: a take, the live input, an open MIDI input.
  // Playback, held previews and the player's buffers claim it themselves.
  hold(reason) {
    return this.#rest ? this.#rest.hold(reason) : noop;
  }

  #letGo() {
    if (this.#playClaim) this.#playClaim();
    this.#playClaim = null;
    for (const release of this.#keyClaims.values()) release();
    this.#keyClaims.clear();
  }

  // Whether the output has been silent over the tap's last window. The tap
  // listens after the limiter, where every voice, clip, return and player
  // meets; made at the first look, it has heard nothing yet then.
  #outputQuiet() {
    const ctx = this.#ctx;
    if (!ctx || !this.#section) return true;
    if (!this.#restTap || this.#restTap.context !== ctx) {
      this.#restTap = ctx.createAnalyser();
      this.#restTap.fftSize = REST_WINDOW;
      this.#section.analyser.connect(this.#restTap);
      this.#restBuffer ||= new Float32Array(REST_WINDOW);
      return false;
    }
    const buffer = this.#restBuffer;
    this.#restTap.getFloatTimeDomainData(buffer);
    for (let i = 0; i < buffer.length; i++) if (Math.abs(buffer[i]) >= REST_SILENCE) return false;
    return true;
  }

  stop(notify = true) {
    this.#scheduler.stop();
    if (this.#ctx) this.#voices.silence();
    // Silence lets go of the held previews too.
    this.#letGo();
    if (notify) this.#onPosition(null, 0);
  }

  renderWAV(options) {
    const project = this.#getProject();
    return renderWAV(project, (context, section) => new AudioEngine(() => project, null, null, { context, section }), options);
  }

  // The mix-down as a file of `format` ('wav', 'flac', 'ogg'), encoded as it renders.
  renderFile(format, options) {
    const project = this.#getProject();
    return renderFile(project, (context, section) => new AudioEngine(() => project, null, null, { context, section }), format, options);
  }

  renderStems(options) {
    const engineFor = (project) => (context, section) => new AudioEngine(() => project, null, null, { context, section });
    return renderStems(this.#getProject(), engineFor, options);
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
    // The mix-down renders at its own rate whatever the context's.
    const rates = new Set(this.#ctx ? [this.#ctx.sampleRate, RENDER_RATE] : [...LIKELY_RATES, RENDER_RATE]);
    for (const rate of rates) {
      for (const name of DRUM_NAMES) {
        if (hasFrames('drum:' + name, rate)) continue;
        await idle();
        framesFor('drum:' + name, rate, () => drumPCM(name, rate));
      }
      await reverbImpulse(rate, idle);
    }
    if (this.#ctx) {
      await idle();
      this.buildGraph();
    }
    // The first export would otherwise begin by probing the platform's convolver.
    await idle();
    await reverbPlan(RENDER_RATE);
  }

  // ---- what the page asks of the engine --------------------------------------

  get running() { return this.#scheduler.running; }
  // The pattern playing alone, or null while the song plays (or nothing).
  get patternOnly() { return this.#scheduler.patternOnly; }
  get loop() { return this.#scheduler.loop; }
  get metronome() { return this.#scheduler.metronome; }
  // Rows dropped because their time had passed when a tick reached them.
  get underruns() { return this.#scheduler.underruns; }
  // Seconds the live scheduler looks ahead of the audio clock.
  get lookahead() { return this.#lookahead; }
  // Audio-clock time at which the current (or last) pass of the song began.
  get passStart() { return this.#scheduler.passStart; }
  // The MIDI output port every note, clock pulse and panic goes to, or null.
  get output() { return this.#output; }
  get midiClock() { return this.#midiClock; }
  // The engine's audio context, or null before the first sound made one.
  get ctx() { return this.#ctx; }

  // The row last reported to the page's position handler while playing,
  // which sets it; null when stopped.
  get currentPosition() { return this.#currentPosition; }
  set currentPosition(ev) { this.#currentPosition = ev || null; }

  // The loop and metronome boxes act on a song that is already playing.
  setLoop(on) {
    this.#scheduler.loop = on;
  }

  setMetronome(on) {
    this.#scheduler.metronome = on;
  }

  setMidiOutput(port) {
    const had = !!this.#output;
    this.#output = port || null;
    if (!had && this.#output) this.#resumeClock();
  }

  // Timing clock at 24 pulses a beat while playing (with an output).
  setMidiClock(on) {
    const was = this.#midiClock;
    this.#midiClock = !!on;
    if (!was && this.#midiClock) this.#resumeClock();
  }

  #resumeClock() {
    if (this.#ctx) this.#scheduler.resumeClock(this.#ctx.currentTime);
  }

  // The audio clock, or 0 before the first sound made a context.
  get currentTime() {
    return this.#ctx ? this.#ctx.currentTime : 0;
  }

  get hasContext() {
    return !!this.#ctx;
  }

  // Seconds into the current pass of the song (the start of playback or the
  // last loop wrap), or null while nothing plays. A take started now is
  // placed on the song's time line at this point.
  passSeconds() {
    if (!this.running || !this.#ctx) return null;
    return this.#ctx.currentTime - this.#scheduler.passStart;
  }

  // What the studio view shows about the audio path: the context's rate and
  // latencies as the platform reports them (undefined where it gives none),
  // the scheduler's look-ahead and the rows it had to drop. Null before the
  // first sound made a context.
  diagnostics() {
    if (!this.#ctx) return null;
    return {
      sampleRate: this.#ctx.sampleRate,
      baseLatency: this.#ctx.baseLatency,
      outputLatency: this.#ctx.outputLatency,
      lookahead: this.#lookahead,
      underruns: this.underruns,
    };
  }

  // Peak of the master output over the analyser's last window (0..1 and
  // above when clipping), 0 while no context runs. `buffer` is reused by the
  // caller's meter timer so the poll allocates nothing; it receives the
  // window itself.
  meterLevel(buffer) {
    if (!this.#ctx || this.#ctx.state !== 'running' || !this.#section) return 0;
    this.#section.analyser.getFloatTimeDomainData(buffer);
    let peak = 0;
    for (let i = 0; i < buffer.length; i++) {
      const a = Math.abs(buffer[i]);
      if (a > peak) peak = a;
    }
    return peak;
  }

  // Peaks of the channel strips after their faders over the meters' last
  // window, written into `out` (index = channel; 0..1 and above when a
  // channel clips). `buffer` (at least METER_WINDOW long) is the caller's and
  // is reused, so a poll allocates nothing. Returns how many channels were
  // read: 0 while no context runs; strips not yet built read nothing.
  channelLevels(out, buffer) {
    if (!this.#ctx || this.#ctx.state !== 'running' || !this.#section) return 0;
    const n = Math.min(out.length, this.#strips.length);
    for (let i = 0; i < n; i++) {
      const { meter } = this.#strips[i];
      if (!meter) {
        out[i] = 0;
        continue;
      }
      meter.getFloatTimeDomainData(buffer);
      let peak = 0;
      for (let k = 0; k < METER_WINDOW; k++) {
        const a = Math.abs(buffer[k]);
        if (a > peak) peak = a;
      }
      out[i] = peak;
    }
    return n;
  }

  // The reverb and delay returns' gains as the graph holds them now (the
  // mixer's sliders move them while dragged); null before a graph exists.
  returnLevels() {
    if (!this.#section) return null;
    return { reverb: this.#section.rev.gain.value, delay: this.#section.wet.gain.value };
  }

  // Decoded sample buffers are keyed by sample id; a new project may reuse
  // none of them.
  clearSampleCache() {
    if (this.#voices) this.#voices.clearBuffers();
  }

  // A new project starts silent on every existing strip until the graph is
  // rebuilt from its channels, so the old song's levels never flash through.
  resetForProject() {
    this.clearSampleCache();
    const t = this.currentTime;
    for (const strip of this.#strips) {
      const g = strip.gain.gain;
      g.cancelScheduledValues(t);
      g.setValueAtTime(0, t);
    }
    if (this.#ctx) this.buildGraph();
  }

  // Copies finished two-channel audio into a buffer of the engine's context
  // (which converts the rate on playback) a slice at a time, yielding to the
  // page between slices, so that minutes of audio never block it for long.
  // Resolves to null when `signal` aborts first.
  async bufferFrom([left, right], rate, signal) {
    if (!this.#ctx) throw new Error('bufferFrom: no audio context yet');
    // A zero-length buffer cannot exist; empty audio becomes one silent frame.
    const buffer = this.#ctx.createBuffer(2, Math.max(1, left.length), rate);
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
    if (!this.#section) this.buildGraph();
    const source = this.#ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.#section.master);
    // The claim also wakes a context that rested while the buffer was made.
    const letGo = this.hold('player');
    source.addEventListener('ended', () => {
      source.disconnect();
      letGo();
    });
    source.start();
    return source;
  }

  // Sounds one note now for a key, pointer or pad: `duration` null holds it
  // until `releaseLive(key)`. Without a key it just plays for `duration`.
  // Previews are never a channel's current note, so playback's rows do not
  // cut them. Resolves to the voice record, or null when nothing sounds.
  async preview(note, instrumentIndex, channelIndex = 0, duration = 0.5, key = null) {
    await this.init();
    this.buildGraph();
    const time = this.#ctx.currentTime + PREVIEW_AHEAD;
    if (key != null) {
      const v = this.#voices.hold(key, note, instrumentIndex, channelIndex, time, duration);
      if (v && !this.#keyClaims.has(key)) this.#keyClaims.set(key, this.hold('held note'));
      return v;
    }
    return this.#voices.note(note, instrumentIndex, channelIndex, time, { duration, monophonic: false });
  }

  releaseLive(key) {
    if (this.#voices) this.#voices.releaseKey(key, this.#ctx.currentTime);
    const release = this.#keyClaims.get(key);
    this.#keyClaims.delete(key);
    if (release) release();
  }

  // Releases every held preview (keys, pointers, MIDI) now.
  releaseHeld() {
    if (this.#voices) this.#voices.releaseHeld(this.#ctx.currentTime);
    for (const release of this.#keyClaims.values()) release();
    this.#keyClaims.clear();
  }

  // The keys of the previews held now, in the order they were pressed.
  heldKeys() {
    return this.#voices ? this.#voices.heldKeys() : [];
  }

  // Schedules a list of notes at once, overlapping notes sounding together:
  // each `{ note, instrument = 1, channel = 0, at, duration = null,
  // velocity = 1 }`, `at` in seconds after `delay` from now on the audio
  // clock, `duration` null holding the note until released. None becomes a
  // channel's current note. Resolves to a handle: `count`, the notes that
  // sound, and `release()`, which ends them all now.
  async previewNotes(notes, { delay = 0 } = {}) {
    const ctx = await this.init();
    this.buildGraph();
    const from = ctx.currentTime + delay;
    const voices = this.#voices;
    const made = [];
    // The context stays awake until the last note has ended (gaps between
    // notes are silence it must not rest in), or until release for held ones.
    let end = 0;
    for (const n of notes) {
      const v = voices.note(n.note, n.instrument ?? 1, n.channel ?? 0, from + n.at, {
        duration: n.duration ?? null,
        velocity: n.velocity ?? 1,
        monophonic: false,
      });
      if (v) made.push(v);
      if (v) end = Math.max(end, n.duration == null ? Infinity : n.at + n.duration);
    }
    let letGo = noop;
    if (made.length && this.#rest) letGo = Number.isFinite(end) ? this.#rest.holdFor('notes', (delay + end) * 1000) : this.#rest.hold('notes');
    return {
      count: made.length,
      release() {
        const t = ctx.currentTime;
        for (const v of made) voices.release(v, t);
        letGo();
      },
    };
  }

  // Ends playback, lets go of every node and closes a context the engine
  // created itself. The engine can make a new context afterwards.
  dispose() {
    this.stop(false);
    this.releaseHeld();
    for (const strip of this.#strips) {
      for (const node of Object.values(strip)) if (node && typeof node.disconnect === 'function') node.disconnect();
    }
    if (this.#section) {
      for (const node of Object.values(this.#section)) if (node && typeof node.disconnect === 'function') node.disconnect();
    }
    this.#strips = [];
    this.#section = null;
    this.#restTap = null;
    this.clearSampleCache();
    const ctx = this.#ctx;
    if (ctx && this.#ownsContext && typeof ctx.close === 'function' && ctx.state !== 'closed') ctx.close().catch(noop);
    if (this.#ownsContext) {
      this.#ctx = null;
      this.#voices = null;
      // Claims on the closed context end with it; a new context rests anew.
      this.#rest.dispose();
      this.#rest = new IdleRest(this.#restOptions);
    }
  }
}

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
