// The sampler view on the real page: audio files made with sox go through
// the real file input and the platform decoder; operations, fields, bounce
// and download are driven by their buttons and fields; results are read back
// from the project, the status line and the waveform canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, consoleText, statusRefusal } from './harness.js';

// The sentences refusals write to the console, which the page is allowed
// here; the tests tell the refusals apart by the code on the status line.
const TEXT = {
  fileTooLarge: 'Äänitiedoston kokoraja on 64 Mt.',
  tooLong: 'Yhden äänitteen enimmäispituus on 3 minuuttia. Rajaa tiedosto lyhyemmäksi.',
  memoryFull: 'Projektin äänidatan 128 Mt muistiraja täyttyy. Tallenna erillinen projekti.',
  libraryFull: 'Näytekirjaston 256 näytteen raja täyttyy.',
  loadSlotsFull: 'Instrumenttiraja 127 täyttyy.',
  slotsFull: 'Instrumenttiraja täyttyy.',
  noSample: 'Valitse ensin PCM-ääninäyte.',
  noSampleWav: 'Valitse ääninäyte.',
  shortRange: 'Valitse pidempi alue.',
  noVoice: 'Tätä soitinta ei voi muuntaa PCM-näytteeksi.',
  rootNote: 'Perusnuotin tulee olla sävel, esim. C-4.',
  noteFormat: 'Nuotti muodossa C-4, F#3 tai OFF.',
};
const DANGER = 'rgb(242, 120, 133)';

let s;
let page;
let tmp;
const file = (name) => path.join(tmp, name);
const sox = (...args) => execFileSync('sox', args, { stdio: ['ignore', 'ignore', 'pipe'] });

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-sampler-'));
  // 0.5 s of a 441 Hz sine at 0.5 in the left channel and silence in the right.
  sox('-n', '-r', '44100', '-c', '2', '-b', '16', file('tone.wav'), 'synth', '0.5', 'sine', '441', 'sine', '0', 'vol', '0.5', 'remix', '1', '2v0');
  sox('-n', '-r', '48000', '-c', '2', file('tone.flac'), 'synth', '0.75', 'sine', '300', 'vol', '0.5');
  sox('-n', '-r', '22050', '-c', '1', file('tone.ogg'), 'synth', '1.25', 'sine', '500', 'vol', '0.5');
  sox('-n', '-r', '8000', '-c', '1', file('long.flac'), 'synth', '200', 'sine', '440', 'vol', '0.3');
  // Larger than the 64 MiB cap; sparse, so it costs no disk.
  fs.closeSync(fs.openSync(file('huge.wav'), 'w'));
  fs.truncateSync(file('huge.wav'), 70 * 1000 * 1000);
  // A WAV header whose data is noise: the decoder refuses it.
  const bad = fs.readFileSync(file('tone.wav')).subarray(0, 64);
  bad.fill(0x7f, 12);
  fs.writeFileSync(file('damaged.wav'), bad);

  const expected = [...Object.values(TEXT), 'Äänitiedosto', 'WAV-tiedosto'].map(consoleText);
  s = await launch({ allowErrors: expected });
  page = await s.open('/');
});
after(async () => {
  await s?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// A new project on the sampler view. `samples` are made in the page:
// {name, rate, frames, stereo, fill} with fill 'sine' (period 0.01 s,
// amplitude 1), 'alternate' (−1 and 1 in turn), 'half' (0.5 on the first
// half, 0.25 after) or a constant; a stereo sample's right channel is the
// left one negated; `sampleOf` gives instrument slots
// their sample by index.
async function fresh({ samples = [], sampleOf = {}, instruments = null, ii = 1 } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    for (const d of o.samples) {
      const make = () => {
        const a = new Float32Array(d.frames);
        for (let i = 0; i < a.length; i++) {
          if (d.fill === 'sine') a[i] = Math.sin((2 * Math.PI * i * 100) / d.rate);
          else if (d.fill === 'alternate') a[i] = i % 2 ? 1 : -1;
          else if (d.fill === 'half') a[i] = i < d.frames / 2 ? 0.5 : 0.25;
          else a[i] = d.fill;
        }
        return a;
      };
      p.samples.push({ id: d.name, name: d.name, rate: d.rate, channels: d.stereo ? [make(), make().map((v) => -v)] : [make()] });
    }
    if (o.instruments) p.instruments = [null, ...o.instruments.map((t) => M.instrument(t, t))];
    for (const [slot, k] of Object.entries(o.sampleOf)) {
      Object.assign(p.instruments[slot], { type: 'sample', sampleId: p.samples[k].id });
    }
    document.querySelector('[data-view="sampler"]').click();
    Lumivaro.replaceProject(p);
    shell.state.ii = o.ii;
    shell.renderAll();
    shell.status('');
  }, { samples, sampleOf, instruments, ii });
  await frame();
}

