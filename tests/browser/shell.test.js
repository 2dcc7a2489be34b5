// The page controller: start-up and autosave restore, commit with rollback,
// the undo cap, the autosave debounce, the edit lock and the shared formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

const DANGER = 'rgb(242, 120, 133)';
const TEXT_COLOUR = 'rgb(224, 230, 240)';

// Writes a record straight into the autosave store the way any earlier run
// of the page would have left it.
async function putAutosave(page, kind) {
  await page.evaluate(async (kind) => {
    const model = await import('/model.js');
    let record = null;
    if (kind === 'valid') {
      record = model.emptyProject();
      record.title = 'Tallennettu kappale';
      record.bpm = 133;
    } else if (kind === 'invalid') {
      record = { ...model.emptyProject(), version: 2 };
    }
    const db = await new Promise((resolve, reject) => {
      const rq = indexedDB.open('Lumivaro', 1);
      rq.onupgradeneeded = () => rq.result.createObjectStore('projects');
      rq.onsuccess = () => resolve(rq.result);
      rq.onerror = () => reject(rq.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('projects', 'readwrite');
      const store = tx.objectStore('projects');
      if (record) store.put(record, 'autosave');
      else store.delete('autosave');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  }, kind);
}

async function startState(page) {
  return page.evaluate(async () => {
    const ready = await window.lumivaroReady;
    const { state } = await import('/app/shell.js');
    const status = document.getElementById('status');
    return {
      ready,
      title: state.p.title,
      bpm: state.p.bpm,
      titleField: document.getElementById('songTitle').value,
      bpmField: document.getElementById('bpm').value,
      status: status.textContent,
      colour: getComputedStyle(status).color,
      saveStatus: document.getElementById('saveStatus').textContent,
      undo: state.undo.length,
      undoDisabled: document.getElementById('undo').disabled,
      editMode: document.getElementById('editMode').textContent,
      editArm: document.getElementById('editArm').checked,
      patterns: [...document.getElementById('patternList').options].map((o) => o.textContent),
      tracks: document.getElementById('trackSelect').options.length,
      hooks: typeof window.Lumivaro.project === 'object' && window.Lumivaro.selection.ii,
      assets: [document.querySelector('link[rel=stylesheet]').getAttribute('href'), document.querySelector('script[type=module]').getAttribute('src')],
    };
  });
}

test('start-up restores the autosave, keeps the demo without one, and refuses an invalid one', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const cases = [
      {
        kind: 'none',
        title: 'Ensimmäinen kierros',
        bpm: 112,
        status: 'Valmiina. Soita esimerkkikappale tai aloita uusi.',
        colour: TEXT_COLOUR,
      },
      {
        kind: 'valid',
        title: 'Tallennettu kappale',
        bpm: 133,
        status: 'Edellinen projekti palautettu tämän selaimen muistista.',
        colour: TEXT_COLOUR,
      },
      {
        kind: 'invalid',
        title: 'Ensimmäinen kierros',
        bpm: 112,
        // Storage worked; the record did not restore, and it is kept aside rather than lost.
        status: 'Selainmuistin projektia ei voitu palauttaa (Tuntematon Lumivaro-tiedosto.). Se säilytettiin erikseen; tallenna se tiedostoksi Palautettavat-painikkeesta.',
        colour: DANGER,
        kept: 'Palautettavat (1)',
      },
    ];
    for (const c of cases) {
      await putAutosave(page, c.kind);
      await page.reload();
      const got = await startState(page);
      assert.equal(got.ready, true, c.kind);
      assert.equal(got.title, c.title, c.kind);
      assert.equal(got.titleField, c.title, c.kind);
      assert.equal(got.bpm, c.bpm, c.kind);
      assert.equal(got.bpmField, String(c.bpm), c.kind);
      assert.equal(got.status, c.status, c.kind);
      assert.equal(got.colour, c.colour, c.kind);
      // Restoring is not a change: no history and no save of its own.
      assert.equal(got.undo, 0, c.kind);
      assert.equal(got.undoDisabled, true, c.kind);
      assert.equal(got.saveStatus, 'Selainmuisti', c.kind);
      // The lock starts off, silently (the status above is not an edit message).
      assert.equal(got.editMode, 'EDIT OFF', c.kind);
      assert.equal(got.editArm, false, c.kind);
      assert.equal(got.patterns[0], '00 A · 64', c.kind);
      assert.equal(got.tracks, 8, c.kind);
      assert.equal(got.hooks, 1, c.kind);
      assert.deepEqual(got.assets, ['style.css?v=20261017-piano', 'app.js?v=20261017-piano'], c.kind);
      const kept = await page.evaluate(() => {
        const b = document.getElementById('recoveryButton');
        return b.hidden ? null : b.textContent;
      });
      assert.equal(kept, c.kept ?? null, c.kind);
    }
  } finally {
    await s.close();
  }
});

test('a failing change leaves the project, its redo history and the changed flag exactly as before, with the error shown in the danger colour', async () => {
  const s = await launch({ allowErrors: [/Rikottu muutos\./, /Piirto epäonnistui\./] });
  try {
    const page = await s.open('/');
    const results = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const out = [];
      let renderFails = false;
      S.provide({
        renderSampler() {
          if (renderFails) {
            renderFails = false;
            throw new Error('Piirto epäonnistui.');
          }
        },
      });
      const cases = [
        {
          name: 'change function throws',
          fn(p) {
            p.title = 'Muutettu';
            p.patterns[0].cells[0][0] = { n: 1, i: 1 };
            p.channels.pop();
            throw new Error('Rikottu muutos.');
          },
          message: 'Rikottu muutos.',
        },
        {
          name: 'full render throws',
          fn(p) {
            p.bpm = 300;
            p.patterns[0].name = 'Rikki';
            renderFails = true;
          },
          message: 'Piirto epäonnistui.',
        },
      ];
      for (const c of cases) {
        // One change and one undo, so that there is something to redo.
        S.change((p) => { p.author = 'joku'; });
        S.undoAction();
        S.state.dirty = false;
        const before = JSON.stringify(S.state.p);
        const undoBefore = S.state.undo.length;
        const redoBefore = S.state.redo.length;
        const ok = S.change(c.fn);
        const status = document.getElementById('status');
        out.push({
          name: c.name,
          ok,
          same: JSON.stringify(S.state.p) === before,
          redoBefore,
          redo: S.state.redo.length,
          undoKept: S.state.undo.length === undoBefore,
          dirty: S.state.dirty,
          status: status.textContent,
          colour: getComputedStyle(status).color,
          titleField: document.getElementById('songTitle').value,
          patternText: document.getElementById('patternList').options[0].textContent,
          message: c.message,
        });
      }
      return out;
    });
    for (const r of results) {
      assert.equal(r.ok, false, r.name);
      assert.ok(r.same, `${r.name}: project changed`);
      assert.equal(r.redoBefore, 1, r.name);
      assert.equal(r.redo, 1, `${r.name}: a refused change must not cost the redo step`);
      assert.ok(r.undoKept, `${r.name}: undo history changed`);
      assert.equal(r.dirty, false, `${r.name}: nothing changed, so the project is not marked changed`);
      assert.equal(r.status, r.message, r.name);
      assert.equal(r.colour, DANGER, r.name);
      assert.equal(r.titleField, 'Ensimmäinen kierros', r.name);
      assert.equal(r.patternText, '00 A · 64', r.name);
    }
  } finally {
    await s.close();
  }
});

