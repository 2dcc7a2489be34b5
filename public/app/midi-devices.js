// The MIDI section of the side panel: connecting to the system's ports, one
// chosen input and one chosen output, live notes from the input, note
// recording into the tracker, MIDI thru and the clock switch. The engine
// sends everything that goes out on the chosen port; this module only tells
// it which port that is and whether to send the clock.
import { LIMITS, failWith, setCell } from '../model.js';
import {
  $, state, action, amend, commit, editing, hook, on, safe, status, stopAll,
} from './shell.js';
import { report } from './ui.js';
import { soundBudget } from './sound-budget.js';

export const TEXT = {
  unavailable: 'Web MIDI ei ole käytettävissä tässä selaimessa. Kokeile tietokoneen Chromea tai Edgeä HTTPS-osoitteessa.',
  unavailableShort: 'Web MIDI ei ole käytettävissä tässä selaimessa.',
  connected: 'Valitse MIDI-tulo ja tarvittaessa lähtö. SysEx-oikeutta ei pyydetä.',
  notConnected: 'Ei yhdistetty',
  noInput: 'Ei tuloa',
  noOutput: 'Ei lähtöä',
  disconnected: ' (irrotettu)',
};

const NOTE_OFF = 0x80;
const NOTE_ON = 0x90;
const CONTROL_CHANGE = 0xb0;
const SYSTEM = 0xf0;
const ALL_NOTES_OFF = 123;
// Tracker volume is 0..64; MIDI velocity 0..127.
const VOLUME_PER_VELOCITY = 64 / 127;

let midiAccess = null;
let inputPort = null;
// While an input is chosen the audio context never rests, so a player's
// first note is not held up by its resume.
let inputClaim = null;
let outputPort = null;
// Held keys ("midi:" channel ":" note) → where the note was written while
// playing ({ pi, row, c, t, dt }), or null when nothing was written.
const midiHeld = new Map();
// Batches are handled one after another to the end, the previews' start
// included, so that a quick note-off never overtakes its note-on.
let queue = Promise.resolve();
// Messages wait in the inbox for the next batch. A batch runs at once after
// a quiet spell (a live note is not delayed) and at most once a frame while
// messages keep coming, so a device that floods the port costs one commit
// and one redraw per frame. The inbox keeps each message as two numbers in
// arrays that are filled again batch after batch: a port delivering
// thousands of messages a second makes no garbage of its own here.
const makeInbox = () => ({ codes: [], times: [], count: 0 });
let inbox = makeInbox();
let spareInbox = makeInbox();
let drainTimer = null;
let lastDrain = -Infinity;
const BATCH_MS = 16;
// New sounds from the port: a chord's worth at once, then a player's pace.
// Past that a note is entered without a sound of its own (a flood is not
// music, and each new sound costs the page and the audio thread).
const previewAllowed = soundBudget(16, 48);
// The batch being handled: the cells recorded at the playing row (with the
// rows as the batch leaves them) and the notes for the cursor while stopped
// wait here for the batch's one commit.
let batch = null;

// ---- access ------------------------------------------------------------------

// The function that asks for MIDI access, or null where there is none. The
// desktop window's web view has no Web MIDI; its host offers the same access
// object through host-midi.js when that module is part of the build. A
// missing module fails the import (the host answers unknown paths with the
// page itself), which reads as no MIDI.
export async function midiAccessRequest() {
  const nav = globalThis.navigator;
  if (nav && typeof nav.requestMIDIAccess === 'function') return (options) => nav.requestMIDIAccess(options);
  if (!globalThis.__LUMIVARO_HOST__) return null;
  try {
    const mod = await import('./host-midi.js');
    // The host module knows whether this host carries MIDI at all.
    if (typeof mod.midiAccessRequester === 'function') return mod.midiAccessRequester();
    const request = mod.requestMIDIAccess || mod.default;
    return typeof request === 'function' ? request : null;
  } catch {
    return null;
  }
}

function portsOf(map) {
  return map ? Array.from(map.values()) : [];
}

function detachInputs(access) {
  for (const input of portsOf(access && access.inputs)) input.onmidimessage = null;
}

export async function connectMIDI() {
  const request = await midiAccessRequest();
  if (!request) {
    $('midiStatus').textContent = TEXT.unavailableShort;
    failWith(TEXT, 'unavailable');
  }
  const access = await request({ sysex: false });
  if (midiAccess && midiAccess !== access) {
    midiAccess.onstatechange = null;
    detachInputs(midiAccess);
  }
  midiAccess = access;
  access.onstatechange = safe(refreshMIDI);
  refreshMIDI();
  status(TEXT.connected);
}