const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const statusLine = () => page.evaluate(() => {
  const el = document.getElementById('status');
  return { text: el.textContent, colour: getComputedStyle(el).color };
});
const inst = (i) => page.evaluate((i) => Lumivaro.project.instruments[i ?? Lumivaro.selection.ii], i);
const library = () => page.evaluate(() => Lumivaro.project.samples.map((x) => ({ id: x.id, name: x.name, rate: x.rate, frames: x.channels[0].length, channels: x.channels.length })));
const undoSteps = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
const undo = (forward = false) => page.evaluate(async (f) => (await import('/app/shell.js')).undoAction(f), forward);

// A refusal on the status line: by its code, or by its text for a failure
// that has none (the platform decoder's, in Finnish).
async function assertRefused(code) {
  assert.deepEqual(await statusRefusal(page), { code, colour: DANGER }, (await statusLine()).text);
}

async function assertRefusedWith(text) {
  const st = await statusLine();
  assert.equal(st.text, text);
  assert.equal(st.colour, DANGER);
}

// Chooses a file and waits until the load has ended one way or the other:
// straight into the sampler's hidden input, or through the chooser that
// `open` brings up.
async function load(name, open = null) {
  await page.evaluate(() => {
    const st = document.getElementById('status');
    st.textContent = '…';
    window.__loaded = new Promise((resolve) => {
      new MutationObserver((_, o) => {
        o.disconnect();
        resolve();
      }).observe(st, { childList: true, characterData: true, subtree: true });
    });
  });
  if (open) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), open()]);
    await chooser.setFiles(file(name));
  } else {
    await page.setInputFiles('#sampleFile', file(name));
  }
  await page.evaluate(() => window.__loaded);
}

const activeView = () => page.evaluate(() => document.querySelector('[data-panel].active').dataset.panel);

async function setField(id, value, event = 'change') {
  await page.evaluate(({ id, value, event }) => {
    const el = document.getElementById(id);
    if (el.type === 'checkbox') el.checked = value;
    else el.value = String(value);
    el.dispatchEvent(new Event(event, { bubbles: true }));
  }, { id, value, event });
}

