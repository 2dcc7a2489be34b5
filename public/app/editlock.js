// The edit lock (EDIT ON / EDIT OFF). Its state lives in the hidden check box
// `editArm`, so the page's own markup is the one source of truth.
import { $, TEXT } from './state.js';
import { status } from './ui.js';
import { emit } from './registry.js';

export function editing() {
  const arm = $('editArm');
  return !!(arm && arm.checked);
}

export function setEditMode(on, announce = true) {
  on = !!on;
  const arm = $('editArm');
  if (arm) arm.checked = on;
  const btn = $('editMode');
  if (btn) {
    btn.classList.toggle('active', on);
    btn.textContent = on ? 'EDIT ON' : 'EDIT OFF';
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.title = on ? TEXT.editOnTitle : TEXT.editOffTitle;
  }
  document.body.classList.toggle('editing', on);
  if (!on) emit('editOff');
  if (announce) status(on ? TEXT.editOn : TEXT.editOff);
}

export function requireEdit() {
  if (editing()) return true;
  status(TEXT.editRequired);
  return false;
}
