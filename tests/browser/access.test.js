// The page without a pointer and with a screen reader: the accessibility
// engine over every view and dialog, the tab list, the keys a focused
// control keeps, the dialogs' focus, the spoken line of the grid and the
// roll, and a whole session from start-up to a saved song on the keyboard.
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, ROOT } from './harness.js';

const AXE = fs.readFileSync(path.join(ROOT, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
const VIEWS = ['tracker', 'piano', 'sampler', 'drums', 'recording', 'studio', 'notation', 'mixer'];

async function waitFor(page, fn, arg, timeout = 8000) {
  await page.waitForFunction(fn, arg, { timeout, polling: 25 });
}

// The serious and critical findings of the engine on what the page shows now.
function seriousFindings(page) {
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// The live region's next text after `act`.
async function spoken(page, act) {
  await page.evaluate(() => {
    window.__said = null;
    const live = document.getElementById('announcer');
    if (window.__saidObserver) window.__saidObserver.disconnect();
    window.__saidObserver = new MutationObserver(() => {
      if (live.textContent) window.__said = live.textContent;
    });
    window.__saidObserver.observe(live, { childList: true, characterData: true, subtree: true });
  });
  await act();
  await waitFor(page, () => window.__said !== null);
  return page.evaluate(() => window.__said);
}

test('the accessibility engine finds nothing serious in any view or dialog', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await page.evaluate(AXE);
    const found = {};
    for (const view of VIEWS) {
      await page.evaluate((v) => window.Lumivaro.switchView(v), view);
      found[view] = await seriousFindings(page);
    }
    await page.evaluate(() => window.Lumivaro.switchView('tracker'));
    await page.click('#editMode');
    for (const [name, open] of [
      ['help', () => document.getElementById('helpButton').click()],
      ['download', () => document.getElementById('downloadButton').click()],
      ['cell', () => document.getElementById('editCell').click()],
      ['recovery', () => document.getElementById('recoveryDialog').showModal()],
    ]) {
      await page.evaluate(open);
      assert.equal(await page.evaluate(() => document.querySelectorAll('dialog[open]').length), 1, `${name} opened`);
      found[name] = await seriousFindings(page);
      await page.keyboard.press('Escape');
      await waitFor(page, () => !document.querySelector('dialog[open]'));
    }
    for (const [where, list] of Object.entries(found)) assert.deepEqual(list, [], where);
    // The engine takes a sign (■, ×) for a name, but a screen reader says the
    // sign's name or nothing: every button needs words or numbers.
    const signOnly = await page.evaluate(() => [...document.querySelectorAll('button')]
      .filter((b) => !/[\p{L}\p{N}]/u.test(b.getAttribute('aria-label') ?? b.textContent))
      .map((b) => b.id || b.outerHTML.slice(0, 80)));
    assert.deepEqual(signOnly, []);
  } finally {
    await s.close();
  }
});

test('tabs: roles, the arrows choose, only the chosen tab is in the Tab order', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const tabs = () => page.evaluate(() => [...document.querySelectorAll('[role="tab"]')].map((t) => ({
      view: t.dataset.view,
      selected: t.getAttribute('aria-selected'),
      tabIndex: t.tabIndex,
      panelRole: document.getElementById(t.getAttribute('aria-controls')).getAttribute('role'),
    })));
    assert.equal(await page.getAttribute('.tabs', 'role'), 'tablist');
    const start = await tabs();
    assert.deepEqual(start.map((t) => t.view), VIEWS);
    assert.ok(start.every((t) => t.panelRole === 'tabpanel'));
    await page.focus('[data-view="tracker"]');
    for (const [key, view] of [['ArrowRight', 'piano'], ['ArrowRight', 'sampler'], ['End', 'mixer'], ['ArrowRight', 'tracker'], ['ArrowLeft', 'mixer'], ['Home', 'tracker']]) {
      await page.keyboard.press(key);
      const now = await tabs();
      assert.deepEqual(now.filter((t) => t.selected === 'true').map((t) => t.view), [view], key);
      assert.deepEqual(now.filter((t) => t.tabIndex === 0).map((t) => t.view), [view], key);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.view), view);
      // The grid's cursor stays where it was: the arrows were the tab list's.
      assert.deepEqual(await page.evaluate(() => window.Lumivaro.selection.ri), 0);
    }
  } finally {
    await s.close();
  }
});

test('a focused button keeps Enter and Space; a dialog takes the focus, keeps it and gives it back', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    for (const [button, key, dialog] of [['helpButton', 'Enter', 'helpDialog'], ['downloadButton', 'Space', 'downloadDialog']]) {
      await page.focus(`#${button}`);
      await page.keyboard.press(key);
      await waitFor(page, (id) => document.getElementById(id).open, dialog);
      // Neither playback nor the cell editor heard the key.
      assert.equal(await page.evaluate(() => window.Lumivaro.engine.running), false, key);
      // Tab and Shift+Tab go round inside the dialog.
      const inside = () => page.evaluate((id) => document.getElementById(id).contains(document.activeElement), dialog);
      assert.ok(await inside());
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
        assert.ok(await inside(), `${dialog}: Tab ${i}`);
      }
      await page.keyboard.press('Escape');
      await waitFor(page, (id) => !document.getElementById(id).open, dialog);
      await waitFor(page, (id) => document.activeElement.id === id, button);
      assert.equal(await focused(), button);
    }
  } finally {
    await s.close();
  }
});