test('WAV, FLAC and Ogg Vorbis files load through the file input as a new sample instrument, one undo step each', async () => {
  await fresh();
  await page.click('[data-view="tracker"]');
  const cases = [
    ['tone.wav', 2, 0.5],
    ['tone.flac', 2, 0.75],
    ['tone.ogg', 1, 1.25],
  ];
  for (const [name, channels, seconds] of cases) {
    const before = await page.evaluate(() => Lumivaro.project.instruments.length);
    await load(name);
    assert.equal((await statusLine()).text, 'Ääninäyte avattu: ' + name);
    const lib = await library();
    const added = lib[lib.length - 1];
    assert.equal(added.name, name);
    assert.equal(added.channels, channels, name);
    // Decoders may drop a few milliseconds of codec priming at the ends.
    assert.ok(Math.abs(added.frames - seconds * added.rate) <= 0.02 * added.rate, `${name}: ${added.frames} frames at ${added.rate} Hz`);
    const made = await inst();
    assert.equal(await page.evaluate(() => Lumivaro.selection.ii), before);
    assert.deepEqual(
      { name: made.name, type: made.type, sampleId: made.sampleId, sustain: made.sustain, attack: made.attack, root: made.root },
      { name, type: 'sample', sampleId: added.id, sustain: 1, attack: 0.001, root: 60 },
    );
    assert.equal(await activeView(), 'sampler');
    assert.equal(await page.evaluate(() => document.getElementById('sampleFile').value), '', 'the chooser is emptied');
  }
  // The left channel of the WAV holds the 0.5 sine, the right one silence.
  const peaks = await page.evaluate(() => Lumivaro.project.samples[0].channels.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
  assert.ok(Math.abs(peaks[0] - 0.5) < 0.01 && peaks[1] < 0.001, String(peaks));

  // The same file again is a second load, and each load is one undo step.
  await load('tone.wav');
  assert.equal((await library()).length, 4);
  await undo();
  assert.equal((await library()).length, 3);
  assert.equal(await page.evaluate(() => Lumivaro.project.instruments.length), 16);
  await undo(true);
  assert.equal((await library()).length, 4);

  // The sidebar button opens the chooser; another view that asks for a file
  // is shown again once it has loaded.
  await page.click('[data-view="tracker"]');
  await load('tone.ogg', () => page.click('#loadSample'));
  assert.equal(await activeView(), 'sampler');
  // The notation view's sample choice follows the load, and its analysis
  // range is reset to the new sample.
  await page.evaluate(() => {
    document.getElementById('transcribeMode').value = 'mono';
    document.getElementById('transcribeEnd').value = '1';
  });
  await load('tone.ogg', () => page.evaluate(async () => (await import('/app/shell.js')).hook('chooseAudioFile', 'mixer')));
  assert.equal(await activeView(), 'mixer');
  const lib = await library();
  assert.equal(lib.length, 6);
  const range = await page.evaluate(() => ['transcribeSample', 'transcribeStart', 'transcribeEnd'].map((id) => document.getElementById(id).value));
  assert.deepEqual(range, [lib[5].id, '0.00', (lib[5].frames / lib[5].rate).toFixed(2)]);
});

test('files refused before or after decoding, and full libraries, change nothing', async () => {
  const big = { name: 'iso', rate: 48000, frames: 4 * 1024 * 1024, fill: 0 };
  const cases = [
    // [file, project, code]
    ['huge.wav', {}, 'fileTooLarge'],
    ['long.flac', {}, 'tooLong'],
    ['tone.wav', { samples: Array.from({ length: 256 }, (_, k) => ({ name: 's' + k, rate: 8000, frames: 4, fill: 0.1 })) }, 'libraryFull'],
    ['tone.wav', { samples: [big] }, null],
    ['tone.wav', { instruments: Array.from({ length: 127 }, () => 'synth') }, 'capacity-instruments'],
  ];
  for (const [name, project, code] of cases) {
    await fresh(project);
    if (!code) {
      // Eight samples sharing one 16 MiB array fill the 128 MiB exactly.
      await page.evaluate(async () => {
        const p = Lumivaro.project;
        for (let k = 1; k < 8; k++) p.samples.push({ ...p.samples[0], id: 'iso' + k });
      });
    }
    const before = await page.evaluate(() => JSON.stringify([Lumivaro.project.instruments, Lumivaro.project.samples.map((x) => x.id)]));
    const steps = await undoSteps();
    const t0 = Date.now();
    await load(name);
    await assertRefused(code || 'memoryFull');
    assert.equal(await page.evaluate(() => JSON.stringify([Lumivaro.project.instruments, Lumivaro.project.samples.map((x) => x.id)])), before, name);
    assert.equal(await undoSteps(), steps, `${name}: no undo step is left behind`);
    if (name === 'huge.wav') assert.ok(Date.now() - t0 < 5000, 'refused by its size, without reading it');
  }

});

// A RIFF WAVE file: `format` 1 (16-bit PCM) or 3 (32-bit float) with the
// interleaved `values`; `frames` and `dataBytes` may claim more than is there.
function wavFile(name, { format = 3, channels = 1, rate = 8000, values = [], dataBytes, fmtChannels } = {}) {
  const width = format === 3 ? 4 : 2;
  const data = Buffer.alloc(values.length * width);
  values.forEach((v, k) => (format === 3 ? data.writeFloatLE(v, k * width) : data.writeInt16LE(v, k * width)));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(format, 20);
  head.writeUInt16LE(fmtChannels ?? channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * width, 28);
  head.writeUInt16LE(channels * width, 32);
  head.writeUInt16LE(width * 8, 34);
  head.write('data', 36);
  head.writeUInt32LE(dataBytes ?? data.length, 40);
  fs.writeFileSync(file(name), Buffer.concat([head, data]));
}

test('bad audio files get a Finnish sentence by their kind, and values the project cannot hold are mended on the way in', async () => {
  const tone = Array.from({ length: 800 }, (_, k) => 0.5 * Math.sin(k / 5));
  fs.writeFileSync(file('empty.wav'), Buffer.alloc(0));
  wavFile('header-only.wav');
  fs.writeFileSync(file('text.wav'), 'Tämä ei ole ääntä vaan tekstiä.\n'.repeat(40));
  fs.writeFileSync(file('noise.mp3'), Buffer.from(Array.from({ length: 4000 }, (_, k) => (k * 7919) % 251)));
  wavFile('no-channels.wav', { values: tone, fmtChannels: 0 });
  wavFile('mp3-in-wav.wav', { format: 0x55, values: [1, 2, 3, 4] });
  // Eight channels at 4 kHz for 1000 s: 64 MB that would take seconds to decode.
  wavFile('eight-long.wav', { format: 1, channels: 8, rate: 4000, dataBytes: 1000 * 4000 * 16 });
  fs.truncateSync(file('eight-long.wav'), 44 + 1000 * 4000 * 16);
  // Truncated: the header promises a second, the file holds a tenth.
  wavFile('truncated.wav', { values: tone, dataBytes: 8000 * 4 });
  wavFile('eight.wav', { format: 1, channels: 8, values: Array.from({ length: 8 * 400 }, (_, k) => ((k % 8) + 1) * 1000) });
  wavFile('wild.wav', { values: [NaN, Infinity, -Infinity, 1e30, 20, -20, ...tone] });

  const refused = [
    ['damaged.wav', 'wavFormat', 'WAV-tiedoston muototiedot puuttuvat tai ovat virheelliset.'],
    ['empty.wav', 'emptyFile', 'Äänitiedosto on tyhjä.'],
    ['header-only.wav', 'noAudio', 'Äänitiedostossa ei ole ääntä.'],
    ['no-channels.wav', 'wavFormat', 'WAV-tiedoston muototiedot puuttuvat tai ovat virheelliset.'],
    ['text.wav', 'decodeFailed', 'Äänitiedostoa ei voitu lukea: sen muotoa ei tueta tai tiedosto on vioittunut.'],
    ['noise.mp3', 'decodeFailed', 'Äänitiedostoa ei voitu lukea: sen muotoa ei tueta tai tiedosto on vioittunut.'],
    ['mp3-in-wav.wav', 'decodeFailed', 'Äänitiedostoa ei voitu lukea: sen muotoa ei tueta tai tiedosto on vioittunut.'],
    ['eight-long.wav', 'tooLong', TEXT.tooLong],
  ];
  for (const [name, code, sentence] of refused) {
    await fresh();
    const t0 = Date.now();
    await load(name);
    assert.deepEqual([(await statusLine()).text, (await statusRefusal(page)).code], [sentence, code], name);
    assert.equal((await library()).length, 0, name);
    assert.equal(await undoSteps(), 0, name);
    if (name === 'eight-long.wav') assert.ok(Date.now() - t0 < 3000, `refused by its header, not after decoding (${Date.now() - t0} ms)`);
  }

  const loaded = [
    ['truncated.wav', 'Ääninäyte avattu: truncated.wav. Tiedosto on katkennut; mukaan otettiin sen ääni katkeamiskohtaan asti.', 1],
    ['eight.wav', 'Ääninäyte avattu: eight.wav. Tiedostossa on 8 kanavaa; kaksi ensimmäistä otettiin mukaan ja muut jätettiin pois.', 2],
    // The decoder's resampling spreads a bad value to its neighbours, so the count is the decoder's.
    ['wild.wav', /^Ääninäyte avattu: wild\.wav\. Äänessä oli [1-9]\d* virheellistä tai liian suurta arvoa; ne korjattiin hiljaisuudeksi tai rajattiin\.$/, 1],
  ];
  for (const [name, sentence, channels] of loaded) {
    await fresh();
    await load(name);
    if (sentence instanceof RegExp) assert.match((await statusLine()).text, sentence);
    else assert.equal((await statusLine()).text, sentence);
    assert.equal((await library())[0].channels, channels, name);
  }
  // The mended sample saves, and the saved file opens again.
  const reopened = await page.evaluate(async () => {
    const M = await import('/model.js');
    const back = M.decodeProject(M.encodeProject(Lumivaro.project));
    return Array.from(back.samples[0].channels[0].slice(0, 8), (v) => Math.round(v * 100) / 100);
  });
  assert.ok(reopened.every((v) => Number.isFinite(v) && Math.abs(v) <= 16), String(reopened));
});

test('a decode that does not answer in time fails alone: the next file decodes on a decoder of its own', async () => {
  await fresh();
  const r = await page.evaluate(async () => {
    const bytes = () => {
      const rate = 44100;
      const n = rate * 20;
      const out = new DataView(new ArrayBuffer(44 + n * 2));
      const put = (at, s) => [...s].forEach((c, k) => out.setUint8(at + k, c.charCodeAt(0)));
      put(0, 'RIFF'); out.setUint32(4, 36 + n * 2, true); put(8, 'WAVEfmt '); out.setUint32(16, 16, true);
      out.setUint16(20, 1, true); out.setUint16(22, 1, true); out.setUint32(24, rate, true); out.setUint32(28, rate * 2, true);
      out.setUint16(32, 2, true); out.setUint16(34, 16, true); put(36, 'data'); out.setUint32(40, n * 2, true);
      return out.buffer;
    };
    let first;
    try {
      await Lumivaro.engine.decodeAudio(bytes(), { timeoutMs: 0 });
      first = 'decoded';
    } catch (e) {
      first = [e.code, e.message];
    }
    const next = await Lumivaro.engine.decodeAudio(bytes());
    return { first, next: next.duration };
  });
  assert.deepEqual(r.first, ['decodeTimeout', 'Äänitiedoston lukeminen ei valmistunut 30 sekunnissa. Tiedosto voi olla vioittunut.']);
  assert.ok(Math.abs(r.next - 20) < 0.01, String(r.next));
});

test('the information line and the selection follow the selected sample', async () => {
  await fresh({
    samples: [
      { name: 'kaksi', rate: 48000, frames: 96000, stereo: true, fill: 'sine' },
      { name: 'lyhyt', rate: 44100, frames: 22050, fill: 0.2 },
    ],
    sampleOf: { 1: 0, 2: 1 },
  });
  const view = () => page.evaluate(() => ['sampleInfo', 'sampleStart', 'sampleEnd'].map((id) => {
    const el = document.getElementById(id);
    return id === 'sampleInfo' ? el.textContent : [el.value, el.max];
  }));
  assert.deepEqual(await view(), ['kaksi · 48000 Hz · stereo · 2.000 s', ['0.0000', '2'], ['2.0000', '2']]);
  // A selection survives redraws while the same sample stays in view...
  await setField('sampleStart', '0.5', 'input');
  await setField('sampleEnd', '1.25', 'input');
  await page.evaluate(async () => (await import('/app/shell.js')).renderAll());
  assert.deepEqual((await view()).slice(1), [['0.5', '2'], ['1.25', '2']]);
  // ...and is reset when another sample comes into view through the list.
  await page.selectOption('#instrumentList', '2');
  assert.deepEqual(await view(), ['lyhyt · 44100 Hz · mono · 0.500 s', ['0.0000', '0.5'], ['0.5000', '0.5']]);
  assert.equal(await undoSteps(), 0, 'choosing from the list is no change');

  // The preview lasts the sample's length up to 3 s, or 0.8 s without a sample.
  await page.evaluate(() => {
    const engine = Lumivaro.engine;
    const preview = engine.preview;
    window.__previews = [];
    engine.preview = function (...args) {
      window.__previews.push(args);
      return preview.apply(this, args);
    };
  });
  for (const slot of ['1', '2', '3']) {
    await page.selectOption('#instrumentList', slot);
    await page.click('#samplePreview');
  }
  await page.evaluate(() => delete Lumivaro.engine.preview);
  assert.deepEqual(await page.evaluate(() => window.__previews), [[60, 1, 0, 2], [60, 2, 0, 0.5], [60, 3, 0, 0.8]]);

  assert.equal((await view())[0], 'Valitse ääninäyte tai muuta soitin PCM-näytteeksi.');
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.commit((p) => { p.instruments[3].type = 'unsupported'; });
  });
  assert.equal((await view())[0], 'Tämä instrumentti on käytettävissä vain alkuperäissoittimessa.');
  assert.equal(await page.evaluate(() => document.getElementById('instWave').disabled), true);
});

