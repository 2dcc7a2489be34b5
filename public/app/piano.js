// The piano roll on the page: the current track of the current pattern as
// note blocks over a pitch-by-row grid. With EDIT ON a press draws a note and
// dragging to the right lengthens it; Alt + press empties the row. With EDIT
// OFF a press only moves the cursor row. The roll keeps no pattern data: it
// reads and writes the current pattern's cells.
import { setCell } from '../model.js';
import {
  state, commit, currentPattern, editing, emit, fitCanvas, frameDraw, hook, observeSize, on,
  amend, remember, renderAll, safe,
} from './shell.js';
import { el } from './ui.js';
import { CONTENT_H, contentWidth, drawRoll, rollPoint } from './piano-draw.js';

export const TEXT = {
  hint: 'Valitun raidan nuotit. EDIT ON: piirrä nuotti vetämällä oikealle; Alt + napsautus poistaa. EDIT OFF: kosketus vain valitsee ja vierittää.',
  canvasLabel: 'Pianorulla',
};

let scroller;
let spacer;
let canvas;
let spacerW = -1;

// The drag in progress: null, or the row and note where the press began,
// with the pattern and track it writes to (kept, so that a cursor moved by
// the keys during the drag cannot redirect it).
let pianoDrag = null;

function buildView() {
  canvas = el('canvas', { id: 'pianoCanvas', 'aria-label': TEXT.canvasLabel });
  spacer = el('div', { id: 'pianoSpacer' }, [canvas]);
  spacer.style.height = CONTENT_H + 'px';
  scroller = el('div', { id: 'pianoScroller' }, [spacer]);
  const hint = el('p', { class: 'piano-hint muted small', text: TEXT.hint });
  document.querySelector('[data-panel="piano"]').append(hint, scroller);
}

export function drawPiano() {
  if (state.view !== 'piano' || !scroller) return;
  const w = scroller.clientWidth;
  const h = scroller.clientHeight;
  if (!w) return;
  const pat = currentPattern();
  // Writing the spacer's size costs a layout, so only when it changes.
  const sw = contentWidth(w, pat.rows);
  if (sw !== spacerW) {
    spacer.style.width = sw + 'px';
    spacerW = sw;
  }
  drawRoll({
    ctx: fitCanvas(canvas, w, h), width: w, height: h, sx: scroller.scrollLeft, sy: scroller.scrollTop,
    pattern: pat, ci: state.ci, ri: state.ri, lpb: state.p.lpb,
  });
}

export function pianoPoint(e) {
  const r = canvas.getBoundingClientRect();
  return rollPoint(e.clientX - r.left, e.clientY - r.top, scroller.scrollLeft, scroller.scrollTop, currentPattern().rows);
}

function press(e) {
  if (e.button !== undefined && e.button > 0) return;
  const { row, note } = pianoPoint(e);
  // The cursor moves to the pressed row on the current track; the tracker
  // and the selection line follow.
  state.ri = row;
  state.selection = null;
  emit('cursorMoved');
  hook('drawTracker');
  if (!editing()) {
    drawPiano();
    return;
  }
  if (e.altKey) {
    commit((p) => setCell(p, state.pi, row, state.ci, null));
    return;
  }
  // One undo step for the whole gesture: the snapshot is taken now and the
  // moves write into the project directly, redrawing only the roll.
  remember();
  pianoDrag = { row, note, pi: state.pi, ci: state.ci };
  setCell(state.p, state.pi, row, state.ci, { n: note, i: state.ii, v: 48, d: 1 });
  canvas.setPointerCapture(e.pointerId);
  drawPiano();
}

function move(e) {
  if (!pianoDrag) return;
  const { row } = pianoPoint(e);
  const d = Math.max(1, row - pianoDrag.row + 1);
  const { pi, ci } = pianoDrag;
  const pat = state.p.patterns[pi];
  const cell = pat && pat.cells[pianoDrag.row] && pat.cells[pianoDrag.row][ci];
  // An undo during the drag may have taken the drawn note away.
  if (!cell || cell.d === d) return;
  setCell(state.p, pi, pianoDrag.row, ci, { ...cell, d });
  drawPiano();
}

// A cancelled pointer (the platform took the touch over for scrolling) ends
// the drag like a release: the note drawn so far stays and is saved.
function release() {
  if (!pianoDrag) return;
  pianoDrag = null;
  // The press took the undo step; the release only marks and saves.
  amend(() => {});
  renderAll();
}

// EDIT OFF or a replaced project: the note stays as drawn so far
// and is saved with the next change.
function abandon() {
  pianoDrag = null;
}

function bind() {
  buildView();
  observeSize(scroller);
  scroller.addEventListener('scroll', frameDraw(drawPiano), { passive: true });
  canvas.addEventListener('pointerdown', safe(press));
  canvas.addEventListener('pointermove', safe(move));
  canvas.addEventListener('pointerup', safe(release));
  canvas.addEventListener('pointercancel', safe(release));
}

export const pianoView = {
  name: 'piano',
  panel: 'piano',
  bind,
  draw: drawPiano,
  operations: { drawPiano },
};
on('editOff', abandon);
on('projectReplacing', abandon);
