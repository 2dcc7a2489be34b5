// The autosave store: IndexedDB database "Lumivaro", object store "projects",
// the Project kept as a structured clone under a key ("autosave" by default).
// Every call opens and closes its own connection, so nothing stays open
// between saves and another page can always upgrade or delete the database.

const DB_NAME = 'Lumivaro';
const DB_VERSION = 1;
const STORE = 'projects';

function factory() {
  const idb = globalThis.indexedDB;
  if (!idb) throw new Error('Selaimen tietokanta ei ole käytettävissä.');
  return idb;
}

export function openDB() {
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

// Resolves only once the record is on disk: "strict" durability makes the
// transaction complete after the data has been flushed (the relaxed default
// may report completion earlier). A transaction that aborts, as a full quota
// does, rejects like one that fails.
export async function saveLocal(project, key = 'autosave') {
  const db = await openDB();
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

export async function loadLocal(key = 'autosave') {
  const db = await openDB();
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

export const AUTOSAVE_KEYS = Object.freeze(['autosave', 'autosave.1', 'autosave.2']);
const META_KEY = 'autosave.meta';
const KEPT_PREFIX = 'kept:';
export const ROTATE_MS = 5 * 60 * 1000;

export const STORE_TEXT = {
  unconfirmed: 'Selainmuistin tallennusta ei voitu vahvistaa: tallennettua tietoa ei löytynyt takaisin luettaessa.',
  otherWriter: 'Toisen ikkunan tai välilehden tallentama versio.',
};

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

// Runs `body(store)` in one read-only transaction; `body` returns the
// object its requests fill, which is handed back once the transaction has
// completed.
async function readTransaction(body) {
  const db = await openDB();
  try {
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(STORE, 'readonly');
      const out = body(tx.objectStore(STORE));
      tx.oncomplete = () => resolve(out);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new DOMException('Lukeminen keskeytyi.', 'AbortError'));
    });
  } finally {
    db.close();
  }
}

// Runs `body(store, guard)` in one read-write transaction that resolves when
// it has completed on disk. Request callbacks run outside the body's own
// try block, so they wrap their work in `guard`: an exception there (a put
// that cannot clone its record, say) aborts the whole transaction and
// becomes its rejection instead of an uncaught error.
async function writeTransaction(body) {
  const db = await openDB();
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
// meta record read back ({saveId, savedAt, rotatedAt}). `expect` is the
// saveId this page last wrote or restored (null: the store was empty then);
// leave it undefined to skip the check.
export async function saveAutosave(project, { now = Date.now(), expect } = {}) {
  const saveId = newId();
  await writeTransaction((store, guard) => {
    const metaReq = store.get(META_KEY);
    metaReq.onsuccess = guard(() => {
      const meta = metaReq.result || null;
      const other = expect !== undefined && (meta ? meta.saveId : null) !== expect;
      const rotate = !meta || !(now - meta.rotatedAt < ROTATE_MS);
      const reads = {};
      let pending = 0;
      const write = () => {
        const current = reads.autosave;
        if (other && current !== undefined) store.put(keptRecord(current, STORE_TEXT.otherWriter, meta && meta.savedAt, now), keptKey(now));
        if (rotate) {
          if (reads['autosave.1'] !== undefined) store.put(reads['autosave.1'], 'autosave.2');
          if (current !== undefined) store.put(current, 'autosave.1');
        }
        // put throws at once when the record cannot be cloned; the guard
        // aborts the transaction and nothing above is kept either.
        store.put(project, 'autosave');
        store.put({ saveId, savedAt: now, rotatedAt: rotate ? now : meta.rotatedAt }, META_KEY);
      };
      const need = (key) => {
        pending++;
        const r = store.get(key);
        r.onsuccess = guard(() => {
          reads[key] = r.result;
          if (--pending === 0) write();
        });
      };
      if (other || rotate) need('autosave');
      if (rotate) need('autosave.1');
      if (pending === 0) write();
    });
  });
  const back = await loadLocal(META_KEY);
  if (!back || back.saveId !== saveId) throw new Error(STORE_TEXT.unconfirmed);
  return back;
}

// Every autosave generation, newest first ({key, value} with value possibly
// undefined), and the meta record.
export function loadAutosaves() {
  return readTransaction((store) => {
    const out = { meta: null, generations: [] };
    const metaReq = store.get(META_KEY);
    metaReq.onsuccess = () => {
      out.meta = metaReq.result || null;
    };
    for (const key of AUTOSAVE_KEYS) {
      const r = store.get(key);
      r.onsuccess = () => out.generations.push({ key, value: r.result });
    }
    return out;
  });
}

// Keeps a record the page cannot use, so that it is never overwritten.
export async function keepRecord(value, reason, { savedAt = null, now = Date.now() } = {}) {
  const key = keptKey(now);
  await writeTransaction((store) => store.put(keptRecord(value, reason, savedAt, now), key));
  return key;
}

// The kept records without their contents: [{key, keptAt, savedAt, reason, title}], oldest first.
export function listKept() {
  return readTransaction((store) => {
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
  });
}

export async function loadKept(key) {
  const record = await loadLocal(key);
  return record ? record.value : undefined;
}

export async function deleteKept(key) {
  if (!String(key).startsWith(KEPT_PREFIX)) throw new RangeError('deleteKept: not a kept record');
  await writeTransaction((store) => store.delete(key));
}
