// Start-up without the import waterfall: public/preload.js (written at build
// time by tools/preload.mjs) asks for every module of the page's static
// graph at once. A module the page loads at start-up but the list lacks would
// load one import level late again, so the list is checked against what the
// page really requests, and against the graph the tool reads now (a view
// added since the last build shows here until the build runs again).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { moduleGraph } from '../../tools/preload.mjs';

let s;
before(async () => {
  s = await launch();
});
after(() => s.close());

test('every module the page imports at start-up is preloaded, and the list is the current graph', async () => {
  const page = await s.context.newPage();
  const requested = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (url.origin === new URL(s.baseURL).origin && url.pathname.endsWith('.js')) requested.push(url.pathname.slice(1));
  });
  await page.goto(s.baseURL);
  await page.evaluate(() => window.lumivaroReady);
  const listed = await page.evaluate(() => [...document.querySelectorAll('link[rel=modulepreload]')].map((l) => new URL(l.href).pathname.slice(1)));
  await page.close();

  const graph = await moduleGraph();
  assert.deepEqual(listed, graph, 'public/preload.js is stale: run make (or node tools/preload.mjs)');
  const missing = requested.filter((p) => p !== 'preload.js' && p !== 'app.js' && !p.startsWith('vendor/') && !listed.includes(p));
  assert.deepEqual(missing, [], 'modules requested at start-up without a preload hint');
  assert.ok(listed.includes('app/shell.js') && listed.includes('audio/engine.js') && listed.includes('model/records.js'));
});

test('after start-up the drum frames and the reverb impulse are made while the page is idle, with no audio context', async () => {
  const page = await s.open('/');
  const r = await page.evaluate(async () => {
    const F = await import('/audio/frames.js');
    const A = await import('/audio.js');
    const all = () => [48000, 44100].every((rate) => F.hasFrames('reverb', rate) && A.DRUM_NAMES.every((n) => F.hasFrames('drum:' + n, rate)));
    const t0 = performance.now();
    while (!all() && performance.now() - t0 < 20000) await new Promise((res) => setTimeout(res, 50));
    return { all: all(), context: window.Lumivaro.engine.hasContext };
  });
  await page.close();
  assert.equal(r.all, true, 'every drum and the impulse at both likely rates');
  assert.equal(r.context, false, 'preparing opens no audio device');
});
