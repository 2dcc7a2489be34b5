// The drum machine clicked like a user: pages of the step grid, step presses
// that make the missing instrument and track in one undo step, pads with
// EDIT OFF, the edit lock and the two limits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, statusRefusal } from './harness.js';

const DANGER = 'rgb(242, 120, 133)';

let s;
let page;
before(async () => {
  // Refused commits are also written to the developer console.
  s = await launch({ allowErrors: [/Instrumenttiraja täyttyy\./, /Enintään 64 raitaa\./] });
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

// A fresh empty project shaped by `shape` (a function run in the page, which
// finds the project and the model in window.__shaping: the page's security
// policy refuses code made from text), in the drums view on page 1, with
// every preview the engine starts recorded in window.__previews.
async function project({ rows = 64, edit = true, shape = null } = {}) {
  await page.evaluate(async (n) => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    p.patterns = [M.pattern(n, 8, 'A')];
    window.__shaping = [p, M];
  }, rows);
  if (shape) await page.evaluate(shape);
  await page.evaluate(async (o) => {
    const [p] = window.__shaping;
    const shell = await import('/app/shell.js');
    document.getElementById('drumPage').value = '0';
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('drums');
    shell.setEditMode(o.edit, false);
    shell.status('');
    const engine = Lumivaro.engine;
    if (!engine.__recorded) {
      const preview = engine.preview;
      window.__previews = [];
      engine.preview = function (...args) {
        window.__previews.push(args);
        return preview.apply(this, args);
      };
      engine.__recorded = true;
    }
    window.__previews.length = 0;
  }, { edit });
}

const step = (drum, row) => page.click(`#drumGrid [data-drum="${drum}"][data-row="${row}"]`);
const project$ = () => page.evaluate(() => JSON.parse(JSON.stringify(Lumivaro.project)));
const undoDepth = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
const statusLine = () => page.evaluate(() => {
  const el = document.getElementById('status');
  return { text: el.textContent, colour: getComputedStyle(el).color };
});

const grid = () => page.evaluate(() => ({
  pages: [...document.querySelectorAll('#drumPage option')].map((o) => o.textContent),
  page: document.getElementById('drumPage').value,
  names: [...document.querySelectorAll('#drumGrid .drum-row .drum-name')].map((b) => b.textContent),
  kick: [...document.querySelectorAll('#drumGrid .drum-row:first-child .drum-step')].map((b) => ({
    cls: b.className, text: b.textContent, row: b.dataset.row, disabled: b.disabled, label: b.getAttribute('aria-label'), pressed: b.getAttribute('aria-pressed'),
  })),
  pads: [...document.querySelectorAll('#drumPads [data-pad]')].map((b) => b.textContent),
}));

test('pages: a 40-row pattern has 1–16, 17–32, 33–40 with steps 9–16 of the last disabled; the choice survives renders', async () => {
  await project({
    rows: 40,
    shape: () => {
      const [p] = window.__shaping;
      p.patterns[0].cells[33][4] = { n: 60, i: 5, v: 56 };
    },
  });
  let g = await grid();
  assert.deepEqual(g.pages, ['1–16', '17–32', '33–40']);
  assert.deepEqual(g.names, ['kick', 'snare', 'hi-hat', 'clap', 'tom', 'crash', 'shaker', 'rim']);
  assert.deepEqual(g.pads, ['KICK', 'SNARE', 'HI-HAT', 'CLAP', 'TOM', 'CRASH', 'SHAKER', 'RIM']);
  assert.deepEqual(g.kick.map((b) => b.cls.includes('group')), Array.from({ length: 16 }, (_, i) => i % 4 === 0));

  // Tracks of the empty project have default names: no kick track, so no step is on.
  await page.selectOption('#drumPage', '2');
  g = await grid();
  assert.ok(g.kick.every((b) => b.pressed === 'false'));
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.change((p) => { p.channels[4].name = 'KICK'; });
  });
  g = await grid();
  assert.equal(g.page, '2', 'the page choice stays through a full render');
  assert.deepEqual(g.kick.map((b) => b.disabled), Array.from({ length: 16 }, (_, i) => i >= 8));
  assert.deepEqual(g.kick[1], { cls: 'drum-step on', text: '2', row: '33', disabled: false, label: 'kick, askel 34', pressed: 'true' });
  assert.deepEqual(g.kick[15], { cls: 'drum-step', text: '16', row: '47', disabled: true, label: 'kick, askel 48', pressed: 'false' });

  // A shorter pattern: the chosen page no longer exists, the last one is shown.
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    shell.change((p) => M.resizePattern(M.editPattern(p, 0), 20, p.channels.length));
  });
  g = await grid();
  assert.deepEqual([g.pages, g.page], [['1–16', '17–20'], '1']);
});

