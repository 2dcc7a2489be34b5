// The autosave store on Chromium's real IndexedDB. The page used is a plain
// file of the served folder, so that the application itself does not touch
// the database while the store is being examined.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

const BLANK = '/vendor/licenses/Apache-2.0.txt';

test('the autosave store on a fresh database, a round trip and durability', async () => {
  const s = await launch();
  try {
    const page = await s.open(BLANK, { ready: false });
    const result = await page.evaluate(async () => {
      // Watch the real calls: every opened connection must be closed again,
      // and write transactions must ask for strict durability.
      const seen = { opened: 0, closed: 0, modes: [] };
      const open = IDBFactory.prototype.open;
      IDBFactory.prototype.open = function (...args) {
        const req = open.apply(this, args);
        req.addEventListener('success', () => seen.opened++);
        return req;
      };
      const close = IDBDatabase.prototype.close;
      IDBDatabase.prototype.close = function () {
        seen.closed++;
        return close.call(this);
      };
      const transaction = IDBDatabase.prototype.transaction;
      IDBDatabase.prototype.transaction = function (names, mode, options) {
        const tx = transaction.call(this, names, mode, options);
        seen.modes.push([mode, tx.durability]);
        return tx;
      };

      const m = await import('/model.js');
      const fresh = await m.loadLocal();
      const db = await m.openDB();
      const stores = [...db.objectStoreNames];
      const version = db.version;
      db.close();

      const p = m.demoProject();
      const left = new Float32Array(4096).map((_, k) => Math.sin(k / 9));
      const right = new Float32Array(4096).map((_, k) => (k % 64) / 64 - 0.5);
      p.samples.push({ id: 'a', name: 'Otto 1', rate: 48000, channels: [left, right] });
      p.clips.push({ id: 'c', sampleId: 'a', beat: 8, gain: 0.7, pan: 0, mute: false });
      p.source = { name: 'song.mod', bytes: new Uint8Array(2000).map((_, k) => (k * 7) & 255) };
      await m.saveLocal(p);
      const back = await m.loadLocal();
      await m.saveLocal(m.emptyProject(), 'other');
      const other = await m.loadLocal('other');
      const missing = await m.loadLocal('none');

      const same = (a, b) => a.length === b.length && a.every((x, k) => Object.is(x, b[k]));
      return {
        fresh: fresh === undefined,
        stores,
        version,
        title: back.title,
        cells: JSON.stringify(back.patterns) === JSON.stringify(p.patterns),
        leftIsFloat: back.samples[0].channels[0] instanceof Float32Array,
        audio: same(back.samples[0].channels[0], left) && same(back.samples[0].channels[1], right),
        sourceIsBytes: back.source.bytes instanceof Uint8Array,
        source: same(back.source.bytes, p.source.bytes),
        encoded: m.encodeProject(back) === m.encodeProject(p),
        otherTitle: other.title,
        missing: missing === undefined,
        seen,
      };
    });
    assert.equal(result.fresh, true, 'a fresh database holds no autosave');
    assert.deepEqual(result.stores, ['projects']);
    assert.equal(result.version, 1);
    assert.equal(result.title, 'Ensimmäinen kierros');
    assert.ok(result.cells);
    assert.ok(result.leftIsFloat && result.audio, 'sample audio comes back as the same floats');
    assert.ok(result.sourceIsBytes && result.source, 'source bytes come back unchanged');
    assert.ok(result.encoded);
    assert.equal(result.otherTitle, 'Uusi kappale');
    assert.ok(result.missing);
    assert.equal(result.seen.opened, 7);
    assert.equal(result.seen.closed, 7, 'every call closes its own connection');
    const writes = result.seen.modes.filter(([mode]) => mode === 'readwrite');
    assert.equal(writes.length, 2);
    for (const [, durability] of writes) assert.equal(durability, 'strict');
  } finally {
    await s.close();
  }
});

test('a failed or aborted save rejects and leaves the stored record as it was', async () => {
  const s = await launch();
  try {
    const page = await s.open(BLANK, { ready: false });
    const result = await page.evaluate(async () => {
      const m = await import('/model.js');
      const p = m.emptyProject();
      p.title = 'Ensimmäinen';
      await m.saveLocal(p);

      // The store's failures are Finnish sentences coded by kind, the platform's error as their cause.
      const outcome = async (promise) => promise.then(() => 'resolved', (e) => `${e.code} ${e.cause && e.cause.name}`);

      // A record the store cannot clone.
      const bad = m.emptyProject();
      bad.title = 'Toinen';
      bad.extra = () => {};
      const cloneFailure = await outcome(m.saveLocal(bad));

      // The transaction is aborted after the write was issued, as the storage
      // system does when the quota runs out.
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (...args) {
        const req = put.apply(this, args);
        this.transaction.abort();
        return req;
      };
      const q = m.emptyProject();
      q.title = 'Kolmas';
      const aborted = await outcome(m.saveLocal(q));
      IDBObjectStore.prototype.put = put;

      const kept = (await m.loadLocal()).title;
      return { cloneFailure, aborted, kept };
    });
    assert.equal(result.cloneFailure, 'storage-unavailable DataCloneError');
    assert.equal(result.aborted, 'storage-unavailable AbortError');
    assert.equal(result.kept, 'Ensimmäinen');
  } finally {
    await s.close();
  }
});

test('the project file in the browser: the platform Base64 coder agrees with the portable one', async () => {
  const s = await launch();
  try {
    const page = await s.open(BLANK, { ready: false });
    const result = await page.evaluate(async () => {
      const m = await import('/model.js');
      const b = await import('/model/base64.js');
      const native = typeof Uint8Array.prototype.toBase64 === 'function' && typeof Uint8Array.fromBase64 === 'function';
      const mismatches = [];
      for (let n = 0; n < 40; n++) {
        const bytes = new Uint8Array(n).map((_, k) => (k * 151 + n) & 255);
        const text = m.toBase64(bytes);
        if (text !== b.toBase64Portable(bytes)) mismatches.push(`encode ${n}`);
        const back = m.fromBase64(text);
        const portable = b.fromBase64Portable(text);
        if (back.join() !== bytes.join() || portable.join() !== bytes.join()) mismatches.push(`decode ${n}`);
      }
      const refused = [];
      for (const bad of ['A', 'AQ==AA==', 'AQ-_', 'AQ\nID', ' AQID', 'AQI===', 'AQ=']) {
        try {
          m.fromBase64(bad);
        } catch (e) {
          refused.push(e.message);
        }
      }
      const p = m.demoProject();
      const f = new Float32Array([0, 1, -0.5, 16, 1e-40]);
      p.samples.push({ id: 'x', name: 'X', rate: 8000, channels: [f.subarray(1, 4)] });
      p.source = { name: 'a.mod', bytes: new Uint8Array([7, 8, 9]) };
      const q = m.decodeProject(m.encodeProject(p));
      return {
        native,
        mismatches,
        refused,
        audio: [...q.samples[0].channels[0]],
        source: [...q.source.bytes],
      };
    });
    assert.ok(result.native, 'this Chromium offers the platform coder');
    assert.deepEqual(result.mismatches, []);
    assert.deepEqual(result.refused, new Array(7).fill('Virheellinen Base64-teksti.'));
    assert.deepEqual(result.audio, [1, -0.5, 16]);
    assert.deepEqual(result.source, [7, 8, 9]);
  } finally {
    await s.close();
  }
});
