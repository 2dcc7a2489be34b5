// The drum machine: a 16-step grid of the eight built-in drums over the
// current pattern, one page of 16 rows at a time, and a row of trigger pads.
// A drum's steps are its track's cells that hold its instrument; the grid
// keeps no pattern data of its own and is brought up to date from the
// project on every render.
import { addChannel, instrument, setCell } from '../model.js';
import { DRUM_NAMES } from '../audio.js';
import {
  $, state, commit, currentPattern, requireEdit, safe,
} from './shell.js';
import { el } from './ui.js';

// The engine's drums, in the order the grid and the pads show them.
export const drumNames = DRUM_NAMES;
export const STEPS = 16;

export const TEXT = {
  page: 'Askeleet',
  note: 'Askelruudukko muokkaa samaa blokkia kuin tracker vain EDIT ON -tilassa.',
  step: ', askel ',
  instrumentLimit: 'Instrumenttiraja täyttyy.',
};

// A drum that cannot get its instrument says so in the machine's own words.
const DRUM_LIMITS = { instruments: TEXT.instrumentLimit };

const capitalised = (name) => name.charAt(0).toUpperCase() + name.slice(1);

// Where a drum lives in project p: the first drum instrument playing its
// sound and the first track named after it (case aside), each −1 when
// missing. With create, a missing instrument is appended first, then a
// missing track. Adding the track throws at the track limit and the
// commit's capacity check refuses one instrument too many, so call it with
// create only inside a commit, which puts the project back.
export function drumLocation(name, create = false, p = state.p) {
  let ins = p.instruments.findIndex((x) => x && x.type === 'drum' && x.wave === name);
  if (ins < 0 && create) {
    p.instruments.push(instrument(name, 'drum', name));
    ins = p.instruments.length - 1;
  }
  let track = p.channels.findIndex((ch) => String(ch.name).toLowerCase() === name);
  if (track < 0 && create) track = addChannel(p, capitalised(name));
  return { ins, track };
}

const isOn = (cell, ins) => !!cell && cell.i === ins && typeof cell.n === 'number' && cell.n >= 0;

function button(className, text, data) {
  const b = el('button', { type: 'button', class: className, text });
  Object.assign(b.dataset, data);
  return b;
}

// The page shown: the choice's value, or the last page when the pattern
// has become shorter than it.
function shownPage(pages) {
  const select = $('drumPage');
  const v = select && select.value !== '' ? Number(select.value) : 0;
  return Math.min(Number.isInteger(v) && v > 0 ? v : 0, pages - 1);
}

// The options depend on the row count alone; a 3200-row pattern has 200 of
// them, and making them anew on every render would cost more than the grid.
let pagesFor = -1;

function renderPages(rows, page) {
  const select = $('drumPage');
  if (rows !== pagesFor) {
    const options = document.createDocumentFragment();
    for (let i = 0; i * STEPS < rows; i++) {
      options.append(el('option', { value: String(i), text: `${STEPS * i + 1}–${Math.min(STEPS * (i + 1), rows)}` }));
    }
    select.replaceChildren(options);
    pagesFor = rows;
  }
  select.value = String(page);
}

// The grid's 8 lines of a name button and 16 steps are made once and brought
// up to date by every render: a press that straddles a render (playback
// moving into another pattern) still lands on its button, and only what
// changed is laid out again.
function buildGrid(grid) {
  for (const name of drumNames) {
    const steps = Array.from({ length: STEPS }, (_, i) => button('drum-step', String(i + 1), { drum: name }));
    grid.append(el('div', { class: 'drum-row' }, [button('drum-name', name, { pad: name }), ...steps]));
  }
}

function setStep(b, cls, row, rows, label, on) {
  if (b.className !== cls) b.className = cls;
  if (b.dataset.row !== row) b.dataset.row = row;
  const disabled = Number(row) >= rows;
  if (b.disabled !== disabled) b.disabled = disabled;
  if (b.getAttribute('aria-label') !== label) b.setAttribute('aria-label', label);
  const pressed = on ? 'true' : 'false';
  if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
}

