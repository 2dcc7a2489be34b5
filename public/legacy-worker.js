// Renders an imported module file, untouched, through libopenmpt so that the
// original player can sound it as its own tracker would. One worker serves one
// request: the page sends {bytes}, gets 'progress' replies and then exactly
// one 'done' ({channels: [left, right], rate, duration, title}) or 'error'
// ({message}). The worker stays a classic script; libopenmpt's web build is an
// ES module, so it comes in through a dynamic import, which classic workers
// allow. A request with `probe` set only asks whether the library reads the
// bytes: the one reply is 'probe' ({reads}) or 'error'.

const RATE = 32000;
const BLOCK = 4096; // frames per read
const PROGRESS_EVERY = 65536; // frames between progress replies
const MAX_SECONDS = 600;
// The capacity is sized once from the reported duration plus this margin, so
// no array grows while rendering and a module that outlasts its reported
// duration is still cut off.
const TAIL_SECONDS = 4;

const TEXT = {
  tooLarge: 'Moduulin kokoraja on 64 Mt.',
  notRecognised: 'libopenmpt ei tunnistanut moduulia.',
  tooLong: 'Alkuperäissoittimen enimmäispituus on 10 minuuttia.',
  noLibrary: 'libopenmpt ei latautunut.',
  noMemory: 'Muisti ei riittänyt moduulin soittamiseen.',
  failed: 'Alkuperäissoitin ei voinut soittaa tiedostoa.',
};

// Set when the library aborts: every later call into it would fail anyway.
let aborted = null;

// The library's own diagnostics ("error loading file" and the like) are for
// the developer console; the user gets one sentence through the reply.
const library = import('./vendor/libopenmpt/libopenmpt.js').then((m) =>
  m.default({
    print: (text) => console.info('libopenmpt:', text),
    printErr: (text) => console.warn('libopenmpt:', text),
    onAbort: (what) => {
      aborted = String(what || TEXT.noLibrary);
    },
  }),
);
// A load failure is reported with the request; do not let it surface as an
// unhandled rejection before one arrives.
library.catch(() => {});
// The size cap is the document's own file limit, read from the model so the
// two cannot drift (the sentence in TEXT.tooLarge names the same figure).
const fileLimit = import('./model/records.js').then((m) => m.LIMITS.fileBytes);

function messageOf(e) {
  return e && typeof e === 'object' && e.message ? e.message : String(e);
}

// Copies a NUL-terminated string into the library's heap; the caller frees it.
function cString(lib, text) {
  const bytes = new TextEncoder().encode(text + '\0');
  const ptr = lib._malloc(bytes.length);
  if (!ptr) throw new Error(TEXT.noMemory);
  lib.HEAPU8.set(bytes, ptr);
  return ptr;
}

// The module's title from its metadata; an empty text when it has none.
function moduleTitle(lib, mod) {
  const key = cString(lib, 'title');
  try {
    const ptr = lib._openmpt_module_get_metadata(mod, key);
    if (!ptr) return '';
    try {
      return lib.UTF8ToString(ptr);
    } finally {
      lib._openmpt_free_string(ptr);
    }
  } finally {
    lib._free(key);
  }
}

// Loads the bytes as a module: its handle, or 0 where the library does not
// read them as one. The library keeps its own copy of what it loaded.
function openModule(lib, bytes) {
  const copy = lib._malloc(Math.max(1, bytes.byteLength));
  if (!copy) throw new Error(TEXT.noMemory);
  try {
    lib.HEAPU8.set(bytes, copy);
    return lib._openmpt_module_create_from_memory2(copy, bytes.byteLength, 0, 0, 0, 0, 0, 0, 0);
  } finally {
    lib._free(copy);
  }
}

// Whether the library reads the bytes as a module at all; nothing is rendered.
function readsModule(lib, bytes) {
  const mod = openModule(lib, bytes);
  if (mod) lib._openmpt_module_destroy(mod);
  return !!mod;
}

function renderModule(lib, bytes, maxBytes, progress) {
  if (bytes.byteLength > maxBytes) throw new Error(TEXT.tooLarge);
  let mod = 0;
  let block = 0;
  try {
    mod = openModule(lib, bytes);
    if (!mod) throw new Error(TEXT.notRecognised);

    lib._openmpt_module_set_repeat_count(mod, 0);
    const duration = lib._openmpt_module_get_duration_seconds(mod);
    if (!Number.isFinite(duration) || duration > MAX_SECONDS) throw new Error(TEXT.tooLong);
    const title = moduleTitle(lib, mod);

    const capacity = Math.ceil((duration + TAIL_SECONDS) * RATE);
    const left = new Float32Array(capacity);
    const right = new Float32Array(capacity);
    block = lib._malloc(BLOCK * 2 * 4);
    if (!block) throw new Error(TEXT.noMemory);
    const expected = duration * RATE;
    let pos = 0;
    for (;;) {
      const n = lib._openmpt_module_read_interleaved_float_stereo(mod, RATE, BLOCK, block);
      if (n <= 0 || pos + n > capacity) break;
      // The heap may have been replaced by a growth inside the read.
      const frames = lib.HEAPF32.subarray(block >> 2, (block >> 2) + n * 2);
      for (let k = 0; k < n; k++) {
        left[pos + k] = frames[2 * k];
        right[pos + k] = frames[2 * k + 1];
      }
      const before = pos;
      pos += n;
      if (Math.floor(pos / PROGRESS_EVERY) > Math.floor(before / PROGRESS_EVERY)) {
        progress(Math.min(1, pos / expected));
      }
    }
    return { channels: [left.subarray(0, pos), right.subarray(0, pos)], rate: RATE, duration: pos / RATE, title };
  } finally {
    if (block) lib._free(block);
    if (mod) lib._openmpt_module_destroy(mod);
  }
}

async function handle(request) {
  try {
    const bytes = request && request.bytes;
    if (!(bytes instanceof ArrayBuffer) && !ArrayBuffer.isView(bytes)) throw new Error(TEXT.notRecognised);
    const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    // The size is refused before waiting for the library, which takes a moment to start.
    const maxBytes = await fileLimit;
    if (view.byteLength > maxBytes) throw new Error(TEXT.tooLarge);
    const lib = await library.catch((e) => {
      // Why the library did not load is for the console.
      console.warn(e);
      throw new Error(TEXT.noLibrary);
    });
    if (aborted) throw new Error(aborted);
    if (request.probe) {
      self.postMessage({ type: 'probe', reads: readsModule(lib, view) });
      return;
    }
    const result = renderModule(lib, view, maxBytes, (value) => self.postMessage({ type: 'progress', value }));
    const [left, right] = result.channels;
    self.postMessage({ type: 'done', ...result }, [left.buffer, right.buffer]);
  } catch (e) {
    // The user reads one of the sentences above; the library's or the
    // engine's own text (English) stays in the console.
    const own = !aborted && Object.values(TEXT).includes(messageOf(e));
    if (!own) console.warn(aborted || e);
    const message = own ? messageOf(e) : !aborted && e instanceof RangeError ? TEXT.noMemory : TEXT.failed;
    self.postMessage({ type: 'error', message });
  }
}

self.onmessage = (e) => {
  handle(e.data);
};
