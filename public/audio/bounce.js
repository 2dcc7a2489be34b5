// Freezing one instrument to PCM: the sampler's bounce and the MOD export's
// synth and drum instruments, rendered offline through the voice layer on a
// graph of its own.
import { snapshot } from '../model.js';
import { applyMix, createMasterSection, createStrip } from './graph.js';
import { Voices } from './voices.js';

export const NO_VOICE = 'Tätä soitinta ei voi muuntaa PCM-näytteeksi.';

export const BOUNCE_RATE = 22050;

// Renders one instrument's root note offline: mono, 22050 Hz, through the
// same voices, strip filter and master limiter as playback, peak-normalised
// to 0.85. The track `channel` lends its strip, with its mixer settings
// neutralised so that only the instrument itself is heard. The project is
// not changed.
export async function renderInstrument(project, index, { channel = 0, seconds = 1.4 } = {}) {
  const copy = snapshot(project);
  for (const c of copy.channels) {
    c.mute = false;
    c.solo = false;
    c.route = 'audio';
    c.cutoff = 18000;
    c.gain = 1;
  }
  const inst = copy.instruments[index];
  const frames = Math.floor(BOUNCE_RATE * seconds);
  // A MIDI note or an original-player instrument has no audio to capture.
  if (!inst || inst.type === 'midi' || inst.type === 'unsupported' || frames < 1) throw new Error(NO_VOICE);
  const ctx = new OfflineAudioContext(1, frames, BOUNCE_RATE);
  const m = createMasterSection(ctx, copy);
  const ci = Math.min(Math.max(0, channel), copy.channels.length - 1);
  // Only the lent strip: the others would carry nothing into the master.
  const strips = [];
  strips[ci] = createStrip(ctx, m, { meter: false });
  applyMix(ctx, m, strips, copy);
  m.master.gain.setValueAtTime(1, 0);
  m.rev.gain.setValueAtTime(0, 0);
  m.wet.gain.setValueAtTime(0, 0);
  const strip = strips[ci];
  strip.gain.gain.cancelScheduledValues(0);
  strip.gain.gain.setValueAtTime(1, 0);
  strip.pan.pan.cancelScheduledValues(0);
  strip.pan.pan.setValueAtTime(0, 0);
  const voices = new Voices({ context: ctx, getProject: () => copy, strip: () => strip, master: () => m.master, output: () => null });
  const note = inst.root || 60;
  const v = voices.note(note, index, ci, 0.005, { duration: Math.min(0.9, seconds - 0.1) });
  if (!v) throw new Error(NO_VOICE);
  const rendered = await ctx.startRendering();
  const pcm = new Float32Array(rendered.getChannelData(0));
  let peak = 0;
  for (let i = 0; i < pcm.length; i++) {
    const a = Math.abs(pcm[i]);
    if (a > peak) peak = a;
  }
  if (peak > 0) {
    const k = 0.85 / peak;
    for (let i = 0; i < pcm.length; i++) pcm[i] *= k;
  }
  return { pcm, rate: BOUNCE_RATE };
}
