// The autosave never loses work: generations with a read-back, unreadable
// records kept aside, no edit before the restore has finished, one writer per
// store, and a save into a database that vanished is reported as failed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch } from './harness.js';

const RESTORING = /Edellistä projektia palautetaan vielä\. Odota hetki\./;

// Writes records straight into the store, as an earlier run (or an earlier
// version of the program) would have left them.
function putRecords(page, records) {
  return page.evaluate(async (records) => {
    const M = await import('/model.js');
    const db = await M.openDB();
    await new Promise((resolve, reject) => {
      const tx = db.transaction('projects', 'readwrite');
      const store = tx.objectStore('projects');
      store.clear();
      for (const [key, kind, title] of records) {
        const p = M.emptyProject();
        p.title = title;
        store.put(kind === 'invalid' ? { ...p, version: 9 } : p, key);
      }
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  }, records);
}

const storedTitle = (page, key = 'autosave') =>
  page.evaluate(async (key) => {
    const r = await (await import('/model.js')).loadLocal(key);
    return r ? r.title : null;
  }, key);

const waitSaved = (page) =>
  page.waitForFunction(() => document.getElementById('saveStatus').textContent !== 'Tallennetaan…');

// The page once started, and the paths of the workers it starts from then on.
async function openWatchingWorkers(s) {
  const page = await s.open('/');
  await page.evaluate(() => window.lumivaroReady);
  const workers = [];
  page.on('worker', (w) => workers.push(new URL(w.url()).pathname));
  return { page, workers };
}

test('saving rotates generations, keeps another writer\'s record and confirms by reading back', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const r = await page.evaluate(async () => {
      const M = await import('/model.js');
      const named = (title) => ({ ...M.emptyProject(), title });
      const titles = async () => Promise.all(M.AUTOSAVE_KEYS.map(async (k) => ((await M.loadLocal(k)) || {}).title ?? null));
      const minute = 60000;
      const t0 = 1e12;
      const a = await M.saveAutosave(named('A'), { now: t0 });
      await M.saveAutosave(named('B'), { now: t0 + minute, expect: a.saveId });
      const within = await titles();
      const c = await M.saveAutosave(named('C'), { now: t0 + 6 * minute });
      const rotated = await titles();
      // Another window wrote after this page's last save: its record is kept.
      await M.saveAutosave(named('toisen'), { now: t0 + 7 * minute, expect: c.saveId });
      await M.saveAutosave(named('oma'), { now: t0 + 8 * minute, expect: c.saveId });
      const kept = await M.listKept();
      return { within, rotated, kept: kept.map((k) => [k.title, k.reason]), after: await titles() };
    });
    assert.deepEqual(r.within, ['B', null, null], 'no new generation within five minutes');
    assert.deepEqual(r.rotated, ['C', 'B', null]);
    assert.deepEqual(r.kept, [['toisen', 'Toisen ikkunan tai välilehden tallentama versio.']]);
    assert.deepEqual(r.after, ['oma', 'B', null]);
  } finally {
    await s.close();
  }
});

