// The view registry: a view record of the wrong shape is refused when the
// list is built, operations are resolved by the names views offer, and the
// event list is closed, so a typo fails loudly instead of silently dropping
// a feature. The registry holds one list per page, so the refusals run
// before the one list that is accepted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defineViews, views, eachView, showPanel, provide, hook, provided, offered, on, emit,
} from '../../public/app/registry.js';

const noop = () => {};

test('a view list with a record of the wrong shape is refused, naming the view and what is wrong', () => {
  const cases = [
    [[null], /view #0: a view record is an object/],
    [[{ panel: 'x' }], /view #0: name must be a non-empty string/],
    [[{ name: '' }], /view #0: name must be a non-empty string/],
    [[{ name: 'a' }, { name: 'b', render: 'renderB' }], /view "b": render must be a function/],
    [[{ name: 'a', panel: 3 }], /view "a": panel must be a string/],
    [[{ name: 'a', onshow: noop }], /view "a": unknown member "onshow"/],
    [[{ name: 'a', tab: 'A' }], /view "a": a tab needs a panel/],
    [[{ name: 'a', operations: [noop] }], /view "a": operations must be an object/],
    [[{ name: 'a', operations: { drawA: 1 } }], /view "a": operation drawA must be a function/],
    [[{ name: 'a' }, { name: 'a' }], /view "a": the name is used twice/],
    [[{ name: 'a', operations: { go: noop } }, { name: 'b', operations: { go: noop } }],
      /view "b": operation go is already offered by view "a"/],
  ];
  for (const [list, message] of cases) assert.throws(() => defineViews(list), message);
  // Nothing of a refused list was kept.
  assert.equal(views().length, 0);
  assert.equal(offered('go'), false);
});

test('the shell calls view members in list order, through replacements of the operations they also offer', () => {
  const calls = [];
  const renderA = () => calls.push('render a');
  defineViews([
    { name: 'a', panel: 'p', render: renderA, onShow: () => calls.push('show a'), operations: { renderA, double: (x) => x * 2 } },
    { name: 'b', panel: 'q', render: () => calls.push('render b'), onShow: () => calls.push('show b') },
    { name: 'c', panel: 'p', onPosition: (ev, moved) => calls.push(`position ${ev} ${moved}`) },
  ]);
  assert.deepEqual(views().map((v) => v.name), ['a', 'b', 'c']);
  assert.throws(() => defineViews([{ name: 'd' }]), /already defined/);

  eachView('render');
  eachView('onPosition', 7, true);
  showPanel('q');
  assert.deepEqual(calls.splice(0), ['render a', 'render b', 'position 7 true', 'show b']);

  // Tests wrap a view's render by its operation name; the full render then
  // runs the wrapper, and the record itself stays as it was.
  provide({ renderA: () => calls.push('wrapped a') });
  eachView('render');
  assert.deepEqual(calls.splice(0), ['wrapped a', 'render b']);
  assert.equal(views()[0].render, renderA);

  assert.equal(hook('double', 21), 42);
  assert.equal(provided('double')(2), 4);
  assert.equal(offered('openFile'), false);
  for (const call of [() => hook('doubel', 1), () => provided('renderB'), () => provide({ renderB: noop })]) {
    assert.throws(call, RangeError);
  }
  assert.throws(() => provide({ double: 2 }), TypeError);
});

test('unknown event names are refused; every listener runs even when one throws, and the error still reaches the caller', () => {
  assert.throws(() => on('soundStoped', noop), RangeError);
  assert.throws(() => emit('projectReplace'), RangeError);
  const heard = [];
  on('editOff', () => heard.push('a'));
  on('editOff', () => {
    throw new Error('b failed');
  });
  on('editOff', () => heard.push('c'));
  assert.throws(() => emit('editOff'), /b failed/);
  assert.deepEqual(heard, ['a', 'c']);
});
