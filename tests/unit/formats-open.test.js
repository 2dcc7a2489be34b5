// The open path as the page runs it (bytes → Project → validation → undo
// snapshot → timeline): files that used to be refused as a whole open with
// the bad parts clamped or left out and a warning that counts them, and every
// failure is a coded sentence from one of the modules' tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  emptyProject, demoProject, validateProject, encodeProject, decodeProject, historySnapshot, makeTimeline,
  CodedError, isFromTable, VALIDATION_ERRORS, PROJECT_FILE_ERRORS, BASE64_ERRORS, TIMELINE_ERRORS, BOUNDS,
} from '../../public/model.js';
import {
  openBytes, projectFromMIDI, writeMIDI, readMIDI, importMOD, importMED, OPEN_TEXT, MIDI_LOSSES,
  READER_ERRORS, MOD_ERRORS, MED_ERRORS, MIDI_ERRORS, MOD_LOSSES,
} from '../../public/formats.js';
import { hasData, NO_DATA, dataFiles } from './formats-support.js';

const TABLES = [READER_ERRORS, MOD_ERRORS, MED_ERRORS, MIDI_ERRORS, VALIDATION_ERRORS, PROJECT_FILE_ERRORS, BASE64_ERRORS, TIMELINE_ERRORS];
const ours = (e) => TABLES.some((t) => isFromTable(t, e));

// What the page does with a new Project: validate it, take the undo copy and
// (when it plays) unroll the song.
function open(kind, bytes, { name = 'x', play = true } = {}) {
  const { project, failed } = openBytes(kind, bytes, name);
  validateProject(project);
  historySnapshot(project);
  if (play) makeTimeline(project);
  return { project, failed };
}

const cellsWithNotes = (p) => p.patterns.reduce((n, pat) => n + pat.cells.reduce((m, row) => m + row.filter((c) => c && c.n != null).length, 0), 0);

// A Standard MIDI File of one track from raw track bytes.
function smf(track) {
  const head = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 0x4d, 0x54, 0x72, 0x6b];
  const n = track.length;
  return Uint8Array.from([...head, (n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255, ...track]);
}

test('MIDI files past the note list or channel limits open with counted losses', () => {
  // 21000 notes in chords of eight: all reach the patterns, the note list keeps 20000.
  const many = Array.from({ length: 21000 }, (_, k) => ({ midi: 48 + (k % 8), start: Math.floor(k / 8) * 0.125, duration: 0.1, velocity: 0.5 }));
  const a = open('midi', writeMIDI(many, 120)).project;
  assert.equal(a.transcription.length, BOUNDS.transcription);
  assert.equal(cellsWithNotes(a), 21000);
  assert.deepEqual(a.warnings, [OPEN_TEXT.midiWarning, MIDI_LOSSES.transcription(21000)]);

  // One note held for 700 s: the note list holds it for 600 s, the pattern for all of it.
  // (Playing it would pass the timeline's 600 s limit, which is its own sentence.)
  const b = open('midi', writeMIDI([{ midi: 60, start: 0, duration: 700, velocity: 0.8 }], 120), { play: false }).project;
  assert.equal(b.transcription[0].duration, BOUNDS.noteDuration);
  assert.equal(b.patterns[0].cells[0][0].d, 3200); // 5600 rows, clamped to a cell's longest length
  assert.deepEqual(b.warnings, [OPEN_TEXT.midiWarning, MIDI_LOSSES.longNotes(1)]);

  // 200000 note-ons that are never closed (600 kB): no stack overflow; 64 of
  // them fit the channels at row 0, the rest are counted.
  const track = [0x00, 0x90, 0x3c, 0x40];
  for (let k = 1; k < 200000; k++) track.push(0x00, 0x3c, 0x40);
  track.push(0x00, 0xff, 0x2f, 0x00);
  const c = open('midi', smf(track)).project;
  assert.equal(cellsWithNotes(c), 64);
  assert.equal(c.transcription.length, BOUNDS.transcription);
  assert.deepEqual(c.warnings, [OPEN_TEXT.midiWarning, MIDI_LOSSES.crowded(199936), MIDI_LOSSES.transcription(200000)]);

  // A file without notes is still refused, with the reader's coded sentence.
  assert.throws(() => open('midi', writeMIDI([], 120)), { code: 'noNotes', message: MIDI_ERRORS.noNotes });
});

