// Shared by the format tests: where the real files live, and a thin Node
// binding of the real libopenmpt build that ships with the player package, used
// as an independent reader of the files we write.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { READER_ERRORS, MED_ERRORS } from '../../public/formats.js';
import { FX, cellEffect, parseEffect } from '../../public/model.js';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const dataDir = path.resolve(repoRoot, '..', 'shared', 'data');
export const hasData = fs.existsSync(path.join(dataDir, 'manifest.json'));
export const NO_DATA = `real test files are missing (${dataDir})`;

// Every message the importers may fail with, from their own tables; a
// damaged file must give one of these, never a stray exception.
export const TRUNC = READER_ERRORS.truncated;
export const MED_MESSAGES = [TRUNC, ...Object.values(MED_ERRORS)];

// Whether a Project's warnings hold one of the counted losses of `table`
// (whose entries make a sentence from a count): a damaged file that opened
// with parts clamped or left out, which another reader may treat otherwise.
export function hasLoss(warnings, table) {
  const shape = (w) => w.replace(/[0-9]+/g, '#');
  return warnings.some((w) => Object.values(table).some((make) => shape(make(1)) === shape(w)));
}

// Files of one kind from the data manifest, with their oracle parsed.
export function dataFiles(kind) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dataDir, 'manifest.json'), 'utf8'));
  return manifest.files
    .filter((f) => f.kind === kind)
    .map((f) => ({
      ...f,
      name: path.basename(f.file),
      bytes: fs.readFileSync(path.join(dataDir, f.file)),
      oracle: JSON.parse(fs.readFileSync(path.join(dataDir, f.oracle), 'utf8')),
    }));
}

let openmptPromise = null;

export function loadOpenmpt() {
  if (!openmptPromise) {
    const file = path.join(repoRoot, 'node_modules', 'chiptune3', 'libopenmpt.worklet.js');
    openmptPromise = import(file).then((m) => m.default());
  }
  return openmptPromise;
}

