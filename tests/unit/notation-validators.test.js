// The writers' output read by independent tools. Scores made from the real
// MIDI files and transcription clips of the shared data, and from made-up
// edge cases, must validate against the MusicXML 4.0 schema and DTD (xmllint,
// offline through the schema's own catalog), be read by a notation program
// (MuseScore 3) with every note drawn as the value we wrote, and their ABC
// must be engraved by abcm2ps and parsed by the page's ABC engraver without
// errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import abcjs from 'abcjs';
import { makeABC, musicXML, voicesFor, monoTranscribe } from '../../public/notation.js';
import { readMIDI } from '../../public/formats.js';
import { dataDir, readWav, transcriptionDir } from './notation-audio.js';

const schemaDir = path.join(dataDir, 'musicxml-4.0');
const note = (midi, start, duration) => ({ midi, start, duration, velocity: 0.7 });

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

// Notes of every length from 1 to 16 sixteenths one after another, with rests
// of 0 to 6 sixteenths between them, so lengths start on and off the beat and
// cross bar lines (one tick is 1/8 s at 120 BPM).
function everyLength() {
  const notes = [];
  let tick = 0;
  for (let len = 1; len <= 16; len++) {
    tick += (len * 3) % 7;
    notes.push(note(55 + len, tick / 8, len / 8));
    tick += len;
  }
  return notes;
}

// Every score of the shared data: each MIDI file with its own tempo and meter
// (a file that needs more than 16 voices is written channel by channel, its
// first minute only, as a user would narrow it down), the polyphonic clip's
// true notes and the notes transcribed from the monophonic clip.
function dataScores() {
  const out = {};
  const midiDir = path.join(dataDir, 'midi');
  if (!fs.existsSync(midiDir)) return out;
  for (const file of fs.readdirSync(midiDir).filter((f) => f.endsWith('.mid')).sort()) {
    const { notes, bpm, meter } = readMIDI(fs.readFileSync(path.join(midiDir, file)));
    const opts = { title: file, bpm, meterN: meter[0], meterD: meter[1] };
    try {
      voicesFor(notes, bpm);
      out[file] = [notes, opts];
    } catch {
      for (const ch of [...new Set(notes.map((n) => n.channel))].sort((a, b) => a - b)) {
        out[`${file}-ch${ch}`] = [notes.filter((n) => n.channel === ch && n.start < 60), opts];
      }
    }
  }
  const poly = JSON.parse(fs.readFileSync(path.join(transcriptionDir, 'poly_piano_chords_110bpm.truth.json'), 'utf8'));
  out.poly = [poly.notes, { bpm: poly.bpm, chords: 'C | F | G | C' }];
  out['poly-piano'] = [poly.notes, { bpm: poly.bpm, layout: 'piano', key: -2 }];
  const { pcm, rate } = readWav(path.join(transcriptionDir, 'mono_flute_120bpm.11025.wav'));
  out.flute = [monoTranscribe(pcm, rate), { bpm: 120 }];
  return out;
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
  // The piano layout: a tune over a bass, and chords across both staves in a key.
  'piano-hymn': [hymn(9), { layout: 'piano', chords: 'C | G' }],
  // Spelt in keys from seven flats to seven sharps: a chromatic run (every
  // accidental kind), and the lowest C and a high B (C flat across the octave).
  ...Object.fromEntries([-7, -3, -1, 2, 6, 7].map((key) => [`key-${key}`, [
    [...everyLength(), note(12, 0, 1), note(119, 1, 1)], { key, chords: 'C | G' }]])),
  ...Object.fromEntries([[4, 4], [3, 4], [6, 8], [7, 8], [5, 4], [12, 8], [2, 2], [9, 16], [8, 4], [12, 4]]
    .map(([n, d]) => [`lengths-${n}-${d}`, [everyLength(), { meterN: n, meterD: d, title: `${n}/${d}` }]])),
};

