// The piano roll on the page: the current track of the current pattern as
// note blocks over a pitch-by-row grid. With EDIT ON a press draws a note and
// dragging to the right lengthens it; Alt + press empties the row. With EDIT
// OFF a press only moves the cursor row. The move mode (its button, or Shift
// held during the press) turns a press into moving: a note's body drags it in
// time and pitch, its end drags its length, empty space draws a box that
// selects notes, and Delete or the delete button removes the selection. The
// roll keeps no pattern data: it reads and writes the current pattern's cells.
import { RANGES, clamp, noteName, setCell } from '../model.js';
import {
  state, commit, currentPattern, editing, emit, fitCanvas, frameDraw, hook, observeSize, on,
  amend, remember, renderAll, requireEdit, safe,
} from './shell.js';
import { el } from './ui.js';
import { announce } from './access.js';
import { CONTENT_H, HIGH, LANE_H, LOW, MARGIN, ROW_W, contentWidth, drawRoll, rollPoint } from './piano-draw.js';
import { clampShift, noteAt, notesInBox, onNoteEnd } from './piano-move.js';

export const TEXT = {
  hint: 'Valitun raidan nuotit. EDIT ON: piirrä nuotti vetämällä oikealle; Alt + napsautus poistaa. EDIT OFF: kosketus vain valitsee ja vierittää.',
  moveHint: 'Siirrä (tai Shift pohjassa): vedä nuottia ajassa ja sävelkorkeudessa, sen viimeisestä rivistä pituutta; tyhjästä vetäminen valitsee laatikolla. Delete tai Poista poistaa valitut.',
  canvasLabel: 'Pianorulla. Nuolet siirtävät kohdistinta riveillä ja sävelkorkeuksissa, Enter lisää tai poistaa nuotin, Shift + vasen tai oikea nuoli muuttaa sen pituutta.',
  move: 'Siirrä',
  moveTitle: 'Siirtotila: siirrä, pidennä ja valitse nuotteja (Shift pohjassa)',
  remove: 'Poista',
  removeTitle: 'Poista valitut nuotit (Delete)',
  noNote: 'ei nuottia',
  note: 'nuotti',
  from: 'riviltä',
  length: 'kesto',
};

let scroller;
let spacer;
let canvas;
let spacerW = -1;

// The drag in progress: null, or the row and note where the press began,
// with the pattern and track it writes to (kept, so that a cursor moved by
// the keys during the drag cannot redirect it).
let pianoDrag = null;

// The move mode's gesture in progress, or null:
//   { kind: 'move' | 'length', pi, ci, row, note, column, picks, covered, taken }
//   { kind: 'box', pi, ci, box: { r0, r1, n0, n1 } }
// `column` is the track's cells as they stood at the press, `picks` the
// notes being moved ({ row, cell } as they were), `covered` the rows the
// last placement wrote, `last` the shift it placed, `taken` whether the
// gesture has its undo step yet.
let moveDrag = null;
let moveMode = false;
// The selected notes: their start rows on one track of one pattern.
let picked = { pi: -1, ci: -1, rows: new Set() };
let moveButton;
let removeButton;

function buildView() {
  canvas = el('canvas', { id: 'pianoCanvas', tabindex: '0', role: 'application', 'aria-label': TEXT.canvasLabel });
  spacer = el('div', { id: 'pianoSpacer' }, [canvas]);
  spacer.style.height = CONTENT_H + 'px';
  scroller = el('div', { id: 'pianoScroller' }, [spacer]);
  const hint = el('p', { class: 'piano-hint muted small', text: TEXT.hint });
  moveButton = el('button', { id: 'pianoMove', type: 'button', 'aria-pressed': 'false', title: TEXT.moveTitle, text: TEXT.move });
  removeButton = el('button', { id: 'pianoDelete', type: 'button', title: TEXT.removeTitle, text: TEXT.remove, disabled: '' });
  const tools = el('div', { class: 'piano-tools' }, [
    moveButton, removeButton, el('span', { class: 'muted small', text: TEXT.moveHint }),
  ]);
  document.querySelector('[data-panel="piano"]').append(hint, tools, scroller);
}

// The selection as it applies to what the roll shows now: another pattern
// or track has none.
function selectedRows() {
  return picked.pi === state.pi && picked.ci === state.ci ? picked.rows : null;
}

function select(rows, pi = state.pi, ci = state.ci) {
  picked = { pi, ci, rows: new Set(rows) };
  if (removeButton) removeButton.disabled = !picked.rows.size;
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
    selected: selectedRows(), box: moveDrag && moveDrag.kind === 'box' ? moveDrag.box : null,
    cursor: document.activeElement === canvas ? { row: Math.min(state.ri, pat.rows - 1), note: keyPitch } : null,
  });
}

export function pianoPoint(e) {
  const r = canvas.getBoundingClientRect();
  return rollPoint(e.clientX - r.left, e.clientY - r.top, scroller.scrollLeft, scroller.scrollTop, currentPattern().rows);
}