// One option per port in the system's order. A port the system still lists
// but reports as disconnected stays, marked, so that a briefly unplugged
// device keeps its place as the choice.
function fillPorts(select, ports, emptyText) {
  const previous = select.value;
  const options = [new Option(emptyText, '')];
  for (const port of ports) {
    const name = (port.name || port.id) + (port.state === 'disconnected' ? TEXT.disconnected : '');
    options.push(new Option(name, port.id));
  }
  select.replaceChildren(...options);
  select.value = ports.some((port) => port.id === previous) ? previous : '';
  return ports.find((port) => port.id === select.value) || null;
}

export function refreshMIDI() {
  if (!midiAccess) return;
  const inputs = portsOf(midiAccess.inputs);
  const outputs = portsOf(midiAccess.outputs);
  const input = fillPorts($('midiInput'), inputs, TEXT.noInput);
  outputPort = fillPorts($('midiOutput'), outputs, TEXT.noOutput);
  detachInputs(midiAccess);
  inputPort = input;
  if (inputPort) inputPort.onmidimessage = receive;
  if (inputPort && !inputClaim) inputClaim = state.engine.hold('MIDI input');
  if (!inputPort && inputClaim) {
    inputClaim();
    inputClaim = null;
  }
  state.engine.setMidiOutput(outputPort);
  $('midiStatus').textContent = `${inputs.length} tuloa · ${outputs.length} lähtöä`;
}

// ---- incoming messages ------------------------------------------------------------

// The arrival time on the page's monotonic clock: the port's own stamp when
// it gives one, which waiting for the batch does not delay.
function arrival(event) {
  const t = event && event.timeStamp;
  return Number.isFinite(t) && t > 0 ? t : performance.now();
}

// A message as one number: status, note and velocity bytes.
const pack = (first, note, velocity) => (first << 16) | (note << 8) | velocity;

function receive(event) {
  const data = event && event.data;
  if (!data || !data.length) return;
  const first = data[0];
  // Channel messages only: clock, active sensing and other system bytes
  // belong to the link between two devices, not to what is played. Thru
  // passes them on as they come.
  if (first < SYSTEM && outputPort && $('midiThru').checked) sendQuietly(outputPort, data);
  if (first >= SYSTEM || data.length < 3) return;
  const kind = first & 0xf0;
  const note = data[1];
  const velocity = data[2];
  if (note > 127 || velocity > 127) return;
  if (kind !== NOTE_ON && kind !== NOTE_OFF && !(kind === CONTROL_CHANGE && note === ALL_NOTES_OFF)) return;
  const n = inbox.count++;
  inbox.codes[n] = pack(first, note, velocity);
  inbox.times[n] = arrival(event);
  if (drainTimer !== null) return;
  drainTimer = setTimeout(() => {
    queue = queue.then(drain);
  }, Math.max(0, lastDrain + BATCH_MS - performance.now()));
}

async function drain() {
  drainTimer = null;
  lastDrain = performance.now();
  const messages = inbox;
  inbox = spareInbox;
  spareInbox = messages;
  batch = { writes: [], notes: [], rows: new Map(), record: $('midiRecord').checked && editing() };
  try {
    for (let k = 0; k < messages.count; k++) {
      // Only a note that starts a sound waits; the rest of the batch is
      // handled in one go.
      const started = handleSafely(messages.codes[k], messages.times[k]);
      if (started) await started.catch(report);
    }
  } finally {
    messages.count = 0;
    const { writes, notes } = batch;
    batch = null;
    if (writes.length || notes.length) safe(commitBatch)(writes, notes);
  }
}

// The batch's notes, recorded while playing and written at the cursor while
// stopped, as one undo step, drawn on the next frame.
function commitBatch(writes, notes) {
  try {
    commit((p) => {
      for (const w of writes) setCell(p, w.pi, w.row, w.c, w.cell);
      if (notes.length) hook('placeNotes', p, notes);
    }, { full: false, frame: true });
  } catch (e) {
    // Nothing was written: later note-offs have nothing to lengthen.
    for (const [key, placement] of midiHeld) if (placement && writes.includes(placement.write)) midiHeld.set(key, null);
    throw e;
  } finally {
    for (const w of writes) w.done = true;
  }
}

function sendQuietly(port, data) {
  try {
    port.send(data);
  } catch { /* a port unplugged mid-message; thru is best effort */ }
}

const holdsNote = (cell) => !!cell && cell.n !== undefined && cell.n !== null;
// Looked at for every track of the playing row a flood fills: no list made.
function isEmpty(cell) {
  if (!cell) return true;
  for (const k in cell) if (cell[k] !== undefined && cell[k] !== null && cell[k] !== '') return false;
  return true;
}

