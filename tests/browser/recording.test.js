// The recording and studio views driven like a user, with Chromium's fake
// capture device playing a real flute recording as the microphone. Takes go
// through the real recorder, studio chain, commit and audio engine.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, DATA, dataTests, statusRefusal } from './harness.js';

const FLUTE = path.join(DATA, 'transcription', 'mono_flute_120bpm.22050.wav');

// The capture device plays a recording of the shared data; without it
// these tests are skipped with the reason.
const { present: HAVE_DATA, test } = dataTests(FLUTE);
const DANGER = 'rgb(242, 120, 133)';
const ACCENT = 'rgb(107, 214, 189)';
const ADDED = 'Otto lisätty äänileikkeeksi ja näytekirjastoon. Tarkista tarvittaessa leikkeen aloitusisku.';

// Counts the page's requests for an input stream and keeps the streams, so
// a test can tell whether something opened a device and whether it closed it.
function watchCapture() {
  window.__streams = [];
  const media = navigator.mediaDevices;
  const open = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    const stream = await open(constraints);
    window.__streams.push({ constraints, stream });
    return stream;
  };
}

let s;
let page;
before(async () => {
  if (!HAVE_DATA) return;
  // Refused operations are also written to the developer console.
  const refusals = [/Projektin äänidatan muistiraja on täynnä/, /Käynnistä Studio-sisääntulo/, /Äänileikeraja täyttyy/, /Valitse ensin instrumenttilistalta/, /Selain ei tue äänituloja/];
  s = await launch({ fakeAudioFile: FLUTE, initScript: watchCapture, allowErrors: refusals });
  page = await s.open('/');
});
after(async () => {
  if (s) await s.close();
});

// A new project at 120 bpm whose one pattern lasts `rows` rows of 0.125 s;
// `samples` one-second samples, `clips` clips of the first, `instruments`
// filled slots. Shows `view`, studio off and sources at their defaults.
async function fresh({ rows = 64, samples = 0, clips = 0, instruments = null, view = 'recording' } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const studio = await import('/app/studio.js');
    if (Lumivaro.studio.active) await studio.toggleStudio();
    studio.resetStudioFx();
    const p = M.emptyProject();
    p.bpm = 120;
    p.patterns = [M.pattern(o.rows, p.channels.length, 'A')];
    for (let k = 0; k < o.samples; k++) {
      p.samples.push({ id: 's' + k, name: 'Näyte ' + k, rate: 48000, channels: [new Float32Array(48000).fill(0.1)] });
    }
    for (let k = 0; k < o.clips; k++) p.clips.push(M.clip('s0', k));
    if (o.instruments) {
      while (p.instruments.length <= o.instruments) p.instruments.push(M.instrument('Soitin ' + p.instruments.length));
    }
    Lumivaro.replaceProject(p);
    Lumivaro.switchView(o.view);
    document.getElementById('recordSource').value = 'dry';
    document.getElementById('audioInput').value = '';
    shell.state.dirty = false;
    shell.status('');
  }, { rows, samples, clips, instruments, view });
}

const statusLine = () => page.evaluate(() => {
  const el = document.getElementById('status');
  return { text: el.textContent, colour: getComputedStyle(el).color };
});

const undoSteps = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);

// The project's library, clips and instruments in short.
const contents = () => page.evaluate(() => {
  const p = Lumivaro.project;
  return {
    samples: p.samples.map((x) => ({ name: x.name, frames: x.channels[0].length, rate: x.rate })),
    clips: p.clips.map((c) => ({ sampleId: c.sampleId, beat: c.beat, gain: c.gain, pan: c.pan, mute: c.mute })),
    instruments: p.instruments.length,
    ii: Lumivaro.selection.ii,
  };
});

// Presses record, lets the take run `ms` milliseconds, presses again and
// waits until the recorder is idle.
async function take(ms = 600) {
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  await page.waitForTimeout(ms);
  await page.click('#recordAudio');
  await page.waitForFunction(() => !Lumivaro.recorder.recording);
}

