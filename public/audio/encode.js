// The mix-down's file encoders, run in the mix-down's worker: each takes the
// song's samples a piece at a time (`put(at, a, b)`, frames from `at`, `b`
// the second channel or null) and `end()` resolves with the file's bytes.
// WAV is written here; FLAC and Ogg Vorbis go through libFLAC and libvorbis
// built for WebAssembly, loaded from `vendor` (the URL of public/vendor/,
// which the worker knows wherever the bundler put this module) the first
// time either is asked for, so that a WAV export never waits for them.
import { wavWriter, toInt16 } from '../model/wav.js';
// libFLAC's level 5, its own default: near the smallest files at a fraction
// of level 8's time.
const FLAC_LEVEL = 5;
// Vorbis quality 6 is around 190 kbit/s for stereo at 44.1 kHz, well past
// where a mix-down shared for listening stops sounding different.
export const VORBIS_QUALITY = 6;

let flacLibrary = null;
let vorbisWasm = null;

function loadFlac(vendor) {
  if (!flacLibrary) {
    flacLibrary = (async () => {
      // The library asks this global where its .wasm lies.
      globalThis.FLAC_SCRIPT_LOCATION = { 'libflac.min.wasm.wasm': new URL('flac/libflac.min.wasm.wasm', vendor).href };
      const Flac = (await import(new URL('flac/flac.js', vendor).href)).default;
      if (!Flac.isReady()) await new Promise((resolve) => { Flac.onready = resolve; });
      return Flac;
    })();
    flacLibrary.catch(() => { flacLibrary = null; });
  }
  return flacLibrary;
}

async function loadVorbis(vendor) {
  const { createEncoder } = await import(new URL('vorbis/vorbis.js', vendor).href);
  if (!vorbisWasm) {
    const r = await fetch(new URL('vorbis/ogg.wasm', vendor));
    if (!r.ok) throw new Error(`ogg.wasm: HTTP ${r.status}`);
    vorbisWasm = await WebAssembly.compile(await r.arrayBuffer());
  }
  return createEncoder('audio/ogg', vorbisWasm);
}

// Pieces of bytes gathered into one file.
function collector() {
  const parts = [];
  let size = 0;
  return {
    add(bytes) {
      if (!bytes.length) return;
      parts.push(bytes.slice());
      size += bytes.length;
    },
    bytes() {
      const out = new Uint8Array(size);
      let at = 0;
      for (const p of parts) {
        out.set(p, at);
        at += p.length;
      }
      return out;
    },
  };
}

// 16-bit FLAC with the same rounding as the WAV, so that the two decode to
// the same samples. The stream has no seek-back, so the header's MD5 of the
// audio, known only at the end, is written into it then.
async function flacEncoder(channels, frames, rate, vendor) {
  const Flac = await loadFlac(vendor);
  const enc = Flac.create_libflac_encoder(rate, channels, 16, FLAC_LEVEL, frames, false, 0);
  if (!enc) throw new Error('FLAC encoder not created');
  const out = collector();
  let md5 = null;
  const status = Flac.init_encoder_stream(enc, (data) => out.add(data), (meta) => { if (meta && meta.md5sum) md5 = meta.md5sum; });
  if (status !== 0) {
    Flac.FLAC__stream_encoder_delete(enc);
    throw new Error(`FLAC encoder init failed (${status})`);
  }
  const put = (at, a, b) => {
    const count = Math.min(a.length, frames - at);
    const pcm = new Int32Array(count * channels);
    for (let f = 0, o = 0; f < count; f++) {
      pcm[o++] = toInt16(a[f]);
      if (channels === 2) pcm[o++] = b && f < b.length ? toInt16(b[f]) : 0;
    }
    if (!Flac.FLAC__stream_encoder_process_interleaved(enc, pcm, count)) {
      throw new Error(`FLAC encoding failed (state ${Flac.FLAC__stream_encoder_get_state(enc)})`);
    }
  };
  const end = async () => {
    const ok = Flac.FLAC__stream_encoder_finish(enc);
    Flac.FLAC__stream_encoder_delete(enc);
    if (!ok) throw new Error('FLAC encoder did not finish');
    const bytes = out.bytes();
    // "fLaC", the STREAMINFO block's 4-byte header, then 18 bytes before its MD5.
    if (md5 && /^[0-9a-f]{32}$/i.test(md5)) {
      for (let k = 0; k < 16; k++) bytes[26 + k] = parseInt(md5.slice(2 * k, 2 * k + 2), 16);
    }
    return bytes;
  };
  return { put, end };
}

async function vorbisEncoder(channels, frames, rate, vendor) {
  const enc = await loadVorbis(vendor);
  enc.configure({ channels, sampleRate: rate, vbrQuality: VORBIS_QUALITY });
  const out = collector();
  const put = (at, a, b) => {
    const count = Math.min(a.length, frames - at);
    const left = a.subarray(0, count);
    let pcm = [left];
    if (channels === 2) {
      let right = b ? b.subarray(0, count) : new Float32Array(count);
      if (right.length < count) {
        const padded = new Float32Array(count);
        padded.set(right);
        right = padded;
      }
      pcm = [left, right];
    }
    out.add(enc.encode(pcm));
  };
  const end = async () => {
    out.add(enc.finalize());
    return out.bytes();
  };
  return { put, end };
}

// The file encoders by kind.
export async function startEncoder(format, channels, frames, rate, vendor) {
  if (format === 'flac') return flacEncoder(channels, frames, rate, vendor);
  if (format === 'ogg') return vorbisEncoder(channels, frames, rate, vendor);
  const writer = wavWriter(channels, frames, rate);
  return { put: writer.put, end: async () => writer.bytes };
}
