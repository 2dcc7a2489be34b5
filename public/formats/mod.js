// ProTracker-family MOD files: import into an editable Project and export of
// a Project that fits the format. Import keeps the whole file as the Source so
// the original player renders it exactly; export refuses what the format
// cannot hold instead of dropping it.

import { emptyProject, channel, instrument, pattern, uid, clamp, failWith, RANGES, FX_PATTERN, FX } from '../model.js';
import { Reader, hex } from './reader.js';

// The Amiga's PAL rate for period 428 (C-2 on the original trackers, MIDI note 60 here).
export const MOD_RATE = 8287.137;
// The file's layout: a 1084-byte header (title, 31 sample headers, order
// list, tag), then the patterns of 64 rows × channels × 4 bytes, then the
// sample data in slot order.
export const MOD_LAYOUT = Object.freeze({
  TITLE: 0,
  TITLE_LENGTH: 20,
  SAMPLES: 20, // the first of 31 sample headers
  SAMPLE_SIZE: 30,
  SAMPLE_COUNT: 31,
  SONG_LENGTH: 950,
  RESTART: 951,
  ORDER: 952,
  TAG: 1080,
  TAG_LENGTH: 4,
  HEADER: 1084,
});

// One sample header, from its start.
export const MOD_SAMPLE = Object.freeze({
  NAME: 0,
  NAME_LENGTH: 22,
  LENGTH: 22, // big-endian words
  FINETUNE: 24, // low nibble
  VOLUME: 25,
  LOOP_START: 26, // words
  LOOP_LENGTH: 28, // words
});

// One pattern cell, four bytes: the sample slot's high nibble and the
// period's top four bits, the period's low byte, the slot's low nibble and
// the effect command, the effect parameter.
export const MOD_CELL = Object.freeze({
  SIZE: 4,
  SLOT_HIGH: 0xf0, // byte 0, kept in place
  PERIOD_HIGH: 0x0f, // byte 0, bits 8..11 of the period
  SLOT_LOW: 0xf0, // byte 2, the slot's low nibble shifted up by four
  COMMAND: 0x0f, // byte 2, the effect command
});

const L = MOD_LAYOUT;
const S = MOD_SAMPLE;
const C = MOD_CELL;

function readCell(bytes, at) {
  const a = bytes[at], cc = bytes[at + 2];
  return {
    period: ((a & C.PERIOD_HIGH) << 8) | bytes[at + 1],
    slot: (a & C.SLOT_HIGH) | ((cc & C.SLOT_LOW) >> 4),
    effect: ((cc & C.COMMAND) << 8) | bytes[at + 3],
  };
}

function packCell(period, slot, effect) {
  return [
    (slot & C.SLOT_HIGH) | ((period >> 8) & C.PERIOD_HIGH),
    period & 0xff,
    ((slot << 4) & C.SLOT_LOW) | ((effect >> 8) & C.COMMAND),
    effect & 0xff,
  ];
}
const HEADER = L.HEADER;
const sampleHeader = (j) => L.SAMPLES + L.SAMPLE_SIZE * j;
const ROWS = 64;
const MAX_SAMPLE_BYTES = 131070;
const PAN = [-0.65, 0.65, 0.65, -0.65];

// An imported sample plays as the file's players play it: at once, held while
// the note lasts, cut short at its end. The MED importer uses the same.
export const IMPORTED_ENVELOPE = Object.freeze({ attack: 0.001, decay: 0.001, sustain: 1, release: 0.008 });

export const MOD_ERRORS = Object.freeze({
  subtype: (tag) => `MOD-alatyyppi ${tag || '(15 näytettä)'} ei vielä avaudu editoriin. Käytä alkuperäissoitinta.`,
  order: 'Virheellinen MOD-soittojärjestys.',
  patterns: 'Liikaa MOD-blokkeja.',
});

