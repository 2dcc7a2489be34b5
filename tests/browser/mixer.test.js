// The mixer view driven like a user: cards, toggles and return sliders on the
// real page, the sound measured at the live context's master analyser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

// Three sine channels that play steadily, one pitch each, so the master
// output tells which channels are heard: A4, E5 and A5.
const PITCHES = [69, 76, 81];
const FREQS = PITCHES.map((n) => 440 * 2 ** ((n - 69) / 12));

let s;
let page;
before(async () => {
  s = await launch();
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

// A new project on the mixer view: `channels` tracks; with `tones` the first
// three play their sine pitch in a loop of 16 rows (a note every 4 rows).
async function fresh({ channels = 8, tones = false } = {}) {
  await page.evaluate(async (o) => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    shell.stopAll();
    const p = M.emptyProject();
    while (p.channels.length < o.channels) M.addChannel(p);
    p.patterns = [M.pattern(16, p.channels.length, 'A')];
    if (o.tones) {
      // Instrument 3 is the sine synth; full sustain keeps each note level.
      p.instruments[3].sustain = 1;
      for (let r = 0; r < 16; r += 4) o.pitches.forEach((n, c) => { p.patterns[0].cells[r][c] = { n, i: 3, d: 4 }; });
    }
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('mixer');
    shell.status('');
  }, { channels, tones, pitches: PITCHES });
}

async function playLoop() {
  await page.selectOption('#playMode', 'pattern');
  await page.check('#loop');
  await page.click('#play');
  await page.waitForFunction(() => window.Lumivaro.engine.running);
  // Every pitch sounds before anything is measured.
  await page.waitForFunction(() => window.__levels().every((v) => v > 0.02), null, { timeout: 5000, polling: 20 });
}

// Installs `__levels()`: the amplitude of each test pitch in the master
// meter's latest window (Hann-windowed Goertzel), read from the real
// output of the live context.
async function installMeter() {
  await page.evaluate((freqs) => {
    const buf = new Float32Array(1024);
    const hann = buf.map((_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (buf.length - 1)));
    const norm = hann.reduce((a, b) => a + b, 0) / 2;
    window.__levels = () => {
      const engine = window.Lumivaro.engine;
      engine.meterLevel(buf);
      return freqs.map((f) => {
        const w = (2 * Math.PI * f) / engine.ctx.sampleRate;
        let re = 0;
        let im = 0;
        for (let i = 0; i < buf.length; i++) {
          re += buf[i] * hann[i] * Math.cos(w * i);
          im -= buf[i] * hann[i] * Math.sin(w * i);
        }
        return Math.hypot(re, im) / norm;
      });
    };
  }, FREQS);
}

// The loudest level of each pitch over `ms` milliseconds.
const levelsOver = (ms) => page.evaluate(async (ms) => {
  const peak = [0, 0, 0];
  const end = performance.now() + ms;
  while (performance.now() < end) {
    window.__levels().forEach((v, k) => { peak[k] = Math.max(peak[k], v); });
    await new Promise((r) => setTimeout(r, 10));
  }
  return peak;
}, ms);

const sel = (ch, inner) => `#mixerGrid .mixer-card[data-channel="${ch}"] ${inner}`;
const undoSteps = () => page.evaluate(async () => (await import('/app/shell.js')).state.undo.length);
const mixState = () => page.evaluate(() => window.Lumivaro.project.channels.slice(0, 3).map((c) => [c.mute, c.solo]));
const pressed = () => page.evaluate(() => [...document.querySelectorAll('#mixerGrid .mixer-card')].slice(0, 3).map((c) =>
  ['mute', 'solo'].map((k) => {
    const b = c.querySelector(`[data-toggle="${k}"]`);
    return b.getAttribute('aria-pressed') === 'true' && b.classList.contains('active');
  })));

test('solo, mute and clearing them during playback, measured at the master output', async () => {
  await fresh({ tones: true });
  await installMeter();
  await playLoop();
  const base = await levelsOver(200);

  // Solo on channel 2: the other two fall silent within a few hundredths of
  // a second on the audio clock, and playback goes on.
  const solo = await page.evaluate(async ([sel, base]) => {
    const ctx = window.Lumivaro.engine.ctx;
    const t0 = ctx.currentTime;
    document.querySelector(sel).click();
    for (;;) {
      const v = window.__levels();
      if (v[0] < 0.05 * base[0] && v[2] < 0.05 * base[2]) return { elapsed: ctx.currentTime - t0, running: window.Lumivaro.engine.running };
      if (ctx.currentTime - t0 > 1) return { elapsed: Infinity };
      await new Promise((r) => setTimeout(r, 2));
    }
  }, [sel(1, '[data-toggle="solo"]'), base]);
  assert.ok(solo.elapsed < 0.1, `others silent after ${solo.elapsed} s`);
  assert.equal(solo.running, true);
  let now = await levelsOver(150);
  assert.ok(now[1] > 0.5 * base[1], `soloed channel still heard: ${now[1]} of ${base[1]}`);

  // Mute on the soloed channel wins: nothing is heard.
  await page.click(sel(1, '[data-toggle="mute"]'));
  await page.click(sel(2, '[data-toggle="mute"]'));
  await page.waitForTimeout(100);
  now = await levelsOver(200);
  now.forEach((v, k) => assert.ok(v < 0.05 * base[k], `channel ${k + 1} silent under mute and solo: ${v}`));
  assert.deepEqual(await mixState(), [[false, false], [true, true], [true, false]]);
  assert.deepEqual(await pressed(), [[false, false], [true, true], [true, false]]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#mixerGrid .mixer-card')].slice(0, 4).map((c) => c.classList.contains('silent'))), [true, true, true, true]);

  // One button clears every mute and solo in one undo step; all are heard
  // again from their next note (a silenced channel starts no voices).
  // Rows inside the look-ahead were passed over while the channels were
  // silenced, so the next note may be a second away. The level alone is no
  // sign of it: the release tail of the last note, rising with the strip
  // gain, can pass the mark for a moment and fade during the measurement.
  // So first wait until every channel has begun a note made after the click:
  // the row playing now lies a whole note period (4 rows of 0.125 s) beyond
  // the window that was already scheduled at the click. A row reported
  // before a loop wrap but read with the new pass's start lies in the
  // future, and is passed over.
  const steps = await undoSteps();
  const clickedAt = await page.evaluate(() => window.Lumivaro.engine.ctx.currentTime);
  await page.click('#clearMutes');
  assert.equal(await page.textContent('#clearMutes'), 'Poista mykistykset ja soolot');
  assert.equal(await undoSteps(), steps + 1);
  await page.waitForFunction((t) => {
    const e = window.Lumivaro.engine;
    const row = e.currentPosition;
    const at = row ? e.passStart + row.t : -Infinity;
    return at <= e.currentTime && at > t + e.lookahead + 0.5;
  }, clickedAt, { timeout: 3000, polling: 20 });
  await page.waitForFunction((b) => window.__levels().every((v, k) => v > 0.5 * b[k]), base, { timeout: 3000, polling: 20 });
  now = await levelsOver(200);
  now.forEach((v, k) => assert.ok(v > 0.5 * base[k], `channel ${k + 1} heard again: ${v} of ${base[k]}`));
  assert.deepEqual(await mixState(), [[false, false], [false, false], [false, false]]);
  assert.deepEqual(await pressed(), [[false, false], [false, false], [false, false]]);

  // A single undo brings back all three toggles, on the cards too.
  await page.click('#undo');
  assert.deepEqual(await mixState(), [[false, false], [true, true], [true, false]]);
  assert.deepEqual(await pressed(), [[false, false], [true, true], [true, false]]);
});

test('an output switched to MIDI with no MIDI output makes the channel silent', async () => {
  await fresh({ tones: true });
  await installMeter();
  await playLoop();
  const base = await levelsOver(200);
  assert.equal(await page.evaluate(() => window.Lumivaro.engine.output), null);
  await page.selectOption(sel(0, '[data-key="route"]'), 'midi');
  assert.equal(await page.evaluate(() => window.Lumivaro.project.channels[0].route), 'midi');
  assert.equal(await page.inputValue(sel(0, '[data-key="route"]')), 'midi');
  // The note already sounding ends at its length; no new one starts.
  await page.waitForFunction((b) => window.__levels()[0] < 0.05 * b, base[0], { timeout: 4000, polling: 20 });
  const now = await levelsOver(600);
  assert.ok(now[0] < 0.05 * base[0], `MIDI-routed channel silent: ${now[0]}`);
  assert.ok(now[1] > 0.5 * base[1] && now[2] > 0.5 * base[2], `other channels still heard: ${now}`);
  assert.equal(await page.evaluate(() => window.Lumivaro.engine.running), true);
  await page.click('#stop');
});

// Writes a card field as a user would leave it: the value, then a change
// event; the cards are redrawn once focus has settled.
async function enter(ch, key, value) {
  await page.evaluate(async ([selector, value]) => {
    const input = document.querySelector(selector);
    input.value = value;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
  }, [sel(ch, `[data-key="${key}"]`), value]);
}

test('card fields: each entry is one clamped commit shown back from the project, undone field by field', async () => {
  await fresh();
  const long = 'Ä'.repeat(100);
  // [channel, field, typed, stored, shown afterwards]
  const cases = [
    [0, 'cutoff', '25000', 20000, '20000'],
    [1, 'cutoff', '', 80, '80'],
    [1, 'cutoff', '440', 440, '440'],
    [2, 'midiChannel', '16', 15, '16'],
    [3, 'midiChannel', '0', 0, '1'],
    [4, 'midiChannel', '', 0, '1'],
    [5, 'midiChannel', '9.5', 8.5, '9.5'],
    [0, 'program', '200', 127, '127'],
    [1, 'program', '', 0, '0'],
    [2, 'program', '-5', 0, '0'],
    [3, 'gain', '1.23', 1.23, '1.23'],
    [4, 'pan', '-0.4', -0.4, '-0.4'],
    [5, 'send', '0.8', 0.8, '0.8'],
    [6, 'name', long, 'Ä'.repeat(80), 'Ä'.repeat(80)],
    [7, 'name', 'Basso <b>', 'Basso <b>', 'Basso <b>'],
  ];
  const before = await page.evaluate(() => structuredClone(window.Lumivaro.project.channels));
  const steps = await undoSteps();
  for (const [i, [ch, key, typed, stored, shown]] of cases.entries()) {
    await enter(ch, key, typed);
    const label = `${key} ${JSON.stringify(typed)} on channel ${ch + 1}`;
    assert.equal(await page.evaluate(([c, k]) => window.Lumivaro.project.channels[c][k], [ch, key]), stored, label);
    assert.equal(await undoSteps(), steps + i + 1, label);
    assert.equal(await page.inputValue(sel(ch, `[data-key="${key}"]`)), shown, label);
  }
  assert.equal(await page.textContent('#status'), '');
  // Names reach the page as text only.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#mixerGrid b').length), 0);

  // Undoing every step puts back every field, and the cards show it.
  for (let k = 0; k < cases.length; k++) await page.click('#undo');
  assert.deepEqual(await page.evaluate(() => window.Lumivaro.project.channels), before);
  const shownNow = await page.evaluate(() => [...document.querySelectorAll('#mixerGrid .mixer-card')].map((c) =>
    ['name', 'gain', 'cutoff', 'midiChannel', 'program', 'route'].map((k) => c.querySelector(`[data-key="${k}"]`).value)));
  assert.deepEqual(shownNow, before.map((c) => [c.name, String(c.gain), String(c.cutoff), String(c.midiChannel + 1), String(c.program), 'audio']));
});

test('the strip filter follows the entered cutoff, never above 0.47 of the context rate', async () => {
  await fresh();
  await enter(0, 'cutoff', '25000');
  await enter(1, 'cutoff', '900');
  // The page's project on engines of their own at two rates. A node with no
  // input is not processed, so a constant source feeds each strip.
  const at = (rate) => page.evaluate(async (rate) => {
    const A = await import('/audio.js');
    const project = structuredClone(window.Lumivaro.project);
    const ctx = new OfflineAudioContext(2, rate / 4, rate);
    let deps = null;
    const e = new A.AudioEngine(() => project, null, null, { context: ctx, voices: (d) => new A.Voices((deps = d)) });
    e.buildGraph();
    const strips = [deps.strip(0), deps.strip(1)];
    const dc = ctx.createConstantSource();
    for (const strip of strips) dc.connect(strip.filter);
    dc.start(0);
    await ctx.startRendering();
    return strips.map((strip) => strip.filter.frequency.value);
  }, rate);
  // 20000 Hz lies below the cap at 44100 Hz (20727 Hz) and above it at 22050 Hz.
  for (const [rate, want] of [[44100, [20000, 900]], [22050, [0.47 * 22050, 900]]]) {
    const got = await at(rate);
    got.forEach((f, k) => assert.ok(Math.abs(f - want[k]) < 1, `channel ${k + 1} filter at ${f} Hz at ${rate} Hz, want ${want[k]}`));
  }
});

test('the reverb and delay sliders act while they move and add no undo step', async () => {
  await fresh();
  await page.evaluate(() => window.Lumivaro.engine.init());
  const steps = await undoSteps();
  const edits = await page.evaluate(async () => (await import('/app/shell.js')).state.edits);
  const box = await page.locator('#reverb').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, y, { steps: 4 });
  await page.waitForTimeout(150);
  // Still held: the project, the return gain and the save are already moving.
  const held = await page.evaluate(async () => {
    const shell = await import('/app/shell.js');
    return {
      reverb: window.Lumivaro.project.reverb,
      field: Number(document.getElementById('reverb').value),
      gain: window.Lumivaro.engine.returnLevels().reverb,
      dirty: shell.state.dirty,
      edits: shell.state.edits,
      save: document.getElementById('saveStatus').textContent,
    };
  });
  assert.ok(held.reverb > 0.2 && held.reverb < 0.5, `reverb ${held.reverb}`);
  assert.equal(held.reverb, held.field);
  assert.ok(Math.abs(held.gain - held.reverb) < 0.01, `return gain ${held.gain} for ${held.reverb}`);
  assert.equal(held.dirty, true);
  assert.ok(held.edits > edits);
  assert.equal(held.save, 'Tallennetaan…');
  await page.mouse.move(box.x + box.width - 2, y, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.Lumivaro.project.reverb), 0.7);

  await page.evaluate(() => {
    const d = document.getElementById('delay');
    d.value = '0.3';
    d.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForTimeout(150);
  const after = await page.evaluate(() => ({
    delay: window.Lumivaro.project.delay,
    wet: window.Lumivaro.engine.returnLevels().delay,
  }));
  assert.equal(after.delay, 0.3);
  assert.ok(Math.abs(after.wet - 0.3) < 0.01, `delay return gain ${after.wet}`);
  assert.equal(await undoSteps(), steps);
  // The next full redraw writes the project's levels back into the sliders.
  await page.evaluate(() => window.Lumivaro.renderAll());
  assert.deepEqual(await page.evaluate(() => [document.getElementById('reverb').value, document.getElementById('delay').value]), ['0.7', '0.3']);
});

test('20 channels give 20 cards numbered 01 to 14 in hexadecimal', async () => {
  await page.evaluate(() => window.Lumivaro.switchView('tracker'));
  await fresh({ channels: 20 });
  const cards = await page.evaluate(() => [...document.querySelectorAll('#mixerGrid .mixer-card')].map((c) => [
    c.dataset.channel, c.querySelector('.mixer-number').textContent, c.querySelector('[data-key="name"]').value,
  ]));
  assert.equal(cards.length, 20);
  assert.deepEqual(cards.map((c) => c[1]), ['01', '02', '03', '04', '05', '06', '07', '08', '09', '0A', '0B', '0C', '0D', '0E', '0F', '10', '11', '12', '13', '14']);
  assert.deepEqual(cards.map((c) => c[0]), cards.map((_, i) => String(i)));
  assert.equal(cards[19][2], 'Raita 20');
  // A field of card 20 reaches channel 20.
  await page.click(sel(19, '[data-toggle="solo"]'));
  assert.deepEqual(await page.evaluate(() => window.Lumivaro.project.channels.map((c) => c.solo).lastIndexOf(true)), 19);
  assert.equal(await page.getAttribute(sel(19, '[data-toggle="solo"]'), 'aria-pressed'), 'true');
});

test('Tab out of a field commits it and moves on to the next field of the rebuilt card', async () => {
  await fresh();
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return [a.closest('.mixer-card')?.dataset.channel, a.dataset.key || a.dataset.toggle || a.tagName];
  });
  await page.fill(sel(2, '[data-key="name"]'), 'Laulu');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => window.Lumivaro.project.channels[2].name === 'Laulu');
  await page.waitForTimeout(50);
  assert.deepEqual(await focused(), ['2', 'gain']);
  // The toggle keeps focus through its own redraw.
  await page.click(sel(3, '[data-toggle="solo"]'));
  assert.equal(await page.evaluate(() => window.Lumivaro.project.channels[3].solo), true);
  assert.deepEqual(await focused(), ['3', 'solo']);
});

