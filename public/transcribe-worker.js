// The transcription worker: one request per worker, then it is terminated.
// The page starts the next one before it is needed and may send it
// { type: 'warm' } first: the model's runtime, the model and a first run of
// it are then ready before the request comes, and the worker answers
// { type: 'ready' } unless a request came first (a failure to get ready is
// kept and given as the request's error).
//
// Request: { mode, pcm, rate, options?, threshold?, backend? }
//   mode      'mono' runs the melody tracker, 'accurate' the careful melody
//             tracker, 'clean' the polyphonic model with its ghosts and
//             fragments cleaned up; anything else the polyphonic model alone
//   pcm       mono 32-bit float samples (an ArrayBuffer, transferred, or a Float32Array)
//   rate      11025 for the melody trackers, 22050 (the model's rate) for 'poly'
//   options   melody trackers only: minHz, maxHz (and for 'mono' threshold)
//   threshold 'poly' only: onset and frame threshold (default 0.3)
//   backend   'poly' only: the runtime's back end, 'wasm' (default) or 'cpu';
//             the benchmark compares the two, the page never sends it
//   stock     model modes only: true runs the model and its note extraction
//             as the packages ship them (one window per call, without
//             notation/poly-kernels.js and notation/poly-notes.js); for the
//             benchmarks and the test that the faster path gives the same notes.
//             A worker told to get warm runs the page's path only.
//   activations  model modes only: also reply with the model's `frames` and
//             `onsets` (rows per frame), for the benchmark's clean-up table
// Replies: any number of { type: 'progress', value } with value 0..1, then
// exactly one { type: 'done', notes } or { type: 'error', message }. A 'poly'
// 'done' also carries `tensors`, the runtime's live tensor count after the
// model was released, so that tests can tell that a run leaks none.
import { accurateTranscribe, cleanPolyEvents, monoTranscribe } from './notation.js';
import { installFasterCopies } from './notation/poly-kernels.js';
import { notesFromActivations } from './notation/poly-notes.js';

const RUNTIME = './vendor/basic-pitch/basic-pitch.js';
const WASM_DIR = new URL('./vendor/basic-pitch/', import.meta.url).href;
const MODEL = new URL('./vendor/basic-pitch-model/model.json', import.meta.url).href;

const POLY_THRESHOLD = 0.3;
// Shorter notes are mostly the model's flicker at onsets (8 frames ≈ 93 ms).
const MIN_NOTE_FRAMES = 8;

const TEXT = {
  runtime: 'Moniäänisen tunnistuksen ohjelmaa ei voitu ladata: ',
  backend: 'Laskentaympäristö <name> ei käynnistynyt tässä selaimessa.',
  model: 'Basic Pitch -mallin lataus epäonnistui: ',
  warm: 'Tämä taustasäie on valmisteltu vain sivun omaan moniääniseen analyysiin.',
};

const messageOf = (e) => (e && typeof e === 'object' && e.message ? e.message : String(e));
const progress = (value) => postMessage({ type: 'progress', value });

function samplesOf(pcm) {
  if (pcm instanceof Float32Array) return pcm;
  if (pcm instanceof ArrayBuffer) return new Float32Array(pcm);
  throw new TypeError('Äänidata puuttuu pyynnöstä.');
}

async function loadRuntime(backend, stock) {
  let bp;
  try {
    bp = await import(RUNTIME);
  } catch (e) {
    throw new Error(TEXT.runtime + messageOf(e), { cause: e });
  }
  const { tf } = bp;
  if (backend === 'wasm') {
    bp.setWasmPaths(WASM_DIR);
    // The threaded build needs SharedArrayBuffer, which the desktop window
    // never has and a page that is not cross-origin isolated lacks too; the
    // single-threaded build runs the same everywhere.
    tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
  }
  // setBackend answers false (with a console warning) instead of throwing
  // when the back end cannot start.
  if (!(await tf.setBackend(backend))) throw new Error(TEXT.backend.replace('<name>', backend));
  await tf.ready();
  if (backend === 'wasm' && !stock) installFasterCopies(tf);
  return bp;
}

// The model's windows (2 s with 30 frames of overlap, cut by the package's
// own preparation) run a few at a time: each call of the model costs the
// runtime a fixed share of bookkeeping per layer, and a batch gives each
// window exactly the numbers it gets alone. Of each window's 172 frames the
// 15 at either edge are dropped, as the package does, and the rows end with
// the audio.
const WINDOWS_PER_CALL = 4;
const EDGE_FRAMES = 15;
const FRAMES_PER_SECOND = 86;
// A window's samples as the package cuts them: 2 s less one hop of 256.
const WINDOW_SAMPLES = 2 * 22050 - 256;

