// The MIDI section driven like a user with a device plugged in: Chromium has
// no MIDI hardware here, so an init script gives the page a MIDI access
// object of the Web MIDI shape whose input the test plays and whose outputs
// record what they are sent. Engine, tracker, commit and undo are the page's
// own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { installFakeMIDI } from './fake-midi.js';

const CONNECTED = 'Valitse MIDI-tulo ja tarvittaessa lähtö. SysEx-oikeutta ei pyydetä.';
const DANGER = 'rgb(242, 120, 133)';

let s;
let page;
before(async () => {
  // A stubbed placeNotes failure is reported like any handler error.
  s = await launch({ initScript: installFakeMIDI, allowErrors: [/Kirjoitus epäonnistui/] });
  page = await s.open('/');
  await page.click('#connectMIDI');
  await page.waitForFunction(() => document.getElementById('midiInput').options.length > 1);
});
after(async () => {
  await s.close();
});

// A fresh project and MIDI settings: `setup` runs in the page on the new
// project before it is opened.
async function fresh({ bpm = 120, lpb = 4, rows = 16, edit = true, record = true, thru = false, clock = false,
  input = 'in-1', output = '', ci = 0, fill = [] } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    shell.stopAll();
    const p = M.emptyProject();
    Object.assign(p, { bpm: o.bpm, lpb: o.lpb });
    M.resizePattern(p.patterns[0], o.rows, p.channels.length);
    for (const [r, c, cell] of o.fill) p.patterns[0].cells[r][c] = cell;
    Lumivaro.replaceProject(p);
    shell.setEditMode(o.edit, false);
    shell.status('');
    shell.state.ci = o.ci;
    shell.renderAll();
    document.getElementById('editStep').value = '1';
    for (const [id, on] of [['midiRecord', o.record], ['midiThru', o.thru]]) document.getElementById(id).checked = on;
    for (const [id, value] of [['midiInput', o.input], ['midiOutput', o.output]]) {
      const select = document.getElementById(id);
      select.value = value;
      select.dispatchEvent(new Event('change'));
    }
    const box = document.getElementById('midiClock');
    if (box.checked !== o.clock) box.click();
    for (const port of fakeMIDI.access.outputs.values()) {
      port.sent = [];
      port.clears = 0;
    }
  }, { bpm, lpb, rows, edit, record, thru, clock, input, output, ci, fill });
}

const play = (bytes, timeStamp) => page.evaluate(([b, t]) => fakeMIDI.play('in-1', b, t ?? undefined), [bytes, timeStamp ?? null]);
const held = (key) => page.waitForFunction((k) => Lumivaro.engine.heldKeys().includes(k), key);
const released = (key) => page.waitForFunction((k) => !Lumivaro.engine.heldKeys().includes(k), key);
const cells = () => page.evaluate(() => Lumivaro.project.patterns[0].cells);

// Starts the current pattern looping and waits until a row has been reported.
async function startPlaying() {
  await page.selectOption('#playMode', 'pattern');
  await page.evaluate(() => { document.getElementById('loop').checked = true; });
  await page.click('#play');
  await page.waitForFunction(() => Lumivaro.engine.running && Lumivaro.engine.currentPosition);
}

test('connecting asks without SysEx, lists the ports and counts them', async () => {
  const r = await page.evaluate(() => ({
    requests: fakeMIDI.requests,
    status: document.getElementById('status').textContent,
    midiStatus: document.getElementById('midiStatus').textContent,
    inputs: [...document.getElementById('midiInput').options].map((o) => [o.value, o.textContent]),
    outputs: [...document.getElementById('midiOutput').options].map((o) => [o.value, o.textContent]),
  }));
  assert.deepEqual(r.requests, [{ sysex: false }]);
  assert.equal(r.status, CONNECTED);
  assert.equal(r.midiStatus, '2 tuloa · 2 lähtöä');
  // A port without a name shows its id.
  assert.deepEqual(r.inputs, [['', 'Ei tuloa'], ['in-1', 'Koskettimisto'], ['in-2', 'in-2']]);
  assert.deepEqual(r.outputs, [['', 'Ei lähtöä'], ['out-1', 'Syntetisaattori'], ['out-2', 'Rumpumoduuli']]);
});

