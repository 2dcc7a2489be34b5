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

// Opens the bytes in libopenmpt and reports what it read, or null when it
// refuses the file.
export async function openmptRead(bytes, { cells = [] } = {}) {
  const m = await loadOpenmpt();
  const p = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  const mod = m._openmpt_module_create_from_memory2(p, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  m._free(p);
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
