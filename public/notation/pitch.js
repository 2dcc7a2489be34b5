// YIN fundamental-frequency estimate of one audio frame.

/**
 * Returns {hz, midi, confidence, rms} for a frame (any array of samples), or
 * null when the frame is too quiet or has no clear period between minHz and
 * maxHz. Only the first half of the frame is compared against shifted copies,
 * so the frame must be at least twice the longest period searched.
 */
export function yinPitch(frame, rate, minHz = 65, maxHz = 1200, threshold = 0.18) {
  const size = frame.length;
  const half = Math.floor(size / 2);
  const maxTau = Math.min(half - 1, Math.floor(rate / minHz));
  const minTau = Math.max(2, Math.floor(rate / maxHz));

  let energy = 0;
  for (let i = 0; i < size; i++) energy += frame[i] * frame[i];
  const rms = Math.sqrt(energy / size);
  if (!(rms >= 0.005)) return null;
  if (maxTau <= minTau) return null;

  // Cumulative-mean-normalised difference. d(tau) is computed lag by lag;
  // the sum of squares is taken directly for each lag (no FFT shortcut), so
  // the figures are exact to the sample values and easy to reason about.
  const d = new Float64Array(maxTau + 1);
  d[0] = 1;
  let running = 0;
  for (let tau = 1; tau <= maxTau; tau++) {
    let a = 0;
    for (let i = 0; i < half; i++) {
      const diff = frame[i] - frame[i + tau];
      a += diff * diff;
    }
    running += a;
    d[tau] = running === 0 ? 1 : (a * tau) / running;
  }

  let tau = -1;
  for (let t = minTau; t < maxTau; t++) {
    if (d[t] < threshold) {
      tau = t;
      while (tau + 1 < maxTau && d[tau + 1] < d[tau]) tau++;
      break;
    }
  }
  if (tau < 0) return null;

  const l = d[tau - 1];
  const c = d[tau];
  const r = d[tau + 1];
  const den = 2 * (2 * c - r - l);
  let shift = den === 0 ? 0 : (r - l) / den;
  if (shift < -1) shift = -1;
  else if (shift > 1) shift = 1;
  const hz = rate / (tau + shift);
  return { hz, midi: 69 + 12 * Math.log2(hz / 440), confidence: 1 - c, rms };
}
