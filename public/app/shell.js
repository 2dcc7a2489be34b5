// The page controller: it owns the one open Project (in state.js) and starts
// the page. Its parts live in modules of one concern each, and this module
// re-exports them so that views import the shell from one place:
//   state.js      the open Project, editing position, project access, texts
//   registry.js   the view records, their operations and the events
//   ui.js         status line, error wrappers, drawing helpers, downloads
//   editlock.js   EDIT ON / EDIT OFF
//   history.js    commit, change, remember, undo and redo
//   autosave.js   the debounced store write and the start-up read
//   transport.js  play, stop, position reports
//   render.js     full render, shared lists, view switch
import * as model from '../model.js';
import * as audio from '../audio.js';
import { state, $, TEXT, isRecording } from './state.js';
import { provided, offered, emit, eachView, PAGE_OPERATIONS } from './registry.js';
import { report } from './ui.js';
import { useRootFamilies } from './fonts.js';
import { setEditMode } from './editlock.js';
import {
  scheduleSave, readAutosave, restoreSaved, claimWriter, askPersistence, checkHostStorage, AUTOSAVE_TEXT,
} from './autosave.js';
import { status, settleStatus } from './ui.js';
import { stopAll, playEnded, onPosition } from './transport.js';
import { renderAll, switchView, drawCanvases, addPanels } from './render.js';
import { freezeInSteps } from './history.js';

export { hex, clock, esc } from './text-format.js';
export { state, TEXT, $, currentPattern, currentInstrument, selectedSample, isRecording } from './state.js';
export { EVENTS, provide, hook, provided, on, emit } from './registry.js';
export { status, settleStatus, safe, action, frameDraw, fitCanvas, download, blobOf, BLOB_PIECE, filename } from './ui.js';
export { editing, setEditMode, requireEdit } from './editlock.js';
export { UNDO_LIMIT, remember, commit, amend, change, undoAction } from './history.js';
export { SAVE_DELAY, scheduleSave, AUTOSAVE_TEXT, isWriter } from './autosave.js';
export { stopAll, updatePlay, togglePlay, pausePlay, pausedAt, playFromCursor, onPosition } from './transport.js';
export { renderAll, renderLists, switchView, fillSelect, instrumentItems } from './render.js';

// `validated`: the import worker has validated the project already, off the
// page thread, and the page need not do it again.
export function replaceProject(project, { validated = false } = {}) {
  if (state.restoring) model.failWith(AUTOSAVE_TEXT, 'restoring');
  if (isRecording()) model.failWith(TEXT, 'stopRecording');
  // Workers that belong to the old project (transcription) end first.
  emit('projectReplacing');
  // Playback and the last failure belong to the old project; they are
  // settled before the stop, which would otherwise report a stopped play.
  settleStatus(['playing', 'failure'], TEXT.ready);
  stopAll();
  if (!validated) model.validateProject(project);
  state.p = project;
  state.ci = state.ri = state.oi = 0;
  // The editor opens where the song starts: the first order step's pattern.
  state.pi = project.patterns[project.order[0]] ? project.order[0] : 0;
  state.ii = 1;
  state.selection = null;
  state.undo = [];
  state.redo = [];
  if (state.engine) state.engine.resetForProject();
  renderAll();
  emit('projectReplaced');
  scheduleSave();
}

// ---- start-up --------------------------------------------------------------------

// Observed element → what its view does first when its size changes, or null.
const observed = new Map();
let sizeObserver = null;

// A view hands in the scroller or canvas whose size its drawing follows,
// and what to forget of its size first (`onResize`), before the redraw.
export function observeSize(el, onResize = null) {
  if (!el || observed.has(el)) return;
  observed.set(el, onResize);
  if (sizeObserver) sizeObserver.observe(el);
}

function pollMeter(buffer) {
  const meter = $('masterMeter');
  if (meter && state.engine) meter.value = state.engine.meterLevel(buffer);
  emit('meterTick');
}

function publishHooks() {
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
  for (const name of PAGE_OPERATIONS) {
    Object.defineProperty(api, name, { get: () => (offered(name) ? provided(name) : undefined), enumerable: true });
  }
  window.Lumivaro = Object.freeze(api);
}

let resolveReady;

// Starts the page: synchronous set-up first, then the autosave restore.
// `bindFrame` binds the frame's own handlers; each view binds in its record's `bind`.
export function start(bindFrame) {
  // Every module has arrived and run by now; the benchmarks read the time
  // from here to `lumivaro-ready` as the page's own start-up work.
  performance.mark('lumivaro-start');
  // Canvas text follows the families the page's text uses (see fonts.js).
  useRootFamilies(getComputedStyle(document.documentElement));
  window.lumivaroReady = new Promise((resolve) => {
    resolveReady = resolve;
  });
  const stored = readAutosave();
  state.p = model.demoProject();
  state.engine = new audio.AudioEngine(() => state.p, onPosition, playEnded);
  // The recorder and the live input exist once their modules are part of the build.
  if (audio.AudioRecorder) state.recorder = new audio.AudioRecorder(state.engine, (peak, secs) => emit('recorderLevel', peak, secs));
  if (audio.StudioInput) state.studio = new audio.StudioInput(state.engine, (peak) => emit('studioLevel', peak));
  addPanels();
  bindFrame();
  eachView('bind');

  window.addEventListener('beforeunload', (e) => {
    if (state.dirty || isRecording()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  window.addEventListener('blur', () => state.engine.releaseHeld());

  // Views hand in their scrollers and canvases in `bind`, before this.
  sizeObserver = new ResizeObserver((entries) => {
    for (const { target } of entries) observed.get(target)?.();
    drawCanvases();
  });
  for (const el of observed.keys()) sizeObserver.observe(el);

  const meterBuffer = new Float32Array(1024);
  setInterval(() => pollMeter(meterBuffer), 100);

  publishHooks();
  finishStart(stored).then(() => {
    // Benchmarks in both engines read start-up time from this mark.
    performance.mark('lumivaro-ready');
    resolveReady(true);
    // What the first press of play needs is made while the page is idle.
    state.engine.prepare().catch(report);
  });
  return window.lumivaroReady;
}

async function finishStart(stored) {
  const writer = await claimWriter();
  await restoreSaved(stored);
  // The restored song is frozen in the background as an opened one is.
  freezeInSteps();
  if (!writer) status(AUTOSAVE_TEXT.readOnly, true);
  await checkHostStorage();
  askPersistence();
  try {
    setEditMode(false, false);
    eachView('start');
    renderAll();
  } catch (e) {
    report(e);
  }
}
