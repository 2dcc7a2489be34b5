// A project handed to a worker in parts comes back whole: equal values, the
// same property order (the stored record is then the one the page would
// have written), long audio in slices, and no part carrying a whole big song.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyProject, addChannel, pattern, encodeProject, projectParts, projectAssembler } from '../../public/model.js';
import { SLICE_FRAMES, PART_ITEMS } from '../../public/model/handover.js';

function song() {
  const p = emptyProject();
  while (p.channels.length < 32) addChannel(p);
  p.patterns = [];
  p.order = [];
  for (let n = 0; n < 12; n++) {
    const pat = pattern(64, 32, 'P' + n);
    for (let r = 0; r < 64; r += 3) pat.cells[r][n] = { n: 40 + n, i: 1, v: 50, d: 1 };
    p.patterns.push(pat);
    p.order.push(n);
  }
  const long = Float32Array.from({ length: 2 * SLICE_FRAMES + 17 }, (_, i) => Math.sin(i / 9));
  p.samples.push({ id: 'pitka', name: 'Pitkä', rate: 44100, channels: [long, long.map((x) => -x)] });
  p.samples.push({ id: 'lyhyt', name: 'Lyhyt', rate: 22050, channels: [Float32Array.of(0.5, -0.25)] });
  p.transcription = Array.from({ length: PART_ITEMS + 5 }, (_, i) => ({ midi: 60 + (i % 12), start: i / 4, duration: 0.2, velocity: 0.7 }));
  p.source = { name: 'alku.mod', bytes: Uint8Array.of(1, 2, 3) };
  return p;
}

// Every part as postMessage would deliver it: cloned, its buffers moved.
function handOver(project, between = () => {}) {
  const parts = projectAssembler();
  const sent = [];
  for (const { transfer = [], ...part } of projectParts(project)) {
    sent.push(part);
    const whole = parts.add(structuredClone(part, { transfer }));
    if (whole) return { whole, sent };
    between();
  }
  throw new Error('no end part');
}

test('the parts make the same project, keys in order, audio in slices of bounded size', () => {
  const p = song();
  const { whole, sent } = handOver(p);
  assert.deepEqual(Object.keys(whole), Object.keys(p));
  assert.deepEqual(whole, p);
  assert.equal(encodeProject(whole), encodeProject(p));
  assert.ok(whole.samples[0].channels[0] instanceof Float32Array);
  const audio = sent.filter((m) => m.part === 'audio');
  assert.equal(audio.length, 6, 'two long channels in three slices each');
  assert.ok(audio.every((m) => m.data.length <= SLICE_FRAMES));
  for (const m of sent.filter((x) => x.part === 'patterns')) {
    const cells = m.list.reduce((n, pat) => n + pat.cells.length * pat.cells[0].length, 0);
    assert.ok(m.list.length === 1 || cells <= PART_ITEMS + 64 * 32, `${cells} cells in one part`);
  }
  assert.ok(sent.filter((m) => m.part === 'notes').length >= 2);
});

test('an edit during the hand-over changes no list under it', () => {
  const p = song();
  const before = encodeProject(p);
  let edits = 0;
  const { whole } = handOver(p, () => {
    if (edits++) return;
    // The user adds a pattern and a sample and cuts the notes while parts are on their way.
    p.patterns.push(pattern(64, 32, 'uusi'));
    p.samples.pop();
    p.transcription.length = 3;
  });
  assert.equal(encodeProject(whole), before);
});

test('a project without its lists, or with odd ones, still comes back as it was', () => {
  const p = { ...emptyProject(), samples: 'ei lista' };
  delete p.transcription;
  const { whole } = handOver(p);
  assert.deepEqual(whole, p);
  assert.deepEqual(Object.keys(whole), Object.keys(p));
});
