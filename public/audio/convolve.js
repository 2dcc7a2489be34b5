// Stereo convolution of a whole signal with a stereo impulse (left with left,
// right with right), by FFT overlap-add in double precision. The mix-down
// uses it for the reverb return: a platform convolver works in render-quantum
// sized pieces, which in one of the two engines costs more than the rest of
// the mix together, while a few large transforms cost a fraction of it.
// Pure: no Web Audio, so Node can test it.

const twiddles = new Map();

// cos and sin of -2πk/n for k < n/2, made once per length.
function twiddleTable(n) {
  let t = twiddles.get(n);
  if (!t) {
    t = { cos: new Float64Array(n >> 1), sin: new Float64Array(n >> 1) };
    for (let k = 0; k < n >> 1; k++) {
      t.cos[k] = Math.cos((2 * Math.PI * k) / n);
      t.sin[k] = -Math.sin((2 * Math.PI * k) / n);
    }
    twiddles.set(n, t);
  }
  return t;
}

// In-place iterative radix-2 FFT of re/im (length a power of two).
// `inverse` conjugates the twiddles and divides by the length.
export function fft(re, im, inverse = false) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      let t = re[i]; re[i] = re[j]; re[j] = t;
      t = im[i]; im[i] = im[j]; im[j] = t;
    }
  }
  const { cos, sin } = twiddleTable(n);
  const sign = inverse ? -1 : 1;
  for (let size = 2; size <= n; size <<= 1) {
    const half = size >> 1;
    const stride = n / size;
    for (let start = 0; start < n; start += size) {
      for (let k = 0, w = 0; k < half; k++, w += stride) {
        const cr = cos[w];
        const ci = sign * sin[w];
        const a = start + k;
        const m = a + half;
        const tr = re[m] * cr - im[m] * ci;
        const ti = re[m] * ci + im[m] * cr;
        re[m] = re[a] - tr;
        im[m] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  if (inverse) {
    for (let i = 0; i < n; i++) {
      re[i] /= n;
      im[i] /= n;
    }
  }
}

// Bins 0..n/2 of the spectra of two real signals a and b, from one complex
// transform of a + i·b (the other bins mirror these).
function splitSpectra(re, im, a, b) {
  const n = re.length;
  for (let k = 0; k <= n >> 1; k++) {
    const j = (n - k) & (n - 1);
    a.re[k] = (re[k] + re[j]) / 2;
    a.im[k] = (im[k] - im[j]) / 2;
    b.re[k] = (im[k] + im[j]) / 2;
    b.im[k] = (re[j] - re[k]) / 2;
  }
}

const half = (n) => ({ re: new Float64Array((n >> 1) + 1), im: new Float64Array((n >> 1) + 1) });
const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0));

// Partition length. Fewer, larger transforms win in the desktop window's
// script engine (a 1.5 s impulse at 44.1 kHz: 32768 took about 0.6 × the time
// of 8192 there, and a third of the platform convolver's).
export const PARTITION = 32768;

// Spectra of an impulse's partitions, kept while the impulse lives: the
// mix-down convolves every song with the same one.
const spectra = new WeakMap();

// Returns [left, right] (Float32Array, the length of the signal) scaled by
// `scale`: uniformly partitioned convolution, both channels carried in one
// complex transform. Yields to the page now and then, so a long song never
// holds it for long.
export async function convolveStereo([left, right], [impLeft, impRight], scale = 1, partition = PARTITION) {
  const length = left.length;
  const taps = Math.max(impLeft.length, impRight.length);
  const out = [new Float32Array(length), new Float32Array(length)];
  if (!length || !taps) return out;
  const B = partition;
  const n = 2 * B;
  const bins = (n >> 1) + 1;
  const re = new Float64Array(n);
  const im = new Float64Array(n);

  // Spectra of the impulse's partitions.
  const parts = Math.ceil(taps / B);
  const known = spectra.get(impLeft);
  const H = known && known.n === n && known.right === impRight ? known.H : [];
  if (H !== known?.H) spectra.set(impLeft, { n, right: impRight, H });
  for (let p = H.length; p < parts; p++) {
    re.fill(0);
    im.fill(0);
    re.set(impLeft.subarray(p * B, Math.min(impLeft.length, (p + 1) * B)));
    im.set(impRight.subarray(p * B, Math.min(impRight.length, (p + 1) * B)));
    fft(re, im);
    const hl = half(n);
    const hr = half(n);
    splitSpectra(re, im, hl, hr);
    H.push([hl, hr]);
  }

  // Spectra of the signal's blocks, null for a silent block.
  const blocks = Math.ceil(length / B);
  const X = new Array(blocks).fill(null);
  for (let j = 0; j < blocks; j++) {
    const from = j * B;
    const to = Math.min(length, from + B);
    let silent = true;
    for (let i = from; i < to && silent; i++) silent = left[i] === 0 && right[i] === 0;
    if (silent) continue;
    re.fill(0);
    im.fill(0);
    re.set(left.subarray(from, to));
    im.set(right.subarray(from, to));
    fft(re, im);
    const xl = half(n);
    const xr = half(n);
    splitSpectra(re, im, xl, xr);
    X[j] = [xl, xr];
    if (j % 16 === 15) await yieldToPage();
  }

  // Output segment m (2B frames at m·B) sums X[m-p]·H[p]; the two channels'
  // results are real, so (YL + i·YR) goes through one inverse transform.
  const acc = [new Float64Array(length + n), new Float64Array(length + n)];
  const yl = half(n);
  const yr = half(n);
  for (let m = 0; m < blocks; m++) {
    yl.re.fill(0); yl.im.fill(0); yr.re.fill(0); yr.im.fill(0);
    let any = false;
    for (let p = 0; p < parts && p <= m; p++) {
      const x = X[m - p];
      if (!x) continue;
      any = true;
      const [xl, xr] = x;
      const [hl, hr] = H[p];
      for (let k = 0; k < bins; k++) {
        yl.re[k] += xl.re[k] * hl.re[k] - xl.im[k] * hl.im[k];
        yl.im[k] += xl.re[k] * hl.im[k] + xl.im[k] * hl.re[k];
        yr.re[k] += xr.re[k] * hr.re[k] - xr.im[k] * hr.im[k];
        yr.im[k] += xr.re[k] * hr.im[k] + xr.im[k] * hr.re[k];
      }
    }
    if (!any) continue;
    for (let k = 0; k < bins; k++) {
      re[k] = yl.re[k] - yr.im[k];
      im[k] = yl.im[k] + yr.re[k];
      if (k && k < bins - 1) {
        // Bin n-k holds conj(YL) + i·conj(YR).
        re[n - k] = yl.re[k] + yr.im[k];
        im[n - k] = yr.re[k] - yl.im[k];
      }
    }
    fft(re, im, true);
    const at = m * B;
    const a0 = acc[0];
    const a1 = acc[1];
    for (let i = 0; i < n; i++) {
      a0[at + i] += re[i];
      a1[at + i] += im[i];
    }
    if (m % 16 === 15) await yieldToPage();
  }
  for (let i = 0; i < length; i++) {
    out[0][i] = acc[0][i] * scale;
    out[1][i] = acc[1][i] * scale;
  }
  return out;
}
