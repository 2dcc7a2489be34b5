import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import {
  writeMIDI, writeMIDITracks, readMIDI, projectFromMIDI, splitByChannel, canSplit, OPEN_TEXT, SPLIT_TEXT,
} from '../../public/formats.js';
import { drumOf, drumNote, drumForNote, programFor, DRUM_NOTES, GM_PROGRAMS } from '../../public/formats/gm.js';
import { emptyProject, demoProject, instrument, notesFromProject, validateProject, snapshot } from '../../public/model.js';
import { hasData, NO_DATA, dataFiles } from './formats-support.js';

const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
function hasMido() {
  try {
    execFileSync(python, ['-c', 'import mido']);
    return true;
  } catch {
    return false;
  }
}

// Every track as mido reads it: its name and its messages at absolute ticks.
function readWithMido(bytes) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-tracks-')), 'song.mid');
  fs.writeFileSync(file, bytes);
  const script = `
import sys, json, mido
f = mido.MidiFile(sys.argv[1])
tracks = []
for tr in f.tracks:
    tick, events = 0, []
    for m in tr:
        tick += m.time
        d = m.dict()
        d['tick'] = tick
        d.pop('time', None)
        events.append(d)
    tracks.append(dict(name=tr.name, events=events))
print(json.dumps(dict(type=f.type, division=f.ticks_per_beat, tracks=tracks)))
`;
  try {
    return JSON.parse(execFileSync(python, ['-c', script, file]).toString());
  } finally {
    fs.rmSync(path.dirname(file), { recursive: true });
  }
}

// A song with a bass line, the drum machine's hits, a channel the mixer routes
// to a MIDI program, and a tempo change on its fifth row.
function song() {
  const p = emptyProject();
  p.bpm = 100;
  p.channels[0].name = 'Basso';
  p.channels[1].name = 'Rummut';
  p.channels[2].name = 'Syntikka ä';
  Object.assign(p.channels[2], { route: 'midi', midiChannel: 4, program: 19 });
  p.instruments.push({ ...instrument('Open hat', 'drum', 'hi-hat') });
  const open = p.instruments.length - 1;
  const cells = p.patterns[0].cells;
  cells[0][0] = { n: 36, i: 2, v: 64, d: 2 };
  cells[4][0] = { n: 38, i: 2, v: 32, d: 1, fx: 'F96' };
  cells[0][1] = { n: 60, i: 5, v: 56 };
  cells[2][1] = { n: 60, i: 7, v: 56 };
  cells[4][1] = { n: 60, i: 6, v: 56 };
  cells[6][1] = { n: 60, i: open, v: 56 };
  cells[8][1] = { n: 57, i: 9, v: 56 };
  cells[1][2] = { n: 72, i: 1, v: 48 };
  return p;
}

test('the song with tracks reads back in mido: names, programs, drum channel, velocities and tempo events', (t) => {
  if (!hasMido()) return t.skip('python3-mido is not installed');
  const got = readWithMido(writeMIDITracks(song()));
  assert.equal(got.type, 1);
  assert.equal(got.division, 480);
  assert.deepEqual(got.tracks.map((tr) => tr.name), ['Uusi kappale', 'Basso', 'Rummut', 'Syntikka ä']);
  const [conductor, bass, drums, synth] = got.tracks;
  // 100 BPM, then 150 BPM from the fifth row (4 rows of 120 ticks).
  assert.deepEqual(conductor.events.filter((e) => e.type === 'set_tempo').map((e) => [e.tick, e.tempo]), [[0, 600000], [480, 400000]]);
  const notes = (tr) => tr.events.filter((e) => e.type === 'note_on').map((e) => [e.tick, e.channel, e.note, e.velocity]);
  const programs = (tr) => tr.events.filter((e) => e.type === 'program_change').map((e) => [e.tick, e.channel, e.program]);
  // "Bass" in the name: Synth Bass 1; the cell's volume is the velocity.
  assert.deepEqual(programs(bass), [[0, 0, 38]]);
  assert.deepEqual(notes(bass), [[0, 0, 36, 127], [480, 0, 38, 64]]);
  const offs = bass.events.filter((e) => e.type === 'note_off').map((e) => e.tick);
  assert.deepEqual(offs, [240, 600]);
  // Kick, hi-hat, snare, the open hat by its name and a tom tuned three
  // semitones down (to the low floor tom, not the hi-hat's 42), all on
  // channel 10 without program changes.
  assert.deepEqual(programs(drums), []);
  assert.deepEqual(notes(drums), [[0, 9, 36, 111], [240, 9, 42, 111], [480, 9, 38, 111], [720, 9, 46, 111], [960, 9, 41, 111]]);
  assert.deepEqual(programs(synth), [[120, 4, 19]]);
  assert.deepEqual(notes(synth), [[120, 4, 72, 95]]);
});

