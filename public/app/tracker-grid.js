// The tracker grid without the page: geometry, drawing into a given 2D
// context, the note keys and the cell operations on plain records. Nothing
// here touches the document, so the page module stays a thin layer of event
// handlers around these functions.
import { CodedError, noteName, parseNote, clamp, inRange, FX_PATTERN } from '../model.js';
import { canvasFont } from './fonts.js';

export const CW = 152; // track column width
export const RH = 24; // row height
export const HEAD = 32; // frozen header height
export const GUTTER = 44; // frozen row-number gutter width

// Fixed grid colours: the grid keeps its own palette whatever the theme does.
export const COLORS = Object.freeze({
  background: '#10151e',
  beatRow: '#1c2634',
  evenRow: '#151c27',
  oddRow: '#111822',
  cursorRow: '#263f42',
  playRow: '#414a37',
  selection: '#35545a',
  selectionLine: '#6bd6bd',
  border: '#2a3546',
  note: '#8ce5cb',
  noteOff: '#efbd73',
  instrument: '#b4bbf2',
  volume: '#ebc78c',
  effect: '#91bded',
  legacyEffect: '#f29ea2',
  absent: '#46536a',
  gutter: '#171f2c',
  beatNumber: '#a7b6ca',
  rowNumber: '#60708a',
  header: '#232d3c',
  currentTrack: '#8be4cc',
  track: '#aebacf',
  corner: '#8191a8',
});

const CELL_PX = 12;
const HEAD_PX = 11;

// Two rows of the computer keyboard laid out like a piano: the lower row
// starts at the octave's C, the upper row one octave higher.
export const keyNotes = Object.freeze({
  z: 0, s: 1, x: 2, d: 3, c: 4, v: 5, g: 6, b: 7, h: 8, n: 9, j: 10, m: 11, ',': 12, l: 13, '.': 14,
  q: 12, 2: 13, w: 14, 3: 15, e: 16, r: 17, 5: 18, t: 19, 6: 20, y: 21, 7: 22, u: 23, i: 24,
});

const hex2 = (n) => Math.round(n).toString(16).toUpperCase().padStart(2, '0');

// The note a key plays at an octave, or null for a key that plays nothing.
export function keyNote(key, octave) {
  const k = String(key).toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(keyNotes, k)) return null;
  return clamp((Number(octave) + 1) * 12 + keyNotes[k], 0, 127);
}

// The selection rectangle, clamped into the pattern. Without a corner it is
// the cursor cell alone.
export function areaOf(ri, ci, corner, rows, tracks) {
  const cr = corner ? corner.r : ri;
  const cc = corner ? corner.c : ci;
  const lim = (v, n) => Math.max(0, Math.min(n - 1, v));
  return {
    r0: lim(Math.min(ri, cr), rows), r1: lim(Math.max(ri, cr), rows),
    c0: lim(Math.min(ci, cc), tracks), c1: lim(Math.max(ci, cc), tracks),
  };
}

// Row and track under a point given relative to the canvas, with the
// scroller's offsets; a negative row is the header.
export function cellAt(x, y, sx, sy) {
  return { row: Math.floor((y + sy - HEAD) / RH), track: Math.floor((x + sx - GUTTER) / CW) };
}

// New scroll offsets that show the cell (row, track) wholly between the
// frozen header and gutter and the far edges of a w × h view.
export function scrollToShow(row, track, sx, sy, w, h) {
  let top = sy;
  let left = sx;
  if (row * RH < top) top = row * RH;
  else if ((row + 1) * RH > top + h - HEAD) top = (row + 1) * RH - h + HEAD;
  if (track * CW < left) left = track * CW;
  else if ((track + 1) * CW > left + w - GUTTER) left = (track + 1) * CW - w + GUTTER;
  return { sx: Math.max(0, left), sy: Math.max(0, top) };
}

// The selection line, e.g. "00 : 016 · raita 3".
export function selectionText(pi, ri, ci, hasCorner) {
  return `${hex2(pi)} : ${String(ri).padStart(3, '0')} · raita ${ci + 1}${hasCorner ? ' · alue' : ''}`;
}

