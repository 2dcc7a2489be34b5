// Drawing the page from the open Project: the full render, the lists every
// view shares (patterns, instruments, tracks, order, warnings) and the view
// switch. Each view renders and draws its own elements through the members
// of its record (registry.js); nothing here knows which views there are.
import { state, $, currentPattern } from './state.js';
import { eachView, showPanel, emit, views } from './registry.js';
import { el, frameDraw } from './ui.js';
import { hex } from './text-format.js';
import { canSplit, OPEN_TEXT, SPLIT_TEXT } from '../formats.js';

// Keeps the editing position inside the project (clamping, never resetting).
function clampPosition() {
  const p = state.p;
  const int = (v, lo, hi) => Math.min(hi, Math.max(lo, Math.trunc(Number(v)) || 0));
  state.pi = int(state.pi, 0, p.patterns.length - 1);
  const pattern = p.patterns[state.pi];
  state.ci = int(state.ci, 0, p.channels.length - 1);
  state.ri = int(state.ri, 0, Math.max(0, pattern.rows - 1));
  let top = p.instruments.length - 1;
  while (top > 1 && !p.instruments[top]) top--;
  state.ii = int(state.ii, 1, Math.max(1, top));
  state.oi = int(state.oi, 0, p.order.length - 1);
}

function setField(id, value) {
  const el = $(id);
  if (el && value !== undefined && value !== null) el.value = String(value);
}

export function updateHistoryButtons() {
  const u = $('undo');
  const r = $('redo');
  if (u) u.disabled = state.undo.length === 0;
  if (r) r.disabled = state.redo.length === 0;
}

// What a note entry needs: no list is rebuilt, so typing stays immediate.
export function lightRedraw() {
  emit('cursorMoved');
  eachView('draw');
  updateHistoryButtons();
}

export function renderAll() {
  clampPosition();
  const p = state.p;
  for (const key of ['bpm', 'lpb', 'speed', 'swing', 'master', 'reverb', 'delay', 'chords', 'lyrics']) {
    // An imported tempo is kept unrounded; the field shows two decimals.
    setField(key, key === 'bpm' ? Math.round(p.bpm * 100) / 100 : p[key]);
  }
  setField('songTitle', p.title);
  setField('meter', `${p.meterN}/${p.meterD}`);
  showTiming(p);
  renderLists();
  eachView('render');
  lightRedraw();
  const engine = state.engine;
  if (engine && engine.hasContext) engine.buildGraph();
}

// The row length comes from BPM with Speed (classic timing, as in imported
// modules) or from BPM with rows per beat (the editor's own songs). The field
// that does not count in this song's mode is disabled and says why, so that a
// change to it never goes silently unheard.
export const TIMING_TEXT = {
  speedIdle: 'Speed ei vaikuta tämän kappaleen tempoon: rivin pituus tulee BPM- ja Riviä / isku -arvoista. Speed on käytössä moduuleissa, joiden ajoitus perustuu tikkeihin.',
  lpbIdle: 'Riviä / isku ei vaikuta tämän kappaleen tempoon: moduulin ajoituksessa rivin pituus tulee BPM- ja Speed-arvoista. Arvo näkyy yhä iskurivien korostuksessa ja metronomissa.',
};

function showTiming(p) {
  const classic = p.timing === 'classic';
  for (const [id, idle, text] of [['speed', !classic, TIMING_TEXT.speedIdle], ['lpb', classic, TIMING_TEXT.lpbIdle]]) {
    const input = $(id);
    if (!input) continue;
    input.disabled = idle;
    const label = input.closest('label') || input;
    if (idle) label.title = text;
    else label.removeAttribute('title');
  }
}

// Fills a select with [value, text] items, choosing `selectedValue`. The
// options already there are kept and rewritten only where they differ: the
// lists are rendered again each time playback enters another pattern, and a
// big song's lists built anew there were laid out anew, option by option.
export function fillSelect(select, items, selectedValue) {
  const options = select.options;
  while (options.length > items.length) options[options.length - 1].remove();
  if (options.length < items.length) {
    const frag = document.createDocumentFragment();
    for (let k = options.length; k < items.length; k++) frag.append(document.createElement('option'));
    select.append(frag);
  }
  const chosen = String(selectedValue);
  items.forEach(([value, text], k) => {
    const o = options[k];
    const v = String(value);
    if (o.getAttribute('value') !== v) o.value = v;
    if (o.textContent !== String(text)) o.textContent = text;
    if (o.selected !== (v === chosen)) o.selected = v === chosen;
  });
}

// The instrument slots that hold an instrument, as select items.
export function instrumentItems(p) {
  const items = [];
  for (let i = 1; i < p.instruments.length; i++) {
    const inst = p.instruments[i];
    if (inst) items.push([i, `${hex(i)} ${inst.name}`]);
  }
  return items;
}