// How far into its row the pointer stands (0..1), for telling a note's end
// from its body.
function rowPart(e) {
  const x = e.clientX - canvas.getBoundingClientRect().left + scroller.scrollLeft - MARGIN;
  return x / ROW_W - Math.floor(x / ROW_W);
}

function setMoveMode(on) {
  moveMode = !!on;
  moveButton.setAttribute('aria-pressed', String(moveMode));
  canvas.classList.toggle('moving', moveMode);
}

// A move-mode press: a note's body or end starts a move or a length drag
// of the selection (the pressed note alone when it was not selected);
// empty space starts a box.
function pressMove(e, row, note) {
  const pat = currentPattern();
  const { pi, ci } = state;
  const start = noteAt(pat, ci, row, note);
  if (start < 0) {
    select([]);
    moveDrag = { kind: 'box', pi, ci, box: { r0: row, r1: row, n0: note, n1: note } };
  } else {
    const rows = selectedRows();
    if (!rows || !rows.has(start)) select([start]);
    const column = pat.cells.map((cells) => cells[ci] || null);
    const picks = [...picked.rows].filter((r) => column[r]).map((r) => ({ row: r, cell: column[r] }));
    const kind = onNoteEnd(column[start], start, row, rowPart(e)) ? 'length' : 'move';
    moveDrag = { kind, pi, ci, row, note, column, picks, covered: [], taken: false, last: { dr: 0, dn: 0 } };
  }
  canvas.setPointerCapture(e.pointerId);
  drawPiano();
}

// Puts the picked notes `dr` rows and `dn` semitones from where they stood
// at the press (a length drag: `dr` rows longer), over the column as it
// stood: what the last placement covered is put back first, so a drag that
// passes over other notes leaves them as they were.
function placeMove(drag, dr, dn) {
  const { pi, ci, column, picks } = drag;
  if (!drag.taken) {
    // The first change of the gesture takes its one undo step.
    remember();
    drag.taken = true;
  }
  for (const r of drag.covered) setCell(state.p, pi, r, ci, column[r]);
  const covered = [];
  if (drag.kind === 'length') {
    for (const { row, cell } of picks) {
      setCell(state.p, pi, row, ci, { ...cell, d: clamp(Math.max(1, Math.round((cell.d || 1) + dr)), ...RANGES.cellLength) });
      covered.push(row);
    }
  } else {
    for (const { row } of picks) {
      setCell(state.p, pi, row, ci, null);
      covered.push(row);
    }
    for (const { row, cell } of picks) {
      setCell(state.p, pi, row + dr, ci, { ...cell, n: cell.n + dn });
      covered.push(row + dr);
    }
    select(picks.map(({ row }) => row + dr), pi, ci);
  }
  drag.covered = covered;
}

function moveMoveDrag(e) {
  const { row, note } = pianoPoint(e);
  const drag = moveDrag;
  if (drag.kind === 'box') {
    if (drag.box.r1 === row && drag.box.n1 === note) return;
    drag.box.r1 = row;
    drag.box.n1 = note;
    drawPiano();
    return;
  }
  const pat = state.p.patterns[drag.pi];
  if (!pat) return;
  let dr = row - drag.row;
  let dn = note - drag.note;
  if (drag.kind === 'move') ({ dr, dn } = clampShift(drag.picks, dr, dn, pat.rows));
  else dn = 0;
  if (drag.last.dr === dr && drag.last.dn === dn) return;
  drag.last = { dr, dn };
  placeMove(drag, dr, dn);
  drawPiano();
}

function releaseMove() {
  const drag = moveDrag;
  moveDrag = null;
  if (drag.kind === 'box') {
    const pat = state.p.patterns[drag.pi];
    if (pat) select(notesInBox(pat, drag.ci, drag.box), drag.pi, drag.ci);
    drawPiano();
    return;
  }
  if (!drag.taken) return;
  amend();
  renderAll();
}

