// The original player: the module renderer worker with libopenmpt's real web
// build, and the "ALKUPERÄINEN MOD / MED" box driving it on the page. Real
// MOD and MED files come from ../shared/data, whose oracles hold the
// durations and titles that libopenmpt itself reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, DATA } from './harness.js';

const hasData = fs.existsSync(path.join(DATA, 'manifest.json'));
const NO_DATA = `real test files are missing (${DATA})`;
const file = (rel) => path.join(DATA, rel);
const oracle = (rel) => JSON.parse(fs.readFileSync(file(rel) + '.oracle.json', 'utf8')).libopenmpt;

const TEXT = {
  noSourceName: 'Avaa moduuli yläreunan Avaa-painikkeesta.',
  notRecognised: 'libopenmpt ei tunnistanut moduulia.',
  noLibrary: 'libopenmpt ei latautunut.',
  tooLarge: 'Moduulin kokoraja on 64 Mt.',
  tooLong: 'Alkuperäissoittimen enimmäispituus on 10 minuuttia.',
  aborted: 'Keskeytetty',
  ended: 'Toisto päättyi',
};

const clock = (t) => `${String(Math.floor(t / 60)).padStart(2, '0')}:${String(Math.floor(t % 60)).padStart(2, '0')}`;

let s;
before(async () => {
  // The player reports its failures on the status line; the shell logs
  // nothing for them, but libopenmpt's own diagnostics may reach the console.
  s = await launch({ allowErrors: [/libopenmpt/, /Tiedosto ei ole projekti/] });
});
after(async () => {
  await s.close();
});

// A fresh page for one test, closed afterwards whatever happened.
async function onPage(fn, options) {
  const page = await s.open('/', options);
  try {
    await fn(page);
  } finally {
    await page.close();
  }
}

// ---- the worker ------------------------------------------------------------------

// Runs one request through a fresh worker and sums up what came back. The
// channels stay in the page; only their lengths and peaks cross over.
async function render(page, bytes) {
  return page.evaluate(async (input) => {
    const data = input.b64 !== undefined ? Uint8Array.from(atob(input.b64), (c) => c.charCodeAt(0)) : await window.__build(input.build);
    const worker = new Worker('/legacy-worker.js');
    const progress = [];
    const reply = await new Promise((resolve) => {
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') progress.push(e.data.value);
        else resolve(e.data);
      };
      worker.onerror = (e) => resolve({ type: 'workererror', message: e.message });
      worker.postMessage({ bytes: data.buffer }, [data.buffer]);
    });
    // Exactly one final reply: nothing may follow it.
    const late = await new Promise((resolve) => {
      worker.onmessage = (e) => resolve(e.data.type);
      setTimeout(() => resolve(null), 150);
    });
    worker.terminate();
    const out = { type: reply.type, message: reply.message, progress, late, sent: data.byteLength };
    if (reply.type === 'done') {
      const [l, r] = reply.channels;
      let peak = 0;
      for (let k = 0; k < l.length; k++) peak = Math.max(peak, Math.abs(l[k]), Math.abs(r[k]));
      Object.assign(out, { frames: [l.length, r.length], rate: reply.rate, duration: reply.duration, title: reply.title, peak });
    }
    return out;
  }, bytes);
}

const b64 = (rel) => ({ b64: fs.readFileSync(file(rel)).toString('base64') });

test('the worker renders real MOD and MED files as long as libopenmpt says, with their titles', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    for (const rel of ['mod/ironseed-data__AARD.MOD', 'mod/corpus-m__crystals.mod', 'med/corpus-top__reverse_mmd3.med', 'med/corpus-top__hold.med']) {
      const want = oracle(rel);
      const got = await render(page, b64(rel));
      assert.equal(got.type, 'done', `${rel}: ${got.message}`);
      assert.equal(got.rate, 32000, rel);
      assert.equal(got.frames[0], got.frames[1], rel);
      assert.equal(got.duration, got.frames[0] / 32000, rel);
      // The song plus the short tail libopenmpt renders after its last row;
      // never beyond the capacity of the reported duration plus 4 s.
      assert.ok(got.duration >= want.duration_seconds && got.duration < want.duration_seconds + 0.25, `${rel}: ${got.duration} s, libopenmpt says ${want.duration_seconds} s`);
      assert.equal(got.title, want.metadata.title, rel);
      assert.ok(got.peak > 0.01, `${rel} rendered silence`);
      assert.equal(got.sent, 0, `${rel}: the request's bytes were moved, not copied`);
      assert.equal(got.late, null, `${rel}: a reply followed the final one`);
      // One progress reply per 65536 frames, rising, never above 1.
      assert.equal(got.progress.length, Math.floor(got.frames[0] / 65536), rel);
      for (let k = 0; k < got.progress.length; k++) {
        assert.ok(got.progress[k] > (k ? got.progress[k - 1] : 0) && got.progress[k] <= 1, `${rel}: progress ${got.progress}`);
      }
    }
  }, { ready: false }));

