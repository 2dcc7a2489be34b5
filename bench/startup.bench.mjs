// Page start-up: milliseconds from navigation to `lumivaroReady` in Chromium,
// with an empty autosave store and with an autosaved project that holds
// 64 MiB of sample audio (restored from IndexedDB at start). The browser's
// cache is off, as in a fresh profile. In the same run: the empty start
// without the preload hints (the import waterfall they remove), and the
// empty start from the unbundled sources in public/ (one request per module,
// as the page was served before build/web/).
// Aims: under 250 ms empty, under 1500 ms with the large project.
// The desktop window's start-up is measured by window.bench.mjs.
import { launch, PUBLIC } from '../tests/browser/harness.js';
import { startServer } from '../scripts/static-server.mjs';

const RUNS = Number(process.env.RUNS) || 7;
const AUDIO_BYTES = 64 * 1024 * 1024;

// Notes the page clock when the ready promise settles: the promise is
// published once by the page, so a setter on the window catches it.
function watchReady() {
  let value;
  Object.defineProperty(window, 'lumivaroReady', {
    configurable: true,
    get: () => value,
    set(p) {
      value = p;
      p.then(() => {
        window.__readyAt = performance.now();
      });
    },
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x) => x.toFixed(1).padStart(8);

async function measure(page, baseURL) {
  await page.goto(baseURL);
  await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 60000, polling: 10 });
  return page.evaluate(() => ({
    ready: window.__readyAt,
    status: document.getElementById('status').textContent,
    samples: window.Lumivaro.project.samples.length,
  }));
}

async function clearStore(page) {
  await page.evaluate(async () => {
    const model = await import('/model.js');
    const db = await model.openDB();
    await new Promise((resolve, reject) => {
      const tx = db.transaction('projects', 'readwrite');
      tx.objectStore('projects').delete('autosave');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  });
}

// Two stereo samples of 8 Mi frames each at 48 kHz: 4 × 16 MiB = 64 MiB.
async function storeLargeProject(page, bytes) {
  return page.evaluate(async (bytes) => {
    const model = await import('/model.js');
    const p = model.emptyProject();
    p.title = 'Suuri projekti';
    const perChannel = bytes / 4 / 4;
    for (let k = 0; k < 2; k++) {
      const channels = [new Float32Array(perChannel), new Float32Array(perChannel)];
      for (const c of channels) for (let i = 0; i < c.length; i += 97) c[i] = Math.sin(i * 0.001) * 0.5;
      p.samples.push({ id: 'bench-' + k, name: 'Näyte ' + k, rate: 48000, channels });
    }
    const t0 = performance.now();
    await model.saveLocal(p);
    return performance.now() - t0;
  }, bytes);
}

// Comparison points measured in the same run: a navigation to a plain text
// file (what any page load costs on this machine now) and the bare database
// read of the stored project (what restoring it cannot avoid).
async function plainNavigation(page, baseURL, runs) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(new URL('vendor/licenses/Apache-2.0.txt', baseURL).href);
    times.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
  }
  return median(times);
}

async function bareRead(page, baseURL, runs) {
  await page.goto(baseURL);
  await page.waitForFunction(() => window.__readyAt !== undefined, null, { timeout: 60000 });
  const times = [];
  for (let i = 0; i < runs; i++) {
    times.push(await page.evaluate(async () => {
      const model = await import('/model.js');
      const t0 = performance.now();
      await model.loadLocal();
      return performance.now() - t0;
    }));
  }
  return median(times);
}

async function series(label, page, baseURL, runs) {
  const times = [];
  let last;
  for (let i = 0; i < runs; i++) {
    last = await measure(page, baseURL);
    times.push(last.ready);
  }
  console.log(`${label}: first ${fmt(times[0])} ms, median ${fmt(median(times))} ms, min ${fmt(Math.min(...times))} ms, max ${fmt(Math.max(...times))} ms (${runs} loads; status "${last.status}", samples ${last.samples})`);
  return { first: times[0], median: median(times) };
}

const s = await launch({ initScript: watchReady });
try {
  const page = await s.open('/', { ready: false });
  await page.evaluate(() => window.lumivaroReady);
  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await clearStore(page);
  const empty = await series('empty store          ', page, s.baseURL, RUNS);
  await page.route('**/preload.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  const waterfall = await series('empty, no preload hints', page, s.baseURL, RUNS);
  await page.unroute('**/preload.js');

  const saveMs = await storeLargeProject(page, AUDIO_BYTES);
  console.log(`storing the 64 MiB autosave took ${saveMs.toFixed(1)} ms`);
  const large = await series('64 MiB autosave      ', page, s.baseURL, Math.max(3, Math.ceil(RUNS / 2)));
  const read = await bareRead(page, s.baseURL, 3);
  await clearStore(page);
  const plain = await plainNavigation(page, s.baseURL, RUNS);
  // The sources on a server of their own (another origin, so its own empty store).
  const sourcesServer = await startServer({ root: PUBLIC, port: 0 });
  const sources = await series('empty, sources unbundled', page, `http://127.0.0.1:${sourcesServer.address().port}/`, RUNS);
  await new Promise((r) => sourcesServer.close(r));
  console.log(`comparison: plain text navigation median ${plain.toFixed(1)} ms; bare read of the 64 MiB record median ${read.toFixed(1)} ms`);

  console.log(`empty store:     median ${empty.median.toFixed(1)} ms, aim 250 ms, ratio to aim ${(empty.median / 250).toFixed(2)}; without preload hints ${waterfall.median.toFixed(1)} ms (${(waterfall.median / empty.median).toFixed(2)}×)`);
  console.log(`bundled / unbundled sources: ${(empty.median / sources.median).toFixed(2)}× (${sources.median.toFixed(1)} ms from public/)`);
  console.log(`64 MiB autosave: median ${large.median.toFixed(1)} ms, aim 1500 ms, ratio to aim ${(large.median / 1500).toFixed(2)}`);
  console.log(`64 MiB / empty:  ${(large.median / empty.median).toFixed(2)}×`);
  console.log(`empty start-up / plain navigation: ${(empty.median / plain).toFixed(2)}×; 64 MiB start-up minus bare read: ${(large.median - read).toFixed(1)} ms`);
} finally {
  await s.close();
}
