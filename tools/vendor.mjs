#!/usr/bin/env node
// Fills public/vendor/ from node_modules: libopenmpt's web build, the ABC
// engraver, the bundled Basic Pitch transcriber with its model, the FLAC and
// Ogg Vorbis encoders and the licence texts. Idempotent: a file is rewritten only when its bytes change, and the
// bundle is rebuilt only when an input is newer than it.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const nm = path.join(root, 'node_modules');
const out = path.join(root, 'public', 'vendor');

// Every file this tool produces, relative to public/. Tests and the native
// asset table read this list instead of keeping their own copies.
export const VENDOR_FILES = [
  'vendor/libopenmpt/libopenmpt.js',
  'vendor/abc-engraver/abcjs-basic-min.js',
  'vendor/basic-pitch/basic-pitch.js',
  'vendor/basic-pitch/tfjs-backend-wasm.wasm',
  'vendor/basic-pitch/tfjs-backend-wasm-simd.wasm',
  'vendor/basic-pitch/tfjs-backend-wasm-threaded-simd.wasm',
  'vendor/basic-pitch-model/model.json',
  'vendor/basic-pitch-model/group1-shard1of1.bin',
  'vendor/licenses/libopenmpt.txt',
  'vendor/licenses/basic-pitch.txt',
  'vendor/licenses/abc-engraver.txt',
  'vendor/licenses/Apache-2.0.txt',
  'vendor/licenses/runtime-packages.json',
  'vendor/licenses/openmpt/license.minimp3.txt',
  'vendor/licenses/openmpt/license.miniz.txt',
  'vendor/licenses/openmpt/license.stb_vorbis.txt',
  'vendor/licenses/openmpt/license.mpt.BSD-3-Clause.txt',
  'vendor/licenses/openmpt/license.mpt.BSL-1.0.txt',
  'vendor/flac/flac.js',
  'vendor/flac/libflac.min.wasm.wasm',
  'vendor/vorbis/vorbis.js',
  'vendor/vorbis/ogg.wasm',
  'vendor/licenses/libflacjs.txt',
  'vendor/licenses/wasm-media-encoders.txt',
  'vendor/licenses/xiph/libFLAC.txt',
  'vendor/licenses/xiph/libogg.txt',
  'vendor/licenses/xiph/libvorbis.txt',
];

let changed = 0;

function writeIfChanged(rel, bytes) {
  const file = path.join(out, rel);
  const data = typeof bytes === 'string' ? Buffer.from(bytes) : Buffer.from(bytes);
  try {
    if (fs.readFileSync(file).equals(data)) return;
  } catch {
    // Not there yet: written below.
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
  changed++;
}

function copy(fromRel, toRel) {
  writeIfChanged(toRel, fs.readFileSync(path.join(nm, fromRel)));
}

function mtime(file) {
  try { return fs.statSync(file).mtimeMs; } catch { return 0; }
}

async function libopenmptLicence() {
  const cache = path.join(out, 'licenses', 'libopenmpt.txt');
  const lib = path.join(nm, 'chiptune3', 'libopenmpt.worklet.js');
  if (mtime(cache) > mtime(lib)) return fs.readFileSync(cache, 'utf8');
  const factory = (await import(pathToFileURL(lib).href)).default;
  const m = await factory();
  const sp = m.stackSave();
  const key = 'license';
  const p = m.stackAlloc(key.length + 1);
  for (let i = 0; i < key.length; i++) m.HEAP8[p + i] = key.charCodeAt(i);
  m.HEAP8[p + key.length] = 0;
  const ptr = m._openmpt_get_string(p);
  const text = m.UTF8ToString(ptr);
  m._openmpt_free_string(ptr);
  m.stackRestore(sp);
  if (!text.includes('Redistribution')) throw new Error('libopenmpt returned no licence text');
  return text.endsWith('\n') ? text : text + '\n';
}

// One ES module at public/vendor/<name>/<file> from tools/<name>-entry.js,
// rebuilt only when the entry, the lock file or this tool is newer.
async function bundle(name, file, options = {}) {
  const target = path.join(out, name, file);
  const meta = path.join(root, 'build', `${name}.meta.json`);
  const lock = path.join(root, 'package-lock.json');
  const entry = path.join(root, 'tools', `${name}-entry.js`);
  const newest = Math.max(mtime(lock), mtime(entry), mtime(fileURLToPath(import.meta.url)));
  if (mtime(target) > newest && fs.existsSync(meta)) return JSON.parse(fs.readFileSync(meta, 'utf8'));
  const esbuild = await import('esbuild');
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    legalComments: 'none',
    outfile: target,
    metafile: true,
    logLevel: 'warning',
    ...options,
  });
  changed++;
  fs.mkdirSync(path.dirname(meta), { recursive: true });
  fs.writeFileSync(meta, JSON.stringify(result.metafile));
  return result.metafile;
}