test('steps: on and off, other notes replaced; a missing instrument and track are made in one undo step', async () => {
  // Neither a hi-hat drum instrument nor a track named hi-hat.
  await project({
    shape: () => {
      const [p, M] = window.__shaping;
      p.instruments[7] = M.instrument('Hat', 'synth', 'sine');
      p.patterns[0].cells[2][0] = { n: 50, i: 1 };
    },
  });
  const before = await project$();
  const depth = await undoDepth();
  await step('hi-hat', 2);
  let p = await project$();
  assert.equal(p.instruments.length, before.instruments.length + 1);
  const ins = p.instruments.length - 1;
  assert.deepEqual([p.instruments[ins].name, p.instruments[ins].type, p.instruments[ins].wave], ['hi-hat', 'drum', 'hi-hat']);
  assert.equal(p.channels.length, 9);
  assert.equal(p.channels[8].name, 'Hi-hat');
  assert.deepEqual(p.patterns[0].cells[2][8], { n: 60, i: ins, v: 56 });
  assert.equal(await undoDepth(), depth + 1);
  assert.equal(await page.getAttribute('#drumGrid [data-drum="hi-hat"][data-row="2"]', 'aria-pressed'), 'true');
  await page.click('#undo');
  assert.deepEqual(await project$(), before, 'one undo takes all of it back');
  await page.click('#redo');

  // Pressing an "on" step empties it; a note of another instrument or a
  // note-off on the drum's track becomes the drum.
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    shell.change((p) => {
      M.setCell(p, 0, 5, 8, { n: 40, i: 2, v: 12, d: 3 });
      M.setCell(p, 0, 6, 8, { n: -1 });
    });
  });
  await step('hi-hat', 2);
  await step('hi-hat', 5);
  await step('hi-hat', 6);
  p = await project$();
  assert.deepEqual([p.patterns[0].cells[2][8], p.patterns[0].cells[5][8], p.patterns[0].cells[6][8]], [null, { n: 60, i: ins, v: 56 }, { n: 60, i: ins, v: 56 }]);
  assert.deepEqual(p.patterns[0].cells[2][0], { n: 50, i: 1 }, 'other tracks untouched');

  // A new empty project has the drum instruments: only the track is added.
  await project();
  const fresh = await project$();
  await step('snare', 4);
  p = await project$();
  assert.equal(p.instruments.length, fresh.instruments.length);
  assert.deepEqual(p.channels.map((c) => c.name).slice(8), ['Snare']);
  assert.deepEqual(p.patterns[0].cells[4][8], { n: 60, i: 6, v: 56 });
});

