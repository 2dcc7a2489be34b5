// Voices, releases, note effects, MIDI sends and the WAV mix-down, measured
// in real Web Audio: offline contexts give sample-exact timing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { installAudioHelpers } from './audio-helpers.js';

let s;
let page;
before(async () => {
  s = await launch();
  page = await s.open('/');
  await installAudioHelpers(page);
});
after(async () => {
  await s.close();
});

const near = (actual, expected, tol, label) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${label}: ${actual} is not ${expected} ± ${tol}`);

test('envelopes: synths decay to sustain, samples and drums hold their level', async () => {
  const rows = await page.evaluate(async () => {
    const cases = [
      { name: 'synth', make: () => 1, velocity: 1 },
      { name: 'synth half velocity', make: () => 1, velocity: 0.5 },
      { name: 'synth velocity 0', make: () => 1, velocity: 0 },
      { name: 'sample', make: (p) => T.withSample(p, T.sample('one', 1, () => 1)), velocity: 1 },
      { name: 'drum', make: () => 5, velocity: 1 },
    ];
    const out = [];
    for (const c of cases) {
      const p = T.M.emptyProject();
      const slot = c.make(p);
      const e = T.offline(p, 1);
      T.probe(e, e.voices.note(60, slot, 0, 0.1, { velocity: c.velocity }));
      const [env] = await T.render(e);
      out.push({ name: c.name, attack: T.at(env, 0.108), decay: T.at(env, 0.268), late: T.at(env, 0.5), before: T.at(env, 0.099) });
    }
    return out;
  });
  // velocity × volume 0.7 × 0.32, then × sustain 0.65 for synths only
  const want = {
    synth: [0.224, 0.1456, 0.1456],
    'synth half velocity': [0.112, 0.0728, 0.0728],
    'synth velocity 0': [0, 0, 0],
    sample: [0.224, 0.224, 0.224],
    drum: [0.224, 0.224, 0.224],
  };
  for (const r of rows) {
    const [a, d, l] = want[r.name];
    assert.equal(r.before, 0, r.name);
    near(r.attack, a, 0.001, `${r.name} at the end of the attack`);
    near(r.decay, d, 0.001, `${r.name} at the end of the decay`);
    near(r.late, l, 0.001, `${r.name} later`);
  }
});

test('a release only ever moves earlier, and the source stops r + 0.015 s after it', async () => {
  const rows = await page.evaluate(async () => {
    const out = [];
    for (const order of [[1.0, 2.0], [2.0, 1.0], [1.0, 1.0]]) {
      const p = T.M.emptyProject();
      // A looping sample of ones: the source's output shows exactly when it stops.
      const slot = T.withSample(p, T.sample('loop', 0.5, () => 1), { loop: true, loopStart: 0, loopEnd: 0.5 });
      const e = T.offline(p, 2.5);
      const v = T.probe(e, e.voices.note(60, slot, 0, 0.1));
      for (const t of order) e.voices.release(v, t);
      const [env, src] = await T.render(e);
      out.push({
        order, stopAt: v.stopAt, ended: !!v.ended,
        held: T.at(env, 0.99), faded: T.at(env, 1.1),
        srcBefore: T.at(src, 1.17), srcAfter: T.at(src, 1.18), srcLate: T.at(src, 2.1),
      });
    }
    return out;
  });
  for (const r of rows) {
    const label = `releases at ${r.order}`;
    assert.equal(r.stopAt, 1.0, label);
    near(r.held, 0.224, 0.001, label);
    // exponential approach with time constant 0.16 / 4: 2.5 constants later
    near(r.faded, 0.224 * Math.exp(-2.5), 0.0005, label);
    assert.equal(r.srcBefore, 1, `${label}: source still running before 1.175 s`);
    assert.equal(r.srcAfter, 0, `${label}: source stopped at 1.175 s`);
    assert.equal(r.srcLate, 0, label);
    assert.ok(r.ended, `${label}: the voice is marked ended`);
  }
});

test('scheduled note lengths, ECx cuts and EDx delays', async () => {
  const rows = await page.evaluate(async () => {
    const cases = [
      { cell: { n: 60, d: 2 } },
      { cell: { n: 60 } },
      { cell: { n: 60, fx: 'EC0' } },
      { cell: { n: 60, d: 2, fx: 'EC5' } },
      { cell: { n: 60, fx: 'ED3' } },
      { cell: { n: 60, fx: 'EDF' }, speed: 1 },
      { cell: { n: 60, fx: 'ED3' }, delay: 2 }, // on a row held three times as long by EE2
      { cell: { n: 60, fx: 'EC0', legacyMed: true } },
      { cell: { n: 60, fx: '1EC0' } }, // a four-digit MED command is no ECx
    ];
    const out = [];
    for (const c of cases) {
      const p = T.M.emptyProject();
      const slot = T.withSample(p, T.sample('loop', 0.5, () => 1), { loop: true, loopStart: 0, loopEnd: 0.5 });
      const e = T.offline(p, 1);
      e.voices.playRow(T.event([{ ...c.cell, i: slot }], 0.125, c.speed || 6, c.delay || 0), 0.1);
      const v = e.voices.current(0);
      out.push({ cell: c.cell, start: v.start, stopAt: v.stopAt ?? null });
    }
    // The first case rendered: the source really stops at 0.1 + 0.25 + 0.16 + 0.015.
    const p = T.M.emptyProject();
    const slot = T.withSample(p, T.sample('loop', 0.5, () => 1), { loop: true, loopStart: 0, loopEnd: 0.5 });
    const e = T.offline(p, 1);
    e.voices.playRow(T.event([{ n: 60, d: 2, i: slot }]), 0.1);
    const [, src] = await T.render(T.probe(e, e.voices.current(0)) && e);
    return { out, srcBefore: T.at(src, 0.52), srcAfter: T.at(src, 0.53) };
  });
  const want = [
    [0.1, 0.35],
    [0.1, null],
    [0.1, 0.105],
    [0.1, 0.2],
    [0.1 + (3 * 0.125) / 6, null],
    [0.1 + 0.95 * 0.125, null], // a delay never reaches the next row
    [0.1 + (3 * 0.125) / 6, null], // ticks keep their length on a delayed row
    [0.1, null],
    [0.1, null],
  ];
  rows.out.forEach((r, k) => {
    const label = JSON.stringify(r.cell);
    near(r.start, want[k][0], 1e-9, `${label} start`);
    if (want[k][1] === null) assert.equal(r.stopAt, null, label);
    else near(r.stopAt, want[k][1], 1e-9, `${label} release`);
  });
  assert.equal(rows.srcBefore, 1);
  assert.equal(rows.srcAfter, 0);
});

test('9xx starts a sample 256 frames per step in, at most to 0.1 ms before its end', async () => {
  const rows = await page.evaluate(async () => {
    const out = [];
    for (const fx of ['000', '910', '9FF']) {
      const p = T.M.emptyProject();
      // 0.5 s whose frame k holds k / length, so the value read is the position
      const slot = T.withSample(p, T.sample('ramp', 0.5, (k, n) => k / n), { attack: 0.001 });
      const e = T.offline(p, 1);
      T.probe(e, e.voices.note(60, slot, 0, 0.1, { effect: fx }));
      const [, src] = await T.render(e);
      out.push({ fx, first: T.at(src, 0.1), later: src[4410 + 10] });
    }
    return out;
  });
  const n = 22050;
  near(rows[0].first, 0, 1e-6, '000');
  near(rows[1].first, 4096 / n, 1e-5, '910');
  near(rows[1].later, 4106 / n, 1e-5, '910 moves on');
  near(rows[2].first, (0.4999 * 44100) / n, 1e-4, '9FF');
  assert.equal(rows[2].later, 0, '9FF has ended after a few frames');
});

test('a drum at note 72 plays an octave up and half as long', async () => {
  const r = await page.evaluate(async () => {
    const res = {};
    for (const note of [60, 72]) {
      const p = T.M.emptyProject();
      const e = T.offline(p, 1);
      T.probe(e, e.voices.note(note, 5, 0, 0.1));
      const [, src] = await T.render(e);
      let last = 0;
      for (let k = 0; k < src.length; k++) if (src[k] !== 0) last = k;
      res[note] = { frames: last - 4410 + 1, at100: src[4410 + 100] };
    }
    const kick = T.A.drumPCM('kick', 44100);
    return { res, kick200: kick[200], kick100: kick[100], kickLength: kick.length };
  });
  near(r.res[60].frames, r.kickLength, 2, 'note 60 length');
  near(r.res[72].frames, r.kickLength / 2, 2, 'note 72 length');
  near(r.res[60].at100, r.kick100, 1e-6, 'note 60 content');
  near(r.res[72].at100, r.kick200, 1e-6, 'note 72 reads every second frame');
});

test('pitch and pan effects: arpeggio, slides, vibrato and 8xx', async () => {
  const r = await page.evaluate(async () => {
    const out = {};
    for (const fx of ['000', '037', '118', '218', '484']) {
      const p = T.M.emptyProject();
      // A 2 s ramp: the output's slope per frame is the playback rate / length.
      const n = 2 * 44100;
      const slot = T.withSample(p, T.sample('ramp', 2, (k) => k / n), { attack: 0.001 });
      const e = T.offline(p, 1);
      T.probe(e, e.voices.note(60, slot, 0, 0.1, { effect: fx }));
      const [, src] = await T.render(e);
      const rate = (t) => { const k = Math.round(t * 44100); return (src[k + 1] - src[k]) * n; };
      let vibMax = 0;
      for (let t = 0.2; t < 0.45; t += 0.001) vibMax = Math.max(vibMax, rate(t));
      out[fx] = {
        arp: [0.005, 0.025, 0.045, 0.065, 0.345, 0.365].map((d) => rate(0.1 + d)),
        slide: [0.06, 0.2].map((d) => rate(0.1 + d)),
        vibMax,
      };
    }
    // 8xx moves the channel's panner at the note: a constant fed straight
    // into the panner shows its left and right gains.
    out['800'] = {};
    out['8FF'] = {};
    for (const fx of ['000', '800', '8FF']) {
      const p = T.M.emptyProject();
      const e = T.offline(p, 0.5);
      e.voices.note(60, 1, 0, 0.2, { effect: fx }).amp.disconnect();
      const pan = e.strip(0).pan;
      pan.disconnect();
      const dc = e.ctx.createConstantSource();
      dc.connect(pan);
      dc.start(0);
      pan.connect(e.ctx.destination);
      const [l, rr] = await T.render(e);
      out[fx].pan = [T.at(l, 0.1), T.at(rr, 0.1), T.at(l, 0.3), T.at(rr, 0.3)];
    }
    return out;
  });
  const semi = (k) => 2 ** (k / 12);
  const close = (a, b, label) => near(a, b, 2e-3 * b, label);
  r['000'].arp.forEach((x, k) => close(x, 1, `plain note, point ${k}`));
  [1, semi(3), semi(7), 1, semi(7), 1].forEach((w, k) => close(r['037'].arp[k], w, `arpeggio point ${k}`));
  // A buffer's rate is read once per 128-frame quantum: mid-ramp it lags by up to 2.9 ms.
  near(r['118'].slide[0], Math.SQRT2, 0.03, 'slide up halfway');
  close(r['118'].slide[1], 2, 'slide up reaches 24 half-semitones');
  close(r['218'].slide[1], 0.5, 'slide down');
  near(r['484'].vibMax, 1 + 4 / 96, 2e-3, 'vibrato depth');
  assert.ok(r['000'].vibMax < 1.0005);
  // centre before the note (equal power), then hard left for 800, hard right for 8FF
  const h = Math.SQRT1_2;
  const wantPan = { '000': [h, h, h, h], 800: [h, h, 1, 0], '8FF': [h, h, 0, 1] };
  for (const [fx, w] of Object.entries(wantPan)) w.forEach((x, k) => near(r[fx].pan[k], x, 1e-3, `${fx} pan ${k}`));
});

test('instrument fallbacks and voices that cannot sound', async () => {
  const r = await page.evaluate(async () => {
    const p = T.M.emptyProject();
    p.instruments[1].wave = 'square';
    p.instruments[3] = null;
    p.instruments[6].type = 'unsupported';
    p.instruments[7] = { ...T.M.instrument('Puuttuu', 'sample'), sampleId: 'gone' };
    const e = T.offline(p, 1);
    const type = (v) => (v ? v.source.type || 'buffer' : null);
    const out = {
      slot0: type(e.voices.note(60, 0, 0, 0.1, { monophonic: false })),
      emptySlot: type(e.voices.note(60, 3, 0, 0.1, { monophonic: false })),
      pastEnd: type(e.voices.note(60, 40, 0, 0.1, { monophonic: false })),
      own: type(e.voices.note(60, 2, 0, 0.1, { monophonic: false })),
      unsupported: type(e.voices.note(60, 6, 0, 0.1, { monophonic: false })),
      missingSample: type(e.voices.note(60, 7, 0, 0.1, { monophonic: false })),
      missingChannel: type(e.voices.note(60, 1, 8, 0.1, { monophonic: false })),
    };
    e.voices.playRow(T.event([{ n: 60, i: 0 }]), 0.2);
    out.cellSlot0 = type(e.voices.current(0));
    return out;
  });
  assert.deepEqual(r, {
    slot0: 'square', emptySlot: 'square', pastEnd: 'square', own: 'sawtooth',
    unsupported: null, missingSample: null, missingChannel: null, cellSlot0: 'square',
  });
});

test('mute and solo decide which channels sound; a silenced note still ends the one before', async () => {
  const rows = await page.evaluate(async () => {
    const cases = [
      { set: {}, want: [true, true] },
      { set: { 0: { mute: true } }, want: [false, true] },
      { set: { 1: { solo: true } }, want: [false, true] },
      { set: { 0: { solo: true }, 1: { solo: true } }, want: [true, true] },
      { set: { 0: { solo: true, mute: true } }, want: [false, false] },
    ];
    const out = [];
    for (const c of cases) {
      const p = T.M.emptyProject();
      const e = T.offline(p, 1);
      const first = e.voices.note(60, 1, 0, 0.1);
      for (const [ch, v] of Object.entries(c.set)) Object.assign(p.channels[ch], v);
      const got = [e.voices.note(62, 1, 0, 0.3), e.voices.note(62, 1, 1, 0.3)].map((v) => !!v);
      out.push({ set: c.set, want: c.want, got, firstReleased: first.stopAt });
    }
    return out;
  });
  for (const r of rows) {
    assert.deepEqual(r.got, r.want, JSON.stringify(r.set));
    assert.equal(r.firstReleased, 0.3, `${JSON.stringify(r.set)}: the earlier note ends at the new row`);
  }
});

test('volume rows without a note: C40 sets 0.25, Axy steps by (x - y) / 64 up to 0.32', async () => {
  const rows = await page.evaluate(async () => {
    const cases = [['C40'], ['A20'], ['A02'], ['C40', 'A20'], ['C10', 'A01', 'A01'], ['AF0'], ['C00'], ['F7D']];
    const out = [];
    for (const seq of cases) {
      const p = T.M.emptyProject();
      const e = T.offline(p, 1.2);
      T.probe(e, e.voices.note(60, 1, 0, 0.1));
      seq.forEach((fx, k) => e.voices.playRow(T.event([{ fx }]), 0.5 + k * 0.1));
      const [env] = await T.render(e);
      out.push({ seq, values: seq.map((_, k) => T.at(env, 0.55 + k * 0.1)) });
    }
    // A note already released is left to fade.
    const p = T.M.emptyProject();
    const e = T.offline(p, 1.2);
    T.probe(e, e.voices.note(60, 1, 0, 0.1));
    e.voices.note(-1, 1, 0, 0.4);
    e.voices.playRow(T.event([{ fx: 'C40' }]), 0.5);
    const [env] = await T.render(e);
    return { out, released: T.at(env, 0.6) };
  });
  const s = 0.1456; // where the synth's envelope settles
  const want = {
    C40: [0.25], A20: [s + 2 / 64], A02: [s - 2 / 64], 'C40,A20': [0.25, 0.25 + 2 / 64],
    'C10,A01,A01': [0.0625, 0.0625 - 1 / 64, 0.0625 - 2 / 64], AF0: [0.32], C00: [0], F7D: [s],
  };
  for (const r of rows.out) {
    want[r.seq.join()].forEach((w, k) => near(r.values[k], w, 1e-4, `${r.seq} step ${k}`));
  }
  assert.ok(rows.released < 0.01, `a released note stays faded (${rows.released})`);
});

test('MIDI voices: program change first, velocity 0 sent as 1, note-off at the end, panic on stop', async () => {
  const r = await page.evaluate(async () => {
    const p = T.M.emptyProject();
    Object.assign(p.channels[0], { route: 'midi', midiChannel: 2, program: 5 });
    p.instruments[9] = { ...T.M.instrument('Ulkoinen', 'midi'), midiChannel: 9, program: 100 };
    const o = T.engine(p);
    const e = o.engine;
    const ctx = await e.init();
    const port = T.fakePort();
    const noPort = o.voices.note(60, 1, 0, ctx.currentTime + 0.2, { duration: 0.1 });
    e.setMidiOutput(port);
    const base = performance.now();
    const t0 = ctx.currentTime;
    const routed = o.voices.note(60, 1, 0, t0 + 0.2, { duration: 0.1, velocity: 0 });
    const viaInstrument = o.voices.note(64, 9, 1, t0 + 0.3);
    // Volume rows leave a MIDI voice alone.
    o.voices.playRow(T.event([{ fx: 'C40' }, { fx: 'A20' }]), t0 + 0.35);
    const beforeStop = port.sent.length;
    e.stop();
    return {
      noPort, routed: { ...routed, output: undefined }, viaInstrument: { ...viaInstrument, output: undefined },
      sent: port.sent, beforeStop, cleared: port.cleared, base,
      rowLevels: [routed.rowLevel ?? null, viaInstrument.rowLevel ?? null],
    };
  });
  assert.equal(r.noPort, null, 'without an output a MIDI note makes no voice');
  assert.equal(r.routed.midi, true);
  assert.equal(r.routed.channel, 2);
  const sent = r.sent.map((m) => m.data);
  assert.deepEqual(sent.slice(0, 7), [
    [0xc2, 5], [0x92, 60, 1], [0x82, 60, 0], // channel's program, velocity 0 → 1, note-off after 0.1 s
    [0xc9, 100], [0x99, 64, 127], // the instrument's own channel and program win
    // the stop releases both at once: the first one's end moves earlier, so its note-off goes again
    [0x82, 60, 0], [0x89, 64, 0],
  ]);
  const [pc, on, off] = r.sent;
  assert.ok(pc.stamp < on.stamp && pc.stamp >= r.base, 'program change stamped just before its note');
  assert.ok(on.stamp - r.base > 150 && on.stamp - r.base < 260, `note-on stamped about 200 ms ahead (${on.stamp - r.base})`);
  assert.ok(Math.abs(off.stamp - on.stamp - 100) < 2, 'note-off 100 ms after the note-on');
  assert.equal(r.beforeStop, 5, 'volume rows sent nothing');
  assert.deepEqual(r.rowLevels, [null, null]);
  assert.equal(r.cleared, 7, 'pending messages dropped after the releases and before the panic');
  const panic = sent.slice(7);
  const want = [];
  for (let ch = 0; ch < 16; ch++) want.push([0xb0 | ch, 123, 0], [0xb0 | ch, 120, 0]);
  want.push([0xfc]);
  assert.deepEqual(panic, want);
});

test('held previews: kept by key, released by key, never stored for a silent channel', async () => {
  const r = await page.evaluate(async () => {
    const p = T.M.emptyProject();
    const o = T.engine(p);
    const e = o.engine;
    const held = await e.preview(60, 1, 0, null, 'key:a');
    const timed = await e.preview(62, 1, 0);
    const heldStopBefore = held.stopAt ?? null;
    const again = await e.preview(64, 1, 0, null, 'key:a'); // the same key pressed again
    const replacedStop = held.stopAt ?? null;
    const now = e.ctx.currentTime;
    e.releaseLive('key:a');
    p.channels[1].mute = true;
    const muted = await e.preview(60, 1, 1, null, 'key:b');
    return {
      heldStopBefore, replacedStop, againStop: again.stopAt, now, timedStop: timed.stopAt - timed.start,
      keys: e.heldKeys(), muted, channelVoices: [0, 1].filter((c) => o.voices.current(c)).length,
    };
  });
  assert.equal(r.heldStopBefore, null, 'a held preview has no end of its own');
  assert.ok(r.replacedStop !== null, 'pressing the key again releases the first sound');
  assert.ok(r.againStop >= r.now && r.againStop < r.now + 0.1, 'releaseLive ends the sound now');
  near(r.timedStop, 0.5, 1e-9, 'a preview without a key lasts 0.5 s');
  assert.deepEqual(r.keys, []);
  assert.equal(r.muted, null, 'a preview on a muted channel makes no sound');
  assert.equal(r.channelVoices, 0, 'previews never become a channel\'s current note');
});

test('renderWAV: song length plus a 2 s tail, notes at their row times, and its two refusals', async () => {
  const r = await page.evaluate(async () => {
    const M = T.M;
    const song = (rows) => {
      const p = M.emptyProject();
      M.resizePattern(p.patterns[0], rows, p.channels.length);
      return p;
    };
    const ten = song(80); // 80 rows × 0.125 s
    ten.patterns[0].cells[40][0] = { n: 69, i: 5 }; // a kick at 5 s
    const e = new T.A.AudioEngine(() => ten);
    const out = await e.renderWAV();
    const [l, rr] = out.channels;
    let first = -1;
    for (let k = 0; k < l.length; k++) if (Math.abs(l[k]) > 1e-4) { first = k; break; }
    const refuse = async (p) => {
      try { await new T.A.AudioEngine(() => p).renderWAV(); return 'rendered'; } catch (err) { return err.message; }
    };
    const withClip = song(2000); // 250 s
    withClip.samples.push(T.sample('pitkä', 1, () => 0.1, 4000));
    withClip.clips.push({ id: 'c', sampleId: 'pitkä', beat: 319 * 2, gain: 0.7, pan: 0, mute: false });
    // Clips: an unmuted one lengthens the song to its end, a muted one does not.
    const clipLength = async (mute) => {
      const p = song(80);
      p.samples.push(T.sample('lyhyt', 1, () => 0.1, 4000));
      p.clips.push({ id: 'c', sampleId: 'lyhyt', beat: 14 * 2, gain: 0.7, pan: 0, mute }); // 14 s .. 15 s
      return (await new T.A.AudioEngine(() => p).renderWAV()).channels[0].length;
    };
    return {
      rate: out.rate, lengths: [l.length, rr.length], first,
      withClip: await refuse(withClip),
      tooLong: await refuse(song(2500)), // 312.5 s of rows
      clipLengths: [await clipLength(false), await clipLength(true)],
    };
  });
  assert.equal(r.rate, 44100);
  assert.deepEqual(r.lengths, [Math.ceil(12 * 44100), Math.ceil(12 * 44100)]);
  // The kick starts at its row time plus the 10 ms lead-in; the limiter's
  // own 6 ms look-ahead delays everything through the master section.
  const onset = r.first / 44100 - 5.01;
  assert.ok(onset >= 0 && onset < 0.008, `kick onset ${onset} s after its row`);
  assert.equal(r.withClip, 'WAV-viennin raja on 5 minuuttia tässä versiossa.');
  assert.equal(r.tooLong, 'Kappale ylittää 300 sekunnin käsittelyrajan.');
  assert.deepEqual(r.clipLengths, [Math.ceil(17 * 44100), Math.ceil(12 * 44100)], 'an unmuted clip lengthens the song, a muted one does not');
});

// A note whose channel fell silent just before it was scheduled: the voice
// before it ended and let go of the channel's filter, and the platform took
// the idle filter out of the graph a moment later, after the new note had
// already joined it. The note then rendered as silence, or not, by how the
// page thread and the render thread happened to interleave.
test('a note on a channel that has just fallen silent is heard in every mix-down', async () => {
  const peaks = await page.evaluate(async () => {
    const { M, A } = T;
    const p = M.emptyProject();
    p.bpm = 120;
    p.lpb = 4;
    // Rows of 0.125 s: the first note stops (release and all) a few
    // milliseconds before the mix-down's first one-second window ends; the
    // second falls in the next.
    p.instruments[2] = { ...p.instruments[2], release: 0.2225 };
    p.patterns[0].cells[0][0] = { n: 45, i: 2, d: 6 };
    p.patterns[0].cells[10][0] = { n: 45, i: 2, d: 4 };
    const e = new A.AudioEngine(() => p);
    const out = [];
    for (let k = 0; k < 6; k++) {
      const { channels } = await e.renderWAV({ reverb: 'platform' });
      let peak = 0;
      for (let i = Math.round(1.3 * A.RENDER_RATE); i < 1.7 * A.RENDER_RATE; i++) peak = Math.max(peak, Math.abs(channels[0][i]));
      out.push(peak);
    }
    return out;
  });
  assert.ok(peaks.every((x) => x > 0.01), `the second note's level in six mix-downs: ${peaks.join(', ')}`);
  assert.ok(peaks.every((x) => x === peaks[0]), `the mix-downs agree: ${peaks.join(', ')}`);
});

