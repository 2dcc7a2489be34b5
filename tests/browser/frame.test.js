// The page frame: transport bar, new project and demo, tabs, help dialog,
// escaping of project texts and the narrow layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

const STOPPED = '00:00 · 00:000';

async function waitFor(page, fn, arg, timeout = 8000) {
  await page.waitForFunction(fn, arg, { timeout, polling: 25 });
}

test('transport: position text, play button, emptied BPM stops playback and sets 20', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const button = () => page.evaluate(() => {
      const b = document.getElementById('play');
      return { text: b.textContent, active: b.classList.contains('active'), word: b.querySelector('.play-word').textContent };
    });
    assert.equal(await page.textContent('#position'), STOPPED);
    assert.deepEqual(await button(), { text: '▶Soita', active: false, word: 'Soita' });

    await page.click('#play');
    await waitFor(page, () => window.Lumivaro.engine.running && document.getElementById('position').textContent !== '00:00 · 00:000');
    assert.deepEqual(await button(), { text: 'ⅡPysäytä', active: true, word: 'Pysäytä' });
    assert.equal(await page.textContent('#status'), 'Toisto käynnissä. Välilyönti pysäyttää.');
    // Song mode: the first order step, rows counting up in three digits.
    await waitFor(page, () => /^00:0\d · 00:0(0[4-9]|[1-6]\d)$/.test(document.getElementById('position').textContent));
    // The master meter follows the output level while the demo plays.
    await waitFor(page, () => document.getElementById('masterMeter').value > 0.01);

    // Emptying the tempo field: playback stops and the tempo becomes the lower bound.
    await page.fill('#bpm', '');
    await page.dispatchEvent('#bpm', 'change');
    const after = await page.evaluate(() => ({
      running: window.Lumivaro.engine.running,
      bpm: window.Lumivaro.project.bpm,
      field: document.getElementById('bpm').value,
      position: document.getElementById('position').textContent,
    }));
    assert.deepEqual(after, { running: false, bpm: 20, field: '20', position: STOPPED });
    assert.deepEqual(await button(), { text: '▶Soita', active: false, word: 'Soita' });

    // The other tempo fields clamp to their ranges without rounding.
    for (const [id, typed, want] of [['lpb', '40', 32], ['speed', '0', 1], ['bpm', '133.5', 133.5], ['lpb', 'x', 1]]) {
      await page.fill(`#${id}`, typed).catch(() => page.evaluate(([id, v]) => { document.getElementById(id).value = v; }, [id, typed]));
      await page.dispatchEvent(`#${id}`, 'change');
      assert.equal(await page.evaluate((id) => window.Lumivaro.project[id], id), want, `${id} ${typed}`);
    }

    // Stop button and position reports from the engine while switching patterns.
    const pos = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.change((p) => {
        p.patterns.push({ ...structuredClone(p.patterns[0]), name: 'B', rows: 32, cells: p.patterns[0].cells.slice(0, 32) });
        p.order.push(1);
      });
      S.state.ri = 50;
      S.onPosition({ pi: 1, oi: 1, row: 16, t: 7.5, dt: 0.1, cells: [] }, 7.5);
      const shown = document.getElementById('position').textContent;
      const chips = [...document.querySelectorAll('#orderList .order-chip')].map((c) => c.classList.contains('selected'));
      const r = { shown, pi: S.state.pi, oi: S.state.oi, ri: S.state.ri, list: document.getElementById('patternList').value, chips, current: window.Lumivaro.engine.currentPosition.row };
      S.onPosition(null, 0);
      r.stopped = document.getElementById('position').textContent;
      r.cleared = window.Lumivaro.engine.currentPosition;
      return r;
    });
    assert.deepEqual(pos, { shown: '00:07 · 01:016', pi: 1, oi: 1, ri: 31, list: '1', chips: [false, true], current: 16, stopped: STOPPED, cleared: null });
  } finally {
    await s.close();
  }
});

