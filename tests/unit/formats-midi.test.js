import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { writeMIDI, readMIDI, notesToPatterns } from '../../public/formats.js';
import { emptyProject, demoProject, notesFromProject } from '../../public/model.js';
import { hasData, NO_DATA, dataDir, dataFiles } from './formats-support.js';

const hexBytes = (text) => Uint8Array.from(text.trim().split(/\s+/), (h) => parseInt(h, 16));
const u32 = (n) => [(n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255];

// A Standard MIDI File from raw track bodies.
function smf({ format = 1, division = 96, tracks = [], headerLength = 6, chunkTags = [] }) {
  const out = [0x4d, 0x54, 0x68, 0x64, ...u32(headerLength), 0, format, tracks.length >> 8, tracks.length & 255, division >> 8, division & 255];
  for (let k = 6; k < headerLength; k++) out.push(0);
  tracks.forEach((body, k) => {
    const tag = chunkTags[k] || 'MTrk';
    out.push(...[...tag].map((c) => c.charCodeAt(0)), ...u32(body.length), ...body);
  });
  return Uint8Array.from(out);
}

const EOT = [0x00, 0xff, 0x2f, 0x00];

test('writeMIDI writes the 33-byte empty file and the 42-byte one-note file exactly', () => {
  assert.deepEqual(
    writeMIDI([]),
    hexBytes('4D 54 68 64 00 00 00 06 00 00 00 01 01 E0 4D 54 72 6B 00 00 00 0B 00 FF 51 03 07 A1 20 00 FF 2F 00'),
  );
  assert.deepEqual(
    writeMIDI([{ midi: 60, start: 0, duration: 0.5, velocity: 0.8 }], 120),
    hexBytes(
      '4D 54 68 64 00 00 00 06 00 00 00 01 01 E0 4D 54 72 6B 00 00 00 14 ' +
        '00 FF 51 03 07 A1 20 00 90 3C 66 83 60 80 3C 00 00 FF 2F 00',
    ),
  );
  // 100 BPM: 600000 µs; ticks per second 800.
  const t = writeMIDI([{ midi: 64, start: 1, duration: 1, velocity: 1, channel: 2 }], 100);
  assert.deepEqual([...t.subarray(22, 29)], [0x00, 0xff, 0x51, 0x03, 0x09, 0x27, 0xc0]);
  assert.deepEqual([...t.subarray(29, 40)], [0x86, 0x20, 0x92, 0x40, 0x7f, 0x86, 0x20, 0x82, 0x40, 0x00, 0x00]);
});

// The track's events as [delta, ...bytes] read back by hand (no running status is written).
function events(file) {
  const out = [];
  let at = 22;
  while (at < file.length) {
    let delta = 0;
    let b;
    do {
      b = file[at++];
      delta = delta * 128 + (b & 127);
    } while (b & 128);
    const status = file[at];
    const size = status === 0xff ? 3 + file[at + 2] : 3;
    out.push([delta, ...file.subarray(at, at + size)]);
    at += size;
  }
  return out;
}

test('writeMIDI: tick rounding, note-offs first at equal ticks, velocities and channels', () => {
  const notes = [
    { midi: 60, start: 0.5, duration: 0.25, velocity: 0 }, // ticks 480..720, velocity 1
    { midi: 62, start: 0.75, duration: 0.0001 }, // starts where the first ends; one tick; velocity 95
    { midi: 64, start: -1, duration: 1.5, channel: 20, velocity: 3 }, // clamped start 0, channel 15
    { midi: 128, start: 0, duration: 1 },
    { midi: -1, start: 0, duration: 1 },
    { midi: 65, start: 0, duration: 0 },
    { midi: 66, start: 0, duration: -1 },
  ];
  assert.deepEqual(events(writeMIDI(notes, 120)), [
    [0, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20],
    [0, 0x9f, 64, 127],
    [480, 0x8f, 64, 0], // the off at tick 480 goes before the on made earlier
    [0, 0x90, 60, 1],
    [240, 0x80, 60, 0],
    [0, 0x90, 62, 95],
    [1, 0x80, 62, 0],
    [0, 0xff, 0x2f, 0x00],
  ]);
  // Long deltas use more VLQ bytes: 100 s at 120 BPM is 96000 ticks = 85 EE 00.
  assert.deepEqual(events(writeMIDI([{ midi: 1, start: 100, duration: 1 }]))[1], [96000, 0x90, 1, 95]);
  assert.deepEqual([...writeMIDI([{ midi: 1, start: 100, duration: 1 }]).subarray(29, 32)], [0x85, 0xee, 0x00]);
  // The last tick a four-byte delta reaches is 0x0FFFFFFF; a note ending later is skipped.
  const lastSecond = 0x0fffffff / 960;
  assert.equal(writeMIDI([{ midi: 1, start: lastSecond - 1, duration: 1 }]).length, 33 + 4 + 4 + 3 + 1);
  assert.equal(writeMIDI([{ midi: 1, start: lastSecond - 1, duration: 1.01 }]).length, 33);
  assert.equal(readMIDI(writeMIDI([{ midi: 1, start: lastSecond - 1, duration: 1 }])).notes.length, 1);
});

test('readMIDI refuses what it cannot read, each with its message', () => {
  const ok = [0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0, ...EOT];
  const cases = [
    [Uint8Array.from([0x4d, 0x54, 0x68]), 'Ei MIDI-tiedosto.'],
    [Uint8Array.from([0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0]), 'Ei MIDI-tiedosto.'],
    [smf({ format: 2, tracks: [ok] }), 'MIDI-tuonti tukee SMF 0/1 -tiedostoja ja PPQ-ajoitusta.'],
    [smf({ division: 0, tracks: [ok] }), 'MIDI-tuonti tukee SMF 0/1 -tiedostoja ja PPQ-ajoitusta.'],
    [smf({ division: 0xe250, tracks: [ok] }), 'MIDI-tuonti tukee SMF 0/1 -tiedostoja ja PPQ-ajoitusta.'],
    [smf({ tracks: Array.from({ length: 257 }, () => EOT) }), 'Liikaa MIDI-raitoja.'],
    [smf({ tracks: [ok, ok], chunkTags: ['MTrk', 'XFIH'] }), 'MIDI-raita puuttuu.'],
    [smf({ tracks: [[0x81]] }), 'Katkennut MIDI-VLQ.'],
    [smf({ tracks: [[0x00, 0xff, 0x01, 0x85]] }), 'Katkennut MIDI-VLQ.'],
    [smf({ tracks: [[0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 1]] }), 'Virheellinen MIDI-VLQ.'],
    [smf({ tracks: [[0x00, 60, 100, ...EOT]] }), 'Virheellinen MIDI running status.'],
    [smf({ tracks: [[0x00, 0xf0, 0x01, 0x7f, 0x00, 60, 100]] }), 'Virheellinen MIDI running status.'],
    [smf({ tracks: [[0x00, 0xff, 0x03, 0x05, 0x41]] }), 'MIDI-metatieto ylittää raidan.'],
    [smf({ tracks: [[0x00, 0xf1, 0x00, ...EOT]] }), 'Tuntematon MIDI-status.'],
    [smf({ tracks: [[0x00, 0xfe, ...EOT]] }), 'Tuntematon MIDI-status.'],
    [smf({ tracks: [[0x00, 0x90, 60]] }), 'Katkennut MIDI-raita.'],
    [smf({ tracks: [[0x00, 0xf0, 0x05, 0x01]] }), 'Katkennut MIDI-raita.'],
    [smf({ tracks: [[0x00]] }), 'Katkennut MIDI-raita.'],
    [smf({ tracks: [ok] }).subarray(0, 30), 'Tiedosto on katkennut tai sisältää virheellisen osoitteen.'],
    [Uint8Array.from([...smf({ tracks: [ok] }).subarray(0, 14)]).map((v, k) => (k === 11 ? 2 : v)), 'Tiedosto on katkennut tai sisältää virheellisen osoitteen.'],
    [smf({ headerLength: 0xffff, tracks: [] }).subarray(0, 14).map((v, k) => (k === 11 ? 1 : v)), 'Tiedosto on katkennut tai sisältää virheellisen osoitteen.'],
  ];
  for (const [bytes, message] of cases) {
    assert.throws(() => readMIDI(bytes), { message }, Buffer.from(bytes).toString('hex').slice(0, 80));
  }
});

test('readMIDI: pairing, unclosed notes, running status, tempo map and meter', () => {
  const division = 96;
  const conductor = [
    0x00, 0xff, 0x51, 0x03, 0x09, 0x27, 0xc0, // 600000 µs at tick 0: 100 BPM
    0x00, 0xff, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, // 3/4
    0x81, 0x40, 0xff, 0x51, 0x03, 0x04, 0x93, 0xe0, // tick 192: 300000 µs
    0x00, 0xff, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, // 6/8, last read wins
    ...EOT,
  ];
  const melody = [
    0x00, 0x91, 60, 64, // tick 0: on A (channel 1)
    0x30, 60, 127, // tick 48: on B, running status
    0x30, 0x81, 60, 0, // tick 96: off → closes A
    0x00, 0xf0, 0x02, 0x7e, 0xf7, // sysex clears running status
    0x00, 0xc1, 0x05, // program change: one data byte
    0x00, 0xb1, 0x07, 0x64, // controller
    0x60, 0x91, 60, 0, // tick 192: on with velocity 0 → closes B
    0x00, 0x81, 62, 0, // orphan off: ignored
    0x00, 0x91, 67, 32, // tick 192: on, never closed
    0x60, 0x91, 64, 100, // tick 288
    0x30, 0x81, 64, 0, // tick 336
    ...EOT,
    0x00, 0x91, 70, 1, // after end of track: never read
  ];
  const file = smf({ division, tracks: [conductor, melody], headerLength: 8 });
  const { notes, bpm, meter } = readMIDI(file);
  assert.equal(bpm, 100);
  assert.deepEqual(meter, [6, 8]);
  const q = 0.6 / division; // seconds per tick before tick 192
  const after = (tick) => 192 * q + ((tick - 192) * 0.3) / division;
  const close = (a, b) => Math.abs(a - b) < 1e-12;
  const want = [
    { midi: 60, start: 0, end: 96 * q, velocity: 64 / 127 },
    { midi: 60, start: 48 * q, end: after(192), velocity: 1 },
    { midi: 64, start: after(288), end: after(336), velocity: 100 / 127 },
    { midi: 67, start: after(192), end: after(192) + 0.25, velocity: 32 / 127 },
  ];
  assert.equal(notes.length, want.length);
  want.forEach((w, k) => {
    const n = notes[k];
    assert.equal(n.midi, w.midi, 'note ' + k);
    assert.equal(n.channel, 1);
    assert.ok(close(n.start, w.start) && close(n.start + n.duration, w.end), `note ${k}: ${n.start}+${n.duration}`);
    assert.equal(n.velocity, w.velocity);
  });
});

test('readMIDI: a later tempo changes times but not bpm; FIFO per key; a note may start and end on one tick', () => {
  const track = [
    0x00, 0x90, 50, 10, 0x00, 0x90, 50, 20, // two overlapping ons of one key
    0x60, 0x80, 50, 0, 0x00, 0x90, 50, 30, // tick 96: off, then a new on at the same tick
    0x60, 0x80, 50, 0, 0x60, 0x80, 50, 0, // ticks 192, 288
    0x00, 0x90, 51, 40, 0x00, 0x80, 51, 0, // on and off at one tick: a note of no length
    0x00, 0x90, 52, 41, // never closed
    0x60, 0x80, 51, 0, // tick 384: no note of 51 is open any more
    ...EOT,
  ];
  const tempo = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x60, 0xff, 0x51, 0x03, 0x0f, 0x42, 0x40, ...EOT];
  const { notes, bpm } = readMIDI(smf({ division: 96, tracks: [tempo, track] }));
  assert.equal(bpm, 120);
  const s = (tick) => (tick <= 96 ? tick * (0.5 / 96) : 0.5 + (tick - 96) * (1 / 96));
  assert.deepEqual(
    notes.map((n) => [n.midi, n.start, n.duration, Math.round(n.velocity * 127)]),
    [
      [50, 0, s(96), 10],
      [50, 0, s(192), 20],
      [50, s(96), s(288) - s(96), 30],
      [51, s(288), 0.001, 40],
      [52, s(288), 0.25, 41],
    ],
  );
  // No tempo in the file at all: 120 BPM; a format 0 file.
  const plain = readMIDI(smf({ format: 0, division: 480, tracks: [[0x00, 0x90, 1, 1, 0x83, 0x60, 0x90, 1, 0, ...EOT]] }));
  assert.equal(plain.bpm, 120);
  assert.deepEqual(plain.meter, [4, 4]);
  assert.deepEqual(plain.notes, [{ midi: 1, start: 0, duration: 0.5, velocity: 1 / 127, channel: 0 }]);
});

