// MIDI for a web view without Web MIDI: the desktop window's engine has none,
// so the host lends the page the system's MIDI ports (ALSA sequencer, JACK)
// through its channel, window.__LUMIVARO_HOST__. `requestHostMIDIAccess`
// answers with an object of the Web MIDI shape the MIDI view already uses:
// `inputs` and `outputs` maps of ports by id, each port with `id`, `name`,
// `type`, `state`, `connection`, `onstatechange`, `open()` and `close()`,
// inputs with `onmidimessage` (setting it opens the port), outputs with
// `send(data, timestamp)` and `clear()`, and the access object's
// `onstatechange`. System-exclusive access is never granted.
//
// Times are on the page's own clock: event time stamps and `send` time
// stamps are performance.now() milliseconds. The host works on its monotonic
// clock; the offset between the two is measured once, from the shortest of a
// few round trips, when access is granted.

export const HOST_MIDI_TEXT = {
  unavailable: 'Web MIDI ei ole käytettävissä tässä selaimessa. Kokeile tietokoneen Chromea tai Edgeä HTTPS-osoitteessa.',
  sysexRefused: 'SysEx-oikeutta ei myönnetä.',
  disconnected: 'MIDI-portti on irrotettu.',
  badTime: 'MIDI-viestin aikaleiman on oltava luku.',
  // The host refuses the same data with the same sentences
  // (native/lumivaro-midi/src/protocol.cpp).
  notBytes: 'MIDI-datan on oltava luettelo kokonaislukuja 0–255.',
  empty: 'MIDI-data on tyhjä.',
  tooLong: 'MIDI-dataa on liikaa yhdellä kerralla (enintään 4096 tavua).',
  sysex: 'SysEx-viestejä ei lähetetä, koska SysEx-oikeutta ei pyydetä.',
  unfinished: 'Virheellinen MIDI-data: viimeinen viesti jää kesken.',
  misplaced: (n) => `Virheellinen MIDI-data: tavu ${n} on väärässä kohdassa.`,
};

export const MAX_SEND_BYTES = 4096;
const CLOCK_SAMPLES = 5;

// Length of the message a status byte opens, or 0 when the page may not send
// one that starts with it (data bytes, system exclusive, undefined bytes).
export function messageLength(status) {
  if (status < 0x80) return 0;
  if (status < 0xf0) return (status & 0xf0) === 0xc0 || (status & 0xf0) === 0xd0 ? 2 : 3;
  if (status === 0xf1 || status === 0xf3) return 2;
  if (status === 0xf2) return 3;
  return [0xf6, 0xf8, 0xfa, 0xfb, 0xfc, 0xfe, 0xff].includes(status) ? 1 : 0;
}

// The bytes of `data` (an array or typed array) when they are whole messages
// without running status; otherwise a TypeError, as Web MIDI's send throws.
export function checkMIDIData(data) {
  const fail = (text) => { throw new TypeError(text); };
  if (!Array.isArray(data) && !ArrayBuffer.isView(data)) fail(HOST_MIDI_TEXT.notBytes);
  if (data.length === 0) fail(HOST_MIDI_TEXT.empty);
  if (data.length > MAX_SEND_BYTES) fail(HOST_MIDI_TEXT.tooLong);
  const bytes = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) {
    const b = data[i];
    if (!Number.isInteger(b) || b < 0 || b > 255) fail(HOST_MIDI_TEXT.notBytes);
    bytes[i] = b;
  }
  let at = 0;
  while (at < bytes.length) {
    if (bytes[at] === 0xf0 || bytes[at] === 0xf7) fail(HOST_MIDI_TEXT.sysex);
    const length = messageLength(bytes[at]);
    if (length === 0) fail(HOST_MIDI_TEXT.misplaced(at + 1));
    if (bytes.length - at < length) fail(HOST_MIDI_TEXT.unfinished);
    for (let i = at + 1; i < at + length; i++) {
      if (bytes[i] === 0xf0 || bytes[i] === 0xf7) fail(HOST_MIDI_TEXT.sysex);
      if (bytes[i] >= 0x80) fail(HOST_MIDI_TEXT.misplaced(i + 1));
    }
    at += length;
  }
  return bytes;
}

// True when the page runs in the desktop host, whose channel can carry MIDI.
export function hostMIDIAvailable(scope = globalThis) {
  const host = scope.__LUMIVARO_HOST__;
  return Boolean(host && typeof host.invoke === 'function' && typeof host.listen === 'function');
}

// The function that asks for MIDI access here: the web view's own Web MIDI,
// else the host's, else null (MIDI is unavailable).
export function midiAccessRequester(scope = globalThis) {
  const nav = scope.navigator;
  if (nav && typeof nav.requestMIDIAccess === 'function') return (options) => nav.requestMIDIAccess(options);
  if (hostMIDIAvailable(scope)) return (options) => requestHostMIDIAccess(options, scope.__LUMIVARO_HOST__);
  return null;
}

function unavailable() {
  return Object.assign(new Error(HOST_MIDI_TEXT.unavailable), { code: 'midi-unavailable' });
}

// host time = page time + offset, from the round trip that took least time.
async function clockOffset(host) {
  let best = null;
  for (let i = 0; i < CLOCK_SAMPLES; i++) {
    const before = performance.now();
    const { now } = await host.invoke('midi_clock');
    const after = performance.now();
    if (!best || after - before < best.trip) best = { trip: after - before, offset: now - (before + after) / 2 };
  }
  return best.offset;
}

// `on<type>` as Web MIDI has it: one handler at a time, next to any listeners.
function handlerProperty(target, type, onSet) {
  let current = null;
  Object.defineProperty(target, `on${type}`, {
    enumerable: true,
    get: () => current,
    set(fn) {
      if (current) target.removeEventListener(type, current);
      current = typeof fn === 'function' ? fn : null;
      if (current) {
        target.addEventListener(type, current);
        onSet?.();
      }
    },
  });
}

