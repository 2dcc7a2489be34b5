// The faster copy kernels on the runtime's real WebAssembly back end: every op
// they replace gives the same values as the stock kernel, on shapes with axes
// of length 1 where the stock ones are slow and on ordinary ones, and the
// polyphonic model gives the same activations with them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as tf from '@tensorflow/tfjs';
import '@tensorflow/tfjs-backend-wasm';
import { installFasterCopies } from '../../public/notation/poly-kernels.js';

const MODEL = path.resolve('node_modules/@spotify/basic-pitch/model');

function seq(shape, dtype = 'float32') {
  const n = shape.reduce((a, b) => a * b, 1);
  const values = Array.from({ length: n }, (_, i) => (dtype === 'float32' ? Math.sin(i * 0.37) * 5 : i % 7));
  return tf.tensor(values, shape, dtype);
}

const CASES = [
  ['slice, innermost axis of length 1', () => tf.slice(seq([1, 6, 9, 1]), [0, 1, 2, 0], [1, 4, 5, 1])],
  ['slice, ordinary rows', () => tf.slice(seq([3, 5, 40]), [1, 0, 3], [2, 5, 30])],
  ['slice, whole inner rows end to end, cut in the middle axes', () => tf.slice(seq([2, 5, 6, 3]), [0, 1, 0, 0], [2, 3, 6, 3])],
  ['strided slice, the harmonic stack cut to its width', () => tf.stridedSlice(seq([2, 3, 11, 4]), [0, 0, 0, 0], [2, 3, 7, 4], [1, 1, 1, 1])],
  ['slice, int32, to the end', () => tf.slice(seq([4, 7], 'int32'), [1, 2], [-1, -1])],
  ['slice, empty', () => tf.slice(seq([4, 7]), [1, 2], [0, 3])],
  ['strided slice, unit strides with masks', () => tf.stridedSlice(seq([1, 6, 9, 8]), [0, 0, 3, 0], [1, 6, 9, 8], [1, 1, 1, 1], 0, 0)],
  ['strided slice, shrink axis', () => tf.stridedSlice(seq([5, 6, 1]), [2, 0, 0], [3, 6, 1], [1, 1, 1], 0, 0, 0, 0, 1)],
  ['strided slice, stride 2 (left to the stock kernel)', () => tf.stridedSlice(seq([10, 4]), [0, 0], [10, 4], [2, 1])],
  ['pad, innermost axis of length 1', () => tf.pad(seq([1, 5, 7, 1]), [[0, 0], [0, 0], [3, 4], [0, 0]])],
  ['pad, every axis, a constant', () => tf.pad(seq([2, 3, 4]), [[1, 0], [0, 2], [3, 1]], -1.5)],
  ['concat, innermost axis of length 1', () => tf.concat([seq([1, 4, 6, 1]), seq([1, 4, 6, 1]).neg(), seq([1, 4, 6, 1]).mul(2)], 3)],
  ['concat, uneven widths on the last axis', () => tf.concat([seq([3, 1]), seq([3, 20]), seq([3, 2])], 1)],
  ['concat, first axis', () => tf.concat([seq([2, 3]), seq([4, 3])], 0)],
  ['concat, bool', () => tf.concat([tf.tensor([true, false], [2, 1], 'bool'), tf.tensor([false, true], [2, 1], 'bool')], 1)],
  ['stack on a new last axis', () => tf.stack([seq([1, 5, 7]), seq([1, 5, 7]).neg()], 3)],
  ['stack on the first axis', () => tf.stack([seq([3, 2]), seq([3, 2]).add(1), seq([3, 2]).sub(1)], 0)],
  ['equal to one number', () => tf.equal(tf.tensor([[[0]]]), tf.tensor([0, 1, 0, 2, 0, 0], [1, 2, 3]))],
  ['equal to one number, that number second', () => tf.equal(tf.tensor([3, 1, 3, 2], [2, 2]), tf.scalar(3))],
  ['equal to one number per window', () => tf.equal(tf.tensor([0, 2, 5], [3, 1, 1]), tf.tensor([0, 1, 0, 2, 2, 0, 5, 5, 1, 5, 0, 5], [3, 2, 2]))],
  ['equal, one number per row, the map first', () => tf.equal(tf.tensor([1, 2, 3, 3, 4, 4], [2, 3]), tf.tensor([3, 4], [2, 1]))],
  ['equal, two maps', () => tf.equal(tf.tensor([1, 2, 3]), tf.tensor([1, 0, 3]))],
  ['equal, a row repeated down a map (left to the stock kernel)', () => tf.equal(tf.tensor([1, 2, 1, 5], [2, 2]), tf.tensor([1, 2], [1, 2]))],
  ['equal, int32 against a longer rank', () => tf.equal(tf.tensor([2], [1], 'int32'), tf.tensor([2, 0, 2, 2], [2, 1, 2], 'int32'))],
];

