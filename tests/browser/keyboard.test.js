// The on-screen keyboard strip: keys built from the octave choice, pointer
// presses that sound and (with EDIT ON) write at the cursor, and several
// pointers held at once, driven by real mouse and touch input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

let s;
let page;
before(async () => {
  s = await launch();
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

async function project({ edit, step = '1', rows = 8 } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    p.patterns = [M.pattern(o.rows, 8, 'A')];
    Lumivaro.replaceProject(p);
    shell.setEditMode(o.edit, false);
    document.getElementById('editStep').value = o.step;
  }, { edit, step, rows });
}

const keys = () => page.evaluate(() => [...document.querySelectorAll('#keyboard .key')].map((k) => ({
  note: Number(k.dataset.note),
  black: k.classList.contains('black'),
  label: k.getAttribute('aria-label'),
  text: k.textContent,
  left: k.style.left,
})));

const pointerVoices = () => page.evaluate(() => Lumivaro.engine.heldKeys().filter((k) => k.startsWith('pointer:')).sort());

async function keyCentre(note) {
  const box = await page.locator(`#keyboard .key[data-note="${note}"]`).boundingBox();
  // Black keys cover the top of the white ones; press white keys low.
  const black = await page.evaluate((n) => document.querySelector(`#keyboard .key[data-note="${n}"]`).classList.contains('black'), note);
  return { x: box.x + box.width / 2, y: box.y + (black ? box.height / 2 : box.height - 8) };
}

test('octave choice: 29 keys, 17 white then 12 black, placed over the white keys', async () => {
  for (const [octave, base] of [['1', 24], ['4', 60], ['6', 84]]) {
    await page.selectOption('#octave', octave);
    const k = await keys();
    assert.equal(k.length, 29, `octave ${octave}`);
    const white = k.filter((x) => !x.black);
    const black = k.filter((x) => x.black);
    assert.equal(white.length, 17);
    assert.equal(black.length, 12);
    // White keys first in the markup, each group ascending, together base..base+28.
    assert.deepEqual(k.map((x) => x.black), [...Array(17).fill(false), ...Array(12).fill(true)]);
    assert.deepEqual([...k.map((x) => x.note)].sort((a, b) => a - b), Array.from({ length: 29 }, (_, i) => base + i));
    assert.deepEqual(white.map((x) => x.note), [...white.map((x) => x.note)].sort((a, b) => a - b));
    assert.equal(white[0].label, white[0].text, 'white keys show their name');
    assert.ok(black.every((x) => x.text === ''), 'black keys carry no text');
  }
  // Octave 4 by name, and the black keys' places: C#4 over the first white
  // key's edge, A#5 with 13 white keys below it.
  await page.selectOption('#octave', '4');
  const k = await keys();
  assert.equal(k[0].label, 'C-4');
  assert.equal(k[16].label, 'E-6');
  const cs = k.find((x) => x.note === 61);
  const as5 = k.find((x) => x.note === 82);
  assert.equal(cs.label, 'C#4');
  const near = (a, b) => Math.abs(a - b) < 1e-3;
  assert.ok(near(parseFloat(cs.left), 100 / 17 - 1.5), cs.left);
  assert.ok(near(parseFloat(as5.left), (13 / 17) * 100 - 1.5), as5.left);

  const look = () => page.evaluate(() => {
    const strip = document.getElementById('keyboard');
    const white = [...strip.querySelectorAll('.key:not(.black)')].map((e) => e.getBoundingClientRect());
    const black = strip.querySelector('.key.black').getBoundingClientRect();
    const css = getComputedStyle(strip.querySelector('.key'));
    return {
      strip: strip.getBoundingClientRect().width,
      widths: white.map((r) => r.width),
      whiteH: white[0].height,
      blackH: black.height,
      blackW: Math.round((black.width / strip.getBoundingClientRect().width) * 1000) / 10,
      select: getComputedStyle(strip).userSelect,
      touch: css.touchAction,
      page: document.documentElement.scrollWidth,
    };
  });
  const wide = await look();
  const spread = Math.max(...wide.widths) - Math.min(...wide.widths);
  assert.ok(spread < 0.5, `white keys share the width equally (spread ${spread})`);
  assert.ok(Math.min(...wide.widths) >= 22);
  assert.ok(wide.strip >= 620 && wide.strip <= 1150, `strip ${wide.strip}`);
  assert.deepEqual([wide.whiteH, wide.blackH, wide.blackW, wide.select, wide.touch], [72, 44, 3, 'none', 'manipulation']);

  // The narrow layout: lower keys, a 570 px strip that scrolls inside its own box.
  await page.setViewportSize({ width: 390, height: 844 });
  const narrow = await look();
  await page.setViewportSize({ width: 1440, height: 920 });
  assert.deepEqual([narrow.whiteH, narrow.blackH, narrow.strip], [60, 38, 570]);
  assert.ok(narrow.page <= 390, `page width ${narrow.page}`);
});

