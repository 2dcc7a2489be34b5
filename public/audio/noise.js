// The one noise source of the audio code: a 32-bit linear congruential
// generator. Drums, the master reverb impulse and the studio impulse each
// start it from their own fixed state, so every run sounds the same.

export const LCG_MULTIPLIER = 1664525;
export const LCG_INCREMENT = 1013904223;

// Next state, modulo 2^32. Math.imul keeps the product's low 32 bits exact,
// which a plain float multiplication would not for states near 2^32.
export function lcgNext(state) {
  return (Math.imul(state, LCG_MULTIPLIER) + LCG_INCREMENT) >>> 0;
}

// A function returning the next noise value in -1..1 on every call:
// the new state divided by 2^31, minus 1.
export function noiseSource(seed) {
  let state = seed >>> 0;
  return () => {
    state = lcgNext(state);
    return state / 2147483648 - 1;
  };
}
