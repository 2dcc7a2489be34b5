// The window's first frames under Xvfb: from the map of the window to the
// first frame that shows the theme's dark colour (#10141c) at all nine
// watched points, whether any frame before it (or a whole frame after it)
// showed a light colour, the grey flash a start must not have; beside it,
// as comparison points from the same starts, program start → map and map →
// the page's first paint. Also what the compositing decision and its GL
// probe cost the start (the host's LUMIVARO_STARTUP_TIMES line).
// Driven through lumivaro-bench-window with LUMIVARO_BENCH_FRAMES, whose
// watcher reads the window's pixels back from the X server every 4 ms; the
// probe's cost comes from separate starts, as the host's report of it makes
// a probe of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, cleanEnv, launch, makeHome, removeHome, startDisplay, waitFor } from '../tests/host/display.js';

const EXE = path.join(ROOT, 'build/native/app/lumivaro-bench-window');
const RUNS = Number(process.env.RUNS) || 5;
// Long enough for the page's first paint on a loaded machine.
const WATCH_MS = 15000;
const DARK = '#10141c';

const benchReports = (proc) => proc.lines.filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
const luma = (hex) => {
  const [r, g, b] = [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const light = (hex) => hex.startsWith('#') && luma(hex) > 0.5;

// One start watched frame by frame.
async function start(display) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  env.LUMIVARO_BENCH_FRAMES = String(WATCH_MS);
  const spawnedAt = performance.timeOrigin + performance.now();
  const proc = launch(EXE, env);
  try {
    const frames = await waitFor('the frames report', async () => benchReports(proc).find((r) => r.kind === 'frames'), 120000, 20);
    const started = await waitFor('the start report', async () => benchReports(proc).find((r) => r.kind === 'start'), 60000, 20);
    const paint = started.paint?.['first-paint'] ?? started.paint?.['first-contentful-paint'];
    const changes = frames.changes;
    const firstDark = changes.findIndex((c) => c.colours.every((x) => x === DARK));
    const before = firstDark < 0 ? changes : changes.slice(0, firstDark);
    const beforeColours = [...new Set(before.flatMap((c) => c.colours))];
    const flashAfter = firstDark >= 0 && changes.slice(firstDark).some((c) => c.colours.every(light));
    return {
      toMap: frames.mappedEpochMs - spawnedAt,
      toDark: firstDark < 0 ? null : changes[firstDark].ms,
      beforeColours,
      lightBefore: beforeColours.some(light),
      flashAfter,
      toPaint: paint == null ? null : started.timeOrigin + paint - frames.mappedEpochMs,
    };
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

// One start that reports the GL probe: its time, and how long the start
// waited for it.
async function probeCost(display) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  env.LUMIVARO_STARTUP_TIMES = '1';
  const proc = launch(EXE, env);
  // The renderer's name may hold parentheses of its own.
  const line = /GL probe ([\d.]+) ms \((.*)\), (asked by|not needed for) the compositing decision; the start waited ([\d.]+) ms/;
  try {
    const found = await waitFor('the probe report', async () => line.exec(proc.stderr) || undefined, 120000, 20);
    return { probeMs: Number(found[1]), renderer: found[2], asked: found[3] === 'asked by', waitedMs: Number(found[4]) };
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

const median = (xs) => {
  const s = xs.filter((x) => x != null).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : null;
};
const ms = (x) => (x == null ? '  n/a' : `${x.toFixed(0).padStart(5)}`);

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
if (!fs.existsSync(EXE)) throw new Error(`${EXE} is not built; run make build`);
const screen = await startDisplay();
try {
  const runs = [];
  for (let k = 0; k < RUNS; k++) {
    const r = await start(screen.display);
    runs.push(r);
    console.log(`start ${k + 1}: program start → map ${ms(r.toMap)} ms, map → first dark frame ${ms(r.toDark)} ms, map → page's first paint ${ms(r.toPaint)} ms; ` +
      `before the dark frame: ${r.beforeColours.length ? r.beforeColours.join(' ') : 'nothing'}${r.lightBefore ? ' (LIGHT)' : ''}; ` +
      `whole light frame after it: ${r.flashAfter ? 'YES' : 'no'}`);
  }
  console.log(`median of ${RUNS}: program start → map ${ms(median(runs.map((r) => r.toMap)))} ms, ` +
    `grey-frame time (map → first dark frame) ${ms(median(runs.map((r) => r.toDark)))} ms, ` +
    `map → page's first paint ${ms(median(runs.map((r) => r.toPaint)))} ms`);
  console.log(`starts with a light frame before the dark one: ${runs.filter((r) => r.lightBefore).length} of ${RUNS}; ` +
    `with a whole light frame after it: ${runs.filter((r) => r.flashAfter).length} of ${RUNS}`);
  const costs = [];
  for (let k = 0; k < RUNS; k++) costs.push(await probeCost(screen.display));
  const c = costs[0];
  console.log(`GL probe at start (${c.renderer}): median ${median(costs.map((x) => x.probeMs)).toFixed(1)} ms on its own thread, ` +
    `${c.asked ? 'asked by the compositing decision' : 'not needed for the decision on this machine (made for the record)'}; ` +
    `the start waited median ${median(costs.map((x) => x.waitedMs)).toFixed(1)} ms for it`);
} finally {
  await screen.stop();
}
