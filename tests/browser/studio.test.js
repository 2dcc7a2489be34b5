// The studio input chain in real Web Audio: the gate and drive processor
// against its formulas computed here, the chain's stages and limits in
// offline renders, its taps with the recorder, and the live chain on
// Chromium's fake capture device playing a real recording.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, DATA, dataTests } from './harness.js';
import { installInputHelpers } from './input-helpers.js';

const PIANO = path.join(DATA, 'transcription', 'poly_piano_chords_110bpm.22050.wav');

// The capture device plays a recording of the shared data; without it
// these tests are skipped with the reason.
const { present: HAVE_DATA, test } = dataTests(PIANO);

let s;
let page;
before(async () => {
  if (!HAVE_DATA) return;
  s = await launch({ fakeAudioFile: PIANO });
  page = await s.open('/');
  await installInputHelpers(page);
  // Runs the chain from a prepared source in an offline render: `input` is
  // a list of channel functions of the frame index, `steps` act at times.
  await page.evaluate(() => {
    I.chain = async ({ params = {}, input, seconds, monitor = true, steps = () => [] }) => {
      const { ctx, engine } = I.context(seconds);
      const studio = new I.A.StudioInput(engine);
      studio.setParams(params);
      studio.setMonitor(monitor);
      const src = I.source(ctx, input, Math.round(seconds * I.RATE));
      await studio.startFrom(src);
      const out = await I.render(ctx, steps(studio, ctx, engine));
      return { out, studio };
    };
    I.sine = (amp, hz = 440, from = 0, to = Infinity) => (i) => (i >= from * I.RATE && i < to * I.RATE ? amp * Math.sin((2 * Math.PI * hz * i) / I.RATE) : 0);
  });
});
after(async () => {
  if (s) await s.close();
});

