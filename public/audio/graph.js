// The fixed part of the playback graph: the master section (gain, limiter,
// analyser, shared echo and reverb returns) and one strip per channel.
// Built once per audio context; strips are only ever added.
import { inRange } from '../model.js';
import { noiseSource } from './noise.js';
import { framesFor } from './frames.js';

// Glide time constants: strips and master move fast, effect returns a little
// slower so that dragging a slider never clicks.
export const STRIP_GLIDE = 0.01;
export const RETURN_GLIDE = 0.02;
// Frames a channel meter looks back over at each poll (about 23 ms at 44.1 kHz).
export const METER_WINDOW = 1024;
// The echo's repeats fall by this much each; in a render, ECHO_TAPS repeats
// are made (0.23^9 of the signal is under half a 16-bit step).
const ECHO_FEEDBACK = 0.23;
const ECHO_TAPS = 9;

const isOffline = (ctx) => typeof OfflineAudioContext !== 'undefined' && ctx instanceof OfflineAudioContext;

// Frames a feedback loop adds to each round besides its delay, by rate: one
// render quantum in one of the engines, none in the other. A render's chain
// of delays adds them to every repeat after the first, so that its echo
// falls where the live loop's does. Found once per rate by a short loop
// (whose context is the one offline context with a cycle ever made).
const loopLatency = new Map();

export function measureLoopLatency(rate) {
  if (!loopLatency.has(rate)) loopLatency.set(rate, probeLoop(rate));
  return loopLatency.get(rate);
}

async function probeLoop(rate) {
  const ROUND = 256;
  const ctx = new OfflineAudioContext(1, 8 * ROUND, rate);
  const click = new AudioBuffer({ numberOfChannels: 1, length: 1, sampleRate: rate });
  click.getChannelData(0)[0] = 1;
  const src = new AudioBufferSourceNode(ctx, { buffer: click });
  const delay = new DelayNode(ctx, { delayTime: ROUND / rate });
  const fb = new GainNode(ctx, { gain: 0.5 });
  src.connect(delay);
  delay.connect(fb);
  fb.connect(delay);
  delay.connect(ctx.destination);
  src.start(0);
  const out = (await ctx.startRendering()).getChannelData(0);
  // The second repeat: the largest frame after the first.
  let at = ROUND + 1;
  for (let i = at; i < out.length; i++) if (Math.abs(out[i]) > Math.abs(out[at])) at = i;
  return Math.max(0, at - 2 * ROUND);
}

// The reverb's impulse: 1.5 s of decaying noise, left channel then right
// from one generator run, so the two sides differ but every run is the same.
// The impulse is made a block of frames per step, so that the start-up's
// idle work can yield between steps: at 48 kHz the whole made in one go
// held the page for 40-80 ms.
const IMPULSE_STEP = 1 << 15;

export function* reverbImpulseSteps(rate) {
  const length = Math.floor(rate * 1.5);
  const noise = noiseSource(5);
  const out = [new Float32Array(length), new Float32Array(length)];
  for (const ch of out) {
    for (let at = 0; at < length; at += IMPULSE_STEP) {
      const end = Math.min(length, at + IMPULSE_STEP);
      for (let i = at; i < end; i++) ch[i] = noise() * Math.pow(1 - i / length, 2.7) * 0.4;
      yield;
    }
  }
  return out;
}