test('a key sounds with EDIT OFF and writes nothing; with EDIT ON it writes at the cursor and advances by the step', async () => {
  await page.selectOption('#octave', '4');
  for (const { edit, step, written, row } of [
    { edit: false, step: '1', written: null, row: 2 },
    { edit: true, step: '3', written: { n: 64, i: 1, v: 48, d: 1 }, row: 5 },
  ]) {
    await project({ edit, step });
    await page.evaluate(async () => {
      const shell = await import('/app/shell.js');
      shell.state.ri = 2;
      shell.state.ci = 1;
      shell.status('');
    });
    const { x, y } = await keyCentre(64);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.waitForFunction(() => Lumivaro.engine.heldKeys().some((k) => k.startsWith('pointer:')));
    const pressed = await page.evaluate(() => document.querySelector('#keyboard .key[data-note="64"]').classList.contains('pressed'));
    assert.ok(pressed, 'the held key shows pressed');
    await page.mouse.up();
    await page.waitForFunction(() => !Lumivaro.engine.heldKeys().some((k) => k.startsWith('pointer:')));
    const got = await page.evaluate(() => ({
      cell: Lumivaro.project.patterns[0].cells[2][1],
      ri: Lumivaro.selection.ri,
      undo: document.getElementById('undo').disabled,
      status: document.getElementById('status').textContent,
      pressed: document.querySelectorAll('#keyboard .pressed').length,
    }));
    assert.deepEqual(got, { cell: written, ri: row, undo: !edit, status: '', pressed: 0 }, `EDIT ${edit ? 'ON' : 'OFF'}`);
  }
});

test('two pointers hold two voices and let go separately; an octave change keeps them until release', async () => {
  await project({ edit: false });
  await page.selectOption('#octave', '4');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  const a = await keyCentre(60);
  const b = await keyCentre(67);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  const A = { x: a.x, y: a.y, id: 1 };
  const B = { x: b.x, y: b.y, id: 2 };
  try {
    await touch('touchStart', [A]);
    await touch('touchStart', [A, B]);
    await page.waitForFunction(() => Lumivaro.engine.heldKeys().filter((k) => k.startsWith('pointer:')).length === 2);
    const held = await pointerVoices();
    const pressed = await page.evaluate(() => [...document.querySelectorAll('#keyboard .pressed')].map((k) => Number(k.dataset.note)).sort());
    assert.deepEqual(pressed, [60, 67]);

    // The strip is rebuilt under the fingers; their voices stay.
    await page.selectOption('#octave', '5');
    assert.deepEqual(await pointerVoices(), held);

    // Lifting the second finger ends only its own voice.
    await touch('touchEnd', [A]);
    await page.waitForFunction(() => Lumivaro.engine.heldKeys().filter((k) => k.startsWith('pointer:')).length === 1);
    const left = await pointerVoices();
    assert.equal(left.length, 1);
    assert.ok(held.includes(left[0]));
    await touch('touchEnd', []);
    await page.waitForFunction(() => !Lumivaro.engine.heldKeys().some((k) => k.startsWith('pointer:')));
  } finally {
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false }).catch(() => {});
    await cdp.detach().catch(() => {});
    await page.selectOption('#octave', '4');
  }
});