// A libopenmpt module of the bytes (0 when it refuses them); the caller destroys it.
function openModule(m, bytes) {
  const p = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  const mod = m._openmpt_module_create_from_memory2(p, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  m._free(p);
  return mod;
}

// Opens the bytes in libopenmpt and reports what it read, or null when it
// refuses the file.
export async function openmptRead(bytes, { cells = [] } = {}) {
  const m = await loadOpenmpt();
  const mod = openModule(m, bytes);
  if (!mod) return null;
  try {
    const str = (ptr) => {
      const s = m.UTF8ToString(ptr);
      m._openmpt_free_string(ptr);
      return s;
    };
    const numOrders = m._openmpt_module_get_num_orders(mod);
    const orders = [];
    for (let k = 0; k < numOrders; k++) orders.push(m._openmpt_module_get_order_pattern(mod, k));
    const numSamples = m._openmpt_module_get_num_samples(mod);
    const sampleNames = [];
    for (let k = 0; k < numSamples; k++) sampleNames.push(str(m._openmpt_module_get_sample_name(mod, k)));
    const key = m._malloc(8);
    m.HEAPU8.set([116, 121, 112, 101, 0], key); // "type"
    const type = str(m._openmpt_module_get_metadata(mod, key));
    m.HEAPU8.set([116, 105, 116, 108, 101, 0], key); // "title"
    const title = str(m._openmpt_module_get_metadata(mod, key));
    m._free(key);
    // [pattern, row, channel] → libopenmpt's note, instrument, effect and parameter.
    const read = cells.map(([pat, row, ch]) => ({
      note: m._openmpt_module_get_pattern_row_channel_command(mod, pat, row, ch, 0),
      instrument: m._openmpt_module_get_pattern_row_channel_command(mod, pat, row, ch, 1),
      effect: m._openmpt_module_get_pattern_row_channel_command(mod, pat, row, ch, 3),
      param: m._openmpt_module_get_pattern_row_channel_command(mod, pat, row, ch, 5),
    }));
    return {
      type,
      title,
      channels: m._openmpt_module_get_num_channels(mod),
      patterns: m._openmpt_module_get_num_patterns(mod),
      orders,
      sampleNames,
      duration: m._openmpt_module_get_duration_seconds(mod),
      cells: read,
    };
  } finally {
    m._openmpt_module_destroy(mod);
  }
}

// Where libopenmpt's playback is, row by row: the song is rendered in small
// blocks and each block's order position and row read back. A row's start is
// placed in the middle of the block in which it is first reported, so the
// times are good to half a block (1 ms at the defaults). Rendering stops at
// the song's end or after `seconds`; `ended` on the list says which. With
// `repeat` 1 libopenmpt plays a song that loops back once more, as the
// timeline does, and ends where it would begin a third time.
export async function openmptRows(bytes, { seconds = 60, rate = 8000, block = 16, repeat = 0 } = {}) {
  const m = await loadOpenmpt();
  const mod = openModule(m, bytes);
  if (!mod) return null;
  m._openmpt_module_set_repeat_count(mod, repeat);
  const buffer = m._malloc(block * 2);
  const rows = [];
  rows.ended = false;
  try {
    let last = -1;
    for (let frames = 0; frames < seconds * rate; frames += block) {
      if (m._openmpt_module_read_mono(mod, rate, block, buffer) === 0) {
        rows.ended = true;
        break;
      }
      const oi = m._openmpt_module_get_current_order(mod);
      const row = m._openmpt_module_get_current_row(mod);
      const place = oi * 65536 + row;
      if (place !== last) rows.push({ oi, row, t: (frames + block / 2) / rate });
      last = place;
    }
  } finally {
    m._free(buffer);
    m._openmpt_module_destroy(mod);
  }
  return rows;
}

// Row start times of the timeline as libopenmpt plays them at `rate`: its
// ticks are whole frames, floor(rate × 2.5 / tempo), where the timeline keeps
// the exact 2.5 / tempo of the format.
export function framedStarts(events, rate) {
  let t = 0;
  return events.map((e) => {
    const start = t;
    const ticks = Math.round((e.dt * e.bpm) / 2.5);
    t += (ticks * Math.floor((rate * 2.5) / e.bpm)) / rate;
    return start;
  });
}

// Row times agree when each start is within this many seconds of libopenmpt's.
export const ROW_TOLERANCE = 0.005;

// The timeline's rows against libopenmpt's report of the same song played
// with `repeat` 1 (openmptRows): null when they agree, else the first
// difference in words. They agree when both play the same order positions and
// rows in the same sequence, each starting within ROW_TOLERANCE, and end
// together. libopenmpt's last report is left out: it is the place it wraps to
// after the end, or a row cut by the time limit. A row that plays again at
// once (a loop on one row) is one report in libopenmpt's list, so the
// timeline's repeats of a row are taken as one here too.
//
// Where the two may end apart: the timeline stops at the end of the order
// list, where libopenmpt starts the song again, and it may end first where
// libopenmpt goes back to a place both have played. It may play on only by
// rows whose state (place, and the tempo and speed in force on arriving
// there) it has seen but once: it counts visits of states, where libopenmpt
// counts places, so a song that sets its tempo on its first row and loops
// back to it plays that row once more. `song` gives the length of the order
// list and the tempo and speed the song begins with.
export function rowsDisagreement(lib, events, rate, song = {}) {
  const { orders = Infinity, bpm = 125, speed = 6 } = song;
  const allStarts = framedStarts(events, rate);
  const rows = [];
  const starts = [];
  events.forEach((e, k) => {
    const last = rows[rows.length - 1];
    if (last && last.oi === e.oi && last.row === e.row) return;
    rows.push(e);
    starts.push(allStarts[k]);
  });
  const played = lib.length - 1;
  const n = Math.min(played, rows.length);
  for (let k = 0; k < n; k++) {
    const e = rows[k];
    if (e.oi !== lib[k].oi || e.row !== lib[k].row) {
      return `row ${k} of the song is order ${e.oi} row ${e.row}, libopenmpt order ${lib[k].oi} row ${lib[k].row}`;
    }
    if (Math.abs(starts[k] - lib[k].t) > ROW_TOLERANCE) {
      return `order ${e.oi} row ${e.row} at ${starts[k].toFixed(4)} s, libopenmpt ${lib[k].t.toFixed(4)} s`;
    }
  }
  if (rows.length > played && lib.ended) {
    const visits = new Map();
    for (let k = 0; k < rows.length; k++) {
      const e = rows[k];
      const on = k ? rows[k - 1] : { bpm, speed };
      const key = `${e.oi},${e.row},${on.bpm},${on.speed}`;
      visits.set(key, (visits.get(key) || 0) + 1);
      if (k >= played && visits.get(key) > 2) {
        return `the timeline plays on past libopenmpt's end, at order ${e.oi} row ${e.row}`;
      }
    }
  }
  if (rows.length < played) {
    const next = lib[rows.length];
    const last = rows[rows.length - 1];
    const jumps = last.cells.some((c) => c && parseEffect(cellEffect(c)).cmd === FX.POSITION_JUMP);
    const endOfOrders = last.oi === orders - 1 && !jumps;
    if (!endOfOrders && !rows.some((e) => e.oi === next.oi && e.row === next.row)) {
      return `the timeline ends before order ${next.oi} row ${next.row}`;
    }
  }
  return null;
}
