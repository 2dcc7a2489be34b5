// The desktop window's engine at the edges, through lumivaro-smoke-edges:
// an autosave record whose bytes were damaged on disk is kept and named,
// never written over; audio files the sampler cannot use get a Finnish
// sentence, a decoder that never answers holds up only its own file, and a
// good file loads after them; a save that cannot be written says so in
// Finnish. The host runs twice on one home folder; between the runs the
// test damages the record in the engine's own database file.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  ROOT, cleanEnv, launch, makeHome, removeHome, reports, startDisplay, waitFor,
} from './display.js';

const SMOKE_EDGES = path.join(ROOT, 'build/native/app/lumivaro-smoke-edges');
// The engine keeps a string key as a type byte, its length and UTF-16 text.
const keyHex = (key) => {
  const length = Buffer.alloc(4);
  length.writeUInt32LE(key.length);
  return `0060${length.toString('hex')}${Buffer.from(key, 'utf16le').toString('hex')}`.toUpperCase();
};

let screen;

before(async () => {
  assert.ok(fs.existsSync(SMOKE_EDGES), `${SMOKE_EDGES} is not built; run make build`);
  screen = await startDisplay();
});

after(async () => {
  await screen?.stop();
});

// Runs the smoke build until it has reported `until`, then ends it and
// waits until no process holds the database any more.
async function run(home, until) {
  const proc = launch(SMOKE_EDGES, cleanEnv(home, screen.display));
  try {
    await waitFor(`the ${until} report`, () => reports(proc, until)[0], 180000, 250);
  } catch (error) {
    error.message += `\n${proc.lines.slice(-20).join('\n')}\n${proc.stderr.slice(-2000)}`;
    throw error;
  } finally {
    proc.child.kill('SIGTERM');
    await proc.exited;
  }
  await waitFor('the database closed', () => !databaseOpen(home), 20000);
  return proc;
}

function databaseFile(home) {
  const dir = path.join(home, 'data');
  const found = fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f)).filter((f) => f.endsWith('IndexedDB.sqlite3'));
  assert.equal(found.length, 1, `the window's databases: ${found}`);
  return found[0];
}

function databaseOpen(home) {
  const file = databaseFile(home);
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let fds;
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(file)) return true;
      } catch { /* gone meanwhile */ }
    }
  }
  return false;
}

const sql = (file, query) => execFileSync('sqlite3', [file], { input: query, maxBuffer: 1 << 28 }).toString();

// The object store's records: key (as stored, hex) → { id, value (hex) }.
function records(file) {
  const rows = sql(file, 'SELECT recordID, hex(key), hex(value) FROM Records;').trim().split('\n').filter(Boolean);
  return new Map(rows.map((row) => {
    const [id, key, value] = row.split('|');
    return [key, { id, value }];
  }));
}

test('in the window: a damaged autosave is kept and named, bad audio files are refused in Finnish and a good one loads after them, a failed save says why, a big song\'s autosave made in the worker stores the open project', async (t) => {
  const home = makeHome();
  t.after(() => removeHome(home));

  // The first run autosaves an edit.
  const first = await run(home, 'saved');
  assert.equal(reports(first, 'saved')[0].saveStatus, 'Selainmuistiin tallennettu');
  const db = databaseFile(home);
  const stored = records(db).get(keyHex('autosave'));
  assert.ok(stored, 'the autosave record is in the window\'s database');
  // Bytes damaged on disk: everything after the value's first 16 bytes.
  const bytes = Buffer.from(stored.value, 'hex');
  for (let i = 16; i < bytes.length; i++) bytes[i] ^= 0x5a;
  const damaged = bytes.toString('hex').toUpperCase();
  sql(db, `UPDATE Records SET value = X'${damaged}' WHERE recordID = ${stored.id};`);
  // As root every folder is writable: the downloads folder is a plain file instead.
  fs.rmSync(path.join(home, 'Downloads'), { recursive: true, force: true });
  fs.writeFileSync(path.join(home, 'Downloads'), 'not a folder');

  const second = await run(home, 'done');
  const [start] = reports(second, 'start');
  assert.deepEqual({ status: start.status, error: start.error }, {
    status: 'Selainmuistin tallennusta ei voitu lukea (tallennettu tieto puuttuu tai on vioittunut). Sitä ei korvata; uudet tallennukset kirjoitetaan sen rinnalle. Tallenna työ myös tiedostoksi.',
    error: true,
  }, JSON.stringify(start));
  // The edit's save goes into a new set beside the damaged record, which keeps its bytes.
  const [saved] = reports(second, 'saved');
  assert.equal(saved.saveStatus, 'Selainmuistiin tallennettu');
  assert.ok(saved.keys.includes('autosave~1'), JSON.stringify(saved.keys));
  assert.equal(records(db).get(keyHex('autosave')).value, damaged, 'the damaged record was written over');

  // Each file: the status line, its code, and the lengths of the samples it added.
  const audio = Object.fromEntries(reports(second, 'audio').map((r) => [r.name, [r.status, r.code, r.added.map((s) => Number(s.toFixed(3)))]]));
  assert.deepEqual(audio, {
    'tyhja.wav': ['Äänitiedosto on tyhjä.', 'emptyFile', []],
    'otsake.wav': ['Äänitiedostossa ei ole ääntä.', 'noAudio', []],
    'teksti.wav': ['Äänitiedostoa ei voitu lukea: sen muotoa ei tueta tai tiedosto on vioittunut.', 'decodeFailed', []],
    // What a truncated file holds is loaded: 150 frames at 44.1 kHz.
    'katkennut.wav': ['Ääninäyte avattu: katkennut.wav. Tiedosto on katkennut; mukaan otettiin sen ääni katkeamiskohtaan asti.', null, [0.003]],
    'vastaamaton.wav': ['Äänitiedoston lukeminen ei valmistunut 30 sekunnissa. Tiedosto voi olla vioittunut.', 'decodeTimeout', []],
    'hyva.wav': ['Ääninäyte avattu: hyva.wav', null, [0.5]],
  });

  const [save] = reports(second, 'save');
  assert.deepEqual([save.status, save.code], [
    'Tiedoston Reunatesti.lumivaro tallennus epäonnistui: tiedostoa ei voitu kirjoittaa levylle (levy voi olla täynnä tai kansio kirjoitussuojattu).',
    'downloadFailed',
  ]);

  // A big song's autosave, encoded in the worker, stores the open project as it is.
  const [big] = reports(second, 'bigSaved');
  assert.deepEqual(big, { kind: 'bigSaved', seconds: big.seconds, saveStatus: 'Selainmuistiin tallennettu', title: 'Iso kappale', same: true, keys: true }, JSON.stringify(big));
});
