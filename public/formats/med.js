// Amiga MED modules in the MMD0..MMD3 layouts. The import takes what the
// editor can hold and reports the rest as warnings; the original file stays in
// the Source for the original player. Pointers in these files are absolute
// offsets and may point anywhere, so every count is bounded before it drives a
// loop or an allocation, and every pointer goes through the Reader.

import { emptyProject, channel, instrument, pattern, uid, clamp, inRange, failWith, LIMITS, BOUNDS, RANGES, FX } from '../model.js';
import { Reader, hex } from './reader.js';
import { MOD_RATE as MED_RATE, IMPORTED_ENVELOPE } from './mod.js';

const MAX_FRAMES = BOUNDS.sampleFrames;
const MAX_ORDER = LIMITS.orders;
// The same bounds the project file enforces: a Project past them cannot be
// kept, so the import stops before building it rather than after.
const MAX_CELLS = BOUNDS.cells;
const MAX_AUDIO_BYTES = BOUNDS.audioBytes;
const [MIN_RATE, MAX_RATE] = RANGES.sampleRate;

export const MED_ERRORS = Object.freeze({
  tag: 'MED-tuonti tunnistaa MMD0–MMD3-moduulit. Pakattu tai erillisiin näytteisiin viittaava MED avataan alkuperäissoittimella.',
  tables: 'MED-tiedostosta puuttuu laulu- tai blokkitaulukko.',
  size: 'MED-koko ylittää editorin rajat.',
  order: 'Virheellinen MED-soittojärjestys.',
  sections: 'Virheellinen MED-osataulukko.',
  section: 'Virheellinen MED-osanumero.',
  orderLength: `MED-soittojärjestys ylittää ${MAX_ORDER} askelta.`,
  blockNumber: 'Virheellinen MED-blokkinumero.',
  block: 'MED-blokki puuttuu.',
  sampleLength: 'Virheellinen MED-näytepituus.',
  tooManyCells: 'Projektissa on liikaa soluja.',
});

// Losses the import counts instead of refusing the file for them.
export const MED_LOSSES = Object.freeze({
  samples: (n) => `Moduuli ilmoittaa ${n} näytettä; editoriin tuotiin ensimmäiset ${MED_SONG.SAMPLE_SETTINGS}.`,
  orderEntries: (n) => `${n} soittojärjestyksen askelta viittasi puuttuvaan blokkiin ja jätettiin pois.`,
  blocks: (n) => `${n} MED-blokkia ylitti editorin rajat (64 raitaa, 3200 riviä); ylimenevä osa jätettiin pois.`,
  sampleFrames: (n) => `${n} näytettä oli katkaistava editorin näyterajaan.`,
  audio: (n) => `${n} näytettä jäi tuomatta, koska äänidatan muistiraja ylittyi.`,
  damaged: (n) =>
    `Tiedosto on osin katkennut tai sen osoitteet ovat virheellisiä: ${n} osaa (blokkeja, näytteitä tai nimiä) jäi tuomatta.`,
});

// Runs one read of a part that the song can do without (a block's cells, a
// sample, a name). When the part lies outside the file it is counted in
// `lost` and `fallback` returned; any other failure goes on.
function partly(lost, read, fallback) {
  try {
    return read();
  } catch (e) {
    if (!e || e.code !== 'truncated') throw e;
    lost.count++;
    return fallback;
  }
}

export const MED_WARNINGS = {
  tempo: 'Vanhan MED-tempon muunnos on likimääräinen; alkuperäissoitin säilyttää vanhan ajastuksen.',
  mixing:
    'Moduuli käyttää MEDin 5–8 kanavan miksaustilaa; alkuperäissoitin toistaa sen Paula-miksauksen tarkemmin kuin editori.',
  songs: 'Monilaulumoduulista tuotiin ensimmäinen laulu.',
  sequence: 'MED-sekvenssikomentoja ei siirretty editoriin.',
  pages: 'MEDin ylimääräiset efektisivut säilyvät vain alkuperäistiedostossa.',
  missing: 'Jotkin nuotit viittaavat puuttuvaan näytteeseen.',
  midi: 'MIDI-soittimet tarvitsevat ulkoisen MIDI-laitteen.',
  synth:
    'Synteettiset, hybridi- ja monioktaavinäytteet ovat kuunneltavissa alkuperäissoittimella; editori ei vielä muokkaa niitä.',
  external: 'Erillinen näytetiedosto puuttuu: MIDI/PCM-soitin on lisättävä käsin.',
  extension: 'Instrumenttien laajennustietojen kaikkia viritys- ja MIDI-asetuksia ei vielä tuoda.',
  closing:
    'MED-efektien editoritoisto ei ole täydellinen. Vertaa alkuperäissoittimeen ennen vanhan kappaleen muokkausta.',
};

