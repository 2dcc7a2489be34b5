// The tracker editor on the page: the grid canvas and its scroller, the
// global key handler (note entry serves every view), the cell dialog, the
// clipboard, the pattern section, the order bar and the track tools. The
// drawing and the cell arithmetic live in tracker-grid.js; this module only
// reads the page, calls them and routes every change through `commit`.
import {
  BOUNDS, EDIT_STEP_MAX, LIMITS, RANGES, addChannel, clamp, editPattern, editRow, failWith, noteName,
  pattern as newPattern, resizePattern, setCell,
} from '../model.js';
import {
  $, state, action, commit, currentPattern, editing, fillSelect, fitCanvas, frameDraw, hook, instrumentItems, observeSize, on,
  pausePlay, playFromCursor, renderAll, requireEdit, safe, status, stopAll, switchView, togglePlay,
} from './shell.js';
import {
  CW, GUTTER, HEAD, RH, areaOf, cellAt, cellFromFields, cellSpeech, copyArea, deleteRows, drawGrid, insertRows, instrumentCell,
  interpolateArea, keyNote, mapArea, octaveCell, pasteAt, scrollToShow, selectionText, transposeCell,
} from './tracker-grid.js';
import { el } from './ui.js';
import { announce, controlKeeps } from './access.js';

export const TEXT = {
  patternLimit: 'Blokkiraja täyttyy.',
  orderLimit: 'Soittojärjestyksen raja täyttyy.',
  canvasLabel: 'Tracker. Nuolet siirtävät kohdistinta, Z–M ja Q–U soittavat. Enter muokkaa solua.',
  footLeft: 'NUOTTI · SOITIN · VOIMAKKUUS · EFEKTI',
  footRight: 'Shift + nuolet: valinta · Ctrl+C / V: kopioi / liitä · Delete: tyhjennä',
  // The editing keys beyond the basic ones; shown where the foot line has room.
  footMore: 'Ctrl+X: leikkaa · 1: OFF · Insert / Ctrl+Delete: lisää / poista rivi · PgUp / PgDn / Home / End · F7 / Shift+F7: soita riviltä / blokin alusta',
  copied: 'Valitut solut kopioitu.',
  cut: 'Valitut solut leikattu.',
  orderMinimum: 'Yksi järjestysaskel tarvitaan.',
  renameQuestion: 'Blokin nimi',
  shortenQuestion: 'Lyhennys poistaa blokin lopusta soluja. Jatketaanko?',
  interpolateNone: 'Liukumaan tarvitaan valinta, jonka ensimmäisellä ja viimeisellä rivillä on arvo samalla raidalla.',
};

// The selection tools beside the semitone buttons: id, label, title (with
// its key), and the key. The octave shifts are buttons; the rest share one
// choice list, so that the toolbar keeps its one line at the usual widths.
// The keys take Alt, which the Parts' keys and the web views leave free;
// letters are read by their place on the keyboard, since Alt with a letter
// types another character on some layouts.
const SELECTION_TOOLS = Object.freeze([
  { id: 'octaveDown', label: '−12', title: 'Siirrä valinta oktaavi alas (Alt+↓)', key: 'ArrowDown' },
  { id: 'octaveUp', label: '12', plus: true, title: 'Siirrä valinta oktaavi ylös (Alt+↑)', key: 'ArrowUp' },
  { id: 'interpolateVolume', label: 'Voimakkuuden liukuma (Alt+V)', menu: true, key: 'KeyV' },
  { id: 'interpolateEffect', label: 'Efektin parametrin liukuma (Alt+X)', menu: true, key: 'KeyX' },
  { id: 'setInstrument', label: 'Valittu instrumentti nuotteihin (Alt+I)', menu: true, key: 'KeyI' },
]);
const TOOL_MENU = { id: 'selectionTool', label: 'Valinta…', title: 'Valinnan työkalut: liukumat raidoittain ensimmäiseltä riviltä viimeiselle, instrumentti' };

let scroller;
let spacer;
let canvas;
let spacerW = -1;
let spacerH = -1;
// The scroller's size and scroll offsets as the grid's last draw read them,
// or null once anything may have changed them (its size observer, a scroll,
// a scroll set here). Drawing with these instead of asking the scroller
// again keeps the draw inside a big open from laying out, there and then,
// every list and element that the open has just built.
let seen = null;
// The grid shows its start at its next draw (a new project).
let toStart = false;