test('loop and metronome boxes reach the running engine at once', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    await page.selectOption('#playMode', 'pattern');
    await page.check('#loop');
    await page.click('#play');
    await waitFor(page, () => window.Lumivaro.engine.running);
    const during = await page.evaluate(() => ({ loop: window.Lumivaro.engine.loop, only: window.Lumivaro.engine.patternOnly }));
    assert.deepEqual(during, { loop: true, only: 0 });
    await page.uncheck('#loop');
    await page.check('#metronome');
    const switched = await page.evaluate(() => ({ loop: window.Lumivaro.engine.loop, metronome: window.Lumivaro.engine.metronome }));
    assert.deepEqual(switched, { loop: false, metronome: true });
    await page.click('#stop');
    const stopped = await page.evaluate(() => ({ running: window.Lumivaro.engine.running, text: document.getElementById('play').textContent }));
    assert.deepEqual(stopped, { running: false, text: '▶Soita' });
  } finally {
    await s.close();
  }
});

test('new project and demo ask only with unsaved changes; only a new project clears the flag', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const questions = [];
    let answer = true;
    page.on('dialog', async (d) => {
      questions.push(d.message());
      if (answer) await d.accept();
      else await d.dismiss();
    });
    const cases = [
      { button: 'newProject', dirty: false, answer: true, asked: null, title: 'Uusi kappale', dirtyAfter: false },
      { button: 'newProject', dirty: true, answer: false, asked: 'Aloitetaanko tyhjä projekti? Tallentamaton työ korvataan.', title: 'Muokattu', dirtyAfter: true },
      { button: 'newProject', dirty: true, answer: true, asked: 'Aloitetaanko tyhjä projekti? Tallentamaton työ korvataan.', title: 'Uusi kappale', dirtyAfter: false },
      { button: 'demoProject', dirty: false, answer: true, asked: null, title: 'Ensimmäinen kierros', dirtyAfter: false },
      { button: 'demoProject', dirty: true, answer: false, asked: 'Korvataanko projekti esimerkillä?', title: 'Muokattu', dirtyAfter: true },
      { button: 'demoProject', dirty: true, answer: true, asked: 'Korvataanko projekti esimerkillä?', title: 'Ensimmäinen kierros', dirtyAfter: true },
    ];
    for (const c of cases) {
      const label = `${c.button} dirty=${c.dirty} answer=${c.answer}`;
      await page.evaluate(async (dirty) => {
        const S = await import('/app/shell.js');
        S.change((p) => { p.title = 'Muokattu'; p.bpm = 99; });
        S.state.pi = 0;
        S.state.ri = 40;
        S.state.dirty = dirty;
      }, c.dirty);
      questions.length = 0;
      answer = c.answer;
      await page.click(`#${c.button}`);
      const got = await page.evaluate(async () => {
        const S = await import('/app/shell.js');
        return { title: S.state.p.title, field: document.getElementById('songTitle').value, dirty: S.state.dirty, undo: S.state.undo.length, ri: S.state.ri };
      });
      assert.deepEqual(questions, c.asked ? [c.asked] : [], label);
      assert.equal(got.title, c.title, label);
      assert.equal(got.field, c.title, label);
      assert.equal(got.dirty, c.dirtyAfter, label);
      const replaced = c.title !== 'Muokattu';
      // A replacement starts a fresh history at the top of the first pattern.
      assert.equal(got.undo === 0, replaced, label);
      assert.equal(got.ri === 0, replaced, label);
    }

  } finally {
    await s.close();
  }
});

test('new project and demo are refused while a take is being recorded', async () => {
  const s = await launch({ allowErrors: [/Lopeta ensin äänitys\./] });
  try {
    const page = await s.open('/');
    assert.ok(await page.evaluate(() => !!window.Lumivaro.recorder), 'the page has its audio recorder');
    const got = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.state.recorder.recording = true;
      S.state.dirty = false;
      const before = S.state.p;
      const out = [];
      for (const id of ['newProject', 'demoProject']) {
        document.getElementById(id).click();
        await new Promise((r) => setTimeout(r, 50));
        const status = document.getElementById('status');
        out.push([status.dataset.code, status.classList.contains('error'), S.state.p === before]);
      }
      S.state.recorder.recording = false;
      return out;
    });
    assert.deepEqual(got, [['stopRecording', true, true], ['stopRecording', true, true]]);
  } finally {
    await s.close();
  }
});

