// Entry point bundled into public/vendor/basic-pitch/basic-pitch.js: the
// transcriber, its note post-processing and the inference runtime with the
// WebAssembly back end, as one ES module a module Worker can import.
import * as tf from '@tensorflow/tfjs';
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm';

export { tf, setWasmPaths };
export { BasicPitch, addPitchBendsToNoteEvents, noteFramesToTime, outputToNotesPoly } from '@spotify/basic-pitch';
