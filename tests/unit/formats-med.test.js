import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importMED, MED_LOSSES, MED_ERRORS } from '../../public/formats.js';
import { medSampleTuning } from '../../public/formats/med.js';
import { validateProject, encodeProject, decodeProject, makeTimeline } from '../../public/model.js';
import { hasData, NO_DATA, dataFiles, TRUNC, MED_MESSAGES, openmptRead, hasLoss } from './formats-support.js';

const W = {
  tempo: 'Vanhan MED-tempon muunnos on likimääräinen; alkuperäissoitin säilyttää vanhan ajastuksen.',
  songs: 'Monilaulumoduulista tuotiin ensimmäinen laulu.',
  sequence: 'MED-sekvenssikomentoja ei siirretty editoriin.',
  pages: 'MEDin ylimääräiset efektisivut säilyvät vain alkuperäistiedostossa.',
  missing: 'Jotkin nuotit viittaavat puuttuvaan näytteeseen.',
  midi: 'MIDI-soittimet tarvitsevat ulkoisen MIDI-laitteen.',
  synth: 'Synteettiset, hybridi- ja monioktaavinäytteet ovat kuunneltavissa alkuperäissoittimella; editori ei vielä muokkaa niitä.',
  external: 'Erillinen näytetiedosto puuttuu: MIDI/PCM-soitin on lisättävä käsin.',
  extension: 'Instrumenttien laajennustietojen kaikkia viritys- ja MIDI-asetuksia ei vielä tuoda.',
  closing: 'MED-efektien editoritoisto ei ole täydellinen. Vertaa alkuperäissoittimeen ennen vanhan kappaleen muokkausta.',
};

