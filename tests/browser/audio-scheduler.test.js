// The look-ahead scheduler against a running AudioContext: when rows are
// scheduled, what edits are heard, loop wraps, the metronome, MIDI clock and
// page-thread stalls. Start times are read from the voice layer's notes and
// clicks, which carry the audio-clock time of each row, together with the
// audio clock that the scheduling tick read.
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
  await page.evaluate(() => {
    // An engine whose voice layer and live clock log what the scheduler
    // hands over: each note with its row, the row's time on the audio clock
    // (due) and the clock the tick read (now); clicks, silences, positions,
    // the end, and the longest gap between ticks.
    T.live = (project, { fillBudgetMs, rest } = {}) => {
      const log = { voices: [], clicks: [], positions: [], silences: [], ends: 0, maxGap: 0, drivers: [] };
      let e = null;
      let tickNow = null;
      let rowNow = null;
      class Traced extends T.A.LiveDriver {
        tick() {
          if (e.running && tickNow != null) log.maxGap = Math.max(log.maxGap, e.ctx.currentTime - tickNow);
          tickNow = e.ctx.currentTime;
          return super.tick();
        }
      }
      class Logged extends T.A.Voices {
        playRow(ev, at) {
          rowNow = ev;
          return super.playRow(ev, at);
        }
        note(note, inst, ch, time, options) {
          const v = super.note(note, inst, ch, time, options);
          log.voices.push({ note, ch, time, row: rowNow.row, due: e.passStart + rowNow.t, now: tickNow, made: !!v, v });
          return v;
        }
        click(time, accent) {
          log.clicks.push({ time, accent, startedAt: e.passStart });
          return super.click(time, accent);
        }
        silence() {
          log.silences.push(e.ctx.currentTime);
          return super.silence();
        }
      }
      const o = T.engine(project, {
        onPosition: (ev, sec) => log.positions.push(ev ? { row: ev.row, sec } : null),
        onEnd: () => log.ends++,
        Voices: Logged,
        rest,
        driver: (ctx, options) => {
          const d = new Traced(ctx, { ...options, fillBudgetMs });
          log.drivers.push(d);
          return d;
        },
      });
      e = o.engine;
      return { e, log, strip: o.strip };
    };
    T.song = (bpm, rows, fill) => {
      const p = T.M.emptyProject();
      p.bpm = bpm;
      T.M.resizePattern(p.patterns[0], rows, p.channels.length);
      for (let r = 0; r < rows; r++) fill(p.patterns[0].cells[r], r);
      return p;
    };
    T.sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    T.untilEnd = async (log, limitMs = 15000) => {
      const t0 = performance.now();
      while (!log.ends && performance.now() - t0 < limitMs) await T.sleep(20);
    };
    // Voice records hold audio nodes; only plain fields go back to Node.
    T.plain = (log) => ({ ...log, voices: log.voices.map(({ v, ...rest }) => ({ ...rest, stopAt: v ? v.stopAt ?? null : null })) });
  });
});
after(async () => {
  await s.close();
});

