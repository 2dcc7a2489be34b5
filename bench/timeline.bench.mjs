// Timeline and note-list figures. Each case runs in a fresh Node process so
// that its peak resident memory is its own.
//   node --expose-gc bench/timeline.bench.mjs
import { spawnSync } from 'node:child_process';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import { emptyProject, channel, pattern, makeTimeline, notesFromProject } from '../public/model.js';

const AIM_CAPPED_MS = 150;
const MB = 1024 * 1024;
const RUNS = 7;

// 64 channels, one 3200-row pattern played 32 times at 400 bpm and 32 rows a
// beat (4.7 ms a row), so the 100000-row step cap ends the song. Each channel
// has a note every fourth row, staggered, and every 16th row carries an
// effect, so a quarter of the copied cells are records.
function cappedSong() {
  const p = emptyProject();
  p.bpm = 400;
  p.lpb = 32;
  p.channels = Array.from({ length: 64 }, (_, c) => channel(c));
  const pat = pattern(3200, 64, 'A');
  for (let r = 0; r < 3200; r++) {
    for (let c = 0; c < 64; c++) {
      if ((r + c) % 4 === 0) pat.cells[r][c] = { n: 36 + ((r + c) % 48), i: 1 + (c % 12), v: 48, d: 2, ...(r % 16 === 0 ? { fx: '0C3' } : {}) };
    }
  }
  p.patterns = [pat];
  p.order = new Array(32).fill(0);
  return p;
}

// 32 channels with a note on every row of every channel: 8 patterns of 64
// rows played 9 times over (72 positions, 4608 rows, 576 s at 0.125 s a row).
function denseSong() {
  const p = emptyProject();
  p.channels = Array.from({ length: 32 }, (_, c) => channel(c));
  p.patterns = Array.from({ length: 8 }, (_, k) => {
    const pat = pattern(64, 32, 'P' + k);
    for (let r = 0; r < 64; r++) for (let c = 0; c < 32; c++) pat.cells[r][c] = { n: 40 + ((r * 7 + c + k) % 60), i: 1 + (c % 4), v: 40, d: 1 + (r % 3) };
    return pat;
  });
  p.order = Array.from({ length: 72 }, (_, k) => k % 8);
  return p;
}

// The comparison point, measured in the same process: allocating 100000 bare
// event records of the same shape, which any timeline of this song must do.
function bareEvents(p) {
  const cells = new Array(p.channels.length).fill(null);
  const events = [];
  let t = 0;
  for (let k = 0; k < 100000; k++) {
    const dt = 60 / (p.bpm * p.lpb) * (k % 2 ? 1 : 1.0000001);
    events.push({ t, dt, oi: k >> 12, pi: 0, row: k & 4095, cells, bpm: p.bpm + 0.5, speed: p.speed });
    t += dt;
  }
  return events;
}

const CASES = {
  capped: { build: cappedSong, run: (p) => makeTimeline(p), base: bareEvents, size: (r) => `${r.events.length} events, ${r.duration.toFixed(1)} s`, aim: AIM_CAPPED_MS },
  notes: { build: denseSong, run: (p) => notesFromProject(p), size: (r) => `${r.length} notes` },
};

function measure(name) {
  const c = CASES[name];
  const p = c.build();
  globalThis.gc();
  const rss0 = process.memoryUsage().rss;
  const heap0 = process.memoryUsage().heapUsed;
  const peakBefore = process.resourceUsage().maxRSS * 1024;
  let t = performance.now();
  let result = c.run(p);
  const cold = performance.now() - t;
  const peakAfter = process.resourceUsage().maxRSS * 1024;
  globalThis.gc();
  const retained = process.memoryUsage().heapUsed - heap0;
  const size = c.size(result);
  // Let the cold run's result go before the timed runs collect.
  // eslint-disable-next-line no-useless-assignment -- read by the collector, not by this code
  result = null;
  // Wall time and the process's CPU time: on a shared machine the second
  // shows the work itself when other jobs compete for the cores.
  const times = [];
  const cpu = [];
  for (let k = 0; k < RUNS; k++) {
    globalThis.gc();
    const c0 = process.cpuUsage();
    t = performance.now();
    c.run(p);
    times.push(performance.now() - t);
    const c1 = process.cpuUsage(c0);
    cpu.push((c1.user + c1.system) / 1000);
  }
  times.sort((a, b) => a - b);
  cpu.sort((a, b) => a - b);
  let base = null;
  if (c.base) {
    const bt = [];
    for (let k = 0; k < RUNS; k++) {
      globalThis.gc();
      const t0 = performance.now();
      c.base(p);
      bt.push(performance.now() - t0);
    }
    bt.sort((a, b) => a - b);
    base = bt[RUNS >> 1];
  }
  return {
    name, size, cold, median: times[RUNS >> 1], best: times[0], cpu: cpu[RUNS >> 1], base, retained,
    peakGrowth: Math.max(0, peakAfter - Math.max(rss0, peakBefore)), peak: Math.max(peakAfter, peakBefore), aim: c.aim,
  };
}

const arg = process.argv.find((a) => a.startsWith('--case='));
if (arg) {
  process.stdout.write(JSON.stringify(measure(arg.slice(7))));
} else {
  const self = fileURLToPath(import.meta.url);
  let failed = false;
  for (const name of Object.keys(CASES)) {
    const r = spawnSync(process.execPath, ['--expose-gc', self, `--case=${name}`], { encoding: 'utf8' });
    if (r.status !== 0) {
      console.log(`${name}: failed\n${r.stderr}`);
      failed = true;
      continue;
    }
    const m = JSON.parse(r.stdout);
    const label = name === 'capped' ? 'makeTimeline, 64 channels, step cap' : 'notesFromProject, 32 dense channels';
    console.log(`${label}: ${m.size}`);
    console.log(`  load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
    console.log(`  time: median ${m.median.toFixed(1)} ms, best ${m.best.toFixed(1)} ms, first run ${m.cold.toFixed(1)} ms (${RUNS} runs); median CPU time ${m.cpu.toFixed(1)} ms`);
    if (m.aim) console.log(`  aim ${m.aim} ms: median is ${(m.median / m.aim).toFixed(2)} × the aim`);
    if (m.base !== null) console.log(`  comparison: 100000 bare event records alone take ${m.base.toFixed(1)} ms here; the timeline takes ${(m.median / m.base).toFixed(2)} × that`);
    console.log(`  memory: result holds ${(m.retained / MB).toFixed(1)} MB of heap; peak RSS ${(m.peak / MB).toFixed(0)} MB, raised by ${(m.peakGrowth / MB).toFixed(0)} MB during the first run`);
  }
  if (failed) process.exit(1);
}
