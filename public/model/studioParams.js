// The live input chain's thirteen parameters, each written once: the studio
// view builds its inputs from this table, the page's chain takes its defaults
// and limits from it, and a unit test holds the native effect core's header
// (its FxParams defaults and clamp ranges) to it, so that a change on either
// side without the other fails there.
//
// `min` and `max` are the range the user can set. `kind` is the input that
// sets it: a number field, or a slider that also shows its value as a
// percentage. `core` names the field of the native core's FxParams record;
// `coreRange` is given only where the native core accepts a wider range than
// the inputs offer: its equaliser takes ±24 dB, the range its reference
// renders were made at, while the page's inputs stop at ±18 dB.
import { clamp } from './records.js';

const param = (key, label, kind, min, max, step, value, unit, core, coreRange) =>
  Object.freeze({ key, label, kind, min, max, step, default: value, unit, core, coreRange: Object.freeze(coreRange || [min, max]) });

export const STUDIO_PARAMS = Object.freeze([
  param('gateThresholdDb', 'Gate dB', 'number', -90, -3, 1, -55, 'dB', 'gate_threshold_db'),
  param('lowDb', 'Low dB', 'number', -18, 18, 0.5, 0, 'dB', 'low_db', [-24, 24]),
  param('midDb', 'Mid dB', 'number', -18, 18, 0.5, 0, 'dB', 'mid_db', [-24, 24]),
  param('highDb', 'High dB', 'number', -18, 18, 0.5, 0, 'dB', 'high_db', [-24, 24]),
  param('compThresholdDb', 'Comp threshold dB', 'number', -60, 0, 1, -18, 'dB', 'compressor_threshold_db'),
  param('compRatio', 'Comp ratio', 'number', 1, 30, 0.5, 3, 'ratio', 'compressor_ratio'),
  param('drive', 'Drive', 'range', 0, 1, 0.01, 0, 'share', 'drive'),
  param('delayMs', 'Delay ms', 'number', 1, 1900, 1, 280, 'ms', 'delay_ms'),
  param('delayFeedback', 'Delay feedback', 'range', 0, 0.92, 0.01, 0.24, 'share', 'delay_feedback'),
  param('delayMix', 'Delay mix', 'range', 0, 1, 0.01, 0, 'share', 'delay_mix'),
  param('reverbRoom', 'Room', 'range', 0, 1, 0.01, 0.45, 'share', 'reverb_room'),
  param('reverbMix', 'Reverb mix', 'range', 0, 1, 0.01, 0, 'share', 'reverb_mix'),
  param('outputDb', 'Output dB', 'number', -36, 18, 0.5, 0, 'dB', 'output_gain_db'),
]);

const BY_KEY = new Map(STUDIO_PARAMS.map((p) => [p.key, p]));

export const STUDIO_DEFAULTS = Object.freeze(Object.fromEntries(STUDIO_PARAMS.map((p) => [p.key, p.default])));

// The table's entry of the parameter `key`.
export function studioParam(key) {
  return BY_KEY.get(key);
}

// `x` limited to the settable range of the parameter `key` (a value that is
// not a number becomes the lower bound, as with every clamp of the model).
export function fitStudioParam(x, key) {
  const p = BY_KEY.get(key);
  return clamp(x, p.min, p.max);
}
