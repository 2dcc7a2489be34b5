// The one road by which a change enters the project (`commit`), the undo and
// redo lists, and rollback. Snapshots share every pattern row a change does
// not write (see model/history.js), so a step costs the rows it touches, not
// the song.
import * as model from '../model.js';
import { state } from './state.js';
import { report } from './ui.js';
import { renderAll, lightRedraw } from './render.js';
import { scheduleSave } from './autosave.js';
import { stopAll } from './transport.js';

export const UNDO_LIMIT = 24;

// Pushes an undo step. Returns the entry dropped off the far end, if any,
// so that a failed commit can put the history back as it was.
export function remember() {
  state.undo.push(model.historySnapshot(state.p));
  const dropped = state.undo.length > UNDO_LIMIT ? state.undo.shift() : undefined;
  state.redo = [];
  state.dirty = true;
  return dropped;
}

export function commit(fn, { full = true, stop = false } = {}) {
  if (stop) stopAll();
  const dropped = remember();
  const before = state.undo[state.undo.length - 1];
  try {
    fn(state.p);
    if (full) renderAll();
    else lightRedraw();
  } catch (e) {
    state.undo.pop();
    if (dropped) state.undo.unshift(dropped);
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
  renderAll();
  scheduleSave();
}