// What the export refuses instead of dropping, and what the preparation for
// it (mod-prepare.js) cannot turn into something MOD holds. A refused cell also
// carries `cell` (pattern, row, channel) so that an editor can point at it.
export const MOD_EXPORT_ERRORS = Object.freeze({
  channels: 'MOD-vienti vaatii 4–32 raitaa (Amigalle suositus 4).',
  size: 'MOD tukee tässä enintään 128 blokkia ja järjestysaskelta.',
  rows: 'MOD-vienti vaatii 64-riviset blokit.',
  clips: 'Äänileikkeet eivät sisälly MOD-muotoon. Tallenna Lumivaro-projekti tai vie WAV.',
  instruments: `MODiin mahtuu enintään ${L.SAMPLE_COUNT} instrumenttia.`,
  usedInstruments: `MOD tukee enintään ${L.SAMPLE_COUNT} käytettyä instrumenttia.`,
  order: 'Virheellinen soittojärjestys.',
  unplayed: 'MOD-soittojärjestyksessä ei ole tilaa soittamattomille blokeille; poista ne ennen vientiä.',
  notPcm: (index, name) => `Soitin ${index} (${name}) on muutettava PCM-näytteeksi ennen MOD-vientiä.`,
  specialInstrument: 'MIDI- tai MED-erikoissoitinta ei voi viedä MODiin.',
  stereo: 'MOD-vienti vaatii monoääninäytteet.',
  sampleLength: (name) => `Näyte ${name} on liian pitkä MOD-muotoon.`,
  loop: 'MOD-looppi ylittää näytepituuden.',
  medCommand: 'MED-komentoa ei voida tallentaa MOD-muotoon sellaisenaan.',
  medBlock: 'MED-erikoisefektejä sisältävää blokkia ei voi viedä MODiin.',
  noteOff: 'OFF-nuotti: käytä MODissa C00-katkaisua.',
  noteRange: 'Nuotti on MOD-vientialueen C-2–B-5 ulkopuolella.',
  effect: 'Virheellinen efektikomento.',
  effectDigits: 'MODiin mahtuu vain kolmen heksan efektikomento.',
  volumeAndEffect: 'MODiin ei mahdu sekä erillinen voimakkuus että efekti samalle riville.',
  instrument: 'Virheellinen instrumentti.',
  slowTempo: 'Alle 32 BPM:n tempoa ei voi tallentaa MOD-muotoon tällä rivinopeudella.',
  fastTempo: 'MODin tempo voi olla enintään 255 BPM.',
  startCell: 'Aloitustempon tallennukselle ei ole vapaata efektisolua.',
});

const refuse = (code, ...args) => failWith(MOD_EXPORT_ERRORS, code, ...args);

// Losses the import counts instead of refusing the file for them.
export const MOD_LOSSES = Object.freeze({
  notes: (n) => `${n} nuottia oli editorin nuottialueen 0–127 ulkopuolella ja rajattiin lähimpään sallittuun.`,
  instruments: (n) =>
    `${n} solun soitinnumero oli yli 31; siitä luettiin viisi alinta bittiä, kuten alkuperäissoitin lukee.`,
  samples: (n) => `Tiedosto on katkennut näytedatan kohdalta: ${n} näytettä tuotiin lyhennettyinä tai tyhjinä.`,
});

export const MOD_WARNING =
  'Editorin efektitoisto on osittainen. Alkuperäissoitin käyttää libopenmpt:tä. MOD-tallennus on rajattu PCM-näytteisiin ja yhteen efektisarakkeeseen.';

function modSizeWarning(tag, channels) {
  return `Tunniste ${tag} tarkoittaa neljää kanavaa, mutta tiedosto luettiin ${channels} kanavana: sen koko vastaa ${channels} kanavan blokkeja, uudelleenaloituskohta on 0 ja neljän kanavan näytedatan alussa on blokkisoluja eikä ääntä.`;
}

const FOUR_CHANNEL_TAGS = new Set(['M.K.', 'M!K!', 'M&K!', 'N.T.', 'FLT4']);

