import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyProject, pattern, makeTimeline, notesFromProject, TIMELINE_ERRORS } from '../../public/model.js';

const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} is not ${b}`);

// A Project of the given pattern lengths and order, with cells put in by
// {pattern: {row: {channel: cell}}}.
function song({ rows = [64], order = [0], cells = {}, ...settings } = {}) {
  const p = emptyProject();
  Object.assign(p, settings);
  p.patterns = rows.map((r, k) => pattern(r, p.channels.length, 'P' + k));
  p.order = order;
  for (const [pi, byRow] of Object.entries(cells)) {
    for (const [row, byChannel] of Object.entries(byRow)) {
      for (const [c, cell] of Object.entries(byChannel)) p.patterns[pi].cells[row][c] = cell;
    }
  }
  return p;
}

const places = (tl) => tl.events.map((e) => [e.oi, e.row]);

test('a new Project: 64 empty rows of 0.125 s', () => {
  const tl = makeTimeline(emptyProject());
  assert.equal(tl.events.length, 64);
  assert.equal(tl.duration, 8);
  tl.events.forEach((e, k) => {
    assert.deepEqual({ ...e, cells: undefined }, { t: k * 0.125, dt: 0.125, tick: 0.125 / 6, oi: 0, pi: 0, row: k, cells: undefined, bpm: 120, speed: 6 });
    assert.deepEqual(e.cells, new Array(8).fill(null));
  });
});

test('swing lengthens even rows and shortens odd ones', () => {
  const tl = makeTimeline(song({ swing: 0.2 }));
  tl.events.forEach((e, k) => close(e.dt, k % 2 ? 0.1 : 0.15, `row ${k}`));
  close(tl.duration, 8, 'duration');
});

test('tempo and speed commands apply from their own row on', () => {
  const tempo = makeTimeline(song({ cells: { 0: { 4: { 2: { fx: 'F7D' } } } } }));
  assert.deepEqual(tempo.events.slice(3, 6).map((e) => [e.bpm, e.dt]), [[120, 0.125], [125, 0.12], [125, 0.12]]);

  const speed = makeTimeline(song({ cells: { 0: { 2: { 0: { n: 60, fx: 'f03' } } } } }));
  assert.deepEqual(speed.events.slice(1, 4).map((e) => [e.speed, e.dt]), [[6, 0.125], [3, 0.0625], [3, 0.0625]]);

  const nothing = makeTimeline(song({ cells: { 0: { 2: { 0: { fx: 'F00' } } } } }));
  assert.equal(nothing.duration, 8);
  assert.ok(nothing.events.every((e) => e.bpm === 120 && e.speed === 6));

  // Several channels on one row: the last channel wins.
  const both = makeTimeline(song({ cells: { 0: { 0: { 1: { fx: 'F50' }, 5: { fx: 'F3C' }, 6: { fx: 'F04' }, 7: { fx: 'F02' } } } } }));
  assert.deepEqual([both.events[0].bpm, both.events[0].speed], [60, 2]);

  // A MED command with no counterpart here is ignored.
  const legacy = makeTimeline(song({ cells: { 0: { 0: { 0: { fx: 'F03', legacyMed: true } } } } }));
  assert.equal(legacy.events[0].speed, 6);
  assert.equal(legacy.duration, 8);
});

test('classic timing uses ticks of 2.5 / bpm seconds', () => {
  const tl = makeTimeline(song({ timing: 'classic', bpm: 125, speed: 6, cells: { 0: { 10: { 0: { fx: 'F03' } } } } }));
  close(tl.events[0].dt, 0.12, 'speed 6');
  close(tl.events[10].dt, 0.06, 'speed 3');
});

test('jumps, breaks and the visit count', () => {
  const loop = makeTimeline(song({ cells: { 0: { 63: { 3: { fx: 'B00' } } } } }));
  assert.equal(loop.events.length, 128, 'a loop back is played twice');
  assert.equal(loop.duration, 16);

  // The state includes the tempo: row 0 is first entered at 120 bpm, then
  // twice at 140, so a third pass begins and ends at row 1 (seen at 140 for
  // the third time). Counting positions alone would give 8.
  const retempo = makeTimeline(song({ rows: [4], cells: { 0: { 0: { 0: { fx: 'F8C' } }, 3: { 0: { fx: 'B00' } } } } }));
  assert.deepEqual(places(retempo).map(([, row]) => row), [0, 1, 2, 3, 0, 1, 2, 3, 0]);

  const cases = [
    // [what, song, expected (order position, row) pairs]
    ['D20 to row 20 of the next position', { rows: [4, 32], order: [0, 1], cells: { 0: { 1: { 0: { fx: 'D20' } } } } },
      [[0, 0], [0, 1], ...Array.from({ length: 12 }, (_, k) => [1, 20 + k])]],
    ['D1A is row 20 too', { rows: [4, 32], order: [0, 1], cells: { 0: { 1: { 0: { fx: 'D1A' } } } } },
      [[0, 0], [0, 1], ...Array.from({ length: 12 }, (_, k) => [1, 20 + k])]],
    ['a break past the next pattern starts it at row 0', { rows: [4, 8], order: [0, 1], cells: { 0: { 1: { 0: { fx: 'D20' } } } } },
      [[0, 0], [0, 1], ...Array.from({ length: 8 }, (_, k) => [1, k])]],
    ['a jump past the order list ends the song after its row', { rows: [4], order: [0, 0], cells: { 0: { 2: { 5: { fx: 'B05' } } } } },
      [[0, 0], [0, 1], [0, 2]]],
    ['jump and break together', { rows: [4, 8], order: [0, 1, 0], cells: { 0: { 0: { 0: { fx: 'B02' }, 1: { fx: 'D02' } } } } },
      [[0, 0], [2, 2], [2, 3]]],
    ['an order entry of a missing pattern ends the song quietly', { rows: [2], order: [0, 7, 0] }, [[0, 0], [0, 1]]],
  ];
  for (const [what, spec, want] of cases) assert.deepEqual(places(makeTimeline(song(spec))), want, what);
});

test('pattern-only mode plays one pattern once from row 0', () => {
  const p = song({ rows: [4, 6], order: [0, 0], cells: { 1: { 1: { 0: { fx: 'F7D' } } } } });
  const tl = makeTimeline(p, { patternOnly: 1 });
  assert.deepEqual(tl.events.map((e) => [e.oi, e.pi, e.row, e.bpm]), [[0, 1, 0, 120], [0, 1, 1, 125], [0, 1, 2, 125], [0, 1, 3, 125], [0, 1, 4, 125], [0, 1, 5, 125]]);
  const stopped = song({ rows: [4, 6], order: [0], cells: { 1: { 2: { 0: { fx: 'B00' } } } } });
  assert.deepEqual(places(makeTimeline(stopped, { patternOnly: 1 })), [[0, 0], [0, 1], [0, 2]], 'a jump ends the pass');
});

test('the length limit fails without a partial timeline; the step cap stops quietly', () => {
  const long = song({ bpm: 20, lpb: 1, order: [0, 0, 0, 0] }); // 3 s a row, 768 s in all
  assert.throws(() => makeTimeline(long), { code: 'tooLong', message: TIMELINE_ERRORS.tooLong(600) });
  assert.throws(() => makeTimeline(long, { maxSeconds: 300 }), { code: 'tooLong', message: TIMELINE_ERRORS.tooLong(300) });
  assert.equal(makeTimeline(long, { maxSeconds: 768 }).events.length, 256);

  const many = song({ bpm: 400, lpb: 32, rows: [3200], order: new Array(32).fill(0) });
  many.channels.length = 1;
  many.patterns[0] = pattern(3200, 1, 'P0');
  const tl = makeTimeline(many);
  assert.equal(tl.events.length, 100000);
  assert.deepEqual(places(tl).at(-1), [31, 100000 - 31 * 3200 - 1]);
});

test('a cell without an instrument takes the last one named in its channel', () => {
  const p = song({
    rows: [8, 8],
    order: [0, 1],
    cells: {
      0: { 0: { 0: { n: 60, i: 3 } }, 4: { 0: { n: 62 }, 1: { n: 50, i: 0 } }, 6: { 0: { v: 20 } } },
      1: { 0: { 0: { n: 64, i: 0 } }, 3: { 0: { n: 65, i: 9 }, 1: { fx: 'C20' } } },
    },
  });
  const pick = (k, c) => makeTimeline(p).events[k].cells[c];
  assert.deepEqual(pick(4, 0), { n: 62, i: 3 });
  assert.deepEqual(pick(4, 1), { n: 50, i: 1 }, 'a channel that never names one plays instrument 1');
  assert.deepEqual(pick(6, 0), { v: 20, i: 3 }, 'cells without a note are filled too');
  assert.deepEqual(pick(8, 0), { n: 64, i: 3 }, 'carried across patterns');
  assert.deepEqual(pick(11, 0), { n: 65, i: 9 });
  assert.deepEqual(pick(11, 1), { fx: 'C20', i: 1 });
  assert.equal(p.patterns[0].cells[4][0].i, undefined, 'the Project itself is not changed');
});

test('notes from the song', () => {
  const p = song({
    cells: {
      0: {
        0: { 0: { n: 60, i: 2, v: 64, d: 3 }, 1: { n: 48, d: 3 }, 2: { n: 72 }, 3: { n: 67, d: 8 } },
        2: { 0: { n: 62, d: 0 }, 3: { n: -1 } },
        3: { 0: { v: 10 }, 4: { n: -1 } },
      },
    },
  });
  const notes = notesFromProject(p);
  const want = [
    { midi: 60, start: 0, duration: 0.25, velocity: 1, channel: 0, instrument: 2 },
    { midi: 48, start: 0, duration: 0.375, velocity: 0.75, channel: 1, instrument: 1 },
    { midi: 72, start: 0, duration: 0.125, velocity: 0.75, channel: 2, instrument: 1 },
    { midi: 67, start: 0, duration: 0.25, velocity: 0.75, channel: 3, instrument: 1 },
    { midi: 62, start: 0.25, duration: 0.125, velocity: 0.75, channel: 0, instrument: 2 },
  ];
  assert.deepEqual(notes, want);
});

test('notes take the length of their first row and follow the song order', () => {
  // Row 1 halves the tempo; the note on row 0 keeps the length of row 0.
  const p = song({ rows: [4], order: [0, 0], cells: { 0: { 0: { 0: { n: 60, d: 4 } }, 1: { 1: { n: 50, fx: 'F3C' } } } } });
  const notes = notesFromProject(p);
  assert.deepEqual(notes.map((n) => [n.midi, n.start, n.channel]), [[60, 0, 0], [50, 0.125, 1], [60, 0.875, 0], [50, 1.125, 1]]);
  close(notes[0].duration, 0.5, 'd 4 at 0.125 s');
  close(notes[2].duration, 1, 'd 4 at 0.25 s');
});

test('pattern loops: counts, marks, nesting and breaks', () => {
  const rowsOf = (spec, opts) => makeTimeline(song(spec), opts).events.map((e) => (e.oi ? `${e.oi}:${e.row}` : e.row));
  const cases = [
    // [what, song, expected rows ("oi:row" past order position 0)]
    ['E62 goes back to the mark twice', { rows: [8], cells: { 0: { 2: { 0: { fx: 'E60' } }, 4: { 0: { fx: 'E62' } } } } },
      [0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5, 6, 7]],
    ['without a mark the loop starts at row 0', { rows: [4], cells: { 0: { 1: { 3: { fx: 'E61' } } } } }, [0, 1, 0, 1, 2, 3]],
    ['the mark outlives a break into the next pattern',
      { rows: [8, 8], order: [0, 1], cells: { 0: { 4: { 0: { fx: 'E60' } }, 6: { 1: { fx: 'D02' } } }, 1: { 5: { 0: { fx: 'E61' } } } } },
      [0, 1, 2, 3, 4, 5, 6, '1:2', '1:3', '1:4', '1:5', '1:4', '1:5', '1:6', '1:7']],
    ['an inner loop in another channel runs again on each outer pass',
      { rows: [8], cells: { 0: { 0: { 0: { fx: 'E60' } }, 2: { 1: { fx: 'E60' } }, 3: { 1: { fx: 'E61' } }, 5: { 0: { fx: 'E61' } } } } },
      [0, 1, 2, 3, 2, 3, 4, 5, 0, 1, 2, 3, 2, 3, 4, 5, 6, 7]],
    ['a second mark in the same channel moves the start',
      { rows: [6], cells: { 0: { 0: { 0: { fx: 'E60' } }, 2: { 0: { fx: 'E60' } }, 3: { 0: { fx: 'E61' } } } } }, [0, 1, 2, 3, 2, 3, 4, 5]],
    ['a break on the loop row waits until the loop is done',
      { rows: [4, 4], order: [0, 1], cells: { 0: { 1: { 0: { fx: 'E60' } }, 3: { 0: { fx: 'E61' }, 1: { fx: 'D02' } } } } },
      [0, 1, 2, 3, 1, 2, 3, '1:2', '1:3']],
    // Rows played again by a loop are not repeats of the song: a B00 song
    // with a loop in it still plays twice. Counting them would stop it in
    // the first pass, at the third visit of row 1.
    ['a looping song that jumps back plays twice',
      { rows: [4], cells: { 0: { 1: { 0: { fx: 'E60' } }, 2: { 0: { fx: 'E62' } }, 3: { 1: { fx: 'B00' } } } } },
      [0, 1, 2, 1, 2, 1, 2, 3, 0, 1, 2, 1, 2, 1, 2, 3]],
  ];
  for (const [what, spec, want] of cases) assert.deepEqual(rowsOf(spec), want, what);
  // A mark kept from the last pattern lies ahead of the loop row: the loop
  // jumps forward, and its count runs on into the next pass through the
  // song, which therefore differs from the first. The count is used up on
  // the third pass, which plays the whole pattern; the song then comes back
  // to where it began, and all of it plays twice, as libopenmpt plays it.
  const ahead = { rows: [16, 16], order: [0, 1], cells: { 0: { 10: { 0: { fx: 'E60' } }, 12: { 1: { fx: 'D00' } } }, 1: { 5: { 0: { fx: 'E62' } }, 15: { 1: { fx: 'B00' } } } } };
  const first = Array.from({ length: 13 }, (_, k) => k);
  const skipping = [...first, ...[0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15].map((r) => '1:' + r)];
  const whole = [...first, ...Array.from({ length: 16 }, (_, k) => '1:' + k)];
  const song3 = [...skipping, ...skipping, ...whole];
  assert.deepEqual(rowsOf(ahead), [...song3, ...song3]);
  // A loop that never ends (E60, E61, E61 in one channel: each E61 starts
  // the count the other used up) comes back to a state it has seen: its
  // rows play twice and the song ends there, before the jump after it.
  const forever = { rows: [12], cells: { 0: { 2: { 0: { fx: 'E60' } }, 4: { 0: { fx: 'E61' } }, 6: { 0: { fx: 'E61' } }, 10: { 1: { fx: 'B00' } } } } };
  assert.deepEqual(rowsOf(forever), [0, 1, 2, 3, 4, 2, 3, 4, 5, 6, 2, 3, 4, 5, 6]);
  // In pattern-only mode the loop plays within the one pass.
  assert.deepEqual(rowsOf({ rows: [4, 3], order: [0], cells: { 1: { 1: { 2: { fx: 'E61' } } } } }, { patternOnly: 1 }), [0, 1, 0, 1, 2]);
});

test('pattern delays hold the row for 1 + x times its ticks', () => {
  const tl = makeTimeline(song({
    rows: [8],
    timing: 'classic',
    bpm: 125,
    speed: 6,
    cells: {
      0: {
        1: { 0: { n: 60, fx: 'EE2' } },
        3: { 0: { fx: 'F03' }, 1: { fx: 'EE2' } },
        5: { 0: { fx: 'EE1' }, 1: { fx: 'EE3' } },
        6: { 2: { fx: 'EE0' } },
      },
    },
  }));
  const want = [0.12, 0.36, 0.12, 0.18, 0.06, 0.24, 0.06, 0.06];
  tl.events.forEach((e, k) => close(e.dt, want[k], `row ${k}`));
  close(tl.duration, want.reduce((a, b) => a + b), 'duration');
  assert.deepEqual(tl.events.map((e) => e.speed), [6, 6, 6, 3, 3, 3, 3, 3], 'the delay is not a speed change');
  // In bpm timing the delayed row is as many rows long; swing still applies.
  const bpm = makeTimeline(song({ rows: [2], swing: 0.2, cells: { 0: { 0: { 0: { fx: 'EE1' } }, 1: { 0: { fx: 'EE1' } } } } }));
  assert.deepEqual(bpm.events.map((e) => Math.round(e.dt * 1e9) / 1e9), [0.3, 0.2]);
});

test('runaway nested loops end at the step cap or the length limit', () => {
  // Four nested E6F loops would play more than 65536 × 8 rows.
  const cells = {};
  for (let c = 0; c < 4; c++) {
    cells[c] = { ...cells[c], [c]: { fx: 'E60' } };
    cells[7 - c] = { ...cells[7 - c], [c]: { fx: 'E6F' } };
  }
  const fast = makeTimeline(song({ rows: [8], bpm: 400, lpb: 32, cells: { 0: cells } }));
  assert.equal(fast.events.length, 100000);
  assert.throws(() => makeTimeline(song({ rows: [8], cells: { 0: cells } })), { code: 'tooLong', message: TIMELINE_ERRORS.tooLong(600) });
});

test('the effect command table names every command the editor plays, once, with the module that acts on it', async () => {
  const { EFFECT_COMMANDS, FX, FX_E } = await import('../../public/model.js');
  const keys = EFFECT_COMMANDS.map((e) => `${e.cmd}:${e.x ?? ''}`);
  assert.equal(new Set(keys).size, keys.length, 'a command is listed twice');
  for (const cmd of Object.values(FX).filter((c) => c !== FX.EXTENDED)) assert.ok(keys.includes(`${cmd}:`), `command ${cmd} has no entry`);
  for (const x of Object.values(FX_E)) assert.ok(keys.includes(`${FX.EXTENDED}:${x}`), `E${x.toString(16)} has no entry`);
  for (const e of EFFECT_COMMANDS) assert.match(e.actsIn, /^(timeline|engine|voices)(, (timeline|engine|voices))*$/);
});
