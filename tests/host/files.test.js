// Saving in the desktop window as a desktop user expects: the first save,
// "save as" and every export ask through the system's save dialog (Finnish
// title, a filter for the kind, the song's name proposed, the last folder
// remembered), a later save writes the same file in place, a cancelled
// dialog writes nothing, and a project opened through the open dialog is
// saved back to its own file. lumivaro-smoke-files drives the page and
// answers the real GTK dialogs; this test clicks "Avaa" with real X input
// and reads the files written.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor, x11,
} from './display.js';

const run = promisify(execFile);
const SMOKE_FILES = path.join(ROOT, 'build/native/app/lumivaro-smoke-files');

let screen;

before(async () => {
  assert.ok(fs.existsSync(SMOKE_FILES), `${SMOKE_FILES} is not built; run make build`);
  screen = await startDisplay();
});

after(async () => {
  await screen?.stop();
});

const bpmOf = (file) => JSON.parse(fs.readFileSync(file, 'utf8')).bpm;

test('in the window: save asks once, then writes in place; save as, export and open go through Finnish dialogs', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));
  const proc = launch(SMOKE_FILES, cleanEnv(home, screen.display));
  t.after(() => proc.child.kill('SIGKILL'));
  const what = () => `\n${proc.lines.slice(-30).join('\n')}\n${proc.stderr.slice(-2000)}`;
  const folder = path.join(home, 'Tallennukset');
  const file = (name) => path.join(folder, name);
  const steps = () => Object.fromEntries(reports(proc, 'step').map((s) => [s.label, s]));

  const at = await waitFor('the open button', () => reports(proc, 'open')[0], 90000)
    .catch((error) => { throw new Error(error.message + what()); });
  const saved = steps();
  for (const s of Object.values(saved)) assert.equal(s.error, null, `${s.label}: ${s.error}`);
  assert.equal(saved['first save'].saveAs, true, '"Tallenna nimellä…" is offered in the window');

  // The first save and save as asked; the second save did not.
  const dialogs = () => reports(proc, 'dialog');
  const [first, saveAs, exported, cancelled, flac, ogg] = dialogs();
  assert.deepEqual([first.action, first.title, first.name, first.filters], ['save', 'Tallenna projekti', 'Laulu.lumivaro', ['Lumivaro-projektit']]);
  assert.deepEqual([saveAs.title, saveAs.folder], ['Tallenna projekti', folder], 'save as starts in the last folder');
  assert.deepEqual([exported.title, exported.name, exported.filters], ['Vie MIDI-tiedosto', 'Laulu.mid', ['MIDI-tiedostot']]);
  assert.deepEqual([cancelled.title, cancelled.name], ['Vie WAV-äänitiedosto', 'Laulu.wav']);
  assert.deepEqual([flac.title, flac.name, flac.filters], ['Vie FLAC-äänitiedosto', 'Laulu.flac', ['FLAC-äänitiedostot']]);
  assert.deepEqual([ogg.title, ogg.name, ogg.filters], ['Vie Ogg Vorbis -äänitiedosto', 'Laulu.ogg', ['Ogg Vorbis -äänitiedostot']]);
  assert.equal(dialogs().length, 6, 'the second save wrote in place without a dialog');

  // The status line names the written file; a cancelled export leaves it empty.
  assert.match(saved['first save'].status, new RegExp(`^Tallennettu tiedostoon ${file('Laulu.lumivaro')}\\. Projektitiedosto`));
  assert.equal(saved['first save'].dirty, false);
  assert.match(saved['save again'].status, new RegExp(`${file('Laulu.lumivaro')}`));
  assert.match(saved['save as'].status, new RegExp(`${file('Toinen.lumivaro')}`));
  assert.equal(saved.export.status, `Tallennettu tiedostoon ${file('Laulu.mid')}. Vienti valmis.`);
  assert.equal(saved['export cancelled'].status, '');
  assert.equal(bpmOf(file('Laulu.lumivaro')), 102, 'the second save overwrote the first file');
  assert.equal(bpmOf(file('Toinen.lumivaro')), 103);
  assert.equal(fs.readFileSync(file('Laulu.mid')).subarray(0, 4).toString('latin1'), 'MThd');
  // The mix-downs made and encoded in the window's engine, as their kinds.
  for (const [kind, magic] of [['flac', 'fLaC'], ['ogg', 'OggS']]) {
    assert.equal(saved[`export ${kind}`].status, `Tallennettu tiedostoon ${file(`Laulu.${kind}`)}. Vienti valmis.`);
    assert.equal(fs.readFileSync(file(`Laulu.${kind}`)).subarray(0, 4).toString('latin1'), magic);
  }

  // Open through the window's dialog with a real click, then save in place.
  const [id] = await waitFor('the host window', async () => {
    const ids = await x11(screen.display).windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  const env = { ...process.env, DISPLAY: screen.display };
  await run('xdotool', ['windowactivate', '--sync', id], { env });
  await run('xdotool', ['mousemove', '--window', id, String(at.x), String(at.y), 'click', '1'], { env });
  const reopened = await waitFor('the save after opening', () => steps()['save opened'], 60000)
    .catch((error) => { throw new Error(error.message + what()); });
  const opener = dialogs()[6];
  assert.deepEqual([opener.action, opener.title, opener.folder], ['open', 'Avaa projekti, moduuli tai MIDI-tiedosto', folder]);
  assert.deepEqual(opener.filters, ['Kaikki avattavat', 'Lumivaro-projektit', 'Moduulit', 'MIDI-tiedostot', 'Kaikki tiedostot']);
  assert.equal(reopened.error, null);
  assert.equal(dialogs().length, 7, 'the opened project saved back without a dialog');
  assert.equal(bpmOf(file('Laulu.lumivaro')), 104);

  // The page's confirm, prompt and alert are the host's Finnish boxes.
  const boxes = await waitFor('the answered boxes', () => reports(proc, 'boxes')[0], 30000)
    .catch((error) => { throw new Error(error.message + what()); });
  assert.deepEqual(boxes, { kind: 'boxes', confirmed: true, declined: false, prompted: 'Kertosäe', dropped: null });
  const messages = reports(proc, 'message');
  assert.deepEqual(messages.map((m) => [m.title, m.text, m.buttons]), [
    ['Lumivaro', 'Jatketaanko?', ['Peruuta', 'Jatka']],
    ['Lumivaro', 'Jatketaanko?', ['Peruuta', 'Jatka']],
    ['Lumivaro', 'Kuvion nimi', ['Peruuta', 'OK']],
    ['Lumivaro', 'Kuvion nimi', ['Peruuta', 'OK']],
    ['Lumivaro', 'Valmis.', ['Selvä']],
  ]);

  // Closing with unsaved work asks; "Peruuta" keeps the window, "Tallenna"
  // writes the project to its file and then closes.
  await waitFor('unsaved work', () => reports(proc, 'close')[0], 30000);
  const x = x11(screen.display);
  await x.close(id);
  const question = await waitFor('the close question', () => reports(proc, 'message')[5], 20000)
    .catch((error) => { throw new Error(error.message + what()); });
  assert.deepEqual([question.title, question.buttons], ['Lumivaro', ['Tallenna', 'Älä tallenna', 'Peruuta']]);
  assert.match(question.text, /tallentamattomia muutoksia/);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(proc.child.exitCode, null, '"Peruuta" keeps the window open');
  await x.close(id);
  const code = await waitFor('the window to close', () => proc.child.exitCode ?? undefined, 30000)
    .catch((error) => { throw new Error(error.message + what()); });
  assert.equal(code, 0);
  assert.equal(reports(proc, 'message').length, 7, 'the second close asked once');
  assert.equal(bpmOf(file('Laulu.lumivaro')), 105, '"Tallenna" saved in place before closing');

  // Nothing else was written: no numbered copies, no partial files, no downloads folder.
  assert.deepEqual(fs.readdirSync(folder).sort(), ['Laulu.flac', 'Laulu.lumivaro', 'Laulu.mid', 'Laulu.ogg', 'Toinen.lumivaro']);
  assert.ok(!fs.existsSync(path.join(home, 'Downloads')) || fs.readdirSync(path.join(home, 'Downloads')).length === 0);
});