// ---- page elements ------------------------------------------------------------

function field(label, control) {
  return el('label', {}, [el('span', { text: label }), control]);
}

// A number field's limits from a range of the model.
const bounds = ([min, max]) => ({ min: String(min), max: String(max) });

// The grid, its foot line and the cell dialog are made here so that the
// whole editor stays in one module; the page only provides the section.
function buildView() {
  const volume = RANGES.cellVolume;
  canvas = el('canvas', { id: 'trackerCanvas', tabindex: '0', role: 'grid', 'aria-label': TEXT.canvasLabel });
  spacer = el('div', { id: 'gridSpacer' }, [canvas]);
  scroller = el('div', { id: 'gridScroller' }, [spacer]);
  const foot = el('div', { class: 'grid-foot' }, [
    el('span', { text: TEXT.footLeft }),
    el('span', { class: 'grid-foot-keys' }, [
      el('span', { text: TEXT.footRight }),
      el('span', { class: 'grid-foot-more', text: TEXT.footMore }),
    ]),
  ]);
  document.querySelector('[data-panel="tracker"]').append(scroller, foot);

  const form = el('form', { id: 'cellForm', method: 'dialog', novalidate: '' }, [
    el('h2', { id: 'cellHeading', text: 'Nuotti' }),
    el('div', { class: 'cell-fields' }, [
      field('Nuotti', el('input', { id: 'cellNote', type: 'text', placeholder: 'C-4 / OFF / ---', autocomplete: 'off', spellcheck: 'false' })),
      field('Instrumentti', el('select', { id: 'cellInstrument' }, [el('option', { value: '0', text: 'Edellinen' })])),
      field(`Voimakkuus ${volume[0]}–${volume[1]}`, el('input', { id: 'cellVolume', type: 'number', ...bounds(volume), placeholder: 'oletus' })),
      field('Kesto (riviä)', el('input', { id: 'cellDuration', type: 'number', ...bounds(RANGES.cellLength), step: '0.25', placeholder: 'kunnes uusi nuotti' })),
      field('Efekti (hex)', el('input', { id: 'cellEffect', type: 'text', maxlength: '4', placeholder: '000', autocomplete: 'off', spellcheck: 'false' })),
    ]),
    el('p', { id: 'cellError', class: 'cell-error', role: 'alert' }),
    el('div', { class: 'dialog-actions' }, [
      el('button', { value: 'cancel', text: 'Peruuta' }),
      el('button', { id: 'applyCell', value: 'default', class: 'accent', text: 'Tallenna' }),
    ]),
  ]);
  document.body.append(el('dialog', { id: 'cellDialog', class: 'cell-dialog', 'aria-labelledby': 'cellHeading' }, [form]));
}

// ---- drawing --------------------------------------------------------------------

function area() {
  const pat = currentPattern();
  return areaOf(state.ri, state.ci, state.selection, pat.rows, state.p.channels.length);
}

function playingRow() {
  const engine = state.engine;
  const pos = engine && engine.running ? engine.currentPosition : null;
  return pos && pos.pi === state.pi ? pos.row : -1;
}

function geometry() {
  seen ||= { w: scroller.clientWidth, h: scroller.clientHeight, sx: scroller.scrollLeft, sy: scroller.scrollTop };
  return seen;
}

export function drawTracker() {
  if (state.view !== 'tracker' || !scroller) return;
  if (toStart) {
    toStart = false;
    scroller.scrollTop = 0;
    scroller.scrollLeft = 0;
    seen = null;
  }
  const { w, h, sx, sy } = geometry();
  if (!w) {
    seen = null;
    return;
  }
  const pat = currentPattern();
  const channels = state.p.channels;
  // Writing the spacer's size costs a layout, so only when it changes.
  const sw = Math.max(w, GUTTER + channels.length * CW);
  const sh = Math.max(h, HEAD + pat.rows * RH);
  if (sw !== spacerW || sh !== spacerH) {
    spacer.style.width = sw + 'px';
    spacer.style.height = sh + 'px';
    spacerW = sw;
    spacerH = sh;
    // A smaller spacer can pull the scroll offsets back; offsets of zero
    // stay. A scroll bar that comes or goes reaches the size observer.
    if (sx || sy) seen = null;
  }
  const ctx = fitCanvas(canvas, w, h);
  drawGrid({
    ctx, width: w, height: h, sx, sy,
    pattern: pat, channels, lpb: state.p.lpb, ri: state.ri, ci: state.ci,
    area: area(), playRow: playingRow(),
  });
}

