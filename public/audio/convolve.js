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

// Partition length. Fewer, larger transforms win in the desktop window's
// script engine (a 1.5 s impulse at 44.1 kHz: 32768 took about 0.6 × the time
// of 8192 there, and a third of the platform convolver's).
export const PARTITION = 32768;

// Spectra of an impulse's partitions, kept while the impulse lives: the
// mix-down convolves every song with the same one.
const spectra = new WeakMap();

// Stereo convolution as the signal arrives: `push(left, right)` takes the
// next frames and returns the output frames that no later input can change
// any more (whole partitions); `end()` returns the rest, so that all output
// together is as long as all input. Keeps only the impulse's spectra, the
// spectra of the last few input blocks and one block of overlap, so a long
// song costs no more memory than a short one. Output block m sums
// X[m-p]·H[p] in the order of p; each output frame is the block before's
// overlap plus this block's part, in that order: the same arithmetic
// whichever pieces the input comes in. Scaled by `scale`.
export class StereoConvolver {
  #B;
  #n;
  #scale;
  #H;
  #X = [];
  #re;
  #im;
  #yl;
  #yr;
  #block;
  #filled = 0;
  #overlap;
  #empty;

  constructor([impLeft, impRight], scale = 1, partition = PARTITION) {
    const B = partition;
    const n = 2 * B;
    this.#B = B;
    this.#n = n;
    this.#scale = scale;
    this.#re = new Float64Array(n);
    this.#im = new Float64Array(n);
    this.#yl = half(n);
    this.#yr = half(n);
    this.#block = [new Float32Array(B), new Float32Array(B)];
    this.#overlap = [new Float64Array(B), new Float64Array(B)];
    this.#H = impulseSpectra(impLeft, impRight, n, this.#re, this.#im);
    this.#empty = !Math.max(impLeft.length, impRight.length);
  }

  push(left, right) {
    const B = this.#B;
    const done = [];
    for (let at = 0; at < left.length;) {
      const take = Math.min(B - this.#filled, left.length - at);
      this.#block[0].set(left.subarray(at, at + take), this.#filled);
      this.#block[1].set(right.subarray(at, at + take), this.#filled);
      this.#filled += take;
      at += take;
      if (this.#filled === B) done.push(this.#process(B));
    }
    return joined(done.length ? done : [[new Float32Array(0), new Float32Array(0)]]);
  }

  end() {
    return this.#filled ? this.#process(this.#filled) : [new Float32Array(0), new Float32Array(0)];
  }

  // One input block of `count` frames (the rest of it zero): its spectrum
  // joins the last few, and the block's output frames are final.
  #process(count) {
    const B = this.#B;
    const n = this.#n;
    const bins = (n >> 1) + 1;
    const re = this.#re;
    const im = this.#im;
    const [left, right] = this.#block;
    let silent = true;
    for (let i = 0; i < count && silent; i++) silent = left[i] === 0 && right[i] === 0;
    let x = null;
    if (!silent && !this.#empty) {
      re.fill(0);
      im.fill(0);
      re.set(left.subarray(0, count));
      im.set(right.subarray(0, count));
      fft(re, im);
      x = [half(n), half(n)];
      splitSpectra(re, im, x[0], x[1]);
    }
    const X = this.#X;
    X.unshift(x);
    if (X.length > this.#H.length) X.length = this.#H.length;
    this.#filled = 0;
    left.fill(0);
    right.fill(0);

    const yl = this.#yl;
    const yr = this.#yr;
    yl.re.fill(0); yl.im.fill(0); yr.re.fill(0); yr.im.fill(0);
    let any = false;
    for (let p = 0; p < X.length; p++) {
      if (!X[p]) continue;
      any = true;
      const [xl, xr] = X[p];
      const [hl, hr] = this.#H[p];
      for (let k = 0; k < bins; k++) {
        yl.re[k] += xl.re[k] * hl.re[k] - xl.im[k] * hl.im[k];
        yl.im[k] += xl.re[k] * hl.im[k] + xl.im[k] * hl.re[k];
        yr.re[k] += xr.re[k] * hr.re[k] - xr.im[k] * hr.im[k];
        yr.im[k] += xr.re[k] * hr.im[k] + xr.im[k] * hr.re[k];
      }
    }
    const [o0, o1] = this.#overlap;
    const out = [new Float32Array(count), new Float32Array(count)];
    if (any) {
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
      for (let i = 0; i < B; i++) {
        o0[i] += re[i];
        o1[i] += im[i];
      }
    }
    const scale = this.#scale;
    for (let i = 0; i < count; i++) {
      out[0][i] = o0[i] * scale;
      out[1][i] = o1[i] * scale;
    }
    // The second half of this block's output is the next block's start.
    if (any) {
      for (let i = 0; i < B; i++) {
        o0[i] = 0 + re[B + i];
        o1[i] = 0 + im[B + i];
      }
    } else {
      o0.fill(0);
      o1.fill(0);
    }
    return out;
  }
}

// Spectra of an impulse's partitions, kept while the impulse lives: the
// mix-down convolves every song with the same one.
function impulseSpectra(impLeft, impRight, n, re, im) {
  const B = n >> 1;
  const parts = Math.ceil(Math.max(impLeft.length, impRight.length) / B);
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
  return H;
}

// Pieces of audio (each a list of channels) one after the other.
export function joined(pieces) {
  if (pieces.length === 1) return pieces[0];
  const length = pieces.reduce((sum, [first]) => sum + first.length, 0);
  const out = pieces[0].map(() => new Float32Array(length));
  let at = 0;
  for (const piece of pieces) {
    piece.forEach((c, k) => out[k].set(c, at));
    at += piece[0].length;
  }
  return out;
}

// Returns [left, right] (Float32Array, the length of the signal) scaled by
// `scale`: the whole signal through one StereoConvolver.
export async function convolveStereo([left, right], impulse, scale = 1, partition = PARTITION) {
  const conv = new StereoConvolver(impulse, scale, partition);
  return joined([conv.push(left, right), conv.end()]);
}
