// The style sheet is extended side by side by several views and merged line
// by line; a lost or doubled brace silently moves every later rule into the
// wrong block (once, every rule after a narrow-layout block applied only to
// narrow windows). Braces outside comments and strings must balance, and no
// block may close below depth zero.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

test('the style sheet\'s braces balance at every point', () => {
  const css = fs.readFileSync(new URL('../../public/style.css', import.meta.url), 'utf8')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  let depth = 0;
  let line = 1;
  for (const ch of css) {
    if (ch === '\n') line++;
    else if (ch === '{') depth++;
    else if (ch === '}') {
      depth--;
      assert.ok(depth >= 0, `a block closes that was never opened, near line ${line}`);
    }
  }
  assert.equal(depth, 0, 'a block is never closed');
});
