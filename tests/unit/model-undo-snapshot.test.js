// Undo snapshots share every pattern row that a change leaves alone, and the
// sharing can never rewrite history: shared rows are frozen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  emptyProject, addChannel, pattern, resizePattern, encodeProject,
  historySnapshot, editPattern, editRow, setCell,
} from '../../public/model.js';

function bigProject() {
  const p = emptyProject();
  while (p.channels.length < 63) addChannel(p);
  p.patterns = [0, 1, 2].map((k) => pattern(128, 63, 'P' + k));
  p.order = [0, 1, 2];
  for (let k = 0; k < 3; k++) setCell(p, k, 5, 9, { n: 60 + k, i: 1 });
  return p;
}

test('a snapshot shares untouched patterns and rows; writing goes through a private copy', () => {
  const p = bigProject();
  const s1 = historySnapshot(p);
  assert.notEqual(s1.patterns, p.patterns, 'the pattern list itself is the snapshot\'s own');
  s1.patterns.forEach((pat, k) => assert.equal(pat, p.patterns[k]));
  assert.ok(Object.isFrozen(p.patterns[0].cells[5]) && Object.isFrozen(p.patterns[0].cells[5][9]));
  // Writing a shared row in place fails instead of changing the snapshot.
  assert.throws(() => { p.patterns[1].cells[3][0] = { n: 1 }; }, TypeError);

  editRow(p, 1, 3)[0] = { n: 50, i: 2 };
  assert.equal(s1.patterns[1].cells[3][0], null, 'the snapshot keeps the row as it was');
  assert.equal(p.patterns[1].cells[3][0].n, 50);
  assert.equal(p.patterns[1].cells[4], s1.patterns[1].cells[4], 'rows not written stay shared');

  const s2 = historySnapshot(p);
  assert.equal(s2.patterns[0], s1.patterns[0]);
  assert.equal(s2.patterns[2], s1.patterns[2]);
  assert.notEqual(s2.patterns[1], s1.patterns[1]);
  assert.equal(s2.patterns[1].cells[127], s1.patterns[1].cells[127]);
});

test('snapshots taken between edits in several patterns give back exactly each earlier state', () => {
  let p = bigProject();
  const texts = [encodeProject(p)];
  const undo = [];
  const edits = [
    (q) => setCell(q, 0, 0, 0, { n: 40, i: 1 }),
    (q) => { editRow(q, 2, 127)[62] = { n: 41, i: 3, fx: 'C20' }; },
    (q) => resizePattern(editPattern(q, 1), 64, q.channels.length),
    (q) => { editPattern(q, 0).name = 'Uusi nimi'; },
    (q) => addChannel(q, 'x'),
    (q) => setCell(q, 1, 63, 63, { n: 42 }),
  ];
  for (const edit of edits) {
    undo.push(historySnapshot(p));
    edit(p);
    texts.push(encodeProject(p));
  }
  // Walk back, keeping redo snapshots, then forward again.
  const redo = [];
  for (let k = edits.length - 1; k >= 0; k--) {
    redo.push(historySnapshot(p));
    p = undo.pop();
    assert.equal(encodeProject(p), texts[k], `undo to state ${k}`);
  }
  for (let k = 1; k <= edits.length; k++) {
    undo.push(historySnapshot(p));
    p = redo.pop();
    assert.equal(encodeProject(p), texts[k], `redo to state ${k}`);
  }
  // A restored snapshot is a live project again: it can be edited.
  setCell(p, 0, 1, 1, { n: 43 });
  assert.equal(p.patterns[0].cells[1][1].n, 43);
  assert.equal(encodeProject(undo[undo.length - 1]), texts[edits.length - 1]);
});