const peakOf = (sampleIndex) => page.evaluate((k) => {
  let m = 0;
  for (const ch of Lumivaro.project.samples[k].channels) for (const v of ch) m = Math.max(m, Math.abs(v));
  return m;
}, sampleIndex);

test('finding inputs: both lists, labels or numbered names, the choice kept, the stream closed', async () => {
  await fresh();
  await page.click('#findInputs');
  await page.waitForFunction(() => /luettu/.test(document.getElementById('status').textContent));
  const real = await page.evaluate(async () => {
    const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    const options = (id) => [...document.getElementById(id).options].map((o) => [o.value, o.textContent]);
    return {
      inputs: inputs.map((d) => [d.deviceId, d.label]),
      audioInput: options('audioInput'),
      studioInput: options('studioInput'),
      status: document.getElementById('status').textContent,
      tracks: window.__streams.at(-1).stream.getTracks().map((t) => t.readyState),
    };
  });
  assert.ok(real.inputs.length >= 1 && real.inputs.every(([, label]) => label), 'the fake device has labelled inputs');
  const want = [['', 'Järjestelmän oletustulo'], ...real.inputs];
  assert.deepEqual(real.audioInput, want);
  assert.deepEqual(real.studioInput, want);
  assert.equal(real.status, `Äänitulot luettu · ${real.inputs.length} laitetta.`);
  assert.deepEqual(real.tracks, ['ended']);

  // Without labels the inputs are numbered; a choice that is still listed
  // stays, one that is gone falls back to the default entry.
  const unlabelled = await page.evaluate(async () => {
    const media = navigator.mediaDevices;
    const enumerate = media.enumerateDevices;
    media.enumerateDevices = async () => [
      { kind: 'audioinput', deviceId: 'a', label: '' },
      { kind: 'videoinput', deviceId: 'v', label: '' },
      { kind: 'audioinput', deviceId: 'b', label: '' },
    ];
    try {
      document.getElementById('studioFindInputs').click();
      await new Promise((r) => setTimeout(r, 300));
      document.getElementById('audioInput').value = 'b';
      document.getElementById('studioInput').value = 'a';
      media.enumerateDevices = async () => [{ kind: 'audioinput', deviceId: 'b', label: '' }];
      document.getElementById('findInputs').click();
      await new Promise((r) => setTimeout(r, 300));
    } finally {
      media.enumerateDevices = enumerate;
    }
    const options = (id) => [...document.getElementById(id).options].map((o) => [o.value, o.textContent]);
    return {
      audioInput: options('audioInput'),
      audioChoice: document.getElementById('audioInput').value,
      studioChoice: document.getElementById('studioInput').value,
      status: document.getElementById('status').textContent,
    };
  });
  assert.deepEqual(unlabelled.audioInput, [['', 'Järjestelmän oletustulo'], ['b', 'Äänitulo 1']]);
  assert.equal(unlabelled.audioChoice, 'b');
  assert.equal(unlabelled.studioChoice, '');
  assert.equal(unlabelled.status, 'Äänitulot luettu · 1 laitetta.');

  const noCapture = await page.evaluate(async () => {
    const media = navigator.mediaDevices;
    media.getUserMedia = undefined;
    document.getElementById('findInputs').click();
    await new Promise((r) => setTimeout(r, 100));
    delete media.getUserMedia;
    const el = document.getElementById('status');
    return { code: el.dataset.code, colour: getComputedStyle(el).color };
  });
  assert.deepEqual(noCapture, { code: 'noCapture', colour: DANGER });
  // The page's own wrapper is gone with the deletion; put it back.
  await page.evaluate(watchCapture);
});