test('tabs switch the view; the master slider changes the mix without an undo step', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const views = ['tracker', 'piano', 'sampler', 'drums', 'recording', 'studio', 'notation', 'mixer'];
    for (const v of views) {
      await page.click(`.tabs [data-view="${v}"]`);
      const got = await page.evaluate(() => ({
        view: window.Lumivaro && (document.querySelector('.tabs .active') || {}).dataset.view,
        shown: [...document.querySelectorAll('[data-panel]')].filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.dataset.panel),
        tabColour: getComputedStyle(document.querySelector('.tabs .active')).color,
      }));
      assert.deepEqual(got, { view: v, shown: [v], tabColour: 'rgb(107, 214, 189)' }, v);
    }
    const master = await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.state.dirty = false;
      const el = document.getElementById('master');
      el.value = '0.3';
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return { master: S.state.p.master, dirty: S.state.dirty, undo: S.state.undo.length, save: document.getElementById('saveStatus').textContent };
    });
    assert.deepEqual(master, { master: 0.3, dirty: true, undo: 0, save: 'Tallennetaan…' });
  } finally {
    await s.close();
  }
});

test('the help dialog opens modally, links the licences and closes', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    assert.equal(await page.evaluate(() => document.getElementById('helpDialog').open), false);
    await page.click('#helpButton');
    const open = await page.evaluate(async () => {
      const d = document.getElementById('helpDialog');
      const links = [...d.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
      const statuses = [];
      for (const href of links) {
        const r = await fetch(href);
        statuses.push([href, r.status, (await r.text()).length > 100]);
      }
      return {
        open: d.open,
        modal: d.matches(':modal'),
        heading: d.querySelector('h2').textContent,
        scrollTop: d.scrollTop,
        head: [...d.querySelectorAll('.compat thead th')].map((t) => t.textContent),
        rows: [...d.querySelectorAll('.compat tbody th')].map((t) => t.textContent),
        effects: [...d.querySelectorAll('#effectTable tbody tr')].map((tr) => [...tr.children].map((c) => c.textContent)),
        commands: (await import('/model.js')).EFFECT_COMMANDS.length,
        statuses,
      };
    });
    assert.equal(open.open, true);
    assert.equal(open.modal, true);
    assert.equal(open.heading, 'Lumivaro');
    assert.equal(open.scrollTop, 0, 'the help opens at its title');
    assert.deepEqual(open.head, ['Toiminto', 'Tämä versio']);
    assert.deepEqual(open.rows, ['Tracker', 'MOD', 'MED', 'MIDI', 'Nuotinnus', 'Äänitys', 'Studio FX']);
    // Every command the player acts on has its line with a Finnish name and parameter.
    assert.equal(open.effects.length, open.commands);
    assert.deepEqual(open.effects.slice(0, 2).map((r) => r[0]), ['0xy', '1xy']);
    assert.deepEqual(open.effects.find((r) => r[0] === 'ECy'), ['ECy', 'Nuotin katkaisu', 'y: katkaisu y × 20 ms nuotin alusta']);
    for (const [pattern, name, param] of open.effects) assert.ok(name && param && !/^[a-z ]+$/.test(name), `${pattern} has a Finnish line`);
    assert.equal(open.statuses.length, 3);
    for (const [href, code, long] of open.statuses) {
      assert.equal(code, 200, href);
      assert.ok(long, `${href} is not a licence text`);
    }
    await page.click('#closeHelp');
    assert.equal(await page.evaluate(() => document.getElementById('helpDialog').open), false);
  } finally {
    await s.close();
  }
});

