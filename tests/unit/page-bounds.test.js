// The page's static fields carry their limits as attributes written into
// index.html; the model defines the same limits. This reads the page as text
// and holds every numeric limit of its inputs to the model's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BOUNDS, EDIT_STEP_MAX, LIMITS, RANGES, SWING_CONTROL_MAX } from '../../public/model.js';

const PAGE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'public', 'index.html');

// Each input's limiting attributes, as the model states them.
const EXPECTED = {
  songTitle: { maxlength: BOUNDS.title },
  bpm: { min: RANGES.bpm[0], max: RANGES.bpm[1] },
  lpb: { min: RANGES.lpb[0], max: RANGES.lpb[1] },
  speed: { min: RANGES.speed[0], max: RANGES.speed[1] },
  swing: { min: RANGES.swing[0], max: SWING_CONTROL_MAX },
  master: { min: RANGES.master[0], max: RANGES.master[1] },
  patternRows: { min: 1, max: LIMITS.rows },
  editStep: { min: 0, max: EDIT_STEP_MAX },
};

test("every limit on the page's inputs is the model's", () => {
  const page = fs.readFileSync(PAGE, 'utf8');
  const found = {};
  for (const [tag] of page.matchAll(/<input\b[^>]*>/g)) {
    const attrs = Object.fromEntries([...tag.matchAll(/([\w-]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
    const limits = Object.entries(attrs).filter(([name]) => ['min', 'max', 'maxlength'].includes(name));
    if (limits.length) found[attrs.id] = Object.fromEntries(limits.map(([name, value]) => [name, Number(value)]));
  }
  assert.deepEqual(found, EXPECTED);
});