test('gate and drive follow their formulas: envelope, 2 ms / 85 ms gate, tanh drive, limits', async () => {
  const rows = await page.evaluate(async () => {
    const R = I.RATE;
    // Silence, a loud burst, a quiet part above the threshold, silence for
    // the gate to close, a part below the threshold, and full scale.
    const signal = (i) => {
      const t = i / R;
      const s = Math.sin((2 * Math.PI * 440 * i) / R);
      if (t < 0.1) return 0;
      if (t < 0.3) return 0.3 * s;
      if (t < 0.4) return 0.01 * s;
      if (t < 1.5) return 0;
      if (t < 1.6) return 0.001 * s;
      return t < 1.65 ? 1 : 0;
    };
    const dc = (db) => () => Math.pow(10, db / 20);
    const cases = [
      { name: 'defaults', messages: [], input: [signal, (i) => 0.5 * signal(i)] },
      { name: 'drive 0.5', messages: [{ drive: 0.5 }], input: [signal, (i) => 0.5 * signal(i)] },
      { name: 'drive 0.0001', messages: [{ drive: 0.0001 }], input: [signal] },
      { name: 'drive 0.01', messages: [{ drive: 0.01 }], input: [signal] },
      { name: 'drive 3 acts as 1, text ignored', messages: [{ drive: 3 }, { drive: NaN, gateThresholdDb: '-20' }], input: [signal] },
      { name: 'threshold -100 acts as -90', messages: [{ gateThresholdDb: -100 }], input: [dc(-95)] },
      { name: 'threshold -1 acts as -3', messages: [{ gateThresholdDb: -1 }], input: [dc(-2)] },
    ];
    // The formulas as written, in double precision, on the float32 input.
    const reference = (input, threshold, drive, frames) => {
      const attack = Math.exp(-1 / (R * 0.002));
      const release = Math.exp(-1 / (R * 0.085));
      const th = Math.pow(10, threshold / 20);
      let env = 0;
      let gain = 0;
      const out = [new Float64Array(frames), new Float64Array(frames), new Float64Array(frames)];
      for (let i = 0; i < frames; i++) {
        const x = input.map((ch) => ch[i]);
        const peak = Math.max(...x.map(Math.abs));
        const a = peak > env ? attack : release;
        env = a * env + (1 - a) * peak;
        const target = env >= th ? 1 : 0;
        const b = target > gain ? attack : release;
        gain = b * gain + (1 - b) * target;
        out[2][i] = gain;
        for (let c = 0; c < 2; c++) {
          let y = x[Math.min(c, x.length - 1)] * gain;
          if (drive > 0.0001) y = Math.tanh((1 + 24 * drive) * y) / Math.tanh(1 + 24 * drive);
          out[c][i] = y;
        }
      }
      return out;
    };
    const seconds = 1.7;
    const out = [];
    for (const c of cases) {
      const { ctx } = I.context(seconds);
      await ctx.audioWorklet.addModule('/studio-worklet.js');
      const node = new AudioWorkletNode(ctx, 'lumivaro-studio', { outputChannelCount: [2] });
      const src = I.source(ctx, c.input, Math.round(seconds * R));
      src.connect(node);
      node.connect(ctx.destination);
      for (const m of c.messages) node.port.postMessage({ type: 'params', ...m });
      const input = c.input.map((_, k) => src.buffer.getChannelData(k));
      const [l, r] = await I.render(ctx);
      const want = reference(input, { 'threshold -100 acts as -90': -90, 'threshold -1 acts as -3': -3 }[c.name] ?? -55,
        { 'drive 0.5': 0.5, 'drive 0.0001': 0.0001, 'drive 0.01': 0.01, 'drive 3 acts as 1, text ignored': 1 }[c.name] ?? 0, l.length);
      let err = 0;
      for (let i = 0; i < l.length; i++) err = Math.max(err, Math.abs(l[i] - want[0][i]), Math.abs(r[i] - want[1][i]));
      const at = (t) => Math.round(t * R);
      // Where the gate is fully open and the input small: output / input.
      let small = 0;
      for (let i = at(0.35); i < at(0.4); i++) if (Math.abs(input[0][i]) > 0.009) { small = l[i] / input[0][i]; break; }
      out.push({
        name: c.name,
        err,
        startClosed: I.peak(l, 0, at(0.1) + 1),
        gateAt: [0.1005, 0.102, 0.11, 0.45, 1.49].map((t) => want[2][at(t)]),
        small,
        fullScale: l[at(1.645)],
        closedBelow: I.peak(l, at(1.55), at(1.6)),
        lastDC: l[l.length - 1],
        sidesEqual: l.every((v, i) => v === r[i]),
      });
    }
    return out;
  });
  const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
  for (const r of rows) {
    assert.ok(r.err < 2e-6, `${r.name}: largest difference from the formulas ${r.err}`);
    if (!r.name.startsWith('threshold')) assert.equal(r.startClosed, 0, `${r.name}: the gate starts closed`);
  }
  // The gate's own course (from the formulas): opens within a few ms, stays
  // open while the 85 ms envelope falls to the threshold, then closes, and
  // stays shut for a signal under the threshold.
  const g = byName.defaults.gateAt;
  assert.ok(g[0] < 0.2 && g[1] > 0.3 && g[2] > 0.99 && g[3] > 0.99 && g[4] < 1e-3, `gate course ${g}`);
  assert.ok(byName.defaults.closedBelow < 1e-6);
  assert.ok(Math.abs(byName.defaults.small - 1) < 1e-6);
  assert.equal(byName.defaults.sidesEqual, false);
  assert.ok(byName['drive 0.0001'].sidesEqual, 'a mono input comes out on both channels');
  assert.ok(Math.abs(byName['drive 0.0001'].small - 1) < 1e-6, 'drive 0.0001 leaves the signal unshaped');
  assert.ok(Math.abs(byName['drive 0.01'].small - 1.24 / Math.tanh(1.24)) < 0.002, `drive 0.01 scales by ${byName['drive 0.01'].small}`);
  assert.ok(Math.abs(byName['drive 0.01'].fullScale - 1) < 1e-4, `full scale gives ${byName['drive 0.01'].fullScale}`);
  // tanh(13x) / tanh(13) is close to 13x for a sample near 0.01.
  assert.ok(Math.abs(byName['drive 0.5'].small - 13) < 0.1, `drive 0.5 scales by ${byName['drive 0.5'].small}`);
  assert.equal(byName['threshold -100 acts as -90'].lastDC, 0);
  assert.ok(byName['threshold -1 acts as -3'].lastDC > 0.79, 'the gate opened at -2 dB');
});

