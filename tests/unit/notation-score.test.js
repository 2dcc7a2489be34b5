import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  quantizeNotes, makeABC, abcParts, musicXML, voicesFor, segments, abcPitch, escapeXML,
} from '../../public/notation.js';
import { noteValues, beatTicks, NOTE_VALUES } from '../../public/notation/score.js';

const TOO_MANY = 'Nuottinäkymän enimmäismäärä on 16 ääntä. Rajaa aineistoa.';
const note = (midi, start, duration, extra = {}) => ({ midi, start, duration, velocity: 0.8, ...extra });
const HEADER = 'X:1\nT:Nuotinnus\nM:4/4\nL:1/16\nQ:1/4=120\nK:C\n';

// The voice lines and bodies of an ABC text, keyed by voice name.
function abcVoices(text) {
  const out = {};
  let current = null;
  const lines = text.split('\n');
  assert.equal(lines.pop(), '', 'the text ends with a line feed');
  for (const line of lines) {
    const m = /^V:(V\d+) clef=(\w+) name="(\d+)"$/.exec(line);
    if (m) {
      current = m[1];
      out[current] = { clef: m[2], name: m[3], body: '' };
    } else if (current) {
      out[current].body += `${line}\n`;
    }
  }
  return out;
}

// Parts of a MusicXML text as lists of measure strings.
function xmlParts(text) {
  return [...text.matchAll(/<part id="(P\d+)">(.*?)<\/part>/g)].map((m) => ({
    id: m[1],
    measures: [...m[2].matchAll(/<measure number="(\d+)">(.*?)<\/measure>/g)].map((x) => x[2]),
  }));
}

test('abcPitch writes an explicit accidental, the letter and the octave marks', () => {
  const table = [
    [60, '=C'], [61, '^C'], [72, '=c'], [84, "=c'"], [48, '=C,'], [36, '=C,,'],
    [59, '=B,'], [70, '^A'], [71, '=B'], [83, '=b'], [66, '^F'], [96, "=c''"],
    [0, '=C,,,,,'], [127, "=g''''"],
  ];
  for (const [midi, text] of table) assert.equal(abcPitch(midi), text, `midi ${midi}`);
});

test('escapeXML replaces exactly the five special characters', () => {
  assert.equal(escapeXML(`a<b>&"c'`), 'a&lt;b&gt;&amp;&quot;c&apos;');
  assert.equal(escapeXML('&amp; Ääni'), '&amp;amp; Ääni');
});

test('quantizeNotes snaps to the grid, keeps other keys and leaves the input alone', () => {
  const input = [
    note(64, 0.5, 0.3, { channel: 2, instrument: 5 }),
    note(60, 0.13, 0.01),
    note(62, 0.13, 0.2),
    note(67, -0.05, 0.26),
  ];
  const before = structuredClone(input);
  const out = quantizeNotes(input, 120);
  assert.deepEqual(input, before);
  assert.deepEqual(out.map((n) => [n.midi, n.start, n.duration]), [
    [67, 0, 0.25],
    [60, 0.125, 0.125],
    [62, 0.125, 0.25],
    [64, 0.5, 0.25],
  ]);
  assert.equal(out[3].channel, 2);
  assert.equal(out[3].instrument, 5);
  assert.equal(out[3].velocity, 0.8);

  // Eighth grid at 90 BPM: unit = 1/3 s.
  const eighth = quantizeNotes([note(60, 0.9, 0.1)], 90, 0.5)[0];
  assert.ok(Math.abs(eighth.start - 1) < 1e-12);
  assert.ok(Math.abs(eighth.duration - 1 / 3) < 1e-12);
});

