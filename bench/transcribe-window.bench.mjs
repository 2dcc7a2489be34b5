// Polyphonic transcription in the desktop window (WebKitGTK under Xvfb),
// through lumivaro-bench-window with LUMIVARO_BENCH_POLY: SECONDS of generated
// piano-like chords analysed by the worker as the packages ship the model and
// its note extraction ("stock"), then by the page's own path in a worker
// started for the request, then in one made ready ahead as the notation view
// keeps one (the way a user meets it: the view started it while they chose
// the range; timed from the request), in the same window one after the other.
// For each: wall-clock seconds and times real time (aim: 8x), and the
// processor seconds the window's processes used meanwhile, which tell more
// than the clock when others load the machine. The notes of all three must be
// the same.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, cleanEnv, launch, makeHome, removeHome, startDisplay, waitFor } from '../tests/host/display.js';
import { sample } from './proc-cpu.mjs';

const EXE = path.join(ROOT, 'build/native/app/lumivaro-bench-window');
const SECONDS = Number(process.env.SECONDS) || 60;
const AIM = 8;

const reports = (proc) => proc.lines.filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
const poly = (proc, phase, name) => reports(proc).find((r) => r.kind === 'poly' && r.phase === phase && r.name === name);
const total = (s) => s.host + s.web + s.other;

if (!fs.existsSync(EXE)) throw new Error(`${EXE} is not built; run make build`);
console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const screen = await startDisplay();
const home = makeHome();
try {
  const env = cleanEnv(home, screen.display);
  env.LUMIVARO_BENCH_POLY = String(SECONDS);
  const proc = launch(EXE, env);
  try {
    const figures = {};
    for (const name of ['stock', 'page', 'ready']) {
      await waitFor(`the ${name} run's start`, async () => poly(proc, 'begin', name), 180000, 10);
      const from = sample(proc.pid);
      const end = await waitFor(`the ${name} run's end`, async () => poly(proc, 'end', name), 600000, 10);
      const to = sample(proc.pid);
      if (end.type !== 'done') throw new Error(`${name}: ${end.message}`);
      figures[name] = { ...end, cpu: total(to) - total(from) };
    }
    const done = await waitFor('the comparison', async () => reports(proc).find((r) => r.kind === 'poly' && r.phase === 'done'), 60000, 10);
    console.log(`polyphonic transcription of ${SECONDS} s in WebKitGTK (load average now ${os.loadavg()[0].toFixed(1)}; `
      + `the runtime's SIMD build ${done.simd ? 'runs' : 'is not supported'} here):`);
    for (const [name, label] of [['stock', 'as the packages ship it   '], ['page', "the page's path, cold     "], ['ready', "the page's path made ready"]]) {
      const r = figures[name];
      const x = SECONDS / (r.ms / 1000);
      console.log(`  ${label} ${(r.ms / 1000).toFixed(2).padStart(6)} s = ${x.toFixed(1).padStart(5)}x real time (aim ${AIM}x: ${(x / AIM).toFixed(2)} of it); `
        + `processor ${r.cpu.toFixed(2)} s = ${(SECONDS / r.cpu).toFixed(1)}x real time; ${r.notes} notes`);
    }
    for (const name of ['page', 'ready']) {
      console.log(`  ${name === 'page' ? 'cold' : 'made ready'}: ${(figures.stock.ms / figures[name].ms).toFixed(2)}x less time and `
        + `${(figures.stock.cpu / figures[name].cpu).toFixed(2)}x less processor than the packages' path`);
    }
    console.log(`  same notes in all three: ${done.same}`);
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
  }
} finally {
  await removeHome(home);
  await screen.stop();
}
