// Opening, saving and exporting through the real header controls: the hidden
// file input, the platform's question boxes and real downloads. What we write
// is checked with tools nobody here wrote: sox, mido and libopenmpt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch, DATA, ROOT } from './harness.js';
import { importMOD, writeMIDI } from '../../public/formats.js';
import { archives } from '../../tools/release.mjs';

const hasData = fs.existsSync(path.join(DATA, 'manifest.json'));
const NO_DATA = `real test files are missing (${DATA})`;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-files-'));

let s;
let page;
// What the next question box answers; every question asked is recorded.
let answer = true;
let asked = [];

before(async () => {
  s = await launch({ allowErrors: [/asennuspaketti ei sisälly|Ei siirrettäviä nuotteja|ylittää tuonnin|MOD tukee|MIDI- tai MED|MED-erikois|MOD-vientialueen/] });
});
after(async () => {
  fs.rmSync(tmp, { recursive: true, force: true });
  await s.close();
});

async function fresh() {
  if (page) await page.close();
  page = await s.open('/');
  answer = true;
  asked = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    if (answer) d.accept();
    else d.dismiss();
  });
  return page;
}

function tempFile(name, bytes) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Chooses a file in the hidden input and waits until the open has reported.
async function choose(file) {
  const before = await page.textContent('#status');
  await page.setInputFiles('#projectFile', file);
  await page.waitForFunction((b) => {
    const el = document.getElementById('status');
    return el.textContent !== b || el.classList.contains('error');
  }, before);
  return statusLine();
}

const statusCode = () => page.evaluate(() => document.getElementById('status').dataset.code);

async function statusLine() {
  return page.evaluate(() => {
    const el = document.getElementById('status');
    return { text: el.textContent, error: el.classList.contains('error') };
  });
}

const projectState = () =>
  page.evaluate(async () => {
    const { encodeProject } = await import('/model.js');
    const p = window.Lumivaro.project;
    const active = document.querySelector('[data-view].active, [data-view][aria-selected="true"]');
    return {
      title: p.title,
      channels: p.channels.length,
      orders: p.order.length,
      patterns: p.patterns.length,
      samples: p.samples.length,
      transcription: p.transcription.length,
      warnings: p.warnings,
      sourceBytes: p.source ? p.source.bytes.byteLength : null,
      encoded: encodeProject(p),
      view: active ? active.dataset.view : null,
      input: document.getElementById('projectFile').value,
    };
  });

// A one-line change through the shell, so that the changed flag is set.
const makeDirty = () => page.evaluate(() => {
  const el = document.getElementById('songTitle');
  el.value = 'Muutettu';
  el.dispatchEvent(new Event('change'));
});

async function downloadVia(click) {
  // Rendering every instrument for a MOD takes a while on a busy machine.
  const [dl] = await Promise.all([page.waitForEvent('download', { timeout: 180000 }), click()]);
  const file = path.join(tmp, dl.suggestedFilename());
  await dl.saveAs(file);
  return file;
}

async function exportAs(kind) {
  await page.selectOption('#exportType', kind);
  return downloadVia(() => page.click('#exportProject'));
}

// libopenmpt's own build, loaded in Node, reads and renders what we export.
async function openmptCheck(bytes) {
  const lib = await import(path.join(ROOT, 'node_modules', 'chiptune3', 'libopenmpt.worklet.js'));
  const m = await lib.default();
  const p = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, p);
  const mod = m._openmpt_module_create_from_memory2(p, bytes.length, 0, 0, 0, 0, 0, 0, 0);
  m._free(p);
  if (!mod) return null;
  const frames = 4096;
  const buf = m._malloc(frames * 8);
  let peak = 0;
  for (let k = 0; k < 40; k++) {
    const got = m._openmpt_module_read_interleaved_float_stereo(mod, 44100, frames, buf);
    const out = new Float32Array(m.HEAPF32.buffer, buf, got * 2);
    for (const x of out) peak = Math.max(peak, Math.abs(x));
    if (got < frames) break;
  }
  m._free(buf);
  const result = {
    channels: m._openmpt_module_get_num_channels(mod),
    orders: m._openmpt_module_get_num_orders(mod),
    peak,
  };
  m._openmpt_module_destroy(mod);
  return result;
}

