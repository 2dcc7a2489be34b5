// The autosave: one debounced write of the open project to the browser's
// database 650 ms after the last change, the restore at start-up, and the
// rules that keep it from ever losing work:
// - a save is shown as done only after it has been read back;
// - a stored project that cannot be restored is kept aside (listed for the
//   user to save as a file) and an older generation is tried;
// - nothing is edited or autosaved until the restore has finished;
// - only one window or tab writes: the others say so and leave the store
//   alone until the writer closes.
import * as model from '../model.js';
import { state, $, TEXT } from './state.js';
import { status, messageOf } from './ui.js';
import { hook } from './registry.js';
import { slicer } from '../audio.js';

export const SAVE_DELAY = 650;
const LOCK_NAME = 'lumivaro-autosave';

export const AUTOSAVE_TEXT = {
  restoring: 'Edellistä projektia palautetaan vielä. Odota hetki.',
  readOnly: 'Lumivaro on auki myös toisessa ikkunassa tai välilehdessä. Tämä ikkuna ei tallenna selainmuistiin; tallenna työ tiedostoksi.',
  readOnlyStatus: 'Selainmuisti: toinen ikkuna tallentaa',
  writerAgain: 'Toinen Lumivaro-ikkuna suljettiin; tämä ikkuna tallentaa taas selainmuistiin.',
  keptNewest: 'Viimeisintä selainmuistin tallennusta ei voitu palauttaa (<reason>). Se säilytettiin erikseen, ja palautettiin edellinen tallennus.',
  keptAll: 'Selainmuistin projektia ei voitu palauttaa (<reason>). Se säilytettiin erikseen; tallenna se tiedostoksi Palautettavat-painikkeesta.',
  unreadableNewest: 'Viimeisintä selainmuistin tallennusta ei voitu lukea (<reason>). Sitä ei korvata; palautettiin edellinen tallennus, ja uudet tallennukset kirjoitetaan sen rinnalle.',
  unreadableAll: 'Selainmuistin tallennusta ei voitu lukea (<reason>). Sitä ei korvata; uudet tallennukset kirjoitetaan sen rinnalle. Tallenna työ myös tiedostoksi.',
  dataFolder: 'Tietokansiota <folder> ei voitu avata (<reason>). Selainmuisti ei tallennu; tallenna työ tiedostoksi.',
  notPersistent: 'Selain ei luvannut säilyttää selainmuistia pysyvästi; tallenna tärkeä työ myös tiedostoksi.',
};

const store = {
  // The saveId of the record this page restored or last wrote; another
  // value in the store means another window wrote meanwhile.
  lastSaveId: undefined,
  writer: true,
  // The start-up found a record it cannot read: the next save starts a new
  // set of generations instead of writing over it.
  newSet: false,
};

function setSaveStatus(text) {
  const el = $('saveStatus');
  if (el) el.textContent = text;
}

let saveSeq = 0;

export function scheduleSave() {
  if (state.restoring) return;
  clearTimeout(state.saveTimer);
  if (!store.writer) {
    setSaveStatus(AUTOSAVE_TEXT.readOnlyStatus);
    return;
  }
  setSaveStatus(TEXT.saving);
  state.saveTimer = setTimeout(runSave, SAVE_DELAY);
}

async function runSave() {
  state.saveTimer = null;
  if (!store.writer || state.restoring) return;
  const seq = ++saveSeq;
  try {
    // A project the loader would refuse is never written over a good one.
    model.checkCapacity(state.p);
    const meta = await writeAutosave(state.p, { expect: store.lastSaveId, newSet: store.newSet });
    store.lastSaveId = meta.saveId;
    store.newSet = false;
    // A later change may already be waiting or writing; its own result speaks then.
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.saved);
  } catch (e) {
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.notSaved);
    status(TEXT.saveFailed + messageOf(e), true);
  }
}

// A save that moves stored projects (every few minutes the generations
// move down; another window's record is kept aside) reads and rewrites
// records as large as the project, and encoding a big project for the
// database alone holds the page thread for a few hundred milliseconds.
// Those saves run in a worker with the same code; the page hands the
// project over in parts, a few milliseconds of copying per task.
async function writeAutosave(project, options) {
  if (projectWeight(project) < WORKER_WEIGHT && !(await model.saveMovesRecords(options))) return model.saveAutosave(project, options);
  const reply = await saveInWorker(project, options);
  if (reply === null) return model.saveAutosave(project, options);
  if (reply.type === 'done') return reply.meta;
  throw new model.CodedError(reply.code || 'storage-unavailable', reply.message);
}

