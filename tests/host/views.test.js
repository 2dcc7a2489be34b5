// The views' work inside the desktop window (WebKitGTK under Xvfb), not in
// Chromium: lumivaro-smoke-views does the work through the page's own
// controls and reports each step as a "SMOKE {json}" line; this test supplies
// the one thing a script cannot, a real click (and a real drag in the piano
// roll), and checks the results and the
// exported WAV, FLAC and Ogg Vorbis files in the downloads folder.
//
// The MIDI view over the host's bridge runs in midi.test.js with a JACK
// server; the studio chain and the recorder's capture processor in an offline
// render, the project save and the autosave restore across two runs in
// window.test.js.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11 } from './display.js';
import { demoProject, makeTimeline } from '../../public/model.js';
import { RENDER_RATE } from '../../public/audio/mixdown.js';
import { REST_AFTER_MS } from '../../public/audio/idle-rest.js';

const SMOKE_VIEWS = path.join(ROOT, 'build/native/app/lumivaro-smoke-views');
const run = promisify(execFile);

let screen;
let x;

before(async () => {
  assert.ok(fs.existsSync(SMOKE_VIEWS), `${SMOKE_VIEWS} is not built; run make build`);
  screen = await startDisplay();
  x = x11(screen.display);
});

after(async () => {
  await screen?.stop();
});

// The WAV's format chunk and the length of its data chunk, in frames.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WAVE');
  const found = {};
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = view.getUint32(at + 4, true);
    if (id === 'fmt ') {
      found.format = view.getUint16(at + 8, true);
      found.channels = view.getUint16(at + 10, true);
      found.rate = view.getUint32(at + 12, true);
      found.bits = view.getUint16(at + 22, true);
    } else if (id === 'data') {
      found.data = { at: at + 8, size };
    }
    at += 8 + size + (size & 1);
  }
  const frameBytes = found.channels * (found.bits / 8);
  const frames = found.data.size / frameBytes;
  let peak = 0;
  let sum = 0;
  // 16-bit PCM is what the page writes; the level is read from it.
  if (found.format === 1 && found.bits === 16) {
    for (let i = 0; i < found.data.size / 2; i++) {
      const v = view.getInt16(found.data.at + 2 * i, true) / 32768;
      peak = Math.max(peak, Math.abs(v));
      sum += v * v;
    }
  }
  return { ...found, frames, peak, rms: Math.sqrt(sum / (found.data.size / 2)) };
}

