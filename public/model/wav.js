// 16-bit PCM RIFF WAVE files for the song mix-down and single samples.
import { CodedError } from './errors.js';

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function ascii(view, at, s) {
  for (let k = 0; k < s.length; k++) view.setUint8(at + k, s.charCodeAt(k));
}

// Negative values reach -32768 and positive ones 32767, so full scale maps
// to full scale both ways; halves round towards positive infinity.
function toInt16(x) {
  const v = x >= -1 ? (x <= 1 ? x : 1) : -1; // NaN and other non-numbers count as -1
  return Math.round(v < 0 ? v * 32768 : v * 32767);
}

export function wavBytes(channels, rate) {
  if (!Array.isArray(channels) || channels.length < 1 || channels.length > 2 || !channels[0] || !(channels[0].length > 0)) {
    throw new CodedError('badAudio', 'Tyhjä tai virheellinen ääni.');
  }
  const c = channels.length;
  const frames = channels[0].length;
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

  // A second channel shorter than the first is padded with silence rather
  // than with full-scale values read past its end.
  const a = channels[0];
  const b = c === 2 ? channels[1] || [] : null;
  const bLen = b ? b.length : 0;
  if (LITTLE_ENDIAN) {
    const pcm = new Int16Array(out.buffer, 44, frames * c);
    if (!b) {
      for (let f = 0; f < frames; f++) pcm[f] = toInt16(a[f]);
    } else {
      for (let f = 0, o = 0; f < frames; f++, o += 2) {
        pcm[o] = toInt16(a[f]);
        pcm[o + 1] = f < bLen ? toInt16(b[f]) : 0;
      }
    }
  } else {
    for (let f = 0, o = 44; f < frames; f++) {
      view.setInt16(o, toInt16(a[f]), true);
      o += 2;
      if (b) {
        view.setInt16(o, f < bLen ? toInt16(b[f]) : 0, true);
        o += 2;
      }
    }
  }
  return out;
}
