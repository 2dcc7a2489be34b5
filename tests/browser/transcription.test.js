// Transcription driven through the notation panel's controls in Chromium:
// the real worker, the real Basic Pitch model on the WebAssembly back end and
// the rendered clips of ../shared/data/transcription with their truth files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, DATA } from './harness.js';
import { evalClips, readWav, scoreNotes } from '../unit/notation-audio.js';

const CLIPS = path.join(DATA, 'transcription');
const POLY = 'poly_piano_chords_110bpm';
const MONO = 'mono_flute_120bpm';
const DONE = 'Nuotinnus valmis tarkistettavaksi. Aika alkaa valitun alueen alusta.';
const COUNT = ' nuottia · tarkista sävelkorkeudet, rytmi ja tauot';
const skip = fs.existsSync(CLIPS) ? false : `${CLIPS} not found`;

// Every worker the page starts is watched (window.__started): the replies it
// delivered to the page and whether it was terminated. Those given an
// analysis are listed in window.__workers from then on; the page starts the
// next analysis's worker ahead of time.
function watchWorkers() {
  window.__workers = [];
  window.__started = [];
  const Native = window.Worker;
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      const log = { replies: [], terminated: false };
      window.__started.push(log);
      this.addEventListener('message', (e) => log.replies.push(e.data));
      this.__log = log;
    }

    postMessage(message, ...rest) {
      if (message && message.pcm && !window.__workers.includes(this.__log)) window.__workers.push(this.__log);
      super.postMessage(message, ...rest);
    }

    terminate() {
      this.__log.terminated = true;
      super.terminate();
    }
  };
}

let s;
let page;
before(async () => {
  s = await launch({
    initScript: watchWorkers,
    // Refusals and failures this suite provokes are also written to the console.
    allowErrors: [
      /Valitse 0,1–\d+ sekunnin pituinen alue\./, /Analyysi on jo käynnissä\./, /Avaa tai äänitä ensin/,
      /Basic Pitch -mallin lataus epäonnistui/, /Analyysi epäonnistui: /, /Failed to load resource/,
    ],
  });
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

const clip = (name) => JSON.parse(fs.readFileSync(path.join(CLIPS, `${name}.truth.json`), 'utf8'));

function wavSample(name, rate) {
  const { pcm } = readWav(path.join(CLIPS, `${name}.${rate}.wav`));
  return { name, rate, b64: Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength).toString('base64') };
}

// A fresh project holding the given samples ({name, rate, b64} or a quiet
// tone {name, rate, seconds}), the notation view shown and the range reset.
async function project(samples, { mode = 'mono', transcription = [] } = {}) {
  await page.evaluate(async ({ samples, mode, transcription }) => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    p.samples = samples.map((x, i) => {
      let data;
      if (x.b64) {
        const bytes = Uint8Array.from(atob(x.b64), (c) => c.charCodeAt(0));
        data = new Float32Array(bytes.buffer);
      } else {
        data = new Float32Array(Math.round(x.seconds * x.rate));
        for (let k = 0; k < data.length; k++) data[k] = 0.2 * Math.sin((2 * Math.PI * 440 * k) / x.rate);
      }
      return { id: 'sample-' + i, name: x.name, rate: x.rate, channels: [data] };
    });
    p.transcription = transcription;
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('notation');
    document.getElementById('transcribeMode').value = mode;
    document.getElementById('transcribeMode').dispatchEvent(new Event('change'));
    document.getElementById('status').textContent = '';
    window.__workers.length = 0;
  }, { samples, mode, transcription });
}

function controls() {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const st = $('status');
    return {
      transcribe: $('transcribe').disabled,
      cancel: $('cancelTranscribe').disabled,
      start: $('transcribeStart').value,
      end: $('transcribeEnd').value,
      progress: $('transcribeProgress').value,
      note: $('transcribeStatus').textContent,
      status: st.textContent,
      error: st.classList.contains('error'),
      code: st.dataset.code,
      notes: Lumivaro.project.transcription,
      workers: window.__workers.map((w) => ({ types: w.replies.map((r) => r.type), terminated: w.terminated })),
    };
  });
}

