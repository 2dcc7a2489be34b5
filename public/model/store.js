// The autosave store: IndexedDB database "Lumivaro", object store "projects",
// the Project kept as a structured clone under a key ("autosave" by default).
// Every call opens and closes its own connection, so nothing stays open
// between saves and another page can always upgrade or delete the database.
import { CodedError } from './errors.js';

const DB_NAME = 'Lumivaro';
const DB_VERSION = 1;
const STORE = 'projects';

function factory() {
  const idb = globalThis.indexedDB;
  if (!idb) throw new Error('Selaimen tietokanta ei ole käytettävissä.');
  return idb;
}

function openRaw() {
  return new Promise((resolve, reject) => {
    const req = factory().open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
    };
    req.onsuccess = () => {
      const db = req.result;
      // Step aside if another page wants a newer version.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    req.onerror = () => reject(req.error);
  });
}

export function openDB() {
  return inFinnish(openRaw());
}

// Resolves only once the record is on disk: "strict" durability makes the
// transaction complete after the data has been flushed (the relaxed default
// may report completion earlier). A transaction that aborts, as a full quota
// does, rejects like one that fails.
export function saveLocal(project, key = 'autosave') {
  return inFinnish(saveRaw(project, key));
}

async function saveRaw(project, key) {
  const db = await openRaw();
  try {
    await new Promise((resolve, reject) => {
      let tx;
      try {
        tx = db.transaction(STORE, 'readwrite', { durability: 'strict' });
      } catch (e) {
        reject(e);
        return;
      }
      tx.oncomplete = () => resolve();
      tx.onerror = (ev) => reject(ev.target.error || tx.error);
      tx.onabort = () => reject(tx.error || new DOMException('Tallennus keskeytyi.', 'AbortError'));
      try {
        tx.objectStore(STORE).put(project, key);
      } catch (e) {
        // put throws at once when the record cannot be cloned.
        reject(e);
        try {
          tx.abort();
        } catch {
          // already finished
        }
      }
    });
  } finally {
    db.close();
  }
}

export function loadLocal(key = 'autosave') {
  return inFinnish(loadRaw(key));
}

async function loadRaw(key) {
  const db = await openRaw();
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, 'readonly');
      const req = tx.objectStore(STORE).get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
      tx.onabort = () => reject(tx.error || new DOMException('Lukeminen keskeytyi.', 'AbortError'));
    });
  } finally {
    db.close();
  }
}

// ---- autosave generations ---------------------------------------------------
//
// The autosave never overwrites the only copy of a user's work:
// - "autosave" is the newest record; every five minutes of saving, the
//   record before it moves down to "autosave.1" and that one to
//   "autosave.2", so a restore can fall back to an older generation when the
//   newest cannot be read.
// - "autosave.meta" names the write that produced "autosave" (`saveId`). A
//   save is reported only after the meta record has been read back from a
//   new connection, so a database deleted or lost mid-save is noticed.
// - A page that expects a different `saveId` than the store holds (another
//   window wrote meanwhile) first keeps the other record under "kept:<time>"
//   before writing its own; so does the start-up when a record cannot be
//   restored. Kept records are only removed by the user.
// - A record the engine cannot read at all (a read that fails or returns
//   nothing) cannot be kept aside: its set of generations is left as it is
//   and the saves go on in a new set, which the meta record names (`base`).

const BASE = 'autosave';
const BASE_PATTERN = /^autosave(?:~([1-9]\d{0,8}))?$/;
const META_KEY = 'autosave.meta';
const KEPT_PREFIX = 'kept:';
export const ROTATE_MS = 5 * 60 * 1000;

// The three generation keys of a set, newest first. The first set is
// "autosave"; a set that holds a record the engine cannot read is left as
// it is and the saves go on in "autosave~1", "autosave~2", …
export function generationKeys(base = BASE) {
  return [base, `${base}.1`, `${base}.2`];
}
export const AUTOSAVE_KEYS = Object.freeze(generationKeys(BASE));