test('trim, normalise, reverse and fade add new samples from the selection, and undo puts instrument and library back', async () => {
  // 1 s at 44.1 kHz: 0.5 on the first half, 0.25 on the second, in both channels (the right one negated).
  await fresh({ samples: [{ name: 'lähde', rate: 44100, frames: 44100, stereo: true, fill: 'half' }], sampleOf: { 1: 0 } });
  await page.evaluate(async () => {
    (await import('/app/shell.js')).commit((p) => Object.assign(p.instruments[1], { loop: true, loopStart: 0.1, loopEnd: 0.9 }));
  });
  const channel = (id, c = 0) => page.evaluate(({ id, c }) => Array.from(Lumivaro.project.samples.find((x) => x.id === id).channels[c]), { id, c });
  const select = async (a, b) => {
    await setField('sampleStart', a, 'input');
    await setField('sampleEnd', b, 'input');
  };

  await select(0.25, 0.75);
  await page.click('#trimSample');
  let lib = await library();
  let now = await inst(1);
  assert.equal(lib.length, 2);
  assert.deepEqual(lib[1].frames, 22050);
  assert.equal(lib[1].name, 'lähde · rajaus');
  assert.deepEqual([now.sampleId, now.loop, now.loopStart, now.loopEnd], [lib[1].id, false, 0, 0.5]);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('sampleStart').value, document.getElementById('sampleEnd').value]), ['0.0000', '0.5000']);
  await undo();
  now = await inst(1);
  assert.deepEqual([now.sampleId, now.loop, now.loopStart, now.loopEnd], ['lähde', true, 0.1, 0.9]);
  assert.equal((await library()).length, 1);

  // Normalising 0.4–0.6 s: loudest frame 0.5, so the range is multiplied by 1.9.
  await select(0.4, 0.6);
  await page.click('#normalizeSample');
  lib = await library();
  const norm = lib[1].id;
  assert.equal(lib[1].name, 'lähde · taso');
  const [l0, r0] = [await channel(norm, 0), await channel(norm, 1)];
  assert.ok(Math.abs(l0[18000] - 0.95) < 1e-6 && Math.abs(l0[25000] - 0.475) < 1e-6 && Math.abs(r0[25000] + 0.475) < 1e-6);
  assert.equal(l0[17000], 0.5);
  assert.equal(l0[30000], 0.25);
  assert.equal((await channel('lähde'))[18000], 0.5, 'the source stays as it was');

  // Reverse on the new sample: 0.45–0.55 s swaps its two levels there only.
  await select(0.45, 0.55);
  await page.click('#reverseSample');
  const rev = (await inst(1)).sampleId;
  const rv = await channel(rev);
  assert.equal((await library()).at(-1).name, 'lähde · taso · käännetty');
  assert.ok(Math.abs(rv[19900] - 0.475) < 1e-6 && Math.abs(rv[24000] - 0.95) < 1e-6);
  assert.ok(Math.abs(rv[19000] - 0.95) < 1e-6 && Math.abs(rv[26000] - 0.475) < 1e-6);

  await select(0, 1);
  await page.click('#fadeSample');
  const fd = await channel((await inst(1)).sampleId);
  assert.equal(fd[0], 0);
  assert.equal(fd[44099], 0);
  assert.equal(fd[1102], 0.5);
  assert.ok(fd[1101] < 0.5);

  // Each operation is one undo step back to the instrument's previous sample.
  for (const id of [rev, norm, 'lähde']) {
    await undo();
    assert.equal((await inst(1)).sampleId, id);
  }
  assert.equal((await library()).length, 1);

  // Refusals: a selection of half a millisecond, and an instrument without a sample.
  await select(0.3, 0.3005);
  for (const button of ['#trimSample', '#normalizeSample', '#reverseSample', '#fadeSample']) {
    await page.click(button);
    await assertRefused('shortRange');
  }
  await page.selectOption('#instrumentList', '2');
  await page.click('#fadeSample');
  await assertRefused('noSample');
  await page.click('#sampleWAV');
  await assertRefused('noSampleWav');
  assert.equal((await library()).length, 1);
});

