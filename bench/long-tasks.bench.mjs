// How long the page thread is held while the user waits for the heavier
// actions, in Chromium and in the desktop window (WebKitGTK through
// lumivaro-bench-window): for each action the longest stall, the number of
// stalls over 50 ms and the action's own time.
//   - opening a dense MIDI file of about 60 MB (made in the page, byte by byte)
//   - the notation view drawing 512 notes (table page and score)
//   - the original player's press of play with the longest real module
//     (at most 600 s) from ../shared/data
//   - the autosave's generation rotation of a project with 36 MB of audio
//   - the first undo step after opening a big song (64 channels × 32 patterns)
// Both engines run the same page-side function (long-tasks-page.mjs), which
// measures stalls by a heartbeat of zero-delay timers: the window's engine
// has no long-task observer. Chromium's observer is shown beside its
// heartbeat so the two ways compare. Comparison point in the same run: the
// page doing nothing for a second (the machine's noise floor).
// Aim: nothing over 50 ms.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { launch as launchBrowser } from '../tests/browser/harness.js';
import { ROOT, cleanEnv, launch, makeHome, removeHome, startDisplay, waitFor, x11 } from '../tests/host/display.js';
import { longestModule } from './longest-module.mjs';
import { pageBench } from './long-tasks-page.mjs';

const run = promisify(execFile);
const EXE = path.join(ROOT, 'build/native/app/lumivaro-bench-window');
const ENGINES = ['Chromium', 'window'];
const table = new Map();

function keep(engine, r) {
  if (!table.has(r.name)) table.set(r.name, { note: r.note });
  table.get(r.name)[engine] = r;
  const seen = r.observer ? `  (observer: longest ${r.observer.longest.toFixed(0)} ms, ${r.observer.over} over 50 ms)` : '';
  console.log(`[${engine}] ${r.name.padEnd(44)} longest ${r.longest.toFixed(0).padStart(5)} ms  over 50 ms ${String(r.over).padStart(3)}  total ${r.ms.toFixed(0).padStart(6)} ms${seen}`);
}

// The call both engines evaluate: the page function with its inputs and the
// page's own names for the two hooks.
const call = (inputs, hooks) => `(${pageBench})(${JSON.stringify(inputs)}, ${hooks})`;

async function inChromium(inputs) {
  const s = await launchBrowser({ allowErrors: [/.*/] });
  try {
    const page = await s.open('/');
    await page.evaluate(() => window.lumivaroReady);
    await page.exposeFunction('__benchRow', (r) => keep('Chromium', r));
    await page.exposeFunction('__benchPress', (id) => page.click('#' + id));
    await page.evaluate(call(inputs, '{ row: window.__benchRow, press: window.__benchPress }'));
  } finally {
    await s.close();
  }
}

async function inWindow(inputs, tmp) {
  if (!fs.existsSync(EXE)) {
    console.log(`window skipped: ${EXE} is not built (make build)`);
    return;
  }
  const script = path.join(tmp, 'long-tasks-window.js');
  // The press asks the benchmark for a real click at the element's middle
  // and resolves when the click arrives.
  fs.writeFileSync(script, `if (location.pathname === '/index.html') (async () => {
  const host = window.__LUMIVARO_HOST__;
  const report = (kind, data) => host.invoke('bench_report', Object.assign({ kind }, data));
  while (!window.lumivaroReady) await new Promise((r) => setTimeout(r, 10));
  await window.lumivaroReady;
  const press = (id) => new Promise((resolve) => {
    const el = document.getElementById(id);
    el.addEventListener('click', () => resolve(), { once: true });
    const box = el.getBoundingClientRect();
    report('click', { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
  });
  try {
    await ${call(inputs, "{ row: (r) => report('long', r), press }")};
    await report('long-done', {});
  } catch (error) {
    await report('long-done', { error: String((error && error.message) || error) });
  }
})();
`);
  const screen = await startDisplay();
  const home = makeHome();
  const env = cleanEnv(home, screen.display);
  env.LUMIVARO_BENCH_SCRIPT = script;
  const proc = launch(EXE, env);
  try {
    const lines = () => proc.lines.filter((l) => l.startsWith('BENCH ')).map((l) => JSON.parse(l.slice(6)));
    let rows = 0;
    let clicks = 0;
    const done = await waitFor('the window\'s long-task run', async () => {
      const all = lines();
      for (const r of all.filter((x) => x.kind === 'long').slice(rows)) {
        keep('window', r);
        rows++;
      }
      for (const c of all.filter((x) => x.kind === 'click').slice(clicks)) {
        const [id] = await x11(screen.display).windowsOf(proc.pid);
        await run('xdotool', ['mousemove', '--window', id, String(c.x), String(c.y), 'click', '1'], { env: { ...process.env, DISPLAY: screen.display } });
        clicks++;
      }
      return all.find((x) => x.kind === 'long-done');
    }, 900000, 50);
    if (done.error) console.log(`window: ${done.error}`);
  } finally {
    proc.child.kill('SIGKILL');
    await proc.exited;
    await removeHome(home);
    await screen.stop();
  }
}

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-long-'));
try {
  const module = longestModule();
  if (!module) console.log('original player skipped: no real module in ../shared/data');
  const inputs = {
    module: module && { name: path.basename(module.file), seconds: module.seconds, base64: fs.readFileSync(module.file).toString('base64') },
  };
  const only = process.env.ENGINE;
  if (!only || only === 'Chromium') await inChromium(inputs);
  if (!only || only === 'window') await inWindow(inputs, tmp);
} finally {
  fs.rmSync(tmp, { recursive: true, force: true });
}

const cell = (r) => (r ? `${r.longest.toFixed(0).padStart(6)} ${String(r.over).padStart(4)} ${r.ms.toFixed(0).padStart(7)}` : '     –    –       –');
console.log(`\nlongest stall (ms), stalls over 50 ms, action's time (ms); load average now: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
console.log(`${'action'.padEnd(44)} ${ENGINES.map((e) => e.padStart(19)).join('  ')}   Chromium's observer`);
for (const [name, r] of table) {
  const seen = r.Chromium && r.Chromium.observer ? `${r.Chromium.observer.longest.toFixed(0).padStart(6)} ${String(r.Chromium.observer.over).padStart(4)}` : '';
  console.log(`${name.padEnd(44)} ${ENGINES.map((e) => cell(r[e])).join('  ')}   ${seen}${r.note ? '  ' + r.note : ''}`);
}
for (const e of ENGINES.filter((e) => [...table.values()].some((r) => r[e]))) {
  const worst = [...table].filter(([name]) => !name.startsWith('page idle')).reduce((m, [, r]) => Math.max(m, r[e] ? r[e].longest : 0), 0);
  console.log(`${e}: longest stall of any action ${worst.toFixed(0)} ms (aim: at most 50 ms)`);
}