test('real MOD, MED and MIDI files open with their view, warnings and source', async (t) => {
  if (!hasData) return t.skip(NO_DATA);
  await fresh();
  const cases = [
    { file: path.join(DATA, 'mod', 'freedroid-data__The_Last_V8.mod'), title: 'the last v8', channels: 4, orders: 27, view: 'tracker' },
    { file: path.join(DATA, 'med', 'corpus-top__hold.med'), view: 'tracker' },
    // Named like a MOD but starting with "MMD1": read by content as MED.
    { file: tempFile('tune.mod', fs.readFileSync(path.join(DATA, 'med', 'corpus-top__med_hold_1f0x.med'))), view: 'tracker' },
  ];
  for (const c of cases) {
    const name = path.basename(c.file);
    const st = await choose(c.file);
    assert.deepEqual(st, { text: name + ' avattu. Tarkista mahdolliset yhteensopivuushuomiot.', error: false });
    const p = await projectState();
    if (c.title) assert.equal(p.title, c.title);
    if (c.channels) assert.equal(p.channels, c.channels);
    if (c.orders) assert.equal(p.orders, c.orders);
    assert.equal(p.sourceBytes, fs.statSync(c.file).size, name);
    assert.ok(!String(p.warnings[0] || '').startsWith('Muokattava'), `${name}: ${p.warnings[0]}`);
    assert.equal(p.view, c.view, name);
    assert.equal(p.input, '', `${name}: chooser cleared after a successful open`);
    assert.equal(await page.evaluate(() => document.getElementById('status').classList.contains('error')), false);
  }

  const midiFile = path.join(DATA, 'midi', 'freedink-data__1003.mid');
  const oracle = JSON.parse(fs.readFileSync(midiFile + '.oracle.json', 'utf8'));
  const oracleNotes = oracle.notes || oracle.note_list || [];
  await choose(midiFile);
  const p = await projectState();
  assert.equal(p.title, 'freedink-data__1003.mid');
  assert.ok(p.transcription > 0);
  if (oracleNotes.length) assert.equal(p.transcription, oracleNotes.length);
  assert.deepEqual(p.warnings, ['MIDI-tuonti sisältää nuotit ja niiden ajoituksen; ohjelmanvaihdot, ohjaimet ja pitch bend eivät siirry editoriin.']);
  assert.equal(p.sourceBytes, null);
});

// The smallest XM file the original player reads: its header, one order
// entry and one empty pattern of 64 rows on 4 channels, no instruments.
function smallXM() {
  const head = Buffer.alloc(60 + 276);
  head.write('Extended Module: song', 0, 'latin1');
  head[37] = 0x1a;
  head.write('Lumivaro', 38, 'latin1');
  head.writeUInt16LE(0x0104, 58);
  head.writeUInt32LE(276, 60);
  head.writeUInt16LE(1, 64); // song length
  head.writeUInt16LE(4, 68); // channels
  head.writeUInt16LE(1, 70); // patterns
  head.writeUInt16LE(6, 76); // tempo
  head.writeUInt16LE(125, 78); // BPM
  const pattern = Buffer.alloc(9);
  pattern.writeUInt32LE(9, 0);
  pattern.writeUInt16LE(64, 5);
  return Buffer.concat([head, pattern, Buffer.alloc(2048 - head.length - pattern.length)]);
}

test('a module no importer reads is kept whole as a source-only project', async () => {
  await fresh();
  const bytes = smallXM();
  const st = await choose(tempFile('song.xm', bytes));
  assert.equal(st.error, false);
  const p = await projectState();
  assert.equal(p.title, 'song.xm');
  assert.equal(p.sourceBytes, 2048);
  assert.match(p.warnings[0], /^Muokattava tuonti ei onnistunut: \S/);
  assert.equal(p.warnings[1], 'Tiedosto säilytettiin alkuperäissoitinta varten. Editorin tyhjä blokki ei edusta moduulin sisältöä.');
  assert.equal(p.view, 'recording');
  // The same bytes read directly by the MOD importer give the message the warning carries.
  assert.throws(() => importMOD(new Uint8Array(bytes), 'song.xm'), (e) => p.warnings[0] === 'Muokattava tuonti ei onnistunut: ' + e.message);
  // A file without any dot is read by content as well.
  await choose(tempFile('README', bytes));
  assert.equal((await projectState()).title, 'README');
});

