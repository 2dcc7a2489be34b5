// Runs one autosave that moves stored projects (the generations' rotation,
// another window's record kept aside, a new set) with the same code as the
// page's own saves, so that reading and rewriting those records, each as
// large as the project, never holds the page thread.
// Replies once: 'done' with the meta record, or 'error' with its code and
// Finnish message.
import { saveAutosave } from './model.js';

self.onmessage = async (e) => {
  const { project, options } = e.data;
  try {
    self.postMessage({ type: 'done', meta: await saveAutosave(project, options) });
  } catch (err) {
    self.postMessage({ type: 'error', code: err && err.code, message: err && err.message ? err.message : String(err) });
  }
};