const fail = (code) => failWith(MED_ERRORS, code);

// The layouts this reader visits, as offsets from the start of each record.
// Pointers are absolute file offsets; 0 means "none".
export const MED_HEADER = Object.freeze({
  TAG: 0, // "MMD" and the version digit, '0'..'3' here
  TAG_TEXT: 'MMD',
  LAST_VERSION: 3,
  SONG: 8, // → song record
  BLOCKS: 16, // → table of block pointers
  SAMPLES: 24, // → table of sample pointers
  EXPANSION: 32, // → expansion record
  EXTRA_SONGS: 51, // songs after the first in a multi-song module
  SIZE: 52,
});

// The song record: 63 sample settings of 8 bytes, then the song's own fields.
// MMD0/1 keep the play order inline; MMD2/3 point to sections and sequences.
export const MED_SONG = Object.freeze({
  SAMPLE_SIZE: 8,
  SAMPLE_SETTINGS: 63,
  BLOCK_COUNT: 504,
  ORDER_LENGTH: 506, // MMD0/1
  ORDER: 508, // MMD0/1: one byte per step
  ORDER_STEPS: 256, // MMD0/1: room for this many
  SECTION_COUNT: 506, // MMD2/3
  SEQUENCES: 508, // MMD2/3: → table of play-sequence pointers
  SECTIONS: 512, // MMD2/3: → table of sequence numbers
  TRACK_VOLUMES: 516, // MMD2/3: → one byte per track
  TRACK_COUNT: 520, // MMD2/3: tracks the volume and pan tables cover
  SEQUENCE_COUNT: 522, // MMD2/3
  TRACK_PANS: 524, // MMD2/3: → one signed byte per track
  TEMPO: 764,
  TRANSPOSE: 766,
  FLAGS: 767,
  FLAGS2: 768,
  TICKS: 769,
  TRACK_VOLUMES_INLINE: 770, // MMD0/1: 16 bytes
  SAMPLE_COUNT: 787,
  SIZE: 788,
});

// One sample's settings in the song record.
export const MED_SAMPLE_SETTINGS = Object.freeze({
  LOOP_START: 0, // words
  LOOP_LENGTH: 2, // words
  MIDI_CHANNEL: 4, // 0 = not a MIDI instrument
  MIDI_PRESET: 5,
  VOLUME: 6,
  TRANSPOSE: 7,
});

// FLAGS: volumes written in hex rather than decimal; the 5–8-channel mixing mode.
export const MED_FLAGS = Object.freeze({ HEX_VOLUMES: 0x10, EIGHT_CHANNEL: 0x40 });
// FLAGS2: lines per beat minus one; BPM mode; software mixing.
export const MED_FLAGS2 = Object.freeze({ LPB_MASK: 0x1f, BPM: 0x20, MIXING: 0x80 });

// A play sequence (MMD2/3): a 32-byte name, two reserved pointers, then the
// step count and the steps; a step of 0x8000 and above is a command.
export const MED_SEQUENCE = Object.freeze({ LENGTH: 40, STEPS: 42, COMMAND: 0x8000 });

// A block: MMD0 has byte-sized track and line counts and no info record.
export const MED_BLOCK = Object.freeze({
  TRACKS: 0, // u8 in MMD0, u16 later
  LINES: 1, // lines - 1; u8 at 1 in MMD0, u16 at 2 later
  LINES_WIDE: 2,
  DATA_MMD0: 2,
  INFO: 4, // MMD1+: → block info
  DATA: 8, // MMD1+
});
// A block's info record.
export const MED_BLOCK_INFO = Object.freeze({ NAME: 4, NAME_LENGTH: 8, PAGES: 12, SIZE: 16 });

