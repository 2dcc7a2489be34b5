// The voice layer: everything the engine makes sound on its context. One
// voice per note (synth, sample or drum) with its envelope and note effects,
// notes sent to MIDI, releases, a row's cells turned into notes and volume
// steps, the metronome's clicks, the song's audio clips, held previews and
// the buffer cache. The scheduler decides when; this layer decides how.
//
// A voice record: `{ source, amp, start, release, param, base, note, held,
// lastEvent }` for audio, `{ midi, output, channel, note, start }` for MIDI;
// `stopAt` is set once it is released and `ended` once its source ended.
import { FX, FX_E, cellEffect, clamp, inRange, parseEffect } from '../model.js';
import { drumPCM } from './drum-synth.js';
import { framesFor } from './frames.js';
import { channelAudible } from './graph.js';
import { findSample, startClip } from './clips.js';
import { NOTE_OFF, NOTE_ON, PROGRAM_CHANGE, pageNow, panic, send, stampFor } from './midi-out.js';

const OSC_WAVES = new Set(['sine', 'square', 'sawtooth', 'triangle']);
// Peak amplitude of a full-volume note; leaves headroom for eight channels
// summing into the limiter.
export const VOICE_LEVEL = 0.32;
const ARP_STEP = 0.02;
const ARP_STEPS = 18;
const SLIDE_TIME = 0.12;
const ROW_AMP = 0.25; // Cxx on a row without a note: 64 maps to this level

function stopQuietly(node, at) {
  try { node.stop(at); } catch { /* already stopped or never started */ }
}

function disconnectQuietly(node) {
  try { node.disconnect(); } catch { /* already disconnected */ }
}

export class Voices {
  #ctx;
  #getProject;
  #strip;
  #master;
  #output;
  // Each channel's sounding note: a new row's note ends it.
  #channels = [];
  // Previews held by a key (keyboard, pointer, MIDI) until that key lets go.
  #held = new Map();
  #buffers = new Map();
  #clipSources = [];

  // `strip(c)` gives channel c's strip (the graph builds what is missing),
  // `master()` the master gain, `output()` the MIDI port or null.
  constructor({ context, getProject, strip, master, output }) {
    this.#ctx = context;
    this.#getProject = getProject;
    this.#strip = strip;
    this.#master = master;
    this.#output = output;
  }

