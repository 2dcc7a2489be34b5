// The capture processor of the audio recorder, on the audio rendering thread.
// It copies its input (one or two channels) into chunk buffers and posts each
// filled chunk with its peak to the page, transferring the copy's storage so
// nothing is cloned twice. It allocates only when a chunk is sent or when the
// input's channel count changes; the page joins the chunks at the stop.
const CHUNK_FRAMES = 4096;

class Capture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.active = false;
    this.buffers = [];
    this.pos = 0;
    this.peak = 0;
    this.port.onmessage = (e) => {
      const type = e.data && e.data.type;
      if (type === 'start') {
        this.pos = 0;
        this.peak = 0;
        this.active = true;
      } else if (type === 'stop') {
        this.send();
        this.active = false;
        this.port.postMessage({ type: 'stopped' });
      }
    };
  }

  send() {
    const n = this.pos;
    if (n === 0) return;
    const channels = this.buffers.map((b) => b.slice(0, n));
    this.port.postMessage({ type: 'pcm', channels, peak: this.peak }, channels.map((c) => c.buffer));
    this.pos = 0;
    this.peak = 0;
  }

  process(inputs, outputs) {
    // Indexed loops: an iterator here would be an allocation every quantum.
    for (let o = 0; o < outputs.length; o++) {
      for (let c = 0; c < outputs[o].length; c++) outputs[o][c].fill(0);
    }
    const input = inputs[0];
    // No channels: nothing connected, or the source ended. The node stays
    // alive so a take can go on when its source comes back.
    if (!this.active || !input || input.length === 0) return true;
    const nc = Math.min(2, input.length);
    if (this.buffers.length !== nc) {
      this.send();
      this.buffers = [];
      for (let c = 0; c < nc; c++) this.buffers.push(new Float32Array(CHUNK_FRAMES));
    }
    const buffers = this.buffers;
    const frames = input[0].length;
    let peak = this.peak;
    for (let i = 0; i < frames; i++) {
      for (let c = 0; c < nc; c++) {
        const v = input[c][i];
        buffers[c][this.pos] = v;
        const a = v < 0 ? -v : v;
        if (a > peak) peak = a;
      }
      this.peak = peak;
      if (++this.pos === CHUNK_FRAMES) {
        this.send();
        peak = 0;
      }
    }
    this.peak = peak;
    return true;
  }
}

registerProcessor('lumivaro-capture', Capture);
