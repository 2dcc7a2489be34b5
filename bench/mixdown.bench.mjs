// The mix-down of a 290 s song in Chromium, through the export button as the
// user starts it: seconds from the press to the download, × real time, the
// page thread's longest task (PerformanceObserver long tasks, 50 ms and
// over), and the page's peak memory (JavaScript heap plus array buffer
// backing stores, sampled every 100 ms through the DevTools protocol) beside
// the memory of the finished 16-bit file, and the peak resident memory of
// all of Chromium's processes (page, worker, audio) above where it began.
// A last WAV export samples the page's memory after a collection each time:
// what the mix-down holds, without the garbage a collection has yet to reach
// (the collections slow that run down, so its time is not comparable). Then the same song as FLAC and as
// Ogg Vorbis, with their time against the WAV's of this run. The desktop
// window's figures come from window.bench.mjs.
import os from 'node:os';
import { treeRss } from './process-memory.mjs';
import { launch } from '../tests/browser/harness.js';

const SONG_SECONDS = 290;

// The browser's processes: this one's descendants.
const browserRss = () => treeRss(process.pid, { withRoot: false });

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const s = await launch();
try {
  const page = await s.open('/');
  const song = await page.evaluate(async (target) => {
    const M = await import('/model.js');
    const p = M.demoProject();
    const pass = M.makeTimeline(p).duration;
    const passes = Math.floor(target / pass);
    p.order = Array.from({ length: passes }, (_, k) => p.order[k % p.order.length]);
    // The tempo stretched so the song lasts the target to the row.
    p.bpm *= (passes * pass) / target;
    window.Lumivaro.replaceProject(p);
    return M.makeTimeline(window.Lumivaro.project, { maxSeconds: 300 }).duration;
  }, SONG_SECONDS);
  const cdp = await s.context.newCDPSession(page);
  let collect = false;
  const heap = async () => {
    if (collect) await cdp.send('HeapProfiler.collectGarbage');
    const h = await cdp.send('Runtime.getHeapUsage');
    return h.usedSize + (h.backingStorageSize || 0);
  };
  let wavSeconds = 0;
  for (const [run, kind] of [['first', 'wav'], ['second', 'wav'], ['first', 'flac'], ['first', 'ogg'], ['live memory', 'wav']]) {
    collect = run === 'live memory';
    await page.evaluate(() => {
      window.longTasks = [];
      window.longObserver = new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)));
      window.longObserver.observe({ type: 'longtask' });
    });
    await cdp.send('HeapProfiler.collectGarbage');
    const base = await heap();
    let peak = base;
    const rssBase = browserRss();
    let rssPeak = rssBase;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, await heap());
        rssPeak = Math.max(rssPeak, browserRss());
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    await page.selectOption('#exportType', kind);
    const t0 = performance.now();
    const [dl] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), page.click('#exportProject')]);
    const seconds = (performance.now() - t0) / 1000;
    sampling = false;
    await sampler;
    const bytes = (await import('node:fs')).statSync(await dl.path()).size;
    const tasks = await page.evaluate(() => {
      window.longObserver.disconnect();
      return window.longTasks;
    });
    const mb = (x) => (x / 1048576).toFixed(0);
    if (kind === 'wav' && !collect) wavSeconds = seconds;
    const against = kind === 'wav' ? '' : ` (${(seconds / wavSeconds).toFixed(2)} × the WAV's time), file ${(bytes / 1048576).toFixed(1)} MiB`;
    console.log(`${run} ${kind.toUpperCase()} export of a ${song.toFixed(1)} s song${against}: ${seconds.toFixed(2)} s = ${(song / seconds).toFixed(1)} × real time;` +
      ` longest page task ${tasks.length ? Math.max(...tasks).toFixed(0) : 'under 50'} ms (${tasks.length} of 50 ms and over);` +
      ` peak memory ${mb(peak - base)} MiB above the page's ${mb(base)} MiB, ${((peak - base) / bytes).toFixed(2)} × the ${mb(bytes)} MiB file;` +
      ` browser's resident memory peak ${mb(rssPeak - rssBase)} MiB above its ${mb(rssBase)} MiB`);
  }
} finally {
  await s.close();
}
