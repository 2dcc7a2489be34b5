import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyProject, pattern, channel, validateProject } from '../../public/model.js';

// A valid Project with one of everything the validator looks at.
function base() {
  const p = emptyProject();
  p.samples.push({ id: 's1', name: 'A', rate: 8000, channels: [new Float32Array([0, 0.5])] });
  p.clips.push({ id: 'c1', sampleId: 's1', beat: 4, gain: 0.5, pan: 0, mute: false });
  p.transcription.push({ midi: 60, start: 0, duration: 0.5, velocity: 0.8 });
  return p;
}

const cell = (p, c) => {
  p.patterns[0].cells[0][0] = c;
};

// [what, change to a valid Project, expected message]
const FAULTS = [
  ['version 2', (p) => { p.version = 2; }, 'Tuntematon Lumivaro-tiedosto.'],
  ['another schema', (p) => { p.schema = 'Other'; }, 'Tuntematon Lumivaro-tiedosto.'],
  ['version as text', (p) => { p.version = '1'; }, 'Tuntematon Lumivaro-tiedosto.'],
  ['65 channels', (p) => { for (let k = 8; k < 65; k++) p.channels.push(channel(k)); }, 'Virheellinen channels.'],
  ['channels not a list', (p) => { p.channels = {}; }, 'Virheellinen channels.'],
  ['channels before patterns', (p) => { p.channels = null; p.patterns = null; }, 'Virheellinen channels.'],
  ['257 patterns', (p) => { p.patterns = Array.from({ length: 257 }, () => pattern(1, 8)); }, 'Virheellinen patterns.'],
  ['129 instrument slots', (p) => { while (p.instruments.length < 129) p.instruments.push(null); }, 'Virheellinen instruments.'],
  ['1025 order entries', (p) => { p.order = new Array(1025).fill(0); }, 'Virheellinen order.'],
  ['samples missing', (p) => { delete p.samples; }, 'Virheellinen samples.'],
  ['257 clips', (p) => { p.clips = new Array(257).fill(p.clips[0]); }, 'Virheellinen clips.'],
  ['20001 notes', (p) => { p.transcription = new Array(20001).fill(p.transcription[0]); }, 'Virheellinen transcription.'],
  ['no channels', (p) => { p.channels = []; }, 'Projektista puuttuu raitoja tai blokkeja.'],
  ['no patterns', (p) => { p.patterns = []; }, 'Projektista puuttuu raitoja tai blokkeja.'],
  ['empty order', (p) => { p.order = []; }, 'Projektista puuttuu raitoja tai blokkeja.'],
  ['one instrument slot', (p) => { p.instruments = [null]; }, 'Projektista puuttuu raitoja tai blokkeja.'],
  ['instrument 1 missing', (p) => { p.instruments[1] = null; }, 'Projektista puuttuu raitoja tai blokkeja.'],
  ['channel null', (p) => { p.channels[3] = null; }, 'Virheellinen raita.'],
  ['channel a number', (p) => { p.channels[3] = 5; }, 'Virheellinen raita.'],
  ['pattern of 0 rows', (p) => { p.patterns[0] = { name: 'A', rows: 0, cells: [] }; }, 'Virheellinen blokin pituus.'],
  ['pattern of 3201 rows', (p) => { p.patterns[0] = { name: 'A', rows: 3201, cells: new Array(3201).fill(new Array(8).fill(null)) }; }, 'Virheellinen blokin pituus.'],
  ['fractional rows', (p) => { p.patterns[0].rows = 63.5; }, 'Virheellinen blokin pituus.'],
  ['cells shorter than rows', (p) => { p.patterns[0].cells.pop(); }, 'Virheellinen blokin pituus.'],
  ['pattern null', (p) => { p.patterns[0] = null; }, 'Virheellinen blokin pituus.'],
  ['row one cell short', (p) => { p.patterns[0].cells[5].pop(); }, 'Blokin raitamäärä ei täsmää.'],
  ['row not a list', (p) => { p.patterns[0].cells[5] = 'x'; }, 'Blokin raitamäärä ei täsmää.'],
  ['note 128', (p) => cell(p, { n: 128 }), 'Virheellinen nuotti.'],
  ['note -2', (p) => cell(p, { n: -2 }), 'Virheellinen nuotti.'],
  ['fractional note', (p) => cell(p, { n: 60.5 }), 'Virheellinen nuotti.'],
  ['note as text', (p) => cell(p, { n: '60' }), 'Virheellinen nuotti.'],
  ['cell that is not a record', (p) => cell(p, 7), 'Virheellinen nuotti.'],
  ['instrument equal to the count', (p) => cell(p, { n: 60, i: 13 }), 'Virheellinen instrumentti.'],
  ['instrument -1', (p) => cell(p, { i: -1 }), 'Virheellinen instrumentti.'],
  ['fx of two digits', (p) => cell(p, { fx: 'F7' }), 'Virheellinen efektikomento.'],
  ['fx not hexadecimal', (p) => cell(p, { fx: 'GGG' }), 'Virheellinen efektikomento.'],
  ['fx of five digits', (p) => cell(p, { fx: '12345' }), 'Virheellinen efektikomento.'],
  ['fx as a number', (p) => cell(p, { fx: 123 }), 'Virheellinen efektikomento.'],
  ['order past the patterns', (p) => { p.order = [0, 1]; }, 'Virheellinen soittojärjestys.'],
  ['negative order entry', (p) => { p.order = [-1]; }, 'Virheellinen soittojärjestys.'],
  ['fractional order entry', (p) => { p.order = [0.5]; }, 'Virheellinen soittojärjestys.'],
  ['unknown instrument type', (p) => { p.instruments[4].type = 'organ'; }, 'Tuntematon instrumenttityyppi.'],
  ['instrument slot a number', (p) => { p.instruments[4] = 3; }, 'Tuntematon instrumenttityyppi.'],
  ['repeated sample id', (p) => { p.samples.push({ ...p.samples[0] }); }, 'Virheellinen tai toistuva näytetunnus.'],
  ['sample id a number', (p) => { p.samples[0].id = 1; }, 'Virheellinen tai toistuva näytetunnus.'],
  ['sample null', (p) => { p.samples.push(null); }, 'Virheellinen tai toistuva näytetunnus.'],
  ['clip of a missing sample', (p) => { p.clips[0].sampleId = 's2'; }, 'Virheellinen äänileike.'],
  ['clip before 0', (p) => { p.clips[0].beat = -1; }, 'Virheellinen äänileike.'],
  ['clip past 20000 beats', (p) => { p.clips[0].beat = 20000.5; }, 'Virheellinen äänileike.'],
  ['clip beat as text', (p) => { p.clips[0].beat = '4'; }, 'Virheellinen äänileike.'],
  ['clip null', (p) => { p.clips.push(null); }, 'Virheellinen äänileike.'],
  ['note 128 in the note list', (p) => { p.transcription[0].midi = 128; }, 'Virheellinen nuotinnus.'],
  ['zero duration', (p) => { p.transcription[0].duration = 0; }, 'Virheellinen nuotinnus.'],
  ['duration past 600 s', (p) => { p.transcription[0].duration = 600.5; }, 'Virheellinen nuotinnus.'],
  ['start past 21600 s', (p) => { p.transcription[0].start = 21601; }, 'Virheellinen nuotinnus.'],
  ['start NaN', (p) => { p.transcription[0].start = NaN; }, 'Virheellinen nuotinnus.'],
];

