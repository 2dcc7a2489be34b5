// Reading a cell's effect command: one hexadecimal number whose bits above
// the low eight are the command and whose low eight bits are the parameter.
// Four-digit commands (from MED imports) therefore land above 15 and match
// none of the tracker's commands.

export const NO_EFFECT = Object.freeze({ cmd: 0, param: 0, x: 0, y: 0 });

export function parseEffect(text) {
  const s = text == null ? '' : String(text).trim();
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
