// The desktop window (WebKitGTK under Xvfb), measured through
// lumivaro-bench-window, the shipped host plus a compiled-in timing script:
//  1. start-up over fresh starts (each with its own empty home folder):
//     program start to the first painted page and to `lumivaroReady`, and
//     navigation to `lumivaroReady` (aims: painted under 700 ms from the
//     program's start, ready under 250 ms from navigation), beside the
//     program's own start up to navigation, and beside a plain text file
//     opened the same way;
//  2. the demo song's mix-down as a multiple of real time (aim 20×) beside
//     the same mix through the platform's convolver, a bare offline render
//     of the same length and the song with no notes;
//  3. the mix-down of a 290 s song into a WAV and a FLAC file as the export
//     makes it: seconds, × real time, the page thread's longest stall (a
//     5 ms heartbeat's largest gap: the engine reports no long tasks) and
//     the peak resident memory of the window's processes above where the
//     export began, beside the WAV file's size.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { ROOT, cleanEnv, launch, makeHome, removeHome, startDisplay, waitFor } from '../tests/host/display.js';
import { rssByName, treeRss } from './process-memory.mjs';

const EXE = path.join(ROOT, 'build/native/app/lumivaro-bench-window');
const RUNS = Number(process.env.RUNS) || 10;
const READY_AIM = 250;
const PAINT_AIM = 700;
const RENDER_AIM = 20;
const MIX_SECONDS = 290;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x) => (x == null ? '     n/a' : x.toFixed(1).padStart(8));

function benchReports(proc) {
  return proc.lines.filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
}

// The comparison page: a plain text file of the served tree, opened in a
// freshly started window the same way as the page.
const PLAIN = 'vendor/licenses/Apache-2.0.txt';

