// The original player: the imported module file, untouched, rendered by
// libopenmpt in a worker and played once through the master gain, so the
// user can compare the editor's approximation with how the file really
// sounds. Editing the project does not change this rendition, and the
// channel mixer, per-channel effects and sends never touch it.
//
// Its box ("ALKUPERÄINEN MOD / MED") stands in the recording view's panel.
// The shell's list render fills `sourceName` and enables `playOriginal`;
// every stop of all sound (stop buttons, Escape, a new playback, a new
// project) reaches this module through the `soundStopped` event.
import { $, action, clock, on, onBind, provide, state, status, stopAll } from './shell.js';

export const TEXT = {
  noSource: 'Avaa ensin MOD- tai MED-tiedosto.',
  preparing: 'Valmistellaan alkuperäistoistoa…',
  percent: (value) => `Valmistellaan ${Math.round(value * 100)} %`,
  playing: (seconds, title) => `Toistetaan · ${clock(seconds)} · ${title}`,
  ended: 'Toisto päättyi',
  aborted: 'Keskeytetty',
  workerFailed: 'Alkuperäissoitin: ',
  workerUnknown: 'renderöinti keskeytyi odottamatta.',
};

// Classic worker: the one kind the desktop web view and browsers all start.
const WORKER_URL = new URL('../legacy-worker.js', import.meta.url);

// At most one of each: every start first stops all sound.
let worker = null; // the running renderer, or a stand-in while the context starts
let rendition = null; // the playing source node

function setProgress(text) {
  const el = $('originalProgress');
  if (el) el.textContent = text;
}

// A copy the worker may take over; the project keeps its own bytes, which
// undo snapshots and the autosave share.
function copyOf(bytes) {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return view.slice();
}

function forget(w) {
  w.terminate();
  if (worker === w) worker = null;
}

function play(reply) {
  const source = state.engine.playOnMaster(reply.channels, reply.rate);
  source.addEventListener('ended', () => {
    // A source stopped by `stopAll` has already been forgotten there, and the
    // text it left stays.
    if (rendition !== source) return;
    rendition = null;
    setProgress(TEXT.ended);
  });
  rendition = source;
  setProgress(TEXT.playing(source.buffer.duration, String(reply.title || '').trim()));
}

function onReply(w, reply) {
  // Replies of a worker that was stopped meanwhile are late and ignored.
  if (worker !== w || !reply) return;
  if (reply.type === 'progress') {
    setProgress(TEXT.percent(Number(reply.value) || 0));
  } else if (reply.type === 'error') {
    forget(w);
    setProgress(reply.message);
    status(reply.message, true);
  } else if (reply.type === 'done') {
    forget(w);
    play(reply);
  }
}

function onWorkerError(w, event) {
  // Handled here: the worker's failure is the player's message, not an
  // uncaught error of the page.
  event.preventDefault();
  if (worker !== w) return;
  forget(w);
  status(TEXT.workerFailed + (event.message || TEXT.workerUnknown), true);
}

export async function playOriginal() {
  const source = state.p.source;
  if (!source || !source.bytes) throw new Error(TEXT.noSource);
  stopAll();
  // Starting the audio context may take a moment; a stop pressed meanwhile
  // ends this stand-in, and no worker is started after it.
  let cancelled = false;
  const starting = { terminate: () => (cancelled = true) };
  worker = starting;
  try {
    await state.engine.init();
  } finally {
    if (worker === starting) worker = null;
  }
  if (cancelled) return;

  const bytes = copyOf(source.bytes);
  const w = new Worker(WORKER_URL);
  worker = w;
  w.onmessage = (e) => onReply(w, e.data);
  w.onerror = (e) => onWorkerError(w, e);
  setProgress(TEXT.preparing);
  w.postMessage({ bytes: bytes.buffer }, [bytes.buffer]);
}

export function stopOriginal() {
  stopAll();
}

// Part of every `stopAll`: the rendition stops, a running render is cut off.
function soundStopped() {
  if (rendition) {
    const source = rendition;
    rendition = null;
    try {
      source.stop();
    } catch {
      /* it had ended already */
    }
  }
  if (worker) {
    worker.terminate();
    worker = null;
    setProgress(TEXT.aborted);
  }
}

provide({ playOriginal, stopOriginal });
on('soundStopped', soundStopped);
onBind(() => {
  action('playOriginal', playOriginal);
  action('stopOriginal', stopOriginal);
});
