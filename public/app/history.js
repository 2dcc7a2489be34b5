// The one road by which a change enters the project (`commit`, or `amend`
// for a change without an undo step), the undo and redo lists, and rollback. Snapshots share every pattern row a change does
// not write (see model/undoSnapshot.js), so a step costs the rows it touches, not
// the song.
import * as model from '../model.js';
import { state, TEXT } from './state.js';
import { report, settleStatus, frameDraw } from './ui.js';
import { renderAll, lightRedraw } from './render.js';
import { scheduleSave, AUTOSAVE_TEXT } from './autosave.js';
import { stopAll } from './transport.js';
import { on } from './registry.js';

export const UNDO_LIMIT = 24;

// Changes that can come many times a frame (a device flooding the MIDI port)
// draw once, on the next frame, instead of once each.
const redrawOnFrame = frameDraw(lightRedraw);

// Pushes an undo step. Returns the entry dropped off the far end, if any,
// so that a failed commit can put the history back as it was.
export function remember() {
  if (state.restoring) model.failWith(AUTOSAVE_TEXT, 'restoring');
  state.undo.push(model.historySnapshot(state.p));
  const dropped = state.undo.length > UNDO_LIMIT ? state.undo.shift() : undefined;
  state.redo = [];
  state.dirty = true;
  state.edits++;
  return dropped;
}

// `limits` names, for a limit this change may cross, the sentence the
// user is shown instead of the general one ({ patterns: 'Blokkiraja
// täyttyy.' }): the check stays the one of every commit, and its code stays
// 'capacity-' and the limit's key, so code can tell refusals apart. `frame`
// leaves a light redraw to the next frame.
export function commit(fn, { full = true, stop = false, limits = null, frame = false } = {}) {
  if (state.restoring) model.failWith(AUTOSAVE_TEXT, 'restoring');
  if (stop) stopAll();
  // A refused change gives back the history and the changed flag exactly as
  // they were, so an error never costs the user a redo step.
  const redo = state.redo;
  const dirty = state.dirty;
  const { pi, ci, ri, ii, oi, selection } = state;
  const dropped = remember();
  const before = state.undo[state.undo.length - 1];
  try {
    fn(state.p);
    // Limits are checked before anything is drawn or saved, so the editor
    // never holds a project that its own loader would refuse.
    model.checkCapacity(state.p, limits);
    if (full) renderAll();
    else if (frame) redrawOnFrame();
    else lightRedraw();
  } catch (e) {
    state.undo.pop();
    if (dropped) state.undo.unshift(dropped);
    state.redo = redo;
    state.dirty = dirty;
    // The change may have moved the cursor (to a new pattern, a new track);
    // a refused change leaves it where the user had it.
    Object.assign(state, { pi, ci, ri, ii, oi, selection });
    // The snapshot holds the frozen rows the change may have copied and
    // half-written, so it is the project exactly as it stood.
    state.p = before;
    try {
      renderAll();
    } catch (e2) {
      console.error(e2);
    }
    throw e;
  }
  // A change that went in ends the failure the line may still show.
  settleStatus(['failure'], TEXT.ready);
  scheduleSave();
}


// The road for a change that takes no undo step of its own: a level slider
// while it is dragged, the length of a note whose press already took the
// step. It is marked and saved as a commit is; it is not snapshotted, so
// it cannot be rolled back, and is meant for values set in place, never
// for anything that adds to a list and could cross a limit (the autosave
// still checks the limits before it writes). `redraw` draws the grids again,
// now, or on the next frame when it is 'frame'.
export function amend(fn = null, { redraw = false } = {}) {
  if (state.restoring) model.failWith(AUTOSAVE_TEXT, 'restoring');
  // Without `fn` it marks and saves what a gesture already wrote.
  if (fn) fn(state.p);
  state.dirty = true;
  state.edits++;
  if (redraw === 'frame') redrawOnFrame();
  else if (redraw) lightRedraw();
  settleStatus(['failure'], TEXT.ready);
  scheduleSave();
}

export function change(fn) {
  try {
    commit(fn);
    return true;
  } catch (e) {
    report(e);
    return false;
  }
}

export function undoAction(forward = false) {
  const source = forward ? state.redo : state.undo;
  const target = forward ? state.undo : state.redo;
  if (!source.length) return;
  stopAll();
  target.push(model.historySnapshot(state.p));
  state.p = source.pop();
  state.selection = null;
  state.dirty = true;
  state.edits++;
  renderAll();
  scheduleSave();
}

// The first undo step of a freshly opened song would freeze every pattern
// row at once (see model/undoSnapshot.js), a long pause in a big song. The
// rows are frozen a few patterns at a time between tasks after the project
// is replaced (or restored at start-up) instead, so the first edit costs
// what the later ones do.
const FREEZE_SLICE_MS = 8;
let freezing = 0;

export function freezeInSteps() {
  const run = ++freezing;
  const project = state.p;
  let k = 0;
  const step = () => {
    if (run !== freezing || state.p !== project || !Array.isArray(project.patterns)) return;
    const t0 = performance.now();
    while (k < project.patterns.length && performance.now() - t0 < FREEZE_SLICE_MS) model.freezePattern(project.patterns[k++]);
    if (k < project.patterns.length) setTimeout(step, 0);
  };
  setTimeout(step, 0);
}
on('projectReplaced', freezeInSteps);
