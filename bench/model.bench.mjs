// Undo snapshots and the project file with a full sample library (128 MiB of
// float audio, the most a Project may hold). Each case runs in a fresh Node
// process so that its peak resident memory is its own.
//   node --expose-gc bench/model.bench.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { demoProject, pattern, snapshot, encodeProject, decodeProject } from '../public/model.js';

const MB = 1024 * 1024;
const AUDIO = 128 * MB;
const AIM_MBPS = 250;
const AIM_PEAK = 4; // × the audio size
// The encoded text passes from the encode case to the decode case through a file.
const fileArg = process.argv.find((a) => a.startsWith('--file='));
const TEXT_FILE = fileArg ? fileArg.slice(7) : path.join(os.tmpdir(), `lumivaro-model-bench-${process.pid}.lumivaro`);

// 8 stereo and 16 mono samples of 2^20 frames: exactly 128 MiB of floats,
// with a song of 32 patterns around them.
function bigProject() {
  const p = demoProject();
  for (let k = 1; k < 32; k++) {
    const pat = pattern(64, 8, 'P' + k);
    pat.cells = p.patterns[0].cells.map((row) => row.map((c) => (c ? { ...c } : null)));
    p.patterns.push(pat);
    p.order.push(k);
  }
  const frames = 1 << 20;
  const wave = (seed) => {
    const f = new Float32Array(frames);
    for (let i = 0; i < frames; i++) f[i] = Math.sin(i * (0.001 + seed * 0.0007)) * 0.8;
    return f;
  };
  for (let s = 0; s < 24; s++) {
    const channels = s < 8 ? [wave(s), wave(s + 50)] : [wave(s)];
    p.samples.push({ id: 'sample-' + s, name: 'Näyte ' + s, rate: 44100, channels });
  }
  return p;
}

const used = () => {
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
};
const peakRss = () => process.resourceUsage().maxRSS * 1024;

function timeRuns(fn, runs) {
  const times = [];
  for (let k = 0; k < runs; k++) {
    // The previous run's result is garbage by now and goes in this collection.
    globalThis.gc();
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return { median: times[runs >> 1], best: times[0] };
}

function allocated(fn) {
  globalThis.gc();
  const before = used();
  const result = fn();
  globalThis.gc();
  const bytes = used() - before;
  return { bytes, result };
}

const CASES = {
  snapshot() {
    const p = bigProject();
    const snap = allocated(() => snapshot(p));
    const clone = allocated(() => structuredClone(p));
    const shared = snap.result.samples[0].channels[0] === p.samples[0].channels[0];
    snap.result = clone.result = null;
    return {
      shared,
      snapBytes: snap.bytes,
      cloneBytes: clone.bytes,
      snapTime: timeRuns(() => snapshot(p), 9),
      cloneTime: timeRuns(() => structuredClone(p), 3),
    };
  },
  encode() {
    const p = bigProject();
    globalThis.gc();
    const rss0 = process.memoryUsage().rss;
    const peak0 = peakRss();
    const c0 = process.cpuUsage();
    const t = performance.now();
    const text = encodeProject(p);
    const ms = performance.now() - t;
    const cpu = process.cpuUsage(c0);
    const peak = peakRss();
    fs.writeFileSync(TEXT_FILE, text, 'latin1');
    // Comparison point: Node's own Base64 coder on the same audio, no file around it.
    const t1 = performance.now();
    for (const s of p.samples) for (const ch of s.channels) Buffer.from(ch.buffer, ch.byteOffset, ch.byteLength).toString('base64');
    const bareMs = performance.now() - t1;
    return { ms, bareMs, cpuMs: (cpu.user + cpu.system) / 1000, rss0, peak, raised: peak > peak0, chars: text.length };
  },
  decode() {
    const text = fs.readFileSync(TEXT_FILE, 'latin1');
    globalThis.gc();
    const rss0 = process.memoryUsage().rss;
    const peak0 = peakRss();
    const c0 = process.cpuUsage();
    const t = performance.now();
    const p = decodeProject(text);
    const ms = performance.now() - t;
    const cpu = process.cpuUsage(c0);
    const peak = peakRss();
    let frames = 0;
    const texts = [];
    for (const s of p.samples) {
      for (const ch of s.channels) {
        frames += ch.length;
        texts.push(Buffer.from(ch.buffer, ch.byteOffset, ch.byteLength).toString('base64'));
      }
    }
    // Comparison point: Node's own Base64 decoder on the same texts, which
    // neither checks the alphabet nor the sample values.
    const t1 = performance.now();
    for (const x of texts) Buffer.from(x, 'base64');
    const bareMs = performance.now() - t1;
    return { ms, bareMs, cpuMs: (cpu.user + cpu.system) / 1000, rss0, peak, raised: peak > peak0, audio: frames * 4 };
  },
};

const arg = process.argv.find((a) => a.startsWith('--case='));
if (arg) {
  process.stdout.write(JSON.stringify(CASES[arg.slice(7)]()));
} else {
  const self = fileURLToPath(import.meta.url);
  const run = (name) => {
    const r = spawnSync(process.execPath, ['--expose-gc', '--max-old-space-size=4096', self, `--case=${name}`, `--file=${TEXT_FILE}`], { encoding: 'utf8', maxBuffer: 16 * MB });
    if (r.status !== 0) throw new Error(`${name} failed:\n${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  try {
    console.log(`load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores; audio ${AUDIO / MB} MiB in 24 samples`);
    const s = run('snapshot');
    console.log('snapshot of a Project holding 128 MiB of audio:');
    console.log(`  snapshot:        median ${s.snapTime.median.toFixed(2)} ms, allocates ${(s.snapBytes / MB).toFixed(2)} MB; sample audio shared: ${s.shared}`);
    console.log(`  structuredClone: median ${s.cloneTime.median.toFixed(1)} ms, allocates ${(s.cloneBytes / MB).toFixed(1)} MB`);
    console.log(`  ratio: snapshot takes ${(s.snapTime.median / s.cloneTime.median).toFixed(4)} × the time and ${(s.snapBytes / s.cloneBytes).toFixed(4)} × the memory of structuredClone`);

    const e = run('encode');
    const d = run('decode');
    const line = (what, r, extra) => {
      const mbps = AUDIO / MB / (r.ms / 1000);
      const cpuMbps = AUDIO / MB / (r.cpuMs / 1000);
      console.log(`  ${what}: ${r.ms.toFixed(0)} ms, ${mbps.toFixed(0)} MB/s of audio (aim ${AIM_MBPS}: ${(mbps / AIM_MBPS).toFixed(2)} ×); ` +
        `CPU time ${r.cpuMs.toFixed(0)} ms, ${cpuMbps.toFixed(0)} MB/s per CPU second; ` +
        `peak RSS ${(r.peak / MB).toFixed(0)} MB = ${(r.peak / AUDIO).toFixed(2)} × the audio (aim below ${AIM_PEAK} ×)` +
        `${r.raised ? '' : ' (the peak was reached before the call)'}, ${((r.peak - r.rss0) / MB).toFixed(0)} MB above the start; ${extra}`);
      console.log(`    comparison: Node's bare Base64 coder on the same audio takes ${r.bareMs.toFixed(0)} ms here; ${what} takes ${(r.ms / r.bareMs).toFixed(2)} × that`);
    };
    console.log('project file:');
    line('encodeProject', e, `${(e.chars / MB).toFixed(1)} M characters of text`);
    line('decodeProject', d, `${(d.audio / MB).toFixed(0)} MiB of audio restored, the caller's text included in the start`);
  } finally {
    fs.rmSync(TEXT_FILE, { force: true });
  }
}