test('a take while stopped: sample, clip at beat 0 and instrument in one undo step, the level and time shown', async () => {
  await fresh();
  const before = await undoSteps();
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  const during = await page.evaluate(() => {
    const b = document.getElementById('recordAudio');
    return { text: b.textContent, active: b.classList.contains('active'), status: document.getElementById('status').textContent };
  });
  assert.deepEqual(during, { text: '■ Lopeta äänitys', active: true, status: 'Äänitys käynnissä · kuiva sisääntulo tallennetaan.' });
  await page.waitForFunction(() => document.getElementById('recordTime').textContent === '00:01', null, { timeout: 5000 });
  const meter = await page.evaluate(() => document.getElementById('inputMeter').value);
  assert.ok(meter > 0.005, `meter ${meter} while the flute plays`);
  await page.click('#recordAudio');
  await page.waitForFunction(() => !Lumivaro.recorder.recording);

  const got = await contents();
  assert.equal(got.samples.length, 1);
  assert.equal(got.samples[0].name, 'Otto 1');
  assert.ok(got.samples[0].frames / got.samples[0].rate > 1, `${got.samples[0].frames} frames`);
  const id = await page.evaluate(() => Lumivaro.project.samples[0].id);
  assert.deepEqual(got.clips, [{ sampleId: id, beat: 0, gain: 0.7, pan: 0, mute: false }]);
  const inst = await page.evaluate(() => Lumivaro.project.instruments.at(-1));
  assert.deepEqual([inst.name, inst.type, inst.sampleId, inst.sustain, inst.attack], ['Otto 1', 'sample', id, 1, 0.001]);
  assert.equal(got.ii, got.instruments - 1);
  assert.equal(await undoSteps(), before + 1);
  const after = await page.evaluate(() => ({
    button: document.getElementById('recordAudio').textContent,
    meter: document.getElementById('inputMeter').value,
    row: document.querySelector('#clipsList .clip-row .clip-name').textContent,
  }));
  const seconds = (got.samples[0].frames / got.samples[0].rate).toFixed(1);
  assert.deepEqual(after, { button: '● Äänitä', meter: 0, row: `Otto 1${seconds} s` });
  assert.deepEqual(await statusLine(), { text: ADDED, colour: 'rgb(224, 230, 240)' });

  // The level report: minutes and seconds, the danger colour above 0.95.
  const levels = await page.evaluate(async () => {
    const R = await import('/app/recording.js');
    const time = document.getElementById('recordTime');
    const read = () => [time.textContent, getComputedStyle(time).color, document.getElementById('inputMeter').value];
    R.recordLevel(0.97, 65.9);
    const hot = read();
    R.recordLevel(0.5, 3);
    return [hot, read()];
  });
  assert.deepEqual(levels, [['01:05', DANGER, 0.97], ['00:03', ACCENT, 0.5]]);
});

test('a take started 10 s into playback at 120 bpm lands at beat 20, and playback goes on', async () => {
  await fresh({ rows: 256 });
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    await shell.togglePlay();
    // Ten seconds of playing without waiting for them: while the view
    // handles the press, the pass reads as 10 s in.
    const engine = Lumivaro.engine;
    document.addEventListener('click', () => {
      engine.passSeconds = () => 10;
      setTimeout(() => delete engine.passSeconds, 0);
    }, { capture: true, once: true });
  });
  await take(300);
  const got = await contents();
  assert.equal(got.clips.length, 1);
  assert.ok(Math.abs(got.clips[0].beat - 20) < 0.01, `beat ${got.clips[0].beat}`);
  assert.equal(await page.evaluate(() => Lumivaro.engine.running), true);
  await page.evaluate(async () => (await import('/app/shell.js')).stopAll());
});

