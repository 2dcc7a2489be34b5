// Audio engine benchmarks in Chromium with real Web Audio:
//  1. renderWAV of the demo song and of a dense 32-channel song, as a
//     multiple of real time (aim: the demo at least 20×), the demo also with
//     the reverb computed by the page (the way the desktop window exports);
//     the desktop window's own figures come from window.bench.mjs;
//  2. the scheduler's page-thread cost per tick at 64 channels with a note in
//     every cell, over a minute of playback (aim: under 2 ms per tick, no
//     tick over 16 ms, no underrun);
//  3. pressing play in the page: long tasks (50 ms and over) on the page
//     thread, cold (first press) and warm, beside creating a bare context.
import os from 'node:os';
import { launch } from '../tests/browser/harness.js';

const RENDER_AIM = 20;
const TICK_AIM_MS = 2;

// Every cell of every row holds a note of length 1 row; instruments cycle
// through the four synths and the eight drums; a few effects mixed in.
// Runs in the page, with the model module as `M`.
function denseSong(M, channels, patterns) {
  const p = M.emptyProject();
  while (p.channels.length < channels) M.addChannel(p);
  const fx = [null, null, null, '401', '037', '110', '8A0', null];
  p.patterns = [];
  p.order = [];
  for (let k = 0; k < patterns; k++) {
    const pat = M.pattern(64, channels, 'P' + k);
    for (let r = 0; r < 64; r++) {
      for (let c = 0; c < channels; c++) {
        const cell = { n: 36 + ((r * 7 + c * 5 + k) % 48), i: 1 + ((c + k) % 12), v: 40, d: 1 };
        const f = fx[(r + c) % fx.length];
        if (f) cell.fx = f;
        pat.cells[r][c] = cell;
      }
    }
    p.patterns.push(pat);
    p.order.push(k);
  }
  return p;
}
// Installs `window.dense(channels, patterns)` in a page.
const installDense = (p) => p.evaluate(`(async () => {
  const M = await import('/model.js');
  window.dense = (channels, patterns) => (${denseSong})(M, channels, patterns);
})()`);

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const s = await launch();
try {
  const page = await s.open('/');
  await page.evaluate(async () => {
    const A = await import('/audio.js');
    const M = await import('/model.js');
    window.A = A;
    window.M = M;
  });
  await installDense(page);

  const renderOf = (label, make, reverb = 'auto') => page.evaluate(async ({ label, make, reverb }) => {
    let project;
    if (make[0] === 'dense') project = window.dense(make[1], make[2]);
    else {
      project = M.demoProject();
      // The same song length with no notes: what the fixed graph (strips,
      // echo, reverb, limiter) costs on its own.
      if (make[0] === 'empty') project.patterns[0].cells = project.patterns[0].cells.map((row) => row.map(() => null));
    }
    const seconds = M.makeTimeline(project, { maxSeconds: 300 }).duration;
    const times = [];
    let frames = 0;
    for (let k = 0; k < 3; k++) {
      const t0 = performance.now();
      const out = await new A.AudioEngine(() => project).renderWAV({ reverb });
      times.push(performance.now() - t0);
      frames = out.channels[0].length;
    }
    times.sort((a, b) => a - b);
    return { label, seconds, rendered: frames / 44100, ms: times[1], best: times[0] };
  }, { label, make, reverb });

  console.log('renderWAV (median and best of 3 renders; rendered length includes the 2 s tail)');
  const rendered = {};
  const plan = await page.evaluate(() => A.reverbPlan(A.RENDER_RATE));
  console.log(`  reverb plan: convolver gain ${plan.gain}; the worker's way taken: ${plan.own}; probe responses off their impulses by ${plan.error?.toExponential(2)}`);
  for (const [label, make, reverb] of [
    ['demo song', ['demo']],
    ['demo song, reverb computed by the page (two passes)', ['demo'], 'own'],
    ['demo song with its notes removed (the fixed graph alone)', ['empty']],
    ['32 channels, 4 × 64 rows, a note in every cell', ['dense', 32, 4]],
  ]) {
    const r = await renderOf(label, make, reverb);
    const x = r.rendered / (r.ms / 1000);
    if (!reverb) rendered[make[0]] = r.ms;
    // The best of three is the figure least disturbed by other work on a shared machine.
    const best = r.rendered / (r.best / 1000);
    console.log(`  ${r.label}: song ${r.seconds.toFixed(2)} s, rendered ${r.rendered.toFixed(2)} s in ${r.ms.toFixed(0)} ms = ${x.toFixed(1)} × real time (best ${best.toFixed(1)} ×)` +
      (make[0] === 'demo' && !reverb ? ` (aim ${RENDER_AIM}×: ${(x / RENDER_AIM).toFixed(2)} of the aim)` : ''));
  }
  console.log(`  the demo takes ${(rendered.demo / rendered.empty).toFixed(2)} × the time of the fixed graph alone`);

  console.log('scheduler: 64 channels, a note in every cell, 60 s of playback');
  const r = await page.evaluate(async () => {
    const project = window.dense(64, 8); // 8 × 64 rows at 0.125 s = 64 s
    const ticks = [];
    let made = 0;
    let deps = null;
    // The voice layer counts the notes it makes; the live clock times each tick.
    class Counting extends A.Voices {
      note(...args) {
        made++;
        return super.note(...args);
      }
    }
    class Timed extends A.LiveDriver {
      tick() {
        const before = made;
        const t0 = performance.now();
        super.tick();
        ticks.push({ ms: performance.now() - t0, voices: made - before });
      }
    }
    const e = new A.AudioEngine(() => project, null, null, {
      voices: (d) => new Counting((deps = d)),
      driver: (ctx, options) => new Timed(ctx, options),
    });
    // Comparison point: a bare note (oscillator and gain made, three gain
    // events, connected, started and stopped) on the same context, timed
    // before playback starts and after it ends.
    const bare = (n = 640) => {
      const ctx = e.ctx;
      const t = ctx.currentTime + 5;
      const t0 = performance.now();
      for (let k = 0; k < n; k++) {
        const o = new OscillatorNode(ctx, { frequency: 440 });
        const g = new GainNode(ctx, { gain: 0 });
        g.gain.setValueAtTime(0, t);
        g.gain.linearRampToValueAtTime(0, t + 0.01);
        g.gain.setTargetAtTime(0, t + 0.05, 0.01);
        o.connect(g);
        g.connect(deps.strip(k % 64).filter);
        o.start(t);
        o.stop(t + 0.1);
        o.onended = () => { o.disconnect(); g.disconnect(); };
      }
      return (1000 * (performance.now() - t0)) / n;
    };
    await e.init();
    e.buildGraph();
    const bareBefore = bare();
    await new Promise((res) => setTimeout(res, 6000));
    await e.play();
    const until = performance.now() + 60000;
    while (performance.now() < until && e.running) await new Promise((res) => setTimeout(res, 250));
    e.stop(false);
    await new Promise((res) => setTimeout(res, 1000));
    const bareAfter = bare();
    const ms = ticks.map((t) => t.ms);
    const sorted = [...ms].sort((a, b) => a - b);
    const oneRow = ticks.filter((t) => t.voices === 64).map((t) => t.ms).sort((a, b) => a - b);
    const empty = ticks.filter((t) => t.voices === 0).map((t) => t.ms).sort((a, b) => a - b);
    return {
      bareBefore,
      bareAfter,
      usPerVoice: (1000 * ms.reduce((a, b) => a + b, 0)) / ticks.reduce((a, t) => a + t.voices, 0),
      oneRowMedian: oneRow[oneRow.length >> 1],
      emptyMedian: empty[empty.length >> 1],
      firstVoices: ticks[0].voices,
      ticks: ms.length,
      first: ms[0],
      mean: ms.reduce((a, b) => a + b, 0) / ms.length,
      p99: sorted[Math.floor(sorted.length * 0.99)],
      worst: sorted.at(-1),
      worstLater: Math.max(...ms.slice(1)),
      over16: ms.filter((x) => x > 16).length,
      underruns: e.underruns,
      lookahead: e.lookahead,
    };
  });
  console.log(`  ${r.ticks} ticks; mean ${r.mean.toFixed(3)} ms, 99th percentile ${r.p99.toFixed(3)} ms, worst ${r.worst.toFixed(3)} ms` +
    ` (first tick, filling the ${r.lookahead} s window: ${r.first.toFixed(3)} ms; worst after it ${r.worstLater.toFixed(3)} ms); underruns ${r.underruns}`);
  console.log(`  median tick scheduling one 64-cell row ${r.oneRowMedian.toFixed(3)} ms, with no row ${r.emptyMedian.toFixed(3)} ms;` +
    ` ${r.usPerVoice.toFixed(1)} µs per note; the first tick made ${r.firstVoices} voices`);
  const bare = (r.bareBefore + r.bareAfter) / 2;
  console.log(`  comparison: a bare oscillator-and-gain note costs ${r.bareBefore.toFixed(1)} µs before playback and ${r.bareAfter.toFixed(1)} µs after it;` +
    ` a scheduled note costs ${(r.usPerVoice / bare).toFixed(2)} × their mean`);
  console.log(`  aim ${TICK_AIM_MS} ms per tick: mean at ${(r.mean / TICK_AIM_MS).toFixed(2)}, worst at ${(r.worst / TICK_AIM_MS).toFixed(2)} of the aim; ${r.over16} ticks over 16 ms`);

  console.log('pressing play: page-thread tasks of 50 ms and over within 1.5 s of the press (PerformanceObserver long tasks)');
  const press = async (p) => p.evaluate(async () => {
    const seen = [];
    const obs = new PerformanceObserver((list) => seen.push(...list.getEntries().map((e) => e.duration)));
    obs.observe({ type: 'longtask' });
    document.getElementById('play').click();
    await new Promise((res) => setTimeout(res, 1500));
    obs.disconnect();
    document.getElementById('stop').click();
    await new Promise((res) => setTimeout(res, 300));
    return seen;
  });
  const show = (xs) => `${xs.length} long tasks${xs.length ? `, longest ${Math.max(...xs).toFixed(0)} ms` : ''}`;
  for (const [label, channels] of [['demo song', 0], ['64 channels, a note in every cell', 64]]) {
    const p = await s.context.newPage();
    await p.goto(s.baseURL);
    await p.evaluate(() => window.lumivaroReady);
    await installDense(p);
    await p.evaluate(async (channels) => {
      const F = await import('/audio/frames.js');
      // Idle preparation done, as after a moment on the page.
      while (!F.hasFrames('reverb', 44100)) await new Promise((res) => setTimeout(res, 50));
      if (channels) window.Lumivaro.replaceProject(window.dense(channels, 8));
    }, channels);
    const cold = await press(p);
    const warm = await press(p);
    const bare = await p.evaluate(() => {
      const t0 = performance.now();
      const ctx = new AudioContext();
      const ms = performance.now() - t0;
      ctx.close();
      return ms;
    });
    console.log(`  ${label}: cold ${show(cold)}; warm ${show(warm)}; comparison: creating a bare AudioContext ${bare.toFixed(1)} ms`);
    await p.close();
  }
} finally {
  await s.close();
}