test('readMIDI: note tracks that overlap in time pair within their own track, unclosed notes in time order', () => {
  // Track 0 plays 60 from tick 0 to 192 and leaves 62 open at 96; track 1
  // leaves 64 open at 0 and plays 60 on the same channel from 48 to 96. The
  // tracks interleave in time, so the events need sorting.
  const first = [0x00, 0x90, 60, 10, 0x60, 0x90, 62, 11, 0x60, 0x80, 60, 0, ...EOT];
  const second = [0x00, 0x90, 64, 21, 0x30, 0x90, 60, 20, 0x30, 0x80, 60, 0, ...EOT];
  const { notes } = readMIDI(smf({ division: 96, tracks: [first, second] }));
  assert.deepEqual(
    notes.map((n) => [n.midi, n.start, n.duration, Math.round(n.velocity * 127), n.channel]),
    [
      [60, 0.25, 0.25, 20, 0],
      [60, 0, 1, 10, 0],
      [64, 0, 0.25, 21, 0],
      [62, 0.5, 0.25, 11, 0],
    ],
  );
});

test('what writeMIDI writes, readMIDI reads back to the same notes', () => {
  const notes = [];
  for (let k = 0; k < 200; k++) {
    notes.push({ midi: 20 + ((k * 7) % 90), start: k * 0.137, duration: 0.05 + (k % 7) * 0.21, velocity: ((k % 127) + 1) / 127, channel: k % 16 });
  }
  const bpm = 97;
  const back = readMIDI(writeMIDI(notes, bpm));
  assert.ok(Math.abs(back.bpm - 60000000 / Math.round(60000000 / bpm)) < 1e-9);
  const tick = 60 / bpm / 480;
  const key = (n) => `${n.channel}/${n.midi}/${Math.round(n.start / tick)}`;
  const byKey = new Map(back.notes.map((n) => [key(n), n]));
  assert.equal(back.notes.length, notes.length);
  for (const n of notes) {
    const m = byKey.get(key(n));
    assert.ok(m, key(n));
    assert.ok(Math.abs(m.start - n.start) <= tick && Math.abs(m.duration - n.duration) <= 2 * tick);
    assert.equal(Math.round(m.velocity * 127), Math.round(n.velocity * 127));
  }
});