async function plainStart(display) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  env.LUMIVARO_BENCH_PAGE = PLAIN;
  const spawnedAt = performance.timeOrigin + performance.now();
  const proc = launch(EXE, env);
  try {
    const r = await waitFor('the plain report', async () => benchReports(proc).find((x) => x.kind === 'plain'), 60000, 20);
    const paint = r.paint['first-contentful-paint'] ?? r.paint['first-paint'];
    return {
      navigation: r.timeOrigin - spawnedAt,
      loaded: r.loaded,
      paintFromSpawn: paint == null ? null : r.timeOrigin + paint - spawnedAt,
    };
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

async function oneStart(display, { render = false } = {}) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  if (render) env.LUMIVARO_BENCH_RENDER = '1';
  const spawnedAt = performance.timeOrigin + performance.now();
  const proc = launch(EXE, env);
  try {
    const want = render ? 'render' : 'start';
    const found = await waitFor(`the ${want} report`, async () => benchReports(proc).find((r) => r.kind === want), 120000, 20);
    const all = benchReports(proc);
    const start = all.find((r) => r.kind === 'start');
    if (start.error) throw new Error(start.error);
    // Page-clock figures turned into milliseconds from the program's start.
    const fromSpawn = (pageMs) => (pageMs == null ? null : start.timeOrigin + pageMs - spawnedAt);
    return {
      start,
      render: render ? found : null,
      navigation: start.timeOrigin - spawnedAt,
      ready: start.ready,
      readyFromSpawn: fromSpawn(start.ready),
      paintFromSpawn: fromSpawn(start.paint['first-contentful-paint'] ?? start.paint['first-paint']),
    };
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

async function mixdownInWindow(display) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  env.LUMIVARO_BENCH_MIXDOWN = String(MIX_SECONDS);
  const proc = launch(EXE, env);
  try {
    const out = [];
    for (const kind of ['wav', 'flac']) {
      const started = (r) => r.kind === 'mixdown' && r.phase === 'start';
      await waitFor(`the ${kind} mix-down's start`, async () => benchReports(proc).filter(started).length > out.length, 120000, 5);
      const base = treeRss(proc.child.pid);
      const baseBy = rssByName(proc.child.pid);
      let peak = base;
      const peakBy = new Map();
      const ended = (r) => r.kind === 'mixdown' && r.phase === 'end';
      const end = await waitFor(`the ${kind} mix-down`, async () => {
        peak = Math.max(peak, treeRss(proc.child.pid));
        for (const [name, rss] of rssByName(proc.child.pid)) peakBy.set(name, Math.max(peakBy.get(name) || 0, rss - (baseBy.get(name) || 0)));
        return benchReports(proc).filter(ended)[out.length];
      }, 600000, 100);
      if (end.error) throw new Error(end.error);
      out.push({ ...end, base, peak, peakBy });
    }
    return out;
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

// Phases 1 and 2.
async function startFigures(display) {
  const first = await oneStart(display, { render: true });
  const starts = [first];
  for (let i = 1; i < RUNS; i++) starts.push(await oneStart(display));
  const pick = (key) => starts.map((s) => s[key]).filter((x) => x != null);
  // The engine keeps no resource timing entries for the app:// scheme, so
  // the script count and arrival time are shown only where it has them.
  const timed = starts[1].start.modules > 0;
  console.log(`desktop window start-up, median of ${RUNS} fresh starts${timed ? ` (${starts[1].start.modules} scripts fetched)` : ''}:`);
  console.log(`  program start → navigation  ${fmt(median(pick('navigation')))} ms`);
  console.log(`  navigation → lumivaroReady  ${fmt(median(pick('ready')))} ms (aim ${READY_AIM} ms: ${(median(pick('ready')) / READY_AIM).toFixed(2)} of it)`);
  console.log(`  navigation → DOMContentLoaded ${fmt(median(starts.map((s) => s.start.domContentLoaded)))} ms` +
    (timed ? `; last script arrived ${fmt(median(starts.map((s) => s.start.lastModuleEnd)))} ms` : ' (the engine times no app:// requests)'));
  // Where the time to ready goes: the document, the parse up to the module
  // script, the modules' loading and evaluation, then the page's own start.
  const at = (key) => fmt(median(starts.map((s) => s.start[key]).filter((x) => x != null)));
  console.log(`  navigation → document received ${at('responseEnd')} ms → parsed ${at('domInteractive')} ms → modules run ${at('started')} ms`);
  const paints = pick('paintFromSpawn');
  console.log(`  program start → first paint ${paints.length ? fmt(median(paints)) : '     n/a'} ms (aim ${PAINT_AIM} ms)`);
  console.log(`  program start → lumivaroReady ${fmt(median(pick('readyFromSpawn')))} ms`);
  const plains = [];
  for (let i = 0; i < RUNS; i++) plains.push(await plainStart(display));
  const plainPick = (key) => plains.map((s) => s[key]).filter((x) => x != null);
  const plainPaints = plainPick('paintFromSpawn');
  console.log(`beside a plain text file (${(fs.statSync(path.join(ROOT, 'build/web', PLAIN)).size / 1024).toFixed(1)} KiB; the page's index.html is ${(fs.statSync(path.join(ROOT, 'build/web/index.html')).size / 1024).toFixed(1)} KiB) in a freshly started window, median of ${RUNS}:`);
  console.log(`  program start → navigation  ${fmt(median(plainPick('navigation')))} ms; navigation → load ${fmt(median(plainPick('loaded')))} ms; program start → first paint ${plainPaints.length ? fmt(median(plainPaints)) : '     n/a'} ms`);

  const r = first.render;
  if (r.error) throw new Error(r.error);
  const best = (xs) => Math.min(...xs);
  const x = (ms) => r.seconds / (ms / 1000);
  console.log(`demo mix-down in WebKitGTK (${r.seconds.toFixed(2)} s rendered with the tail; median and best of ${r.runs.demo.length}):`);
  console.log(`  reverb plan (made once, ${r.planMs.toFixed(0)} ms): convolver gain ${r.plan.gain}; the worker's way taken: ${r.plan.own}; probe responses off their impulses by ${r.plan.error?.toExponential(2)} (later frames ${r.plan.tail?.toExponential(2)})`);
  console.log(`  demo song as exported   ${fmt(median(r.runs.demo))} ms = ${x(median(r.runs.demo)).toFixed(1)} × real time (best ${x(best(r.runs.demo)).toFixed(1)} ×; aim ${RENDER_AIM}×: ${(x(median(r.runs.demo)) / RENDER_AIM).toFixed(2)} of it)`);
  console.log(`  through the platform convolver (one pass, the former way) ${fmt(median(r.runs.platform))} ms = ${x(median(r.runs.platform)).toFixed(1)} × real time (best ${x(best(r.runs.platform)).toFixed(1)} ×)`);
  console.log(`  no notes                ${fmt(median(r.runs.empty))} ms = ${x(median(r.runs.empty)).toFixed(1)} × real time`);
  console.log(`  bare offline render     ${fmt(median(r.runs.bare))} ms = ${x(median(r.runs.bare)).toFixed(1)} × real time`);
  console.log(`  largest sample difference between the two ways: ${r.diff.toExponential(2)}`);
}

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const screen = await startDisplay();
try {
  if (!fs.existsSync(EXE)) throw new Error(`${EXE} is not built; run make build`);
  // ONLY=mixdown leaves out the start-ups and the demo's renders.
  if (process.env.ONLY !== 'mixdown') await startFigures(screen.display);
  const mb = (x) => (x / 1048576).toFixed(0);
  for (const m of await mixdownInWindow(screen.display)) {
    console.log(`${m.format.toUpperCase()} export of a ${m.seconds.toFixed(1)} s song in WebKitGTK: ${(m.ms / 1000).toFixed(2)} s = ${(m.seconds / (m.ms / 1000)).toFixed(1)} × real time;` +
      ` longest page stall ${m.stall.toFixed(0)} ms; resident memory peak ${mb(m.peak - m.base)} MiB above the window's ${mb(m.base)} MiB, file ${(m.bytes / 1048576).toFixed(1)} MiB` +
      `${m.own ? '' : ' (reverb through the platform convolver)'}`);
    console.log(`  peak growth by process: ${[...m.peakBy].map(([name, b]) => `${name} ${mb(b)} MiB`).join(', ')}`);
  }
} finally {
  await screen.stop();
}