test('wet takes need the studio; with the studio on, a dry take is its unprocessed device and the studio stays on', async () => {
  await fresh();
  await page.selectOption('#recordSource', 'wet');
  const opened = await page.evaluate(() => window.__streams.length);
  await page.click('#recordAudio');
  assert.deepEqual(await statusRefusal(page), { code: 'needStudio', colour: DANGER });
  assert.equal(await page.evaluate(() => window.__streams.length), opened);
  assert.equal(await page.evaluate(() => Lumivaro.recorder.recording || Lumivaro.recorder.starting), false);
  assert.equal(await page.textContent('#recordAudio'), '● Äänitä');

  // The studio turned down by 36 dB: a wet take is quiet, a dry one is not.
  // The own device choice names a device that does not exist, which the
  // dry take would fail on if it opened a device of its own.
  await page.evaluate(() => {
    Lumivaro.switchView('studio');
    const out = document.getElementById('fxOutput');
    out.value = '-36';
    out.dispatchEvent(new Event('input', { bubbles: true }));
    const pick = document.getElementById('audioInput');
    pick.append(new Option('Poistettu laite', 'no-such-device'));
    pick.value = 'no-such-device';
  });
  await page.click('#studioPower');
  await page.waitForFunction(() => Lumivaro.studio.active);
  assert.equal(await page.evaluate(() => Lumivaro.studio.params.outputDb), -36);
  const studioStreams = await page.evaluate(() => window.__streams.length);
  await page.evaluate(() => Lumivaro.switchView('recording'));
  await page.selectOption('#recordSource', 'dry');
  await take(900);
  assert.equal(await statusLine().then((x) => x.text), ADDED);
  await page.selectOption('#recordSource', 'wet');
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  assert.equal((await statusLine()).text, 'Äänitys käynnissä · Studio FX tallennetaan.');
  await page.waitForTimeout(900);
  await page.click('#recordAudio');
  await page.waitForFunction(() => !Lumivaro.recorder.recording);

  const got = await contents();
  assert.deepEqual(got.samples.map((x) => x.name), ['Otto 1', 'Otto 2']);
  assert.deepEqual(got.clips.map((c) => c.beat), [0, 0]);
  assert.equal(await page.evaluate(() => window.__streams.length), studioStreams, 'the takes opened no device');
  const [dry, wet] = [await peakOf(0), await peakOf(1)];
  assert.ok(dry > 0.05, `dry peak ${dry}`);
  assert.ok(wet < dry / 20, `wet peak ${wet} against dry ${dry}`);
  const studio = await page.evaluate(() => ({
    active: Lumivaro.studio.active,
    button: document.getElementById('studioPower').textContent,
    live: Lumivaro.studio.stream.getAudioTracks().map((t) => t.readyState),
  }));
  assert.deepEqual(studio, { active: true, button: 'Pysäytä sisääntulo', live: ['live'] });
});

test('limits at the end of a take: 127 instruments, 256 clips, nothing captured; the limit callback finishes a take', async () => {
  // With every instrument slot taken the take still becomes sample and clip.
  await fresh({ instruments: 127 });
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.state.ii = 5;
  });
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  await page.waitForTimeout(400);
  // What the recorder calls when the take reaches its maximum length.
  await page.evaluate(() => Lumivaro.recorder.onLimit());
  await page.waitForFunction(() => !Lumivaro.recorder.recording && Lumivaro.project.clips.length === 1);
  let got = await contents();
  assert.deepEqual([got.samples.length, got.clips.length, got.instruments, got.ii], [1, 1, 128, 5]);
  assert.equal((await statusLine()).text, ADDED);

  // 256 clips: the project (library included) is as before, and the take
  // is not thrown away but saved as a WAV file.
  await fresh({ samples: 1, clips: 256 });
  const before = { ...(await contents()), undo: await undoSteps() };
  const [file] = await Promise.all([page.waitForEvent('download'), take(400)]);
  assert.equal((await statusLine()).text, 'Ottoa ei voitu lisätä projektiin (Äänileikeraja täyttyy). Se tallennettiin tiedostoksi Otto 257.wav.');
  assert.equal(file.suggestedFilename(), 'Otto 257.wav');
  const wav = Buffer.concat(await (await file.createReadStream()).toArray());
  assert.equal(wav.toString('latin1', 8, 12), 'WAVE');
  assert.ok(wav.length > 44 + 0.3 * 44100 * 2, `${wav.length} bytes`);
  assert.deepEqual({ ...(await contents()), undo: await undoSteps() }, before);
  assert.equal(await page.evaluate(() => Lumivaro.recorder.recording), false);

  // A take whose audio never reached the page: nothing is added and the
  // take's status stays. Racing the audio thread to stop before its first
  // chunk fails on a loaded machine, so the chunks are held back instead.
  await fresh();
  const empty = await page.evaluate(async () => {
    const R = await import('/app/recording.js');
    const rec = Lumivaro.recorder;
    rec.receive = function (node, msg) {
      if (msg && msg.type === 'pcm') return undefined;
      return Object.getPrototypeOf(this).receive.call(this, node, msg);
    };
    try {
      await R.toggleRecording();
      const frames = rec.frames;
      await R.finishRecording();
      return { frames, status: document.getElementById('status').textContent };
    } finally {
      delete rec.receive;
    }
  });
  assert.equal(empty.frames, 0);
  assert.equal(empty.status, 'Äänitys käynnissä · kuiva sisääntulo tallennetaan.');
  got = await contents();
  assert.deepEqual([got.samples.length, got.clips.length, await undoSteps()], [0, 0, 0]);
});

