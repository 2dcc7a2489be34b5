// The eight built-in drum sounds, synthesised from formulas so that they need
// no sample files. Pure: the same name and rate always give the same frames.
import { noiseSource } from './noise.js';

const TAU = 2 * Math.PI;
const NOISE_SEED = 19780517;

// Each drum: its length in seconds and a frame function of the time t, the
// frame's noise n, and a phase accumulator for the pitched drums.
const DRUMS = {
  kick: {
    length: 0.55,
    frame: (t, n, osc) => Math.sin(osc(45 + 110 * Math.exp(-32 * t))) * Math.exp(-10 * t) + 0.05 * n * Math.exp(-160 * t),
  },
  snare: {
    length: 0.28,
    frame: (t, n) => (0.8 * n + 0.25 * Math.sin(TAU * 180 * t)) * Math.exp(-17 * t),
  },
  'hi-hat': {
    length: 0.12,
    frame: (t, n) => n * Math.sin(TAU * 7300 * t) * Math.exp(-45 * t),
  },
  clap: {
    length: 0.25,
    // Three short bursts in the first 45 ms, then the tail.
    frame: (t, n) => {
      const g = t < 0.045 ? (t % 0.015 < 0.007 ? 1 : 0.05) : 0.65;
      return n * Math.exp(-18 * t) * g;
    },
  },
  tom: {
    length: 0.4,
    frame: (t, n, osc) => Math.sin(osc(95 + 70 * Math.exp(-17 * t))) * Math.exp(-11 * t),
  },
  crash: {
    length: 1.5,
    frame: (t, n) => n * (0.65 + 0.35 * Math.sin(TAU * 4700 * t)) * Math.exp(-4 * t),
  },
  shaker: {
    length: 0.13,
    frame: (t, n) => n * Math.sin(Math.PI * t / 0.13) * Math.exp(-14 * t),
  },
  rim: {
    length: 0.1,
    frame: (t, n) => (Math.sin(TAU * 1600 * t) + 0.5 * n) * Math.exp(-65 * t),
  },
};

// An unknown name still makes a short click rather than silence, so a
// damaged or foreign drum name stays audible.
const FALLBACK = { length: 0.2, frame: DRUMS.rim.frame };

export const DRUM_NAMES = Object.freeze(Object.keys(DRUMS));

export function drumPCM(name, rate = 44100) {
  const drum = Object.hasOwn(DRUMS, name) ? DRUMS[name] : FALLBACK;
  const frames = Math.max(0, Math.round(rate * drum.length));
  const out = new Float32Array(frames);
  const noise = noiseSource(NOISE_SEED);
  let phase = 0;
  // The phase moves before it is read, so the first frame already has one step.
  const osc = (hz) => (phase += TAU * hz / rate);
  for (let i = 0; i < frames; i++) {
    // Stepped on every frame, used or not, so each drum's noise is fixed.
    const n = noise();
    out[i] = drum.frame(i / rate, n, osc) * 0.75;
  }
  return out;
}
