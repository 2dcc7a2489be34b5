// The view registry's name lists are closed: a typo fails loudly instead of
// silently dropping a feature.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATIONS, provide, hook, provided, on, emit } from '../../public/app/registry.js';

test('unknown operation and event names are refused; a known operation nobody provides is skipped', () => {
  for (const call of [
    () => provide({ drawTraker() {} }),
    () => hook('drawTraker'),
    () => provided('renderMixr'),
    () => on('soundStoped', () => {}),
    () => emit('projectReplace'),
  ]) {
    assert.throws(call, RangeError);
  }
  assert.throws(() => provide({ drawTracker: 1 }), TypeError);
  assert.ok(OPERATIONS.includes('renderMixer'));
  assert.equal(hook('renderMixer'), undefined);
  provide({ renderMixer: (x) => x * 2 });
  assert.equal(hook('renderMixer', 21), 42);
});

test('every listener of an event runs even when one throws, and the error still reaches the caller', () => {
  const heard = [];
  on('editOff', () => heard.push('a'));
  on('editOff', () => {
    throw new Error('b failed');
  });
  on('editOff', () => heard.push('c'));
  assert.throws(() => emit('editOff'), /b failed/);
  assert.deepEqual(heard, ['a', 'c']);
});
