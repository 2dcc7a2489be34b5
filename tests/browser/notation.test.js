// The notation view in Chromium, driven through its controls: the paged note
// table and its edits, the score drawn by the vendored engraver, the chord
// line, the preview's voices, printing, and the MIDI and MusicXML downloads
// read back by mido and xmllint (against the MusicXML 4.0 schema in the
// shared data).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, DATA, NO_DATA } from './harness.js';

const SCHEMA = path.join(DATA, 'musicxml-4.0');
const CLIPS = path.join(DATA, 'transcription');
const MONO = 'mono_flute_120bpm';
const BAD_VALUE = 'Virheellinen nuottiarvo.';

// window.print opens no dialog in a test: its calls are counted instead.
function countPrints() {
  window.__prints = 0;
  window.print = () => {
    window.__prints++;
  };
}

let s;
let page;
let tmp;
before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-notation-'));
  // Refusals are also written to the developer console.
  const refusals = [
    /Virheellinen nuottiarvo\./, /Nuotti muodossa/, /Sointua .* ei tunnistettu/, /Ei soitettavia nuotteja\./,
    /Esikuuntelun raja on 2000 nuottia/, /Arvioi tarvitsee ensin nuotteja/, /Uusille nuoteille ei ole tarpeeksi raitoja/, /Ei siirrettäviä nuotteja\./,
    // The test that takes the engraver away.
    /Failed to load resource/,
  ];
  s = await launch({ initScript: countPrints, allowErrors: refusals });
  page = await s.open('/');
});
after(async () => {
  await s.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Notes one after another, each `step` seconds long, rising through an octave.
const run = (count, step = 0.125) => Array.from({ length: count }, (_, i) => ({
  midi: 60 + (i % 12), start: i * step, duration: step, velocity: 0.7,
}));

// A fresh project with the given notes (and fields), the notation view shown
// and the engraver loaded.
async function project(notes = [], fields = {}) {
  await page.evaluate(async ({ notes, fields }) => {
    const M = await import('/model.js');
    const p = Object.assign(M.emptyProject(), fields);
    p.transcription = notes;
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('notation');
    const { loadEngraver } = await import('/app/notation-view.js');
    await loadEngraver();
    (await import('/app/shell.js')).status('');
  }, { notes, fields });
}

function view() {
  return page.evaluate(async () => {
    // The score is engraved in parts; what is read is the whole of it.
    await (await import('/app/notation-view.js')).scoreDrawn();
    const $ = (id) => document.getElementById(id);
    const st = $('status');
    return {
      count: $('notesCount').textContent,
      prev: $('notesPrev').disabled,
      next: $('notesNext').disabled,
      rows: [...document.querySelectorAll('#notesTable tr')].map((tr) => [...tr.querySelectorAll('input')].map((i) => i.value)),
      first: document.querySelector('#notesTable tr td')?.textContent,
      status: st.textContent,
      error: st.classList.contains('error'),
      code: st.dataset.code,
      notes: Lumivaro.project.transcription,
      heads: document.querySelectorAll('#score .abcjs-notehead').length,
      svg: document.querySelectorAll('#score svg').length,
      score: document.getElementById('score').textContent,
      active: document.querySelector('[data-panel].active').dataset.panel,
    };
  });
}

async function download(id) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#' + id)]);
  const file = path.join(tmp, dl.suggestedFilename());
  await dl.saveAs(file);
  return file;
}

function xmllint(file) {
  return spawnSync('xmllint', ['--nonet', '--noout', '--valid', '--schema', path.join(SCHEMA, 'musicxml.xsd'), file], {
    encoding: 'utf8',
    env: { ...process.env, XML_CATALOG_FILES: path.join(SCHEMA, 'catalog.xml') },
  });
}

// Types into the n-th input of the table row of note `index` and leaves the field.
async function type(index, key, text) {
  const input = page.locator(`#notesTable tr[data-index="${index}"] input[data-key="${key}"]`);
  await input.fill(text);
  await input.press('Tab');
}

test('the engraver warmed out of sight on its first load draws the first score as it draws any later one, and leaves nothing behind', async () => {
  const fresh = await s.open('/');
  try {
    const r = await fresh.evaluate(async (notes) => {
      await window.lumivaroReady;
      const M = await import('/model.js');
      const view = await import('/app/notation-view.js');
      const p = M.emptyProject();
      p.transcription = notes;
      Lumivaro.replaceProject(p);
      const engraved = [];
      const score = () => document.getElementById('score').innerHTML;
      Lumivaro.switchView('notation');
      const loaded = await view.loadEngraver();
      await view.scoreDrawn();
      engraved.push(score());
      const left = document.querySelectorAll('.score-warm').length;
      view.renderNotes();
      await view.scoreDrawn();
      engraved.push(score());
      return { loaded, engraved, left, heads: document.querySelectorAll('#score .abcjs-notehead').length };
    }, run(40));
    assert.equal(r.loaded, true);
    assert.equal(r.heads, 40);
    assert.equal(r.engraved[0], r.engraved[1]);
    assert.equal(r.left, 0);
  } finally {
    await fresh.close();
  }
});

test('130 notes page by 60; emptying the last page moves back a page', async () => {
  await project(run(130));
  const pages = [];
  for (let k = 0; k < 3; k++) {
    const v = await view();
    pages.push([v.count, v.rows.length, v.first, v.prev, v.next]);
    if (k < 2) await page.click('#notesNext');
  }
  assert.deepEqual(pages, [
    ['1–60 / 130 nuottia', 60, '1', true, false],
    ['61–120 / 130 nuottia', 60, '61', false, false],
    ['121–130 / 130 nuottia', 10, '121', false, true],
  ]);
  // Ten deletes empty the third page; the table shows the second again.
  for (let k = 0; k < 10; k++) await page.click('#notesTable tr:first-child [data-delete]');
  const v = await view();
  assert.deepEqual([v.count, v.rows.length, v.first, v.next], ['61–120 / 120 nuottia', 60, '61', true]);
  assert.equal(v.notes.length, 120);
  assert.equal(v.notes.at(-1).start, 119 * 0.125, 'the notes of the third page were the ones removed');
  await page.click('#notesPrev');
  assert.equal((await view()).count, '1–60 / 120 nuottia');

  await project([]);
  const empty = await view();
  assert.deepEqual([empty.count, empty.rows.length, empty.prev, empty.next, empty.svg], ['Ei nuotteja', 0, true, true, 0]);
});

test('table edits: ranges, refusals and the stored values', async () => {
  const note = { midi: 64, start: 1, duration: 0.5, velocity: 0.5 };
  const cases = [
    // [key, typed, stored key value or refusal message]
    ['midi', 'F#3', 54],
    ['midi', 'bb2', 46],
    ['midi', 'OFF', BAD_VALUE],
    ['midi', '', BAD_VALUE],
    ['midi', 'X9', 'Nuotti muodossa C-4, F#3 tai OFF.'],
    ['velocity', '200', 1],
    ['velocity', '0', 1 / 127],
    ['velocity', '', BAD_VALUE],
    ['start', '700', 600],
    ['start', '2.5', 2.5],
    ['duration', '0', 0.01],
    ['duration', '500', 120],
    ['duration', '-1', BAD_VALUE],
  ];
  for (const [key, text, want] of cases) {
    await project([note, { ...note, start: 2 }]);
    const undo = await page.evaluate(() => document.getElementById('undo').disabled);
    await type(0, key, text);
    const v = await view();
    if (typeof want === 'string') {
      assert.deepEqual([v.status, v.error], [want, true], `${key} "${text}"`);
      assert.deepEqual(v.notes[0], note, `${key} "${text}" leaves the note`);
      assert.deepEqual(v.rows[0].slice(0, 4), ['E-4', '1.000', '0.500', '64'], 'the field shows the stored note again');
      assert.equal(await page.evaluate(() => document.getElementById('undo').disabled), undo);
    } else {
      assert.equal(v.error, false, `${key} "${text}": ${v.status}`);
      assert.deepEqual(v.notes[0], { ...note, [key]: want }, `${key} "${text}"`);
      assert.deepEqual(v.notes[1], { ...note, start: 2 });
    }
  }
  // Tabbing on after an edit keeps the focus in the rebuilt table.
  await project([note, { ...note, start: 2 }]);
  await type(0, 'midi', 'C-5');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Alku 1');
  // One undo step per edit.
  await page.click('#undo');
  assert.equal((await view()).notes[0].midi, 64);
});

test('600 notes draw a score of the first 512 with the notice; the MusicXML download holds all 600 and validates', { skip: !fs.existsSync(SCHEMA) && NO_DATA }, async () => {
  await project(run(600), { title: 'Pitkä & <kappale>' });
  const v = await view();
  assert.ok(v.svg > 1, `a long score is engraved in parts (${v.svg})`);
  // Eighth notes, never tied: one note head per drawn note.
  assert.equal(v.heads, 512);
  assert.match(v.score, /Esikatselu näyttää ensimmäiset 512 nuottia\. MusicXML-vienti sisältää kaikki nuotit\./);

  const file = await download('notesXML');
  assert.equal(path.basename(file), 'Pitkä & _kappale_.musicxml');
  const xml = fs.readFileSync(file, 'utf8');
  assert.equal((xml.match(/<pitch>/g) || []).length, 600);
  assert.match(xml, /<work-title>Pitkä &amp; &lt;kappale&gt;<\/work-title>/);
  const r = xmllint(file);
  assert.equal(r.error, undefined, 'xmllint must be installed (Debian libxml2-utils)');
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /validates/);

  // The table is filled in the drawing task and the score follows in later
  // ones; a draw started while one is under way leaves one whole score.
  const drawn = await page.evaluate(async () => {
    const view = await import('/app/notation-view.js');
    const heads = () => document.querySelectorAll('#score .abcjs-notehead').length;
    view.renderNotes();
    const atOnce = { rows: document.querySelectorAll('#notesTable tr').length, heads: heads() };
    await new Promise((resolve) => setTimeout(resolve, 0));
    view.renderNotes();
    await view.scoreDrawn();
    return { atOnce, heads: heads(), notices: document.querySelectorAll('#score .score-note').length };
  });
  assert.deepEqual(drawn, { atOnce: { rows: 60, heads: 0 }, heads: 512, notices: 1 });

  // Below the limit there is no notice.
  await project(run(20));
  const small = await view();
  assert.equal(small.heads, 20);
  assert.doesNotMatch(small.score, /Esikatselu/);
});

