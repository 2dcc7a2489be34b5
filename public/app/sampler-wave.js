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
  edge: '#84bddd80',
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

// Minimum and maximum of each column over the frames `first` .. `last` − 1
// (the whole of `data` by default): column x covers the frames
// first + x·step .. first + (x+1)·step − 1 with step = max(1, floor((last −
// first) / width)). `count` is the number of leading columns that cover at
// least one frame. A zoomed view reads the same summary as the whole.
export function waveColumns(data, width, first = 0, last = data.length) {
  const frames = last;
  const step = Math.max(1, Math.floor((last - first) / width));
  const lo = new Float32Array(width);
  const hi = new Float32Array(width);
  const count = Math.max(0, Math.min(width, Math.ceil((last - first) / step)));
  const s = step >= 4 * BLOCK ? summaryOf(data) : null;
  for (let x = 0; x < count; x++) {
    const a = first + x * step;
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

// The part of a sample a view shows, { from, to } in seconds, kept inside
// the sample and at least `min` seconds wide (the whole sample when shorter).
export function clampView(from, to, duration, min) {
  const span = Math.min(duration, Math.max(min, to - from));
  const a = Math.min(Math.max(0, from), duration - span);
  return { from: a, to: a + span };
}

// The view zoomed by `factor` (below 1 closer) around the time `t`, which
// stays where it was on the canvas.
export function zoomView(view, t, factor, duration, min) {
  const span = view.to - view.from;
  const k = span > 0 ? (t - view.from) / span : 0.5;
  const next = Math.min(duration, Math.max(min, span * factor));
  return clampView(t - k * next, t - k * next + next, duration, min);
}

// Draws the picture on a context already scaled to CSS pixels. Without
// `data` only the ground and the centre line are drawn. `view` ({ from, to }
// in seconds) is the part shown; the whole sample without it.
export function drawWave(ctx, { width: w, height: h = WAVE_HEIGHT, data, duration, start, end, loop = null, view = null }) {
  ctx.fillStyle = WAVE_COLOURS.ground;
  ctx.fillRect(0, 0, w, h);
  ctx.fillStyle = WAVE_COLOURS.centre;
  ctx.fillRect(0, Math.floor(h / 2), w, 1);
  if (!data || !data.length || !(duration > 0)) return;

  const from = view ? view.from : 0;
  const span = view ? view.to - view.from : duration;
  const first = Math.floor((from / duration) * data.length);
  const last = Math.max(first + 1, Math.min(data.length, Math.ceil(((from + span) / duration) * data.length)));
  const xOf = (t) => ((t - from) / span) * w;
  const { lo, hi, count } = waveColumns(data, w, first, last);
  const mid = h / 2;
  const k = SCALE * h;
  ctx.fillStyle = WAVE_COLOURS.wave;
  for (let x = 0; x < count; x++) {
    const top = mid - hi[x] * k;
    // A flat column (one frame, or silence) still shows as one pixel.
    ctx.fillRect(x, top, 1, Math.max(1, mid - lo[x] * k - top));
  }

  ctx.fillStyle = WAVE_COLOURS.selection;
  ctx.fillRect(xOf(start), 0, ((end - start) / span) * w, h);
  // The edges of a selection, so that a narrow one still shows.
  if (end > start) {
    ctx.fillStyle = WAVE_COLOURS.edge;
    for (const t of [start, end]) ctx.fillRect(Math.min(w - 1, xOf(t)), 0, 1, h);
  }

  if (loop) {
    ctx.fillStyle = WAVE_COLOURS.loop;
    for (const t of [loop.start, loop.end]) {
      // A marker at the very end stays inside the canvas.
      ctx.fillRect(Math.min(w - 1, xOf(t)), 0, 1, h);
    }
  }
}
