// Moving whole Projects: the undo snapshot and the ".lumivaro" project file
// (one JSON text, sample audio and the source module as Base64).

import { validateProject } from './validate.js';
import { toBase64, fromBase64, base64Size, BASE64_ERRORS } from './base64.js';
import { BOUNDS, MiB, RANGES, textOf } from './records.js';
import { failWith } from './errors.js';
import { countOutOfRange } from './samples.js';

export const PROJECT_TEXT_LIMIT = 256 * MiB; // UTF-16 code units
const CHANNEL_TEXT_LIMIT = 180 * MiB;
const SOURCE_TEXT_LIMIT = 90 * MiB;

// JSON.parse can turn a few bytes of text into a large object ("{}" is two
// characters but dozens of bytes in memory), so the text's structure is
// bounded before it is parsed. A valid Project stays far inside these: at most
// 2000000 cells and as many rows, with a handful of keys per cell, nested a
// few levels deep.
const MAX_CONTAINERS = 5000000;
const MAX_VALUES = 24000000;
const MAX_DEPTH = 64;
// Strings at least this long are lifted out of the text before parsing.
const LIFT_CHARS = 4096;

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

export const PROJECT_FILE_ERRORS = Object.freeze({
  tooLarge: `Projekti on liian suuri (${PROJECT_TEXT_LIMIT / MiB} Mt).`,
  structure: 'Projektitiedoston rakenne on liian suuri.',
  syntax: 'Projektitiedosto on katkennut tai se ei ole Lumivaro-projektin JSON-tekstiä.',
  sample: 'Virheellinen ääninäyte.',
  rate: 'Virheellinen näytetaajuus.',
  audio: 'Virheellinen äänidata.',
  truncatedAudio: 'Katkennut äänidata.',
  audioLimit: 'Äänidatan muistiraja ylittyy.',
  pcm: 'Virheellinen PCM-arvo.',
  unsavedPcm: (name) => `Näytteessä ”${name}” on arvoja, joita projektitiedosto ei voi sisältää. Tallennus peruttiin; poista näyte tai lataa se uudelleen.`,
  channelLength: 'Virheellinen kanavapituus.',
  source: 'Virheellinen lähdemoduuli.',
});

const fail = (code) => failWith(PROJECT_FILE_ERRORS, code);
const isRecord = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const cut = (s, n) => (s.length > n ? s.slice(0, n) : s);

// Undo copy: everything is deep-copied except the sample library's records
// and the source module, whose bytes are never changed once in the Project
// and can therefore be shared by every snapshot.
export function snapshot(project) {
  const rest = Object.create(null);
  for (const k of Object.keys(project)) {
    if (k !== 'samples' && k !== 'source') rest[k] = project[k];
  }
  const copy = structuredClone(rest);
  const out = {};
  for (const k of Object.keys(project)) {
    if (k === 'samples') out.samples = Array.isArray(project.samples) ? project.samples.slice() : project.samples;
    else if (k === 'source') out.source = project.source;
    else Object.defineProperty(out, k, { value: copy[k], enumerable: true, writable: true, configurable: true });
  }
  return out;
}

function floatArray(ch) {
  if (ch instanceof Float32Array) return ch;
  // Plain number lists or other typed arrays are stored as 32-bit floats too.
  return Float32Array.from(ch);
}

function floatBytes(ch) {
  const f = floatArray(ch);
  if (LITTLE_ENDIAN) return f;
  const out = new Uint8Array(f.length * 4);
  const view = new DataView(out.buffer);
  for (let k = 0; k < f.length; k++) view.setFloat32(k * 4, f[k], true);
  return out;
}

// The file is written by hand around the Base64 texts: JSON.stringify would
// scan every character of the audio text for escapes, and the texts are made
// of the Base64 alphabet alone. Everything else goes through JSON.stringify,
// so the output is exactly what JSON.stringify would give for the converted
// record (keys in order, undefined values left out, no white space).
function putKey(parts, first, key) {
  parts.push(first ? '' : ',', JSON.stringify(key), ':');
}

