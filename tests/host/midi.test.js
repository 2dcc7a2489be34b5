// MIDI in the desktop window, whose web view has no Web MIDI: the page's
// MIDI object (public/app/host-midi.js) over the host's MIDI bridge, against
// a real JACK server without a sound card and a JACK client on the other end.
//
// lumivaro-smoke-midi runs the page's side and prints its findings as
// "SMOKE {json}" lines; lumivaro-midi-test-client plays the keyboard and
// synthesizer. The test starts the host before the JACK server, so the page
// first finds no MIDI at all, then starts the server and the client and
// drives them from the page's reports.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import {
  MIDI_CLIENT, SMOKE_MIDI, cleanEnv, collectOutput, launch, makeHome, removeHome, reports, sleep, startDisplay, waitFor, x11,
} from './display.js';

let screen;
let x;

before(async () => {
  for (const exe of [SMOKE_MIDI, MIDI_CLIENT]) assert.ok(fs.existsSync(exe), `${exe} is not built; run make build`);
  screen = await startDisplay();
  x = x11(screen.display);
});

after(async () => {
  await screen?.stop();
});

// Every started process is ended here, whatever happened, in the order they
// were started: the host and the client before the JACK server, so that the
// server can end cleanly. A server that ends cleanly leaves the JACK registry
// as it found it; setpriv makes the kernel end the server with this test
// process even if the test is killed before it can clean up.
function processes() {
  const started = [];
  return {
    add(child) {
      started.push(child);
      return child;
    },
    async stopAll() {
      for (const child of started) {
        if (child.exitCode !== null || child.signalCode !== null) continue;
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        const ended = await Promise.race([gone.then(() => true), sleep(10000).then(() => false)]);
        if (!ended) {
          child.kill('SIGKILL');
          await gone;
        }
      }
    },
  };
}

// A JACK server of the test's own, without a sound card, or null when the
// name is taken by a running server (a test running beside this one).
// libjack must never start a server by itself (JACK_NO_START_SERVER).
async function startJack(env, name, started) {
  const jackd = started.add(spawn('setpriv', [
    '--pdeathsig', 'KILL', '--', 'jackd', '--no-realtime', '--name', name, '-d', 'dummy', '-r', '48000', '-p', '256',
  ], { env, stdio: ['ignore', 'pipe', 'pipe'] }));
  const server = collectOutput(jackd);
  server.exited = new Promise((resolve) => jackd.once('exit', () => resolve(true)));
  const ended = await Promise.race([server.exited, sleep(1500).then(() => false)]);
  server.stop = async () => {
    jackd.kill('SIGTERM');
    if (!(await Promise.race([server.exited, sleep(10000).then(() => false)]))) jackd.kill('SIGKILL');
    await server.exited;
  };
  return ended ? null : server;
}

// JACK keeps a registry of at most eight server names, and a server that did
// not end cleanly keeps its entry until a server of the same name starts, so
// the test's names come from a small fixed set. The first one a server can
// take is taken once and given back cleanly, to be used for the test.
async function freeJackName(env, started) {
  for (let slot = 0; slot < 4; slot++) {
    const name = `lumivaro-test-${slot}`;
    const server = await startJack(env, name, started);
    if (server) {
      await server.stop();
      return name;
    }
  }
  throw new Error('every JACK server name of the test is taken');
}

// Waits for the page's report of `kind`; a failed step ends the wait at once.
async function step(proc, kind, timeoutMs) {
  const found = await waitFor(`the page's "${kind}" report`,
    () => reports(proc, 'error')[0] ?? reports(proc, kind)[0], timeoutMs);
  if (found.kind === 'error') throw new Error(`the page failed: ${found.message}\n${proc.lines.join('\n')}`);
  return found;
}

const received = (client) => client.lines.filter((l) => l.startsWith('RECV ')).map((l) => {
  const [, time, ...bytes] = l.split(' ');
  return { time: Number(time), bytes: bytes.map((b) => parseInt(b, 16)) };
});