test('keyboard focus shows a ring in the theme colour on every kind of control', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const accent = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--accent)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    const seen = new Map();
    await page.focus('#songTitle');
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const a = document.activeElement;
        const cs = getComputedStyle(a);
        const kind = a.getAttribute('role') || (a.tagName === 'INPUT' ? `input ${a.type}` : a.tagName.toLowerCase());
        return { kind, id: a.id, style: cs.outlineStyle, width: cs.outlineWidth, colour: cs.outlineColor };
      });
      if (!seen.has(ring.kind)) seen.set(ring.kind, ring);
      assert.equal(ring.style, 'solid', `${ring.kind} #${ring.id}`);
      assert.equal(ring.colour, accent, `${ring.kind} #${ring.id}`);
      assert.notEqual(ring.width, '0px');
    }
    for (const kind of ['button', 'select', 'input checkbox', 'input number', 'input range', 'tab', 'grid']) assert.ok(seen.has(kind), `reached a ${kind}`);
  } finally {
    await s.close();
  }
});

// A page whose `__emptySong()` opens an empty project and hands back the
// shell and the model for a test's own set-up.
const songPage = () => launch({
  initScript: () => {
    window.__emptySong = async () => {
      const S = await import('/app/shell.js');
      const M = await import('/model.js');
      S.replaceProject(M.emptyProject());
      return { S, M };
    };
  },
});

test('the grid says the cell under the cursor after moves and edits', async () => {
  const s = await songPage();
  try {
    const page = await s.open('/');
    await page.evaluate(async () => {
      const { S, M } = await window.__emptySong();
      S.change((p) => {
        M.setCell(p, 0, 12, 2, { n: 60, i: 1, v: 48 });
        M.setCell(p, 0, 13, 2, { n: 62, i: 2, v: 20, d: 2.5, fx: 'C40' });
      });
      S.state.ri = 11;
      S.state.ci = 2;
      S.state.selection = null;
      S.renderAll();
    });
    await page.focus('#trackerCanvas');
    for (const [key, want] of [
      ['ArrowDown', 'Rivi 12, raita 3, C-4, soitin 1, voimakkuus 48'],
      ['ArrowDown', 'Rivi 13, raita 3, D-4, soitin 2, voimakkuus 20, kesto 2,5, efekti C40'],
      ['ArrowUp', 'Rivi 12, raita 3, C-4, soitin 1, voimakkuus 48'],
      ['ArrowUp', 'Rivi 11, raita 3, tyhjä'],
      ['ArrowLeft', 'Rivi 11, raita 2, tyhjä'],
      ['Shift+ArrowDown', 'Rivi 12, raita 2, tyhjä, valinta 2 riviä × 1 raitaa'],
      ['Shift+ArrowRight', 'Rivi 12, raita 3, C-4, soitin 1, voimakkuus 48, valinta 2 riviä × 2 raitaa'],
      ['Home', 'Rivi 0, raita 2, tyhjä'],
    ]) {
      assert.equal(await spoken(page, () => page.keyboard.press(key)), want, key);
    }
    // Edits: a note typed says the cell it wrote, a note-off and Delete too.
    await page.click('#editMode');
    await page.focus('#trackerCanvas');
    await page.evaluate(() => {
      document.getElementById('octave').value = '4';
    });
    const typed = await spoken(page, () => page.keyboard.press('c'));
    assert.equal(typed, 'Rivi 0, raita 2, E-4, soitin 1, voimakkuus 48, kesto 1');
    assert.equal(await spoken(page, () => page.keyboard.press('1')), 'Rivi 1, raita 2, OFF');
    // Each key's line is awaited before the next key: an announcement comes
    // a moment after its key, and a late one must not count for the next.
    assert.equal(await spoken(page, () => page.keyboard.press('ArrowUp')), 'Rivi 1, raita 2, OFF');
    assert.equal(await spoken(page, () => page.keyboard.press('Delete')), 'Rivi 1, raita 2, tyhjä');
    assert.equal(await spoken(page, () => page.keyboard.press('Control+z')), 'Rivi 1, raita 2, OFF');
  } finally {
    await s.close();
  }
});