test('the worker refuses damaged, oversized and overlong modules with their messages', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    await page.evaluate(() => {
      window.__build = async (kind) => {
        if (kind === 'huge') return new Uint8Array(64 * 1024 * 1024 + 1);
        // 600.625 s: 248 rows of 2.421875 s each (tempo 32, speed 31): three
        // whole patterns and a fourth broken off after its row 55.
        const M = await import('/model.js');
        const { exportMOD } = await import('/formats.js');
        const p = M.emptyProject();
        Object.assign(p, { timing: 'classic', bpm: 32, speed: 31, instruments: [null] });
        p.channels = p.channels.slice(0, 4);
        p.patterns = [M.pattern(64, 4, 'A'), M.pattern(64, 4, 'B')];
        p.patterns[1].cells[55][1] = { fx: 'D00' };
        p.order = [0, 0, 0, 1];
        return exportMOD(p);
      };
    });
    const cases = [
      ['libopenmpt refuses the file', b64('mod/corpus-f__load_flt_umr.mod'), TEXT.notRecognised],
      ['five bytes of a MED header', b64('med/corpus-f__load_mmd0_truncated.med'), TEXT.notRecognised],
      ['empty file', { b64: '' }, TEXT.notRecognised],
      ['one byte above 64 MiB', { build: 'huge' }, TEXT.tooLarge],
      ['600.625 s at the slowest tempo and speed', { build: 'long' }, TEXT.tooLong],
      ['a real module of 820 s', b64('mod/corpus-p__nebulos.mod'), TEXT.tooLong],
    ];
    for (const [name, input, message] of cases) {
      const got = await render(page, input);
      assert.deepEqual([got.type, got.message, got.late], ['error', message, null], name);
    }
  }, { ready: false }));

test('a worker whose library does not load fails the request with the load sentence', () =>
  onPage(async (page) => {
    await page.route('**/vendor/libopenmpt/libopenmpt.js', (route) => route.fulfill({ status: 404, body: '' }));
    const got = await render(page, { b64: 'AAAA' });
    // The platform's own words for the failed load stay in the console.
    assert.deepEqual([got.type, got.message], ['error', TEXT.noLibrary]);
  }, { ready: false }));

// ---- the box on the page ---------------------------------------------------------------

// The loudest sample at the master output over a short window.
function level(page, ms = 300) {
  return page.evaluate(async (ms) => {
    const engine = window.Lumivaro.engine;
    const buf = new Float32Array(1024);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      peak = Math.max(peak, engine.meterLevel(buf));
      await new Promise((r) => setTimeout(r, 15));
    }
    return peak;
  }, ms);
}

const box = (page) =>
  page.evaluate(() => ({
    name: document.getElementById('sourceName').textContent,
    disabled: document.getElementById('playOriginal').disabled,
    progress: document.getElementById('originalProgress').textContent,
    status: document.getElementById('status').textContent,
    error: document.getElementById('status').classList.contains('error'),
  }));

async function openModule(page, rel) {
  await page.setInputFiles('#projectFile', file(rel));
  await page.waitForFunction((name) => window.Lumivaro.project.source && window.Lumivaro.project.source.name === name, path.basename(rel));
  await page.click('.tabs [data-view="recording"]');
}

const progressIs = (page, re) =>
  page.waitForFunction((src) => new RegExp(src).test(document.getElementById('originalProgress').textContent), re.source, { timeout: 20000 });

test('without a Source the button is disabled and the operation is refused', () =>
  onPage(async (page) => {
    const seen = await box(page);
    assert.deepEqual([seen.name, seen.disabled, seen.progress], [TEXT.noSourceName, true, '']);
    const refusal = await page.evaluate(() => window.Lumivaro.playOriginal().then(() => 'played', (e) => e.code));
    assert.equal(refusal, 'noSource');
    assert.equal(await page.evaluate(() => window.Lumivaro.engine.hasContext), false, 'no audio context was started');
  }));

test('a real MOD plays at the master level, unaffected by channel mutes, and the project stays as it was', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    const rel = 'mod/ironseed-data__AARD.MOD';
    const want = oracle(rel);
    await openModule(page, rel);
    assert.deepEqual(await box(page).then((b) => [b.name, b.disabled]), [path.basename(rel), false]);
    const before = await page.evaluate(() => JSON.stringify(window.Lumivaro.project.patterns));
    await page.click('#playOriginal');
    await progressIs(page, /^Toistetaan/);
    const seen = await box(page);
    assert.equal(seen.progress, `Toistetaan · ${clock(want.duration_seconds)} · ${want.metadata.title}`);
    assert.equal(await page.evaluate(() => JSON.stringify(window.Lumivaro.project.patterns)), before);

    const setMaster = (v) =>
      page.evaluate((v) => {
        const el = document.getElementById('master');
        el.value = String(v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, v);
    await setMaster(1);
    const full = await level(page);
    assert.ok(full > 0.05, `rendition is audible at the master output (${full})`);
    await setMaster(0);
    await page.waitForTimeout(150);
    const silent = await level(page);
    assert.ok(silent < 0.002, `master at 0 silences the rendition (${silent})`);
    await setMaster(1);
    await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.commit((p) => p.channels.forEach((c) => (c.mute = true)));
    });
    await page.waitForTimeout(150);
    const muted = await level(page);
    assert.ok(muted > 0.05, `channel mutes leave the rendition alone (${muted})`);

    await page.click('#stopOriginal');
    await page.waitForTimeout(150);
    assert.ok((await level(page)) < 0.002, 'the stop button silences the rendition');
    assert.equal((await box(page)).progress, 'Pysäytetty', 'a stopped rendition no longer claims its time');
  }));

