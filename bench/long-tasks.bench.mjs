// How long the page thread is held while the user waits for the heavier
// actions, read from the long-task observer in Chromium: for each action the
// longest task, the number of tasks over 50 ms and the action's own time.
//   - opening a dense MIDI file of about 60 MB (made here, byte by byte)
//   - the notation view drawing 512 notes (table page and score)
//   - the original player's press of play with the longest real module
//     (at most 600 s) from ../shared/data
//   - the autosave's generation rotation of a project with 36 MB of audio
//   - the first undo step after opening a big song (64 channels × 32 patterns)
// Comparison point in the same run: the same observer while the page does
// nothing for a second (this machine's noise floor). Aim: no task over 50 ms.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, DATA } from '../tests/browser/harness.js';
import { longestModule } from './longest-module.mjs';

const MB = 1e6;

// A format-1 file with one track of back-to-back chords on 16 channels,
// written with running status: about 60 MB, some 7.5 million notes.
function denseMIDI(targetBytes) {
  const chunk = [];
  const notes = 4;
  for (let ch = 0; ch < 16; ch++) {
    for (let k = 0; k < notes; k++) chunk.push(k ? 0 : 24, 0x90 | ch, 36 + ((ch * 5 + k * 7) % 60), 90);
    for (let k = 0; k < notes; k++) chunk.push(k ? 0 : 24, 0x80 | ch, 36 + ((ch * 5 + k * 7) % 60), 0);
  }
  const pattern = Uint8Array.from(chunk);
  const repeats = Math.floor((targetBytes - 30) / pattern.length);
  const trackLength = repeats * pattern.length + 4;
  const out = new Uint8Array(22 + trackLength);
  out.set([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 0x4d, 0x54, 0x72, 0x6b]);
  out.set([(trackLength >>> 24) & 0xff, (trackLength >> 16) & 0xff, (trackLength >> 8) & 0xff, trackLength & 0xff], 18);
  for (let k = 0; k < repeats; k++) out.set(pattern, 22 + k * pattern.length);
  out.set([0x00, 0xff, 0x2f, 0x00], out.length - 4);
  return out;
}

// Installed in the page before an action; `window.__tasks()` ends the watch.
function watch() {
  const tasks = [];
  const obs = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push(e.duration);
  });
  obs.observe({ type: 'longtask' });
  const t0 = performance.now();
  window.__tasks = () => {
    // Entries still queued for the observer are taken too.
    for (const e of obs.takeRecords()) tasks.push(e.duration);
    obs.disconnect();
    return { tasks, ms: performance.now() - t0 };
  };
}

// Runs `act` (which resolves when the action is done) under the watch and
// lets the page settle a little so that the action's last task is seen.
async function measured(page, act) {
  await page.evaluate(watch);
  await act();
  await page.waitForTimeout(300);
  const { tasks, ms } = await page.evaluate(() => window.__tasks());
  return { longest: Math.max(0, ...tasks), over: tasks.filter((d) => d > 50).length, ms: ms - 300 };
}

