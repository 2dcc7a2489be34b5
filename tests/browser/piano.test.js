// The piano roll driven by the real mouse: presses clamped to the roll,
// drag lengths in one undo step, Alt + press, EDIT OFF, and what the canvas
// shows while it scrolls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

const ROW_W = 24;
const LANE_H = 16;
const MARGIN = 60;

// Every fillText on the roll is recorded, so drawn labels can be read back.
function recordText() {
  const orig = CanvasRenderingContext2D.prototype.fillText;
  window.__texts = [];
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
    if (this.canvas.id === 'pianoCanvas') window.__texts.push({ text: String(text), x, y });
    return orig.apply(this, arguments);
  };
}

let s;
let page;
before(async () => {
  s = await launch({ initScript: recordText });
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// A fresh project of `rows` rows with cells on track 2 (the current track),
// shown in the piano roll scrolled to the top left.
async function project({ rows = 16, cells = [], edit = true } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    p.patterns = [M.pattern(o.rows, 8, 'A')];
    for (const [r, cell] of o.cells) p.patterns[0].cells[r][2] = cell;
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('piano');
    shell.state.ci = 2;
    shell.state.ii = 3;
    shell.setEditMode(o.edit, false);
    shell.status('');
    const sc = document.getElementById('pianoScroller');
    sc.scrollTop = 0;
    sc.scrollLeft = 0;
  }, { rows, cells, edit });
  await frame();
}

const scroll = () => page.evaluate(() => {
  const sc = document.getElementById('pianoScroller');
  return { sx: sc.scrollLeft, sy: sc.scrollTop };
});

// Page coordinates of a row and note on the roll at the current scroll.
async function at(row, note) {
  const box = await page.locator('#pianoCanvas').boundingBox();
  const { sx, sy } = await scroll();
  return { x: box.x + MARGIN + row * ROW_W - sx + ROW_W / 2, y: box.y + (84 - note) * LANE_H - sy + LANE_H / 2 };
}

const track = () => page.evaluate(() => Lumivaro.project.patterns[0].cells.map((r) => r[2]));
const undoDepth = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);

test('presses are clamped: label margin gives row 0, right of a short pattern its last row, the bottom edge note 36', async () => {
  await project({ rows: 6 });
  const box = await page.locator('#pianoCanvas').boundingBox();
  // Label margin, on the lane of A-4.
  const label = await at(0, 69);
  await page.mouse.click(box.x + 20, label.y);
  // Far right of the six rows, on C-6 (the top lane), scrolled into view.
  await at(0, 84);
  await page.mouse.click(box.x + box.width - 10, box.y + 2);
  // The bottom edge of the content, reached by scrolling down.
  await page.evaluate(() => { const sc = document.getElementById('pianoScroller'); sc.scrollTop = sc.scrollHeight; });
  await frame();
  const { sy } = await scroll();
  assert.ok(sy > 0, 'the roll scrolls vertically');
  const bottom = await page.evaluate(() => {
    const c = document.getElementById('pianoCanvas').getBoundingClientRect();
    return c.bottom;
  });
  const edge = await at(2, 40);
  await page.mouse.click(edge.x, bottom - 1);
  const t = await track();
  assert.deepEqual(t[0], { n: 69, i: 3, v: 48, d: 1 });
  assert.deepEqual(t[5], { n: 84, i: 3, v: 48, d: 1 });
  assert.deepEqual(t[2], { n: 36, i: 3, v: 48, d: 1 });
  const sel = await page.evaluate(() => Lumivaro.selection);
  assert.deepEqual([sel.ri, sel.ci], [2, 2]);
});