test('the history keeps the last 24 steps, redo empties on a new change, and the buttons follow the lists', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const r = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const undoBtn = document.getElementById('undo');
      const redoBtn = document.getElementById('redo');
      for (let k = 1; k <= 25; k++) S.change((p) => { p.title = 't' + k; });
      const afterChanges = { undo: S.state.undo.length, undoDisabled: undoBtn.disabled, redoDisabled: redoBtn.disabled };
      let steps = 0;
      while (S.state.undo.length) {
        S.undoAction();
        steps++;
      }
      S.undoAction(); // nothing left: no effect
      const oldest = { title: S.state.p.title, steps, redo: S.state.redo.length, undoDisabled: undoBtn.disabled, redoDisabled: redoBtn.disabled };
      S.undoAction(true);
      S.undoAction(true);
      const redone = { title: S.state.p.title, field: document.getElementById('songTitle').value, undo: S.state.undo.length, redo: S.state.redo.length };
      S.change((p) => { p.title = 'uusi'; });
      const branched = { redo: S.state.redo.length, undo: S.state.undo.length, redoDisabled: redoBtn.disabled };
      return { afterChanges, oldest, redone, branched };
    });
    assert.deepEqual(r.afterChanges, { undo: 24, undoDisabled: false, redoDisabled: true });
    // The 25th change pushed out the snapshot of the demo itself.
    assert.deepEqual(r.oldest, { title: 't1', steps: 24, redo: 24, undoDisabled: true, redoDisabled: false });
    assert.deepEqual(r.redone, { title: 't3', field: 't3', undo: 2, redo: 22 });
    assert.deepEqual(r.branched, { redo: 0, undo: 3, redoDisabled: true });
  } finally {
    await s.close();
  }
});

