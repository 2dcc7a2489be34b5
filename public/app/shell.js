// The page controller's core: it owns the one open Project and the editing
// position, and every view changes the project only through `commit` (or
// `change`), which keeps the undo history and schedules the autosave.
//
// View modules (tracker, piano, sampler, …) plug in through `provide`: they
// register named operations that the shell calls at the right moments, and
// a name nobody has registered is simply skipped. The names the shell calls:
//   drawTracker, drawPiano, drawWaveform   canvas redraws (no-ops while hidden)
//   updateSelection                        the selection line under the tabs
//   renderSampler, renderDrums, renderClips, renderNotes, renderMixer
//   buildKeyboard, fillStudio, refreshDiagnostics, recordLevel
//   abandonPianoDrag                       EDIT OFF while a drag is running
//   soundStopped                           every sound was stopped (stopAll)
// and the page-hook operations openFile, analyzeAudio, playOriginal,
// finishRecording, prepareMOD, renderInstrument, studioParams.
import * as model from '../model.js';
import * as audio from '../audio.js';
import { hex, clock, esc, filename as safeName } from './format.js';

export { hex, clock, esc };

export const UNDO_LIMIT = 24;
export const SAVE_DELAY = 650;

export const TEXT = {
  saving: 'Tallennetaan…',
  saved: 'Selainmuistiin tallennettu',
  notSaved: 'Selainmuisti ei tallentunut',
  saveFailed: 'Selainmuistin tallennus epäonnistui. Lataa projekti Tallenna-painikkeesta. ',
  restored: 'Edellinen projekti palautettu tämän selaimen muistista.',
  readyFresh: 'Valmiina. Soita esimerkkikappale tai aloita uusi.',
  storageUnavailable: 'Selainmuisti ei ollut käytettävissä. Tallenna työ tiedostoksi.',
  stopRecording: 'Lopeta ensin äänitys.',
  playing: 'Toisto käynnissä. Välilyönti pysäyttää.',
  editOn: 'EDIT ON · raitojen muokkaus käytössä.',
  editOff: 'EDIT OFF · raitojen muokkaus lukittu.',
  editRequired: 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.',
  editOnTitle: 'Raitojen muokkaus käytössä. Paina uudelleen lukitaksesi.',
  editOffTitle: 'Raitojen muokkaus lukittu. Kosketus ja vieritys eivät kirjoita raitoihin.',
  stopped: '00:00 · 00:000',
  noSource: 'Avaa moduuli yläreunan Avaa-painikkeesta.',
  aborted: 'Keskeytetty',
};

// Controller state: one instance for the page. Fields of other areas live
// here too so that the shell can stop or reset them where it must.
export const state = {
  p: null,
  pi: 0,
  ci: 0,
  ri: 0,
  ii: 1,
  oi: 0,
  selection: null,
  view: 'tracker',
  undo: [],
  redo: [],
  clipboard: null,
  dirty: false,
  saveTimer: null,
  notePage: 0,
  transcriber: null,
  originalWorker: null,
  originalSource: null,
  noteSources: [],
  midiAccess: null,
  midiHeld: new Map(),
  recordBeat: 0,
  pendingSampleView: null,
  pianoDrag: null,
  engine: null,
  recorder: null,
  studio: null,
};

const $ = (id) => document.getElementById(id);
export { $ };

// ---- plug-in registry -------------------------------------------------------

const hooks = Object.create(null);
const binders = [];

// Registers named operations of a view module (see the list at the top).
export function provide(ops) {
  for (const [name, fn] of Object.entries(ops)) {
    if (typeof fn !== 'function') throw new TypeError(`provide: ${name} is not a function`);
    hooks[name] = fn;
  }
}

// Calls a registered operation; a view that is not part of the page yet is skipped.
export function hook(name, ...args) {
  const fn = hooks[name];
  return fn ? fn(...args) : undefined;
}

export function provided(name) {
  return typeof hooks[name] === 'function' ? hooks[name] : undefined;
}

// A view's one-time handler binding, run at start-up after the engine exists.
export function onBind(fn) {
  binders.push(fn);
}

// ---- messages and error wrappers ---------------------------------------------

export function status(text, error = false) {
  const el = $('status');
  if (!el) return;
  el.textContent = text;
  el.classList.toggle('error', !!error);
}

function setSaveStatus(text) {
  const el = $('saveStatus');
  if (el) el.textContent = text;
}