// Channel count named by a format tag, or 0 when the tag is not one we read.
export function modTagChannels(tag) {
  if (FOUR_CHANNEL_TAGS.has(tag)) return 4;
  if (/^[1-9]CHN$/.test(tag)) return Number(tag[0]);
  if (/^[0-9]{2}CH$/.test(tag)) return Number(tag.slice(0, 2));
  return 0;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The letters a Finnish name may hold beyond ASCII (Latin-1 bytes).
const FINNISH_BYTES = new Set([0xc4, 0xc5, 0xd6, 0xe4, 0xe5, 0xf6]);

// A tag or name from a damaged file, readable on one status line: every byte
// outside printable ASCII and the Finnish letters is shown as \xNN, so that
// bytes which are no text never pass for letters. Trailing NULs and spaces
// are padding, not text.
export function shownBytes(bytes) {
  let end = bytes.length;
  while (end > 0 && (bytes[end - 1] === 0 || bytes[end - 1] === 0x20)) end--;
  let s = '';
  for (let k = 0; k < end; k++) {
    const b = bytes[k];
    s += (b >= 0x20 && b < 0x7f) || FINNISH_BYTES.has(b) ? String.fromCharCode(b) : '\\x' + hex(b, 2);
  }
  return s;
}

// The oldest trackers' layout has 15 sample headers and no tag: the song
// length at 470, the order list at 472 and the patterns from 600 on.
const M15 = Object.freeze({ SAMPLE_COUNT: 15, SONG_LENGTH: 470, ORDER: 472, HEADER: 600 });

function textBytes(bytes, at, n) {
  for (let k = at; k < at + n; k++) {
    const b = bytes[k];
    if (b !== 0 && (b < 0x20 || b >= 0x7f) && !FINNISH_BYTES.has(b)) return false;
  }
  return true;
}

// Whether the bytes read as a 15-sample file with a header that makes sense:
// readable title and sample names, volumes up to 64, a song length of 1 to
// 128, order entries up to 127 and sample data that fits in the file. Any
// file can be read in this layout, since it has no tag; without such a
// header it holds no song.
export function sensibleM15(bytes) {
  if (bytes.length < M15.HEADER || !textBytes(bytes, L.TITLE, L.TITLE_LENGTH)) return false;
  let sampleBytes = 0;
  for (let j = 0; j < M15.SAMPLE_COUNT; j++) {
    const h = sampleHeader(j);
    if (!textBytes(bytes, h + S.NAME, S.NAME_LENGTH) || bytes[h + S.VOLUME] > 64) return false;
    sampleBytes += ((bytes[h + S.LENGTH] << 8) | bytes[h + S.LENGTH + 1]) * 2;
  }
  const songLength = bytes[M15.SONG_LENGTH];
  if (songLength < 1 || songLength > 128) return false;
  for (let k = 0; k < 128; k++) if (bytes[M15.ORDER + k] > 127) return false;
  return M15.HEADER + sampleBytes <= bytes.length;
}

// The number of patterns stored in the file. The used order entries decide it,
// but trackers count every one of the 128 order bytes, so a file may store a
// pattern that only an unused entry names. When the wider count still fits the
// file together with the declared sample data, it is the true layout:
// counting only the used entries would read every sample from the wrong place.
function storedPatterns(r, songLength, channels, sampleBytes) {
  let used = 0;
  for (let k = 0; k < songLength; k++) used = Math.max(used, r.u8(L.ORDER + k) + 1);
  let all = used;
  for (let k = songLength; k < 128; k++) {
    const p = r.u8(L.ORDER + k);
    if (p < 128) all = Math.max(all, p + 1);
  }
  if (all > used && used <= 128) {
    const size = HEADER + all * ROWS * channels * C.SIZE + sampleBytes;
    if (size <= r.length) return all;
  }
  return used;
}

// Some trackers wrote 8-channel songs under the 4-channel tag, with the
// restart byte 0. Such a file ends exactly where 8 channels of pattern data
// and the declared samples end, and not where 4 channels would. The size
// alone also fits a 4-channel song with as much trailing data, so the bytes
// where its samples would begin under the 4-channel reading decide, as the
// reference player decides: one pattern's worth of 4-channel cells there
// (the first rows of the 8-channel patterns' second half) must read as
// pattern cells. Sample audio does not: most of its bytes name an
// instrument above 31 when read as a cell's first byte, where real cells
// allow a few such slips.
const SAMPLE_START_CELLS = ROWS * 4;
const SAMPLE_START_SLIPS = 16;

function readsAsCells(r, at) {
  let slips = 0;
  for (let k = 0; k < SAMPLE_START_CELLS; k++) {
    // The slot's high nibble above 1 makes an instrument number above 31.
    if ((r.u8(at + k * C.SIZE) & C.SLOT_HIGH) > 0x10) slips++;
  }
  return slips <= SAMPLE_START_SLIPS;
}

function sizeChannels(r, songLength, tagChannels, sampleBytes) {
  const patternsFor = (channels) => storedPatterns(r, songLength, channels, sampleBytes);
  const fits = (channels) => HEADER + patternsFor(channels) * ROWS * channels * C.SIZE + sampleBytes === r.length;
  if (tagChannels !== 4 || r.u8(L.RESTART) !== 0 || fits(4) || !fits(8)) return tagChannels;
  return readsAsCells(r, HEADER + patternsFor(8) * ROWS * 4 * C.SIZE) ? 8 : tagChannels;
}

export function importMOD(bytes, name = 'module.mod') {
  const r = new Reader(bytes);
  r.check(0, HEADER);
  const tag = r.text(L.TAG, L.TAG_LENGTH);
  const tagChannels = modTagChannels(tag);
  if (tagChannels < 1 || tagChannels > 64) {
    failWith(MOD_ERRORS, 'subtype', shownBytes(r.view(L.TAG, L.TAG_LENGTH)));
  }
  const songLength = r.u8(L.SONG_LENGTH);
  if (songLength < 1 || songLength > 128) failWith(MOD_ERRORS, 'order');
  const order = [];
  for (let k = 0; k < songLength; k++) order.push(r.u8(L.ORDER + k));

  let sampleBytes = 0;
  for (let j = 0; j < L.SAMPLE_COUNT; j++) sampleBytes += r.u16(sampleHeader(j) + S.LENGTH) * 2;
  const channels = sizeChannels(r, songLength, tagChannels, sampleBytes);
  const count = storedPatterns(r, songLength, channels, sampleBytes);
  if (count > 128) failWith(MOD_ERRORS, 'patterns');
  const patternBytes = count * ROWS * channels * C.SIZE;
  r.check(HEADER, patternBytes);

  const instruments = [null];
  const samples = [];
  let offset = HEADER + patternBytes;
  let cutSamples = 0;
  for (let j = 0; j < 31; j++) {
    const h = sampleHeader(j);
    const slot = j + 1;
    // A file cut short inside its sample data keeps the bytes it has.
    const declared = r.u16(h + S.LENGTH) * 2;
    const length = Math.max(0, Math.min(declared, r.length - offset));
    if (length < declared) cutSamples++;
    const fine = r.u8(h + S.FINETUNE) & 15;
    const finetune = fine > 7 ? fine - 16 : fine;
    const rate = MOD_RATE * 2 ** (finetune / 96);
    const data = length > 0 ? r.view(offset, length) : null;
    const loopStart = r.u16(h + S.LOOP_START) * 2;
    const loopLength = r.u16(h + S.LOOP_LENGTH) * 2;
    const ins = instrument(r.text(h + S.NAME, S.NAME_LENGTH) || 'Näyte ' + slot, 'sample');
    ins.volume = clamp(r.u8(h + S.VOLUME) / 64, 0, 1);
    ins.root = 60;
    Object.assign(ins, IMPORTED_ENVELOPE);
    ins.loop = loopLength > 2 && loopStart < length;
    ins.loopStart = loopStart / rate;
    ins.loopEnd = Math.min(length, loopStart + loopLength) / rate;
    if (length > 0) {
      const pcm = new Float32Array(length);
      for (let k = 0; k < length; k++) {
        const s = data[k];
        pcm[k] = (s > 127 ? s - 256 : s) / 128;
      }
      const sample = { id: uid(), name: ins.name, rate: Math.round(rate), channels: [pcm] };
      samples.push(sample);
      ins.sampleId = sample.id;
    }
    instruments.push(ins);
    offset += declared;
  }

  const patterns = [];
  const area = r.view(HEADER, patternBytes);
  let at = 0;
  let highNotes = 0;
  let badInstruments = 0;
  for (let p = 0; p < count; p++) {
    const pat = pattern(ROWS, channels, 'MOD ' + pad2(p));
    for (let row = 0; row < ROWS; row++) {
      const cells = pat.cells[row];
      for (let c = 0; c < channels; c++, at += C.SIZE) {
        const { period, slot: ins, effect } = readCell(area, at);
        if (period === 0 && ins === 0 && effect === 0) continue;
        // Periods 1..8 lie above note 127, and a slot number above 31 names
        // no sample: players read only its low five bits. Both are counted,
        // not refused.
        let n = period ? Math.round(60 + 12 * Math.log2(428 / period)) : null;
        if (n !== null && n > RANGES.note[1]) {
          n = RANGES.note[1];
          highNotes++;
        }
        if (ins > 31) badInstruments++;
        const cell = { n, i: ins & 31 };
        if (effect) cell.fx = hex(effect);
        cells[c] = cell;
      }
    }
    patterns.push(pat);
  }

  const project = emptyProject();
  project.title = r.text(L.TITLE, L.TITLE_LENGTH) || String(name);
  project.channels = Array.from({ length: channels }, (_, i) => {
    const ch = channel(i);
    ch.pan = PAN[i % 4];
    return ch;
  });
  project.instruments = instruments;
  project.samples = samples;
  project.patterns = patterns;
  project.order = order;
  project.timing = 'classic';
  project.bpm = 125;
  project.speed = 6;
  project.source = { name: String(name), bytes: new Uint8Array(r.bytes) };
  project.warnings = [MOD_WARNING];
  if (channels !== tagChannels) project.warnings.push(modSizeWarning(tag, channels));
  if (highNotes) project.warnings.push(MOD_LOSSES.notes(highNotes));
  if (badInstruments) project.warnings.push(MOD_LOSSES.instruments(badInstruments));
  if (cutSamples) project.warnings.push(MOD_LOSSES.samples(cutSamples));
  return project;
}

function exportTag(channels) {
  if (channels === 4) return 'M.K.';
  if (channels < 10) return channels + 'CHN';
  return channels + 'CH';
}

function writeText(out, at, text, width) {
  const s = String(text ?? '');
  const n = Math.min(width, s.length);
  for (let k = 0; k < n; k++) out[at + k] = s.charCodeAt(k) & 0xff;
}

function lerpAt(src, pos) {
  const k = Math.floor(pos);
  const f = pos - k;
  const a = k < src.length ? src[k] : 0;
  const b = k + 1 < src.length ? src[k + 1] : 0;
  return a + (b - a) * f;
}

// One slot's header fields and resampled bytes, or the failure for it.
//
// Roots: the editor plays note n at 2^((n - root) / 12) of the sample's own
// speed, while the MOD plays period 428 (note 60) at MOD_RATE bytes a second.
// The data is resampled so that note 60 of the file sounds as note 60 does in
// the editor, and the loop points move with it. For root 60 this is the plain
// rate conversion.
function exportSlot(project, j) {
  const ins = project.instruments[j];
  if (!ins) return { name: '', volume: 0, data: null, loopStart: 0, loopLength: 1 };
  if (ins.type !== 'sample') {
    refuse('notPcm', j, ins.name);
  }
  const slot = {
    name: ins.name,
    volume: Math.round(clamp(ins.volume, 0, 1) * 64),
    data: null,
    loopStart: 0,
    loopLength: 1,
  };
  const sample = ins.sampleId != null ? (project.samples || []).find((s) => s && s.id === ins.sampleId) : null;
  if (!sample || !sample.channels || !sample.channels.length) return slot;
  if (sample.channels.length > 1) refuse('stereo');
  const src = sample.channels[0];
  const root = Number.isFinite(ins.root) ? ins.root : 60;
  const shift = 2 ** ((root - 60) / 12);
  const ratio = sample.rate / (MOD_RATE * shift);
  const length = Math.ceil(src.length / ratio / 2) * 2;
  if (!(length <= MAX_SAMPLE_BYTES)) refuse('sampleLength', ins.name);
  const data = new Int8Array(length);
  for (let i = 0; i < length; i++) data[i] = Math.round(clamp(lerpAt(src, i * ratio), -1, 1) * 127);
  slot.data = data;
  if (ins.loop && ins.loopEnd > ins.loopStart) {
    const perSecond = MOD_RATE * shift;
    const start = Math.floor((ins.loopStart * perSecond) / 2);
    const len = Math.floor(((ins.loopEnd - ins.loopStart) * perSecond) / 2);
    if (start + len > length / 2) refuse('loop');
    slot.loopStart = start;
    slot.loopLength = len;
  }
  return slot;
}

function cellBytes(cell) {
  if (cell.legacyMed) refuse('medCommand');
  const n = cell.n;
  const hasNote = n !== undefined && n !== null;
  if (hasNote && n === -1) refuse('noteOff');
  if (hasNote && !(n >= 36 && n <= 83)) refuse('noteRange');
  let effect = 0;
  if (cell.fx != null && cell.fx !== '') {
    if (!FX_PATTERN.test(String(cell.fx))) refuse('effect');
    effect = parseInt(cell.fx, 16);
    if (effect > 0xfff) refuse('effectDigits');
  }
  if (cell.v !== undefined && cell.v !== null) {
    if (effect !== 0 && effect >> 8 !== FX.VOLUME) {
      refuse('volumeAndEffect');
    }
    effect = (FX.VOLUME << 8) | Math.round(clamp(cell.v, 0, 64));
  }
  const i = cell.i == null ? 0 : cell.i;
  if (!Number.isInteger(i) || i < 0 || i > L.SAMPLE_COUNT) refuse('instrument');
  const period = hasNote ? Math.round(428 * 2 ** ((60 - n) / 12)) : 0;
  return packCell(period, i, effect);
}

// MOD's own start values: a reader assumes them when no command sets others.
const MOD_DEFAULTS = { tempo: 125, speed: 6 };

// Initial tempo and speed as F commands, as [kind, value] pairs. A tempo below
// 32 would read back as a speed, so it is raised by a whole factor together
// with the speed, which keeps the row length (2.5 × speed ÷ tempo) the same.
// A kind that the start row already sets itself is left to that command: it
// acts on the same row and the song has always played with it.
function startCommands(project, own) {
  let tempo = Math.round(Number(project.bpm));
  let speed = project.timing === 'classic' ? Math.round(Number(project.speed)) : Math.round(24 / Number(project.lpb));
  if (!Number.isFinite(tempo) || tempo < 1) tempo = 1;
  if (!Number.isFinite(speed) || speed < 1) speed = 1;
  if (tempo < 32 && !own.tempo) {
    const k = Math.ceil(32 / tempo);
    if (own.speed || speed * k > 31) {
      refuse('slowTempo');
    }
    tempo *= k;
    speed *= k;
  }
  const values = [];
  if (!own.tempo) values.push(['tempo', tempo]);
  if (!own.speed && speed !== MOD_DEFAULTS.speed) values.push(['speed', speed]);
  return values;
}

const effectAt = (out, at) => readCell(out, at).effect;

// Which kinds of F command the written start row holds. F00 sets neither.
function ownStartCommands(out, row0, channels) {
  const own = { tempo: false, speed: false };
  for (let c = 0; c < channels; c++) {
    const fx = effectAt(out, row0 + c * C.SIZE);
    if (fx >> 8 !== 15 || (fx & 255) === 0) continue;
    if ((fx & 255) < 32) own.speed = true;
    else own.tempo = true;
  }
  return own;
}

export function exportMOD(project) {
  const channels = project.channels.length;
  if (channels < 4 || channels > 32) refuse('channels');
  const patterns = project.patterns;
  const order = project.order;
  if (order.length > 128 || patterns.length > 128) {
    refuse('size');
  }
  for (const p of patterns) if (p.rows !== ROWS || p.cells.length !== ROWS) refuse('rows');
  if (project.clips && project.clips.length) {
    refuse('clips');
  }
  // Entry 0 is never an instrument.
  if (project.instruments.length > L.SAMPLE_COUNT + 1) refuse('instruments');
  if (!order.length || order.some((o) => !Number.isInteger(o) || o < 0 || o >= patterns.length)) {
    refuse('order');
  }
  // Readers find the sample data after the highest pattern that the order
  // table names. A pattern past the highest played one is named in the first
  // unused order byte; with all 128 entries in use there is no room for it.
  const highest = Math.max(...order);
  const extra = highest < patterns.length - 1;
  if (extra && order.length === 128) {
    refuse('unplayed');
  }

  const slots = [];
  for (let j = 1; j <= L.SAMPLE_COUNT; j++) slots.push(exportSlot(project, j));
  const patternBytes = patterns.length * ROWS * channels * C.SIZE;
  const sampleBytes = slots.reduce((sum, s) => sum + (s.data ? s.data.length : 0), 0);
  const out = new Uint8Array(HEADER + patternBytes + sampleBytes);

  writeText(out, L.TITLE, project.title, L.TITLE_LENGTH);
  slots.forEach((s, j) => {
    const h = sampleHeader(j);
    const words = s.data ? s.data.length / 2 : 0;
    writeText(out, h + S.NAME, s.name, S.NAME_LENGTH);
    out[h + S.LENGTH] = words >> 8;
    out[h + S.LENGTH + 1] = words & 0xff;
    out[h + S.VOLUME] = s.volume;
    out[h + S.LOOP_START] = s.loopStart >> 8;
    out[h + S.LOOP_START + 1] = s.loopStart & 0xff;
    const loopLength = Math.max(1, s.loopLength);
    out[h + S.LOOP_LENGTH] = loopLength >> 8;
    out[h + S.LOOP_LENGTH + 1] = loopLength & 0xff;
  });
  out[L.SONG_LENGTH] = order.length;
  out[L.RESTART] = 127;
  order.forEach((o, k) => (out[L.ORDER + k] = o));
  if (extra) out[L.ORDER + order.length] = patterns.length - 1;
  writeText(out, L.TAG, exportTag(channels), L.TAG_LENGTH);

  let at = HEADER;
  for (let pi = 0; pi < patterns.length; pi++) {
    for (let row = 0; row < ROWS; row++) {
      const cells = patterns[pi].cells[row];
      for (let c = 0; c < channels; c++, at += C.SIZE) {
        const cell = cells[c];
        if (!cell) continue;
        let b;
        try {
          b = cellBytes(cell);
        } catch (e) {
          // Where the refused cell stands, for an editor to point at it.
          e.cell = { pattern: pi, row, channel: c };
          throw e;
        }
        out[at] = b[0];
        out[at + 1] = b[1];
        out[at + 2] = b[2];
        out[at + 3] = b[3];
      }
    }
  }
  for (const s of slots) {
    if (!s.data) continue;
    out.set(new Uint8Array(s.data.buffer, s.data.byteOffset, s.data.length), at);
    at += s.data.length;
  }

  // The start values go into free effect cells of the first played row. When
  // there are too few, MOD's defaults give way: a reader assumes them anyway.
  // Any other value is refused rather than dropped.
  const row0 = HEADER + order[0] * ROWS * channels * C.SIZE;
  const free = [];
  for (let c = 0; c < channels; c++) if (effectAt(out, row0 + c * C.SIZE) === 0) free.push(row0 + c * C.SIZE);
  let commands = startCommands(project, ownStartCommands(out, row0, channels));
  if (commands.length > free.length) commands = commands.filter(([kind, value]) => value !== MOD_DEFAULTS[kind]);
  commands.forEach(([, value], k) => {
    if (value > 255) refuse('fastTempo');
    if (k >= free.length) refuse('startCell');
    // The free cell's command nibble is 0 until now.
    out[free[k] + 2] |= FX.SPEED_TEMPO & C.COMMAND;
    out[free[k] + 3] = value;
  });
  return out;
}
