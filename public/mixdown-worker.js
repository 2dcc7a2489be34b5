// The mix-down's heavy arithmetic off the page thread, so that exporting a
// long song never stalls the page: the reverb return's convolution, and the
// file (16-bit WAV, FLAC or Ogg Vorbis) encoded a piece at a time as the
// page hands the rendered audio over. Messages:
//   {type: 'convolve', signal: [l, r], impulse: [l, r], scale} → {type: 'wet', wet: [l, r]}
//   {type: 'convolveStart', impulse: [l, r], scale}, then
//   {type: 'convolvePut', a, b} for each piece (answered with {type:
//   'spare', spare}: the piece's buffers, moved back), and {type: 'convolveTake',
//   last} → {type: 'wet', wet: [l, r]}: the output of the pieces put since
//   the last take, as many frames as were put when the pieces up to the
//   take make whole partitions or `last` ends the signal
//   {type: 'fileStart', format, channels, frames, rate}, then
//   {type: 'filePut', at, a, b} for each piece (each answered with
//   {type: 'put', at, spare}), then {type: 'fileEnd', crc} → {type: 'file', bytes,
//   crc}: `crc` asks for the file's CRC-32 (for a zip entry), else null
// A failure answers {type: 'error', message}.
import { StereoConvolver, convolveStereo, joined } from './audio/convolve.js';
import { startEncoder } from './audio/encode.js';
import { crc32 } from './formats/zip.js';

const VENDOR = new URL('./vendor/', import.meta.url);
let encoder = null;
let convolver = null;
let wetPieces = [];

// A piece's buffers go back to the page once read, for its next pieces.
function handBack({ a, b }, reply = { type: 'spare' }) {
  const spare = b ? [a.buffer, b.buffer] : [a.buffer];
  self.postMessage({ ...reply, spare }, spare);
}

self.onmessage = async (e) => {
  const m = e.data;
  try {
    if (m.type === 'convolve') {
      const wet = await convolveStereo(m.signal, m.impulse, m.scale);
      self.postMessage({ type: 'wet', wet }, wet.map((w) => w.buffer));
    } else if (m.type === 'convolveStart') {
      convolver = new StereoConvolver(m.impulse, m.scale);
      wetPieces = [];
    } else if (m.type === 'convolvePut') {
      wetPieces.push(convolver.push(m.a, m.b));
      handBack(m);
    } else if (m.type === 'convolveTake') {
      if (m.last) wetPieces.push(convolver.end());
      const wet = joined(wetPieces);
      wetPieces = [];
      self.postMessage({ type: 'wet', wet }, wet.map((w) => w.buffer));
    } else if (m.type === 'fileStart') {
      encoder = startEncoder(m.format, m.channels, m.frames, m.rate, VENDOR);
      // A library that fails to load is reported at the first piece.
      encoder.catch(() => {});
    } else if (m.type === 'filePut') {
      (await encoder).put(m.at, m.a, m.b);
      handBack(m, { type: 'put', at: m.at });
    } else if (m.type === 'fileEnd') {
      const bytes = await (await encoder).end();
      encoder = null;
      self.postMessage({ type: 'file', bytes, crc: m.crc ? crc32(bytes) : null }, [bytes.buffer]);
    }
  } catch (err) {
    self.postMessage({ type: 'error', message: String(err && err.message ? err.message : err) });
  }
};
