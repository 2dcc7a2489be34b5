// Standard MIDI Files in and out, and placing a note list into the tracker.
// The single-track file carries notes and the tempo; the song's file with
// tracks adds names, programs, the drum channel and tempo changes. Reading
// takes notes, the tempo, the time signature and each channel's first
// program; every other event is skipped.

import {
  clamp, pattern, channel, addChannel, failWith, makeTimeline, notesFromProject, LIMITS, BOUNDS, RANGES,
} from '../model.js';
import { Reader } from './reader.js';
import { DRUM_CHANNEL, drumOf, drumNote, programFor } from './gm.js';

const DIVISION = 480;
const DEFAULT_TEMPO = 500000;
const MAX_TICK = 0x0fffffff;
export const MIDI_ERRORS = Object.freeze({
  vlqTruncated: 'Katkennut MIDI-VLQ.',
  vlq: 'Virheellinen MIDI-VLQ.',
  trackTruncated: 'Katkennut MIDI-raita.',
  runningStatus: 'Virheellinen MIDI running status.',
  meta: 'MIDI-metatieto ylittää raidan.',
  status: 'Tuntematon MIDI-status.',
  notMidi: 'Ei MIDI-tiedosto.',
  format: 'MIDI-tuonti tukee SMF 0/1 -tiedostoja ja PPQ-ajoitusta.',
  tracks: 'Liikaa MIDI-raitoja.',
  noTrack: 'MIDI-raita puuttuu.',
  noNotes: 'Ei siirrettäviä nuotteja.',
  polyphony: `Tunnistuksen polyfonia ylittää ${LIMITS.channels} raitaa.`,
  patterns: 'Tunnistus ylittää blokkirajan.',
  channels: 'Uusille nuoteille ei ole tarpeeksi raitoja (64).',
  orders: `Soittojärjestykseen mahtuu enintään ${LIMITS.orders} askelta.`,
  tooManyCells: 'Projektissa on liikaa soluja.',
});

const fail = (code) => failWith(MIDI_ERRORS, code);

function pushVLQ(out, value) {
  let v = Math.max(0, Math.floor(value));
  const groups = [v & 0x7f];
  v = Math.floor(v / 128);
  while (v > 0) {
    groups.unshift((v & 0x7f) | 0x80);
    v = Math.floor(v / 128);
  }
  out.push(...groups);
}

// A track's bytes for events in their order: delta times, the events and
// the end-of-track event.
function trackBody(events) {
  const body = [];
  let last = 0;
  for (const e of events) {
    pushVLQ(body, e.tick - last);
    last = e.tick;
    body.push(...e.bytes);
  }
  body.push(0x00, 0xff, 0x2f, 0x00);
  return body;
}