function messageOf(e) {
  return e && typeof e === 'object' && e.message ? e.message : String(e);
}

function report(e) {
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

// ---- project access ----------------------------------------------------------

export function currentPattern() {
  return state.p.patterns[state.pi];
}

export function currentInstrument() {
  return state.p.instruments[state.ii];
}

export function selectedSample() {
  const inst = currentInstrument();
  if (!inst || inst.sampleId == null) return undefined;
  return state.p.samples.find((s) => s.id === inst.sampleId);
}

export function isRecording() {
  return !!(state.recorder && state.recorder.recording);
}

// ---- history and autosave ----------------------------------------------------

let saveSeq = 0;

export function scheduleSave() {
  clearTimeout(state.saveTimer);
  setSaveStatus(TEXT.saving);
  state.saveTimer = setTimeout(runSave, SAVE_DELAY);
}

async function runSave() {
  state.saveTimer = null;
  const seq = ++saveSeq;
  try {
    await model.saveLocal(state.p);
    // A later change may already be waiting or writing; its own result speaks then.
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.saved);
  } catch (e) {
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.notSaved);
    status(TEXT.saveFailed + messageOf(e), true);
  }
}

// Pushes an undo step. Returns the entry dropped off the far end, if any,
// so that a failed commit can put the history back as it was.
export function remember() {
  state.undo.push(model.snapshot(state.p));
  const dropped = state.undo.length > UNDO_LIMIT ? state.undo.shift() : undefined;
  state.redo = [];
  state.dirty = true;
  return dropped;
}

function lightRedraw() {
  hook('drawTracker');
  hook('drawPiano');
  hook('updateSelection');
  updateHistoryButtons();
}

export function commit(fn, { full = true, stop = false } = {}) {
  if (stop) stopAll();
  const dropped = remember();
  const before = state.undo[state.undo.length - 1];
  try {
    fn(state.p);
    if (full) renderAll();
    else lightRedraw();
  } catch (e) {
    state.undo.pop();
    if (dropped) state.undo.unshift(dropped);
    state.p = before;
    try {
      renderAll();
    } catch (e2) {
      console.error(e2);
    }
    throw e;
  }
  scheduleSave();
}

export function change(fn) {
  try {
    commit(fn);
    return true;
  } catch (e) {
    report(e);
    return false;
  }
}

export function undoAction(forward = false) {
  const source = forward ? state.redo : state.undo;
  const target = forward ? state.undo : state.redo;
  if (!source.length) return;
  stopAll();
  target.push(model.snapshot(state.p));
  state.p = source.pop();
  state.selection = null;
  state.dirty = true;
  renderAll();
  scheduleSave();
}

function updateHistoryButtons() {
  const u = $('undo');
  const r = $('redo');
  if (u) u.disabled = state.undo.length === 0;
  if (r) r.disabled = state.redo.length === 0;
}

// ---- edit lock ------------------------------------------------------------------

export function editing() {
  const arm = $('editArm');
  return !!(arm && arm.checked);
}

export function setEditMode(on, announce = true) {
  on = !!on;
  const arm = $('editArm');
  if (arm) arm.checked = on;
  const btn = $('editMode');
  if (btn) {
    btn.classList.toggle('active', on);
    btn.textContent = on ? 'EDIT ON' : 'EDIT OFF';
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.title = on ? TEXT.editOnTitle : TEXT.editOffTitle;
  }
  document.body.classList.toggle('editing', on);
  if (!on && state.pianoDrag) {
    state.pianoDrag = null;
    hook('abandonPianoDrag');
  }
  if (announce) status(on ? TEXT.editOn : TEXT.editOff);
}

export function requireEdit() {
  if (editing()) return true;
  status(TEXT.editRequired);
  return false;
}

// ---- drawing helpers -------------------------------------------------------------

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

const observed = new Set();
let sizeObserver = null;
// Draws the three canvases once on the next frame; each draw returns at once
// while its view is hidden.
const drawCanvases = frameDraw(() => {
  hook('drawTracker');
  hook('drawPiano');
  hook('drawWaveform');
});

// Views whose scroller or canvas appears after start-up hand it in here.
export function observeSize(el) {
  if (!el || observed.has(el)) return;
  observed.add(el);
  if (sizeObserver) sizeObserver.observe(el);
}

// ---- files -------------------------------------------------------------------------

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

// ---- sound control -------------------------------------------------------------------