const rows = [];
const row = (name, r, note = '') => {
  rows.push([name, r]);
  console.log(`${name.padEnd(44)} longest ${r.longest.toFixed(0).padStart(5)} ms  over 50 ms ${String(r.over).padStart(3)}  total ${r.ms.toFixed(0).padStart(6)} ms${note ? '  ' + note : ''}`);
};

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivaro-long-'));
const midiFile = path.join(tmp, 'tiheä.mid');
fs.writeFileSync(midiFile, denseMIDI(60 * MB));
const s = await launch({ allowErrors: [/.*/] });
try {
  const page = await s.open('/');
  // Replacing the changed project is confirmed, as the user would.
  page.on('dialog', (d) => d.accept());
  await page.evaluate(() => window.lumivaroReady);

  row('page idle for 1 s (noise floor)', await measured(page, () => page.waitForTimeout(1000)));

  const size = fs.statSync(midiFile).size;
  row(`open ${(size / MB).toFixed(0)} MB dense MIDI file`, await measured(page, async () => {
    await page.setInputFiles('#projectFile', midiFile);
    await page.waitForFunction(() => /avattu/.test(document.getElementById('status').textContent), null, { timeout: 300000, polling: 100 });
  }), await page.evaluate(() => `${window.Lumivaro.project.patterns.length} patterns, ${window.Lumivaro.project.transcription.length} notes in the notation view`));

  // The notation view: 512 notes switched to and drawn, the engraver loaded first.
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const view = await import('/app/notation-view.js');
    const p = M.emptyProject();
    p.transcription = Array.from({ length: 512 }, (_, i) => (i % 4 === 3
      ? { midi: 48 + (i % 7), start: (i - 3) * 0.2, duration: 0.75, velocity: 0.6 }
      : { midi: 64 + ((i * 5) % 17), start: i * 0.2, duration: 0.18 + (i % 3) * 0.07, velocity: 0.8 }));
    window.Lumivaro.replaceProject(p);
    await view.loadEngraver();
    window.__notation = view;
  });
  for (let k = 0; k < 3; k++) {
    await page.evaluate(() => window.Lumivaro.switchView('tracker'));
    row(`notation view, 512 notes (draw ${k + 1})`, await measured(page, async () => {
      await page.evaluate(() => window.Lumivaro.switchView('notation'));
      await page.waitForFunction(() => document.querySelectorAll('#score .abcjs-notehead').length > 400 && !document.getElementById('score').hasAttribute('data-pending'), null, { timeout: 60000, polling: 20 });
    }), await page.evaluate(() => `${document.querySelectorAll('#score .abcjs-notehead').length} note heads`));
  }

  // The autosave's rotation of a project with 36 MB of audio: the page's own
  // save after an edit, once the generations are due to move down, and the
  // same save called on the page thread as the page used to make it.
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const p = M.demoProject();
    for (let k = 0; k < 6; k++) {
      const ch = new Float32Array(1500000);
      for (let i = 0; i < ch.length; i++) ch[i] = Math.sin(i / (20 + k)) * 0.5;
      p.samples.push({ id: 'b' + k, name: 'B' + k, rate: 44100, channels: [ch] });
    }
    window.__M = M;
    window.Lumivaro.replaceProject(p);
  });
  const saved = () => page.waitForFunction(() => document.getElementById('saveStatus').textContent === 'Selainmuistiin tallennettu', null, { timeout: 120000, polling: 50 });
  await saved();
  for (let k = 0; k < 2; k++) {
    await page.evaluate(async () => {
      const meta = await window.__M.loadLocal('autosave.meta');
      await window.__M.saveLocal({ ...meta, rotatedAt: 0 }, 'autosave.meta');
    });
    row(`autosave rotation, 36 MB of audio (${k + 1})`, await measured(page, async () => {
      await page.fill('#songTitle', 'Kierto ' + k);
      await page.dispatchEvent('#songTitle', 'change');
      await page.waitForTimeout(100);
      await saved();
    }), 'the page\'s save after an edit, 650 ms wait included');
  }
  row('  the same save on the page thread', await measured(page, () => page.evaluate(async () => {
    const meta = await window.__M.loadLocal('autosave.meta');
    await window.__M.saveAutosave(window.Lumivaro.project, { now: meta.rotatedAt + 1e9, expect: meta.saveId });
  })));

  // The first undo step after a big song is opened: the song's title
  // changed, a while after the open.
  for (let k = 0; k < 2; k++) {
    await page.evaluate(async () => {
      const M = await import('/model.js');
      const p = M.emptyProject();
      while (p.channels.length < 64) M.addChannel(p);
      p.patterns = [];
      p.order = [];
      for (let n = 0; n < 32; n++) {
        const pat = M.pattern(64, 64, 'P' + n);
        for (let r = 0; r < 64; r++) for (let c = 0; c < 64; c++) pat.cells[r][c] = { n: 36 + ((r * 7 + c * 5 + n) % 48), i: 1, v: 40, d: 1 };
        p.patterns.push(pat);
        p.order.push(n);
      }
      window.Lumivaro.replaceProject(p);
      window.Lumivaro.switchView('tracker');
    });
    await page.waitForTimeout(1500);
    row(`first undo step, 64 ch × 32 patterns (${k + 1})`, await measured(page, async () => {
      await page.fill('#songTitle', 'Nimi ' + k);
      await page.dispatchEvent('#songTitle', 'change');
    }));
  }

  const module = longestModule();
  if (module) {
    await page.setInputFiles('#projectFile', module.file);
    await page.waitForFunction(() => window.Lumivaro.project.source);
    await page.evaluate(() => window.Lumivaro.switchView('recording'));
    for (let k = 0; k < 3; k++) {
      row(`original player, ${module.seconds.toFixed(0)} s module (press ${k + 1})`, await measured(page, async () => {
        await page.click('#playOriginal');
        await page.waitForFunction(() => document.getElementById('originalProgress').textContent.startsWith('Toistetaan'), null, { timeout: 120000, polling: 50 });
      }));
      await page.click('#stopOriginal');
    }
  } else {
    console.log(`original player skipped: no real module in ${DATA}`);
  }
  const worst = rows.filter(([name]) => !name.startsWith('page idle')).reduce((m, [, r]) => Math.max(m, r.longest), 0);
  console.log(`longest task of any action: ${worst.toFixed(0)} ms (aim: at most 50 ms)`);
} finally {
  await s.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