function writeSample(parts, s) {
  if (!isRecord(s) || !Array.isArray(s.channels)) {
    parts.push(JSON.stringify(s) ?? 'null');
    return;
  }
  parts.push('{');
  let first = true;
  for (const k of Object.keys(s)) {
    if (k === 'channels') {
      putKey(parts, first, k);
      parts.push('[');
      // A file its own loader would refuse is never written.
      for (const ch of s.channels) if (countOutOfRange(ch)) failWith(PROJECT_FILE_ERRORS, 'unsavedPcm', textOf(s.name) || 'Näyte');
      s.channels.forEach((ch, c) => parts.push(c ? ',"' : '"', toBase64(floatBytes(ch)), '"'));
      parts.push(']');
    } else {
      const json = JSON.stringify(s[k]);
      if (json === undefined) continue;
      putKey(parts, first, k);
      parts.push(json);
    }
    first = false;
  }
  parts.push('}');
}

function writeSource(parts, src) {
  if (src === undefined || src === null) {
    parts.push('null');
    return;
  }
  if (!isRecord(src) || !src.bytes) fail('source');
  const name = JSON.stringify(src.name);
  parts.push('{', name === undefined ? '' : '"name":' + name + ',', '"bytes":"', toBase64(src.bytes), '"}');
}

export function encodeProject(project) {
  const parts = ['{'];
  let first = true;
  let source = false;
  for (const k of Object.keys(project)) {
    const v = project[k];
    if (k === 'samples' && Array.isArray(v)) {
      putKey(parts, first, k);
      parts.push('[');
      v.forEach((sample, n) => {
        if (n) parts.push(',');
        writeSample(parts, sample);
      });
      parts.push(']');
    } else if (k === 'source') {
      source = true;
      putKey(parts, first, k);
      writeSource(parts, v);
    } else {
      const json = JSON.stringify(v);
      if (json === undefined) continue;
      putKey(parts, first, k);
      parts.push(json);
    }
    first = false;
  }
  if (!source) {
    putKey(parts, first, 'source');
    parts.push('null');
  }
  parts.push('}');
  return parts.join('');
}

// One pass over the text before it is parsed:
// - it counts containers and values outside strings and the nesting depth,
//   and refuses a text whose parsed form would be out of all proportion to a
//   real Project (JSON.parse turns the two characters "{}" into dozens of
//   bytes of memory);
// - it lifts long strings without escapes (the Base64 audio) out of the text,
//   leaving short placeholders. The parser then never copies them, and the
//   decoder reads them as slices of the original text.
// Returns the text to parse and the lifted strings.
function prepare(s) {
  let containers = 0;
  let values = 0;
  let depth = 0;
  const n = s.length;
  const lifted = [];
  const pieces = [];
  let copiedTo = 0;
  let nextEscape = -1;
  // A random mark per call, so that no string of the file can pose as a placeholder.
  const nonce = Math.random().toString(36).slice(2) + ':';
  const tag = '\\u0000' + nonce;
  for (let k = 0; k < n; k++) {
    const ch = s.charCodeAt(k);
    if (ch === 34) {
      // Jump to the closing quote, stepping over escaped ones.
      let e = k;
      for (;;) {
        e = s.indexOf('"', e + 1);
        if (e < 0) return { text: s, lifted: [], nonce }; // unterminated: the parser reports it
        let bs = 0;
        while (s.charCodeAt(e - 1 - bs) === 92) bs++;
        if (bs % 2 === 0) break;
      }
      if (e - k - 1 >= LIFT_CHARS) {
        if (nextEscape !== Infinity && nextEscape <= k) {
          nextEscape = s.indexOf('\\', k + 1);
          if (nextEscape < 0) nextEscape = Infinity;
        }
        if (nextEscape > e) {
          pieces.push(s.slice(copiedTo, k), '"', tag, String(lifted.length), '"');
          lifted.push(s.slice(k + 1, e));
          copiedTo = e + 1;
        }
      }
      k = e;
      values++;
    } else if (ch === 123 || ch === 91) {
      containers++;
      values++;
      if (++depth > MAX_DEPTH || containers > MAX_CONTAINERS) fail('structure');
    } else if (ch === 125 || ch === 93) {
      depth--;
    } else if (ch === 44) {
      if (++values > MAX_VALUES) fail('structure');
    }
  }
  if (!lifted.length) return { text: s, lifted, nonce };
  pieces.push(s.slice(copiedTo));
  return { text: pieces.join(''), lifted, nonce };
}