async function evaluateInBatches(basicPitch, model, tf, pcm, onRows) {
  const [windows, length] = await basicPitch.prepareData(pcm);
  const wanted = Math.floor(length * (FRAMES_PER_SECOND / 22050));
  const count = windows.shape[0];
  let rows = 0;
  for (let i = 0; i < count && rows < wanted; i += WINDOWS_PER_CALL) {
    progress(i / count);
    const n = Math.min(WINDOWS_PER_CALL, count - i);
    const [f, o] = tf.tidy(() => model.execute(tf.slice(windows, [i, 0, 0], [n, -1, -1]), ['Identity_1', 'Identity_2']));
    const [fs, os] = [await f.array(), await o.array()];
    f.dispose();
    o.dispose();
    for (let w = 0; w < n && rows < wanted; w++) {
      const keep = Math.min(fs[w].length - 2 * EDGE_FRAMES, wanted - rows);
      onRows(fs[w].slice(EDGE_FRAMES, EDGE_FRAMES + keep), os[w].slice(EDGE_FRAMES, EDGE_FRAMES + keep));
      rows += keep;
    }
  }
  progress(1);
}

async function loadModel(tf) {
  try {
    return await tf.loadGraphModel(MODEL);
  } catch (e) {
    throw new Error(TEXT.model + messageOf(e), { cause: e });
  }
}

// The first run of the model in a worker costs several times a later one
// (the back end sets up each convolution and packs its weights once, and the
// graph's JavaScript is compiled), whatever the number of windows; one window
// of silence pays for it while the worker waits.
function firstRun(tf, model) {
  tf.tidy(() => {
    const outputs = model.execute(tf.zeros([1, WINDOW_SAMPLES, 1]), ['Identity_1', 'Identity_2']);
    outputs.forEach((t) => t.dataSync());
  });
}

async function prepare(backend, stock, warm) {
  const bp = await loadRuntime(backend, stock);
  const model = await loadModel(bp.tf);
  if (warm) firstRun(bp.tf, model);
  return { bp, model };
}

// The page's path made ready by { type: 'warm' }, or null.
let warmed = null;

// The Basic Pitch model over the samples, then its own note extraction.
// The WebAssembly back end is the default: on the processor it is about an
// order of magnitude faster than the plain JavaScript one and needs neither a
// graphics device nor SharedArrayBuffer.
async function polyTranscribe(pcm, threshold, backend, clean, stock) {
  if (warmed && (stock || backend !== 'wasm')) throw new Error(TEXT.warm);
  const { bp, model } = await (warmed || prepare(backend, stock, false));
  const { tf } = bp;
  const frames = [];
  const onsets = [];
  try {
    const basicPitch = new bp.BasicPitch(Promise.resolve(model));
    // The package's evaluation leaves its intermediate tensors behind; the
    // scope (opened after the model exists, so the weights stay outside it)
    // frees every one of them when the run ends, also on failure.
    tf.engine().startScope();
    try {
      const onRows = (f, o) => {
        for (const row of f) frames.push(row);
        for (const row of o) onsets.push(row);
      };
      if (stock) await basicPitch.evaluateModel(pcm, onRows, progress);
      else await evaluateInBatches(basicPitch, model, tf, pcm, onRows);
    } finally {
      tf.engine().endScope();
    }
  } finally {
    model.dispose();
  }
  const extract = stock ? bp.outputToNotesPoly : notesFromActivations;
  let events = extract(frames, onsets, threshold, threshold, MIN_NOTE_FRAMES);
  if (clean) events = cleanPolyEvents(events, onsets);
  const notes = bp.noteFramesToTime(events).map((n) => ({
    midi: n.pitchMidi,
    start: Math.max(0, n.startTimeSeconds),
    duration: n.durationSeconds,
    velocity: n.amplitude,
  }));
  return { notes, tensors: tf.memory().numTensors, frames, onsets };
}

let busy = false;

self.onmessage = async (e) => {
  const req = e.data || {};
  if (req.type === 'warm') {
    if (busy || warmed) return;
    warmed = prepare('wasm', false, true);
    warmed.then(() => {
      if (!busy) postMessage({ type: 'ready' });
    }, () => {});
    return;
  }
  if (busy) return;
  busy = true;
  try {
    const pcm = samplesOf(req.pcm);
    if (req.mode === 'mono' || req.mode === 'accurate') {
      const track = req.mode === 'mono' ? monoTranscribe : accurateTranscribe;
      postMessage({ type: 'done', notes: track(pcm, req.rate, progress, req.options) });
    } else {
      // Only a threshold inside (0, 1) ends the note search: at zero or below
      // every frame stays above it and the extraction would never finish.
      const threshold = req.threshold > 0 && req.threshold < 1 ? req.threshold : POLY_THRESHOLD;
      const { notes, tensors, frames, onsets } = await polyTranscribe(
        pcm, threshold, req.backend === 'cpu' ? 'cpu' : 'wasm', req.mode === 'clean', req.stock === true);
      postMessage(req.activations ? { type: 'done', notes, tensors, frames, onsets } : { type: 'done', notes, tensors });
    }
  } catch (err) {
    postMessage({ type: 'error', message: messageOf(err) });
  }
};
