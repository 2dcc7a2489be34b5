// ABC notation text for the on-screen score and printing. Without a key
// every note is written with an explicit sharp or natural, so the text needs
// no key context; under a chosen key notes are spelt in it with accidentals
// only where needed. The sixteenth count is always one plain or dotted note
// value (longer lengths are tied values), so every engraver can draw it.

import {
  scoreOptions, voicesFor, pianoStaves, measureTicks, beatTicks, lastTick, writtenSegments, chordPieces, LETTERS, SHARP,
} from './score.js';
import { accidentals, keyName, spell } from './key.js';

const ABC_ACCIDENTAL = { '-1': '_', 0: '=', 1: '^' };

function abcNote(accidental, letter, octave) {
  const o = octave - 4;
  if (o >= 1) return accidental + letter.toLowerCase() + "'".repeat(o - 1);
  return accidental + letter + ','.repeat(-o);
}

/** "=C" for middle C (60), "^C" for 61, "=c'" for 84, "=C,," for 36. */
export function abcPitch(midi) {
  const pc = ((midi % 12) + 12) % 12;
  return abcNote(SHARP[pc] ? '^' : '=', LETTERS[pc], Math.floor(midi / 12) - 1);
}

// Line breaks, quotes and backslashes would end a header field or a chord
// symbol early or start an escape, so they become spaces.
function clean(text) {
  return String(text ?? '').replace(/[\r\n"\\]/g, ' ').slice(0, 180);
}

function clef(voice) {
  if (!voice.length) return 'treble';
  let sum = 0;
  for (const n of voice) sum += n.midi;
  return sum / voice.length < 53 ? 'bass' : 'treble';
}

/** The whole score as ABC text; throws when the notes need more than 16 voices. */
export function makeABC(notes, options) {
  const o = scoreOptions(options);
  // Under the piano layout the voices of each staff share it, and the two
  // staves are braced into one system.
  const staves = o.layout === 'piano' ? pianoStaves(notes, o.bpm) : null;
  const voices = staves ? staves.flat() : voicesFor(notes, o.bpm);
  const mt = measureTicks(o.meterN, o.meterD);
  const beat = beatTicks(o.meterN, o.meterD);
  const last = lastTick(voices, mt);
  const chords = chordPieces(o.chords).map(clean);

  const out = [
    'X:1\n',
    `T:${clean(o.title)}\n`,
    `M:${o.meterN}/${o.meterD}\n`,
    'L:1/16\n',
    `Q:1/4=${Math.round(o.bpm)}\n`,
    `K:${o.key == null ? 'C' : keyName(o.key)}\n`,
  ];
  if (staves) {
    const treble = staves[0].map((_, i) => `V${i + 1}`).join(' ');
    const bass = staves[1].map((_, i) => `V${staves[0].length + i + 1}`).join(' ');
    out.push(`%%score {(${treble}) | (${bass})}\n`);
  } else if (voices.length > 1) {
    out.push(`%%score ${voices.map((_, i) => `V${i + 1}`).join(' ')}\n`);
  }

  voices.forEach((voice, vi) => {
    if (staves) out.push(`V:V${vi + 1} clef=${vi < staves[0].length ? 'treble' : 'bass'}\n`);
    else out.push(`V:V${vi + 1} clef=${clef(voice)} name="${vi + 1}"\n`);
    let bars = 0;
    let body = '';
    const bar = o.key == null ? null : accidentals(o.key);
    // Under a key a note carries only the accidental the key and the bar do not give.
    const written = (midi) => {
      if (!bar) return abcPitch(midi);
      const s = spell(midi, o.key);
      const a = bar.accidental(s);
      return abcNote(a == null ? '' : ABC_ACCIDENTAL[a], s.step, s.octave);
    };
    for (const s of writtenSegments(voice, mt, last, beat)) {
      if (bar && s.at % mt === 0) bar.bar();
      if (vi === 0 && s.at % mt === 0) {
        const chord = chords[s.at / mt];
        if (chord) body += `"${chord}"`;
      }
      body += (s.midi == null ? 'z' : written(s.midi)) + s.ticks + (s.tieOut ? '-' : '') + ' ';
      if ((s.at + s.ticks) % mt === 0) {
        body += '| ';
        bars++;
        if (bars % 4 === 0) body += '\n';
      }
    }
    // A voice whose bar count is a multiple of four already ends on a line
    // feed; a second one would leave an empty line, which in ABC ends the
    // tune and would silently drop every later voice.
    out.push(body.endsWith('\n') ? body : `${body}\n`);
  });
  return out.join('');
}

// The score of `makeABC` cut into parts of `lines` staff lines (four bars
// each) that an engraver can draw one at a time: every part repeats the
// header without the title (which heads the first) and carries the same
// lines of every voice, so the parts laid one under the other read as the
// whole score.
export function abcParts(abc, lines) {
  const header = [];
  const voices = [];
  for (const line of abc.split('\n')) {
    if (!line) continue;
    if (line.startsWith('V:')) voices.push({ head: line, body: [] });
    else if (voices.length) voices[voices.length - 1].body.push(line);
    else header.push(line);
  }
  const count = Math.max(1, ...voices.map((v) => v.body.length));
  const parts = [];
  for (let at = 0; at < count; at += lines) {
    const head = at ? header.filter((line) => !line.startsWith('T:')) : header;
    const out = [...head];
    for (const v of voices) out.push(v.head, ...v.body.slice(at, at + lines));
    parts.push(out.join('\n') + '\n');
  }
  return parts;
}