test('refused opens keep the project, the changed flag and the chosen file', async () => {
  await fresh();
  await makeDirty();
  const before = await projectState();

  // 70 MiB: too large for a module (refused before any question), within the
  // project-file limit (so the question comes, and a "no" ends it silently).
  const big = path.join(tmp, 'big.mod');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 70 * 1024 * 1024);
  assert.equal((await choose(big)).error, true);
  assert.equal(await statusCode(), 'tooLarge');
  assert.deepEqual(asked, []);

  const bigProject = path.join(tmp, 'big.lumivaro');
  fs.renameSync(big, bigProject);
  answer = false;
  await page.setInputFiles('#projectFile', bigProject);
  await page.waitForFunction(() => document.getElementById('projectFile').value === '');
  assert.deepEqual(asked, ['Korvataanko avoin projekti? Tallenna ensin erillinen kopio, jos tarvitset sen.']);
  fs.rmSync(bigProject);

  answer = true;
  const empty = tempFile('empty.mid', writeMIDI([], 120));
  assert.equal((await choose(empty)).error, true);
  assert.equal(await statusCode(), 'noNotes');
  const after = await projectState();
  assert.equal(after.encoded, before.encoded);
  assert.match(after.input, /empty\.mid$/);
  assert.equal(await page.evaluate(() => window.Lumivaro.project.title), 'Muutettu');
});

test('a saved project opens back equal, samples sample for sample', async (t) => {
  if (!hasData) return t.skip(NO_DATA);
  await fresh();
  await choose(path.join(DATA, 'mod', 'freedroid-data__dreamfish-uridium2_loader.mod'));
  const before = await projectState();
  assert.ok(before.samples > 0);
  const file = await downloadVia(() => page.click('#saveProject'));
  assert.match(path.basename(file), /\.lumivaro$/);
  assert.equal(await statusLine().then((x) => x.text), 'Projektitiedosto sisältää nuotit, näytteet ja alkuperäisen moduulin.');

  await fresh();
  await choose(file);
  const after = await projectState();
  assert.equal(after.encoded, before.encoded);
  const samplesEqual = await page.evaluate(async (text) => {
    const { decodeProject } = await import('/model.js');
    const saved = decodeProject(text);
    const open = window.Lumivaro.project.samples;
    return saved.samples.length === open.length && saved.samples.every((s, k) =>
      s.channels.every((ch, c) => ch.length === open[k].channels[c].length && ch.every((x, i) => Object.is(x, open[k].channels[c][i]))));
  }, fs.readFileSync(file, 'utf8'));
  assert.ok(samplesEqual);
});

test('WAV, MIDI and MOD exports read back in sox, mido and libopenmpt', async (t) => {
  const songs = [{ name: 'demo', open: null }];
  if (hasData) songs.push({ name: 'imported MOD', open: path.join(DATA, 'mod', 'circuslinux-data__hiscreen.mod') });
  else t.diagnostic(NO_DATA);
  for (const song of songs) {
    await fresh();
    // A fresh page restores the last autosave, which an earlier test may have
    // left (an empty source-only block exports a silent MOD), so the demo is
    // opened by name rather than trusted to be what the page starts with.
    if (song.open) await choose(song.open);
    else await page.evaluate(async () => window.Lumivaro.replaceProject((await import('/model.js')).demoProject()));
    const expect = await page.evaluate(async () => {
      const { notesFromProject } = await import('/model.js');
      const p = window.Lumivaro.project;
      const notes = notesFromProject(p);
      const playing = new Set(notes.map((n) => n.channel)).size;
      return { notes: notes.length, playing, channels: p.channels.length, orders: p.order.length };
    });

    const wav = await exportAs('wav');
    assert.match(wav, /\.wav$/);
    assert.equal(execFileSync('soxi', ['-r', wav]).toString().trim(), '44100', song.name);
    assert.equal(execFileSync('soxi', ['-c', wav]).toString().trim(), '2', song.name);
    assert.ok(Number(execFileSync('soxi', ['-s', wav]).toString()) > 44100, song.name);
    assert.equal((await statusLine()).text, 'Vienti valmis.');

    const mid = await exportAs('midi');
    const mido = execFileSync('/usr/bin/python3', ['-c', [
      'import mido, sys',
      'f = mido.MidiFile(sys.argv[1])',
      "print(sum(1 for m in f if m.type == 'note_on' and m.velocity > 0))",
    ].join('\n'), mid]).toString().trim();
    assert.equal(Number(mido), expect.notes, song.name);

    // The file with tracks holds the same notes, one track per channel that
    // plays after the tempo track.
    const tracks = execFileSync('/usr/bin/python3', ['-c', [
      'import mido, sys',
      'f = mido.MidiFile(sys.argv[1])',
      "print(f.type, len(f.tracks), sum(1 for m in f if m.type == 'note_on' and m.velocity > 0))",
    ].join('\n'), await exportAs('midiTracks')]).toString().trim();
    assert.equal(tracks, `1 ${expect.playing + 1} ${expect.notes}`, song.name);

    asked = [];
    const mod = await exportAs('mod');
    assert.equal(asked.length, 1);
    assert.match(asked[0], /^MOD on rajoitettu vientimuoto/);
    const read = await openmptCheck(new Uint8Array(fs.readFileSync(mod)));
    assert.ok(read, `${song.name}: libopenmpt refused the exported MOD`);
    assert.equal(read.channels, expect.channels, song.name);
    assert.equal(read.orders, expect.orders, song.name);
    assert.ok(read.peak > 0.01, `${song.name}: exported MOD renders silent`);
  }
});