export function renderDrums() {
  const grid = $('drumGrid');
  if (!grid) return;
  const pat = currentPattern();
  const rows = pat.rows;
  const page = shownPage(Math.ceil(rows / STEPS));
  renderPages(rows, page);

  drumNames.forEach((name, k) => {
    const { ins, track } = drumLocation(name);
    const steps = grid.children[k].children;
    for (let i = 0; i < STEPS; i++) {
      const row = STEPS * page + i;
      const cell = ins >= 0 && track >= 0 && row < rows ? pat.cells[row][track] : null;
      const on = isOn(cell, ins);
      let cls = 'drum-step';
      if (i % 4 === 0) cls += ' group';
      if (on) cls += ' on';
      setStep(steps[i + 1], cls, String(row), rows, `${name}${TEXT.step}${row + 1}`, on);
    }
  });
}

// A pad or a name button: sounds the drum, creating its instrument (and its
// track, when that is missing too) first. Works with EDIT OFF.
async function hitPad(name) {
  let loc = drumLocation(name);
  if (loc.ins < 0) {
    commit((p) => drumLocation(name, true, p), { stop: loc.track < 0, limits: DRUM_LIMITS });
    loc = drumLocation(name);
  }
  await state.engine.preview(60, loc.ins, loc.track >= 0 ? loc.track : 0, 0.5);
}

// A step: one commit that makes what is missing and toggles the cell.
function toggleStep(name, row) {
  if (!requireEdit()) return;
  const before = drumLocation(name);
  commit((p) => {
    const { ins, track } = drumLocation(name, true, p);
    const cell = p.patterns[state.pi].cells[row][track];
    setCell(p, state.pi, row, track, isOn(cell, ins) ? null : { n: 60, i: ins, v: 56 });
  }, { stop: before.track < 0, limits: DRUM_LIMITS });
}

async function onClick(e) {
  const target = e.target.closest('button');
  if (!target || target.disabled) return;
  if (target.dataset.pad) {
    await hitPad(target.dataset.pad);
    return;
  }
  const row = Number(target.dataset.row);
  if (target.dataset.drum && Number.isInteger(row) && row < currentPattern().rows) toggleStep(target.dataset.drum, row);
}

// The arrows move the focus over the grid: left and right along a drum's
// steps (its name button first), up and down to the same step of the
// neighbouring drum. Enter and Space press the focused button as ever.
const GRID_ARROWS = { ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0] };

function onGridKey(e) {
  const move = GRID_ARROWS[e.key];
  const b = e.target.closest && e.target.closest('#drumGrid button');
  if (!move || !b || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
  const line = b.parentElement;
  const lines = [...line.parentElement.children];
  const r = Math.max(0, Math.min(lines.length - 1, lines.indexOf(line) + move[0]));
  const cells = lines[r].children;
  const c = Math.max(0, Math.min(cells.length - 1, [...line.children].indexOf(b) + move[1]));
  // The tracker hears the arrows on the page; here they are the grid's.
  e.preventDefault();
  e.stopPropagation();
  cells[c].focus();
}

function buildView() {
  const top = el('div', { class: 'drum-top' }, [
    el('label', { class: 'field' }, [el('span', { text: TEXT.page }), el('select', { id: 'drumPage' })]),
    el('span', { class: 'muted small', text: TEXT.note }),
  ]);
  const grid = el('div', { id: 'drumGrid' });
  buildGrid(grid);
  // The pads never change, so they are made once too.
  const pads = el('div', { id: 'drumPads' }, drumNames.map((name) => button('drum-pad', name.toUpperCase(), { pad: name })));
  document.querySelector('[data-panel="drums"]').append(top, grid, pads);
}

function bind() {
  buildView();
  const handler = safe(onClick);
  $('drumGrid').addEventListener('click', handler);
  $('drumGrid').addEventListener('keydown', onGridKey);
  $('drumPads').addEventListener('click', handler);
  $('drumPage').addEventListener('change', safe(renderDrums));
}

// The grid shows the playing pattern when playback moves the editor on.
function followPosition(ev, moved) {
  if (moved && state.view === 'drums') renderDrums();
}

export const drumsView = {
  name: 'drums',
  panel: 'drums',
  bind,
  render: renderDrums,
  onShow: renderDrums,
  onPosition: followPosition,
  operations: { renderDrums },
};
