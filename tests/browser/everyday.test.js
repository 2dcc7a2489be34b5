// Everyday editing with real keys and clicks: the undo keys wherever the
// focus is, the page frame that keeps the status line in the window, the
// note keys after a click, the cursor and selection in sight, the octave
// keys, notes placed as blocks, files that hold no song and the platform's
// messages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, consoleText } from './harness.js';
import { FILE_TEXT } from '../../public/app/files.js';
import { DECODE_TEXT } from '../../public/audio.js';
import { TEXT as TRACKER_TEXT } from '../../public/app/tracker.js';

const HEAD = 32;
const RH = 24;

async function emptySong(page, rows = 64) {
  await page.evaluate(async (rows) => {
    const M = await import('/model.js');
    const p = M.emptyProject();
    p.patterns[0] = M.pattern(rows, p.channels.length, 'A');
    window.Lumivaro.replaceProject(p);
  }, rows);
}

const notesIn = (page) => page.evaluate(() => window.Lumivaro.project.patterns[0].cells.flat().filter((c) => c && c.n != null).length);
// A view's panel by its panel name, whatever id it carries.
const focused = (page) => page.evaluate(() => document.activeElement && (document.activeElement.dataset.panel || document.activeElement.id || document.activeElement.tagName));

// The keys return in a task after the click's own handlers, so a check made
// at once may run before it; this waits a moment for `want`, then reports
// whatever has the focus.
async function focusedAfterClick(page, want) {
  await page.waitForFunction((w) => {
    const a = document.activeElement;
    return a && (a.dataset.panel || a.id || a.tagName) === w;
  }, want, { timeout: 2000 }).catch(() => {});
  return focused(page);
}

async function typeNotes(page, keys) {
  for (const key of keys) {
    const before = await notesIn(page);
    await page.keyboard.press(key);
    await page.waitForFunction((n) => window.Lumivaro.project.patterns[0].cells.flat().filter((c) => c && c.n != null).length > n, before);
  }
}

test('undo keys undo the project only, wherever the focus is, and never move it', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await emptySong(page);
    // The user edits two fields the web view remembers typing in.
    await page.fill('#bpm', '');
    await page.click('#bpm');
    await page.keyboard.type('96');
    await page.keyboard.press('Tab');
    await page.click('#editStep');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('4');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => window.Lumivaro.project.bpm), 96);

    await page.click('#editMode');
    await page.click('#trackerCanvas', { position: { x: 100, y: HEAD + 5 } });
    await typeNotes(page, ['z', 'x', 'c', 'v', 'b', 'n', 'm', 'q']);
    assert.equal(await notesIn(page), 8);
    assert.equal(await focused(page), 'trackerCanvas');

    for (let k = 0; k < 8; k++) await page.keyboard.press('Control+z');
    const after = await page.evaluate(() => ({
      bpm: window.Lumivaro.project.bpm,
      field: document.getElementById('bpm').value,
      step: document.getElementById('editStep').value,
    }));
    assert.equal(await notesIn(page), 0, 'exactly the eight notes are gone');
    assert.deepEqual(after, { bpm: 96, field: '96', step: '4' });
    assert.equal(await focused(page), 'trackerCanvas');

    // Redo in both spellings, again without touching the fields.
    await page.keyboard.press('Control+y');
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await notesIn(page), 2);
    assert.equal(await page.inputValue('#bpm'), '96');

    // From a button or a select the keys still reach the project.
    await page.focus('#playMode');
    await page.keyboard.press('Control+z');
    assert.equal(await notesIn(page), 1);
    assert.equal(await focused(page), 'playMode');

    // In a text field the keys are the field's own: the title's typing is
    // undone, the song is not.
    await page.click('#songTitle');
    await page.keyboard.press('End');
    await page.keyboard.type('xy');
    await page.keyboard.press('Control+z');
    assert.equal(await notesIn(page), 1);
    assert.equal(await page.inputValue('#songTitle'), 'Uusi kappale');
    assert.equal(await focused(page), 'songTitle');
    assert.equal(await page.inputValue('#bpm'), '96', 'the field undo stays in its own field');
  } finally {
    await s.close();
  }
});

const SIZES = [[1440, 920], [900, 620], [390, 844]];
const VIEWS = ['tracker', 'piano', 'sampler', 'drums', 'recording', 'studio', 'notation', 'mixer'];