test('"Arvioi" sets the tempo (one undo step) and the key; the key spells the score and the MusicXML', { skip: !fs.existsSync(SCHEMA) && NO_DATA }, async () => {
  // The minor tune: A C E D# E A G# A B, eighths at 90 BPM (a third of a second each).
  const tune = [57, 60, 64, 63, 64, 69, 68, 69, 71, 72, 71, 69, 69, 68, 64, 65, 62, 64, 59, 60, 57];
  await project(tune.map((midi, i) => ({ midi, start: i / 3, duration: 0.3, velocity: 0.7 })), { bpm: 120 });
  assert.equal(await page.inputValue('#scoreKey'), '');
  const plainAbc = await page.evaluate(async () => (await import('/notation.js')).makeABC(Lumivaro.project.transcription,
    (await import('/app/notation-view.js')).scoreOptions()));
  assert.match(plainAbc, /^K:C$/m);

  await page.click('#estimateScore');
  const v = await view();
  assert.equal(v.status, 'Arvio soitosta: tempo 90 BPM, sävellaji a-molli. Tarkista ja kohdista nuotit uudelleen tarvittaessa.');
  assert.equal(await page.evaluate(() => Lumivaro.project.bpm), 90);
  assert.equal(await page.inputValue('#scoreKey'), '0');
  // In E minor (one sharp) the D sharp stays a sharp and the F sharp needs none.
  await page.selectOption('#scoreKey', '1');
  assert.ok((await view()).heads > 0, 'the score is drawn again');
  const file = await download('notesXML');
  const xml = fs.readFileSync(file, 'utf8');
  assert.match(xml, /<key><fifths>1<\/fifths><\/key>/);
  assert.match(xml, /<step>D<\/step><alter>1<\/alter>/);
  assert.equal(xmllint(file).status, 0);
  await page.evaluate(async () => (await import('/app/shell.js')).undoAction());
  assert.equal(await page.evaluate(() => Lumivaro.project.bpm), 120);

  // The piano layout: one part on two staves, drawn and exported.
  await project([...tune.map((midi, i) => ({ midi: midi + 12, start: i / 3, duration: 0.3, velocity: 0.7 })),
    { midi: 45, start: 0, duration: 2, velocity: 0.7 }], { bpm: 90 });
  await page.selectOption('#scoreLayout', 'piano');
  assert.ok((await view()).heads > 0, 'the two-staff score is drawn');
  const piano = fs.readFileSync(await download('notesXML'), 'utf8');
  assert.match(piano, /<staves>2<\/staves>/);
  assert.equal((piano.match(/<part id=/g) || []).length, 1);
  await page.selectOption('#scoreLayout', 'voices');

  // Nothing to estimate from: a refusal, nothing changed.
  await project([], { bpm: 120 });
  await page.click('#estimateScore');
  const empty = await view();
  assert.deepEqual([empty.status, empty.error], ['Arvioi tarvitsee ensin nuotteja: tunnista tai lisää ne.', true]);
});