export function updateSelection() {
  const select = $('trackSelect');
  if (select) select.value = String(state.ci);
  const info = $('selectionInfo');
  if (info) info.textContent = selectionText(state.pi, state.ri, state.ci, !!state.selection);
}

// Says the cell under the moving corner (the cursor without a selection)
// while the grid has the keys; playback never calls it, so nothing floods.
// An entry says the cell it wrote; `force` speaks wherever the focus is (the
// cell dialog's save).
function speakCursor(at = null, force = false) {
  if (!canvas || (!force && document.activeElement !== canvas)) return;
  const corner = at || state.selection || { r: state.ri, c: state.ci };
  const row = currentPattern().cells[corner.r];
  announce(cellSpeech(corner.r, corner.c, row ? row[corner.c] : null, !at && state.selection ? area() : null));
}

function redraw() {
  updateSelection();
  drawTracker();
  hook('drawPiano');
}

// Scrolls the grid so that the cell (the cursor's by default) is wholly in
// sight below the column header and right of the row numbers.
export function ensureVisible(row = state.ri, track = state.ci) {
  if (!scroller) return;
  const next = scrollToShow(row, track, scroller.scrollLeft, scroller.scrollTop, scroller.clientWidth, scroller.clientHeight);
  if (next.sy !== scroller.scrollTop) {
    scroller.scrollTop = next.sy;
    seen = null;
  }
  if (next.sx !== scroller.scrollLeft) {
    scroller.scrollLeft = next.sx;
    seen = null;
  }
}

// While playing, the grid keeps the playing row in sight: when it leaves the
// visible rows, the grid scrolls so that it stands a third of the way down.
// The cursor row does not follow.
export function followPlayback(row) {
  if (scroller) {
    const top = row * RH;
    const h = scroller.clientHeight;
    if (top < scroller.scrollTop || top + RH > scroller.scrollTop + h - HEAD) {
      scroller.scrollTop = Math.max(0, top - h / 3);
      seen = null;
    }
  }
  drawTracker();
}

// The note keys' home in the tracker (the frame returns them here after a
// click on a control).
export function focusGrid() {
  if (canvas) canvas.focus({ preventScroll: true });
}

// ---- cursor and selection ----------------------------------------------------------

export function gridPoint(e) {
  const r = canvas.getBoundingClientRect();
  return cellAt(e.clientX - r.left, e.clientY - r.top, scroller.scrollLeft, scroller.scrollTop);
}

export function selectCell(row, track, extend = false) {
  const pat = currentPattern();
  const r = Math.round(clamp(row, 0, pat.rows - 1));
  const c = Math.round(clamp(track, 0, state.p.channels.length - 1));
  if (extend) {
    state.selection = { r, c };
  } else {
    state.ri = r;
    state.ci = c;
    state.selection = null;
  }
  redraw();
}

function moveCursor(dr, dc, extend) {
  if (extend) {
    const corner = state.selection || { r: state.ri, c: state.ci };
    selectCell(corner.r + dr, corner.c + dc, true);
  } else {
    selectCell(state.ri + dr, state.ci + dc);
  }
  // The corner that moved is the one to keep in sight.
  const corner = state.selection || { r: state.ri, c: state.ci };
  ensureVisible(corner.r, corner.c);
  speakCursor();
}

// Moves to an absolute row (clamped by selectCell); with Shift the selection
// corner goes there instead, as with the arrows.
function moveToRow(row, extend) {
  const corner = state.selection || { r: state.ri, c: state.ci };
  moveCursor(row - (extend ? corner.r : state.ri), 0, extend);
}

// Shows one cell of any pattern with the cursor on it, in the tracker.
export function showCell(pi, row, track) {
  if (!state.p.patterns[pi]) return;
  state.pi = pi;
  state.selection = null;
  if (state.view !== 'tracker') switchView('tracker');
  renderAll();
  selectCell(row, track);
  ensureVisible();
}

// ---- note entry ---------------------------------------------------------------------

// Rows the cursor moves after an entry.
const editStep = () => Math.round(clamp($('editStep') ? $('editStep').value : 1, 0, EDIT_STEP_MAX));

export function writeNote(n, velocity = 48) {
  if (!editing()) return;
  const at = { r: state.ri, c: state.ci };
  commit((p) => placeNotes(p, [{ n, v: velocity }]), { full: false });
  speakCursor(at);
}

