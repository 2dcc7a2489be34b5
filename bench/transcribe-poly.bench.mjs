// Transcription in Chromium through the real worker and the Basic Pitch model.
//
//   Speed: the polyphonic method on 60 s of audio (the longest range a user
//   can pick), seconds and times real time with the WebAssembly back end,
//   the page's path beside the model and note extraction as the packages
//   ship them (aim: at least 15x real time), with the processor seconds the
//   browser used meanwhile (a fairer figure when others load the machine),
//   and beside the plain JavaScript back end in the same run. The page's
//   path twice: in a worker started for the request ("cold"), and in one
//   made ready ahead, as the notation view keeps one: that is how a user
//   meets it (the view started it while they chose the range), so it is
//   timed from the request. CPU_SECONDS shortens the slow comparison run.
//   Accuracy: note F1 (onset within 50 ms, same pitch) of both methods on
//   every clip of ../shared/data/transcription, through the page's own path
//   (sample, range, analyzeAudio). Aims: melody >= 0.9, polyphonic >= 0.75
//   on the chord clip.
//   Memory: five polyphonic runs in one page; the page's JS heap after each
//   (after a collection) and the tensors the worker still held when it
//   answered, against the first run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, DATA } from '../tests/browser/harness.js';
import { readWav, scoreNotes } from '../tests/unit/notation-audio.js';
import { cpuOfCommandLine } from './proc-cpu.mjs';

const CLIPS = path.join(DATA, 'transcription');
const SECONDS = 60;
const CPU_SECONDS = Number(process.env.CPU_SECONDS) || SECONDS;
const f = (x, d = 2) => x.toFixed(d);

if (!fs.existsSync(CLIPS)) {
  console.log('../shared/data/transcription not found, skipped');
  process.exit(0);
}
const names = fs.readdirSync(CLIPS).filter((n) => n.endsWith('.truth.json')).map((n) => n.slice(0, -'.truth.json'.length)).sort();
const b64 = (pcm) => Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength).toString('base64');