export const STORE_TEXT = {
  unconfirmed: 'Selainmuistin tallennusta ei voitu vahvistaa: tallennettua tietoa ei löytynyt takaisin luettaessa.',
  otherWriter: 'Toisen ikkunan tai välilehden tallentama versio.',
  emptyRecord: 'Tallennus on tyhjä tai vioittunut.',
  raced: 'Selainmuistin tallennus muuttui kesken tallennuksen. Se yritetään uudelleen seuraavan muutoksen jälkeen.',
};

// The Finnish reason for a storage failure by its kind; the platform's own
// text (often English, naming files or object stores) goes to the console.
export const STORAGE_REASONS = {
  full: 'levy tai selaimen tallennustila on täynnä',
  denied: 'selain ei anna lupaa tallentaa',
  damaged: 'tallennettu tieto puuttuu tai on vioittunut',
  unavailable: 'selainmuisti ei ole käytettävissä',
};

export function storageFailureKind(error) {
  const code = error && typeof error.code === 'string' ? error.code : '';
  if (code.startsWith('storage-') && Object.hasOwn(STORAGE_REASONS, code.slice(8))) return code.slice(8);
  if (code === 'emptyRecord') return 'damaged';
  const name = error && typeof error === 'object' ? String(error.name || '') : '';
  const text = error && typeof error === 'object' ? String(error.message || '') : String(error ?? '');
  if (name === 'QuotaExceededError' || /quota|no space|disk is full|disk full/i.test(text)) return 'full';
  if (name === 'SecurityError' || name === 'NotAllowedError' || /permission|denied/i.test(text)) return 'denied';
  if (name === 'NotReadableError' || name === 'DataError' || /missing file|corrupt/i.test(text)) return 'damaged';
  return 'unavailable';
}

// The reason inside a longer sentence: "(… on täynnä)".
export function storageReason(error) {
  return STORAGE_REASONS[storageFailureKind(error)];
}

// A platform failure of the store as a coded Finnish sentence by its kind;
// the store's own coded failures pass as they are.
export function storageError(error) {
  if (error instanceof CodedError) return error;
  console.warn('Storage failure:', error);
  const kind = storageFailureKind(error);
  const reason = STORAGE_REASONS[kind];
  return new CodedError('storage-' + kind, reason.charAt(0).toUpperCase() + reason.slice(1) + '.', { cause: error });
}

// Runs an operation of the store with its failures in Finnish.
async function inFinnish(promise) {
  try {
    return await promise;
  } catch (e) {
    throw storageError(e);
  }
}

function newId() {
  const c = globalThis.crypto;
  return c && typeof c.randomUUID === 'function' ? c.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function titleOf(value) {
  return value && typeof value === 'object' && typeof value.title === 'string' ? value.title.slice(0, 120) : '';
}

function keptKey(now) {
  return `${KEPT_PREFIX}${new Date(now).toISOString()}:${Math.random().toString(36).slice(2, 8)}`;
}

function keptRecord(value, reason, savedAt, now) {
  return { keptAt: now, savedAt: savedAt ?? null, reason: String(reason), title: titleOf(value), value };
}

const baseNumber = (key) => {
  const m = BASE_PATTERN.exec(String(key).split('.')[0]);
  return m ? Number(m[1] || 0) : -1;
};
const baseName = (n) => (n ? `${BASE}~${n}` : BASE);
const isMeta = (v) => v !== null && typeof v === 'object' && typeof v.saveId === 'string';

function highestBase(present) {
  let n = 0;
  for (const key of present) if (typeof key === 'string') n = Math.max(n, baseNumber(key));
  return n;
}

// The set the meta record names; without a readable meta record, the
// newest set in the store.
function currentBase(meta, present) {
  if (meta && typeof meta.base === 'string' && BASE_PATTERN.test(meta.base)) return meta.base;
  return baseName(highestBase(present));
}

// Runs `body(store)` in one read-only transaction; `body` returns the
// object its requests fill, which is handed back once the transaction has
// completed.
async function readTransaction(body) {
  const db = await openRaw();
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, 'readonly');
      const out = body(tx.objectStore(STORE));
      tx.oncomplete = () => resolve(out);
      // A failing request leaves tx.error empty until the abort that follows.
      tx.onerror = (ev) => reject((ev.target && ev.target.error) || tx.error || new DOMException('Lukeminen epäonnistui.', 'UnknownError'));
      tx.onabort = () => reject(tx.error || new DOMException('Lukeminen keskeytyi.', 'AbortError'));
    });
  } finally {
    db.close();
  }
}

