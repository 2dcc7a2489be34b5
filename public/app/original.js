// The original player: the imported module file, untouched, rendered by
// libopenmpt in a worker and played once through the master gain, so the
// user can compare the editor's approximation with how the file really
// sounds. Editing the project does not change this rendition, and the
// channel mixer, per-channel effects and sends never touch it.
//
// Its box ("ALKUPERÄINEN MOD / MED") stands in the recording view's panel.
// Its render names the source file and enables `playOriginal`; every stop of all sound (stop buttons, Escape, a new playback, a new
// project) reaches this module through the `soundStopped` event.
import { failWith } from '../model.js';
import { $, action, clock, on, state, status, stopAll } from './shell.js';
import { messageOf } from './ui.js';

export const TEXT = {
  noSource: 'Avaa ensin MOD- tai MED-tiedosto.',
  noSourceName: 'Avaa moduuli yläreunan Avaa-painikkeesta.',
  preparing: 'Valmistellaan alkuperäistoistoa…',
  percent: (value) => `Valmistellaan ${Math.round(value * 100)} %`,
  playing: (seconds, title) => `Toistetaan · ${clock(seconds)} · ${title}`,
  ended: 'Toisto päättyi',
  stopped: 'Pysäytetty',
  aborted: 'Keskeytetty',
  workerFailed: 'Alkuperäissoitin: ',
  workerUnknown: 'renderöinti keskeytyi odottamatta.',
};

// Classic worker: the one kind the desktop web view and browsers all start.
const WORKER_URL = new URL('../legacy-worker.js', import.meta.url);

// At most one of each, since every start first stops all sound. A job runs
// from the button press until its rendition starts: starting the audio
// context, rendering in the worker, filling the audio buffer. A stop at any
// point aborts it and shows "Keskeytetty".
let job = null; // { controller: AbortController, worker: Worker | null }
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

// The worker ends after its one reply; the job may go on without it.
function endWorker(run) {
  if (run.worker) run.worker.terminate();
  run.worker = null;
}

function finish(run) {
  endWorker(run);
  if (job === run) job = null;
}

async function play(run, reply) {
  const buffer = await state.engine.bufferFrom(reply.channels, reply.rate, run.controller.signal);
  if (!buffer || job !== run) return;
  finish(run);
  const source = state.engine.playOnMaster(buffer);
  source.addEventListener('ended', () => {
    // A source stopped by `stopAll` has already been forgotten there, and the
    // text it left stays.
    if (rendition !== source) return;
    rendition = null;
    setProgress(TEXT.ended);
  });
  rendition = source;
  setProgress(TEXT.playing(buffer.duration, String(reply.title || '').trim()));
}

function onReply(run, reply) {
  // Replies that arrive after a stop are late and ignored.
  if (job !== run || !reply) return;
  if (reply.type === 'progress') {
    setProgress(TEXT.percent(Number(reply.value) || 0));
  } else if (reply.type === 'error') {
    finish(run);
    setProgress(reply.message);
    status(reply.message, true);
  } else if (reply.type === 'done') {
    endWorker(run);
    play(run, reply).catch((e) => {
      if (job === run) finish(run);
      status(messageOf(e), true);
    });
  }
}

function onWorkerError(run, event) {
  // Handled here: the worker's failure is the player's message, not an
  // uncaught error of the page.
  event.preventDefault();
  if (job !== run) return;
  finish(run);
  // The engine's own text is English; the console keeps it.
  console.warn(event.message);
  status(TEXT.workerFailed + TEXT.workerUnknown, true);
}

export async function playOriginal() {
  const source = state.p.source;
  if (!source || !source.bytes) failWith(TEXT, 'noSource');
  stopAll();
  const run = { controller: new AbortController(), worker: null };
  job = run;
  try {
    await state.engine.init();
  } catch (e) {
    if (job === run) job = null;
    throw e;
  }
  // A stop while the context was starting: no worker follows it.
  if (job !== run) return;

  const bytes = copyOf(source.bytes);
  const w = new Worker(WORKER_URL);
  run.worker = w;
  w.onmessage = (e) => onReply(run, e.data);
  w.onerror = (e) => onWorkerError(run, e);
  setProgress(TEXT.preparing);
  w.postMessage({ bytes: bytes.buffer }, [bytes.buffer]);
}

// Whether libopenmpt reads `bytes` as a module: true or false, or null when
// the library could not answer (it did not load, or memory ran out).
export function originalReads(bytes) {
  return new Promise((resolve) => {
    const w = new Worker(WORKER_URL);
    const done = (value) => {
      w.terminate();
      resolve(value);
    };
    w.onmessage = (e) => done(e.data && e.data.type === 'probe' ? !!e.data.reads : null);
    w.onerror = (e) => {
      e.preventDefault();
      done(null);
    };
    const copy = copyOf(bytes);
    w.postMessage({ bytes: copy.buffer, probe: true }, [copy.buffer]);
  });
}

export function stopOriginal() {
  stopAll();
}

// Part of every `stopAll`: the rendition stops, a job in progress is cut off.
function soundStopped() {
  if (rendition) {
    const source = rendition;
    rendition = null;
    try {
      source.stop();
    } catch {
      /* it had ended already */
    }
    // The line no longer claims a playing time after the stop.
    setProgress(TEXT.stopped);
  }
  if (job) {
    const run = job;
    job = null;
    run.controller.abort();
    endWorker(run);
    setProgress(TEXT.aborted);
  }
}

function renderSource() {
  const source = state.p.source;
  const name = $('sourceName');
  if (name) name.textContent = source ? source.name : TEXT.noSourceName;
  const play = $('playOriginal');
  if (play) play.disabled = !source;
}

export const originalView = {
  name: 'original',
  panel: 'recording',
  bind() {
    action('playOriginal', playOriginal);
    action('stopOriginal', stopOriginal);
  },
  render: renderSource,
  operations: { playOriginal, originalReads },
};
on('soundStopped', soundStopped);
// Another project's file has nothing to do with the last rendition.
on('projectReplaced', () => setProgress(''));
