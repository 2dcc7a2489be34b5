// Notes from the polyphonic model's activations: the model package's own note
// extraction (onsets inferred from the frames too, notes grown from onset
// peaks, then the strongest energy left grown into notes until none is above
// the frame threshold), computed the same way step by step and with the same
// arithmetic, so that it gives the very same events.
//
// The package finds each next strongest cell by scanning the whole remaining
// map, once per note it adds that way; on a minute of audio that is hundreds
// of scans of 5 000 × 88 cells and took a good part of the analysis. Here each
// frame keeps its own maximum, refreshed only for the frames a note cleared,
// so that a scan looks at one number per frame.

const MIDI_OFFSET = 21;
const ENERGY_TOLERANCE = 11; // frames below the threshold that end a note

// The last index of the row's largest value, as the package's argMax.
function lastArgMax(row, from, n) {
  let best = 0;
  for (let c = 1; c < n; c++) if (!(row[from + best] > row[from + c])) best = c;
  return best;
}

// frames, onsets: rows per frame of 88 values (keys from A0). Answers
// { startFrame, durationFrames, pitchMidi, amplitude } in the package's order.
export function notesFromActivations(frames, onsets, onsetThresh, frameThresh, minNoteLen) {
  const nFrames = frames.length;
  if (nFrames === 0) return [];
  const nBins = frames[0].length;
  const top = nBins - 1;
  const size = nFrames * nBins;
  const F = new Float64Array(size);
  const O = new Float64Array(size);
  for (let r = 0; r < nFrames; r++) {
    F.set(frames[r], r * nBins);
    O.set(onsets[r], r * nBins);
  }

  // Onsets inferred from the frames: the rise over one and over two frames
  // (the smaller), none in the first two frames, scaled to the onsets' peak.
  const diff = new Float64Array(size);
  let onsetMax = 0;
  let diffMax = 0;
  for (let i = 0; i < size; i++) onsetMax = Math.max(onsetMax, O[i]);
  for (let r = 2; r < nFrames; r++) {
    for (let c = 0, i = r * nBins; c < nBins; c++, i++) {
      const v = Math.max(Math.min(F[i] - F[i - nBins], F[i] - F[i - 2 * nBins]), 0);
      diff[i] = v;
      diffMax = Math.max(diffMax, v);
    }
  }
  const inferred = new Float64Array(size);
  for (let i = 0; i < size; i++) inferred[i] = Math.max(O[i], (onsetMax * diff[i]) / diffMax);

  const remaining = F.slice();
  const clear = (r, f) => {
    const i = r * nBins + f;
    remaining[i] = 0;
    if (f < top) remaining[i + 1] = 0;
    if (f > 0) remaining[i - 1] = 0;
  };
  const amplitude = (f, start, end) => {
    let sum = 0;
    for (let r = start; r < end; r++) sum += F[r * nBins + f];
    return sum / (end - start);
  };
  const events = [];

  // Notes from the onset peaks (a cell above both neighbouring frames), the
  // last frame and highest key first.
  const isPeak = (r, c) => {
    const v = inferred[r * nBins + c];
    return (r === 0 || v > inferred[(r - 1) * nBins + c]) && (r === nFrames - 1 || v > inferred[(r + 1) * nBins + c]);
  };
  for (let start = nFrames - 1; start >= 0; start--) {
    for (let f = top; f >= 0; f--) {
      const peak = isPeak(start, f) ? inferred[start * nBins + f] : 0;
      if (!(peak > onsetThresh) || start >= nFrames - 1) continue;
      let i = start + 1;
      let k = 0;
      while (i < nFrames - 1 && k < ENERGY_TOLERANCE) {
        k = remaining[i * nBins + f] < frameThresh ? k + 1 : 0;
        i += 1;
      }
      i -= k;
      if (i - start <= minNoteLen) continue;
      for (let j = start; j < i; ++j) clear(j, f);
      events.push({ startFrame: start, durationFrames: i - start, pitchMidi: f + MIDI_OFFSET, amplitude: amplitude(f, start, i) });
    }
  }

  // Then the strongest energy left, grown both ways, until none is above the
  // threshold. Ties go where the package's scan puts them: the first frame,
  // the last key.
  const rowMax = new Float64Array(nFrames);
  const rowArg = new Int32Array(nFrames);
  const refresh = (from, to) => {
    for (let r = Math.max(0, from); r <= Math.min(nFrames - 1, to); r++) {
      const c = lastArgMax(remaining, r * nBins, nBins);
      rowArg[r] = c;
      rowMax[r] = remaining[r * nBins + c];
    }
  };
  refresh(0, nFrames - 1);
  for (;;) {
    let globalMax = 0;
    let mid = 0;
    let f = 0;
    let best = remaining[0];
    for (let r = 0; r < nFrames; r++) {
      const v = rowMax[r];
      globalMax = Math.max(globalMax, v);
      if (v > best) {
        best = v;
        mid = r;
        f = rowArg[r];
      }
    }
    if (!(globalMax > frameThresh)) break;
    remaining[mid * nBins + f] = 0;
    let i = mid + 1;
    let k = 0;
    while (i < nFrames - 1 && k < ENERGY_TOLERANCE) {
      k = remaining[i * nBins + f] < frameThresh ? k + 1 : 0;
      clear(i, f);
      i += 1;
    }
    const changedTo = i - 1;
    const end = i - 1 - k;
    i = mid - 1;
    k = 0;
    while (i > 0 && k < ENERGY_TOLERANCE) {
      k = remaining[i * nBins + f] < frameThresh ? k + 1 : 0;
      clear(i, f);
      i -= 1;
    }
    const start = i + 1 + k;
    refresh(i + 1, Math.max(mid, changedTo));
    if (end - start <= minNoteLen) continue;
    events.push({ startFrame: start, durationFrames: end - start, pitchMidi: f + MIDI_OFFSET, amplitude: amplitude(f, start, end) });
  }
  return events;
}