// The mix-down's two ways of making the reverb return: through the
// platform's convolver in one pass, or computed by the page between a pass
// that records the strips and one that runs the master section. Both must
// give the same samples up to float rounding, with every part of the graph
// in play.
test('renderWAV computes the same mix with its own reverb as through the platform convolver', async () => {
  const r = await page.evaluate(async () => {
    const { M, A } = T;
    const p = M.demoProject();
    p.reverb = 0.6;
    p.delay = 0.3;
    p.master = 0.9;
    p.channels.forEach((ch, c) => {
      ch.send = 0.5 + 0.03 * c;
      ch.pan = c % 2 ? 0.4 : -0.3;
      ch.cutoff = 4000 + 1000 * c;
    });
    p.channels[3].mute = true;
    // A pan effect on a note, and a clip into the master gain.
    p.patterns[0].cells[2][0] = { n: 60, i: 1, fx: '840' };
    p.samples.push(T.sample('clip', 0.5, (k) => Math.sin(k * 0.05) * 0.3));
    p.clips.push({ id: 'c', sampleId: 'clip', beat: 2, gain: 0.8, pan: 0.5, mute: false });
    const e = new A.AudioEngine(() => p);
    const plan = await A.reverbPlan(A.RENDER_RATE);
    const own = await e.renderWAV({ reverb: 'own' });
    const platform = await e.renderWAV({ reverb: 'platform' });
    const auto = await e.renderWAV();
    let diff = 0;
    let autoDiff = 0;
    let peak = 0;
    let tail = 0;
    const songEnd = Math.round(M.makeTimeline(p, { maxSeconds: 300 }).duration * A.RENDER_RATE);
    for (let c = 0; c < 2; c++) {
      const a = own.channels[c];
      const b = platform.channels[c];
      for (let i = 0; i < a.length; i++) {
        diff = Math.max(diff, Math.abs(a[i] - b[i]));
        autoDiff = Math.max(autoDiff, Math.abs(auto.channels[c][i] - b[i]));
        peak = Math.max(peak, Math.abs(b[i]));
        if (i > songEnd + 0.5 * A.RENDER_RATE) tail = Math.max(tail, Math.abs(b[i]));
      }
    }
    return { plan, diff, autoDiff, peak, tail, lengths: [own.channels[0].length, platform.channels[0].length] };
  });
  assert.ok(r.plan.gain > 0, `the convolver's gain was read (${r.plan.gain})`);
  assert.ok(r.plan.error < 1e-5, `the convolver's response is the impulse times its gain (off by ${r.plan.error})`);
  assert.equal(r.lengths[0], r.lengths[1]);
  assert.ok(r.peak > 0.05, `the mix is not silent (${r.peak})`);
  assert.ok(r.tail > 1e-4, `the reverb and echo ring on after the song (${r.tail})`);
  assert.ok(r.diff < 1e-6, `own reverb against the platform's: largest difference ${r.diff}`);
  assert.ok(r.autoDiff < 1e-6, `the default against the platform's: largest difference ${r.autoDiff}`);
});