export function stopAll() {
  const engine = state.engine;
  if (engine) engine.stop();
  if (state.originalSource) {
    try {
      state.originalSource.stop();
    } catch {
      /* already ended */
    }
    state.originalSource = null;
  }
  if (state.originalWorker) {
    state.originalWorker.terminate();
    state.originalWorker = null;
    const progress = $('originalProgress');
    if (progress) progress.textContent = TEXT.aborted;
  }
  // Views forget previews that are still starting, so none outlives the stop.
  hook('soundStopped');
  if (state.noteSources.length) {
    const t = engine && engine.ctx ? engine.ctx.currentTime : 0;
    for (const v of state.noteSources) {
      if (engine) engine.release(v, t);
    }
    state.noteSources = [];
  }
  updatePlay();
}

export function updatePlay() {
  const btn = $('play');
  if (!btn) return;
  const running = !!(state.engine && state.engine.running);
  btn.classList.toggle('active', running);
  const word = document.createElement('span');
  word.className = 'play-word';
  word.textContent = running ? 'Pysäytä' : 'Soita';
  btn.replaceChildren(running ? 'Ⅱ' : '▶', word);
}

export async function togglePlay() {
  const engine = state.engine;
  if (engine.running) {
    stopAll();
    return;
  }
  stopAll();
  const mode = $('playMode');
  await engine.play({
    patternOnly: mode && mode.value === 'pattern' ? state.pi : null,
    loop: !!($('loop') && $('loop').checked),
    metronome: !!($('metronome') && $('metronome').checked),
  });
  if (engine.running) {
    updatePlay();
    status(TEXT.playing);
  }
}

const ROW_H = 24;
const HEAD_H = 32;

export function onPosition(ev, seconds) {
  if (state.engine) state.engine.currentPosition = ev || null;
  const pos = $('position');
  if (!ev) {
    if (pos) pos.textContent = TEXT.stopped;
    hook('drawTracker');
    return;
  }
  if (pos) pos.textContent = `${clock(seconds)} · ${hex(ev.oi)}:${String(ev.row).padStart(3, '0')}`;
  if (ev.pi !== state.pi && state.p.patterns[ev.pi]) {
    state.pi = ev.pi;
    state.oi = ev.oi;
    const rows = state.p.patterns[ev.pi].rows;
    if (state.ri >= rows) state.ri = rows - 1;
    renderLists();
    hook('updateSelection');
    if (state.view === 'drums') hook('renderDrums');
  }
  if (state.view === 'tracker') {
    const scroller = $('gridScroller');
    if (scroller) {
      const top = ev.row * ROW_H;
      const h = scroller.clientHeight;
      if (top < scroller.scrollTop || top + ROW_H > scroller.scrollTop + h - HEAD_H) {
        scroller.scrollTop = Math.max(0, top - h / 3);
      }
    }
    hook('drawTracker');
  }
}

// ---- project replacement and rendering ---------------------------------------------

export function replaceProject(project) {
  if (isRecording()) throw new Error(TEXT.stopRecording);
  if (state.transcriber) {
    state.transcriber.terminate();
    state.transcriber = null;
    const t = $('transcribe');
    const c = $('cancelTranscribe');
    if (t) t.disabled = false;
    if (c) c.disabled = true;
  }
  stopAll();
  model.validateProject(project);
  state.p = project;
  state.pi = state.ci = state.ri = state.oi = 0;
  state.ii = 1;
  state.selection = null;
  state.undo = [];
  state.redo = [];
  const engine = state.engine;
  if (engine) {
    if (engine.buffers) engine.buffers.clear();
    const t = engine.ctx ? engine.ctx.currentTime : 0;
    for (const strip of engine.channels || []) {
      const g = strip.gain.gain;
      g.cancelScheduledValues(t);
      g.setValueAtTime(0, t);
    }
    if (engine.ctx) engine.buildGraph();
  }
  renderAll();
  scheduleSave();
}

function clampPosition() {
  const p = state.p;
  const int = (v, lo, hi) => Math.min(hi, Math.max(lo, Math.trunc(Number(v)) || 0));
  state.pi = int(state.pi, 0, p.patterns.length - 1);
  const pattern = p.patterns[state.pi];
  state.ci = int(state.ci, 0, p.channels.length - 1);
  state.ri = int(state.ri, 0, Math.max(0, pattern.rows - 1));
  let top = p.instruments.length - 1;
  while (top > 1 && !p.instruments[top]) top--;
  state.ii = int(state.ii, 1, Math.max(1, top));
  state.oi = int(state.oi, 0, p.order.length - 1);
}

