// Sampler in Chromium. (1) drawWaveform of a 180 s stereo 48 kHz sample on
// a 1224 px canvas: the first draw, which also summarises the sample, and
// the redraws while the selection fields change, beside a plain scan of
// every frame per column in the same run. Budget: 8 ms per draw.
// (2) loadAudioFile of a 180 s stereo FLAC from the file input to the
// rendered view, beside the platform decoder alone on the same file.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch } from '../tests/browser/harness.js';

const REDRAWS = 60;
const LOADS = 4;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-sampler-bench-'));
const flac = path.join(tmp, 'long.flac');
execFileSync('sox', ['-n', '-r', '48000', '-c', '2', flac, 'synth', '180', 'pinknoise', 'vol', '0.3'], { stdio: 'ignore' });

const s = await launch();
try {
  const page = await s.open('/');
  await page.click('[data-view="sampler"]');
  await page.evaluate(() => {
    document.querySelector('.wave-frame').style.width = 1224 + 2 + 'px';
  });

  const draw = await page.evaluate(async (redraws) => {
    const shell = await import('/app/shell.js');
    const frames = 180 * 48000;
    let seed = 1;
    const make = () => {
      const a = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        seed = (seed * 1664525 + 1013904223) >>> 0;
        a[i] = (seed / 2 ** 32 - 0.5) * Math.sin(i / 9000);
      }
      return a;
    };
    const channels = [make(), make()];
    // Put in place without a commit, so that no render draws it before the
    // timed first draw does.
    shell.state.p.samples.push({ id: 'bench', name: 'bench', rate: 48000, channels });
    shell.state.p.instruments[1] = { ...shell.state.p.instruments[1], type: 'sample', sampleId: 'bench' };
    shell.state.ii = 1;
    const canvas = document.getElementById('waveform');
    const ctx = canvas.getContext('2d');
    const drawWaveform = shell.provided('drawWaveform');
    const start = document.getElementById('sampleStart');
    document.getElementById('sampleEnd').value = '180';
    const width = canvas.clientWidth;
    let t0 = performance.now();
    drawWaveform();
    ctx.getImageData(0, 0, 1, 1);
    const first = performance.now() - t0;

    const times = [];
    for (let k = 0; k < redraws; k++) {
      start.value = String((k / redraws) * 90);
      t0 = performance.now();
      drawWaveform();
      ctx.getImageData(0, 0, 1, 1);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);

    // Comparison point: every frame of each column scanned, as a draw
    // without the summary would do, and nothing drawn.
    const data = channels[0];
    const step = Math.floor(data.length / width);
    const plain = [];
    for (let k = 0; k < 5; k++) {
      t0 = performance.now();
      let sink = 0;
      for (let x = 0; x < width; x++) {
        let lo = data[x * step];
        let hi = lo;
        for (let i = x * step + 1; i < (x + 1) * step; i++) {
          const v = data[i];
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
        sink += hi - lo;
      }
      plain.push(performance.now() - t0);
      if (sink < 0) console.log(sink);
    }
    plain.sort((a, b) => a - b);
    return { width, first, median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], plain: plain[2] };
  }, REDRAWS);

  console.log(`drawWaveform, 180 s stereo 48 kHz on ${draw.width} px:`);
  console.log(`  first draw (summarises the sample) ${draw.first.toFixed(2)} ms`);
  console.log(`  redraw median ${draw.median.toFixed(3)} ms, p95 ${draw.p95.toFixed(3)} ms (budget 8 ms)`);
  console.log(`  plain per-column scan of every frame ${draw.plain.toFixed(2)} ms; redraw is ${(draw.plain / draw.median).toFixed(0)}× faster`);

  // Loading: the same File object through loadAudioFile and through the
  // platform decoder alone, alternating, the best of LOADS each.
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'benchFile';
    input.hidden = true;
    document.body.append(input);
  });
  await page.setInputFiles('#benchFile', flac);
  const load = await page.evaluate(async (loads) => {
    const shell = await import('/app/shell.js');
    const { loadAudioFile } = await import('/app/sampler.js');
    const file = document.getElementById('benchFile').files[0];
    const full = [];
    const decode = [];
    const timeLoad = async () => {
      // A clean project each round keeps the 128 MiB budget free.
      Lumivaro.replaceProject((await import('/model.js')).emptyProject());
      const t0 = performance.now();
      await loadAudioFile(file);
      full.push(performance.now() - t0);
    };
    const timeDecode = async () => {
      const t0 = performance.now();
      // The engine's own context, as the load uses.
      await Lumivaro.engine.decodeAudio(await file.arrayBuffer());
      decode.push(performance.now() - t0);
    };
    // Alternating which goes first, so neither always meets a warm cache.
    for (let k = 0; k < loads; k++) {
      if (k % 2) {
        await timeDecode();
        await timeLoad();
      } else {
        await timeLoad();
        await timeDecode();
      }
    }
    shell.status('');
    return { size: file.size, full: Math.min(...full), decode: Math.min(...decode) };
  }, LOADS);
  console.log(`loadAudioFile, 180 s stereo FLAC (${(load.size / 1048576).toFixed(1)} MiB):`);
  console.log(`  total ${load.full.toFixed(0)} ms; platform decode alone ${load.decode.toFixed(0)} ms (ratio ${(load.full / load.decode).toFixed(2)})`);
} finally {
  await s.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
