// The mix-down's heavy arithmetic off the page thread, so that exporting a
// long song never stalls the page: the reverb return's convolution, and the
// 16-bit WAV file filled a piece at a time as the page hands the rendered
// audio over. Messages:
//   {type: 'convolve', signal: [l, r], impulse: [l, r], scale} → {type: 'wet', wet: [l, r]}
//   {type: 'wavStart', channels, frames, rate}, then {type: 'wavPut', at, a, b}
//   for each piece (each answered with {type: 'put', at}), then
//   {type: 'wavEnd'} → {type: 'wav', bytes}
// A failure answers {type: 'error', message}.
import { convolveStereo } from './audio/convolve.js';
import { wavWriter } from './model/wav.js';

let writer = null;

self.onmessage = async (e) => {
  const m = e.data;
  try {
    if (m.type === 'convolve') {
      const wet = await convolveStereo(m.signal, m.impulse, m.scale);
      self.postMessage({ type: 'wet', wet }, wet.map((w) => w.buffer));
    } else if (m.type === 'wavStart') {
      writer = wavWriter(m.channels, m.frames, m.rate);
    } else if (m.type === 'wavPut') {
      writer.put(m.at, m.a, m.b);
      self.postMessage({ type: 'put', at: m.at });
    } else if (m.type === 'wavEnd') {
      const { bytes } = writer;
      writer = null;
      self.postMessage({ type: 'wav', bytes }, [bytes.buffer]);
    }
  } catch (err) {
    self.postMessage({ type: 'error', message: String(err && err.message ? err.message : err) });
  }
};
