// The song unrolled into timed rows. This is the one place where song time
// is computed: playback, the offline mix-down and the note list all read
// these events, so tempo, speed, jump, break, pattern loop and pattern delay
// commands, swing and the last-instrument rule are applied here and nowhere
// else.

// Rows produced before the timeline stops without complaint.
export const STEP_CAP = 100000;

import { failWith } from './errors.js';
import { FX, FX_E, cellEffect, parseEffect } from './effects.js';

export const TIMELINE_ERRORS = Object.freeze({
  tooLong: (seconds) => `Kappale ylittää ${seconds} sekunnin käsittelyrajan.`,
});

const has = (x) => x !== undefined && x !== null;

// What a pattern row does, worked out once however often the row is played:
// its tempo, speed, jump, break, loop and delay commands, which channels name
// their own instrument, and the cell list last built for it.
function planRow(source, channelCount) {
  let speed = 0;
  let bpm = 0;
  let jump = null;
  let brk = null;
  let delay = 0;
  let loops = null;
  const own = [];
  const free = [];
  for (let c = 0; c < channelCount; c++) {
    const cell = source[c];
    if (!cell) continue;
    const { cmd, param, x, y } = parseEffect(cellEffect(cell));
    // When several channels set the same thing, the last one wins.
    if (cmd === FX.SPEED_TEMPO) {
      if (param !== 0 && param < 32) speed = param;
      else if (param >= 32) bpm = param;
    } else if (cmd === FX.POSITION_JUMP) {
      jump = param;
    } else if (cmd === FX.PATTERN_BREAK) {
      brk = x * 10 + y;
    } else if (cmd === FX.EXTENDED && x === FX_E.PATTERN_LOOP) {
      (loops || (loops = [])).push(c, y);
    } else if (cmd === FX.EXTENDED && x === FX_E.PATTERN_DELAY) {
      delay = y;
    }
    const i = cell.i;
    if (has(i) && i !== 0) own.push(c, i);
    else free.push(c);
  }
  return { speed, bpm, jump, brk, delay, loops, own, free, cells: null };
}

// Visit counts of (order position, row, tempo, speed, pattern loop counts).
// Each place keeps its first state without a running loop in typed arrays;
// the rare other states seen at the same place go to a map. `loops` is ''
// when no channel's loop is counting down, else the counts of all channels.
function visitCounter() {
  const byPosition = [];
  return (oi, row, rows, bpm, speed, loops) => {
    let v = byPosition[oi];
    if (!v || v.count.length < rows) {
      const grown = { bpm: new Float64Array(rows), speed: new Float64Array(rows), count: new Uint8Array(rows), other: v ? v.other : null };
      if (v) {
        grown.bpm.set(v.bpm);
        grown.speed.set(v.speed);
        grown.count.set(v.count);
      }
      byPosition[oi] = v = grown;
    }
    if (loops === '') {
      if (v.count[row] === 0) {
        v.bpm[row] = bpm;
        v.speed[row] = speed;
        return (v.count[row] = 1);
      }
      if (v.bpm[row] === bpm && v.speed[row] === speed) return ++v.count[row];
    }
    if (!v.other) v.other = new Map();
    const key = row + ',' + bpm + ',' + speed + ',' + loops;
    const n = (v.other.get(key) || 0) + 1;
    v.other.set(key, n);
    return n;
  };
}

// Pattern loops, kept per channel as the MOD players keep them: E60 marks the
// channel's loop start (row 0 until marked), E6x with x > 0 goes back there x
// times. The mark is not cleared when another pattern begins: the players
// keep it, and a song that loops in the next pattern without marking again
// goes back to the old row number there. Returns the row to go back to, or
// null; when several channels loop on one row, the last one's start wins.
function patternLoop(loops, row, start, left) {
  let target = null;
  for (let k = 0; k < loops.length; k += 2) {
    const c = loops[k];
    const times = loops[k + 1];
    if (times === 0) {
      start[c] = row;
    } else if (left[c] === 0) {
      left[c] = times;
      target = start[c];
    } else if (--left[c] > 0) {
      target = start[c];
    }
  }
  return target;
}