test('stopped: notes are written at the cursor with velocity as volume; velocity 0 releases; EDIT OFF only sounds', async () => {
  await fresh();
  await play([0x90, 60, 127]);
  await held('midi:0:60');
  await play([0x91, 62, 1]);
  await held('midi:1:62');
  // Note-on with velocity 0 is the note-off of the same channel and key.
  await play([0x90, 60, 0]);
  await released('midi:0:60');
  await play([0x81, 62, 64]);
  await released('midi:1:62');
  let c = await cells();
  assert.deepEqual(c[0][0], { n: 60, i: 1, v: 64, d: 1 });
  assert.deepEqual(c[1][0], { n: 62, i: 1, v: 1, d: 1 }, 'round(64 / 127) = 1');
  assert.equal(c[2][0], null, 'the velocity-0 note-on wrote nothing');
  assert.equal((await page.evaluate(() => Lumivaro.selection)).ri, 2);

  // With EDIT OFF, or with recording off, the note sounds and nothing is written.
  for (const opts of [{ edit: false }, { record: false }]) {
    await fresh(opts);
    await play([0x90, 64, 100]);
    await held('midi:0:64');
    await play([0x80, 64, 0]);
    await released('midi:0:64');
    c = await cells();
    assert.ok(c.every((row) => row.every((cell) => cell === null)), JSON.stringify(opts));
    assert.equal(await page.evaluate(() => document.getElementById('status').textContent), '');
  }
});

test('an error while handling one message shows in the status line and the next message is handled', async () => {
  await fresh();
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    const real = shell.provided('placeNotes');
    let fail = true;
    shell.provide({
      placeNotes(...args) {
        if (fail) {
          fail = false;
          throw new Error('Kirjoitus epäonnistui.');
        }
        return real(...args);
      },
    });
  });
  await play([0x90, 60, 64]);
  const shown = await page.evaluate(() => {
    const el = document.getElementById('status');
    return { text: el.textContent, colour: getComputedStyle(el).color };
  });
  assert.equal(shown.text, 'Kirjoitus epäonnistui.');
  assert.equal(shown.colour, DANGER);
  // The next message is handled; its successful edit also clears the stale error.
  await play([0x90, 62, 64]);
  await held('midi:0:62');
  const cell = await page.evaluate(() => Lumivaro.project.patterns[0].cells[0][0]);
  assert.deepEqual(cell, { n: 62, i: 1, v: 32, d: 1 });
  // All Notes Off releases every held key, the one whose write failed too.
  assert.ok(await page.evaluate(() => Lumivaro.engine.heldKeys().includes('midi:0:60')));
  await play([0xb0, 123, 0]);
  await released('midi:0:62');
  await released('midi:0:60');
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    const tracker = await import('/app/tracker.js');
    shell.provide({ placeNotes: tracker.placeNotes });
  });
});

test('playing: a note goes into the playing row with its length from the time held, in one undo step', async () => {
  // 120 bpm at 4 rows a beat: rows of 0.125 s
  await fresh({ ci: 2, rows: 64 });
  await startPlaying();
  const before = await page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
  const r = await page.evaluate(async () => {
    const t0 = performance.now();
    const row = Lumivaro.engine.currentPosition.row;
    fakeMIDI.play('in-1', [0x90, 67, 100], t0);
    // A port stamps each message on arrival; the key is let go 0.5 s later.
    fakeMIDI.play('in-1', [0x80, 67, 0], t0 + 500);
    while (Lumivaro.engine.heldKeys().includes('midi:0:67') || !Lumivaro.project.patterns[0].cells.some((rw) => rw[2])) {
      await new Promise((res) => setTimeout(res, 10));
    }
    return { row, dt: Lumivaro.engine.currentPosition.dt };
  });
  const state = await page.evaluate(async () => {
    const { state } = await import('/app/shell.js');
    return { undo: state.undo.length, ri: state.ri, dirty: state.dirty };
  });
  await page.click('#stop');
  assert.equal(r.dt, 0.125);
  const c = await cells();
  const rowsWithNote = c.map((row, k) => (row[2] ? k : -1)).filter((k) => k >= 0);
  assert.equal(rowsWithNote.length, 1);
  // The row reported when the note came, or the one after it when a new row began meanwhile.
  assert.ok(rowsWithNote[0] - r.row >= 0 && rowsWithNote[0] - r.row <= 1, `row ${rowsWithNote[0]} after ${r.row}`);
  assert.deepEqual(c[rowsWithNote[0]][2], { n: 67, i: 1, v: 50, d: 4 });
  assert.equal(state.undo, before + 1, 'the length takes no undo step of its own');
  assert.equal(state.ri, 0, 'recording while playing leaves the cursor where it was');
  assert.equal(state.dirty, true);
  // Undo takes the note away whole.
  await page.click('#undo');
  assert.equal((await cells())[rowsWithNote[0]][2], null);
});

