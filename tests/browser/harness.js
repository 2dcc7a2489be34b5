// Shared harness of the browser suites: one static server on a free port and
// Debian's Chromium through playwright-core on a fresh profile. Any uncaught
// page error or console error is collected and fails the test in `close`.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test as nodeTest } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from '../../scripts/static-server.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PUBLIC = path.join(ROOT, 'public');
// The tree the suites serve: public/ with the page bundled (tools/web.mjs),
// as the desktop host serves it.
export const WEB = path.join(ROOT, 'build', 'web');
export const DATA = path.resolve(ROOT, '..', 'shared', 'data');

// Why a test that needs the shared data is skipped on a checkout without it.
export const NO_DATA = 'needs ../shared/data beside the checkout';

// For suites built on a file of the shared data (a recording that the fake
// capture device plays): `test` runs them when the file is there and skips
// them with NO_DATA when it is not; `present` tells the set-up whether to start.
export function dataTests(file) {
  const present = fs.existsSync(file);
  return { present, test: present ? nodeTest : (name, fn) => nodeTest(name, { skip: NO_DATA }, fn) };
}

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// A console error a test expects, matched as the literal text the page
// writes (a refusal's sentence, taken from the page's own table).
export const consoleText = (text) => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));

// What the status line shows of a failure: the code it left there and the
// colour the text is drawn in.
export function statusRefusal(page) {
  return page.evaluate(() => {
    const el = document.getElementById('status');
    return { code: el.dataset.code, colour: getComputedStyle(el).color };
  });
}

// Starts the server and a browser. Options:
//   fakeAudioFile: a WAV file that Chromium plays as the microphone
//   initScript:    a function or source run before every page script
//   allowErrors:   regular expressions of console errors a test expects
export async function launch({ fakeAudioFile, initScript, allowErrors = [], viewport } = {}) {
  if (!fs.existsSync(path.join(WEB, 'index.html'))) throw new Error(`${WEB} is missing: run make (or node tools/web.mjs)`);
  const server = await startServer({ root: WEB, port: 0 });
  const baseURL = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-chromium-'));
  const args = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--no-first-run',
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
  ];
  if (fakeAudioFile) args.push(`--use-file-for-fake-audio-capture=${fakeAudioFile}`);
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      viewport: viewport || { width: 1440, height: 920 },
      acceptDownloads: true,
      baseURL,
    });
  } catch (e) {
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  if (initScript) await context.addInitScript(initScript);
  const errors = [];
  const watch = (page) => {
    page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() !== 'error') return;
      const text = m.text();
      if (!allowErrors.some((re) => re.test(text))) errors.push(`console error: ${text}`);
    });
  };
  context.on('page', watch);
  context.pages().forEach(watch);

  const session = {
    baseURL,
    context,
    profile,
    errors,
    // Opens the page (index.html by default) and waits for `lumivaroReady`.
    async open(url = '/', { ready = true } = {}) {
      const page = context.pages().find((p) => p.url() === 'about:blank') || (await context.newPage());
      await page.goto(new URL(url, baseURL).href);
      if (ready) await page.evaluate(() => window.lumivaroReady);
      return page;
    },
    // Closes everything and throws when the page reported an error.
    async close() {
      await context.close().catch(() => {});
      await new Promise((r) => server.close(r));
      fs.rmSync(profile, { recursive: true, force: true });
      if (errors.length) throw new Error('The page reported errors:\n' + errors.join('\n'));
    },
  };
  return session;
}
