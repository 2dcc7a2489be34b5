// Where MIDI access comes from when the web view has no Web MIDI (the
// desktop window): the host's module when it is part of the build, else the
// section says MIDI is unavailable and the rest of the page carries on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';

const DANGER = 'rgb(242, 120, 133)';

// The web view of the desktop window: no Web MIDI, and the host's page object.
function desktopWebView() {
  delete Navigator.prototype.requestMIDIAccess;
  window.__LUMIVARO_HOST__ = {};
}

// What the host's module would hand out: one input, one output, Web MIDI shape.
const HOST_MODULE = `
const input = { id: 'host-in', name: 'Isäntä sisään', type: 'input', state: 'connected', connection: 'closed', onmidimessage: null };
const output = { id: 'host-out', name: 'Isäntä ulos', type: 'output', state: 'connected', connection: 'closed', sent: [], send(d, t) { this.sent.push(Array.from(d)); } };
export const asked = [];
export function requestMIDIAccess(options) {
  asked.push(options);
  return Promise.resolve({ sysexEnabled: false, onstatechange: null, inputs: new Map([[input.id, input]]), outputs: new Map([[output.id, output]]) });
}
window.hostPorts = { input, output, asked };
`;

let s;
let page;
before(async () => {
  s = await launch({
    initScript: desktopWebView,
    // Without the host module its path is answered with the page, which the
    // browser refuses as a module; the refusal itself is reported too.
    allowErrors: [/module script/i, /host-midi\.js/, /Web MIDI ei ole käytettävissä/],
  });
  page = await s.open('/');
});
after(async () => {
  await s.close();
});

test('a host that carries no MIDI: the section says MIDI is unavailable and stays usable', async () => {
  await page.click('#connectMIDI');
  await page.waitForFunction(() => document.getElementById('status').textContent !== 'Valmiina. Soita esimerkkikappale tai aloita uusi.');
  await page.click('#midiClock');
  await page.click('#midiThru');
  const r = await page.evaluate(() => {
    const el = document.getElementById('status');
    return {
      code: el.dataset.code,
      colour: getComputedStyle(el).color,
      midiStatus: document.getElementById('midiStatus').textContent,
      inputs: document.getElementById('midiInput').options.length,
      clock: Lumivaro.engine.midiClock,
      output: Lumivaro.engine.output,
    };
  });
  assert.equal(r.code, 'unavailable');
  assert.equal(r.colour, DANGER);
  assert.equal(r.midiStatus, 'Web MIDI ei ole käytettävissä tässä selaimessa.');
  assert.equal(r.inputs, 1);
  assert.equal(r.clock, true, 'the clock box still sets the switch');
  assert.equal(r.output, null);
  // Notes from the computer keyboard still play.
  await page.locator('#trackerCanvas').focus();
  await page.keyboard.down('z');
  await page.waitForFunction(() => Lumivaro.engine.heldKeys().includes('key:z'));
  await page.keyboard.up('z');
});

test('with the host module: its access object is used like Web MIDI', async () => {
  await page.route('**/app/host-midi.js', (route) => route.fulfill({ contentType: 'text/javascript', body: HOST_MODULE }));
  await page.reload();
  await page.evaluate(() => window.lumivaroReady);
  await page.click('#connectMIDI');
  await page.waitForFunction(() => document.getElementById('midiInput').options.length === 2);
  await page.selectOption('#midiInput', 'host-in');
  await page.selectOption('#midiOutput', 'host-out');
  await page.click('#midiThru');
  await page.evaluate(() => hostPorts.input.onmidimessage({ data: new Uint8Array([0x90, 60, 100]), timeStamp: performance.now() }));
  await page.waitForFunction(() => Lumivaro.engine.heldKeys().includes('midi:0:60'));
  const r = await page.evaluate(() => ({
    asked: hostPorts.asked,
    midiStatus: document.getElementById('midiStatus').textContent,
    thru: hostPorts.output.sent,
    engineOutput: Lumivaro.engine.output === hostPorts.output,
  }));
  assert.deepEqual(r.asked, [{ sysex: false }]);
  assert.equal(r.midiStatus, '1 tuloa · 1 lähtöä');
  assert.deepEqual(r.thru.at(-1), [0x90, 60, 100]);
  assert.ok(r.engineOutput);
});