test('voicesFor puts notes on the sixteenth grid and deals them into voices', () => {
  // Two notes together: the higher one goes to voice 1.
  let v = voicesFor([note(60, 0, 0.5), note(64, 0, 0.5)], 120);
  assert.deepEqual(v.map((voice) => voice.map((n) => n.midi)), [[64], [60]]);
  assert.deepEqual([v[0][0].startTick, v[0][0].ticks], [0, 4]);

  // A note that starts exactly where another ends continues the same voice;
  // an overlapping one opens a voice, and a later note returns to voice 1.
  v = voicesFor([note(60, 0, 0.5), note(62, 0.5, 0.5), note(59, 0.75, 0.5), note(57, 1.5, 0.25)], 120);
  assert.deepEqual(v.map((voice) => voice.map((n) => n.midi)), [[60, 62, 57], [59]]);

  // Rounding and the limits of the grid.
  v = voicesFor([note(60, -1, 0.001), note(61, 0.07, 0.19)], 120);
  assert.deepEqual(v[0].map((n) => [n.midi, n.startTick, n.ticks]), [[60, 0, 1], [61, 1, 2]]);

  // Unusable notes are left out; nothing at all gives one empty voice.
  const junk = [note(60, 0, 0), note(60, 0, -1), note(128, 0, 1), note(-1, 0, 1), note(60, NaN, 1), note(60.5, 0, 1)];
  assert.deepEqual(voicesFor(junk, 120), [[]]);
  assert.deepEqual(voicesFor([], 120), [[]]);
});

test('sixteen simultaneous notes fit, the seventeenth fails in both writers', () => {
  const chord = (k) => Array.from({ length: k }, (_, i) => note(40 + i, 0, 1));
  assert.equal(voicesFor(chord(16), 120).length, 16);
  for (const fn of [voicesFor, makeABC, musicXML]) {
    assert.throws(() => fn(chord(17), 120), { message: TOO_MANY });
  }
});

test('segments cut notes at bar lines with ties and fill the holes with rests', () => {
  const seg = (s) => [s.at, s.ticks, s.midi, s.tieIn, s.tieOut];
  const cases = [
    {
      name: '20 ticks from tick 8 in 4/4',
      voice: [{ midi: 60, startTick: 8, ticks: 20 }], mt: 16, last: 32,
      want: [[0, 8, null, false, false], [8, 8, 60, false, true], [16, 12, 60, true, false], [28, 4, null, false, false]],
    },
    {
      name: 'a note over three measures of 7/8 is tied in and out in the middle',
      voice: [{ midi: 50, startTick: 10, ticks: 30 }], mt: 14, last: 42,
      want: [[0, 10, null, false, false], [10, 4, 50, false, true], [14, 14, 50, true, true], [28, 12, 50, true, false], [40, 2, null, false, false]],
    },
    {
      name: 'a long rest is restarted at each bar line without ties',
      voice: [{ midi: 70, startTick: 30, ticks: 2 }], mt: 12, last: 36,
      want: [[0, 12, null, false, false], [12, 12, null, false, false], [24, 6, null, false, false], [30, 2, 70, false, false], [32, 4, null, false, false]],
    },
    { name: 'empty voice', voice: [], mt: 12, last: 12, want: [[0, 12, null, false, false]] },
  ];
  for (const c of cases) assert.deepEqual(segments(c.voice, c.mt, c.last).map(seg), c.want, c.name);
});

test('the score cut into parts carries every voice\'s lines once, in order, with the title only on the first part', () => {
  // A melody over held bass notes: two voices of several lines each.
  const notes = [];
  for (let i = 0; i < 160; i++) notes.push(note(64 + ((i * 5) % 17), i * 0.3, 0.25 + (i % 3) * 0.05));
  for (let i = 0; i < 40; i++) notes.push(note(40 + (i % 7), i * 1.2, 1.1));
  const whole = makeABC(notes, { title: 'Pitkä', bpm: 120, meterN: 3, meterD: 4, chords: 'Am F' });
  const bodies = (text) => Object.values(abcVoices(text)).map((v) => v.body);
  const count = bodies(whole)[0].split('\n').length - 1;
  assert.ok(bodies(whole).length > 1, 'several voices');
  for (const lines of [1, 3, count, 50]) {
    const parts = abcParts(whole, lines);
    assert.equal(parts.length, Math.ceil(count / lines), `${lines} lines a part`);
    if (lines >= count) assert.deepEqual(parts, [whole]);
    assert.deepEqual(parts.map((p) => p.includes('T:Pitkä\n')), parts.map((_, k) => k === 0));
    for (const p of parts) assert.equal(p.split('%%score')[0].replace(/^T:.*\n/m, ''), whole.split('%%score')[0].replace(/^T:.*\n/m, ''));
    // The voices' bodies, part after part, are the whole score's bodies.
    const joined = parts.map(bodies).reduce((acc, b) => acc.map((x, v) => x + b[v]));
    assert.deepEqual(joined, bodies(whole));
  }
});