export function writeMIDI(notes, bpm = 120) {
  const tempoBpm = Number(bpm) > 0 && Number.isFinite(Number(bpm)) ? Number(bpm) : 120;
  const perSecond = (tempoBpm / 60) * DIVISION;
  const micros = Math.min(0xffffff, Math.max(1, Math.round(60000000 / tempoBpm)));
  // Creation order breaks ties, except that note-offs go first at equal ticks
  // so a note that ends where the next one starts never swallows it.
  const events = [{ tick: 0, off: false, seq: 0, bytes: [0xff, 0x51, 0x03, micros >> 16, (micros >> 8) & 0xff, micros & 0xff] }];
  for (const note of notes || []) {
    if (!note) continue;
    const midi = Math.round(Number(note.midi));
    const start = Number(note.start);
    const duration = Number(note.duration);
    if (!(midi >= 0 && midi <= 127) || !(duration > 0) || !Number.isFinite(start) || !Number.isFinite(duration)) continue;
    const ch = note.channel == null ? 0 : Math.round(clamp(note.channel, 0, 15));
    const velocity = Math.round(clamp(note.velocity == null ? 0.75 : note.velocity, 0.01, 1) * 127);
    const on = Math.max(0, Math.round(start * perSecond));
    const off = Math.max(on + 1, Math.round((start + duration) * perSecond));
    // Delta times hold at most 28 bits; a note past that cannot be written.
    if (off > MAX_TICK) continue;
    events.push({ tick: on, off: false, seq: events.length, bytes: [0x90 | ch, midi, velocity] });
    events.push({ tick: off, off: true, seq: events.length, bytes: [0x80 | ch, midi, 0] });
  }
  events.sort((a, b) => a.tick - b.tick || (a.off === b.off ? a.seq - b.seq : a.off ? -1 : 1));
  const track = trackBody(events);
  const out = new Uint8Array(22 + track.length);
  out.set([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, DIVISION >> 8, DIVISION & 0xff, 0x4d, 0x54, 0x72, 0x6b]);
  const n = track.length;
  out.set([(n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff], 18);
  out.set(track, 22);
  return out;
}

// Song time to ticks: a row is 1/lpb of a beat, and a tempo event stands
// wherever the row length changes (tempo and speed commands, swing, delays),
// so that every row starts on its own tick in any tool.
function tempoMap(project, events) {
  const perRow = DIVISION / project.lpb;
  const map = [];
  events.forEach((ev, k) => {
    const last = map[map.length - 1];
    if (last && Math.abs(last.dt - ev.dt) < 1e-12) return;
    map.push({ t: ev.t, tick: Math.round(k * perRow), dt: ev.dt, micros: Math.min(0xffffff, Math.max(1, Math.round(ev.dt * project.lpb * 1e6))) });
  });
  if (!map.length) map.push({ t: 0, tick: 0, dt: 60 / (project.bpm * project.lpb), micros: Math.round(60e6 / project.bpm) });
  let at = 0;
  const ticks = (seconds) => {
    if (seconds < map[at].t) at = 0;
    while (at + 1 < map.length && map[at + 1].t <= seconds + 1e-9) at++;
    const e = map[at];
    return Math.max(0, Math.round(e.tick + ((seconds - e.t) / e.dt) * perRow));
  };
  return { map, ticks };
}

// Text of a name meta event: Latin-1, which keeps the Finnish letters in
// every tool that reads these files, or UTF-8 for a name beyond it.
function textBytes(text) {
  const s = String(text);
  if ([...s].every((ch) => ch.codePointAt(0) <= 0xff)) return [...s].map((ch) => ch.codePointAt(0));
  return [...new TextEncoder().encode(s)];
}

function trackChunk(events) {
  events.sort((a, b) => a.tick - b.tick || a.rank - b.rank || a.seq - b.seq);
  const body = trackBody(events);
  const n = body.length;
  return [0x4d, 0x54, 0x72, 0x6b, (n >>> 24) & 0xff, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff, ...body];
}

const nameEvent = (text) => {
  const bytes = textBytes(text).slice(0, 127);
  return { tick: 0, rank: 0, seq: 0, bytes: [0xff, 0x03, bytes.length, ...bytes] };
};

// Where a tracker channel's notes go: a channel routed to MIDI keeps the
// mixer's MIDI channel and program (a MIDI instrument its own), drums go to
// the drum channel, and the other channels take MIDI channels in turn,
// passing the drum channel by, with a program chosen from the instrument.
function destinations(project) {
  let next = 0;
  const melodic = new Map();
  return (c, instrument) => {
    const ch = project.channels[c];
    if (instrument && (instrument.type === 'midi' || ch.route === 'midi')) {
      const own = instrument.type === 'midi';
      return {
        channel: own && Number.isInteger(instrument.midiChannel) ? instrument.midiChannel : ch.midiChannel,
        program: own && Number.isInteger(instrument.program) ? instrument.program : ch.program,
        drum: false,
      };
    }
    if (drumOf(instrument)) return { channel: DRUM_CHANNEL, program: null, drum: true };
    if (!melodic.has(c)) {
      melodic.set(c, next);
      next = (next + 1) % 16;
      if (next === DRUM_CHANNEL) next++;
    }
    // The program of a plain instrument, which programFor takes from MIDI
    // instruments only.
    const plain = instrument ? { ...instrument, program: undefined } : null;
    return { channel: melodic.get(c), program: programFor(plain), drum: false };
  };
}

// The song as a format-1 file: a first track with the title, the meter and
// the tempo events, then one track per tracker channel that plays notes,
// named after the channel.
export function writeMIDITracks(project) {
  const { events } = makeTimeline(project);
  const { map, ticks } = tempoMap(project, events);
  const conductor = [nameEvent(project.title || '')];
  const meterD = Math.max(0, Math.round(Math.log2(project.meterD || 4)));
  conductor.push({ tick: 0, rank: 0, seq: 1, bytes: [0xff, 0x58, 0x04, project.meterN || 4, meterD, 24, 8] });
  map.forEach((e, k) => {
    const m = e.micros;
    conductor.push({ tick: e.tick, rank: 1, seq: 2 + k, bytes: [0xff, 0x51, 0x03, m >> 16, (m >> 8) & 0xff, m & 0xff] });
  });
  const where = destinations(project);
  const tracks = project.channels.map((ch) => ({ events: [nameEvent(ch.name)], programs: new Map(), notes: 0 }));
  for (const note of notesFromProject(project)) {
    const track = tracks[note.channel];
    const instrument = project.instruments[note.instrument] || null;
    if (!track || (instrument && instrument.type === 'unsupported')) continue;
    const dest = where(note.channel, instrument);
    const key = dest.drum ? drumNote(instrument, note.midi) : Math.round(clamp(note.midi, 0, 127));
    const on = ticks(note.start);
    const off = Math.max(on + 1, ticks(note.start + note.duration));
    if (off > MAX_TICK) continue;
    const velocity = Math.round(clamp(note.velocity, 0.01, 1) * 127);
    const seq = track.events.length;
    if (dest.program !== null && track.programs.get(dest.channel) !== dest.program) {
      track.programs.set(dest.channel, dest.program);
      track.events.push({ tick: on, rank: 2, seq, bytes: [0xc0 | dest.channel, dest.program] });
    }
    track.events.push({ tick: on, rank: 3, seq: seq + 1, bytes: [0x90 | dest.channel, key, velocity] });
    track.events.push({ tick: off, rank: 1, seq: seq + 2, bytes: [0x80 | dest.channel, key, 0] });
    track.notes++;
  }
  const chunks = [trackChunk(conductor)];
  for (const track of tracks) if (track.notes) chunks.push(trackChunk(track.events));
  const head = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, chunks.length >> 8, chunks.length & 0xff, DIVISION >> 8, DIVISION & 0xff];
  const out = new Uint8Array(head.length + chunks.reduce((n, c) => n + c.length, 0));
  out.set(head, 0);
  let at = head.length;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// A variable-length number inside one chunk: at most four bytes.
function readVLQ(r, at, end) {
  let value = 0;
  for (let k = 0; k < 4; k++) {
    if (at + k >= end) fail('vlqTruncated');
    const b = r.u8(at + k);
    value = value * 128 + (b & 0x7f);
    if (!(b & 0x80)) return [value, at + k + 1];
  }
  return fail('vlq');
}

// Bytes read between two calls of a reader's `progress`.
const PROGRESS_BYTES = 1 << 20;

function readTrack(r, start, end, track, raw, tempos, meter, programs, progress) {
  let at = start;
  let tick = 0;
  let running = 0;
  let due = start + PROGRESS_BYTES;
  while (at < end) {
    if (at >= due) {
      progress(at);
      due = at + PROGRESS_BYTES;
    }
    let delta;
    [delta, at] = readVLQ(r, at, end);
    tick += delta;
    if (at >= end) fail('trackTruncated');
    let status = r.u8(at);
    if (status < 0x80) {
      if (!running) fail('runningStatus');
      status = running;
    } else {
      at++;
      if (status < 0xf0) running = status;
    }
    if (status === 0xff) {
      if (at >= end) fail('trackTruncated');
      const type = r.u8(at);
      let size;
      [size, at] = readVLQ(r, at + 1, end);
      if (at + size > end) fail('meta');
      r.check(at, size);
      if (type === 0x51 && size === 3) {
        const micros = (r.u8(at) << 16) | (r.u8(at + 1) << 8) | r.u8(at + 2);
        // A tempo of zero microseconds has no meaning and would stop time.
        if (micros > 0) tempos.push({ tick, micros, seq: tempos.length });
      } else if (type === 0x58 && size >= 2) {
        meter.value = [r.u8(at), 2 ** r.u8(at + 1)];
      } else if (type === 0x2f) {
        return;
      }
      at += size;
    } else if (status === 0xf0 || status === 0xf7) {
      let size;
      [size, at] = readVLQ(r, at, end);
      at += size;
      running = 0;
    } else if (status >= 0x80 && status < 0xf0) {
      const kind = status & 0xf0;
      const count = kind === 0xc0 || kind === 0xd0 ? 1 : 2;
      if (at + count > end) fail('trackTruncated');
      if (kind === 0x80 || kind === 0x90) {
        const note = r.u8(at) & 0x7f;
        const velocity = r.u8(at + 1) & 0x7f;
        raw.add(tick, (((track << 11) | ((status & 15) << 7) | note) << 8) | (kind === 0x90 && velocity > 0 ? 0x80 : 0) | velocity);
      } else if (kind === 0xc0) {
        const channel = status & 15;
        // The earliest program of each channel names its instrument.
        const program = { tick, value: r.u8(at) & 0x7f };
        const seen = programs[channel];
        if (!seen || tick < seen.tick) programs[channel] = program;
      }
      at += count;
    } else {
      fail('status');
    }
    if (at > end) fail('trackTruncated');
  }
}

// The note events of a file, in reading order, as numbers in typed arrays:
// a dense file holds millions of them, and one object each kept the reading
// worker's heap so busy that the engine of the desktop window held the page
// thread too while it collected. `word` packs the pairing key (track,
// channel, note), the note-on flag (0x80) and the velocity (low 7 bits).
class NoteEvents {
  constructor() {
    this.length = 0;
    this.ticks = new Float64Array(1024);
    this.words = new Int32Array(1024);
  }

  add(tick, word) {
    if (this.length === this.ticks.length) {
      const ticks = new Float64Array(this.length * 2);
      const words = new Int32Array(this.length * 2);
      ticks.set(this.ticks);
      words.set(this.words);
      this.ticks = ticks;
      this.words = words;
    }
    this.ticks[this.length] = tick;
    this.words[this.length++] = word;
  }

  // Event indices in tick order, ties in reading order. Each track is read in
  // tick order already, so a file of one track needs no sort.
  order() {
    const ticks = this.ticks;
    const out = new Uint32Array(this.length);
    let sorted = true;
    for (let k = 0; k < out.length; k++) {
      out[k] = k;
      if (k && ticks[k] < ticks[k - 1]) sorted = false;
    }
    return sorted ? out : out.sort((x, y) => ticks[x] - ticks[y] || x - y);
  }
}

// Reading the tracks takes this share of `readMIDI`'s progress, pairing the
// note events the rest (their shares of a dense file's time).
const TRACKS_SHARE = 0.2;
// Note events paired between two calls of `progress`.
const PROGRESS_EVENTS = 1 << 16;

// `listener`, a function, hears the fraction of the reading done (0..1) now
// and then: a dense file of tens of megabytes takes seconds in the import
// worker.
export function readMIDI(buffer, listener = null) {
  const progress = typeof listener === 'function' ? listener : () => {};
  const r = new Reader(buffer);
  const b = r.bytes;
  if (b.length < 4 || b[0] !== 0x4d || b[1] !== 0x54 || b[2] !== 0x68 || b[3] !== 0x64) fail('notMidi');
  const format = r.u16(8);
  const tracks = r.u16(10);
  const division = r.u16(12);
  if (format > 1 || division === 0 || division & 0x8000) fail('format');
  if (tracks > 256) fail('tracks');

  const raw = new NoteEvents();
  const tempos = [];
  const meter = { value: [4, 4] };
  const programs = new Array(16).fill(null);
  let at = 8 + r.u32(4);
  for (let t = 0; t < tracks; t++) {
    r.check(at, 8);
    if (b[at] !== 0x4d || b[at + 1] !== 0x54 || b[at + 2] !== 0x72 || b[at + 3] !== 0x6b) fail('noTrack');
    const length = r.u32(at + 4);
    r.check(at + 8, length);
    readTrack(r, at + 8, at + 8 + length, t, raw, tempos, meter, programs, (k) => progress((k / b.length) * TRACKS_SHARE));
    at += 8 + length;
  }

  // Tempo map: the 120 BPM default at tick 0, then the file's entries in tick
  // order (ties in reading order), each starting where the previous one ends.
  const map = [{ tick: 0, micros: DEFAULT_TEMPO, seq: -1 }, ...tempos].sort((x, y) => x.tick - y.tick || x.seq - y.seq);
  map[0].seconds = 0;
  for (let k = 1; k < map.length; k++) {
    const prev = map[k - 1];
    map[k].seconds = prev.seconds + ((map[k].tick - prev.tick) * prev.micros) / (division * 1000000);
  }
  let bpmEntry = map[0];
  for (const e of map) if (e.tick === 0) bpmEntry = e;
  let cursor = 0;
  // Events are visited in tick order, so the map position only moves forward.
  const seconds = (tick) => {
    if (tick < map[cursor].tick) cursor = 0;
    while (cursor + 1 < map.length && map[cursor + 1].tick <= tick) cursor++;
    const e = map[cursor];
    return e.seconds + ((tick - e.tick) * e.micros) / (division * 1000000);
  };

  // Events in tick order, ties in reading order. Pairing is first in, first
  // out per key, so a note-on written before the note-off that ends the
  // previous note of its key at the same tick still pairs correctly; moving
  // every note-off ahead would only change a note that starts and ends on one
  // tick, turning it into a note that swallows the next note-off of its key
  // and shifts every later pairing of that key.
  const order = raw.order();
  const { ticks, words } = raw;
  // One first-in, first-out queue per key, linked through `next`; `starts`
  // holds each note-on's time.
  const head = new Map();
  const tail = new Map();
  const next = new Int32Array(raw.length).fill(-1);
  const starts = new Float64Array(raw.length);
  const notes = [];
  const noteOf = (k, start, duration) => {
    const w = words[k];
    return { midi: (w >> 8) & 127, start, duration, velocity: (w & 127) / 127, channel: (w >> 15) & 15 };
  };
  progress(TRACKS_SHARE);
  for (let j = 0; j < order.length; j++) {
    if (j && j % PROGRESS_EVENTS === 0) progress(TRACKS_SHARE + (j / order.length) * (1 - TRACKS_SHARE));
    const k = order[j];
    const key = words[k] >> 8;
    if (words[k] & 0x80) {
      starts[k] = seconds(ticks[k]);
      if (head.has(key)) next[tail.get(key)] = k;
      else head.set(key, k);
      tail.set(key, k);
      continue;
    }
    const on = head.get(key);
    if (on === undefined) continue;
    if (next[on] < 0) {
      head.delete(key);
      tail.delete(key);
    } else {
      head.set(key, next[on]);
    }
    notes.push(noteOf(on, starts[on], Math.max(0.001, seconds(ticks[k]) - starts[on])));
  }
  const unclosed = [];
  for (let k of head.values()) {
    for (; k >= 0; k = next[k]) unclosed.push(k);
  }
  unclosed.sort((x, y) => ticks[x] - ticks[y] || x - y);
  for (const k of unclosed) notes.push(noteOf(k, starts[k], 0.25));
  return { notes, bpm: 60000000 / bpmEntry.micros, meter: meter.value, programs: programs.map((p) => (p ? p.value : null)) };
}

// The notes as rows of the Project's grid, in placing order: by row, then
// lowest note first. Notes at or past `lastRow` get no item, only a count in
// `late`: a dense file has millions of them, and an object each to sort
// cost the import seconds.
export function gridItems(project, notes, lastRow = Infinity) {
  const dt = 60 / (project.bpm * project.lpb);
  const items = [];
  let late = 0;
  for (let seq = 0; seq < notes.length; seq++) {
    const note = notes[seq];
    const start = Number(note.start);
    const row = Math.max(0, Number.isFinite(start) ? Math.round(start / dt) : 0);
    if (row >= lastRow) {
      late++;
      continue;
    }
    const duration = Number(note.duration);
    items.push({
      note,
      seq,
      midi: Math.round(clamp(note.midi, ...RANGES.note)),
      row,
      length: Math.max(1, Number.isFinite(duration) ? Math.round(duration / dt) : 1),
    });
  }
  items.sort((a, b) => a.row - b.row || a.midi - b.midi || a.seq - b.seq);
  return { items, dt, late };
}

// Gives each item the first lane that is free at its row. Returns the lane
// count and the last row used, or null for an item that needs a lane past
// the channel limit when `crowded` is given (the item is then counted there
// and left without a lane) instead of failing.
function allotLanes(items, crowded) {
  const lanes = [];
  let end = 0;
  for (const item of items) {
    let lane = lanes.findIndex((free) => free <= item.row);
    if (lane < 0) {
      if (lanes.length === LIMITS.channels) {
        if (!crowded) fail('polyphony');
        crowded.count++;
        item.lane = -1;
        continue;
      }
      lane = lanes.length;
      lanes.push(0);
    }
    lanes[lane] = item.row + item.length;
    item.lane = lane;
    end = Math.max(end, item.row + item.length);
  }
  return { lanes: lanes.length, end };
}

// The notes that `notesToPatterns` with `replace` can place in the Project
// without failing: a note that would need a 65th channel is left out, one
// that starts past the last pattern the Project may hold is left out, and
// one that runs past it is shortened. The counts say how many of each.
export function fitNotes(project, notes) {
  const lastRow = LIMITS.patterns * 64;
  const { items, dt, late } = gridItems(project, notes || [], lastRow);
  const inside = [];
  let shortened = 0;
  for (const item of items) {
    if (item.row + item.length > lastRow) {
      item.length = lastRow - item.row;
      shortened++;
    }
    inside.push(item);
  }
  const crowded = { count: 0 };
  allotLanes(inside, crowded);
  const kept = [];
  for (const item of inside) {
    if (item.lane < 0) continue;
    const length = Math.max(1, Math.round(Number(item.note.duration) / dt));
    kept.push(length === item.length ? item.note : { ...item.note, duration: item.length * dt });
  }
  return { notes: kept, crowded: crowded.count, late, shortened };
}

export function notesToPatterns(project, notes, options = {}) {
  if (!notes || !notes.length) fail('noNotes');
  const replace = !!(options && options.replace);
  const { items } = gridItems(project, notes);
  const { lanes: laneCount, end } = allotLanes(items, null);
  const needed = Math.ceil(end / 64);
  const oldPatterns = replace ? 0 : project.patterns.length;
  if (oldPatterns + needed > LIMITS.patterns) fail('patterns');
  const firstChannel = replace ? 0 : project.channels.length;
  if (firstChannel + laneCount > LIMITS.channels) fail('channels');
  // Two more bounds of a valid Project, checked here so that the call fails
  // cleanly instead of leaving a Project that can no longer be opened.
  if ((replace ? 0 : project.order.length) + needed > LIMITS.orders) {
    fail('orders');
  }
  const channelsAfter = replace ? Math.max(4, laneCount) : firstChannel + laneCount;
  let rowsAfter = needed * 64;
  if (!replace) for (const p of project.patterns) rowsAfter += p.rows;
  if (rowsAfter * channelsAfter > BOUNDS.cells) fail('tooManyCells');

  if (replace) {
    project.channels = Array.from({ length: channelsAfter }, (_, i) => channel(i));
    project.patterns = [];
    project.order = [];
    project.clips = [];
  } else {
    for (let k = 0; k < laneCount; k++) addChannel(project, 'Nuotinnus ' + (k + 1));
  }
  const first = project.patterns.length;
  for (let k = 0; k < needed; k++) {
    project.patterns.push(pattern(64, project.channels.length, 'Melodia ' + (k + 1)));
    project.order.push(first + k);
  }
  for (const item of items) {
    const velocity = item.note.velocity == null ? 0.05 : item.note.velocity;
    project.patterns[first + Math.floor(item.row / 64)].cells[item.row % 64][firstChannel + item.lane] = {
      n: item.midi,
      i: 1,
      v: Math.round(clamp(velocity, 0.05, 1) * 64),
      d: item.length,
    };
  }
  return first;
}
