// Faster copies for the runtime's WebAssembly back end, installed before the
// polyphonic model runs.
//
// The back end does its Slice and Concat (and Pack, a Concat of stacked
// inputs, and StridedSlice, through its own Slice) in JavaScript, one
// typed-array `subarray` and `set` per innermost row. The model's harmonic
// stacking and its transform's real and imaginary parts work on tensors whose
// innermost axis has length 1, so every row is a single number: half or more
// of a window's processor time went to those calls, more than to all of the
// convolutions; its padding and its comparison of each window with one number take
// general index paths in the WebAssembly code. These kernels give the same
// numbers (they only move values or compare them, never compute any), in
// plain loops over rows from which the axes of length 1 have been taken out;
// anything else goes to the stock kernel.

const SHORT_ROW = 16; // below this a loop beats subarray + set

function copyRow(src, from, dst, to, n) {
  if (n < SHORT_ROW) {
    for (let i = 0; i < n; i++) dst[to + i] = src[from + i];
  } else {
    dst.set(src.subarray(from, from + n), to);
  }
}

const product = (xs) => xs.reduce((a, b) => a * b, 1);

function stridesOf(shape) {
  const strides = new Array(shape.length);
  let step = 1;
  for (let d = shape.length - 1; d >= 0; d--) {
    strides[d] = step;
    step *= shape[d];
  }
  return strides;
}

// Copies a block of extent `size` from `src` (row-major, `srcShape`) at
// `srcAt` into `dst` (row-major, `dstShape`) at `dstAt`. Axes the block spans
// only once are taken out first, and an axis whose rows lie end to end in
// both arrays is joined with the one inside it, so that rows are as long as
// they can be (the model's harmonic stack cut to its width is a few hundred
// rows of thousands of values, not a value's row per frame and bin).
export function copyRegion(src, srcShape, srcAt, dst, dstShape, dstAt, size) {
  if (product(size) === 0) return;
  const srcStrides = stridesOf(srcShape);
  const dstStrides = stridesOf(dstShape);
  let srcBase = 0;
  let dstBase = 0;
  // The kept axes, outermost first: extent and the two strides.
  const extents = [];
  const sSteps = [];
  const dSteps = [];
  for (let d = 0; d < size.length; d++) {
    srcBase += srcAt[d] * srcStrides[d];
    dstBase += dstAt[d] * dstStrides[d];
    if (size[d] === 1) continue;
    const k = extents.length - 1;
    if (k >= 0 && sSteps[k] === size[d] * srcStrides[d] && dSteps[k] === size[d] * dstStrides[d]) {
      extents[k] *= size[d];
      sSteps[k] = srcStrides[d];
      dSteps[k] = dstStrides[d];
    } else {
      extents.push(size[d]);
      sSteps.push(srcStrides[d]);
      dSteps.push(dstStrides[d]);
    }
  }
  if (extents.length === 0) {
    dst[dstBase] = src[srcBase];
    return;
  }
  const inner = extents.pop();
  const sStep = sSteps.pop();
  const dStep = dSteps.pop();
  const idx = new Array(extents.length).fill(0);
  const rows = product(extents);
  for (let r = 0; r < rows; r++) {
    let from = srcBase;
    let to = dstBase;
    for (let k = 0; k < extents.length; k++) {
      from += idx[k] * sSteps[k];
      to += idx[k] * dSteps[k];
    }
    if (sStep === 1 && dStep === 1) {
      copyRow(src, from, dst, to, inner);
    } else {
      for (let i = 0; i < inner; i++) dst[to + i * dStep] = src[from + i * sStep];
    }
    for (let k = extents.length - 1; k >= 0; k--) {
      if (++idx[k] < extents[k]) break;
      idx[k] = 0;
    }
  }
}

// Inputs laid side by side along `axis`: `parts` are [values, shape] pairs.
export function concatInto(parts, axis, dst) {
  const outer = product(parts[0][1].slice(0, axis));
  const inners = parts.map(([, shape]) => product(shape.slice(axis)));
  const total = inners.reduce((a, b) => a + b, 0);
  let offset = 0;
  parts.forEach(([src], i) => {
    const n = inners[i];
    if (n === 1) {
      for (let b = 0, to = offset; b < outer; b++, to += total) dst[to] = src[b];
    } else {
      for (let b = 0; b < outer; b++) copyRow(src, b * n, dst, b * total + offset, n);
    }
    offset += n;
  });
}

// How many consecutive values of a map of shape `big` each value of `small`
// stands for when `small` broadcasts over it by repeating each of its values
// (a leading run of axes the two share, then axes of length 1), else 0.
export function blockOf(small, big) {
  if (small.length > big.length) return 0;
  const padded = [...new Array(big.length - small.length).fill(1), ...small];
  let d = 0;
  while (d < big.length && padded[d] === big[d]) d++;
  for (let k = d; k < big.length; k++) if (padded[k] !== 1) return 0;
  return product(big.slice(d));
}

function replace(tf, name, make) {
  const config = tf.getKernel(name, 'wasm');
  if (!config || config.fasterCopies) return;
  tf.unregisterKernel(name, 'wasm');
  // The stock kernel's set-up already ran when the back end started; the
  // replacement calls into it for what it does not handle itself.
  tf.registerKernel({ kernelName: name, backendName: 'wasm', kernelFunc: make(config.kernelFunc), fasterCopies: true });
}

