// The Debian package that `make deb` writes into public/downloads/: lintian
// finds no errors, it holds the expected files and dependencies, and the
// executable it installs opens the window with the page. Skipped when the
// package has not been built.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { PUBLIC, cleanEnv, launch, makeHome, removeHome, startDisplay, waitFor, x11 } from './display.js';
import { version, archives } from '../../tools/release.mjs';

const run = promisify(execFile);
const DEB = path.join(PUBLIC, 'downloads', archives.linuxDeb);
const skip = fs.existsSync(DEB) ? false : `${archives.linuxDeb} has not been built (make deb)`;
const ICON_SIZES = [16, 24, 32, 48, 64, 256];

let unpacked;
before(async () => {
  if (skip) return;
  unpacked = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-deb-'));
  await run('dpkg-deb', ['-x', DEB, unpacked]);
});
after(() => unpacked && fs.rmSync(unpacked, { recursive: true, force: true }));

test('lintian reports no errors', { skip, timeout: 300000 }, async (t) => {
  // --fail-on error: warnings and notes are printed but do not fail it.
  const result = await run('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', DEB]).catch((e) => e);
  const tags = `${result.stdout}`.split('\n').filter((l) => /^[EWIPX]: /.test(l));
  t.diagnostic(tags.length ? tags.join('\n') : 'lintian: no tags');
  assert.deepEqual(tags.filter((l) => l.startsWith('E: ')), []);
  assert.equal(result.code ?? 0, 0, `${result.stderr}`);
});

test('the package holds the program, its desktop entry, icons and licences, and needs GTK 3 and WebKitGTK 4.1', { skip }, async (t) => {
  const field = async (name) => (await run('dpkg-deb', ['-f', DEB, name])).stdout.trim();
  assert.equal(await field('Package'), 'lumivaro');
  assert.equal(await field('Version'), version.replace('-', '~'));
  assert.equal(await field('Architecture'), 'amd64');
  const depends = (await field('Depends')).split(/,\s*/).map((d) => d.split(' ')[0]);
  for (const d of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libc6']) assert.ok(depends.includes(d), `${d} missing from ${depends}`);

  const listing = (await run('dpkg-deb', ['-c', DEB])).stdout.split('\n').filter((l) => l && !l.startsWith('d'));
  const files = listing.map((l) => l.slice(l.indexOf('./') + 2)).sort();
  const licenses = fs.readdirSync(path.join(PUBLIC, 'vendor/licenses'), { recursive: true })
    .filter((f) => fs.statSync(path.join(PUBLIC, 'vendor/licenses', f)).isFile())
    .map((f) => `usr/share/doc/lumivaro/licenses/${f}`);
  const expected = [
    'usr/bin/lumivaro',
    'usr/share/applications/fi.lumivaro.Lumivaro.desktop',
    ...ICON_SIZES.map((s) => `usr/share/icons/hicolor/${s}x${s}/apps/fi.lumivaro.Lumivaro.png`),
    'usr/share/man/man1/lumivaro.1.gz',
    'usr/share/doc/lumivaro/changelog.gz',
    'usr/share/doc/lumivaro/copyright',
    ...licenses,
  ].sort();
  assert.deepEqual(files, expected);
  assert.match(listing.find((l) => l.endsWith('./usr/bin/lumivaro')), /^-rwxr-xr-x root\/root /);

  const entry = fs.readFileSync(path.join(unpacked, 'usr/share/applications/fi.lumivaro.Lumivaro.desktop'), 'utf8');
  assert.match(entry, /^Exec=lumivaro$/m);
  assert.match(entry, /^Icon=fi\.lumivaro\.Lumivaro$/m);
  // The desktop entry as the target distribution's own validator reads it.
  const checked = await run('desktop-file-validate', [path.join(unpacked, 'usr/share/applications/fi.lumivaro.Lumivaro.desktop')]).catch((e) => e);
  assert.equal(`${checked.stdout}${checked.stderr}`.trim(), '', 'desktop-file-validate reports nothing');
  const size = fs.statSync(DEB).size;
  t.diagnostic(`${archives.linuxDeb}: ${(size / 1048576).toFixed(1)} MiB`);
});

test('the installed executable opens the window with the page', { skip, timeout: 120000 }, async (t) => {
  const screen = await startDisplay();
  t.after(() => screen.stop());
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(path.join(unpacked, 'usr/bin/lumivaro'), cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const x = x11(screen.display);
  const [id] = await waitFor('the window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  assert.equal(await x.title(id), 'Lumivaro');
  // The page paints asynchronously: wait until the window shows more than a
  // plain background.
  const image = await waitFor('a rendered page', async () => {
    const s = await x.screenshot(id, path.join(home, 'window.png'));
    return s.colours >= 64 ? s : undefined;
  });
  assert.equal(image.width, 1440);
});
