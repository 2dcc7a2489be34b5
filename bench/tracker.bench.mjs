// Tracker grid in Chromium at 1440 × 920: the cost of one drawTracker while
// scrolling a 64-track, 3200-row pattern, against the 8-track, 64-row demo
// pattern as the comparison point, and the time from a note key's keydown to
// the redrawn grid. Budgets: 4 ms per frame, 16 ms per note.
import { launch } from '../tests/browser/harness.js';
import { scrollDraw } from './scroll-draw.mjs';

const FRAMES = 240;
const NOTES = 60;

// Fills the open project's first pattern so every visible cell has all four
// texts, or keeps the demo song; then EDIT ON and the tracker view.
async function prepare(page, big) {
  await page.evaluate(async (big) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    let p = M.demoProject();
    if (big) {
      p = M.emptyProject();
      while (p.channels.length < 64) M.addChannel(p);
      const pat = M.pattern(3200, 64, 'Iso');
      for (let r = 0; r < 3200; r++) {
        for (let c = 0; c < 64; c++) {
          if ((r + c) % 3 !== 2) pat.cells[r][c] = { n: 36 + ((r * 7 + c) % 60), i: 1 + (c % 12), v: (r * 5) % 65, d: 1, fx: (r + c) % 5 ? 'C20' : 'F7D' };
        }
      }
      p.patterns = [pat];
    }
    Lumivaro.replaceProject(p);
    shell.setEditMode(true, false);
  }, big);
}

const scrollGrid = (page) => scrollDraw(page, { draw: 'drawTracker', scroller: 'gridScroller', canvas: 'trackerCanvas', frames: FRAMES });

// Real key presses: each note's time runs from its keydown event to the end
// of the draw that follows it (the commit's light redraw).
async function noteEntry(page) {
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    const draw = shell.provided('drawTracker');
    window.__noteTimes = [];
    window.__keyAt = null;
    window.addEventListener('keydown', (e) => { window.__keyAt = e.timeStamp; }, { capture: true });
    shell.provide({
      drawTracker() {
        draw();
        if (window.__keyAt !== null) {
          document.getElementById('trackerCanvas').getContext('2d').getImageData(0, 0, 1, 1);
          window.__noteTimes.push(performance.now() - window.__keyAt);
          window.__keyAt = null;
        }
      },
    });
    document.getElementById('trackerCanvas').focus();
  });
  const keys = 'zsxdcvgbhnjm';
  // The first note starts the audio context; it is not counted.
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.__noteTimes.length === 1);
  for (let k = 0; k < NOTES; k++) {
    const key = keys[k % keys.length];
    await page.keyboard.down(key);
    await page.waitForFunction((n) => window.__noteTimes.length === n, k + 2);
    await page.keyboard.up(key);
  }
  return page.evaluate(() => {
    const t = window.__noteTimes.slice(1).sort((a, b) => a - b);
    return { median: t[t.length >> 1], p95: t[Math.floor(t.length * 0.95)], max: t[t.length - 1], count: t.length };
  });
}

const f = (x) => x.toFixed(2).padStart(7);

const s = await launch();
try {
  let page = await s.open('/');
  await prepare(page, false);
  const small = await scrollGrid(page);
  await prepare(page, true);
  const big = await scrollGrid(page);
  console.log(`drawTracker while scrolling (${FRAMES} frames, view ${big.size.join(' × ')} CSS px, budget 4 ms):`);
  console.log(`  demo 8 × 64       median ${f(small.median)} ms  p95 ${f(small.p95)} ms  max ${f(small.max)} ms`);
  console.log(`  64 × 3200         median ${f(big.median)} ms  p95 ${f(big.p95)} ms  max ${f(big.max)} ms`);
  console.log(`  ratio big / demo  median ${(big.median / small.median).toFixed(2)}`);
  await page.evaluate(() => { const sc = document.getElementById('gridScroller'); sc.scrollTop = 0; sc.scrollLeft = 0; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: '/tmp/tracker-bench.png' });

  // The undo step alone, before and after: a full copy of the project (what
  // every commit used to take), and the sharing snapshot that commits take
  // now, both its one-time cost on a project nobody has snapshotted yet
  // (every row gets frozen) and its steady cost after a one-row edit.
  const snap = await page.evaluate(async () => {
    const M = await import('/model.js');
    const median = (fn, n = 5) => {
      const t = [];
      for (let k = 0; k < n; k++) {
        const t0 = performance.now();
        fn(k);
        t.push(performance.now() - t0);
      }
      return t.sort((a, b) => a - b)[n >> 1];
    };
    const full = median(() => M.snapshot(Lumivaro.project));
    const fresh = M.snapshot(Lumivaro.project);
    const t0 = performance.now();
    M.historySnapshot(fresh);
    const first = performance.now() - t0;
    const steady = median((k) => {
      M.setCell(fresh, 0, k, k, { n: 60 });
      M.historySnapshot(fresh);
    }, 9);
    return { full, first, steady };
  });
  const bigNotes = await noteEntry(page);
  page = await s.open('/');
  await prepare(page, false);
  const smallNotes = await noteEntry(page);
  console.log(`note entry, keydown to redrawn grid (${bigNotes.count} notes, budget 16 ms):`);
  console.log(`  demo 8 × 64       median ${f(smallNotes.median)} ms  p95 ${f(smallNotes.p95)} ms  max ${f(smallNotes.max)} ms`);
  console.log(`  64 × 3200         median ${f(bigNotes.median)} ms  p95 ${f(bigNotes.p95)} ms  max ${f(bigNotes.max)} ms`);
  console.log(`  ratio big / demo  median ${(bigNotes.median / smallNotes.median).toFixed(2)}`);
  console.log('undo step of the 64 × 3200 project alone:');
  console.log(`  full copy (before)                 median ${f(snap.full)} ms`);
  console.log(`  sharing snapshot, first (freezes)         ${f(snap.first)} ms`);
  console.log(`  sharing snapshot after a row edit  median ${f(snap.steady)} ms`);
  console.log(`  ratio sharing / full copy          median ${(snap.steady / snap.full).toFixed(4)}`);
  console.log('screenshot: /tmp/tracker-bench.png');
} finally {
  await s.close();
}
