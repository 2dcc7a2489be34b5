// Small page helpers every view uses: the status line, error wrappers for
// handlers, frame-coalesced drawing, canvas fitting and downloads.
import { state, $ } from './state.js';
import { filename as safeName } from './text-format.js';
import { CodedError } from '../model.js';

// Most messages report a moment and stay until the next one. Two kinds
// describe a state instead: "playing" while playback runs, and "failure" for
// an action that went wrong. Those are replaced (`settleStatus`) when their
// state ends, so that the line never claims playback after a stop or shows
// an old error over later, successful work. Errors about the browser store
// are written with `status(text, true)` and stay: their state lasts.
let shownKind = 'note';

export function status(text, error = false, kind = 'note') {
  const el = $('status');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('error', !!error);
  delete el.dataset.code;
  shownKind = kind;
}

// Replaces the message with `text` when it is one of the given kinds.
export function settleStatus(kinds, text) {
  if (kinds.includes(shownKind)) status(text);
}

// The sentences for failures that the platform reports (the audio decoder,
// the store, devices, the file system) by the failure's name. The platform's
// own text is English and meant for developers: it goes to the console.
const PLATFORM_TEXT = Object.freeze({
  EncodingError: 'Äänitiedostoa ei voitu purkaa: muotoa ei tueta tai tiedosto on vioittunut.',
  NotAllowedError: 'Käyttöoikeutta ei annettu.',
  NotFoundError: 'Laitetta tai tiedostoa ei löytynyt.',
  NotReadableError: 'Laitetta tai tiedostoa ei voitu lukea; se voi olla toisen ohjelman käytössä.',
  QuotaExceededError: 'Tallennustila on täynnä.',
  AbortError: 'Toiminto keskeytyi.',
  SecurityError: 'Toiminto estettiin suojaussyistä.',
  NotSupportedError: 'Tätä toimintoa ei tueta tässä ympäristössä.',
  InvalidStateError: 'Toiminto ei ollut mahdollinen juuri nyt.',
  OverconstrainedError: 'Laite ei tue pyydettyjä asetuksia.',
  other: 'Järjestelmä ilmoitti virheestä; sen tiedot ovat kehittäjäkonsolissa.',
});

// A failure the platform made, not one of ours: ours carry a code or a
// sentence of their own.
function fromPlatform(e) {
  if (!e || typeof e !== 'object' || typeof e.code === 'string') return false;
  return (typeof DOMException !== 'undefined' && e instanceof DOMException) || Object.hasOwn(PLATFORM_TEXT, e.name);
}

export function messageOf(e) {
  if (fromPlatform(e)) {
    console.warn(e);
    return Object.hasOwn(PLATFORM_TEXT, e.name) && e.name !== 'other' ? PLATFORM_TEXT[e.name] : PLATFORM_TEXT.other;
  }
  return e && typeof e === 'object' && e.message ? e.message : String(e);
}