test('the audio limit: a take starts only with room, shows the time left, stops at the limit and is kept', async () => {
  // Fills the project's 128 MiB of audio up to `room` seconds of stereo at the context's rate.
  const fillTo = (room) => page.evaluate(async (room) => {
    const { sampleRate } = await Lumivaro.engine.init();
    const p = Lumivaro.project;
    const block = new Float32Array(4 * 1024 * 1024);
    for (let k = 0; k < 7; k++) p.samples.push({ id: 'iso' + k, name: 'iso', rate: 48000, channels: [block] });
    const left = 4 * 1024 * 1024 - Math.ceil(room * sampleRate * 2);
    p.samples.push({ id: 'loppu', name: 'loppu', rate: 48000, channels: [new Float32Array(left)] });
    return sampleRate;
  }, room);

  await fresh();
  await fillTo(0.5);
  await page.click('#recordAudio');
  assert.equal((await statusLine()).text, 'Projektin äänidatan muistiraja on täynnä: ottoa ei voi aloittaa. Poista näytteitä tai tallenna erillinen projekti.');
  assert.equal(await page.evaluate(() => Lumivaro.recorder.recording), false);

  await fresh();
  const rate = await fillTo(2.5);
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  assert.equal((await statusLine()).text, 'Äänitys käynnissä · kuiva sisääntulo tallennetaan. Äänidatan muistirajaan mahtuu enää 00:02 stereoääntä; otto pysähtyy siihen.');
  // The recorder stops the take itself at the limit.
  await page.waitForFunction(() => !Lumivaro.recorder.recording && Lumivaro.project.clips.length === 1, null, { timeout: 15000 });
  const got = await page.evaluate(() => {
    const p = Lumivaro.project;
    const added = p.samples[p.samples.length - 1];
    let bytes = 0;
    for (const x of p.samples) for (const ch of x.channels) bytes += ch.byteLength;
    return { name: added.name, seconds: added.channels[0].length / added.rate, channels: added.channels.length, bytes };
  });
  assert.equal(got.name, 'Otto 1');
  assert.ok(got.bytes <= 128 * 1024 * 1024, `${got.bytes} bytes`);
  assert.ok(got.seconds >= 2 && got.seconds <= (2.5 * 2) / got.channels, `${got.seconds} s at ${rate} Hz`);
  assert.equal((await statusLine()).text, ADDED);
});

test('a capture device that ends mid-take stops the take, which is kept, with a notice', async () => {
  await fresh();
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  await page.waitForTimeout(400);
  // What the platform does when the device is unplugged: the track ends.
  await page.evaluate(() => window.__streams.at(-1).stream.getAudioTracks()[0].dispatchEvent(new Event('ended')));
  await page.waitForFunction(() => !Lumivaro.recorder.recording && Lumivaro.project.clips.length === 1);
  assert.deepEqual(await statusLine(), { text: ADDED + ' Äänitulo lakkasi lähettämästä ääntä, joten otto lopetettiin.', colour: DANGER });
});