// A rough measure of a project's cost to encode: its cells and notes are
// objects, each encoded on its own, while its audio is copied in bulk. From
// this weight on (about 40 000 cells, or about a minute of mono audio at
// 44.1 kHz) even the ordinary save goes to the worker; below it the
// worker's start would cost more than it saves.
const WORKER_WEIGHT = 40000;

function projectWeight(p) {
  let weight = Array.isArray(p.transcription) ? p.transcription.length : 0;
  for (const pat of Array.isArray(p.patterns) ? p.patterns : []) weight += pat && Array.isArray(pat.cells) ? pat.cells.length * (pat.cells[0] ? pat.cells[0].length : 0) : 0;
  for (const s of Array.isArray(p.samples) ? p.samples : []) {
    for (const ch of s && Array.isArray(s.channels) ? s.channels : []) weight += (ch && ch.length ? ch.length : 0) / 64;
  }
  return weight;
}

// The page posts parts for one slice at a time, then yields by message:
// unlike a timer that is not slowed down in a hidden tab or window, where
// saves still run.
async function postParts(worker, project, options) {
  worker.postMessage({ type: 'save', options });
  const pause = slicer();
  for (const { transfer = [], ...part } of model.projectParts(project)) {
    worker.postMessage(part, transfer);
    await pause();
  }
}

// The worker's one reply, or null when no worker could run the save (the
// engine has none, its script failed to load, the project could not be
// handed over): the page saves then.
function saveInWorker(project, options) {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker(new URL('../autosave-worker.js', import.meta.url), { type: 'module' });
    } catch {
      resolve(null);
      return;
    }
    let replied = false;
    const done = (reply) => {
      if (replied) return;
      replied = true;
      worker.terminate();
      resolve(reply);
    };
    worker.onmessage = (e) => done(e.data);
    worker.onerror = (e) => {
      e.preventDefault();
      console.warn('Autosave worker failed:', e.message);
      done(null);
    };
    // A project that cannot be copied: the page's own save says why.
    postParts(worker, project, options).catch(() => done(null));
  });
}

// Starts the database read; its result is looked at later by `restoreSaved`,
// so the read runs while the page binds its handlers.
export function readAutosave() {
  try {
    return model.loadAutosaves().then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
  } catch (error) {
    return Promise.resolve({ error });
  }
}

function fill(text, reason) {
  return text.replace('<reason>', reason);
}

// Makes the newest readable generation the open project, without touching
// the history; newer ones that fail validation are kept aside first, and
// newer ones that cannot be read at all are left where they are while the
// saves go on in a new set of generations.
export async function restoreSaved(stored) {
  let message = TEXT.readyFresh;
  let error = false;
  try {
    const { value: found, error: readError } = await stored;
    if (readError) throw readError;
    if (!found || !Array.isArray(found.generations)) throw new TypeError('autosave read returned no generations');
    const { meta, generations } = found;
    store.lastSaveId = meta ? meta.saveId : null;
    const failures = [];
    const unreadable = [];
    let restored = null;
    for (const slot of generations) {
      const { key, value } = slot;
      if (slot.error) {
        unreadable.push(slot);
        continue;
      }
      if (value === undefined || value === null) continue;
      try {
        model.validateProject(value);
        restored = { key, value };
        break;
      } catch (e) {
        failures.push({ key, value, reason: messageOf(e) });
      }
    }
    // Only records newer than the restored one would be overwritten later;
    // older unreadable generations stay where they are until they rotate
    // out, so keep them aside too.
    for (const f of failures) {
      await model.keepRecord(f.value, f.reason, { savedAt: f.key === generations[0].key && meta ? meta.savedAt : null });
    }
    // What cannot be read cannot be kept aside: its set stays untouched.
    if (unreadable.length) store.newSet = true;
    const firstProblem = unreadable.length ? model.storageReason(unreadable[0].error) : failures.length ? failures[0].reason : '';
    if (restored) {
      state.p = restored.value;
      if (unreadable.length) message = fill(AUTOSAVE_TEXT.unreadableNewest, firstProblem);
      else if (failures.length) message = fill(AUTOSAVE_TEXT.keptNewest, firstProblem);
      else message = TEXT.restored;
      error = unreadable.length + failures.length > 0;
    } else if (unreadable.length) {
      message = fill(AUTOSAVE_TEXT.unreadableAll, firstProblem);
      error = true;
    } else if (failures.length) {
      message = fill(AUTOSAVE_TEXT.keptAll, firstProblem);
      error = true;
    }
  } catch (e) {
    console.warn('Autosave not restored:', e);
    // Whatever the store holds was not looked at: never write over it.
    store.newSet = true;
    message = TEXT.storageUnavailable;
    error = true;
  }
  state.undo = [];
  state.redo = [];
  state.dirty = false;
  state.restoring = false;
  status(message, error);
  try {
    await hook('renderRecovery');
  } catch (e) {
    console.error(e);
  }
}