test('changes within 650 ms make one autosave; a failing store says so', async () => {
  const s = await launch({
    // Counts every write of the autosave key and lets a test make them fail.
    initScript: () => {
      window.__puts = 0;
      window.__failPut = false;
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (value, key) {
        if (key === 'autosave') {
          window.__puts++;
          if (window.__failPut) throw new DOMException('Levytila loppui.', 'QuotaExceededError');
        }
        return put.call(this, value, key);
      };
    },
    allowErrors: [],
  });
  try {
    const page = await s.open('/');
    const seen = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const save = document.getElementById('saveStatus');
      const texts = [];
      for (let k = 1; k <= 5; k++) {
        S.change((p) => { p.title = 'vaihe ' + k; });
        texts.push(save.textContent);
        await new Promise((r) => setTimeout(r, 120));
      }
      const putsWhilePending = window.__puts;
      texts.push(save.textContent);
      while (save.textContent === 'Tallennetaan…') await new Promise((r) => setTimeout(r, 25));
      const model = await import('/model.js');
      const stored = await model.loadLocal();
      return { texts, putsWhilePending, puts: window.__puts, final: save.textContent, storedTitle: stored.title };
    });
    assert.deepEqual(seen.texts, Array(6).fill('Tallennetaan…'));
    assert.equal(seen.putsWhilePending, 0);
    assert.equal(seen.puts, 1);
    assert.equal(seen.final, 'Selainmuistiin tallennettu');
    assert.equal(seen.storedTitle, 'vaihe 5');

    const failed = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      window.__failPut = true;
      S.change((p) => { p.title = 'ei mahdu'; });
      const save = document.getElementById('saveStatus');
      while (save.textContent === 'Tallennetaan…') await new Promise((r) => setTimeout(r, 25));
      const status = document.getElementById('status');
      return { save: save.textContent, status: status.textContent, colour: getComputedStyle(status).color, title: S.state.p.title, dirty: S.state.dirty };
    });
    assert.equal(failed.save, 'Selainmuisti ei tallentunut');
    // The platform's own text goes to the console; the line names the kind of failure.
    assert.equal(failed.status, 'Selainmuistin tallennus epäonnistui. Lataa projekti Tallenna-painikkeesta. Levy tai selaimen tallennustila on täynnä.');
    assert.equal(failed.colour, DANGER);
    assert.equal(failed.title, 'ei mahdu');
    assert.equal(failed.dirty, true);
  } finally {
    await s.close();
  }
});