// Every key in the store; listing keys never reads a record's contents.
function readKeys() {
  return readTransaction((store) => {
    const out = new Set();
    const r = store.getAllKeys();
    r.onsuccess = () => {
      for (const k of r.result) out.add(k);
    };
    return out;
  });
}

// One record in its own transaction, so a record the engine cannot read
// (its audio file gone from the profile, damaged bytes) spoils only itself:
// {key, value} or {key, value: undefined, error}. A key that is present but
// reads back as nothing counts as unreadable; the program never stores
// undefined or null, and the desktop window's engine answers null for a
// record whose bytes it cannot turn back into a value.
async function readSlot(key, present) {
  if (!present.has(key)) return { key, value: undefined };
  try {
    const value = await loadLocal(key);
    if (value === undefined || value === null) return { key, value: undefined, error: new CodedError('emptyRecord', STORE_TEXT.emptyRecord) };
    return { key, value };
  } catch (error) {
    return { key, value: undefined, error: error || new CodedError('emptyRecord', STORE_TEXT.emptyRecord) };
  }
}

// Runs `body(store, guard)` in one read-write transaction that resolves when
// it has completed on disk. Request callbacks run outside the body's own
// try block, so they wrap their work in `guard`: an exception there (a put
// that cannot clone its record, say) aborts the whole transaction and
// becomes its rejection instead of an uncaught error.
async function writeTransaction(body) {
  const db = await openRaw();
  try {
    await new Promise((resolve, reject) => {
      let tx;
      let failure = null;
      try {
        tx = db.transaction(STORE, 'readwrite', { durability: 'strict' });
      } catch (e) {
        reject(e);
        return;
      }
      const guard = (fn) => (...args) => {
        try {
          fn(...args);
        } catch (e) {
          failure ||= e;
          try {
            tx.abort();
          } catch {
            // already finished
          }
        }
      };
      tx.oncomplete = () => resolve();
      tx.onerror = (ev) => reject(failure || ev.target.error || tx.error);
      tx.onabort = () => reject(failure || tx.error || new DOMException('Tallennus keskeytyi.', 'AbortError'));
      guard(() => body(tx.objectStore(STORE), guard))();
    });
  } finally {
    db.close();
  }
}

// Saves `project` as the newest autosave generation and resolves with the
// meta record read back ({saveId, savedAt, rotatedAt, base}). `expect` is
// the saveId this page last wrote or restored (null: the store was empty
// then); leave it undefined to skip the check. `newSet` starts a new set of
// generations, leaving the current one untouched (the start-up found a
// record in it that cannot be read).
//
// The records the save moves or keeps are read first, each on its own: a
// record that cannot be read would abort the writing transaction, and it is
// never written over either; the save then starts a new set instead.
export function saveAutosave(project, options) {
  return inFinnish(saveAutosaveRaw(project, options));
}

// What a save at `now` finds in the store: the keys, the meta record and
// the set it names, whether another writer saved last (`other`) and whether
// the generations are due to move down (`rotate`).
async function savePlan(now, expect) {
  const present = await readKeys();
  const metaSlot = await readSlot(META_KEY, present);
  const meta = isMeta(metaSlot.value) ? metaSlot.value : null;
  const base = currentBase(meta, present);
  const newestKey = generationKeys(base)[0];
  // Without a readable meta record, who wrote the newest one is unknown.
  const other = (expect !== undefined && (meta ? meta.saveId : null) !== expect) || (!!metaSlot.error && present.has(newestKey));
  const rotate = !meta || !(now - meta.rotatedAt < ROTATE_MS);
  return { present, meta, base, other, rotate, newestKey };
}

// Whether a save with these options would read and write stored projects
// besides its own (a rotation with a record to move, another writer's
// record kept aside, a new set): those saves are the heavy ones, worth
// running off the page thread.
export async function saveMovesRecords({ now = Date.now(), expect, newSet = false } = {}) {
  const { other, rotate, present, newestKey } = await inFinnish(savePlan(now, expect));
  return other || newSet || (rotate && present.has(newestKey));
}