test('fields commit clamped values, the type change picks a drum, the root note is checked', async () => {
  await fresh();
  const steps = await undoSteps();
  await setField('instType', 'drum');
  assert.deepEqual([(await inst(1)).type, (await inst(1)).wave], ['drum', 'kick']);
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('instWave').options].map((o) => o.value)),
    ['kick', 'snare', 'hi-hat', 'clap', 'tom', 'crash', 'shaker', 'rim']);
  await setField('instWave', 'rim');
  await setField('instType', 'synth');
  assert.deepEqual([(await inst(1)).type, (await inst(1)).wave], ['synth', 'rim']);
  assert.deepEqual(await page.evaluate(() => [...document.getElementById('instWave').options].map((o) => o.value)),
    ['sine', 'triangle', 'sawtooth', 'square']);

  const fields = [
    // [element, typed, field, stored]
    ['instAttack', '9', 'attack', 4],
    ['instAttack', '0', 'attack', 0.001],
    ['instDecay', 'x', 'decay', 0.001],
    ['instRelease', '0', 'release', 0.005],
    ['instVolume', '0.3', 'volume', 0.3],
    ['instSustain', '0', 'sustain', 0],
    ['loopStart', '-2', 'loopStart', 0],
    ['loopEnd', '500', 'loopEnd', 180],
    ['instName', 'Huilu', 'name', 'Huilu'],
    ['instLoop', true, 'loop', true],
  ];
  for (const [id, typed, key, stored] of fields) {
    await setField(id, typed);
    assert.equal((await inst(1))[key], stored, id);
  }
  assert.equal(await page.evaluate(() => document.getElementById('instAttack').value), '0.001', 'the field shows what was stored');
  assert.equal(await undoSteps(), steps + 3 + fields.length);

  await setField('instRoot', 'd#5');
  assert.equal((await inst(1)).root, 75);
  assert.equal(await page.inputValue('#instRoot'), 'D#5');
  const before = await undoSteps();
  for (const [typed, code] of [['', 'rootNote'], ['---', 'rootNote'], ['off', 'rootNote'], ['H4', 'noteFormat']]) {
    await setField('instRoot', typed);
    await assertRefused(code);
    assert.equal((await inst(1)).root, 75);
    assert.equal(await page.inputValue('#instRoot'), 'D#5');
  }
  assert.equal(await undoSteps(), before);

  // Undo walks the fields back in order.
  await undo();
  assert.equal((await inst(1)).root, 60);
  await undo();
  assert.equal((await inst(1)).loop, false);
});

