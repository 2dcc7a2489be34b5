// Transcription on the page: the controls at the top of the notation panel
// (sample, range, method, start and cancel, progress), the rendering of the
// chosen range to mono at the method's rate, and the one worker that turns it
// into notes. The result replaces the Project's `transcription` in one commit.
// The notation view's note table and score sit below these controls and read
// the notes from the Project.
import { BOUNDS, CodedError, LIMITS, RANGES, clamp, cleanAudio, failWith, inRange } from '../model.js';
import {
  $, state, action, commit, fillSelect, hook, on, safe, selectedSample, status,
} from './shell.js';
import { el, messageOf } from './ui.js';

export const TEXT = {
  running: 'Analyysi on jo käynnissä.',
  noSample: 'Avaa tai äänitä ensin analysoitava ääni.',
  range: 'Valitse 0,1–<limit> sekunnin pituinen alue.',
  workMono: 'Melodian tunnistus…',
  workPoly: 'Moniääninen analyysi tällä laitteella…',
  workerFailed: 'Analyysi epäonnistui: ',
  failed: 'Analyysi epäonnistui',
  noWorker: 'taustasäie ei käynnistynyt.',
  cancelled: 'Analyysi keskeytetty',
  replaced: 'Projekti vaihtui analyysin aikana. Tulosta ei lisätty.',
  tooMany: 'Tunnistus ylitti nuottirajan.',
  noNotes: 'Valitulta alueelta ei tunnistettu nuotteja. Nykyinen nuottilista pidettiin ennallaan.',
  count: ' nuottia · tarkista sävelkorkeudet, rytmi ja tauot',
  done: 'Nuotinnus valmis tarkistettavaksi. Aika alkaa valitun alueen alusta.',
  intro: 'Tunnistus tehdään tällä laitteella. Aloita lyhyellä, säestämättömällä melodiaotteella.',
};

// Per method: the rate the analysis runs at and the longest range in seconds.
// The model was trained at 22050 Hz; the melody tracker needs no more than
// 11025 Hz for voices up to about 1200 Hz, and takes a whole take or loaded
// file at once.
export const METHODS = Object.freeze({
  mono: { rate: 11025, limit: LIMITS.audioSeconds },
  accurate: { rate: 11025, limit: LIMITS.audioSeconds },
  poly: { rate: 22050, limit: 60 },
  clean: { rate: 22050, limit: 60 },
});
const MIN_RANGE = 0.1;
// The cap of the Project's note list; a bigger result is refused whole.
const MAX_NOTES = BOUNDS.transcription;
// Samples kept on either side of the range, so that the rate conversion
// reads real neighbours at the edges rather than silence.
const EDGE = 64;

const WORKER_URL = new URL('../transcribe-worker.js', import.meta.url);
const MODEL_METHODS = new Set(['poly', 'clean']);

// The running transcription: { worker, project }, or null when idle. It is
// set before the range is rendered, so that a second start is refused even
// while the first is still preparing its audio.
let job = null;

// The next analysis's worker, started at an idle moment once the notation
// view is shown or a method chosen, so that the user's analysis does not wait
// for the worker to start: { worker, model }, `model` telling whether it was
// told to make the polyphonic model ready (its runtime, the model and a first
// run of it: most of a second of processor time that a cold worker spends
// before its first window). Each analysis takes it and a new one follows.
let spare = null;
let warmPending = false;

// A worker that cannot start is dropped; the analysis then starts its own
// and says why.
function startSpare() {
  let worker;
  try {
    worker = new Worker(WORKER_URL, { type: 'module' });
  } catch {
    return null;
  }
  const entry = { worker, model: false };
  entry.worker.onerror = (e) => {
    e.preventDefault();
    entry.worker.terminate();
    if (spare === entry) spare = null;
  };
  spare = entry;
  return entry;
}

// Not while an analysis runs: the two would share the processor. Its end
// asks again.
function warmNow() {
  warmPending = false;
  if (job) return;
  const entry = spare || startSpare();
  if (entry && !entry.model && MODEL_METHODS.has(method())) {
    entry.model = true;
    entry.worker.postMessage({ type: 'warm' });
  }
}

function warmSoon() {
  if (warmPending) return;
  warmPending = true;
  if (typeof requestIdleCallback === 'function') requestIdleCallback(warmNow, { timeout: 2000 });
  else setTimeout(warmNow, 300);
}

function takeWorker() {
  const entry = spare;
  spare = null;
  if (!entry) return new Worker(WORKER_URL, { type: 'module' });
  entry.worker.onerror = null;
  return entry.worker;
}

function method() {
  const value = $('transcribeMode').value;
  return Object.hasOwn(METHODS, value) ? value : 'mono';
}

function chosenSample() {
  const id = $('transcribeSample').value;
  return state.p.samples.find((s) => s.id === id);
}