  bufferFor(instrument) {
    if (!instrument) return null;
    const ctx = this.#ctx;
    if (instrument.type === 'drum') {
      const key = 'drum:' + instrument.wave;
      let buffer = this.#buffers.get(key);
      if (!buffer) {
        const rate = ctx.sampleRate;
        const pcm = framesFor(key, rate, () => drumPCM(instrument.wave, rate));
        buffer = ctx.createBuffer(1, pcm.length, ctx.sampleRate);
        buffer.copyToChannel(pcm, 0);
        this.#buffers.set(key, buffer);
      }
      return buffer;
    }
    const id = instrument.sampleId;
    if (id == null) return null;
    const sample = findSample(this.#getProject(), id);
    if (!sample) return null;
    // Samples never change once in the project, so the cached buffer of an
    // id is always current.
    let buffer = this.#buffers.get(id);
    if (!buffer) {
      const frames = sample.channels[0].length;
      buffer = ctx.createBuffer(sample.channels.length, frames, sample.rate);
      sample.channels.forEach((data, c) => buffer.copyToChannel(data.subarray(0, frames), c));
      this.#buffers.set(id, buffer);
    }
    return buffer;
  }

  // Decoded sample buffers are keyed by sample id; a new project may reuse
  // none of them.
  clearBuffers() {
    this.#buffers.clear();
  }

  // The note channel `channelIndex` is sounding, if any.
  current(channelIndex) {
    return this.#channels[channelIndex] || null;
  }

  // One note at `time` on the audio clock. `duration` null holds it until
  // released; `effect` is the cell's effect text; a monophonic note is the
  // channel's current note and ends the one before. Returns the voice, or
  // null when nothing sounds.
  note(note, instrumentIndex, channelIndex, time, { duration = null, velocity = 1, effect = '000', monophonic = true } = {}) {
    const project = this.#getProject();
    const instrument = project.instruments[instrumentIndex] || project.instruments[1];
    const channel = project.channels[channelIndex];
    if (!instrument || !channel) return null;
    // The previous note ends even when this one turns out silent: a note-off,
    // a muted channel or an unplayable note still cuts what was sounding.
    if (monophonic) this.release(this.#channels[channelIndex], time);
    if (note === -1) return null;
    if (!channelAudible(project, channel)) return null;

    if (instrument.type === 'midi' || channel.route === 'midi') {
      const v = this.#midiNote(
        note,
        velocity,
        instrument.midiChannel != null ? instrument.midiChannel : channel.midiChannel,
        time,
        duration,
        instrument.program != null ? instrument.program : channel.program,
      );
      if (monophonic) this.#channels[channelIndex] = v;
      return v;
    }
    if (instrument.type === 'unsupported') return null;

    const ctx = this.#ctx;
    const strip = this.#strip(channelIndex);
    const synth = instrument.type === 'synth';
    // Start values go in through the constructors: a value set afterwards
    // is an automation event of its own, and every event costs the page
    // thread a lock shared with the audio thread. For a buffer source the
    // rate must be right before the note too, since it is read once per
    // render quantum and the quantum holding the start would play at rate 1.
    let source;
    let base;
    if (synth) {
      base = 440 * Math.pow(2, (note - 69) / 12);
      source = new OscillatorNode(ctx, { type: OSC_WAVES.has(instrument.wave) ? instrument.wave : 'triangle', frequency: base });
    } else {
      const buffer = this.bufferFor(instrument);
      if (!buffer) return null;
      base = Math.pow(2, (note - clamp(instrument.root ?? 60, 0, 127)) / 12);
      const options = { buffer, playbackRate: base };
      if (instrument.type === 'sample' && instrument.loop && instrument.loopEnd > instrument.loopStart) {
        options.loop = true;
        options.loopStart = clamp(instrument.loopStart, 0, buffer.duration);
        options.loopEnd = clamp(instrument.loopEnd, 0, buffer.duration);
      }
      source = new AudioBufferSourceNode(ctx, options);
    }
    const param = synth ? source.frequency : source.playbackRate;

    const fx = parseEffect(effect);
    const volume = clamp(instrument.volume ?? 0.7, 0, 1);
    const level = clamp(velocity, 0, 1) * volume * VOICE_LEVEL;
    const attack = Math.max(0.001, instrument.attack || 0.001);
    const decay = Math.max(0.005, instrument.decay || 0.01);
    const sustain = clamp(instrument.sustain ?? 0.65, 0, 1);
    const amp = new GainNode(ctx, { gain: 0 });
    amp.gain.setValueAtTime(0, time);
    amp.gain.linearRampToValueAtTime(level, time + attack);
    if (fx.cmd === FX.VOLUME) {
      // Cxx on the note itself replaces the peak; a synth's decay then runs
      // from there down to the velocity-based sustain.
      amp.gain.setValueAtTime(clamp(fx.param / 64, 0, 1) * volume * VOICE_LEVEL, time + attack);
    }
    if (synth) amp.gain.linearRampToValueAtTime(level * sustain, time + attack + decay);
    source.connect(amp);
    amp.connect(strip.filter);

    if (fx.cmd === FX.SAMPLE_OFFSET && !synth) {
      const buffer = source.buffer;
      const offset = Math.max(0, Math.min(buffer.duration - 0.0001, (fx.param * 256) / buffer.sampleRate));
      source.start(time, offset);
    } else {
      source.start(time);
    }

    // `held` is the level the envelope settles at; volume rows without a
    // note (Axy) step from it, since an AudioParam's value cannot be read
    // ahead of the audio clock.
    const peak = fx.cmd === FX.VOLUME ? clamp(fx.param / 64, 0, 1) * volume * VOICE_LEVEL : level;
    const held = synth ? level * sustain : peak;
    // lastEvent: the latest amplitude event, so a release after it needs no cancel.
    const lastEvent = time + attack + (synth ? decay : 0);
    const v = { source, amp, start: time, release: instrument.release || 0.02, param, base, note, held, lastEvent };
    if (monophonic) this.#channels[channelIndex] = v;

    // Note effects, each on the audio clock from the note's start.
    if (fx.cmd === FX.VIBRATO && fx.param) {
      const lfo = new OscillatorNode(ctx, { type: 'sine', frequency: Math.max(1, fx.x) });
      const depth = new GainNode(ctx, { gain: (base * fx.y) / 96 });
      lfo.connect(depth);
      depth.connect(param);
      lfo.start(time);
      v.lfo = lfo;
      v.lfoDepth = depth;
      lfo.onended = () => { disconnectQuietly(lfo); disconnectQuietly(depth); };
    }
    // Pitch automation is anchored at the note time, so that ramps run from
    // the note's start and not from the moment it was scheduled.
    if ((fx.cmd <= 2) && fx.param) param.setValueAtTime(base, time);
    if (fx.cmd === FX.ARPEGGIO && fx.param) {
      const steps = [0, fx.x, fx.y];
      for (let k = 0; k < ARP_STEPS; k++) param.setValueAtTime(base * Math.pow(2, steps[k % 3] / 12), time + k * ARP_STEP);
      param.setValueAtTime(base, time + ARP_STEPS * ARP_STEP);
    }
    if ((fx.cmd === FX.SLIDE_UP || fx.cmd === FX.SLIDE_DOWN) && fx.param) {
      const sign = fx.cmd === FX.SLIDE_UP ? 1 : -1;
      param.exponentialRampToValueAtTime(base * Math.pow(2, (sign * fx.param) / 24), time + SLIDE_TIME);
    }
    if (fx.cmd === FX.PAN) {
      // Stays until the next mix update glides the panner back.
      strip.pan.pan.setValueAtTime(clamp(fx.param / 127.5 - 1, -1, 1), time);
    }
    let length = duration;
    if (fx.cmd === FX.EXTENDED && fx.x === FX_E.NOTE_CUT) length = Math.max(0.005, fx.y * 0.02);

    if (length != null) this.release(v, time + Math.max(0.005, length));
    source.onended = () => {
      v.ended = true;
      disconnectQuietly(source);
      disconnectQuietly(amp);
      if (v.lfo) stopQuietly(v.lfo, 0);
    };
    return v;
  }

  #midiNote(note, velocity, midiChannel, time, duration, program) {
    const output = this.#output();
    if (!output) return null;
    const channel = Math.round(clamp(midiChannel, 0, 15));
    const now = pageNow();
    const stamp = stampFor(this.#ctx, time, now);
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
  }

  release(v, time) {
    if (!v || v.ended) return;
    const at = Math.max(v.start, time);
    // A release only ever moves earlier.
    if (v.stopAt != null && v.stopAt <= at) return;
    v.stopAt = at;
    if (v.midi) {
      send(v.output, [NOTE_OFF | v.channel, v.note, 0], stampFor(this.#ctx, at));
      return;
    }
    const r = v.release || 0.01;
    try {
      if (!(at > v.lastEvent)) v.amp.gain.cancelScheduledValues(at);
      v.amp.gain.setTargetAtTime(0, at, Math.max(0.003, r / 4));
      v.lastEvent = at;
    } catch { /* the node is gone with its context */ }
    stopQuietly(v.source, at + r + 0.015);
    if (v.lfo) stopQuietly(v.lfo, at + r + 0.02);
  }

  // One timed row at `at`: each cell's note (delayed by EDx, at most to just
  // before the next row), or its volume step on the note already sounding.
  playRow(row, at) {
    const cells = row.cells || [];
    for (let c = 0; c < cells.length; c++) {
      const cell = cells[c];
      if (!cell) continue;
      const effect = cellEffect(cell);
      const fx = parseEffect(effect);
      if (cell.n != null) {
        const delay = fx.cmd === FX.EXTENDED && fx.x === FX_E.NOTE_DELAY ? fx.y * row.tick : 0;
        const duration = cell.d > 0 ? row.dt * cell.d : null;
        const velocity = (cell.v != null ? cell.v : 64) / 64;
        this.note(cell.n, cell.i || 1, c, at + Math.min(delay, 0.95 * row.dt), { duration, velocity, effect });
        continue;
      }
      if (fx.cmd !== FX.VOLUME && fx.cmd !== FX.VOLUME_SLIDE) continue;
      const v = this.#channels[c];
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

  click(time, accent) {
    const ctx = this.#ctx;
    const osc = ctx.createOscillator();
    osc.type = 'sine';
    osc.frequency.value = accent ? 1500 : 1000;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.035, time);
    gain.gain.exponentialRampToValueAtTime(0.0001, time + 0.035);
    osc.connect(gain);
    gain.connect(this.#master());
    osc.start(time);
    osc.stop(time + 0.04);
    osc.onended = () => {
      osc.disconnect();
      gain.disconnect();
    };
  }

  // The song's clips for a pass that began at `passStart` on the audio
  // clock; `offset` is the song time at which this pass begins: a clip that
  // began earlier starts now, part-way into its audio.
  startClips(passStart, offset = 0) {
    this.#clipSources = [];
    const project = this.#getProject();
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
      this.#clipSources.push(startClip(this.#ctx, this.#master(), buffer, clip, passStart + offset, start));
    }
  }

  // Every channel's note ends at `time` (a song's notes without a length
  // end with the song).
  endNotes(time) {
    for (const v of this.#channels) this.release(v, time);
  }

  // Everything stops now: channel notes, held previews, clips, and the MIDI
  // port gets its panic.
  silence() {
    const now = this.#ctx.currentTime;
    this.endNotes(now);
    this.releaseHeld(now);
    for (const s of this.#clipSources) {
      try { s.stop(); } catch { /* never started or already stopped */ }
    }
    this.#channels = [];
    const output = this.#output();
    if (output) panic(output);
  }

  // A preview held under `key` until `releaseKey(key)`; a key pressed again
  // before its release (a repeated MIDI note-on) first lets go of its sound,
  // which would otherwise stay held with nothing left to release it.
  hold(key, note, instrumentIndex, channelIndex, time, duration) {
    if (this.#held.has(key)) this.release(this.#held.get(key), time);
    const v = this.note(note, instrumentIndex, channelIndex, time, { duration, monophonic: false });
    if (v) this.#held.set(key, v);
    else this.#held.delete(key);
    return v;
  }

  releaseKey(key, time) {
    this.release(this.#held.get(key), time);
    this.#held.delete(key);
  }

  releaseHeld(time) {
    for (const v of this.#held.values()) this.release(v, time);
    this.#held.clear();
  }

  heldKeys() {
    return [...this.#held.keys()];
  }
}
