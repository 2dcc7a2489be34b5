// AudioRecorder: one take of PCM audio at a time, from its own input device
// or from a tap of the studio input that the studio lends it. The samples
// are captured on the audio thread by the "lumivaro-capture" processor and
// arrive here in chunks of 4096 frames; they are joined only at the stop, so
// the audio thread never waits for the page.
import { LIMITS } from '../model.js';
import { disconnect, hasMediaCapture, loadWorklet, openInput, stopTracks } from './input.js';

export const RECORDER_TEXT = {
  busy: 'Äänitys on jo käynnissä.',
  noCapture: 'Äänitys tarvitsee HTTPS-yhteyden ja selaimen mikrofonituen.',
};

const CAPTURE_URL = new URL('../recorder-worklet.js', import.meta.url);
const MONITOR_LEVEL = 0.1; // −20 dB, beside the song rather than over it
const MONITOR_GLIDE = 0.02;
const STOP_WAIT_MS = 1500;

const noop = () => {};

export class AudioRecorder {
  constructor(engine, onLevel) {
    this.engine = engine;
    this.onLevel = onLevel || noop;
    this.onLimit = null;
    this.onEnded = null; // the capture device stopped mid-take
    this.recording = false;
    this.stopping = false;
    this.monitor = false;
    this.borrowed = false;
    this.node = null;
    this.zero = null;
    this.source = null;
    this.tapNode = null;
    this.stream = null;
    this.monitorGain = null;
    this.parts = [];
    this.frames = 0;
    this.ctx = null;
    this.maxSeconds = LIMITS.audioSeconds;
    this.starting = false;
    this.stopped = null; // ends the wait of a pending stop
    this.claim = null; // keeps the context awake while a take runs
  }

  async start(deviceId = '', maxSeconds = LIMITS.audioSeconds, tapNode = null) {
    // A start still opening its device counts as a take: a second one would
    // leave a node and a stream behind that nobody stops.
    if (this.recording || this.starting) throw new Error(RECORDER_TEXT.busy);
    this.starting = true;
    try {
      const ctx = await this.engine.init();
      if (!tapNode && !hasMediaCapture()) throw new Error(RECORDER_TEXT.noCapture);
      await this.open(ctx, deviceId, tapNode);
      this.ctx = ctx;
      this.maxSeconds = maxSeconds;
      this.parts = [];
      this.frames = 0;
      this.recording = true;
      this.claim = this.engine.hold('recording');
      const node = this.node;
      node.port.onmessage = (e) => this.receive(node, e.data);
      node.port.postMessage({ type: 'start' });
    } finally {
      this.starting = false;
    }
  }

  // Builds the capture path; on any failure everything opened so far is
  // closed again before the error goes on to the caller.
  async open(ctx, deviceId, tapNode) {
    let node = null;
    let zero = null;
    let stream = null;
    let source = null;
    let monitorGain = null;
    try {
      await loadWorklet(ctx, CAPTURE_URL);
      node = new AudioWorkletNode(ctx, 'lumivaro-capture', {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      // The processor is only pulled while its output leads somewhere.
      zero = ctx.createGain();
      zero.gain.value = 0;
      node.connect(zero);
      zero.connect(ctx.destination);
      if (tapNode) {
        tapNode.connect(node);
        source = tapNode;
      } else {
        stream = await openInput(deviceId);
        for (const track of stream.getAudioTracks()) {
          track.addEventListener('ended', () => {
            if (this.stream === stream && this.recording && !this.stopping && this.onEnded) this.onEnded();
          });
        }
        source = ctx.createMediaStreamSource(stream);
        source.connect(node);
        // The direct monitor bypasses the master section: neither the
        // master volume nor the limiter touch what the player hears.
        monitorGain = ctx.createGain();
        monitorGain.gain.value = this.monitor ? MONITOR_LEVEL : 0;
        source.connect(monitorGain);
        monitorGain.connect(ctx.destination);
      }
    } catch (e) {
      stopTracks(stream);
      if (tapNode && node) disconnect([tapNode], node);
      else disconnect([source]);
      disconnect([node, zero, monitorGain]);
      throw e;
    }
    Object.assign(this, { node, zero, stream, source, monitorGain, borrowed: !!tapNode, tapNode: tapNode || null });
  }

  receive(node, msg) {
    // A late message of a node already let go belongs to no take.
    if (node !== this.node || !msg) return;
    if (msg.type === 'pcm') {
      const chunk = msg.channels;
      if (!chunk || !chunk.length) return;
      this.parts.push(chunk);
      this.frames += chunk[0].length;
      const seconds = this.frames / this.ctx.sampleRate;
      this.onLevel(msg.peak, seconds);
      if (seconds >= this.maxSeconds && !this.stopping && this.onLimit) this.onLimit();
    } else if (msg.type === 'stopped' && this.stopped) {
      this.stopped();
    }
  }

  setMonitor(value) {
    this.monitor = !!value;
    if (this.monitorGain && this.ctx) {
      this.monitorGain.gain.setTargetAtTime(this.monitor ? MONITOR_LEVEL : 0, this.ctx.currentTime, MONITOR_GLIDE);
    }
  }

  async stop() {
    if (!this.recording || this.stopping) return null;
    this.stopping = true;
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, STOP_WAIT_MS);
      this.stopped = () => {
        clearTimeout(timer);
        resolve();
      };
      this.node.port.postMessage({ type: 'stop' });
    });
    const rate = this.ctx.sampleRate;
    const channels = joinChunks(this.parts, this.frames);
    this.release();
    return { channels, rate };
  }

  // Lets go of the take's nodes and stream. A borrowed tap loses only its
  // connection to the capture node: the studio chain keeps running.
  release() {
    stopTracks(this.stream);
    if (this.borrowed) disconnect([this.tapNode], this.node);
    else disconnect([this.source]);
    disconnect([this.node, this.zero, this.monitorGain]);
    if (this.claim) this.claim();
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.port.close();
    }
    Object.assign(this, {
      node: null, zero: null, source: null, tapNode: null, stream: null, monitorGain: null, claim: null,
      parts: [], frames: 0, recording: false, stopping: false, borrowed: false, stopped: null,
    });
  }

  // Drops a running take unsaved (the page is going away).
  dispose() {
    if (this.recording) this.release();
    this.onLimit = null;
    this.onEnded = null;
  }
}

// One copy of every chunk into the take's arrays. A chunk with fewer
// channels than the take (mono before a stereo source appeared) fills every
// channel from its first.
function joinChunks(parts, frames) {
  let count = 1;
  for (const chunk of parts) count = Math.max(count, chunk.length);
  const channels = [];
  for (let c = 0; c < count; c++) channels.push(new Float32Array(frames));
  let at = 0;
  for (const chunk of parts) {
    for (let c = 0; c < count; c++) channels[c].set(chunk[c] || chunk[0], at);
    at += chunk[0].length;
  }
  return channels;
}
