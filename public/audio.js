// The audio engine's public face: the page and other modules import from here.
export { AudioEngine, DECODE_TEXT } from './audio/engine.js';
export { Voices } from './audio/voices.js';
export { LiveDriver, OfflineDriver } from './audio/scheduler.js';
export { AudioRecorder, RECORDER_TEXT } from './audio/recorder.js';
export { StudioInput, STUDIO_DEFAULTS, STUDIO_TEXT } from './audio/studio-input.js';
export { clipsEnd } from './audio/clips.js';
export { drumPCM, DRUM_NAMES } from './audio/drum-synth.js';
export { noiseSource, lcgNext, LCG_MULTIPLIER, LCG_INCREMENT } from './audio/noise.js';
export { reverbImpulseData, METER_WINDOW, createMasterSection, measureLoopLatency } from './audio/graph.js';
export { RENDER_RATE, RENDER_LIMIT_SECONDS, reverbPlan, encodeAudio, encodeWAV, fileEncoder, convolveInWorker, MIXDOWN_TEXT } from './audio/mixdown.js';
export { convolveStereo } from './audio/convolve.js';
export { slicer } from './audio/tasks.js';
export { renderInstrument, BOUNCE_RATE, NO_VOICE } from './audio/bounce.js';
