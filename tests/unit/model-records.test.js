import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LIMITS, clamp, uid, noteName, parseNote, rowSeconds, rowBeats, channel, instrument, pattern,
  emptyProject, demoProject, addChannel, resizePattern,
} from '../../public/model.js';

test('clamp turns anything that is not a finite number into the lower bound', () => {
  const cases = [
    ['abc', 1, 5, 1],
    ['7', 1, 5, 5],
    [null, 1, 5, 1],
    [null, -3, 5, 0],
    [undefined, 2, 9, 2],
    [NaN, 2, 9, 2],
    [Infinity, 2, 9, 2],
    [-Infinity, 2, 9, 2],
    [{}, 2, 9, 2],
    [Symbol('x'), 2, 9, 2],
    [3.5, 0, 10, 3.5],
    [-4, 0, 10, 0],
  ];
  for (const [x, a, b, want] of cases) assert.equal(clamp(x, a, b), want, String(x?.toString?.() ?? x));
});

test('uid gives distinct identifiers', () => {
  const ids = new Set(Array.from({ length: 200 }, uid));
  assert.equal(ids.size, 200);
  for (const id of ids) assert.equal(typeof id, 'string');
});

test('note names and note parsing', () => {
  const names = [[-1, 'OFF'], [null, '---'], [undefined, '---'], [NaN, '---'], [0, 'C--1'], [60, 'C-4'], [61, 'C#4'], [127, 'G-9'], [69, 'A-4']];
  for (const [n, s] of names) assert.equal(noteName(n), s, String(n));

  const parsed = [
    ['C--1', 0], ['c-4', 60], ['  off ', -1], ['OFF', -1], ['', null], ['---', null], [null, null],
    ['C-1', 24], ['C#4', 61], ['E#4', 65], ['Cb4', 59], ['bb3', 58], ['C4', 60], ['G-9', 127], ['A-4', 69],
  ];
  for (const [s, n] of parsed) assert.equal(parseNote(s), n, String(s));
  for (let n = 0; n < 128; n++) assert.equal(parseNote(noteName(n)), n);

  for (const s of ['H4', 'C-10', 'C', 'C#', 'X-4', 'C##4', 'C-4x', '60']) {
    assert.throws(() => parseNote(s), { code: 'noteFormat' }, s);
  }
  for (const s of ['G#9', 'B-9', 'Cb-1']) {
    assert.throws(() => parseNote(s), { code: 'noteRange' }, s);
  }
});

test('row timing in both modes', () => {
  const p = emptyProject();
  assert.equal(rowSeconds(p), 0.125);
  assert.equal(rowBeats(p), 0.25);
  Object.assign(p, { timing: 'classic', bpm: 125, speed: 6 });
  assert.ok(Math.abs(rowSeconds(p) - 0.12) < 1e-12);
  assert.equal(rowBeats(p), 6 / 24);
  Object.assign(p, { timing: 'something else', bpm: 90, lpb: 3 });
  assert.ok(Math.abs(rowSeconds(p) - 60 / 270) < 1e-12);
  assert.ok(Math.abs(rowBeats(p) - 1 / 3) < 1e-12);
});

test('constructors give the documented defaults', () => {
  assert.deepEqual(channel(17), {
    name: 'Raita 18', gain: 0.72, pan: 0, mute: false, solo: false, cutoff: 18000, send: 0,
    route: 'audio', midiChannel: 1, program: 0,
  });
  assert.equal(channel(2, 'Basso').name, 'Basso');
  const ins = instrument('X');
  assert.equal(ins.type, 'synth');
  assert.equal(ins.wave, 'triangle');
  assert.equal(ins.sampleId, null);
  assert.ok(!('midiChannel' in ins) && !('program' in ins));
  const pat = pattern(3, 2);
  assert.deepEqual(pat, { name: 'Blokki', rows: 3, cells: [[null, null], [null, null], [null, null]] });
  assert.notEqual(pat.cells[0], pat.cells[1]);
});

test('a new Project matches the defaults and shares no list with another', () => {
  const a = emptyProject();
  const b = emptyProject();
  assert.equal(a.title, 'Uusi kappale');
  assert.equal(a.chords, 'Am | F | C | G');
  assert.equal(a.channels.length, 8);
  assert.equal(a.instruments.length, 13);
  assert.equal(a.instruments[0], null);
  assert.deepEqual(a.instruments.slice(1).map((i) => [i.name, i.type, i.wave]), [
    ['Triangle', 'synth', 'triangle'], ['Bass', 'synth', 'sawtooth'], ['Keys', 'synth', 'sine'],
    ['Pad', 'synth', 'triangle'], ['Kick', 'drum', 'kick'], ['Snare', 'drum', 'snare'],
    ['Hi-hat', 'drum', 'hi-hat'], ['Clap', 'drum', 'clap'], ['Tom', 'drum', 'tom'],
    ['Crash', 'drum', 'crash'], ['Shaker', 'drum', 'shaker'], ['Rim', 'drum', 'rim'],
  ]);
  assert.deepEqual(a.order, [0]);
  assert.equal(a.patterns[0].name, 'A');
  assert.equal(a.patterns[0].rows, 64);
  assert.equal(a.source, null);

  // Walk both documents side by side: no object or list may be the same one.
  const seen = new Set();
  const collect = (x) => {
    if (x && typeof x === 'object') {
      seen.add(x);
      Object.values(x).forEach(collect);
    }
  };
  collect(a);
  const shared = [];
  const check = (x) => {
    if (x && typeof x === 'object') {
      if (seen.has(x)) shared.push(x);
      Object.values(x).forEach(check);
    }
  };
  check(b);
  assert.deepEqual(shared, []);
});

