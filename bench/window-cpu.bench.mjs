// Processor use of the desktop window (WebKitGTK under Xvfb, whose GL is
// drawn in software), with accelerated compositing on and off
// (LUMIVARO_COMPOSITING), and as the host's own detection decides: the host process and the web process, in cores
// (1.00 = one core busy all the time), from their /proc/<pid>/stat times,
//  - at idle after start-up,
//  - while the demo song plays,
//  - for 10 s after Stop (and per 2 s, to show how long it stays busy), and
//    from 10 to 16 s after Stop, when the page's audio context rests;
// and the start-up's first paint from the program's start.
// Driven through lumivaro-bench-window with LUMIVARO_BENCH_CPU; the play
// button is clicked with the X server's pointer, as a live audio context
// starts only from a real click.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { ROOT, cleanEnv, launch, makeHome, removeHome, sleep, startDisplay, waitFor, x11 } from '../tests/host/display.js';
import { sample } from './proc-cpu.mjs';

const EXE = path.join(ROOT, 'build/native/app/lumivaro-bench-window');
const IDLE_S = Number(process.env.IDLE_S) || 10;
const PLAY_S = Number(process.env.PLAY_S) || 10;
const AFTER_S = 10;
const REST_S = 6;
const SETTLE_S = 3;
const run = promisify(execFile);

const cores = (a, b) => {
  const dt = b.at - a.at;
  return { host: (b.host - a.host) / dt, web: (b.web - a.web) / dt, other: (b.other - a.other) / dt };
};

const benchReports = (proc) => proc.lines.filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
const phase = (proc, name) => benchReports(proc).find((r) => r.kind === 'cpu' && r.phase === name);

async function measure(display, compositing) {
  const home = makeHome();
  const env = cleanEnv(home, display);
  env.LUMIVARO_COMPOSITING = compositing;
  env.LUMIVARO_BENCH_CPU = String(PLAY_S);
  const spawnedAt = performance.timeOrigin + performance.now();
  const proc = launch(EXE, env);
  try {
    const start = await waitFor('the start report', async () => benchReports(proc).find((r) => r.kind === 'start'), 120000, 20);
    if (start.error) throw new Error(start.error);
    const paint = start.paint['first-contentful-paint'] ?? start.paint['first-paint'];
    const idle = await waitFor('the idle mark', async () => phase(proc, 'idle'), 60000, 20);
    await sleep(SETTLE_S * 1000);
    const idleFrom = sample(proc.pid);
    await sleep(IDLE_S * 1000);
    const idleTo = sample(proc.pid);

    const [id] = await waitFor('the window', async () => {
      const ids = await x11(display).windowsOf(proc.pid);
      return ids.length ? ids : undefined;
    }, 30000);
    await run('xdotool', ['mousemove', '--window', id, String(idle.x), String(idle.y), 'click', '1'], { env: { ...process.env, DISPLAY: display } });
    await waitFor('playback to start', async () => phase(proc, 'playing'), 30000, 10);
    const playFrom = sample(proc.pid);
    await waitFor('the stop', async () => phase(proc, 'stopped'), (PLAY_S + 30) * 1000, 10);
    const playTo = sample(proc.pid);
    const after = [playTo];
    for (let s = 2; s <= AFTER_S; s += 2) {
      await sleep(2000);
      after.push(sample(proc.pid));
    }
    await sleep(REST_S * 1000);
    const resting = cores(after.at(-1), sample(proc.pid));
    const steps = after.slice(1).map((b, i) => cores(after[i], b));
    return {
      stderr: proc.stderr.trim(),
      paint: paint == null ? null : start.timeOrigin + paint - spawnedAt,
      idle: cores(idleFrom, idleTo),
      play: cores(playFrom, playTo),
      after: cores(after[0], after.at(-1)),
      resting,
      steps,
    };
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
  }
}

const f2 = (x) => x.toFixed(2).padStart(5);
const row = (label, c) => `  ${label.padEnd(22)} host ${f2(c.host)}  web ${f2(c.web)}  other ${f2(c.other)}  total ${f2(c.host + c.web + c.other)}`;

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
if (!fs.existsSync(EXE)) throw new Error(`${EXE} is not built; run make build`);
const screen = await startDisplay();
try {
  const results = {};
  for (const mode of ['on', 'off', 'auto']) {
    const r = await measure(screen.display, mode);
    results[mode] = r;
    console.log(`${mode === 'auto' ? 'as detected' : `accelerated compositing ${mode}`} (LUMIVARO_COMPOSITING=${mode}), cores busy:`);
    console.log(row(`idle (${IDLE_S} s)`, r.idle));
    console.log(row(`playing the demo (${PLAY_S} s)`, r.play));
    console.log(row(`${AFTER_S} s after Stop`, r.after));
    console.log(row(`${AFTER_S}–${AFTER_S + REST_S} s after Stop`, r.resting));
    console.log(`  after Stop per 2 s, web process: ${r.steps.map((c) => c.web.toFixed(2)).join(' ')}`);
    console.log(`  program start → first paint ${r.paint == null ? 'n/a' : `${r.paint.toFixed(0)} ms`}`);
    const said = r.stderr.split('\n').filter((l) => l.startsWith('Lumivaro:'));
    console.log(`  the host said: ${said.length ? said.join(' | ') : 'nothing (compositing on)'}`);
  }
  const ratio = (key) => {
    const web = (m) => results[m][key].web + results[m][key].host;
    return web('off') > 0 ? (web('on') / web('off')).toFixed(1) : 'n/a';
  };
  console.log(`host + web process, on against off: idle ${ratio('idle')}×, playing ${ratio('play')}×, after Stop ${ratio('after')}×`);
} finally {
  await screen.stop();
}