test('the MIDI download reads back in mido to the same notes', async () => {
  const notes = [
    { midi: 60, start: 0, duration: 0.5, velocity: 0.8 },
    { midi: 64, start: 0.25, duration: 1, velocity: 0.5 },
    { midi: 67, start: 1.5, duration: 0.25, velocity: 1 },
  ];
  await project(notes, { title: 'Melodia', bpm: 90 });
  const file = await download('notesMIDI');
  assert.equal(path.basename(file), 'Melodia-nuotit.mid');
  const out = execFileSync('/usr/bin/python3', ['-c', [
    'import mido, sys, json',
    'f = mido.MidiFile(sys.argv[1])',
    'now, open_, done, tempo = 0.0, {}, [], None',
    'for m in f:',
    '    now += m.time',
    "    if m.type == 'set_tempo': tempo = m.tempo",
    "    if m.type == 'note_on' and m.velocity > 0: open_[m.note] = (now, m.velocity)",
    "    elif m.type in ('note_off', 'note_on') and m.note in open_:",
    '        s, v = open_.pop(m.note); done.append([m.note, s, now - s, v])',
    'print(json.dumps({"tempo": tempo, "notes": sorted(done, key=lambda n: n[1])}))',
  ].join('\n'), file]).toString();
  const read = JSON.parse(out);
  assert.equal(read.tempo, Math.round(60000000 / 90));
  assert.equal(read.notes.length, 3);
  read.notes.forEach(([midi, start, duration, velocity], k) => {
    assert.equal(midi, notes[k].midi);
    assert.ok(Math.abs(start - notes[k].start) < 0.002, `start ${start}`);
    assert.ok(Math.abs(duration - notes[k].duration) < 0.002, `duration ${duration}`);
    assert.equal(velocity, Math.round(notes[k].velocity * 127));
  });
});

