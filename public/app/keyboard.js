// The on-screen keyboard strip under every view: 29 keys from the C of the
// chosen octave. A pressed key sounds as a held preview of its own pointer,
// so several fingers play chords, and with EDIT ON the note is written at
// the tracker cursor like a note key on the computer keyboard.
import { noteName } from '../model.js';
import { $, state, hook, on, safe } from './shell.js';
import { el } from './ui.js';

export const KEYS = 29;
const WHITE_KEYS = 17;
const BLACK = new Set([1, 3, 6, 8, 10]);

// The strip's keys for an octave choice (1 to 6): each key's note, whether
// it is black, and for a black key the number of white keys below it.
export function keyboardKeys(octave) {
  const base = (Math.round(Number(octave)) + 1) * 12;
  const keys = [];
  let whites = 0;
  for (let k = 0; k < KEYS; k++) {
    const black = BLACK.has(k % 12);
    keys.push({ note: base + k, black, whitesBelow: whites });
    if (!black) whites++;
  }
  return keys;
}

function octaveChoice() {
  const choice = $('octave');
  const v = choice ? Number(choice.value) : 4;
  return Number.isFinite(v) ? Math.min(6, Math.max(1, Math.round(v))) : 4;
}

function keyButton(key) {
  const name = noteName(key.note);
  const b = el('button', { type: 'button', class: key.black ? 'key black' : 'key', 'data-note': String(key.note), 'aria-label': name });
  if (key.black) b.style.left = `${(key.whitesBelow / WHITE_KEYS) * 100 - 1.5}%`;
  else b.textContent = name;
  return b;
}

export function buildKeyboard() {
  const strip = $('keyboard');
  if (!strip) return;
  const keys = keyboardKeys(octaveChoice());
  // White keys first, side by side; the black keys lie over them.
  const frag = document.createDocumentFragment();
  for (const key of keys) if (!key.black) frag.append(keyButton(key));
  for (const key of keys) if (key.black) frag.append(keyButton(key));
  strip.replaceChildren(frag);
}

// Pointers holding a key: pointer id → { key element, token }. Release is
// caught on the window, so a key removed by an octave change still lets go
// of its voice when its pointer is lifted.
const held = new Map();
const voiceName = (pointerId) => 'pointer:' + pointerId;

async function pressKey(e) {
  const key = e.target.closest('.key');
  if (!key) return;
  e.preventDefault();
  try {
    key.setPointerCapture(e.pointerId);
  } catch {
    // A pointer that is already gone cannot be captured; its up event
    // still reaches the window.
  }
  key.classList.add('pressed');
  const token = {};
  held.set(e.pointerId, { key, token });
  const name = voiceName(e.pointerId);
  const note = Number(key.dataset.note);
  const engine = state.engine;
  try {
    await engine.preview(note, state.ii, state.ci, null, name);
  } catch (err) {
    // No sound, no note: the error goes to the status line.
    if (held.get(e.pointerId)?.token === token) held.delete(e.pointerId);
    key.classList.remove('pressed');
    throw err;
  }
  // Lifted while the audio output was still starting: let go at once.
  if (held.get(e.pointerId)?.token !== token) engine.releaseLive(name);
  hook('writeNote', note);
}

function releasePointer(e) {
  const entry = held.get(e.pointerId);
  if (!entry) return;
  held.delete(e.pointerId);
  entry.key.classList.remove('pressed');
  if (state.engine) state.engine.releaseLive(voiceName(e.pointerId));
}

// All sound was stopped: the voices are gone, so pending presses must not
// start held ones that nothing would release.
function forgetHeld() {
  for (const { key } of held.values()) key.classList.remove('pressed');
  held.clear();
}

function bind() {
  const strip = $('keyboard');
  if (!strip) return;
  strip.addEventListener('pointerdown', safe(pressKey));
  window.addEventListener('pointerup', releasePointer, true);
  window.addEventListener('pointercancel', releasePointer, true);
  for (const type of ['selectstart', 'dragstart']) strip.addEventListener(type, (e) => e.preventDefault());
  strip.addEventListener('contextmenu', (e) => {
    if (e.target.closest('.key')) e.preventDefault();
  });
  const octave = $('octave');
  if (octave) octave.addEventListener('change', safe(buildKeyboard));
}

// The strip under every view; it has no tab of its own.
export const keyboardView = {
  name: 'keyboard',
  bind,
  start: buildKeyboard,
};
on('soundStopped', forgetHeld);
