// The audio recorder in real Web Audio: takes from a tap in offline renders,
// where every frame is known, and from Chromium's fake capture device
// playing a real recording as the microphone.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, DATA, dataTests } from './harness.js';
import { installInputHelpers } from './input-helpers.js';

const FLUTE = path.join(DATA, 'transcription', 'mono_flute_120bpm.22050.wav');

// The capture device plays a recording of the shared data; without it
// these tests are skipped with the reason.
const { present: HAVE_DATA, test } = dataTests(FLUTE);

let s;
let page;
before(async () => {
  if (!HAVE_DATA) return;
  s = await launch({ fakeAudioFile: FLUTE });
  page = await s.open('/');
  await installInputHelpers(page);
});
after(async () => {
  if (s) await s.close();
});

test('takes from a tap: length, chunking, channels and content', async () => {
  const rows = await page.evaluate(async () => {
    const cases = {
      // 0.9 s = 43200 frames ends inside quantum 338, whose rest the source
      // fills with silence; then the ended source has no channels.
      stereo: { seconds: 1, sources: (ctx) => [I.source(ctx, [(i) => (i % 100) / 200, (i) => -(i % 50) / 100], 43200)] },
      mono: { seconds: 0.5, sources: (ctx) => [I.source(ctx, [0.25], 12800)] },
      // Mono for 50 quanta; a stereo source joins at that quantum.
      'mono, then stereo': {
        seconds: 0.5,
        stopAt: 11520 / I.RATE,
        sources: (ctx) => [I.source(ctx, [0.25], 6400)],
        join: { at: 6400, make: (ctx) => I.source(ctx, [0.5, -0.5], 5120, 6400 / I.RATE) },
      },
      // Stopped before the first quantum is rendered.
      empty: { seconds: 0.5, stopAt: 0, sources: (ctx) => [I.source(ctx, [1], 4800)] },
    };
    const out = {};
    for (const [name, c] of Object.entries(cases)) {
      const { ctx, engine } = I.context(c.seconds);
      const tap = ctx.createGain();
      for (const src of c.sources(ctx)) src.connect(tap);
      const levels = [];
      const rec = new I.A.AudioRecorder(engine, (peak, secs) => levels.push([peak, secs]));
      await rec.start('', 180, tap);
      let pending;
      const steps = [[c.stopAt ?? c.seconds - 0.05, () => { pending = rec.stop(); }]];
      if (c.join) steps.unshift([c.join.at / I.RATE, () => c.join.make(ctx).connect(tap)]);
      await I.render(ctx, steps);
      const take = await pending;
      out[name] = {
        rate: take.rate,
        lengths: take.channels.map((ch) => ch.length),
        chunks: levels.map(([, secs]) => Math.round(secs * I.RATE)),
        peaks: levels.map(([peak]) => peak),
        head: take.channels.map((ch) => Array.from(ch.subarray(0, 3))),
        ch: take.channels.map((ch) => Array.from(ch)),
        recording: rec.recording,
        node: rec.node,
      };
    }
    return out;
  });

  const { stereo, mono, empty } = rows;
  const mixed = rows['mono, then stereo'];
  const f32 = (x) => Math.fround(x);
  // Ten full chunks, then the partial one sent at the stop.
  assert.deepEqual(stereo.lengths, [43264, 43264]);
  assert.equal(stereo.rate, 48000);
  assert.deepEqual(stereo.chunks, [...Array.from({ length: 10 }, (_, k) => 4096 * (k + 1)), 43264]);
  for (let i = 0; i < 43264; i++) {
    const want = i < 43200 ? [f32((i % 100) / 200), f32(-(i % 50) / 100)] : [0, 0];
    if (stereo.ch[0][i] !== want[0] || stereo.ch[1][i] !== want[1]) assert.fail(`stereo frame ${i}: ${stereo.ch[0][i]}, ${stereo.ch[1][i]}`);
  }
  assert.deepEqual(stereo.peaks, [...Array(10).fill(f32(0.495)), f32(0.495)]);

  assert.deepEqual(mono.lengths, [12800]);
  assert.deepEqual(mono.chunks, [4096, 8192, 12288, 12800]);
  assert.ok(mono.ch[0].every((v) => v === 0.25));

  // The mono part reaches the stereo take in both channels.
  assert.deepEqual(mixed.lengths, [11520, 11520]);
  assert.deepEqual(mixed.chunks, [4096, 6400, 10496, 11520]);
  for (const [c, late] of [[0, 0.5], [1, -0.5]]) {
    assert.ok(mixed.ch[c].slice(0, 6400).every((v) => v === 0.25), `channel ${c} before the join`);
    assert.ok(mixed.ch[c].slice(6400).every((v) => v === late), `channel ${c} after the join`);
  }

  assert.deepEqual(empty.lengths, [0]);
  assert.deepEqual(empty.chunks, []);
  for (const r of Object.values(rows)) {
    assert.equal(r.recording, false);
    assert.equal(r.node, null);
  }
});