// Writes an MMD file: header at 0, song record at 52, then every other
// structure appended in turn. Pointers are absolute, as in the format.
function buildMMD({
  version = 0,
  blocks = [{ tracks: 4, rows: 4, cells: [] }],
  order = [0],
  sequences = null, // versions 2–3: list of lists of words
  sections = null, // versions 2–3: list of sequence indexes, or null for no table
  sectionCount = null,
  samples = [],
  sampleArray = true,
  deftempo = 125,
  transpose = 0,
  flags = 0,
  flags2 = 0,
  ticks = 6,
  trackVolumes16 = null,
  trackTable = null, // versions 2–3: { volumes, pans, covered }
  expansion = null, // { songName, names, entrySize, extension }
  extraSongs = 0,
  song: songPtr = 52,
  blockArrayZero = false,
}) {
  const bytes = [];
  const put8 = (o, v) => (bytes[o] = v & 255);
  const put16 = (o, v) => { put8(o, v >> 8); put8(o + 1, v); };
  const put32 = (o, v) => { put16(o, Math.floor(v / 65536)); put16(o + 2, v & 0xffff); };
  const alloc = (n) => {
    const o = bytes.length;
    bytes.length = o + n; // holes read back as 0
    return o;
  };
  alloc(52 + 788);
  'MMD'.split('').forEach((c, k) => put8(k, c.charCodeAt(0)));
  put8(3, 0x30 + version);
  put32(8, songPtr);
  put8(51, extraSongs);
  const s = 52;
  samples.forEach((x, j) => {
    const st = x.settings || {};
    put16(s + 8 * j, st.loopStart ?? 0);
    put16(s + 8 * j + 2, st.loopLength ?? 1);
    put8(s + 8 * j + 4, st.midiChannel ?? 0);
    put8(s + 8 * j + 5, st.preset ?? 0);
    put8(s + 8 * j + 6, st.volume ?? 64);
    put8(s + 8 * j + 7, st.transpose ?? 0);
  });
  put16(s + 504, blocks.length);
  put16(s + 764, deftempo);
  put8(s + 766, transpose);
  put8(s + 767, flags);
  put8(s + 768, flags2);
  put8(s + 769, ticks);
  put8(s + 787, samples.length);
  if (version <= 1) {
    put16(s + 506, order.length);
    order.slice(0, 256).forEach((b, k) => put8(s + 508 + k, b));
    (trackVolumes16 || []).forEach((v, c) => put8(s + 770 + c, v));
  } else {
    const seqs = sequences || [order];
    const table = alloc(seqs.length * 4);
    seqs.forEach((words, k) => {
      const at = alloc(42 + words.length * 2);
      put16(at + 40, words.length);
      words.forEach((w, i) => put16(at + 42 + 2 * i, w));
      put32(table + 4 * k, at);
    });
    put32(s + 508, table);
    put16(s + 522, seqs.length);
    put16(s + 506, sectionCount ?? (sections ? sections.length : 1));
    if (sections) {
      const at = alloc(sections.length * 2);
      sections.forEach((v, k) => put16(at + 2 * k, v));
      put32(s + 512, at);
    }
    if (trackTable) {
      put16(s + 520, trackTable.covered);
      if (trackTable.volumes) {
        const at = alloc(trackTable.volumes.length);
        trackTable.volumes.forEach((v, k) => put8(at + k, v));
        put32(s + 516, at);
      }
      if (trackTable.pans) {
        const at = alloc(trackTable.pans.length);
        trackTable.pans.forEach((v, k) => put8(at + k, v));
        put32(s + 524, at);
      }
    }
  }
  const blockArray = alloc(blocks.length * 4);
  if (!blockArrayZero) put32(16, blockArray);
  blocks.forEach((b, j) => {
    if (b.zero) return;
    const cellSize = version === 0 ? 3 : 4;
    const head = version === 0 ? 2 : 8;
    const at = alloc(head + b.tracks * b.rows * cellSize);
    if (version === 0) {
      put8(at, b.tracks);
      put8(at + 1, b.rows - 1);
    } else {
      put16(at, b.tracks);
      put16(at + 2, b.rows - 1);
      if (b.info) {
        const info = alloc(16);
        if (b.info.name) {
          const name = alloc(b.info.name.length + 1);
          [...b.info.name].forEach((c, k) => put8(name + k, c.charCodeAt(0)));
          put32(info + 4, name);
          put32(info + 8, b.info.name.length + 1);
        }
        if (b.info.pages) put32(info + 12, info);
        put32(at + 4, info);
      }
    }
    for (const [row, track, ...cell] of b.cells) cell.forEach((v, k) => put8(at + head + (row * b.tracks + track) * cellSize + k, v));
    put32(blockArray + 4 * j, b.pointer ?? at);
  });
  if (sampleArray && samples.length) {
    const arr = alloc(samples.length * 4);
    put32(24, arr);
    samples.forEach((x, j) => {
      if (!x.data) return;
      const at = alloc(6 + x.data.bytes.length);
      put32(at, x.data.length ?? x.data.bytes.length);
      put16(at + 4, x.data.type ?? 0);
      x.data.bytes.forEach((v, k) => put8(at + 6 + k, v));
      put32(arr + 4 * j, at);
    });
  }
  if (expansion) {
    const exp = alloc(52);
    put32(32, exp);
    if (expansion.extension) put32(exp + 4, exp);
    if (expansion.names) {
      const size = expansion.entrySize ?? 42;
      const at = alloc(size * expansion.names.length);
      expansion.names.forEach((n, k) => [...n].forEach((c, i) => put8(at + k * size + i, c.charCodeAt(0))));
      put32(exp + 20, at);
      put16(exp + 24, expansion.names.length);
      put16(exp + 26, size);
    }
    if (expansion.songName != null) {
      const at = alloc(expansion.songName.length + 1);
      [...expansion.songName].forEach((c, k) => put8(at + k, c.charCodeAt(0)));
      put32(exp + 44, at);
      put32(exp + 48, expansion.songNameLength ?? expansion.songName.length + 1);
    }
  }
  return Uint8Array.from(bytes, (v) => v ?? 0);
}

const pcm8 = (frames) => ({ bytes: Array.from({ length: frames }, (_, k) => (k * 16) & 255) });

