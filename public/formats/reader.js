// The one way the module and MIDI readers touch file bytes. Every read checks
// its own range first, so a damaged or hostile file can only ever produce the
// truncation message below, never a read outside the buffer or a silent
// `undefined` that would turn into NaN further down.

import { failWith } from '../model/errors.js';

export const TRUNCATED = 'Tiedosto on katkennut tai sisältää virheellisen osoitteen.';
export const READER_ERRORS = Object.freeze({ truncated: TRUNCATED });
const truncated = () => failWith(READER_ERRORS, 'truncated');

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five codes that
// the code page leaves undefined keep their C1 control value, as browsers do.
const CP1252_HIGH = [
  0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
  0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
  0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
  0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
];

function asBytes(buffer) {
  if (buffer instanceof Uint8Array) return buffer;
  if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
  if (ArrayBuffer.isView(buffer)) return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  return truncated();
}

export class Reader {
  constructor(buffer) {
    this.bytes = asBytes(buffer);
    this.length = this.bytes.length;
  }

  check(o, n) {
    if (!Number.isSafeInteger(o) || o < 0 || !Number.isSafeInteger(n) || n < 0 || o + n > this.length) {
      truncated();
    }
  }

  u8(o) {
    this.check(o, 1);
    return this.bytes[o];
  }

  i8(o) {
    this.check(o, 1);
    const v = this.bytes[o];
    return v > 127 ? v - 256 : v;
  }

  u16(o) {
    this.check(o, 2);
    return (this.bytes[o] << 8) | this.bytes[o + 1];
  }

  i16(o) {
    const v = this.u16(o);
    return v > 32767 ? v - 65536 : v;
  }

  u32(o) {
    this.check(o, 4);
    const b = this.bytes;
    return b[o] * 0x1000000 + ((b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]);
  }

  // A checked view of n bytes (no copy), for converting sample data in one pass.
  view(o, n) {
    this.check(o, n);
    return this.bytes.subarray(o, o + n);
  }

  text(o, n) {
    this.check(o, n);
    let s = '';
    for (let k = 0; k < n; k++) {
      const b = this.bytes[o + k];
      if (b === 0) break;
      s += String.fromCharCode(b >= 0x80 && b < 0xa0 ? CP1252_HIGH[b - 0x80] : b);
    }
    return s.trim();
  }
}

export function hex(n, w = 3) {
  return Math.trunc(Number(n)).toString(16).toUpperCase().padStart(w, '0');
}