test('project texts holding markup show as text and run nothing', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const bad = '<img src=x onerror="window.__pwned=(window.__pwned||0)+1">';
    await page.fill('#songTitle', bad);
    await page.dispatchEvent('#songTitle', 'change');
    const got = await page.evaluate(async (bad) => {
      const S = await import('/app/shell.js');
      const model = await import('/model.js');
      const p = model.demoProject();
      p.title = bad;
      p.channels[0].name = bad;
      p.patterns[0].name = bad;
      p.instruments[1].name = bad;
      p.warnings = [bad, 'toinen ' + bad];
      p.source = { name: bad, bytes: new Uint8Array(4) };
      S.replaceProject(p);
      await new Promise((r) => setTimeout(r, 300));
      const bar = document.getElementById('warningBar');
      return {
        pwned: window.__pwned || 0,
        images: document.querySelectorAll('img').length,
        title: document.getElementById('songTitle').value,
        track: document.getElementById('trackSelect').options[0].textContent,
        pattern: document.getElementById('patternList').options[0].textContent,
        instrument: document.getElementById('instrumentList').options[0].textContent,
        barHidden: bar.hidden,
        summary: bar.querySelector('summary').textContent,
        more: [...bar.querySelectorAll('p')].map((x) => x.textContent),
        barColour: getComputedStyle(bar).color,
      };
    }, bad);
    assert.equal(got.pwned, 0);
    assert.equal(got.images, 0);
    assert.equal(got.title, bad);
    assert.equal(got.track, `01 ${bad}`);
    assert.equal(got.pattern, `00 ${bad} · 64`);
    assert.equal(got.instrument, `01 ${bad}`);
    assert.equal(got.barHidden, false);
    assert.equal(got.summary, `${bad} · 1 lisätietoa`);
    assert.deepEqual(got.more, [`toinen ${bad}`]);
    assert.equal(got.barColour, 'rgb(229, 195, 148)');
  } finally {
    await s.close();
  }
});

test('a 390 px wide window never scrolls sideways', async () => {
  const s = await launch({ viewport: { width: 390, height: 844 } });
  try {
    const page = await s.open('/');
    const measure = () => page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      word: getComputedStyle(document.querySelector('#play .play-word')).display,
      meter: getComputedStyle(document.getElementById('masterMeter')).display,
      playWidth: document.getElementById('play').getBoundingClientRect().width,
    }));
    const plain = await measure();
    assert.ok(plain.scroll <= 390, `scroll width ${plain.scroll}`);
    assert.equal(plain.word, 'none');
    assert.equal(plain.meter, 'none');
    assert.equal(plain.playWidth, 45);

    // Long texts and long lists stay inside their own boxes.
    await page.evaluate(async () => {
      const S = await import('/app/shell.js');
      S.change((p) => {
        p.title = 'Pitkä'.repeat(40);
        p.warnings = ['Varoitus_ilman_välejä_'.repeat(20), 'toinen'];
        p.channels[0].name = 'Raita_jolla_on_hyvin_pitkä_nimi_' + 'x'.repeat(60);
        p.instruments[1].name = 'Soitin_'.repeat(14);
        p.order = Array(64).fill(0);
      });
      S.status('Tilarivin_viesti_ilman_välilyöntejä_'.repeat(8), true);
      document.getElementById('helpButton').click();
    });
    const stressed = await measure();
    assert.ok(stressed.scroll <= 390, `scroll width ${stressed.scroll} with long texts`);
    for (const v of ['piano', 'drums', 'notation', 'mixer']) {
      await page.evaluate((v) => window.Lumivaro.switchView(v), v);
      const w = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(w <= 390, `scroll width ${w} in ${v}`);
    }
  } finally {
    await s.close();
  }
});

