// Amiga MED modules in the MMD0..MMD3 layouts. The import takes what the
// editor can hold and reports the rest as warnings; the original file stays in
// the Source for the original player. Pointers in these files are absolute
// offsets and may point anywhere, so every count is bounded before it drives a
// loop or an allocation, and every pointer goes through the Reader.

import { emptyProject, channel, instrument, pattern, uid, clamp, inRange, failWith, LIMITS, BOUNDS, RANGES } from '../model.js';
import { Reader, hex } from './reader.js';
import { MOD_RATE as MED_RATE, IMPORTED_ENVELOPE } from './mod.js';

const MAX_FRAMES = BOUNDS.sampleFrames;
const MAX_ORDER = LIMITS.orders;
// A song record holds the settings of this many samples.
const MAX_SAMPLES = 63;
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
  orderLength: 'MED-soittojärjestys ylittää 1024 askelta.',
  blockNumber: 'Virheellinen MED-blokkinumero.',
  block: 'MED-blokki puuttuu.',
  sampleLength: 'Virheellinen MED-näytepituus.',
  tooManyCells: 'Projektissa on liikaa soluja.',
});

// Losses the import counts instead of refusing the file for them.
export const MED_LOSSES = Object.freeze({
  samples: (n) => `Moduuli ilmoittaa ${n} näytettä; editoriin tuotiin ensimmäiset ${MAX_SAMPLES}.`,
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
  const lpb = (flags2 & 31) + 1;
  const eightChannel = (flags & 64) !== 0;
  const bpmMode = (flags2 & 32) !== 0 && !eightChannel;
  const beat = medBeatTempo(tempo, eightChannel, (flags2 & 128) !== 0, bpmMode, lpb);
  if (bpmMode) return { timing: 'bpm', bpm: inRange((24 * beat) / (speed * lpb), 'bpm'), speed, lpb };
  return { timing: 'classic', bpm: inRange(beat, 'bpm'), speed, lpb };
}

function readOrderV01(r, song) {
  const length = r.u16(song + 506);
  if (length < 1 || length > 256) fail('order');
  const order = [];
  for (let k = 0; k < length; k++) order.push(r.u8(song + 508 + k));
  return order;
}

function readOrderV23(r, song, warn) {
  const sections = r.u16(song + 506);
  const table = r.u32(song + 508);
  const sectionTable = r.u32(song + 512);
  const sequences = r.u16(song + 522);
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
    r.check(seq, 42);
    const count = r.u16(seq + 40);
    if (count > MAX_ORDER || order.length + count > MAX_ORDER) fail('orderLength');
    r.check(seq + 42, count * 2);
    for (let k = 0; k < count; k++) {
      const word = r.u16(seq + 42 + 2 * k);
      if (word < 0x8000) order.push(word);
      else warn(MED_WARNINGS.sequence);
    }
  }
  return order;
}

