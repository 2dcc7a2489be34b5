// Melody transcription: YIN pitch frame by frame, a short median to mend
// single dropouts, then cutting the pitch track into notes.

import { yinPitch } from './pitch.js';

const FRAME = 1024;
const HOP = 256;
const MAX_GAP = 2;
const MIN_SECONDS = 0.07;
const LEAD = 0.025;

/**
 * Notes {midi, start, duration, velocity} of a monophonic recording, times in
 * seconds from the start of `pcm`. `onProgress` (optional) receives 0..1.
 * `options` may set minHz, maxHz and threshold for the pitch tracker.
 */
export function monoTranscribe(pcm, rate, onProgress, options = {}) {
  const report = typeof onProgress === 'function' ? onProgress : () => {};
  const { minHz = 65, maxHz = 1200, threshold = 0.18 } = options || {};
  // Frames are taken as views, so a plain array is copied into a typed one once.
  const data = ArrayBuffer.isView(pcm) ? pcm : Float32Array.from(pcm || []);
  const length = data.length;

  // Frame positions are kept in samples (centre = start + FRAME/2) and turned
  // into seconds only when a note is finished, so durations such as exactly
  // 0.07 s are not lost to rounding in the minimum-length test.
  const count = length > FRAME ? Math.floor((length - FRAME - 1) / HOP) + 1 : 0;
  const raw = new Array(count);
  const amp = new Float64Array(count);
  for (let f = 0; f < count; f++) {
    const start = f * HOP;
    const est = yinPitch(data.subarray(start, start + FRAME), rate, minHz, maxHz, threshold);
    raw[f] = est ? Math.round(est.midi) : null;
    amp[f] = est ? est.rms : 0;
    if ((f + 1) % 100 === 0) report(start / length);
  }

  // Three-frame median over the frames that have a pitch.
  const track = new Array(count);
  for (let f = 0; f < count; f++) {
    const near = [];
    for (let g = f - 1; g <= f + 1; g++) {
      if (g >= 0 && g < count && raw[g] != null) near.push(raw[g]);
    }
    if (near.length >= 2) {
      near.sort((a, b) => a - b);
      track[f] = near[near.length >> 1];
    } else {
      track[f] = raw[f];
    }
  }

  const notes = [];
  const finish = (note, endSample) => {
    const samples = endSample - note.from;
    const duration = samples / rate;
    if (duration < MIN_SECONDS) return;
    const start = note.from / rate;
    notes.push({
      midi: note.midi,
      start: Math.max(0, start - LEAD),
      duration,
      velocity: Math.min(1, Math.max(0.2, note.amp * 5)),
    });
  };

  let current = null;
  let gap = 0;
  for (let f = 0; f < count; f++) {
    const centre = f * HOP + FRAME / 2;
    const n = track[f];
    if (n == null) {
      if (current) {
        gap++;
        if (gap > MAX_GAP) {
          finish(current, centre - gap * HOP);
          current = null;
          gap = 0;
        }
      }
    } else if (current && current.midi === n) {
      if (amp[f] > current.amp) current.amp = amp[f];
      gap = 0;
    } else {
      if (current) finish(current, centre);
      current = { midi: n, from: centre, amp: amp[f] };
      gap = 0;
    }
  }
  if (current) finish(current, length);
  report(1);
  return notes;
}