test('stopping while rendering shows "Keskeytetty" and nothing plays afterwards', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    await openModule(page, 'med/corpus-m__memories_of_anna.mmd1');
    let started = 0;
    page.on('worker', () => started++);
    // A stop while the audio context is still starting: no worker may follow.
    await page.evaluate(() => {
      document.getElementById('playOriginal').click();
      document.getElementById('stopOriginal').click();
    });
    await page.waitForTimeout(500);
    assert.deepEqual([started, (await box(page)).progress], [0, TEXT.aborted]);
    // The stop comes the moment the worker has been started, long before the
    // library in it can have loaded, let alone rendered 416 s.
    await page.evaluate(() => {
      const el = document.getElementById('originalProgress');
      new MutationObserver((_, obs) => {
        if (el.textContent.startsWith('Valmistellaan')) {
          obs.disconnect();
          document.getElementById('stopOriginal').click();
        }
      }).observe(el, { childList: true, characterData: true, subtree: true });
      document.getElementById('playOriginal').click();
    });
    await progressIs(page, /^Keskeytetty$/);
    await page.waitForTimeout(2500);
    // The worker was ended; the text stays.
    assert.deepEqual([page.workers().length, (await box(page)).progress], [0, TEXT.aborted]);
    assert.ok((await level(page)) < 0.002, 'nothing plays after the stop');
  }));

test('a module neither importer reads plays; a short one ends with "Toisto päättyi"', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    // A three-channel TakeTracker file: kept as a source-only project.
    const rel = 'mod/corpus-top__TDZ3.MOD';
    await openModule(page, rel);
    const project = await page.evaluate(() => ({ warnings: window.Lumivaro.project.warnings, notes: window.Lumivaro.project.patterns.flatMap((p) => p.cells.flat()).filter((c) => c && c.n != null).length }));
    assert.equal(project.notes, 0, 'the editor holds nothing of the file');
    assert.ok(project.warnings.some((w) => w.startsWith('Muokattava')), project.warnings.join(' | '));
    await page.click('#playOriginal');
    await progressIs(page, /^Toistetaan/);
    assert.equal((await box(page)).progress, `Toistetaan · ${clock(oracle(rel).duration_seconds)} · ${oracle(rel).metadata.title}`);
    assert.ok((await level(page)) > 0.02, 'the source-only module is heard');

    // Half a second of music: the rendition ends by itself.
    const short = 'mod/corpus-f__load_mod_shift_base_finetune.mod';
    await openModule(page, short);
    assert.equal((await box(page)).progress, '', 'another file clears the last rendition\'s line');
    await page.click('#playOriginal');
    await progressIs(page, /^Toisto päättyi$/);
    assert.equal(page.workers().length, 0, 'the worker ended with its reply');
  }));

test('failures show on the player and the status line; a failing worker script on the status line', { skip: !hasData && NO_DATA }, () =>
  onPage(async (page) => {
    // A damaged file that nothing reads is refused when it is opened; one
    // kept as the project's source all the same (an older save may hold
    // one) fails in the player.
    const rel = 'mod/corpus-f__load_flt_umr.mod';
    await page.setInputFiles('#projectFile', file(rel));
    await page.waitForFunction(() => document.getElementById('status').dataset.code === 'notSong');
    await page.evaluate(async (b64) => {
      const p = (await import('/model.js')).emptyProject();
      p.source = { name: 'rikki.mod', bytes: Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)) };
      window.Lumivaro.replaceProject(p);
    }, fs.readFileSync(file(rel)).toString('base64'));
    await page.click('.tabs [data-view="recording"]');
    const before = await page.evaluate(() => JSON.stringify(window.Lumivaro.project));
    await page.click('#playOriginal');
    await progressIs(page, /^libopenmpt/);
    const seen = await box(page);
    assert.deepEqual([seen.progress, seen.status, seen.error], [TEXT.notRecognised, TEXT.notRecognised, true]);
    assert.equal(await page.evaluate(() => JSON.stringify(window.Lumivaro.project)), before, 'the project is untouched');
    assert.equal(page.workers().length, 0, 'the failed worker was ended');

    await page.route('**/legacy-worker.js', (route) => route.fulfill({ contentType: 'text/javascript', body: "throw new Error('rikki');" }));
    await page.click('#playOriginal');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Alkuperäissoitin: '));
    const broken = await box(page);
    // The engine's words for the failed script stay in the console.
    assert.equal(broken.status, 'Alkuperäissoitin: renderöinti keskeytyi odottamatta.');
    assert.equal(broken.error, true);
    assert.equal(broken.progress, 'Valmistellaan alkuperäistoistoa…', 'the player keeps its last text');
    assert.equal(page.workers().length, 0, 'the failed worker was ended');
  }));