const seconds = (sample) => (sample.channels[0] ? sample.channels[0].length : 0) / sample.rate;

function setRunning(running) {
  $('transcribe').disabled = running;
  $('cancelTranscribe').disabled = !running;
}

function showStatus(text) {
  $('transcribeStatus').textContent = text;
}

// Ends the job: the worker (if it was started) is terminated at once and the
// buttons go back to idle. Replies of an ended job are ignored from here on.
function endJob(which = job) {
  if (!which) return;
  if (which.worker) which.worker.terminate();
  if (which === job) {
    job = null;
    setRunning(false);
  }
  warmSoon();
}

/**
 * Mono samples of `sample` from `start` for `end - start` seconds at `rate`,
 * through an offline audio context of one channel: two channels are mixed by
 * the standard down-mix (their average) and the context converts the rate.
 */
export async function renderRange(sample, start, end, rate) {
  const ctx = new OfflineAudioContext(1, Math.ceil((end - start) * rate), rate);
  // Only the stretch that plays is copied into the source buffer.
  const length = sample.channels[0].length;
  const from = Math.max(0, Math.floor(start * sample.rate) - EDGE);
  const to = Math.min(length, Math.ceil(end * sample.rate) + EDGE);
  const buffer = ctx.createBuffer(sample.channels.length, to - from, sample.rate);
  sample.channels.forEach((ch, c) => buffer.copyToChannel(ch.subarray(from, to), c));
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.connect(ctx.destination);
  source.start(0, start - from / sample.rate, end - start);
  const rendered = await ctx.startRendering();
  return rendered.getChannelData(0);
}

// Notes as the Project keeps them: finite times, a positive length, a MIDI
// number in range (rounded) and a velocity of 0.01..1.
function cleanNotes(list) {
  const out = [];
  for (const n of Array.isArray(list) ? list : []) {
    if (!n || !Number.isFinite(n.start) || !Number.isFinite(n.duration) || !Number.isFinite(n.midi)) continue;
    if (n.midi < RANGES.note[0] || n.midi > RANGES.note[1] || !(n.duration > 0)) continue;
    out.push({ midi: Math.round(n.midi), start: n.start, duration: n.duration, velocity: inRange(n.velocity, 'velocity') });
  }
  return out;
}

function finish(current, data) {
  endJob(current);
  if (data.type === 'error') {
    console.error(data.message);
    status(String(data.message), true);
    showStatus(TEXT.failed);
    return;
  }
  if (state.p !== current.project) {
    status(TEXT.replaced, true);
    showStatus(TEXT.replaced);
    return;
  }
  const notes = cleanNotes(data.notes);
  // Silence or noise finds nothing; a list made earlier is worth more than an empty one.
  if (!notes.length) {
    $('transcribeProgress').value = 1;
    showStatus(TEXT.noNotes);
    status(TEXT.noNotes);
    return;
  }
  if (notes.length > MAX_NOTES) {
    status(TEXT.tooMany, true);
    showStatus(TEXT.tooMany);
    return;
  }
  try {
    // The table shows its first page once the new notes are in.
    hook('resetNotePage');
    commit((p) => {
      p.transcription = notes;
    });
  } catch (e) {
    console.error(e);
    status(messageOf(e), true);
    showStatus(TEXT.failed);
    return;
  }
  $('transcribeProgress').value = 1;
  showStatus(notes.length + TEXT.count);
  status(TEXT.done);
}

/** Transcribes the range chosen in the notation view into the Project's note list. */
export async function analyzeAudio() {
  if (job) failWith(TEXT, 'running');
  const sample = chosenSample();
  if (!sample) failWith(TEXT, 'noSample');
  const mode = method();
  const { rate, limit } = METHODS[mode];
  const length = seconds(sample);
  const start = clamp($('transcribeStart').value, 0, length);
  const end = clamp($('transcribeEnd').value, 0, length);
  if (!(end - start >= MIN_RANGE) || end - start > limit + 0.001) {
    throw new CodedError('range', TEXT.range.replace('<limit>', String(limit)));
  }

  const current = { worker: null, project: state.p };
  job = current;
  let pcm;
  try {
    pcm = await renderRange(sample, start, end, rate);
    // The analysis reads only finite values, whatever the source held.
    cleanAudio([pcm]);
  } catch (e) {
    if (job === current) job = null;
    throw e;
  }
  // Cancelled, or the project was replaced, while the audio was rendered.
  if (job !== current) return;

  const progress = $('transcribeProgress');
  progress.value = 0;
  showStatus(rate === METHODS.poly.rate ? TEXT.workPoly : TEXT.workMono);
  setRunning(true);

  const worker = takeWorker();
  current.worker = worker;
  worker.onmessage = (e) => {
    if (job !== current) return;
    const data = e.data || {};
    if (data.type === 'progress') progress.value = clamp(data.value, 0, 1);
    else if (data.type !== 'ready') finish(current, data);
  };
  worker.onerror = (e) => {
    e.preventDefault();
    if (job !== current) return;
    endJob(current);
    const message = TEXT.workerFailed + (e.message || TEXT.noWorker);
    console.error(message);
    status(message, true);
    showStatus(TEXT.failed);
  };
  worker.postMessage({ mode, pcm: pcm.buffer, rate }, [pcm.buffer]);
}

