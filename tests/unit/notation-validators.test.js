// The writers' output read by independent tools: every MusicXML file must
// validate against the MusicXML 4.0 schema and DTD (xmllint, offline through
// the schema's own catalog), and typical ABC scores must be engraved by
// abcm2ps without errors or warnings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { makeABC, musicXML } from '../../public/notation.js';
import { dataDir } from './notation-audio.js';

const schemaDir = path.join(dataDir, 'musicxml-4.0');
const note = (midi, start, duration) => ({ midi, start, duration, velocity: 0.7 });

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-notation-'));
}

// A deterministic pseudo-random score: overlapping notes of any length, so
// ties, odd lengths and several voices all occur.
function busyScore(count, seed) {
  let s = seed >>> 0;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const notes = [];
  let t = 0;
  for (let i = 0; i < count; i++) {
    t += rnd() < 0.3 ? 0 : rnd() * 0.6;
    notes.push(note(12 + Math.floor(rnd() * 116), t, 0.05 + rnd() * 2));
  }
  return notes;
}

// Bars of quarter notes against bars of half notes: every length and rest is
// a plain or dotted value that a notation program can draw.
function hymn(bars) {
  const notes = [];
  const tune = [72, 74, 76, 77, 79, 77, 76, 74];
  for (let b = 0; b < bars; b++) {
    for (let q = 0; q < 4; q++) notes.push(note(tune[(b * 4 + q) % 8] + (q === 3 ? 1 : 0), b * 2 + q * 0.5, 0.5));
    notes.push(note(48 + (b % 3), b * 2, 1), note(43, b * 2 + 1, 1));
  }
  return notes;
}

test('every MusicXML the writer produces validates against MusicXML 4.0', (t) => {
  if (!fs.existsSync(path.join(schemaDir, 'musicxml.xsd'))) {
    t.skip(`MusicXML schema not found in ${schemaDir}`);
    return;
  }
  const sixteen = Array.from({ length: 16 }, (_, i) => note(30 + i * 5, 0.1 * i, 3));
  const scores = {
    'one-note': [[note(60, 0, 0.5)], {}],
    'tie-over-bar': [[note(60, 1.5, 1)], { chords: 'Am |  | C' }],
    empty: [[], {}],
    hymn: [hymn(9), { title: 'Virsi', chords: 'C | G | Am | F | C | G | F | C' }],
    'busy-7-8': [busyScore(300, 7), { meterN: 7, meterD: 8, bpm: 97.5, chords: 'Dm7 | G7 <b5> | Cmaj7 & co' }],
    'busy-6-8': [busyScore(300, 11), { meterN: 6, meterD: 8, bpm: 133 }],
    'five-four-extremes': [[note(12, 0, 0.1), note(127, 0, 4), note(61, 2.2, 0.3)], { meterN: 5, meterD: 4, bpm: 60 }],
    'sixteen-voices': [sixteen, { title: `Ääni "&" <x> 'y' \u0001\u001B end`, chords: '\u0007 | \uD800 |' }],
  };
  const dir = tempDir();
  try {
    const files = Object.entries(scores).map(([name, [notes, opts]]) => {
      const file = path.join(dir, `${name}.musicxml`);
      fs.writeFileSync(file, musicXML(notes, opts));
      return file;
    });
    const r = spawnSync('xmllint', ['--nonet', '--noout', '--valid', '--schema', path.join(schemaDir, 'musicxml.xsd'), ...files], {
      encoding: 'utf8',
      env: { ...process.env, XML_CATALOG_FILES: path.join(schemaDir, 'catalog.xml') },
    });
    assert.equal(r.error, undefined, 'xmllint must be installed (Debian libxml2-utils)');
    assert.equal(r.status, 0, r.stderr);
    for (const f of files) assert.match(r.stderr, new RegExp(`${path.basename(f)} validates`));
    // The sixteen-voice score really has sixteen parts.
    const text = fs.readFileSync(files[files.length - 1], 'utf8');
    assert.equal(text.match(/<part id=/g).length, 16);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('abcm2ps engraves typical ABC scores without errors or warnings', () => {
  const scores = {
    'one-note': [[note(60, 0, 0.5)], {}],
    'tie-over-bar': [[note(62, 1, 2.5), note(60, 0, 0.5)], {}],
    // Two voices over eight bars: each voice ends on a fourth bar line.
    hymn: [hymn(8), { title: 'Virsi "1"', chords: 'C | G | Am | F | C | G7 | F | C' }],
    'seven-eight': [[0, 1, 2, 3].flatMap((b) => [note(67, b * 1.75, 0.5), note(69, b * 1.75 + 0.5, 0.5), note(71, b * 1.75 + 1, 0.75)]), { meterN: 7, meterD: 8 }],
    'six-eight': [[0, 1, 2].flatMap((b) => [note(64, b * 1.5, 0.75), note(66, b * 1.5 + 0.75, 0.75), note(40, b * 1.5, 1.5)]), { meterN: 6, meterD: 8, chords: 'Em | | B7' }],
    'wide-chord': [[24, 49, 61, 70, 108].map((m) => note(m, 0.5, 1.5)), {}],
  };
  const dir = tempDir();
  try {
    for (const [name, [notes, opts]] of Object.entries(scores)) {
      const file = path.join(dir, `${name}.abc`);
      fs.writeFileSync(file, makeABC(notes, opts));
      const r = spawnSync('abcm2ps', ['-O', path.join(dir, `${name}.ps`), file], { encoding: 'utf8' });
      assert.equal(r.error, undefined, 'abcm2ps must be installed (Debian abcm2ps)');
      const problems = `${r.stdout}\n${r.stderr}`.split('\n').filter((l) => /error|warning/i.test(l));
      assert.deepEqual(problems, [], name);
      assert.equal(r.status, 0, `${name}: ${r.stderr}`);
      assert.ok(fs.statSync(path.join(dir, `${name}.ps`)).size > 0, name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