test('a MIDI file of several megabytes reports its progress while it is read and paired, and opens the same as without a listener', () => {
  // Chords of four on eight channels, back to back with running status.
  const chord = [];
  for (let ch = 0; ch < 8; ch++) {
    for (let k = 0; k < 4; k++) chord.push(k ? 0 : 24, 0x90 | ch, 40 + ch * 3 + k * 7, 90);
    for (let k = 0; k < 4; k++) chord.push(k ? 0 : 24, 0x80 | ch, 40 + ch * 3 + k * 7, 0);
  }
  const track = [];
  while (track.length < 3e6) track.push(...chord);
  const bytes = smf([...track, 0x00, 0xff, 0x2f, 0x00]);
  const heard = [];
  const withListener = openBytes('midi', bytes, 'tiheä.mid', (v) => heard.push(v)).project;
  assert.equal(encodeProject(withListener), encodeProject(openBytes('midi', bytes, 'tiheä.mid').project));
  assert.ok(heard.every((v, i) => v >= 0 && v <= 1 && (!i || v >= heard[i - 1])), `progress only moves forward: ${heard}`);
  // Heard during the reading of the track (bytes) and the pairing (events),
  // not only once each step has ended.
  const between = new Set(heard.filter((v) => v > 0 && v < heard[heard.length - 1]).map((v) => v.toFixed(2)));
  assert.ok(between.size >= 6, `progress moves in steps while the file is read: ${[...between]}`);
});

test('real MIDI files open with every note in the note list or counted', (t) => {
  if (!hasData) return t.skip(NO_DATA);
  for (const f of [...dataFiles('midi'), ...dataFiles('transcription').filter((x) => x.name.endsWith('.mid'))]) {
    const { notes } = readMIDI(f.bytes);
    const p = open('midi', f.bytes, { name: f.name }).project;
    assert.equal(p.transcription.length, Math.min(notes.length, BOUNDS.transcription), f.name);
    t.diagnostic(`${f.name}: ${notes.length} notes, ${cellsWithNotes(p)} in patterns, warnings ${p.warnings.length}`);
  }
});

// A MOD file: 4 channels, one pattern with the given cells [row, channel, a, b, c, d].
function mod(cells) {
  const b = new Uint8Array(1084 + 1024);
  b.set([0x4d, 0x2e, 0x4b, 0x2e], 1080);
  b[950] = 1;
  for (const [row, ch, ...bytes] of cells) b.set(bytes, 1084 + (row * 4 + ch) * 4);
  return b;
}

// The smallest MMD0 file: one block of one track and one line holding note 1
// of instrument 0, and no samples at all.
function mmd0WithoutSamples() {
  const b = new Uint8Array(52 + 788 + 4 + 5);
  const v = new DataView(b.buffer);
  b.set([0x4d, 0x4d, 0x44, 0x30]);
  v.setUint32(8, 52);
  v.setUint32(16, 840);
  v.setUint16(52 + 504, 1);
  v.setUint16(52 + 506, 1);
  v.setUint32(840, 844);
  b.set([1, 0, 1, 0, 0], 844);
  return b;
}