// Writes `notes` ({ n, v }: note and volume) one after another at the
// cursor, which moves on by the edit step after each, inside the caller's
// commit: a burst of MIDI notes goes in as one undo step.
export function placeNotes(p, notes) {
  const step = editStep();
  for (const { n, v } of notes) {
    editRow(p, state.pi, state.ri)[state.ci] = { n, i: state.ii, v: Math.round(v), d: 1 };
    state.ri = (state.ri + step) % currentPattern().rows;
  }
  state.selection = null;
  // Scrolling first lets the commit's light redraw show the new cursor.
  ensureVisible();
}

// A note-off at the cursor. It sounds nothing, so with EDIT OFF the lock
// explains itself instead of staying silent as a note key does.
export function writeNoteOff() {
  if (!requireEdit()) return;
  const step = editStep();
  const at = { r: state.ri, c: state.ci };
  commit((p) => {
    editRow(p, state.pi, state.ri)[state.ci] = { n: -1 };
    state.ri = (state.ri + step) % currentPattern().rows;
    state.selection = null;
    ensureVisible();
  }, { full: false });
  speakCursor(at);
}

// Keys whose preview is still starting or sounding. A key released while its
// preview is still starting is released as soon as the preview exists, and so
// is every key that was pending when all sound was stopped.
const heldKeys = new Map();

async function playKey(key, note) {
  const name = 'key:' + key;
  const token = {};
  heldKeys.set(name, token);
  const engine = state.engine;
  try {
    await engine.preview(note, state.ii, state.ci, null, name);
  } catch (e) {
    if (heldKeys.get(name) === token) heldKeys.delete(name);
    throw e;
  }
  if (heldKeys.get(name) !== token) engine.releaseLive(name);
  writeNote(note);
}

function releaseKey(key) {
  const name = 'key:' + key;
  heldKeys.delete(name);
  const engine = state.engine;
  if (engine) engine.releaseLive(name);
}

function forgetHeldKeys() {
  heldKeys.clear();
}

// ---- cell dialog ------------------------------------------------------------------------

export function editCell() {
  if (!requireEdit()) return;
  const cell = currentPattern().cells[state.ri][state.ci] || {};
  const has = (k) => cell[k] !== undefined && cell[k] !== null;
  $('cellNote').value = noteName(has('n') ? cell.n : null);
  $('cellInstrument').value = String(has('i') && cell.i > 0 ? cell.i : state.ii);
  $('cellVolume').value = has('v') ? String(cell.v) : '';
  $('cellDuration').value = has('d') ? String(cell.d) : '';
  $('cellEffect').value = has('fx') ? String(cell.fx) : '';
  $('cellError').textContent = '';
  $('cellDialog').showModal();
  $('cellNote').focus();
}

export function applyCell(e) {
  if (e) e.preventDefault();
  const dialog = $('cellDialog');
  if (e && e.submitter && e.submitter.value === 'cancel') {
    dialog.close();
    return;
  }
  if (!requireEdit()) {
    dialog.close();
    return;
  }
  try {
    const cell = cellFromFields({
      note: $('cellNote').value,
      instrument: $('cellInstrument').value,
      volume: $('cellVolume').value,
      duration: $('cellDuration').value,
      effect: $('cellEffect').value,
    });
    const { ri, ci } = state;
    commit((p) => setCell(p, state.pi, ri, ci, cell));
    dialog.close();
    speakCursor({ r: ri, c: ci }, true);
  } catch (err) {
    $('cellError').textContent = err && err.message ? err.message : String(err);
  }
}

// ---- area operations and clipboard ------------------------------------------------------

// The current pattern with rows r0..r1 (clamped) made writable; rows are
// shared with the undo history until they are written.
function writableRows(p, r0, r1) {
  const pat = editPattern(p, state.pi);
  const last = Math.min(r1, pat.rows - 1);
  for (let r = Math.max(0, r0); r <= last; r++) editRow(p, state.pi, r);
  return pat;
}

export function selectedOperation(fn) {
  if (!requireEdit()) return;
  const a = area();
  commit((p) => mapArea(writableRows(p, a.r0, a.r1), a, fn));
}

// One undo step that fills the area's middle rows track by track; an area
// without a pair of ends anywhere is refused and leaves no step behind.
function interpolateSelection(what) {
  if (!requireEdit()) return;
  const a = area();
  commit((p) => {
    if (!interpolateArea(writableRows(p, a.r0, a.r1), a, what)) failWith(TEXT, 'interpolateNone');
  });
}

