// The sound-making half of AudioEngine: one voice per note (synth, sample or
// drum) with its envelope and note effects, notes sent to MIDI, releases,
// the buffer cache and held previews. Installed on AudioEngine.prototype;
// `this` is the engine.
import { clamp } from '../model.js';
import { drumPCM } from './drums.js';
import { parseEffect } from './effects.js';
import { channelAudible } from './graph.js';
import { findSample } from './clips.js';
import { NOTE_OFF, NOTE_ON, PROGRAM_CHANGE, pageNow, send, stampFor } from './midi.js';

const OSC_WAVES = new Set(['sine', 'square', 'sawtooth', 'triangle']);
// Peak amplitude of a full-volume note; leaves headroom for eight channels
// summing into the limiter.
export const VOICE_LEVEL = 0.32;
const ARP_STEP = 0.02;
const ARP_STEPS = 18;
const SLIDE_TIME = 0.12;

function stopQuietly(node, at) {
  try { node.stop(at); } catch { /* already stopped or never started */ }
}

function disconnectQuietly(node) {
  try { node.disconnect(); } catch { /* already disconnected */ }
}

export const voiceMethods = {
  bufferFor(instrument) {
    if (!instrument || !this.ctx) return null;
    if (instrument.type === 'drum') {
      const key = 'drum:' + instrument.wave;
      let buffer = this.buffers.get(key);
      if (!buffer) {
        const pcm = drumPCM(instrument.wave, this.ctx.sampleRate);
        buffer = this.ctx.createBuffer(1, pcm.length, this.ctx.sampleRate);
        buffer.copyToChannel(pcm, 0);
        this.buffers.set(key, buffer);
      }
      return buffer;
    }
    const id = instrument.sampleId;
    if (id == null) return null;
    const sample = findSample(this.getProject(), id);
    if (!sample) return null;
    // Samples never change once in the project, so the cached buffer of an
    // id is always current.
    let buffer = this.buffers.get(id);
    if (!buffer) {
      const frames = sample.channels[0].length;
      buffer = this.ctx.createBuffer(sample.channels.length, frames, sample.rate);
      sample.channels.forEach((data, c) => buffer.copyToChannel(data.subarray(0, frames), c));
      this.buffers.set(id, buffer);
    }
    return buffer;
  },

  voice(note, instrumentIndex, channelIndex, time, duration = null, velocity = 1, effect = '000', monophonic = true) {
    const project = this.getProject();
    const instrument = project.instruments[instrumentIndex] || project.instruments[1];
    const channel = project.channels[channelIndex];
    if (!instrument || !channel) return null;
    // The previous note ends even when this one turns out silent: a note-off,
    // a muted channel or an unplayable note still cuts what was sounding.
    if (monophonic) this.release(this.voices[channelIndex], time);
    if (note === -1) return null;
    if (!channelAudible(project, channel)) return null;

    if (instrument.type === 'midi' || channel.route === 'midi') {
      const v = this.midiNote(
        note,
        velocity,
        instrument.midiChannel != null ? instrument.midiChannel : channel.midiChannel,
        time,
        duration,
        instrument.program != null ? instrument.program : channel.program,
      );
      if (monophonic) this.voices[channelIndex] = v;
      return v;
    }
    if (instrument.type === 'unsupported') return null;

    const ctx = this.ctx;
    if (!this.channels[channelIndex]) this.buildGraph();
    const strip = this.channels[channelIndex];
    const synth = instrument.type === 'synth';
    let source;
    let param;
    let base;
    if (synth) {
      source = ctx.createOscillator();
      source.type = OSC_WAVES.has(instrument.wave) ? instrument.wave : 'triangle';
      base = 440 * Math.pow(2, (note - 69) / 12);
      param = source.frequency;
    } else {
      const buffer = this.bufferFor(instrument);
      if (!buffer) return null;
      source = ctx.createBufferSource();
      source.buffer = buffer;
      base = Math.pow(2, (note - clamp(instrument.root ?? 60, 0, 127)) / 12);
      param = source.playbackRate;
      if (instrument.type === 'sample' && instrument.loop && instrument.loopEnd > instrument.loopStart) {
        source.loop = true;
        source.loopStart = clamp(instrument.loopStart, 0, buffer.duration);
        source.loopEnd = clamp(instrument.loopEnd, 0, buffer.duration);
      }
    }
    // The intrinsic value too: a buffer source's rate is sampled once per
    // render quantum, and before its first event the parameter reads its
    // plain value, so the quantum holding the start would play at rate 1.
    param.value = base;
    param.setValueAtTime(base, time);

    const fx = parseEffect(effect);
    const volume = clamp(instrument.volume ?? 0.7, 0, 1);
    const level = clamp(velocity, 0, 1) * volume * VOICE_LEVEL;
    const attack = Math.max(0.001, instrument.attack || 0.001);
    const decay = Math.max(0.005, instrument.decay || 0.01);
    const sustain = clamp(instrument.sustain ?? 0.65, 0, 1);
    const amp = ctx.createGain();
    amp.gain.value = 0;
    amp.gain.setValueAtTime(0, time);
    amp.gain.linearRampToValueAtTime(level, time + attack);
    if (fx.cmd === 12) {
      // Cxx on the note itself replaces the peak; a synth's decay then runs
      // from there down to the velocity-based sustain.
      amp.gain.setValueAtTime(clamp(fx.param / 64, 0, 1) * volume * VOICE_LEVEL, time + attack);
    }
    if (synth) amp.gain.linearRampToValueAtTime(level * sustain, time + attack + decay);
    source.connect(amp);
    amp.connect(strip.filter);

    if (fx.cmd === 9 && !synth) {
      const buffer = source.buffer;
      const offset = Math.max(0, Math.min(buffer.duration - 0.0001, (fx.param * 256) / buffer.sampleRate));
      source.start(time, offset);
    } else {
      source.start(time);
    }

    // `held` is the level the envelope settles at; volume rows without a
    // note (Axy) step from it, since an AudioParam's value cannot be read
    // ahead of the audio clock.
    const peak = fx.cmd === 12 ? clamp(fx.param / 64, 0, 1) * volume * VOICE_LEVEL : level;
    const held = synth ? level * sustain : peak;
    const v = { source, amp, start: time, release: instrument.release || 0.02, param, base, note, held };
    if (monophonic) this.voices[channelIndex] = v;

    // Note effects, each on the audio clock from the note's start.
    if (fx.cmd === 4 && fx.param) {
      const lfo = ctx.createOscillator();
      lfo.type = 'sine';
      lfo.frequency.value = Math.max(1, fx.x);
      const depth = ctx.createGain();
      depth.gain.value = (base * fx.y) / 96;
      lfo.connect(depth);
      depth.connect(param);
      lfo.start(time);
      v.lfo = lfo;
      v.lfoDepth = depth;
      lfo.onended = () => { disconnectQuietly(lfo); disconnectQuietly(depth); };
    }
    if (fx.cmd === 0 && fx.param) {
      const steps = [0, fx.x, fx.y];
      for (let k = 0; k < ARP_STEPS; k++) param.setValueAtTime(base * Math.pow(2, steps[k % 3] / 12), time + k * ARP_STEP);
      param.setValueAtTime(base, time + ARP_STEPS * ARP_STEP);
    }
    if ((fx.cmd === 1 || fx.cmd === 2) && fx.param) {
      const sign = fx.cmd === 1 ? 1 : -1;
      param.exponentialRampToValueAtTime(base * Math.pow(2, (sign * fx.param) / 24), time + SLIDE_TIME);
    }
    if (fx.cmd === 8) {
      // Stays until the next mix update glides the panner back.
      strip.pan.pan.setValueAtTime(clamp(fx.param / 127.5 - 1, -1, 1), time);
    }
    let length = duration;
    if (fx.cmd === 14 && fx.x === 12) length = Math.max(0.005, fx.y * 0.02);

    if (length != null) this.release(v, time + Math.max(0.005, length));
    source.onended = () => {
      v.ended = true;
      disconnectQuietly(source);
      disconnectQuietly(amp);
      if (v.lfo) stopQuietly(v.lfo, 0);
    };
    return v;
  },

  midiNote(note, velocity, midiChannel, time, duration, program) {
    const output = this.output;
    if (!output) return null;
    const channel = Math.round(clamp(midiChannel, 0, 15));
    const now = pageNow();
    const stamp = stampFor(this.ctx, time, now);
    // The program change goes just before the note so a device that needs a
    // moment to switch sounds still plays the note with the new program.
    if (program != null) {
      if (!send(output, [PROGRAM_CHANGE | channel, Math.round(clamp(program, 0, 127))], Math.max(now, stamp - 1))) return null;
    }
    // Velocity 0 would read as note-off on the device; the quietest note is 1.
    const vel = Math.round(clamp(velocity, 0.01, 1) * 127);
    if (!send(output, [NOTE_ON | channel, note, vel], stamp)) return null;
    const v = { midi: true, output, channel, note, start: time };
    if (duration != null) this.release(v, time + duration);
    return v;
  },

  release(v, time) {
    if (!v || v.ended) return;
    const at = Math.max(v.start, time);
    // A release only ever moves earlier.
    if (v.stopAt != null && v.stopAt <= at) return;
    v.stopAt = at;
    if (v.midi) {
      send(v.output, [NOTE_OFF | v.channel, v.note, 0], stampFor(this.ctx, at));
      return;
    }
    const r = v.release || 0.01;
    try {
      v.amp.gain.cancelScheduledValues(at);
      v.amp.gain.setTargetAtTime(0, at, Math.max(0.003, r / 4));
    } catch { /* the node is gone with its context */ }
    stopQuietly(v.source, at + r + 0.015);
    if (v.lfo) stopQuietly(v.lfo, at + r + 0.02);
  },

  async preview(note, instrumentIndex, channelIndex = 0, duration = 0.5, key = null) {
    await this.init();
    this.buildGraph();
    const v = this.voice(note, instrumentIndex, channelIndex, this.ctx.currentTime + 0.003, duration, 1, '000', false);
    if (key != null && v) this.liveVoices.set(key, v);
    return v;
  },

  releaseLive(key) {
    const v = this.liveVoices.get(key);
    if (v) this.release(v, this.ctx ? this.ctx.currentTime : 0);
    this.liveVoices.delete(key);
  },
};