test('playing: notes played together fill the current track and the next empty ones, else overwrite', async () => {
  const OFF = { n: -1 };
  const taken = { n: 50, i: 2 };
  const cases = [
    { name: 'two empty neighbours', fill: {}, expect: { 2: 72, 3: 76 } },
    // A note-off counts as a note; a track holding anything is skipped.
    { name: 'occupied tracks are skipped', fill: { 2: OFF, 3: taken }, expect: { 2: OFF, 3: taken, 4: 72, 5: 76 } },
    { name: 'nothing empty to the right', fill: { 3: taken, 4: taken, 5: taken, 6: taken, 7: { fx: 'C20' } }, expect: { 2: 76, 3: taken, 7: { fx: 'C20' } } },
  ];
  for (const { name, fill, expect } of cases) {
    // 30 bpm at one row a beat: 2 s rows, so both notes meet the same row.
    const rows = 4;
    const cellsToFill = [];
    for (let r = 0; r < rows; r++) for (const [c, cell] of Object.entries(fill)) cellsToFill.push([r, Number(c), cell]);
    await fresh({ bpm: 30, lpb: 1, rows, ci: 2, fill: cellsToFill });
    await startPlaying();
    await page.evaluate(() => {
      fakeMIDI.play('in-1', [0x90, 72, 127]);
      fakeMIDI.play('in-1', [0x90, 76, 127]);
    });
    await held('midi:0:76');
    await page.click('#stop');
    const c = await cells();
    const written = c.filter((row) => row.some((cell) => cell && (cell.n === 72 || cell.n === 76)));
    assert.equal(written.length, 1, `${name}: one row written`);
    for (const [track, want] of Object.entries(expect)) {
      const got = written[0][track];
      if (typeof want === 'number') assert.deepEqual(got, { n: want, i: 1, v: 64, d: 1 }, `${name}: track ${track}`);
      else assert.deepEqual(got, want, `${name}: track ${track}`);
    }
  }
});

test('a flood of messages while recording is handled in batches: one undo step and a bounded number of sounds per batch', async () => {
  await fresh({ ci: 0, rows: 64 });
  await startPlaying();
  const r = await page.evaluate(async () => {
    const { state } = await import('/app/shell.js');
    const before = state.undo.length;
    let previews = 0;
    const engine = Lumivaro.engine;
    const preview = engine.preview;
    engine.preview = function (...args) {
      previews++;
      return preview.apply(this, args);
    };
    // 5000 notes pressed and let go within one task, as a flooding device delivers them.
    const t0 = performance.now();
    for (let k = 0; k < 5000; k++) {
      fakeMIDI.play('in-1', [0x90, 36 + (k % 48), 100], t0);
      fakeMIDI.play('in-1', [0x80, 36 + (k % 48), 0], t0 + 300);
    }
    // A timer set now still runs once the batch is done.
    await new Promise((res) => setTimeout(res, 0));
    while (engine.heldKeys().some((key) => key.startsWith('midi:'))) await new Promise((res) => setTimeout(res, 20));
    await new Promise((res) => setTimeout(res, 100));
    delete engine.preview;
    const written = Lumivaro.project.patterns[0].cells.flat().filter((cell) => cell && cell.n >= 36);
    return { steps: state.undo.length - before, previews, written: written.length, lengths: [...new Set(written.map((cell) => cell.d))] };
  });
  await page.click('#stop');
  assert.equal(r.steps, 1, 'the whole flood is one batch and one undo step');
  assert.ok(r.previews <= 16, `${r.previews} sounds started`);
  assert.ok(r.written >= 1 && r.written <= 8, `${r.written} cells: one row of tracks at most`);
  assert.deepEqual(r.lengths, [Math.round(0.3 / 0.125)], 'each note is as long as it was held');
});