test('the demo song notes survive writeMIDI and readMIDI to within one tick', () => {
  const song = demoProject();
  const notes = notesFromProject(song);
  assert.equal(notes.length, 80, '16 melody, 8 bass, 8 chord, 8 kick, 8 snare and 32 hi-hat notes');
  const back = readMIDI(writeMIDI(notes, song.bpm));
  assert.equal(back.notes.length, notes.length);
  assert.ok(Math.abs(back.bpm - song.bpm) < 0.001);
  const tick = 60 / song.bpm / 480;
  const order = (a, b) => a.start - b.start || a.channel - b.channel || a.midi - b.midi;
  const a = [...notes].sort(order);
  const b = [...back.notes].sort(order);
  a.forEach((n, k) => {
    assert.equal(b[k].midi, n.midi);
    assert.equal(b[k].channel, n.channel, 'tracker channels 0..7 are MIDI channels 0..7');
    assert.ok(Math.abs(b[k].start - n.start) <= tick && Math.abs(b[k].duration - n.duration) <= 2 * tick);
    assert.equal(Math.round(b[k].velocity * 127), Math.round(n.velocity * 127));
  });
});

test('python3-mido parses what writeMIDI writes to the same notes', (t) => {
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  try {
    execFileSync(python, ['-c', 'import mido']);
  } catch {
    return t.skip('python3-mido is not installed');
  }
  const notes = [
    { midi: 60, start: 0, duration: 0.5, velocity: 0.8 },
    { midi: 64, start: 0.5, duration: 0.25, velocity: 0.3, channel: 3 },
    { midi: 64, start: 0.75, duration: 1, channel: 3 },
    { midi: 67, start: 0.5, duration: 0.0001, velocity: 0, channel: 20 },
    { midi: 72, start: 123.456, duration: 2 },
    { midi: 0, start: 3, duration: 0.2 },
    { midi: 127, start: 3, duration: 0.2, velocity: 1 },
  ];
  const bpm = 133;
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-midi-')), 'out.mid');
  fs.writeFileSync(file, writeMIDI(notes, bpm));
  // mido's own reading, paired first-in first-out per channel and key.
  const script = `
import sys, json, mido
f = mido.MidiFile(sys.argv[1])
tempo = None
out, openn, tick = [], {}, 0
assert f.type == 0 and len(f.tracks) == 1
for msg in f.tracks[0]:
    tick += msg.time
    if msg.type == 'set_tempo': tempo = msg.tempo
    elif msg.type == 'note_on' and msg.velocity > 0:
        openn.setdefault((msg.channel, msg.note), []).append((tick, msg.velocity))
    elif msg.type in ('note_off', 'note_on'):
        on, vel = openn[(msg.channel, msg.note)].pop(0)
        out.append(dict(midi=msg.note, channel=msg.channel, on=on, off=tick, velocity=vel))
print(json.dumps(dict(division=f.ticks_per_beat, tempo=tempo, notes=out)))
`;
  const got = JSON.parse(execFileSync(python, ['-c', script, file]).toString());
  fs.rmSync(path.dirname(file), { recursive: true });
  assert.equal(got.division, 480);
  assert.equal(got.tempo, Math.round(60000000 / bpm));
  const perSecond = (bpm / 60) * 480;
  const want = notes.map((n) => {
    const on = Math.round(n.start * perSecond);
    return {
      midi: n.midi,
      channel: Math.min(15, n.channel ?? 0),
      on,
      off: Math.max(on + 1, Math.round((n.start + n.duration) * perSecond)),
      velocity: Math.round(Math.max(0.01, n.velocity ?? 0.75) * 127),
    };
  });
  const order = (a, b) => a.on - b.on || a.midi - b.midi;
  assert.deepEqual(got.notes.sort(order), want.sort(order));
});