test('the add button appends "Soitin n" and selects it, up to 127 instruments', async () => {
  await fresh();
  await page.click('#addInstrument');
  const made = await inst();
  assert.equal(await page.evaluate(() => Lumivaro.selection.ii), 13);
  assert.deepEqual([made.name, made.type, made.wave], ['Soitin 13', 'synth', 'triangle']);
  assert.equal(await page.inputValue('#instName'), 'Soitin 13');
  assert.equal(await page.evaluate(() => document.getElementById('instrumentList').value), '13');

  await fresh({ instruments: Array.from({ length: 127 }, () => 'synth') });
  await page.click('#addInstrument');
  await assertRefused('capacity-instruments');
  assert.equal(await page.evaluate(() => Lumivaro.project.instruments.length), 128);
});

test('bouncing a drum makes a 22050 Hz sample peaking at 0.85; a MIDI instrument is refused', async () => {
  await fresh({ ii: 5 });
  await page.click('#bounceInstrument');
  await page.waitForFunction(() => Lumivaro.project.samples.length === 1 || document.getElementById('status').textContent);
  const [made] = await library();
  assert.deepEqual([made.name, made.rate, made.frames, made.channels], ['Kick PCM', 22050, 30869, 1]);
  const peak = await page.evaluate(() => Lumivaro.project.samples[0].channels[0].reduce((m, v) => Math.max(m, Math.abs(v)), 0));
  assert.ok(Math.abs(peak - 0.85) < 1e-6, String(peak));
  const kick = await inst(5);
  assert.deepEqual(
    [kick.type, kick.sampleId, kick.sustain, kick.attack, kick.loop, kick.name],
    ['sample', made.id, 1, 0.001, false, 'Kick'],
  );
  assert.equal(await page.evaluate(() => document.getElementById('sampleInfo').textContent), 'Kick PCM · 22050 Hz · mono · 1.400 s');
  await undo();
  assert.equal((await inst(5)).type, 'drum');
  assert.equal((await library()).length, 0);

  await fresh({ instruments: ['synth', 'midi'], ii: 2 });
  const steps = await undoSteps();
  await page.click('#bounceInstrument');
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  await assertRefusedWith(TEXT.noVoice);
  assert.equal((await inst(2)).type, 'midi');
  assert.equal((await library()).length, 0);
  assert.equal(await undoSteps(), steps);
});