const s = await launch();
try {
  const page = await s.open('/');
  await page.evaluate(() => {
    window.__pcm = (text) => new Float32Array(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)).buffer);
  });

  // --- speed ------------------------------------------------------------------
  // The chord clip repeated to 60 s at the model's rate, sent to the worker as the page sends it.
  const chord = readWav(path.join(CLIPS, 'poly_piano_chords_110bpm.22050.wav')).pcm;
  const long = new Float32Array(SECONDS * 22050);
  for (let i = 0; i < long.length; i++) long[i] = chord[i % chord.length];
  await page.evaluate((text) => { window.__long = window.__pcm(text); }, b64(long));
  // `ready`: the worker is given { type: 'warm' } and its 'ready' awaited
  // before the clock and the processor count start.
  const run = async (backend, seconds, stock = false, ready = false) => {
    await page.evaluate((ready) => new Promise((resolve) => {
      window.__worker = new Worker('/transcribe-worker.js', { type: 'module' });
      if (!ready) return resolve();
      window.__worker.onmessage = (e) => {
        if (e.data.type === 'ready') resolve();
      };
      window.__worker.postMessage({ type: 'warm' });
    }), ready);
    const cpu = cpuOfCommandLine(s.profile);
    const r = await runOnce(backend, seconds, stock);
    return { ...r, cpu: cpuOfCommandLine(s.profile) - cpu };
  };
  const runOnce = (backend, seconds, stock) => page.evaluate(({ backend, seconds, stock }) => {
    const pcm = window.__long.subarray(0, seconds * 22050).slice();
    const worker = window.__worker;
    const t0 = performance.now();
    return new Promise((resolve) => {
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') return;
        worker.terminate();
        resolve({ ms: performance.now() - t0, type: e.data.type, message: e.data.message, notes: JSON.stringify(e.data.notes) });
      };
      worker.postMessage({ mode: 'poly', pcm: pcm.buffer, rate: 22050, backend, stock }, [pcm.buffer]);
    });
  }, { backend, seconds, stock });
  await run('wasm', 5); // warm the HTTP cache
  console.log(`load average before the speed runs: ${os.loadavg().map((x) => f(x, 1)).join(' ')} on ${os.cpus().length} cores`);
  const stock = await run('wasm', SECONDS, true);
  const wasm = await run('wasm', SECONDS);
  const ready = await run('wasm', SECONDS, false, true);
  const cpu = await run('cpu', CPU_SECONDS);
  for (const r of [stock, wasm, ready, cpu]) if (r.type !== 'done') throw new Error(r.message);
  const stockX = SECONDS / (stock.ms / 1000);
  const cpuX = CPU_SECONDS / (cpu.ms / 1000);
  const count = (r) => JSON.parse(r.notes).length;
  for (const [label, r] of [['in a worker started for it (cold)', wasm], ['in the worker made ready ahead, as a user meets it', ready]]) {
    const x = SECONDS / (r.ms / 1000);
    console.log(`poly ${SECONDS} s, WebAssembly back end, the page's path ${label}: ${f(r.ms / 1000)} s, ${f(x, 1)}x real time `
      + `(aim 15x: ${f(x / 15)} of it); processor ${f(r.cpu)} s = ${f(SECONDS / r.cpu, 1)}x real time; ${count(r)} notes`);
  }
  console.log(`poly ${SECONDS} s, as the packages ship it: ${f(stock.ms / 1000)} s, ${f(stockX, 1)}x real time; `
    + `processor ${f(stock.cpu)} s = ${f(SECONDS / stock.cpu, 1)}x real time; ${count(stock)} notes; `
    + `same notes: ${stock.notes === wasm.notes && stock.notes === ready.notes}`);
  console.log(`  the page's path takes ${f(stock.ms / wasm.ms)}x (cold) and ${f(stock.ms / ready.ms)}x (made ready) less time, `
    + `${f(stock.cpu / wasm.cpu)}x and ${f(stock.cpu / ready.cpu)}x less processor (load average now ${f(os.loadavg()[0], 1)})`);
  const wasmX = SECONDS / (ready.ms / 1000);
  console.log(`poly ${CPU_SECONDS} s, JavaScript back end: ${f(cpu.ms / 1000)} s, ${f(cpuX, 1)}x real time, ${count(cpu)} notes`);
  console.log(`  WebAssembly is ${f(wasmX / cpuX, 1)}x the speed of the JavaScript back end`);

  // --- accuracy through the page --------------------------------------------------
  // One project with every clip as a sample; each method on each whole clip.
  const samples = names.map((name) => ({ name, data: b64(readWav(path.join(CLIPS, `${name}.22050.wav`)).pcm) }));
  await page.evaluate(async (samples) => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    p.samples = samples.map((x, i) => ({ id: 's' + i, name: x.name, rate: 22050, channels: [window.__pcm(x.data)] }));
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('notation');
  }, samples);
  const analyse = (index, mode) => page.evaluate(async ({ index, mode }) => {
    const $ = (id) => document.getElementById(id);
    $('transcribeSample').value = 's' + index;
    $('transcribeMode').value = mode;
    $('transcribeMode').dispatchEvent(new Event('change'));
    $('transcribeStatus').textContent = '';
    const t0 = performance.now();
    await Lumivaro.analyzeAudio();
    await new Promise((resolve) => {
      const poll = () => {
        const text = $('transcribeStatus').textContent;
        if (text && !text.endsWith('…')) resolve();
        else setTimeout(poll, 20);
      };
      poll();
    });
    return { ms: performance.now() - t0, status: $('status').textContent, notes: Lumivaro.project.transcription };
  }, { index, mode });

  for (const mode of ['mono', 'poly']) {
    for (const [i, name] of names.entries()) {
      const truth = JSON.parse(fs.readFileSync(path.join(CLIPS, `${name}.truth.json`), 'utf8')).notes;
      const r = await analyse(i, mode);
      const sc = scoreNotes(r.notes, truth);
      const aim = mode === 'mono' ? (name.startsWith('mono') ? ' (aim 0.9)' : '') : (name.startsWith('poly') ? ' (aim 0.75)' : '');
      console.log(`${mode} ${name}: F1 ${f(sc.f1, 3)}${aim}, ${sc.hits}/${sc.truth} true notes, ${sc.found} found, `
        + `precision ${f(sc.precision, 3)}, recall ${f(sc.recall, 3)}, ${f(r.ms / 1000)} s`);
    }
  }

  // --- memory over five runs ---------------------------------------------------------
  const cdp = await s.context.newCDPSession(page);
  await page.evaluate(() => {
    window.__tensors = [];
    const Native = window.Worker;
    window.Worker = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          if (e.data.type === 'done') window.__tensors.push(e.data.tensors);
        });
      }
    };
  });
  const heaps = [];
  for (let k = 0; k < 5; k++) {
    await analyse(names.indexOf('poly_piano_chords_110bpm'), 'poly');
    await cdp.send('HeapProfiler.collectGarbage');
    heaps.push((await cdp.send('Runtime.getHeapUsage')).usedSize);
  }
  const tensors = await page.evaluate(() => window.__tensors);
  console.log(`memory, five polyphonic runs: JS heap ${heaps.map((h) => f(h / 1048576)).join(', ')} MB; `
    + `after the fifth ${f((heaps[4] - heaps[0]) / 1048576)} MB beside the first (${f(heaps[4] / heaps[0], 3)}x)`);
  console.log(`  tensors left in the worker at 'done': ${tensors.join(', ')} (first run ${tensors[0]})`);
} finally {
  await s.close();
}
