// Base64 for the project file's audio and module bytes. Encoding uses the
// platform's own coder when the engine has one (current browsers have
// Uint8Array.prototype.toBase64, Node has Buffer); otherwise the text is
// built in pieces of 32768 bytes, small enough for String.fromCharCode's
// argument list, and encoded in one call. Decoding uses Uint8Array.fromBase64
// where it exists and a one-pass decoder elsewhere, and is strict either way
// (the standard alphabet, "=" padding only at the end, no white space) so
// that a damaged file is reported instead of being read as something else.

import { failWith } from './errors.js';

export const BASE64_ERRORS = Object.freeze({ badBase64: 'Virheellinen Base64-teksti.' });
const badText = () => failWith(BASE64_ERRORS, 'badBase64');
const PIECE = 32768;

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

// Length of the text without its "=" padding, which may only close a text
// whose length is a multiple of 4.
function dataLength(text) {
  let n = text.length;
  if (n % 4 === 0 && n > 0 && text.charCodeAt(n - 1) === 61) {
    n--;
    if (text.charCodeAt(n - 1) === 61) n--;
  }
  return n;
}

// Exact number of bytes a strictly formed Base64 text decodes to, computed
// from its length alone so that callers can check a size cap before any
// allocation. -1 when the length cannot belong to a Base64 text.
export function base64Size(text) {
  const n = dataLength(text);
  const rest = n % 4;
  if (rest === 1) return -1;
  return ((n - rest) / 4) * 3 + (rest === 0 ? 0 : rest - 1);
}

export function fromBase64(text) {
  if (typeof text !== 'string') badText();
  const size = base64Size(text);
  if (size < 0) badText();
  if (typeof Uint8Array.fromBase64 !== 'function') return fromBase64Portable(text);
  let out;
  try {
    out = Uint8Array.fromBase64(text);
  } catch {
    badText();
  }
  // White space is skipped by the platform coder; the strict form has none,
  // and the size promised to the caller must hold.
  if (out.length !== size) badText();
  return out;
}

let DECODE = null;

// Decodes and checks the alphabet in one pass. Node's Buffer is not used
// here: it skips stray characters silently and is slow on the string slices
// the project reader hands over.
export function fromBase64Portable(text) {
  if (typeof text !== 'string') badText();
  const size = base64Size(text);
  if (size < 0) badText();
  if (!DECODE) {
    // One entry per UTF-16 code unit: the six-bit value, or -1.
    DECODE = new Int8Array(65536).fill(-1);
    const A = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    for (let k = 0; k < 64; k++) DECODE[A.charCodeAt(k)] = k;
  }
  const D = DECODE;
  const n = dataLength(text);
  const full = n - (n % 4);
  const out = new Uint8Array(size);
  let bad = 0;
  let j = 0;
  for (let i = 0; i < full; i += 4) {
    const a = D[text.charCodeAt(i)];
    const b = D[text.charCodeAt(i + 1)];
    const c = D[text.charCodeAt(i + 2)];
    const d = D[text.charCodeAt(i + 3)];
    bad |= a | b | c | d;
    out[j] = (a << 2) | (b >> 4);
    out[j + 1] = (b << 4) | (c >> 2);
    out[j + 2] = (c << 6) | d;
    j += 3;
  }
  if (n > full) {
    const a = D[text.charCodeAt(full)];
    const b = D[text.charCodeAt(full + 1)];
    const c = n - full === 3 ? D[text.charCodeAt(full + 2)] : 0;
    bad |= a | b | c;
    out[j] = (a << 2) | (b >> 4);
    if (n - full === 3) out[j + 1] = (b << 4) | (c >> 2);
  }
  if (bad < 0) badText();
  return out;
}
