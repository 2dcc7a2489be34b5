// Where the polyphonic model's processor time goes, in Node on the same
// WebAssembly back end the worker uses, with the page's copy kernels:
//
//   the start: importing the runtime, starting the back end, loading the
//   model, and the first run of the model beside later ones (the worker made
//   ready ahead pays the difference before the user asks);
//   per call of WINDOWS windows (default 4, as the worker runs them):
//   processor milliseconds per window, and per kernel (each convolution
//   named by its input and filter shapes and strides, the copies by their
//   input shapes), the largest TOP (default 30) first.
//
// Processor time rather than the clock, so that other work on the machine
// changes the figures less.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const WINDOWS = Number(process.env.WINDOWS) || 4;
const TOP = Number(process.env.TOP) || 30;
const RUNS = 3;
const WINDOW_SAMPLES = 2 * 22050 - 256;
const MODEL = path.resolve('node_modules/@spotify/basic-pitch/model');

const cpuSince = (from) => {
  const u = process.cpuUsage(from);
  return (u.user + u.system) / 1000;
};
const f = (x, d = 1) => x.toFixed(d);

console.log(`load average at start: ${os.loadavg().map((x) => f(x)).join(' ')} on ${os.cpus().length} cores`);
let at = process.cpuUsage();
const tf = await import('@tensorflow/tfjs');
await import('@tensorflow/tfjs-backend-wasm');
const { installFasterCopies } = await import('../public/notation/poly-kernels.js');
const imported = cpuSince(at);
at = process.cpuUsage();
tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false);
await tf.setBackend('wasm');
await tf.ready();
installFasterCopies(tf);
const started = cpuSince(at);
at = process.cpuUsage();
const json = JSON.parse(fs.readFileSync(path.join(MODEL, 'model.json'), 'utf8'));
const bin = fs.readFileSync(path.join(MODEL, json.weightsManifest[0].paths[0]));
const model = await tf.loadGraphModel(tf.io.fromMemory({
  modelTopology: json.modelTopology,
  weightSpecs: json.weightsManifest[0].weights,
  weightData: bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength),
}));
const loaded = cpuSince(at);

// Two chords' worth of partials, so that no window is silent.
const pcm = new Float32Array(WINDOWS * WINDOW_SAMPLES);
for (let i = 0; i < pcm.length; i++) pcm[i] = 0.3 * Math.sin(i * 0.05) + 0.2 * Math.sin(i * 0.13) + 0.1 * Math.sin(i * 0.021);
const input = tf.tensor(pcm, [WINDOWS, WINDOW_SAMPLES, 1]);
const run = () => tf.tidy(() => model.execute(input, ['Identity_1', 'Identity_2']).forEach((t) => t.dataSync()));

at = process.cpuUsage();
run();
const first = cpuSince(at);
at = process.cpuUsage();
run();
const second = cpuSince(at);
console.log(`start: runtime imported ${f(imported)} ms, back end ${f(started)} ms, model loaded ${f(loaded)} ms; `
  + `first call of ${WINDOWS} windows ${f(first)} ms, the next ${f(second)} ms (the first run costs ${f(first - second)} ms more)`);

// Every kernel of the back end timed from here on.
const times = new Map();
const shapes = (inputs) => JSON.stringify(Object.values(inputs).flat().map((t) => t.shape));
for (const kernel of tf.getKernelsForBackend('wasm')) {
  const inner = kernel.kernelFunc;
  tf.unregisterKernel(kernel.kernelName, 'wasm');
  tf.registerKernel({
    ...kernel,
    kernelFunc: (args) => {
      const from = process.cpuUsage();
      const out = inner(args);
      const ms = cpuSince(from);
      let key = kernel.kernelName;
      if (key.includes('Conv2D')) key += ` ${JSON.stringify(args.inputs.x.shape)} filter ${JSON.stringify(args.inputs.filter.shape)} strides ${JSON.stringify(args.attrs.strides)}`;
      else key += ` ${shapes(args.inputs)}`;
      const entry = times.get(key) || { calls: 0, ms: 0 };
      entry.calls++;
      entry.ms += ms;
      times.set(key, entry);
      return out;
    },
  });
}
at = process.cpuUsage();
for (let r = 0; r < RUNS; r++) run();
const perCall = cpuSince(at) / RUNS;
const inKernels = [...times.values()].reduce((a, b) => a + b.ms, 0) / RUNS;
console.log(`per call of ${WINDOWS} windows: ${f(perCall)} ms = ${f(perCall / WINDOWS)} ms per window; `
  + `in kernels ${f(inKernels)} ms, the rest (the runtime's bookkeeping, the timing itself) ${f(perCall - inKernels)} ms`);
console.log('  ms/call  calls  kernel');
for (const [key, e] of [...times].sort((a, b) => b[1].ms - a[1].ms).slice(0, TOP)) {
  console.log(`${f(e.ms / RUNS, 2).padStart(9)} ${String(e.calls / RUNS).padStart(6)}  ${key}`);
}
console.log(`load average at end: ${f(os.loadavg()[0])}`);
