// The frame's keys that hold in every view: undo and redo, the octave keys,
// and where the keys go after a click.
//
// The web view has an undo of its own that remembers typing in every text
// field of the page. Left alone, Ctrl+Z in the grid would also run it and
// quietly put an old tempo or step back into its field and move the focus
// there. So outside a text field the undo keys are the project's alone, and
// inside one the field's own undo may only change that field.
import { $, state, safe, undoAction, hook } from './shell.js';

const KEYS_TEXT = {
  octaveTitle: 'Oktaavi · numeronäppäimistön / alas, * ylös',
};

// Fields whose typing the web view's own undo remembers.
const TEXT_INPUTS = new Set(['text', 'number', 'search', 'email', 'url', 'tel', 'password']);

export function isTextField(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.isContentEditable || el.matches('textarea')) return true;
  return el.matches('input') && TEXT_INPUTS.has(el.type);
}

// Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z redo (Cmd on a Mac keyboard).
export function undoKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = String(e.key).toLowerCase();
  if (key === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !e.shiftKey) return 'redo';
  return null;
}

const OCTAVE_KEYS = { NumpadDivide: -1, NumpadMultiply: 1 };

// Steps the octave choice; its change event rebuilds the keyboard strip.
function stepOctave(delta) {
  const select = $('octave');
  if (!select) return;
  const index = Math.max(0, Math.min(select.options.length - 1, select.selectedIndex + delta));
  if (index === select.selectedIndex) return;
  select.selectedIndex = index;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

function onKeyDown(e) {
  const which = undoKey(e);
  if (which) {
    if (isTextField(document.activeElement)) return;
    // Never the web view's undo, and never while a dialog covers the page.
    e.preventDefault();
    if (!document.querySelector('dialog[open]')) safe(undoAction)(which === 'redo');
    return;
  }
  const delta = OCTAVE_KEYS[e.code];
  if (delta && !e.ctrlKey && !e.metaKey && !e.altKey && !isTextField(document.activeElement)) {
    if (document.querySelector('dialog[open]')) return;
    e.preventDefault();
    stepOctave(delta);
  }
}

// In a text field the field's own undo stays, but the web view would also
// reach back into a field the user is not in (and focus it): that step is
// refused.
function onBeforeInput(e) {
  if ((e.inputType === 'historyUndo' || e.inputType === 'historyRedo') && e.target !== document.activeElement) {
    e.preventDefault();
  }
}

// ---- where the keys go after a click ------------------------------------------

// Where the note keys go in the shown view: the grid in the tracker, the
// view's own panel elsewhere (the piano roll's and the drum machine's keys
// are heard on the page, away from any control).
function returnKeys() {
  if (state.view === 'tracker') {
    hook('focusGrid');
    return;
  }
  const panel = document.querySelector('.view.active');
  if (!panel) return;
  if (!panel.hasAttribute('tabindex')) panel.tabIndex = -1;
  panel.focus({ preventScroll: true });
}

// The control a pointer last pressed: a select's change that follows it was
// the pointer's choice, not an arrow key moving through the list.
let pressed = null;

function clickedControl(target) {
  const control = target && target.closest && target.closest('button, select, input[type="checkbox"], input[type="radio"], input[type="range"]');
  if (!control || control.closest('dialog')) return null;
  return control;
}

// After the control's own handlers: the keys return unless the handler put
// the focus somewhere on purpose or opened a dialog.
function afterClick(control) {
  setTimeout(() => {
    if (document.querySelector('dialog[open]')) return;
    const active = document.activeElement;
    if (active && active !== control && active !== document.body) return;
    returnKeys();
  }, 0);
}

function bindFocus() {
  document.addEventListener('pointerdown', (e) => {
    pressed = clickedControl(e.target);
  }, true);
  // A click from the keyboard (Enter, Space) has detail 0 and leaves the
  // focus where the keyboard put it.
  document.addEventListener('click', (e) => {
    const control = clickedControl(e.target);
    if (!control || e.detail === 0) return;
    // A drop-down's click opens its list; its choice arrives as a change.
    if (control.matches('select') && !(control.size > 1 || control.multiple)) return;
    afterClick(control);
  });
  document.addEventListener('change', (e) => {
    const control = clickedControl(e.target);
    if (control && control === pressed) afterClick(control);
  });
}

export function bindFrameKeys() {
  // Capture: the undo keys are decided before any view's own key handler.
  window.addEventListener('keydown', onKeyDown, true);
  document.addEventListener('beforeinput', onBeforeInput, true);
  const octave = $('octave');
  if (octave) {
    octave.title = KEYS_TEXT.octaveTitle;
    if (octave.closest('label')) octave.closest('label').title = KEYS_TEXT.octaveTitle;
  }
  bindFocus();
}