// The desktop window's renders make the echo as a chain of delays, not the
// live graph's feedback loop (its engine never frees an offline context with
// a cycle): a click through it against a loop of the section's own echo time
// and feedback. The click's buffer lasts the render: that engine stops a
// delay whose every source has ended.
test('a render\'s echo chain sounds as the feedback loop to within a 16-bit step', async () => {
  const r = await page.evaluate(async () => {
    const { M, A: G } = T;
    const p = M.demoProject();
    const frames = 6 * 44100;
    const click = (ctx) => {
      const b = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: 44100 });
      b.getChannelData(0)[0] = b.getChannelData(1)[0] = 1;
      const src = new AudioBufferSourceNode(ctx, { buffer: b });
      src.start(0);
      return src;
    };
    const chainCtx = new OfflineAudioContext(2, frames, 44100);
    const nodes = G.createMasterSection(chainCtx, p, { impulse: false, unrolled: true, latency: await G.measureLoopLatency(44100) });
    nodes.wet.disconnect();
    nodes.wet.gain.value = 1;
    nodes.wet.connect(chainCtx.destination);
    click(chainCtx).connect(nodes.delay);
    const loopCtx = new OfflineAudioContext(2, frames, 44100);
    const delay = new DelayNode(loopCtx, { maxDelayTime: 2, delayTime: nodes.delay.delayTime.value });
    const fb = new GainNode(loopCtx, { gain: nodes.fb.gain.value });
    delay.connect(fb);
    fb.connect(delay);
    delay.connect(loopCtx.destination);
    click(loopCtx).connect(delay);
    const [a, b] = [await chainCtx.startRendering(), await loopCtx.startRendering()].map((x) => x.getChannelData(0));
    let diff = 0;
    let peak = 0;
    for (let i = 0; i < frames; i++) {
      diff = Math.max(diff, Math.abs(a[i] - b[i]));
      peak = Math.max(peak, Math.abs(b[i]));
    }
    const echo = Math.round(nodes.delay.delayTime.value * 44100);
    return { diff, peak, third: Math.max(...b.subarray(3 * echo, 3 * echo + 1024)), repeats: Math.floor(frames / echo) };
  });
  assert.ok(r.peak > 0.5 && r.third > 0, `the loop echoes (${JSON.stringify(r)})`);
  assert.ok(r.repeats > 10, `the render is long enough to hear the chain end (${r.repeats} repeats)`);
  assert.ok(r.diff < 1 / 65536, `chain against loop: largest difference ${r.diff}`);
});