test('the edit lock: button look, texts, announcements and requireEdit', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const read = () =>
      page.evaluate(async () => {
        const S = await import('/app/shell.js');
        const b = document.getElementById('editMode');
        const st = getComputedStyle(b);
        const status = document.getElementById('status');
        return {
          text: b.textContent,
          active: b.classList.contains('active'),
          pressed: b.getAttribute('aria-pressed'),
          title: b.title,
          body: document.body.classList.contains('editing'),
          arm: document.getElementById('editArm').checked,
          editing: S.editing(),
          background: st.backgroundColor,
          colour: st.color,
          status: status.textContent,
          statusColour: getComputedStyle(status).color,
        };
      });
    const start = await read();
    assert.equal(start.status, 'Valmiina. Soita esimerkkikappale tai aloita uusi.');
    assert.equal(start.title, 'Raitojen muokkaus lukittu. Kosketus ja vieritys eivät kirjoita raitoihin.');

    const expected = [
      {
        text: 'EDIT ON', active: true, pressed: 'true', body: true, arm: true, editing: true,
        title: 'Raitojen muokkaus käytössä. Paina uudelleen lukitaksesi.',
        background: 'rgb(117, 65, 47)', colour: 'rgb(255, 241, 232)',
        status: 'EDIT ON · raitojen muokkaus käytössä.', statusColour: TEXT_COLOUR,
      },
      {
        text: 'EDIT OFF', active: false, pressed: 'false', body: false, arm: false, editing: false,
        title: 'Raitojen muokkaus lukittu. Kosketus ja vieritys eivät kirjoita raitoihin.',
        background: 'rgb(42, 48, 59)', colour: 'rgb(198, 204, 213)',
        status: 'EDIT OFF · raitojen muokkaus lukittu.', statusColour: TEXT_COLOUR,
      },
    ];
    for (const want of expected) {
      await page.click('#editMode');
      await page.mouse.move(0, 0); // hover would change the ground colour
      assert.deepEqual(await read(), want);
    }

    const gate = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const status = document.getElementById('status');
      S.status('jotain muuta', true);
      const off = S.requireEdit();
      const offText = status.textContent;
      const offColour = getComputedStyle(status).color;
      S.setEditMode(true, false);
      status.textContent = 'ennallaan';
      const on = S.requireEdit();
      return { off, offText, offColour, on, onText: status.textContent };
    });
    assert.deepEqual(gate, {
      off: false,
      offText: 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.',
      offColour: TEXT_COLOUR,
      on: true,
      onText: 'ennallaan',
    });
  } finally {
    await s.close();
  }
});

test('display formats and file names', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const long = 'x'.repeat(200);
    const got = await page.evaluate(async (long) => {
      const S = await import('/app/shell.js');
      const name = (title, arg) => {
        S.state.p.title = title;
        return S.filename(arg);
      };
      return {
        names: [
          name('a/b:c'),
          name(''),
          name(long).length,
          name('\\/:*?"<>|ok'),
          name('kappale', 'oma: nimi'),
          name(undefined),
          Array.from(name('🎵'.repeat(130))).length,
        ],
        hex: [S.hex(255), S.hex(10, 3), S.hex(0), S.hex(1023)],
        clock: [S.clock(0), S.clock(7.9), S.clock(61), S.clock(6000), S.clock(-3), S.clock(undefined)],
        esc: [S.esc(`<img src=x onerror="a">&'`), S.esc(null), S.esc(undefined), S.esc(0)],
      };
    }, long);
    assert.deepEqual(got.names, ['a_b_c', 'kappale', 120, '_________ok', 'oma_ nimi', 'kappale', 120]);
    assert.deepEqual(got.hex, ['FF', '00A', '00', '3FF']);
    assert.deepEqual(got.clock, ['00:00', '00:07', '01:01', '100:00', '00:00', '00:00']);
    assert.deepEqual(got.esc, ['&lt;img src=x onerror=&quot;a&quot;&gt;&amp;&#39;', '', '', '0']);
  } finally {
    await s.close();
  }
});