// Oracle notes against ours: pitch, channel and times within 1 ms. Notes that
// never close get a fixed length here and the track's end in the oracle.
function compareNotes(ours, theirs, unterminated, label) {
  assert.equal(ours.length, theirs.length, label + ' note count');
  const order = (a, b) => a.channel - b.channel || a.midi - b.midi || a.start - b.start || a.duration - b.duration;
  const a = [...ours].sort(order);
  const b = [...theirs].sort(order);
  let open = 0;
  for (let k = 0; k < a.length; k++) {
    assert.equal(a[k].midi, b[k].midi, `${label} #${k} pitch`);
    assert.equal(a[k].channel, b[k].channel, `${label} #${k} channel`);
    assert.ok(Math.abs(a[k].start - b[k].start) <= 0.001, `${label} #${k} start ${a[k].start} vs ${b[k].start}`);
    if (Math.abs(a[k].duration - b[k].duration) > 0.001 + 1e-9) {
      open++;
      assert.equal(a[k].duration, 0.25, `${label} #${k} duration ${a[k].duration} vs ${b[k].duration}`);
    }
  }
  assert.ok(open <= unterminated, `${label}: ${open} durations differ, ${unterminated} notes never close`);
}

test('real MIDI files read to the notes of their reference lists', (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const files = dataFiles('midi');
  assert.ok(files.length >= 3);
  let notes = 0;
  for (const f of files) {
    const o = f.oracle;
    const got = readMIDI(f.bytes);
    compareNotes(got.notes, o.notes, o.unterminated_notes, f.name);
    assert.ok(Math.abs(got.bpm - o.initial_bpm) < 0.001, f.name + ' bpm');
    if (o.time_signature) assert.deepEqual(got.meter, [o.time_signature.numerator, o.time_signature.denominator]);
    notes += got.notes.length;
  }
  // The transcription clips' MIDI files and their ground truth.
  const clips = dataFiles('transcription').filter((f) => f.midi);
  for (const f of clips) {
    const got = readMIDI(fs.readFileSync(path.join(dataDir, f.midi)));
    compareNotes(got.notes, f.oracle.notes, 0, f.midi);
    notes += got.notes.length;
  }
  t.diagnostic(`${files.length + clips.length} MIDI files, ${notes} notes, all within 1 ms of the references`);
});

