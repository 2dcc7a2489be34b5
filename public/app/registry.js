// How views join the page. A view module registers named operations with
// `provide` when it is imported, binds its handlers in `onBind` (run once at
// start-up, after the engine exists) and listens to the shell's events with
// `on`. Both name lists are closed: a misspelt name fails at import time
// instead of silently dropping a feature. A known operation that no view has
// registered yet is skipped when called.

// The operations the page publishes on window.Lumivaro (read when called, so
// a view's later registration or a test's stub is what callers get).
export const PAGE_OPERATIONS = Object.freeze([
  'openFile', 'analyzeAudio', 'playOriginal', 'finishRecording', 'prepareMOD', 'renderInstrument', 'studioParams',
]);

// Operations: one provider each; the later registration wins (tests stub them).
export const OPERATIONS = Object.freeze([
  // canvas redraws and list renders (each returns at once while its view is hidden)
  'drawTracker', 'drawPiano', 'drawWaveform', 'updateSelection',
  'renderSampler', 'renderDrums', 'renderClips', 'renderNotes', 'renderMixer', 'renderMidi',
  // start-up and timers
  'renderRecovery',
  'buildKeyboard', 'fillStudio', 'refreshDiagnostics', 'recordLevel',
  // playback following: the tracker scrolls to the playing row
  'followPlayback',
  // the notation view's note table goes back to its first page (after a transcription)
  'resetNotePage',
  // the tracker's editing entry points, used by the keyboard, piano roll and MIDI input
  'writeNote', 'ensureVisible', 'selectCell',
  // shows a cell of any pattern (a refused export points at its cell)
  'showCell',
  // sampler entry points used by recording and notation
  'addAudio',
  'chooseAudioFile',
  // the notation view's analysis range, reset after a sample is loaded
  'setTranscribeRange',
  // the original player's stop (a registered operation tests can stub)
  'stopOriginal',
  ...PAGE_OPERATIONS,
]);

// Events: any number of listeners, called in registration order.
//   soundStopped       every sound was stopped (after the engine's stop)
//   projectReplacing   a new project is about to become the open one (workers end here)
//   projectReplaced    the new project is open and rendered
//   editOff            the edit lock was switched off (drags in progress end)
export const EVENTS = Object.freeze(['soundStopped', 'projectReplacing', 'projectReplaced', 'editOff']);

const operationNames = new Set(OPERATIONS);
const eventNames = new Set(EVENTS);
const operations = Object.create(null);
const listeners = Object.create(null);
const binders = [];

function known(set, name, what) {
  if (!set.has(name)) throw new RangeError(`${what}: unknown name "${name}"`);
}

export function provide(ops) {
  for (const [name, fn] of Object.entries(ops)) {
    known(operationNames, name, 'provide');
    if (typeof fn !== 'function') throw new TypeError(`provide: ${name} is not a function`);
    operations[name] = fn;
  }
}

export function hook(name, ...args) {
  known(operationNames, name, 'hook');
  const fn = operations[name];
  return fn ? fn(...args) : undefined;
}

export function provided(name) {
  known(operationNames, name, 'provided');
  return operations[name];
}

export function on(event, fn) {
  known(eventNames, event, 'on');
  if (typeof fn !== 'function') throw new TypeError(`on: listener for ${event} is not a function`);
  (listeners[event] ||= []).push(fn);
}

// Every listener runs even when an earlier one throws; the first error is
// passed on afterwards so the caller's error handling still sees it.
export function emit(event, ...args) {
  known(eventNames, event, 'emit');
  let failure = null;
  for (const fn of listeners[event] || []) {
    try {
      fn(...args);
    } catch (e) {
      failure ||= e;
    }
  }
  if (failure) throw failure;
}

// A view's one-time handler binding, run at start-up after the engine exists.
export function onBind(fn) {
  binders.push(fn);
}

export function runBinders() {
  for (const fn of binders) fn();
}
