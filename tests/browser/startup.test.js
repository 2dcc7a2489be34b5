// Start-up from the served tree (tools/web.mjs): the page loads its bundled
// entry and a few chunks, each named in preload.js so that all are asked for
// at once. A file the page loads at start but the list lacks would load one
// import level late; a module source loaded at start would mean the bundle
// is bypassed. The list is also checked against the bundle the tool makes
// now (a view added since the last build shows here until the build runs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { bundle } from '../../tools/web.mjs';
import { moduleGraph } from '../../tools/preload.mjs';

let s;
before(async () => {
  s = await launch();
});
after(() => s.close());

test('the page starts from the bundle: a few preloaded files, none of them a module source', async () => {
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

  const { startChunks } = await bundle();
  assert.deepEqual(listed, startChunks, 'build/web/preload.js is stale: run make (or node tools/web.mjs)');
  const atStart = requested.filter((p) => !p.startsWith('vendor/'));
  const unexpected = atStart.filter((p) => p !== 'preload.js' && p !== 'app.js' && !listed.includes(p));
  assert.deepEqual(unexpected, [], 'files requested at start-up that are neither the entry nor a preloaded chunk');
  const graph = await moduleGraph();
  assert.ok(graph.includes('app/shell.js') && graph.length > 40, `the sources' graph as read (${graph.length} modules)`);
  assert.ok(atStart.length < graph.length / 3, `${atStart.length} files at start for a graph of ${graph.length} modules`);
});

test("a module imported by URL beside the page is the page's own instance", async () => {
  const page = await s.open('/');
  const same = await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    const audio = await import('/audio.js');
    return {
      project: shell.state.p === window.Lumivaro.project,
      engine: shell.state.engine === window.Lumivaro.engine,
      // The engine was made by the page's copy of the audio module.
      engineClass: window.Lumivaro.engine instanceof audio.AudioEngine,
    };
  });
  await page.close();
  assert.deepEqual(same, { project: true, engine: true, engineClass: true });
});

// The frames module imported here must be the page's copy for this to see its cache.
test('after start-up the drum frames and the reverb impulse are made while the page is idle, with no audio context', async () => {
  const page = await s.open('/');
  const r = await page.evaluate(async () => {
    const F = await import('/audio/frames.js');
    const A = await import('/audio.js');
    const all = () => [48000, 44100].every((rate) => F.hasFrames('reverb', rate) && A.DRUM_NAMES.every((n) => F.hasFrames('drum:' + n, rate)));
    const t0 = performance.now();
    while (!all() && performance.now() - t0 < 20000) await new Promise((res) => setTimeout(res, 50));
    // Made a step per idle period, the impulse is the one made in one piece.
    const same = [48000, 44100].every((rate) => {
      const stepped = F.framesFor('reverb', rate, () => null);
      const whole = A.reverbImpulseData(rate);
      return whole.every((c, k) => c.length === stepped[k].length && c.every((x, i) => x === stepped[k][i]));
    });
    return { all: all(), context: window.Lumivaro.engine.hasContext, same };
  });
  await page.close();
  assert.equal(r.all, true, 'every drum and the impulse at both likely rates');
  assert.equal(r.same, true, 'the impulse made in steps is the impulse');
  assert.equal(r.context, false, 'preparing opens no audio device');
});
