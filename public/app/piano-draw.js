// The piano roll without the page: its geometry, the point a pointer stands
// on, and drawing into a given 2D context. High notes are at the top and
// time runs to the right; the canvas is only the size of the visible area,
// so everything is drawn minus the scroll offsets.
import { noteName } from '../model.js';
import { canvasFont } from './fonts.js';

export const ROW_W = 24; // width of one row
export const LANE_H = 16; // height of one semitone lane
export const LOW = 36; // C-2, the lowest note shown
export const HIGH = 84; // C-6, the highest note shown
export const MARGIN = 60; // label margin before row 0
export const CONTENT_H = (HIGH - LOW + 1) * LANE_H;

export const COLORS = Object.freeze({
  blackLane: '#141b26',
  whiteLane: '#1d2735',
  label: '#8c9caf',
  beatLine: '#46556b',
  line: '#28364a',
  note: '#6bcbb5',
  cursorNote: '#e6b971',
  noteText: '#163330',
  selectedNote: '#a9b8ff',
  box: '#e6edf7',
  keyCursor: '#efb15d',
});

const FONT_PX = 10;

const BLACK = new Set([1, 3, 6, 8, 10]);
export const isBlack = (note) => BLACK.has(((note % 12) + 12) % 12);

export function contentWidth(visibleWidth, rows) {
  return Math.max(visibleWidth, MARGIN + rows * ROW_W);
}

// The row and note under a point given relative to the canvas's top-left
// corner. Presses in the label margin, right of a short pattern or past the
// lowest lane land on the nearest row and note that exist.
export function rollPoint(x, y, sx, sy, rows) {
  const row = Math.floor((x + sx - MARGIN) / ROW_W);
  const note = HIGH - Math.floor((y + sy) / LANE_H);
  return {
    row: Math.min(Math.max(row, 0), Math.max(0, rows - 1)),
    note: Math.min(Math.max(note, LOW), HIGH),
  };
}

// v: { ctx, width, height, sx, sy, pattern, ci, ri, lpb, selected, box, cursor }
// `selected` (a Set of start rows, or null) marks the move mode's chosen
// notes; `box` ({ r0, r1, n0, n1 }, or null) is the selection box being drawn;
// `cursor` ({ row, note }, or null) is the keyboard's cursor.
export function drawRoll(v) {
  const { ctx, width, height, sx, sy, pattern, ci, ri, selected = null, box = null, cursor = null } = v;
  const lpb = Math.max(1, v.lpb | 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = canvasFont(FONT_PX, 'mono');
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';

  // Lanes across the whole width; their labels stay at the left edge.
  for (let note = LOW; note <= HIGH; note++) {
    const y = (HIGH - note) * LANE_H - sy;
    ctx.fillStyle = isBlack(note) ? COLORS.blackLane : COLORS.whiteLane;
    ctx.fillRect(0, y, width, LANE_H);
    ctx.fillStyle = COLORS.label;
    ctx.fillText(noteName(note), 5, y + 11);
  }

  // Grid lines only for the visible rows: a 3200-row pattern would
  // otherwise cost thousands of strokes that land off the canvas.
  const r0 = Math.floor(sx / ROW_W);
  const r1 = Math.min(pattern.rows, Math.ceil((sx + width) / ROW_W));
  for (let row = r0; row <= r1; row++) {
    ctx.fillStyle = row % lpb === 0 ? COLORS.beatLine : COLORS.line;
    ctx.fillRect(MARGIN + row * ROW_W - sx, 0, 1, height);
  }

  // Every row is visited, since a long note that starts far to the left can
  // still reach into view; blocks wholly outside the canvas are skipped.
  const cells = pattern.cells;
  for (let row = 0; row < pattern.rows; row++) {
    const cell = cells[row] && cells[row][ci];
    if (!cell || typeof cell.n !== 'number' || cell.n < LOW || cell.n > HIGH) continue;
    const x = MARGIN + row * ROW_W - sx;
    const y = (HIGH - cell.n) * LANE_H - sy;
    const w = Math.max(4, (cell.d || 1) * ROW_W - 2);
    if (x >= width || x + 1 + w <= 0 || y >= height || y + LANE_H <= 0) continue;
    ctx.fillStyle = selected && selected.has(row) ? COLORS.selectedNote : row === ri ? COLORS.cursorNote : COLORS.note;
    ctx.fillRect(x + 1, y + 1, w, 14);
    ctx.fillStyle = COLORS.noteText;
    ctx.fillText(noteName(cell.n), x + 4, y + 12);
  }

  if (cursor) {
    ctx.strokeStyle = COLORS.keyCursor;
    ctx.lineWidth = 2;
    ctx.strokeRect(MARGIN + cursor.row * ROW_W - sx + 1, (HIGH - cursor.note) * LANE_H - sy + 1, ROW_W - 2, LANE_H - 2);
  }

  if (box) {
    const x0 = MARGIN + Math.min(box.r0, box.r1) * ROW_W - sx;
    const y0 = (HIGH - Math.max(box.n0, box.n1)) * LANE_H - sy;
    ctx.strokeStyle = COLORS.box;
    ctx.lineWidth = 1;
    ctx.strokeRect(x0 + 0.5, y0 + 0.5, (Math.abs(box.r1 - box.r0) + 1) * ROW_W - 1, (Math.abs(box.n1 - box.n0) + 1) * LANE_H - 1);
  }
}
