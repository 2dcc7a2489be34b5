// The tracker's effect commands in one table: a cell's `fx` is a hex number
// whose bits above the low eight are the command and whose low eight bits
// are the parameter (x = high nibble, y = low nibble). Each command names
// the module that acts on it, so a reader can find where it sounds:
//   timeline  model/timeline.js (song order and row timing)
//   voices    audio/voices.js (a row's notes and volume steps, one note's sound)
// Commands from four-digit (imported) effects land above 15 and match none.
// Both read a cell's command through `parseEffect` below.

export const FX = Object.freeze({
  ARPEGGIO: 0x0,
  SLIDE_UP: 0x1,
  SLIDE_DOWN: 0x2,
  VIBRATO: 0x4,
  PAN: 0x8,
  SAMPLE_OFFSET: 0x9,
  VOLUME_SLIDE: 0xa,
  POSITION_JUMP: 0xb,
  VOLUME: 0xc,
  PATTERN_BREAK: 0xd,
  EXTENDED: 0xe,
  SPEED_TEMPO: 0xf,
});

// Sub-commands of E, chosen by the parameter's high nibble.
export const FX_E = Object.freeze({
  PATTERN_LOOP: 0x6,
  NOTE_CUT: 0xc,
  NOTE_DELAY: 0xd,
  PATTERN_DELAY: 0xe,
});

export const EFFECT_COMMANDS = Object.freeze([
  { cmd: FX.ARPEGGIO, name: 'arpeggio', actsIn: 'voices' },
  { cmd: FX.SLIDE_UP, name: 'slide up', actsIn: 'voices' },
  { cmd: FX.SLIDE_DOWN, name: 'slide down', actsIn: 'voices' },
  { cmd: FX.VIBRATO, name: 'vibrato', actsIn: 'voices' },
  { cmd: FX.PAN, name: 'channel pan', actsIn: 'voices' },
  { cmd: FX.SAMPLE_OFFSET, name: 'sample offset', actsIn: 'voices' },
  { cmd: FX.VOLUME_SLIDE, name: 'volume slide', actsIn: 'voices' },
  { cmd: FX.POSITION_JUMP, name: 'position jump', actsIn: 'timeline' },
  { cmd: FX.VOLUME, name: 'set volume', actsIn: 'voices' },
  { cmd: FX.PATTERN_BREAK, name: 'pattern break', actsIn: 'timeline' },
  { cmd: FX.EXTENDED, x: FX_E.PATTERN_LOOP, name: 'pattern loop', actsIn: 'timeline' },
  { cmd: FX.EXTENDED, x: FX_E.NOTE_CUT, name: 'note cut', actsIn: 'voices' },
  { cmd: FX.EXTENDED, x: FX_E.NOTE_DELAY, name: 'note delay', actsIn: 'voices' },
  { cmd: FX.EXTENDED, x: FX_E.PATTERN_DELAY, name: 'pattern delay', actsIn: 'timeline' },
  { cmd: FX.SPEED_TEMPO, name: 'speed or tempo', actsIn: 'timeline' },
]);

export const NO_EFFECT = Object.freeze({ cmd: 0, param: 0, x: 0, y: 0 });

// One effect text as command, parameter and the parameter's two nibbles.
// Anything that is not a hexadecimal number reads as no effect.
export function parseEffect(text) {
  // Most cells carry no effect; the scheduler and the timeline ask for
  // every cell of every row, so that answer comes without a parse.
  if (text == null || text === '' || text === '000') return NO_EFFECT;
  const s = String(text).trim();
  if (!/^[0-9a-f]{1,8}$/i.test(s)) return NO_EFFECT;
  const value = parseInt(s, 16);
  const param = value & 255;
  return { cmd: value >>> 8, param, x: param >> 4, y: param & 15 };
}

// The effect text a cell carries into playback: commands that only an
// imported format understood are played as no effect at all.
export function cellEffect(cell) {
  if (!cell || cell.legacyMed) return '000';
  return cell.fx || '000';
}