test('clip rows: clamped edits and deletes are one undo step each and stop playback; the add button', async () => {
  await fresh({ samples: 2, clips: 1, rows: 256 });
  const edit = async (selector, value, event = 'change') => {
    await page.evaluate(async () => (await import('/app/shell.js')).togglePlay());
    await page.waitForFunction(() => Lumivaro.engine.running);
    await page.evaluate(({ selector, value, event }) => {
      const input = document.querySelector(selector);
      if (input.type === 'checkbox') input.checked = value;
      else if (value !== null) input.value = value;
      if (event === 'click') input.click();
      else input.dispatchEvent(new Event(event, { bubbles: true }));
    }, { selector, value, event });
    return page.evaluate(() => Lumivaro.engine.running);
  };
  const row = '#clipsList .clip-row:first-child';
  const cases = [
    [`${row} [data-key="beat"]`, '3000', { beat: 2400 }],
    [`${row} [data-key="beat"]`, '-4', { beat: 0 }],
    [`${row} [data-key="beat"]`, '6.25', { beat: 6.25 }],
    [`${row} [data-key="gain"]`, '1.2', { gain: 1.2 }],
    [`${row} [data-key="pan"]`, '-0.4', { pan: -0.4 }],
    [`${row} [data-key="mute"]`, true, { mute: true }],
  ];
  let steps = await undoSteps();
  for (const [selector, value, want] of cases) {
    assert.equal(await edit(selector, value), false, `${selector} stops playback`);
    const [clip] = (await contents()).clips;
    for (const [k, v] of Object.entries(want)) assert.equal(clip[k], v, `${selector} = ${value}`);
    assert.equal(await undoSteps(), ++steps);
  }
  // An out-of-range value written straight into the field is clamped too.
  await page.evaluate(() => {
    const gain = document.querySelector('#clipsList [data-key="gain"]');
    gain.max = '9';
    gain.value = '4';
    gain.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal((await contents()).clips[0].gain, 1.5);
  steps++;

  // Add: the selected instrument's sample, at beat 0.
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.state.ii = 1;
  });
  await page.click('#addClip');
  assert.deepEqual(await statusRefusal(page), { code: 'noSample', colour: DANGER });
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.commit((p) => Object.assign(p.instruments[1], { type: 'sample', sampleId: 's1' }));
  });
  steps++;
  await page.click('#addClip');
  let got = await contents();
  assert.deepEqual(got.clips[1], { sampleId: 's1', beat: 0, gain: 0.7, pan: 0, mute: false });
  assert.equal(await undoSteps(), ++steps);

  // Delete: the clip goes, its sample stays in the library.
  assert.equal(await edit(`${row} [data-key="delete"]`, null, 'click'), false);
  got = await contents();
  assert.deepEqual(got.clips.map((c) => c.sampleId), ['s1']);
  assert.equal(got.samples.length, 2);
  assert.equal(await undoSteps(), steps + 1);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#clipsList .clip-row')].map((r) => r.querySelector('strong').textContent)),
    ['Näyte 1'],
  );
  await page.evaluate(async () => (await import('/app/shell.js')).undoAction());
  assert.equal((await contents()).clips.length, 2);

  await fresh({ samples: 1, clips: 256 });
  await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    shell.commit((p) => Object.assign(p.instruments[1], { type: 'sample', sampleId: 's0' }));
  });
  await page.click('#addClip');
  assert.deepEqual(await statusRefusal(page), { code: 'capacity-clips', colour: DANGER });
  assert.equal((await contents()).clips.length, 256);

  await fresh();
  assert.equal(await page.textContent('#clipsList'), 'Ei äänileikkeitä. Äänitä uusi otto tai lisää näyte.');
});