test('MMD0: cell bits, note offset, command mapping and decimal volumes', () => {
  const samples = Array.from({ length: 51 }, () => ({ data: pcm8(4) }));
  const cells = [
    // note 1, instrument 3 + 16 + 32 = 51
    [0, 0, 0xc1, 0x30, 0x00],
    [1, 0, 0x01, 0x1c, 0x40], // instrument 1, C with decimal 40 → C28
    [2, 0, 0x01, 0x1c, 0x99], // decimal 99 → 64
    [3, 0, 0x00, 0x0f, 0x7d], // F7D, not played by the editor
    [3, 1, 0x00, 0x00, 0x37], // arpeggio
    [3, 2, 0x0d, 0x10, 0x00], // note only
    [3, 3, 0x00, 0x0c, 0x00], // C00
  ];
  const p = importMED(buildMMD({ samples, blocks: [{ tracks: 4, rows: 4, cells }], deftempo: 33, ticks: 0 }), 'a.med');
  const c = p.patterns[0].cells;
  assert.deepEqual(c[0][0], { n: 48, i: 51, legacyMed: false, medCommand: '0000' });
  assert.deepEqual(c[1][0], { n: 48, i: 1, fx: 'C28', legacyMed: false, medCommand: '0C40' });
  assert.deepEqual(c[2][0], { n: 48, i: 1, fx: 'C40', legacyMed: false, medCommand: '0C99' });
  assert.deepEqual(c[3][0], { n: null, i: 0, fx: 'F7D', legacyMed: true, medCommand: '0F7D' });
  assert.deepEqual(c[3][1], { n: null, i: 0, fx: '037', legacyMed: false, medCommand: '0037' });
  assert.deepEqual(c[3][2], { n: 60, i: 1, legacyMed: false, medCommand: '0000' });
  assert.deepEqual(c[3][3], { n: null, i: 0, fx: 'C00', legacyMed: false, medCommand: '0C00' });
  assert.equal(c[0][1], null);
  assert.equal(p.patterns[0].name, 'MED 00');
  assert.equal(p.title, 'a.med');
  assert.equal(p.speed, 6, 'ticks 0 read as 6');
  assert.equal(p.timing, 'classic');
  assert.equal(p.bpm, 125, 'tempo 33 is the 50 Hz tick of 125 BPM');
  assert.deepEqual(p.warnings, [W.tempo, W.closing]);
  // With fewer samples the same cell has no instrument and a warning.
  const q = importMED(buildMMD({ samples: samples.slice(0, 50), blocks: [{ tracks: 1, rows: 1, cells: [[0, 0, 0xc1, 0x30, 0]] }] }));
  assert.deepEqual(q.patterns[0].cells[0][0], { n: 48, i: 0, legacyMed: false, medCommand: '0000' });
  assert.deepEqual(q.warnings, [W.tempo, W.missing, W.closing]);
  // Hexadecimal volumes: the value is taken as it is.
  const h = importMED(buildMMD({ flags: 16, blocks: [{ tracks: 1, rows: 1, cells: [[0, 0, 0, 0x0c, 0x40]] }] }));
  assert.equal(h.patterns[0].cells[0][0].fx, 'C40');
});

test('MMD1 and MMD3 notes: offsets, play transpose, clamping, note-off and 4-digit commands', () => {
  const cells = [
    [0, 0, 0x01, 0, 0, 0],
    [1, 0, 0x80, 0, 0, 0],
    [2, 0, 0x7f, 0, 0, 0],
    [3, 0, 0x00, 0, 0x1f, 0x00],
    [3, 1, 0x81, 0x01, 0x0c, 0x40],
  ];
  const read = (version, transpose) =>
    importMED(buildMMD({ version, transpose, flags: 16, samples: [{ data: pcm8(2) }], blocks: [{ tracks: 2, rows: 4, cells }] }))
      .patterns[0].cells;
  const m1 = read(1, 0);
  assert.equal(m1[0][0].n, 48);
  assert.deepEqual(m1[1][0], { n: -1, i: 0, legacyMed: false, medCommand: '0000' });
  assert.equal(m1[2][0].n, 127, '0x7F + 47 clamps to 127');
  assert.deepEqual(m1[3][0], { n: null, i: 0, fx: '1F00', legacyMed: true, medCommand: '1F00' });
  assert.deepEqual(m1[3][1], { n: 48, i: 1, fx: 'C40', legacyMed: false, medCommand: '0C40' });
  assert.equal(read(3, 0)[0][0].n, 24);
  assert.equal(read(1, -12)[0][0].n, 36);
  assert.equal(read(3, -12)[0][0].n, 12);
  assert.equal(read(3, -40)[0][0].n, 0, 'clamped at 0');
  assert.equal(read(2, 0)[0][0].n, 48);
});

test('MMD1 block names, extra pages, BPM tempo and channel gains', () => {
  const blocks = [
    { tracks: 4, rows: 2, cells: [], info: { name: 'Alku', pages: true } },
    { tracks: 8, rows: 3, cells: [[2, 7, 0x20, 0, 0, 0]], info: { name: '' } },
  ];
  const p = importMED(
    buildMMD({ version: 1, blocks, order: [1, 0, 1], flags2: 32 | 7, deftempo: 500, ticks: 40, trackVolumes16: [32, 64, 80, 0, 16] }),
  );
  assert.deepEqual(p.patterns.map((x) => [x.name, x.rows, x.cells[0].length]), [['Alku', 2, 8], ['MED 01', 3, 8]]);
  assert.deepEqual(p.patterns[0].cells[1], new Array(8).fill(null), 'the 4-track block is padded to 8 cells');
  assert.equal(p.patterns[1].cells[2][7].n, 79);
  assert.deepEqual(p.order, [1, 0, 1]);
  assert.equal(p.channels.length, 8);
  assert.deepEqual(p.channels.map((c) => c.gain), [0.5, 1, 1, 0, 0.25, 0, 0, 0]);
  assert.deepEqual(p.channels.map((c) => c.name), ['Raita 1', 'Raita 2', 'Raita 3', 'Raita 4', 'Raita 5', 'Raita 6', 'Raita 7', 'Raita 8']);
  assert.equal(p.timing, 'bpm');
  // Tempo 500 at 8 lines a beat with 31 ticks a line (40 clamped).
  assert.ok(Math.abs(p.bpm - (24 * 1000) / (31 * 8)) < 1e-9, String(p.bpm));
  assert.equal(p.lpb, 8);
  assert.equal(p.speed, 31);
  assert.deepEqual(p.warnings, [W.pages, W.closing]);
  const q = importMED(buildMMD({ version: 1, flags2: 32, deftempo: 0, flags: 64, extraSongs: 1 }));
  assert.equal(q.bpm, 125);
  assert.equal(q.lpb, 1);
  assert.equal(q.timing, 'classic', 'the 5–8-channel mode has no BPM mode');
  assert.equal(q.warnings.length, 4);
  assert.match(q.warnings[1], /5–8 kanavan/);
  assert.deepEqual([q.warnings[0], ...q.warnings.slice(2)], [W.tempo, W.songs, W.closing]);
});

