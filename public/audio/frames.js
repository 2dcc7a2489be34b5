// Synthesised frames the engine needs at a given sample rate (the drums, the
// reverb's impulse), made once per rate and shared by every context of that
// rate. Making them costs tens of milliseconds of page time, which the engine
// spends in idle time before the first play rather than inside it.
const made = new Map();

export function framesFor(name, rate, make) {
  const key = name + '@' + rate;
  let frames = made.get(key);
  if (!frames) {
    frames = make();
    made.set(key, frames);
  }
  return frames;
}

export function hasFrames(name, rate) {
  return made.has(name + '@' + rate);
}
