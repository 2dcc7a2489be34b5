// The piano roll's move mode without the page: which note a point stands
// on, which notes a drawn box holds, and where a dragged group may go. Notes
// are the cells of one track of one pattern, named by the row they start on.
import { LOW, HIGH } from './piano-draw.js';

// Rows a note's block covers: its length rounded up, at least the row it
// starts on (a note without a length is drawn one row long).
const noteSpan = (cell) => Math.max(1, Math.ceil(cell.d || 1));

const shown = (cell) => !!cell && typeof cell.n === 'number' && cell.n >= LOW && cell.n <= HIGH;

// The start row of the shown note of pitch `note` on track `ci` whose block
// covers `row`, or -1. A long note may start far to the left, so the search
// runs back to the pattern's top; the latest start wins, as it is drawn on top.
export function noteAt(pattern, ci, row, note) {
  const cells = pattern.cells;
  for (let r = Math.min(row, cells.length - 1); r >= 0; r--) {
    const cell = cells[r] && cells[r][ci];
    if (shown(cell) && cell.n === note && row < r + noteSpan(cell)) return r;
  }
  return -1;
}

// Whether a press at `row` with `part` (0..1, how far into the row the
// pointer stands) takes the note's end rather than its body: the note's last
// row, or for a one-row note its right third (a press in the middle of a
// short note is meant to move it).
export function onNoteEnd(cell, start, row, part) {
  const span = noteSpan(cell);
  if (row !== start + span - 1) return false;
  return span > 1 || part >= 2 / 3;
}

// The start rows of the shown notes that begin inside the box (rows and
// notes both ends included, in any order).
export function notesInBox(pattern, ci, box) {
  const r0 = Math.max(0, Math.min(box.r0, box.r1));
  const r1 = Math.min(pattern.cells.length - 1, Math.max(box.r0, box.r1));
  const n0 = Math.min(box.n0, box.n1);
  const n1 = Math.max(box.n0, box.n1);
  const rows = [];
  for (let r = r0; r <= r1; r++) {
    const cell = pattern.cells[r] && pattern.cells[r][ci];
    if (shown(cell) && cell.n >= n0 && cell.n <= n1) rows.push(r);
  }
  return rows;
}

// The shift a group of notes ({ row, cell }) can take of the one asked for:
// every note stays inside the pattern's rows and the roll's notes, so a drag
// against an edge stops the whole group there instead of squeezing it.
export function clampShift(picks, dr, dn, rows) {
  let minRow = Infinity;
  let maxRow = -Infinity;
  let minNote = Infinity;
  let maxNote = -Infinity;
  for (const { row, cell } of picks) {
    if (row < minRow) minRow = row;
    if (row > maxRow) maxRow = row;
    if (cell.n < minNote) minNote = cell.n;
    if (cell.n > maxNote) maxNote = cell.n;
  }
  if (!picks.length) return { dr: 0, dn: 0 };
  return {
    dr: Math.min(Math.max(dr, -minRow), rows - 1 - maxRow),
    dn: Math.min(Math.max(dn, LOW - minNote), HIGH - maxNote),
  };
}