// Removes the selected notes in one undo step.
export function deletePianoSelection() {
  const rows = selectedRows();
  if (!rows || !rows.size || !requireEdit()) return;
  const { pi, ci } = state;
  commit((p) => {
    for (const r of rows) if (r < p.patterns[pi].rows) setCell(p, pi, r, ci, null);
  });
  select([]);
  drawPiano();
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
  if (moveMode || e.shiftKey) {
    pressMove(e, row, note);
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
  if (moveDrag) {
    moveMoveDrag(e);
    return;
  }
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
  if (moveDrag) {
    releaseMove();
    return;
  }
  if (!pianoDrag) return;
  pianoDrag = null;
  // The press took the undo step; the release only marks and saves.
  amend();
  renderAll();
}

// EDIT OFF or a replaced project: the note stays as drawn so far
// and is saved with the next change.
function abandon() {
  pianoDrag = null;
  if (moveDrag && moveDrag.taken) amend();
  moveDrag = null;
}

// Delete and Backspace remove the roll's selection while the roll is shown
// and holds one; this listener runs in the capture phase, before the
// tracker's global key handler, which would otherwise empty the tracker's area.
function onKey(e) {
  if (e.key !== 'Delete' && e.key !== 'Backspace') return;
  if (e.ctrlKey || e.metaKey || e.altKey || state.view !== 'piano') return;
  const rows = selectedRows();
  if (!rows || !rows.size) return;
  const t = e.target;
  if ((t && t.closest && t.closest('input, textarea, select, [contenteditable]')) || document.querySelector('dialog[open]')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  deletePianoSelection();
}

// ---- the keyboard's cursor ------------------------------------------------------------

// The pitch under the keyboard's cursor; its row is the editing cursor's row,
// which the tracker shares.
let keyPitch = 60;

// What a screen reader says of the cursor's place, e.g. "Rivi 4, C-4, nuotti,
// kesto 2" or "Rivi 5, C-4, nuotti riviltä 4, kesto 2".
function rollSpeech(pattern, ci, row, note) {
  const start = noteAt(pattern, ci, row, note);
  const head = `Rivi ${row}, ${noteName(note)}`;
  if (start < 0) return `${head}, ${TEXT.noNote}`;
  const d = String(pattern.cells[start][ci].d || 1).replace('.', ',');
  return start === row ? `${head}, ${TEXT.note}, ${TEXT.length} ${d}` : `${head}, ${TEXT.note} ${TEXT.from} ${start}, ${TEXT.length} ${d}`;
}

function speakRoll() {
  announce(rollSpeech(currentPattern(), state.ci, state.ri, keyPitch));
}

// Scrolls the roll so that the cursor's cell is in sight.
function showKeyCursor() {
  const x = MARGIN + state.ri * ROW_W;
  const y = (HIGH - keyPitch) * LANE_H;
  if (x < scroller.scrollLeft + MARGIN) scroller.scrollLeft = Math.max(0, x - MARGIN);
  else if (x + ROW_W > scroller.scrollLeft + scroller.clientWidth) scroller.scrollLeft = x + ROW_W - scroller.clientWidth;
  if (y < scroller.scrollTop) scroller.scrollTop = y;
  else if (y + LANE_H > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = y + LANE_H - scroller.clientHeight;
}

// Enter: the note under the cursor goes, or a new one-row note comes.
function toggleKeyNote() {
  if (!requireEdit()) return;
  const row = state.ri;
  const start = noteAt(currentPattern(), state.ci, row, keyPitch);
  commit((p) => setCell(p, state.pi, start < 0 ? row : start, state.ci, start < 0 ? { n: keyPitch, i: state.ii, v: 48, d: 1 } : null));
}

// Shift + left or right: the note under the cursor one row shorter or longer.
function lengthenKeyNote(by) {
  const start = noteAt(currentPattern(), state.ci, state.ri, keyPitch);
  if (start < 0 || !requireEdit()) return;
  const cell = currentPattern().cells[start][state.ci];
  const d = clamp(Math.max(1, Math.round((cell.d || 1) + by)), ...RANGES.cellLength);
  if (d !== cell.d) commit((p) => setCell(p, state.pi, start, state.ci, { ...cell, d }));
}

function onCanvasKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const rows = currentPattern().rows;
  if (e.shiftKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) lengthenKeyNote(e.key === 'ArrowLeft' ? -1 : 1);
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    state.ri = clamp(state.ri + (e.key === 'ArrowLeft' ? -1 : 1), 0, rows - 1);
    state.selection = null;
    emit('cursorMoved');
    hook('drawTracker');
  } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') keyPitch = clamp(keyPitch + (e.key === 'ArrowUp' ? 1 : -1), LOW, HIGH);
  else if (e.key === 'Enter') toggleKeyNote();
  else return;
  // The tracker's keys on the page would move its own cursor too.
  e.preventDefault();
  e.stopPropagation();
  showKeyCursor();
  drawPiano();
  speakRoll();
}

function bind() {
  buildView();
  canvas.addEventListener('keydown', safe(onCanvasKey));
  canvas.addEventListener('focus', () => drawPiano());
  canvas.addEventListener('blur', () => drawPiano());
  observeSize(scroller);
  scroller.addEventListener('scroll', frameDraw(drawPiano), { passive: true });
  canvas.addEventListener('pointerdown', safe(press));
  canvas.addEventListener('pointermove', safe(move));
  canvas.addEventListener('pointerup', safe(release));
  canvas.addEventListener('pointercancel', safe(release));
  moveButton.addEventListener('click', () => setMoveMode(!moveMode));
  removeButton.addEventListener('click', safe(deletePianoSelection));
  window.addEventListener('keydown', safe(onKey), true);
}

export const pianoView = {
  name: 'piano',
  panel: 'piano',
  bind,
  draw: drawPiano,
  operations: { drawPiano, deletePianoSelection },
};
on('editOff', abandon);
on('projectReplacing', () => {
  abandon();
  select([], -1, -1);
});