test('MED tempo: rows last as long as the MED players make them', () => {
  const ST = (6 * 1773447) / 14500; // SoundTracker speeds: timer steps of 14500 on the PAL clock
  const cases = [
    // [what, song record fields, timing, lpb, the players' tempo (BPM of 2.5 s ticks)]
    ['old mode, tempo 33: 125 BPM', { deftempo: 33 }, 'classic', 1, 125],
    ['old mode, tempo 11', { deftempo: 11, ticks: 3 }, 'classic', 1, (11 * 125) / 33],
    ['old mode, tempo 6 is a SoundTracker speed', { deftempo: 6 }, 'classic', 1, ST / 6],
    ['old mode, tempo 10 is a SoundTracker speed', { deftempo: 10, ticks: 4 }, 'classic', 1, ST / 10],
    ['old mode, tempo 0', { deftempo: 0 }, 'classic', 1, 125],
    ['old mode, tempo 240 past 400 BPM', { deftempo: 240 }, 'classic', 1, 400],
    ['5–8-channel mode, tempo 6', { deftempo: 6, flags: 64 }, 'classic', 1, 123],
    ['5–8-channel mode, tempo 12 reads as 10', { deftempo: 12, flags: 64 }, 'classic', 1, 99],
    ['5–8-channel mode ignores BPM mode', { deftempo: 125, flags: 64, flags2: 32 | 3 }, 'classic', 4, 99],
    ['software mixing, small tempo', { deftempo: 5, flags2: 128 }, 'classic', 1, 157.86],
    ['software mixing, tempo 33', { deftempo: 33, flags2: 128 | 7 }, 'classic', 8, 125],
    ['BPM mode, 125 at 4 lines a beat, 6 ticks', { deftempo: 125, flags2: 32 | 3 }, 'bpm', 4, 125],
    ['BPM mode, 5 ticks a line', { deftempo: 125, flags2: 32 | 3, ticks: 5 }, 'bpm', 4, 125],
    ['BPM mode, 3 ticks a line', { deftempo: 125, flags2: 32 | 3, ticks: 3 }, 'bpm', 4, 125],
    ['BPM mode, 8 lines a beat', { deftempo: 140, flags2: 32 | 7, ticks: 6 }, 'bpm', 8, 280],
    ['BPM mode, tempo below 7', { deftempo: 5, flags2: 32 | 3 }, 'bpm', 4, 111.5],
    ['BPM mode, tempo 0', { deftempo: 0, flags2: 32 | 3 }, 'bpm', 4, 125],
  ];
  for (const [what, fields, timing, lpb, tempo] of cases) {
    const p = importMED(buildMMD({ blocks: [{ tracks: 4, rows: 4, cells: [] }], samples: [{ data: pcm8(4) }], ...fields }));
    assert.equal(p.timing, timing, what);
    assert.equal(p.lpb, lpb, what);
    assert.equal(p.speed, fields.ticks ?? 6, what);
    assert.deepEqual(p.warnings.includes(W.tempo), timing === 'classic', what);
    // A line is its ticks at 2.5 ÷ tempo seconds each, in both timings.
    const row = makeTimeline(validateProject(p)).events[0].dt;
    assert.ok(Math.abs(row - (2.5 * p.speed) / tempo) < 1e-9, `${what}: ${row} s a line`);
  }
});

