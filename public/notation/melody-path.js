// The careful melody tracker. Where the plain tracker takes one pitch per
// frame and cuts notes wherever the rounded pitch changes, this one keeps
// every plausible period of a frame with a probability, finds the most likely
// path of pitches and silences through all frames at once (so a vibrato or a
// glide is one smooth line, not a run of semitone flips), and then cuts that
// line into notes only where the pitch settles somewhere new or the sound
// starts again.

import { differences } from './pitch.js';

// Pitch states a fifth of a semitone apart: fine enough to follow a vibrato.
const BINS_PER_SEMITONE = 5;
// A frame's pitch may drift this many states to the next frame at no cost
// beyond the triangle; a wider step is a leap and pays LEAP.
const DRIFT = 5;
const LEAP = Math.log(0.004);
const STAY_SILENT = Math.log(0.99);
const START_VOICE = Math.log(0.15);
const STOP_VOICE = Math.log(0.15);
const KEEP_VOICE = Math.log(0.99);
const FLOOR = 1e-6;
// Threshold prior of the period choice: thresholds 0.01..1 weighted by a
// beta distribution around 0.2, so a clear first dip wins and an unclear
// frame spreads its belief over its dips.
const THRESHOLDS = (() => {
  const w = [];
  let sum = 0;
  for (let k = 1; k <= 100; k++) {
    const s = k / 100;
    const v = s * (1 - s) ** 8;
    w.push(v);
    sum += v;
  }
  return w.map((v) => v / sum);
})();
// Note cutting: the pitch must sit this many semitones from the note for
// SETTLE seconds before it counts as a new note; the line is smoothed over
// SMOOTH seconds first so that a vibrato (5–7 Hz, under half a semitone
// each way) never reaches the margin.
const MARGIN = 0.6;
const SETTLE = 0.05;
const SMOOTH = 0.05;
// A rise of the level by this many decibels within ONSET_SPAN seconds is a
// new attack, which is how a repeated note of the same pitch is told apart.
const ONSET_DB = 5;
const ONSET_SPAN = 0.06;
const MIN_SECONDS = 0.06;
const ONSET_SLOPE = 1.5;
const ONSET_STEEP = 3;
const REST_DB = 15;
const ONSET_PEAK_DB = 4;
const BRIDGE = 0.25;
const SILENCE_RMS = 0.004;
// A stretch the path left silent that holds one clear period throughout
// (probability at least QUIET_P, drifting under QUIET_DRIFT semitones a
// frame, for QUIET_SECONDS or more) is a quiet note, not silence.
const QUIET_P = 0.6;
const QUIET_DRIFT = 0.3;
const QUIET_SECONDS = 0.1;
// A frame still holds the old note while one of its periods, at least this
// likely, lies within QUIET_DRIFT of where the note's line ended.
const KEEP_P = 0.5;

/** Period candidates of one frame as [{midi, p}] with p summing to at most 1. */
function candidates(frame, rate, minTau, maxTau, a, d) {
  const half = frame.length >> 1;
  differences(frame, half, a, 1, maxTau);
  let sum = 0;
  d[0] = 1;
  for (let t = 1; t <= maxTau; t++) {
    sum += a[t];
    d[t] = sum === 0 ? 1 : (a[t] * t) / sum;
  }
  const dips = [];
  for (let t = minTau; t < maxTau; t++) {
    if (d[t] < d[t - 1] && d[t] <= d[t + 1]) dips.push(t);
  }
  if (!dips.length) return [];
  const mass = new Float64Array(dips.length);
  let lowest = 0;
  for (let i = 1; i < dips.length; i++) if (d[dips[i]] < d[dips[lowest]]) lowest = i;
  THRESHOLDS.forEach((w, k) => {
    const s = (k + 1) / 100;
    const i = dips.findIndex((t) => d[t] < s);
    if (i >= 0) mass[i] += w;
    else mass[lowest] += 0.01 * w;
  });
  const out = [];
  dips.forEach((t, i) => {
    if (!(mass[i] > 1e-4)) return;
    const l = d[t - 1];
    const c = d[t];
    const r = d[t + 1];
    const den = 2 * (2 * c - r - l);
    const shift = den === 0 ? 0 : Math.max(-1, Math.min(1, (r - l) / den));
    out.push({ midi: 69 + 12 * Math.log2(rate / (t + shift) / 440), p: mass[i] });
  });
  return out;
}

