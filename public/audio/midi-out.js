// Messages to the chosen MIDI output. Sends are time-stamped on the page's
// high-resolution clock, converted from audio-clock times, so that the port
// delivers them in step with the audio scheduled for the same moment. A
// failed send (a port unplugged mid-song) must never stop playback, so every
// send swallows its error and reports success as a boolean.

export const NOTE_OFF = 0x80;
export const NOTE_ON = 0x90;
export const CONTROL_CHANGE = 0xb0;
export const PROGRAM_CHANGE = 0xc0;
export const TIMING_CLOCK = 0xf8;
export const START = 0xfa;
export const STOP = 0xfc;
export const ALL_SOUND_OFF = 120;
export const ALL_NOTES_OFF = 123;

export function pageNow() {
  return globalThis.performance ? globalThis.performance.now() : Date.now();
}

// Page-clock milliseconds at which the audio clock will read `time`; never
// in the past.
export function stampFor(ctx, time, now = pageNow()) {
  const audioNow = ctx ? ctx.currentTime : 0;
  return now + Math.max(0, time - audioNow) * 1000;
}

export function send(output, data, stamp) {
  try {
    if (stamp === undefined) output.send(data);
    else output.send(data, stamp);
    return true;
  } catch {
    return false;
  }
}

// Everything off on all sixteen channels, then transport stop. Pending
// time-stamped messages are dropped first so that a note-on scheduled ahead
// cannot arrive after the panic.
export function panic(output) {
  try {
    if (typeof output.clear === 'function') output.clear();
  } catch { /* a port without a working clear still gets the messages below */ }
  for (let ch = 0; ch < 16; ch++) {
    send(output, [CONTROL_CHANGE | ch, ALL_NOTES_OFF, 0]);
    send(output, [CONTROL_CHANGE | ch, ALL_SOUND_OFF, 0]);
  }
  send(output, [STOP]);
}