test('the chord line: notes of each quality, bar length from the meter, refusals', async () => {
  const bar = await page.evaluate(async () => {
    const { chordNotes } = await import('/notation.js');
    return chordNotes('Cmaj7 | Am | H7', { bpm: 120, meterN: 3, meterD: 4 });
  });
  assert.deepEqual(bar.map((n) => n.midi), [48, 52, 55, 59, 57, 60, 64, 59, 63, 66, 69]);
  assert.deepEqual([...new Set(bar.map((n) => n.start))], [0, 1.5, 3]);
  for (const n of bar) assert.ok(Math.abs(n.duration - 1.425) < 1e-9 && n.velocity === 0.55);
  const qualities = await page.evaluate(async () => {
    const { chordPitches } = await import('/notation.js');
    return ['C', 'Cm', 'Cm7', 'Cmaj7', 'C7', 'Cdim', 'Csus2', 'Csus4', 'C#', 'Db', 'Bb', 'H'].map((c) => chordPitches(c));
  });
  assert.deepEqual(qualities, [
    [48, 52, 55], [48, 51, 55], [48, 51, 55, 58], [48, 52, 55, 59], [48, 52, 55, 58], [48, 51, 54], [48, 50, 55], [48, 53, 55],
    [49, 53, 56], [49, 53, 56], [58, 62, 65], [59, 63, 66],
  ]);

  // Through the page: 3/4 chosen in the meter list, the chord line typed in.
  await project([]);
  await page.selectOption('#meter', '3/4');
  await page.fill('#chords', 'Cmaj7 | Am | | H7');
  await page.press('#chords', 'Tab');
  // A change in the first pattern first, so that its rows are shared with the history.
  await page.evaluate(async () => (await import('/app/shell.js')).change((p) => { p.title = 'Soinnut'; }));
  await page.click('#chordsToTracker');
  const placed = await page.evaluate(() => {
    const p = Lumivaro.project;
    const pat = p.patterns[Lumivaro.selection.pi];
    const cells = [];
    pat.cells.forEach((row, r) => row.forEach((c, ch) => { if (c) cells.push([r, ch, c.n, c.d]); }));
    return {
      meter: [p.meterN, p.meterD], chords: p.chords, channels: p.channels.map((c) => c.name), patterns: p.patterns.length,
      order: p.order, selection: Lumivaro.selection, cells, status: document.getElementById('status').textContent,
      active: document.querySelector('[data-panel].active').dataset.panel,
    };
  });
  assert.deepEqual(placed.meter, [3, 4]);
  assert.equal(placed.chords, 'Cmaj7 | Am | | H7');
  assert.deepEqual(placed.channels.slice(8), ['Nuotinnus 1', 'Nuotinnus 2', 'Nuotinnus 3', 'Nuotinnus 4']);
  assert.deepEqual([placed.patterns, placed.order, placed.selection.pi, placed.selection.oi], [2, [0, 1], 1, 1]);
  // 1.5 s bars are 12 rows at 120 BPM and 4 rows a beat; 1.425 s is 11 rows.
  assert.deepEqual(placed.cells, [
    [0, 8, 48, 11], [0, 9, 52, 11], [0, 10, 55, 11], [0, 11, 59, 11],
    [12, 8, 57, 11], [12, 9, 60, 11], [12, 10, 64, 11],
    [24, 8, 59, 11], [24, 9, 63, 11], [24, 10, 66, 11], [24, 11, 69, 11],
  ]);
  assert.equal(placed.status, 'Soinnut lisätty soittojärjestyksen loppuun uusille raidoille.');
  assert.equal(placed.active, 'tracker');
  // One undo step takes the patterns and tracks away again.
  await page.click('#undo');
  assert.deepEqual(await page.evaluate(() => [Lumivaro.project.patterns.length, Lumivaro.project.channels.length]), [1, 8]);

  // Refusals change nothing and stay in the view.
  const refusals = [
    ['Am | Hm7b | C', 'Sointua Hm7b ei tunnistettu. Käytä esim. Am, F, C, G7, Dm7 tai Cmaj7.', {}],
    [' | ', 'Ei siirrettäviä nuotteja.', {}],
    ['C', 'Uusille nuoteille ei ole tarpeeksi raitoja (64).', { channels: 62 }],
  ];
  for (const [chords, message, { channels }] of refusals) {
    await project([], { chords });
    if (channels) {
      await page.evaluate(async (n) => {
        const M = await import('/model.js');
        const p = M.emptyProject();
        while (p.channels.length < n) M.addChannel(p);
        p.chords = Lumivaro.project.chords;
        Lumivaro.replaceProject(p);
      }, channels);
    }
    const before = await page.evaluate(() => JSON.stringify(Lumivaro.project));
    await page.click('#chordsToTracker');
    const v = await view();
    assert.deepEqual([v.status, v.error, v.active], [message, true, 'notation'], chords);
    assert.equal(await page.evaluate(() => JSON.stringify(Lumivaro.project)), before, chords);
  }
});

