// Shared helpers of the host suites: a private X display (Xvfb) with a real
// window manager (openbox, which enforces size hints the way a desktop does),
// the host started on it with a throw-away home folder, and small wrappers
// around the X11 command-line tools.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PUBLIC = path.join(ROOT, 'public');
// The served tree the host packs (tools/web.mjs).
export const WEB = path.join(ROOT, 'build', 'web');
export const HOST = path.join(ROOT, 'build/native/app/lumivaro');
export const SMOKE = path.join(ROOT, 'build/native/app/lumivaro-smoke');
export const SMOKE_MIDI = path.join(ROOT, 'build/native/app/lumivaro-smoke-midi');
export const MIDI_CLIENT = path.join(ROOT, 'build/native/app/lumivaro-midi-test-client');

const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns something other than undefined/false.
export async function waitFor(what, probe, timeoutMs = 30000, stepMs = 150) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (error) {
      last = error;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

// A throw-away home folder, so that the host's IndexedDB, caches and the
// window manager's settings never touch the real user's folders.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-host-'));
  for (const dir of ['data', 'cache', 'config']) fs.mkdirSync(path.join(home, dir));
  fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  return home;
}

// WebKit's helper processes may still be writing their shader cache for a
// moment after the host has ended. fs.rmSync's own retries do not list a
// folder again, so a file written meanwhile defeats them; start over instead.
export async function removeHome(home) {
  for (let attempt = 0; ; attempt++) {
    try {
      fs.rmSync(home, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt >= 50 || !['ENOTEMPTY', 'EBUSY'].includes(error.code)) throw error;
      await sleep(200);
    }
  }
}

export function cleanEnv(home, display) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    LANG: 'C.UTF-8',
    // There is no accessibility bus on a test display.
    NO_AT_BRIDGE: '1',
  };
  if (display) env.DISPLAY = display;
  return env;
}

export async function startDisplay() {
  const home = makeHome();
  // -displayfd makes Xvfb pick a free display and write its number to fd 3.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let xvfbLog = '';
  xvfb.stderr.on('data', (d) => { xvfbLog += d; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${xvfbLog}`)));
  });
  const display = `:${number}`;
  const env = cleanEnv(home, display);
  // The window manager once ended at start in a full host run, and the wait
  // then timed out with Xvfb still running, which held the test process open
  // for good. So an early exit starts it again (a few times), and a failure
  // ends both servers before it is reported, with what openbox said.
  let wm = null;
  let wmLog = '';
  let starts = 0;
  const startWm = () => {
    starts++;
    wm = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    wm.stderr.on('data', (d) => { wmLog += d; });
    wm.once('exit', () => { wm.gone = true; });
  };
  startWm();
  try {
    await waitFor('the window manager', async () => {
      if (wm.gone && starts < 4) startWm();
      const { stdout } = await run('wmctrl', ['-m'], { env });
      return /openbox/i.test(stdout);
    });
  } catch (error) {
    wm.kill('SIGKILL');
    xvfb.kill('SIGKILL');
    await removeHome(home);
    error.message += ` (openbox started ${starts} times${wmLog ? `; it said: ${wmLog.trim().slice(0, 400)}` : ''})`;
    throw error;
  }
  return {
    display,
    home,
    async stop() {
      wm.kill();
      xvfb.kill();
      await sleep(100);
      await removeHome(home);
    },
  };
}

// Collects a child's standard output as lines and its standard error as
// text into `record`.
export function collectOutput(child, record = {}) {
  record.lines = [];
  record.stderr = '';
  let partial = '';
  child.stdout.on('data', (d) => {
    partial += d;
    const parts = partial.split('\n');
    partial = parts.pop();
    record.lines.push(...parts);
  });
  child.stderr.on('data', (d) => { record.stderr += d; });
  return record;
}

// Starts an executable with a clean environment; collects its output lines.
export function launch(exe, env, { cwd } = {}) {
  const child = spawn(exe, [], { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const proc = collectOutput(child, { child, pid: child.pid });
  proc.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return proc;
}

// The host's reports: lines "SMOKE {json}" written by lumivaro-smoke.
export function reports(proc, kind) {
  return proc.lines
    .filter((l) => l.startsWith('SMOKE '))
    .map((l) => JSON.parse(l.slice(6)))
    .filter((r) => r.kind === kind);
}

export function x11(display) {
  const env = { ...process.env, DISPLAY: display };
  const tool = async (cmd, args) => (await run(cmd, args, { env, maxBuffer: 64 << 20 })).stdout;
  return {
    // The visible top-level windows of a process (_NET_WM_PID).
    async windowsOf(pid) {
      try {
        return (await tool('xdotool', ['search', '--onlyvisible', '--pid', String(pid)])).trim().split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async title(id) {
      return (await tool('xdotool', ['getwindowname', id])).replace(/\n$/, '');
    },
    async size(id) {
      const info = await tool('xwininfo', ['-id', id]);
      return { width: Number(/Width: (\d+)/.exec(info)[1]), height: Number(/Height: (\d+)/.exec(info)[1]) };
    },
    async resize(id, width, height) {
      await tool('xdotool', ['windowsize', id, String(width), String(height)]);
    },
    async property(id, ...names) {
      // Without -len xprop cuts long properties such as the 256 px icon.
      return tool('xprop', ['-len', '16777216', '-id', id, ...names]);
    },
    // Asks the window manager to close the window, as its close button does.
    async close(id) {
      await tool('wmctrl', ['-i', '-c', id]);
    },
    async screenshot(id, file) {
      await tool('import', ['-window', id, `png:${file}`]);
      const [width, height, colours] = (await tool('convert', [file, '-format', '%w %h %k', 'info:'])).trim().split(' ').map(Number);
      return { width, height, colours };
    },
  };
}