export function makeTimeline(project, { orderStart = 0, patternOnly = null, maxSeconds = 600 } = {}) {
  const order = project.order;
  const patterns = project.patterns;
  const channelCount = project.channels.length;
  const classic = project.timing === 'classic';
  const baseSpeed = project.speed;
  const lpb = project.lpb;
  const swing = project.swing || 0;
  const soloPattern = has(patternOnly);

  let t = 0;
  let bpm = project.bpm;
  let speed = project.speed;
  let oi = orderStart;
  let row = 0;
  const lastInstrument = new Array(channelCount).fill(1);
  const loopStart = new Array(channelCount).fill(0);
  const loopsLeft = new Array(channelCount).fill(0);
  let loopCounts = '';
  const visit = visitCounter();
  const plans = new Map();
  const events = [];

  for (;;) {
    if (!(oi < order.length) || events.length >= STEP_CAP) break;
    const pi = soloPattern ? patternOnly : order[oi];
    const pat = patterns[pi];
    if (!pat) break;
    const source = row < pat.rows ? pat.cells[row] : undefined;
    // A row that does not exist ends the song; its state need not be counted.
    if (!source) break;
    // Rows played again by a pattern loop are part of one pass through the
    // song, not a repeat of it: the loop counts of every channel belong to
    // the state, so each turn of a loop is a new state. A loop that can
    // never end (E60, E61, E61 in one channel: each E61 starts the count the
    // other used up) comes back to a state it has seen, and plays twice and
    // ends like a song that jumps back, where the reference player ends it.
    if (visit(oi, row, pat.rows, bpm, speed, loopCounts) >= 3) break;

    const key = pi * 4096 + row;
    let plan = plans.get(key);
    if (!plan) plans.set(key, (plan = planRow(source, channelCount)));
    if (plan.speed) speed = plan.speed;
    if (plan.bpm) bpm = plan.bpm;

    let dt = classic ? (2.5 * speed) / bpm : (60 / (bpm * lpb)) * (speed / baseSpeed);
    dt *= row % 2 === 0 ? 1 + swing : 1 - swing;
    // One tick of the row, which a note delay counts in: a pattern delay
    // lengthens the row, not its ticks.
    const tick = dt / speed;
    // A pattern delay holds the row for 1 + x times its ticks without
    // playing its notes again.
    dt *= 1 + plan.delay;

    // The row's cells with their instruments filled in. A row played again
    // with the same instruments in force reuses the list built before, so a
    // repeated pattern costs no new records and a 100000-row timeline stays
    // small. Events and their cells are read-only for every consumer.
    const own = plan.own;
    for (let k = 0; k < own.length; k += 2) lastInstrument[own[k]] = own[k + 1];
    let cells = plan.cells;
    if (cells) {
      for (const c of plan.free) {
        if (cells[c].i !== lastInstrument[c]) {
          cells = null;
          break;
        }
      }
    }
    if (!cells) {
      const prev = plan.cells;
      cells = new Array(channelCount);
      for (let c = 0; c < channelCount; c++) {
        const cell = source[c];
        if (!cell) {
          cells[c] = null;
        } else if (prev && prev[c].i === lastInstrument[c]) {
          cells[c] = prev[c];
        } else {
          const copy = { ...cell };
          copy.i = lastInstrument[c];
          cells[c] = copy;
        }
      }
      plan.cells = cells;
    }

    events.push({ t, dt, tick, oi, pi, row, cells, bpm, speed });
    t += dt;
    if (t > maxSeconds) failWith(TIMELINE_ERRORS, 'tooLong', maxSeconds);

    const back = plan.loops ? patternLoop(plan.loops, row, loopStart, loopsLeft) : null;
    if (plan.loops) loopCounts = loopsLeft.some((x) => x > 0) ? loopsLeft.join(',') : '';
    if (back !== null) {
      row = back;
      continue;
    }
    if (plan.jump !== null || plan.brk !== null) {
      if (soloPattern) break;
      oi = plan.jump !== null ? plan.jump : oi + 1;
      row = plan.brk !== null ? plan.brk : 0;
      const next = oi < order.length ? patterns[order[oi]] : undefined;
      if (next && !(row < next.rows)) row = 0;
    } else {
      row++;
      if (row < pat.rows) continue;
      row = 0;
      if (soloPattern) break;
      oi++;
    }
  }
  return { events, duration: t };
}