export function reverbImpulseData(rate) {
  const steps = reverbImpulseSteps(rate);
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

// `impulse: false` leaves the convolver without its impulse (silent), for a
// mix-down that makes the reverb elsewhere: preparing the impulse costs the
// page thread a long task.
export function createMasterSection(ctx, project, { impulse: withImpulse = true, unrolled = false, latency = 0 } = {}) {
  const master = ctx.createGain();
  master.gain.value = inRange(project.master, 'master');
  const limiter = ctx.createDynamicsCompressor();
  limiter.threshold.value = -5;
  limiter.knee.value = 5;
  limiter.ratio.value = 10;
  limiter.attack.value = 0.003;
  limiter.release.value = 0.16;
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 1024;
  master.connect(limiter);
  limiter.connect(analyser);
  analyser.connect(ctx.destination);

  // The echo time follows the tempo at the moment the section is built; it
  // is not retuned later because a jump in delay time would be heard.
  const echo = (60 / inRange(project.bpm, 'bpm')) * 0.75;
  const delay = ctx.createDelay(2);
  delay.delayTime.value = echo;
  const fb = ctx.createGain();
  fb.gain.value = ECHO_FEEDBACK;
  const wet = ctx.createGain();
  wet.gain.value = inRange(project.delay, 'delay');
  delay.connect(wet);
  wet.connect(master);
  if (unrolled && isOffline(ctx)) {
    // `unrolled` makes a render's loop a chain of delays: the desktop
    // window's engine never frees an offline context whose graph holds a
    // cycle, and with it the whole rendered buffer, so every segment of a
    // mix-down would stay in memory. The chain costs a browser's render a
    // quarter more time, so only the window asks for it. Past the chain's
    // last repeat the echo is below half a 16-bit step. `latency`:
    // measureLoopLatency's frames.
    let last = delay;
    for (let k = 1; k < ECHO_TAPS; k++) {
      const gain = k === 1 ? fb : ctx.createGain();
      gain.gain.value = ECHO_FEEDBACK;
      const next = ctx.createDelay(3);
      next.delayTime.value = echo + latency / ctx.sampleRate;
      last.connect(gain);
      gain.connect(next);
      next.connect(wet);
      last = next;
    }
  } else {
    delay.connect(fb);
    fb.connect(delay);
  }

  const convolver = ctx.createConvolver();
  if (withImpulse) {
    const [left, right] = framesFor('reverb', ctx.sampleRate, () => reverbImpulseData(ctx.sampleRate));
    const impulse = ctx.createBuffer(2, left.length, ctx.sampleRate);
    impulse.copyToChannel(left, 0);
    impulse.copyToChannel(right, 1);
    convolver.buffer = impulse;
  }
  const rev = ctx.createGain();
  rev.gain.value = inRange(project.reverb, 'reverb');
  convolver.connect(rev);
  rev.connect(master);

  return { master, limiter, analyser, delay, fb, wet, convolver, rev };
}

// A channel strip. Its nodes start at the platform defaults; the mix update
// that follows glides them to the channel's values.
// `meter`: only a live strip is read by the mixer's meters; an analyser on
// every strip of a mix-down or a bounce would cost render time on every
// quantum and be read by nobody.
export function createStrip(ctx, masterNodes, { meter: metered = true } = {}) {
  const filter = ctx.createBiquadFilter();
  filter.type = 'lowpass';
  filter.Q.value = 0.3;
  const gain = ctx.createGain();
  const pan = ctx.createStereoPanner();
  const send = ctx.createGain();
  // The channel meter listens after the fader, before the panner, so a
  // channel panned hard to one side reads the level it plays at.
  const meter = metered ? new AnalyserNode(ctx, { fftSize: METER_WINDOW }) : null;
  // A silent input that stays joined to the filter for the strip's life.
  // When a voice's nodes let go of the filter and it has no input left, the
  // platform (Chromium) parks the filter once its tail has rung out, and does
  // that from the page thread a little later; a note joined in between is
  // then silent. In the mix-down this hit the next note on a channel
  // whenever the previous one had ended just before it was scheduled; live
  // playback schedules ahead in the same way. With this input the filter is
  // never without one.
  const hold = new GainNode(ctx, { gain: 0 });
  hold.connect(filter);
  filter.connect(gain);
  gain.connect(pan);
  if (meter) gain.connect(meter);
  pan.connect(masterNodes.master);
  // The send is taken after fader and panner so the returns keep the
  // channel's place in the stereo image.
  pan.connect(send);
  send.connect(masterNodes.convolver);
  send.connect(masterNodes.delay);
  return { filter, gain, pan, send, hold, meter };
}

export function soloActive(project) {
  return (project.channels || []).some((c) => c && c.solo);
}

// Whether a channel is heard at all under the project's mute and solo state.
export function channelAudible(project, channel) {
  if (!channel || channel.mute) return false;
  return !soloActive(project) || !!channel.solo;
}

export function applyMix(ctx, masterNodes, strips, project) {
  const t = ctx.currentTime;
  const solo = soloActive(project);
  const nyquistCap = 0.47 * ctx.sampleRate;
  strips.forEach((strip, i) => {
    const ch = project.channels[i];
    if (!ch) {
      // A strip left over from a project with more channels: silent at once.
      strip.gain.gain.cancelScheduledValues(t);
      strip.gain.gain.setValueAtTime(0, t);
      return;
    }
    const audible = !ch.mute && (!solo || ch.solo);
    strip.gain.gain.setTargetAtTime(audible ? inRange(ch.gain, 'gain') : 0, t, STRIP_GLIDE);
    strip.pan.pan.setTargetAtTime(inRange(ch.pan, 'pan'), t, STRIP_GLIDE);
    strip.filter.frequency.setTargetAtTime(Math.min(inRange(ch.cutoff, 'cutoff'), nyquistCap), t, STRIP_GLIDE);
    strip.send.gain.setTargetAtTime(inRange(ch.send, 'send'), t, STRIP_GLIDE);
  });
  masterNodes.master.gain.setTargetAtTime(inRange(project.master, 'master'), t, STRIP_GLIDE);
  masterNodes.rev.gain.setTargetAtTime(inRange(project.reverb, 'reverb'), t, RETURN_GLIDE);
  masterNodes.wet.gain.setTargetAtTime(inRange(project.delay, 'delay'), t, RETURN_GLIDE);
}