test('a take recorded through the page sounds at its clip\'s beat when the song is rendered', async () => {
  await fresh();
  await take(1500);
  // Beat 4 at 120 bpm: two seconds into the song.
  await page.fill('#clipsList [data-key="beat"]', '4');
  await page.dispatchEvent('#clipsList [data-key="beat"]', 'change');
  const got = await page.evaluate(async () => {
    const p = Lumivaro.project;
    const take = p.samples[0];
    const { channels, rate } = await Lumivaro.engine.renderWAV();
    // Level envelopes in 20 ms windows: the take's, and the render's from a
    // given second on.
    const envelope = (data, r, from, count) => {
      const n = Math.round(r * 0.02);
      const out = [];
      for (let w = 0; w < count; w++) {
        let sum = 0;
        const at = Math.round(from * r) + w * n;
        for (let i = at; i < at + n; i++) sum += (data[i] || 0) ** 2;
        out.push(Math.sqrt(sum / n));
      }
      return out;
    };
    const windows = Math.floor(take.channels[0].length / take.rate / 0.02);
    const corr = (a, b) => {
      const mean = (x) => x.reduce((s, v) => s + v, 0) / x.length;
      const ma = mean(a);
      const mb = mean(b);
      let ab = 0;
      let aa = 0;
      let bb = 0;
      for (let i = 0; i < a.length; i++) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) ** 2;
        bb += (b[i] - mb) ** 2;
      }
      return ab / Math.sqrt(aa * bb);
    };
    const want = envelope(take.channels[0], take.rate, 0, windows);
    let before = 0;
    for (let i = 0; i < Math.round(1.99 * rate); i++) before = Math.max(before, Math.abs(channels[0][i]));
    return {
      beat: p.clips[0].beat,
      before,
      during: Math.max(...envelope(channels[0], rate, 2, windows)),
      atBeat: corr(want, envelope(channels[0], rate, 2, windows)),
      early: corr(want, envelope(channels[0], rate, 2.25, windows)),
    };
  });
  assert.equal(got.beat, 4);
  assert.ok(got.before < 1e-6, `level ${got.before} before the clip`);
  assert.ok(got.during > 0.01, `level ${got.during} under the clip`);
  assert.ok(got.atBeat > 0.9, `envelope correlation ${got.atBeat} at beat 4`);
  assert.ok(got.atBeat > got.early + 0.05, `correlation ${got.atBeat} at the beat, ${got.early} a quarter second off`);
});

test('leaving the page while a take runs asks first', async () => {
  await fresh();
  const unloadCancelled = () => page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(await unloadCancelled(), false);
  await page.click('#recordAudio');
  await page.waitForFunction(() => Lumivaro.recorder.recording);
  assert.equal(await unloadCancelled(), true);
  // The real question of the browser, answered "stay".
  const dialog = new Promise((resolve) => page.once('dialog', async (d) => {
    await d.dismiss();
    resolve(d.type());
  }));
  await page.close({ runBeforeUnload: true });
  assert.equal(await dialog, 'beforeunload');
  assert.equal(page.isClosed(), false);
  await page.click('#recordAudio');
  await page.waitForFunction(() => !Lumivaro.recorder.recording);
  assert.equal((await contents()).clips.length, 1);
});