test('MMD2/MMD3 play sequences, sections, commands and track mix', () => {
  // No section table and three sections: sequence 0 three times.
  let p = importMED(buildMMD({ version: 2, sequences: [[0, 1]], sectionCount: 3, blocks: [{ tracks: 1, rows: 1, cells: [] }, { tracks: 1, rows: 1, cells: [] }] }));
  assert.deepEqual(p.order, [0, 1, 0, 1, 0, 1]);
  // Sections pick sequences; command words are skipped with one warning.
  p = importMED(
    buildMMD({
      version: 3,
      sequences: [[0, 0x8001, 1], [1, 0xffff]],
      sections: [1, 0, 1],
      blocks: [{ tracks: 2, rows: 1, cells: [] }, { tracks: 3, rows: 1, cells: [] }],
      trackTable: { covered: 2, volumes: [32, 100], pans: [-16, 0x7f] },
    }),
  );
  assert.deepEqual(p.order, [1, 0, 1, 1]);
  assert.deepEqual(p.warnings, [W.tempo, W.sequence, W.closing]);
  assert.deepEqual(p.channels.map((c) => [c.gain, c.pan]), [[0.5, -1], [1, 1], [0.72, 0]]);
  // Zero sections still play sequence 0 once.
  p = importMED(buildMMD({ version: 2, sequences: [[0]], sectionCount: 0 }));
  assert.deepEqual(p.order, [0]);
});

test('MED instruments: PCM, stereo 16-bit, loops, MIDI, synths, missing data and names', () => {
  const stereo = [];
  for (let k = 0; k < 1000; k++) stereo.push(0x40, 0x00); // left +0.5
  for (let k = 0; k < 1000; k++) stereo.push(0xc0, 0x00); // right -0.5
  const samples = [
    { settings: { volume: 32, loopStart: 2, loopLength: 3 }, data: { bytes: [0x00, 0x40, 0x80, 0x7f, 1, 2, 3, 4] } },
    { settings: { transpose: 12 }, data: { bytes: stereo, length: 2000, type: 16 | 32 } },
    { settings: { midiChannel: 3, preset: 10 } },
    { data: { bytes: [1, 2], type: -1 } },
    { data: { bytes: [1, 2], type: 3 } },
    {},
    { settings: { midiChannel: 17, preset: 0 }, data: { bytes: [0x7f, 0x7f] } },
    { settings: { volume: 100 }, data: { bytes: [], length: 0 } },
  ];
  const p = importMED(
    buildMMD({
      version: 1,
      samples,
      expansion: { songName: 'Laulu', names: ['Piano', '', 'Syna'], extension: true },
    }),
    'x.mmd1',
  );
  assert.equal(p.title, 'Laulu');
  const ins = p.instruments;
  assert.equal(ins.length, 9);
  assert.deepEqual(ins.slice(1).map((i) => [i.name, i.type]), [
    ['Piano', 'sample'], ['MED 2', 'sample'], ['Syna', 'midi'], ['MED 4', 'unsupported'], ['MED 5', 'unsupported'],
    ['MED 6', 'unsupported'], ['MED 7', 'midi'], ['MED 8', 'sample'],
  ]);
  assert.deepEqual([ins[1].volume, ins[1].root, ins[1].attack, ins[1].decay, ins[1].sustain, ins[1].release], [0.5, 60, 0.001, 0.001, 1, 0.008]);
  assert.equal(ins[8].volume, 1);
  assert.equal(ins[8].sampleId, null);
  const s1 = p.samples.find((s) => s.id === ins[1].sampleId);
  assert.equal(s1.name, 'MED 1', 'Sample records keep the numbered name');
  assert.equal(s1.rate, 8287);
  assert.deepEqual([...s1.channels[0]], [0, 0.5, -1, 127 / 128, 1 / 128, 2 / 128, 3 / 128, 4 / 128]);
  // Loop start 2 words = 4 frames, length 3 words = 6 frames, cut at 8.
  assert.equal(ins[1].loop, true);
  assert.equal(ins[1].loopStart, 4 / 8287);
  assert.equal(ins[1].loopEnd, 8 / 8287);
  const s2 = p.samples.find((s) => s.id === ins[2].sampleId);
  assert.equal(s2.channels.length, 2);
  assert.equal(s2.channels[0].length, 1000);
  assert.ok(s2.channels[0].every((v) => v === 0.5) && s2.channels[1].every((v) => v === -0.5));
  assert.equal(s2.rate, Math.round(8287.137 * 2));
  assert.equal(ins[2].loop, false);
  assert.deepEqual([ins[3].midiChannel, ins[3].program], [2, 9]);
  assert.deepEqual([ins[7].midiChannel, ins[7].program, ins[7].sampleId != null], [15, 0, true]);
  assert.equal(p.samples.length, 3);
  assert.deepEqual(p.warnings, [W.tempo, W.midi, W.synth, W.external, W.extension, W.closing]);
  // Without a sample pointer array, every non-MIDI instrument is missing.
  const q = importMED(buildMMD({ samples: [{ data: pcm8(2) }, { settings: { midiChannel: 1 } }], sampleArray: false }));
  assert.deepEqual(q.instruments.slice(1).map((i) => i.type), ['unsupported', 'midi']);
  assert.deepEqual(q.warnings, [W.tempo, W.external, W.midi, W.closing]);
  // Entry sizes below 40 give no names; an empty song name keeps the file name.
  const r = importMED(buildMMD({ samples: [{ data: pcm8(2) }], expansion: { songName: '', songNameLength: 1, names: ['Nimi'], entrySize: 20 } }), 'f.med');
  assert.equal(r.title, 'f.med');
  assert.equal(r.instruments[1].name, 'MED 1');
});