function setField(id, value) {
  const el = $(id);
  if (el && value !== undefined && value !== null) el.value = String(value);
}

export function renderAll() {
  clampPosition();
  const p = state.p;
  for (const key of ['bpm', 'lpb', 'speed', 'swing', 'master', 'reverb', 'delay', 'chords', 'lyrics']) {
    setField(key, p[key]);
  }
  setField('songTitle', p.title);
  setField('meter', `${p.meterN}/${p.meterD}`);
  renderLists();
  hook('renderSampler');
  hook('renderDrums');
  hook('renderClips');
  if (state.view === 'notation') hook('renderNotes');
  if (state.view === 'mixer') hook('renderMixer');
  hook('drawTracker');
  hook('drawPiano');
  hook('updateSelection');
  updateHistoryButtons();
  const engine = state.engine;
  if (engine && engine.ctx) engine.buildGraph();
}

function fillSelect(select, items, selectedValue) {
  const frag = document.createDocumentFragment();
  for (const [value, text] of items) {
    const o = document.createElement('option');
    o.value = String(value);
    o.textContent = text;
    if (String(value) === String(selectedValue)) o.selected = true;
    frag.append(o);
  }
  select.replaceChildren(frag);
}

function instrumentItems(p) {
  const items = [];
  for (let i = 1; i < p.instruments.length; i++) {
    const inst = p.instruments[i];
    if (inst) items.push([i, `${hex(i)} ${inst.name}`]);
  }
  return items;
}

export function renderLists() {
  const p = state.p;
  let el = $('patternList');
  if (el) fillSelect(el, p.patterns.map((pt, i) => [i, `${hex(i)} ${pt.name} · ${pt.rows}`]), state.pi);

  const instruments = instrumentItems(p);
  el = $('instrumentList');
  if (el) fillSelect(el, instruments, state.ii);
  el = $('cellInstrument');
  if (el) fillSelect(el, [[0, 'Edellinen'], ...instruments], el.value);

  el = $('trackSelect');
  if (el) fillSelect(el, p.channels.map((ch, i) => [i, `${hex(i + 1)} ${ch.name}`]), state.ci);

  el = $('patternRows');
  if (el) el.value = String(currentPattern().rows);

  el = $('orderList');
  if (el) {
    const frag = document.createDocumentFragment();
    p.order.forEach((pat, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = i === state.oi ? 'order-chip selected' : 'order-chip';
      b.dataset.order = String(i);
      b.title = p.patterns[pat] ? p.patterns[pat].name : '';
      const step = document.createElement('small');
      step.textContent = hex(i);
      const num = document.createElement('span');
      num.textContent = hex(pat);
      b.append(step, num);
      frag.append(b);
    });
    el.replaceChildren(frag);
  }

  el = $('transcribeSample');
  if (el) {
    const previous = el.value;
    const keep = p.samples.some((s) => s.id === previous);
    const sel = keep ? previous : (selectedSample() || {}).id;
    fillSelect(
      el,
      p.samples.map((s) => [s.id, `${s.name} · ${((s.channels[0] ? s.channels[0].length : 0) / s.rate).toFixed(1)} s`]),
      sel,
    );
  }

  el = $('sourceName');
  if (el) el.textContent = p.source ? p.source.name : TEXT.noSource;
  el = $('playOriginal');
  if (el) el.disabled = !p.source;

  renderWarnings();
}

function renderWarnings() {
  const bar = $('warningBar');
  if (!bar) return;
  const list = Array.isArray(state.p.warnings) ? state.p.warnings : [];
  if (!list.length) {
    bar.hidden = true;
    bar.replaceChildren();
    return;
  }
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = list.length > 1 ? `${list[0]} · ${list.length - 1} lisätietoa` : String(list[0]);
  details.append(summary);
  for (const w of list.slice(1)) {
    const para = document.createElement('p');
    para.textContent = String(w);
    details.append(para);
  }
  bar.replaceChildren(details);
  bar.hidden = false;
}

export function switchView(name) {
  state.view = name;
  for (const el of document.querySelectorAll('[data-view]')) el.classList.toggle('active', el.dataset.view === name);
  for (const el of document.querySelectorAll('[data-panel]')) el.classList.toggle('active', el.dataset.panel === name);
  if (name === 'notation') hook('renderNotes');
  else if (name === 'mixer') hook('renderMixer');
  else if (name === 'sampler') hook('renderSampler');
  else if (name === 'drums') hook('renderDrums');
  drawCanvases();
}