function readCell(bytes, at, version, samples, offset, transpose, hexVolumes, warn) {
  let note, noteOff, ins, cmd, val;
  if (version === 0) {
    const a = bytes[at], b = bytes[at + 1];
    note = a & 0x3f;
    noteOff = false;
    ins = (b >> 4) | (a & 0x80 ? 16 : 0) | (a & 0x40 ? 32 : 0);
    cmd = b & 15;
    val = bytes[at + 2];
  } else {
    const a = bytes[at];
    noteOff = a === 0x80;
    note = a & 0x7f;
    ins = bytes[at + 1] & 0x3f;
    cmd = bytes[at + 2];
    val = bytes[at + 3];
  }
  if (ins > samples) warn(MED_WARNINGS.missing);
  if (!noteOff && note === 0 && ins === 0 && cmd === 0 && val === 0) return null;
  let fx, legacy;
  if (cmd === 0) {
    fx = val;
    legacy = false;
  } else if (cmd === 12) {
    const volume = hexVolumes ? val : (val >> 4) * 10 + (val & 15);
    fx = 0xc00 + clamp(volume, 0, 64);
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
  r.check(0, 4);
  const b = r.bytes;
  if (b[0] !== 0x4d || b[1] !== 0x4d || b[2] !== 0x44 || b[3] < 0x30 || b[3] > 0x33) {
    fail('tag');
  }
  const version = b[3] - 0x30;
  r.check(0, 52);
  const song = r.u32(8);
  const blockArray = r.u32(16);
  const sampleArray = r.u32(24);
  const expansion = r.u32(32);
  const extraSongs = r.u8(51);
  if (song === 0 || blockArray === 0) fail('tables');
  r.check(song, 788);
  const blocks = r.u16(song + 504);
  const declaredSamples = r.u8(song + 787);
  if (blocks === 0 || blocks > LIMITS.patterns) fail('size');
  // More samples than the song record has settings for: the rest are lost.
  const samples = Math.min(declaredSamples, MAX_SAMPLES);
  r.check(blockArray, blocks * 4);
  // Blocks, samples and names outside the file are left out and counted.
  const lost = { count: 0 };

  const project = emptyProject();
  const defaultTempo = r.u16(song + 764);
  const transpose = r.i8(song + 766);
  const flags = r.u8(song + 767);
  const flags2 = r.u8(song + 768);
  const ticks = r.u8(song + 769);
  Object.assign(project, medTiming(defaultTempo, ticks, flags, flags2));
  if (project.timing === 'classic') warn(MED_WARNINGS.tempo);
  if (flags & 64) warn(MED_WARNINGS.mixing);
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
    const head = partly(lost, () => [version === 0 ? r.u8(ptr) : r.u16(ptr), (version === 0 ? r.u8(ptr + 1) : r.u16(ptr + 2)) + 1], null);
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

  const offset = version === 3 ? 23 : 47;
  const hexVolumes = (flags & 16) !== 0;
  const cellSize = version === 0 ? 3 : 4;
  const patterns = heads.map(({ ptr, tracks, kept, rows }, j) => {
    const pat = pattern(rows, channels, 'MED ' + pad2(j));
    if (kept) partly(lost, () => readBlock(pat, ptr, tracks, kept, rows));
    return pat;
  });

  function readBlock(pat, ptr, tracks, kept, rows) {
    let data = ptr + 2;
    if (version > 0) {
      data = ptr + 8;
      const info = r.u32(ptr + 4);
      if (info) {
        r.check(info, 16);
        const namePtr = r.u32(info + 4);
        const nameLength = r.u32(info + 8);
        if (namePtr && nameLength) {
          const text = r.text(namePtr, Math.min(nameLength, 100));
          if (text) pat.name = text;
        }
        if (r.u32(info + 12)) warn(MED_WARNINGS.pages);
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
    const s = song + 8 * j;
    const loopWord = r.u16(s);
    const loopWords = r.u16(s + 2);
    const midiChannel = r.u8(s + 4);
    const preset = r.u8(s + 5);
    const volume = r.u8(s + 6);
    const sampleTranspose = r.i8(s + 7);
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
        r.check(ptr, 6);
        const length = r.u32(ptr);
        const type = r.i16(ptr + 4);
        if (type < 0 || (type & 15) !== 0) {
          ins.type = 'unsupported';
          warn(MED_WARNINGS.synth);
        } else if (length !== 0) {
          const width = type & 16 ? 2 : 1;
          const stereo = (type & 32) !== 0;
          if (length % width !== 0) fail('sampleLength');
          // Longer samples keep their start; the right channel of a stereo
          // sample still begins one whole channel length after the left.
          const frames = Math.min(length / width, MAX_FRAMES);
          if (frames < length / width) cutSamples++;
          const data = r.view(ptr + 6, stereo ? length + frames * width : frames * width);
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
    r.check(expansion, 52);
    const extension = r.u32(expansion + 4);
    const infoPtr = r.u32(expansion + 20);
    const infoCount = r.u16(expansion + 24);
    const infoSize = r.u16(expansion + 26);
    const songName = r.u32(expansion + 44);
    const songNameLength = r.u32(expansion + 48);
    if (infoPtr && infoSize >= 40) {
      const n = Math.min(infoCount, samples);
      for (let j = 0; j < n; j++) {
        const text = partly(lost, () => r.text(infoPtr + j * infoSize, 40), '');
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
    const volumes = r.u32(song + 516);
    const covered = Math.min(r.u16(song + 520), channels);
    const pans = r.u32(song + 524);
    for (let c = 0; c < covered; c++) {
      if (volumes) project.channels[c].gain = clamp(r.u8(volumes + c) / 64, 0, 1);
      if (pans) project.channels[c].pan = clamp(r.i8(pans + c) / 16, -1, 1);
    }
  } else {
    for (let c = 0; c < Math.min(16, channels); c++) {
      project.channels[c].gain = clamp(r.u8(song + 770 + c) / 64, 0, 1);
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