test('channel meters read the post-fader level of a steady tone in dB; stopped, they fall silent and poll nothing', async () => {
  // One long sine note on channels 1 and 2 at full sustain and volume: the
  // voice peaks at 0.32 (the voice level), times each channel's fader.
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    shell.stopAll();
    const p = M.emptyProject();
    p.patterns = [M.pattern(32, p.channels.length, 'A')];
    Object.assign(p.instruments[3], { sustain: 1, volume: 1 });
    p.patterns[0].cells[0][0] = { n: 69, i: 3, d: 32 };
    p.patterns[0].cells[0][1] = { n: 69, i: 3, d: 32 };
    p.channels[0].gain = 1;
    p.channels[1].gain = 0.5;
    Lumivaro.replaceProject(p);
    Lumivaro.switchView('mixer');
    // Every poll of the channel levels is counted.
    const engine = Lumivaro.engine;
    window.__polls = 0;
    const read = engine.channelLevels;
    engine.channelLevels = function (...args) {
      window.__polls++;
      return read.apply(this, args);
    };
  });
  const labels = () => page.evaluate(() => [0, 1].map((c) => document.querySelector(`.mixer-card[data-channel="${c}"] input[data-key="gain"]`).closest('label').querySelector('span').textContent));
  assert.deepEqual(await labels(), ['Taso 0,0 dB', 'Taso −6,0 dB']);
  const readouts = () => page.evaluate(() => [...document.querySelectorAll('.mixer-peak')].slice(0, 3).map((o) => o.textContent));
  assert.deepEqual(await readouts(), ['−∞ dB', '−∞ dB', '−∞ dB']);

  await page.selectOption('#playMode', 'pattern');
  await page.uncheck('#loop');
  await page.click('#play');
  await page.waitForFunction(() => Lumivaro.engine.running);
  await page.waitForTimeout(800);
  const holds = await page.evaluate(async () => (await import('/app/shell.js')).provided('meterHolds')());
  const want = [0.32, 0.16];
  want.forEach((w, k) => assert.ok(Math.abs(holds[k] - w) < 0.03 * w, `channel ${k + 1} holds ${holds[k]}, want ${w}`));
  assert.equal(holds[2], 0, 'a silent channel reads nothing');
  const dB = (await readouts()).map((t) => Number(t.replace('−', '-').replace(',', '.').replace(' dB', '')));
  assert.ok(Math.abs(dB[0] - -9.9) <= 0.5 && Math.abs(dB[1] - -15.9) <= 0.5, `readouts ${dB}`);

  // The level slider's readout follows the drag before the release commits it.
  await page.evaluate(() => {
    const input = document.querySelector('.mixer-card[data-channel="1"] input[data-key="gain"]');
    input.value = '1.5';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal((await labels())[1], 'Taso 3,5 dB');

  await page.click('#stop');
  await page.waitForFunction(() => [...document.querySelectorAll('.mixer-peak')].slice(0, 2).every((o) => o.textContent === '−∞ dB'), null, { timeout: 2000 });
  const polls = await page.evaluate(() => window.__polls);
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => window.__polls), polls, 'no meter polls while stopped');
  await page.evaluate(() => { delete Lumivaro.engine.channelLevels; });
});
