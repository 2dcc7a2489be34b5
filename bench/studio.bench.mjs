// Studio input chain benchmark in Chromium with real Web Audio: an offline
// render of 60 s of stereo 48 kHz input through the whole chain with the
// recorder's capture processor on its wet tap, beside the same graph without
// the two audio-thread processors and the chain without the capture, all in
// this run. Aims: the chain with capture at least 50 × real time, and the
// capture adding under 10 % to the graph without it.
import os from 'node:os';
import { launch } from '../tests/browser/harness.js';

const SECONDS = 60;
const RATE = 48000;
const REALTIME_AIM = 50;
const CAPTURE_AIM = 0.1;

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const s = await launch();
try {
  const page = await s.open('/');
  const run = (mode) => page.evaluate(async ({ mode, SECONDS, RATE }) => {
    const A = await import('/audio.js');
    const M = await import('/model.js');
    const ctx = new OfflineAudioContext(2, SECONDS * RATE, RATE);
    const engine = new A.AudioEngine(() => M.emptyProject(), null, null, { context: ctx });
    // One second of two tones, looped: a signal that keeps the gate open.
    const loop = ctx.createBuffer(2, RATE, RATE);
    for (let c = 0; c < 2; c++) {
      const d = loop.getChannelData(c);
      for (let i = 0; i < RATE; i++) d[i] = 0.3 * Math.sin((2 * Math.PI * (220 + 110 * c) * i) / RATE) + 0.05 * Math.sin((2 * Math.PI * 3300 * i) / RATE);
    }
    const source = new AudioBufferSourceNode(ctx, { buffer: loop, loop: true });
    source.start();
    const studio = new A.StudioInput(engine);
    studio.setParams({ drive: 0.3, delayMix: 0.3, reverbMix: 0.25 });
    studio.setMonitor(true);
    await studio.startFrom(source);
    if (mode === 'bare' || mode === 'dry') {
      // The same nodes with the gate and drive stage taken out of the path.
      const n = studio.nodes;
      n.source.disconnect();
      n.gateDrive.disconnect();
      n.source.connect(n.low);
      // Where the time goes: the same again without the convolver.
      if (mode === 'dry') n.reverb.disconnect();
    }
    const recorder = new A.AudioRecorder(engine);
    if (mode === 'capture') await recorder.start('', 180, studio.getTap('wet'));
    await new Promise((r) => setTimeout(r, 100));
    const t0 = performance.now();
    await ctx.startRendering();
    const ms = performance.now() - t0;
    let frames = 0;
    if (mode === 'capture') frames = (await recorder.stop()).channels[0].length;
    await studio.stop();
    return { ms, frames };
  }, { mode, SECONDS, RATE });

  const modes = ['dry', 'bare', 'chain', 'capture'];
  const times = Object.fromEntries(modes.map((m) => [m, []]));
  let captured = 0;
  for (let k = 0; k < 3; k++) {
    for (const m of modes) {
      const r = await run(m);
      times[m].push(r.ms);
      if (m === 'capture') captured = r.frames;
    }
  }
  const median = (a) => [...a].sort((x, y) => x - y)[1];
  const label = {
    dry: 'graph without the two processors and without the reverb (for reference)',
    bare: 'graph without the two processors',
    chain: 'whole chain, no capture',
    capture: 'whole chain + capture on the wet tap',
  };
  console.log(`offline render of ${SECONDS} s stereo at ${RATE} Hz (median and best of 3, interleaved)`);
  for (const m of modes) {
    const x = (SECONDS * 1000) / median(times[m]);
    const best = (SECONDS * 1000) / Math.min(...times[m]);
    console.log(`  ${label[m]}: ${median(times[m]).toFixed(0)} ms = ${x.toFixed(1)} × real time (best ${best.toFixed(1)} ×)`);
  }
  const chainX = (SECONDS * 1000) / median(times.capture);
  const captureShare = median(times.capture) / median(times.chain) - 1;
  const processorsShare = median(times.capture) / median(times.bare) - 1;
  console.log(`  captured ${captured} frames (${(captured / RATE).toFixed(2)} s)`);
  console.log(`  chain with capture: ${chainX.toFixed(1)} × real time (aim ≥ ${REALTIME_AIM} ×): ${chainX >= REALTIME_AIM ? 'met' : 'NOT met'}`);
  console.log(`  capture adds ${(captureShare * 100).toFixed(1)} % to the chain without it (aim < ${CAPTURE_AIM * 100} %): ${captureShare < CAPTURE_AIM ? 'met' : 'NOT met'}`);
  console.log(`  both processors add ${(processorsShare * 100).toFixed(1)} % to the graph without them`);
} finally {
  await s.close();
}
