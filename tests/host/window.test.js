// The desktop host's real window under Xvfb with a window manager.
//
// The product executable is checked from outside (title, size, size limit,
// icon, a rendered screenshot, closing). What happens inside the web view is
// checked with lumivaro-smoke, the same host plus a compiled-in script that
// waits for lumivaroReady, calls the page-side API, fetches files from the
// application origin, counts its runs in IndexedDB, saves the project (which
// the autosave restores on the next run) and tries to leave the origin, runs the studio chain and the recorder's capture in an offline
// render, printing each finding as a "SMOKE {json}" line.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  HOST, SMOKE, WEB, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11,
} from './display.js';
import { version } from '../../tools/release.mjs';

let screen;
let x;

before(async () => {
  for (const exe of [HOST, SMOKE]) assert.ok(fs.existsSync(exe), `${exe} is not built; run make build`);
  screen = await startDisplay();
  x = x11(screen.display);
});

after(async () => {
  await screen?.stop();
});

async function mainWindow(proc) {
  const [id] = await waitFor('the host window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  return id;
}

async function closeAndExpectExit(proc, id) {
  await x.close(id);
  const exit = await Promise.race([
    proc.exited,
    new Promise((r) => setTimeout(() => r('still running'), 20000)),
  ]);
  if (exit === 'still running') proc.child.kill('SIGKILL');
  assert.deepEqual(exit, { code: 0, signal: null }, `the host did not end when its window closed\n${proc.stderr}`);
}

test('the product window: title, size, size limit, icon, rendering and closing', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(HOST, cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const id = await mainWindow(proc);

  assert.deepEqual(await x.windowsOf(proc.pid), [id], 'exactly one window');
  assert.equal(await x.title(id), 'Lumivaro');
  assert.deepEqual(await x.size(id), { width: 1440, height: 920 });

  const props = await x.property(id, 'WM_WINDOW_ROLE', 'WM_CLASS', 'WM_NORMAL_HINTS', '_NET_WM_ICON');
  assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/);
  assert.match(props, /WM_CLASS\(STRING\) = "fi\.lumivaro\.Lumivaro", "Lumivaro"/);
  assert.match(props, /program specified minimum size: 900 by 620/);
  const icons = [...props.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
  assert.deepEqual(icons.sort(), ['16x16', '24x24', '32x32', '48x48', '64x64', '256x256'].sort());

  // The page paints asynchronously; wait until the window shows more than a
  // plain background.
  const shot = path.join(home, 'window.png');
  const image = await waitFor('a rendered page', async () => {
    const s = await x.screenshot(id, shot);
    return s.colours >= 64 ? s : undefined;
  });
  assert.equal(image.width, 1440);
  assert.equal(image.height, 920);

  // A desktop refuses to shrink the window below its minimum size.
  await x.resize(id, 500, 300);
  const held = await waitFor('the resize to settle', async () => {
    const size = await x.size(id);
    return size.width !== 1440 ? size : undefined;
  }, 10000);
  assert.deepEqual(held, { width: 900, height: 620 });

  await closeAndExpectExit(proc, id);
  assert.doesNotMatch(proc.stderr, /runtime failed|CRITICAL/);
  // Xvfb draws GL in software: the page above was painted without
  // accelerated compositing, which the host turned off and said why.
  assert.match(proc.stderr, /^Lumivaro: accelerated compositing off \((no GPU render node|software renderer .+|no GL context on the display)\)$/m);
});

function sha256(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// One run of the smoke build until its `until` report (the last one) has
// come, closing the window; `env` and `cwd` change the run's surroundings.
async function smokeRun(home, { env = cleanEnv(home, screen.display), cwd, until = 'navigation' } = {}) {
  const proc = launch(SMOKE, env, { cwd });
  try {
    const id = await mainWindow(proc);
    await waitFor('the smoke reports', () => reports(proc, until).length > 0, 60000);
    assert.equal(await x.title(id), 'Lumivaro');
    await closeAndExpectExit(proc, id);
    return proc;
  } finally {
    proc.child.kill('SIGKILL');
  }
}

test('inside the web view: page, page-side API, served files, storage, origin', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));

  const first = await smokeRun(home);
  const [report] = reports(first, 'page');
  assert.ok(report, `no page report; output:\n${first.lines.join('\n')}\n${first.stderr}`);
  assert.equal(report.error, undefined);

  // The front end loaded on the application's own, secure origin.
  assert.deepEqual(report.page, {
    href: 'app://localhost/index.html',
    origin: 'app://localhost',
    secure: true,
    ready: true,
    title: 'Lumivaro',
    charset: 'UTF-8',
  });

  // The host's page style gives the window the system's generic families,
  // for the page's text and for canvas text alike.
  assert.deepEqual(report.fonts, { sans: 'sans-serif', mono: 'monospace', body: 'sans-serif', canvas: '11px sans-serif' });

  // One frozen global with invoke and listen; JSON replies keep their key
  // order; names the handler does not know reject with an Error.
  const { api } = report;
  assert.equal(api.frozen, true);
  assert.deepEqual(api.keys, ['invoke', 'listen']);
  assert.equal(api.survivesOverwrite, true);
  assert.deepEqual(api.echo, { keys: ['zulu', 'alpha', 'mike'], innerKeys: ['yankee', 'bravo'], equal: true });
  assert.deepEqual(api.unknown, { rejected: true, isError: true, message: 'Unknown command: no_such_command' });
  assert.equal(api.badName.rejected, true);
  assert.equal(api.cyclicArgs.rejected, true);
  // The diagnostic command answers through the same channel, keys in order.
  assert.equal(api.engineInfo.rejected, false, JSON.stringify(api.engineInfo));
  assert.deepEqual(api.engineInfo.keys, ['native', 'backend', 'realtimeCore', 'version']);
  assert.equal(api.engineInfo.value.version, version);
  assert.equal(api.dspProbe.rejected, false, JSON.stringify(api.dspProbe));
  assert.deepEqual(api.dspProbe.keys, ['sample_rate', 'frames', 'peak', 'rms']);
  assert.equal(api.dspProbe.value.frames, 4800);
  assert.ok(api.dspProbe.value.peak > 0 && api.dspProbe.value.peak <= 1, JSON.stringify(api.dspProbe.value));
  assert.equal(api.nearMiss.rejected, true, 'a name with a trailing blank must be declined');

  // Files come from the embedded table, found by the lookup rules. The
  // generated vendor files are compared with their sources byte for byte; the
  // page's own files may have been edited since the build, so for them the
  // lookup is checked: "/" and an unknown path both give the index page.
  const vendor = {
    '/vendor/basic-pitch-model/group1-shard1of1.bin': 'application/octet-stream',
    '/vendor/licenses/basic-pitch.txt': 'text/plain; charset=utf-8',
    '/vendor/licenses/Apache-2.0.txt': 'text/plain; charset=utf-8',
  };
  for (const [request, type] of Object.entries(vendor)) {
    const source = path.join(WEB, request);
    assert.deepEqual(report.fetched[request], { status: 200, type, size: fs.statSync(source).size, sha256: sha256(source) }, request);
  }
  const { fetched } = report;
  assert.equal(fetched['/'].type, 'text/html; charset=utf-8');
  assert.deepEqual(fetched['/no/such/file'], fetched['/']);
  assert.equal(fetched['/style.css?v=20261017-piano'].type, 'text/css; charset=utf-8');
  assert.equal(fetched['/app.js?v=20261017-piano'].type, 'text/javascript; charset=utf-8');
  for (const request of ['/', '/style.css?v=20261017-piano', '/app.js?v=20261017-piano']) {
    assert.equal(fetched[request].status, 200, request);
    assert.ok(fetched[request].size > 0, request);
  }
  assert.notEqual(fetched['/style.css?v=20261017-piano'].sha256, fetched['/'].sha256, 'the query must not fall back to the index');
  assert.notEqual(fetched['/app.js?v=20261017-piano'].sha256, fetched['/'].sha256, 'the query must not fall back to the index');

  // The page's Content-Security-Policy holds in this engine too, and a large
  // file opens through the import worker under it.
  assert.deepEqual(report.policy, { violations: ['script-src-elem'], inlineRan: false });
  assert.deepEqual(report.large, { opened: true, frames: [1500000], status: 'iso.lumivaro avattu. Tarkista mahdolliset yhteensopivuushuomiot.' });

  // Leaving the origin is refused: the page stayed and could report again.
  const [navigation] = reports(first, 'navigation');
  assert.deepEqual(navigation, {
    kind: 'navigation',
    before: 'app://localhost/index.html',
    after: 'app://localhost/index.html',
    openedWindow: false,
  });

  // Both saves arrived in the downloads folder; the second did not overwrite
  // the first.
  const downloads = path.join(home, 'Downloads');
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['Savutesti.lumivaro', 'smoke-save (1).txt', 'smoke-save.txt']);
  assert.deepEqual(
    fs.readdirSync(downloads).filter((f) => f.endsWith('.txt')).map((f) => fs.readFileSync(path.join(downloads, f), 'utf8')).sort(),
    ['Lumivaro 1 ääkköset\n', 'Lumivaro 2 ääkköset\n'],
  );
  // The project file the host confirmed is the saved project, and only then is it no longer marked changed.
  const [save] = reports(first, 'save');
  assert.deepEqual({ dirty: save.dirty, error: save.error, ok: save.storage.ok, autosave: save.autosave },
    { dirty: false, error: null, ok: true, autosave: 'Selainmuistiin tallennettu' });
  assert.equal(JSON.parse(fs.readFileSync(path.join(downloads, 'Savutesti.lumivaro'), 'utf8')).title, 'Savutesti');

  // IndexedDB lives in the user's data folder and survives a restart.
  assert.deepEqual(report.storage, { runs: 1 });
  assert.ok(fs.readdirSync(path.join(home, 'data', 'lumivaro')).length > 0, 'nothing stored under XDG_DATA_HOME/lumivaro');
  const second = await smokeRun(home);
  assert.deepEqual(reports(second, 'page')[0]?.storage, { runs: 2 });

  // The first run opened the demo and autosaved it under a new title; the
  // second run opened that project, restored from the same folder.
  assert.equal(report.opened.title, 'Ensimmäinen kierros');
  assert.deepEqual(reports(second, 'page')[0]?.opened, {
    title: 'Savutesti',
    status: 'Edellinen projekti palautettu tämän selaimen muistista.',
  });

  // The recorder and the studio chain run in this engine without
  // SharedArrayBuffer: a tone through the chain with drive 1 comes out nearly
  // square (crest factor about 1) on both sides, and the capture processor
  // on the wet tap takes the half second render, rounded up to a quantum.
  const [audio] = reports(first, 'audio');
  assert.ok(audio && !audio.error, `audio report: ${JSON.stringify(audio)}`);
  assert.equal(audio.audioWorklet, true);
  assert.ok(audio.render.peak > 0.9 && audio.render.crest < 1.15 && audio.render.sidesEqual, JSON.stringify(audio.render));
  assert.deepEqual(audio.take, { channels: 2, frames: 24064, peak: audio.render.peak });
});

