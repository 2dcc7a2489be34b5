// Mutation fuzzing of the three readers with the real files as seeds: any
// failure must be one of the readers' own Finnish messages, never a stray
// exception. Each format gets a fixed number of mutants from a fixed seed, so
// every run, on any machine, tries the same inputs; a hang shows up as the
// test's timeout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importMOD, importMED, readMIDI } from '../../public/formats.js';
import { hasData, NO_DATA, dataFiles, TRUNC, MED_MESSAGES } from './formats-support.js';
import { MOD_ERRORS, MIDI_ERRORS } from '../../public/formats.js';

const sentences = (table) => Object.values(table).filter((m) => typeof m === 'string');
const ALLOWED = {
  mod: [TRUNC, /^MOD-alatyyppi .* ei vielä avaudu editoriin\. Käytä alkuperäissoitinta\.$/s, ...sentences(MOD_ERRORS)],
  med: MED_MESSAGES,
  midi: [TRUNC, ...sentences(MIDI_ERRORS)],
};

// The same 32-bit linear congruential generator the program uses for noise.
function lcg(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return Math.floor((s / 4294967296) * n);
  };
}

// One mutant: a few byte changes, weighted towards the headers and pointer
// tables where the structure lives, a 32-bit value written somewhere, or a cut.
function mutate(seed, rand, structure) {
  const kind = rand(10);
  if (kind === 0) return seed.subarray(0, rand(seed.length));
  const out = Uint8Array.from(seed);
  const where = () => (rand(3) > 0 ? rand(Math.min(structure, out.length)) : rand(out.length));
  if (kind <= 2) {
    const o = where() & ~3;
    const values = [0, 0xffffffff, 0x7fffffff, 0x80000000, out.length, out.length - 2, rand(4294967296)];
    const v = values[rand(values.length)];
    for (let k = 0; k < 4 && o + k < out.length; k++) out[o + k] = (v >>> (24 - 8 * k)) & 255;
    return out;
  }
  const flips = 1 + rand(8);
  for (let k = 0; k < flips; k++) {
    const o = where();
    out[o] = rand(2) ? rand(256) : out[o] ^ (1 << rand(8));
  }
  return out;
}

// Index of the allowed message that matches, or -1.
function allowed(kind, message) {
  return ALLOWED[kind].findIndex((m) => (typeof m === 'string' ? m === message : m.test(message)));
}

const RUNS = [
  ['mod', importMOD, 1100, 3000],
  ['med', importMED, 2000, 3000],
  ['midi', readMIDI, 400, 1500],
];

for (const [kind, read, structure, count] of RUNS) {
  test(`mutated ${kind.toUpperCase()} files fail only with the reader's own messages`, { timeout: 120000 }, (t) => {
    if (!hasData) return t.skip(NO_DATA);
    const seeds = dataFiles(kind)
      .filter((f) => kind !== 'med' || /^MMD[0-3]$/.test(f.oracle.layout))
      .map((f) => f.bytes);
    assert.ok(seeds.length > 0);
    const rand = lcg(0x5eed + kind.length);
    let accepted = 0;
    const messages = new Map();
    for (let done = 1; done <= count; done++) {
      const bytes = mutate(seeds[rand(seeds.length)], rand, structure);
      try {
        read(bytes, 'fuzz');
        accepted++;
      } catch (e) {
        const which = e instanceof Error ? allowed(kind, e.message) : -1;
        if (which < 0) {
          assert.fail(`mutant ${done}: ${e && e.stack}\nbytes: ${Buffer.from(bytes.subarray(0, 64)).toString('hex')}`);
        }
        messages.set(which, (messages.get(which) || 0) + 1);
      }
    }
    const byMessage = [...messages].sort((a, b) => a[0] - b[0]).map(([k, n]) => `message ${k}: ${n}`);
    t.diagnostic(`${count} mutants: ${accepted} read, ${count - accepted} refused (${byMessage.join(', ')})`);
  });
}
