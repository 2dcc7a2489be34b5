// The release numbers are written once, in package.json (tools/release.mjs).
// The native build reads them itself (its version test checks the string it
// compiled in); the page and the release notes are static text, so this test
// holds every number and download name they show to package.json.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { version, webVersion, archives, pageLabel } from '../../tools/release.mjs';

const read = (file) => fs.readFileSync(new URL(`../../public/${file}`, import.meta.url), 'utf8');
const all = (text, re) => [...text.matchAll(re)].map((m) => m.slice(1));

test('the page shows the release numbers and download names from package.json', () => {
  const page = read('index.html');
  assert.deepEqual(all(page, /<small class="brand-line"[^>]*>([^<]*)<\/small>/g), [[pageLabel()]]);
  assert.deepEqual(all(page, /<p>(\S+) · tracker/g), [[webVersion]], 'the web card');
  assert.deepEqual(all(page, /verkkoversio (\S+) ja natiiviversio (\S+) /g), [[webVersion, version]], 'the source card');
  assert.deepEqual(all(page, /<p>Versio (\S+), /g), [[version], [version]], 'the Windows and Linux cards');
  assert.deepEqual(all(page, /href="\.\/downloads\/([^"]+)"/g).flat(),
    [archives.source, archives.windowsSetup, archives.linuxDeb]);
});

test('the release notes and the test report name the same release and archives', () => {
  const notes = read('README.md');
  assert.equal(notes.split('\n')[0], `# Lumivaro ${version} – julkaisutiedot`);
  assert.ok(notes.includes(`\`${archives.complete}\``) && notes.includes(`\`${archives.source}\``));
  assert.equal(read('QA.md').split('\n')[0], `# Lumivaro ${version} – testiraportti`);
});

test('the page label is major.minor and the pre-release tag', () => {
  assert.equal(pageLabel('0.2.0-alpha.1'), '0.2 · studio alpha.1');
  assert.equal(pageLabel('1.10.3-beta.2'), '1.10 · studio beta.2');
  assert.equal(pageLabel('2.0.0'), '2.0 · studio');
});