async function saveAutosaveRaw(project, { now = Date.now(), expect, newSet = false } = {}) {
  const saveId = newId();
  const plan = await savePlan(now, expect);
  const { present, meta, other } = plan;
  let { base, rotate } = plan;
  const [newestKey, olderKey] = generationKeys(base);
  const newest = other || rotate || newSet ? await readSlot(newestKey, present) : null;
  const older = rotate || newSet ? await readSlot(olderKey, present) : null;
  const moving = newSet || (newest && newest.error) || (older && older.error);
  // The new set carries what could be read of the old one as its older generations.
  let carried = [];
  if (moving) {
    base = baseName(highestBase(present) + 1);
    carried = [newest, older].filter((slot) => slot && slot.value !== undefined).map((slot) => slot.value);
    rotate = true;
  }
  const keys = generationKeys(base);
  await writeTransaction((store, guard) => {
    if (!meta) {
      write();
      return;
    }
    // Another window may have saved between the reads above and now.
    const check = store.get(META_KEY);
    check.onsuccess = guard(() => {
      const again = check.result;
      if (!isMeta(again) || again.saveId !== meta.saveId) throw new CodedError('raced', STORE_TEXT.raced);
      write();
    });

    function write() {
      if (other && newest && newest.value !== undefined) {
        store.put(keptRecord(newest.value, STORE_TEXT.otherWriter, meta && meta.savedAt, now), keptKey(now));
      }
      if (moving) {
        carried.forEach((value, k) => store.put(value, keys[k + 1]));
      } else if (rotate) {
        if (older.value !== undefined) store.put(older.value, keys[2]);
        if (newest.value !== undefined) store.put(newest.value, keys[1]);
      }
      // put throws at once when the record cannot be cloned; the guard
      // aborts the transaction and nothing above is kept either.
      store.put(project, keys[0]);
      store.put({ saveId, savedAt: now, rotatedAt: rotate ? now : meta.rotatedAt, base }, META_KEY);
    }
  });
  const back = await loadLocal(META_KEY);
  if (!back || back.saveId !== saveId) throw new CodedError('unconfirmed', STORE_TEXT.unconfirmed);
  return back;
}

// The current set of autosave generations, newest first ({key, value} or
// {key, value: undefined, error} for a record that cannot be read), and the
// meta record (null when it is missing or unreadable). Never throws for
// one bad record; only a store that cannot be opened at all rejects.
export function loadAutosaves() {
  return inFinnish(loadAutosavesRaw());
}

async function loadAutosavesRaw() {
  const present = await readKeys();
  const metaSlot = await readSlot(META_KEY, present);
  const meta = isMeta(metaSlot.value) ? metaSlot.value : null;
  const base = currentBase(meta, present);
  const generations = [];
  for (const key of generationKeys(base)) generations.push(await readSlot(key, present));
  return { meta, base, generations };
}

// Keeps a record the page cannot use, so that it is never overwritten.
export async function keepRecord(value, reason, { savedAt = null, now = Date.now() } = {}) {
  const key = keptKey(now);
  await inFinnish(writeTransaction((store) => store.put(keptRecord(value, reason, savedAt, now), key)));
  return key;
}

// The kept records without their contents: [{key, keptAt, savedAt, reason, title}], oldest first.
export function listKept() {
  return inFinnish(readTransaction((store) => {
    const out = [];
    const req = store.openCursor(IDBKeyRange.bound(KEPT_PREFIX, KEPT_PREFIX + '\uffff'));
    req.onsuccess = () => {
      const cursor = req.result;
      if (!cursor) return;
      const v = cursor.value || {};
      out.push({ key: cursor.key, keptAt: v.keptAt, savedAt: v.savedAt, reason: String(v.reason ?? ''), title: String(v.title ?? '') });
      cursor.continue();
    };
    return out;
  }));
}

export async function loadKept(key) {
  const record = await loadLocal(key);
  return record ? record.value : undefined;
}

export async function deleteKept(key) {
  if (!String(key).startsWith(KEPT_PREFIX)) throw new RangeError('deleteKept: not a kept record');
  await inFinnish(writeTransaction((store) => store.delete(key)));
}
