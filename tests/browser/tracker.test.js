// The tracker editor driven like a user: keys and pointer on the real page,
// results read back from the project, the status line and the grid canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, statusRefusal } from './harness.js';

const CW = 152;
const RH = 24;
const HEAD = 32;
const GUTTER = 44;
const HEAD_Y = HEAD / 2;
const EDIT_REQUIRED = 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.';
const DANGER = 'rgb(242, 120, 133)';

// Every fillText on a canvas is recorded with its position and colour, so
// the texts the grid drew can be read back.
function recordText() {
  const orig = CanvasRenderingContext2D.prototype.fillText;
  window.__texts = [];
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
    if (this.canvas.id === 'trackerCanvas') window.__texts.push({ text: String(text), x, y, colour: this.fillStyle });
    return orig.apply(this, arguments);
  };
}

let s;
let page;
before(async () => {
  // Refused operations are also written to the developer console.
  const refusals = [/Yksi järjestysaskel tarvitaan\./, /Soittojärjestyksen raja täyttyy\./, /Liukumaan tarvitaan valinta/];
  s = await launch({ initScript: recordText, allowErrors: refusals });
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

// A fresh project: `rows` rows in each of `patterns` patterns, 8 tracks,
// the given cells of pattern 0 as [row, track, cell], and the edit lock.
async function project({ rows = 16, patterns = 1, order = [0], cells = [], edit = true, channels = 8 } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    while (p.channels.length < o.channels) M.addChannel(p);
    p.patterns = Array.from({ length: o.patterns }, (_, i) => M.pattern(o.rows, p.channels.length, 'P' + i));
    p.order = o.order;
    for (const [r, c, cell] of o.cells) p.patterns[0].cells[r][c] = cell;
    document.querySelector('[data-view="tracker"]').click();
    for (const d of document.querySelectorAll('dialog[open]')) d.close();
    Lumivaro.replaceProject(p);
    shell.setEditMode(o.edit, false);
    shell.status('');
    document.getElementById('editStep').value = '1';
    document.getElementById('octave').value = '4';
    const sc = document.getElementById('gridScroller');
    sc.scrollTop = 0;
    sc.scrollLeft = 0;
  }, { rows, patterns, order, cells, edit, channels });
  await frame();
}

const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const cells = (pi = 0) => page.evaluate((pi) => Lumivaro.project.patterns[pi].cells, pi);
const sel = () => page.evaluate(() => Lumivaro.selection);
const statusLine = () => page.evaluate(() => {
  const el = document.getElementById('status');
  return { text: el.textContent, colour: getComputedStyle(el).color };
});
const refusal = () => statusRefusal(page);

async function scroll() {
  return page.evaluate(() => {
    const sc = document.getElementById('gridScroller');
    return { sx: sc.scrollLeft, sy: sc.scrollTop };
  });
}

// Pointer press on a grid cell (row -1 is the header), optionally with Shift.
async function clickCell(row, track, { shift = false } = {}) {
  const box = await page.locator('#trackerCanvas').boundingBox();
  const { sx, sy } = await scroll();
  const x = box.x + GUTTER + track * CW - sx + 30;
  const y = row < 0 ? box.y + HEAD / 2 : box.y + HEAD + row * RH - sy + RH / 2;
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.click(x, y);
  if (shift) await page.keyboard.up('Shift');
}

// The canvas pixel at CSS coordinates as #rrggbb.
async function pixel(x, y) {
  return page.evaluate(([x, y]) => {
    const c = document.getElementById('trackerCanvas');
    const k = c.width / c.clientWidth;
    const d = c.getContext('2d').getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data;
    return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
  }, [x, y]);
}
// A point inside a cell's selection fill, away from its texts and outline.
const cellPixel = (row, track) => pixel(GUTTER + track * CW + 140, HEAD + row * RH + 4);

async function pressNote(key) {
  await page.keyboard.down(key);
  await page.waitForFunction((k) => Lumivaro.engine.heldKeys().includes('key:' + k), key.toLowerCase());
  await page.keyboard.up(key);
  await page.waitForFunction((k) => !Lumivaro.engine.heldKeys().includes('key:' + k), key.toLowerCase());
}

test('note entry writes at the cursor and moves by the step, wrapping past the last row', async () => {
  for (const { step, key, note, expectRow } of [
    { step: '1', key: 'z', note: 60, expectRow: 0 },
    { step: '0', key: 'Q', note: 72, expectRow: 7 }, // Shift gives the same note as the plain key
  ]) {
    await project({ rows: 8, cells: [[7, 2, { n: 40, i: 3, v: 10, fx: 'C20' }]] });
    await page.fill('#editStep', step);
    await clickCell(7, 2);
    await pressNote(key);
    await page.waitForFunction(() => Lumivaro.project.patterns[0].cells[7][2].n !== 40);
    const c = await cells();
    assert.deepEqual(c[7][2], { n: note, i: 1, v: 48, d: 1 }, `step ${step}: the old effect is dropped`);
    assert.equal((await sel()).ri, expectRow, `step ${step}`);
    assert.equal(await page.textContent('#selectionInfo'), `00 : 00${expectRow} · raita 3`);
  }
});