test('large sample transposes keep the rate in 4000..192000 Hz and the pitch by moving the root', () => {
  const pitch = ({ rate, root }) => rate * 2 ** ((60 - root) / 12);
  for (const t of [-72, -48, -24, -13, -12, 0, 12, 54, 55, 60, 100, 110]) {
    const tuning = medSampleTuning(t);
    assert.ok(tuning.rate >= 4000 && tuning.rate <= 192000, `transpose ${t}: rate ${tuning.rate}`);
    assert.ok(tuning.root >= 0 && tuning.root <= 127);
    const want = 8287.137 * 2 ** (t / 12);
    assert.ok(Math.abs(pitch(tuning) / want - 1) < 0.01, `transpose ${t}: pitch kept`);
  }
  assert.deepEqual(medSampleTuning(0), { rate: 8287, root: 60 });
  assert.deepEqual(medSampleTuning(-24), { rate: Math.round(8287.137 * 2 ** (-24 / 12 + 1)), root: 72 });
  // Past five octaves the root cannot move further; the rate is then held in range.
  assert.equal(medSampleTuning(-128).rate, 4000);
  assert.equal(medSampleTuning(127).rate, 192000);
  const p = importMED(
    buildMMD({
      samples: [
        { settings: { transpose: -24, loopStart: 1, loopLength: 2 }, data: pcm8(8) },
        { settings: { transpose: 60 }, data: pcm8(8) },
        { settings: { transpose: -100 }, data: pcm8(8) },
      ],
    }),
  );
  const sample = p.samples[0];
  assert.equal(p.instruments[1].root, 72);
  assert.equal(sample.rate, medSampleTuning(-24).rate);
  assert.equal(p.instruments[1].loopStart, 2 / sample.rate);
  assert.equal(p.instruments[2].root, 48);
  // The project file accepts every imported rate.
  const back = decodeProject(encodeProject(validateProject(p)));
  assert.deepEqual(back.samples.map((s) => s.rate), p.samples.map((s) => s.rate));
});

test('importMED refuses damaged structure with the message for each fault', () => {
  const blocks = [{ tracks: 1, rows: 1, cells: [] }];
  const cases = [
    [() => { const b = buildMMD({}); b[3] = 0x43; return b; }, MED_ERRORS.tag],
    [() => Uint8Array.from([0x4d, 0x45, 0x44, 0x04, 0]), MED_ERRORS.tag],
    [() => buildMMD({}).subarray(0, 51), TRUNC],
    [() => buildMMD({ song: 0 }), MED_ERRORS.tables],
    [() => buildMMD({ blockArrayZero: true }), MED_ERRORS.tables],
    [() => buildMMD({ song: 100000 }), TRUNC],
    [() => buildMMD({ blocks: [] }), MED_ERRORS.size],
    [() => buildMMD({ blocks: Array.from({ length: 257 }, () => ({ tracks: 1, rows: 1, cells: [] })) }), MED_ERRORS.size],
    [() => buildMMD({ order: [] }), MED_ERRORS.order],
    [() => { const b = buildMMD({}); b[52 + 506] = 1; b[52 + 507] = 1; return b; }, MED_ERRORS.order],
    [() => buildMMD({ order: [1] }), MED_ERRORS.blockNumber],
    [() => { const b = buildMMD({ version: 2 }); b.fill(0, 52 + 508, 52 + 512); return b; }, MED_ERRORS.sections],
    [() => { const b = buildMMD({ version: 2 }); b[52 + 523] = 0; return b; }, MED_ERRORS.sections],
    [() => buildMMD({ version: 2, sectionCount: 1025 }), MED_ERRORS.sections],
    [() => buildMMD({ version: 3, sequences: [[0]], sections: [0, 1] }), MED_ERRORS.section],
    [() => buildMMD({ version: 2, sequences: [new Array(1025).fill(0)] }), MED_ERRORS.orderLength],
    [() => buildMMD({ version: 2, sequences: [new Array(600).fill(0)], sectionCount: 2 }), MED_ERRORS.orderLength],
    [() => buildMMD({ version: 2, sequences: [[0x8000]] }), MED_ERRORS.blockNumber],
    [() => buildMMD({ blocks: [{ zero: true, tracks: 1, rows: 1, cells: [] }] }), MED_ERRORS.block],
    [() => buildMMD({ blocks, samples: [{ data: { bytes: [1, 2, 3], type: 16 } }] }), MED_ERRORS.sampleLength],
  ];
  for (const [make, message] of cases) {
    assert.throws(() => importMED(make()), { message }, make.toString().slice(6, 90));
  }
});

