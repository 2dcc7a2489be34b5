// Transcription in WebKitGTK, the desktop window's engine, which has no
// SharedArrayBuffer: WebKitGTK's own browser (shipped with the library) opens
// a check page that holds the workstation page in a frame and runs both
// methods through its controls, then posts what it saw back to this test.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { WEB, cleanEnv, startDisplay, waitFor } from './display.js';
import { mediaType, resolveRequest } from '../../scripts/static-server.mjs';

const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Two tones in stereo at 44100 Hz for the melody (so the page's down-mix and
// rate conversion run in this engine too), a C major triad for the model.
const CHECK_PAGE = `<!doctype html><meta charset="utf-8"><title>check</title>
<iframe id="app" src="/" width="1400" height="900"></iframe>
<script type="module">
const send = (result) => fetch('/__result', { method: 'POST', body: JSON.stringify(result) });
function tones(rate, seconds, parts) {
  const pcm = new Float32Array(Math.round(rate * seconds));
  for (const [hz, from, to] of parts) {
    for (let i = Math.round(from * rate); i < Math.round(to * rate); i++) {
      pcm[i] += 0.2 * Math.sin((2 * Math.PI * hz * i) / rate) + 0.05 * Math.sin((4 * Math.PI * hz * i) / rate);
    }
  }
  return pcm;
}
async function analyse(win, id, mode) {
  const $ = (x) => win.document.getElementById(x);
  $('transcribeSample').value = id;
  $('transcribeMode').value = mode;
  $('transcribeMode').dispatchEvent(new win.Event('change'));
  $('transcribeStatus').textContent = '';
  await win.Lumivaro.analyzeAudio();
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    const text = $('transcribeStatus').textContent;
    if (text && !text.endsWith('…')) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    end: $('transcribeEnd').value,
    note: $('transcribeStatus').textContent,
    status: $('status').textContent,
    notes: win.Lumivaro.project.transcription.map((n) => [n.midi, Math.round(n.start * 100) / 100]),
  };
}
(async () => {
  const frame = document.getElementById('app');
  await new Promise((r) => (frame.contentDocument && frame.contentDocument.readyState === 'complete' ? r() : frame.addEventListener('load', r)));
  const win = frame.contentWindow;
  const result = { sharedArrayBuffer: typeof SharedArrayBuffer, isolated: self.crossOriginIsolated };
  try {
    while (!win.lumivaroReady) await new Promise((r) => setTimeout(r, 25));
    await win.lumivaroReady;
    // The model is loaded here, not through the page's eval, which its
    // security policy refuses; the project is copied into the page's realm.
    const M = await import('/model.js');
    const p = M.emptyProject();
    const melody = tones(44100, 3, [[440, 0.3, 1.3], [523.251, 1.5, 2.5]]);
    p.samples = [
      { id: 'melody', name: 'Melodia', rate: 44100, channels: [melody, melody.slice()] },
      { id: 'chord', name: 'Sointu', rate: 22050, channels: [tones(22050, 3, [[261.63, 0.5, 2.5], [329.63, 0.5, 2.5], [392, 0.5, 2.5]])] },
    ];
    win.Lumivaro.replaceProject(win.structuredClone(p));
    win.Lumivaro.switchView('notation');
    result.mono = await analyse(win, 'melody', 'mono');
    result.poly = await analyse(win, 'chord', 'poly');
  } catch (e) {
    result.error = String((e && e.message) || e);
  }
  await send(result);
})();
</script>`;

let screen;
let server;
let received;
let answered;

before(async () => {
  assert.ok(fs.existsSync(BROWSER), `${BROWSER} is missing (package libwebkit2gtk-4.1-0)`);
  screen = await startDisplay();
  received = new Promise((resolve) => { answered = resolve; });
  server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/__result') {
      let body = '';
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        res.end('ok');
        answered(JSON.parse(body));
      });
      return;
    }
    if (req.url === '/__check.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(CHECK_PAGE);
      return;
    }
    const file = resolveRequest(WEB, req.url);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': mediaType(file), 'Cache-Control': 'no-cache' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
});

after(async () => {
  server?.close();
  await screen?.stop();
});

test('both methods run in WebKitGTK without SharedArrayBuffer, through the page controls', async (t) => {
  const url = `http://127.0.0.1:${server.address().port}/__check.html`;
  const child = spawn(BROWSER, [url], { env: cleanEnv(screen.home, screen.display), stdio: 'ignore' });
  try {
    const result = await waitFor('the check page', () => Promise.race([received, new Promise((r) => setTimeout(r, 100))]), 240000);
    assert.equal(result.error, undefined);
    t.diagnostic(`melody ${JSON.stringify(result.mono.notes)}; polyphonic ${JSON.stringify(result.poly.notes)}`);
    assert.deepEqual([result.sharedArrayBuffer, result.isolated], ['undefined', false]);
    assert.equal(result.mono.end, '3.00');
    assert.deepEqual(result.mono.notes.map((n) => n[0]), [69, 72]);
    assert.equal(result.mono.status, 'Nuotinnus valmis tarkistettavaksi. Aika alkaa valitun alueen alusta.');
    const chord = result.poly.notes.filter((n) => Math.abs(n[1] - 0.5) < 0.05).map((n) => n[0]);
    for (const midi of [60, 64, 67]) assert.ok(chord.includes(midi), `${midi} in ${JSON.stringify(result.poly.notes)}`);
    assert.equal(result.poly.note, `${result.poly.notes.length} nuottia · tarkista sävelkorkeudet, rytmi ja tauot`);
  } finally {
    child.kill();
  }
});