const run = (make) => tf.tidy(() => {
  const t = make();
  return { shape: t.shape, dtype: t.dtype, values: Array.from(t.dataSync()) };
});

// Two windows of the model, as the page sends them: three chords with
// overtones at the model's rate, and the same a third as loud, so that each
// window's own normalisation differs.
function audio() {
  const rate = 22050;
  const n = 43844;
  const pcm = new Float32Array(2 * n);
  [[261.63, 329.63, 392], [220, 277.18, 329.63], [196, 246.94, 293.66]].forEach((chord, c) => {
    for (const hz of chord) {
      for (let i = 0; i < 14000; i++) {
        const t = c * 14000 + i;
        const v = Math.exp(-2 * i / rate) * 0.15 * (Math.sin(2 * Math.PI * hz * t / rate) + 0.3 * Math.sin(4 * Math.PI * hz * t / rate));
        pcm[t] += v;
        pcm[n + t] += v / 3;
      }
    }
  });
  return tf.tensor(pcm, [2, n, 1]);
}

async function loadModel() {
  const json = JSON.parse(fs.readFileSync(path.join(MODEL, 'model.json'), 'utf8'));
  const bin = fs.readFileSync(path.join(MODEL, json.weightsManifest[0].paths[0]));
  return tf.loadGraphModel(tf.io.fromMemory({
    modelTopology: json.modelTopology,
    weightSpecs: json.weightsManifest[0].weights,
    weightData: bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength),
  }));
}

test('the replaced kernels give the stock kernels\' values, and the model the same activations', async () => {
  assert.ok(await tf.setBackend('wasm'));
  await tf.ready();
  const model = await loadModel();
  const input = audio();
  const outputs = () => tf.tidy(() => model.execute(input, ['Identity_1', 'Identity_2', 'Identity']).map((t) => Array.from(t.dataSync())));

  const stock = CASES.map(([, make]) => run(make));
  const stockModel = outputs();
  installFasterCopies(tf);
  installFasterCopies(tf); // a second call changes nothing
  for (const name of ['Slice', 'StridedSlice', 'PadV2', 'Concat', 'Pack', 'Equal']) {
    assert.equal(tf.getKernel(name, 'wasm').fasterCopies, true, name);
  }
  CASES.forEach(([name, make], i) => assert.deepEqual(run(make), stock[i], name));

  const fast = outputs();
  ['frames', 'onsets', 'contours'].forEach((name, i) => {
    assert.equal(fast[i].length, stockModel[i].length, name);
    const differ = fast[i].findIndex((v, j) => !Object.is(v, stockModel[i][j]));
    assert.equal(differ, -1, `${name}: first difference at ${differ}`);
  });
  // The window must have had something to find, or equal outputs say little.
  assert.ok(Math.max(...fast[0]) > 0.5, `largest frame activation ${Math.max(...fast[0])}`);
  model.dispose();
  input.dispose();
});