// ---- start-up --------------------------------------------------------------------

let resolveReady;

function releaseHeldPreviews() {
  const engine = state.engine;
  if (!engine || !engine.ctx) return;
  const t = engine.ctx.currentTime;
  for (const v of engine.liveVoices.values()) engine.release(v, t);
  engine.liveVoices.clear();
}

function pollMeter(buffer) {
  const engine = state.engine;
  const meter = $('masterMeter');
  if (meter && engine && engine.ctx && engine.ctx.state === 'running' && engine.masterNodes) {
    engine.masterNodes.analyser.getFloatTimeDomainData(buffer);
    let peak = 0;
    for (let i = 0; i < buffer.length; i++) {
      const a = Math.abs(buffer[i]);
      if (a > peak) peak = a;
    }
    meter.value = peak;
  }
  hook('refreshDiagnostics');
}

function publishHooks() {
  const ops = ['openFile', 'analyzeAudio', 'playOriginal', 'finishRecording', 'prepareMOD', 'renderInstrument', 'studioParams'];
  const api = {};
  Object.defineProperties(api, {
    project: { get: () => state.p, enumerable: true },
    selection: {
      get: () => ({ pi: state.pi, ci: state.ci, ri: state.ri, ii: state.ii, oi: state.oi }),
      enumerable: true,
    },
    engine: { get: () => state.engine, enumerable: true },
    recorder: { get: () => state.recorder, enumerable: true },
    studio: { get: () => state.studio, enumerable: true },
    replaceProject: { value: replaceProject, enumerable: true },
    renderAll: { value: renderAll, enumerable: true },
    switchView: { value: switchView, enumerable: true },
  });
  // Operations of views that are not part of the page read as undefined.
  for (const name of ops) Object.defineProperty(api, name, { get: () => provided(name), enumerable: true });
  window.Lumivaro = Object.freeze(api);
}

// Starts the page: synchronous set-up first, then the autosave restore.
// `bindFrame` binds the frame's own handlers; views bind through `onBind`.
export function start(bindFrame) {
  window.lumivaroReady = new Promise((resolve) => {
    resolveReady = resolve;
  });
  // The database read runs while the handlers are bound; its result is only
  // looked at afterwards, in the order start-up promises.
  const stored = readAutosave();
  state.p = model.demoProject();
  state.engine = new audio.AudioEngine(() => state.p, onPosition, () => updatePlay());
  // The recorder and the live input exist once their modules are part of the build.
  if (audio.AudioRecorder) state.recorder = new audio.AudioRecorder(state.engine, (peak, secs) => hook('recordLevel', peak, secs));
  if (audio.StudioInput) {
    state.studio = new audio.StudioInput(state.engine, (peak) => {
      const m = $('studioMeter');
      if (m) m.value = peak;
    });
  }
  bindFrame();
  for (const fn of binders) fn();

  window.addEventListener('beforeunload', (e) => {
    if (state.dirty || isRecording()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  window.addEventListener('blur', releaseHeldPreviews);

  sizeObserver = new ResizeObserver(drawCanvases);
  for (const id of ['gridScroller', 'pianoScroller', 'waveform']) {
    const el = $(id);
    if (el) observed.add(el);
  }
  for (const el of observed) sizeObserver.observe(el);

  const meterBuffer = new Float32Array(1024);
  setInterval(() => pollMeter(meterBuffer), 100);

  publishHooks();
  restore(stored).then(() => resolveReady(true));
  return window.lumivaroReady;
}

function readAutosave() {
  try {
    return model.loadLocal().then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
  } catch (error) {
    return Promise.resolve({ error });
  }
}

async function restore(stored) {
  try {
    const { value: saved, error } = await stored;
    if (error) throw error;
    if (saved) {
      model.validateProject(saved);
      state.p = saved;
      status(TEXT.restored);
    } else {
      status(TEXT.readyFresh);
    }
  } catch (e) {
    console.warn('Autosave not restored:', e);
    status(TEXT.storageUnavailable, true);
  }
  try {
    hook('buildKeyboard');
    setEditMode(false, false);
    hook('fillStudio');
    renderAll();
    const cancel = $('cancelTranscribe');
    if (cancel) cancel.disabled = true;
  } catch (e) {
    report(e);
  }
}
