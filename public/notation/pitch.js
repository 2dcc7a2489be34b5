// YIN fundamental-frequency estimate of one audio frame.

// Raw differences a(t) = sum over i < half of (x[i] - x[i + t])^2 for the lags
// from..to. Four lags share one pass over the frame (each keeps its own sum,
// added in the same order as a lag-by-lag loop, so the values are identical).
export function differences(frame, half, a, from, to) {
  let t = from;
  for (; t + 3 <= to; t += 4) {
    let s0 = 0;
    let s1 = 0;
    let s2 = 0;
    let s3 = 0;
    for (let i = 0; i < half; i++) {
      const x = frame[i];
      const d0 = x - frame[i + t];
      const d1 = x - frame[i + t + 1];
      const d2 = x - frame[i + t + 2];
      const d3 = x - frame[i + t + 3];
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    a[t] = s0;
    a[t + 1] = s1;
    a[t + 2] = s2;
    a[t + 3] = s3;
  }
  for (; t <= to; t++) {
    let s = 0;
    for (let i = 0; i < half; i++) {
      const diff = frame[i] - frame[i + t];
      s += diff * diff;
    }
    a[t] = s;
  }
}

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

  // Cumulative-mean-normalised difference d(t) = a(t) * t / (a(1) + ... + a(t)).
  // Each lag needs only the lags before it, so lags are worked out in small
  // blocks as the search reaches them and the work stops just past the chosen
  // minimum: a high voice costs a few dozen lags instead of all of them, and
  // every value is the same as when all lags are computed first.
  const a = new Float64Array(maxTau + 1);
  const sum = new Float64Array(maxTau + 1);
  const d = new Float64Array(maxTau + 1);
  d[0] = 1;
  let done = 0;
  const reach = (want) => {
    const to = Math.min(maxTau, Math.max(want, done + 4));
    differences(frame, half, a, done + 1, to);
    for (let t = done + 1; t <= to; t++) {
      sum[t] = sum[t - 1] + a[t];
      d[t] = sum[t] === 0 ? 1 : (a[t] * t) / sum[t];
    }
    done = to;
  };

  let tau = -1;
  for (let t = minTau; t < maxTau; t++) {
    if (t > done) reach(t);
    if (d[t] < threshold) {
      tau = t;
      if (tau + 1 > done) reach(tau + 1);
      while (tau + 1 < maxTau && d[tau + 1] < d[tau]) {
        tau++;
        if (tau + 1 > done) reach(tau + 1);
      }
      break;
    }
  }
  if (tau < 0) return null;

  // Parabolic refinement around the chosen lag.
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