function withFields(event, fields) {
  for (const [key, value] of Object.entries(fields)) Object.defineProperty(event, key, { value, enumerable: true });
  return event;
}

// The failure of a call nobody awaits (send, implicit open) still reaches
// the developer console.
const reportFailure = (error) => console.error(error);

export async function requestHostMIDIAccess(options = {}, host = globalThis.__LUMIVARO_HOST__) {
  if (!hostMIDIAvailable({ __LUMIVARO_HOST__: host })) throw unavailable();
  if (options && options.sysex) {
    throw Object.assign(new Error(HOST_MIDI_TEXT.sysexRefused), { name: 'NotAllowedError', code: 'midi-sysex' });
  }

  const access = new EventTarget();
  const inputs = new Map();
  const outputs = new Map();
  const records = new Map(); // id -> { port, state, connection }
  let revision = -1;
  let offset = 0;
  let ready = false;
  let latePorts = null; // a port list that came before the access answer

  const announce = (record) => {
    const event = () => withFields(new Event('statechange'), { port: record.port });
    record.port.dispatchEvent(event());
    access.dispatchEvent(event());
  };
  const setConnection = (record, connection) => {
    if (record.connection === connection) return;
    record.connection = connection;
    announce(record);
  };

  const open = async (record) => {
    if (record.connection !== 'closed') return record.port;
    record.connection = 'pending';
    try {
      const answer = await host.invoke('midi_open', { id: record.port.id });
      record.connection = 'closed';
      setConnection(record, answer.open ? 'open' : 'pending');
    } catch (error) {
      record.connection = 'closed';
      throw error;
    }
    return record.port;
  };
  const close = async (record) => {
    if (record.connection === 'closed') return record.port;
    await host.invoke('midi_close', { id: record.port.id });
    setConnection(record, 'closed');
    return record.port;
  };

  const send = (record, data, timestamp = 0) => {
    const bytes = checkMIDIData(data);
    const at = Number(timestamp ?? 0);
    if (!Number.isFinite(at)) throw new TypeError(HOST_MIDI_TEXT.badTime);
    if (record.state === 'disconnected') throw new DOMException(HOST_MIDI_TEXT.disconnected, 'InvalidStateError');
    // The host opens an output on its first message; say so here at once.
    if (record.connection === 'closed') setConnection(record, 'open');
    const args = { id: record.port.id, data: Array.from(bytes) };
    if (at > 0) args.at = at + offset;
    host.invoke('midi_send', args).catch(reportFailure);
  };

  const makePort = (info) => {
    const port = new EventTarget();
    const record = { port, state: info.state, connection: 'closed' };
    Object.defineProperties(port, {
      id: { value: info.id, enumerable: true },
      name: { value: info.name, enumerable: true },
      manufacturer: { value: '', enumerable: true },
      version: { value: '', enumerable: true },
      type: { value: info.type, enumerable: true },
      state: { get: () => record.state, enumerable: true },
      connection: { get: () => record.connection, enumerable: true },
    });
    handlerProperty(port, 'statechange');
    port.open = () => open(record);
    port.close = () => close(record);
    if (info.type === 'input') {
      handlerProperty(port, 'midimessage', () => { open(record).catch(reportFailure); });
      inputs.set(info.id, port);
    } else {
      port.send = (data, timestamp) => send(record, data, timestamp);
      port.clear = () => { host.invoke('midi_clear', { id: info.id }).catch(reportFailure); };
      outputs.set(info.id, port);
    }
    records.set(info.id, record);
    return record;
  };

  // A port missing from the host's list has gone away; it stays in its map
  // as disconnected, and an open one waits to be opened again.
  const applyPorts = (list, listRevision, quiet) => {
    if (listRevision <= revision) return;
    revision = listRevision;
    const listed = new Set();
    for (const info of list) {
      listed.add(info.id);
      const known = records.get(info.id);
      const record = known ?? makePort(info);
      if (known && known.state === info.state) continue;
      record.state = info.state;
      if (record.connection !== 'closed') record.connection = info.state === 'connected' ? 'open' : 'pending';
      if (!quiet) announce(record);
    }
    for (const [id, record] of records) {
      if (listed.has(id) || record.state === 'disconnected') continue;
      record.state = 'disconnected';
      if (record.connection === 'open') record.connection = 'pending';
      announce(record);
    }
  };

  const subscriptions = [
    host.listen('midi.ports', ({ revision: r, ports }) => {
      if (ready) applyPorts(ports, r, false);
      else if (!latePorts || r > latePorts.revision) latePorts = { revision: r, ports };
    }),
    host.listen('midi.message', ({ id, data, time }) => {
      const record = records.get(id);
      if (!ready || !record || record.connection !== 'open' || record.port.type !== 'input') return;
      const event = withFields(new Event('midimessage'), { data: Uint8Array.from(data), timeStamp: time - offset });
      record.port.dispatchEvent(event);
    }),
  ];

  try {
    offset = await clockOffset(host);
    const answer = await host.invoke('midi_access');
    if (!Array.isArray(answer.apis) || answer.apis.length === 0) throw unavailable();
    applyPorts(answer.ports, answer.revision, true);
  } catch (error) {
    for (const end of subscriptions) end();
    throw error;
  }
  ready = true;
  if (latePorts) applyPorts(latePorts.ports, latePorts.revision, false);

  Object.defineProperties(access, {
    inputs: { value: inputs, enumerable: true },
    outputs: { value: outputs, enumerable: true },
    sysexEnabled: { value: false, enumerable: true },
  });
  handlerProperty(access, 'statechange');
  return access;
}
