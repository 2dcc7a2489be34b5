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
  const parts = zipParts(files.map((f) => ({ name: f.name, data: f.bytes, size: f.bytes.length, crc: crc32(f.bytes) })));
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// The archive as its parts in order, each entry's `data` (bytes, or
// whatever holds them, such as a Blob) among them as it was handed in, so
// that a caller can join them without copying the files once more:
// `files`: [{ name, data, size, crc }], `size` the data's length in bytes
// and `crc` its CRC-32.
export function zipParts(files) {
  const encoder = new TextEncoder();
  const entries = files.map((f) => ({ name: encoder.encode(f.name), data: f.data, size: f.size, crc: f.crc }));
  let total = 22;
  for (const e of entries) total += 30 + 46 + 2 * e.name.length + e.size;
  if (entries.length > MAX_ENTRIES || total > MAX_BYTES) throw new RangeError('zip: too large for a 32-bit archive');
  const parts = [];
  let offset = 0;
  // Writes one header of `size` bytes through `fill(u16, u32, bytes)`.
  const header = (size, fill) => {
    const out = new Uint8Array(size);
    const view = new DataView(out.buffer);
    let at = 0;
    fill(
      (v) => { view.setUint16(at, v, true); at += 2; },
      (v) => { view.setUint32(at, v >>> 0, true); at += 4; },
      (b) => { out.set(b, at); at += b.length; },
    );
    parts.push(out);
    offset += size;
  };
  // Shared by the local header and the central directory: version needed,
  // flags, method (stored), time and date (1980-01-01 00:00), CRC, sizes,
  // name length.
  const common = (u16, u32, e) => {
    u16(20); u16(UTF8_NAMES); u16(0); u16(0); u16(0x21);
    u32(e.crc); u32(e.size); u32(e.size); u16(e.name.length);
  };
  for (const e of entries) {
    e.offset = offset;
    header(30 + e.name.length, (u16, u32, bytes) => {
      u32(0x04034b50);
      common(u16, u32, e);
      u16(0);
      bytes(e.name);
    });
    parts.push(e.data);
    offset += e.size;
  }
  const directory = offset;
  for (const e of entries) {
    header(46 + e.name.length, (u16, u32, bytes) => {
      u32(0x02014b50);
      u16(20);
      common(u16, u32, e);
      u16(0); u16(0); u16(0); u16(0); u32(0);
      u32(e.offset);
      bytes(e.name);
    });
  }
  const directorySize = offset - directory;
  header(22, (u16, u32) => {
    u32(0x06054b50); u16(0); u16(0); u16(entries.length); u16(entries.length);
    u32(directorySize); u32(directory); u16(0);
  });
  return parts;
}