test('modules with notes or instruments the editor cannot hold open instead of being refused', () => {
  // Periods 1..8 lie above note 127; instrument 97 keeps its low five bits.
  const m = open('module', mod([[0, 0, 0x00, 0x04, 0x10, 0x00], [1, 1, 0x00, 0x01, 0x10, 0x00], [2, 2, 0x60, 0xac, 0x10, 0x00]]));
  assert.equal(m.failed, null);
  const cells = m.project.patterns[0].cells;
  assert.deepEqual([cells[0][0].n, cells[1][1].n, cells[2][2].i], [127, 127, 1]);
  assert.deepEqual(m.project.warnings.slice(1), [MOD_LOSSES.notes(2), MOD_LOSSES.instruments(1)]);

  // A file cut short inside its sample data keeps the sample bytes it has.
  const cut = mod([[0, 0, 0x11, 0xac, 0x00, 0x00]]);
  cut[20 + 22 + 1] = 10; // slot 1: 20 bytes declared
  const short = open('module', Uint8Array.from([...cut, 1, 2, 3, 4, 5])).project;
  assert.deepEqual([...short.samples[0].channels[0]].map((v) => v * 128), [1, 2, 3, 4, 5]);
  assert.deepEqual(short.warnings.slice(1), [MOD_LOSSES.samples(1)]);

  const d = open('module', mmd0WithoutSamples());
  assert.equal(d.failed, null);
  assert.equal(d.project.instruments.length, 2);
  assert.equal(d.project.patterns[0].cells[0][0].n, 48);

  // A file neither importer reads is kept for the original player, and the
  // importer's code says so.
  const x = open('module', new Uint8Array(2000));
  assert.equal(x.failed, 'subtype');
  assert.equal(x.project.warnings[0], OPEN_TEXT.editableFailed + MOD_ERRORS.subtype(''));
});

test('project files: syntax faults, hostile text fields and deep nesting give our sentences', () => {
  const good = encodeProject(validateProject(demoProject()));
  for (const text of ['', '{"schema":', good.slice(0, good.length >> 1), good + ']']) {
    assert.throws(() => open('project', new TextEncoder().encode(text)), { code: 'syntax', message: PROJECT_FILE_ERRORS.syntax }, text.slice(0, 20));
  }
  // Nesting far past any Project is refused before the parser recurses into it.
  const deep = '['.repeat(200000) + ']'.repeat(200000);
  assert.throws(() => decodeProject(deep), { code: 'structure' });

  // Every text field holding a record whose conversion would throw.
  const hostile = { toString: 1 };
  const p = JSON.parse(good);
  p.title = p.author = p.lyrics = p.chords = hostile;
  p.warnings = [hostile, 'kept'];
  p.channels[0].name = hostile;
  p.patterns[0].name = hostile;
  p.instruments[1].name = hostile;
  p.samples = [{ id: 's', name: hostile, rate: 8000, channels: ['AAAAAAAAgD8='] }];
  p.source = { name: hostile, bytes: 'AAEC' };
  const back = decodeProject(JSON.stringify(p));
  assert.deepEqual(
    [back.title, back.author, back.lyrics, back.chords, back.channels[0].name, back.patterns[0].name, back.instruments[1].name, back.samples[0].name, back.source.name],
    ['Nimetön', '', '', '', 'Raita 1', 'Blokki', 'Soitin 1', 'Näyte', ''],
  );
  assert.deepEqual(back.warnings, ['kept']);
});

test("each importer's and reader's failures carry the code of their table's sentence", () => {
  const cases = [
    [() => importMOD(new Uint8Array(10)), READER_ERRORS, 'truncated'],
    [() => importMOD(new Uint8Array(2000)), MOD_ERRORS, 'subtype'],
    [() => importMOD(mod([]).fill(0, 950, 951)), MOD_ERRORS, 'order'],
    [() => importMED(Uint8Array.from([0x4d, 0x4d, 0x44, 0x43, 0])), MED_ERRORS, 'tag'],
    [() => importMED(mmd0WithoutSamples().fill(0, 8, 12)), MED_ERRORS, 'tables'],
    [() => readMIDI(new Uint8Array(20)), MIDI_ERRORS, 'notMidi'],
    [() => readMIDI(smf([0x00, 0x3c, 0x40])), MIDI_ERRORS, 'runningStatus'],
    [() => projectFromMIDI(writeMIDI([]), 'x'), MIDI_ERRORS, 'noNotes'],
    [() => decodeProject('{}'), VALIDATION_ERRORS, 'unknownFile'],
    [() => validateProject({ ...emptyProject(), channels: new Array(65).fill({}) }), VALIDATION_ERRORS, 'list'],
  ];
  for (const [run, table, code] of cases) {
    let error;
    try {
      run();
    } catch (e) {
      error = e;
    }
    assert.ok(error instanceof CodedError, `${code}: ${error && error.stack}`);
    assert.equal(error.code, code);
    assert.ok(isFromTable(table, error), code);
  }
  assert.equal(VALIDATION_ERRORS.list('channels'), 'Virheellinen channels.');
});