const setRange = (start, end) => page.evaluate(([a, b]) => {
  document.getElementById('transcribeStart').value = a;
  document.getElementById('transcribeEnd').value = b;
}, [start, end]);

// Waits until the notation status shows an outcome (the status is emptied
// before a start, so that an earlier outcome does not count).
const clearOutcome = () => page.evaluate(() => { document.getElementById('transcribeStatus').textContent = ''; });
const outcome = () => page.waitForFunction(() => {
  const text = document.getElementById('transcribeStatus').textContent;
  return text !== '' && !text.endsWith('…');
}, null, { timeout: 240000 });

// Clicks the button and waits for the outcome.
async function transcribe() {
  await clearOutcome();
  await page.click('#transcribe');
  await outcome();
  return controls();
}

// Starts a polyphonic run and waits until the worker has reported progress.
async function startPoly() {
  await page.click('#transcribe');
  await page.waitForFunction(() => window.__workers[0] && window.__workers[0].replies.length > 0, null, { timeout: 60000 });
}

const pause = (ms) => page.waitForTimeout(ms);

test('the polyphonic method finds the chords of the piano clip, with progress, and leaves no tensor behind', { skip }, async (t) => {
  // The worker runs on a page that is not cross-origin isolated, as in the
  // desktop window: no SharedArrayBuffer.
  assert.deepEqual(await page.evaluate(() => [self.crossOriginIsolated, typeof SharedArrayBuffer]), [false, 'undefined']);
  await project([wavSample(POLY, 22050)], { mode: 'poly' });
  // With the view shown and the method chosen a worker gets the model ready
  // before any analysis is asked for.
  await page.waitForFunction(() => window.__started.some((w) => !w.terminated && w.replies.some((r) => r.type === 'ready')),
    null, { timeout: 60000 });
  const truth = clip(POLY);
  const ready = await controls();
  assert.equal(ready.start, '0.00');
  assert.equal(ready.end, truth.audio['22050'].seconds.toFixed(2));

  await page.click('#transcribe');
  await page.waitForFunction(() => document.getElementById('transcribeStatus').textContent.endsWith('…'));
  const running = await controls();
  assert.equal(running.note, 'Moniääninen analyysi tällä laitteella…');
  assert.deepEqual([running.transcribe, running.cancel], [true, false]);
  await outcome();
  const c = await controls();

  const replies = await page.evaluate(() => window.__workers[0].replies);
  const progress = replies.filter((r) => r.type === 'progress').map((r) => r.value);
  assert.ok(progress.length >= 2, 'progress was reported');
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress only grows');
  assert.equal(progress.at(-1), 1);
  const done = replies.at(-1);
  assert.equal(done.type, 'done');
  assert.equal(replies[0].type, 'ready', 'the analysis ran in the worker made ready ahead');
  assert.equal(done.tensors, 0, 'every tensor of the run and the model was released');

  const score = scoreNotes(c.notes, truth.notes);
  t.diagnostic(`chord clip: ${score.hits}/${score.truth} true notes found, ${score.found} notes, `
    + `precision ${score.precision.toFixed(3)}, recall ${score.recall.toFixed(3)}, F1 ${score.f1.toFixed(3)}`);
  assert.ok(score.recall >= 0.9, `recall ${score.recall}`);
  assert.ok(score.f1 >= 0.65, `F1 ${score.f1}`);
  for (const n of c.notes) {
    assert.ok(Number.isInteger(n.midi) && n.start >= 0 && n.duration > 0 && n.velocity >= 0.01 && n.velocity <= 1);
  }
  assert.equal(c.note, c.notes.length + COUNT);
  assert.deepEqual([c.status, c.error, c.progress], [DONE, false, 1]);
  assert.deepEqual([c.transcribe, c.cancel], [false, true]);
  assert.ok(c.workers[0].terminated);
  // The next analysis's worker follows, and gets ready too.
  await page.waitForFunction(() => window.__started.filter((w) => !w.terminated && w.replies.some((r) => r.type === 'ready')).length === 1,
    null, { timeout: 60000 });
  // The result is one undoable step.
  await page.evaluate(async () => (await import('/app/shell.js')).undoAction());
  assert.deepEqual(await page.evaluate(() => Lumivaro.project.transcription), []);
});

