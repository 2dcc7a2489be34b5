// What `make run` installs on a clean machine: the packages that build and
// run the window, none that only the tests, benchmarks or the package
// check use. `make test` installs both sets.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const SCRIPT = new URL('../../scripts/setup-system', import.meta.url).pathname;
const list = (...args) => execFileSync(SCRIPT, [...args, '--list'], { encoding: 'utf8' }).trim().split('\n');

test('make run installs only what running needs; make test adds the test tools', () => {
  const run = list('run');
  const all = list();
  for (const needed of ['g++', 'cmake', 'libwebkit2gtk-4.1-dev', 'libgtk-3-dev', 'librtmidi-dev', 'librsvg2-bin']) {
    assert.ok(run.includes(needed), `${needed} is needed to build the window`);
  }
  for (const testOnly of ['chromium', 'jackd2', 'lintian', 'libgtest-dev', 'libbenchmark-dev', 'xvfb', 'musescore3', 'desktop-file-utils']) {
    assert.ok(!run.includes(testOnly), `${testOnly} is for the tests only`);
    assert.ok(all.includes(testOnly), `${testOnly} is missing from the test set`);
  }
  assert.ok(run.every((p) => all.includes(p)), 'the test set holds the run set');
  assert.equal(new Set(all).size, all.length, 'no package is listed twice');
});