test('the page\'s own rotating saves run in the worker and store the same records, sample audio and all', async () => {
  const s = await launch();
  try {
    const { page, workers } = await openWatchingWorkers(s);
    // The page's save path: an edit, then the save it schedules.
    const edit = async (title) => {
      await page.evaluate(async (title) => (await import('/app/shell.js')).change((p) => {
        p.title = title;
        p.samples[0] = { id: 'aani', name: title, rate: 22050, channels: [Float32Array.from({ length: 40000 }, (_, i) => Math.sin(i / 7) * (title.length / 10))] };
      }), title);
      await waitSaved(page);
    };
    // Rewrites the meta record as an older save left it: the rotation is
    // due, or another window wrote last.
    const ageMeta = (change) => page.evaluate(async (change) => {
      const M = await import('/model.js');
      const meta = await M.loadLocal('autosave.meta');
      await M.saveLocal({ ...meta, ...change }, 'autosave.meta');
    }, change);
    const stored = () => page.evaluate(async () => {
      const M = await import('/model.js');
      const live = window.Lumivaro.project;
      const [newest, ...older] = await Promise.all(M.AUTOSAVE_KEYS.map((k) => M.loadLocal(k)));
      const kept = await M.listKept();
      const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
      return {
        titles: [newest, ...older].map((r) => (r ? r.title : null)),
        newestIsLive: JSON.stringify(M.snapshot(newest)) === JSON.stringify(M.snapshot(live)) && same(newest.samples[0].channels[0], live.samples[0].channels[0]),
        kept: kept.map((k) => k.title),
        status: document.getElementById('saveStatus').textContent,
      };
    });

    await edit('A');
    assert.deepEqual(workers, [], 'an ordinary save stays on the page');
    await ageMeta({ rotatedAt: 0 });
    await edit('BB');
    assert.deepEqual(workers, ['/autosave-worker.js']);
    const rotated = await stored();
    assert.deepEqual(rotated.titles, ['BB', 'A', null]);
    assert.ok(rotated.newestIsLive, 'the record written by the worker is the open project');
    await ageMeta({ saveId: 'toinen-ikkuna' });
    await edit('CCC');
    assert.equal(workers.length, 2);
    const afterOther = await stored();
    assert.deepEqual(afterOther.titles, ['CCC', 'A', null]);
    assert.deepEqual(afterOther.kept, ['BB'], 'the other writer\'s record is kept aside');
    assert.ok(afterOther.newestIsLive);
    assert.equal(afterOther.status, 'Selainmuistiin tallennettu');
  } finally {
    await s.close();
  }
});

test('a big song\'s ordinary save is encoded in the worker and stores the record the page would have', async () => {
  const s = await launch();
  try {
    const { page, workers } = await openWatchingWorkers(s);
    await page.evaluate(async () => {
      const M = await import('/model.js');
      const p = M.emptyProject();
      while (p.channels.length < 64) M.addChannel(p);
      p.patterns = [];
      p.order = [];
      for (let n = 0; n < 12; n++) {
        const pat = M.pattern(64, 64, 'P' + n);
        for (let r = 0; r < 64; r++) pat.cells[r][(r + n) % 64] = { n: 36 + ((r * 7 + n) % 48), i: 1, v: 40, d: 1 };
        p.patterns.push(pat);
        p.order.push(n);
      }
      p.samples.push({ id: 'iso', name: 'Iso', rate: 44100, channels: [Float32Array.from({ length: 600000 }, (_, i) => Math.sin(i / 11) * 0.5)] });
      p.transcription = Array.from({ length: 3000 }, (_, i) => ({ midi: 60 + (i % 12), start: i / 4, duration: 0.2, velocity: 0.7 }));
      window.Lumivaro.replaceProject(p);
      (await import('/app/shell.js')).change((q) => { q.title = 'Iso kappale'; });
    });
    await page.waitForFunction(() => document.getElementById('saveStatus').textContent === 'Selainmuistiin tallennettu', null, { timeout: 60000 });
    const r = await page.evaluate(async () => {
      const M = await import('/model.js');
      const stored = await M.loadLocal('autosave');
      const live = window.Lumivaro.project;
      return { same: M.encodeProject(stored) === M.encodeProject(live), keys: Object.keys(stored).join() === Object.keys(live).join(), title: stored.title };
    });
    assert.deepEqual(workers, ['/autosave-worker.js']);
    assert.equal(r.title, 'Iso kappale');
    assert.ok(r.same, 'the stored record encodes as the open project does');
    assert.ok(r.keys, 'with its properties in the same order');
  } finally {
    await s.close();
  }
});