test('the status line stays in the window in every view and size, and a refusal is read there', async () => {
  for (const [width, height] of SIZES) {
    const s = await launch({ viewport: { width, height }, allowErrors: [consoleText(TRACKER_TEXT.orderMinimum)] });
    try {
      const page = await s.open('/');
      await emptySong(page);
      for (const view of VIEWS) {
        await page.evaluate(async (view) => (await import('/app/shell.js')).switchView(view), view);
        const box = await page.evaluate(() => {
          const r = document.getElementById('status').getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, page: document.scrollingElement.scrollTop };
        });
        assert.ok(box.top >= 0 && box.bottom <= height, `${width}×${height} ${view}: status at ${box.top}–${box.bottom}`);
        assert.equal(box.page, 0, 'the page itself never scrolls');
      }
      // A refusal: the one order step cannot be removed.
      await page.evaluate(async () => (await import('/app/shell.js')).switchView('tracker'));
      await page.click('#orderRemove');
      const shown = await page.evaluate(() => {
        const el = document.getElementById('status');
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + 4, (r.top + r.bottom) / 2);
        return { text: el.textContent, error: el.classList.contains('error'), top: r.top, bottom: r.bottom, onTop: el.contains(hit) };
      });
      assert.equal(shown.text, TRACKER_TEXT.orderMinimum);
      assert.ok(shown.error && shown.onTop && shown.top >= 0 && shown.bottom <= height, `${width}×${height}: ${JSON.stringify(shown)}`);
    } finally {
      await s.close();
    }
  }
});

test('after a click on a list, a button or a tab the note keys play again; text fields keep theirs', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await emptySong(page);
    await page.click('#editMode');
    // A list entry in the side panel.
    await page.click('#instrumentList option:nth-child(2)');
    await typeNotes(page, ['z']);
    assert.equal(await focused(page), 'trackerCanvas');
    assert.equal(await page.evaluate(() => window.Lumivaro.project.patterns[0].cells[0][0].i), 2);
    // A button outside the grid.
    await page.click('#transposeUp');
    await typeNotes(page, ['x']);
    // Another view: a tab, then a list; the keys go to the view's panel.
    await page.click('[data-view="piano"]');
    await page.click('#instrumentList option:nth-child(1)');
    assert.equal(await focusedAfterClick(page, 'piano'), 'piano');
    await typeNotes(page, ['c']);
    // A text field keeps its keys.
    await page.click('#songTitle');
    await page.keyboard.type('v');
    assert.equal(await notesIn(page), 3);
    assert.match(await page.inputValue('#songTitle'), /v$/);
  } finally {
    await s.close();
  }
});

test('the cursor row and the moving selection corner stay in sight after every move', async () => {
  const s = await launch({ viewport: { width: 900, height: 620 } });
  try {
    const page = await s.open('/');
    await emptySong(page, 128);
    await page.click('#trackerCanvas', { position: { x: 100, y: HEAD + 5 } });
    const moves = [
      'PageDown', 'PageDown', 'PageDown', 'ArrowDown', 'End', 'PageUp', 'ArrowUp', 'ArrowUp', 'Home', 'End',
      'Shift+PageUp', 'Shift+PageUp', 'Shift+ArrowUp', 'Shift+Home', 'Shift+End', 'ArrowRight', 'ArrowRight', 'ArrowRight',
      'ArrowRight', 'ArrowRight', 'Shift+ArrowLeft', 'Shift+ArrowLeft', 'Shift+ArrowLeft', 'Shift+ArrowLeft', 'Shift+ArrowLeft',
    ];
    for (const key of moves) {
      await page.keyboard.press(key);
      const v = await page.evaluate(async () => {
        const { state } = await import('/app/shell.js');
        const sc = document.getElementById('gridScroller');
        const corner = state.selection || { r: state.ri, c: state.ci };
        const y = 32 + corner.r * 24 - sc.scrollTop;
        const x = 44 + corner.c * 152 - sc.scrollLeft;
        return { r: corner.r, y, x, h: sc.clientHeight, w: sc.clientWidth };
      });
      assert.ok(v.y >= HEAD && v.y + RH <= v.h, `${key}: row ${v.r} at ${v.y} of ${v.h}`);
      assert.ok(v.x >= 44 && v.x + 152 <= v.w, `${key}: track at ${v.x} of ${v.w}`);
    }
  } finally {
    await s.close();
  }
});

