// Opens one large file off the page thread: reads it with progress, turns it
// into a Project with the same code the page uses for small files, and sends
// the Project back with its sample audio and module bytes moved, not copied.
// Replies: 'progress' with a `value` of 0..1, then one 'done' with the result
// or one 'error' with a Finnish `message` and its `code`.
import { openBytes, OPEN_TEXT } from './formats.js';

// Reading takes this share of the progress bar; parsing and import the rest.
const READ_SHARE = 0.6;

let reported = -1;
function progress(value) {
  const step = Math.floor(value * 100);
  if (step === reported) return;
  reported = step;
  self.postMessage({ type: 'progress', value: step / 100 });
}

// The file in one buffer of its own size, read piece by piece so that the
// page can show how far it has come.
async function readAll(file) {
  const out = new Uint8Array(file.size);
  const reader = file.stream().getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const n = Math.min(value.length, out.length - at);
    out.set(value.subarray(0, n), at);
    at += n;
    progress((at / Math.max(1, out.length)) * READ_SHARE);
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

self.onmessage = async (e) => {
  const { file, kind, name } = e.data;
  try {
    const bytes = await readAll(file);
    const result = openBytes(kind, bytes, name, (v) => progress(READ_SHARE + v * (1 - READ_SHARE)));
    progress(1);
    // A fault of ours the module import met is kept as a warning there; it
    // is logged here so that it is not lost.
    if (result.error) console.error(result.error);
    self.postMessage({ type: 'done', project: result.project, failed: result.failed }, buffersOf(result.project));
  } catch (err) {
    const coded = err && typeof err.code === 'string';
    if (!coded) console.error(err);
    self.postMessage({ type: 'error', code: coded ? err.code : 'unexpected', message: coded ? err.message : OPEN_TEXT.unexpected });
  }
};
