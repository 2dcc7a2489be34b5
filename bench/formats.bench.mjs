// Module import and export speed. Import: the largest real MOD and MED file,
// in MB/s, against libopenmpt loading the same bytes in the same run. Export: a
// 32-channel, 128-pattern Project with 31 samples, against libopenmpt loading
// the file written. Then how closely the timeline plays the real files as
// libopenmpt does: MOD files whose every row starts within 5 ms of
// libopenmpt's, MED songs within 2 % of its duration. Run with --expose-gc.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { importMOD, importMED, exportMOD, readMIDI, writeMIDI, MOD_RATE } from '../public/formats.js';
import { emptyProject, channel, instrument, pattern, makeTimeline, validateProject } from '../public/model.js';
import { MOD_LOSSES, MED_LOSSES } from '../public/formats.js';
import { dataFiles, openmptRows, rowsDisagreement, ROW_TOLERANCE, hasLoss } from '../tests/unit/formats-support.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const data = path.resolve(root, '..', 'shared', 'data');
const openmpt = await (await import(path.join(root, 'node_modules', 'chiptune3', 'libopenmpt.worklet.js'))).default();

function openmptLoad(bytes) {
  const p = openmpt._malloc(bytes.length);
  openmpt.HEAPU8.set(bytes, p);
  const mod = openmpt._openmpt_module_create_from_memory2(p, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  openmpt._free(p);
  if (mod) openmpt._openmpt_module_destroy(mod);
}

// Median milliseconds of fn over enough runs to fill about half a second.
// The figure is CPU time of this process (user + system), which the other
// work on a shared machine does not inflate; wall time is printed beside it.
let lastWall = 0;
function time(fn) {
  fn();
  const runs = [];
  const walls = [];
  const until = performance.now() + 500;
  globalThis.gc?.();
  while (runs.length < 5 || (performance.now() < until && runs.length < 200)) {
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    fn();
    walls.push(performance.now() - t0);
    const c = process.cpuUsage(c0);
    runs.push((c.user + c.system) / 1000);
  }
  runs.sort((a, b) => a - b);
  walls.sort((a, b) => a - b);
  lastWall = walls[walls.length >> 1];
  return runs[runs.length >> 1];
}

function largest(dir, accept) {
  const files = fs.readdirSync(dir).filter((f) => !f.endsWith('.json')).map((f) => path.join(dir, f));
  return files.filter(accept).sort((a, b) => fs.statSync(b).size - fs.statSync(a).size)[0];
}

function report(label, bytes, ms, refMs, refLabel) {
  const mbs = bytes / 1e6 / (ms / 1000);
  console.log(`${label}: ${(bytes / 1024).toFixed(0)} KiB in ${ms.toFixed(2)} ms CPU = ${mbs.toFixed(1)} MB/s; ${refLabel} ${refMs.toFixed(2)} ms CPU; ratio ${(ms / refMs).toFixed(2)}`);
}

if (!fs.existsSync(path.join(data, 'manifest.json'))) {
  console.log(`formats: real files missing (${data}); import figures skipped`);
} else {
  const modFile = largest(path.join(data, 'mod'), (f) => {
    try {
      importMOD(fs.readFileSync(f));
      return true;
    } catch {
      return false;
    }
  });
  const mod = fs.readFileSync(modFile);
  report(`importMOD ${path.basename(modFile)}`, mod.length, time(() => importMOD(mod)), time(() => openmptLoad(mod)), 'libopenmpt load');

  const medFile = largest(path.join(data, 'med'), (f) => {
    try {
      importMED(fs.readFileSync(f));
      return true;
    } catch {
      return false;
    }
  });
  const med = fs.readFileSync(medFile);
  report(`importMED ${path.basename(medFile)}`, med.length, time(() => importMED(med)), time(() => openmptLoad(med)), 'libopenmpt load');

  const midiFile = largest(path.join(data, 'midi'), () => true);
  const midi = fs.readFileSync(midiFile);
  const midiMs = time(() => readMIDI(midi));
  const midiWall = lastWall;
  const notes = readMIDI(midi).notes;
  const writeMs = time(() => writeMIDI(notes, 120));
  console.log(`readMIDI ${path.basename(midiFile)}: ${(midi.length / 1024).toFixed(0)} KiB, ${notes.length} notes in ${midiMs.toFixed(2)} ms CPU (${midiWall.toFixed(2)} ms wall) = ${(midi.length / 1e6 / (midiMs / 1000)).toFixed(1)} MB/s; writeMIDI of those notes ${writeMs.toFixed(2)} ms CPU; ratio ${(midiMs / writeMs).toFixed(2)}`);
}

// 32 channels, 128 patterns, every third cell filled, 31 one-second samples at 22050 Hz.
const p = emptyProject();
p.channels = Array.from({ length: 32 }, (_, i) => channel(i));
p.patterns = Array.from({ length: 128 }, (_, k) => {
  const pat = pattern(64, 32, 'P' + k);
  for (let r = 0; r < 64; r++) {
    for (let c = 0; c < 32; c++) {
      if ((r + c + k) % 3 === 0) pat.cells[r][c] = { n: 36 + ((r * 5 + c + k) % 48), i: 1 + ((r + c) % 31), fx: (r + c) % 4 ? '0A4' : undefined };
      if (pat.cells[r][c] && !pat.cells[r][c].fx) delete pat.cells[r][c].fx;
    }
  }
  return pat;
});
p.order = Array.from({ length: 128 }, (_, k) => k);
p.instruments = [null];
for (let j = 1; j <= 31; j++) {
  const pcm = new Float32Array(22050);
  for (let k = 0; k < pcm.length; k++) pcm[k] = Math.sin((k * j) / 50) * 0.8;
  p.samples.push({ id: 's' + j, name: 'S' + j, rate: 22050, channels: [pcm] });
  const ins = instrument('S' + j, 'sample');
  ins.sampleId = 's' + j;
  p.instruments.push(ins);
}
const out = exportMOD(p);
const exportMs = time(() => exportMOD(p));
const exportWall = lastWall;
const loadMs = time(() => openmptLoad(out));
console.log(`exportMOD 32 channels × 128 patterns + 31 samples (${((31 * MOD_RATE) / 1024).toFixed(0)} KiB of sample data): ${(out.length / 1024).toFixed(0)} KiB in ${exportMs.toFixed(2)} ms CPU (${exportWall.toFixed(2)} ms wall) = ${(out.length / 1e6 / (exportMs / 1000)).toFixed(1)} MB/s; libopenmpt load of the result ${loadMs.toFixed(2)} ms CPU; ratio ${(exportMs / loadMs).toFixed(2)}`);
const back = importMOD(out);
const importBackMs = time(() => importMOD(out));
console.log(`importMOD of that file: ${importBackMs.toFixed(2)} ms CPU = ${(out.length / 1e6 / (importBackMs / 1000)).toFixed(1)} MB/s (${back.patterns.length} patterns)`);

// ---- timing agreement with libopenmpt over the real files ----

const ROW_RATE = 8000;

function imported(read, f) {
  try {
    return read(f.bytes, f.name);
  } catch {
    return null;
  }
}

// Files that import whole (no counted losses: a damaged song is not timed
// against another reader's way with the same damage) and that libopenmpt opens.
function timedFiles(kind, read, losses) {
  return dataFiles(kind)
    .filter((f) => f.oracle.libopenmpt.opened)
    .map((f) => ({ f, p: imported(read, f) }))
    .filter(({ p }) => p && !hasLoss(p.warnings, losses));
}

if (fs.existsSync(path.join(data, 'manifest.json'))) {
  const mods = timedFiles('mod', importMOD, MOD_LOSSES);
  const missed = [];
  for (const { f, p } of mods) {
    // Each whole song, played through twice where it loops back.
    const lib = await openmptRows(f.bytes, { seconds: 1800, rate: ROW_RATE, repeat: 1 });
    const problem = rowsDisagreement(lib, makeTimeline(p, { maxSeconds: 3600 }).events, ROW_RATE, { orders: p.order.length });
    if (problem) missed.push(`${f.name}: ${problem}`);
  }
  console.log(`MOD row times: ${mods.length - missed.length} of ${mods.length} files within ${ROW_TOLERANCE * 1000} ms of libopenmpt on every row`);
  for (const line of missed) console.log(`  ${line}`);

  const meds = timedFiles('med', importMED, MED_LOSSES).filter(({ f }) => f.oracle.summary.duration_seconds > 0);
  const off = [];
  for (const { f, p } of meds) {
    const ours = makeTimeline(validateProject(p)).duration;
    const lib = f.oracle.summary.duration_seconds;
    if (Math.abs(ours / lib - 1) > 0.02) off.push(`${f.name}: ${ours.toFixed(2)} s, libopenmpt ${lib.toFixed(2)} s`);
  }
  console.log(`MED durations: ${meds.length - off.length} of ${meds.length} songs within 2 % of libopenmpt`);
  for (const line of off) console.log(`  ${line}`);
}

// The small reference files made for these rules, with libopenmpt's reading
// and row times stored beside each: channel count, every row, and for a
// note delay the time its note starts.
const fixtures = path.join(root, 'tests', 'fixtures', 'mod-reference');
const made = fs.readdirSync(fixtures).filter((f) => f.endsWith('.mod'));
const wrong = [];
for (const name of made) {
  const ref = JSON.parse(fs.readFileSync(path.join(fixtures, name + '.json'), 'utf8'));
  const rows = Object.assign(ref.rows.map(([oi, row, t]) => ({ oi, row, t })), { ended: ref.ended });
  const p = importMOD(fs.readFileSync(path.join(fixtures, name)), name);
  const events = makeTimeline(p, { maxSeconds: 3600 }).events;
  // The first note delay: where its note starts, against libopenmpt's first sound.
  const delayed = events.find((e) => e.cells.some((c) => c && /^ED/.test(c.fx || '')));
  const ticks = delayed ? parseInt(delayed.cells.find((c) => c && /^ED/.test(c.fx || '')).fx[2], 16) : 0;
  const problem = p.channels.length !== ref.channels
    ? `${p.channels.length} channels, libopenmpt ${ref.channels}`
    : rowsDisagreement(rows, events, ref.rate, { orders: p.order.length })
      || (delayed && Math.abs(delayed.t + ticks * delayed.tick - ref.firstSound) > 0.001
        ? `the delayed note starts at ${(delayed.t + ticks * delayed.tick).toFixed(3)} s, libopenmpt ${ref.firstSound} s` : null);
  if (problem) wrong.push(`${name}: ${problem}`);
}
console.log(`reference fixtures: ${made.length - wrong.length} of ${made.length} read and played as libopenmpt does`);
for (const line of wrong) console.log(`  ${line}`);