test('delay: mix 1 gives only the repeats at 0.24 each; delay time and other limits', async () => {
  const got = await page.evaluate(async () => {
    const R = I.RATE;
    const burst = I.sine(0.5, 1000, 0.3, 0.31);
    const first = (data) => data.findIndex((v) => Math.abs(v) > 1e-4);
    const out = {};
    const echo = (await I.chain({ params: { delayMs: 100, delayMix: 1 }, input: [burst], seconds: 0.8 })).out[0];
    const plain = (await I.chain({ input: [burst], seconds: 0.8 })).out[0];
    const win = (data, t) => I.rms(data, Math.round(t * R), Math.round((t + 0.1) * R));
    out.echo = [0.3, 0.4, 0.5, 0.6].map((t) => win(echo, t - 0.005));
    out.plain = [0.3, 0.4].map((t) => win(plain, t - 0.005));
    // Delay limits: the lag of a mix-1, no-feedback render behind the dry one.
    const dryStart = first(plain);
    for (const ms of [0, 100, 2000]) {
      const { out: [wet] } = await I.chain({ params: { delayMs: ms, delayMix: 1, delayFeedback: 0 }, input: [burst], seconds: ms > 1000 ? 2.3 : 0.8 });
      out[`lag ${ms}`] = first(wet) - dryStart;
    }
    // Compressor ratio, output level: steady tone, read after it settles.
    const tone = I.sine(0.8, 220);
    const level = async (params) => (await I.chain({ params, input: [tone], seconds: 0.5 })).out[0].slice(Math.round(0.3 * R));
    const diff = (a, b) => a.reduce((m, v, i) => Math.max(m, Math.abs(v - b[i])), 0);
    const [r30, r20, r10] = [await level({ compRatio: 30 }), await level({ compRatio: 20 }), await level({ compRatio: 10 })];
    out.ratio = { '30 vs 20': diff(r30, r20), '20 vs 10': diff(r20, r10) };
    const [o0, o40, o36, o18] = [await level({}), await level({ outputDb: -40 }), await level({ outputDb: -36 }), await level({ outputDb: 18 })];
    out.output = { '-40 vs -36': diff(o40, o36), gain36: I.rms(o36) / I.rms(o0), gain18: I.rms(o18) / I.rms(o0) };
    return out;
  });
  const [before, one, two, three] = got.echo;
  assert.ok(before < 1e-6, `the dry part with mix 1: ${before}`);
  assert.ok(one > 0.05);
  assert.ok(Math.abs(two / one - 0.24) < 0.002 && Math.abs(three / two - 0.24) < 0.002, `repeats ${got.echo}`);
  // With the default mixes there is nothing after the burst.
  assert.ok(got.plain[0] > 0.05 && got.plain[1] < 1e-4, `default chain ${got.plain}`);
  assert.deepEqual([got['lag 0'], got['lag 100'], got['lag 2000']], [48, 4800, 91200]);
  assert.equal(got.ratio['30 vs 20'], 0);
  assert.ok(got.ratio['20 vs 10'] > 0.001, 'ratio matters below 20');
  assert.equal(got.output['-40 vs -36'], 0);
  assert.ok(Math.abs(got.output.gain36 - 0.015849) < 1e-4, `−36 dB gain ${got.output.gain36}`);
  assert.ok(Math.abs(got.output.gain18 - 7.943282) < 2e-3, `+18 dB gain ${got.output.gain18}`);
});

// The generator of the impulse written out again here, apart from the page.
function impulse(rate, room) {
  const n = Math.max(1, Math.floor(rate * (0.35 + 2.2 * room)));
  let state = 0x51f15en;
  const out = [new Float64Array(n), new Float64Array(n)];
  for (const ch of out) {
    for (let i = 0; i < n; i++) {
      state = (state * 1664525n + 1013904223n) % 4294967296n;
      ch[i] = (Number(state) / 2 ** 31 - 1) * Math.pow(1 - i / n, 1.5 + 2.2 * room) * (0.36 + 0.2 * room);
    }
  }
  return out;
}

test('makeImpulse: length, decay and level by room, the same on every build', async () => {
  const rooms = [0, 0.45, 1];
  const got = await page.evaluate(async (rooms) => {
    const { engine } = I.context(0.1);
    const studio = new I.A.StudioInput(engine);
    return rooms.map((room) => {
      const a = studio.makeImpulse(room);
      const b = studio.makeImpulse(room);
      const chans = [a.getChannelData(0), a.getChannelData(1)];
      return {
        channels: a.numberOfChannels,
        rate: a.sampleRate,
        length: a.length,
        same: chans.every((ch, c) => ch.every((v, i) => v === b.getChannelData(c)[i])),
        data: chans.map((ch) => Array.from(ch.filter((_, i) => i % 97 === 0 || i === ch.length - 1))),
      };
    });
  }, rooms);
  const lengths = { 0: 16800, 0.45: 64320, 1: 122400 };
  got.forEach((g, k) => {
    const room = rooms[k];
    const want = impulse(48000, room);
    assert.deepEqual([g.channels, g.rate, g.length, g.same], [2, 48000, lengths[room], true], `room ${room}`);
    for (let c = 0; c < 2; c++) {
      const picks = Array.from(want[c]).filter((_, i) => i % 97 === 0 || i === want[c].length - 1);
      const err = picks.reduce((m, v, i) => Math.max(m, Math.abs(v - g.data[c][i])), 0);
      assert.ok(err < 1e-6, `room ${room}, channel ${c}: differs by ${err}`);
    }
  });
});

