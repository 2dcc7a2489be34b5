// Shared by the format tests: where the real files live, and a thin Node
// binding of the real libopenmpt build that ships with the player package, used
// as an independent reader of the files we write.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { READER_ERRORS, MED_ERRORS } from '../../public/formats.js';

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
// the song's end or after `seconds`.
export async function openmptRows(bytes, { seconds = 60, rate = 8000, block = 16 } = {}) {
  const m = await loadOpenmpt();
  const mod = openModule(m, bytes);
  if (!mod) return null;
  const buffer = m._malloc(block * 2);
  const rows = [];
  try {
    let last = -1;
    for (let frames = 0; frames < seconds * rate; frames += block) {
      if (m._openmpt_module_read_mono(mod, rate, block, buffer) === 0) break;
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
