// One window per user. On a desktop session's bus a second launch brings
// the running window to the front and ends without a window of its own;
// without a bus, two processes that meet on one data folder are told apart
// by the folder's lock, and the later one says so and keeps its hands off
// the autosave store.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  HOST, ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11,
} from './display.js';

const run = promisify(execFile);
const SMOKE_KEYS = path.join(ROOT, 'build/native/app/lumivaro-smoke-keys');

let screen;

before(async () => {
  assert.ok(fs.existsSync(HOST) && fs.existsSync(SMOKE_KEYS), 'the host is not built; run make build');
  screen = await startDisplay();
});

after(async () => {
  await screen?.stop();
});

// A private session bus, as a desktop session has. The bus starts services
// on demand (the web engine asks for the accessibility bus, which starts a
// bus and a registry of its own); those outlive a plain SIGTERM of the
// daemon on some machines and keep its output pipe open, and an open pipe
// keeps this file's process alive for ever. So the daemon leads a process
// group of its own, the whole group goes at the end, and the address pipe is
// closed as soon as the address is read.
async function sessionBus(t) {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'], detached: true,
  });
  t.after(() => {
    try { process.kill(-daemon.pid, 'SIGKILL'); } catch { /* already gone */ }
  });
  let out = '';
  daemon.stdout.on('data', (d) => { out += d; });
  const address = await waitFor('the session bus', () => (out.includes('\n') ? out.trim() : undefined), 10000, 50);
  daemon.stdout.destroy();
  daemon.unref();
  return address;
}

test('on a session bus a second launch brings the first window to the front and ends', { timeout: 120000 }, async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const env = { ...cleanEnv(home, screen.display), DBUS_SESSION_BUS_ADDRESS: await sessionBus(t) };
  const first = launch(HOST, env);
  t.after(() => first.child.kill('SIGKILL'));
  const x = x11(screen.display);
  const [id] = await waitFor('the first window', async () => {
    const ids = await x.windowsOf(first.pid);
    return ids.length ? ids : undefined;
  }, 60000);
  const xdo = (...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: screen.display } });
  await xdo('windowminimize', '--sync', id);
  assert.deepEqual(await x.windowsOf(first.pid), [], 'the first window is minimised');

  const second = launch(HOST, env);
  t.after(() => second.child.kill('SIGKILL'));
  let timer;
  const ended = await Promise.race([second.exited, new Promise((r) => { timer = setTimeout(() => r(null), 30000); })]);
  clearTimeout(timer);
  assert.deepEqual(ended, { code: 0, signal: null }, `the second launch ended: ${second.stderr}`);
  assert.match(second.stderr, /Lumivaro on jo auki; sen ikkuna tuotiin esiin\./);
  const active = await waitFor('the first window in front', async () => {
    const now = (await xdo('getactivewindow').catch(() => ({ stdout: '' }))).stdout.trim();
    return now === id ? now : undefined;
  }, 20000);
  assert.equal(active, id);
  assert.equal(first.child.exitCode, null, 'the first window stays');
});

test('without a bus the later process on the same data folder says so and does not autosave', { timeout: 180000 }, async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const env = cleanEnv(home, screen.display);
  const said = (proc) => reports(proc, 'state').find((r) => /toisessa ikkunassa/.test(r.status));
  const first = launch(SMOKE_KEYS, env);
  t.after(() => first.child.kill('SIGKILL'));
  await waitFor('the first page', () => reports(first, 'state')[0], 90000);
  const second = launch(SMOKE_KEYS, env);
  t.after(() => second.child.kill('SIGKILL'));
  const { status } = await waitFor('the second page to say so', () => said(second), 90000);
  assert.match(status, /^Lumivaro on auki myös toisessa ikkunassa tai välilehdessä\. Tämä ikkuna ei tallenna selainmuistiin/);
  assert.equal(said(first), undefined, 'the first window keeps writing');
});