test('taps: wet takes with monitoring off, mono in both sides, drive heard, the studio outlives the take', async () => {
  const got = await page.evaluate(async () => {
    const R = I.RATE;
    const out = {};
    // Monitoring off: the meter moves, a wet take records, the speakers stay silent.
    const levels = [];
    let wet;
    let dry;
    const recorders = {};
    const { out: [l, r], studio } = await I.chain({
      params: { drive: 1 },
      input: [I.sine(0.3, 220)],
      monitor: false,
      seconds: 0.6,
      steps: (studio, ctx, engine) => {
        studio.onLevel = (p) => levels.push(p);
        recorders.wet = new I.A.AudioRecorder(engine);
        recorders.dry = new I.A.AudioRecorder(engine);
        return [
          [0.1, () => Promise.all([recorders.wet.start('', 180, studio.getTap('wet')), recorders.dry.start('', 180, studio.getTap('dry'))])],
          [0.4, () => { studio.pollLevel(); wet = recorders.wet.stop(); dry = recorders.dry.stop(); }],
        ];
      },
    });
    const [wetTake, dryTake] = [await wet, await dry];
    const crest = (ch) => I.peak(ch) / I.rms(ch);
    out.silentOut = Math.max(I.peak(l), I.peak(r));
    out.level = levels;
    out.wet = { channels: wetTake.channels.length, frames: wetTake.channels[0].length, sidesEqual: wetTake.channels[0].every((v, i) => v === wetTake.channels[1][i]), crest: crest(wetTake.channels[0].subarray(4800)) };
    out.dry = { channels: dryTake.channels.length, crest: crest(dryTake.channels[0]) };
    out.activeAfter = studio.active;

    // Monitoring on, a mono source: equal sides at the output; a take from
    // the wet tap stopped at 0.3 s leaves the chain sounding.
    let take;
    const { out: [ml, mr], studio: s2 } = await I.chain({
      input: [I.sine(0.3, 330)],
      seconds: 0.6,
      steps: (studio, ctx, engine) => {
        const rec = new I.A.AudioRecorder(engine);
        return [[0.1, () => rec.start('', 180, studio.getTap())], [0.3, () => { take = rec.stop(); }]];
      },
    });
    out.mono = { sidesEqual: ml.every((v, i) => v === mr[i]), late: I.rms(ml, Math.round(0.45 * R), Math.round(0.6 * R)), take: (await take).channels[0].length, active: s2.active };
    return out;
  });
  assert.equal(got.silentOut, 0, 'nothing reaches the speakers with monitoring off');
  // The level timer also runs while the render waits; its last report is
  // the one polled with the tone going.
  assert.ok(got.level.at(-1) > 0.5, `meter ${got.level}`);
  assert.equal(got.wet.channels, 2);
  assert.ok(got.wet.sidesEqual, 'a mono source gives equal sides in a wet take');
  assert.ok(got.wet.frames >= 14336 && got.wet.frames <= 14464, `wet take of ${got.wet.frames} frames`);
  // Drive 1 turns the sine nearly square (crest factor √2 → about 1).
  assert.equal(got.dry.channels, 1);
  assert.ok(Math.abs(got.dry.crest - Math.SQRT2) < 0.01, `dry crest ${got.dry.crest}`);
  assert.ok(got.wet.crest < 1.15, `wet crest ${got.wet.crest}`);
  assert.ok(got.activeAfter);
  assert.ok(got.mono.sidesEqual);
  assert.ok(got.mono.late > 0.1, `after the take the chain still sounds: ${got.mono.late}`);
  assert.ok(got.mono.take > 9000 && got.mono.active);
});

test('a restart with the same room still gives the reverb its impulse', async () => {
  const got = await page.evaluate(async () => {
    const R = I.RATE;
    const { ctx, engine } = I.context(0.8);
    const studio = new I.A.StudioInput(engine);
    studio.setParams({ reverbMix: 1 });
    studio.setMonitor(true);
    await studio.startFrom(I.source(ctx, [0.5], 100));
    await studio.stop();
    await studio.startFrom(I.source(ctx, [I.sine(0.5, 1000, 0.1, 0.12)], Math.round(0.8 * R)));
    const [l] = await I.render(ctx);
    return { tail: I.rms(l, Math.round(0.2 * R), Math.round(0.4 * R)), length: studio.getTap() && studio.nodes.reverb.buffer.length };
  });
  assert.ok(got.tail > 1e-3, `reverb tail after the restart: ${got.tail}`);
  assert.equal(got.length, 64320);
});

