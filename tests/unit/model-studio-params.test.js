// The studio parameter table against the native effect core: the core's
// header states each FxParams default and clamp range in C++, the page's
// table in JavaScript, and this test is what keeps the two the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { STUDIO_PARAMS } from '../../public/model.js';

const CORE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'native', 'lumivaro-core');
const header = fs.readFileSync(path.join(CORE, 'include', 'lumivaro', 'studio_fx.h'), 'utf8');
const source = fs.readFileSync(path.join(CORE, 'src', 'studio_fx.cpp'), 'utf8');

const NUMBER = String.raw`(-?\d+(?:\.\d+)?)f`;
const f32 = (x) => Math.fround(Number(x));

function block(re, what) {
  const m = re.exec(header);
  assert.ok(m, `the header declares ${what}`);
  return m[1];
}

// [field, default] in declaration order.
const fields = [...block(/struct FxParams \{([\s\S]*?)\n\};/, 'FxParams')
  .matchAll(new RegExp(String.raw`^\s*float (\w+) = ${NUMBER};`, 'gm'))].map((m) => [m[1], f32(m[2])]);
// field → [min, max].
const ranges = new Map([...block(/namespace fx_range \{([\s\S]*?)\}\s*\/\/ namespace fx_range/, 'fx_range')
  .matchAll(new RegExp(String.raw`^inline constexpr FxRange (\w+)\{${NUMBER}, ${NUMBER}\};`, 'gm'))]
  .map((m) => [m[1], [f32(m[2]), f32(m[3])]]));

test('the native FxParams record has the fields, order and defaults of the table', () => {
  assert.deepEqual(fields, STUDIO_PARAMS.map((p) => [p.core, f32(p.default)]));
});

test("the native core clamps each field to the table's range for it, and every clamp reads the header", () => {
  assert.deepEqual([...ranges.keys()], fields.map(([name]) => name), 'one fx_range entry per field, in field order');
  for (const p of STUDIO_PARAMS) {
    assert.deepEqual(ranges.get(p.core), p.coreRange.map(f32), p.key);
    // The core's own clamp of the field goes through its fx_range entry, so
    // a number typed into the source instead would be caught here.
    assert.ok(source.includes(`fx_range::${p.core})`), `${p.core} is clamped with fx_range::${p.core}`);
  }
});

test('what the inputs offer, the native core accepts, and each default lies inside it', () => {
  for (const p of STUDIO_PARAMS) {
    const [low, high] = p.coreRange;
    assert.ok(low <= p.min && p.min < p.max && p.max <= high, `${p.key}: ${p.min}..${p.max} within ${low}..${high}`);
    assert.ok(p.min <= p.default && p.default <= p.max, `${p.key} default`);
  }
});