// The program's own noise generator, for mutants that are the same on every run.
function lcg(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return Math.floor((s / 4294967296) * n);
  };
}

function mutateBytes(seed, rand) {
  if (rand(8) === 0) return seed.subarray(0, rand(seed.length));
  const out = Uint8Array.from(seed);
  for (let k = 1 + rand(8); k > 0; k--) {
    const o = rand(3) ? rand(Math.min(2048, out.length)) : rand(out.length);
    out[o] = rand(2) ? rand(256) : out[o] ^ (1 << rand(8));
  }
  return out;
}

// A project file with one value anywhere replaced by a hostile one.
const HOSTILE = [null, {}, [], '', 'x', -1, 1e308, 0.5, true, { toString: 1 }, [[[[]]]], '0', 65, 3201];
function mutateProject(text, rand) {
  const p = JSON.parse(text);
  let node = p;
  for (let depth = 0; depth < 6; depth++) {
    const keys = node && typeof node === 'object' ? Object.keys(node) : [];
    if (!keys.length) break;
    const key = keys[rand(keys.length)];
    const child = node[key];
    if (child === null || typeof child !== 'object' || rand(3) === 0) {
      node[key] = HOSTILE[rand(HOSTILE.length)];
      break;
    }
    node = child;
  }
  const out = JSON.stringify(p);
  return new TextEncoder().encode(rand(10) ? out : out.slice(0, rand(out.length)));
}

const MUTANTS = 500;

test('fuzz: mutated files of every kind open or fail with a coded sentence of ours', { timeout: 300000 }, (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const seeds = {
    module: [...dataFiles('mod'), ...dataFiles('med')].map((f) => f.bytes),
    midi: dataFiles('midi').map((f) => f.bytes),
  };
  const projects = [encodeProject(validateProject(demoProject()))];
  for (const bytes of seeds.module.slice(0, 6)) {
    const { project } = openBytes('module', new Uint8Array(bytes), 'seed');
    try {
      projects.push(encodeProject(validateProject(project)));
    } catch {
      // a seed that does not validate adds nothing here
    }
  }
  const rand = lcg(0x0be4);
  for (const kind of ['module', 'midi', 'project']) {
    let opened = 0;
    let sourceOnly = 0;
    const codes = new Map();
    for (let k = 0; k < MUTANTS; k++) {
      const bytes = kind === 'project'
        ? mutateProject(projects[rand(projects.length)], rand)
        : mutateBytes(new Uint8Array(seeds[kind][rand(seeds[kind].length)]), rand);
      try {
        const { failed } = open(kind, bytes);
        assert.notEqual(failed, 'unexpected', `${kind} mutant ${k}: an importer failed without a sentence of its own`);
        opened++;
        if (failed) sourceOnly++;
      } catch (e) {
        if (!ours(e)) assert.fail(`${kind} mutant ${k}: ${e && e.stack}`);
        codes.set(e.code, (codes.get(e.code) || 0) + 1);
      }
    }
    const refused = [...codes].map(([c, n]) => `${c} ${n}`).join(', ');
    t.diagnostic(`${kind}: ${MUTANTS} mutants, ${opened} opened (${sourceOnly} only for the original player); refused: ${refused}`);
  }
});