test('notes to tracker, the selected channel to notes, adding, quantising, meter, lyrics', async () => {
  await project(run(3, 0.5).concat([{ midi: 48, start: 0, duration: 1, velocity: 0.5 }]));
  await page.click('#notesToTracker');
  let placed = await page.evaluate(() => {
    const p = Lumivaro.project;
    const pat = p.patterns[Lumivaro.selection.pi];
    return { name: pat.name, oi: Lumivaro.selection.oi, order: p.order, lanes: p.channels.length - 8, row0: pat.cells[0].slice(8) };
  });
  assert.deepEqual(placed, {
    name: 'Melodia 1', oi: 1, order: [0, 1], lanes: 2,
    row0: [{ n: 48, i: 1, v: 32, d: 8 }, { n: 60, i: 1, v: 45, d: 4 }],
  });
  assert.equal((await view()).status, 'Nuotit lisätty soittojärjestyksen loppuun uusille raidoille.');

  // Track 9 (index 8) got the lanes' first notes: 48, and 62 once 48 has ended; after
  // the first pattern's 8 s.
  await page.evaluate(() => {
    document.getElementById('trackSelect').value = '8';
    document.getElementById('trackSelect').dispatchEvent(new Event('change'));
    Lumivaro.switchView('notation');
  });
  await page.click('#songToNotes');
  let v = await view();
  assert.deepEqual(v.notes.map((n) => [n.midi, n.start, n.duration, n.channel]), [[48, 8, 1, 8], [62, 9, 0.5, 8]]);

  await page.click('#addNote');
  await page.click('#addNote');
  v = await view();
  assert.deepEqual(v.notes.slice(2), [
    { midi: 60, start: 9.5, duration: 0.5, velocity: 0.75 },
    { midi: 60, start: 10, duration: 0.5, velocity: 0.75 },
  ]);
  assert.equal(v.count, '1–4 / 4 nuottia');

  // An eighth grid at 120 BPM is 0.25 s.
  await project([{ midi: 62, start: 0.13, duration: 0.01, velocity: 0.6 }, { midi: 60, start: 0.1, duration: 0.4, velocity: 0.6 }]);
  await page.selectOption('#quantize', '0.5');
  await page.click('#quantizeNotes');
  v = await view();
  assert.deepEqual(v.notes.map((n) => [n.midi, n.start, n.duration]), [[60, 0, 0.5], [62, 0.25, 0.25]]);

  // The meter list shows the project's meter, or no choice for another one.
  await project([], { meterN: 5, meterD: 4 });
  assert.equal(await page.inputValue('#meter'), '5/4');
  await project([], { meterN: 9, meterD: 8 });
  assert.equal(await page.evaluate(() => document.getElementById('meter').selectedIndex), -1);
  await page.selectOption('#meter', '7/8');
  assert.deepEqual(await page.evaluate(() => [Lumivaro.project.meterN, Lumivaro.project.meterD]), [7, 8]);

  await page.click('.lyrics-section summary');
  await page.fill('#lyrics', 'Ensimmäinen säkeistö\n<script>');
  await page.press('#lyrics', 'Tab');
  assert.equal(await page.evaluate(() => Lumivaro.project.lyrics), 'Ensimmäinen säkeistö\n<script>');
});

