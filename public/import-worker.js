// Opens one large file off the page thread: reads it with progress, turns it
// into a Project with the same code the page uses for small files, validates
// it as the page would, and sends the finished Project back with its sample
// audio and module bytes moved, not copied.
// Replies: 'progress' with a `value` of 0..1; 'part' messages with pieces of
// the Project's long lists; then one 'done' with the rest of the result, or
// one 'error' with a Finnish `message` and its `code`.
import { openBytes, OPEN_TEXT } from './formats.js';
import { validateProject } from './model.js';

// Reading takes this share of the progress bar; parsing and import the rest.
const READ_SHARE = 0.6;

let reported = -1;
function progress(value) {
  const step = Math.floor(value * 100);
  if (step === reported) return;
  reported = step;
  self.postMessage({ type: 'progress', value: step / 100 });
}

// The file in one buffer of its own size, read a slice at a time: the page
// can show how far it has come, and the desktop window's engine hands a
// file's bytes to a worker through the page thread, and one read of the
// whole file held the page for up to half a second.
const READ_SLICE = 1 << 20;

async function readAll(file) {
  const out = new Uint8Array(file.size);
  let at = 0;
  while (at < out.length) {
    const piece = new Uint8Array(await file.slice(at, Math.min(out.length, at + READ_SLICE)).arrayBuffer());
    if (!piece.length) break;
    out.set(piece, at);
    at += piece.length;
    progress((at / out.length) * READ_SHARE);
  }
  return at === out.length ? out : out.subarray(0, at);
}

// Every buffer the Project's audio and source hold, once each.
function buffersOf(project) {
  const list = new Set();
  for (const s of project.samples || []) {
    for (const ch of (s && s.channels) || []) if (ch && ch.buffer instanceof ArrayBuffer) list.add(ch.buffer);
  }
  const src = project.source;
  if (src && src.bytes && src.bytes.buffer instanceof ArrayBuffer) list.add(src.bytes.buffer);
  return [...list];
}

// The long lists of a Project and how many of their items cross in one
// message: the page reads every message in a task of its own, and one
// message with every pattern of a big song was one long task.
const PART_ITEMS = { patterns: 8, transcription: 2000 };

// Sends the lists in parts, then the rest of the Project with the lists
// left empty in their places, so that the page puts them back in the same
// key order.
function sendProject(project, failed) {
  const rest = { ...project };
  for (const [key, size] of Object.entries(PART_ITEMS)) {
    const list = project[key];
    if (!Array.isArray(list)) continue;
    rest[key] = [];
    for (let at = 0; at < list.length; at += size) self.postMessage({ type: 'part', key, items: list.slice(at, at + size) });
  }
  self.postMessage({ type: 'done', project: rest, failed }, buffersOf(project));
}

self.onmessage = async (e) => {
  const { file, kind, name } = e.data;
  try {
    const bytes = await readAll(file);
    const result = openBytes(kind, bytes, name, (v) => progress(READ_SHARE + v * (1 - READ_SHARE)));
    progress(1);
    // A fault of ours the module import met is kept as a warning there; it
    // is logged here so that it is not lost.
    if (result.error) console.error(result.error);
    validateProject(result.project);
    sendProject(result.project, result.failed);
  } catch (err) {
    const coded = err && typeof err.code === 'string';
    if (!coded) console.error(err);
    self.postMessage({ type: 'error', code: coded ? err.code : 'unexpected', message: coded ? err.message : OPEN_TEXT.unexpected });
  }
};
