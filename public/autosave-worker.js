// Runs the autosaves of a big project, and those that move stored projects
// (the generations' rotation, another window's record kept aside, a new
// set), with the same code as the page's own saves, so that encoding the
// project for the database and reading and rewriting records as large as
// the project never hold the page thread.
// Takes { type: 'save', options } and then the project in parts (see
// model/handover.js); replies once: 'done' with the meta record, or 'error'
// with its code and Finnish message.
import { saveAutosave, projectAssembler } from './model.js';

let options = null;
let parts = null;

const fail = (err) => self.postMessage({ type: 'error', code: err && err.code, message: err && err.message ? err.message : String(err) });

self.onmessage = async (e) => {
  const msg = e.data;
  if (msg.type === 'save') {
    options = msg.options;
    parts = projectAssembler();
    return;
  }
  let project;
  try {
    project = parts.add(msg);
  } catch (err) {
    fail(err);
    return;
  }
  if (!project) return;
  try {
    self.postMessage({ type: 'done', meta: await saveAutosave(project, options) });
  } catch (err) {
    fail(err);
  }
};