test('leaving the page is questioned only with unsaved changes; losing focus releases held notes', async () => {
  const s = await launch();
  try {
    for (const dirty of [false, true]) {
      const page = await s.open('/');
      await page.click('#helpButton'); // a real gesture, without which no leave question is shown
      await page.click('#closeHelp');
      await page.evaluate(async (dirty) => {
        const S = await import('/app/shell.js');
        S.state.dirty = dirty;
      }, dirty);
      const asked = [];
      page.on('dialog', async (d) => {
        asked.push(d.type());
        await d.accept();
      });
      await page.close({ runBeforeUnload: true });
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(asked, dirty ? ['beforeunload'] : [], `dirty=${dirty}`);
    }

    const page = await s.open('/');
    const held = await page.evaluate(async () => {
      const engine = window.Lumivaro.engine;
      await engine.preview(60, 1, 0, null, 'key:z');
      await engine.preview(64, 1, 1, null, 'midi:0:64');
      const before = engine.heldKeys().length;
      window.dispatchEvent(new Event('blur'));
      return { before, after: engine.heldKeys().length };
    });
    assert.deepEqual(held, { before: 2, after: 0 });
  } finally {
    await s.close();
  }
});

test('canvas fitting, frame-coalesced drawing and downloads', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const got = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const fits = [];
      for (const [ratio, w, h] of [[3, 100, 50], [0, 100, 50], [1.5, 101, 51], [2, 40, 30]]) {
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => ratio });
        const c = document.createElement('canvas');
        const ctx = S.fitCanvas(c, w, h);
        const t = ctx.getTransform();
        fits.push([c.width, c.height, c.style.width, c.style.height, t.a, t.d]);
      }
      delete window.devicePixelRatio;
      let runs = 0;
      const draw = S.frameDraw(() => { runs++; });
      for (let k = 0; k < 5; k++) draw();
      const beforeFrame = runs;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const afterFrame = runs;
      draw();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { fits, beforeFrame, afterFrame, again: runs };
    });
    assert.deepEqual(got.fits, [
      [200, 100, '100px', '50px', 2, 2],
      [100, 50, '100px', '50px', 1, 1],
      [152, 77, '101px', '51px', 1.5, 1.5],
      [80, 60, '40px', '30px', 2, 2],
    ]);
    assert.deepEqual([got.beforeFrame, got.afterFrame, got.again], [0, 1, 2]);

    for (const [data, name, bytes] of [[[1, 2, 3], 'testi.bin', [1, 2, 3]], ['äö', 'teksti.txt', [0xc3, 0xa4, 0xc3, 0xb6]]]) {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(async ([data, name]) => {
          const S = await import('/app/shell.js');
          S.download(typeof data === 'string' ? data : new Uint8Array(data), name);
        }, [data, name]),
      ]);
      assert.equal(download.suggestedFilename(), name);
      const fs = await import('node:fs');
      assert.deepEqual([...fs.readFileSync(await download.path())], bytes, name);
    }
  } finally {
    await s.close();
  }
});

