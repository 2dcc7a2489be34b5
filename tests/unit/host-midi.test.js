// The page side of the host's MIDI bridge, where it needs no web view: what
// send() lets through, and which MIDI access the page asks for. The object
// itself is tested in the real window (tests/host/midi.test.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkMIDIData, midiAccessRequester, HOST_MIDI_TEXT as T, MAX_SEND_BYTES } from '../../public/app/host-midi.js';

test('send() takes whole messages only, as the host does', () => {
  assert.deepEqual(checkMIDIData([0x90, 60, 127]), new Uint8Array([0x90, 60, 127]));
  assert.deepEqual(checkMIDIData(new Uint8Array([0xc0, 5, 0xf8, 0xf2, 1, 2, 0xd0, 9, 0xfe])),
    new Uint8Array([0xc0, 5, 0xf8, 0xf2, 1, 2, 0xd0, 9, 0xfe]));
  assert.equal(checkMIDIData(new Array(MAX_SEND_BYTES).fill(0xf8)).length, MAX_SEND_BYTES);

  const refused = [
    ['text', '\x90\x3c\x7f', T.notBytes],
    ['object', { 0: 0x90, length: 1 }, T.notBytes],
    ['fraction', [0x90, 60, 1.5], T.notBytes],
    ['out of range', [0x90, 60, 256], T.notBytes],
    ['negative', [0x90, -1, 0], T.notBytes],
    ['number as text', [0x90, '60', 1], T.notBytes],
    ['empty', [], T.empty],
    ['too long', new Array(MAX_SEND_BYTES + 1).fill(0xf8), T.tooLong],
    ['running status', [0x90, 60, 1, 62, 1], T.misplaced(4)],
    ['status in data', [0x90, 0x80, 1], T.misplaced(2)],
    ['real time inside', [0x90, 60, 0xf8], T.misplaced(3)],
    ['undefined status', [0xf4], T.misplaced(1)],
    ['unfinished', [0xb0, 123], T.unfinished],
    ['sysex', [0xf0, 0x7e, 0xf7], T.sysex],
    ['sysex end inside', [0x90, 0xf7, 1], T.sysex],
  ];
  for (const [what, data, message] of refused) {
    assert.throws(() => checkMIDIData(data), { name: 'TypeError', message }, what);
  }
});

test('the page asks the web view for MIDI first, then the host, else nobody', async () => {
  const host = { invoke: async () => ({}), listen: () => () => {} };
  const own = { navigator: { requestMIDIAccess: async (options) => ({ from: 'web view', options }) }, __LUMIVARO_HOST__: host };
  assert.deepEqual(await midiAccessRequester(own)({ sysex: false }), { from: 'web view', options: { sysex: false } });

  assert.equal(typeof midiAccessRequester({ navigator: {}, __LUMIVARO_HOST__: host }), 'function');
  assert.equal(midiAccessRequester({ navigator: {} }), null);
  // A host without events cannot carry MIDI.
  assert.equal(midiAccessRequester({ navigator: {}, __LUMIVARO_HOST__: { invoke: host.invoke } }), null);
  // Asking for system exclusive is refused before the host is asked.
  await assert.rejects(midiAccessRequester({ navigator: {}, __LUMIVARO_HOST__: host })({ sysex: true }),
    { name: 'NotAllowedError', message: T.sysexRefused });
});