test('tracks take MIDI channels in turn past channel 10, and the format-0 file stays as it was', (t) => {
  const p = demoProject();
  const before = writeMIDI(notesFromProject(p), p.bpm);
  const bytes = writeMIDITracks(p);
  assert.deepEqual(writeMIDI(notesFromProject(p), p.bpm), before);
  if (!hasMido()) return t.skip('python3-mido is not installed');
  const got = readWithMido(bytes);
  const channels = got.tracks.slice(1).map((tr) => [...new Set(tr.events.filter((e) => e.type === 'note_on').map((e) => e.channel))]);
  // The demo's four melodic channels, then its drum channels on channel 10.
  assert.deepEqual(channels.slice(0, 4), [[0], [1], [2], [3]]);
  for (const c of channels.slice(4)) assert.deepEqual(c, [9]);
  const many = emptyProject();
  for (let c = 0; c < 8; c++) many.patterns[0].cells[0][c] = { n: 60, i: 1 };
  many.channels.push(...Array.from({ length: 4 }, (_, k) => ({ ...many.channels[0], name: 'X' + k })));
  for (const row of many.patterns[0].cells) row.push(null, null, null, null);
  for (let c = 8; c < 12; c++) many.patterns[0].cells[0][c] = { n: 60, i: 1 };
  const wide = readWithMido(writeMIDITracks(many));
  const used = wide.tracks.slice(1).map((tr) => tr.events.find((e) => e.type === 'note_on').channel);
  assert.deepEqual(used, [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12]);
});

test('General MIDI choices: drums by sound and by name, programs by name before waveform', () => {
  const cases = [
    [instrument('Kick', 'drum', 'kick'), 'kick', 60, 36],
    [instrument('Tom', 'drum', 'tom'), 'tom', 62, 47],
    [{ ...instrument('Low', 'drum', 'tom'), root: 45 }, 'tom', 41, 41],
    [instrument('Tom', 'drum', 'tom'), 'tom', 20, 41],
    [instrument('Snare', 'drum', 'snare'), 'snare', 72, 38],
    [instrument('Open HH', 'drum', 'hi-hat'), 'hi-hat', 60, 46],
    [instrument('BD 909', 'sample'), 'kick', 60, 36],
    [instrument('Snare roll', 'sample'), 'snare', 60, 38],
  ];
  for (const [ins, drum, note, gm] of cases) {
    assert.equal(drumOf(ins), drum, ins.name);
    assert.equal(drumNote(ins, note), gm, ins.name);
  }
  assert.equal(drumOf(instrument('Bass', 'synth', 'sawtooth')), null);
  assert.equal(drumOf(instrument('Bassline', 'sample')), null);
  const programs = [
    ['Bass', 'synth', 'sawtooth', 38], ['E-Piano', 'sample', 'sine', 4], ['Grand piano', 'sample', 'sine', 0],
    ['Warm pad', 'synth', 'triangle', 89], ['Triangle', 'synth', 'triangle', 82], ['Sine', 'synth', 'sine', 79],
    ['Vox', 'sample', 'sine', 52], ['Take 3', 'sample', 'sine', 0],
  ];
  for (const [name, type, wave, program] of programs) assert.equal(programFor(instrument(name, type, wave)), program, name);
  for (const [drum, note] of Object.entries(DRUM_NOTES)) assert.equal(drumForNote(note), drum);
});

test('splitting real MIDI files gives every placed note its channel\'s instrument, named after its program', (t) => {
  if (!hasData) return t.skip(NO_DATA);
  for (const f of dataFiles('midi')) {
    const { bytes, oracle } = f;
    const p = projectFromMIDI(bytes, f.name);
    assert.ok(canSplit(p, OPEN_TEXT.midiWarning), f.name);
    const added = splitByChannel(p);
    assert.equal(p.warnings.at(-1), SPLIT_TEXT.done(added));
    assert.ok(!canSplit(p, OPEN_TEXT.midiWarning), f.name);
    validateProject(snapshot(p));
    // (row, key, MIDI channel) of every note as the file has it and as the
    // split song plays it.
    const dt = 60 / (p.bpm * p.lpb);
    const key = (row, midi, channel) => `${row}:${midi}:${channel}`;
    const want = readMIDI(bytes).notes.map((n) => key(Math.round(n.start / dt), n.midi, n.channel)).sort();
    const got = [];
    p.order.forEach((pi, k) => {
      p.patterns[pi].cells.forEach((row, r) => row.forEach((cell) => {
        if (!cell || !(cell.n >= 0)) return;
        const name = p.instruments[cell.i].name;
        got.push(key(k * 64 + r, cell.n, Number(/^Kanava (\d+):/.exec(name)[1]) - 1));
      }));
    });
    assert.deepEqual(got.sort(), want, f.name);
    // Each melodic channel's instrument is named after its first program.
    const first = new Map();
    for (const pc of oracle.program_changes) if (!first.has(pc.channel)) first.set(pc.channel, pc.program);
    for (const ins of p.instruments.slice(13)) {
      const channel = Number(/^Kanava (\d+):/.exec(ins.name)[1]) - 1;
      if (channel === 9) {
        assert.equal(ins.type, 'drum', ins.name);
        continue;
      }
      assert.equal(ins.type, 'synth');
      assert.equal(ins.name, `Kanava ${channel + 1}: ${GM_PROGRAMS[first.get(channel) ?? 0]}`);
    }
  }
});

test('a song whose notes were all given other instruments is not split again', () => {
  const p = emptyProject();
  p.warnings = [OPEN_TEXT.midiWarning];
  p.transcription = [{ midi: 60, start: 0, duration: 0.5, velocity: 0.5, channel: 2 }];
  p.patterns[0].cells[0][0] = { n: 60, i: 3, v: 32, d: 1 };
  const before = structuredClone(p);
  assert.throws(() => splitByChannel(p), { code: 'nothing' });
  assert.deepEqual(p, before);
});