test('in the window: mix-down to WAV, live playback, a MOD in the original player, a recorded take, polyphonic transcription', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(SMOKE_VIEWS, cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const what = () => `\n${proc.lines.join('\n')}\n${proc.stderr}`;
  const [id] = await waitFor('the host window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });

  // The page asks for one real click, on the play button.
  const click = await waitFor('the request for a click', () => reports(proc, 'click')[0], 120000)
    .catch((error) => { throw new Error(error.message + what()); });
  await run('xdotool', ['mousemove', '--window', id, String(click.x), String(click.y), 'click', '1'], { env: { ...process.env, DISPLAY: screen.display } });

  // Then one drag in the piano roll's move mode, with pointer moves on the way.
  const drag = await waitFor('the request for a drag', () => reports(proc, 'drag')[0], 300000)
    .catch((error) => { throw new Error(error.message + what()); });
  const xdo = (...args) => run('xdotool', args.map(String), { env: { ...process.env, DISPLAY: screen.display } });
  await xdo('mousemove', '--window', id, drag.x0, drag.y0);
  await xdo('mousedown', '1');
  for (let k = 1; k <= 6; k++) {
    await xdo('mousemove', '--window', id, Math.round(drag.x0 + ((drag.x1 - drag.x0) * k) / 6), Math.round(drag.y0 + ((drag.y1 - drag.y0) * k) / 6));
  }
  await xdo('mouseup', '1');
  await waitFor('the last report', () => reports(proc, 'done').length > 0, 300000)
    .catch((error) => { throw new Error(error.message + what()); });
  const [mixdown] = reports(proc, 'mixdown');
  const [playback] = reports(proc, 'playback');
  const [rest] = reports(proc, 'rest');
  const [module] = reports(proc, 'module');
  const [recording] = reports(proc, 'recording');
  const [transcription] = reports(proc, 'transcription');
  const [pianoDrag] = reports(proc, 'pianoDrag');
  for (const r of [mixdown, playback, rest, module, recording, transcription, pianoDrag]) t.diagnostic(JSON.stringify(r));

  // The note went with the window's pointer, whole, in one undo step.
  assert.equal(pianoDrag.error, undefined, what());
  assert.deepEqual(pianoDrag.cells, [null, null, null, null, null, null, { n: 76, i: 1, v: 40, d: 2 }, null]);
  assert.equal(pianoDrag.steps, 1);

  // The demo's WAV landed in the downloads folder: 16-bit stereo at the
  // render rate, exactly as long as the song plus its two-second tail, and
  // audible without clipping.
  assert.equal(mixdown.error, undefined, what());
  // The window saved each file itself, and the status line names it.
  for (const ext of ['wav', 'flac', 'ogg']) {
    assert.match(mixdown.statuses[ext], new RegExp(`^Tallennettu tiedostoon ${home}/Downloads/[^/]+\\.${ext}\\. Vienti valmis\\.$`), ext);
  }
  const wavs = fs.readdirSync(path.join(home, 'Downloads')).filter((f) => f.endsWith('.wav'));
  assert.equal(wavs.length, 1, String(wavs));
  const wav = readWav(path.join(home, 'Downloads', wavs[0]));
  const seconds = makeTimeline(demoProject(), { maxSeconds: 300 }).duration;
  assert.deepEqual({ format: wav.format, channels: wav.channels, rate: wav.rate, bits: wav.bits },
    { format: 1, channels: 2, rate: RENDER_RATE, bits: 16 });
  assert.equal(wav.frames, Math.ceil((seconds + 2) * RENDER_RATE));
  assert.ok(wav.peak > 0.1 && wav.peak < 1 && wav.rms > 0.01, `peak ${wav.peak}, rms ${wav.rms}`);
  // The FLAC and Ogg Vorbis files, encoded by the WebAssembly libraries in
  // this engine's worker, read back in sox as the same song's length.
  for (const ext of ['flac', 'ogg']) {
    const [name] = fs.readdirSync(path.join(home, 'Downloads')).filter((f) => f.endsWith(`.${ext}`));
    assert.ok(name, `no .${ext} file was written`);
    const info = (flag) => Number(execFileSync('soxi', [flag, path.join(home, 'Downloads', name)]).toString());
    assert.deepEqual([info('-r'), info('-c'), info('-s')], [RENDER_RATE, 2, wav.frames], ext);
  }

  // Live playback: the audio clock ran with the wall clock, the position
  // moved, sound reached the master meter, and no row came too late.
  assert.equal(playback.error, undefined, what());
  assert.equal(playback.running, true);
  assert.ok(Math.abs(playback.clock - playback.wall) < 0.5, `audio clock ${playback.clock} s over ${playback.wall} s`);
  assert.match(playback.position, /^00:0[1-9]/);
  assert.ok(playback.peak > 0.01, `meter ${playback.peak}`);
  assert.equal(playback.underruns, 0);
  assert.equal(playback.stopped, true);

  // After Stop the audio context rested (its clock stood still) only once
  // the output had been silent for the rest's count, and the next play woke
  // it without a user gesture and played in time.
  assert.equal(rest.error, undefined, what());
  assert.ok(rest.restedAfter >= REST_AFTER_MS / 1000, `rested ${rest.restedAfter} s after Stop`);
  assert.equal(rest.movedAtRest, 0);
  assert.equal(rest.state, 'running');
  assert.ok(Math.abs(rest.clock - rest.wall) < 0.5, `audio clock ${rest.clock} s over ${rest.wall} s`);
  assert.ok(rest.peak > 0.01, `meter ${rest.peak}`);
  assert.equal(rest.underruns, 0);

  // The page's own MOD export, opened through the page's open path, keeps the
  // file for the original player, whose worker renders it with libopenmpt's
  // WebAssembly build about as long as the editor's version lasts.
  assert.equal(module.error, undefined, what());
  assert.equal(module.opened.source, 'savutesti.mod');
  assert.equal(module.opened.status, 'savutesti.mod avattu. Tarkista mahdolliset yhteensopivuushuomiot.');
  const played = /^Toistetaan · (\d\d):(\d\d) · (.*)$/.exec(module.progress);
  assert.ok(played, `original player: ${module.progress}`);
  const playedSeconds = 60 * Number(played[1]) + Number(played[2]);
  assert.ok(Math.abs(playedSeconds - module.editorSeconds) <= 2, `${playedSeconds} s against ${module.editorSeconds} s`);
  assert.ok(module.peak > 0.01, `meter ${module.peak}`);

  // A take from the engine's mock microphone became a sample and a clip.
  assert.equal(recording.error, undefined, what());
  assert.ok(recording.inputs.length >= 2, JSON.stringify(recording.inputs));
  assert.equal(recording.status, 'Otto lisätty äänileikkeeksi ja näytekirjastoon. Tarkista tarvittaessa leikkeen aloitusisku.');
  assert.equal(recording.name, 'Otto 1');
  assert.equal(recording.clips, 1);
  assert.ok(recording.takeSeconds > 1 && recording.takeSeconds < 3, `${recording.takeSeconds} s`);
  assert.ok(recording.peak > 0.01, `take peak ${recording.peak}`);

  // The chord's three notes start together at 0.5 s.
  assert.equal(transcription.error, undefined, what());
  assert.equal(transcription.status, 'Nuotinnus valmis tarkistettavaksi. Aika alkaa valitun alueen alusta.');
  assert.equal(transcription.shown, `${transcription.notes.length} nuottia · tarkista sävelkorkeudet, rytmi ja tauot`);
  const chord = transcription.notes.filter((n) => Math.abs(n[1] - 0.5) < 0.05).map((n) => n[0]);
  for (const midi of [60, 64, 67]) assert.ok(chord.includes(midi), `${midi} in ${JSON.stringify(transcription.notes)}`);
});