/**
 * The most likely pitch line: per frame the pitch in MIDI numbers (with
 * fractions) or null where the path says the frame is silent or unpitched.
 */
function pitchPath(frames, low, states) {
  const count = frames.length;
  const voiced = new Float64Array(states);
  const next = new Float64Array(states);
  const from = new Int32Array(count * (states + 1));
  const emit = new Float64Array(states);
  let silent = 0;
  voiced.fill(-Infinity);
  const tri = [];
  for (let k = 0; k <= DRIFT; k++) tri.push(Math.log((DRIFT + 1 - k) / (DRIFT + 1) ** 2));
  for (let f = 0; f < count; f++) {
    emit.fill(0);
    let pv = 0;
    for (const c of frames[f]) {
      const b = Math.round((c.midi - low) * BINS_PER_SEMITONE);
      if (b < 0 || b >= states) continue;
      emit[b] += c.p;
      pv += c.p;
    }
    const unvoiced = Math.log(Math.max(FLOOR, 1 - Math.min(1, pv)));
    let bestVoiced = -Infinity;
    let bestVoicedAt = 0;
    for (let b = 0; b < states; b++) {
      if (voiced[b] > bestVoiced) {
        bestVoiced = voiced[b];
        bestVoicedAt = b;
      }
    }
    const row = f * (states + 1);
    for (let b = 0; b < states; b++) {
      // A leap from the best state anywhere, a start from silence, or a drift.
      let best = bestVoiced + LEAP;
      let arg = bestVoicedAt;
      const start = silent + START_VOICE;
      if (start > best) {
        best = start;
        arg = states;
      }
      const lo = Math.max(0, b - DRIFT);
      const hi = Math.min(states - 1, b + DRIFT);
      for (let q = lo; q <= hi; q++) {
        const v = voiced[q] + KEEP_VOICE + tri[Math.abs(q - b)];
        if (v > best) {
          best = v;
          arg = q;
        }
      }
      next[b] = best + Math.log(Math.max(FLOOR, emit[b]));
      from[row + b] = arg;
    }
    const stay = silent + STAY_SILENT;
    const stop = bestVoiced + STOP_VOICE;
    from[row + states] = stop > stay ? bestVoicedAt : states;
    silent = Math.max(stay, stop) + unvoiced;
    voiced.set(next);
  }
  // Back through the choices from the best last state.
  let state = states;
  let best = silent;
  for (let b = 0; b < states; b++) {
    if (voiced[b] > best) {
      best = voiced[b];
      state = b;
    }
  }
  const path = new Array(count).fill(null);
  for (let f = count - 1; f >= 0; f--) {
    if (state < states) {
      // The state's own candidate gives the exact pitch; the bin is a fallback.
      const centre = low + state / BINS_PER_SEMITONE;
      let pitch = centre;
      let near = 0.5 / BINS_PER_SEMITONE + 1e-9;
      for (const c of frames[f]) {
        if (Math.abs(c.midi - centre) <= near) {
          near = Math.abs(c.midi - centre);
          pitch = c.midi;
        }
      }
      path[f] = pitch;
    }
    state = from[f * (states + 1) + state];
  }
  return path;
}

function median(values) {
  const s = [...values].sort((x, y) => x - y);
  return s.length ? s[s.length >> 1] : NaN;
}

/**
 * Gives back to the path the quiet notes it left silent. The path pays for a
 * voiced frame with its drift prior as well as the frame's own evidence, so
 * a frame must be very sure of its period to be voiced; a soft note whose
 * period is clear but never certain (a piano's upper string decaying under
 * the next note's attack) would otherwise vanish whole.
 */