test('EDIT OFF: a note key sounds and writes nothing; Enter, Delete and paste only explain', async () => {
  await project({ edit: false, cells: [[0, 0, { n: 50, i: 1 }]] });
  await clickCell(0, 0);
  const before = await cells();
  await pressNote('x');
  assert.deepEqual(await cells(), before);
  assert.equal((await sel()).ri, 0);
  assert.equal((await statusLine()).text, '', 'no message for a note key');
  await page.keyboard.press('Control+c');
  assert.equal((await statusLine()).text, 'Valitut solut kopioitu.', 'copying works while locked');
  for (const key of ['Enter', 'Delete', 'Control+v']) {
    await page.evaluate(() => (document.getElementById('status').textContent = ''));
    await page.keyboard.press(key);
    assert.equal((await statusLine()).text, EDIT_REQUIRED, key);
  }
  assert.equal(await page.evaluate(() => document.getElementById('cellDialog').open), false);
  assert.deepEqual(await cells(), before);
});

test('keys typed into fields never play or write, but Escape still stops playback', async () => {
  await project();
  await clickCell(0, 0);
  await pressNote('z'); // on the grid the key sounds and writes row 0
  await page.click('#songTitle');
  await page.fill('#songTitle', '');
  await page.keyboard.type('zq2 x');
  assert.equal(await page.inputValue('#songTitle'), 'zq2 x');
  for (const field of ['#songTitle', '#bpm', '#octave']) {
    await page.focus(field);
    await page.keyboard.down('c');
    assert.equal(await page.evaluate(() => Lumivaro.engine.heldKeys().length), 0, field);
    await page.keyboard.up('c');
  }
  assert.equal((await cells())[1][0], null);
  assert.equal((await sel()).ri, 1);
  assert.equal(await page.evaluate(() => Lumivaro.engine.running), false, 'Space in a field does not play');

  await page.click('#play');
  await page.waitForFunction(() => Lumivaro.engine.running);
  await page.click('#songTitle');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => Lumivaro.engine.running), false);
});

test('the cell dialog accepts and refuses notes and effects, and leaves empty fields out', async () => {
  const FORMAT = 'Nuotti muodossa C-4, F#3 tai OFF.';
  const RANGE = 'Nuotti on MIDI-alueen 0–127 ulkopuolella.';
  const EFFECT = 'Efekti kirjoitetaan 3–4 heksanumerolla, esim. C40 tai F7D.';
  const cases = [
    { note: 'c-4', cell: { n: 60, i: 1 } },
    { note: 'C#4', cell: { n: 61, i: 1 } },
    { note: 'OFF', cell: { n: -1, i: 1 } },
    { note: '---', cell: { n: null, i: 1 } },
    { note: '', cell: { n: null, i: 1 } },
    { note: 'G-9', cell: { n: 127, i: 1 } },
    { note: 'H-4', error: FORMAT },
    { note: 'G#9', error: RANGE },
    { note: 'C-4', effect: 'c40', cell: { n: 60, i: 1, fx: 'C40' } },
    { note: 'C-4', effect: 'C4', error: EFFECT },
    // The field holds four characters; a longer text can only come from a script.
    { note: 'C-4', effect: 'C4000', script: true, error: EFFECT },
    { note: 'C-4', volume: '70', length: '0.01', instrument: '3', cell: { n: 60, i: 3, v: 64, d: 0.05 } },
    { note: 'D-3', instrument: '0', length: '2.5', cell: { n: 50, i: 0, d: 2.5 } },
  ];
  for (const c of cases) {
    const old = { n: 30, i: 2, v: 20, d: 4, fx: 'A01' };
    await project({ cells: [[3, 1, old]] });
    await clickCell(3, 1);
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#cellNote'), 'F#1', 'filled from the cell');
    assert.equal(await page.inputValue('#cellEffect'), 'A01');
    await page.fill('#cellNote', c.note);
    await page.selectOption('#cellInstrument', c.instrument || '1');
    await page.fill('#cellVolume', c.volume || '');
    await page.fill('#cellDuration', c.length || '');
    if (c.script) await page.evaluate((v) => (document.getElementById('cellEffect').value = v), c.effect);
    else await page.fill('#cellEffect', c.effect || '');
    await page.click('#applyCell');
    const label = JSON.stringify(c);
    if (c.error) {
      assert.equal(await page.textContent('#cellError'), c.error, label);
      assert.equal(await page.evaluate(() => document.getElementById('cellDialog').open), true, label);
      assert.equal(await page.inputValue('#cellNote'), c.note, 'fields stay as typed');
      assert.deepEqual((await cells())[3][1], old, label);
    } else {
      assert.equal(await page.evaluate(() => document.getElementById('cellDialog').open), false, label);
      const got = (await cells())[3][1];
      assert.deepEqual({ ...got, n: got.n ?? null }, c.cell, label);
    }
  }

  // Enter in a field saves; the cancel button writes nothing.
  await project({ cells: [[0, 0, { n: 30, i: 2 }]] });
  await clickCell(0, 0);
  await page.keyboard.press('Enter');
  await page.fill('#cellNote', 'E-2');
  await page.keyboard.press('Enter');
  assert.deepEqual((await cells())[0][0], { n: 40, i: 2 });
  await page.keyboard.press('Enter');
  await page.fill('#cellNote', 'A-5');
  await page.click('#cellDialog button[value="cancel"]');
  assert.equal(await page.evaluate(() => document.getElementById('cellDialog').open), false);
  assert.deepEqual((await cells())[0][0], { n: 40, i: 2 });
});