// Installs the kernels into the runtime `tf` once its WebAssembly back end is
// ready; a second call changes nothing.
export function installFasterCopies(tf) {
  const { util, backend_util: bu, slice_util: su } = tf;
  const numeric = (dtype) => dtype === 'float32' || dtype === 'int32' || dtype === 'bool';

  const slice = (backend, x, begin, size, shape = size) => {
    const out = backend.makeOutput(shape, x.dtype);
    if (util.sizeFromShape(size) === 0) return out;
    const dst = backend.typedArrayFromHeap(out);
    copyRegion(backend.typedArrayFromHeap(x), x.shape, begin, dst, size, size.map(() => 0), size);
    return out;
  };
  replace(tf, 'Slice', (stock) => (args) => {
    const { inputs: { x }, attrs, backend } = args;
    if (!numeric(x.dtype)) return stock(args);
    const [begin, size] = su.parseSliceParams(x, attrs.begin, attrs.size);
    return slice(backend, x, begin, size);
  });
  // The stock strided slice hands its unit-stride case to a Slice of its own
  // module, not to the registered one.
  replace(tf, 'StridedSlice', (stock) => (args) => {
    const { inputs: { x }, attrs, backend } = args;
    if (!numeric(x.dtype)) return stock(args);
    const info = su.sliceInfo(x.shape, attrs.begin, attrs.end, attrs.strides, attrs.beginMask, attrs.endMask,
      attrs.ellipsisMask, attrs.newAxisMask, attrs.shrinkAxisMask);
    if (info.isIdentity || !(info.sliceDim0 || info.isSimpleSlice)) return stock(args);
    const size = su.computeOutShape(info.begin, info.end, info.strides);
    return slice(backend, x, info.begin, size, info.finalShape);
  });

  const concat = (stock) => (args) => {
    const { inputs, attrs, backend } = args;
    if (!numeric(inputs[0].dtype)) return stock(args);
    const axis = util.parseAxisParam(attrs.axis, inputs[0].shape)[0];
    const shapes = inputs.map((t) => t.shape);
    bu.assertParamsConsistent(shapes, axis);
    const outShape = bu.computeOutShape(shapes, axis);
    const present = inputs.filter((t) => util.sizeFromShape(t.shape) > 0);
    if (present.length < 2) return stock(args);
    const out = backend.makeOutput(outShape, inputs[0].dtype);
    // Views are taken after the output exists: making it may grow the heap.
    const dst = backend.typedArrayFromHeap(out);
    concatInto(present.map((t) => [backend.typedArrayFromHeap(t), t.shape]), axis, dst);
    return out;
  };
  replace(tf, 'Concat', concat);

  replace(tf, 'PadV2', (stock) => (args) => {
    const { inputs: { x }, attrs: { paddings, constantValue }, backend } = args;
    if (!numeric(x.dtype) || util.sizeFromShape(x.shape) === 0) return stock(args);
    const outShape = paddings.map((p, d) => p[0] + x.shape[d] + p[1]);
    const out = backend.makeOutput(outShape, x.dtype);
    const dst = backend.typedArrayFromHeap(out);
    dst.fill(constantValue);
    copyRegion(backend.typedArrayFromHeap(x), x.shape, x.shape.map(() => 0), dst, outShape, paddings.map((p) => p[0]), x.shape);
    return out;
  });

  // The model's guarded division compares each window's map with that
  // window's one number; the stock kernel takes its general broadcasting path
  // for that, one index computation per value.
  replace(tf, 'Equal', (stock) => (args) => {
    const { inputs: { a, b }, backend } = args;
    const [map, few] = util.sizeFromShape(a.shape) >= util.sizeFromShape(b.shape) ? [a, b] : [b, a];
    const block = blockOf(few.shape, map.shape);
    if (!block || a.dtype !== b.dtype || !numeric(a.dtype) || util.sizeFromShape(map.shape) === 0) return stock(args);
    const outShape = bu.assertAndGetBroadcastShape(a.shape, b.shape);
    if (util.sizeFromShape(outShape) !== util.sizeFromShape(map.shape)) return stock(args);
    const out = backend.makeOutput(outShape, 'bool');
    const dst = backend.typedArrayFromHeap(out);
    const values = backend.typedArrayFromHeap(few);
    const src = backend.typedArrayFromHeap(map);
    for (let v = 0, i = 0; v < values.length; v++) {
      const value = values[v];
      for (const end = i + block; i < end; i++) dst[i] = src[i] === value ? 1 : 0;
    }
    return out;
  });

  replace(tf, 'Pack', (stock) => (args) => {
    const { inputs, attrs, backend } = args;
    if (inputs.length < 2 || !numeric(inputs[0].dtype) || util.sizeFromShape(inputs[0].shape) === 0) return stock(args);
    inputs.forEach((t) => util.assertShapesMatch(inputs[0].shape, t.shape, 'All tensors passed to stack must have matching shapes'));
    const rank = inputs[0].shape.length;
    const axis = attrs.axis < 0 ? rank + attrs.axis + 1 : attrs.axis;
    // A stack is a concatenation of the inputs, each given an axis of length
    // 1 there; that needs only new shapes, not new data.
    const stacked = inputs.map((t) => {
      const shape = t.shape.slice();
      shape.splice(axis, 0, 1);
      return { dataId: t.dataId, shape, dtype: t.dtype };
    });
    return concat(null)({ inputs: stacked, attrs: { axis }, backend });
  });
}