test('numeric keypad / and * step the octave and the keyboard strip follows', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await page.click('#trackerCanvas', { position: { x: 100, y: HEAD + 5 } });
    const octave = () => page.evaluate(() => [document.getElementById('octave').value, document.querySelector('#keyboard .key').getAttribute('aria-label')]);
    assert.deepEqual(await octave(), ['4', 'C-4']);
    await page.keyboard.press('NumpadMultiply');
    assert.deepEqual(await octave(), ['5', 'C-5']);
    for (let k = 0; k < 6; k++) await page.keyboard.press('NumpadDivide');
    assert.deepEqual(await octave(), ['1', 'C-1'], 'the lowest octave holds');
    // In a text field the keys type.
    await page.click('#songTitle');
    await page.keyboard.press('NumpadMultiply');
    assert.deepEqual(await octave(), ['1', 'C-1']);
    assert.match(await page.inputValue('#songTitle'), /\*$/);
    assert.match(await page.getAttribute('#octave', 'title'), /\/.*\*/);
    assert.match(await page.textContent('#helpEverydayKeys'), /oktaavia/);
  } finally {
    await s.close();
  }
});

test('notes placed as blocks show the first new track', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    // The demo has eight tracks: the new ones lie beyond the grid's width.
    await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.commit((p) => {
        p.transcription = [{ midi: 60, start: 0, duration: 0.5, velocity: 0.8 }, { midi: 64, start: 0, duration: 0.5, velocity: 0.8 }];
      });
      S.switchView('notation');
    });
    const tracks = await page.evaluate(() => window.Lumivaro.project.channels.length);
    await page.click('#notesToTracker');
    const shown = await page.evaluate(async () => {
      const { state } = await import('/app/shell.js');
      const sc = document.getElementById('gridScroller');
      const x = 44 + state.ci * 152 - sc.scrollLeft;
      return { view: state.view, ci: state.ci, ri: state.ri, x, w: sc.clientWidth, cell: window.Lumivaro.project.patterns[state.pi].cells[0][state.ci] };
    });
    assert.equal(shown.view, 'tracker');
    assert.equal(shown.ci, tracks);
    assert.equal(shown.cell && shown.cell.n, 60);
    assert.ok(shown.x >= 44 && shown.x + 152 <= shown.w, `the new track at ${shown.x} of ${shown.w}`);
  } finally {
    await s.close();
  }
});

test('files that hold no song are refused and the open project stays as it was', async () => {
  const s = await launch({ allowErrors: [consoleText(FILE_TEXT.notSong)] });
  try {
    const page = await s.open('/');
    page.on('dialog', (d) => d.accept());
    const encoded = () => page.evaluate(async () => (await import('/model.js')).encodeProject(window.Lumivaro.project));
    await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.commit((p) => { p.title = 'Oma kappale'; });
    });
    const before = await encoded();
    // Random bytes (a fixed seed) under a module's name, text under its own.
    let seed = 7;
    const noise = Buffer.alloc(5000, 0).map(() => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24));
    for (const file of [
      { name: 'kohina.mod', mimeType: 'application/octet-stream', buffer: noise },
      { name: 'muistiinpanot.txt', mimeType: 'text/plain', buffer: Buffer.from('Tämä on tekstiä eikä kappale.\n'.repeat(80)) },
    ]) {
      await page.setInputFiles('#projectFile', file);
      await page.waitForFunction(() => document.getElementById('status').dataset.code === 'notSong', null, { timeout: 15000 });
      assert.equal(await page.textContent('#status'), FILE_TEXT.notSong, file.name);
      assert.equal(await encoded(), before, file.name);
    }
  } finally {
    await s.close();
  }
});

test('an audio file the decoder cannot read is reported in Finnish', async () => {
  const s = await launch({ allowErrors: [/Unable to decode audio data|EncodingError/, consoleText(DECODE_TEXT.failed)] });
  try {
    const page = await s.open('/');
    await page.setInputFiles('#sampleFile', { name: 'rikki.ogg', mimeType: 'audio/ogg', buffer: Buffer.from('OggS'.padEnd(4000, 'x')) });
    await page.waitForFunction(() => document.getElementById('status').classList.contains('error'), null, { timeout: 15000 });
    assert.equal(await page.textContent('#status'), DECODE_TEXT.failed);
  } finally {
    await s.close();
  }
});
