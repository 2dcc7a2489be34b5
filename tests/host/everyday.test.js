// Everyday editing in the desktop window with real X input: the undo keys
// undo the project and never let the web view's own undo reach a field, and
// the page frame keeps the status line inside the window at the window's
// own size and at its smallest. lumivaro-smoke-keys watches the page and
// reports; this test types and clicks with xdotool.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11, sleep,
} from './display.js';

const run = promisify(execFile);
const SMOKE_KEYS = path.join(ROOT, 'build/native/app/lumivaro-smoke-keys');
// Where the screenshots go, for a person to look at after the run.
const SHOTS = process.env.LUMIVARO_SHOTS || null;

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

// The window paints after a change in its own time; a picture of a bare
// background is taken again.
async function picture(id, name) {
  if (!SHOTS) return;
  await sleep(1500);
  await waitFor('a painted window', async () => ((await x.screenshot(id, path.join(SHOTS, name))).colours >= 64 ? true : undefined), 20000);
}

function assertFrame(frame, width, height) {
  assert.deepEqual([frame.width, frame.height], [width, height]);
  assert.equal(frame.pageScroll, 0, 'the page itself never scrolls');
  for (const [view, box] of Object.entries(frame.views)) {
    assert.ok(box.top >= 0 && box.bottom <= height, `${width}×${height} ${view}: status line at ${box.top}–${box.bottom}`);
  }
}

test('in the window: undo keys undo the notes only, and the status line stays in sight at 1440×920 and 900×620', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(SMOKE_KEYS, cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const what = () => `\n${proc.lines.slice(-20).join('\n')}\n${proc.stderr.slice(-2000)}`;
  const [id] = await waitFor('the host window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  const env = { ...process.env, DISPLAY: screen.display };
  const xdo = (...args) => run('xdotool', args, { env });
  const click = (at) => xdo('mousemove', '--window', id, String(at.x), String(at.y), 'click', '1');
  // Keys go through XTEST to the focused window, as a keyboard's do.
  const keys = (...names) => xdo('key', '--delay', '120', ...names);
  const lastState = () => reports(proc, 'state').at(-1);
  const stateIs = (label, probe, ms = 20000) => waitFor(label, () => {
    const s = lastState();
    return s && probe(s) ? s : undefined;
  }, ms).catch((error) => { throw new Error(error.message + JSON.stringify(lastState()) + what()); });

  const frame = await waitFor('the first frame report', () => reports(proc, 'frame')[0], 60000)
    .catch((error) => { throw new Error(error.message + what()); });
  assertFrame(frame, 1440, 920);
  await xdo('windowactivate', '--sync', id);

  // The tempo and the step field are typed in, as a user does.
  await click(frame.bpm);
  await keys('ctrl+a');
  await xdo('type', '96');
  await keys('Tab');
  await stateIs('the tempo 96', (s) => s.bpm === 96);
  await click(frame.editStep);
  await keys('ctrl+a');
  await xdo('type', '4');
  await keys('Tab');
  await stateIs('the step 4', (s) => s.step === '4');

  await click(frame.editMode);
  await click(frame.grid);
  await stateIs('the grid focused', (s) => s.focus === 'trackerCanvas');
  for (const [k, key] of ['z', 'x', 'c', 'v', 'b', 'n', 'm', 'q'].entries()) {
    await keys(key);
    await stateIs(`note ${k + 1}`, (s) => s.notes === k + 1);
  }
  for (let k = 0; k < 8; k++) await keys('ctrl+z');
  await stateIs('the notes undone', (s) => s.notes === 0);
  // Nothing else follows a moment later: the fields and the focus stay.
  await sleep(800);
  const undone = lastState();
  assert.deepEqual(
    { bpm: undone.bpm, bpmField: undone.bpmField, step: undone.step, notes: undone.notes, focus: undone.focus },
    { bpm: 96, bpmField: '96', step: '4', notes: 0, focus: 'trackerCanvas' },
    what(),
  );
  await keys('ctrl+y', 'ctrl+shift+z');
  await stateIs('two notes redone', (s) => s.notes === 2 && s.bpmField === '96' && s.step === '4');
  await picture(id, 'window-1440x920.png');

  // The window's smallest size.
  await x.resize(id, 900, 620);
  const small = await waitFor('the frame at 900×620', () => reports(proc, 'frame').find((f) => f.width === 900 && f.height === 620), 20000)
    .catch((error) => { throw new Error(error.message + JSON.stringify(reports(proc, 'frame').map((f) => [f.width, f.height])) + what()); });
  assertFrame(small, 900, 620);
  await picture(id, 'window-900x620.png');
});