test('makeABC of one note is exactly the header, one voice and one measure', () => {
  assert.equal(
    makeABC([note(60, 0, 0.5)], { title: 'Nuotinnus', bpm: 120, meterN: 4, meterD: 4, chords: '' }),
    `${HEADER}V:V1 clef=treble name="1"\n=C4 z12 | \n`,
  );
  // Missing options take their defaults.
  assert.equal(makeABC([note(60, 0, 0.5)]), `${HEADER}V:V1 clef=treble name="1"\n=C4 z12 | \n`);
  // No notes: one measure of rest.
  assert.equal(makeABC([], {}), `${HEADER}V:V1 clef=treble name="1"\nz16 | \n`);
});

test('makeABC ties notes across bar lines', () => {
  const body = (notes) => abcVoices(makeABC(notes, {})).V1.body;
  // 1.5 s lasting 1 s: start tick 12, 8 ticks.
  assert.equal(body([note(60, 1.5, 1)]), 'z12 =C4- | =C4 z12 | \n');
  // 20 ticks from tick 8.
  assert.equal(body([note(62, 1, 2.5)]), 'z8 =D8- | =D12 z4 | \n');
});

test('makeABC meters: 7/8 has 14-tick measures, 6/8 has 12, lengths follow their beats', () => {
  const cases = [
    [{ meterN: 7, meterD: 8 }, [], 'M:7/8', 'z12 z2 | \n'],
    [{ meterN: 7, meterD: 8 }, [note(67, 3, 1)], 'M:7/8', 'z12 z2 | z8 z2 =G4- | =G4 z8 z2 | \n'],
    [{ meterN: 6, meterD: 8 }, [note(60, 1, 0.5)], 'M:6/8', 'z8 =C4 | \n'],
    [{ meterN: 6, meterD: 8 }, [note(60, 1.25, 0.5)], 'M:6/8', 'z6 z4 =C2- | =C2 z4 z6 | \n'],
    [{ meterN: 3, meterD: 4 }, [note(60, 0, 2)], 'M:3/4', '=C12- | =C4 z8 | \n'],
  ];
  for (const [opts, notes, meter, body] of cases) {
    const text = makeABC(notes, opts);
    assert.ok(text.includes(`\n${meter}\n`), meter);
    assert.equal(abcVoices(text).V1.body, body, `${meter} ${JSON.stringify(notes)}`);
  }
});

test('makeABC voices: score line, higher note in voice 1, clef by average pitch', () => {
  const text = makeABC([
    note(64, 0, 2),
    note(40, 0, 0.5), note(64, 0.5, 1.5), // voice 2 averages 52 -> bass
    note(38, 0, 1), note(68, 1, 1), // voice 3 averages 53 -> treble
  ], { bpm: 120 });
  assert.ok(text.includes('\n%%score V1 V2 V3\n'));
  const v = abcVoices(text);
  assert.deepEqual(Object.keys(v), ['V1', 'V2', 'V3']);
  assert.deepEqual([v.V1.clef, v.V2.clef, v.V3.clef], ['treble', 'bass', 'treble']);
  assert.deepEqual([v.V1.name, v.V2.name, v.V3.name], ['1', '2', '3']);
  assert.equal(v.V1.body, '=E16 | \n');
  assert.equal(v.V2.body, '=E,,4 =E12 | \n');
  assert.equal(v.V3.body, '=D,,8 ^G8 | \n');
  // One voice: no score line.
  assert.ok(!makeABC([note(60, 0, 1)], {}).includes('%%score'));
});

test('makeABC chords go above the measures of voice 1 only, cleaned', () => {
  const notes = [note(72, 0, 6), note(48, 0, 6)]; // three measures, two voices
  const v = abcVoices(makeABC(notes, { chords: 'Am |  | C' }));
  assert.equal(v.V1.body, '"Am"=c16- | =c16- | "C"=c16 | \n');
  assert.ok(!v.V2.body.includes('"'));

  const text = makeABC([note(60, 0, 0.5)], { title: 'Yö "laulu"\\\r\nB', chords: ' "G\\7"\n |x' });
  assert.ok(text.includes('\nT:Yö  laulu    B\n'));
  assert.equal(abcVoices(text).V1.body, '" G 7 "=C4 z12 | \n');
  const long = makeABC([], { title: 'x'.repeat(300), chords: 'y'.repeat(300) });
  assert.ok(long.includes(`\nT:${'x'.repeat(180)}\n`));
  assert.ok(long.includes(`"${'y'.repeat(180)}"z16`));
});