// What a screen reader says of the cell under the cursor, e.g. "Rivi 12,
// raita 3, C-4, soitin 1, voimakkuus 48": the row as the gutter numbers it,
// the track as the header does, and every number in decimal, as the cell
// dialog writes them. A selection adds its size.
export function cellSpeech(row, track, cell, area = null) {
  const parts = [`Rivi ${row}`, `raita ${track + 1}`];
  if (!cell || (cell.n == null && !(cell.i > 0) && cell.v == null && !cell.fx)) parts.push('tyhjä');
  else {
    if (cell.n != null) parts.push(noteName(cell.n));
    if (cell.i > 0) parts.push(`soitin ${cell.i}`);
    if (cell.v != null) parts.push(`voimakkuus ${Math.round(cell.v)}`);
    if (cell.d != null) parts.push(`kesto ${String(cell.d).replace('.', ',')}`);
    if (cell.fx) parts.push(`efekti ${cell.fx}`);
  }
  if (area && (area.r1 > area.r0 || area.c1 > area.c0)) {
    parts.push(`valinta ${area.r1 - area.r0 + 1} riviä × ${area.c1 - area.c0 + 1} raitaa`);
  }
  return parts.join(', ');
}

// Texts are collected by colour while the fills are drawn and written one
// colour at a time afterwards, so the context's fill colour changes a dozen
// times per frame instead of four times per cell.
const TEXT_SLOTS = [
  COLORS.note, COLORS.noteOff, COLORS.instrument, COLORS.volume, COLORS.effect,
  COLORS.legacyEffect, COLORS.absent, COLORS.beatNumber, COLORS.rowNumber,
];
const [NOTE, OFF, INST, VOL, FX, LEGACY, ABSENT, BEATNUM, ROWNUM] = TEXT_SLOTS.map((_, k) => k);
const batches = TEXT_SLOTS.map(() => []);

function put(slot, text, x, y) {
  batches[slot].push(text, x, y);
}

function flushTexts(ctx) {
  for (let k = 0; k < batches.length; k++) {
    const b = batches[k];
    if (!b.length) continue;
    ctx.fillStyle = TEXT_SLOTS[k];
    for (let j = 0; j < b.length; j += 3) ctx.fillText(b[j], b[j + 1], b[j + 2]);
    b.length = 0;
  }
}

const ROW_NUMBERS = [];
const rowNumber = (r) => ROW_NUMBERS[r] || (ROW_NUMBERS[r] = String(r).padStart(3, '0'));

// Draws the visible part of a pattern. `v` holds: ctx, width, height (CSS
// pixels of the view), sx, sy (scroll offsets), pattern, channels, lpb, ri,
// ci, area (or null), playRow (-1 when nothing of this pattern plays).
// Only the rows and columns inside the view are visited, so the cost does
// not grow with the pattern's size.
export function drawGrid(v) {
  const { ctx, width, height, sx, sy, pattern, channels, ri, ci, area } = v;
  const lpb = Math.max(1, v.lpb | 0);
  const rows = pattern.rows;
  const tracks = channels.length;
  ctx.fillStyle = COLORS.background;
  ctx.fillRect(0, 0, width, height);

  const r0 = Math.max(0, Math.floor(sy / RH));
  const r1 = Math.min(rows, Math.ceil((sy + height) / RH));
  const t0 = Math.max(0, Math.floor(sx / CW));
  const t1 = Math.min(tracks, Math.ceil((sx + width) / CW));

  ctx.font = canvasFont(CELL_PX, 'mono');
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  ctx.lineWidth = 1;

  // Cells: clipped right of the gutter and below the header.
  ctx.save();
  ctx.beginPath();
  ctx.rect(GUTTER, HEAD, Math.max(0, width - GUTTER), Math.max(0, height - HEAD));
  ctx.clip();
  for (let r = r0; r < r1; r++) {
    const y = HEAD + r * RH - sy;
    if (y < HEAD - RH) continue;
    let bg = r % lpb === 0 ? COLORS.beatRow : r % 2 === 0 ? COLORS.evenRow : COLORS.oddRow;
    if (r === ri) bg = COLORS.cursorRow;
    if (r === v.playRow) bg = COLORS.playRow;
    ctx.fillStyle = bg;
    ctx.fillRect(GUTTER, y, width - GUTTER, RH);
    const row = pattern.cells[r] || [];
    const inRows = area && r >= area.r0 && r <= area.r1;
    for (let t = t0; t < t1; t++) {
      const x = GUTTER + t * CW - sx;
      if (x + CW < GUTTER) continue;
      if (inRows && t >= area.c0 && t <= area.c1) {
        ctx.fillStyle = COLORS.selection;
        ctx.fillRect(x, y, CW - 1, RH);
        ctx.strokeStyle = COLORS.selectionLine;
        ctx.strokeRect(x + 0.5, y + 0.5, CW - 2, RH - 1);
      }
      ctx.fillStyle = COLORS.border;
      ctx.fillRect(x + CW - 1, y, 1, RH);
      cellTexts(row[t], x, y + RH / 2);
    }
  }
  flushTexts(ctx);
  ctx.restore();

  // Gutter with decimal row numbers.
  ctx.fillStyle = COLORS.gutter;
  for (let r = r0; r < r1; r++) {
    const y = HEAD + r * RH - sy;
    if (y < HEAD - RH) continue;
    ctx.fillRect(0, y, GUTTER, RH);
    put(r % lpb === 0 ? BEATNUM : ROWNUM, rowNumber(r), 8, y + RH / 2);
  }
  flushTexts(ctx);

  // Header with hexadecimal track numbers and names.
  ctx.fillStyle = COLORS.header;
  ctx.fillRect(0, 0, width, HEAD);
  ctx.font = canvasFont(HEAD_PX, 'sans');
  ctx.save();
  ctx.beginPath();
  ctx.rect(GUTTER, 0, Math.max(0, width - GUTTER), HEAD);
  ctx.clip();
  for (let t = t0; t < t1; t++) {
    const x = GUTTER + t * CW - sx;
    if (x + CW < GUTTER) continue;
    const name = String((channels[t] && channels[t].name) || '').slice(0, 17);
    ctx.fillStyle = t === ci ? COLORS.currentTrack : COLORS.track;
    ctx.fillText(`${hex2(t + 1)}  ${name}`, x + 9, HEAD / 2);
  }
  ctx.restore();

  // Corner over the gutter's head.
  ctx.fillStyle = COLORS.header;
  ctx.fillRect(0, 0, GUTTER, HEAD);
  ctx.fillStyle = COLORS.corner;
  ctx.fillText('ROW', 7, HEAD / 2);
}