test('state messages end with their state: playing after stop, song end and "Uusi"; a failure after a new project or an edit', async () => {
  const s = await launch({ allowErrors: [/Ei MIDI-tiedosto/] });
  try {
    const page = await s.open('/');
    const line = () => page.evaluate(() => {
      const el = document.getElementById('status');
      return [el.textContent, el.classList.contains('error')];
    });
    const PLAYING = ['Toisto käynnissä. Välilyönti pysäyttää.', false];
    const play = async () => {
      await page.click('#play');
      await waitFor(page, () => window.Lumivaro.engine.running);
      assert.deepEqual(await line(), PLAYING);
    };
    await play();
    await page.click('#stop');
    assert.deepEqual(await line(), ['Toisto pysäytetty.', false]);
    await play();
    await page.keyboard.press('Space');
    assert.deepEqual(await line(), ['Toisto pysäytetty.', false], 'Space stops as the button does');

    await play();
    page.once('dialog', (d) => d.accept());
    await page.click('#newProject');
    assert.deepEqual(await line(), ['Valmis.', false], '"Uusi" while playing');

    // A song of four short rows plays to its end.
    await page.evaluate(() => {
      const p = window.Lumivaro.project;
      p.bpm = 400;
      p.lpb = 8;
      p.patterns[0] = { ...p.patterns[0], rows: 4, cells: p.patterns[0].cells.slice(0, 4) };
    });
    await play();
    await waitFor(page, () => !window.Lumivaro.engine.running);
    assert.deepEqual(await line(), ['Kappale soi loppuun.', false]);

    const failOpen = async () => {
      await page.setInputFiles('#projectFile', { name: 'ei.mid', mimeType: 'audio/midi', buffer: Buffer.from('not a midi file at all') });
      await waitFor(page, () => document.getElementById('status').classList.contains('error'));
    };
    await failOpen();
    assert.deepEqual(await line(), ['Ei MIDI-tiedosto.', true]);
    await page.click('#newProject');
    assert.deepEqual(await line(), ['Valmis.', false], 'a new project ends the failure');
    await failOpen();
    await page.fill('#songTitle', 'Uusi nimi');
    await page.press('#songTitle', 'Tab');
    assert.deepEqual(await line(), ['Valmis.', false], 'an edit that went in ends the failure');

    // A message about a lasting state (the browser store) is not an action's
    // failure and stays through edits; so does an ordinary message.
    for (const [text, error] of [['Selainmuisti ei ollut käytettävissä. Tallenna työ tiedostoksi.', true], ['EDIT ON · raitojen muokkaus käytössä.', false]]) {
      await page.evaluate(async ([t, e]) => (await import('/app/shell.js')).status(t, e), [text, error]);
      await page.fill('#songTitle', text.slice(0, 5));
      await page.press('#songTitle', 'Tab');
      assert.deepEqual(await line(), [text, error]);
    }
  } finally {
    await s.close();
  }
});

test('the tempo field that the song\'s timing does not use is disabled and says why', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const fields = () => page.evaluate(() => ['lpb', 'speed'].map((id) => {
      const input = document.getElementById(id);
      return [id, input.disabled, input.closest('label').title];
    }));
    let got = await fields();
    assert.deepEqual(got.map(([id, off]) => [id, off]), [['lpb', false], ['speed', true]]);
    assert.equal(got[0][2], '');
    assert.match(got[1][2], /^Speed ei vaikuta tämän kappaleen tempoon/);
    await page.evaluate(async () => {
      const M = await import('/model.js');
      const p = M.emptyProject();
      p.timing = 'classic';
      window.Lumivaro.replaceProject(p);
    });
    got = await fields();
    assert.deepEqual(got.map(([id, off]) => [id, off]), [['lpb', true], ['speed', false]]);
    assert.match(got[0][2], /^Riviä \/ isku ei vaikuta tämän kappaleen tempoon/);
    assert.equal(got[1][2], '');
    // The active field still edits the song.
    await page.fill('#speed', '3');
    await page.press('#speed', 'Tab');
    assert.equal(await page.evaluate(() => window.Lumivaro.project.speed), 3);
    // Any render after the timing changed shows the other field again.
    await page.evaluate(() => {
      window.Lumivaro.project.timing = 'bpm';
      window.Lumivaro.renderAll();
    });
    assert.deepEqual((await fields()).map(([id, off]) => [id, off]), [['lpb', false], ['speed', true]]);
  } finally {
    await s.close();
  }
});

