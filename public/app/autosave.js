// The autosave: one debounced write of the open project to the browser's
// database 650 ms after the last change, and the read of it at start-up.
import * as model from '../model.js';
import { state, $, TEXT } from './state.js';
import { status, messageOf } from './ui.js';

export const SAVE_DELAY = 650;

function setSaveStatus(text) {
  const el = $('saveStatus');
  if (el) el.textContent = text;
}

let saveSeq = 0;

export function scheduleSave() {
  clearTimeout(state.saveTimer);
  setSaveStatus(TEXT.saving);
  state.saveTimer = setTimeout(runSave, SAVE_DELAY);
}

async function runSave() {
  state.saveTimer = null;
  const seq = ++saveSeq;
  try {
    await model.saveLocal(state.p);
    // A later change may already be waiting or writing; its own result speaks then.
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.saved);
  } catch (e) {
    if (seq === saveSeq && !state.saveTimer) setSaveStatus(TEXT.notSaved);
    status(TEXT.saveFailed + messageOf(e), true);
  }
}

// Starts the database read; its result is looked at later by `restoreSaved`,
// so the read runs while the page binds its handlers.
export function readAutosave() {
  try {
    return model.loadLocal().then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
  } catch (error) {
    return Promise.resolve({ error });
  }
}

// Makes the stored project the open one, without touching the history.
export async function restoreSaved(stored) {
  try {
    const { value: saved, error } = await stored;
    if (error) throw error;
    if (saved) {
      model.validateProject(saved);
      state.p = saved;
      status(TEXT.restored);
    } else {
      status(TEXT.readyFresh);
    }
  } catch (e) {
    console.warn('Autosave not restored:', e);
    status(TEXT.storageUnavailable, true);
  }
}