test('an unreadable newest save is kept and listed, and the restore falls back to the newest readable generation', async () => {
  const s = await launch();
  try {
    let page = await s.open('/');
    await putRecords(page, [['autosave', 'invalid', 'Uudempi versio'], ['autosave.1', 'valid', 'Eilinen'], ['autosave.2', 'valid', 'Toissapäivä']]);
    await page.reload();
    await page.evaluate(() => window.lumivaroReady);
    const got = await page.evaluate(() => ({
      title: window.Lumivaro.project.title,
      status: document.getElementById('status').textContent,
      button: document.getElementById('recoveryButton').textContent,
      hidden: document.getElementById('recoveryButton').hidden,
    }));
    assert.equal(got.title, 'Eilinen');
    assert.match(got.status, /^Viimeisintä selainmuistin tallennusta ei voitu palauttaa \(Tuntematon Lumivaro-tiedosto\.\)/);
    assert.deepEqual([got.button, got.hidden], ['Palautettavat (1)', false]);

    // An edit overwrites "autosave"; the unreadable record stays kept and can be saved as a file.
    await page.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.bpm = 99; }));
    await waitSaved(page);
    assert.equal(await storedTitle(page), 'Eilinen');
    await page.click('#recoveryButton');
    const [file] = await Promise.all([page.waitForEvent('download'), page.click('#recoveryList button[data-act="save"]')]);
    assert.equal(file.suggestedFilename(), 'Uudempi versio.lumivaro');
    const text = await (await file.createReadStream()).toArray();
    assert.equal(JSON.parse(Buffer.concat(text).toString()).version, 9, 'the kept record is saved as it was');

    // Removing asks first and then empties the list.
    page.once('dialog', (d) => d.accept());
    await page.click('#recoveryList button[data-act="remove"]');
    await page.waitForFunction(() => document.getElementById('recoveryButton').hidden);
    page = await s.open('/');
  } finally {
    await s.close();
  }
});

// Chromium keeps a large record's audio in a file of its own beside the
// database; with that file gone the record cannot be read at all.
function dropLargeValueFiles(profile) {
  const dir = path.join(profile, 'Default', 'IndexedDB');
  const gone = fs.readdirSync(dir, { recursive: true })
    .map((f) => path.join(dir, f))
    .filter((f) => f.includes('.indexeddb.blob') && fs.statSync(f).isFile());
  for (const f of gone) fs.rmSync(f);
  return gone.length;
}

