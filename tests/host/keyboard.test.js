// The desktop window without a pointer: real X key presses only. A focused
// button takes Enter, a dialog takes the focus and gives it back on Escape,
// the grid says the cell it wrote, the tab list's arrows choose a view and
// Space sets a drum step. lumivaro-smoke-keys watches the page and reports.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11,
} from './display.js';

const run = promisify(execFile);
const SMOKE_KEYS = path.join(ROOT, 'build/native/app/lumivaro-smoke-keys');

let screen;
let x;

before(async () => {
  assert.ok(fs.existsSync(SMOKE_KEYS), `${SMOKE_KEYS} is not built; run make build`);
  screen = await startDisplay();
  x = x11(screen.display);
});

after(async () => {
  await screen?.stop();
});

test('in the window, keys alone: a button, a dialog and its focus, notes spoken, a tab, a drum step', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(SMOKE_KEYS, cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const what = () => `\n${proc.lines.slice(-12).join('\n')}\n${proc.stderr.slice(-2000)}`;
  const [id] = await waitFor('the host window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  const env = { ...process.env, DISPLAY: screen.display };
  const keys = (...names) => run('xdotool', ['key', '--delay', '120', ...names], { env });
  const lastState = () => reports(proc, 'state').at(-1);
  const stateIs = (label, probe, ms = 20000) => waitFor(label, () => {
    const s = lastState();
    return s && probe(s) ? s : undefined;
  }, ms).catch((error) => { throw new Error(error.message + JSON.stringify(lastState()) + what()); });
  // Tab (or Shift+Tab) until the focused element is the one wanted.
  const tabTo = async (label, want, back = false) => {
    for (let i = 0; i < 120; i++) {
      const s = lastState();
      if (s && want(s)) return;
      await keys(back ? 'shift+Tab' : 'Tab');
      await new Promise((r) => setTimeout(r, 150));
    }
    throw new Error(`never reached ${label}` + JSON.stringify(lastState()) + what());
  };

  await waitFor('the first frame report', () => reports(proc, 'frame')[0], 60000).catch((error) => { throw new Error(error.message + what()); });
  await run('xdotool', ['windowactivate', '--sync', id], { env });

  await tabTo('the help button', (s) => s.focus === 'helpButton');
  await keys('Return');
  await stateIs('the help open with the focus inside', (s) => s.dialog === 'helpDialog' && s.focus !== 'helpButton');
  await keys('Escape');
  await stateIs('the focus back on the help button', (s) => s.dialog === null && s.focus === 'helpButton');

  await tabTo('the edit button', (s) => s.focus === 'editMode');
  await keys('space');
  await tabTo('the grid', (s) => s.focus === 'trackerCanvas');
  await keys('z');
  const typed = await stateIs('a note written and spoken', (s) => s.notes === 1 && s.spoken.startsWith('Rivi 0, raita 1, C-4'));
  assert.equal(typed.dialog, null);

  await tabTo('the chosen tab', (s) => s.focus === 'tab-tracker', true);
  await keys('Right', 'Right', 'Right');
  await stateIs('the drum machine shown', (s) => s.view === 'drums' && s.focus === 'tab-drums');
  await tabTo('a snare step', (s) => s.label === 'snare, askel 5');
  await keys('space');
  await stateIs('the step set', (s) => s.steps === 1 && s.label === 'snare, askel 5');
});