test('the live chain on the capture device: info, meter, taps, restart and stop', async () => {
  const got = await page.evaluate(async () => {
    const engine = new I.A.AudioEngine(() => I.M.emptyProject());
    const levels = [];
    const studio = new I.A.StudioInput(engine, (p) => levels.push(p));
    const out = {};
    out.before = studio.info();
    out.tapBefore = studio.getTap();
    out.info = await studio.start();
    const firstTrack = studio.stream.getAudioTracks()[0];
    const rec = new I.A.AudioRecorder(engine);
    await rec.start('', 180, studio.getTap('wet'));
    await I.sleep(700);
    const take = await rec.stop();
    out.take = { channels: take.channels.length, seconds: take.channels[0].length / take.rate, rms: I.rms(take.channels[0]) };
    out.levels = { count: levels.length, max: Math.max(...levels) };
    out.activeAfterTake = studio.active;
    await studio.start();
    out.restart = { firstEnded: firstTrack.readyState, active: studio.active, second: studio.stream.getAudioTracks()[0].readyState };
    const secondTrack = studio.stream.getAudioTracks()[0];
    await studio.stop();
    out.stopped = { active: studio.active, track: secondTrack.readyState, tap: studio.getTap('dry'), info: studio.info().active };
    const count = levels.length;
    await I.sleep(200);
    out.levelsAfterStop = levels.length - count;
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    try {
      out.noCapture = await studio.start().then(() => 'started', (e) => e.message);
    } finally {
      delete navigator.mediaDevices;
    }
    out.refused = await studio.start('no-such-device').then(() => 'started', (e) => e.name);
    out.activeAfterRefusal = studio.active;
    engine.dispose();

    // A processor module that cannot load: the opened stream is closed again.
    const other = new I.A.AudioEngine(() => I.M.emptyProject());
    const ctx = await other.init();
    ctx.audioWorklet.addModule = () => Promise.reject(new DOMException('no module', 'AbortError'));
    const opened = [];
    const open = navigator.mediaDevices.getUserMedia;
    navigator.mediaDevices.getUserMedia = (c) => open.call(navigator.mediaDevices, c).then((st) => (opened.push(st), st));
    try {
      const broken = new I.A.StudioInput(other);
      out.moduleFailure = await broken.start().then(() => 'started', (e) => e.name);
      out.afterModuleFailure = { active: broken.active, tracks: opened.flatMap((st) => st.getTracks().map((t) => t.readyState)) };
    } finally {
      navigator.mediaDevices.getUserMedia = open;
      other.dispose();
    }
    return out;
  });
  assert.deepEqual(got.before, { sampleRate: 0, baseLatency: 0, outputLatency: 0, active: false, label: '' });
  assert.equal(got.tapBefore, null);
  assert.equal(got.info.active, true);
  assert.ok(got.info.sampleRate >= 22050, `rate ${got.info.sampleRate}`);
  assert.ok(got.info.label.length > 0, 'the device has a label');
  assert.ok(got.info.baseLatency >= 0 && got.info.outputLatency >= 0);
  assert.equal(got.take.channels, 2);
  assert.ok(got.take.seconds > 0.5 && got.take.rms > 1e-4, `wet take ${JSON.stringify(got.take)}`);
  assert.ok(got.levels.count >= 8 && got.levels.max > 0.01, `meter ${JSON.stringify(got.levels)}`);
  assert.ok(got.activeAfterTake);
  assert.deepEqual(got.restart, { firstEnded: 'ended', active: true, second: 'live' });
  assert.deepEqual(got.stopped, { active: false, track: 'ended', tap: null, info: false });
  assert.equal(got.levelsAfterStop, 0);
  assert.equal(got.noCapture, 'Studio-sisääntulo tarvitsee HTTPS-yhteyden ja selaimen mikrofonituen.');
  assert.equal(got.refused, 'OverconstrainedError');
  assert.equal(got.activeAfterRefusal, false);
  assert.equal(got.moduleFailure, 'AbortError');
  assert.deepEqual(got.afterModuleFailure, { active: false, tracks: ['ended'] });
});