test('a MIDI song splits into one instrument per channel in one undo step', async (t) => {
  if (!hasData) return t.skip(NO_DATA);
  await fresh();
  await choose(path.join(DATA, 'midi', 'openttd-openmsx__chuggachugga.mid'));
  const look = () => page.evaluate(async () => {
    const { encodeProject } = await import('/model.js');
    const p = window.Lumivaro.project;
    const used = new Set();
    for (const pat of p.patterns) for (const row of pat.cells) for (const cell of row) if (cell && cell.n >= 0) used.add(cell.i);
    return {
      encoded: encodeProject(p),
      names: [...used].sort((a, b) => a - b).map((i) => p.instruments[i].name),
      button: !!document.getElementById('splitChannels'),
    };
  });
  const before = await look();
  assert.deepEqual(before.names, ['Triangle']);
  assert.ok(before.button);
  await page.click('#splitChannels');
  const split = await look();
  assert.deepEqual(split.names, [
    'Kanava 1: Electric Guitar (muted)', 'Kanava 11: Orchestra Hit', 'Kanava 12: Acoustic Guitar (nylon)',
    'Kanava 13: Synth Bass 1', 'Kanava 14: Overdriven Guitar', 'Kanava 10: Crash', 'Kanava 10: Hi-hat',
    'Kanava 10: Kick', 'Kanava 10: Rim', 'Kanava 10: Snare',
  ]);
  assert.equal(split.button, false);
  assert.deepEqual(await statusLine(), { text: 'Soittimet eroteltiin MIDI-kanavittain: 10 uutta soitinta.', error: false });
  await page.click('#undo');
  assert.deepEqual(await look(), before);
  await page.click('#redo');
  assert.deepEqual(await look(), split);
});

test('the WAV export is the mix-down\'s 16-bit file to the byte, with progress, and cancels cleanly', async () => {
  await fresh();
  // The demo played three times, so that the export lasts long enough to be stopped.
  const checked = await page.evaluate(async () => {
    const M = await import('/model.js');
    const A = await import('/audio.js');
    const p = M.demoProject();
    p.order = [0, 0, 0];
    window.Lumivaro.replaceProject(p);
    const same = (x, y) => x.length === y.length && x.every((b, k) => b === y[k]);
    // The file made a piece at a time in the worker against the whole made here.
    for (const reverb of ['own', 'platform']) {
      const { channels, rate } = await window.Lumivaro.engine.renderWAV({ reverb });
      const seen = [];
      const piecewise = await A.encodeWAV(channels, rate, { onProgress: (x) => seen.push(x) });
      if (!same(M.wavBytes(channels, rate), piecewise)) return `${reverb}: the pieces differ`;
      if (seen.at(-1) !== 1 || seen.some((x, k) => k && x < seen[k - 1])) return `${reverb}: progress ${seen}`;
    }
    // The reverb computed in the worker against the same arithmetic here.
    const noise = (n, seed) => Float32Array.from({ length: n }, (_, k) => Math.sin(k * seed) * Math.exp(-k / 30000));
    const signal = [noise(200000, 0.37), noise(200000, 0.11)];
    const impulse = [noise(50000, 0.71), noise(50000, 0.53)];
    const here = await A.convolveStereo(signal, impulse, 0.02);
    const there = await A.convolveInWorker(signal.map((c) => c.slice()), impulse, 0.02, null);
    if (!here.every((c, k) => same(c, there[k]))) return 'the worker\'s reverb differs';
    const { channels, rate } = await window.Lumivaro.engine.renderWAV();
    return Array.from(new Int16Array(M.wavBytes(channels, rate).slice(44).buffer));
  });
  assert.ok(Array.isArray(checked), checked);
  // Two renders of one song differ by a few parts in 10^8 on this engine
  // (its own rounding), so the button's file and a render made here may
  // differ by one step of 16 bits, never more.
  const exported = new Int16Array(new Uint8Array(fs.readFileSync(await exportAs('wav'))).slice(44).buffer);
  assert.equal(exported.length, checked.length);
  assert.ok(exported.every((v, k) => Math.abs(v - checked[k]) <= 1));

  let downloads = 0;
  page.on('download', () => downloads++);
  await page.click('#exportProject');
  await page.waitForFunction(() => document.getElementById('exportProgress').value > 0.05);
  assert.match((await statusLine()).text, /^Miksataan WAV-tiedostoa… \d+ %$/);
  await page.click('#cancelExport');
  await page.waitForFunction(() => document.getElementById('exportProgress').hidden);
  assert.deepEqual(await statusLine(), { text: 'Vienti keskeytettiin.', error: false });
  assert.equal(await page.isDisabled('#exportProject'), false);
  assert.equal(await page.isHidden('#cancelExport'), true);
  // A cancelled export leaves nothing behind that stops the next one.
  const again = new Int16Array(new Uint8Array(fs.readFileSync(await exportAs('wav'))).slice(44).buffer);
  assert.equal(again.length, checked.length);
  assert.equal(downloads, 1);
});

