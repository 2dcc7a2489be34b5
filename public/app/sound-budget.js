// How many new sounds live input may start: `burst` at once (a chord's
// worth), then `perSecond` as time goes by, whatever the batches the input
// comes in. The returned `take(now)`, with `now` in milliseconds on one
// monotonic clock, says whether one more sound may start now and counts it.
export function soundBudget(burst, perSecond) {
  let left = burst;
  let at = -Infinity;
  return function take(now) {
    if (now > at) {
      left = Math.min(burst, left + ((now - at) / 1000) * perSecond);
      at = now;
    }
    if (left < 1) return false;
    left--;
    return true;
  };
}