test('Shift+arrows select from row 5 up to row 2, shown on the grid and cleared by Delete', async () => {
  const filled = [];
  for (let r = 0; r < 8; r++) for (let c = 0; c < 3; c++) filled.push([r, c, { n: 40 + r, i: 1 }]);
  await project({ cells: filled });
  await clickCell(5, 1);
  for (let k = 0; k < 3; k++) await page.keyboard.press('Shift+ArrowUp');
  assert.equal((await sel()).ri, 5, 'the cursor stays');
  assert.equal(await page.textContent('#selectionInfo'), '00 : 005 · raita 2 · alue');
  await frame();
  for (let r = 0; r < 8; r++) {
    assert.equal(await cellPixel(r, 1) === '#35545a', r >= 2 && r <= 5, `row ${r}`);
    assert.notEqual(await cellPixel(r, 0), '#35545a', `row ${r} track 0`);
  }
  await page.keyboard.press('Delete');
  const c = await cells();
  for (let r = 0; r < 8; r++) {
    assert.equal(c[r][1] === null, r >= 2 && r <= 5, `row ${r}`);
    assert.notEqual(c[r][0], null);
  }
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.textContent('#selectionInfo'), '00 : 006 · raita 2', 'moving without Shift clears');
});

test('paste puts the top-left at the cursor and drops what falls outside the pattern', async () => {
  const filled = [];
  for (let r = 0; r < 4; r++) for (let c = 0; c < 3; c++) if (!(r === 0 && c === 1)) filled.push([r, c, { n: 10 * r + c, i: 2 }]);
  for (let c = 0; c < 8; c++) filled.push([15, c, { n: 99, i: 5 }]);
  await project({ rows: 16, cells: filled });
  await clickCell(0, 0);
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Control+c');
  const before = await cells();
  await clickCell(15, 6);
  await page.keyboard.press('Control+v');
  const after = await cells();
  const expected = structuredClone(before);
  expected[15][6] = { n: 0, i: 2 };
  expected[15][7] = null; // an empty clipboard entry empties its target
  assert.deepEqual(after, expected);
  // The clipboard stays, and its top-left goes to the cursor even when the
  // selection's far corner lies above it.
  await clickCell(2, 4);
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Control+v');
  const again = await cells();
  assert.deepEqual(again[2][4], { n: 0, i: 2 });
  assert.deepEqual(again[5][6], { n: 32, i: 2 });
  assert.equal(again[1][4], null);
});

test('transposition moves notes only and keeps them inside 0..127', async () => {
  const column = [{ n: 60, i: 1 }, { n: 127, i: 1 }, { n: 0, i: 1 }, { n: -1 }, null, { i: 2, fx: 'C20' }];
  await project({ cells: column.map((cell, r) => [r, 0, cell]) });
  await clickCell(0, 0);
  for (let k = 0; k < 5; k++) await page.keyboard.press('Shift+ArrowDown');
  const notes = async () => (await cells()).slice(0, 6).map((row) => row[0]);
  await page.click('#transposeUp');
  assert.deepEqual(await notes(), [{ n: 61, i: 1 }, { n: 127, i: 1 }, { n: 1, i: 1 }, { n: -1 }, null, { i: 2, fx: 'C20' }]);
  await page.click('#transposeDown');
  await page.click('#transposeDown');
  assert.deepEqual(await notes(), [{ n: 59, i: 1 }, { n: 125, i: 1 }, { n: 0, i: 1 }, { n: -1 }, null, { i: 2, fx: 'C20' }]);
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  await page.click('#transposeUp');
  assert.equal((await statusLine()).text, EDIT_REQUIRED);
  assert.equal((await notes())[0].n, 59);
});