test('a drag from row 4 to 7 gives length 4, back to row 2 gives 1, all in one undo step', async () => {
  await project({ rows: 16, cells: [[4, { n: 50, i: 1, v: 10, d: 9, fx: 'C20' }]] });
  const before = await undoDepth();
  const a = await at(4, 72);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  assert.deepEqual((await track())[4], { n: 72, i: 3, v: 48, d: 1 }, 'the press replaces the old note');
  let p = await at(7, 60);
  await page.mouse.move(p.x, p.y, { steps: 3 });
  assert.equal((await track())[4].d, 4);
  assert.equal((await track())[4].n, 72, 'the pitch stays that of the press');
  p = await at(2, 72);
  await page.mouse.move(p.x, p.y, { steps: 3 });
  assert.equal((await track())[4].d, 1);
  p = await at(9, 72);
  await page.mouse.move(p.x, p.y, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual((await track())[4], { n: 72, i: 3, v: 48, d: 6 });
  assert.equal(await undoDepth(), before + 1, 'one undo step for the gesture');
  await page.waitForFunction(() => document.getElementById('saveStatus').textContent === 'Selainmuistiin tallennettu');
  // Undo brings back the note that stood there before the press.
  await page.click('#undo');
  assert.deepEqual((await track())[4], { n: 50, i: 1, v: 10, d: 9, fx: 'C20' });
});

test('Alt + press empties a note outside the shown range; EDIT OFF only moves the cursor row', async () => {
  await project({ rows: 16, cells: [[3, { n: 20, i: 1, v: 30 }], [5, { n: 60, i: 1 }], [6, { n: -1 }]] });
  const p3 = await at(3, 70);
  await page.keyboard.down('Alt');
  await page.mouse.click(p3.x, p3.y);
  await page.keyboard.up('Alt');
  let t = await track();
  assert.equal(t[3], null);
  assert.deepEqual(t[5], { n: 60, i: 1 });
  assert.equal((await page.evaluate(() => Lumivaro.selection)).ri, 3);

  // EDIT OFF: a press, a drag and an Alt+press write nothing and say nothing.
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  const depth = await undoDepth();
  const p5 = await at(5, 70);
  await page.keyboard.down('Alt');
  await page.mouse.click(p5.x, p5.y);
  await page.keyboard.up('Alt');
  const p8 = await at(8, 70);
  await page.mouse.move(p8.x, p8.y);
  await page.mouse.down();
  await page.mouse.move(p8.x + 3 * ROW_W, p8.y, { steps: 3 });
  await page.mouse.up();
  t = await track();
  assert.deepEqual([t[5], t[6], t[8]], [{ n: 60, i: 1 }, { n: -1 }, null]);
  const after = await page.evaluate(() => ({ ri: Lumivaro.selection.ri, status: document.getElementById('status').textContent }));
  assert.deepEqual(after, { ri: 8, status: '' });
  assert.equal(await undoDepth(), depth);
});

test('switching EDIT OFF mid-drag leaves the note as drawn and ends the drag', async () => {
  await project({ rows: 16 });
  const a = await at(1, 60);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  let p = await at(3, 60);
  await page.mouse.move(p.x, p.y, { steps: 2 });
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  p = await at(8, 60);
  await page.mouse.move(p.x, p.y, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual((await track())[1], { n: 60, i: 3, v: 48, d: 3 });
});

test('drawing: blocks of the current track, the cursor row in amber, labels at the left while scrolled', async () => {
  const cells = [[0, { n: 84, i: 1, d: 2 }], [2, { n: 60, i: 1 }], [5, { n: 30, i: 1 }], [6, { n: -1 }]];
  for (let r = 40; r < 200; r += 10) cells.push([r, { n: 72, i: 1 }]);
  // A long note that starts left of the view after the sideways scroll but reaches into it.
  cells.push([30, { n: 76, i: 1, d: 20 }]);
  await project({ rows: 200, cells });
  assert.deepEqual(await scroll(), { sx: 0, sy: 0 }, 'the roll starts at the top');
  const pixel = (x, y) => page.evaluate(([x, y]) => {
    const c = document.getElementById('pianoCanvas');
    const k = c.width / c.clientWidth;
    const d = c.getContext('2d').getImageData(Math.round(x * k), Math.round(y * k), 1, 1).data;
    return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
  }, [x, y]);
  // Row 0 is the cursor row: its C-6 block is amber and two rows long.
  assert.equal(await pixel(MARGIN + 2, 8), '#e6b971');
  assert.equal(await pixel(MARGIN + 2 * ROW_W - 4, 8), '#e6b971');
  assert.equal(await pixel(MARGIN + 2 * ROW_W + 4, 8), '#1d2735', 'white-key lane after the block');
  assert.equal(await pixel(MARGIN + 2 * ROW_W + 4, 8 + 2 * LANE_H), '#141b26', 'the A#5 lane is a black-key lane');
  const texts = () => page.evaluate(() => window.__texts.splice(0));
  await page.evaluate(() => { window.__texts.length = 0; });
  await page.evaluate(async () => (await import('/app/shell.js')).provided('drawPiano')());
  let drawn = await texts();
  assert.ok(drawn.some((t) => t.text === 'C-4' && t.x === MARGIN + 2 * ROW_W + 4), 'the C-4 note block on row 2');
  assert.ok(!drawn.some((t) => t.text === 'F#1' || t.text === 'OFF'), 'notes outside the range and note-offs are not drawn');

  // Scrolled sideways: the labels stay at x = 5, the blocks move.
  await page.evaluate(() => { document.getElementById('pianoScroller').scrollLeft = 960; });
  await frame();
  drawn = await texts();
  const labels = drawn.filter((t) => t.x === 5).map((t) => t.text);
  assert.equal(labels.length, 49);
  assert.equal(labels[0], 'C-2');
  assert.equal(labels[48], 'C-6');
  assert.ok(drawn.some((t) => t.text === 'C-5' && t.x === MARGIN + 40 * ROW_W - 960 + 4), 'row 40 block after the scroll');
  assert.ok(drawn.some((t) => t.text === 'E-5' && t.x === MARGIN + 30 * ROW_W - 960 + 4), 'a long note reaching into view');
  assert.equal(await pixel(MARGIN + 2, (84 - 76) * LANE_H + 8), '#6bcbb5', 'its block is drawn at the left edge');
});

// ---- the move mode -------------------------------------------------------------------------

// A drag from one row and note to another, with Shift held when `shift`.
async function drag(from, to, { shift = false, dx = 0 } = {}) {
  const a = await at(...from);
  const b = await at(...to);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(a.x + dx, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x + dx, b.y, { steps: 4 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

const setMoveButton = (on) => page.evaluate((on) => {
  const b = document.getElementById('pianoMove');
  if ((b.getAttribute('aria-pressed') === 'true') !== on) b.click();
}, on);

// The track's notes as { row: [note, length] }.
const notes = async () => Object.fromEntries((await track()).map((c, r) => [r, c]).filter(([, c]) => c).map(([r, c]) => [r, [c.n, c.d ?? null]]));

const MOVE_CASES = [
  {
    name: 'Shift + drag on a body moves the note in time and pitch; a note passed over stays',
    cells: [[2, { n: 60, i: 1, d: 2 }], [4, { n: 50, i: 1 }]],
    run: () => drag([2, 60], [6, 64], { shift: true }),
    want: { 4: [50, null], 6: [64, 2] },
    steps: 1,
  },
  {
    name: 'the button: a drag on the last row of a two-row note lengthens it',
    cells: [[2, { n: 60, i: 1, d: 2 }]],
    button: true,
    run: () => drag([3, 60], [6, 72]),
    want: { 2: [60, 5] },
    steps: 1,
  },
  {
    name: 'a one-row note: its right third takes the length, the rest the body',
    cells: [[1, { n: 60, i: 1, d: 1 }], [8, { n: 62, i: 1, d: 1 }]],
    run: async () => {
      await drag([1, 60], [3, 60], { shift: true, dx: ROW_W / 3 });
      await drag([8, 62], [10, 62], { shift: true });
    },
    want: { 1: [60, 3], 10: [62, 1] },
    steps: 2,
  },
  {
    name: 'a box selects the notes starting in it; dragging one moves them together, stopped at the left edge',
    cells: [[2, { n: 60, i: 1 }], [5, { n: 67, i: 1 }], [11, { n: 64, i: 1 }]],
    run: async () => {
      await drag([0, 70], [7, 58], { shift: true });
      await drag([5, 67], [0, 69], { shift: true });
    },
    want: { 0: [62, null], 3: [69, null], 11: [64, null] },
    steps: 1,
  },
  {
    name: 'a press without moving only selects; a box over nothing changes nothing',
    cells: [[2, { n: 60, i: 1 }]],
    run: async () => {
      await drag([2, 60], [2, 60], { shift: true });
      await drag([6, 80], [9, 70], { shift: true });
    },
    want: { 2: [60, null] },
    steps: 0,
  },
];

test('move mode gestures: cells written and undo steps taken', async () => {
  for (const c of MOVE_CASES) {
    await project({ rows: 16, cells: c.cells });
    await setMoveButton(!!c.button);
    const depth = await undoDepth();
    await c.run();
    assert.deepEqual(await notes(), c.want, c.name);
    assert.equal(await undoDepth(), depth + c.steps, c.name + ': undo steps');
    if (c.steps) {
      for (let i = 0; i < c.steps; i++) await page.click('#undo');
      const before = Object.fromEntries(c.cells.map(([r, cell]) => [r, [cell.n, cell.d ?? null]]));
      assert.deepEqual(await notes(), before, c.name + ': undone');
    }
  }
  await setMoveButton(false);
});

test('Delete and the delete button remove the selection in one step each; EDIT OFF refuses', async () => {
  const cells = [[1, { n: 60, i: 1 }], [3, { n: 62, i: 1 }], [6, { n: 64, i: 1 }], [9, { n: 65, i: 1 }]];
  await project({ rows: 16, cells });
  assert.equal(await page.locator('#pianoDelete').isDisabled(), true, 'nothing selected');
  await drag([0, 66], [4, 59], { shift: true });
  const depth = await undoDepth();
  await page.keyboard.press('Delete');
  assert.deepEqual(await notes(), { 6: [64, null], 9: [65, null] });
  assert.equal(await undoDepth(), depth + 1);
  // The tracker's own Delete empties its cursor cell; with the roll's
  // selection gone, Delete is the tracker's again.
  assert.equal(await page.locator('#pianoDelete').isDisabled(), true);

  await drag([5, 66], [10, 63], { shift: true });
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(false, false));
  await page.click('#pianoDelete');
  assert.equal(await page.textContent('#status'), 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.');
  await drag([6, 64], [8, 70], { shift: true });
  assert.deepEqual(await notes(), { 6: [64, null], 9: [65, null] }, 'EDIT OFF writes nothing');
  await page.evaluate(async () => (await import('/app/shell.js')).setEditMode(true, false));
  await page.click('#pianoDelete');
  assert.deepEqual(await notes(), {});
  assert.equal(await undoDepth(), depth + 2);
});