// What sox makes of a file: rate, channels, frames, and the samples as
// 16-bit little-endian PCM.
function soxRead(file) {
  const info = (flag) => Number(execFileSync('soxi', [flag, file]).toString());
  return {
    rate: info('-r'), channels: info('-c'), frames: info('-s'),
    pcm: execFileSync('sox', [file, '-t', 's16', '-L', '-'], { maxBuffer: 1 << 30 }),
  };
}

test('FLAC and Ogg Vorbis mix-downs read back in sox: FLAC is the 16-bit WAV sample for sample, Ogg the same song', async (t) => {
  await fresh();
  // One render encoded three ways, so that rounding between two renders
  // cannot hide or fake a difference.
  const files = await page.evaluate(async () => {
    const { toBase64 } = await import('/model.js');
    const A = await import('/audio.js');
    const { channels, rate } = await window.Lumivaro.engine.renderWAV();
    const out = {};
    for (const format of ['wav', 'flac', 'ogg']) out[format] = toBase64(await A.encodeAudio(format, channels, rate));
    // A mono file with a second channel absent, and samples past full scale.
    const loud = Float32Array.from({ length: 30000 }, (_, k) => 1.5 * Math.sin(k / 7));
    out.monoWav = toBase64(await A.encodeAudio('wav', [loud], 22050));
    out.monoFlac = toBase64(await A.encodeAudio('flac', [loud], 22050));
    return out;
  });
  const read = Object.fromEntries(Object.entries(files).map(([k, b64]) => [k, soxRead(tempFile(`same.${k}`, Buffer.from(b64, 'base64')))]));
  const { wav, flac, ogg, monoWav, monoFlac } = read;
  assert.deepEqual([wav.rate, wav.channels], [44100, 2]);
  assert.ok(wav.frames > 44100);
  for (const [name, got, want] of [['stereo', flac, wav], ['mono', monoFlac, monoWav]]) {
    assert.deepEqual([got.rate, got.channels, got.frames], [want.rate, want.channels, want.frames], name);
    assert.ok(got.pcm.equals(want.pcm), `${name}: the FLAC decodes to other samples than the WAV`);
  }
  // The header carries the MD5 of the audio, which decoders check.
  const header = fs.readFileSync(path.join(tmp, 'same.flac')).subarray(26, 42);
  assert.equal(header.toString('hex'), crypto.createHash('md5').update(flac.pcm).digest('hex'));
  assert.deepEqual([ogg.rate, ogg.channels, ogg.frames], [wav.rate, wav.channels, wav.frames]);
  // Lossy, so not sample for sample: the decoded song follows the mix
  // closely, which silence, noise or a shifted copy would not.
  const a = new Int16Array(wav.pcm.buffer, wav.pcm.byteOffset, wav.pcm.length / 2);
  const b = new Int16Array(ogg.pcm.buffer, ogg.pcm.byteOffset, ogg.pcm.length / 2);
  let signal = 0;
  let error = 0;
  for (let k = 0; k < a.length; k++) {
    signal += a[k] * a[k];
    error += (a[k] - b[k]) ** 2;
  }
  const snr = 10 * Math.log10(signal / error);
  assert.ok(snr > 15, `the Ogg file is ${snr.toFixed(1)} dB from the mix`);
  t.diagnostic(`Ogg Vorbis: ${snr.toFixed(1)} dB signal to error; sizes WAV ${files.wav.length}, FLAC ${files.flac.length}, Ogg ${files.ogg.length} (Base64)`);

  // The export menu's kinds: a file of the song's length with the kind's
  // ending, and the status line says done.
  for (const kind of ['flac', 'ogg']) {
    const file = await exportAs(kind);
    assert.match(file, new RegExp(`\\.${kind}$`));
    const got = soxRead(file);
    assert.deepEqual([got.rate, got.channels, got.frames], [wav.rate, wav.channels, wav.frames], kind);
    assert.equal((await statusLine()).text, 'Vienti valmis.');
  }
});