test('the sample downloads as a WAV under a cleaned file name', async () => {
  await fresh({ samples: [{ name: 'a/b:c*?"<>|d', rate: 32000, frames: 320, stereo: true, fill: 0.5 }], sampleOf: { 1: 0 } });
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#sampleWAV')]);
  assert.equal(dl.suggestedFilename(), 'a_b_c______d.wav');
  const saved = file('out.wav');
  await dl.saveAs(saved);
  const wav = fs.readFileSync(saved);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt16LE(22), 2, 'channels');
  assert.equal(wav.readUInt32LE(24), 32000, 'rate');
});

test('the waveform draws one min-max line per column, the selection and the loop markers', async () => {
  // Pixel rows: the canvas is 180 px high and a value v reaches 90 − 77.4·v.
  const pixels = (points) => page.evaluate((pts) => {
    const c = document.getElementById('waveform');
    const ctx = c.getContext('2d');
    const ratio = c.width / c.clientWidth;
    return pts.map(([x, y]) => Array.from(ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data.subarray(0, 3)));
  }, points);
  const near = (got, want) => got.every((v, k) => Math.abs(v - want[k]) <= 10);
  const GROUND = [0x0b, 0x12, 0x1b];
  const WAVE = [0x72, 0xcd, 0xb7];

  // 100 frames at a level that lands on whole pixel row 80, on a canvas far wider.
  await fresh({ samples: [{ name: 'lyhyt', rate: 8000, frames: 100, fill: 10 / 77.4 }], sampleOf: { 1: 0 } });
  await setField('sampleEnd', 0, 'input');
  await frame();
  const width = await page.evaluate(() => document.getElementById('waveform').clientWidth);
  assert.ok(width > 300, String(width));
  const [first, last, beyond, far] = await pixels([[0, 80], [99, 80], [100, 80], [width - 2, 80]]);
  assert.ok(near(first, WAVE) && near(last, WAVE), `frames draw: ${first} ${last}`);
  assert.ok(near(beyond, GROUND) && near(far, GROUND), `nothing past the frames: ${beyond} ${far}`);

  // Frames of −1 and 1 in turn fill each column from −1 to 1; the selection
  // tints 0–0.5 s; loop markers stand at 0.25 s and 0.75 s.
  await fresh({ samples: [{ name: 'täysi', rate: 44100, frames: 44100, fill: 'alternate' }], sampleOf: { 1: 0 } });
  await page.evaluate(async () => {
    (await import('/app/shell.js')).commit((p) => Object.assign(p.instruments[1], { loop: true, loopStart: 0.25, loopEnd: 0.75 }));
  });
  await setField('sampleEnd', 0.5, 'input');
  await frame();
  const q = (t) => Math.floor(t * width);
  const [tinted, plain, wave, loopA, loopB] = await pixels([[q(0.1), 4], [q(0.9), 4], [q(0.9), 30], [q(0.25), 4], [q(0.75), 4]]);
  assert.ok(near(plain, GROUND), `outside the selection: ${plain}`);
  assert.ok(!near(tinted, GROUND) && tinted[2] > GROUND[2], `inside the selection: ${tinted}`);
  assert.ok(near(wave, WAVE), `a full column: ${wave}`);
  assert.ok(loopA[0] > 100 && loopB[0] > 100, `loop markers: ${loopA} ${loopB}`);
});