test('faults are reported with their exact message', () => {
  for (const [what, change, message] of FAULTS) {
    const p = base();
    change(p);
    assert.throws(() => validateProject(p), { message }, what);
  }
  for (const v of [null, undefined, 'Lumivaro', 42, []]) {
    assert.throws(() => validateProject(v), { code: 'unknownFile' }, String(v));
  }
});

test('a valid Project passes and is returned as the same object', () => {
  const p = base();
  assert.equal(validateProject(p), p);
  const again = JSON.stringify(p, (k, v) => (v instanceof Float32Array ? [...v] : v));
  validateProject(p);
  assert.equal(JSON.stringify(p, (k, v) => (v instanceof Float32Array ? [...v] : v)), again, 'validation is idempotent');
});

test('64 channels and exactly 2000000 cells are accepted; one cell more is not', () => {
  const p = base();
  for (let k = 8; k < 64; k++) p.channels.push(channel(k));
  for (const row of p.patterns[0].cells) while (row.length < 64) row.push(null);
  validateProject(p);

  // Rows may share one list here: the validator only reads them.
  const grid = (channels, rows) => {
    const q = base();
    q.channels = Array.from({ length: channels }, (_, k) => channel(k));
    const row = new Array(channels).fill(null);
    q.patterns = [];
    for (let left = rows; left > 0; left -= 3200) {
      const r = Math.min(3200, left);
      q.patterns.push({ name: 'P', rows: r, cells: new Array(r).fill(row) });
    }
    return q;
  };
  validateProject(grid(4, 500000)); // 2000000 cells
  assert.throws(() => validateProject(grid(3, 666667)), { code: 'tooManyCells' }); // 2000001
});

