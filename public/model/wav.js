// 16-bit PCM RIFF WAVE files for the song mix-down and single samples.
import { CodedError, failWith } from './errors.js';

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function ascii(view, at, s) {
  for (let k = 0; k < s.length; k++) view.setUint8(at + k, s.charCodeAt(k));
}

// Negative values reach -32768 and positive ones 32767, so full scale maps
// to full scale both ways; halves round towards positive infinity. The
// FLAC export rounds with this too, so that it decodes to the WAV's samples.
export function toInt16(x) {
  const v = x >= -1 ? (x <= 1 ? x : 1) : -1; // NaN and other non-numbers count as -1
  return Math.round(v < 0 ? v * 32768 : v * 32767);
}

export function wavBytes(channels, rate) {
  if (!Array.isArray(channels) || channels.length < 1 || channels.length > 2 || !channels[0] || !(channels[0].length > 0)) {
    throw new CodedError('badAudio', 'Tyhjä tai virheellinen ääni.');
  }
  const writer = wavWriter(channels.length, channels[0].length, rate);
  writer.put(0, channels[0], channels.length === 2 ? channels[1] || [] : null);
  return writer.bytes;
}

// The file of `frames` frames of `c` channels, filled piece by piece: `put`
// writes the frames of `a` (and `b` for the second channel) from frame `at`.
// The mix-down's worker fills the file a second of audio at a time, with
// the same bytes as wavBytes gives for the whole.
export function wavWriter(c, frames, rate) {
  const dataSize = frames * c * 2;
  const out = new Uint8Array(44 + dataSize);
  const view = new DataView(out.buffer);
  ascii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataSize, true);
  ascii(view, 8, 'WAVE');
  ascii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, c, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * c * 2, true);
  view.setUint16(32, c * 2, true);
  view.setUint16(34, 16, true);
  ascii(view, 36, 'data');
  view.setUint32(40, dataSize, true);
  const pcm = LITTLE_ENDIAN ? new Int16Array(out.buffer, 44, frames * c) : null;

  // A second channel shorter than the first is padded with silence rather
  // than with full-scale values read past its end.
  const put = (at, a, b) => {
    const bLen = b ? b.length : 0;
    const count = Math.min(a.length, frames - at);
    if (pcm) {
      if (!b) {
        for (let f = 0; f < count; f++) pcm[at + f] = toInt16(a[f]);
      } else {
        for (let f = 0, o = 2 * at; f < count; f++, o += 2) {
          pcm[o] = toInt16(a[f]);
          pcm[o + 1] = f < bLen ? toInt16(b[f]) : 0;
        }
      }
    } else {
      for (let f = 0, o = 44 + at * c * 2; f < count; f++) {
        view.setInt16(o, toInt16(a[f]), true);
        o += 2;
        if (b) {
          view.setInt16(o, f < bLen ? toInt16(b[f]) : 0, true);
          o += 2;
        }
      }
    }
  };
  return { bytes: out, put };
}

// ---- reading a WAV file's header ------------------------------------------------

export const WAV_HEADER_TEXT = {
  emptyFile: 'Äänitiedosto on tyhjä.',
  wavFormat: 'WAV-tiedoston muototiedot puuttuvat tai ovat virheelliset.',
  noAudio: 'Äänitiedostossa ei ole ääntä.',
};

const tag = (bytes, at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);

// What a RIFF WAVE file says of itself, read before any decoding so that the
// limits can refuse it at once: {channels, rate, frames, bits, format,
// truncated}.
// Returns null for bytes that are not a RIFF WAVE file at all (another
// format the platform decoder may know); throws for an empty file and for a
// WAV file without a usable format or any audio. A data chunk that claims
// more bytes than the file holds counts only what is there, and the file is
// `truncated`; a length of 0xFFFFFFFF is a writer's "unknown" (a recording
// streamed to disk), not a promise.
export function readWavHeader(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (bytes.length === 0) failWith(WAV_HEADER_TEXT, 'emptyFile');
  if (bytes.length < 12 || tag(bytes, 0) !== 'RIFF' || tag(bytes, 8) !== 'WAVE') return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let fmt = null;
  let dataBytes = -1;
  let truncated = false;
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = tag(bytes, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && size >= 16 && body + 16 <= bytes.length) {
      fmt = {
        format: view.getUint16(body, true),
        channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true),
        blockAlign: view.getUint16(body + 12, true),
        bits: view.getUint16(body + 14, true),
      };
    } else if (id === 'data') {
      dataBytes = Math.min(size, bytes.length - body);
      truncated = size > dataBytes && size !== 0xffffffff;
      break;
    }
    // Chunks are padded to an even length.
    at = body + size + (size & 1);
  }
  if (!fmt || fmt.channels < 1 || fmt.rate < 1 || fmt.blockAlign < 1) failWith(WAV_HEADER_TEXT, 'wavFormat');
  const frames = dataBytes > 0 ? Math.floor(dataBytes / fmt.blockAlign) : 0;
  if (frames < 1) failWith(WAV_HEADER_TEXT, 'noAudio');
  return { channels: fmt.channels, rate: fmt.rate, frames, bits: fmt.bits, format: fmt.format, truncated };
}