test('text from files stays text in the score; the engraver\'s refusal shows inside the score area', async () => {
  const title = '<img src=x onerror="window.__hit=1">Otsikko';
  await project(run(8), { title, chords: 'Am<b>x</b> | <i>F</i>' });
  const v = await view();
  assert.equal(v.svg, 1);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#score img, #score b, #score i, #score script').length), 0);
  assert.match(v.score, /Otsikko/);
  assert.equal(await page.evaluate(() => window.__hit), undefined);

  // Seventeen notes at once need a seventeenth voice.
  await project(Array.from({ length: 17 }, (_, k) => ({ midi: 50 + k, start: 0, duration: 1, velocity: 0.5 })));
  const bad = await view();
  assert.equal(bad.score, 'Nuottiesikatselu: Nuottinäkymän enimmäismäärä on 16 ääntä. Rajaa aineistoa.');
  assert.deepEqual([bad.svg, bad.status, bad.error], [0, '', false], 'the status line is left alone');
  assert.equal(bad.rows.length, 17, 'the table is still there to fix the notes');
});

test('the preview sounds overlapping notes together and stops with everything else', async () => {
  // Offline: the same scheduling the button uses, on an engine of its own.
  const levels = await page.evaluate(async () => {
    const { AudioEngine } = await import('/audio.js');
    const M = await import('/model.js');
    const { scheduleNotes } = await import('/app/notation-view.js');
    const p = M.emptyProject();
    const rate = 44100;
    const ctx = new OfflineAudioContext(2, rate * 2, rate);
    const engine = new AudioEngine(() => p, null, null, { context: ctx });
    engine.buildGraph();
    // A (440 Hz) from 0 to 1.2 s, E (659 Hz) from 0.5 to 1.5 s.
    const preview = await scheduleNotes(engine, [
      { midi: 69, start: 0, duration: 1.2, velocity: 1 },
      { midi: 76, start: 0.5, duration: 1, velocity: 1 },
    ], 0, 0.05);
    const out = (await ctx.startRendering()).getChannelData(0);
    // Goertzel power of one frequency over a window.
    const power = (f, from, to) => {
      const a = Math.floor(from * rate);
      const b = Math.floor(to * rate);
      const w = 2 * Math.cos((2 * Math.PI * f) / rate);
      let s1 = 0;
      let s2 = 0;
      for (let i = a; i < b; i++) {
        const s0 = out[i] + w * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      return Math.sqrt(s1 * s1 + s2 * s2 - w * s1 * s2) / (b - a);
    };
    return {
      voices: preview.count,
      aAlone: power(440, 0.2, 0.5), eBefore: power(659.26, 0.2, 0.5),
      aBoth: power(440, 0.7, 1.1), eBoth: power(659.26, 0.7, 1.1),
      aAfter: power(440, 1.45, 1.55),
    };
  });
  assert.equal(levels.voices, 2);
  assert.ok(levels.aAlone > 0.01 && levels.eBefore < levels.aAlone / 20, JSON.stringify(levels));
  // While both sound, both are there, the first at much the same level as alone.
  assert.ok(levels.eBoth > 0.01 && levels.aBoth > levels.aAlone * 0.5, JSON.stringify(levels));
  assert.ok(levels.aAfter < levels.aAlone / 10, JSON.stringify(levels));

  // The button: refusals, then voices that the stop button releases.
  const count = () => page.evaluate(async () => (await import('/app/notation-view.js')).previewVoiceCount());
  await project([]);
  await page.click('#previewNotes');
  assert.deepEqual([(await view()).code, (await view()).error], ['nothingToPlay', true]);
  await project(run(2001, 0.01));
  await page.click('#previewNotes');
  assert.equal((await view()).code, 'previewLimit');
  await project([{ midi: 69, start: 0, duration: 30, velocity: 0.5 }, { midi: 72, start: 0, duration: 30, velocity: 0.5 }]);
  await page.click('#previewNotes');
  await page.waitForFunction(async () => (await import('/app/notation-view.js')).previewVoiceCount() === 2);
  const held = await page.evaluate(async () => (await import('/app/notation-view.js')).previewVoiceCount());
  assert.equal(held, 2);
  await page.click('#stop');
  assert.equal(await count(), 0);
  await page.waitForTimeout(300);
  const level = await page.evaluate(() => Lumivaro.engine.meterLevel(new Float32Array(1024)));
  assert.ok(level < 0.001, `silent after stop, level ${level}`);
});

// Pixels of a screenshot that are not white, inside and outside a box, read by the page's own decoder.
function inkOutside(png, box) {
  return page.evaluate(async ({ b64, box }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let inside = 0;
    let outside = 0;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const k = (y * c.width + x) * 4;
        if (d[k] > 235 && d[k + 1] > 235 && d[k + 2] > 235) continue;
        const inBox = x >= box.x - 1 && x <= box.x + box.width + 1 && y >= box.y - 1 && y <= box.y + box.height + 1;
        if (inBox) inside++;
        else outside++;
      }
    }
    return { inside, outside };
  }, { b64: png.toString('base64'), box });
}

