// The long-task benchmark's actions as one function that runs inside the
// page, so that Chromium and the desktop window (WebKitGTK) do exactly the
// same work: it is handed to Chromium's page.evaluate and, as source text,
// to the window's bench host. It uses nothing outside its own body.
//
// `inputs`: { module: { name, seconds, base64 } | null }.
// `hooks.row(row)` takes one measured action; `hooks.press(id)` resolves
// once the element was clicked by real input (a live audio context starts
// only from a real gesture in the window).
//
// The stall is measured by a heartbeat of zero-delay timers: the longest
// gap between two beats is the longest time the page thread was held (the
// window's engine has no long-task observer). Where the engine has the
// observer (Chromium), its longest task is given beside it, so the two ways
// can be compared in one run.
export async function pageBench(inputs, hooks) {
  const load = (p) => import(new URL(p, location.href).href);
  const M = await load('/model.js');
  const F = await load('/app/files.js');
  const notation = await load('/app/notation-view.js');
  const app = window.Lumivaro;
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, probe, ms) => {
    const end = performance.now() + ms;
    while (!probe()) {
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}: ${$('status').textContent}`);
      await sleep(20);
    }
  };
  // Replacing the changed project is confirmed, as the user would.
  window.confirm = () => true;

  function watch() {
    const gaps = [];
    let last = performance.now();
    let beating = true;
    let timer = 0;
    const beat = () => {
      const now = performance.now();
      gaps.push(now - last);
      last = now;
      if (beating) timer = setTimeout(beat, 0);
    };
    timer = setTimeout(beat, 0);
    const tasks = [];
    let observer = null;
    if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
      observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
      observer.observe({ type: 'longtask' });
    }
    const t0 = performance.now();
    return () => {
      beating = false;
      clearTimeout(timer);
      gaps.push(performance.now() - last);
      const summary = (xs) => ({ longest: Math.max(0, ...xs), over: xs.filter((d) => d > 50).length });
      let seen = null;
      if (observer) {
        for (const e of observer.takeRecords()) tasks.push(e.duration);
        observer.disconnect();
        seen = summary(tasks);
      }
      return { ...summary(gaps), observer: seen, ms: performance.now() - t0 };
    };
  }
  // Runs `act` (resolving when the action is done) under the watch, and lets
  // the page settle a little so that the action's last task is seen.
  const SETTLE = 300;
  async function measure(name, act, note = '') {
    const stop = watch();
    await act();
    await sleep(SETTLE);
    const r = stop();
    await hooks.row({ name, ...r, ms: r.ms - SETTLE, note: typeof note === 'function' ? note() : note });
  }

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
  const retitle = (title) => {
    $('songTitle').value = title;
    $('songTitle').dispatchEvent(new Event('change'));
  };

  const saved = () => until('the autosave', () => $('saveStatus').textContent === 'Selainmuistiin tallennettu', 120000);

  await measure('page idle for 1 s (noise floor)', () => sleep(1000));

  {
    const file = new File([denseMIDI(60e6)], 'tiheä.mid');
    // The window's engine hands a file made in memory to its storage process
    // on the first question about it (0.7 s for 60 MB, on the page thread);
    // a file the user picks is there already. Asked before the watch, so
    // that the open is measured as the user meets it.
    if (!file.size) throw new Error('the MIDI file is empty');
    await sleep(300);
    await measure(`open ${(file.size / 1e6).toFixed(0)} MB dense MIDI file`, async () => {
      await F.openFile(file);
      await until('the MIDI open', () => /avattu/.test($('status').textContent), 300000);
    }, () => `${app.project.patterns.length} patterns`);
    // The ordinary autosave that follows the open (no rotation due).
    await measure('autosave after that open', () => saved(), '650 ms wait included');
  }

  // The notation view: 512 notes switched to and drawn, the engraver loaded first.
  {
    const p = M.emptyProject();
    p.transcription = Array.from({ length: 512 }, (_, i) => (i % 4 === 3
      ? { midi: 48 + (i % 7), start: (i - 3) * 0.2, duration: 0.75, velocity: 0.6 }
      : { midi: 64 + ((i * 5) % 17), start: i * 0.2, duration: 0.18 + (i % 3) * 0.07, velocity: 0.8 }));
    app.replaceProject(p);
    await notation.loadEngraver();
  }
  for (let k = 0; k < 3; k++) {
    app.switchView('tracker');
    await sleep(100);
    await measure(`notation view, 512 notes (draw ${k + 1})`, async () => {
      app.switchView('notation');
      await until('the score', () => document.querySelectorAll('#score .abcjs-notehead').length > 400 && !$('score').hasAttribute('data-pending'), 60000);
    });
  }

  // The autosave's rotation of a project with 36 MB of audio: the page's own
  // save after an edit, once the generations are due to move down, and the
  // same save called on the page thread as the page used to make it.
  {
    const p = M.demoProject();
    for (let k = 0; k < 6; k++) {
      const ch = new Float32Array(1500000);
      for (let i = 0; i < ch.length; i++) ch[i] = Math.sin(i / (20 + k)) * 0.5;
      p.samples.push({ id: 'b' + k, name: 'B' + k, rate: 44100, channels: [ch] });
    }
    app.replaceProject(p);
  }
  await saved();
  for (let k = 0; k < 2; k++) {
    const meta = await M.loadLocal('autosave.meta');
    await M.saveLocal({ ...meta, rotatedAt: 0 }, 'autosave.meta');
    await measure(`autosave rotation, 36 MB of audio (${k + 1})`, async () => {
      retitle('Kierto ' + k);
      await sleep(100);
      await saved();
    }, 'the page\'s save after an edit, 650 ms wait included');
  }
  await measure('  the same save on the page thread', async () => {
    const meta = await M.loadLocal('autosave.meta');
    await M.saveAutosave(app.project, { now: meta.rotatedAt + 1e9, expect: meta.saveId });
  });

  // The first undo step after a big song is opened: the song's title
  // changed, a while after the open.
  for (let k = 0; k < 2; k++) {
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
    app.replaceProject(p);
    app.switchView('tracker');
    await sleep(1500);
    await measure(`first undo step, 64 ch × 32 patterns (${k + 1})`, async () => retitle('Nimi ' + k));
  }

  if (inputs.module) {
    const { name, seconds, base64 } = inputs.module;
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    await F.openFile(new File([bytes], name));
    await until('the module', () => app.project.source, 60000);
    app.switchView('recording');
    await sleep(300);
    for (let k = 0; k < 3; k++) {
      await measure(`original player, ${seconds.toFixed(0)} s module (press ${k + 1})`, async () => {
        await hooks.press('playOriginal');
        await until('the original player', () => $('originalProgress').textContent.startsWith('Toistetaan'), 120000);
      });
      $('stopOriginal').click();
      await sleep(300);
    }
  }
}