test('in a 64-track song a throwing change rolls back to the same bytes, undo and redo walk every pattern edit, and untouched patterns stay shared', async () => {
  const s = await launch({ allowErrors: [/Keskeytetty muutos\./] });
  try {
    const page = await s.open('/');
    const r = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const M = await import('/model.js');
      const p = M.emptyProject();
      while (p.channels.length < 64) M.addChannel(p);
      p.patterns = [0, 1, 2, 3].map((k) => M.pattern(256, 64, 'P' + k));
      p.order = [0, 1, 2, 3];
      S.replaceProject(p);
      const texts = [M.encodeProject(S.state.p)];
      const edits = [
        (q) => M.setCell(q, 0, 10, 63, { n: 60, i: 1 }),
        (q) => M.setCell(q, 2, 255, 0, { n: 61, i: 2, fx: 'C20' }),
        (q) => { M.editPattern(q, 3).name = 'Loppu'; },
        (q) => M.setCell(q, 0, 11, 5, { n: 62, i: 3 }),
      ];
      const shared = [];
      for (const edit of edits) {
        S.change(edit);
        texts.push(M.encodeProject(S.state.p));
        const [older, newer] = S.state.undo.slice(-2);
        if (newer) shared.push(older.patterns.map((pat, k) => pat === newer.patterns[k]));
      }
      // A change that writes two patterns and then throws.
      const beforeFail = M.encodeProject(S.state.p);
      const ok = S.change((q) => {
        M.setCell(q, 1, 0, 0, { n: 70 });
        M.editRow(q, 0, 10)[63] = null;
        throw new Error('Keskeytetty muutos.');
      });
      const rolledBack = M.encodeProject(S.state.p) === beforeFail;
      const back = [];
      while (S.state.undo.length) {
        S.undoAction();
        back.push(M.encodeProject(S.state.p) === texts[S.state.undo.length]);
      }
      const forward = [];
      while (S.state.redo.length) {
        S.undoAction(true);
        forward.push(M.encodeProject(S.state.p) === texts[S.state.undo.length]);
      }
      return { ok, rolledBack, back, forward, shared };
    });
    assert.equal(r.ok, false);
    assert.equal(r.rolledBack, true);
    assert.deepEqual(r.back, [true, true, true, true]);
    assert.deepEqual(r.forward, [true, true, true, true]);
    // Each pair of neighbouring undo entries: only the pattern the step between them edited differs.
    assert.deepEqual(r.shared, [
      [false, true, true, true],
      [true, true, false, true],
      [true, true, true, false],
    ]);
  } finally {
    await s.close();
  }
});

test('after a big song is opened or restored at start-up its rows are frozen between tasks, and the first edit and its undo give the same bytes', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    for (const way of ['opened', 'restored']) {
      await page.evaluate(async (way) => {
        const S = await import('/app/shell.js');
        const M = await import('/model.js');
        const p = M.emptyProject();
        while (p.channels.length < 64) M.addChannel(p);
        p.patterns = Array.from({ length: 40 }, (_, k) => {
          const pat = M.pattern(64, 64, 'P' + k);
          for (let r = 0; r < 64; r++) for (let c = 0; c < 64; c += 3) pat.cells[r][c] = { n: 36 + ((r + c + k) % 48), i: 1 };
          return pat;
        });
        p.order = p.patterns.map((_, k) => k);
        if (way === 'restored') {
          await M.saveAutosave(p);
          return;
        }
        S.replaceProject(p);
        window.__frozenAtOnce = Object.isFrozen(S.state.p.patterns[39].cells[63]);
      }, way);
      if (way === 'restored') {
        await page.reload();
        await page.evaluate(() => window.lumivaroReady);
      }
      // Polled in the page without awaiting: a promise would count as true at once.
      await page.waitForFunction(() => {
        const p = window.Lumivaro.project;
        return p.patterns.length === 40 && p.patterns.every((pat) => Object.isFrozen(pat) && pat.cells.every((row) => Object.isFrozen(row)));
      }, null, { timeout: 20000 });
      const r = await page.evaluate(async () => {
        const S = await import('/app/shell.js');
        const M = await import('/model.js');
        const before = M.encodeProject(S.state.p);
        S.change((q) => M.setCell(q, 39, 63, 1, { n: 60, i: 2 }));
        const edited = S.state.p.patterns[39].cells[63][1];
        const shared = S.state.undo[0].patterns.filter((pat, k) => pat === S.state.p.patterns[k]).length;
        S.undoAction();
        return { atOnce: window.__frozenAtOnce, edited, shared, same: M.encodeProject(S.state.p) === before };
      });
      if (way === 'opened') assert.equal(r.atOnce, false, 'nothing is frozen in the task that opens the song');
      assert.deepEqual(r.edited, { n: 60, i: 2 }, way);
      assert.equal(r.shared, 39, `the untouched patterns are shared with the undo step (${way})`);
      assert.equal(r.same, true, way);
    }
  } finally {
    await s.close();
  }
});