test('the page\'s faster model kernels and note extraction give the notes and activations of the packages\' own path, also in a worker made ready ahead', { skip }, async () => {
  const { b64 } = wavSample(POLY, 22050);
  const [stock, fast, warm] = await page.evaluate(async (text) => {
    const pcm = new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer);
    // `warm`: made ready (with its first run of the model) before the request.
    const run = (stock, warm = false) => new Promise((resolve) => {
      const worker = new Worker('/transcribe-worker.js', { type: 'module' });
      const request = () => {
        const copy = pcm.slice();
        worker.postMessage({ mode: 'poly', pcm: copy.buffer, rate: 22050, stock, activations: true }, [copy.buffer]);
      };
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') return;
        if (e.data.type === 'ready') return request();
        worker.terminate();
        resolve(e.data);
      };
      if (warm) worker.postMessage({ type: 'warm' });
      else request();
    });
    return [await run(true), await run(false), await run(false, true)];
  }, b64);
  assert.deepEqual([stock.type, fast.type, warm.type], ['done', 'done', 'done'], fast.message || stock.message || warm.message);
  assert.ok(stock.notes.length >= 20, `${stock.notes.length} notes`);
  for (const [name, run] of [['cold', fast], ['warm', warm]]) {
    assert.deepEqual(run.notes, stock.notes, name);
    assert.deepEqual(run.frames, stock.frames, name);
    assert.deepEqual(run.onsets, stock.onsets, name);
    assert.equal(run.tensors, 0, name);
  }
});

test('the melody method through the worker gives the notes of monoTranscribe on the same rendered range', { skip }, async (t) => {
  // The 22050 Hz file, so that the page's rate conversion to 11025 Hz is part of the path.
  await project([wavSample(MONO, 22050)], { mode: 'mono' });
  await setRange('1.5', '9.75');
  const direct = await page.evaluate(async () => {
    const { renderRange } = await import('/app/transcription.js');
    const { monoTranscribe } = await import('/notation.js');
    const pcm = await renderRange(Lumivaro.project.samples[0], 1.5, 9.75, 11025);
    return { notes: monoTranscribe(pcm, 11025), length: pcm.length };
  });
  assert.equal(direct.length, Math.ceil(8.25 * 11025));
  assert.ok(direct.notes.length >= 8, 'the range holds a melody');
  const c = await transcribe();
  assert.deepEqual(c.notes, direct.notes);
  assert.equal(c.note, direct.notes.length + COUNT);
  // Times count from the range start: against the truth shifted by 1.5 s.
  const truth = clip(MONO).notes.map((n) => ({ ...n, start: n.start - 1.5 })).filter((n) => n.start >= 0 && n.start < 8.25);
  const score = scoreNotes(c.notes, truth);
  t.diagnostic(`flute clip from 1.5 s: F1 ${score.f1.toFixed(3)} (${score.hits}/${score.truth})`);
  assert.ok(score.f1 >= 0.9, `F1 ${score.f1}`);
});

test('the careful melody and the cleaned polyphonic methods through the page, with floors under measured F1', { skip }, async (t) => {
  const { clips } = await evalClips();
  const byName = new Map(clips.map((c) => [c.name, c]));
  // [method, clip, rate of the sample, F1 floor]; measured in brackets (the plain method's beside it).
  const cases = [
    ['accurate', MONO, 22050, 0.95], // 1.000 (melody 0.875)
    ['clean', POLY, 22050, 0.78], // 0.813 (model alone 0.714)
    ['clean', 'poly-piano-two', 22050, 0.92], // 0.964 (model alone 0.761)
  ];
  for (const [mode, name, rate, floor] of cases) {
    const c = byName.get(name);
    if (!c) {
      t.diagnostic(`${name}: not rendered, left out`);
      continue;
    }
    const { pcm } = readWav(c.wav(rate));
    await project([{ name, rate, b64: Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength).toString('base64') }], { mode });
    const r = await transcribe();
    assert.equal(r.status, DONE, `${mode} ${name}`);
    const score = scoreNotes(r.notes, c.truth);
    t.diagnostic(`${mode} ${name}: F1 ${score.f1.toFixed(3)}, precision ${score.precision.toFixed(3)}, recall ${score.recall.toFixed(3)}`);
    assert.ok(score.f1 >= floor, `${mode} ${name}: F1 ${score.f1}`);
  }
});