// A sample's data: length in bytes, type, then the frames. Negative types are
// synthetic or hybrid sounds, and low bits set name multi-octave samples.
export const MED_SAMPLE_DATA = Object.freeze({ LENGTH: 0, TYPE: 4, DATA: 6, KIND_MASK: 0x0f, WIDE: 0x10, STEREO: 0x20 });

// The expansion record and its instrument-info entries.
export const MED_EXPANSION = Object.freeze({
  SAMPLE_EXTENSIONS: 4,
  INFO: 20, // → instrument info entries
  INFO_COUNT: 24,
  INFO_SIZE: 26,
  SONG_NAME: 44,
  SONG_NAME_LENGTH: 48,
  SIZE: 52,
  INFO_NAME_LENGTH: 40, // an entry starts with its 40-byte name
});

// A cell. MMD0: three bytes, the note in the low six bits of the first with
// the instrument's bits 4 and 5 above it, the instrument's low nibble and the
// command in the second, the parameter in the third. MMD1+: four bytes, note
// (0x80 alone is note-off), instrument, command, parameter.
export const MED_CELL = Object.freeze({
  SIZE_MMD0: 3,
  SIZE: 4,
  NOTE_MMD0: 0x3f,
  INSTRUMENT_BIT4: 0x80,
  INSTRUMENT_BIT5: 0x40,
  COMMAND_MMD0: 0x0f,
  NOTE: 0x7f,
  NOTE_OFF: 0x80,
  INSTRUMENT: 0x3f,
});
// The command whose parameter is a volume, in decimal unless FLAGS says hex.
const MED_VOLUME_COMMAND = 0x0c;
// A cell's note n is MIDI note n + offset: MMD3 counts its notes from two
// octaves lower than the older layouts.
const NOTE_OFFSET = { MMD3: 23, OLDER: 47 };

const H = MED_HEADER;
const G = MED_SONG;
const I = MED_SAMPLE_SETTINGS;
const B = MED_BLOCK;
const D = MED_SAMPLE_DATA;
const X = MED_EXPANSION;
const C = MED_CELL;

function pad2(n) {
  return String(n).padStart(2, '0');
}

// A transpose far from zero gives a rate the project file refuses. The rate
// is then moved by whole octaves into range and the root note moved with it,
// so every note still sounds at the pitch the file asks for; only transposes
// beyond what the root can absorb (more than five octaves) lose pitch.
export function medSampleTuning(transpose) {
  let exact = MED_RATE * 2 ** (transpose / 12);
  let root = 60;
  while (Math.round(exact) < MIN_RATE && root + 12 <= 127) {
    exact *= 2;
    root += 12;
  }
  while (Math.round(exact) > MAX_RATE && root - 12 >= 0) {
    exact /= 2;
    root -= 12;
  }
  return { rate: clamp(Math.round(exact), MIN_RATE, MAX_RATE), root };
}

// Beats per minute of 2.5 s ticks, as the MED players run a song's tempo field.
// In BPM mode the field counts beats of `lpb` lines, but the players still
// time a line by its ticks, each as long as if six made the line: a song at
// 125 with 3 ticks a line plays twice as fast as one with 6. The 5–8-channel mode ignores BPM mode and reads the field as one of
// ten fixed speeds. In the old mode, values up to 10 are SoundTracker speeds
// (timer steps of 14500 on the PAL clock), and larger values scale so that
// 33 is the usual 50 Hz tick, 125 BPM. Two oddities of the later players are
// kept, as the original player reproduces them: BPM-mode tempos below 7 play
// at 111.5, and small tempos with software mixing at 157.86.
const EIGHT_CHANNEL_TEMPOS = [179, 164, 152, 141, 131, 123, 116, 110, 104, 99];
const SOUNDTRACKER_TEMPO = (6 * 1773447) / 14500;

function medBeatTempo(tempo, eightChannel, mixing, bpmMode, lpb) {
  if (tempo === 0) return bpmMode && !eightChannel ? (125 * lpb) / 4 : 125;
  if (bpmMode && !eightChannel) return tempo < 7 ? 111.5 : (tempo * lpb) / 4;
  if (eightChannel) return EIGHT_CHANNEL_TEMPOS[Math.min(tempo, 10) - 1];
  if (!mixing && tempo <= 10) return SOUNDTRACKER_TEMPO / tempo;
  if (mixing && tempo < 8) return 157.86;
  return (tempo * 125) / 33;
}