test('onLimit fires from the chunk that reaches the maximum until the stop begins', async () => {
  const got = await page.evaluate(async () => {
    const { ctx, engine } = I.context(0.5);
    const tap = I.source(ctx, [0.1, 0.1], I.RATE);
    const events = [];
    const rec = new I.A.AudioRecorder(engine, (peak, secs) => events.push(['level', Math.round(secs * I.RATE)]));
    // 0.2 s = 9600 frames: the third chunk (12288) is the first at or past it.
    rec.onLimit = () => {
      events.push(['limit', rec.frames]);
      if (events.filter((e) => e[0] === 'limit').length === 2) stop = rec.stop();
    };
    let stop;
    await rec.start('', 0.2, tap);
    await I.render(ctx);
    const take = await stop;
    return { events, length: take.channels[0].length };
  });
  // Limits at 12288 and 16384; the stop began in the second call, so the
  // chunks that followed (the stop's partial one) call it no more.
  const limits = got.events.filter((e) => e[0] === 'limit').map((e) => e[1]);
  assert.deepEqual(limits, [12288, 16384]);
  assert.deepEqual(got.events.slice(0, 6), [['level', 4096], ['level', 8192], ['level', 12288], ['limit', 12288], ['level', 16384], ['limit', 16384]]);
  assert.ok(got.length >= 16384 && got.length < 16384 + 4096 * 2, `final length ${got.length}`);
});

test('a stop without an answer from the processor returns the chunks that came after 1.5 s', async () => {
  const got = await page.evaluate(async () => {
    const ctx = new AudioContext({ sampleRate: I.RATE });
    const engine = new I.A.AudioEngine(() => I.M.emptyProject(), null, null, { context: ctx });
    const rec = new I.A.AudioRecorder(engine);
    const tap = new ConstantSourceNode(ctx, { offset: 0.3 });
    tap.start();
    await rec.start('', 180, tap);
    await I.sleep(400);
    // A processor that never answers: the stop message is lost.
    rec.node.port.postMessage = () => {};
    const t0 = performance.now();
    const take = await rec.stop();
    const waited = performance.now() - t0;
    const again = await rec.stop();
    await ctx.close();
    return { waited, channels: take.channels.length, frames: take.channels[0].length, value: take.channels[0][100], again, recording: rec.recording };
  });
  assert.ok(got.waited >= 1490 && got.waited < 3000, `waited ${got.waited} ms`);
  assert.equal(got.channels, 1);
  // Every chunk that came before the stop gave up is in the take.
  assert.ok(got.frames >= 4096 && got.frames % 4096 === 0, `frames ${got.frames}`);
  assert.equal(got.value, Math.fround(0.3));
  assert.equal(got.again, null);
  assert.equal(got.recording, false);
});

