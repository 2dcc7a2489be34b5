// The original player with the longest real module in ../shared/data that it
// accepts (at most 600 s): how fast the worker renders it through libopenmpt's
// web build, against the same library rendering natively in this run
// (Debian's openmpt123, when installed), and how long the page's main thread
// is blocked meanwhile, read from PerformanceObserver long tasks and from the
// largest gap between 10 ms timer ticks. On a busy machine a task that is
// descheduled counts as long too, so the same figures are taken while the
// page itself does nothing, as the floor to compare with.
// Aims: the worker within 3 × of native speed; no main-thread block over 50 ms.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch, DATA } from '../tests/browser/harness.js';
import { longestModule } from './longest-module.mjs';

const RUNS = Number(process.env.RUNS) || 5;
const RATE = 32000;
const NATIVE = '/usr/bin/openmpt123';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Installed in the page: long tasks and timer gaps from now until `stop`.
function watchMainThread() {
  const seen = { longest: 0, count: 0, gap: 0 };
  const obs = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      seen.count++;
      seen.longest = Math.max(seen.longest, e.duration);
    }
  });
  obs.observe({ type: 'longtask' });
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    seen.gap = Math.max(seen.gap, now - last - 10);
    last = now;
  }, 10);
  window.__mainThread = () => {
    obs.disconnect();
    clearInterval(timer);
    return seen;
  };
}

// One request through a fresh worker, as the player makes it.
async function workerRun(page, b64) {
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const t0 = performance.now();
    const worker = new Worker('/legacy-worker.js');
    let firstProgress = null;
    const reply = await new Promise((resolve) => {
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') firstProgress ??= performance.now() - t0;
        else resolve(e.data);
      };
      worker.postMessage({ bytes: bytes.buffer }, [bytes.buffer]);
    });
    const ms = performance.now() - t0;
    worker.terminate();
    if (reply.type !== 'done') throw new Error(reply.message);
    return { ms, firstProgress, frames: reply.channels[0].length };
  }, b64);
}

const NATIVE_ARGS = ['--batch', '--stdout', '--samplerate', String(RATE), '--float', '--repeat', '0', '-q'];

// Timed with the output thrown away, so that only the render is measured
// (plus the process start, a few milliseconds).
function nativeRun(file) {
  const sink = fs.openSync('/dev/null', 'w');
  try {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(NATIVE, [...NATIVE_ARGS, file], { stdio: ['ignore', sink, 'pipe'] });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.status !== 0) throw new Error(`openmpt123 failed: ${r.stderr}`);
    return ms;
  } finally {
    fs.closeSync(sink);
  }
}

function nativeFrames(file) {
  const r = spawnSync(NATIVE, [...NATIVE_ARGS, file], { maxBuffer: 1 << 30 });
  return r.stdout.length / 8;
}

const target = longestModule();
if (!target) {
  console.log(`no real module found in ${DATA}; nothing to measure`);
  process.exit(0);
}
const b64 = fs.readFileSync(target.file).toString('base64');
console.log(`module: ${path.basename(target.file)}, ${target.seconds.toFixed(2)} s by libopenmpt's own count, ${fs.statSync(target.file).size} bytes`);

const hasNative = fs.existsSync(NATIVE);
const s = await launch();
try {
  const page = await s.open('/');
  // Worker and native runs alternate, so that load from elsewhere on the
  // machine falls on both alike; the fastest run of each is the steadiest
  // figure on a shared machine.
  const worker = [];
  const native = [];
  await page.evaluate(watchMainThread);
  for (let i = 0; i < RUNS; i++) {
    worker.push(await workerRun(page, b64));
    if (hasNative) native.push(nativeRun(target.file));
  }
  const workerThread = await page.evaluate(() => window.__mainThread());
  const wTimes = worker.map((r) => r.ms);
  const audioSeconds = worker[0].frames / RATE;
  console.log(`worker (libopenmpt web build, new worker per run): median ${median(wTimes).toFixed(1)} ms, min ${Math.min(...wTimes).toFixed(1)} ms, ` +
    `library start until first progress median ${median(worker.map((r) => r.firstProgress)).toFixed(1)} ms; ${worker[0].frames} frames = ${audioSeconds.toFixed(2)} s; ` +
    `${(audioSeconds / (Math.min(...wTimes) / 1000)).toFixed(1)} × real time at the fastest (${RUNS} runs)`);
  console.log(`main thread while only the worker renders (nothing of ours runs on it: this machine's noise floor): longest long task ${workerThread.longest.toFixed(1)} ms (${workerThread.count} long tasks), largest timer gap ${workerThread.gap.toFixed(1)} ms`);
  if (hasNative) {
    const version = spawnSync(NATIVE, ['--short-version'], { encoding: 'utf8' }).stdout.trim().split(' ')[0];
    const frames = nativeFrames(target.file);
    console.log(`native (openmpt123 ${version}, same rate, float output discarded): median ${median(native).toFixed(1)} ms, min ${Math.min(...native).toFixed(1)} ms; ${frames} frames; ` +
      `${(frames / RATE / (Math.min(...native) / 1000)).toFixed(1)} × real time at the fastest (${RUNS} runs)`);
    console.log(`worker / native time: ${(Math.min(...wTimes) / Math.min(...native)).toFixed(2)} × fastest to fastest, ${(median(wTimes) / median(native)).toFixed(2)} × median to median (aim: at most 3 ×)`);
  } else {
    console.log(`native comparison skipped: ${NATIVE} is not installed (Debian package openmpt123)`);
  }

  // The whole page path: press the button, until the rendition plays (the
  // reply's arrays arrive and are copied into an audio buffer). The first
  // press also creates the page's audio context, as any first sound does.
  await page.setInputFiles('#projectFile', target.file);
  await page.waitForFunction(() => window.Lumivaro.project.source);
  await page.click('.tabs [data-view="recording"]');
  const presses = [];
  for (let i = 0; i <= RUNS; i++) {
    await page.evaluate(watchMainThread);
    const t0 = Date.now();
    await page.click('#playOriginal');
    await page.waitForFunction(() => document.getElementById('originalProgress').textContent.startsWith('Toistetaan'), null, { timeout: 120000, polling: 50 });
    const ms = Date.now() - t0;
    presses.push({ ms, ...(await page.evaluate(() => window.__mainThread())) });
    await page.click('#stopOriginal');
  }
  const [first, ...later] = presses;
  const describe = (xs, key) => `median ${median(xs.map((x) => x[key])).toFixed(1)} ms, max ${Math.max(...xs.map((x) => x[key])).toFixed(1)} ms`;
  console.log(`page, first press (also creates the audio context): button to "Toistetaan" ${first.ms} ms; longest long task ${first.longest.toFixed(1)} ms, largest timer gap ${first.gap.toFixed(1)} ms`);
  console.log(`page, later presses: button to "Toistetaan" ${describe(later, 'ms')}; longest long task ${describe(later, 'longest')} ` +
    `(${later.reduce((n, x) => n + x.count, 0)} long tasks in ${later.length} presses); largest timer gap ${describe(later, 'gap')}; aim: no block over 50 ms`);
} finally {
  await s.close();
}