test('the shared lists, rewritten in place from song to song, read as the lists of each song built afresh; a long order\'s chips come by frames, first steps first', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await page.evaluate(() => window.lumivaroReady);
    const r = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      const M = await import('/model.js');
      const $ = (id) => document.getElementById(id);
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
      const song = ({ patterns, order, channels, name, pi, oi, ci }) => {
        const p = M.emptyProject();
        while (p.channels.length < channels) M.addChannel(p);
        p.channels.length = channels;
        p.patterns = Array.from({ length: patterns }, (_, i) => M.pattern(16 + (i % 3) * 16, channels, `${name} ${i}`));
        p.order = Array.from({ length: order }, (_, i) => (i * 7) % patterns);
        S.replaceProject(p);
        Object.assign(S.state, { pi, oi, ci });
        S.renderLists();
        return p;
      };
      // The lists as the page defines them for the open song and position.
      const expected = (p) => ({
        patterns: p.patterns.map((pat, i) => [String(i), `${S.hex(i)} ${pat.name} · ${pat.rows}`, i === S.state.pi]),
        tracks: p.channels.map((ch, i) => [String(i), `${S.hex(i + 1)} ${ch.name}`, i === S.state.ci]),
        chips: p.order.map((pat, i) => [i === S.state.oi ? 'order-chip selected' : 'order-chip', String(i), p.patterns[pat].name, S.hex(i), S.hex(pat)]),
      });
      const shown = () => ({
        patterns: [...$('patternList').options].map((o) => [o.getAttribute('value'), o.textContent, o.selected]),
        tracks: [...$('trackSelect').options].map((o) => [o.getAttribute('value'), o.textContent, o.selected]),
        chips: [...$('orderList').children].map((b) => [b.className, b.dataset.order, b.getAttribute('title'), b.children[0].textContent, b.children[1].textContent]),
      });
      const out = [];
      for (const c of [
        { patterns: 256, order: 400, channels: 64, name: 'Iso', pi: 200, oi: 0, ci: 63 },
        { patterns: 3, order: 2, channels: 4, name: 'Pieni', pi: 1, oi: 1, ci: 2 },
        { patterns: 90, order: 130, channels: 12, name: 'Keski', pi: 89, oi: 129, ci: 0 },
      ]) {
        const p = song(c);
        const want = expected(p);
        const first = shown().chips;
        let frames = 0;
        while ($('orderList').children.length < p.order.length && frames < 100) {
          await frame();
          frames++;
        }
        out.push({
          name: c.name, want, got: shown(), frames,
          firstIsPrefix: first.length > 0 && first.every((chip, i) => JSON.stringify(chip) === JSON.stringify(want.chips[i])),
        });
      }
      // Playback moving the selection changes two chips and keeps every element.
      const before = [...$('orderList').children];
      S.state.oi = 5;
      S.renderLists();
      const after = [...$('orderList').children];
      const kept = after.length === before.length && after.every((b, i) => b === before[i]);
      // A choice that no item has: a list box shows none chosen, a drop-down
      // its first item, whether the options were there before or are new.
      const items = [[0, 'a'], [1, 'b'], [2, 'c']];
      const unmatched = [];
      for (const size of [1, 4]) {
        const reused = Object.assign(document.createElement('select'), { size });
        const fresh = Object.assign(document.createElement('select'), { size });
        S.fillSelect(reused, [[5, 'x'], [1, 'y']], 1);
        S.fillSelect(reused, items, 'none');
        S.fillSelect(fresh, items, 'none');
        unmatched.push([reused.selectedIndex, fresh.selectedIndex, reused.value === fresh.value]);
      }
      return { out, kept, selected: $('orderList').children[5].className, unmatched };
    });
    for (const c of r.out) {
      assert.deepEqual(c.got, c.want, c.name);
      assert.ok(c.firstIsPrefix, `${c.name}: the chips there at once are the first steps, already right`);
    }
    assert.ok(r.out[0].frames > 0, 'the 400 chips of the long order did not all come in the render');
    assert.equal(r.kept, true);
    assert.equal(r.selected, 'order-chip selected');
    assert.deepEqual(r.unmatched, [[0, 0, true], [-1, -1, true]]);
  } finally {
    await s.close();
  }
});
