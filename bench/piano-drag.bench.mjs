// Piano-roll drags in Chromium at 1440 × 920 on a 3200-row pattern with a
// note on every row of the current track: the cost of one pointer move
// (the handler, the cells it writes and the roll's redraw, a one-pixel read
// making the rasteriser finish) while the move mode drags one note and a
// box-selected group of 32, against the drawing drag's lengthening of a new
// note in the same run. Budget: 4 ms a move.
import { launch } from '../tests/browser/harness.js';

const MOVES = 240;
const ROW_W = 24;
const LANE_H = 16;
const MARGIN = 60;

const s = await launch({ viewport: { width: 1440, height: 920 } });
try {
  const page = await s.open('/');
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    const pat = M.pattern(3200, 8, 'Iso');
    for (let r = 0; r < 3200; r++) pat.cells[r][0] = { n: 48 + ((r * 5) % 24), i: 1, v: 48, d: 1 };
    p.patterns = [pat];
    Lumivaro.replaceProject(p);
    shell.setEditMode(true, false);
    Lumivaro.switchView('piano');
    shell.state.ci = 0;
    const sc = document.getElementById('pianoScroller');
    sc.scrollTop = (84 - 72) * 16;
    sc.scrollLeft = 0;
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  // Page coordinates of a row and note at the current scroll.
  const at = (row, note) => page.evaluate(({ row, note, ROW_W, LANE_H, MARGIN }) => {
    const c = document.getElementById('pianoCanvas').getBoundingClientRect();
    const sc = document.getElementById('pianoScroller');
    return { x: c.left + MARGIN + row * ROW_W - sc.scrollLeft + ROW_W / 3, y: c.top + (84 - note) * LANE_H - sc.scrollTop + LANE_H / 2 };
  }, { row, note, ROW_W, LANE_H, MARGIN });
  const noteOf = (row) => page.evaluate((row) => Lumivaro.project.patterns[0].cells[row][0].n, row);

  // A real press, then pointer moves dispatched and timed in the page: to
  // the right and back, a semitone up and down, so each move writes.
  async function drag(from, { shift = false } = {}) {
    const a = await at(...from);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    const times = await page.evaluate(({ a, moves, ROW_W, LANE_H }) => {
      const canvas = document.getElementById('pianoCanvas');
      const ctx = canvas.getContext('2d');
      const out = [];
      for (let k = 1; k <= moves; k++) {
        const step = k % 16 < 8 ? k % 8 : 8 - (k % 8);
        const init = { clientX: a.x + step * ROW_W, clientY: a.y - (k % 2) * LANE_H, pointerId: 1, pointerType: 'mouse', bubbles: true, isPrimary: true };
        const t0 = performance.now();
        canvas.dispatchEvent(new PointerEvent('pointermove', init));
        ctx.getImageData(0, 0, 1, 1);
        out.push(performance.now() - t0);
      }
      out.sort((x, y) => x - y);
      return { median: out[out.length >> 1], p95: out[Math.floor(out.length * 0.95)], max: out[out.length - 1] };
    }, { a, moves: MOVES, ROW_W, LANE_H });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
    return times;
  }

  const draw = await drag([20, 70]);
  await page.click('#undo');
  const one = await drag([30, await noteOf(30)], { shift: true });
  await page.click('#undo');
  // A box over rows 10..41 and every note, then a drag of one of them.
  const b0 = await at(10, 72);
  const b1 = await at(41, 48);
  await page.keyboard.down('Shift');
  await page.mouse.move(b0.x, b0.y - 4);
  await page.mouse.down();
  await page.mouse.move(b1.x, b1.y + 4, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const group = await drag([20, await noteOf(20)], { shift: true });
  const steps = await page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
  const picked = await page.evaluate(() => document.getElementById('pianoDelete').disabled === false);

  const f = (x) => x.toFixed(3).padStart(8);
  console.log(`Piano-roll drag on 3200 rows, a note on every row (${MOVES} pointer moves each, budget 4 ms a move):`);
  console.log(`  drawing drag (comparison)  median ${f(draw.median)} ms  p95 ${f(draw.p95)} ms  max ${f(draw.max)} ms`);
  console.log(`  move one note              median ${f(one.median)} ms  p95 ${f(one.p95)} ms  max ${f(one.max)} ms`);
  console.log(`  move 32 boxed notes        median ${f(group.median)} ms  p95 ${f(group.p95)} ms  max ${f(group.max)} ms  (selection held: ${picked}, undo steps: ${steps})`);
  console.log(`  ratio group / drawing      median ${(group.median / draw.median).toFixed(2)}`);
} finally {
  await s.close();
}