let dir;
const files = {};
before(() => {
  Object.assign(scores, dataScores());
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-notation-'));
  for (const [name, [notes, opts]] of Object.entries(scores)) {
    const base = path.join(dir, name);
    fs.writeFileSync(`${base}.musicxml`, musicXML(notes, opts));
    fs.writeFileSync(`${base}.abc`, makeABC(notes, opts));
    files[name] = base;
  }
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('the shared data gives scores from every MIDI file and both clips', { skip: !fs.existsSync(dataDir) && 'needs ../shared/data beside the checkout' }, () => {
  const names = Object.keys(scores);
  for (const want of ['freedink-data__1003.mid', 'openttd-openmsx__chuggachugga.mid', 'simutrans-data__05-Boring-afternoon.mid-ch0', 'poly', 'flute']) {
    assert.ok(names.includes(want), `${want} in ${names.join(', ')}`);
  }
  assert.ok(scores.flute[0].length > 10, 'the flute clip transcribes to a melody');
});

test('every MusicXML the writer produces validates against MusicXML 4.0', { skip: !fs.existsSync(schemaDir) && 'needs ../shared/data beside the checkout' }, () => {
  const xml = Object.values(files).map((base) => `${base}.musicxml`);
  const r = spawnSync('xmllint', ['--nonet', '--noout', '--valid', '--schema', path.join(schemaDir, 'musicxml.xsd'), ...xml], {
    encoding: 'utf8',
    env: { ...process.env, XML_CATALOG_FILES: path.join(schemaDir, 'catalog.xml') },
  });
  assert.equal(r.error, undefined, 'xmllint must be installed (Debian libxml2-utils)');
  assert.equal(r.status, 0, r.stderr);
  for (const f of xml) assert.match(r.stderr, new RegExp(`${path.basename(f).replace(/[.]/g, '\\.')} validates`));
  // The sixteen-voice score really has sixteen parts.
  assert.equal(fs.readFileSync(`${files['sixteen-voices']}.musicxml`, 'utf8').match(/<part id=/g).length, 16);
});

// Sixteenths of each MusicXML note type; a dot adds half.
const TYPE_TICKS = { '16th': 1, eighth: 2, quarter: 4, half: 8, whole: 16, breve: 32 };

// Per part: the pitched notes as [pitch, sixteenths, drawn sixteenths, ties]
// and the total length in sixteenths. Works on our one-line text and on the
// indented text MuseScore writes, whatever its divisions.
function readParts(text) {
  return [...text.matchAll(/<part id="[^"]+">([\s\S]*?)<\/part>/g)].map(([, part]) => {
    const divisions = Number(/<divisions>(\d+)<\/divisions>/.exec(part)[1]);
    const notes = [];
    let total = 0;
    for (const [, n] of part.matchAll(/<note(?:\s[^>]*)?>([\s\S]*?)<\/note>/g)) {
      assert.ok(!n.includes('<chord/>'), 'one staff holds one line of notes');
      const ticks = (Number(/<duration>(\d+)<\/duration>/.exec(n)[1]) * 4) / divisions;
      total += ticks;
      if (/<rest/.test(n)) continue;
      const type = /<type>([^<]+)<\/type>/.exec(n)?.[1];
      const dots = (n.match(/<dot\/>/g) || []).length;
      const pitch = ['step', 'alter', 'octave'].map((k) => new RegExp(`<${k}>([^<]+)</${k}>`).exec(n)?.[1] ?? '').join('/');
      const ties = ['stop', 'start'].filter((t) => n.includes(`<tie type="${t}"/>`)).join('+');
      notes.push([pitch, ticks, TYPE_TICKS[type] * (2 - 0.5 ** dots), ties]);
    }
    return { notes, total };
  });
}

test('MuseScore 3 reads every score with the note values we wrote', () => {
  // One MuseScore run converts every score to a PDF and back to MusicXML.
  const job = Object.values(files).map((base) => ({ in: `${base}.musicxml`, out: [`${base}.pdf`, `${base}.back.musicxml`] }));
  fs.writeFileSync(path.join(dir, 'job.json'), JSON.stringify(job));
  const runtime = fs.mkdtempSync(path.join(dir, 'runtime-'));
  const r = spawnSync('mscore3', ['-j', path.join(dir, 'job.json')], {
    encoding: 'utf8',
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', XDG_RUNTIME_DIR: runtime },
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(r.error, undefined, 'mscore3 must be installed (Debian musescore3)');
  assert.equal(r.status, 0, r.stderr);
  // MuseScore reports a note it cannot place ("TDuration::setType(): unknown",
  // "calculated duration invalid") on its error output. Its only complaint
  // left is that a part names no instrument, which the format leaves optional.
  const complaints = `${r.stdout}\n${r.stderr}`.split('\n')
    .filter((l) => /unknown|invalid|error|warning/i.test(l) && !/no instrument found for part/.test(l));
  assert.deepEqual(complaints, []);
  for (const [name, base] of Object.entries(files)) {
    assert.ok(fs.statSync(`${base}.pdf`).size > 1000, `${name}: PDF written`);
    const text = fs.readFileSync(`${base}.musicxml`, 'utf8');
    const ours = readParts(text);
    assert.equal(ours.reduce((sum, p) => sum + p.notes.length, 0), (text.match(/<pitch>/g) || []).length, `${name}: every note read`);
    const back = readParts(fs.readFileSync(`${base}.back.musicxml`, 'utf8'));
    assert.equal(back.length, ours.length, `${name}: parts`);
    ours.forEach((part, i) => {
      for (const [pitch, ticks, drawn] of part.notes) assert.equal(drawn, ticks, `${name} part ${i + 1}: ${pitch} drawn as written`);
      assert.equal(back[i].notes.length, part.notes.length, `${name} part ${i + 1}: note count`);
      assert.deepEqual(back[i].notes, part.notes, `${name} part ${i + 1}: notes`);
      assert.equal(back[i].total, part.total, `${name} part ${i + 1}: total length`);
    });
  }
});

test('abcm2ps engraves every ABC score and the page engraver reads it without warnings', () => {
  for (const [name, base] of Object.entries(files)) {
    const r = spawnSync('abcm2ps', ['-O', `${base}.ps`, `${base}.abc`], { encoding: 'utf8' });
    assert.equal(r.error, undefined, 'abcm2ps must be installed (Debian abcm2ps)');
    // Lines that are a little over- or underfull are abcm2ps' page layout,
    // not a fault of the notes; anything else it says is.
    const problems = `${r.stdout}\n${r.stderr}`.split('\n')
      .filter((l) => /error|warning/i.test(l) && !/warning: Line (over|under)full/.test(l));
    assert.deepEqual(problems, [], name);
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.ok(fs.statSync(`${base}.ps`).size > 0, name);
    const [tune] = abcjs.parseOnly(fs.readFileSync(`${base}.abc`, 'utf8'));
    assert.deepEqual(tune.warnings ?? [], [], name);
  }
});