// ---- notesToPatterns ----

const note = (midi, start, duration, velocity) => ({ midi, start, duration, velocity });

test('notesToPatterns appends lanes as channels and notes as cells', () => {
  const p = emptyProject(); // 120 BPM, lpb 4: rows of 0.125 s
  const before = p.patterns[0].cells.map((r) => r.length);
  const first = notesToPatterns(p, [
    note(67, 0, 0.25, 1),
    note(60, 0, 0.5, 0.5),
    note(64, 0.01, 0.1),
    note(72, 0.5, 12.5, 0.01), // row 4, 100 rows: reaches the second pattern
    note(62, 0.5, 0.125, 0.7), // row 4: lane 0 is free again from row 4
  ]);
  assert.equal(first, 1);
  assert.deepEqual(before, new Array(64).fill(8));
  assert.equal(p.channels.length, 8 + 3);
  assert.deepEqual(p.channels.slice(8).map((c) => c.name), ['Nuotinnus 1', 'Nuotinnus 2', 'Nuotinnus 3']);
  assert.ok(p.patterns[0].cells.every((row) => row.length === 11 && row.slice(8).every((c) => c === null)));
  assert.deepEqual(p.patterns.map((x) => [x.name, x.rows]), [['A', 64], ['Melodia 1', 64], ['Melodia 2', 64]]);
  assert.deepEqual(p.order, [0, 1, 2]);
  const c = p.patterns[1].cells;
  assert.deepEqual(c[0].slice(8), [{ n: 60, i: 1, v: 32, d: 4 }, { n: 64, i: 1, v: 3, d: 1 }, { n: 67, i: 1, v: 64, d: 2 }]);
  // Row 4: 62 (lower) takes lane 0, free again from row 4; 72 the next free lane.
  assert.deepEqual(c[4].slice(8), [{ n: 62, i: 1, v: 45, d: 1 }, { n: 72, i: 1, v: 3, d: 100 }, null]);
  assert.ok(p.patterns[2].cells.every((row) => row.length === 11 && row.every((x) => x === null)));
});

