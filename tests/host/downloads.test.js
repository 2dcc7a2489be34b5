// The two release archives the build writes into public/downloads/ and the
// host serves: readable zip files whose members are the files they claim to
// hold, byte for byte.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { ROOT, PUBLIC } from './display.js';
import { archives } from '../../tools/release.mjs';

const DOWNLOADS = path.join(PUBLIC, 'downloads');
const MAKE_ZIP = path.join(ROOT, 'build/native/app/lumivaro-make-zip');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Reads every member through the central directory, checking each local
// header and CRC on the way, as an unzip tool would.
function readZip(file) {
  const zip = fs.readFileSync(file);
  const eocd = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(eocd >= 0, `${file}: no end of central directory`);
  const count = zip.readUInt16LE(eocd + 10);
  let at = zip.readUInt32LE(eocd + 16);
  const members = new Map();
  for (let i = 0; i < count; i++) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50, 'central directory entry');
    const method = zip.readUInt16LE(at + 10);
    const crc = zip.readUInt32LE(at + 16);
    const compressed = zip.readUInt32LE(at + 20);
    const size = zip.readUInt32LE(at + 24);
    const nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    at += 46 + nameLength + extra + comment;

    assert.equal(zip.readUInt32LE(local), 0x04034b50, `${name}: local header`);
    assert.equal(zip.toString('utf8', local + 30, local + 30 + zip.readUInt16LE(local + 26)), name);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(start, start + compressed);
    assert.ok(method === 0 || method === 8, `${name}: method ${method}`);
    const data = method === 8 ? zlib.inflateRawSync(raw) : raw;
    assert.equal(data.length, size, `${name}: size`);
    assert.equal(crc32(data), crc, `${name}: CRC`);
    members.set(name, data);
  }
  return members;
}

function filesBelow(dir, rel = '') {
  return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((d) => {
    const r = rel ? `${rel}/${d.name}` : d.name;
    return d.isDirectory() ? filesBelow(dir, r) : [r];
  });
}

test('the complete archive is the front-end folder without its downloads, byte for byte', (t) => {
  const prefix = archives.completePrefix;
  // The archive the build wrote: readable, with the front end and the
  // generated vendor files but no archives inside the archive.
  const built = readZip(path.join(DOWNLOADS, archives.complete));
  const builtNames = [...built.keys()];
  assert.ok(builtNames.every((n) => n.startsWith(prefix)));
  for (const f of ['index.html', 'style.css', 'app.js', '.htaccess', 'vendor/licenses/Apache-2.0.txt']) {
    assert.ok(built.has(prefix + f), `${f} is missing`);
  }
  assert.ok(!builtNames.some((n) => n.startsWith(`${prefix}downloads/`)));

  // The same tool on the folder as it is now gives exactly its files. (The
  // front end may have changed since the build, so exact contents are
  // compared on a fresh archive.)
  const fresh = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-zip-')), 'complete.zip');
  t.after(() => fs.rmSync(path.dirname(fresh), { recursive: true, force: true }));
  execFileSync(MAKE_ZIP, ['--out', fresh, '--prefix', prefix, '--tree', PUBLIC, '--exclude', 'downloads']);
  const members = readZip(fresh);
  const expected = filesBelow(PUBLIC).filter((f) => !f.startsWith('downloads/')).sort();
  assert.deepEqual([...members.keys()].sort(), expected.map((f) => prefix + f));
  for (const f of expected) {
    assert.ok(members.get(prefix + f).equals(fs.readFileSync(path.join(PUBLIC, f))), `${f} differs`);
  }
});

test('the studio source archive holds the tracked sources, not generated files', (t) => {
  const members = readZip(path.join(DOWNLOADS, archives.source));
  const prefix = archives.sourcePrefix;
  const names = [...members.keys()];
  assert.ok(names.every((n) => n.startsWith(prefix)));
  for (const f of ['Makefile', 'package.json', 'package-lock.json', 'native/CMakeLists.txt', 'native/app/main.cpp',
    'native/shell/src/gtk_webkit_shell.cpp', 'public/index.html', 'public/.htaccess']) {
    assert.ok(members.has(prefix + f), `${f} is missing`);
  }
  assert.ok(members.get(`${prefix}native/app/main.cpp`).equals(fs.readFileSync(path.join(ROOT, 'native/app/main.cpp'))));
  for (const generated of ['node_modules/', 'build/', 'public/vendor/', 'public/downloads/', '.git/']) {
    assert.ok(!names.some((n) => n.startsWith(prefix + generated)), `${generated} must not be in the sources`);
  }
  let tracked;
  try {
    tracked = new Set(execFileSync('git', ['-C', ROOT, 'ls-files', '-z']).toString().split('\0').filter(Boolean));
  } catch {
    t.diagnostic('not a git checkout: the member list is not compared with git');
    return;
  }
  const untracked = names.map((n) => n.slice(prefix.length)).filter((n) => !tracked.has(n));
  assert.deepEqual(untracked, [], 'only tracked files belong in the source archive');
});