test('EDIT OFF: a step says so and changes nothing; a pad creates a missing instrument and sounds it', async () => {
  await project({
    edit: false,
    shape: () => {
      const [p, M] = window.__shaping;
      p.instruments[9] = M.instrument('Tomi', 'synth', 'sine');
    },
  });
  const before = await project$();
  await step('tom', 0);
  assert.deepEqual(await statusLine(), { text: 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.', colour: 'rgb(224, 230, 240)' });
  assert.deepEqual(await project$(), before);

  await page.click('#drumPads [data-pad="tom"]');
  await page.waitForFunction(() => window.__previews.length === 1);
  const p = await project$();
  const ins = p.instruments.length - 1;
  assert.equal(p.instruments[ins].wave, 'tom');
  assert.equal(p.channels[8].name, 'Tom');
  assert.deepEqual(await page.evaluate(() => window.__previews[0]), [60, ins, 8, 0.5]);

  // An instrument without its track: the pad creates nothing and plays on track 0.
  const depth = await undoDepth();
  await page.click('#drumGrid [data-pad="crash"]');
  await page.waitForFunction(() => window.__previews.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__previews[1]), [60, 10, 0, 0.5]);
  assert.equal(await undoDepth(), depth);
});

test('limits: a full instrument list or 64 tracks leave the project unchanged with their messages', async () => {
  const refusal = () => statusRefusal(page);
  for (const { shape, code } of [
    {
      shape: () => {
        const [p, M] = window.__shaping;
        p.instruments[5] = M.instrument('x', 'synth', 'sine');
        while (p.instruments.length < 128) p.instruments.push(M.instrument('S', 'synth', 'sine'));
      },
      code: 'capacity-instruments',
    },
    {
      // The kick instrument is missing too: the one appended before the track fails goes as well.
      shape: () => {
        const [p, M] = window.__shaping;
        p.instruments[5] = M.instrument('x', 'synth', 'sine');
        while (p.channels.length < 64) M.addChannel(p);
      },
      code: 'channels',
    },
  ]) {
    await project({ shape });
    const before = await project$();
    const depth = await undoDepth();
    await step('kick', 1);
    assert.deepEqual(await refusal(), { code, colour: DANGER });
    assert.deepEqual(await project$(), before, code);
    assert.equal(await undoDepth(), depth);
    await page.evaluate(async () => (await import('/app/shell.js')).status(''));
    await page.click('#drumPads [data-pad="kick"]');
    assert.deepEqual(await refusal(), { code, colour: DANGER }, `pad: ${code}`);
    assert.deepEqual(await project$(), before);
  }
});

test('playback moving into another pattern shows that pattern in the grid', async () => {
  await project({
    rows: 16,
    shape: () => {
      const [p, M] = window.__shaping;
      p.channels[0].name = 'Kick';
      p.patterns.push(M.pattern(16, 8, 'B'));
      p.patterns[1].cells[3][0] = { n: 60, i: 5 };
      p.order = [0, 1];
    },
  });
  assert.equal(await page.getAttribute('#drumGrid [data-drum="kick"][data-row="3"]', 'aria-pressed'), 'false');
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.onPosition({ pi: 1, oi: 1, row: 0, t: 2, dt: 0.1, cells: [] }, 2);
  });
  assert.equal(await page.getAttribute('#drumGrid [data-drum="kick"][data-row="3"]', 'aria-pressed'), 'true');
});

test('look: eight pads in a row at full width, four in a row and lower when narrow; the grid scrolls in its own box', async () => {
  await project();
  const look = () => page.evaluate(() => {
    const pads = [...document.querySelectorAll('#drumPads .drum-pad')].map((b) => b.getBoundingClientRect());
    const step = document.querySelector('#drumGrid .drum-step').getBoundingClientRect();
    return {
      perRow: pads.filter((r) => Math.abs(r.top - pads[0].top) < 1).length,
      padHeight: pads[0].height,
      line: document.querySelector('#drumGrid .drum-row').getBoundingClientRect().width,
      step: [step.width >= 26, step.height],
      page: document.documentElement.scrollWidth,
    };
  });
  const wide = await look();
  await page.setViewportSize({ width: 390, height: 844 });
  const narrow = await look();
  await page.setViewportSize({ width: 1440, height: 920 });
  assert.deepEqual([wide.perRow, wide.padHeight, wide.step], [8, 78, [true, 34]]);
  assert.deepEqual([narrow.perRow, narrow.padHeight, narrow.step], [4, 65, [true, 34]]);
  assert.ok(narrow.line >= 720, `line ${narrow.line}`);
  assert.ok(narrow.page <= 390, `page width ${narrow.page}`);
});
