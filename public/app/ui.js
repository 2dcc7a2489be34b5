// Small page helpers every view uses: the status line, error wrappers for
// handlers, frame-coalesced drawing, canvas fitting and downloads.
import { state, $ } from './state.js';
import { filename as safeName } from './format.js';

export function status(text, error = false) {
  const el = $('status');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('error', !!error);
}

export function messageOf(e) {
  return e && typeof e === 'object' && e.message ? e.message : String(e);
}

export function report(e) {
  console.error(e);
  status(messageOf(e), true);
}

export function safe(handler) {
  return async function (...args) {
    try {
      return await handler.apply(this, args);
    } catch (e) {
      report(e);
      return undefined;
    }
  };
}

export function action(id, fn) {
  const el = $(id);
  if (!el) throw new Error(`action: no element #${id}`);
  el.addEventListener('click', safe(fn));
  return el;
}

export function frameDraw(draw) {
  let pending = false;
  return function scheduled() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  };
}

export function fitCanvas(canvas, w, h) {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const bw = Math.round(w * ratio);
  const bh = Math.round(h * ratio);
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

export function download(data, name, type = 'application/octet-stream') {
  const blob = data instanceof Blob ? data : new Blob([data], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function filename(s) {
  return safeName(s, state.p && state.p.title);
}
