// ZIP archives of stored (uncompressed) files, for exports of several files
// at once. Audio barely compresses, so storing keeps the writer small and
// the archive readable by every unzip tool. Names are written as UTF-8 and
// flagged so. Pure.

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const UTF8_NAMES = 0x0800;
// Archives past these sizes need the 64-bit extension, which this writer
// does not make; the mix-down's limits keep stems far below them.
const MAX_ENTRIES = 0xffff;
const MAX_BYTES = 0xffffffff;

// `files`: [{ name, bytes }] → the archive's bytes.
export function zipFiles(files) {
  const encoder = new TextEncoder();
  const entries = files.map((f) => ({ name: encoder.encode(f.name), bytes: f.bytes, crc: crc32(f.bytes) }));
  let size = 22;
  for (const e of entries) size += 30 + 46 + 2 * e.name.length + e.bytes.length;
  if (entries.length > MAX_ENTRIES || size > MAX_BYTES) throw new RangeError('zip: too large for a 32-bit archive');
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  const u32 = (v) => { view.setUint32(at, v >>> 0, true); at += 4; };
  // Shared by the local header and the central directory: version needed,
  // flags, method (stored), time and date (1980-01-01 00:00), CRC, sizes,
  // name length.
  const common = (e) => {
    u16(20); u16(UTF8_NAMES); u16(0); u16(0); u16(0x21);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length); u16(e.name.length);
  };
  for (const e of entries) {
    e.offset = at;
    u32(0x04034b50);
    common(e);
    u16(0);
    out.set(e.name, at);
    at += e.name.length;
    out.set(e.bytes, at);
    at += e.bytes.length;
  }
  const directory = at;
  for (const e of entries) {
    u32(0x02014b50);
    u16(20);
    common(e);
    u16(0); u16(0); u16(0); u16(0); u32(0);
    u32(e.offset);
    out.set(e.name, at);
    at += e.name.length;
  }
  const directorySize = at - directory;
  u32(0x06054b50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(directorySize); u32(directory); u16(0);
  return out;
}
