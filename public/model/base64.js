// Base64 for the project file's audio and module bytes. The platform's own
// coder is used when the engine has one (current browsers have
// Uint8Array.prototype.toBase64, Node has Buffer); otherwise the text is
// built in pieces of 32768 bytes, small enough for String.fromCharCode's
// argument list, and encoded in one call. Decoding is strict (the standard
// alphabet, "=" padding only at the end, no white space) so that a damaged
// file is reported instead of being read as something else.

const BAD = 'Virheellinen Base64-teksti.';
const PIECE = 32768;
const STRICT_RE = /^[A-Za-z0-9+/]*={0,2}$/;

// The bytes a value stands for, without copying: a view covers exactly its
// own window of the underlying buffer, never the whole buffer.
export function byteView(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && bytes instanceof SharedArrayBuffer)) {
    return new Uint8Array(bytes);
  }
  if (Array.isArray(bytes)) return Uint8Array.from(bytes);
  throw new TypeError('Base64-koodattavaksi annettiin jotain muuta kuin tavuja.');
}

export function toBase64(bytes) {
  const u8 = byteView(bytes);
  if (typeof u8.toBase64 === 'function') return u8.toBase64();
  const NodeBuffer = globalThis.Buffer;
  if (typeof NodeBuffer === 'function' && typeof NodeBuffer.from === 'function') {
    return NodeBuffer.from(u8.buffer, u8.byteOffset, u8.byteLength).toString('base64');
  }
  return toBase64Portable(u8);
}

// The coder of last resort; exported so that tests can hold it to the same
// results as the platform coders.
export function toBase64Portable(bytes) {
  const u8 = byteView(bytes);
  const parts = [];
  for (let k = 0; k < u8.length; k += PIECE) {
    parts.push(String.fromCharCode.apply(null, u8.subarray(k, k + PIECE)));
  }
  return btoa(parts.join(''));
}

// Exact number of bytes a strictly formed Base64 text decodes to, computed
// from its length alone so that callers can check a size cap before any
// allocation. -1 when the length cannot belong to a Base64 text.
export function base64Size(text) {
  let n = text.length;
  if (n % 4 === 0 && n > 0 && text.charCodeAt(n - 1) === 61) {
    n--;
    if (text.charCodeAt(n - 1) === 61) n--;
  }
  const rest = n % 4;
  if (rest === 1) return -1;
  return (n - rest) / 4 * 3 + (rest === 0 ? 0 : rest - 1);
}

export function fromBase64(text) {
  if (typeof text !== 'string') throw new Error(BAD);
  const size = base64Size(text);
  if (size < 0) throw new Error(BAD);
  let out;
  if (typeof Uint8Array.fromBase64 === 'function') {
    try {
      out = Uint8Array.fromBase64(text);
    } catch {
      throw new Error(BAD);
    }
  } else {
    // Neither of these coders rejects every stray character, so the
    // alphabet is checked first.
    if (!STRICT_RE.test(text)) throw new Error(BAD);
    const NodeBuffer = globalThis.Buffer;
    if (typeof NodeBuffer === 'function' && typeof NodeBuffer.from === 'function') {
      const b = NodeBuffer.from(text, 'base64');
      out = new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
      // Small Buffers live inside a shared pool; hand out bytes of our own.
      if (b.byteLength !== b.buffer.byteLength) out = out.slice();
    } else {
      out = fromBase64Portable(text);
    }
  }
  // White space is skipped by the platform coders; the strict form has none,
  // and the size promised to the caller must hold.
  if (out.length !== size) throw new Error(BAD);
  return out;
}

export function fromBase64Portable(text) {
  if (typeof text !== 'string' || base64Size(text) < 0 || !STRICT_RE.test(text)) throw new Error(BAD);
  let bin;
  try {
    bin = atob(text);
  } catch {
    throw new Error(BAD);
  }
  const out = new Uint8Array(bin.length);
  for (let k = 0; k < bin.length; k++) out[k] = bin.charCodeAt(k);
  return out;
}