test('stopped: each burst of notes is one batch, written at the cursor in order as one undo step, none lost', async () => {
  await fresh({ rows: 64 });
  const r = await page.evaluate(async () => {
    const { state } = await import('/app/shell.js');
    const before = state.undo.length;
    const steps = [];
    // Three bursts of 20 notes, each pressed and let go within one task as a
    // flooding device delivers them; the next burst comes after the batch.
    for (let b = 0; b < 3; b++) {
      const t0 = performance.now();
      for (let k = 0; k < 20; k++) {
        const note = 40 + b * 20 + k;
        fakeMIDI.play('in-1', [0x90, note, 127], t0);
        fakeMIDI.play('in-1', [0x80, note, 0], t0 + 1);
      }
      const waitFrom = performance.now();
      while (state.undo.length - before === b && performance.now() - waitFrom < 5000) await new Promise((res) => setTimeout(res, 10));
      steps.push(state.undo.length - before);
    }
    const column = () => Lumivaro.project.patterns[0].cells.map((row) => (row[0] ? row[0].n : null));
    const written = column();
    const cursor = Lumivaro.selection.ri;
    (await import('/app/shell.js')).undoAction();
    return { steps, written, cursor, afterUndo: column() };
  });
  const notes = Array.from({ length: 60 }, (_, k) => 40 + k);
  assert.deepEqual(r.steps, [1, 2, 3], 'one undo step per burst');
  assert.deepEqual(r.written, [...notes, null, null, null, null]);
  assert.equal(r.cursor, 60);
  assert.deepEqual(r.afterUndo, [...notes.slice(0, 40), ...Array(24).fill(null)], 'an undo takes back the last burst whole');
});

test('thru passes channel messages unchanged and never system messages', async () => {
  await fresh({ thru: true, output: 'out-1', record: false });
  await page.evaluate(() => {
    for (const m of [[0xf8], [0x91, 60, 90], [0xfe], [0xb3, 7, 100], [0xf8], [0xe0, 0, 64]]) fakeMIDI.play('in-1', m);
  });
  await page.waitForFunction(() => fakeMIDI.access.outputs.get('out-1').sent.some((m) => m.data[0] === 0xe0));
  await page.evaluate(() => fakeMIDI.play('in-1', [0x81, 60, 0]));
  await released('midi:1:60');
  const sent = await page.evaluate(() => fakeMIDI.access.outputs.get('out-1').sent);
  assert.deepEqual(sent.map((m) => m.data), [[0x91, 60, 90], [0xb3, 7, 100], [0xe0, 0, 64], [0x81, 60, 0]]);
  assert.ok(sent.every((m) => m.stamp === undefined), 'thru sends at once, without a time stamp');

  // Thru off: nothing goes out.
  await fresh({ thru: false, output: 'out-1', record: false });
  await play([0x90, 61, 90]);
  await held('midi:0:61');
  await play([0x80, 61, 0]);
  await released('midi:0:61');
  assert.deepEqual(await page.evaluate(() => fakeMIDI.access.outputs.get('out-1').sent), []);
});

test('the engine plays MIDI tracks and the clock on the chosen output; another output stops the song', async () => {
  await fresh({ bpm: 150, output: 'out-1', clock: true, fill: [[0, 0, { n: 60, i: 1, v: 32, d: 2 }]] });
  await page.evaluate(() => {
    const p = Lumivaro.project;
    Object.assign(p.channels[0], { route: 'midi', midiChannel: 2, program: 5 });
  });
  await startPlaying();
  await page.waitForFunction(() => fakeMIDI.access.outputs.get('out-1').sent.filter((m) => m.data[0] === 0xf8).length >= 60);
  // Choosing the other output stops the song first, so the old port gets its panic.
  await page.selectOption('#midiOutput', 'out-2');
  const r = await page.evaluate(() => ({
    running: Lumivaro.engine.running,
    play: document.getElementById('play').textContent,
    out1: fakeMIDI.access.outputs.get('out-1').sent,
    out1Clears: fakeMIDI.access.outputs.get('out-1').clears,
    out2: fakeMIDI.access.outputs.get('out-2').sent,
    isOut2: Lumivaro.engine.output === fakeMIDI.access.outputs.get('out-2'),
  }));
  assert.equal(r.running, false);
  assert.equal(r.play, '▶Soita');
  assert.ok(r.isOut2);
  assert.deepEqual(r.out2, []);
  const data = r.out1.map((m) => m.data);
  const program = data.findIndex((d) => d[0] === 0xc2);
  const noteOn = data.findIndex((d) => d[0] === 0x92);
  assert.deepEqual(data[program], [0xc2, 5]);
  assert.deepEqual(data[noteOn], [0x92, 60, 64]);
  assert.ok(program >= 0 && program < noteOn, 'program change before the note');
  assert.ok(data.findIndex((d) => d[0] === 0xfa) < data.findIndex((d) => d[0] === 0xf8), 'Start before the first pulse');
  // 24 pulses a beat at 150 bpm: 1000 / 60 ms apart on the page clock.
  const pulses = r.out1.filter((m) => m.data[0] === 0xf8).map((m) => m.stamp);
  const gaps = pulses.slice(1).map((t, k) => t - pulses[k]);
  const even = gaps.filter((g) => Math.abs(g - 1000 / 60) < 1e-6).length;
  assert.ok(even >= gaps.length / 2, `${even} of ${gaps.length} pulse gaps are 16.667 ms`);
  // The panic closes the port's stream: all notes off and all sound off on
  // every channel, then Stop.
  const tail = data.slice(-33);
  for (let ch = 0; ch < 16; ch++) {
    assert.deepEqual(tail[2 * ch], [0xb0 | ch, 123, 0]);
    assert.deepEqual(tail[2 * ch + 1], [0xb0 | ch, 120, 0]);
  }
  assert.deepEqual(tail[32], [0xfc]);
  assert.ok(r.out1Clears >= 1, 'pending messages dropped before the panic');
});