const near = (actual, expected, tol, label) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${label}: ${actual} is not ${expected} ± ${tol}`);

// Every row starts at its own time unless the tick that reached it came too
// late, in which case it starts right away: 3 ms after the audio clock the
// tick read. The probe reads the clock just before the engine does, and the
// audio thread may move it on by a render quantum in between (most often on a
// loaded machine), so a late row may leave up to two quanta after the probe's
// reading; an on-time row leaves exactly when due. Returns how many were late.
const QUANTA = (2 * 128) / 44100;
function checkRowTimes(voices, label) {
  let late = 0;
  for (const v of voices) {
    const what = `${label}: row ${v.row} channel ${v.ch} at ${v.time}, due ${v.due}, clock ${v.now}`;
    assert.ok(v.time >= v.now + 0.003 - 1e-9, `${what}: less than 3 ms ahead`);
    if (v.time > v.due + 1e-9) {
      late++;
      assert.ok(v.time <= v.now + 0.003 + QUANTA + 1e-9, `${what}: a late row not sent at once`);
    } else {
      near(v.time, v.due, 1e-9, what);
    }
  }
  return late;
}

test('rows start at their timeline times, ahead of the clock; metronome, MIDI clock and the end', async (t) => {
  const r = await page.evaluate(async () => {
    // 240 bpm at 4 rows a beat: rows of 0.0625 s, 16 rows = 1 s
    const p = T.song(240, 16, (row, k) => { row[0] = { n: 48 + k, i: 1, d: 1 }; });
    p.patterns[0].cells[4][1] = { n: 72, i: 2, d: 1 };
    p.meterN = 3;
    const { e, log } = T.live(p);
    e.setMidiOutput(T.fakePort());
    e.setMidiClock(true);
    await e.play({ metronome: true });
    const startedAt = e.passStart;
    await T.untilEnd(log);
    return { log: T.plain(log), startedAt, lookahead: e.lookahead, running: e.running, underruns: e.underruns, sent: e.output.sent, cleared: e.output.cleared };
  });
  const { log } = r;
  assert.equal(log.ends, 1);
  assert.equal(r.running, false);
  assert.equal(log.voices.length, 17);
  for (const v of log.voices) {
    near(v.due, r.startedAt + v.row * 0.0625, 1e-9, `row ${v.row}`);
    assert.equal(v.ch === 0 ? v.note - 48 : 4, v.row);
    assert.ok(v.time - v.now >= 0.003 - 1e-9 && v.time - v.now <= r.lookahead + 1e-9, `row ${v.row} scheduled ${v.time - v.now} s ahead`);
  }
  const late = checkRowTimes(log.voices, 'song');
  if (log.maxGap < r.lookahead) {
    assert.equal(late, 0, 'with every tick inside the window no row is late');
    assert.equal(r.underruns, 0);
  } else {
    t.diagnostic(`the page thread paused ${log.maxGap} s between ticks; lateness not judged`);
  }
  const row4 = log.voices.filter((v) => v.row === 4);
  assert.equal(row4.length, 2);
  assert.equal(row4[0].time, row4[1].time, 'both cells of row 4 start together');
  // lpb 4 and meterN 3: clicks on rows 0, 4, 8, 12, accents on 0 and 12
  assert.deepEqual(log.clicks.map((c) => c.accent), [true, false, false, true]);
  log.clicks.forEach((c, k) => {
    const v = log.voices.find((x) => x.row === 4 * k && x.ch === 0);
    assert.equal(c.time, v.time, `click ${k} with its row`);
  });
  // positions: increasing rows, the last row reported, then none after the stop
  const rows = log.positions.filter(Boolean).map((p) => p.row);
  assert.ok(rows.length >= 2, `${rows.length} position reports`);
  assert.deepEqual(rows, [...rows].sort((a, b) => a - b));
  assert.equal(rows.at(-1), 15);
  assert.equal(log.positions.at(-1), null);
  // MIDI: play's silent stop sends the panic first, then one Start, then
  // Timing Clock 24 times a beat, and the natural end sends the panic and Stop.
  const data = r.sent.map((m) => m.data[0]);
  assert.equal(data.indexOf(0xfa), 33);
  assert.equal(data.filter((d) => d === 0xfa).length, 1);
  assert.ok(data.indexOf(0xf8) > 33, 'no pulse before Start');
  assert.equal(data.at(-1), 0xfc);
  const pulses = r.sent.filter((m) => m.data[0] === 0xf8);
  // Pulses run a window ahead of the clock; those past the end are still
  // pending at the stop, whose panic drops them from the port first.
  assert.ok(pulses.length >= 96, `${pulses.length} clock pulses for a 4-beat song`);
  assert.ok(data.lastIndexOf(0xf8) < r.cleared, 'the final panic clears the port after the last pulse');
  // Pulses scheduled in one tick are exactly one pulse apart on the page
  // clock (between ticks the two clocks are read anew).
  const exact = pulses.slice(1).filter((m, k) => Math.abs(m.stamp - pulses[k].stamp - 250 / 24) < 1e-6).length;
  assert.ok(exact >= pulses.length / 2, `${exact} of ${pulses.length - 1} pulse gaps are 10.417 ms`);
});

test('edits: a row beyond the window is heard, one inside it is not; removed rows and muting', async () => {
  const r = await page.evaluate(async () => {
    // 400 bpm: rows of 0.0375 s; 64 rows = 2.4 s
    const p = T.song(400, 64, () => {});
    const cells = p.patterns[0].cells;
    cells[2][0] = { n: 60, i: 1, d: 1 };
    cells[40][0] = { n: 60, i: 2, d: 1 };
    cells[60][0] = { n: 65, i: 1, d: 1 };
    cells[50][1] = { n: 60, i: 1, d: 1 };
    const { e, log, strip } = T.live(p);
    await e.play();
    // Right after play's first tick: row 2 (0.075 s) is already inside the
    // look-ahead window, row 40 (1.5 s) is not.
    cells[2][0] = { n: 72, i: 1 };
    cells[40][0] = { n: 72 }; // no instrument: the timeline's is used
    T.M.resizePattern(p.patterns[0], 56, p.channels.length); // row 60 is gone
    await T.sleep(200);
    p.channels[1].mute = true;
    e.updateMix();
    const muteAt = e.ctx.currentTime;
    while (e.ctx.currentTime < muteAt + 0.06) await T.sleep(5);
    const stripGain = strip(1).gain.gain.value;
    await T.untilEnd(log);
    const row40 = log.voices.find((v) => v.row === 40);
    return { log: T.plain(log), stripGain, row40Wave: row40.v && row40.v.source.type };
  });
  const row = (k) => r.log.voices.find((v) => v.row === k);
  assert.equal(row(2).note, 60, 'an edit inside the window is not heard');
  assert.equal(row(40).note, 72, 'an edit beyond the window is heard');
  assert.equal(r.row40Wave, 'sawtooth', 'with the instrument the timeline gave the cell');
  assert.equal(row(60).note, 65, 'a removed row plays as the timeline had it');
  assert.ok(r.stripGain < 0.01, `the muted strip is silent 60 ms later (${r.stripGain})`);
  assert.equal(row(50).made, false, 'no voice on the muted channel after the mute');
});

test('loop wrap: each pass starts one pass length later and the ending pass is silenced', async () => {
  const r = await page.evaluate(async () => {
    // 8 rows at 400 bpm = 0.3 s a pass; notes without length on even rows
    const p = T.song(400, 8, (row, k) => { if (k % 2 === 0) row[0] = { n: 60 + k, i: 1 }; });
    const { e, log } = T.live(p);
    await e.play({ loop: true });
    const first = e.passStart;
    await T.sleep(1100);
    const startedAt = e.passStart;
    e.stop();
    return { log: T.plain(log), first, startedAt };
  });
  const { log } = r;
  const passes = Math.round((r.startedAt - r.first) / 0.3);
  assert.ok(passes >= 2, `${passes} wraps in 1.1 s`);
  near(r.startedAt, r.first + passes * 0.3, 1e-9, 'startedAt advances by whole passes');
  assert.equal(log.ends, 0, 'looping never ends by itself');
  // One silence for the play, one per wrap and one for the final stop.
  assert.equal(log.silences.length, passes + 2);
  checkRowTimes(log.voices, 'loop');
  for (const v of log.voices) {
    const pass = Math.round((v.due - r.first - v.row * 0.0375) / 0.3);
    near(v.due, r.first + pass * 0.3 + v.row * 0.0375, 1e-9, `row ${v.row} of pass ${pass}`);
  }
  // The last note of each finished pass was released by the wrap's silence.
  for (let k = 0; k < passes; k++) {
    const last = log.voices.find((v) => v.row === 6 && Math.abs(v.due - (r.first + k * 0.3 + 0.225)) < 1e-9);
    if (!last) continue; // dropped as an underrun when the page was held up
    // The silence reads the audio clock itself, a moment after the log did;
    // on a loaded machine a few render quanta may pass in between. Any other
    // release would come with the next pass's first row, a tick (40 ms) later.
    near(last.stopAt, Math.max(last.time, log.silences[k + 1]), 0.015, `pass ${k}: last note released at the wrap`);
  }
});

test('a 0.3 s page stall loses no row; a 0.8 s stall drops rows and counts them', async (t) => {
  const r = await page.evaluate(async () => {
    const out = [];
    for (const stall of [300, 800]) {
      // 240 bpm: 0.0625 s rows, 32 rows = 2 s
      const p = T.song(240, 32, (row, k) => { row[0] = { n: 40 + k, i: 1, d: 1 }; });
      const { e, log } = T.live(p);
      await e.play();
      await T.sleep(400);
      const until = performance.now() + stall;
      while (performance.now() < until) { /* the page thread is busy */ }
      await T.untilEnd(log);
      out.push({ stall, underruns: e.underruns, lookahead: e.lookahead, log: T.plain(log) });
    }
    return out;
  });
  const [short, long] = r;
  const late = checkRowTimes(short.log.voices, 'short stall');
  assert.equal(short.log.voices.length + short.underruns, 32);
  assert.equal(long.log.voices.length + long.underruns, 32);
  // The gap is read on the audio clock, which moves in steps of a few tens of
  // milliseconds, so a 0.8 s stall can read a little shorter.
  assert.ok(long.log.maxGap >= 0.75, `the long stall shows as a gap between ticks (${long.log.maxGap})`);
  assert.ok(long.underruns > 0, `a stall beyond the window plus 0.12 s drops rows (${long.underruns})`);
  // The stall itself is about 0.34 s between ticks; whether the window held
  // depends on nothing else delaying the page that long again.
  if (short.log.maxGap < short.lookahead) {
    assert.equal(short.underruns, 0);
    assert.equal(late, 0, 'every row at its own time');
  } else {
    t.diagnostic(`the page paused ${short.log.maxGap} s between ticks, beyond the ${short.lookahead} s window`);
  }
});

test('play refuses a song over 600 s and does nothing for an empty timeline', async () => {
  const r = await page.evaluate(async () => {
    const long = T.M.emptyProject();
    long.bpm = 20;
    long.lpb = 1; // 3 s a row
    T.M.resizePattern(long.patterns[0], 201, long.channels.length); // 603 s
    const a = T.live(long);
    let message = null;
    try { await a.e.play(); } catch (err) { message = err.message; }
    const b = T.live(T.M.emptyProject());
    await b.e.play({ patternOnly: 7 }); // no such pattern
    await T.sleep(100);
    return {
      message, runningA: a.e.running, tickerA: a.log.drivers.some((d) => d.active), logA: T.plain(a.log),
      runningB: b.e.running, tickerB: b.log.drivers.some((d) => d.active), logB: T.plain(b.log),
    };
  });
  assert.equal(r.message, 'Kappale ylittää 600 sekunnin käsittelyrajan.');
  for (const [running, ticker, log] of [[r.runningA, r.tickerA, r.logA], [r.runningB, r.tickerB, r.logB]]) {
    assert.equal(running, false);
    assert.equal(ticker, false, 'no timer left running');
    assert.deepEqual(log.voices, []);
    assert.equal(log.ends, 0);
    assert.deepEqual(log.positions, [], 'no callback');
  }
});

test('the first fill of the window is spread over tasks: urgent rows at once, the rest soon after, none late', async (t) => {
  const r = await page.evaluate(async () => {
    // 240 bpm, 4 rows a beat: rows of 0.0625 s; 16 channels, a note in every cell.
    const p = T.song(240, 32, () => {});
    while (p.channels.length < 16) T.M.addChannel(p);
    T.M.resizePattern(p.patterns[0], 32, 16);
    for (let k = 0; k < 32; k++) for (let c = 0; c < 16; c++) p.patterns[0].cells[k][c] = { n: 40 + ((k + c) % 30), i: 1 + (c % 4), d: 1 };
    // No budget: a tick schedules the urgent rows and at most one more.
    const { e, log } = T.live(p, { fillBudgetMs: 0 });
    await e.play();
    const first = new Set(log.voices.map((v) => v.row));
    const firstNow = log.voices.length ? log.voices[0].now : e.ctx.currentTime;
    await T.sleep(60);
    const soon = { rows: new Set(log.voices.map((v) => v.row)).size, now: e.ctx.currentTime };
    await T.untilEnd(log);
    return {
      first: [...first], firstNow, startedAt: e.passStart, soon, lookahead: e.lookahead,
      underruns: e.underruns, voices: log.voices.map((v) => ({ row: v.row, time: v.time, due: v.due, now: v.now })), maxGap: log.maxGap,
    };
  });
  // Rows 0 and 1 fall within 0.15 s of the press (0.08 s start delay).
  const urgent = r.first.filter((row) => r.startedAt + row * 0.0625 < r.firstNow + 0.15);
  assert.ok(urgent.includes(0) && urgent.includes(1), `urgent rows scheduled at once: ${r.first}`);
  assert.ok(r.first.length <= urgent.length + 1, `the first task scheduled rows ${r.first}, not the whole window`);
  const window = Math.floor((r.soon.now + r.lookahead - 0.2 - r.startedAt) / 0.0625);
  assert.ok(r.soon.rows >= Math.min(32, window), `60 ms later ${r.soon.rows} rows are scheduled (window reaches row ${window})`);
  assert.equal(r.voices.length, 32 * 16, 'every note was made');
  if (r.maxGap < r.lookahead) {
    assert.equal(r.underruns, 0);
    for (const v of r.voices) assert.ok(v.time >= v.due - 1e-9, `row ${v.row} at its time`);
  } else {
    t.diagnostic(`the page paused ${r.maxGap} s between ticks; lateness not judged`);
  }
});

// The two drivers of the one scheduler: the live timer on a running context
// and the offline driver at a mix-down's suspend points must hand the voice
// layer the same rows at the same song times, here through tempo and speed
// changes, a pattern loop and a pattern break into the next order step.
test('the live timer and the offline driver hand over the same rows at the same times', async (t) => {
  const r = await page.evaluate(async () => {
    const { A, M } = T;
    const p = M.emptyProject();
    p.bpm = 300;
    p.patterns = [M.pattern(8, p.channels.length, 'A'), M.pattern(8, p.channels.length, 'B')];
    p.order = [0, 1];
    const [a, b] = p.patterns.map((pat) => pat.cells);
    for (let k = 0; k < 8; k++) {
      a[k][0] = { n: 48 + k, i: 1, d: 1 };
      b[k][1] = { n: 60 + k, i: 2 };
    }
    a[1][2] = { fx: 'F03' }; // speed 3: rows half as long
    a[2][2] = { fx: 'E60' }; // loop start
    a[4][2] = { fx: 'E62' }; // back to row 2, twice
    a[6][2] = { fx: 'D03' }; // break to row 3 of the next step
    b[4][2] = { fx: 'F78' }; // tempo 120
    // Each handed row: where it is, what it plays, and its time in the pass.
    const recorder = (engine, out) => class extends A.Voices {
      playRow(ev, at) {
        out.push({ oi: ev.oi, pi: ev.pi, row: ev.row, t: ev.t, at: at - engine().passStart, notes: ev.cells.map((c) => (c ? [c.n ?? null, c.i ?? null] : null)) });
        return super.playRow(ev, at);
      }
    };

    const live = [];
    let ended = false;
    const o = T.engine(p, { onEnd: () => { ended = true; }, Voices: recorder(() => o.engine, live) });
    await o.engine.play();
    const t0 = performance.now();
    while (!ended && performance.now() - t0 < 15000) await T.sleep(20);

    const offline = [];
    const timeline = M.makeTimeline(p, { maxSeconds: 300 });
    const context = new OfflineAudioContext(2, Math.ceil((timeline.duration + 1) * T.RATE), T.RATE);
    const engine = new A.AudioEngine(() => p, null, null, { context, voices: (d) => new (recorder(() => engine, offline))(d) });
    engine.buildGraph();
    await engine.renderOffline(timeline, timeline.duration);
    return { live, offline, ended, underruns: o.engine.underruns, lookahead: o.engine.lookahead };
  });
  assert.ok(r.ended, 'the live pass played out');
  const where = (x) => `${x.oi}:${x.pi}:${x.row}@${x.t}`;
  // Order step 0 plays rows 0–4, 2–4 twice more, 5, 6, then step 1 from row 3.
  assert.deepEqual(r.offline.map((x) => `${x.oi}:${x.row}`), [
    '0:0', '0:1', '0:2', '0:3', '0:4', '0:2', '0:3', '0:4', '0:2', '0:3', '0:4', '0:5', '0:6',
    '1:3', '1:4', '1:5', '1:6', '1:7',
  ]);
  for (const x of r.offline) assert.ok(Math.abs(x.at - x.t) < 1e-9, `${where(x)}: offline rows sound at their song time (${x.at})`);
  const times = new Set(r.offline.map((x) => x.t));
  assert.ok(times.size === r.offline.length, 'every handed row has a time of its own');
  if (r.underruns === 0) {
    assert.deepEqual(r.live.map(where), r.offline.map(where));
  } else {
    t.diagnostic(`${r.underruns} live rows dropped on a loaded machine; comparing the rest`);
    const kept = new Set(r.live.map(where));
    assert.deepEqual(r.live.map(where), r.offline.map(where).filter((w) => kept.has(w)));
  }
  const offlineBy = new Map(r.offline.map((x) => [where(x), x]));
  for (const x of r.live) {
    const y = offlineBy.get(where(x));
    assert.deepEqual(x.notes, y.notes, `${where(x)}: the same cells`);
    // A row the live tick reached late leaves at once; every other one at its time.
    if (x.at <= x.t + 1e-9) assert.ok(Math.abs(x.at - y.at) < 1e-9, `${where(x)}: live ${x.at}, offline ${y.at}`);
  }
});

// The context rests after silence (here after 0.3 s of it, looked at every
// 0.1 s) and wakes before the next play reads the clock.
test('the context rests after silence, never while sound plays, and the next play starts from the running clock', async (t) => {
  const r = await page.evaluate(async () => {
    const rest = { afterMs: 300, pollMs: 100 };
    const until = async (ok, limitMs = 8000) => {
      const t0 = performance.now();
      while (!ok() && performance.now() - t0 < limitMs) await T.sleep(10);
      return performance.now() - t0;
    };
    // 240 bpm: 8 rows of 0.0625 s, half a second of song.
    const p = T.song(240, 8, (row, k) => { row[0] = { n: 60 + k, i: 1, d: 1 }; });
    const { e, log } = T.live(p, { rest });
    const seen = [];
    const watch = setInterval(() => e.ctx && seen.push({ running: e.running, state: e.ctx.state }), 10);
    await e.play();
    await T.untilEnd(log);
    const restedAfterMs = await until(() => e.ctx.state === 'suspended');
    const restedState = e.ctx.state;
    const frozen = e.ctx.currentTime;
    await T.sleep(150);
    const clockMoved = e.ctx.currentTime !== frozen;
    const first = log.voices.length;
    await e.play();
    const stateAtPlay = e.ctx.state;
    const clockAtPlay = e.ctx.currentTime;
    const startedAt = e.passStart;
    await until(() => log.ends === 2);
    clearInterval(watch);

    // A held key keeps the context awake however long it is held; its
    // release tail (2 s long, plus the reverb) keeps it awake until silent.
    const q = T.M.emptyProject();
    q.instruments[1].release = 2;
    const h = { e: T.engine(q, { rest }).engine };
    await h.e.preview(60, 1, 0, null, 'key');
    await T.sleep(900);
    const heldState = h.e.ctx.state;
    h.e.releaseLive('key');
    await T.sleep(900);
    const tailState = h.e.ctx.state;
    const tailRestMs = 900 + await until(() => h.e.ctx.state === 'suspended');
    const tailRested = h.e.ctx.state;
    // An open input's claim wakes the resting context at once.
    const letGo = h.e.hold('MIDI input');
    await until(() => h.e.ctx.state === 'running', 2000);
    const claimedState = h.e.ctx.state;
    letGo();
    e.dispose();
    h.e.dispose();
    return {
      restedAfterMs, restedState, clockMoved, stateAtPlay, clockAtPlay, startedAt, ends: log.ends,
      second: T.plain(log).voices.slice(first), maxGap: log.maxGap, lookahead: e.lookahead, underruns: e.underruns,
      awakeWhilePlaying: seen.filter((x) => x.running).every((x) => x.state === 'running'),
      playingSeen: seen.filter((x) => x.running).length,
      heldState, tailState, tailRestMs, tailRested, claimedState,
    };
  });
  assert.equal(r.restedState, 'suspended', 'the context rested after the song');
  assert.ok(r.restedAfterMs >= 300, `rested ${r.restedAfterMs} ms after the end: not before the silence was counted`);
  assert.equal(r.clockMoved, false, 'the clock stands still at rest');
  assert.ok(r.playingSeen > 10 && r.awakeWhilePlaying, 'never suspended while playing');
  assert.equal(r.stateAtPlay, 'running', 'play resumed the context before it returned');
  assert.equal(r.ends, 2, 'the second play ran to its end');
  // The first row leaves the usual 80 ms after the clock play read: a clock
  // read while suspended would not have moved on by the time play returned.
  near(r.startedAt - r.clockAtPlay, 0.08, 0.03, 'first row ahead of the clock at play');
  assert.equal(r.second.length, 8);
  const late = checkRowTimes(r.second, 'after the rest');
  if (r.maxGap < r.lookahead) assert.equal(late, 0, 'no row late after the rest');
  else t.diagnostic(`the page thread paused ${r.maxGap} s between ticks; lateness not judged`);
  assert.equal(r.heldState, 'running', 'a held key keeps the context awake');
  assert.equal(r.tailState, 'running', 'the release tail keeps the context awake');
  assert.equal(r.tailRested, 'suspended');
  assert.ok(r.tailRestMs >= 2000 + 300, `rested ${r.tailRestMs} ms after the key's release, within its 2 s tail`);
  assert.equal(r.claimedState, 'running', 'a claim wakes the resting context');
});