test('pause keeps the row: F8 stops, play continues from the kept row; ■ after a pause starts over', async () => {
  const s = await launch();
  try {
    const page = await s.open('/');
    const word = () => page.textContent('#play .play-word');
    // Every row the transport is told of, from now on (null: stopped).
    const watch = () => page.evaluate(() => {
      window.__rows = [];
      const engine = window.Lumivaro.engine;
      const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(engine), 'currentPosition');
      Object.defineProperty(engine, 'currentPosition', {
        configurable: true,
        get: () => d.get.call(engine),
        set: (ev) => {
          window.__rows.push(ev ? ev.row : null);
          d.set.call(engine, ev);
        },
      });
    });
    const firstRow = async () => {
      await waitFor(page, () => window.__rows.some((r) => r !== null));
      return page.evaluate(() => window.__rows.find((r) => r !== null));
    };
    await page.click('#play');
    await waitFor(page, () => { const p = window.Lumivaro.engine.currentPosition; return p && p.row >= 6; });
    await page.keyboard.press('F8');
    const kept = await page.evaluate(async () => (await import('/app/shell.js')).pausedAt());
    assert.ok(kept && kept.row >= 6, 'the pause kept a row past the start');
    assert.equal(await page.evaluate(() => window.Lumivaro.engine.running), false);
    assert.equal(await word(), 'Jatka');
    assert.equal(await page.getAttribute('#pause', 'aria-pressed'), 'true');
    assert.match(await page.textContent('#status'), new RegExp(`^Tauko kohdassa 00:${String(kept.row).padStart(3, '0')}\\.`));

    await watch();
    await page.click('#play');
    assert.equal(await firstRow(), kept.row, 'continued at the kept row');
    assert.equal(await word(), 'Pysäytä');

    // The pause button pauses too; the stop button forgets the kept row.
    await page.click('#pause');
    assert.ok(await page.evaluate(async () => (await import('/app/shell.js')).pausedAt()));
    await page.click('#stop');
    assert.equal(await page.evaluate(async () => (await import('/app/shell.js')).pausedAt()), null);
    assert.equal(await word(), 'Soita');
    await watch();
    await page.click('#play');
    assert.equal(await firstRow(), 0, 'play after a stop starts at the top');
    await page.click('#stop');
    // F8 with nothing playing and nothing kept does nothing.
    await page.keyboard.press('F8');
    assert.equal(await page.evaluate(() => window.Lumivaro.engine.running), false);
  } finally {
    await s.close();
  }
});

test('the tempo field shows every tempo it can hold, at the window\'s size and at its smallest', async () => {
  for (const viewport of [{ width: 1440, height: 920 }, { width: 900, height: 620 }]) {
    const s = await launch({ viewport });
    try {
      const page = await s.open('/');
      const shown = await page.evaluate((bpms) => bpms.map((bpm) => {
        window.Lumivaro.project.bpm = bpm;
        window.Lumivaro.renderAll();
        const field = document.getElementById('bpm');
        const style = getComputedStyle(field);
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = `${style.fontSize} ${style.fontFamily}`;
        // Room for the text beside the padding, the border and a spin button.
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
        return { bpm, value: field.value, fits: ctx.measureText(field.value).width <= room };
      }), [20, 125, 400, 140.000137, 399.99]);
      assert.deepEqual(shown.map((r) => r.value), ['20', '125', '400', '140', '399.99']);
      for (const r of shown) assert.ok(r.fits, `${viewport.width}×${viewport.height}: ${r.value} is cut`);
    } finally {
      await s.close();
    }
  }
});