async function printedInk() {
  await page.emulateMedia({ media: 'print' });
  try {
    const box = await page.locator('#score').boundingBox();
    const png = await page.screenshot({ fullPage: true });
    return { box, ...(await inkOutside(png, box)) };
  } finally {
    await page.emulateMedia({ media: 'screen' });
  }
}

test('printing shows only the score, across the page width', async () => {
  await project(run(64), { title: 'Tulostus' });
  await page.evaluate(() => { window.__prints = 0; });
  await page.click('#printScore');
  assert.equal(await page.evaluate(() => window.__prints), 1);
  const ink = await printedInk();
  assert.ok(ink.inside > 2000, `the score is drawn (${ink.inside} dark pixels)`);
  assert.equal(ink.outside, 0, 'nothing but the score is printed');
  assert.ok(ink.box.x < 20 && ink.box.width > 1300, `full width: ${JSON.stringify(ink.box)}`);
  // From another view too: the score is what prints.
  await page.evaluate(() => Lumivaro.switchView('tracker'));
  const other = await printedInk();
  assert.ok(other.inside > 2000 && other.outside === 0, JSON.stringify(other));
});

test('a loaded audio file, transcribed, quantised and printed as a score', { skip: fs.existsSync(CLIPS) ? false : `${CLIPS} not found` }, async () => {
  await project([]);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#loadForNotation')]);
  await chooser.setFiles(path.join(CLIPS, `${MONO}.22050.wav`));
  await page.waitForFunction(() => Lumivaro.project.samples.length === 1);
  assert.equal((await view()).active, 'notation');
  await page.selectOption('#transcribeMode', 'mono');
  await page.fill('#transcribeEnd', '6');
  await page.click('#transcribe');
  await page.waitForFunction(() => Lumivaro.project.transcription.length > 0, null, { timeout: 120000 });
  let v = await view();
  assert.ok(v.notes.length >= 5, `${v.notes.length} notes`);
  assert.equal(v.count, `1–${v.notes.length} / ${v.notes.length} nuottia`);
  await page.click('#quantizeNotes');
  v = await view();
  for (const n of v.notes) assert.ok(Math.abs(n.start / 0.125 - Math.round(n.start / 0.125)) < 1e-9);
  assert.equal(v.svg, 1);
  assert.ok(v.heads >= v.notes.length);
  await page.click('#printScore');
  const ink = await printedInk();
  assert.ok(ink.inside > 2000 && ink.outside === 0, JSON.stringify(ink));
});

test('without the engraver the score stays empty and the table still works', async () => {
  const url = '**/vendor/abc-engraver/abcjs-basic-min.js';
  await s.context.route(url, (route) => route.fulfill({ status: 404, body: 'ei ole' }));
  const other = await s.context.newPage();
  try {
    await other.goto(s.baseURL);
    await other.evaluate(() => window.lumivaroReady);
    const result = await other.evaluate(async () => {
      const M = await import('/model.js');
      const view = await import('/app/notation-view.js');
      const p = M.emptyProject();
      p.transcription = [{ midi: 60, start: 0, duration: 1, velocity: 0.5 }];
      Lumivaro.replaceProject(p);
      Lumivaro.switchView('notation');
      const loaded = await view.loadEngraver();
      return { loaded, score: document.getElementById('score').childNodes.length, count: document.getElementById('notesCount').textContent };
    });
    assert.deepEqual(result, { loaded: false, score: 0, count: '1–1 / 1 nuottia' });
  } finally {
    await other.close();
    await s.context.unroute(url);
  }
});