const HEX2 = Array.from({ length: 256 }, (_, k) => k.toString(16).toUpperCase().padStart(2, '0'));
const hexText = (n) => (n >= 0 && n < 256 && Number.isInteger(n) ? HEX2[n] : hex2(n));

function cellTexts(cell, x, cy) {
  if (!cell) {
    put(ABSENT, '---', x + 9, cy);
    put(ABSENT, '..', x + 48, cy);
    put(ABSENT, '..', x + 73, cy);
    put(ABSENT, '...', x + 101, cy);
    return;
  }
  const { n, i, v, fx } = cell;
  if (n !== undefined && n !== null) put(n === -1 ? OFF : NOTE, noteName(n), x + 9, cy);
  else put(ABSENT, '---', x + 9, cy);
  if (i > 0) put(INST, hexText(i), x + 48, cy);
  else put(ABSENT, '..', x + 48, cy);
  if (v !== undefined && v !== null) put(VOL, hexText(Math.round(v)), x + 73, cy);
  else put(ABSENT, '..', x + 73, cy);
  if (fx !== undefined && fx !== null && fx !== '') put(cell.legacyMed ? LEGACY : FX, String(fx), x + 101, cy);
  else put(ABSENT, '...', x + 101, cy);
}

// ---- cell operations on plain records ----

const copyCell = (cell) => (cell ? { ...cell } : null);

// Deep copies of the area's cells, row by row.
export function copyArea(pattern, area) {
  const out = [];
  for (let r = area.r0; r <= area.r1; r++) {
    const line = [];
    for (let c = area.c0; c <= area.c1; c++) line.push(copyCell(pattern.cells[r][c]));
    out.push(line);
  }
  return out;
}

// Writes a clipboard with its top-left entry at (row, track); entries that
// fall outside the pattern are dropped, empty entries empty their targets.
export function pasteAt(pattern, clip, row, track, tracks) {
  for (let r = 0; r < clip.length; r++) {
    const tr = row + r;
    if (tr >= pattern.rows) break;
    for (let c = 0; c < clip[r].length; c++) {
      const tc = track + c;
      if (tc >= tracks) break;
      pattern.cells[tr][tc] = copyCell(clip[r][c]);
    }
  }
}

// Replaces every cell of the area by fn(cell).
export function mapArea(pattern, area, fn) {
  for (let r = area.r0; r <= area.r1; r++) {
    for (let c = area.c0; c <= area.c1; c++) pattern.cells[r][c] = fn(pattern.cells[r][c]);
  }
}

