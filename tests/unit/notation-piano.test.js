// The piano layout: one two-staff system split at middle C, in ABC and MusicXML.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeABC, musicXML } from '../../public/notation.js';

const note = (midi, start, duration) => ({ midi, start, duration, velocity: 0.7 });

test('piano layout: treble from middle C up, bass below, voices sharing their staff', () => {
  // Two treble voices over one bass voice, quarter notes at 120 BPM.
  const notes = [note(72, 0, 0.5), note(64, 0, 1), note(60, 0.5, 0.5), note(59, 0, 1), note(48, 1, 1)];
  const abc = makeABC(notes, { layout: 'piano' });
  assert.match(abc, /^%%score \{\(V1 V2\) \| \(V3\)\}$/m);
  assert.deepEqual(abc.match(/^V:.*$/gm), ['V:V1 clef=treble', 'V:V2 clef=treble', 'V:V3 clef=bass']);

  const xml = musicXML(notes, { layout: 'piano' });
  assert.equal((xml.match(/<score-part /g) || []).length, 1);
  assert.match(xml, /<staves>2<\/staves><clef number="1"><sign>G<\/sign><line>2<\/line><\/clef><clef number="2"><sign>F<\/sign>/);
  // Every pitched note on the staff its pitch belongs to, in the voice that holds it.
  const placed = [...xml.matchAll(/<note><pitch><step>(\w)<\/step>(?:<alter>1<\/alter>)?<octave>(\d)<\/octave>[\s\S]*?<voice>(\d)<\/voice>[\s\S]*?<staff>(\d)<\/staff>/g)]
    .map(([, step, octave, voice, staff]) => `${step}${octave} v${voice} s${staff}`);
  assert.deepEqual(placed.sort(), ['B3 v3 s2', 'C4 v1 s1', 'C3 v3 s2', 'C5 v1 s1', 'E4 v2 s1'].sort());
  // Each later voice steps back to the measure's start.
  assert.equal((xml.match(/<backup><duration>16<\/duration><\/backup>/g) || []).length, 2);

  // Five notes at once above middle C are more than a staff can show.
  const five = [60, 62, 64, 65, 67].map((m) => note(m, 0, 1));
  assert.throws(() => musicXML(five, { layout: 'piano' }), /enintään 4 ääntä/);
  assert.throws(() => makeABC(five, { layout: 'piano' }), /enintään 4 ääntä/);
  assert.doesNotThrow(() => musicXML(five, {}));
});