test('the order list keeps between one and 1024 steps', async () => {
  await project({ patterns: 2, order: [0, 1] });
  await page.click('#orderList [data-order="1"]');
  assert.deepEqual(await sel(), { pi: 1, ci: 0, ri: 0, ii: 1, oi: 1 });
  await page.click('#orderAdd');
  assert.deepEqual(await page.evaluate(() => Lumivaro.project.order), [0, 1, 1]);
  assert.equal((await sel()).oi, 2);
  await page.click('#orderList [data-order="0"]');
  await page.click('#orderRemove');
  assert.deepEqual(await page.evaluate(() => Lumivaro.project.order), [1, 1]);
  assert.deepEqual(await sel(), { pi: 1, ci: 0, ri: 0, ii: 1, oi: 0 });
  await page.click('#orderRemove');
  await page.click('#orderRemove');
  assert.deepEqual(await refusal(), { code: 'orderMinimum', colour: DANGER });
  assert.deepEqual(await page.evaluate(() => Lumivaro.project.order), [1]);

  await project({ order: Array(1024).fill(0) });
  await page.click('#orderAdd');
  assert.deepEqual(await refusal(), { code: 'capacity-orders', colour: DANGER });
  // The commit's check refuses; the order list's own words are what the user reads.
  assert.equal((await statusLine()).text, 'Soittojärjestyksen raja täyttyy.');
  assert.equal(await page.evaluate(() => Lumivaro.project.order.length), 1024);
});

test('shortening a pattern asks first; cancelling keeps 64 rows in the field and the pattern', async () => {
  const cellAt40 = { n: 55, i: 1 };
  for (const answer of ['dismiss', 'accept']) {
    await project({ rows: 64, cells: [[40, 0, cellAt40]] });
    let question = null;
    page.once('dialog', (d) => {
      question = d.message();
      return d[answer]();
    });
    await page.fill('#patternRows', '32');
    await page.press('#patternRows', 'Enter');
    await page.evaluate(() => document.getElementById('patternRows').blur());
    await frame();
    assert.equal(question, 'Lyhennys poistaa blokin lopusta soluja. Jatketaanko?');
    const rows = answer === 'accept' ? 32 : 64;
    assert.equal(await page.inputValue('#patternRows'), String(rows), answer);
    assert.equal(await page.evaluate(() => Lumivaro.project.patterns[0].cells.length), rows, answer);
    assert.equal(await page.evaluate(() => Lumivaro.project.patterns[0].rows), rows, answer);
  }
  // Growing asks nothing and adds empty rows.
  let asked = false;
  const onDialog = (d) => {
    asked = true;
    return d.dismiss();
  };
  page.on('dialog', onDialog);
  await page.fill('#patternRows', '100');
  await page.press('#patternRows', 'Tab');
  page.off('dialog', onDialog);
  assert.equal(asked, false, 'no question when growing');
  assert.equal(await page.evaluate(() => Lumivaro.project.patterns[0].rows), 100);
  assert.deepEqual(await page.evaluate(() => Lumivaro.project.patterns[0].cells[99]), Array(8).fill(null));
});

test('a header press chooses the track and keeps the row; the grid shows decimal rows and hex tracks', async () => {
  await project({ rows: 64, channels: 8, cells: [[0, 0, { n: 60, i: 11, v: 64, fx: 'F7D' }], [1, 0, { n: -1 }]] });
  await clickCell(5, 1);
  await clickCell(-1, 3);
  assert.deepEqual(await sel(), { pi: 0, ci: 3, ri: 5, ii: 1, oi: 0 });
  assert.equal(await page.inputValue('#trackSelect'), '3');

  // Three more tracks through the toolbar, then the view scrolled to the right.
  for (let k = 0; k < 3; k++) await page.click('#addTrack');
  assert.equal((await sel()).ci, 10);
  await page.evaluate(() => {
    window.__texts = [];
    const sc = document.getElementById('gridScroller');
    sc.scrollLeft = sc.scrollWidth;
  });
  await frame();
  const texts = await page.evaluate(() => window.__texts);
  const header = texts.filter((t) => t.y === HEAD_Y && t.x > 44).map((t) => [t.text, t.colour]);
  assert.ok(header.some(([t]) => t === '0A  Raita 10'), JSON.stringify(header));
  assert.ok(header.some(([t, c]) => t === '0B  Raita 11' && c === '#8be4cc'), 'current track brighter');
  assert.ok(header.some(([t, c]) => t === '09  Raita 9' && c === '#aebacf'));

  await page.evaluate(() => {
    window.__texts = [];
    document.getElementById('gridScroller').scrollLeft = 0;
  });
  await frame();
  let drawn = await page.evaluate(() => window.__texts);
  const gutter = drawn.filter((t) => t.x === 8).sort((a, b) => a.y - b.y).map((t) => t.text);
  assert.deepEqual(gutter.slice(0, 12), ['000', '001', '002', '003', '004', '005', '006', '007', '008', '009', '010', '011']);
  const colourOf = (text, x) => drawn.find((t) => t.text === text && t.x === x)?.colour;
  assert.equal(colourOf('004', 8), '#a7b6ca', 'beat row number');
  assert.equal(colourOf('005', 8), '#60708a');
  // Row 0's cell: note, instrument, volume and effect at their columns.
  const row0 = drawn.filter((t) => t.y === HEAD + RH / 2 && t.x > 44 && t.x < 44 + CW).sort((a, b) => a.x - b.x).map((t) => [t.text, t.x, t.colour]);
  assert.deepEqual(row0, [['C-4', 53, '#8ce5cb'], ['0B', 92, '#b4bbf2'], ['40', 117, '#ebc78c'], ['F7D', 145, '#91bded']]);
  assert.equal(colourOf('OFF', 53), '#efbd73');

  await page.evaluate(() => {
    window.__texts = [];
    document.getElementById('gridScroller').scrollTop = 1e6;
  });
  await frame();
  drawn = await page.evaluate(() => window.__texts);
  assert.equal(drawn.filter((t) => t.x === 8).sort((a, b) => a.y - b.y).pop().text, '063');
});