test('makeABC breaks the line after every fourth bar and never leaves an empty line', () => {
  // Eight measures in two voices: the body of each voice has two lines of
  // four bars, and no empty line may follow, since that would end the tune.
  const notes = [note(72, 0, 16), note(48, 0, 16)];
  const text = makeABC(notes, {});
  assert.ok(!text.includes('\n\n'));
  const v = abcVoices(text);
  assert.equal(v.V1.body, '=c16- | =c16- | =c16- | =c16- | \n=c16- | =c16- | =c16- | =c16 | \n');
  assert.equal(v.V2.body.split('\n').length, 3);
  // Six measures: the sixth bar line is followed by the voice's own line feed.
  assert.equal(abcVoices(makeABC([note(60, 10, 0.5)], {})).V1.body, 'z16 | z16 | z16 | z16 | \nz16 | =C4 z12 | \n');
});

test('makeABC tempo line rounds the bpm', () => {
  assert.ok(makeABC([], { bpm: 97.5 }).includes('\nQ:1/4=98\n'));
});

test('musicXML: header, one part per voice, measures, rests and ties', () => {
  const text = musicXML([note(60, 1.5, 1)], {});
  const lines = text.split('\n');
  assert.equal(lines.length, 3);
  assert.match(lines[0], /^<\?xml version="1\.0" encoding="utf-8"\?>$/i);
  assert.equal(lines[1], '<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">');
  assert.ok(lines[2].startsWith('<score-partwise version="4.0"><work><work-title>Nuotinnus</work-title></work>'
    + '<identification><creator type="composer"></creator><encoding><software>Lumivaro</software></encoding></identification>'
    + '<part-list><score-part id="P1"><part-name>Ääni 1</part-name></score-part></part-list>'));
  const parts = xmlParts(text);
  assert.equal(parts.length, 1);
  const [m1, m2] = parts[0].measures;
  assert.equal(parts[0].measures.length, 2);
  assert.equal(m1, '<attributes><divisions>4</divisions><key><fifths>0</fifths></key>'
    + '<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>'
    + '<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>120</per-minute></metronome></direction-type>'
    + '<sound tempo="120"/></direction>'
    + '<note><rest/><duration>12</duration><type>half</type><dot/></note>'
    + '<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><tie type="start"/><type>quarter</type>'
    + '<notations><tied type="start"/></notations></note>');
  assert.equal(m2, '<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><tie type="stop"/><type>quarter</type>'
    + '<notations><tied type="stop"/></notations></note><note><rest/><duration>12</duration><type>half</type><dot/></note>');
  assert.ok(!/<(voice|staff)>/.test(text));
});

test('musicXML pitches, a note tied through a whole measure, meter and tempo', () => {
  const text = musicXML([note(61, 0.25, 3), note(106, 0.25, 0.25)], { bpm: 97.5, meterN: 7, meterD: 8 });
  const [p1, p2] = xmlParts(text);
  assert.equal(p1.measures.length, 2);
  assert.ok(p1.measures[0].includes('<time><beats>7</beats><beat-type>8</beat-type></time>'));
  assert.ok(p1.measures[0].includes('<per-minute>98</per-minute></metronome></direction-type><sound tempo="97.5"/>'));
  assert.ok(p1.measures[0].includes('<pitch><step>A</step><alter>1</alter><octave>7</octave></pitch>'));
  // 61 at 97.5 BPM: 2 ticks in, 20 ticks long, crossing one bar line of 14.
  assert.ok(p2.measures[0].includes('<pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>12</duration><tie type="start"/>'));
  assert.ok(p2.measures[1].startsWith('<note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>8</duration><tie type="stop"/>'));
  assert.ok(text.includes('<score-part id="P2"><part-name>Ääni 2</part-name></score-part>'));

  // A middle piece carries both ties, stop before start.
  const middle = xmlParts(musicXML([note(60, 0.5, 8)], {}))[0].measures[1];
  assert.equal(middle, '<note><pitch><step>C</step><octave>4</octave></pitch><duration>16</duration>'
    + '<tie type="stop"/><tie type="start"/><type>whole</type><notations><tied type="stop"/><tied type="start"/></notations></note>');
});