test('stems: one aligned WAV per playing channel in a zip with their names, adding up to the dry mix', async () => {
  await fresh();
  const sums = await page.evaluate(async () => {
    const M = await import('/model.js');
    const p = M.demoProject();
    p.channels[0].name = 'Melodia/ä';
    // A channel left silent by a mute, one with no notes at all, and an
    // audio clip, which makes a stem of its own.
    p.channels[3].mute = true;
    M.addChannel(p, 'Tyhjä');
    M.addSample(p, [Float32Array.from({ length: 22050 }, (_, k) => Math.sin(k / 9) * 0.3)], 44100, 'Ääni');
    p.clips.push(M.clip(p.samples.at(-1).id, 2));
    window.Lumivaro.replaceProject(p);
    // Each stem gathered whole from the segments it arrives in.
    const stems = [];
    await window.Lumivaro.engine.renderStems({
      withMix: true,
      stem: ({ index, frames }) => {
        const channels = [new Float32Array(frames), new Float32Array(frames)];
        return {
          put: async (at, left, right) => {
            channels[0].set(left, at);
            channels[1].set(right, at);
          },
          end: (silent) => { if (!silent) stems.push({ index, channels }); },
        };
      },
    });
    const [mix, ...parts] = stems;
    let worst = 0;
    let peak = 0;
    for (let c = 0; c < 2; c++) {
      for (let i = 0; i < mix.channels[c].length; i++) {
        let sum = 0;
        for (const s of parts) sum += s.channels[c][i];
        worst = Math.max(worst, Math.abs(sum - mix.channels[c][i]));
        peak = Math.max(peak, Math.abs(mix.channels[c][i]));
      }
    }
    return { indices: parts.map((s) => s.index), lengths: parts.map((s) => s.channels[0].length), mixLength: mix.channels[0].length, worst, peak };
  });
  // The demo's clap channel has no notes.
  assert.deepEqual(sums.indices, [0, 1, 2, 4, 5, 6, -1]);
  assert.ok(sums.lengths.every((n) => n === sums.mixLength));
  assert.ok(sums.peak > 0.05, `the dry mix is silent (${sums.peak})`);
  assert.ok(sums.worst < 1e-5, `stems differ from the dry mix by ${sums.worst}`);

  const zip = await exportAs('stems');
  assert.match(zip, /-raidat\.zip$/);
  const listing = JSON.parse(execFileSync('/usr/bin/python3', ['-c', [
    'import zipfile, sys, json',
    'z = zipfile.ZipFile(sys.argv[1])',
    'assert z.testzip() is None',
    "z.extractall(sys.argv[2])",
    "print(json.dumps(dict(names=z.namelist(), text=z.read('raidat.txt').decode('utf-8'))))",
  ].join('\n'), zip, tmp]).toString());
  const wavs = ['01-Melodia_ä.wav', '02-Basso.wav', '03-Sointu A.wav', '05-Kick.wav', '06-Snare.wav', '07-Hi-hat.wav', 'aanileikkeet.wav'];
  assert.deepEqual(listing.names, [...wavs, 'raidat.txt']);
  assert.match(listing.text, /01-Melodia_ä\.wav\tRaita 1: Melodia\/ä\n/);
  assert.match(listing.text, /aanileikkeet\.wav\tÄänileikkeet\n$/);
  for (const name of wavs) {
    const file = path.join(tmp, name);
    assert.equal(execFileSync('soxi', ['-s', file]).toString().trim(), String(sums.mixLength), name);
    assert.equal(execFileSync('soxi', ['-c', file]).toString().trim(), '2', name);
  }
});