test('notesToPatterns with replace starts the song over', () => {
  const p = emptyProject();
  p.clips.push({ id: 'c', sampleId: 's', beat: 0 });
  p.bpm = 60;
  p.lpb = 2; // rows of 0.5 s
  const first = notesToPatterns(p, [note(60, 1, 1, 0.9), note(48, 1, 1, 0.9)], { replace: true });
  assert.equal(first, 0);
  assert.deepEqual(p.channels.map((c) => c.name), ['Raita 1', 'Raita 2', 'Raita 3', 'Raita 4']);
  assert.deepEqual(p.order, [0]);
  assert.deepEqual(p.clips, []);
  assert.equal(p.patterns.length, 1);
  assert.deepEqual(p.patterns[0].cells[2], [{ n: 48, i: 1, v: 58, d: 2 }, { n: 60, i: 1, v: 58, d: 2 }, null, null]);
  // Timing of the Project does not matter: rows are always 60 ÷ (bpm × lpb).
  const q = emptyProject();
  q.timing = 'classic';
  notesToPatterns(q, [note(60, 0.25, 0.125)], { replace: true });
  assert.equal(q.patterns[0].cells[2][0].n, 60);
});

test('notesToPatterns checks every limit before it changes the Project', () => {
  const stack = (count, start = 0) => Array.from({ length: count }, (_, k) => note(20 + k, start, 1));
  const full = () => {
    const p = emptyProject();
    p.patterns = Array.from({ length: 250 }, () => p.patterns[0]);
    return p;
  };
  const cases = [
    [emptyProject, [], {}, 'Ei siirrettäviä nuotteja.'],
    [emptyProject, null, {}, 'Ei siirrettäviä nuotteja.'],
    [emptyProject, stack(65), { replace: true }, 'Tunnistuksen polyfonia ylittää 64 raitaa.'],
    [emptyProject, stack(57), {}, 'Uusille nuoteille ei ole tarpeeksi raitoja (64).'],
    [emptyProject, [note(60, 0, 0.125), note(60, 0.125 * 64 * 256, 0.125)], { replace: true }, 'Tunnistus ylittää blokkirajan.'],
    [full, [note(60, 0.125 * 64 * 6, 0.125)], {}, 'Tunnistus ylittää blokkirajan.'],
    [
      () => { const p = emptyProject(); p.order = new Array(1020).fill(0); return p; },
      [note(60, 0.125 * 64 * 4, 0.125)],
      {},
      'Soittojärjestykseen mahtuu enintään 1024 askelta.',
    ],
    [
      () => { const p = emptyProject(); p.patterns[0].rows = 3200; p.patterns[0].cells = Array.from({ length: 3200 }, () => new Array(8).fill(null)); p.patterns.push(...new Array(9).fill(p.patterns[0])); return p; },
      stack(56),
      {},
      'Projektissa on liikaa soluja.',
    ],
  ];
  for (const [make, notes, options, message] of cases) {
    const p = make();
    const before = structuredClone(p);
    assert.throws(() => notesToPatterns(p, notes, options), { message }, message);
    assert.deepEqual(p, before, message + ': Project unchanged');
  }
  // 64 lanes fit exactly with replace, and 56 beside 8 channels.
  const p = emptyProject();
  notesToPatterns(p, stack(64), { replace: true });
  assert.equal(p.channels.length, 64);
  const q = emptyProject();
  notesToPatterns(q, stack(56));
  assert.equal(q.channels.length, 64);
});