test('MIDI ports of a JACK server in the window: list, receive, send with time stamps, refuse bad data, unplug, replug', async (t) => {
  const home = makeHome();
  const started = processes();
  t.after(async () => {
    await started.stopAll();
    await removeHome(home);
  });
  const env = { ...cleanEnv(home, screen.display), JACK_NO_START_SERVER: '1' };
  env.JACK_DEFAULT_SERVER = await freeJackName(env, started);

  const proc = launch(SMOKE_MIDI, env);
  started.add(proc.child);
  const what = () => `\n${proc.lines.join('\n')}\n${proc.stderr}`;

  // No ALSA sequencer on this machine and no JACK server yet: the page is
  // told MIDI is unavailable, in the words the MIDI view uses without Web MIDI.
  const unavailable = await step(proc, 'unavailable', 60000);
  assert.deepEqual(unavailable, {
    kind: 'unavailable',
    message: 'Web MIDI ei ole käytettävissä tässä selaimessa. Kokeile tietokoneen Chromea tai Edgeä HTTPS-osoitteessa.',
    code: 'midi-unavailable',
    webMIDI: 'undefined',
    sysex: { rejected: true, message: 'SysEx-oikeutta ei myönnetä.' },
  }, what());

  const server = await startJack(env, env.JACK_DEFAULT_SERVER, started);
  assert.ok(server, `the JACK server ${env.JACK_DEFAULT_SERVER} did not start`);
  const clientProcess = started.add(spawn(MIDI_CLIENT, [], { env, stdio: ['pipe', 'pipe', 'pipe'] }));
  const client = collectOutput(clientProcess);
  const tell = (line) => clientProcess.stdin.write(`${line}\n`);
  await waitFor('the test client', () => client.lines.includes('READY'), 20000)
    .catch((error) => { throw new Error(`${error.message}\n${client.stderr}\n${server.stderr}`); });

  // The page lists the client's ports: its output is the page's input and
  // the other way round. The bridge's own JACK ports are not listed.
  const ports = await step(proc, 'ports', 30000);
  const [input] = ports.inputs.filter((p) => p.name.startsWith('midi-test-keyboard'));
  const [output] = ports.outputs.filter((p) => p.name.startsWith('midi-test-keyboard'));
  assert.match(input.name, /^midi-test-keyboard(-\d+)?:out$/, what());
  assert.match(output.name, /^midi-test-keyboard(-\d+)?:in$/);
  assert.deepEqual([input.type, input.state, input.connection], ['input', 'connected', 'closed']);
  assert.deepEqual([output.type, output.state, output.connection], ['output', 'connected', 'closed']);
  assert.notEqual(input.id, output.id);
  assert.equal(ports.sysexEnabled, false);
  for (const port of [...ports.inputs, ...ports.outputs]) assert.doesNotMatch(port.name, /^Lumivaro[:-]/);

  // A note-on played by the client reaches the page with a time stamp on the
  // page's clock: after the page started listening, not after it handled it.
  const listening = await step(proc, 'listening', 20000);
  assert.equal(listening.input.connection, 'open');
  tell('send 90 3c 64');
  const heard = await step(proc, 'received', 30000);
  assert.equal(heard.messages.length, 1, JSON.stringify(heard.messages));
  const [note] = heard.messages;
  assert.deepEqual([note.type, note.data], ['midimessage', [0x90, 0x3c, 0x64]]);
  assert.ok(note.timeStamp > heard.listeningAt && note.timeStamp <= note.handledAt + 1,
    `time stamp ${note.timeStamp} outside ${heard.listeningAt}..${note.handledAt}`);

  // The page's two notes arrive, the note-off no earlier than its time stamp
  // says (300 ms after the note-on, which went at once). Bad data was
  // refused by send() and by the host, and none of it reached the client.
  const sent = await step(proc, 'sent', 30000);
  const arrivals = await waitFor('both notes at the client', () => {
    const r = received(client);
    return r.length >= 2 ? r : undefined;
  }, 10000).catch((error) => { throw new Error(`${error.message}\n${client.lines.join('\n')}${what()}`); });
  assert.deepEqual(arrivals.map((a) => a.bytes), [[0x90, 0x40, 0x64], [0x80, 0x40, 0x00]]);
  // Both clocks are the system's monotonic clock; the page read the host's
  // within one round trip, which bounds how exactly "sent" is known here.
  const { clock } = sent;
  const sentOnHost = clock.host + sent.sentAt - (clock.asked + clock.answered) / 2;
  const slack = (clock.answered - clock.asked) / 2 + 1;
  const noteOn = arrivals[0].time - sentOnHost;
  const noteOff = arrivals[1].time - sentOnHost;
  assert.ok(noteOn > -slack && noteOn < 1000, `the note-on came ${noteOn} ms after it was sent`);
  assert.ok(noteOff > 300 - slack && noteOff < 1300, `the note-off came ${noteOff} ms after it was sent, not 300`);
  assert.equal(sent.output.connection, 'open');

  const texts = {
    bytes: 'MIDI-datan on oltava luettelo kokonaislukuja 0–255.',
    unfinished: 'Virheellinen MIDI-data: viimeinen viesti jää kesken.',
    sysex: 'SysEx-viestejä ei lähetetä, koska SysEx-oikeutta ei pyydetä.',
    empty: 'MIDI-data on tyhjä.',
    tooLong: 'MIDI-dataa on liikaa yhdellä kerralla (enintään 4096 tavua).',
  };
  const expected = {
    short: texts.unfinished,
    runningStatus: 'Virheellinen MIDI-data: tavu 1 on väärässä kohdassa.',
    statusInData: 'Virheellinen MIDI-data: tavu 2 on väärässä kohdassa.',
    sysex: texts.sysex,
    tooBig: texts.bytes,
    fraction: texts.bytes,
    text: texts.bytes,
    empty: texts.empty,
    oversized: texts.tooLong,
  };
  for (const [key, message] of Object.entries(expected)) {
    assert.deepEqual(sent.thrown[key], { name: 'TypeError', message }, `send(${key})`);
    assert.deepEqual(sent.refused[key], { rejected: true, message }, `host, ${key}`);
  }
  assert.deepEqual(sent.refused.noId, { rejected: true, message: 'MIDI-portin tunnus puuttuu tai on virheellinen.' });
  assert.deepEqual(sent.refused.unknownPort, { rejected: true, message: 'MIDI-porttia ei löydy.' });
  assert.deepEqual(sent.refused.toAnInput, { rejected: true, message: 'MIDI-viestejä voi lähettää vain lähtöporttiin.' });
  assert.deepEqual(sent.refused.textTime, { rejected: true, message: 'MIDI-viestin aikaleiman on oltava luku.' });
  assert.equal(received(client).length, 2, `the client received more:\n${client.lines.join('\n')}`);

  // The client closes its output: the page's input stays listed, now
  // disconnected, and the page heard of it through onstatechange.
  await step(proc, 'closing', 20000);
  tell('close');
  const closed = await step(proc, 'closed', 30000);
  assert.deepEqual(closed.input, { ...input, state: 'disconnected', connection: 'pending' });
  assert.equal(closed.stillListed, true);
  assert.deepEqual(closed.changes.at(-1), closed.input);

  // It comes back under the same name: the page's port is connected and
  // open again without being asked, and messages flow once more.
  tell('open');
  const back = await step(proc, 'reconnected', 30000);
  assert.deepEqual(back.input, { ...input, connection: 'open' });
  assert.deepEqual(back.changes.at(-1), back.input);
  tell('send 90 3e 50');
  const again = await step(proc, 'heard-again', 30000);
  assert.deepEqual(again.message.data, [0x90, 0x3e, 0x50]);

  // The MIDI view on the same bridge lists the keyboard, listens to it and,
  // with editing on, writes a played key at the cursor (velocity 100 as
  // volume 50 of 64), although no click has started the audio yet.
  const view = await step(proc, 'view', 20000);
  assert.ok(view.inputs.includes(input.name), JSON.stringify(view.inputs));
  assert.deepEqual([view.chosen, view.connection], [true, 'open']);
  assert.match(view.midiStatus, /^\d+ tuloa · \d+ lähtöä$/);
  tell('send 90 40 64');
  tell('send 80 40 00');
  const written = await step(proc, 'view-heard', 30000);
  assert.deepEqual([written.cell.n, written.cell.v, written.cell.d, written.dirty], [64, 50, 1, true], JSON.stringify(written));

  // The window still closes cleanly with the bridge's ports open.
  const [id] = await waitFor('the host window', async () => {
    const ids = await x.windowsOf(proc.pid);
    return ids.length ? ids : undefined;
  });
  await x.close(id);
  const exit = await Promise.race([proc.exited, sleep(20000).then(() => 'still running')]);
  assert.deepEqual(exit, { code: 0, signal: null }, `the host did not end when its window closed${what()}`);
  assert.doesNotMatch(proc.stderr, /runtime failed|CRITICAL/);

  // The client ends with its input, closing its JACK clients properly.
  clientProcess.stdin.end();
  assert.equal(await Promise.race([new Promise((r) => clientProcess.once('exit', r)), sleep(10000)]), 0);
});