test('prepareMOD renumbers, lets effects win and refuses what MOD cannot hold', async () => {
  await fresh();
  const result = await page.evaluate(async () => {
    const { encodeProject, emptyProject, instrument } = await import('/model.js');
    const L = window.Lumivaro;
    const p = emptyProject();
    p.patterns[0].cells[0][0] = { n: 60, i: 5 };
    p.patterns[0].cells[1][1] = { n: 62, i: 2, v: 30, fx: 'C20' };
    p.patterns[0].cells[2][0] = { n: 64, i: 5 };
    L.replaceProject(p);
    const before = encodeProject(L.project);
    const bytes = await L.prepareMOD();
    const unchanged = encodeProject(L.project) === before;

    const refusals = [];
    const attempt = async (edit) => {
      const q = emptyProject();
      edit(q);
      L.replaceProject(q);
      try {
        await L.prepareMOD();
        refusals.push(null);
      } catch (e) {
        refusals.push(e.code);
      }
    };
    await attempt((q) => {
      for (let k = 1; k <= 32; k++) {
        if (!q.instruments[k]) q.instruments[k] = instrument('S' + k);
        q.patterns[0].cells[k - 1][0] = { n: 60, i: k };
      }
    });
    await attempt((q) => {
      q.instruments[1] = instrument('Ulkoinen', 'midi');
      q.patterns[0].cells[0][0] = { n: 60, i: 1 };
    });
    await attempt((q) => {
      q.patterns[0].cells[0][0] = { n: 60, i: 1, fx: '0F03', legacyMed: true };
    });
    return { bytes: Array.from(bytes), unchanged, refusals };
  });
  assert.ok(result.unchanged, 'prepareMOD changed the live project');
  const back = importMOD(new Uint8Array(result.bytes), 'x.mod');
  const cells = back.patterns[back.order[0]].cells;
  assert.equal(cells[0][0].i, 1);
  assert.equal(cells[1][1].i, 2);
  assert.equal(cells[2][0].i, 1);
  assert.equal(cells[1][1].fx.toUpperCase(), 'C20');
  assert.deepEqual(result.refusals, ['usedInstruments', 'specialInstrument', 'medBlock']);
});

test('a file made a piece at a time holds the same bytes: views, buffers and text with a character across a cut', async () => {
  await fresh();
  const differ = await page.evaluate(async () => {
    const { blobOf, BLOB_PIECE } = await import('/app/shell.js');
    const bytes = new Uint8Array(2 * BLOB_PIECE + 1000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) >> 3;
    // An emoji (two UTF-16 units) starts on the last unit of the first piece.
    const text = 'a'.repeat(BLOB_PIECE - 1) + '\u{1F3B5}ä'.repeat(3) + 'b'.repeat(BLOB_PIECE);
    const cases = [
      ['a view into a larger buffer', bytes.subarray(333, bytes.length - 5), bytes.slice(333, bytes.length - 5)],
      ['a whole buffer', bytes.buffer, bytes],
      ['text', text, new TextEncoder().encode(text)],
    ];
    const out = [];
    for (const [name, data, want] of cases) {
      const got = new Uint8Array(await (await blobOf(data, 'application/octet-stream')).arrayBuffer());
      if (got.length !== want.length || got.some((b, i) => b !== want[i])) out.push(name);
    }
    return out;
  });
  assert.deepEqual(differ, []);
});