test('a save that cannot be read at all is never written over: the saves go on beside it, also when a rotation is due', async () => {
  const s = await launch();
  try {
    let page = await s.open('/');
    await page.evaluate(async () => {
      const M = await import('/model.js');
      const named = (title) => ({ ...M.emptyProject(), title });
      const big = named('Ääniraita');
      M.addSample(big, [new Float32Array(48000 * 8).fill(0.25)], 48000, 'otto');
      const t0 = Date.now() - 20 * 60000;
      await M.saveAutosave(named('Eilinen'), { now: t0 });
      await M.saveAutosave(big, { now: t0 + 6 * 60000 });
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(dropLargeValueFiles(s.profile) > 0, 'the large record lives in a file of its own');

    await page.reload();
    await page.evaluate(() => window.lumivaroReady);
    const got = await page.evaluate(() => ({ title: window.Lumivaro.project.title, status: document.getElementById('status').textContent }));
    assert.equal(got.title, 'Eilinen');
    assert.equal(got.status, 'Viimeisintä selainmuistin tallennusta ei voitu lukea (tallennettu tieto puuttuu tai on vioittunut). Sitä ei korvata; palautettiin edellinen tallennus, ja uudet tallennukset kirjoitetaan sen rinnalle.');

    // The rotation is due (more than five minutes since the last one): the
    // edit's save neither fails nor touches the unreadable record.
    for (const bpm of [99, 101]) {
      await page.evaluate(async (bpm) => (await import('/app/shell.js')).change((p) => { p.bpm = bpm; }), bpm);
      await waitSaved(page);
      assert.equal(await page.evaluate(() => document.getElementById('saveStatus').textContent), 'Selainmuistiin tallennettu');
    }
    const after = await page.evaluate(async () => {
      const M = await import('/model.js');
      let old;
      try {
        old = (await M.loadLocal('autosave')) === undefined ? 'nothing' : 'readable';
      } catch (e) {
        old = `${e.code} ${e.cause && e.cause.name}`;
      }
      const meta = await M.loadLocal('autosave.meta');
      const set = await Promise.all(M.generationKeys(meta.base).map(async (k) => {
        const r = await M.loadLocal(k);
        return r ? `${r.title} ${r.bpm}` : null;
      }));
      return { old, base: meta.base, set, older: (await M.loadLocal('autosave.1')).title };
    });
    assert.equal(after.old, 'storage-damaged NotReadableError');
    assert.equal(after.base, 'autosave~1');
    assert.match(after.set[0], /^Eilinen 101$/);
    assert.match(after.set[1], /^Eilinen (?!99|101)/, 'the readable older generation is carried into the new set as it was');
    assert.equal(after.set[2], null);
    assert.equal(after.older, 'Eilinen', 'the old set is left as it was');

    // The next start reads the new set.
    page = await s.open('/');
    await page.reload();
    await page.evaluate(() => window.lumivaroReady);
    assert.equal(await page.evaluate(() => window.Lumivaro.project.bpm), 101);
  } finally {
    await s.close();
  }
});

test('a save refused for a full store says so in Finnish, with the platform\'s text in the console', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const warnings = [];
    page.on('console', (m) => {
      if (m.type() === 'warning') warnings.push(m.text());
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Storage.overrideQuotaForOrigin', { origin: new URL(s.baseURL).origin, quotaSize: 64 * 1024 });
    await page.evaluate(async () => (await import('/app/shell.js')).change((p) => {
      // Noise, not a constant: the store compresses large values, and four
      // seconds of one value shrink to a few kilobytes, within the quota.
      const noise = new Float32Array(48000 * 4).map(() => Math.random() - 0.5);
      p.samples.push({ id: 'iso', name: 'iso', rate: 48000, channels: [noise] });
    }));
    await waitSaved(page);
    const shown = await page.evaluate(() => [document.getElementById('status').textContent, document.getElementById('saveStatus').textContent]);
    assert.deepEqual(shown, ['Selainmuistin tallennus epäonnistui. Lataa projekti Tallenna-painikkeesta. Levy tai selaimen tallennustila on täynnä.', 'Selainmuisti ei tallentunut']);
    assert.ok(warnings.some((w) => /Storage failure:.*Quota/i.test(w)), warnings.join('\n'));
  } finally {
    await s.close();
  }
});

test('nothing is edited or autosaved while a slow restore runs, and the restore starts a fresh history', async () => {
  const s = await launch({
    allowErrors: [RESTORING],
    // The first database open of the page answers 1.5 s late.
    initScript: () => {
      if (!sessionStorage.getItem('slow')) return;
      const open = IDBFactory.prototype.open;
      let first = true;
      IDBFactory.prototype.open = function (...args) {
        if (!first) return open.apply(this, args);
        first = false;
        const slow = {};
        setTimeout(() => {
          const real = open.apply(indexedDB, args);
          real.onupgradeneeded = (e) => { slow.result = real.result; if (slow.onupgradeneeded) slow.onupgradeneeded(e); };
          real.onsuccess = (e) => { slow.result = real.result; if (slow.onsuccess) slow.onsuccess(e); };
          real.onerror = (e) => { slow.error = real.error; if (slow.onerror) slow.onerror(e); };
        }, 1500);
        return slow;
      };
    },
  });
  try {
    const page = await s.open('/');
    await putRecords(page, [['autosave', 'valid', 'Eilinen työ']]);
    await page.evaluate(() => sessionStorage.setItem('slow', '1'));
    await page.reload();
    // Before the restore: a title typed into the field and a change through the shell.
    await page.fill('#songTitle', 'Demon muokkaus');
    await page.press('#songTitle', 'Enter');
    const during = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const ok = S.change((p) => { p.bpm = 200; });
      return { ok, code: document.getElementById('status').dataset.code, restoring: S.state.restoring };
    });
    assert.deepEqual(during, { ok: false, code: 'restoring', restoring: true });
    await page.evaluate(() => window.lumivaroReady);
    const after = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      return { title: S.state.p.title, bpm: S.state.p.bpm, undo: S.state.undo.length, dirty: S.state.dirty, field: document.getElementById('songTitle').value };
    });
    assert.deepEqual(after, { title: 'Eilinen työ', bpm: 120, undo: 0, dirty: false, field: 'Eilinen työ' });
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(await storedTitle(page), 'Eilinen työ', 'the stored work was not overwritten');
  } finally {
    await s.close();
  }
});