const TOOL_ACTIONS = {
  octaveDown: () => selectedOperation((c) => octaveCell(c, -1)),
  octaveUp: () => selectedOperation((c) => octaveCell(c, 1)),
  interpolateVolume: () => interpolateSelection('volume'),
  interpolateEffect: () => interpolateSelection('effect'),
  setInstrument: () => selectedOperation((c) => instrumentCell(c, state.ii)),
};

export function copyCells() {
  state.clipboard = copyArea(currentPattern(), area());
  status(TEXT.copied);
}

// Copy and empty in one undo step. Cutting is an edit, so with EDIT OFF the
// clipboard is left alone too.
export function cutCells() {
  if (!requireEdit()) return;
  const a = area();
  const clip = copyArea(currentPattern(), a);
  commit((p) => mapArea(writableRows(p, a.r0, a.r1), a, () => null));
  state.clipboard = clip;
  status(TEXT.cut);
}

// Inserts (or deletes) as many rows as the area is high, at its top, in its
// tracks; the rows below move and the pattern keeps its length.
export function shiftRows(insert) {
  if (!requireEdit()) return;
  const a = area();
  commit((p) => {
    const pat = writableRows(p, a.r0, currentPattern().rows - 1);
    (insert ? insertRows : deleteRows)(pat, a);
  });
}

export function pasteCells() {
  const clip = state.clipboard;
  if (!clip || !clip.length) return;
  if (!requireEdit()) return;
  const { ri, ci } = state;
  commit((p) => pasteAt(writableRows(p, ri, ri + clip.length - 1), clip, ri, ci, p.channels.length));
}

// ---- patterns, order list and tracks -------------------------------------------------------

// The pattern and order buttons speak of their own list when it is full.
const PATTERN_LIMITS = { patterns: TEXT.patternLimit };

export function addPattern() {
  commit((p) => {
    p.patterns.push(newPattern(64, p.channels.length, 'Blokki ' + p.patterns.length));
    state.pi = p.patterns.length - 1;
    state.ri = 0;
  }, { stop: true, limits: PATTERN_LIMITS });
}

export function clonePattern() {
  commit((p) => {
    const copy = structuredClone(currentPattern());
    copy.name = (copy.name + ' kopio').slice(0, BOUNDS.patternName);
    p.patterns.push(copy);
    state.pi = p.patterns.length - 1;
  }, { stop: true, limits: PATTERN_LIMITS });
}

export function renamePattern() {
  const answer = window.prompt(TEXT.renameQuestion, currentPattern().name);
  if (answer === null) return;
  commit((p) => {
    editPattern(p, state.pi).name = String(answer).slice(0, BOUNDS.patternName);
  });
}

export function setPatternRows(value) {
  const rows = Math.round(clamp(value, 1, LIMITS.rows));
  const pat = currentPattern();
  if (rows === pat.rows || (rows < pat.rows && !window.confirm(TEXT.shortenQuestion))) {
    renderAll(); // puts the pattern's own count back into the field
    return;
  }
  commit((p) => resizePattern(editPattern(p, state.pi), rows, p.channels.length), { stop: true });
}

function choosePattern(index) {
  state.pi = index;
  state.ri = 0;
  state.selection = null;
  renderAll();
  scroller.scrollTop = 0;
  seen = null;
}

function chooseOrder(index) {
  state.oi = index;
  state.pi = state.p.order[index];
  state.ri = 0;
  renderAll();
  scroller.scrollTop = 0;
  seen = null;
}

export function orderAdd() {
  commit((p) => {
    p.order.splice(state.oi + 1, 0, state.pi);
    state.oi += 1;
  }, { stop: true, limits: { orders: TEXT.orderLimit } });
}

export function orderRemove() {
  commit((p) => {
    if (p.order.length <= 1) failWith(TEXT, 'orderMinimum');
    p.order.splice(state.oi, 1);
    state.oi = Math.max(0, state.oi - 1);
    state.pi = p.order[state.oi];
  }, { stop: true });
}

export function addTrack() {
  commit((p) => {
    state.ci = addChannel(p);
  }, { stop: true });
}

// ---- keys ----------------------------------------------------------------------------------

function inField(target) {
  const t = target && target.nodeType === 1 ? target : document.activeElement;
  if (!t) return false;
  return t.matches('input, textarea, select') || t.isContentEditable;
}

