// The served tree (tools/web.mjs): complete entry list, idempotent writes,
// stale files removed, and the page's entry bundled rather than copied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENTRIES, PUBLIC, WEB, bundle, filesBelow, unresolvedUrls, writeWeb } from '../../tools/web.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Files below `dir` (absolute paths) whose names end in one of `exts`.
const sourcesBelow = (dir, exts) => filesBelow(dir).filter((f) => exts.some((e) => f.endsWith(e))).map((f) => path.join(dir, f));

// Scripts that run in the page's realm and import the page's modules by URL:
// each such module must be an entry of the bundle, or the script would get a
// second copy of it with state of its own.
test('every module imported by URL from the suites, benchmarks and smoke scripts is an entry of the bundle', () => {
  const files = [
    ...sourcesBelow(path.join(ROOT, 'tests/browser'), ['.js']),
    ...sourcesBelow(path.join(ROOT, 'tests/host'), ['.js']),
    ...sourcesBelow(path.join(ROOT, 'bench'), ['.mjs', '.js']),
    ...sourcesBelow(path.join(ROOT, 'native/app/smoke'), ['.cpp', '.h']),
  ];
  const patterns = [/import\(\s*'\/([^'?]+\.js)'/g, /import\(\s*new URL\(\s*'\/([^'?]+\.js)'/g, /load\(\s*'\/([^'?]+\.js)'/g];
  const imported = new Map();
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    for (const re of patterns) for (const m of text.matchAll(re)) imported.set(m[1], path.relative(ROOT, file));
  }
  assert.ok(imported.has('app/shell.js') && imported.has('model.js'), 'the scan finds the imports the suites are known to make');
  const missing = [...imported].filter(([mod]) => !ENTRIES.includes(mod) && !mod.startsWith('vendor/'));
  assert.deepEqual(missing, [], 'modules imported by URL (module, first file) that tools/web.mjs does not list in ENTRIES');
  for (const entry of ENTRIES) assert.ok(fs.existsSync(path.join(PUBLIC, entry)), `${entry} exists in public/`);
});

test('the tree is written once, rewritten only where bytes change, and loses files nothing makes', async () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-web-'));
  try {
    const first = await writeWeb(PUBLIC, out);
    assert.equal(first.changed, first.files);
    assert.equal(first.removed, 0);
    // The entry is the bundle, not the source: it imports chunks.
    const page = fs.readFileSync(path.join(out, 'app.js'), 'utf8');
    assert.notEqual(page, fs.readFileSync(path.join(PUBLIC, 'app.js'), 'utf8'));
    assert.match(page, /from "\.\/chunks\/chunk-[A-Z0-9]+\.js"/);
    // Other files are copies.
    assert.ok(fs.readFileSync(path.join(out, 'style.css')).equals(fs.readFileSync(path.join(PUBLIC, 'style.css'))));
    const preload = fs.readFileSync(path.join(out, 'preload.js'), 'utf8');
    for (const chunk of first.startChunks) assert.ok(preload.includes(JSON.stringify(chunk)), chunk);

    const before = fs.statSync(path.join(out, 'app.js')).mtimeMs;
    fs.writeFileSync(path.join(out, 'chunks', 'chunk-OLD.js'), 'export {};');
    fs.writeFileSync(path.join(out, 'style.css'), 'edited');
    const second = await writeWeb(PUBLIC, out);
    assert.deepEqual({ changed: second.changed, removed: second.removed }, { changed: 1, removed: 1 });
    assert.equal(fs.existsSync(path.join(out, 'chunks', 'chunk-OLD.js')), false);
    assert.equal(fs.statSync(path.join(out, 'app.js')).mtimeMs, before, 'an unchanged file keeps its time');
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});

// Bundled code keeps its `new URL('../x.js', import.meta.url)` as written but
// moves to chunks/ or to the root, so the build checks every such URL.
test('every worker, worklet and vendor URL in the bundle finds its file, and a missing one is named', async () => {
  const { files } = await bundle();
  const tree = new Map();
  for (const f of files) tree.set(path.relative(WEB, f.path).split(path.sep).join('/'), true);
  for (const rel of filesBelow(PUBLIC)) if (!tree.has(rel)) tree.set(rel, true);
  assert.deepEqual(unresolvedUrls(files, WEB, tree), []);
  tree.delete('legacy-worker.js');
  const lost = unresolvedUrls(files, WEB, tree);
  assert.equal(lost.length, 1);
  assert.match(lost[0], /: \.\.\/legacy-worker\.js$/);
});