test('damaged or oversized parts are clamped or left out with a warning that counts them', () => {
  const blocks = [{ tracks: 1, rows: 1, cells: [] }];
  const cases = [
    // [what, file, warning, check]
    ['64 samples: the song record holds settings for 63', buildMMD({ samples: Array.from({ length: 64 }, () => ({})) }),
      MED_LOSSES.samples(64), (p) => assert.equal(p.instruments.length, 64)],
    ['a block of 0 tracks', buildMMD({ blocks: [{ tracks: 0, rows: 1, cells: [] }] }),
      MED_LOSSES.blocks(1), (p) => assert.equal(p.channels.length, 1)],
    ['a block of 65 tracks keeps 64', buildMMD({ version: 1, blocks: [{ tracks: 65, rows: 1, cells: [] }] }),
      MED_LOSSES.blocks(1), (p) => assert.equal(p.channels.length, 64)],
    ['a block of 3201 rows keeps 3200', buildMMD({ version: 1, blocks: [{ tracks: 1, rows: 3201, cells: [] }] }),
      MED_LOSSES.blocks(1), (p) => assert.equal(p.patterns[0].rows, 3200)],
    ['block cells outside the file', buildMMD({ version: 1, blocks: [{ tracks: 4, rows: 2, cells: [], pointer: 2000000 }] }),
      MED_LOSSES.damaged(1), (p) => assert.equal(p.patterns.length, 1)],
    ['sample data outside the file', buildMMD({ blocks, samples: [{ data: { bytes: [1, 2], length: 8000000 } }] }),
      MED_LOSSES.damaged(1), (p) => assert.equal(p.samples.length, 0)],
    ['a stereo sample missing its right channel', buildMMD({ blocks, samples: [{ data: { bytes: [1, 2], length: 2, type: 32 } }] }),
      MED_LOSSES.damaged(1), (p) => assert.equal(p.instruments[1].sampleId, null)],
    ['an order entry naming no block', buildMMD({ order: [0, 5, 0] }),
      MED_LOSSES.orderEntries(1), (p) => assert.deepEqual(p.order, [0, 0])],
  ];
  for (const [what, bytes, warning, check] of cases) {
    const p = validateProject(importMED(bytes));
    assert.ok(p.warnings.includes(warning), `${what}: ${p.warnings.join(' | ')}`);
    check(p);
  }
});

// Every block pointer of the file made to point at block 0.
function sharedBlocks(count, tracks, rows) {
  const blocks = [{ tracks, rows, cells: [] }, ...Array.from({ length: count - 1 }, () => ({ tracks, rows, cells: [], zero: true }))];
  const bytes = buildMMD({ version: 1, blocks });
  const view = new DataView(bytes.buffer);
  const arr = view.getUint32(16);
  for (let j = 1; j < count; j++) view.setUint32(arr + 4 * j, view.getUint32(arr));
  return bytes;
}

test('blocks that share their data cannot make the import build an oversized Project', () => {
  // 256 blocks of 3200 rows × 64 tracks in an 800 kB file: 52 million cells.
  assert.throws(() => importMED(sharedBlocks(256, 64, 3200)), { code: 'tooManyCells' });
  assert.throws(() => importMED(sharedBlocks(51, 64, 625)), { code: 'tooManyCells' });
  // Exactly at the limit still imports: 50 blocks × 625 rows × 64 tracks = 2000000 cells.
  assert.equal(importMED(sharedBlocks(50, 64, 625)).patterns.length, 50);
});