// The Project's timing for a song record. BPM-mode songs keep bpm timing with
// the tempo a listener hears: a line lasts 2.5 × ticks ÷ the beat tempo above,
// which at `lpb` lines a beat is 24 × tempo ÷ (ticks × lpb) beats a minute.
function medTiming(tempo, ticks, flags, flags2) {
  const speed = inRange(ticks || 6, 'speed');
  const lpb = (flags2 & MED_FLAGS2.LPB_MASK) + 1;
  const eightChannel = (flags & MED_FLAGS.EIGHT_CHANNEL) !== 0;
  const bpmMode = (flags2 & MED_FLAGS2.BPM) !== 0 && !eightChannel;
  const beat = medBeatTempo(tempo, eightChannel, (flags2 & MED_FLAGS2.MIXING) !== 0, bpmMode, lpb);
  if (bpmMode) return { timing: 'bpm', bpm: inRange((24 * beat) / (speed * lpb), 'bpm'), speed, lpb };
  return { timing: 'classic', bpm: inRange(beat, 'bpm'), speed, lpb };
}

function readOrderV01(r, song) {
  const length = r.u16(song + G.ORDER_LENGTH);
  if (length < 1 || length > G.ORDER_STEPS) fail('order');
  const order = [];
  for (let k = 0; k < length; k++) order.push(r.u8(song + G.ORDER + k));
  return order;
}

function readOrderV23(r, song, warn) {
  const sections = r.u16(song + G.SECTION_COUNT);
  const table = r.u32(song + G.SEQUENCES);
  const sectionTable = r.u32(song + G.SECTIONS);
  const sequences = r.u16(song + G.SEQUENCE_COUNT);
  if (table === 0 || sequences === 0 || sequences > MAX_ORDER || sections > MAX_ORDER) fail('sections');
  r.check(table, sequences * 4);
  if (sectionTable) r.check(sectionTable, sections * 2);
  const order = [];
  for (let j = 0; j < Math.max(1, sections); j++) {
    const index = sectionTable ? r.u16(sectionTable + 2 * j) : 0;
    if (index >= sequences) fail('section');
    const seq = r.u32(table + 4 * index);
    // Offset 0 is the module header, never a play sequence.
    if (seq === 0) fail('sections');
    r.check(seq, MED_SEQUENCE.STEPS);
    const count = r.u16(seq + MED_SEQUENCE.LENGTH);
    if (count > MAX_ORDER || order.length + count > MAX_ORDER) fail('orderLength');
    r.check(seq + MED_SEQUENCE.STEPS, count * 2);
    for (let k = 0; k < count; k++) {
      const word = r.u16(seq + MED_SEQUENCE.STEPS + 2 * k);
      if (word < MED_SEQUENCE.COMMAND) order.push(word);
      else warn(MED_WARNINGS.sequence);
    }
  }
  return order;
}

function readCell(bytes, at, version, samples, offset, transpose, hexVolumes, warn) {
  let note, noteOff, ins, cmd, val;
  if (version === 0) {
    const a = bytes[at], b = bytes[at + 1];
    note = a & C.NOTE_MMD0;
    noteOff = false;
    ins = (b >> 4) | (a & C.INSTRUMENT_BIT4 ? 16 : 0) | (a & C.INSTRUMENT_BIT5 ? 32 : 0);
    cmd = b & C.COMMAND_MMD0;
    val = bytes[at + 2];
  } else {
    const a = bytes[at];
    noteOff = a === C.NOTE_OFF;
    note = a & C.NOTE;
    ins = bytes[at + 1] & C.INSTRUMENT;
    cmd = bytes[at + 2];
    val = bytes[at + 3];
  }
  if (ins > samples) warn(MED_WARNINGS.missing);
  if (!noteOff && note === 0 && ins === 0 && cmd === 0 && val === 0) return null;
  let fx, legacy;
  if (cmd === 0) {
    fx = val;
    legacy = false;
  } else if (cmd === MED_VOLUME_COMMAND) {
    const volume = hexVolumes ? val : (val >> 4) * 10 + (val & 15);
    fx = (FX.VOLUME << 8) + clamp(volume, 0, 64);
    legacy = false;
  } else {
    fx = cmd * 256 + val;
    legacy = true;
  }
  const cell = {
    n: noteOff ? -1 : note === 0 ? null : clamp(note + offset + transpose, 0, 127),
    i: ins <= samples ? ins : 0,
  };
  if (fx) cell.fx = hex(fx, cmd > 15 ? 4 : 3);
  cell.legacyMed = fx ? legacy : false;
  cell.medCommand = hex(cmd * 256 + val, 4);
  return cell;
}

