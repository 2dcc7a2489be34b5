// The gate and drive stage of the studio input chain, on the audio rendering
// thread. The gate is linked across channels: one envelope follows the
// frame's largest absolute sample, and one gain opens and closes smoothly
// with 2 ms and 85 ms time constants, starting closed. The drive is a tanh
// curve normalised so that full scale stays full scale. Works frame by frame
// without allocating; parameters arrive only by message.
const DEFAULT_THRESHOLD_DB = -55;
const DRIVE_OFF = 0.0001;
const NO_INPUT = Object.freeze([]);

const dbToGain = (db) => Math.pow(10, db / 20);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

class LumivaroStudioProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.env = 0;
    this.gain = 0;
    this.threshold = dbToGain(DEFAULT_THRESHOLD_DB);
    this.drive = 0;
    this.attack = Math.exp(-1 / (sampleRate * 0.002));
    this.release = Math.exp(-1 / (sampleRate * 0.085));
    this.port.onmessage = (e) => {
      const d = e.data;
      if (!d || d.type !== 'params') return;
      if (finite(d.gateThresholdDb)) this.threshold = dbToGain(Math.min(-3, Math.max(-90, d.gateThresholdDb)));
      if (finite(d.drive)) this.drive = Math.min(1, Math.max(0, d.drive));
    };
  }

  process(inputs, outputs) {
    const input = inputs[0] || NO_INPUT;
    const output = outputs[0];
    const channels = Math.max(1, input.length);
    const frames = output[0].length;
    const { attack, release, threshold } = this;
    const shaped = this.drive > DRIVE_OFF;
    const pre = 1 + 24 * this.drive;
    const norm = Math.tanh(pre);
    let env = this.env;
    let gain = this.gain;
    for (let i = 0; i < frames; i++) {
      let peak = 0;
      for (let c = 0; c < input.length; c++) {
        const v = input[c][i] || 0;
        const a = v < 0 ? -v : v;
        if (a > peak) peak = a;
      }
      const ea = peak > env ? attack : release;
      env = ea * env + (1 - ea) * peak;
      const target = env >= threshold ? 1 : 0;
      const gb = target > gain ? attack : release;
      gain = gb * gain + (1 - gb) * target;
      for (let c = 0; c < output.length; c++) {
        const source = input[Math.min(c, channels - 1)];
        let x = source ? (source[i] || 0) * gain : 0;
        if (shaped) x = Math.tanh(pre * x) / norm;
        output[c][i] = x;
      }
    }
    this.env = env;
    this.gain = gain;
    return true;
  }
}

registerProcessor('lumivaro-studio', LumivaroStudioProcessor);
