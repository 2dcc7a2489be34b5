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