test('the playing row is drawn in its own colour and the cursor row does not follow', async () => {
  await project({ rows: 16 });
  await page.evaluate(() => {
    Lumivaro.project.bpm = 20;
    Lumivaro.project.lpb = 1; // three seconds a row
  });
  await clickCell(5, 0);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => Lumivaro.engine.running && Lumivaro.engine.currentPosition);
  await frame();
  assert.equal(await page.evaluate(() => Lumivaro.engine.currentPosition.row), 0);
  assert.equal(await pixel(GUTTER + CW + 140, HEAD + 2), '#414a37');
  assert.equal(await pixel(GUTTER + CW + 140, HEAD + 5 * RH + 2), '#263f42', 'cursor row');
  assert.equal((await sel()).ri, 5);
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => Lumivaro.engine.running), false);
  await frame();
  assert.equal(await pixel(GUTTER + CW + 140, HEAD + 2), '#1c2634', 'beat row once stopped');
});

test('the stop button also lets go of a note whose sound is still starting', async () => {
  await project({ edit: false });
  await clickCell(0, 0);
  // Hold the preview back, as a first start of the audio context does, so
  // the stop lands between the key going down and its sound existing.
  await page.evaluate(() => {
    const engine = Lumivaro.engine;
    const original = engine.preview;
    engine.preview = async function (...args) {
      await new Promise((r) => setTimeout(r, 400));
      delete engine.preview;
      return original.apply(this, args);
    };
  });
  await page.keyboard.down('q');
  await page.click('#stop');
  await page.waitForTimeout(1000);
  assert.equal(await page.evaluate(() => Lumivaro.engine.heldKeys().length), 0);
  await page.keyboard.up('q');
});

const undoKey = () => page.keyboard.press('Control+z');
const column = async (track, pi = 0) => (await cells(pi)).map((row) => row[track]);

test('PageUp/PageDown move 16 rows, Home/End to the ends, with Shift they extend the selection', async () => {
  await project({ rows: 64 });
  await clickCell(0, 2);
  const steps = [
    ['PageDown', 16], ['PageDown', 32], ['PageUp', 16], ['End', 63], ['PageDown', 63],
    ['PageUp', 47], ['Home', 0], ['PageUp', 0],
  ];
  for (const [key, row] of steps) {
    await page.keyboard.press(key);
    assert.equal((await sel()).ri, row, key);
    if (key === 'End') {
      const h = await page.evaluate(() => document.getElementById('gridScroller').clientHeight);
      assert.equal((await scroll()).sy, 64 * RH - h + HEAD, 'End scrolls the last row into view');
    }
  }
  assert.equal((await scroll()).sy, 0, 'Home scrolls back to the top');
  await page.keyboard.press('Shift+PageDown');
  await page.keyboard.press('Shift+PageDown');
  assert.equal((await sel()).ri, 0, 'the cursor stays');
  assert.equal(await page.textContent('#selectionInfo'), '00 : 000 · raita 3 · alue');
  await page.keyboard.press('Shift+End');
  await page.keyboard.press('Delete'); // the area reaches the last row
  assert.equal((await column(2)).filter((c) => c === null).length, 64);
  await page.keyboard.press('Home');
  assert.equal(await page.textContent('#selectionInfo'), '00 : 000 · raita 3', 'a jump without Shift clears the area');
});

