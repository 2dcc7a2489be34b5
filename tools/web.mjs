#!/usr/bin/env node
// Writes build/web/: the front end as it is served, by the desktop host (which
// packs this folder into the executable), `make serve` and the browser suites.
//
// Why a served tree apart from public/: loading the page's 70-odd modules one
// request each was most of start-up in a browser. Chromium spends a few
// milliseconds on every request however small the file (about 2.5 ms each
// here), so the page waited some 180 ms for files. Here esbuild bundles the
// modules into a handful of files. (The desktop window's engine was not held
// up by the count of files; its start-up goes elsewhere.)
//
// The tree is public/ file for file, with these changes:
//  - each module in ENTRIES is replaced by its bundled form, and the code they
//    share goes into chunks/ (esbuild's code splitting). A module that is an
//    entry point keeps its URL and its exports, and all entries share the one
//    copy of each module's code, so the page and a script importing
//    '/app/shell.js' beside it see the same state, as with the sources.
//  - preload.js names the chunks the page needs at start, so that they are
//    requested at once rather than one import level at a time.
// Every other file (workers, worklets, vendor code, style, the other module
// sources, which the workers import) is copied unchanged.
//
// esbuild leaves `new URL('…', import.meta.url)` as written, and the code
// moves: into chunks/ (one folder deep, like the modules it comes from) or
// into app.js at the root. Each such URL in the output is therefore checked
// against the tree, and the build fails on one that would find nothing.
//
// Idempotent: a file is written only when its bytes change, and files that no
// longer come from anything are removed, so the host's asset table is rebuilt
// only when something changed.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { preloadSource, staticOrder } from './preload.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const PUBLIC = path.join(root, 'public');
export const WEB = path.join(root, 'build', 'web');
export const PAGE_ENTRY = 'app.js';

// The page's entry, and every module that code in the page's realm imports by
// URL at run time: the suites, the benchmarks and the host's smoke scripts
// (tests/unit/web-build.test.js keeps this list complete). A module imported
// by URL that is not listed would load as its source, a second copy with
// state of its own.
export const ENTRIES = [
  PAGE_ENTRY,
  'model.js',
  'model/base64.js',
  'audio.js',
  'audio/frames.js',
  'formats.js',
  'notation.js',
  'app/shell.js',
  'app/tracker.js',
  'app/files.js',
  'app/sampler.js',
  'app/recording.js',
  'app/studio.js',
  'app/transcription.js',
  'app/notation-view.js',
  'app/host-midi.js',
];

// Left as they stand in the sources: vendor files are fetched by URL.
const EXTERNAL = ['./vendor/*', '../vendor/*', '/vendor/*'];
// Made here, or by the build of the host; never copied from public/.
const GENERATED = new Set(['preload.js']);

// Every file below `dir`, as paths relative to it with forward slashes.
export function filesBelow(dir, base = dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    const rel = path.relative(base, full).split(path.sep).join('/');
    if (entry.isDirectory()) {
      out.push(...filesBelow(full, base));
    } else if (entry.isFile()) {
      out.push(rel);
    }
  }
  return out;
}

function writeIfChanged(file, bytes) {
  try {
    const old = fs.readFileSync(file);
    if (old.equals(bytes)) return false;
  } catch {
    // not there yet
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  // Written beside and renamed, so a reader never meets half a file.
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, bytes);
  fs.renameSync(temp, file);
  return true;
}

// esbuild's outputs and the chunks the page entry reaches through static
// imports, in the order a depth-first walk meets them.
export async function bundle(publicDir = PUBLIC, outDir = WEB) {
  const result = await esbuild.build({
    entryPoints: ENTRIES.map((e) => path.join(publicDir, e)),
    bundle: true,
    splitting: true,
    format: 'esm',
    outdir: outDir,
    outbase: publicDir,
    chunkNames: 'chunks/[name]-[hash]',
    write: false,
    metafile: true,
    logLevel: 'silent',
    absWorkingDir: publicDir,
    external: EXTERNAL,
    // Readable output: stack traces and the console show the code as written.
    minify: false,
    legalComments: 'inline',
  });
  const rel = (file) => path.relative(outDir, file).split(path.sep).join('/');
  const outputs = result.metafile.outputs;
  // Metafile paths are relative to the working folder, public/.
  const nameOf = (k) => rel(path.resolve(publicDir, k));
  const pageKey = Object.keys(outputs).find((k) => nameOf(k) === PAGE_ENTRY);
  const startChunks = staticOrder(outputs, pageKey).filter((k) => k !== pageKey).map(nameOf);
  return { files: result.outputFiles, startChunks, metafile: result.metafile };
}

// `new URL("…", import.meta.url)` literals in the bundled files whose target
// is not in the tree, as "file: url".
export function unresolvedUrls(files, outDir, wanted) {
  const lost = [];
  for (const f of files) {
    const rel = path.relative(outDir, f.path).split(path.sep).join('/');
    for (const m of f.text.matchAll(/new URL\(\s*(["'])([^"']+)\1\s*,\s*import\.meta\.url\s*\)/g)) {
      const target = new URL(m[2], `https://tree/${rel}`).pathname.slice(1);
      // A folder (the transcription's WebAssembly files) counts when something lies below it.
      const found = wanted.has(target) || (target.endsWith('/') && [...wanted.keys()].some((k) => k.startsWith(target)));
      if (!found) lost.push(`${rel}: ${m[2]}`);
    }
  }
  return lost;
}

export async function writeWeb(publicDir = PUBLIC, outDir = WEB) {
  const { files, startChunks } = await bundle(publicDir, outDir);
  const wanted = new Map();
  for (const rel of filesBelow(publicDir)) {
    if (GENERATED.has(rel)) continue;
    wanted.set(rel, () => fs.readFileSync(path.join(publicDir, rel)));
  }
  for (const f of files) {
    const rel = path.relative(outDir, f.path).split(path.sep).join('/');
    wanted.set(rel, () => Buffer.from(f.contents));
  }
  wanted.set('preload.js', () => Buffer.from(preloadSource(startChunks, 'tools/web.mjs from the bundled page')));
  const lost = unresolvedUrls(files, outDir, wanted);
  if (lost.length) throw new Error(`tools/web.mjs: URLs in the bundle that find no file: ${lost.join(', ')}`);

  let changed = 0;
  for (const [rel, bytes] of wanted) if (writeIfChanged(path.join(outDir, rel), bytes())) changed++;
  // Files that nothing makes any more (an old chunk, a deleted source).
  let removed = 0;
  if (fs.existsSync(outDir)) {
    for (const rel of filesBelow(outDir)) {
      if (!wanted.has(rel)) {
        fs.rmSync(path.join(outDir, rel));
        removed++;
      }
    }
  }
  return { changed, removed, files: wanted.size, startChunks };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const r = await writeWeb();
  if (r.changed || r.removed) {
    console.log(`web: build/web/ ${r.changed} written, ${r.removed} removed (${r.files} files; the page starts with ${r.startChunks.length + 1})`);
  }
}