export function renderLists() {
  const p = state.p;
  let el = $('patternList');
  if (el) fillSelect(el, p.patterns.map((pt, i) => [i, `${hex(i)} ${pt.name} · ${pt.rows}`]), state.pi);

  const instruments = instrumentItems(p);
  el = $('instrumentList');
  if (el) fillSelect(el, instruments, state.ii);

  el = $('trackSelect');
  if (el) fillSelect(el, p.channels.map((ch, i) => [i, `${hex(i + 1)} ${ch.name}`]), state.ci);

  el = $('patternRows');
  if (el) el.value = String(currentPattern().rows);

  el = $('orderList');
  if (el) renderOrder(el, p);

  renderWarnings();
}

// One chip per order step, kept from render to render like the options
// above: while a song plays, entering the next pattern moves the selection
// from one chip to another and touches nothing else. Chips still to be made
// come a few dozen a frame, the first steps first: the desktop window's
// engine took a third of a second to lay out a big song's chips at once.
export const CHIPS_PER_FRAME = 48;
let moreChips = false;

function orderChip(i) {
  const b = document.createElement('button');
  b.type = 'button';
  b.dataset.order = String(i);
  const step = document.createElement('small');
  step.textContent = hex(i);
  b.append(step, document.createElement('span'));
  return b;
}

function renderOrder(list, p) {
  const chips = list.children;
  while (chips.length > p.order.length) chips[chips.length - 1].remove();
  const made = Math.min(p.order.length, chips.length + CHIPS_PER_FRAME);
  if (chips.length < made) {
    const frag = document.createDocumentFragment();
    for (let i = chips.length; i < made; i++) frag.append(orderChip(i));
    list.append(frag);
  }
  if (made < p.order.length && !moreChips) {
    moreChips = true;
    requestAnimationFrame(() => {
      moreChips = false;
      renderOrder(list, state.p);
    });
  }
  for (let i = 0; i < made; i++) {
    const b = chips[i];
    const pat = p.order[i];
    const className = i === state.oi ? 'order-chip selected' : 'order-chip';
    if (b.className !== className) b.className = className;
    const title = p.patterns[pat] ? p.patterns[pat].name : '';
    if (b.getAttribute('title') !== title) b.title = title;
    const num = b.lastChild;
    const text = hex(pat);
    if (num.textContent !== text) num.textContent = text;
  }
}

function renderWarnings() {
  const bar = $('warningBar');
  if (!bar) return;
  const list = Array.isArray(state.p.warnings) ? state.p.warnings : [];
  if (!list.length) {
    bar.hidden = true;
    bar.replaceChildren();
    return;
  }
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = list.length > 1 ? `${list[0]} · ${list.length - 1} lisätietoa` : String(list[0]);
  details.append(summary);
  for (const w of list.slice(1)) {
    const para = document.createElement('p');
    para.textContent = String(w);
    details.append(para);
  }
  bar.replaceChildren(details);
  // A song opened from a MIDI file plays every channel with one instrument
  // until the user asks for one per MIDI channel; the files view does that.
  if (canSplit(state.p, OPEN_TEXT.midiWarning)) {
    bar.append(el('button', { type: 'button', id: 'splitChannels', text: SPLIT_TEXT.action }));
  }
  bar.hidden = false;
}

// Draws the views' canvases once on the next frame; each draw returns at
// once while its view is hidden.
export const drawCanvases = frameDraw(() => {
  eachView('draw');
});

// A view whose panel the page's markup does not hold gets its tab after the
// others and its panel after the last one, before the views bind.
export function addPanels() {
  const tabs = document.querySelector('.tabs');
  for (const view of views()) {
    if (!view.tab || document.querySelector(`[data-panel="${view.panel}"]`)) continue;
    tabs.append(el('button', { type: 'button', 'data-view': view.panel, text: view.tab }));
    const panels = document.querySelectorAll('[data-panel]');
    panels[panels.length - 1].after(el('section', { class: 'view', 'data-panel': view.panel, 'aria-label': view.tab }));
  }
}

// A tab shows whether it is the chosen one, to the eye and to a screen
// reader; only the chosen tab is in the Tab order (the arrows move along).
export function markTab(tab, chosen) {
  tab.classList.toggle('active', chosen);
  if (tab.getAttribute('role') !== 'tab') return;
  tab.setAttribute('aria-selected', String(chosen));
  tab.tabIndex = chosen ? 0 : -1;
}

export function switchView(name) {
  state.view = name;
  for (const el of document.querySelectorAll('[data-view]')) markTab(el, el.dataset.view === name);
  for (const el of document.querySelectorAll('[data-panel]')) el.classList.toggle('active', el.dataset.panel === name);
  showPanel(name);
  drawCanvases();
}