/** Stops a running transcription; nothing of it is kept. */
export function cancelTranscribe() {
  if (!job) return;
  endJob();
  showStatus(TEXT.cancelled);
}

/** Resets the range fields to the whole chosen Sample, up to the method's limit. */
export function setTranscribeRange() {
  const sample = chosenSample();
  if (!sample) return;
  $('transcribeStart').value = (0).toFixed(2);
  $('transcribeEnd').value = Math.min(seconds(sample), METHODS[method()].limit).toFixed(2);
}

// ---- page elements ------------------------------------------------------------

function field(label, control) {
  return el('label', { class: 'field' }, [el('span', { text: label }), control]);
}

function buildControls() {
  const mode = el('select', { id: 'transcribeMode' }, [
    el('option', { value: 'mono', text: 'Melodia · yksi ääni' }),
    el('option', { value: 'accurate', text: 'Melodia · tarkka' }),
    el('option', { value: 'poly', text: 'Basic Pitch · moniääninen' }),
    el('option', { value: 'clean', text: 'Basic Pitch · siistitty' }),
  ]);
  const controls = el('div', { id: 'transcribeControls', class: 'transcribe-controls' }, [
    el('div', { class: 'transcribe-row' }, [
      field('Ääninäyte', el('select', { id: 'transcribeSample' })),
      el('button', { id: 'loadForNotation', type: 'button', text: 'Avaa äänite' }),
      field('Alku (s)', el('input', { id: 'transcribeStart', type: 'number', min: '0', step: '0.1', value: '0' })),
      field('Loppu (s)', el('input', { id: 'transcribeEnd', type: 'number', min: '0', step: '0.1', value: '30' })),
      field('Menetelmä', mode),
      el('button', { id: 'transcribe', type: 'button', class: 'accent', text: 'Tunnista nuotit' }),
      el('button', { id: 'cancelTranscribe', type: 'button', disabled: '', text: 'Keskeytä' }),
    ]),
    el('div', { class: 'transcribe-row' }, [
      el('progress', { id: 'transcribeProgress', max: '1', value: '0' }),
      el('span', { id: 'transcribeStatus', class: 'transcribe-status', role: 'status', text: TEXT.intro }),
    ]),
  ]);
  document.querySelector('[data-panel="notation"]').prepend(controls);
}

function bind() {
  buildControls();
  action('transcribe', analyzeAudio);
  action('cancelTranscribe', cancelTranscribe);
  // The sampler's file chooser; it returns here with the new Sample chosen.
  action('loadForNotation', () => hook('chooseAudioFile', 'notation'));
  $('transcribeSample').addEventListener('change', safe(setTranscribeRange));
  $('transcribeMode').addEventListener('change', safe(setTranscribeRange));
  $('transcribeMode').addEventListener('change', warmSoon);
}

// A replaced project ends the transcription that belongs to the old one.
on('projectReplacing', () => {
  if (!job) return;
  endJob();
  showStatus(TEXT.cancelled);
});

// The sample choice lists the library and keeps its choice while that
// Sample exists, else it follows the selected instrument's Sample.
function renderSamples() {
  const select = $('transcribeSample');
  if (!select) return;
  const samples = state.p.samples;
  const keep = samples.some((s) => s.id === select.value);
  const chosen = keep ? select.value : (selectedSample() || {}).id;
  fillSelect(select, samples.map((s) => [s.id, `${s.name} · ${seconds(s).toFixed(1)} s`]), chosen);
}

// New audio (a loaded file, a take) is what the user most likely wants
// transcribed next: the choice moves to the selected instrument's Sample,
// which is the new one unless every instrument slot was taken.
function sampleAdded() {
  const select = $('transcribeSample');
  if (!select) return;
  select.value = (selectedSample() || {}).id || '';
  setTranscribeRange();
}

// Nothing runs at start-up, whatever the restored page had.
function start() {
  const cancel = $('cancelTranscribe');
  if (cancel) cancel.disabled = true;
}

export const transcriptionView = {
  name: 'transcription',
  panel: 'notation',
  bind,
  start,
  render: renderSamples,
  onShow: warmSoon,
  operations: { analyzeAudio },
};
on('sampleAdded', sampleAdded);