test('a save into a folder that cannot be written leaves the project marked changed; a data folder that cannot be made is told to the page', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  // As root every folder is writable, so the folders are made impossible
  // instead: each path runs through a plain file.
  fs.writeFileSync(path.join(home, 'Downloads'), 'not a folder');
  fs.writeFileSync(path.join(home, 'blocked'), 'not a folder');
  const env = { ...cleanEnv(home, screen.display), XDG_DATA_HOME: path.join(home, 'blocked', 'data') };
  const proc = await smokeRun(home, { env });
  const [save] = reports(proc, 'save');
  assert.ok(save, proc.lines.join('\n'));
  assert.equal(save.dirty, true, 'a failed save must leave the project marked changed');
  assert.match(save.error, /^Tiedoston Savutesti\.lumivaro tallennus epäonnistui: ./);
  assert.equal(save.storage.ok, false);
  assert.equal(save.storage.folder, path.join(home, 'blocked', 'data', 'lumivaro'));
});

test('a relative XDG_DATA_HOME is ignored for the default data folder', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const env = { ...cleanEnv(home, screen.display), XDG_DATA_HOME: 'relative-data' };
  const proc = await smokeRun(home, { env, cwd: home, until: 'save' });
  const [save] = reports(proc, 'save');
  assert.equal(save.storage.folder, path.join(home, '.local', 'share', 'lumivaro'));
  assert.ok(fs.readdirSync(path.join(home, '.local', 'share', 'lumivaro')).length > 0);
  assert.equal(fs.existsSync(path.join(home, 'relative-data')), false);
});

test('without a display the host ends with the runtime failure message and status 101', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(HOST, cleanEnv(home, undefined));
  const exit = await proc.exited;
  assert.deepEqual(exit, { code: 101, signal: null });
  assert.match(proc.stderr, /^Lumivaro native runtime failed: .+$/m);
});
