// Yielding the page thread between slices of long work. A zero-delay timer
// set from a timer's follow-up is held to 4 ms by browsers (and to a second
// in a hidden window), which hundreds of slices of a mix-down turn into
// seconds; a message to a port of our own comes back as the next task.
export const nextTask = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    resolve();
  };
  channel.port2.postMessage(null);
});

// Page time one slice of scheduling or copying may take before it yields.
export const SLICE_MS = 8;

// A yield point for a loop: `await pause()` goes on at once until `ms` of
// page time has passed since the last yield, and then yields a task.
export function slicer(ms = SLICE_MS) {
  let began = performance.now();
  return async () => {
    if (performance.now() - began <= ms) return;
    await nextTask();
    began = performance.now();
  };
}