test('the demo song', () => {
  const p = demoProject();
  assert.equal(p.title, 'Ensimmäinen kierros');
  assert.equal(p.bpm, 112);
  assert.deepEqual(p.channels.map((c) => c.name), ['Melodia', 'Basso', 'Sointu A', 'Sointu B', 'Kick', 'Snare', 'Hi-hat', 'Clap']);
  assert.equal(p.instruments[2].sustain, 0.35);
  assert.equal(p.instruments[2].volume, 0.45);
  assert.equal(p.instruments[4].attack, 0.1);
  assert.deepEqual([p.channels[2].pan, p.channels[2].send, p.channels[3].pan, p.channels[3].send, p.channels[6].pan], [-0.3, 0.15, 0.3, 0.15, 0.25]);
  const cells = p.patterns[0].cells;
  const column = (c) => cells.map((row, r) => [r, row[c]]).filter(([, x]) => x);
  assert.deepEqual(column(7), []);
  const hat = column(6);
  assert.equal(hat.length, 32);
  for (const [r, cell] of hat) assert.deepEqual(cell, { n: 60, i: 7, v: r % 4 === 0 ? 31 : 22, d: 1 });
  assert.deepEqual(column(0).map(([r, c]) => [r, c.n]).slice(0, 3), [[0, 69], [4, 72], [8, 76]]);
  assert.deepEqual(column(0).at(-1), [60, { n: 60, i: 1, v: 43, d: 3 }]);
  assert.deepEqual(column(1).map(([r, c]) => [r, c.n]), [[0, 45], [8, 45], [16, 41], [24, 41], [32, 48], [40, 48], [48, 43], [56, 43]]);
  assert.deepEqual(column(2).map(([r, c]) => [r, c.n, c.i, c.v, c.d]), [[0, 60, 4, 25, 14], [16, 57, 4, 25, 14], [32, 64, 4, 25, 14], [48, 59, 4, 25, 14]]);
  assert.deepEqual(column(3).map(([, c]) => c.n), [64, 60, 67, 62]);
  assert.deepEqual(column(4).map(([r]) => r), [0, 8, 16, 24, 32, 40, 48, 56]);
  assert.deepEqual(column(5).map(([r, c]) => [r, c.i, c.v]), [4, 12, 20, 28, 36, 44, 52, 60].map((r) => [r, 6, 38]));
  for (const row of cells) for (const c of row) if (c) assert.ok(!('fx' in c));
});

test('addChannel appends a channel and a cell to every row, up to the limit', () => {
  const p = emptyProject();
  p.patterns.push(pattern(5, 8, 'B'));
  assert.equal(addChannel(p), 8);
  assert.equal(p.channels[8].name, 'Raita 9');
  assert.equal(p.channels[8].midiChannel, 8);
  for (const pat of p.patterns) for (const row of pat.cells) assert.equal(row.length, 9);
  assert.equal(addChannel(p, 'Lisä'), 9);
  assert.equal(p.channels[9].name, 'Lisä');
  while (p.channels.length < LIMITS.channels) addChannel(p);
  assert.equal(p.channels[16].midiChannel, 0);
  assert.throws(() => addChannel(p), { code: 'channels' });
  assert.equal(p.channels.length, 64);
  for (const pat of p.patterns) for (const row of pat.cells) assert.equal(row.length, 64);
});

test('resizePattern clamps, rounds and keeps existing rows', () => {
  const cases = [[0, 1], [5000, 3200], [10.4, 10], [10.5, 11], ['x', 1], [64, 64]];
  for (const [want, got] of cases) {
    const pat = pattern(64, 4);
    resizePattern(pat, want, 4);
    assert.equal(pat.rows, got, String(want));
    assert.equal(pat.cells.length, got);
  }
  const pat = pattern(4, 3);
  pat.cells[3][1] = { n: 60, i: 1 };
  resizePattern(pat, 6, 3);
  assert.deepEqual(pat.cells[3][1], { n: 60, i: 1 });
  assert.deepEqual(pat.cells[5], [null, null, null]);
  assert.notEqual(pat.cells[4], pat.cells[5]);
});