test('scalars and texts are repaired', () => {
  const cases = [
    ['bpm', '140', 140], ['bpm', undefined, 20], ['bpm', 1000, 400], ['bpm', 97.5, 97.5],
    ['speed', 2.5, 3], ['speed', 0, 1], ['speed', 40, 31], ['lpb', 'x', 1], ['lpb', 8.4, 8],
    ['meterN', 12.6, 12], ['meterN', 3.5, 4], ['meterD', 3, 4], ['meterD', 8, 8], ['meterD', '8', 4],
    ['swing', 0.5, 0.45], ['master', -1, 0], ['reverb', 1, 0.7], ['delay', 0.9, 0.5],
    ['title', '', 'Nimetön'], ['title', undefined, 'Nimetön'], ['title', 'x'.repeat(200), 'x'.repeat(160)], ['title', 12, '12'],
    ['author', null, ''], ['author', 'y'.repeat(170), 'y'.repeat(160)],
    ['lyrics', undefined, ''], ['chords', undefined, ''], ['chords', 'z'.repeat(20001), 'z'.repeat(20000)],
  ];
  for (const [key, stored, want] of cases) {
    const p = base();
    if (stored === undefined) delete p[key];
    else p[key] = stored;
    validateProject(p);
    assert.equal(p[key], want, `${key} ${String(stored).slice(0, 12)}`);
  }
});

test('channels are rebuilt over the defaults and repaired from the stored values', () => {
  const p = base();
  p.channels[1] = { name: 'Basso', gain: 2, mute: true, route: 'midi', midiChannel: 20.4, program: 12.5, custom: 'keep' };
  p.channels[2] = { name: 'n'.repeat(90) };
  p.channels[3] = {};
  validateProject(p);
  const [c1, c2, c3] = p.channels.slice(1);
  assert.equal(c1.name, 'Basso');
  assert.equal(c1.gain, 1.5);
  assert.equal(c1.pan, -1, 'a stored channel without pan gets the lower bound');
  assert.equal(c1.cutoff, 80);
  assert.equal(c1.send, 0);
  assert.equal(c1.mute, true);
  assert.equal(c1.solo, false);
  assert.equal(c1.route, 'midi');
  assert.equal(c1.midiChannel, 15);
  assert.equal(c1.program, 13);
  assert.equal(c1.custom, 'keep');
  assert.equal(c2.name.length, 80);
  assert.equal(c3.name, 'Raita 4');
  assert.equal(c3.route, 'audio');
  assert.deepEqual(Object.keys(c3).slice(0, 10), Object.keys(channel(0)));
});

test('patterns, cells and instruments are repaired', () => {
  const p = base();
  p.patterns[0].name = '';
  const cells = p.patterns[0].cells;
  cells[0][0] = { n: -1 };
  cells[0][1] = { n: 127, i: 12, v: 70, d: 0, fx: 'f7d' };
  cells[0][2] = { i: 0, v: -3, d: 5000, fx: '1A20' };
  cells[0][3] = { fx: '' };
  cells[0][4] = { n: null, i: null, fx: null };
  cells[0][5] = 0;
  p.instruments[3] = { type: 'synth', name: '', root: 60.7, volume: 3, custom: 1 };
  p.instruments[5] = null;
  p.instruments[0] = 'not examined';
  validateProject(p);
  assert.equal(p.patterns[0].name, 'Blokki');
  assert.deepEqual(cells[0].slice(0, 6), [
    { n: -1 },
    { n: 127, i: 12, v: 64, d: 0.05, fx: 'f7d' },
    { i: 0, v: 0, d: 3200, fx: '1A20' },
    { fx: '' },
    { n: null, i: null, fx: null },
    0,
  ]);
  const ins = p.instruments[3];
  assert.equal(ins.name, 'Soitin 3');
  assert.equal(ins.root, 60.7);
  assert.equal(ins.volume, 1);
  assert.equal(ins.attack, 0.001, 'a missing value becomes the lower bound');
  assert.equal(ins.release, 0.005);
  assert.equal(ins.loopEnd, 0);
  assert.equal(ins.custom, 1);
  assert.equal(p.instruments[5], null);
  assert.equal(p.instruments[0], 'not examined');
});

test('clips, the note list and warnings are repaired', () => {
  const p = base();
  p.clips[0] = { id: 'c', sampleId: 's1', beat: 0 };
  p.clips.push({ id: 'd', sampleId: 's1', beat: 20000, gain: 9, pan: -4, mute: 1 });
  p.transcription = [
    { midi: 60, start: 0, duration: 0.5 },
    { midi: 0, start: 21600, duration: 600, velocity: 0, channel: 2, extra: 'x' },
  ];
  p.warnings = [1, null, 'a', ...new Array(150).fill('w')];
  validateProject(p);
  assert.deepEqual(p.clips[0], { id: 'c', sampleId: 's1', beat: 0, gain: 0.7, pan: 0, mute: false });
  assert.deepEqual(p.clips[1], { id: 'd', sampleId: 's1', beat: 20000, gain: 1.5, pan: -1, mute: true });
  assert.equal(p.transcription[0].velocity, 0.75);
  assert.deepEqual(p.transcription[1], { midi: 0, start: 21600, duration: 600, velocity: 0.01, channel: 2, extra: 'x' });
  assert.equal(p.warnings.length, 100);
  assert.deepEqual(p.warnings.slice(0, 3), ['1', 'null', 'a']);
  p.warnings = 'oops';
  validateProject(p);
  assert.deepEqual(p.warnings, []);
});
