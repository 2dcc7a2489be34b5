// Using the page without a pointer and with a screen reader: the spoken
// line (a polite live region that the grids and the roll write to), the
// tab list's roles and arrow keys, the names of the buttons that show only
// a sign, the page's own dialogs (focus in, kept inside, back where it was
// on closing) and the master meter's level as text.
import { $, on, safe, switchView } from './shell.js';
import { el } from './ui.js';
import { markTab } from './render.js';

export const ACCESS_TEXT = {
  // Names of the buttons whose face is a sign; their titles stay as the
  // longer hint.
  names: {
    helpButton: 'Ohje',
    stop: 'Pysäytä',
    addPattern: 'Uusi blokki',
    clonePattern: 'Kopioi blokki',
    addInstrument: 'Lisää instrumentti',
    orderAdd: 'Lisää valittu blokki järjestykseen',
    orderRemove: 'Poista valittu järjestysaskel',
    undo: 'Kumoa',
    redo: 'Tee uudelleen',
    // A name keeps the face's own text first, so that a user who says what
    // they see to a speech control still reaches the button.
    transposeDown: '−½: valinta puolisävelaskel alas',
    transposeUp: '＋½: valinta puolisävelaskel ylös',
    octaveDown: '−12: valinta oktaavi alas',
    octaveUp: '＋12: valinta oktaavi ylös',
    stopOriginal: 'Pysäytä alkuperäistoisto',
    waveZoomIn: 'Lähennä',
    waveZoomOut: 'Loitonna',
  },
  silent: 'hiljaa',
};

// ---- the spoken line ------------------------------------------------------------

// Changes that arrive together (a key that moves the cursor and redraws
// twice, a burst of notes from a device) become one announcement: the last
// text of the burst, written after it.
const SETTLE_MS = 120;
let pending = null;
let timer = 0;
let spoken = '';

function region() {
  let live = $('announcer');
  if (!live) {
    live = el('div', { id: 'announcer', class: 'visually-hidden', role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true' });
    document.body.append(live);
  }
  return live;
}

// Says `text` through the live region. Saying the same text twice in a row
// writes it again, so that a repeated key is heard again.
export function announce(text) {
  pending = String(text);
  if (timer) return;
  timer = setTimeout(() => {
    timer = 0;
    const live = region();
    const next = pending;
    pending = null;
    // The same text again: emptied first, or the region would not change.
    if (next === spoken) live.textContent = '';
    live.textContent = next;
    spoken = next;
  }, SETTLE_MS);
}

// ---- tabs ---------------------------------------------------------------------------

function tabs() {
  return [...document.querySelectorAll('.tabs [data-view]')];
}

function bindTabs() {
  const list = document.querySelector('.tabs');
  if (!list) return;
  list.setAttribute('role', 'tablist');
  for (const tab of tabs()) {
    const name = tab.dataset.view;
    const panel = document.querySelector(`[data-panel="${name}"]`);
    tab.id ||= `tab-${name}`;
    tab.setAttribute('role', 'tab');
    if (panel) {
      panel.id ||= `panel-${name}`;
      panel.setAttribute('role', 'tabpanel');
      tab.setAttribute('aria-controls', panel.id);
    }
  }
  for (const tab of tabs()) markTab(tab, tab.classList.contains('active'));
  // Arrows choose the neighbouring tab at once, Home and End the ends.
  list.addEventListener('keydown', safe((e) => {
    const all = tabs();
    const at = all.indexOf(e.target);
    if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    const moves = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: all.length - 1 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = all[(moves[e.key] + all.length) % all.length];
    switchView(next.dataset.view);
    next.focus();
  }));
}

// ---- keys a focused control keeps --------------------------------------------

// The note, transport and cursor keys are heard on the whole page. A control
// the keyboard has reached keeps the keys that operate it: Enter and Space
// press a button, and the arrows move between tabs.
export function controlKeeps(e) {
  const t = e.target;
  if (!t || t.nodeType !== 1 || e.ctrlKey || e.metaKey || e.altKey) return false;
  const pressable = t.matches('button, a[href], summary, [role="button"], [role="tab"]');
  if (pressable && (e.key === 'Enter' || e.key === ' ')) return true;
  return t.matches('[role="tab"]') && ['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key);
}

// ---- dialogs ----------------------------------------------------------------------

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

function focusables(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter((x) => !x.hidden && x.getClientRects().length > 0);
}

// Where the focus was outside every dialog: a dialog that closes gives it back.
let outside = null;

function bindDialogs() {
  document.addEventListener('focusin', (e) => {
    if (!e.target.closest('dialog')) outside = e.target;
  }, true);
  // Tab and Shift+Tab wrap inside an open modal dialog: the desktop window's
  // engine and the browser would otherwise let the focus leave it.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
    const dialog = document.querySelector('dialog[open]:modal');
    if (!dialog) return;
    const list = focusables(dialog);
    if (!list.length) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const at = document.activeElement;
    if (!dialog.contains(at) || (e.shiftKey && at === first) || (!e.shiftKey && at === last)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  }, true);
  // `close` does not bubble: heard in the capture phase.
  document.addEventListener('close', (e) => {
    if (!(e.target instanceof HTMLDialogElement) || document.querySelector('dialog[open]')) return;
    const back = outside;
    if (back && back.isConnected && !back.disabled && back.getClientRects().length) {
      setTimeout(() => {
        // A dialog's own action may have put the focus somewhere on purpose.
        if (document.activeElement === document.body || (document.activeElement && document.activeElement.closest('dialog'))) {
          back.focus({ preventScroll: true });
        }
      }, 0);
    }
  }, true);
}

// ---- names and meters --------------------------------------------------------------

function nameSigns() {
  for (const [id, name] of Object.entries(ACCESS_TEXT.names)) {
    const b = $(id);
    if (b && !b.hasAttribute('aria-label')) b.setAttribute('aria-label', name);
  }
}

// The master meter's level in whole decibels, written only when it changes.
function levelText(amplitude) {
  const a = Number(amplitude);
  if (!(a > 0.0001)) return ACCESS_TEXT.silent;
  return `${Math.round(20 * Math.log10(a)).toString().replace('-', '−')} dB`;
}

function followMeter() {
  const meter = $('masterMeter');
  if (!meter) return;
  const text = levelText(meter.value);
  if (meter.getAttribute('aria-valuetext') !== text) meter.setAttribute('aria-valuetext', text);
}

function bind() {
  region();
  bindTabs();
  nameSigns();
  bindDialogs();
  followMeter();
}

export const accessView = {
  name: 'access',
  bind,
  operations: { announce },
};
on('meterTick', followMeter);
