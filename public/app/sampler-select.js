// The waveform as a place to work: a drag selects a range (it writes the
// "Alku" and "Loppu" fields, which the sample operations read), Ctrl + wheel
// and the zoom buttons show a part of the sample around the pointer or the
// middle, and a button plays only the selection. The selection is the
// fields' and the zoom the view's own: neither is part of the project.
import { sampleSeconds } from '../model.js';
import { clampView, zoomView } from './sampler-wave.js';

export const SELECT_TEXT = {
  zoomIn: '＋',
  zoomInTitle: 'Lähennä (Ctrl + rulla aaltomuodon päällä)',
  zoomOut: '−',
  zoomOutTitle: 'Loitonna (Ctrl + rulla)',
  zoomAll: 'Koko',
  zoomAllTitle: 'Näytä koko näyte',
  playSelection: '▶ Valinta',
  playSelectionTitle: 'Soita vain valittu alue',
  wave: 'Ääninäytteen aaltomuoto',
  noSample: 'ei näytettä',
  selection: 'valinta',
  shown: 'näkyvissä',
};

const seconds = (t) => `${(Number(t) || 0).toFixed(3).replace('.', ',')} s`;

// The waveform in words, for a screen reader: the selected range of the
// sample's length and, when zoomed, the part in view.
export function waveText(duration, start, end, view = null) {
  if (!(duration > 0)) return `${SELECT_TEXT.wave}, ${SELECT_TEXT.noSample}`;
  const a = Math.max(0, Math.min(start, end));
  const b = Math.min(duration, Math.max(start, end));
  let text = `${SELECT_TEXT.wave}, ${seconds(duration)}, ${SELECT_TEXT.selection} ${seconds(a)}–${seconds(b)}`;
  if (view && (view.from > 0 || view.to < duration)) text += `, ${SELECT_TEXT.shown} ${seconds(view.from)}–${seconds(view.to)}`;
  return text;
}

// Closest view: this many frames across (or the whole of a shorter sample).
const MIN_FRAMES = 64;
const WHEEL_STEP = 0.8;
// A press that moves less than this many CSS pixels selects nothing.
const DRAG_PX = 3;

const minSpan = (sample) => MIN_FRAMES / sample.rate;

// `o`: { canvas, start, end (the two fields), sample() (the shown Sample or
// null), redraw(), engine() }. Returns what the sampler view calls.
export function attachSelection(o) {
  let view = null;
  let viewOf = null;
  let press = null;
  let playing = null;

  // The shown part, reset when another sample comes into view.
  function currentView() {
    const sample = o.sample();
    if (!sample) return null;
    const d = sampleSeconds(sample);
    if (viewOf !== sample.id || !view) {
      view = { from: 0, to: d };
      viewOf = sample.id;
    }
    return view;
  }

  function timeAt(e) {
    const v = currentView();
    const r = o.canvas.getBoundingClientRect();
    const k = r.width ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
    return v.from + k * (v.to - v.from);
  }

  function setRange(a, b) {
    o.start.value = Math.min(a, b).toFixed(4);
    o.end.value = Math.max(a, b).toFixed(4);
    o.redraw();
  }

  function zoom(factor, t) {
    const sample = o.sample();
    if (!sample) return;
    const v = currentView();
    view = zoomView(v, t ?? (v.from + v.to) / 2, factor, sampleSeconds(sample), minSpan(sample));
    o.redraw();
  }

  function showAll() {
    const sample = o.sample();
    if (!sample) return;
    view = clampView(0, sampleSeconds(sample), sampleSeconds(sample), minSpan(sample));
    o.redraw();
  }

  o.canvas.addEventListener('pointerdown', (e) => {
    if ((e.button !== undefined && e.button > 0) || !o.sample()) return;
    press = { x: e.clientX, t: timeAt(e), moved: false };
    o.canvas.setPointerCapture(e.pointerId);
  });
  o.canvas.addEventListener('pointermove', (e) => {
    if (!press) return;
    if (!press.moved && Math.abs(e.clientX - press.x) < DRAG_PX) return;
    press.moved = true;
    setRange(press.t, timeAt(e));
  });
  const end = () => {
    press = null;
  };
  o.canvas.addEventListener('pointerup', end);
  o.canvas.addEventListener('pointercancel', end);
  // Only Ctrl + wheel zooms: a plain wheel still scrolls the page.
  o.canvas.addEventListener('wheel', (e) => {
    if (!e.ctrlKey || !o.sample()) return;
    e.preventDefault();
    zoom(e.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP, timeAt(e));
  }, { passive: false });

  function stopSelection() {
    if (!playing) return;
    try {
      playing.stop();
    } catch {
      // It had already ended.
    }
    playing = null;
  }

  // The selected frames of every channel, once, through the master level.
  async function playSelection() {
    const sample = o.sample();
    if (!sample) return;
    stopSelection();
    const engine = o.engine();
    await engine.init();
    const frames = sample.channels[0].length;
    const a = Math.min(frames - 1, Math.max(0, Math.floor(Number(o.start.value) * sample.rate) || 0));
    const b = Math.min(frames, Math.max(a + 1, Math.ceil(Number(o.end.value) * sample.rate) || 0));
    const buffer = engine.ctx.createBuffer(sample.channels.length, b - a, sample.rate);
    sample.channels.forEach((ch, k) => buffer.copyToChannel(ch.subarray(a, b), k));
    playing = engine.playOnMaster(buffer);
    const source = playing;
    source.addEventListener('ended', () => {
      if (playing === source) playing = null;
    });
  }

  return {
    view: currentView,
    zoomIn: () => zoom(0.5),
    zoomOut: () => zoom(2),
    showAll,
    playSelection,
    stopSelection,
  };
}