test('the note-off key writes OFF and steps; undo takes it back; EDIT OFF only explains', async () => {
  await project({ cells: [[2, 1, { n: 60, i: 3, v: 20, fx: 'C20' }]] });
  await page.fill('#editStep', '2');
  await clickCell(2, 1);
  await page.keyboard.press('1');
  assert.deepEqual((await cells())[2][1], { n: -1 });
  assert.equal((await sel()).ri, 4);
  assert.equal(await page.evaluate(() => Lumivaro.engine.heldKeys().length), 0, 'nothing sounds');
  await undoKey();
  assert.deepEqual((await cells())[2][1], { n: 60, i: 3, v: 20, fx: 'C20' });

  await project({ edit: false, cells: [[0, 0, { n: 60, i: 1 }]] });
  await clickCell(0, 0);
  await page.keyboard.press('1');
  assert.deepEqual((await cells())[0][0], { n: 60, i: 1 });
  assert.equal((await sel()).ri, 0);
  assert.equal((await statusLine()).text, EDIT_REQUIRED);
});

test('Insert and Ctrl+Delete shift the rows below in the area\'s tracks; the pattern keeps its length', async () => {
  const filled = [];
  for (let r = 0; r < 8; r++) for (let c = 0; c < 3; c++) filled.push([r, c, { n: 40 + r, i: c + 1 }]);
  const start = (c) => Array.from({ length: 8 }, (_, r) => ({ n: 40 + r, i: c + 1 }));
  const cases = [
    // key, area rows (from the cursor row 2 down), expected column of tracks 0 and 1
    { key: 'Insert', extra: 0, want: (c) => [...c.slice(0, 2), null, ...c.slice(2, 7)] },
    { key: 'Insert', extra: 1, want: (c) => [...c.slice(0, 2), null, null, ...c.slice(2, 6)] },
    { key: 'Control+Delete', extra: 0, want: (c) => [...c.slice(0, 2), ...c.slice(3), null] },
    { key: 'Control+Backspace', extra: 2, want: (c) => [...c.slice(0, 2), ...c.slice(5), null, null, null] },
  ];
  for (const { key, extra, want } of cases) {
    await project({ rows: 8, cells: filled });
    await clickCell(2, 0);
    await page.keyboard.press('Shift+ArrowRight');
    for (let k = 0; k < extra; k++) await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press(key);
    const label = `${key} over ${extra + 1} rows`;
    assert.deepEqual(await column(0), want(start(0)), label);
    assert.deepEqual(await column(1), want(start(1)), label);
    assert.deepEqual(await column(2), start(2), `${label}: a track outside the area stays`);
    assert.equal(await page.evaluate(() => Lumivaro.project.patterns[0].rows), 8);
    await undoKey();
    assert.deepEqual(await column(0), start(0), `${label}: one undo step`);
  }
  await project({ rows: 8, edit: false, cells: filled });
  await clickCell(2, 0);
  for (const key of ['Insert', 'Control+Delete']) {
    await page.evaluate(() => (document.getElementById('status').textContent = ''));
    await page.keyboard.press(key);
    assert.equal((await statusLine()).text, EDIT_REQUIRED, key);
    assert.deepEqual(await column(0), start(0), key);
  }
});

test('Ctrl+X copies and empties the area in one undo step; with EDIT OFF it cuts nothing', async () => {
  await project({ cells: [[0, 0, { n: 50, i: 2 }], [1, 0, { n: 51, i: 2 }], [1, 1, { n: 70, i: 4, fx: 'A01' }]] });
  await clickCell(0, 0);
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Control+x');
  assert.equal((await statusLine()).text, 'Valitut solut leikattu.');
  let c = await cells();
  assert.deepEqual([c[0][0], c[0][1], c[1][0], c[1][1]], [null, null, null, null]);
  await clickCell(5, 2);
  await page.keyboard.press('Control+v');
  c = await cells();
  assert.deepEqual([c[5][2], c[6][2], c[6][3]], [{ n: 50, i: 2 }, { n: 51, i: 2 }, { n: 70, i: 4, fx: 'A01' }]);
  await undoKey();
  await undoKey();
  c = await cells();
  assert.deepEqual([c[0][0], c[1][0], c[1][1], c[5][2]], [{ n: 50, i: 2 }, { n: 51, i: 2 }, { n: 70, i: 4, fx: 'A01' }, null]);

  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  await clickCell(1, 1);
  await page.keyboard.press('Control+x');
  assert.equal((await statusLine()).text, EDIT_REQUIRED);
  assert.deepEqual((await cells())[1][1], { n: 70, i: 4, fx: 'A01' });
  assert.deepEqual(await page.evaluate(async () => (await import('/app/shell.js')).state.clipboard), [[{ n: 50, i: 2 }, null], [{ n: 51, i: 2 }, { n: 70, i: 4, fx: 'A01' }]], 'the clipboard keeps the earlier cut');
});