// A coded failure leaves its code on the line (data-code) beside the
// sentence, so that whoever watches the page can tell failures apart by code.
export function report(e) {
  console.error(e);
  status(messageOf(e), true, 'failure');
  const el = $('status');
  if (el && e && typeof e.code === 'string') el.dataset.code = e.code;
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

export const DOWNLOAD_TEXT = {
  failed: 'Tiedoston <name> tallennus epäonnistui: <reason>',
  noAnswer: 'tallennuskansio ei vastannut.',
  full: 'levy on täynnä.',
  denied: 'kansioon ei ole kirjoitusoikeutta.',
  unknown: 'tiedostoa ei voitu kirjoittaa levylle (levy voi olla täynnä tai kansio kirjoitussuojattu).',
};

// The window's download failure in Finnish by its kind; the platform's text
// goes to the console. A full disk shows in the window only as a cancelled
// load, so what is not recognised says what it most likely is.
function downloadReason(message) {
  const text = String(message || '');
  console.warn('Download failed:', text);
  if (/no space|ENOSPC|disk.*full|quota/i.test(text)) return DOWNLOAD_TEXT.full;
  if (/permission|denied|EACCES|read-only|EROFS/i.test(text)) return DOWNLOAD_TEXT.denied;
  return DOWNLOAD_TEXT.unknown;
}

// How long the desktop window is given to report a saved file; a large
// project on a slow disk still finishes well within this.
const DOWNLOAD_WAIT_MS = 120000;
const POLL_MS = 100;

function hostDownloads() {
  const host = globalThis.window && window.__LUMIVARO_HOST__;
  if (!host) return null;
  return {
    status: (name) => host.invoke('download_status', { name }).catch(() => null),
    place: (request) => host.invoke('save_dialog', request),
  };
}

// The save dialog's title and filter by the file's kind, from its extension.
export const SAVE_KINDS = {
  lumivaro: { title: 'Tallenna projekti', filter: 'Lumivaro-projektit' },
  wav: { title: 'Vie WAV-äänitiedosto', filter: 'WAV-äänitiedostot' },
  flac: { title: 'Vie FLAC-äänitiedosto', filter: 'FLAC-äänitiedostot' },
  ogg: { title: 'Vie Ogg Vorbis -äänitiedosto', filter: 'Ogg Vorbis -äänitiedostot' },
  mid: { title: 'Vie MIDI-tiedosto', filter: 'MIDI-tiedostot' },
  mod: { title: 'Vie MOD-moduuli', filter: 'MOD-moduulit' },
  musicxml: { title: 'Vie MusicXML-nuotit', filter: 'MusicXML-tiedostot' },
  zip: { title: 'Vie raidat ZIP-arkistona', filter: 'ZIP-arkistot' },
};
const SAVE_OTHER = { title: 'Tallenna tiedosto', filter: 'Kaikki tiedostot' };

export function saveRequest(name, path = null) {
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  const kind = SAVE_KINDS[ext] || SAVE_OTHER;
  const patterns = SAVE_KINDS[ext] ? [`*.${ext}`, `*.${ext.toUpperCase()}`] : ['*'];
  return { name, title: kind.title, filter: { name: kind.filter, patterns }, path };
}

// A file's bytes go into its blob a piece per task: the copy of a song's
// 50 MB mix-down held the page for 200 ms and more in one piece, under 25 ms
// a megabyte at a time. A blob made of blobs refers to them without copying
// again. Text is cut where no
// character is split in two (a surrogate pair cut apart would be written as
// two replacement characters).
export const BLOB_PIECE = 1 << 20;
const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

export async function blobOf(data, type) {
  if (data instanceof Blob) return data;
  const text = typeof data === 'string';
  const view = text ? data : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : new Uint8Array(data);
  const length = view.length;
  if (length <= BLOB_PIECE) return new Blob([data], { type });
  const pieces = [];
  for (let at = 0; at < length;) {
    let end = Math.min(length, at + BLOB_PIECE);
    if (text && end < length && isHighSurrogate(view.charCodeAt(end - 1))) end--;
    if (at) await new Promise((resolve) => setTimeout(resolve, 0));
    pieces.push(new Blob([text ? view.slice(at, end) : view.subarray(at, end)]));
    at = end;
  }
  return new Blob(pieces, { type });
}

// Puts the data into a file for the user. In the desktop window the system's
// save dialog asks where (unless `path` names a file the user already chose)
// and it resolves with the written path, or false when the user cancelled;
// in a browser it resolves null, as nobody can tell (a browser reports
// nothing about a download). It rejects with a Finnish sentence when the
// host reported a failure.
export async function download(data, name, type = 'application/octet-stream', { path = null } = {}) {
  const host = hostDownloads();
  const before = host ? await host.status(name) : null;
  if (before) {
    const placed = await host.place(saveRequest(name, path));
    if (!placed || !placed.path) return false;
  }
  const blob = await blobOf(data, type);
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
  if (!before) return null;
  const deadline = performance.now() + DOWNLOAD_WAIT_MS;
  while (performance.now() < deadline) {
    await new Promise((r) => setTimeout(r, POLL_MS));
    const now = await host.status(name);
    if (now && now.count > before.count) {
      if (now.ok) return now.path || true;
      throw new CodedError('downloadFailed', DOWNLOAD_TEXT.failed.replace('<name>', name).replace('<reason>', downloadReason(now.message)));
    }
  }
  throw new CodedError('downloadUnconfirmed', DOWNLOAD_TEXT.failed.replace('<name>', name).replace('<reason>', DOWNLOAD_TEXT.noAnswer));
}

export function filename(s) {
  return safeName(s, state.p && state.p.title);
}

// A new element: `props` become attributes, except `text` (the text content)
// and `class`; `children` are appended. Views build their panels with it.
export function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') e.textContent = v;
    else if (k === 'class') e.className = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}