// The mix-down renders a segment at a time, each from a pre-roll that
// replays the notes still sounding and lets the returns and the limiter
// settle. Against one render of the whole song it may differ by float
// rounding only (two whole renders differ by up to about 4e-8 themselves):
// never by a 16-bit step. Short segments put boundaries inside a held
// note, a sample, a clip and the echoes, with a pan command long before.
test('the mix-down in segments gives the whole song\'s render to within a 16-bit step, both ways of making the reverb', async () => {
  const r = await page.evaluate(async () => {
    const { M, A } = T;
    const p = M.demoProject();
    const pass = M.makeTimeline(p).duration;
    p.order = Array.from({ length: Math.ceil(16 / pass) }, (_, k) => p.order[k % p.order.length]);
    p.reverb = 0.6;
    p.delay = 0.6;
    p.channels.forEach((ch) => { ch.send = 0.6; });
    const last = p.channels.length - 1;
    const rows = p.patterns[p.order[0]].cells;
    rows[32][last] = { n: 57, i: 2 }; // held until the pattern comes round again
    rows[0][0] = { ...rows[0][0], fx: '8F0' }; // panned right for good
    p.samples.push(T.sample('clip', 5, (k) => Math.sin(k * 0.03) * 0.3));
    p.clips.push({ id: 'c', sampleId: 'clip', beat: 4, gain: 0.8, pan: -0.5, mute: false });
    const e = new A.AudioEngine(() => p);
    const out = {};
    for (const reverb of ['own', 'platform']) {
      const whole = await e.renderWAV({ reverb, segmentSeconds: Infinity });
      const parts = await e.renderWAV({ reverb, segmentSeconds: 3 });
      let diff = 0;
      let peak = 0;
      for (let c = 0; c < 2; c++) {
        for (let i = 0; i < whole.channels[c].length; i++) {
          diff = Math.max(diff, Math.abs(whole.channels[c][i] - parts.channels[c][i]));
          peak = Math.max(peak, Math.abs(whole.channels[c][i]));
        }
      }
      out[reverb] = { diff, peak, lengths: [whole.channels[0].length, parts.channels[1].length] };
    }
    return out;
  });
  for (const [reverb, { diff, peak, lengths }] of Object.entries(r)) {
    assert.equal(lengths[0], lengths[1], reverb);
    assert.ok(peak > 0.05, `${reverb}: the mix is not silent (${peak})`);
    assert.ok(diff < 1 / 32768, `${reverb}: segments against the whole render: largest difference ${diff}`);
  }
});
// A 290 s song into a file: the page holds one segment's buffers at a time,
// never a buffer of the whole song (one channel of it as float is 49 MiB;
// the render as it was made held two, then the file). The page's memory
// (JavaScript heap and array buffers) is sampled through the DevTools
// protocol, each time after a collection: what the render holds, not the
// garbage a collection has yet to reach.
test('a 290 s song renders into its file with the page\'s memory bounded by a segment', async (t) => {
  const cdp = await s.context.newCDPSession(page);
  const used = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const h = await cdp.send('Runtime.getHeapUsage');
    return h.usedSize + (h.backingStorageSize || 0);
  };
  const base = await used();
  let peak = base;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, await used());
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const r = await page.evaluate(async () => {
    const { M, A } = T;
    const p = M.demoProject();
    const pass = M.makeTimeline(p).duration;
    const passes = Math.floor(290 / pass);
    p.order = Array.from({ length: passes }, (_, k) => p.order[k % p.order.length]);
    p.bpm *= (passes * pass) / 290;
    const bytes = await new A.AudioEngine(() => p).renderFile('wav');
    return { seconds: M.makeTimeline(p, { maxSeconds: 300 }).duration, length: bytes.length, wav: new TextDecoder().decode(bytes.subarray(8, 12)) };
  });
  sampling = false;
  await sampler;
  await cdp.detach();
  const frames = Math.ceil((r.seconds + 2) * 44100);
  assert.ok(Math.abs(r.seconds - 290) < 0.01, `the song lasts ${r.seconds} s`);
  assert.equal(r.wav, 'WAVE');
  assert.equal(r.length, 44 + 4 * frames, 'the song and its 2 s tail, 16-bit stereo');
  const mib = (peak - base) / 1048576;
  t.diagnostic(`page memory peak ${mib.toFixed(1)} MiB above its start, the file ${(r.length / 1048576).toFixed(1)} MiB`);
  // The WAV itself is 49 MiB and arrives at the end: what the render held
  // besides stays under one more channel's worth.
  assert.ok(mib < (r.length / 1048576) + 49, `the page's memory peaked ${mib.toFixed(0)} MiB above where it began`);
});