test('play from the cursor row starts at that row\'s time, by key and by button', async () => {
  // Three seconds a row: the first report is the start row itself.
  const cases = [
    // song mode, cursor in pattern 1 on order step 1: song time 16 + 5 rows
    { how: 'F7', mode: 'song', order: [0, 1], chip: 1, row: 5, want: [1, 1, 5], position: '01:03 · 01:005' },
    // a pattern chosen in the list: its first order step
    { how: 'button', mode: 'song', order: [0, 0, 1], list: 1, row: 2, want: [2, 1, 2], position: '01:42 · 02:002' },
    // pattern mode: the pattern alone, from the cursor row
    { how: 'F7', mode: 'pattern', order: [0, 1], list: 1, row: 3, want: [0, 1, 3], position: '00:09 · 00:003' },
    // a pattern the order never plays is played alone
    { how: 'button', mode: 'song', order: [0], list: 1, row: 4, want: [0, 1, 4], position: '00:12 · 00:004' },
    // Shift+F7: the shown pattern from its start, wherever the cursor is
    { how: 'Shift+F7', mode: 'song', order: [0, 1], chip: 1, row: 9, want: [1, 1, 0], position: '00:48 · 01:000' },
  ];
  for (const c of cases) {
    await project({ rows: 16, patterns: 2, order: c.order });
    await page.evaluate(() => {
      Lumivaro.project.bpm = 20;
      Lumivaro.project.lpb = 1;
    });
    await page.selectOption('#playMode', c.mode);
    if (c.chip !== undefined) await page.click(`#orderList [data-order="${c.chip}"]`);
    else await page.selectOption('#patternList', String(c.list));
    await clickCell(c.row, 0);
    if (c.how === 'button') await page.click('#playFromCursor');
    else await page.keyboard.press(c.how);
    await page.waitForFunction(() => Lumivaro.engine.running && Lumivaro.engine.currentPosition);
    const label = JSON.stringify(c);
    assert.deepEqual(await page.evaluate(() => { const e = Lumivaro.engine.currentPosition; return [e.oi, e.pi, e.row]; }), c.want, label);
    assert.equal(await page.textContent('#position'), c.position, label);
    assert.equal((await statusLine()).text, 'Toisto käynnissä. Välilyönti pysäyttää.');
    await page.keyboard.press('Escape');
  }
  await page.selectOption('#playMode', 'song');
});

test('song playback moves the order chip also into a step that repeats the shown pattern', async () => {
  // Half a second an order step: every step is reported by several ticks.
  await project({ rows: 4, patterns: 2, order: [0, 0, 1] });
  await page.evaluate(() => {
    Lumivaro.project.bpm = 120;
    Lumivaro.project.lpb = 4;
  });
  const seen = page.evaluate(() => new Promise((resolve) => {
    const steps = [];
    const timer = setInterval(() => {
      const chip = document.querySelector('#orderList .order-chip.selected');
      if (chip && steps[steps.length - 1] !== chip.dataset.order) steps.push(chip.dataset.order);
      if (!Lumivaro.engine.running && steps.length > 1) {
        clearInterval(timer);
        resolve(steps);
      }
    }, 20);
  }));
  await page.keyboard.press('Space');
  assert.deepEqual(await seen, ['0', '1', '2']);
});