test('refusals: a second start, no media capture, a missing device', async () => {
  const got = await page.evaluate(async () => {
    const ctx = new AudioContext({ sampleRate: I.RATE });
    const engine = new I.A.AudioEngine(() => I.M.emptyProject(), null, null, { context: ctx });
    const rec = new I.A.AudioRecorder(engine);
    const message = (p) => p.then(() => 'resolved', (e) => e.message);
    const out = {};
    out.idleStop = await rec.stop();

    const tap = new ConstantSourceNode(ctx);
    tap.start();
    const first = rec.start('', 180, tap);
    // A second start while the first still sets up, and one during the take.
    out.whileStarting = await message(rec.start('', 180, tap));
    await first;
    out.duringTake = await message(rec.start());
    await rec.stop();

    // Every connection made by a failed start must be undone; the spy counts
    // outgoing connections per node.
    const links = new Map();
    const connect = AudioNode.prototype.connect;
    const disconnect = AudioNode.prototype.disconnect;
    AudioNode.prototype.connect = function (...a) { links.set(this, (links.get(this) || 0) + 1); return connect.apply(this, a); };
    AudioNode.prototype.disconnect = function (...a) {
      const n = links.get(this) || 0;
      links.set(this, a.length ? Math.max(0, n - 1) : 0);
      return disconnect.apply(this, a);
    };
    try {
      out.missingDevice = await message(rec.start('no-such-device'));
    } finally {
      AudioNode.prototype.connect = connect;
      AudioNode.prototype.disconnect = disconnect;
    }
    out.leftConnected = [...links.values()].filter((n) => n > 0).length;
    out.nodesAfterFailure = [rec.node, rec.stream, rec.source, rec.monitorGain, rec.recording];

    // A processor module that cannot load, on a context of its own.
    const other = new I.A.AudioEngine(() => I.M.emptyProject(), null, null, { context: new AudioContext() });
    (await other.init()).audioWorklet.addModule = () => Promise.reject(new DOMException('no module', 'AbortError'));
    const broken = new I.A.AudioRecorder(other);
    out.moduleFailure = await message(broken.start('', 180, tap).catch((e) => Promise.reject(new Error(e.name))));
    out.afterModuleFailure = [broken.node, broken.recording];
    await other.ctx.close();

    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    try {
      out.noCapture = await message(rec.start());
      // A tap needs no media capture.
      out.tapWithout = await message(rec.start('', 180, tap));
      await rec.stop();
    } finally {
      delete navigator.mediaDevices;
    }
    await ctx.close();
    return out;
  });
  assert.deepEqual(got, {
    idleStop: null,
    whileStarting: 'Äänitys on jo käynnissä.',
    duringTake: 'Äänitys on jo käynnissä.',
    missingDevice: got.missingDevice,
    moduleFailure: 'AbortError',
    afterModuleFailure: [null, false],
    leftConnected: 0,
    nodesAfterFailure: [null, null, null, null, false],
    noCapture: 'Äänitys tarvitsee HTTPS-yhteyden ja selaimen mikrofonituen.',
    tapWithout: 'resolved',
  });
  assert.notEqual(got.missingDevice, 'resolved');
});

test('the own input: a take from the capture device with the direct monitor', async () => {
  const got = await page.evaluate(async () => {
    const engine = new I.A.AudioEngine(() => I.M.emptyProject());
    const levels = [];
    const rec = new I.A.AudioRecorder(engine, (peak, secs) => levels.push([peak, secs]));
    rec.setMonitor(true);
    await rec.start();
    const monitorAtStart = rec.monitorGain.gain.value;
    const live = rec.stream.getAudioTracks().map((t) => t.readyState);
    await I.sleep(900);
    rec.setMonitor(false);
    await I.sleep(100);
    const monitorOff = rec.monitorGain.gain.value;
    const stream = rec.stream;
    const take = await rec.stop();
    const out = {
      rate: take.rate,
      contextRate: engine.ctx.sampleRate,
      channels: take.channels.length,
      seconds: take.channels[0].length / take.rate,
      peak: I.peak(take.channels[0]),
      rms: I.rms(take.channels[0]),
      sidesEqual: take.channels.length === 2 && take.channels[0].every((v, i) => v === take.channels[1][i]),
      levels: levels.length,
      lastLevel: levels.at(-1),
      monitorAtStart,
      monitorOff,
      live,
      ended: stream.getAudioTracks().map((t) => t.readyState),
      monitorKept: rec.monitor,
    };
    engine.dispose();
    return out;
  });
  assert.equal(got.rate, got.contextRate);
  // The fake device delivers stereo; the recording has some sound in it.
  assert.equal(got.channels, 2);
  assert.ok(got.seconds > 0.7 && got.seconds < 1.5, `take of ${got.seconds} s`);
  assert.ok(got.peak > 0.01 && got.rms > 0.001, `peak ${got.peak}, rms ${got.rms}`);
  assert.ok(got.levels >= 8, `${got.levels} level reports`);
  assert.ok(Math.abs(got.lastLevel[1] - got.seconds) < 0.1);
  assert.ok(Math.abs(got.monitorAtStart - 0.1) < 1e-6);
  assert.ok(got.monitorOff < 0.01, `monitor off: ${got.monitorOff}`);
  assert.deepEqual(got.live, ['live']);
  assert.deepEqual(got.ended, ['ended']);
  assert.equal(got.monitorKept, false);
});