test('the piano roll by keyboard: the cursor moves over rows and pitches, Enter adds and removes, Shift+arrows change the length', async () => {
  const s = await songPage();
  try {
    const page = await s.open('/');
    await page.evaluate(async () => {
      const { S } = await window.__emptySong();
      S.state.ci = 1;
      S.state.ri = 4;
      S.setEditMode(true);
      S.switchView('piano');
    });
    await page.focus('#pianoCanvas');
    const cell = (row) => page.evaluate((r) => window.Lumivaro.project.patterns[0].cells[r][1], row);
    for (const [key, want] of [
      ['ArrowUp', 'Rivi 4, C#4, ei nuottia'],
      ['ArrowDown', 'Rivi 4, C-4, ei nuottia'],
      ['Enter', 'Rivi 4, C-4, nuotti, kesto 1'],
      ['Shift+ArrowRight', 'Rivi 4, C-4, nuotti, kesto 2'],
      ['Shift+ArrowRight', 'Rivi 4, C-4, nuotti, kesto 3'],
      ['ArrowRight', 'Rivi 5, C-4, nuotti riviltä 4, kesto 3'],
      ['Shift+ArrowLeft', 'Rivi 5, C-4, nuotti riviltä 4, kesto 2'],
      ['ArrowRight', 'Rivi 6, C-4, ei nuottia'],
    ]) {
      assert.equal(await spoken(page, () => page.keyboard.press(key)), want, key);
    }
    assert.deepEqual(await cell(4), { n: 60, i: 1, v: 48, d: 2 });
    // The tracker's cursor follows the roll's row; its own arrows stayed away.
    assert.deepEqual(await page.evaluate(() => [window.Lumivaro.selection.ri, window.Lumivaro.selection.ci]), [6, 1]);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await spoken(page, () => page.keyboard.press('Enter')), 'Rivi 5, C-4, ei nuottia');
    assert.equal(await cell(4), null);
    // One undo step per key: undoing brings the two-row note back.
    await page.keyboard.press('Control+z');
    assert.deepEqual(await cell(4), { n: 60, i: 1, v: 48, d: 2 });
  } finally {
    await s.close();
  }
});

test('keyboard only: from start-up to a saved song with notes, a drum step and playback, without a pointer event', async () => {
  const s = await launch({
    // Every pointer event the page could see is counted from the first script on.
    initScript: () => {
      window.__pointer = [];
      for (const type of ['pointerdown', 'mousedown', 'mouseup', 'touchstart']) {
        window.addEventListener(type, (e) => window.__pointer.push(`${type} ${e.target.id || e.target.tagName}`), true);
      }
    },
  });
  try {
    const page = await s.open('/');
    page.on('dialog', (d) => d.accept());
    const active = () => page.evaluate(() => {
      const a = document.activeElement;
      return { id: a.id, label: a.getAttribute('aria-label') || '', view: a.dataset.view || '', role: a.getAttribute('role') || '' };
    });
    // Tab (or Shift+Tab) until `want` holds for the focused element.
    const tabTo = async (want, back = false) => {
      for (let i = 0; i < 120; i++) {
        if (want(await active())) return;
        await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      }
      assert.fail(`never reached: ${want}`);
    };

    await tabTo((a) => a.id === 'newProject');
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.Lumivaro.project.patterns[0].cells.every((row) => row.every((c) => !c)));
    await tabTo((a) => a.id === 'editMode');
    await page.keyboard.press('Space');
    await tabTo((a) => a.id === 'trackerCanvas');
    for (const key of ['z', 'x', 'c']) await page.keyboard.press(key);
    const notes = await page.evaluate(() => window.Lumivaro.project.patterns[0].cells.slice(0, 3).map((r) => r[0] && r[0].n));
    assert.deepEqual(notes, [60, 62, 64]);

    // The drum machine through the tab list; its fifth snare step by Space.
    await tabTo((a) => a.role === 'tab', true);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    assert.equal((await active()).view, 'drums');
    // Tab reaches the grid, the arrows walk it (the tracker's cursor stays).
    await tabTo((a) => a.label === 'kick, askel 1');
    const cursor = await page.evaluate(() => window.Lumivaro.selection);
    for (const key of ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'ArrowRight']) await page.keyboard.press(key);
    assert.equal((await active()).label, 'snare, askel 5');
    assert.deepEqual(await page.evaluate(() => window.Lumivaro.selection), cursor);
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('[aria-label="snare, askel 5"]', 'aria-pressed'), 'true');

    // Play from the transport bar, hear the position move, stop with Escape.
    await tabTo((a) => a.id === 'play', true);
    await page.keyboard.press('Enter');
    await waitFor(page, () => window.Lumivaro.engine.running && document.getElementById('position').textContent !== '00:00 · 00:000');
    await page.keyboard.press('Escape');
    await waitFor(page, () => !window.Lumivaro.engine.running);

    // Ctrl+S saves the song as a file that holds what was typed.
    const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Control+s')]);
    const saved = JSON.parse(fs.readFileSync(await file.path(), 'utf8'));
    assert.deepEqual(saved.patterns[0].cells.slice(0, 3).map((r) => r[0] && r[0].n), [60, 62, 64]);
    const snare = saved.channels.findIndex((ch) => ch.name.toLowerCase() === 'snare');
    assert.equal(saved.patterns[0].cells[4][snare].n, 60);
    assert.deepEqual(await page.evaluate(() => window.__pointer), []);
  } finally {
    await s.close();
  }
});
