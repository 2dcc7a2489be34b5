// How views join the page. Each view module exports one record; `views.js`
// lists them and hands the list to `defineViews` when it is imported. The
// shell then works through the records: it binds them at start-up, renders
// and draws them, tells them which tab is shown and where playback is. A
// view offers other views named operations in its record; views hear each
// other's news only through the closed list of events below.
//
// A record (only `name` is required; a member that is present must have the
// right type, and a member that is not listed here is refused, so a misspelt
// member fails at import time instead of never being called):
//   name         the view's own name, unique
//   panel        the `data-panel` its tab shows (absent: it has no tab)
//   tab          its tab's label, for a panel the page's markup does not
//                hold: the shell then adds the tab and the panel
//   bind()       binds its handlers once at start-up, after the engine exists
//   start()      runs once after the autosave restore, before the first full render
//   render()     draws its elements from the open Project (full render)
//   draw()       redraws its canvas (edits, resizes, tab switches); returns
//                at once while the view is hidden
//   onShow()     its tab was chosen
//   onPosition(ev, moved)  playback reached `ev` (null: playback stopped);
//                `moved` says the editor followed it into another pattern
//   operations   { name: function } that other views, the page API and
//                tests call by name

// The operations the page publishes on window.Lumivaro (read when called, so
// a test's replacement is what callers get).
export const PAGE_OPERATIONS = Object.freeze([
  'openFile', 'analyzeAudio', 'playOriginal', 'finishRecording', 'prepareMOD', 'renderInstrument', 'studioParams',
]);

// Events: any number of listeners, called in registration order.
//   soundStopped       every sound was stopped (after the engine's stop)
//   projectReplacing   a new project is about to become the open one (workers end here)
//   projectReplaced    the new project is open and rendered
//   editOff            the edit lock was switched off (drags in progress end)
//   cursorMoved        the editing cursor, the selection or the shown pattern changed
//   sampleAdded        audio entered the sample library (its instrument, if it got
//                      a slot, is the selected one)
//   recorderLevel      the recorder measured a take's level (peak, seconds)
//   studioLevel        the live input chain measured its level (peak)
//   meterTick          the level meters' 100 ms timer ran
export const EVENTS = Object.freeze([
  'soundStopped', 'projectReplacing', 'projectReplaced', 'editOff', 'cursorMoved', 'sampleAdded',
  'recorderLevel', 'studioLevel', 'meterTick',
]);

const MEMBERS = Object.freeze({
  name: 'string',
  panel: 'string',
  tab: 'string',
  bind: 'function',
  start: 'function',
  render: 'function',
  draw: 'function',
  onShow: 'function',
  onPosition: 'function',
  operations: 'object',
});

const eventNames = new Set(EVENTS);
let records = Object.freeze([]);
// Operation name → its current function; `provide` replaces entries.
const operations = new Map();
// Operation name → the view that offers it.
const offeredBy = new Map();
const listeners = Object.create(null);

function checkRecord(record, index) {
  const where = record && typeof record.name === 'string' && record.name ? `view "${record.name}"` : `view #${index}`;
  if (!record || typeof record !== 'object') throw new TypeError(`${where}: a view record is an object`);
  if (typeof record.name !== 'string' || !record.name) throw new TypeError(`${where}: name must be a non-empty string`);
  for (const [key, value] of Object.entries(record)) {
    const type = MEMBERS[key];
    if (!type) throw new TypeError(`${where}: unknown member "${key}"`);
    if (value === undefined) continue;
    if (typeof value !== type || value === null || Array.isArray(value)) throw new TypeError(`${where}: ${key} must be ${type === 'object' ? 'an' : 'a'} ${type}`);
  }
  if (record.tab && !record.panel) throw new TypeError(`${where}: a tab needs a panel`);
  for (const [name, fn] of Object.entries(record.operations || {})) {
    if (typeof fn !== 'function') throw new TypeError(`${where}: operation ${name} must be a function`);
  }
}

// Takes the page's view list once, at import time. A record of the wrong
// shape, a view name used twice or an operation offered by two views is
// refused with the view's name in the message.
export function defineViews(list) {
  if (records.length) throw new Error('defineViews: the view list is already defined');
  const names = new Set();
  const offered = new Map();
  list.forEach((record, index) => {
    checkRecord(record, index);
    if (names.has(record.name)) throw new RangeError(`view "${record.name}": the name is used twice`);
    names.add(record.name);
    for (const name of Object.keys(record.operations || {})) {
      if (offered.has(name)) {
        throw new RangeError(`view "${record.name}": operation ${name} is already offered by view "${offered.get(name)}"`);
      }
      offered.set(name, record.name);
    }
  });
  records = Object.freeze(list.map((record) => Object.freeze({
    ...record,
    ...(record.operations ? { operations: Object.freeze({ ...record.operations }) } : {}),
  })));
  for (const record of records) {
    for (const [name, fn] of Object.entries(record.operations || {})) {
      operations.set(name, fn);
      offeredBy.set(name, record);
    }
  }
  return records;
}

export function views() {
  return records;
}

function known(name, what) {
  if (!operations.has(name)) throw new RangeError(`${what}: no view offers the operation "${name}"`);
}

// Replaces operations that views offer; tests and benchmarks wrap draws and
// renders this way, and the shell calls the replacement (see `eachView`).
export function provide(ops) {
  for (const [name, fn] of Object.entries(ops)) {
    known(name, 'provide');
    if (typeof fn !== 'function') throw new TypeError(`provide: ${name} is not a function`);
    operations.set(name, fn);
  }
}

// Calls the operation `name` with `args`.
export function hook(name, ...args) {
  known(name, 'hook');
  return operations.get(name)(...args);
}

export function provided(name) {
  known(name, 'provided');
  return operations.get(name);
}

// Whether some view of the page offers `name` (a page built without that
// view publishes it as undefined).
export function offered(name) {
  return operations.has(name);
}

// The member `key` of a record as the shell calls it: a member that is also
// one of the view's own operations goes through the operation's name, so a
// replacement given to `provide` is what runs.
function memberOf(record, key) {
  const fn = record[key];
  if (!fn) return null;
  for (const [name, op] of Object.entries(record.operations || {})) {
    if (op === fn && offeredBy.get(name) === record) return operations.get(name);
  }
  return fn;
}

// Calls the member `key` of every view that has one, in list order.
export function eachView(key, ...args) {
  for (const record of records) {
    const fn = memberOf(record, key);
    if (fn) fn(...args);
  }
}

// Calls `onShow` of every view that lives in the panel `panel`.
export function showPanel(panel) {
  for (const record of records) {
    if (record.panel !== panel) continue;
    const fn = memberOf(record, 'onShow');
    if (fn) fn();
  }
}

export function on(event, fn) {
  if (!eventNames.has(event)) throw new RangeError(`on: unknown event "${event}"`);
  if (typeof fn !== 'function') throw new TypeError(`on: listener for ${event} is not a function`);
  (listeners[event] ||= []).push(fn);
}

// Every listener runs even when an earlier one throws; the first error is
// passed on afterwards so the caller's error handling still sees it.
export function emit(event, ...args) {
  if (!eventNames.has(event)) throw new RangeError(`emit: unknown event "${event}"`);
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
