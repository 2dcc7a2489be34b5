import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareForMOD, exportMOD, importMOD, MOD_EXPORT_ERRORS } from '../../public/formats.js';
import { emptyProject, instrument, encodeProject, isFromTable } from '../../public/model.js';

// A four-track song whose instruments 1..n are PCM samples; `stereo` gives
// instrument 1 a two-channel sample.
function song(n = 5, { stereo = false } = {}) {
  const p = emptyProject();
  p.instruments = [null];
  p.samples = [];
  for (let k = 1; k <= n; k++) {
    const id = 's' + k;
    const left = Float32Array.from([0.5, -0.5, 0.25, 0]);
    const channels = stereo && k === 1 ? [left, Float32Array.from([0.1, 0.1, -0.25, 1])] : [left];
    p.samples.push({ id, name: 'ääni ' + k, rate: 8287.137, channels });
    const ins = instrument('Soitin ' + k, 'sample');
    ins.sampleId = id;
    p.instruments.push(ins);
  }
  return p;
}

const never = () => assert.fail('nothing here needs rendering');

test('used instruments are renumbered by first use, effects win over volumes, the project is left alone', async () => {
  const p = song(5);
  p.patterns[0].cells[0][0] = { n: 60, i: 5 };
  p.patterns[0].cells[1][1] = { n: 62, i: 2, v: 30, fx: 'C20' };
  p.patterns[0].cells[2][0] = { n: 64, i: 5, v: 20 };
  p.patterns[0].cells[3][2] = { fx: 'F06' };
  const before = encodeProject(p);
  const q = await prepareForMOD(p, never);
  assert.equal(encodeProject(p), before);
  assert.deepEqual(q.instruments.map((x) => x && x.name), [null, 'Soitin 5', 'Soitin 2']);
  const cells = q.patterns[0].cells;
  assert.deepEqual([cells[0][0], cells[1][1], cells[2][0], cells[3][2]], [
    { n: 60, i: 1 },
    { n: 62, i: 2, fx: 'C20' },
    { n: 64, i: 1, v: 20 },
    { fx: 'F06' },
  ]);
  // A song without notes still exports its first instrument.
  assert.deepEqual((await prepareForMOD(song(3), never)).instruments.map((x) => x && x.name), [null, 'Soitin 1']);
});

test('synths and drums are frozen through the renderer passed in, stereo is mixed to mono', async () => {
  const p = song(2, { stereo: true });
  p.instruments.push(instrument('Basso', 'synth', 'sawtooth'), instrument('kick', 'drum', 'kick'));
  p.patterns[0].cells[0][0] = { n: 60, i: 3 };
  p.patterns[0].cells[1][0] = { n: 60, i: 1 };
  p.patterns[0].cells[2][1] = { n: 60, i: 4 };
  const rendered = [];
  const q = await prepareForMOD(p, async (index) => {
    rendered.push(index);
    return { pcm: Float32Array.from([index / 10, -index / 10]), rate: 22050 };
  });
  assert.deepEqual(rendered, [3, 4]);
  assert.deepEqual(p.instruments.slice(3).map((x) => x.type), ['synth', 'drum'], 'the project keeps its synths');
  const sampleOf = (inst) => q.samples.find((s) => s.id === inst.sampleId);
  const [, synth, stereo, drum] = q.instruments;
  assert.deepEqual([synth.type, synth.loop, sampleOf(synth).rate, [...sampleOf(synth).channels[0]]], ['sample', false, 22050, [0.3, -0.3].map(Math.fround)]);
  assert.deepEqual([...sampleOf(drum).channels[0]], [0.4, -0.4].map(Math.fround));
  assert.equal(sampleOf(stereo).channels.length, 1);
  assert.deepEqual([...sampleOf(stereo).channels[0]], [0.3, -0.2, 0, 0.5].map(Math.fround));
  // The prepared copy is what the export takes.
  const back = importMOD(exportMOD(q), 'x.mod');
  assert.deepEqual(back.instruments.slice(1, 4).map((x) => x.name), ['Basso', 'Soitin 1', 'kick']);
});

test('what cannot be made to fit is refused with its code', async () => {
  const cases = [
    ['32 used instruments', (p) => {
      for (let k = 1; k <= 32; k++) p.patterns[0].cells[k - 1][0] = { n: 60, i: k };
    }, 'usedInstruments'],
    ['a MIDI instrument', (p) => {
      p.instruments[1] = instrument('Ulkoinen', 'midi');
      p.patterns[0].cells[0][0] = { n: 60, i: 1 };
    }, 'specialInstrument'],
    ['a MED command', (p) => {
      p.patterns[0].cells[5][1] = { n: 60, i: 1, fx: '0F03', legacyMed: true };
    }, 'medBlock', { pattern: 0, row: 5, channel: 1 }],
  ];
  for (const [label, shape, code, cell] of cases) {
    const p = song(32);
    shape(p);
    // A refused cell says where it stands, so that the editor can show it.
    await assert.rejects(prepareForMOD(p, never), (e) => e.code === code && isFromTable(MOD_EXPORT_ERRORS, e) && assert.deepEqual(e.cell, cell) === undefined, label);
  }
  // 31 used instruments, the format's own count, still fit.
  const p = song(31);
  for (let k = 1; k <= 31; k++) p.patterns[0].cells[k - 1][0] = { n: 60, i: k };
  assert.equal((await prepareForMOD(p, never)).instruments.length, 32);
});