test('the waveform: a drag sets Alku and Loppu and the trim uses them; zoom by buttons and Ctrl + wheel; the selection plays alone', async () => {
  await fresh({ samples: [{ name: 'lähde', rate: 44100, frames: 44100, stereo: true, fill: 'half' }], sampleOf: { 1: 0 } });
  const box = await page.locator('#waveform').boundingBox();
  const fields = () => page.evaluate(() => ['sampleStart', 'sampleEnd'].map((id) => Number(document.getElementById(id).value)));
  const dragAcross = async (a, b) => {
    await page.mouse.move(box.x + a * box.width, box.y + 60);
    await page.mouse.down();
    await page.mouse.move(box.x + b * box.width, box.y + 90, { steps: 5 });
    await page.mouse.up();
  };
  // One CSS pixel of the whole second, and of a view of a quarter second.
  const px = 1 / box.width;
  const near = (got, want, tol) => got.every((v, k) => Math.abs(v - want[k]) <= tol);

  // Right to left works too: the fields hold the range in order. No undo step.
  const steps = await undoSteps();
  await dragAcross(0.75, 0.25);
  let f = await fields();
  assert.ok(near(f, [0.25, 0.75], 2 * px), `selected ${f}`);
  assert.equal(await undoSteps(), steps);
  // A press without a drag leaves the selection alone.
  await page.mouse.click(box.x + 0.1 * box.width, box.y + 60);
  assert.deepEqual(await fields(), f);
  await page.click('#trimSample');
  assert.equal((await library())[1].frames, Math.round(f[1] * 44100) - Math.round(f[0] * 44100), 'the trim takes the dragged range');
  await undo();

  // Two steps in around the middle show 0.375–0.625 s across the canvas.
  await page.click('#waveZoomIn');
  await page.click('#waveZoomIn');
  await dragAcross(0, 0.9999);
  f = await fields();
  assert.ok(near(f, [0.375, 0.625], 2 * px / 4), `zoomed selection ${f}`);
  // Out and back to the whole; then Ctrl + wheel closer around a quarter of the way.
  await page.click('#waveZoomOut');
  await page.click('#waveZoomAll');
  await page.mouse.move(box.x + 0.25 * box.width, box.y + 60);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -100);
  await page.keyboard.up('Control');
  await dragAcross(0, 0.9999);
  f = await fields();
  assert.ok(near(f, [0.05, 0.85], 3 * px), `wheel-zoomed selection ${f}`);
  await page.click('#waveZoomAll');

  // The selection plays through the master; a stop ends it. (A mono sample:
  // the stereo one's negated right channel cancels in the meter's mono sum.)
  await fresh({ samples: [{ name: 'mono', rate: 44100, frames: 44100, fill: 'half' }], sampleOf: { 1: 0 } });
  await dragAcross(0.1, 0.9);
  const level = () => page.evaluate(() => Lumivaro.engine.meterLevel(new Float32Array(1024)));
  await page.click('#playSelection');
  await page.waitForFunction(() => Lumivaro.engine.meterLevel(new Float32Array(1024)) > 0.1, null, { timeout: 3000, polling: 20 });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => Lumivaro.engine.meterLevel(new Float32Array(1024)) < 0.001, null, { timeout: 2000, polling: 20 });
  assert.ok((await level()) < 0.001);

  // A tenth of a second selected sounds about that long, not the whole second.
  await setField('sampleStart', 0.45, 'input');
  await setField('sampleEnd', 0.55, 'input');
  await page.click('#playSelection');
  const heard = await page.evaluate(async () => {
    const buf = new Float32Array(1024);
    const engine = Lumivaro.engine;
    const t0 = performance.now();
    while (engine.meterLevel(buf) < 0.1) {
      if (performance.now() - t0 > 3000) return null;
      await new Promise((r) => setTimeout(r, 5));
    }
    const t1 = performance.now();
    while (engine.meterLevel(buf) > 0.001) {
      if (performance.now() - t1 > 3000) return null;
      await new Promise((r) => setTimeout(r, 5));
    }
    return (performance.now() - t1) / 1000;
  });
  assert.ok(heard !== null && heard < 0.4, `sounded ${heard} s`);
});

test('the waveform says in words the sample length, the selected range and the zoomed part', async () => {
  const label = () => page.getAttribute('#waveform', 'aria-label');
  await fresh({ samples: [{ name: 'sanat', rate: 44100, frames: 44100, fill: 'half' }], sampleOf: { 1: 0 } });
  assert.equal(await label(), 'Ääninäytteen aaltomuoto, 1,000 s, valinta 0,000 s–1,000 s');
  // A range typed backwards reads in order; zooming in adds the part in view.
  await setField('sampleStart', '0.75', 'input');
  await setField('sampleEnd', '0.25', 'input');
  await page.click('#waveZoomIn');
  assert.equal(await label(), 'Ääninäytteen aaltomuoto, 1,000 s, valinta 0,250 s–0,750 s, näkyvissä 0,250 s–0,750 s');
  await page.click('#waveZoomAll');
  await fresh({ instruments: ['synth'] });
  assert.equal(await label(), 'Ääninäytteen aaltomuoto, ei näytettä');
});
