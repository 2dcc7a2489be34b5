// The help dialog's section on editing: the keys of the selection tools,
// the piano roll's move mode and the pause, and a table of every effect
// command the player acts on. The table is built from the model's command
// list, so a command added there without a line here fails the test that
// reads this table, instead of missing silently from the help.
import { EFFECT_COMMANDS, FX, FX_E } from '../model.js';
import { el } from './ui.js';

const hx = (n) => n.toString(16).toUpperCase();

// The text a cell's effect column takes for a command: the command digit,
// then the parameter's two digits (a fixed E sub-command digit, then y).
function effectPattern(entry) {
  return entry.x === undefined ? `${hx(entry.cmd)}xy` : `${hx(entry.cmd)}${hx(entry.x)}y`;
}

// Finnish name and parameter of each command, keyed by its pattern.
const EFFECT_HELP = Object.freeze({
  [`${hx(FX.ARPEGGIO)}xy`]: ['Arpeggio', 'x ja y: puolisävelaskeleet, joita nuotti vuorottelee perussävelen kanssa'],
  [`${hx(FX.SLIDE_UP)}xy`]: ['Liuku ylös', 'xy: liu\'un määrä puolikkaina puolisävelinä'],
  [`${hx(FX.SLIDE_DOWN)}xy`]: ['Liuku alas', 'xy: liu\'un määrä puolikkaina puolisävelinä'],
  [`${hx(FX.VIBRATO)}xy`]: ['Vibrato', 'x: nopeus (Hz), y: syvyys'],
  [`${hx(FX.PAN)}xy`]: ['Panorointi', 'xy: 00 vasen, 80 keskellä, FF oikea'],
  [`${hx(FX.SAMPLE_OFFSET)}xy`]: ['Näytteen aloituskohta', 'xy: aloitus xy × 256 näytteen päästä'],
  [`${hx(FX.VOLUME_SLIDE)}xy`]: ['Voimakkuuden liuku', 'x: nousu, y: lasku riviä kohden'],
  [`${hx(FX.POSITION_JUMP)}xy`]: ['Hyppy järjestykseen', 'xy: soittojärjestyksen askel (heksana)'],
  [`${hx(FX.VOLUME)}xy`]: ['Voimakkuus', 'xy: 00–40 (heksana, 40 = täysi)'],
  [`${hx(FX.PATTERN_BREAK)}xy`]: ['Blokin katkaisu', 'xy: seuraavan blokin aloitusrivi (kymmenjärjestelmässä)'],
  [`${hx(FX.EXTENDED)}${hx(FX_E.PATTERN_LOOP)}y`]: ['Blokin silmukka', 'y = 0: silmukan alku, y > 0: toista y kertaa'],
  [`${hx(FX.EXTENDED)}${hx(FX_E.NOTE_CUT)}y`]: ['Nuotin katkaisu', 'y: katkaisu y × 20 ms nuotin alusta'],
  [`${hx(FX.EXTENDED)}${hx(FX_E.NOTE_DELAY)}y`]: ['Nuotin viive', 'y: viive tikkeinä'],
  [`${hx(FX.EXTENDED)}${hx(FX_E.PATTERN_DELAY)}y`]: ['Blokin viive', 'y: rivi toistuu y kertaa lisää'],
  [`${hx(FX.SPEED_TEMPO)}xy`]: ['Nopeus tai tempo', 'xy: 01–1F nopeus (tikkejä riville), 20–FF tempo (BPM)'],
});

const HELP_TEXT = {
  heading: 'Muokkaus ja efektikomennot',
  keys: [
    [['Alt', 'V'], 'voimakkuuden liukuma valinnan ensimmäiseltä riviltä viimeiselle, jokaisella raidalla erikseen (myös työkalulistassa Valinta…).'],
    [['Alt', 'X'], 'efektin parametrin liukuma samoin; päätyjen efektikomennon pitää olla sama.'],
    [['Alt', '↑'], 'siirtää valinnan nuotit oktaavin ylös, Alt+↓ alas (painikkeet −12 ja +12); alueen ulkopuolelle joutuva nuotti pysyy paikallaan.'],
    [['Alt', 'I'], 'asettaa valitun instrumentin valinnan jokaiseen nuottiin.'],
    [['F8'], 'tauko: pysäyttää ja muistaa kohdan; Soita tai F8 jatkaa siitä, ■ unohtaa kohdan (myös Pause-näppäin).'],
    [['Shift'], 'pianorullassa pohjassa tai Siirrä-painike: vedä nuottia siirtääksesi, sen viimeisestä rivistä pidentääksesi, tyhjästä valitaksesi laatikolla; Delete tai Poista poistaa valitut.'],
  ],
  effectsIntro: 'Efektisarakkeen komennot: ensimmäinen numero on komento, kaksi viimeistä sen parametri (heksana).',
  columns: ['Komento', 'Toiminto', 'Parametri'],
};

function keyItem([keys, text]) {
  const parts = [];
  keys.forEach((k, i) => {
    if (i) parts.push('+');
    parts.push(el('kbd', { text: k }));
  });
  return el('li', {}, [...parts, ' ' + text]);
}

function buildEditingHelp() {
  const rows = EFFECT_COMMANDS.map((entry) => {
    const pattern = effectPattern(entry);
    const [name, param] = EFFECT_HELP[pattern] || [entry.name, ''];
    return el('tr', {}, [el('th', { scope: 'row', text: pattern }), el('td', { text: name }), el('td', { text: param })]);
  });
  return el('section', { id: 'helpEditing', class: 'help-editing' }, [
    el('h3', { text: HELP_TEXT.heading }),
    el('ul', { class: 'help-keys' }, HELP_TEXT.keys.map(keyItem)),
    el('p', { text: HELP_TEXT.effectsIntro }),
    el('div', { class: 'table-scroll' }, [
      el('table', { id: 'effectTable', class: 'effect-table' }, [
        el('thead', {}, [el('tr', {}, HELP_TEXT.columns.map((c) => el('th', { scope: 'col', text: c })))]),
        el('tbody', {}, rows),
      ]),
    ]),
  ]);
}

// Joins the section to the dialog once, before its compatibility table
// when the dialog has one, else at its end.
export function addEditingHelp(dialog) {
  if (!dialog || dialog.querySelector('#helpEditing')) return;
  const section = buildEditingHelp();
  const before = [...dialog.querySelectorAll('h3')].find((h) => h.nextElementSibling && h.nextElementSibling.querySelector('table'));
  if (before) before.before(section);
  else dialog.append(section);
}
