// A MIDI access object of the Web MIDI shape for a page in Chromium, which
// has no MIDI hardware here: installed by an init script, it gives the page
// two inputs that a test or benchmark plays and two outputs that record
// what they are sent. `window.fakeMIDI` holds the access object and plays
// messages into an input as a port would, each with its arrival stamp.
export function installFakeMIDI() {
  const input = (id, name) => ({ id, name, type: 'input', manufacturer: '', state: 'connected', connection: 'closed', onmidimessage: null });
  const output = (id, name) => ({
    id, name, type: 'output', manufacturer: '', state: 'connected', connection: 'closed', sent: [], clears: 0,
    send(data, stamp) { this.sent.push({ data: Array.from(data), stamp }); },
    clear() { this.clears++; },
  });
  const access = {
    sysexEnabled: false,
    onstatechange: null,
    inputs: new Map([['in-1', input('in-1', 'Koskettimisto')], ['in-2', input('in-2', '')]]),
    outputs: new Map([['out-1', output('out-1', 'Syntetisaattori')], ['out-2', output('out-2', 'Rumpumoduuli')]]),
  };
  window.fakeMIDI = {
    access,
    requests: [],
    input,
    output,
    play(id, bytes, timeStamp = performance.now()) {
      const port = access.inputs.get(id);
      if (port.onmidimessage) port.onmidimessage({ data: new Uint8Array(bytes), timeStamp });
    },
    change(port) {
      if (access.onstatechange) access.onstatechange({ port });
    },
  };
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    value(options) {
      window.fakeMIDI.requests.push(options);
      return Promise.resolve(access);
    },
  });
}
