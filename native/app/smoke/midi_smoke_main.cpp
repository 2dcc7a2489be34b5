// lumivaro-smoke-midi: the host exactly as shipped, plus one script that
// uses the page's MIDI object (app/host-midi.js) over the host's MIDI bridge
// and reports each step as a "SMOKE {json}" line. The host test
// (tests/host/midi.test.js) plays the other side with a JACK server and a
// test client that offers one input and one output port named
// "midi-test-keyboard…":
//
//   unavailable   access was asked for before any MIDI system ran
//   ports         the lists once the test client's ports are there
//   listening     the test client's output is open; the test makes it play
//   received      the messages that arrived, with their time stamps
//   sent          after opening the output, a note sent now and its
//                 note-off 300 ms later; what bad
//                 data did, both through send() and straight to the host
//   closing       the test may close its client's output now
//   closed        what the page saw of that; the test reopens the port
//   reconnected   the port is back; the test has the client play again
//   heard-again   what arrived
//   view          the MIDI view has connected and listens to the test
//                 client's output; the test has the client play a key
//   view-heard    the key as the view wrote it into the tracker
//   error         a step failed; the message says which

#include "smoke_report.h"

namespace {

constexpr const char* kMidiScript = R"JS((async () => {
  const describe = (port) => ({ id: port.id, name: port.name, type: port.type, state: port.state, connection: port.connection });
  const rejection = async (promise) => {
    try { await promise; return { rejected: false }; }
    catch (error) { return { rejected: true, message: failure(error) }; }
  };
  try {
    const deadline = Date.now() + 30000;
    while (!window.lumivaroReady && Date.now() < deadline) await sleep(25);
    if (window.lumivaroReady) await window.lumivaroReady;
    const midi = await import(new URL('/app/host-midi.js', location.href).href);

    let access = null;
    try {
      access = await midi.requestHostMIDIAccess({ sysex: false });
    } catch (error) {
      const sysex = await rejection(midi.requestHostMIDIAccess({ sysex: true }));
      await report('unavailable', { message: failure(error), code: error.code, webMIDI: typeof navigator.requestMIDIAccess, sysex });
    }
    // The test starts its JACK server once it has seen the report above.
    while (!access) {
      await sleep(250);
      try {
        access = await midi.requestHostMIDIAccess({ sysex: false });
      } catch (error) {
        if (error.code !== 'midi-unavailable') throw error;
      }
    }

    const test = (map) => [...map.values()].find((port) => port.name.startsWith('midi-test-keyboard'));
    await until('the test ports', () => test(access.inputs) && test(access.outputs), 20000);
    const input = test(access.inputs);
    const output = test(access.outputs);
    await report('ports', {
      inputs: [...access.inputs.values()].map(describe),
      outputs: [...access.outputs.values()].map(describe),
      sysexEnabled: access.sysexEnabled,
    });

    const received = [];
    input.onmidimessage = (event) => {
      received.push({ data: Array.from(event.data), timeStamp: event.timeStamp, handledAt: performance.now(), type: event.type });
    };
    await until('the input to open', () => input.connection === 'open', 5000);
    const listeningAt = performance.now();
    await report('listening', { input: describe(input) });
    await until('a message from the test client', () => received.length > 0, 20000);
    await sleep(300);
    await report('received', { listeningAt, messages: received });

    // Opening makes a client of its own in the MIDI system, which takes a
    // moment; opened first, the note-on leaves at once.
    await output.open();
    // The host's clock around now, so that the test can say when, on the
    // client's clock, the messages were meant to leave.
    const clockAsked = performance.now();
    const { now: hostNow } = await host.invoke('midi_clock');
    const clockAnswered = performance.now();
    const sentAt = performance.now();
    output.send([0x90, 64, 100]);
    output.send(new Uint8Array([0x80, 64, 0]), sentAt + 300);
    const bad = {
      short: [0x90, 64],
      runningStatus: [64, 100],
      statusInData: [0x90, 0x90, 1],
      sysex: [0xf0, 0x7e, 0xf7],
      tooBig: [0x90, 60, 300],
      fraction: [0x90, 60, 1.5],
      text: '\x90\x40\x64',
      empty: [],
      oversized: new Array(5000).fill(0xf8),
    };
    const thrown = {};
    for (const [key, data] of Object.entries(bad)) {
      try {
        output.send(data);
        thrown[key] = null;
      } catch (error) {
        thrown[key] = { name: error.name, message: failure(error) };
      }
    }
    // The host must refuse the same data when it comes straight through the
    // channel, past the page's own checks.
    const refused = {};
    for (const [key, data] of Object.entries(bad)) refused[key] = await rejection(host.invoke('midi_send', { id: output.id, data }));
    refused.noId = await rejection(host.invoke('midi_send', { data: [0x90, 64, 100] }));
    refused.unknownPort = await rejection(host.invoke('midi_send', { id: 'jack-out:nobody:nothing', data: [0x90, 64, 100] }));
    refused.toAnInput = await rejection(host.invoke('midi_send', { id: input.id, data: [0x90, 64, 100] }));
    refused.textTime = await rejection(host.invoke('midi_send', { id: output.id, data: [0x90, 64, 100], at: 'soon' }));
    await sleep(600);
    await report('sent', { sentAt, clock: { asked: clockAsked, host: hostNow, answered: clockAnswered }, output: describe(output), thrown, refused });

    const changes = [];
    access.onstatechange = (event) => changes.push(describe(event.port));
    await report('closing', {});
    await until('the input to be disconnected', () => input.state === 'disconnected', 20000);
    await report('closed', { input: describe(input), stillListed: access.inputs.get(input.id) === input, changes });

    // The port comes back under the same name: the same port object turns
    // connected and, having been open, is open again and hears the client.
    await until('the input to come back', () => input.state === 'connected' && input.connection === 'open', 20000);
    await report('reconnected', { input: describe(input), changes });
    await until('a message after the return', () => received.length > 1, 20000);
    await report('heard-again', { message: received.at(-1) });

    // The MIDI view over the same bridge, before any click in the window
    // (so the audio context cannot start yet): it lists the client's ports,
    // takes the keyboard as its input and, with editing on, writes the key
    // the test plays into the tracker at the cursor.
    const S = await import(new URL('/app/shell.js', location.href).href);
    const $ = (id) => document.getElementById(id);
    input.onmidimessage = null;
    $('connectMIDI').click();
    const select = $('midiInput');
    await until('the view to list the keyboard', () => Array.from(select.options).some((o) => o.value === input.id), 10000);
    select.value = input.id;
    select.dispatchEvent(new Event('change'));
    S.setEditMode(true, false);
    $('midiRecord').checked = true;
    const cursor = { pi: S.state.pi, ri: S.state.ri, ci: S.state.ci };
    await report('view', { inputs: Array.from(select.options, (o) => o.textContent), midiStatus: $('midiStatus').textContent,
                           chosen: select.value === input.id, connection: input.connection });
    const cell = () => window.Lumivaro.project.patterns[cursor.pi].cells[cursor.ri][cursor.ci];
    await until('the key in the tracker', () => cell() && cell().n === 64, 20000);
    const written = { cell: cell(), dirty: S.state.dirty };
    // Nothing left to save, so that the window closes without asking.
    S.state.dirty = false;
    await report('view-heard', written);
  } catch (error) {
    await report('error', { message: failure(error) });
  }
})();
)JS";

}  // namespace

int main() { return lumivaro::app::run_smoke(kMidiScript); }
