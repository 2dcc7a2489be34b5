// The original player: the imported module file, untouched, rendered by
// libopenmpt in a worker and played once through the master gain, so the
// user can compare the editor's approximation with how the file really
// sounds. Editing the project does not change this rendition, and the
// channel mixer, per-channel effects and sends never touch it.
//
// The running worker and the playing source live in the shell's state
// (`originalWorker`, `originalSource`) because the shell's `stopAll` ends
// them; this module starts them and reacts to their replies.
import { $, action, clock, onBind, provide, state, status, stopAll } from './shell.js';

export const TEXT = {
  noSource: 'Avaa ensin MOD- tai MED-tiedosto.',
  preparing: 'Valmistellaan alkuperäistoistoa…',
  percent: (value) => `Valmistellaan ${Math.round(value * 100)} %`,
  playing: (seconds, title) => `Toistetaan · ${clock(seconds)} · ${title}`,
  ended: 'Toisto päättyi',
  workerFailed: 'Alkuperäissoitin: ',
  workerUnknown: 'renderöinti keskeytyi odottamatta.',
};

// Classic worker: the one script the desktop web view and browsers all start.
const WORKER_URL = new URL('../legacy-worker.js', import.meta.url);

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

// The master gain node, so that the master level applies and nothing of the
// per-channel mix does.
function masterInput(engine) {
  return engine.masterNodes.master;
}

function forget(worker) {
  worker.terminate();
  if (state.originalWorker === worker) state.originalWorker = null;
}

function playRendition(reply) {
  const ctx = state.engine.ctx;
  const [left, right] = reply.channels;
  // An empty rendition still makes a (silent) buffer, so the player passes
  // through its usual states instead of failing on a zero-length buffer.
  const buffer = ctx.createBuffer(2, Math.max(1, left.length), reply.rate);
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(masterInput(state.engine));
  source.onended = () => {
    source.disconnect();
    // A source stopped by `stopAll` has already been forgotten there, and the
    // text it left stays.
    if (state.originalSource !== source) return;
    state.originalSource = null;
    setProgress(TEXT.ended);
  };
  state.originalSource = source;
  source.start();
  setProgress(TEXT.playing(buffer.duration, String(reply.title || '').trim()));
}

function onReply(worker, reply) {
  // Replies of a worker that was stopped meanwhile are late and ignored.
  if (state.originalWorker !== worker || !reply) return;
  if (reply.type === 'progress') {
    setProgress(TEXT.percent(Number(reply.value) || 0));
  } else if (reply.type === 'error') {
    forget(worker);
    setProgress(reply.message);
    status(reply.message, true);
  } else if (reply.type === 'done') {
    forget(worker);
    playRendition(reply);
  }
}

function onWorkerError(worker, event) {
  // Handled here: the worker's failure is the player's message, not an
  // uncaught error of the page.
  event.preventDefault();
  if (state.originalWorker !== worker) return;
  forget(worker);
  status(TEXT.workerFailed + (event.message || TEXT.workerUnknown), true);
}

export async function playOriginal() {
  const source = state.p.source;
  if (!source || !source.bytes) throw new Error(TEXT.noSource);
  stopAll();
  // Starting the audio context may take a moment. A stop pressed meanwhile
  // goes through `stopAll`, which ends whatever `originalWorker` holds, so a
  // stand-in sits there until the real worker exists.
  let cancelled = false;
  const starting = { terminate: () => (cancelled = true) };
  state.originalWorker = starting;
  try {
    await state.engine.init();
  } finally {
    if (state.originalWorker === starting) state.originalWorker = null;
  }
  if (cancelled) return;

  const bytes = copyOf(source.bytes);
  const worker = new Worker(WORKER_URL);
  state.originalWorker = worker;
  worker.onmessage = (e) => onReply(worker, e.data);
  worker.onerror = (e) => onWorkerError(worker, e);
  setProgress(TEXT.preparing);
  worker.postMessage({ bytes: bytes.buffer }, [bytes.buffer]);
}

export function stopOriginal() {
  stopAll();
}

provide({ playOriginal });
onBind(() => {
  action('playOriginal', playOriginal);
  action('stopOriginal', stopOriginal);
});
