// StudioInput: the live input chain. An input device runs through the gate
// and drive processor, a three-band equaliser, a compressor, a delay with
// feedback, a reverb and an output level, then to an optional monitor and a
// peak meter, straight to the context's destination beside the playback
// (not through the master section). The recorder borrows two taps: the
// processed output ("wet") and the untouched source ("dry").
import { STUDIO_DEFAULTS, clamp, fitStudioParam, studioParam } from '../model.js';
import { noiseSource } from './noise.js';
import { disconnect, hasMediaCapture, loadWorklet, openInput, stopTracks } from './input.js';

export const STUDIO_TEXT = {
  noCapture: 'Studio-sisääntulo tarvitsee HTTPS-yhteyden ja selaimen mikrofonituen.',
};

// The defaults come from the model's parameter table; the chain's callers
// import them from here.
export { STUDIO_DEFAULTS };

// The compressor node itself accepts a ratio of at most 20 (the platform's
// limit, below what the ratio input offers); asking it for more is the same.
const COMPRESSOR_NODE_MAX_RATIO = 20;

const STUDIO_URL = new URL('../studio-worklet.js', import.meta.url);
const GLIDE = 0.015;
const POLL_MS = 60;
const METER_SIZE = 512;
const IMPULSE_SEED = 0x51f15e;

const noop = () => {};

// A value from a number field; one that is not a number falls back to the
// key's default, since an automation target must be finite.
function numberOf(params, key) {
  const v = Number(params[key]);
  return Number.isFinite(v) ? v : STUDIO_DEFAULTS[key];
}

export class StudioInput {
  constructor(engine, onLevel) {
    this.engine = engine;
    this.onLevel = onLevel || noop;
    this.params = { ...STUDIO_DEFAULTS };
    this.active = false;
    this.monitor = false;
    this.stream = null;
    this.nodes = null;
    this.timer = null;
    this.impulseRoom = null;
    this.meterBuffer = new Float32Array(METER_SIZE);
    this.generation = 0;
    this.claim = null; // keeps the context awake while the chain runs
  }

  // The chain's nodes, addressed as the fields they are named after.
  get source() { return this.nodes && this.nodes.source; }
  get output() { return this.nodes && this.nodes.output; }

  async start(deviceId = '') {
    if (this.active) await this.stop();
    // A later start or a stop while this one waits for the device wins.
    const generation = ++this.generation;
    const ctx = await this.engine.init();
    if (!hasMediaCapture()) throw new Error(STUDIO_TEXT.noCapture);
    const stream = await openInput(deviceId, { latency: { ideal: 0.01 } });
    if (generation !== this.generation) {
      stopTracks(stream);
      return this.info();
    }
    try {
      return await this.startFrom(ctx.createMediaStreamSource(stream), stream, generation);
    } catch (e) {
      stopTracks(stream);
      throw e;
    }
  }

  // Runs the chain from any source node of the engine's context: the device
  // input above, or a prepared signal in an offline render.
  async startFrom(source, stream = null, generation = ++this.generation) {
    const ctx = source.context;
    await loadWorklet(ctx, STUDIO_URL);
    if (generation !== this.generation) {
      stopTracks(stream);
      return this.info();
    }
    const nodes = buildChain(ctx, source);
    if (this.active) await this.stop();
    this.nodes = nodes;
    this.stream = stream;
    this.active = true;
    this.claim = this.engine.hold('live input');
    this.impulseRoom = null; // the new convolver has no impulse yet
    this.setParams();
    nodes.monitorGain.gain.value = this.monitor ? 1 : 0;
    this.timer = setInterval(() => this.pollLevel(), POLL_MS);
    return this.info();
  }

  setParams(partial = {}) {
    Object.assign(this.params, partial);
    if (!this.active) return;
    const p = this.params;
    const n = this.nodes;
    const t = n.output.context.currentTime;
    // A chain just built has no earlier value to glide from: its nodes start
    // at the platform defaults (every gain 1), and gliding from there would
    // sound the delay and reverb fully for the first tens of milliseconds.
    const fresh = this.impulseRoom === null;
    const glide = fresh
      ? (param, value) => param.setValueAtTime(value, t)
      : (param, value) => param.setTargetAtTime(value, t, GLIDE);
    n.gateDrive.port.postMessage({ type: 'params', gateThresholdDb: Number(p.gateThresholdDb), drive: Number(p.drive) });
    glide(n.low.gain, numberOf(p, 'lowDb'));
    glide(n.mid.gain, numberOf(p, 'midDb'));
    glide(n.high.gain, numberOf(p, 'highDb'));
    glide(n.comp.threshold, numberOf(p, 'compThresholdDb'));
    glide(n.comp.ratio, clamp(numberOf(p, 'compRatio'), studioParam('compRatio').min, COMPRESSOR_NODE_MAX_RATIO));
    glide(n.comp.attack, 0.005);
    glide(n.comp.release, 0.12);
    glide(n.delay.delayTime, fitStudioParam(p.delayMs, 'delayMs') / 1000);
    glide(n.delayFeedback.gain, fitStudioParam(p.delayFeedback, 'delayFeedback'));
    const m = fitStudioParam(p.delayMix, 'delayMix');
    glide(n.delayDry.gain, 1 - m);
    glide(n.delayWet.gain, m);
    const q = fitStudioParam(p.reverbMix, 'reverbMix');
    glide(n.reverbDry.gain, 1 - q);
    glide(n.reverbWet.gain, q);
    glide(n.output.gain, Math.pow(10, fitStudioParam(p.outputDb, 'outputDb') / 20));
    const room = fitStudioParam(p.reverbRoom, 'reverbRoom');
    if (room !== this.impulseRoom) {
      n.reverb.buffer = this.makeImpulse(room);
      this.impulseRoom = room;
    }
  }