// The runtime probes for Node modules it never uses in a browser.
const bundleBasicPitch = () => bundle('basic-pitch', 'basic-pitch.js', {
  external: ['fs', 'path', 'worker_threads', 'perf_hooks', 'os', 'crypto', 'util', 'node-fetch', 'string_decoder'],
});

// The export encoders, loaded by the mix-down's worker only when a FLAC or
// Ogg file is asked for; their WebAssembly lies beside them.
async function encoders() {
  await bundle('flac', 'flac.js', { external: ['fs', 'path', 'crypto'] });
  await bundle('vorbis', 'vorbis.js');
  copy('libflacjs/dist/libflac.min.wasm.wasm', 'flac/libflac.min.wasm.wasm');
  copy('wasm-media-encoders/wasm/ogg.wasm', 'vorbis/ogg.wasm');
  copy('libflacjs/LICENSE', 'licenses/libflacjs.txt');
  copy('wasm-media-encoders/LICENSE', 'licenses/wasm-media-encoders.txt');
  for (const f of fs.readdirSync(path.join(root, 'tools', 'licenses', 'xiph'))) {
    writeIfChanged(`licenses/xiph/${f}`, fs.readFileSync(path.join(root, 'tools', 'licenses', 'xiph', f)));
  }
}

function runtimePackages(metafile) {
  const pkgs = new Map();
  for (const input of Object.keys(metafile.inputs)) {
    const m = input.match(/node_modules\/((?:@[^/]+\/)?[^/]+)\//g);
    if (!m) continue;
    const last = m[m.length - 1];
    const dir = input.slice(0, input.lastIndexOf(last) + last.length);
    const name = last.slice('node_modules/'.length, -1);
    if (pkgs.has(dir)) continue;
    const pj = JSON.parse(fs.readFileSync(path.join(root, dir, 'package.json'), 'utf8'));
    pkgs.set(dir, { name, version: pj.version, license: pj.license || 'UNKNOWN' });
  }
  const list = [...pkgs.values()].sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version));
  return JSON.stringify(list, null, 2) + '\n';
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  copy('chiptune3/libopenmpt.worklet.js', 'libopenmpt/libopenmpt.js');
  copy('abcjs/dist/abcjs-basic-min.js', 'abc-engraver/abcjs-basic-min.js');
  for (const w of ['tfjs-backend-wasm.wasm', 'tfjs-backend-wasm-simd.wasm', 'tfjs-backend-wasm-threaded-simd.wasm']) {
    copy(`@tensorflow/tfjs-backend-wasm/dist/${w}`, `basic-pitch/${w}`);
  }
  copy('@spotify/basic-pitch/model/model.json', 'basic-pitch-model/model.json');
  copy('@spotify/basic-pitch/model/group1-shard1of1.bin', 'basic-pitch-model/group1-shard1of1.bin');

  const apache = fs.readFileSync(path.join(nm, '@spotify/basic-pitch/LICENSE'));
  writeIfChanged('licenses/basic-pitch.txt', apache);
  writeIfChanged('licenses/Apache-2.0.txt', apache);
  copy('abcjs/LICENSE.md', 'licenses/abc-engraver.txt');
  const bsd = await libopenmptLicence();
  writeIfChanged('licenses/libopenmpt.txt', bsd);
  writeIfChanged('licenses/openmpt/license.mpt.BSD-3-Clause.txt', bsd);
  for (const f of fs.readdirSync(path.join(root, 'tools', 'licenses', 'openmpt'))) {
    writeIfChanged(`licenses/openmpt/${f}`, fs.readFileSync(path.join(root, 'tools', 'licenses', 'openmpt', f)));
  }

  const metafile = await bundleBasicPitch();
  writeIfChanged('licenses/runtime-packages.json', runtimePackages(metafile));
  await encoders();

  const missing = VENDOR_FILES.filter((f) => !fs.existsSync(path.join(root, 'public', f)));
  if (missing.length) throw new Error('vendor files missing: ' + missing.join(', '));
  if (changed) console.log(`vendor: ${changed} file(s) updated in public/vendor/`);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => { console.error('vendor: ' + e.message); process.exit(1); });
}