const ARROWS = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
// Row jumps from the moving corner's row; selectCell clamps into the pattern.
const PAGE_ROWS = 16;
const JUMPS = {
  PageUp: (r) => r - PAGE_ROWS,
  PageDown: (r) => r + PAGE_ROWS,
  Home: () => 0,
  End: () => LIMITS.rows,
};
const SPOKEN_CTRL = new Set(['c', 'v', 'x', 'z', 'y', 'delete', 'backspace']);
// "1" sits left of the upper note row's first black key ("2") and plays nothing.
const NOTE_OFF_KEY = '1';

async function onKeyDown(e) {
  if (e.key === 'Escape') {
    stopAll();
    return;
  }
  if (inField(e.target) || inField(document.activeElement) || document.querySelector('dialog[open]') || controlKeeps(e)) return;
  const key = String(e.key).toLowerCase();
  if (e.ctrlKey || e.metaKey) {
    if (key === 's') {
      e.preventDefault();
      const save = $(e.shiftKey ? 'saveProjectAs' : 'saveProject');
      if (save) save.click();
    } else if (key === 'c') copyCells();
    else if (key === 'v') pasteCells();
    else if (key === 'x') {
      e.preventDefault();
      cutCells();
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      shiftRows(false);
    }
    // The edits and the undo keys (the frame's) say what the cursor's cell holds now.
    if (SPOKEN_CTRL.has(key)) speakCursor();
    return;
  }
  if (e.key === 'F7') {
    // With Shift from the shown pattern's start, without from the cursor row.
    e.preventDefault();
    if (!e.repeat) await playFromCursor(e.shiftKey ? 0 : state.ri);
    return;
  }
  if (e.altKey) {
    const tool = SELECTION_TOOLS.find((t) => t.key === e.code || t.key === e.key);
    if (tool) {
      e.preventDefault();
      if (!e.repeat) TOOL_ACTIONS[tool.id]();
      speakCursor();
      return;
    }
  }
  if (e.key === 'F8' || e.key === 'Pause') {
    e.preventDefault();
    if (!e.repeat) await pausePlay();
    return;
  }
  if (e.key === ' ') {
    e.preventDefault();
    if (e.repeat) return;
    await togglePlay(); // both of its ways stop every sound first
    return;
  }
  const arrow = ARROWS[e.key];
  if (arrow) {
    e.preventDefault();
    moveCursor(arrow[0], arrow[1], e.shiftKey);
    return;
  }
  const jump = JUMPS[e.key];
  if (jump) {
    e.preventDefault();
    moveToRow(jump(state.selection && e.shiftKey ? state.selection.r : state.ri), e.shiftKey);
    return;
  }
  if (e.key === 'Insert') {
    e.preventDefault();
    shiftRows(true);
    speakCursor();
    return;
  }
  if (key === NOTE_OFF_KEY) {
    e.preventDefault();
    writeNoteOff();
    return;
  }
  if (e.key === 'Enter') {
    e.preventDefault();
    editCell();
    return;
  }
  if (e.key === 'Delete' || e.key === 'Backspace') {
    e.preventDefault();
    selectedOperation(() => null);
    speakCursor();
    return;
  }
  const octave = $('octave') ? $('octave').value : 4;
  const note = keyNote(key, octave);
  if (note === null) return;
  e.preventDefault();
  if (!e.repeat) await playKey(key, note);
}

function onKeyUp(e) {
  releaseKey(String(e.key).toLowerCase());
}

// ---- binding -----------------------------------------------------------------------------------

