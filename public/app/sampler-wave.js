// The sampler's waveform picture: one min-max line per CSS pixel column
// from the first channel, the selection and the loop markers.
//
// A three-minute sample has millions of frames per channel, and the picture
// is drawn again on every input event of the selection fields. Sample audio
// never changes once it is in the project, so each channel gets a summary of
// the minimum and maximum of every block of BLOCK frames the first time it
// is drawn wide; a column then reads whole blocks from the summary and only
// its ragged ends from the frames, with exactly the same result as a scan of
// every frame.

export const WAVE_HEIGHT = 180;
export const WAVE_COLOURS = Object.freeze({
  ground: '#0b121b',
  centre: '#28384b',
  wave: '#72cdb7',
  selection: '#84bddd19',
  loop: '#e0b469',
});
const SCALE = 0.43;
const BLOCK = 256;

const summaries = new WeakMap();

function summaryOf(data) {
  let s = summaries.get(data);
  if (s) return s;
  const n = Math.ceil(data.length / BLOCK);
  const lo = new Float32Array(n);
  const hi = new Float32Array(n);
  for (let b = 0; b < n; b++) {
    const end = Math.min(data.length, (b + 1) * BLOCK);
    let mn = data[b * BLOCK];
    let mx = mn;
    for (let i = b * BLOCK + 1; i < end; i++) {
      const v = data[i];
      if (v < mn) mn = v;
      else if (v > mx) mx = v;
    }
    lo[b] = mn;
    hi[b] = mx;
  }
  s = { lo, hi };
  summaries.set(data, s);
  return s;
}

// Minimum and maximum of each column: column x covers the frames
// x·step .. (x+1)·step − 1 with step = max(1, floor(frames / width)).
// `count` is the number of leading columns that cover at least one frame.
export function waveColumns(data, width) {
  const frames = data.length;
  const step = Math.max(1, Math.floor(frames / width));
  const lo = new Float32Array(width);
  const hi = new Float32Array(width);
  const count = Math.min(width, Math.ceil(frames / step));
  const s = step >= 4 * BLOCK ? summaryOf(data) : null;
  for (let x = 0; x < count; x++) {
    const a = x * step;
    const b = Math.min(frames, a + step);
    let mn = data[a];
    let mx = mn;
    let i = a + 1;
    if (s) {
      const first = Math.ceil(i / BLOCK);
      const last = Math.floor(b / BLOCK);
      for (; i < first * BLOCK; i++) {
        const v = data[i];
        if (v < mn) mn = v;
        if (v > mx) mx = v;
      }
      for (let k = first; k < last; k++) {
        if (s.lo[k] < mn) mn = s.lo[k];
        if (s.hi[k] > mx) mx = s.hi[k];
      }
      i = Math.max(i, last * BLOCK);
    }
    for (; i < b; i++) {
      const v = data[i];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    lo[x] = mn;
    hi[x] = mx;
  }
  return { lo, hi, count };
}

// Draws the picture on a context already scaled to CSS pixels. Without
// `data` only the ground and the centre line are drawn.
export function drawWave(ctx, { width: w, height: h = WAVE_HEIGHT, data, duration, start, end, loop = null }) {
  ctx.fillStyle = WAVE_COLOURS.ground;
  ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = WAVE_COLOURS.centre;
  ctx.fillRect(0, Math.floor(h / 2), w, 1);
  if (!data || !data.length || !(duration > 0)) return;

  const { lo, hi, count } = waveColumns(data, w);
  const mid = h / 2;
  const k = SCALE * h;
  ctx.fillStyle = WAVE_COLOURS.wave;
  for (let x = 0; x < count; x++) {
    const top = mid - hi[x] * k;
    // A flat column (one frame, or silence) still shows as one pixel.
    ctx.fillRect(x, top, 1, Math.max(1, mid - lo[x] * k - top));
  }

  ctx.fillStyle = WAVE_COLOURS.selection;
  ctx.fillRect((start / duration) * w, 0, ((end - start) / duration) * w, h);

  if (loop) {
    ctx.fillStyle = WAVE_COLOURS.loop;
    for (const t of [loop.start, loop.end]) {
      // A marker at the very end stays inside the canvas.
      ctx.fillRect(Math.min(w - 1, (t / duration) * w), 0, 1, h);
    }
  }
}
