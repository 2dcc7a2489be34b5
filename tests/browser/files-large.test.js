// Opening a large file through the real file input: the import worker reads
// and parses it while the page keeps answering, the status line shows how far
// it has come, and Escape or the stop button ends the open with the current
// project untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from './harness.js';
import { demoProject, encodeProject, validateProject } from '../../public/model.js';
import { openBytes, writeMIDI } from '../../public/formats.js';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-large-'));
let s;

before(async () => {
  s = await launch();
});
after(async () => {
  fs.rmSync(tmp, { recursive: true, force: true });
  await s.close();
});

// A project file of the demo song with `count` mono samples of `frames`
// frames each (a quiet ramp), written to a temporary file.
function largeProject(name, count, frames) {
  const p = demoProject();
  p.title = name;
  for (let k = 0; k < count; k++) {
    const ch = new Float32Array(frames);
    for (let i = 0; i < frames; i++) ch[i] = ((i % 2000) / 2000 - 0.5) * 0.1;
    p.samples.push({ id: 'big-' + k, name: 'Iso ' + k, rate: 44100, channels: [ch] });
  }
  const file = path.join(tmp, name + '.lumivaro');
  fs.writeFileSync(file, encodeProject(validateProject(p)));
  return file;
}

// Records every long task of the page thread and every text of the status line.
async function watchPage(page) {
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: 'longtask' });
    window.__statuses = [];
    const el = document.getElementById('status');
    new MutationObserver(() => window.__statuses.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
}

const status = (page) => page.evaluate(() => ({ text: document.getElementById('status').textContent, error: document.getElementById('status').classList.contains('error') }));

test('a large project file opens in the worker while the page keeps answering', { timeout: 180000 }, async (t) => {
  const file = largeProject('iso-kappale', 6, 1500000); // 36 MB of audio, 48 MB of text
  const page = await s.open('/');
  await watchPage(page);
  await page.setInputFiles('#projectFile', file);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('avattu'), null, { timeout: 120000 });
  const seen = await page.evaluate(() => ({
    tasks: window.__longTasks,
    statuses: window.__statuses,
    samples: window.Lumivaro.project.samples.map((x) => x.channels[0].length),
    title: window.Lumivaro.project.title,
  }));
  assert.equal(seen.title, 'iso-kappale');
  assert.deepEqual(seen.samples, new Array(6).fill(1500000));
  const progress = seen.statuses.filter((t) => /^Avataan iso-kappale\.lumivaro… \d+ %$/.test(t));
  assert.ok(progress.length >= 3, `progress shown: ${seen.statuses.join(' | ')}`);
  const longest = Math.max(0, ...seen.tasks);
  t.diagnostic(`${progress.length} progress reports; longest task of the page thread ${Math.round(longest)} ms`);
  assert.ok(longest < 200, `the page thread was blocked for ${longest} ms`);
});

test('a MIDI file opened in the worker becomes the same project as the same import on the page', { timeout: 180000 }, async () => {
  // Four channels of notes on every sixteenth: enough for the project to
  // cross in many parts, and over the size the page opens by itself.
  const notes = Array.from({ length: 48000 }, (_, k) => ({ midi: 40 + ((k * 7) % 40), start: Math.floor(k / 4) * 0.125, duration: 0.1 + (k % 3) * 0.05, velocity: 0.5 + (k % 5) * 0.1, channel: k % 4 }));
  const bytes = writeMIDI(notes, 120);
  const file = path.join(tmp, 'tiheä.mid');
  fs.writeFileSync(file, bytes);
  const expected = openBytes('midi', bytes, 'tiheä.mid').project;
  const page = await s.open('/');
  const workers = [];
  page.on('worker', (w) => workers.push(new URL(w.url()).pathname));
  await page.setInputFiles('#projectFile', file);
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('avattu'), null, { timeout: 120000 });
  const text = await page.evaluate(async () => (await import('/model.js')).encodeProject(window.Lumivaro.project));
  assert.deepEqual(workers, ['/import-worker.js']);
  assert.ok(expected.patterns.length > 16, `${expected.patterns.length} patterns`);
  assert.equal(text, encodeProject(validateProject(expected)));
});

test('Escape and the stop button end an open that is still running', { timeout: 180000 }, async () => {
  const file = largeProject('keskeytys', 12, 2000000); // 96 MB of audio, 128 MB of text
  const page = await s.open('/');
  const title = await page.evaluate(() => window.Lumivaro.project.title);
  for (const stop of [() => page.keyboard.press('Escape'), () => page.click('#stop')]) {
    await watchPage(page);
    await page.setInputFiles('#projectFile', file);
    await page.waitForFunction(() => /^Avataan /.test(document.getElementById('status').textContent));
    await stop();
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Tiedoston avaaminen keskeytettiin.');
    // Nothing that the ended worker might still send changes the page afterwards.
    await page.waitForTimeout(1500);
    assert.deepEqual(await status(page), { text: 'Tiedoston avaaminen keskeytettiin.', error: false });
    assert.equal(await page.evaluate(() => window.Lumivaro.project.title), title);
    // The chooser is ready for the same file again.
    assert.equal(await page.evaluate(() => document.getElementById('projectFile').value), '');
  }
});