export function importMED(bytes, name = 'module.med') {
  const r = new Reader(bytes);
  const warnings = [];
  const warn = (text) => {
    if (!warnings.includes(text)) warnings.push(text);
  };

  // The tag is looked at first: an older MED or a packed file is then named
  // as such even when it is shorter than an MMD header.
  r.check(H.TAG, 4);
  const b = r.bytes;
  const version = b[H.TAG + 3] - 0x30; // the digit's character code
  if (String.fromCharCode(...b.subarray(H.TAG, H.TAG + 3)) !== H.TAG_TEXT || version < 0 || version > H.LAST_VERSION) {
    fail('tag');
  }
  r.check(0, H.SIZE);
  const song = r.u32(H.SONG);
  const blockArray = r.u32(H.BLOCKS);
  const sampleArray = r.u32(H.SAMPLES);
  const expansion = r.u32(H.EXPANSION);
  const extraSongs = r.u8(H.EXTRA_SONGS);
  if (song === 0 || blockArray === 0) fail('tables');
  r.check(song, G.SIZE);
  const blocks = r.u16(song + G.BLOCK_COUNT);
  const declaredSamples = r.u8(song + G.SAMPLE_COUNT);
  if (blocks === 0 || blocks > LIMITS.patterns) fail('size');
  // More samples than the song record has settings for: the rest are lost.
  const samples = Math.min(declaredSamples, MED_SONG.SAMPLE_SETTINGS);
  r.check(blockArray, blocks * 4);
  // Blocks, samples and names outside the file are left out and counted.
  const lost = { count: 0 };

  const project = emptyProject();
  const defaultTempo = r.u16(song + G.TEMPO);
  const transpose = r.i8(song + G.TRANSPOSE);
  const flags = r.u8(song + G.FLAGS);
  const flags2 = r.u8(song + G.FLAGS2);
  const ticks = r.u8(song + G.TICKS);
  Object.assign(project, medTiming(defaultTempo, ticks, flags, flags2));
  if (project.timing === 'classic') warn(MED_WARNINGS.tempo);
  if (flags & MED_FLAGS.EIGHT_CHANNEL) warn(MED_WARNINGS.mixing);
  if (extraSongs) warn(MED_WARNINGS.songs);

  const order = version <= 1 ? readOrderV01(r, song) : readOrderV23(r, song, warn);
  const playable = order.filter((o) => o < blocks);
  if (!playable.length) fail('blockNumber');

  // Block heads first, so that the size of the whole Project is known before
  // any cell is made: blocks may share data, and a small file could otherwise
  // ask for hundreds of millions of cells.
  const heads = [];
  let trimmedBlocks = 0;
  let channels = 0;
  let totalRows = 0;
  for (let j = 0; j < blocks; j++) {
    const ptr = r.u32(blockArray + 4 * j);
    if (ptr === 0) fail('block');
    // A block whose head lies outside the file stays as one empty row.
    const head = partly(
      lost,
      () =>
        version === 0
          ? [r.u8(ptr + B.TRACKS), r.u8(ptr + B.LINES) + 1]
          : [r.u16(ptr + B.TRACKS), r.u16(ptr + B.LINES_WIDE) + 1],
      null,
    );
    if (!head) {
      heads.push({ ptr, tracks: 0, kept: 0, rows: 1 });
      channels = Math.max(channels, 1);
      totalRows++;
      continue;
    }
    const [tracks, rows] = head;
    // A block past the editor's size keeps its first tracks and rows.
    const kept = Math.min(tracks, LIMITS.channels);
    if (tracks < 1 || tracks > LIMITS.channels || rows > LIMITS.rows) trimmedBlocks++;
    channels = Math.max(channels, kept, 1);
    totalRows += Math.min(rows, LIMITS.rows);
    heads.push({ ptr, tracks, kept, rows: Math.min(rows, LIMITS.rows) });
  }
  if (totalRows * channels > MAX_CELLS) fail('tooManyCells');

  const offset = version === 3 ? NOTE_OFFSET.MMD3 : NOTE_OFFSET.OLDER;
  const hexVolumes = (flags & MED_FLAGS.HEX_VOLUMES) !== 0;
  const cellSize = version === 0 ? C.SIZE_MMD0 : C.SIZE;
  const patterns = heads.map(({ ptr, tracks, kept, rows }, j) => {
    const pat = pattern(rows, channels, 'MED ' + pad2(j));
    if (kept) partly(lost, () => readBlock(pat, ptr, tracks, kept, rows));
    return pat;
  });

  function readBlock(pat, ptr, tracks, kept, rows) {
    let data = ptr + B.DATA_MMD0;
    if (version > 0) {
      data = ptr + B.DATA;
      const info = r.u32(ptr + B.INFO);
      if (info) {
        r.check(info, MED_BLOCK_INFO.SIZE);
        const namePtr = r.u32(info + MED_BLOCK_INFO.NAME);
        const nameLength = r.u32(info + MED_BLOCK_INFO.NAME_LENGTH);
        if (namePtr && nameLength) {
          const text = r.text(namePtr, Math.min(nameLength, 100));
          if (text) pat.name = text;
        }
        if (r.u32(info + MED_BLOCK_INFO.PAGES)) warn(MED_WARNINGS.pages);
      }
    }
    const area = r.view(data, rows * tracks * cellSize);
    for (let row = 0; row < rows; row++) {
      const cells = pat.cells[row];
      for (let c = 0, at = row * tracks * cellSize; c < kept; c++, at += cellSize) {
        cells[c] = readCell(area, at, version, samples, offset, transpose, hexVolumes, warn);
      }
    }
  }

  const instruments = [null];
  const sampleList = [];
  let audioBytes = 0;
  let cutSamples = 0;
  let droppedSamples = 0;
  for (let j = 0; j < samples; j++) {
    const s = song + G.SAMPLE_SIZE * j;
    const loopWord = r.u16(s + I.LOOP_START);
    const loopWords = r.u16(s + I.LOOP_LENGTH);
    const midiChannel = r.u8(s + I.MIDI_CHANNEL);
    const preset = r.u8(s + I.MIDI_PRESET);
    const volume = r.u8(s + I.VOLUME);
    const sampleTranspose = r.i8(s + I.TRANSPOSE);
    const ptr = sampleArray ? partly(lost, () => r.u32(sampleArray + 4 * j), 0) : 0;
    const ins = instrument('MED ' + (j + 1), 'sample');
    ins.root = 60;
    ins.volume = clamp(volume / 64, 0, 1);
    Object.assign(ins, IMPORTED_ENVELOPE);
    if (midiChannel) {
      ins.type = 'midi';
      ins.midiChannel = clamp(midiChannel - 1, 0, 15);
      ins.program = clamp(preset - 1, 0, 127);
      warn(MED_WARNINGS.midi);
    }
    if (ptr) {
      try {
        r.check(ptr, D.DATA);
        const length = r.u32(ptr + D.LENGTH);
        const type = r.i16(ptr + D.TYPE);
        if (type < 0 || (type & D.KIND_MASK) !== 0) {
          ins.type = 'unsupported';
          warn(MED_WARNINGS.synth);
        } else if (length !== 0) {
          const width = type & D.WIDE ? 2 : 1;
          const stereo = (type & D.STEREO) !== 0;
          if (length % width !== 0) fail('sampleLength');
          // Longer samples keep their start; the right channel of a stereo
          // sample still begins one whole channel length after the left.
          const frames = Math.min(length / width, MAX_FRAMES);
          if (frames < length / width) cutSamples++;
          const data = r.view(ptr + D.DATA, stereo ? length + frames * width : frames * width);
          const bytes = frames * 4 * (stereo ? 2 : 1);
          if (audioBytes + bytes > MAX_AUDIO_BYTES) {
            droppedSamples++;
            instruments.push(ins);
            continue;
          }
          audioBytes += bytes;
          const { rate, root } = medSampleTuning(sampleTranspose);
          const pcm = [];
          for (let ch = 0; ch < (stereo ? 2 : 1); ch++) {
            const out = new Float32Array(frames);
            const base = ch * length;
            if (width === 2) {
              for (let k = 0; k < frames; k++) {
                const v = (data[base + 2 * k] << 8) | data[base + 2 * k + 1];
                out[k] = (v > 32767 ? v - 65536 : v) / 32768;
              }
            } else {
              for (let k = 0; k < frames; k++) {
                const v = data[base + k];
                out[k] = (v > 127 ? v - 256 : v) / 128;
              }
            }
            pcm.push(out);
          }
          const sample = { id: uid(), name: ins.name, rate, channels: pcm };
          sampleList.push(sample);
          ins.sampleId = sample.id;
          ins.root = root;
          const loopStart = (loopWord * 2) / width;
          const loopLength = (loopWords * 2) / width;
          ins.loop = loopLength > 2 && loopStart < frames;
          ins.loopStart = loopStart / rate;
          ins.loopEnd = Math.min(frames, loopStart + loopLength) / rate;
        }
      } catch (e) {
        if (!e || e.code !== 'truncated') throw e;
        lost.count++;
      }
    } else if (!midiChannel) {
      ins.type = 'unsupported';
      warn(MED_WARNINGS.external);
    }
    instruments.push(ins);
  }

  let title = String(name);
  if (expansion) {
    r.check(expansion, X.SIZE);
    const extension = r.u32(expansion + X.SAMPLE_EXTENSIONS);
    const infoPtr = r.u32(expansion + X.INFO);
    const infoCount = r.u16(expansion + X.INFO_COUNT);
    const infoSize = r.u16(expansion + X.INFO_SIZE);
    const songName = r.u32(expansion + X.SONG_NAME);
    const songNameLength = r.u32(expansion + X.SONG_NAME_LENGTH);
    if (infoPtr && infoSize >= X.INFO_NAME_LENGTH) {
      const n = Math.min(infoCount, samples);
      for (let j = 0; j < n; j++) {
        const text = partly(lost, () => r.text(infoPtr + j * infoSize, X.INFO_NAME_LENGTH), '');
        if (text) instruments[j + 1].name = text;
      }
    }
    if (songName && songNameLength > 0) {
      const text = partly(lost, () => r.text(songName, Math.min(songNameLength, BOUNDS.title)), '');
      if (text) title = text;
    }
    if (extension) warn(MED_WARNINGS.extension);
  }

  project.channels = Array.from({ length: channels }, (_, i) => channel(i));
  if (version >= 2) {
    const volumes = r.u32(song + G.TRACK_VOLUMES);
    const covered = Math.min(r.u16(song + G.TRACK_COUNT), channels);
    const pans = r.u32(song + G.TRACK_PANS);
    for (let c = 0; c < covered; c++) {
      if (volumes) project.channels[c].gain = clamp(r.u8(volumes + c) / 64, 0, 1);
      if (pans) project.channels[c].pan = clamp(r.i8(pans + c) / 16, -1, 1);
    }
  } else {
    for (let c = 0; c < Math.min(16, channels); c++) {
      project.channels[c].gain = clamp(r.u8(song + G.TRACK_VOLUMES_INLINE + c) / 64, 0, 1);
    }
  }
  // A song without sample settings still needs the instrument slot that
  // every Project has; its notes wait for a sound to be added by hand.
  if (instruments.length < 2) {
    instruments.push(instrument('MED 1', 'unsupported'));
  }
  if (declaredSamples > samples) warn(MED_LOSSES.samples(declaredSamples));
  if (playable.length < order.length) warn(MED_LOSSES.orderEntries(order.length - playable.length));
  if (trimmedBlocks) warn(MED_LOSSES.blocks(trimmedBlocks));
  if (cutSamples) warn(MED_LOSSES.sampleFrames(cutSamples));
  if (droppedSamples) warn(MED_LOSSES.audio(droppedSamples));
  if (lost.count) warn(MED_LOSSES.damaged(lost.count));
  warn(MED_WARNINGS.closing);

  project.title = title;
  project.patterns = patterns;
  project.order = playable;
  project.instruments = instruments;
  project.samples = sampleList;
  project.source = { name: String(name), bytes: new Uint8Array(r.bytes) };
  project.warnings = warnings;
  return project;
}