test('clefs: ABC follows the average pitch, MusicXML the first note', () => {
  const lowFirst = [note(50, 0, 0.5), note(80, 0.5, 0.5), note(80, 1, 0.5)];
  const highFirst = [note(70, 0, 0.5), note(30, 0.5, 0.5), note(30, 1, 0.5)];
  const xmlClef = (notes) => /<clef>(.*?)<\/clef>/.exec(musicXML(notes, {}))[1];
  assert.equal(abcVoices(makeABC(lowFirst, {})).V1.clef, 'treble');
  assert.equal(xmlClef(lowFirst), '<sign>F</sign><line>4</line>');
  assert.equal(abcVoices(makeABC(highFirst, {})).V1.clef, 'bass');
  assert.equal(xmlClef(highFirst), '<sign>G</sign><line>2</line>');
  assert.equal(xmlClef([]), '<sign>G</sign><line>2</line>');
  assert.equal(abcVoices(makeABC([note(52, 0, 1)], {})).V1.clef, 'bass');
  assert.equal(xmlClef([note(53, 0, 1)]), '<sign>G</sign><line>2</line>');
});

test('musicXML chords above part 1 measures, escaped; title escaped', () => {
  const notes = [note(72, 0, 6), note(48, 0, 6)];
  const text = musicXML(notes, { chords: 'Am |  | C<&>', title: 'Rock & "roll"' });
  const [p1, p2] = xmlParts(text);
  const words = (m) => (/<direction placement="above"><direction-type><words>(.*?)<\/words><\/direction-type><\/direction><note>/.exec(m) || [])[1];
  assert.deepEqual(p1.measures.map(words), ['Am', undefined, 'C&lt;&amp;&gt;']);
  assert.ok(!p2.measures.some((m) => m.includes('placement="above"')));
  assert.ok(text.includes('<work-title>Rock &amp; &quot;roll&quot;</work-title>'));
  // Chord text is only trimmed and escaped here, never cut.
  const long = musicXML([], { chords: 'y'.repeat(300) });
  assert.ok(long.includes(`<words>${'y'.repeat(300)}</words>`));
});

test('musicXML drops characters XML cannot hold and refuses pitches below MIDI 12', () => {
  const text = musicXML([note(12, 0, 1)], { title: 'a\u0001b\u001Fc\uD800d', chords: 'e\u0007' });
  assert.ok(text.includes('<work-title>abcd</work-title>'));
  assert.ok(text.includes('<words>e</words>'));
  assert.ok(text.includes('<step>C</step><octave>0</octave>'));
  assert.throws(() => musicXML([note(11, 0, 1)], {}), { message: /MIDI 12/ });
});

// Sixteenths of each MusicXML note type; a dot adds half.
const TYPE_TICKS = { '16th': 1, eighth: 2, quarter: 4, half: 8, whole: 16, breve: 32 };

// Every note and rest of part 1 in order: where it starts, its duration, the
// length its type and dots stand for, the pitch (null for a rest) and ties.
function xmlItems(text) {
  const items = [];
  let at = 0;
  for (const m of [...text.matchAll(/<note>(.*?)<\/note>/g)].map((x) => x[1])) {
    const duration = Number(/<duration>(\d+)<\/duration>/.exec(m)[1]);
    const type = /<type>([^<]+)<\/type>/.exec(m)?.[1];
    const dots = (m.match(/<dot\/>/g) || []).length;
    items.push({
      at,
      duration,
      drawn: type ? TYPE_TICKS[type] * (dots ? 1.5 : 1) : NaN,
      dots,
      midi: m.includes('<rest/>') ? null : /<step>(\w)/.exec(m)[1],
      tieIn: m.includes('<tie type="stop"/>') && m.includes('<tied type="stop"/>'),
      tieOut: m.includes('<tie type="start"/>') && m.includes('<tied type="start"/>'),
    });
    at += duration;
  }
  return items;
}

// The same from an ABC voice body.
function abcItems(body) {
  const items = [];
  let at = 0;
  for (const token of body.split(/\s+/)) {
    const m = /^(?:"[^"]*")?(z|[=^][A-Ga-g][,']*)(\d+)(-?)$/.exec(token);
    if (!m) continue;
    items.push({ at, duration: Number(m[2]), midi: m[1] === 'z' ? null : m[1], tieOut: m[3] === '-' });
    at += Number(m[2]);
  }
  return items;
}