test('an opened file shows its first order step\'s pattern from the top, also when it was opened in another view', async () => {
  for (const away of [null, 'piano']) {
    await project({ rows: 64, patterns: 3, order: [0, 1] });
    await page.selectOption('#patternList', '1');
    await clickCell(10, 0);
    await page.evaluate(() => {
      const sc = document.getElementById('gridScroller');
      sc.scrollTop = 42 * 24;
      sc.scrollLeft = 200;
    });
    if (away) await page.click(`[data-view="${away}"]`);
    const text = await page.evaluate(async () => {
      const M = await import('/model.js');
      const p = M.emptyProject();
      while (p.channels.length < 8) M.addChannel(p);
      p.patterns = [0, 1, 2].map((i) => M.pattern(64, 8, 'Q' + i));
      p.order = [2, 0];
      p.patterns[2].cells[0][0] = { n: 62, i: 1 };
      return M.encodeProject(p);
    });
    await page.evaluate(async () => (await import('/app/shell.js')).state.dirty = false);
    await page.setInputFiles('#projectFile', { name: 'alku.lumivaro', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('alku.lumivaro'));
    if (away) await page.click('[data-view="tracker"]');
    await frame();
    assert.deepEqual(await sel(), { pi: 2, ci: 0, ri: 0, ii: 1, oi: 0 });
    assert.deepEqual(await scroll(), { sx: 0, sy: 0 }, `opened in ${away || 'the tracker'}`);
    assert.equal(await page.inputValue('#patternList'), '2');
    assert.equal(await page.textContent('#selectionInfo'), '02 : 000 · raita 1');
    await page.evaluate(() => (window.__texts = []));
    await page.evaluate(() => Lumivaro.renderAll());
    const drawn = await page.evaluate(() => window.__texts);
    assert.ok(drawn.some((t) => t.text === 'D-4' && t.y === HEAD + RH / 2), 'row 0 of pattern 02 is drawn at the top');
    assert.ok(drawn.some((t) => t.text === '000' && t.x === 8 && t.y === HEAD + RH / 2));
  }
});

test('a plain wheel scrolls the order chips sideways', async () => {
  await project({ order: Array(200).fill(0) });
  const left = () => page.evaluate(() => document.getElementById('orderList').scrollLeft);
  const box = await page.locator('#orderList').boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  await page.mouse.wheel(0, 300);
  await page.waitForFunction(() => document.getElementById('orderList').scrollLeft > 0);
  assert.ok((await left()) >= 100);
  await page.mouse.wheel(0, -600);
  await page.waitForFunction(() => document.getElementById('orderList').scrollLeft === 0);
});

test('selection tools by key across tracks: volume and effect glides, octaves, instrument; one undo step each', async () => {
  // Track 0: volumes 0 → 64 over rows 0..4 with notes in between; track 1:
  // effect A10 → A50 with an empty row and a foreign effect on the way;
  // track 2: ends without values, left alone.
  const cellsIn = [
    [0, 0, { n: 60, i: 1, v: 0 }], [1, 0, { n: 62, i: 1 }], [2, 0, null], [3, 0, { n: 127, i: 1, v: 9 }], [4, 0, { n: 5, i: 1, v: 64 }],
    [0, 1, { n: 48, i: 2, fx: 'A10' }], [2, 1, { n: -1, fx: 'C20' }], [4, 1, { fx: 'a50' }],
    [0, 2, { n: 70, i: 1 }], [4, 2, { n: 71, i: 1, v: 20 }],
  ];
  await project({ cells: cellsIn });
  const grid = async () => (await cells()).slice(0, 5).map((row) => row.slice(0, 3));
  const depth = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
  await clickCell(0, 0);
  await clickCell(4, 2, { shift: true });
  const d0 = await depth();

  await page.keyboard.press('Alt+KeyV');
  await page.keyboard.press('Alt+KeyX');
  let g = await grid();
  assert.deepEqual(g.map((row) => row[0] && row[0].v), [0, 16, 32, 48, 64], 'volume glide on track 0');
  assert.deepEqual(g[2][0], { v: 32 }, 'an empty cell gets the volume alone');
  assert.deepEqual(g.map((row) => row[1] && row[1].fx), ['A10', 'A20', 'A30', 'A40', 'a50'], 'parameter glide under the ends\' command');
  assert.deepEqual(g[2][1], { n: -1, fx: 'A30' });
  assert.deepEqual(g[2][2], null, 'a track without both ends is left alone');
  assert.equal(await depth(), d0 + 2);

  await page.keyboard.press('Alt+ArrowUp');
  g = await grid();
  assert.deepEqual(g.map((row) => row[0] && row[0].n), [72, 74, undefined, 127, 17], 'an octave up; 127 cannot go and stays');
  assert.deepEqual([g[0][1].n, g[2][1].n, g[0][2].n], [60, -1, 82], 'other tracks too; a note-off stays');
  await page.keyboard.press('Alt+ArrowDown');
  await page.keyboard.press('Alt+ArrowDown');
  assert.deepEqual((await grid()).map((row) => row[0] && row[0].n), [48, 50, undefined, 103, 5], 'two octaves down; 5 cannot go below 0 and stays');

  await page.evaluate(async () => { (await import('/app/shell.js')).state.ii = 7; });
  await page.keyboard.press('Alt+KeyI');
  g = await grid();
  assert.deepEqual(g.flat().filter((c) => c && c.n >= 0).map((c) => c.i), [7, 7, 7, 7, 7, 7, 7]);
  assert.equal(g[2][1].i, undefined, 'a note-off takes no instrument');
  assert.equal(await depth(), d0 + 6);
  await page.click('#undo');
  assert.equal((await grid())[0][0].i, 1, 'the instrument change is one step');

  // A selection without ends anywhere is refused and takes no step; EDIT OFF refuses every tool.
  await clickCell(1, 2);
  await clickCell(3, 2, { shift: true });
  const d1 = await depth();
  await page.selectOption('#selectionTool', 'interpolateVolume');
  assert.equal(await page.inputValue('#selectionTool'), '', 'the menu shows its name again');
  assert.equal((await statusLine()).text, 'Liukumaan tarvitaan valinta, jonka ensimmäisellä ja viimeisellä rivillä on arvo samalla raidalla.');
  assert.equal(await depth(), d1);
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  await page.click('#octaveUp');
  assert.equal((await statusLine()).text, EDIT_REQUIRED);
});