test('a transcription that finds no notes keeps the note list and says so', async () => {
  const kept = [{ midi: 60, start: 0, duration: 0.5, velocity: 0.8 }];
  await project([{ name: 'hiljaisuus', rate: 22050, b64: Buffer.alloc(4 * 22050 * 2).toString('base64') }], { transcription: kept });
  await setRange('0', '2');
  const c = await transcribe();
  assert.deepEqual(c.notes, kept);
  assert.equal(c.note, 'Valitulta alueelta ei tunnistettu nuotteja. Nykyinen nuottilista pidettiin ennallaan.');
  assert.equal(c.status, c.note);
  assert.equal(await page.evaluate(async () => (await import('/app/shell.js')).state.undo.length), 0);
});

test('cancel ends the worker at once and nothing of it arrives later; a second start is refused meanwhile', { skip }, async () => {
  const before = [{ midi: 60, start: 0, duration: 1, velocity: 0.5 }];
  await project([wavSample(POLY, 22050)], { mode: 'poly', transcription: before });
  await startPoly();
  const again = await page.evaluate(() => Lumivaro.analyzeAudio().then(() => 'started', (e) => e.message));
  assert.equal(again, 'Analyysi on jo käynnissä.');
  await page.click('#cancelTranscribe');
  const c = await controls();
  assert.deepEqual([c.transcribe, c.cancel, c.note], [false, true, 'Analyysi keskeytetty']);
  assert.equal(c.workers.length, 1);
  assert.ok(c.workers[0].terminated);
  // Longer than a whole run of this clip takes.
  await pause(8000);
  const later = await controls();
  assert.deepEqual(later.workers[0].types, c.workers[0].types, 'no reply after the cancel');
  assert.deepEqual(later.notes, before);
  assert.equal(later.note, 'Analyysi keskeytetty');
});

test('a project replaced during the analysis stops it; a result that arrives after an undo is dropped', { skip }, async () => {
  // Opening another project: the worker ends with the old project.
  await project([wavSample(POLY, 22050)], { mode: 'poly' });
  await startPoly();
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    p.title = 'Toinen';
    Lumivaro.replaceProject(p);
  });
  let c = await controls();
  assert.deepEqual([c.transcribe, c.cancel, c.note], [false, true, 'Analyysi keskeytetty']);
  assert.ok(c.workers[0].terminated);
  await pause(8000);
  c = await controls();
  assert.ok(!c.workers[0].types.includes('done'));
  assert.deepEqual(c.notes, []);

  // Undo swaps the project while the worker goes on: its result is dropped.
  await project([wavSample(POLY, 22050)], { mode: 'poly' });
  await page.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.title = 'Muutettu'; }));
  await startPoly();
  await clearOutcome();
  await page.evaluate(async () => (await import('/app/shell.js')).undoAction());
  await outcome();
  c = await controls();
  assert.equal(c.workers[0].types.at(-1), 'done');
  assert.deepEqual([c.status, c.error], ['Projekti vaihtui analyysin aikana. Tulosta ei lisätty.', true]);
  assert.deepEqual(c.notes, []);
  assert.deepEqual([c.transcribe, c.cancel], [false, true]);
  // Redo brings back the project the analysis started from: still without its notes.
  await page.evaluate(async () => (await import('/app/shell.js')).undoAction(true));
  assert.deepEqual(await page.evaluate(() => [Lumivaro.project.title, Lumivaro.project.transcription]), ['Muutettu', []]);
});

