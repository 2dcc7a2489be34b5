// MusicXML 4.0 partwise export: one part (one staff) per score voice, the
// same measures, rests, note values and ties as the ABC text, durations in
// sixteenths.

import {
  scoreOptions, voicesFor, measureTicks, beatTicks, lastTick, writtenSegments, chordPieces, LETTERS, SHARP,
} from './score.js';
import { accidentals, spell } from './key.js';

const DOCTYPE = '<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" '
  + '"http://www.musicxml.org/dtds/partwise.dtd">';

const ENTITIES = { '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' };

/** Escapes the five XML special characters. */
export function escapeXML(text) {
  return String(text ?? '').replace(/[<>&"']/g, (c) => ENTITIES[c]);
}

// Characters XML 1.0 cannot hold at all (most control codes, lone surrogates,
// U+FFFE/U+FFFF) would make the file unreadable; titles and chord texts can
// carry them from imported files, so they are dropped before escaping.
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function text(value) {
  return escapeXML(String(value ?? '').replace(NOT_XML, ''));
}

// MusicXML octaves run 0..9, so MIDI 0..11 (octave -1) has no written form.
export const TOO_LOW_FOR_MUSICXML = 'MusicXML ei voi esittää säveltä, joka on matalampi kuin C0 (MIDI 12).';

// {step, alter, octave} as written: every black key a sharp without a key.
function plain(midi) {
  const pc = midi % 12;
  return { step: LETTERS[pc], alter: SHARP[pc] ? 1 : 0, octave: Math.floor(midi / 12) - 1 };
}

function pitch(p) {
  return `<pitch><step>${p.step}</step>${p.alter ? `<alter>${p.alter}</alter>` : ''}`
    + `<octave>${p.octave}</octave></pitch>`;
}

const ACCIDENTALS = { '-1': 'flat', 0: 'natural', 1: 'sharp' };

// The drawn value of each length the score writer uses: without `type` a
// notation program has to guess the note head and flags from the duration,
// and some draw every note as a quarter.
const TYPES = {
  1: ['16th', 0], 2: ['eighth', 0], 3: ['eighth', 1], 4: ['quarter', 0], 6: ['quarter', 1],
  8: ['half', 0], 12: ['half', 1], 16: ['whole', 0], 24: ['whole', 1], 32: ['breve', 0], 48: ['breve', 1],
};

// `accidental` (-1, 0, 1) is printed when given: only under a key, where the
// bar's accidentals are tracked; the plain spelling leaves it to the program.
function note(s, written, accidental) {
  let x = '<note>';
  x += s.midi == null ? '<rest/>' : pitch(written);
  x += `<duration>${s.ticks}</duration>`;
  if (s.tieIn) x += '<tie type="stop"/>';
  if (s.tieOut) x += '<tie type="start"/>';
  const [type, dots] = TYPES[s.ticks];
  x += `<type>${type}</type>${'<dot/>'.repeat(dots)}`;
  if (accidental != null) x += `<accidental>${ACCIDENTALS[accidental]}</accidental>`;
  if (s.tieIn || s.tieOut) {
    x += '<notations>';
    if (s.tieIn) x += '<tied type="stop"/>';
    if (s.tieOut) x += '<tied type="start"/>';
    x += '</notations>';
  }
  return `${x}</note>`;
}

/**
 * The whole score as a MusicXML 4.0 partwise document. Throws when the notes
 * need more than 16 voices, or hold a pitch below MIDI 12 that the format's
 * octave range cannot write.
 */
export function musicXML(notes, options) {
  const o = scoreOptions(options);
  const voices = voicesFor(notes, o.bpm);
  for (const voice of voices) {
    for (const n of voice) if (n.midi < 12) throw new Error(TOO_LOW_FOR_MUSICXML);
  }
  const mt = measureTicks(o.meterN, o.meterD);
  const beat = beatTicks(o.meterN, o.meterD);
  const last = lastTick(voices, mt);
  const measures = last / mt;
  const chords = chordPieces(o.chords);

  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>\n',
    `${DOCTYPE}\n`,
    '<score-partwise version="4.0">',
    `<work><work-title>${text(o.title)}</work-title></work>`,
    '<identification><creator type="composer"></creator>'
      + '<encoding><software>Lumivaro</software></encoding></identification>',
    '<part-list>',
  ];
  voices.forEach((_, i) => {
    out.push(`<score-part id="P${i + 1}"><part-name>Ääni ${i + 1}</part-name></score-part>`);
  });
  out.push('</part-list>');

  const head = `<divisions>4</divisions><key><fifths>${o.key ?? 0}</fifths></key>`
    + `<time><beats>${o.meterN}</beats><beat-type>${o.meterD}</beat-type></time>`;
  const tempo = '<direction><direction-type><metronome><beat-unit>quarter</beat-unit>'
    + `<per-minute>${Math.round(o.bpm)}</per-minute></metronome></direction-type>`
    + `<sound tempo="${o.bpm}"/></direction>`;

  voices.forEach((voice, vi) => {
    out.push(`<part id="P${vi + 1}">`);
    const clef = voice.length && voice[0].midi < 53
      ? '<clef><sign>F</sign><line>4</line></clef>'
      : '<clef><sign>G</sign><line>2</line></clef>';
    const segs = writtenSegments(voice, mt, last, beat);
    const bar = o.key == null ? null : accidentals(o.key);
    const put = (s) => {
      if (s.midi == null || !bar) return note(s, s.midi == null ? null : plain(s.midi), null);
      const written = spell(s.midi, o.key);
      return note(s, written, bar.accidental(written));
    };
    let k = 0;
    for (let m = 0; m < measures; m++) {
      if (bar) bar.bar();
      out.push(`<measure number="${m + 1}">`);
      if (m === 0) out.push(`<attributes>${head}${clef}</attributes>${tempo}`);
      if (vi === 0 && chords[m]) {
        out.push(`<direction placement="above"><direction-type><words>${text(chords[m])}</words></direction-type></direction>`);
      }
      const end = (m + 1) * mt;
      while (k < segs.length && segs[k].at < end) out.push(put(segs[k++]));
      out.push('</measure>');
    }
    out.push('</part>');
  });
  out.push('</score-partwise>');
  return out.join('');
}