// Moves the cells of the area's tracks from its top row down by the area's
// height; the rows pushed past the end drop off and the opened rows are
// empty. The pattern keeps its length.
export function insertRows(pattern, area) {
  const k = area.r1 - area.r0 + 1;
  for (let r = pattern.rows - 1; r >= area.r0; r--) {
    for (let c = area.c0; c <= area.c1; c++) pattern.cells[r][c] = r - k >= area.r0 ? pattern.cells[r - k][c] : null;
  }
}

// Removes the area's rows in its tracks; the rows below move up and empty
// rows fill the end.
export function deleteRows(pattern, area) {
  const k = area.r1 - area.r0 + 1;
  for (let r = area.r0; r < pattern.rows; r++) {
    for (let c = area.c0; c <= area.c1; c++) pattern.cells[r][c] = r + k < pattern.rows ? pattern.cells[r + k][c] : null;
  }
}

// A semitone step that leaves empty cells, cells without a note and
// note-offs alone and keeps notes inside 0..127.
export function transposeCell(cell, delta) {
  if (!cell || typeof cell.n !== 'number' || cell.n < 0) return cell;
  return { ...cell, n: Math.max(0, Math.min(127, cell.n + delta)) };
}

// An octave up or down. A note the octave would carry out of 0..127 stays
// where it is: clamping it would change its pitch class, which is never what
// an octave shift means.
export function octaveCell(cell, delta) {
  if (!cell || typeof cell.n !== 'number' || cell.n < 0) return cell;
  const n = cell.n + 12 * delta;
  return n < 0 || n > 127 ? cell : { ...cell, n };
}

// Every note (not a note-off) takes the instrument `ii`.
export function instrumentCell(cell, ii) {
  if (!cell || typeof cell.n !== 'number' || cell.n < 0) return cell;
  return { ...cell, i: ii };
}

// The endpoints a track's interpolation runs between: the volumes of the
// area's first and last rows, or their effect parameters when both carry
// the same effect command; null when the track has no such pair.
function endpoints(pattern, area, c, what) {
  const a = pattern.cells[area.r0][c];
  const b = pattern.cells[area.r1][c];
  if (what === 'volume') {
    return a && b && typeof a.v === 'number' && typeof b.v === 'number' ? { from: a.v, to: b.v } : null;
  }
  const fa = a && FX_PATTERN.test(a.fx || '') ? parseInt(a.fx, 16) : null;
  const fb = b && FX_PATTERN.test(b.fx || '') ? parseInt(b.fx, 16) : null;
  if (fa === null || fb === null || fa >> 8 !== fb >> 8) return null;
  return { from: fa & 255, to: fb & 255, cmd: fa >> 8, digits: a.fx.length };
}

// Fills the rows between the area's first and last rows, track by track,
// with values on the straight line between the two ends: the volume
// (`what` 'volume'), or the effect parameter under the ends' command
// ('effect'). Empty cells on the way get the value alone; a track whose ends
// do not both hold the value is left alone. Returns how many tracks it filled.
export function interpolateArea(pattern, area, what) {
  const span = area.r1 - area.r0;
  let filled = 0;
  for (let c = area.c0; c <= area.c1; c++) {
    const ends = span >= 2 ? endpoints(pattern, area, c, what) : null;
    if (!ends) continue;
    filled++;
    for (let r = area.r0 + 1; r < area.r1; r++) {
      const value = Math.round(ends.from + ((ends.to - ends.from) * (r - area.r0)) / span);
      const cell = pattern.cells[r][c];
      pattern.cells[r][c] = what === 'volume'
        ? { ...cell, v: value }
        : { ...cell, fx: ((ends.cmd << 8) | value).toString(16).toUpperCase().padStart(ends.digits, '0') };
    }
  }
  return filled;
}

export const EFFECT_MESSAGE = 'Efekti kirjoitetaan 3–4 heksanumerolla, esim. C40 tai F7D.';

// The Cell the cell dialog's fields describe; throws with the message for
// the user when a field cannot be read. Empty optional fields leave their
// key out.
export function cellFromFields(f) {
  const n = parseNote(f.note);
  const cell = { n, i: Math.max(0, Math.round(Number(f.instrument)) || 0) };
  const fx = String(f.effect ?? '').trim().toUpperCase();
  if (fx && !FX_PATTERN.test(fx)) throw new CodedError('effect', EFFECT_MESSAGE);
  if (String(f.volume ?? '').trim() !== '') cell.v = inRange(f.volume, 'cellVolume');
  if (String(f.duration ?? '').trim() !== '') cell.d = inRange(f.duration, 'cellLength');
  if (fx) cell.fx = fx;
  return cell;
}