test('real MED files import with the reference block count, song name and channels', { timeout: 120000 }, (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const files = dataFiles('med');
  let imported = 0, refused = 0, matched = 0, opened = 0;
  const notes = [];
  for (const f of files) {
    const o = f.oracle;
    const mmd = /^MMD[0-3]$/.test(o.layout);
    let p;
    try {
      p = importMED(f.bytes, f.name);
    } catch (e) {
      refused++;
      assert.ok(MED_MESSAGES.includes(e.message), `${f.name}: unexpected failure ${e.stack}`);
      if (!mmd) {
        assert.equal(e.message, MED_MESSAGES[1], f.name + ' (older MED or packed MMDC)');
      } else {
        assert.ok(f.malformed_source, `${f.name}: a well-formed MMD file was refused: ${e.message}`);
      }
      if (mmd && o.libopenmpt.opened) notes.push(`${f.name}: refused (${e.message}), libopenmpt opens it`);
      continue;
    }
    imported++;
    assert.ok(mmd, f.name);
    const h = o.header;
    assert.equal(p.patterns.length, h.numblocks, f.name);
    assert.deepEqual(p.patterns.map((x) => x.rows), h.block_lines, f.name);
    // Blocks past the editor's 64 tracks keep their first 64; a song
    // without samples still gets its first instrument slot.
    assert.equal(p.channels.length, Math.max(1, Math.min(64, Math.max(...h.block_tracks))), f.name + ': channels = widest block');
    assert.equal(p.instruments.length, Math.max(2, Math.min(63, h.numsamples) + 1), f.name);
    // Entries naming a block that does not exist are left out of the order.
    if (h.playseq) assert.deepEqual(p.order, h.playseq.slice(0, h.songlen).filter((o) => o < h.numblocks), f.name);
    assert.equal(p.title, h.songname || f.name, f.name);
    assert.equal(p.warnings.at(-1), W.closing);
    const back = decodeProject(encodeProject(validateProject(p)));
    assert.equal(back.patterns.length, p.patterns.length, f.name + ' survives the project file');
    // A damaged file that opened with parts left out is not compared with
    // another reader's choices about the same damage.
    if (!o.libopenmpt.opened || hasLoss(p.warnings, MED_LOSSES)) continue;
    opened++;
    const s = o.summary;
    assert.equal(p.patterns.length, s.num_patterns, f.name + ' block count');
    assert.equal(p.title, s.title || f.name, f.name + ' song name');
    assert.deepEqual(p.order, o.libopenmpt.orders.filter((k) => k < h.numblocks), f.name + ' order');
    if (p.channels.length === s.channels) matched++;
    else notes.push(`${f.name}: ${p.channels.length} channels from its widest block, libopenmpt reports ${s.channels}`);
  }
  for (const n of notes) t.diagnostic(n);
  t.diagnostic(`${files.length} MED files: ${imported} imported, ${refused} refused; ${opened} imported files open in libopenmpt, ${matched} of them with the same channel count`);
});

// MED commands that change when lines play, none of which the editor plays:
// secondary tempo (09), position jump (0B), tempo, block break and stop (0F00,
// 0F01–0FF0, 0FFE), loop (16), line break (1D) and block delay (1E).
function medTimingCommands(p) {
  const found = new Set();
  for (const pi of new Set(p.order)) {
    for (const row of p.patterns[pi].cells) {
      for (const c of row) {
        if (!c || !c.medCommand) continue;
        const cmd = parseInt(c.medCommand.slice(0, 2), 16);
        const value = parseInt(c.medCommand.slice(2), 16);
        if ([0x09, 0x0b, 0x16, 0x1d, 0x1e].includes(cmd) || (cmd === 0x0f && (value <= 0xf0 || value === 0xfe))) {
          found.add(c.medCommand.slice(0, 2) + (cmd === 0x0f ? (value === 0 ? '00' : value === 0xfe ? 'FE' : 'xx') : 'xx'));
        }
      }
    }
  }
  return [...found].sort();
}

test('real MED songs last as long in the timeline as in libopenmpt', { timeout: 120000 }, async (t) => {
  if (!hasData) return t.skip(NO_DATA);
  const table = [];
  let within = 0;
  for (const f of dataFiles('med')) {
    const lib = f.oracle.summary.duration_seconds;
    if (!f.oracle.libopenmpt.opened || !(lib > 0)) continue;
    let p;
    try {
      p = importMED(f.bytes, f.name);
    } catch {
      continue;
    }
    // A damaged song that opened with counted losses is not timed against
    // another reader's way with the same damage.
    if (hasLoss(p.warnings, MED_LOSSES)) continue;
    const ours = makeTimeline(validateProject(p)).duration;
    const now = (await openmptRead(f.bytes)).duration;
    const off = ours / lib - 1;
    const reason = medTimingCommands(p);
    const line = `${f.name}: ours ${ours.toFixed(2)} s, libopenmpt ${lib.toFixed(2)} s (current build ${now.toFixed(2)} s), ${(off * 100).toFixed(1)} %`;
    if (Math.abs(off) <= 0.02) {
      within++;
      table.push(line);
    } else {
      // Only a song whose timing rests on MED commands the editor does not play may differ.
      assert.ok(reason.length, `${line}, with no MED timing command to explain it`);
      table.push(`${line}; uses ${reason.join(' ')}`);
    }
  }
  for (const line of table) t.diagnostic(line);
  t.diagnostic(`${within} of ${table.length} MED songs within 2 %`);
  assert.ok(within >= 5);
});