  setMonitor(value) {
    this.monitor = !!value;
    if (!this.active) return;
    const gain = this.nodes.monitorGain.gain;
    gain.setTargetAtTime(this.monitor ? 1 : 0, this.nodes.output.context.currentTime, GLIDE);
  }

  getTap(kind = 'wet') {
    if (!this.active) return null;
    return kind === 'dry' ? this.nodes.source : this.nodes.output;
  }

  // Peak of the last 512 samples after the output level, before the monitor
  // switch, so the meter moves with monitoring off.
  pollLevel() {
    if (!this.active) return;
    const buffer = this.meterBuffer;
    this.nodes.analyser.getFloatTimeDomainData(buffer);
    let peak = 0;
    for (let i = 0; i < buffer.length; i++) {
      const a = Math.abs(buffer[i]);
      if (a > peak) peak = a;
    }
    this.onLevel(peak);
  }

  info() {
    const ctx = this.engine.ctx;
    const track = this.stream ? this.stream.getAudioTracks()[0] : null;
    return {
      sampleRate: (ctx && ctx.sampleRate) || 0,
      baseLatency: (ctx && ctx.baseLatency) || 0,
      outputLatency: (ctx && ctx.outputLatency) || 0,
      active: this.active,
      label: (track && track.label) || '',
    };
  }

  async stop() {
    this.generation++;
    if (!this.active) return;
    clearInterval(this.timer);
    this.timer = null;
    stopTracks(this.stream);
    const nodes = this.nodes;
    disconnect(Object.values(nodes));
    nodes.gateDrive.port.close();
    this.nodes = null;
    this.stream = null;
    this.active = false;
    this.claim();
    this.claim = null;
  }

  dispose() {
    this.stop();
    this.onLevel = noop;
  }

  // The reverb's impulse for a room of 0..1: 0.35 to 2.55 s of decaying
  // noise, longer, slower to fade and louder as the room grows. One
  // generator run from a fixed state fills the left and then the right
  // channel, so the sides differ and every build of a room is the same.
  makeImpulse(room = 0.45) {
    const ctx = this.nodes ? this.nodes.output.context : this.engine.ctx;
    const rate = ctx.sampleRate;
    const length = Math.max(1, Math.floor(rate * (0.35 + 2.2 * room)));
    const exponent = 1.5 + 2.2 * room;
    const scale = 0.36 + 0.2 * room;
    const noise = noiseSource(IMPULSE_SEED);
    const buffer = ctx.createBuffer(2, length, rate);
    for (let c = 0; c < 2; c++) {
      const data = buffer.getChannelData(c);
      for (let i = 0; i < length; i++) data[i] = noise() * Math.pow(1 - i / length, exponent) * scale;
    }
    return buffer;
  }
}

// The chain's nodes with their fixed settings, connected in signal order.
function buildChain(ctx, source) {
  const gain = (value) => {
    const g = ctx.createGain();
    if (value !== undefined) g.gain.value = value;
    return g;
  };
  const biquad = (type, frequency, Q) => {
    const f = ctx.createBiquadFilter();
    f.type = type;
    f.frequency.value = frequency;
    if (Q !== undefined) f.Q.value = Q;
    return f;
  };
  const gateDrive = new AudioWorkletNode(ctx, 'lumivaro-studio', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
  });
  const comp = ctx.createDynamicsCompressor();
  comp.attack.value = 0.005;
  comp.release.value = 0.12;
  const analyser = ctx.createAnalyser();
  analyser.fftSize = METER_SIZE;
  const n = {
    source,
    gateDrive,
    low: biquad('lowshelf', 120),
    mid: biquad('peaking', 1000, 0.9),
    high: biquad('highshelf', 6500),
    comp,
    delayDry: gain(),
    delay: ctx.createDelay(2),
    delayFeedback: gain(),
    delayWet: gain(),
    delaySum: gain(1),
    reverbDry: gain(),
    reverb: ctx.createConvolver(),
    reverbWet: gain(),
    output: gain(),
    analyser,
    monitorGain: gain(0),
    silent: gain(0),
  };
  const links = [
    ['source', 'gateDrive'], ['gateDrive', 'low'], ['low', 'mid'], ['mid', 'high'], ['high', 'comp'],
    ['comp', 'delayDry'], ['delayDry', 'delaySum'],
    ['comp', 'delay'], ['delay', 'delayWet'], ['delayWet', 'delaySum'],
    ['delay', 'delayFeedback'], ['delayFeedback', 'delay'],
    ['delaySum', 'reverbDry'], ['reverbDry', 'output'],
    ['delaySum', 'reverb'], ['reverb', 'reverbWet'], ['reverbWet', 'output'],
    ['output', 'analyser'], ['analyser', 'monitorGain'],
    ['output', 'silent'],
  ];
  for (const [from, to] of links) n[from].connect(n[to]);
  n.monitorGain.connect(ctx.destination);
  n.silent.connect(ctx.destination);
  return n;
}