// While playing, a note goes into the current track of the playing row; when
// that cell already holds a note (a chord, or a second take over the loop),
// into the first empty track to its right, and over the current one when
// there is none.
export function targetTrack(row, ci) {
  if (!holdsNote(row[ci])) return ci;
  for (let c = ci + 1; c < row.length; c++) if (isEmpty(row[c])) return c;
  return ci;
}

function recordAtPlayingRow(pos, note, velocity, at) {
  const pattern = state.p.patterns[pos.pi];
  const stored = pattern && pattern.cells[pos.row];
  if (!stored || state.ci >= stored.length) return null;
  // The row as it will be once the batch's earlier notes are in.
  const rowKey = pos.pi * (LIMITS.rows + 1) + pos.row;
  let row = batch.rows.get(rowKey);
  if (!row) batch.rows.set(rowKey, (row = stored.slice()));
  const c = targetTrack(row, state.ci);
  const write = { pi: pos.pi, row: pos.row, c, cell: { n: note, i: state.ii, v: Math.round(velocity * VOLUME_PER_VELOCITY), d: 1 }, done: false };
  row[c] = write.cell;
  batch.writes.push(write);
  return { pi: pos.pi, row: pos.row, c, t: at, dt: pos.dt, write };
}

// The held-key names, made once each.
const keyNames = [];
const keyName = (channel, note) => (keyNames[channel * 128 + note] ??= `midi:${channel}:${note}`);

// Returns the start of the note's sound when it has one, to wait for.
function noteOn(key, note, velocity, at) {
  const engine = state.engine;
  // The live sound is the instrument's own level, not the key's velocity;
  // the velocity goes into the written cell.
  const sound = previewAllowed(lastDrain) ? engine.preview(note, state.ii, state.ci, null, key) : null;
  // Held from here on, so that All Notes Off finds the sound even when the
  // write below fails.
  midiHeld.set(key, null);
  if (!batch.record) return sound;
  const pos = engine.running ? engine.currentPosition : null;
  if (pos) midiHeld.set(key, recordAtPlayingRow(pos, note, velocity, at));
  else batch.notes.push({ n: note, v: velocity * VOLUME_PER_VELOCITY });
  return sound;
}

// The length of a note recorded while playing follows the time its key was
// held. It belongs to the note's own undo step, so it takes none of its own.
function noteOff(key, note, at) {
  state.engine.releaseLive(key);
  const placement = midiHeld.get(key);
  midiHeld.delete(key);
  if (!placement) return;
  const rows = (at - placement.t) / 1000 / placement.dt;
  // Released within the same batch: the length goes in with the note.
  if (!placement.write.done) {
    placement.write.cell.d = Math.min(LIMITS.rows, Math.max(1, Math.round(rows) || 1));
    return;
  }
  const pattern = state.p.patterns[placement.pi];
  const row = pattern && pattern.cells[placement.row];
  const cell = row && row[placement.c];
  if (!cell || cell.n !== note) return;
  const d = Math.min(LIMITS.rows, Math.max(1, Math.round(rows) || 1));
  if (cell.d === d) return;
  amend((p) => setCell(p, placement.pi, placement.row, placement.c, { ...cell, d }), { redraw: 'frame' });
}

function allNotesOff() {
  for (const key of midiHeld.keys()) state.engine.releaseLive(key);
  midiHeld.clear();
}

// One message of a batch. Returns the start of a new sound, if any.
function handleMIDI(code, at) {
  const first = code >> 16;
  const note = (code >> 8) & 0xff;
  const key = keyName(first & 0x0f, note);
  const kind = first & 0xf0;
  if (kind === NOTE_ON && (code & 0xff) > 0) return noteOn(key, note, code & 0xff, at);
  if (kind === NOTE_ON || kind === NOTE_OFF) noteOff(key, note, at);
  else allNotesOff();
  return null;
}

function handleSafely(code, at) {
  try {
    return handleMIDI(code, at);
  } catch (e) {
    report(e);
    return null;
  }
}

// ---- binding -------------------------------------------------------------------------

function bind() {
  action('connectMIDI', connectMIDI);
  $('midiInput').addEventListener('change', safe(refreshMIDI));
  // The old port gets its note-offs and panic before the engine lets it go.
  $('midiOutput').addEventListener('change', safe(() => {
    stopAll();
    refreshMIDI();
  }));
  const clock = $('midiClock');
  clock.addEventListener('change', () => state.engine.setMidiClock(clock.checked));
  // A reloaded page may come back with the box still ticked.
  state.engine.setMidiClock(clock.checked);
}

// A placement points into the project it was written in; a new project keeps
// the held sounds (stopped with it anyway) but not where they were written.
on('projectReplacing', () => {
  for (const key of midiHeld.keys()) midiHeld.set(key, null);
});

export const midiView = {
  name: 'midi',
  bind,
};