test('studio: effect inputs feed the chain and their labels, reset, monitor switches, power and diagnostics', async () => {
  await fresh({ view: 'studio' });
  const set = (id, value) => page.evaluate(({ id, value }) => {
    const input = document.getElementById(id);
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, { id, value });
  const labels = () => page.evaluate(() => ['fxDrive', 'fxDelayFeedback', 'fxDelayMix', 'fxReverbRoom', 'fxReverbMix']
    .map((id) => document.getElementById(id + 'Value').textContent));
  const defaults = await page.evaluate(async () => ({ ...(await import('/audio.js')).STUDIO_DEFAULTS }));

  assert.deepEqual(await labels(), ['0 %', '24 %', '0 %', '45 %', '0 %']);
  assert.deepEqual(await page.evaluate(() => Lumivaro.studioParams()), defaults);
  // Stored while the chain is off.
  await set('fxDrive', '0.37');
  await set('fxDelayFeedback', '0.5');
  await set('fxReverbRoom', '0.9');
  await set('fxCompRatio', '12');
  assert.deepEqual(await labels(), ['37 %', '50 %', '0 %', '90 %', '0 %']);
  const changed = { ...defaults, drive: 0.37, delayFeedback: 0.5, reverbRoom: 0.9, compRatio: 12 };
  assert.deepEqual(await page.evaluate(() => Lumivaro.studio.params), changed);
  assert.deepEqual(await page.evaluate(() => Lumivaro.studioParams()), changed);

  // Power on: the stored values reach the running chain, the monitor box too.
  await page.check('#studioMonitor');
  await page.click('#studioPower');
  await page.waitForFunction(() => Lumivaro.studio.active);
  // The meter follows the chain's output once the device delivers sound.
  await page.waitForFunction(() => document.getElementById('studioMeter').value > 0, null, { timeout: 5000 });
  const on = await page.evaluate(() => {
    const st = Lumivaro.studio;
    const button = document.getElementById('studioPower');
    return {
      text: button.textContent,
      active: button.classList.contains('active'),
      status: document.getElementById('status').textContent,
      ratio: st.nodes.comp.ratio.value,
      monitor: st.monitor,
    };
  });
  assert.equal(on.text, 'Pysäytä sisääntulo');
  assert.equal(on.active, true);
  assert.equal(on.status, 'Studio-sisääntulo aktiivinen. Käytä monitoroinnissa kuulokkeita.');
  assert.ok(Math.abs(on.ratio - 12) < 0.5, `ratio ${on.ratio}`);
  assert.equal(on.monitor, true);
  await page.uncheck('#studioMonitor');
  await page.evaluate(() => Lumivaro.switchView('recording'));
  await page.check('#monitorInput');
  assert.deepEqual(await page.evaluate(() => [Lumivaro.studio.monitor, Lumivaro.recorder.monitor]), [false, true]);
  await page.uncheck('#monitorInput');
  await page.evaluate(() => Lumivaro.switchView('studio'));

  // The diagnostics on the shell's timer, from the live context and device.
  await page.waitForTimeout(250);
  const diag = await page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const ctx = Lumivaro.engine.ctx;
    return {
      rate: text('studioSampleRate'),
      base: text('studioBaseLatency'),
      scheduler: text('studioScheduler'),
      input: text('studioInputName'),
      want: {
        rate: `${ctx.sampleRate} Hz`,
        base: `${(ctx.baseLatency * 1000).toFixed(1)} ms`,
        scheduler: `${Math.round(Lumivaro.engine.lookahead * 1000)} ms etu · ${Lumivaro.engine.underruns} alivuotoa`,
        input: Lumivaro.studio.stream.getAudioTracks()[0].label,
      },
    };
  });
  const { want, ...shown } = diag;
  assert.deepEqual(shown, want);
  assert.ok(want.input.length > 0);

  // Reset: inputs, labels and the running chain back to the defaults.
  await page.click('#fxReset');
  assert.deepEqual(await labels(), ['0 %', '24 %', '0 %', '45 %', '0 %']);
  assert.deepEqual(await page.evaluate(() => Lumivaro.studio.params), defaults);
  assert.deepEqual(await page.evaluate(() => Lumivaro.studioParams()), defaults);

  await page.click('#studioPower');
  await page.waitForFunction(() => !Lumivaro.studio.active);
  await page.waitForTimeout(250);
  const off = await page.evaluate(() => ({
    text: document.getElementById('studioPower').textContent,
    active: document.getElementById('studioPower').classList.contains('active'),
    meter: document.getElementById('studioMeter').value,
    input: document.getElementById('studioInputName').textContent,
    status: document.getElementById('status').textContent,
  }));
  assert.deepEqual(off, { text: 'Käynnistä sisääntulo', active: false, meter: 0, input: '–', status: 'Studio-sisääntulo pysäytetty.' });
});

test('diagnostic texts: known, missing and non-finite values', async () => {
  const rows = await page.evaluate(async () => {
    const { diagnosticTexts } = await import('/app/studio.js');
    return [
      diagnosticTexts({ sampleRate: 48000, baseLatency: 0.01, outputLatency: undefined, lookahead: 0.55, underruns: 0 }, ''),
      diagnosticTexts({ sampleRate: 44100, baseLatency: NaN, outputLatency: 0.0254, lookahead: 0.9004, underruns: 3 }, 'USB Audio'),
      diagnosticTexts(null, ''),
    ];
  });
  assert.deepEqual(rows, [
    { studioSampleRate: '48000 Hz', studioBaseLatency: '10.0 ms', studioOutputLatency: '–', studioScheduler: '550 ms etu · 0 alivuotoa', studioInputName: '–' },
    { studioSampleRate: '44100 Hz', studioBaseLatency: '–', studioOutputLatency: '25.4 ms', studioScheduler: '900 ms etu · 3 alivuotoa', studioInputName: 'USB Audio' },
    { studioSampleRate: '–', studioBaseLatency: '–', studioOutputLatency: '–', studioScheduler: '–', studioInputName: '–' },
  ]);
});