// Puts the lifted strings back: first where the audio and the module bytes
// belong, then, only if some are still missing, wherever else they were.
function restore(p, lifted, nonce) {
  if (!lifted.length) return;
  const prefix = '\u0000' + nonce;
  const back = (v) => {
    if (typeof v === 'string' && v.charCodeAt(0) === 0 && v.startsWith(prefix)) {
      const k = Number(v.slice(prefix.length));
      if (Number.isInteger(k) && k >= 0 && k < lifted.length) {
        found++;
        return lifted[k];
      }
    }
    return v;
  };
  let found = 0;
  if (isRecord(p)) {
    if (Array.isArray(p.samples)) {
      for (const sample of p.samples) {
        if (isRecord(sample) && Array.isArray(sample.channels)) {
          const chans = sample.channels;
          for (let c = 0; c < chans.length; c++) chans[c] = back(chans[c]);
        }
      }
    }
    if (isRecord(p.source)) p.source.bytes = back(p.source.bytes);
  }
  if (found === lifted.length) return;
  const stack = [p];
  while (stack.length) {
    const x = stack.pop();
    if (x === null || typeof x !== 'object') continue;
    for (const key of Object.keys(x)) {
      const v = x[key];
      if (typeof v === 'string') x[key] = back(v);
      else if (v !== null && typeof v === 'object') stack.push(v);
      // A long key was lifted too.
      const name = back(key);
      if (name !== key) {
        Object.defineProperty(x, name, { value: x[key], enumerable: true, writable: true, configurable: true });
        delete x[key];
      }
    }
  }
}

function decodeChannel(entry, budget) {
  if (typeof entry !== 'string' || entry.length > CHANNEL_TEXT_LIMIT) fail('audio');
  const size = base64Size(entry);
  if (size < 0) failWith(BASE64_ERRORS, 'badBase64');
  if (size % 4 !== 0) fail('truncatedAudio');
  if (size > budget) fail('audioLimit');
  const bytes = fromBase64(entry);
  let f;
  if (LITTLE_ENDIAN) {
    f = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
  } else {
    f = new Float32Array(bytes.byteLength / 4);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let k = 0; k < f.length; k++) f[k] = view.getFloat32(k * 4, true);
  }
  for (let k = 0; k < f.length; k++) {
    const v = f[k];
    // NaN fails both comparisons, infinities the second.
    if (!(v >= -BOUNDS.pcm && v <= BOUNDS.pcm)) fail('pcm');
  }
  return f;
}

export function decodeProject(input) {
  const s = typeof input === 'string' ? input : String(input);
  if (s.length > PROJECT_TEXT_LIMIT) fail('tooLarge');
  const { text: json, lifted, nonce } = prepare(s);
  let p;
  try {
    p = JSON.parse(json);
  } catch {
    // The parser's own text is English and names offsets in the rewritten text.
    fail('syntax');
  }
  restore(p, lifted, nonce);
  validateProject(p);

  let used = 0;
  for (const sample of p.samples) {
    if (!isRecord(sample) || !Array.isArray(sample.channels) || sample.channels.length < 1 || sample.channels.length > 2) {
      fail('sample');
    }
    const [minRate, maxRate] = RANGES.sampleRate;
    if (!Number.isInteger(sample.rate) || sample.rate < minRate || sample.rate > maxRate) fail('rate');
    const chans = sample.channels;
    for (let c = 0; c < chans.length; c++) {
      const f = decodeChannel(chans[c], BOUNDS.audioBytes - used);
      used += f.byteLength;
      chans[c] = f;
    }
    if (chans[0].length === 0 || (chans.length === 2 && chans[1].length !== chans[0].length)) fail('channelLength');
    sample.name = cut(textOf(sample.name) || 'Näyte', BOUNDS.sampleName);
  }

  const src = p.source;
  if (src === undefined || src === null) {
    p.source = null;
  } else {
    if (!isRecord(src) || typeof src.bytes !== 'string' || src.bytes.length > SOURCE_TEXT_LIMIT) fail('source');
    p.source = { name: cut(textOf(src.name), BOUNDS.sourceName), bytes: fromBase64(src.bytes) };
  }
  return p;
}