test('range fields and range rules of both methods', async () => {
  await project([{ name: 'Pitkä', rate: 11025, seconds: 100 }], { mode: 'poly' });
  let c = await controls();
  assert.deepEqual([c.start, c.end], ['0.00', '60.00']);
  await page.selectOption('#transcribeMode', 'mono');
  c = await controls();
  assert.deepEqual([c.start, c.end], ['0.00', '100.00']);

  const cases = [
    // [mode, start, end, refusal or null]
    ['mono', '0', '0.05', 'Valitse 0,1–180 sekunnin pituinen alue.'],
    ['poly', '0', '0.05', 'Valitse 0,1–60 sekunnin pituinen alue.'],
    ['poly', '10', '71', 'Valitse 0,1–60 sekunnin pituinen alue.'],
    // The end is clamped to the sample's length first: 61 s are left.
    ['poly', '39', '500', 'Valitse 0,1–60 sekunnin pituinen alue.'],
    ['mono', '10', '71', null],
  ];
  for (const [mode, start, end, refusal] of cases) {
    await page.selectOption('#transcribeMode', mode);
    await setRange(start, end);
    await page.evaluate(() => { window.__workers.length = 0; });
    if (refusal) {
      await page.click('#transcribe');
      c = await controls();
      assert.deepEqual([c.status, c.error], [refusal, true], `${mode} ${start}–${end}`);
      assert.equal(c.workers.length, 0, 'no worker was started');
      assert.deepEqual([c.transcribe, c.cancel], [false, true]);
    } else {
      c = await transcribe();
      assert.equal(c.status, DONE, `${mode} ${start}–${end}`);
      // A steady 440 Hz tone: one long A-4 from the start of the range.
      assert.equal(c.notes.length, 1);
      assert.equal(c.notes[0].midi, 69);
      assert.ok(Math.abs(c.notes[0].duration - 61) < 0.1);
    }
  }

  await project([]);
  await page.click('#transcribe');
  c = await controls();
  assert.deepEqual([c.code, c.error], ['noSample', true]);
});

test('a worker that cannot load its model or its script fails and leaves everything as it was', { skip }, async () => {
  const before = [{ midi: 64, start: 0.5, duration: 0.25, velocity: 0.8 }];
  const cases = [
    ['**/vendor/basic-pitch-model/model.json', /^Basic Pitch -mallin lataus epäonnistui: .+/],
    ['**/transcribe-worker.js', /^Analyysi epäonnistui: .+/],
  ];
  for (const [url, message] of cases) {
    await s.context.route(url, (route) => route.fulfill({ status: 404, body: 'ei ole' }));
    try {
      // A fresh page: the worker the old one started ahead has its files already.
      await page.reload();
      await page.evaluate(() => window.lumivaroReady);
      await project([wavSample(POLY, 22050)], { mode: 'poly', transcription: before });
      const undo = await page.evaluate(() => document.getElementById('undo').disabled);
      const c = await transcribe();
      assert.match(c.status, message);
      assert.equal(c.error, true);
      assert.equal(c.note, 'Analyysi epäonnistui');
      assert.deepEqual(c.notes, before);
      assert.deepEqual([c.transcribe, c.cancel], [false, true]);
      assert.ok(c.workers[0].terminated);
      assert.equal(await page.evaluate(() => document.getElementById('undo').disabled), undo);
    } finally {
      await s.context.unroute(url);
    }
  }
});

test('"Avaa äänite" loads a file through the sampler and returns here with it chosen and its range set', { skip }, async () => {
  await project([{ name: 'Vanha', rate: 11025, seconds: 2 }], { mode: 'poly' });
  // Without the returning view the sampler would show itself.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#loadForNotation')]);
  await chooser.setFiles(path.join(CLIPS, `${MONO}.22050.wav`));
  await page.waitForFunction(() => Lumivaro.project.samples.length === 2);
  const c = await controls();
  const [id, active] = await page.evaluate(() => [
    Lumivaro.project.samples[1].id,
    document.querySelector('[data-panel="notation"]').classList.contains('active'),
  ]);
  assert.equal(active, true);
  assert.equal(await page.evaluate(() => document.getElementById('transcribeSample').value), id);
  // The clip is shorter than the polyphonic limit: its whole length.
  assert.deepEqual([c.start, c.end], ['0.00', clip(MONO).audio['22050'].seconds.toFixed(2)]);
});