test('the clock box during playback starts pulses from now, never the ones already gone by', async () => {
  await fresh({ bpm: 120, output: 'out-1', clock: false });
  await startPlaying();
  await page.waitForTimeout(800);
  const switchedAt = await page.evaluate(() => {
    document.getElementById('midiClock').click();
    return performance.now();
  });
  await page.waitForFunction(() => fakeMIDI.access.outputs.get('out-1').sent.filter((m) => m.data[0] === 0xf8).length >= 24);
  await page.click('#stop');
  const pulses = await page.evaluate(() => fakeMIDI.access.outputs.get('out-1').sent.filter((m) => m.data[0] === 0xf8).map((m) => m.stamp));
  // One pulse's length (20.8 ms) of slack for the tick that read the clock.
  // Slack for the audio clock's steps; the pulses gone by would lie 0.8 s back.
  assert.ok(pulses[0] >= switchedAt - 60, `first pulse ${(switchedAt - pulses[0]).toFixed(1)} ms before the switch`);
});

test('ports: a disconnected port stays listed and chosen until the system removes it', async () => {
  await fresh({ output: 'out-2' });
  await page.evaluate(() => {
    const port = fakeMIDI.access.inputs.get('in-1');
    port.state = 'disconnected';
    fakeMIDI.change(port);
    const out = fakeMIDI.access.outputs.get('out-2');
    out.state = 'disconnected';
    fakeMIDI.change(out);
  });
  const options = () => page.evaluate(() => ({
    inputs: [...document.getElementById('midiInput').options].map((o) => o.textContent),
    outputs: [...document.getElementById('midiOutput').options].map((o) => o.textContent),
    input: document.getElementById('midiInput').value,
    output: document.getElementById('midiOutput').value,
    engineOutput: Lumivaro.engine.output && Lumivaro.engine.output.id,
    status: document.getElementById('midiStatus').textContent,
  }));
  let r = await options();
  assert.deepEqual(r.inputs, ['Ei tuloa', 'Koskettimisto (irrotettu)', 'in-2']);
  assert.deepEqual(r.outputs, ['Ei lähtöä', 'Syntetisaattori', 'Rumpumoduuli (irrotettu)']);
  assert.equal(r.input, 'in-1');
  assert.equal(r.engineOutput, 'out-2');

  // The system drops the output and adds a new input: the choice falls back
  // to none, and the engine lets the port go.
  await page.evaluate(() => {
    const gone = fakeMIDI.access.outputs.get('out-2');
    fakeMIDI.access.outputs.delete('out-2');
    fakeMIDI.change(gone);
    const added = fakeMIDI.input('in-3', 'Ohjain');
    fakeMIDI.access.inputs.set('in-3', added);
    fakeMIDI.change(added);
  });
  r = await options();
  assert.deepEqual(r.outputs, ['Ei lähtöä', 'Syntetisaattori']);
  assert.equal(r.output, '');
  assert.equal(r.engineOutput, null);
  assert.equal(r.status, '3 tuloa · 1 lähtöä');

  // Choosing another input moves the message handler there.
  await page.selectOption('#midiInput', 'in-3');
  const handlers = await page.evaluate(() => [...fakeMIDI.access.inputs.values()].map((p) => [p.id, typeof p.onmidimessage]));
  assert.deepEqual(handlers, [['in-1', 'object'], ['in-2', 'object'], ['in-3', 'function']]);

  // Back to the first state for any later test.
  await page.evaluate(() => {
    const A = fakeMIDI.access;
    A.inputs.delete('in-3');
    A.inputs.get('in-1').state = 'connected';
    A.outputs.set('out-2', fakeMIDI.output('out-2', 'Rumpumoduuli'));
    fakeMIDI.change(A.inputs.get('in-1'));
  });
});