test('the download dialog opens, ignores card clicks and closes on its backdrop', async () => {
  await fresh();
  const isOpen = () => page.evaluate(() => document.getElementById('downloadDialog').open);
  await page.click('#downloadButton');
  assert.equal(await isOpen(), true);
  assert.equal(await page.locator('#downloadDialog .download-card').count(), 6);
  await page.locator('#downloadDialog .download-card').first().click({ position: { x: 5, y: 5 } });
  assert.equal(await isOpen(), true);
  await page.mouse.click(3, 3);
  assert.equal(await isOpen(), false);
  await page.click('#downloadButton');
  await page.click('#closeDownload');
  assert.equal(await isOpen(), false);
  // The source package card links a file that is really served.
  const href = await page.getAttribute('#downloadDialog a[href$="studio-source.zip"]', 'href');
  assert.equal(href, `./downloads/${archives.source}`);
  // An installer the server does not hold is reported instead of saving the
  // page under the installer's name.
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.click('#downloadButton');
  const footer = await page.textContent('#status');
  await page.click('#downloadDialog a[href$=".exe"]');
  // The modal dialog covers the footer, so the message appears inside it.
  await page.waitForFunction(() => document.getElementById('downloadMessage').textContent !== '');
  assert.equal(await page.textContent('#downloadMessage'), 'Tämä asennuspaketti ei sisälly tähän julkaisuun.');
  assert.equal(await page.evaluate(() => document.getElementById('downloadMessage').closest('dialog').id), 'downloadDialog');
  assert.ok(await page.isVisible('#downloadMessage'));
  assert.equal(await page.textContent('#status'), footer);
  assert.equal(downloads, 0);
  // Opened again, the dialog starts without the old message.
  await page.click('#closeDownload');
  await page.click('#downloadButton');
  assert.equal(await page.textContent('#downloadMessage'), '');
  await page.click('#closeDownload');
});

test('file names drop the title\'s own extension; a new song\'s save message claims no module', async () => {
  await fresh();
  await page.evaluate(async () => {
    const { emptyProject } = await import('/model.js');
    const p = emptyProject();
    p.title = 'prairies.mid';
    p.patterns[0].cells[0][0] = { n: 60, i: 1 };
    window.Lumivaro.replaceProject(p);
  });
  const names = [];
  for (const kind of ['midi', 'wav']) names.push(path.basename(await exportAs(kind)));
  names.push(path.basename(await downloadVia(() => page.click('#saveProject'))));
  assert.deepEqual(names, ['prairies.mid', 'prairies.wav', 'prairies.lumivaro']);
  assert.equal((await statusLine()).text, 'Projektitiedosto sisältää nuotit ja näytteet.');
});

test('a MOD export refused for a note out of range points the cursor at the first such cell', async () => {
  await fresh();
  await page.evaluate(async () => {
    const { emptyProject, addChannel, pattern } = await import('/model.js');
    const p = emptyProject();
    while (p.channels.length < 4) addChannel(p);
    p.patterns = [pattern(64, p.channels.length, 'A'), pattern(64, p.channels.length, 'B')];
    p.order = [0, 1];
    p.patterns[0].cells[3][0] = { n: 60, i: 1 };
    p.patterns[1].cells[37][2] = { n: 96, i: 1 }; // C-7
    p.patterns[1].cells[50][1] = { n: 20, i: 1 };
    window.Lumivaro.replaceProject(p);
  });
  await page.click('[data-view="sampler"]');
  await page.selectOption('#exportType', 'mod');
  await page.click('#exportProject');
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'), null, { timeout: 60000 });
  assert.equal(await statusCode(), 'noteRange');
  const at = await page.evaluate(() => {
    const sc = document.getElementById('gridScroller');
    return {
      sel: window.Lumivaro.selection,
      info: document.getElementById('selectionInfo').textContent,
      view: document.querySelector('[data-view].active').dataset.view,
      shown: 37 * 24 >= sc.scrollTop && 38 * 24 <= sc.scrollTop + sc.clientHeight - 32,
    };
  });
  assert.deepEqual(at, { sel: { pi: 1, ci: 2, ri: 37, ii: 1, oi: 0 }, info: '01 : 037 · raita 3', view: 'tracker', shown: true });
});

test('a failed export downloads nothing and leaves the project as it was', async () => {
  await fresh();
  const before = await page.evaluate(async () => {
    const { emptyProject, encodeProject } = await import('/model.js');
    const p = emptyProject();
    p.patterns[0].cells[20][2] = { n: 60, i: 1, fx: '0F03', legacyMed: true };
    window.Lumivaro.replaceProject(p);
    return encodeProject(window.Lumivaro.project);
  });
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.selectOption('#exportType', 'mod');
  await page.click('#exportProject');
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  assert.equal(await statusCode(), 'medBlock');
  // The MED command's cell is shown, as every other refused cell is.
  assert.deepEqual(await page.evaluate(() => window.Lumivaro.selection), { pi: 0, ci: 2, ri: 20, ii: 1, oi: 0 });
  await page.waitForTimeout(500);
  assert.equal(downloads, 0);
  const after = await page.evaluate(async () => (await import('/model.js')).encodeProject(window.Lumivaro.project));
  assert.equal(after, before);
});