// One writer per store. Web Locks are shared by every tab of an origin and
// by a desktop window on the same data folder; the first page holds the
// lock for its whole life, the others wait for it in the background.
export async function claimWriter() {
  // Two desktop windows do not share their web locks; the host knows when
  // another process of the same user already keeps the data folder.
  if (await hostSharesFolder()) {
    store.writer = false;
    setSaveStatus(AUTOSAVE_TEXT.readOnlyStatus);
    return false;
  }
  const locks = globalThis.navigator && navigator.locks;
  if (!locks || typeof locks.request !== 'function') return true;
  const holdForever = () => new Promise(() => {});
  const got = await new Promise((resolve) => {
    locks.request(LOCK_NAME, { ifAvailable: true }, (lock) => {
      resolve(!!lock);
      return lock ? holdForever() : undefined;
    }).catch(() => resolve(true));
  });
  if (got) return true;
  store.writer = false;
  setSaveStatus(AUTOSAVE_TEXT.readOnlyStatus);
  locks.request(LOCK_NAME, () => {
    store.writer = true;
    status(AUTOSAVE_TEXT.writerAgain);
    // The other window's last save stays in the store; this page's own
    // changes are written only after the next change, and the other
    // record is kept aside first (saveId check).
    if (state.dirty) scheduleSave();
    else setSaveStatus(TEXT.saved);
    return holdForever();
  }).catch(() => {});
  return false;
}

// The desktop host's word on its data folder, asked once at start: whether
// it could be made and whether another process already keeps it. Null in a
// browser; a host that cannot answer (an older one, or one without the
// command) answers `failed`, which must not stop the page from starting.
let storageAnswer = null;
function hostStorage() {
  const host = globalThis.window && window.__LUMIVARO_HOST__;
  if (!host) return Promise.resolve(null);
  storageAnswer ??= Promise.resolve().then(() => host.invoke('storage_status', {})).then(
    (answer) => ({ answer }),
    () => ({ failed: true }),
  );
  return storageAnswer;
}

async function hostSharesFolder() {
  const found = await hostStorage();
  // Without an answer the web lock below still guards.
  return !!(found && found.answer && found.answer.shared === true);
}

export function isWriter() {
  return store.writer;
}

// Asks the browser not to evict the database under storage pressure.
export async function askPersistence() {
  const storage = globalThis.navigator && navigator.storage;
  if (!storage || typeof storage.persist !== 'function') return null;
  try {
    const granted = (await storage.persisted()) || (await storage.persist());
    const el = $('saveStatus');
    if (el) el.title = granted ? '' : AUTOSAVE_TEXT.notPersistent;
    return granted;
  } catch {
    return null;
  }
}

// In the desktop window the host knows whether its data folder could be
// made; without it the database silently keeps nothing, so say so.
export async function checkHostStorage() {
  const found = await hostStorage();
  if (!found || found.failed) return true; // a browser, or an older host without the command
  const { answer } = found;
  if (answer && answer.ok === false) {
    status(AUTOSAVE_TEXT.dataFolder.replace('<folder>', String(answer.folder)).replace('<reason>', String(answer.message)), true);
    return false;
  }
  return true;
}
