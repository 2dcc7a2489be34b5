// lumivaro-smoke: the host exactly as shipped, plus one script that exercises
// the page from inside the real web view and writes what it saw to standard
// output, one line per report:
//
//   SMOKE {"kind":"page",...}        the page, the page-side API, the origin
//   SMOKE {"kind":"audio",...}       the studio chain and the recorder's
//                                    capture in an offline render
//   SMOKE {"kind":"save",...}        the page's project save and storage state
//   SMOKE {"kind":"navigation",...}  after saving two downloads and trying
//                                    to leave the origin
//
// The host test (tests/host/) starts it under Xvfb, reads these lines and
// closes the window. Like the product it takes no arguments and reads no
// environment settings of its own.

#include "smoke_report.h"

namespace {

constexpr const char* kSmokeScript = R"JS((async () => {
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  try {
    // The page's module script publishes lumivaroReady; it may run after
    // this script, so wait for the promise to appear.
    const deadline = Date.now() + 30000;
    while (!window.lumivaroReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
    const page = { href: location.href, origin: location.origin, secure: window.isSecureContext };
    if (!window.lumivaroReady) {
      page.ready = false;
    } else {
      await window.lumivaroReady;
      page.ready = true;
    }
    page.title = document.title;
    page.charset = document.characterSet;
    // The window's page style: generic families for the page's text and for
    // what the tracker last drew on its canvas.
    const root = getComputedStyle(document.documentElement);
    const tracker = document.getElementById('trackerCanvas');
    const fonts = {
      sans: root.getPropertyValue('--sans').trim(),
      mono: root.getPropertyValue('--mono').trim(),
      body: getComputedStyle(document.body).fontFamily,
      canvas: tracker ? tracker.getContext('2d').font : null,
    };
    // What start-up opened: the demo on a first run, the autosaved project
    // (the save step below retitles it) on the next run over the same folder.
    const opened = window.Lumivaro
      ? { title: window.Lumivaro.project.title, status: document.getElementById('status').textContent }
      : null;

    const api = { frozen: Object.isFrozen(host), keys: Object.keys(host) };
    try { window.__LUMIVARO_HOST__ = null; } catch {}
    try { host.invoke = null; } catch {}
    api.survivesOverwrite = window.__LUMIVARO_HOST__ === host && typeof host.invoke === 'function';

    const sent = { zulu: 1, alpha: { yankee: 'ääkköset', bravo: [1, 2.5, null] }, mike: true };
    const echoed = await host.invoke('smoke_echo', sent);
    api.echo = { keys: Object.keys(echoed), innerKeys: Object.keys(echoed.alpha), equal: JSON.stringify(echoed) === JSON.stringify(sent) };

    const rejection = async (promise) => {
      try { return { rejected: false, value: await promise }; }
      catch (error) { return { rejected: true, isError: error instanceof Error, message: failure(error) }; }
    };
    api.unknown = await rejection(host.invoke('no_such_command', {}));
    api.badName = await rejection(host.invoke(''));
    api.cyclicArgs = await rejection((() => { const a = {}; a.self = a; return host.invoke('smoke_echo', a); })());
    const info = await rejection(host.invoke('native_engine_info', {}));
    api.engineInfo = info.rejected ? info : { rejected: false, keys: Object.keys(info.value), value: info.value };
    const probe = await rejection(host.invoke('native_dsp_probe', {}));
    api.dspProbe = probe.rejected ? probe : { rejected: false, keys: Object.keys(probe.value), value: probe.value };
    api.nearMiss = await rejection(host.invoke('native_dsp_probe ', {}));

    const fetched = {};
    for (const path of ['/', '/style.css?v=20261017-piano', '/app.js?v=20261017-piano', '/no/such/file',
                        '/vendor/basic-pitch-model/group1-shard1of1.bin', '/vendor/licenses/basic-pitch.txt',
                        '/vendor/licenses/Apache-2.0.txt']) {
      try {
        const response = await fetch(path);
        const body = await response.arrayBuffer();
        fetched[path] = { status: response.status, type: response.headers.get('content-type'),
                          size: body.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', body)) };
      } catch (error) {
        fetched[path] = { error: failure(error) };
      }
    }

    // A counter in IndexedDB: the test starts the host twice on one data
    // folder and expects the second run to see the first run's write.
    const storage = await new Promise((resolve) => {
      const open = indexedDB.open('lumivaro-smoke', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('runs');
      open.onerror = () => resolve({ error: failure(open.error) });
      open.onsuccess = () => {
        const db = open.result;
        const tx = db.transaction('runs', 'readwrite');
        const store = tx.objectStore('runs');
        const get = store.get('count');
        let count = 0;
        get.onsuccess = () => { count = (get.result || 0) + 1; store.put(count, 'count'); };
        tx.oncomplete = () => { db.close(); resolve({ runs: count }); };
        tx.onerror = () => resolve({ error: failure(tx.error) });
      };
    });

    // The page's own security policy is in force: a script written into the
    // page is refused.
    const policy = { violations: [] };
    document.addEventListener('securitypolicyviolation', (e) => policy.violations.push(e.effectiveDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.__smokeInline = true;';
    document.head.append(inline);
    await new Promise((r) => setTimeout(r, 100));
    policy.inlineRan = window.__smokeInline === true;

    // A project file above the worker size opens through the import worker.
    const large = {};
    try {
      const { demoProject, encodeProject } = await import(new URL('/model.js', location.href).href);
      const song = demoProject();
      song.samples.push({ id: 'iso', name: 'Iso', rate: 44100, channels: [new Float32Array(1500000).fill(0.25)] });
      large.opened = await window.Lumivaro.openFile(new File([encodeProject(song)], 'iso.lumivaro'));
      large.frames = window.Lumivaro.project.samples.map((x) => x.channels[0].length);
      large.status = document.getElementById('status').textContent;
    } catch (error) {
      large.error = failure(error);
    }

    await report('page', { page, api, fetched, storage, opened, policy, large, fonts });
  } catch (error) {
    await report('page', { error: failure(error) });
  }

  // The audio-thread processors in this engine (no SharedArrayBuffer here):
  // the studio chain from a prepared tone in an offline render, with the
  // recorder's capture processor on its wet tap, through the page's own
  // modules; then whether a microphone can be opened at all.
  try {
    const A = await import(new URL('/audio.js', location.href).href);
    const M = await import(new URL('/model.js', location.href).href);
    const audio = {
      audioWorklet: typeof AudioWorkletNode === 'function',
      sharedArrayBuffer: typeof SharedArrayBuffer === 'function',
    };
    const rate = 48000;
    const ctx = new OfflineAudioContext(2, rate / 2, rate);
    const engine = new A.AudioEngine(() => M.emptyProject(), null, null, { context: ctx });
    const tone = ctx.createBuffer(1, rate / 2, rate);
    const data = tone.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = 0.3 * Math.sin((2 * Math.PI * 440 * i) / rate);
    const source = new AudioBufferSourceNode(ctx, { buffer: tone });
    source.start();
    const studio = new A.StudioInput(engine);
    studio.setParams({ drive: 1 });
    studio.setMonitor(true);
    await studio.startFrom(source);
    const recorder = new A.AudioRecorder(engine);
    await recorder.start('', 180, studio.getTap('wet'));
    await new Promise((r) => setTimeout(r, 100));
    const out = await ctx.startRendering();
    const take = await recorder.stop();
    const peak = (a) => a.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    const rms = (a) => Math.sqrt(a.reduce((m, v) => m + v * v, 0) / Math.max(1, a.length));
    const left = out.getChannelData(0);
    audio.render = { peak: peak(left), crest: peak(left.subarray(4800)) / rms(left.subarray(4800)),
                     sidesEqual: left.every((v, i) => v === out.getChannelData(1)[i]) };
    audio.take = { channels: take.channels.length, frames: take.channels[0].length, peak: peak(take.channels[0]) };
    await studio.stop();
    audio.microphone = await new Promise((resolve) => {
      setTimeout(() => resolve('no answer in 5 s'), 5000);
      navigator.mediaDevices.getUserMedia({ audio: true }).then((stream) => {
        stream.getTracks().forEach((t) => t.stop());
        resolve('opened');
      }, (error) => resolve(error.name));
    });
    await report('audio', audio);
  } catch (error) {
    await report('audio', { error: failure(error) });
  }

  // Saving twice under one name, as the page's download helper does: both
  // files must arrive in the downloads folder, the second under a new name.
  for (const n of [1, 2]) {
    const url = URL.createObjectURL(new Blob([`Lumivaro ${n} ääkköset\n`], { type: 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = 'smoke-save.txt';
    document.body.append(a);
    a.click();
    a.remove();
    await new Promise((r) => setTimeout(r, 500));
  }

  // The page's own project save: it counts only once the host has the file
  // on disk, so a downloads folder that cannot be written leaves the project
  // marked changed and says why.
  try {
    // A user script has no module base of its own: name the modules in full.
    const S = await import(new URL('/app/shell.js', location.href).href);
    const F = await import(new URL('/app/files.js', location.href).href);
    S.change((p) => { p.title = 'Savutesti'; });
    let error = null;
    try { await F.saveProject(); } catch (e) { error = failure(e); }
    const storage = await host.invoke('storage_status', {});
    // The retitled project also reaches the autosave, read back, before the
    // window closes.
    const autosave = () => document.getElementById('saveStatus').textContent;
    for (let waited = 0; autosave() === 'Tallennetaan…' && waited < 10000; waited += 50) await new Promise((r) => setTimeout(r, 50));
    await report('save', { autosave: autosave(), dirty: S.state.dirty, error, status: document.getElementById('status').textContent, storage });
  } catch (error) {
    await report('save', { error: failure(error) });
  }

  // Leaving the origin must be refused: if it were not, the page would
  // unload and the second report would never come.
  const before = location.href;
  let opened = null;
  try { opened = window.open('https://example.com/', '_blank'); } catch {}
  try { location.href = 'https://example.com/'; } catch {}
  await new Promise((r) => setTimeout(r, 1500));
  await report('navigation', { before, after: location.href, openedWindow: opened !== null });
})();
)JS";

}  // namespace

int main() { return lumivaro::app::run_smoke(kSmokeScript); }