test('lengths of 1 to 16 sixteenths anywhere in 4/4, 3/4 and 6/8 are written as tied plain or dotted values', () => {
  const meters = [[4, 4, 16], [3, 4, 12], [6, 8, 12]];
  const values = new Set(NOTE_VALUES);
  for (const [meterN, meterD, mt] of meters) {
    for (const pos of [0, 1, 2, 3, 4, 6, 7, 8, 10, 11]) {
      for (let len = 1; len <= 16; len++) {
        const where = `${meterN}/${meterD} at ${pos} length ${len}`;
        // One tick is 1/8 s at 120 BPM.
        const notes = [note(60, pos / 8, len / 8)];
        const opts = { meterN, meterD };
        const xml = xmlItems(musicXML(notes, opts));
        const abc = abcItems(abcVoices(makeABC(notes, opts)).V1.body);
        // Both writers write the same values in the same places.
        assert.deepEqual(abc.map((i) => [i.at, i.duration, i.midi == null, i.tieOut]),
          xml.map((i) => [i.at, i.duration, i.midi == null, i.tieOut]), where);

        for (const i of xml) {
          assert.ok(values.has(i.duration), `${where}: ${i.duration} is not a note value`);
          assert.equal(i.drawn, i.duration, `${where}: type and dots draw the duration ${i.duration}`);
          assert.ok(i.dots <= 1, where);
          assert.ok(Math.floor(i.at / mt) === Math.floor((i.at + i.duration - 1) / mt), `${where}: item crosses a bar line`);
          if (i.midi == null) assert.ok(!i.tieIn && !i.tieOut, `${where}: rests carry no ties`);
        }
        const sounding = xml.filter((i) => i.midi != null);
        assert.equal(sounding.reduce((sum, i) => sum + i.duration, 0), len, where);
        assert.equal(sounding[0].at, pos, where);
        sounding.forEach((i, k) => {
          assert.equal(i.tieIn, k > 0, `${where}: piece ${k} tie in`);
          assert.equal(i.tieOut, k < sounding.length - 1, `${where}: piece ${k} tie out`);
          if (k) assert.equal(i.at, sounding[k - 1].at + sounding[k - 1].duration, `${where}: pieces are adjacent`);
        });
        // Every measure is full, and a length that is one value and fits its bar stays one item.
        assert.equal(xml.reduce((sum, i) => sum + i.duration, 0) % mt, 0, where);
        if (values.has(len) && pos + len <= mt) assert.equal(sounding.length, 1, where);
      }
    }
  }
});

test('noteValues: how lengths are cut, and the beat of each meter', () => {
  const cuts = [
    // 4/4 and 3/4: from the beat, the longest value that ends on a beat.
    [0, 5, 4, [4, 1]], [0, 7, 4, [4, 3]], [0, 10, 4, [8, 2]], [0, 13, 4, [12, 1]], [0, 15, 4, [12, 3]],
    // From off the beat, pieces grow up to the next beat.
    [3, 5, 4, [1, 4]], [1, 10, 4, [3, 4, 3]], [2, 10, 4, [2, 8]],
    // A length that is one value stays whole wherever it starts.
    [2, 6, 4, [6]], [1, 3, 4, [3]], [4, 12, 4, [12]],
    // 6/8 counts dotted quarters.
    [0, 9, 6, [6, 3]], [0, 11, 6, [6, 4, 1]], [1, 9, 6, [1, 4, 4]], [0, 5, 6, [4, 1]],
    // Long bars: 5/4, 7/8, 12/4.
    [0, 20, 4, [16, 4]], [0, 14, 2, [12, 2]], [0, 48, 4, [48]], [0, 40, 4, [32, 8]],
  ];
  for (const [pos, ticks, beat, want] of cuts) {
    assert.deepEqual(noteValues(pos, ticks, beat), want, `${ticks} at ${pos}, beat ${beat}`);
  }
  const beats = [[4, 4, 4], [3, 4, 4], [6, 8, 6], [12, 8, 6], [3, 8, 2], [7, 8, 2], [2, 2, 8], [9, 16, 3], [4, 32, 1], [4, 3, 1]];
  for (const [n, d, want] of beats) assert.equal(beatTicks(n, d), want, `${n}/${d}`);
});