test('a second page on the same store does not autosave until the first one closes, and then keeps the first one\'s save', async () => {
  const s = await launch();
  try {
    const first = await s.open('/');
    await first.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.title = 'Ensimmäinen ikkuna'; }));
    await waitSaved(first);
    const second = await s.context.newPage();
    await second.goto(new URL('/', s.baseURL).href);
    await second.evaluate(() => window.lumivaroReady);
    const shown = await second.evaluate(() => ({
      status: document.getElementById('status').textContent,
      save: document.getElementById('saveStatus').textContent,
      title: window.Lumivaro.project.title,
    }));
    assert.equal(shown.status, 'Lumivaro on auki myös toisessa ikkunassa tai välilehdessä. Tämä ikkuna ei tallenna selainmuistiin; tallenna työ tiedostoksi.');
    assert.equal(shown.save, 'Selainmuisti: toinen ikkuna tallentaa');
    assert.equal(shown.title, 'Ensimmäinen ikkuna');
    await second.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.title = 'Toinen ikkuna'; }));
    await first.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.title = 'Ensimmäinen, myöhemmin'; }));
    await waitSaved(first);
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(await storedTitle(first), 'Ensimmäinen, myöhemmin', 'the second page wrote nothing');

    await first.close({ runBeforeUnload: false });
    await second.waitForFunction(() => document.getElementById('status').textContent.startsWith('Toinen Lumivaro-ikkuna suljettiin'));
    await waitSaved(second);
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(await storedTitle(second), 'Toinen ikkuna');
    const kept = await second.evaluate(async () => (await (await import('/model.js')).listKept()).map((k) => k.title));
    assert.deepEqual(kept, ['Ensimmäinen, myöhemmin'], 'the first page\'s last save was kept, not overwritten');
  } finally {
    await s.close();
  }
});

test('a database deleted during a save is reported as not saved', async () => {
  const s = await launch({
    initScript: () => {
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value, key) {
        if (key === 'autosave' && window.__deleteNext) {
          window.__deleteNext = false;
          indexedDB.deleteDatabase('Lumivaro');
        }
        return put.call(this, value, key);
      };
    },
  });
  try {
    const page = await s.open('/');
    const r = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      window.__deleteNext = true;
      S.change((p) => { p.title = 'Katoava'; });
      const save = document.getElementById('saveStatus');
      while (save.textContent === 'Tallennetaan…') await new Promise((r) => setTimeout(r, 25));
      return { save: save.textContent, status: document.getElementById('status').textContent };
    });
    assert.equal(r.save, 'Selainmuisti ei tallentunut');
    assert.equal(r.status, 'Selainmuistin tallennus epäonnistui. Lataa projekti Tallenna-painikkeesta. Selainmuistin tallennusta ei voitu vahvistaa: tallennettua tietoa ei löytynyt takaisin luettaessa.');
  } finally {
    await s.close();
  }
});
