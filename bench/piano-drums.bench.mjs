// Piano roll and drum machine in Chromium at 1440 × 920: the cost of one
// drawPiano while scrolling a 3200-row pattern with a note on every row of
// the current track, against the 64-row demo pattern as the comparison
// point; and one renderDrums, against the shell's list render of the same
// project. Budgets: 4 ms per frame, 4 ms per drum render.
import { launch } from '../tests/browser/harness.js';
import { scrollDraw } from './scroll-draw.mjs';

const FRAMES = 240;
const RENDERS = 200;

// The demo song, or a 3200-row pattern with a note (of varied length) on
// every row of track 0; then EDIT ON and the given view.
async function prepare(page, big, view) {
  await page.evaluate(async ({ big, view }) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    let p = M.demoProject();
    if (big) {
      p = M.emptyProject();
      p.channels.forEach((ch, k) => { ch.name = ['Melodia', 'Kick', 'Snare', 'Hi-hat', 'Clap', 'Tom', 'Crash', 'Rim'][k]; });
      const pat = M.pattern(3200, 8, 'Iso');
      for (let r = 0; r < 3200; r++) {
        pat.cells[r][0] = { n: 36 + ((r * 7) % 49), i: 1, v: 48, d: 1 + (r % 4) };
        if (r % 2 === 0) pat.cells[r][1 + (r % 7)] = { n: 60, i: 5 + (r % 8), v: 56 };
      }
      p.patterns = [pat];
    }
    Lumivaro.replaceProject(p);
    shell.setEditMode(true, false);
    Lumivaro.switchView(view);
  }, { big, view });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const stats = (times) => {
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1] };
};

const scrollRoll = (page) => scrollDraw(page, { draw: 'drawPiano', scroller: 'pianoScroller', canvas: 'pianoCanvas', frames: FRAMES });

// One render of each kind per round, the layout forced after each so that
// the cost of the changed markup is counted too. The drum page moves on
// before every render, so each one shows other rows than the last.
async function renders(page) {
  const r = await page.evaluate(async (count) => {
    const shell = await import('/app/shell.js');
    const drums = shell.provided('renderDrums');
    const drumTimes = [];
    const listTimes = [];
    const grid = document.getElementById('drumGrid');
    const lists = document.getElementById('patternList');
    const choice = document.getElementById('drumPage');
    for (let k = 0; k < count; k++) {
      choice.value = String(k % choice.options.length);
      let t0 = performance.now();
      drums();
      void grid.offsetHeight;
      drumTimes.push(performance.now() - t0);
      t0 = performance.now();
      shell.renderLists();
      void lists.offsetHeight;
      listTimes.push(performance.now() - t0);
    }
    return { drumTimes, listTimes };
  }, RENDERS);
  return { drums: stats(r.drumTimes), lists: stats(r.listTimes) };
}

const f = (x) => x.toFixed(3).padStart(8);

const s = await launch();
try {
  const page = await s.open('/');
  await prepare(page, false, 'piano');
  const small = await scrollRoll(page);
  await prepare(page, true, 'piano');
  const big = await scrollRoll(page);
  console.log(`drawPiano while scrolling (${FRAMES} frames, view ${big.size.join(' × ')} CSS px, budget 4 ms):`);
  console.log(`  demo, 64 rows              median ${f(small.median)} ms  p95 ${f(small.p95)} ms  max ${f(small.max)} ms`);
  console.log(`  3200 rows, a note on each  median ${f(big.median)} ms  p95 ${f(big.p95)} ms  max ${f(big.max)} ms`);
  console.log(`  ratio big / demo           median ${(big.median / small.median).toFixed(2)}`);

  await prepare(page, true, 'drums');
  const r = await renders(page);
  console.log(`renderDrums (${RENDERS} renders, each on another page of a 3200-row pattern, budget 4 ms):`);
  console.log(`  renderDrums                median ${f(r.drums.median)} ms  p95 ${f(r.drums.p95)} ms  max ${f(r.drums.max)} ms`);
  console.log(`  shell list render          median ${f(r.lists.median)} ms  p95 ${f(r.lists.p95)} ms  max ${f(r.lists.max)} ms`);
  console.log(`  ratio drums / lists        median ${(r.drums.median / r.lists.median).toFixed(2)}`);
} finally {
  await s.close();
}
