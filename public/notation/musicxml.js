// MusicXML 4.0 partwise export: one part (one staff) per score voice, the
// same measures, rests, note values and ties as the ABC text, durations in
// sixteenths.

import {
  scoreOptions, voicesFor, pianoStaves, measureTicks, beatTicks, lastTick, writtenSegments, chordPieces, LETTERS, SHARP,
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
// `place` ({voice, staff}) is given in the piano layout, where one part holds
// several voices on two staves.
function note(s, written, accidental, place) {
  let x = '<note>';
  x += s.midi == null ? '<rest/>' : pitch(written);
  x += `<duration>${s.ticks}</duration>`;
  if (s.tieIn) x += '<tie type="stop"/>';
  if (s.tieOut) x += '<tie type="start"/>';
  if (place) x += `<voice>${place.voice}</voice>`;
  const [type, dots] = TYPES[s.ticks];
  x += `<type>${type}</type>${'<dot/>'.repeat(dots)}`;
  if (accidental != null) x += `<accidental>${ACCIDENTALS[accidental]}</accidental>`;
  if (place) x += `<staff>${place.staff}</staff>`;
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
  const staves = o.layout === 'piano' ? pianoStaves(notes, o.bpm) : null;
  const voices = staves ? staves.flat() : voicesFor(notes, o.bpm);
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
  if (staves) {
    out.push('<score-part id="P1"><part-name>Piano</part-name></score-part>');
  } else {
    voices.forEach((_, i) => {
      out.push(`<score-part id="P${i + 1}"><part-name>Ääni ${i + 1}</part-name></score-part>`);
    });
  }
  out.push('</part-list>');

  const head = `<divisions>4</divisions><key><fifths>${o.key ?? 0}</fifths></key>`
    + `<time><beats>${o.meterN}</beats><beat-type>${o.meterD}</beat-type></time>`;
  const tempo = '<direction><direction-type><metronome><beat-unit>quarter</beat-unit>'
    + `<per-minute>${Math.round(o.bpm)}</per-minute></metronome></direction-type>`
    + `<sound tempo="${o.bpm}"/></direction>`;

  // Each written line's notes, with the accidentals its bars need so far.
  const speller = () => (o.key == null ? null : accidentals(o.key));
  const written = (s, bar, place) => {
    if (s.midi == null || !bar) return note(s, s.midi == null ? null : plain(s.midi), null, place);
    const w = spell(s.midi, o.key);
    return note(s, w, bar.accidental(w), place);
  };
  const chordAt = (m) => (chords[m]
    ? `<direction placement="above"><direction-type><words>${text(chords[m])}</words></direction-type></direction>` : '');

  if (staves) {
    // One part, two staves; within a measure the voices follow one another,
    // each after a step back to the measure's start.
    const lines = staves.flatMap((list, si) => list.map((voice) => ({
      staff: si + 1, segs: writtenSegments(voice, mt, last, beat), bar: speller(), k: 0,
    })));
    out.push('<part id="P1">');
    for (let m = 0; m < measures; m++) {
      out.push(`<measure number="${m + 1}">`);
      if (m === 0) {
        out.push(`<attributes>${head}<staves>2</staves><clef number="1"><sign>G</sign><line>2</line></clef>`
          + `<clef number="2"><sign>F</sign><line>4</line></clef></attributes>${tempo}`);
      }
      out.push(chordAt(m));
      const end = (m + 1) * mt;
      lines.forEach((line, li) => {
        if (li > 0) out.push(`<backup><duration>${mt}</duration></backup>`);
        if (line.bar) line.bar.bar();
        while (line.k < line.segs.length && line.segs[line.k].at < end) {
          out.push(written(line.segs[line.k++], line.bar, { voice: li + 1, staff: line.staff }));
        }
      });
      out.push('</measure>');
    }
    out.push('</part></score-partwise>');
    return out.join('');
  }

  voices.forEach((voice, vi) => {
    out.push(`<part id="P${vi + 1}">`);
    const clef = voice.length && voice[0].midi < 53
      ? '<clef><sign>F</sign><line>4</line></clef>'
      : '<clef><sign>G</sign><line>2</line></clef>';
    const segs = writtenSegments(voice, mt, last, beat);
    const bar = speller();
    let k = 0;
    for (let m = 0; m < measures; m++) {
      if (bar) bar.bar();
      out.push(`<measure number="${m + 1}">`);
      if (m === 0) out.push(`<attributes>${head}${clef}</attributes>${tempo}`);
      if (vi === 0) out.push(chordAt(m));
      const end = (m + 1) * mt;
      while (k < segs.length && segs[k].at < end) out.push(written(segs[k++], bar));
      out.push('</measure>');
    }
    out.push('</part>');
  });
  out.push('</score-partwise>');
  return out.join('');
}
