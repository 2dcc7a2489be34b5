// Tempo and key of a take, estimated from its transcribed notes: the tempo
// from the regularity of the note onsets, the key from how long each pitch
// class sounds against the usual major and minor key profiles.

// Key profiles (probe-tone ratings of each degree in major and minor keys).
const MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];

function correlation(a, b) {
  const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;
  const ma = mean(a);
  const mb = mean(b);
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < a.length; i++) {
    num += (a[i] - ma) * (b[i] - mb);
    da += (a[i] - ma) ** 2;
    db += (b[i] - mb) ** 2;
  }
  return da && db ? num / Math.sqrt(da * db) : 0;
}

/**
 * The most likely key of the notes as {fifths, minor, tonic} (fifths -5..6 of
 * the signature, tonic a pitch class), or null for no notes. Each pitch class
 * counts by its total length.
 */
export function estimateKey(notes) {
  const weight = new Array(12).fill(0);
  for (const n of notes || []) {
    if (Number.isFinite(n.midi) && n.duration > 0) weight[((Math.round(n.midi) % 12) + 12) % 12] += Math.min(n.duration, 4);
  }
  if (!weight.some((w) => w > 0)) return null;
  let best = null;
  for (let tonic = 0; tonic < 12; tonic++) {
    const turned = weight.map((_, i) => weight[(i + tonic) % 12]);
    for (const minor of [false, true]) {
      const r = correlation(turned, minor ? MINOR : MAJOR);
      if (!best || r > best.r) best = { tonic, minor, r };
    }
  }
  // The signature is that of the major key, the relative major for minor.
  const major = best.minor ? (best.tonic + 3) % 12 : best.tonic;
  const fifths = ((major * 7) % 12 + 5) % 12 - 5;
  return { fifths, minor: best.minor, tonic: best.tonic };
}

const STEP = 0.01;
const SPREAD = 0.02;
// Notes struck within CHORD_SPAN seconds of each other are one chord; a
// texture is of block chords when at least CHORD_SHARE of its onsets hold
// CHORD_NOTES notes or more.
const CHORD_SPAN = 0.05;
const CHORD_NOTES = 3;
const CHORD_SHARE = 0.6;
// A pulse slower than this (beats per minute) is rarely the beat of block chords.
const SLOW_CHORDS = 80;

/** The share of the onsets (notes within CHORD_SPAN joined) that are chords of CHORD_NOTES notes or more. */
function chordShare(starts) {
  let groups = 0;
  let chords = 0;
  for (let i = 0; i < starts.length;) {
    let j = i + 1;
    while (j < starts.length && starts[j] - starts[i] <= CHORD_SPAN) j++;
    groups++;
    if (j - i >= CHORD_NOTES) chords++;
    i = j;
  }
  return groups ? chords / groups : 0;
}

/**
 * The most likely tempo in beats per minute (40..220, rounded to a whole
 * number), or null when there are too few onsets. The onsets become a
 * smoothed pulse train whose self-similarity is read at every beat length,
 * each length also credited with its double (a beat's bar-level echo), and
 * weighted towards moderate tempi so that a half or double tempo wins only
 * with clearly more support.
 */
export function estimateTempo(notes) {
  const starts = (notes || []).map((n) => n.start).filter(Number.isFinite).sort((a, b) => a - b);
  if (starts.length < 4) return null;
  const length = Math.ceil((starts[starts.length - 1] - starts[0]) / STEP) + 50;
  const pulse = new Float64Array(length);
  const radius = Math.ceil((3 * SPREAD) / STEP);
  for (const t of starts) {
    const c = (t - starts[0]) / STEP + 25;
    for (let k = Math.max(0, Math.floor(c) - radius); k <= Math.min(length - 1, Math.ceil(c) + radius); k++) {
      pulse[k] += Math.exp(-(((k - c) * STEP) ** 2) / (2 * SPREAD ** 2));
    }
  }
  const similarity = (lag) => {
    let s = 0;
    for (let k = 0; k + lag < length; k++) s += pulse[k] * pulse[k + lag];
    return s;
  };
  let best = null;
  for (let lag = Math.ceil(60 / 220 / STEP); lag <= Math.floor(60 / 40 / STEP); lag++) {
    const bpm = 60 / (lag * STEP);
    const prior = Math.exp(-0.5 * (Math.log2(bpm / 110) / 0.9) ** 2);
    const score = (similarity(lag) + 0.5 * similarity(2 * lag)) * prior;
    if (!best || score > best.score) best = { bpm, score };
  }
  if (!(best.score > 0)) return null;
  // Block chords struck at a slow pulse with nothing between them are an
  // accompaniment holding each harmony for two beats (half notes): the
  // onsets alone cannot tell that from a slow beat, and the moderate tempo
  // is the one the piece was written in far more often.
  if (best.bpm < SLOW_CHORDS && 2 * best.bpm <= 220 && chordShare(starts) >= CHORD_SHARE) return Math.round(2 * best.bpm);
  return Math.round(best.bpm);
}
