// The mixer's channel meters in Chromium: the cost of one tick of the
// 100 ms meter timer with 64 channels sounding (each strip's analyser read,
// its meter drawn and its readout kept), against 64 polls of the master
// meter's analyser in the same run (the reads alone, nothing drawn); and the heap the ticks leave behind
// (after a collection before and none during), against as many empty calls.
// Budget: under 1 ms a tick, no allocation per tick.
import { launch } from '../tests/browser/harness.js';

const TICKS = 400;
// The page's clock counts in 0.1 ms steps: each figure is a batch of ticks
// timed together, divided by the batch.
const BATCH = 10;
const HEAP_TICKS = 2000;

const s = await launch();
try {
  const page = await s.open('/');
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    while (p.channels.length < 64) M.addChannel(p);
    p.patterns = [M.pattern(64, p.channels.length, 'A')];
    Object.assign(p.instruments[3], { sustain: 1 });
    for (let c = 0; c < 64; c++) p.patterns[0].cells[0][c] = { n: 40 + c, i: 3, v: 16, d: 64 };
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('mixer');
  });
  await page.selectOption('#playMode', 'pattern');
  await page.check('#loop');
  await page.click('#play');
  await page.waitForFunction(() => Lumivaro.engine.running);
  await page.waitForTimeout(600);

  const times = await page.evaluate(async ({ ticks, batch }) => {
    const { provided, state } = await import('/app/shell.js');
    const tick = provided('updateMeters');
    const buf = new Float32Array(1024);
    const stats = (t) => {
      t.sort((a, b) => a - b);
      return { median: t[t.length >> 1], p95: t[Math.floor(t.length * 0.95)], max: t[t.length - 1] };
    };
    const meters = [];
    const master = [];
    for (let k = 0; k < ticks; k += batch) {
      let t0 = performance.now();
      for (let j = 0; j < batch; j++) tick();
      meters.push((performance.now() - t0) / batch);
      t0 = performance.now();
      for (let j = 0; j < batch * 64; j++) state.engine.meterLevel(buf);
      master.push((performance.now() - t0) / batch);
      // Fresh audio in the analysers between batches, as the timer would see.
      await new Promise((r) => setTimeout(r, 5));
    }
    return { meters: stats(meters), master: stats(master), lit: document.querySelectorAll('.mixer-peak').length };
  }, { ticks: TICKS, batch: BATCH });

  const cdp = await page.context().newCDPSession(page);
  const heapGrowth = async (fnBody) => {
    await cdp.send('HeapProfiler.collectGarbage');
    const before = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    await page.evaluate(fnBody, HEAP_TICKS);
    const after = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    return (after - before) / HEAP_TICKS;
  };
  const ticksGrowth = await heapGrowth(`(async (n) => {
    const tick = (await import('/app/shell.js')).provided('updateMeters');
    for (let k = 0; k < n; k++) tick();
  })`);
  const emptyGrowth = await heapGrowth(`(async (n) => {
    const noop = (await import('/app/shell.js')).provided('meterHolds') && (() => {});
    for (let k = 0; k < n; k++) noop();
  })`);
  const running = await page.evaluate(() => Lumivaro.engine.running);

  const f = (x) => x.toFixed(3).padStart(8);
  console.log(`Mixer meter tick, 64 channels sounding (${TICKS} ticks in batches of ${BATCH}, ${times.lit} cards, still playing: ${running}; budget 1 ms):`);
  console.log(`  updateMeters (64 strips)   median ${f(times.meters.median)} ms  p95 ${f(times.meters.p95)} ms  max ${f(times.meters.max)} ms`);
  console.log(`  64 master meter polls      median ${f(times.master.median)} ms  p95 ${f(times.master.p95)} ms  max ${f(times.master.max)} ms`);
  console.log(`  ratio meters / master      median ${(times.meters.median / times.master.median).toFixed(2)}`);
  console.log(`Heap left behind per call (${HEAP_TICKS} calls, no collection during):`);
  console.log(`  updateMeters               ${ticksGrowth.toFixed(1).padStart(8)} bytes`);
  console.log(`  empty call                 ${emptyGrowth.toFixed(1).padStart(8)} bytes`);
  console.log(`  difference                 ${(ticksGrowth - emptyGrowth).toFixed(1).padStart(8)} bytes`);
  await page.click('#stop');
} finally {
  await s.close();
}