function voiceQuietNotes(path, frames, hop, rate) {
  const best = frames.map((list) => list.reduce((b, c) => (!b || c.p > b.p ? c : b), null));
  const least = Math.ceil((QUIET_SECONDS * rate) / hop);
  for (let f = 0; f < path.length;) {
    const clear = (g) => path[g] == null && best[g] && best[g].p >= QUIET_P;
    if (!clear(f)) {
      f++;
      continue;
    }
    let end = f;
    while (end + 1 < path.length && clear(end + 1) && Math.abs(best[end + 1].midi - best[end].midi) < QUIET_DRIFT) end++;
    if (end - f + 1 >= least) for (let g = f; g <= end; g++) path[g] = best[g].midi;
    f = end + 1;
  }
}

/**
 * Notes {midi, start, duration, velocity} of a monophonic recording, times in
 * seconds from the start of `pcm`, as monoTranscribe gives them.
 * `onProgress` (optional) receives 0..1; `options` may set minHz and maxHz.
 */
export function accurateTranscribe(pcm, rate, onProgress, options = {}) {
  const report = typeof onProgress === 'function' ? onProgress : () => {};
  const { minHz = 65, maxHz = 1200 } = options || {};
  const source = ArrayBuffer.isView(pcm) ? pcm : Float32Array.from(pcm || []);
  // About 93 ms per frame and 11.6 ms per step at any rate.
  const size = 2 ** Math.round(Math.log2(rate * 0.093));
  const hop = size >> 3;
  const maxTau = Math.min((size >> 1) - 1, Math.floor(rate / minHz));
  const minTau = Math.max(2, Math.floor(rate / maxHz));
  // Half a window of silence in front, so that the first frame is centred on
  // the first sample and a note sounding from the start has an attack to find.
  const data = new Float32Array(source.length + (size >> 1));
  data.set(source, size >> 1);
  const count = source.length > size ? Math.floor((data.length - size) / hop) + 1 : 0;
  const low = Math.floor(69 + 12 * Math.log2(rate / maxTau / 440)) - 1;
  const states = Math.ceil((69 + 12 * Math.log2(rate / minTau / 440) + 1 - low) * BINS_PER_SEMITONE) + 1;

  const frames = new Array(count);
  // The level near each frame's centre: a short window to time attacks by,
  // and a wider one, steady through a voice's tremolo, to tell attacks by.
  const level = new Float64Array(count);
  const swell = new Float64Array(count);
  const a = new Float64Array(maxTau + 1);
  const d = new Float64Array(maxTau + 1);
  let loudest = 0;
  for (let f = 0; f < count; f++) {
    const frame = data.subarray(f * hop, f * hop + size);
    let energy = 0;
    // The level is read near the frame's centre so that an attack shows at its own time.
    for (let i = (size >> 1) - hop; i < (size >> 1) + hop; i++) energy += frame[i] * frame[i];
    level[f] = Math.sqrt(energy / (2 * hop));
    let around = energy;
    for (let i = (size >> 1) - 2 * hop; i < (size >> 1) - hop; i++) around += frame[i] * frame[i] + frame[i + 3 * hop] * frame[i + 3 * hop];
    swell[f] = Math.sqrt(around / (4 * hop));
    let whole = 0;
    for (let i = 0; i < size; i++) whole += frame[i] * frame[i];
    const rms = Math.sqrt(whole / size);
    loudest = Math.max(loudest, rms);
    frames[f] = rms >= SILENCE_RMS ? candidates(frame, rate, minTau, maxTau, a, d) : [];
    if ((f + 1) % 200 === 0) report((0.8 * f) / count);
  }
  const path = pitchPath(frames, low, states);
  voiceQuietNotes(path, frames, hop, rate);
  report(0.9);

  const secondsOf = (f) => (f * hop) / rate;
  const smoothSpan = Math.max(1, Math.round((SMOOTH * rate) / hop / 2));
  const settle = Math.max(1, Math.round((SETTLE * rate) / hop));
  const onsetSpan = Math.max(1, Math.round((ONSET_SPAN * rate) / hop));
  const db = Array.from(level, (v) => 20 * Math.log10(v + 1e-9));
  const wide = Array.from(swell, (v) => 20 * Math.log10(v + 1e-9));
  // The rise into frame f over the span before it, and where it began.
  const attack = (f) => {
    let least = Infinity;
    let at = f;
    for (let g = Math.max(0, f - onsetSpan); g < f; g++) {
      if (wide[g] < least) {
        least = wide[g];
        at = g;
      }
    }
    return { rise: wide[f] - least, at };
  };

  const parts = [];
  let joined = null;
  // The part about to be finished began where the pitch moved, with no attack of its own.
  let parting = false;
  // The part about to be finished was cut off by a new attack in the level,
  // which lies a little after the cut (the cut is where the level was lowest).
  let struck = false;
  const finish = (first, last) => {
    const pitches = [];
    // The attack's first frames are often off pitch; the note is what follows.
    const skip = last - first > 6 ? 2 : 0;
    for (let f = first + skip; f <= last; f++) if (path[f] != null) pitches.push(path[f]);
    const moved = parting;
    const hit = struck;
    parting = false;
    struck = false;
    if (!pitches.length) return;
    let peak = 0;
    for (let f = first; f <= last; f++) peak = Math.max(peak, level[f]);
    const midi = Math.round(median(pitches));
    const before = parts[parts.length - 1];
    // A pitch that wandered off and came back (a wide vibrato, a scoop) is the same note.
    if (moved && before && before.midi === midi && before.last + 1 >= first) {
      before.last = last;
      before.peak = Math.max(before.peak, peak);
      return;
    }
    parts.push({ first, last, midi, peak, joined, held, hit });
    joined = null;
  };

  const bridge = Math.round((BRIDGE * rate) / hop);
  let lastEnd = -Infinity;
  let held = null;
  let f = 0;
  while (f < count) {
    if (path[f] == null) {
      f++;
      continue;
    }
    // A short unpitched stretch between two notes is where their sounds
    // overlap (a legato change, a reverberant room): the new note began
    // where the old pitch was lost.
    joined = f - lastEnd <= bridge ? lastEnd : null;
    // The old pitch may still be the frames' likely period for a while
    // after the path fell silent; an attack right where it stops is the new
    // note's start.
    held = lastEnd;
    if (joined != null) {
      const still = (g) => frames[g].some((c) => c.p >= KEEP_P && Math.abs(c.midi - path[lastEnd]) < QUIET_DRIFT);
      while (held + 1 < f && still(held + 1)) held++;
    }
    let end = f;
    while (end + 1 < count && path[end + 1] != null) end++;
    // One voiced stretch [f, end]: smoothed line, then cuts.
    const smooth = [];
    for (let g = f; g <= end; g++) {
      const win = [];
      for (let h = Math.max(f, g - smoothSpan); h <= Math.min(end, g + smoothSpan); h++) win.push(path[h]);
      smooth.push(median(win));
    }
    let first = f;
    let sum = 0;
    let n = 0;
    let away = 0;
    let peak = -Infinity;
    for (let g = f; g <= end; g++) {
      const s = smooth[g - f];
      const centre = n ? sum / n : s;
      // A note's own attack is still rising for a while; only a rise that
      // starts well after the note began is a new one, and only one that
      // comes back near the note's loudest (a sung or bowed note swells and
      // fades within itself by as much).
      const rise = g - first > 2 * onsetSpan ? attack(g) : null;
      if (rise && rise.rise >= ONSET_DB && rise.at > first + onsetSpan && wide[g] >= peak - ONSET_PEAK_DB) {
        finish(first, rise.at);
        struck = true;
        first = rise.at + 1;
        sum = 0;
        n = 0;
        away = 0;
        peak = wide[g];
      } else if (Math.abs(s - centre) > MARGIN) {
        away++;
        if (away >= settle) {
          const cut = g - away + 1;
          finish(first, cut - 1);
          parting = true;
          first = cut;
          sum = 0;
          n = 0;
          for (let h = cut; h <= g; h++) {
            sum += smooth[h - f];
            n++;
          }
          away = 0;
        }
        continue;
      } else {
        away = 0;
      }
      peak = Math.max(peak, wide[g]);
      sum += s;
      n++;
    }
    finish(first, end);
    lastEnd = end;
    f = end + 1;
  }
  // A frame shows the new pitch only once most of its window holds the new
  // note, so the pitch line starts late. The attack is found in the level
  // just before (its steepest rise), or, for a note that slides in without
  // one, half a window is taken back.
  const back = Math.round((1.5 * size) / hop);
  // Each part's start in seconds, and whether it only bridged a gap in the
  // pitch line (no rest, no attack of its own).
  const starts = parts.map((part, i) => {
    const floor = Math.max(1, i ? parts[i - 1].first + 3 : 1, part.first - back);
    // A note reached by a slur from the note before, with no gap in the
    // line, has no attack to time it by: the level dips and swells with the
    // bow or breath, later than the change. Its pitch began to move where
    // the line last turned towards it, but no further back than where it
    // left the old note's centre (else a vibrato swinging the same way would
    // take the start back half a swing), and the frame there already holds
    // a quarter window of the new note.
    const prev = parts[i - 1];
    if (prev && part.joined == null && prev.last + 1 >= part.first && prev.midi !== part.midi) {
      const sign = Math.sign(part.midi - prev.midi);
      const centre = median(path.slice(prev.first, prev.last + 1).filter((x) => x != null));
      let g = part.first;
      while (g - 1 > floor && (path[g] - path[g - 1]) * sign > 0 && (path[g - 1] - centre) * sign > 0) g--;
      return { time: secondsOf(g) - size / rate / 4, bridged: false };
    }
    let steepest = 0;
    let at = -1;
    const to = part.hit ? Math.min(part.last, part.first + onsetSpan) : part.first;
    for (let g = floor; g <= to; g++) {
      if (db[g] - db[g - 1] > steepest) {
        steepest = db[g] - db[g - 1];
        at = g;
      }
    }
    // After a gap the sound changed where the old pitch was lost; a rise
    // later in the gap is the new note's swell, not its start. A gap that
    // falls silent is a real rest, and the attack after it counts.
    if (part.joined != null) {
      let hollow = Infinity;
      for (let g = part.joined; g <= part.first; g++) hollow = Math.min(hollow, db[g]);
      const rest = db[part.first] - hollow >= REST_DB;
      const early = steepest >= ONSET_STEEP && at <= part.held + 1;
      if (!rest && !early) return { time: secondsOf(part.joined) - size / rate / 4, bridged: true };
    }
    if (steepest >= ONSET_SLOPE) return { time: secondsOf(at) - hop / rate, bridged: false };
    return { time: secondsOf(part.first) - size / rate / 2, bridged: false };
  });
  // A held note whose pitch line broke off for a moment is one note.
  const kept = [];
  parts.forEach((part, i) => {
    const before = kept[kept.length - 1];
    if (before && starts[i].bridged && before.part.midi === part.midi) {
      before.part = { ...before.part, last: part.last, peak: Math.max(before.part.peak, part.peak) };
    } else {
      kept.push({ part, start: starts[i].time });
    }
  });
  const notes = [];
  kept.forEach(({ part, start: from }, i) => {
    const start = Math.max(0, from);
    let end = secondsOf(part.last) + size / rate / 4;
    if (i + 1 < kept.length) end = Math.min(end, kept[i + 1].start);
    if (end - start < MIN_SECONDS) return;
    notes.push({
      midi: part.midi,
      start,
      duration: end - start,
      velocity: Math.min(1, Math.max(0.2, loudest ? part.peak / loudest : 0.2)),
    });
  });
  report(1);
  return notes;
}