function bind() {
  buildView();
  observeSize(scroller, () => {
    seen = null;
  });
  window.addEventListener('keydown', safe(onKeyDown));
  window.addEventListener('keyup', onKeyUp);
  window.addEventListener('blur', forgetHeldKeys);

  const drawScrolled = frameDraw(drawTracker);
  scroller.addEventListener('scroll', () => {
    seen = null;
    drawScrolled();
  }, { passive: true });
  canvas.addEventListener('pointerdown', safe((e) => {
    const { row, track } = gridPoint(e);
    if (row < 0) {
      if (track >= 0 && track < state.p.channels.length) {
        state.ci = track;
        updateSelection();
        drawTracker();
      }
      return;
    }
    selectCell(row, track, e.shiftKey);
    canvas.focus({ preventScroll: true });
  }));
  canvas.addEventListener('dblclick', safe(editCell));

  $('cellForm').addEventListener('submit', safe(applyCell));
  // Enter in a field saves: the cancel button comes first in the form, and
  // it would otherwise be the one that Enter presses.
  $('cellForm').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('input')) {
      e.preventDefault();
      $('cellForm').requestSubmit($('applyCell'));
    }
  });

  action('editCell', editCell);
  action('transposeDown', () => selectedOperation((c) => transposeCell(c, -1)));
  action('transposeUp', () => selectedOperation((c) => transposeCell(c, 1)));
  // The plus is drawn by the style sheet, as on the other plus buttons: not
  // every system font has the full-width sign.
  const buttons = SELECTION_TOOLS.filter((t) => !t.menu).map((t) => el('button', { id: t.id, type: 'button', title: t.title },
    t.plus ? [el('span', { class: 'sym-plus', text: '＋' }), t.label] : [t.label]));
  const menu = el('select', { id: TOOL_MENU.id, title: TOOL_MENU.title, 'aria-label': TOOL_MENU.title }, [
    el('option', { value: '', text: TOOL_MENU.label }),
    ...SELECTION_TOOLS.filter((t) => t.menu).map((t) => el('option', { value: t.id, text: t.label })),
  ]);
  $('transposeUp').after(...buttons, menu);
  for (const b of buttons) action(b.id, TOOL_ACTIONS[b.id]);
  // The list is a menu: the chosen tool runs and the list shows its name again.
  menu.addEventListener('change', safe(() => {
    const tool = menu.value;
    menu.value = '';
    if (TOOL_ACTIONS[tool]) TOOL_ACTIONS[tool]();
  }));
  action('addPattern', addPattern);
  action('clonePattern', clonePattern);
  action('renamePattern', renamePattern);
  action('orderAdd', orderAdd);
  action('orderRemove', orderRemove);
  action('addTrack', addTrack);

  $('patternList').addEventListener('change', safe((e) => {
    const i = Number(e.target.value);
    if (Number.isInteger(i) && state.p.patterns[i]) choosePattern(i);
  }));
  $('patternRows').addEventListener('change', safe((e) => setPatternRows(e.target.value)));
  $('orderList').addEventListener('click', safe((e) => {
    const chip = e.target.closest('[data-order]');
    if (!chip) return;
    const i = Number(chip.dataset.order);
    if (Number.isInteger(i) && i < state.p.order.length) chooseOrder(i);
  }));
  $('trackSelect').addEventListener('change', safe((e) => selectCell(state.ri, Number(e.target.value))));

  // A plain wheel scrolls the order chips sideways; only a list that can
  // scroll sideways takes the wheel from the page.
  $('orderList').addEventListener('wheel', (e) => {
    const list = e.currentTarget;
    if (e.shiftKey || e.ctrlKey || Math.abs(e.deltaX) >= Math.abs(e.deltaY)) return;
    if (list.scrollWidth <= list.clientWidth) return;
    e.preventDefault();
    list.scrollLeft += e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
  }, { passive: false });

  // An opened or new project shows its start, not the old project's scroll.
  // A grid known to stand at its start is neither scrolled there again
  // (setting an offset lays out the page first) nor drawn again: the full
  // render has just drawn it there. A hidden grid goes there when it is
  // next drawn.
  on('projectReplaced', () => {
    if (seen && !seen.sx && !seen.sy) return;
    toStart = true;
    drawTracker();
  });
}

// The cell dialog's instrument choice lists the project's instruments; its
// value stays, since the dialog sets it each time it opens.
function renderCellInstruments() {
  const select = $('cellInstrument');
  if (select) fillSelect(select, [[0, 'Edellinen'], ...instrumentItems(state.p)], select.value);
}

// A stop takes the playing row's mark away; while playing, the shown grid
// keeps the playing row in sight.
function followPosition(ev) {
  if (!ev) drawTracker();
  else if (state.view === 'tracker') followPlayback(ev.row);
}

export const trackerView = {
  name: 'tracker',
  panel: 'tracker',
  bind,
  render: renderCellInstruments,
  draw: drawTracker,
  onPosition: followPosition,
  // Note entry from the keyboard strip, the piano roll and MIDI input; the
  // export points at a cell the format cannot hold.
  operations: { drawTracker, writeNote, placeNotes, showCell, focusGrid },
};
on('soundStopped', forgetHeldKeys);
on('cursorMoved', updateSelection);
