// The notation view below the transcription controls: the Project's note
// list in a paged, editable table, the tools that act on it (meter, grid,
// preview, adding, taking a tracker channel, placing into the tracker,
// MIDI and MusicXML downloads, print), the chord line, the lyrics and the
// score drawn by the ABC engraver. The note list lives in the Project
// (`transcription`); this module keeps only the page number, the preview's
// voices and the engraver's loading state.
import { BOUNDS, clamp, failWith, inRange, noteName, notesFromProject, parseNote } from '../model.js';
import { notesToPatterns, writeMIDI } from '../formats.js';
import { abcParts, chordNotes, estimateKey, estimateTempo, makeABC, musicXML, quantizeNotes } from '../notation.js';
import {
  $, state, action, change, commit, download, filename, hook, on, safe, status, stopAll,
} from './shell.js';
import { el } from './ui.js';

export const PAGE_SIZE = 60;
export const SCORE_NOTES = 512;
export const PREVIEW_NOTES = 2000;

export const TEXT = {
  noNotes: 'Ei nuotteja',
  notes: ' nuottia',
  badValue: 'Virheellinen nuottiarvo.',
  nothingToPlay: 'Ei soitettavia nuotteja.',
  previewLimit: `Esikuuntelun raja on ${PREVIEW_NOTES} nuottia. Käytä MIDI-vientiä pidempään kappaleeseen.`,
  scoreLimit: `Esikatselu näyttää ensimmäiset ${SCORE_NOTES} nuottia. MusicXML-vienti sisältää kaikki nuotit.`,
  scoreFailed: 'Nuottiesikatselu: ',
  notesPlaced: 'Nuotit lisätty soittojärjestyksen loppuun uusille raidoille.',
  chordsPlaced: 'Soinnut lisätty soittojärjestyksen loppuun uusille raidoille.',
  lyricsTitle: 'Sanat ja omat merkinnät',
  lyricsPlaceholder: 'Kappaleen sanat ja omat merkinnät',
  chordsLabel: 'Soinnut · yksi tahti / erotin |',
  deleteTitle: 'Poista nuotti',
  nothingToEstimate: 'Arvioi tarvitsee ensin nuotteja: tunnista tai lisää ne.',
  estimated: 'Arvio soitosta: tempo <bpm> BPM, sävellaji <key>. Tarkista ja kohdista nuotit uudelleen tarvittaessa.',
};

const PREVIEW_DELAY = 0.08;
const METERS = ['4/4', '3/4', '6/8', '2/4', '5/4', '7/8'];
const GRIDS = [['0.25', '1/16'], ['0.5', '1/8'], ['1', '1/4']];
// What the engraver is given besides the text: it fits the score to the
// element's width, on a staff drawn 820 units wide.
export const ENGRAVER_OPTIONS = Object.freeze({ responsive: 'resize', staffwidth: 820, paddingtop: 20, paddingbottom: 20 });
const ENGRAVER_URL = new URL('../vendor/abc-engraver/abcjs-basic-min.js', import.meta.url);
// Table inputs: key → [minimum, maximum] of the typed value, narrower than
// what the Project's note list may hold.
const INPUT_RANGES = { start: [0, 600], duration: [0.01, 120], velocity: [1, 127] };

let notePage = 0;
// The running note preview's handle; released when all sound stops.
let preview = null;
// The engraver script: null before the first score, then its loading promise.
let engraver = null;
let warmed = false;

// ---- page elements ----------------------------------------------------------------

function field(label, control) {
  return el('label', { class: 'field' }, [el('span', { text: label }), control]);
}

function button(id, text, props = {}) {
  return el('button', { id, type: 'button', text, ...props });
}

// The key choice, by fifths from seven flats to seven sharps (Finnish names:
// H is B natural, B is B flat); none keeps the plain spelling.
const KEYS = [
  ['Ces-duuri', 'as-molli'], ['Ges-duuri', 'es-molli'], ['Des-duuri', 'b-molli'], ['As-duuri', 'f-molli'],
  ['Es-duuri', 'c-molli'], ['B-duuri', 'g-molli'], ['F-duuri', 'd-molli'], ['C-duuri', 'a-molli'],
  ['G-duuri', 'e-molli'], ['D-duuri', 'h-molli'], ['A-duuri', 'fis-molli'], ['E-duuri', 'cis-molli'],
  ['H-duuri', 'gis-molli'], ['Fis-duuri', 'dis-molli'], ['Cis-duuri', 'ais-molli'],
];

function buildView() {
  const meter = el('select', { id: 'meter' }, METERS.map((m) => el('option', { value: m, text: m })));
  const key = el('select', { id: 'scoreKey' }, [
    el('option', { value: '', text: 'Ei etumerkintää' }),
    ...KEYS.map(([major, minor], i) => el('option', { value: String(i - 7), text: `${major} / ${minor}` })),
  ]);
  const layout = el('select', { id: 'scoreLayout' }, [
    el('option', { value: 'voices', text: 'Ääni kerrallaan' }),
    el('option', { value: 'piano', text: 'Piano · kaksi viivastoa' }),
  ]);
  const grid = el('select', { id: 'quantize' }, GRIDS.map(([value, text]) => el('option', { value, text })));
  const head = el('tr', {}, ['', 'Nuotti', 'Alku (s)', 'Kesto (s)', 'Voimakkuus', ''].map((t) => el('th', { scope: 'col', text: t })));
  const lyrics = el('textarea', {
    id: 'lyrics', rows: '7', maxlength: String(BOUNDS.lyrics), placeholder: TEXT.lyricsPlaceholder, spellcheck: 'false',
  });
  document.querySelector('[data-panel="notation"]').append(
    el('div', { class: 'notation-tools' }, [
      field('Tahtilaji', meter),
      field('Sävellaji', key),
      field('Asettelu', layout),
      field('Ruudukko', grid),
      button('estimateScore', 'Arvioi', { title: 'Arvioi tempo ja sävellaji nuoteista' }),
      button('quantizeNotes', 'Kohdista'),
      button('previewNotes', '▶ Nuotit'),
      el('button', { id: 'addNote', type: 'button' }, [el('span', { class: 'sym-plus', text: '＋' }), ' nuotti']),
      button('songToNotes', 'Valitun raidan nuotit'),
      button('notesToTracker', 'Lisää blokkeina'),
      button('notesMIDI', 'Vie MIDI'),
      button('notesXML', 'Vie MusicXML'),
      button('printScore', 'Tulosta'),
    ]),
    el('div', { class: 'notation-tools notation-chords' }, [
      field(TEXT.chordsLabel, el('input', {
        id: 'chords', type: 'text', maxlength: String(BOUNDS.chords), placeholder: 'Am | F | C | G', autocomplete: 'off', spellcheck: 'false',
      })),
      button('chordsToTracker', 'Soinnut blokkeihin'),
    ]),
    el('div', { class: 'notes-scroll' }, [
      el('table', { class: 'notes-table' }, [el('thead', {}, [head]), el('tbody', { id: 'notesTable' })]),
    ]),
    el('div', { class: 'notes-pager' }, [
      button('notesPrev', 'Edelliset'),
      el('span', { id: 'notesCount', class: 'notes-count', role: 'status' }),
      button('notesNext', 'Seuraavat'),
    ]),
    el('div', { id: 'scorePanel', class: 'score-panel' }, [el('div', { id: 'score' })]),
    el('details', { class: 'lyrics-section' }, [el('summary', { text: TEXT.lyricsTitle }), lyrics]),
  );
}

// ---- the engraver ------------------------------------------------------------------

function engraverModule() {
  const abc = globalThis.ABCJS;
  return abc && typeof abc.renderAbc === 'function' ? abc : null;
}

// The engraver once loaded here and warmed (below), or loaded by other means.
function readyEngraver() {
  return engraver && !warmed ? null : engraverModule();
}

// A few bars engraved out of sight before the view's first score: the
// engraver's first score cost it as much again as a later one (its code is
// compiled and its text measured on first use), and in the first line of
// the view that was one long task. Reading and drawing take a task each.
const WARM_NOTES = Object.freeze([60, 64, 67, 72, 71, 67, 65, 62].map((midi, i) => ({ midi, start: i * 0.5, duration: 0.45, velocity: 0.8 })));

async function warmEngraver(abc) {
  try {
    const text = makeABC(WARM_NOTES, { title: '', bpm: 120, meterN: 4, meterD: 4 });
    await nextTask();
    abc.parseOnly(text);
    await nextTask();
    const box = el('div', { class: 'score-warm', 'aria-hidden': 'true' });
    document.body.append(box);
    try {
      abc.renderAbc(box, text, { ...ENGRAVER_OPTIONS });
    } finally {
      box.remove();
    }
  } catch {
    // Only time is lost: the view's own score meets the same fault and shows it.
  }
}

// The engraver is half a megabyte of script that only this view uses, so it
// is loaded when the view first draws a score; the score is drawn again
// once it is there. A failed load leaves the score empty.
export function loadEngraver() {
  if (readyEngraver()) return Promise.resolve(true);
  if (!engraver) {
    engraver = new Promise((resolve) => {
      const script = el('script', { src: ENGRAVER_URL.href });
      script.addEventListener('load', () => {
        const abc = engraverModule();
        if (!abc) {
          resolve(false);
          return;
        }
        warmEngraver(abc).then(() => {
          warmed = true;
          resolve(true);
        });
      });
      script.addEventListener('error', () => {
        engraver = null;
        script.remove();
        resolve(false);
      });
      document.head.append(script);
    }).then((ok) => {
      if (ok && state.view === 'notation') renderNotes();
      return ok;
    });
  }
  return engraver;
}

// ---- rendering ---------------------------------------------------------------------

export function scoreOptions() {
  const p = state.p;
  const key = $('scoreKey');
  const layout = $('scoreLayout');
  return {
    title: p.title, bpm: p.bpm, meterN: p.meterN, meterD: p.meterD, chords: p.chords,
    key: key ? key.value : '', layout: layout ? layout.value : 'voices',
  };
}

// Accessible names of the row's fields, followed by the note's number.
const LABELS = { midi: 'Nuotti', start: 'Alku', duration: 'Kesto', velocity: 'Voimakkuus' };

function numberInput(key) {
  const [min, max] = INPUT_RANGES[key];
  const props = { type: 'number', 'data-key': key, min: String(min), max: String(max) };
  if (key !== 'velocity') props.step = '0.01';
  return el('input', props);
}

function noteRow() {
  return el('tr', {}, [
    el('td', { class: 'note-number' }),
    el('td', {}, [el('input', { type: 'text', 'data-key': 'midi', autocomplete: 'off', spellcheck: 'false' })]),
    el('td', {}, [numberInput('start')]),
    el('td', {}, [numberInput('duration')]),
    el('td', {}, [numberInput('velocity')]),
    el('td', {}, [el('button', { type: 'button', class: 'icon note-delete', title: TEXT.deleteTitle, text: '×' })]),
  ]);
}

// Writes note i into a row. Rows are reused from render to render, so the
// field being typed in or tabbed to keeps its focus when a change redraws.
function fillRow(tr, n, i) {
  const number = String(i + 1);
  tr.dataset.index = String(i);
  tr.cells[0].textContent = number;
  const values = { midi: noteName(n.midi), start: Number(n.start).toFixed(3), duration: Number(n.duration).toFixed(3), velocity: String(Math.round(n.velocity * 127)) };
  for (const input of tr.querySelectorAll('input[data-key]')) {
    const key = input.dataset.key;
    input.value = values[key];
    input.setAttribute('aria-label', `${LABELS[key]} ${number}`);
  }
  const del = tr.querySelector('.note-delete');
  del.dataset.delete = String(i);
  del.setAttribute('aria-label', `${TEXT.deleteTitle} ${number}`);
}

function renderTable(notes) {
  const body = $('notesTable');
  const first = notePage * PAGE_SIZE;
  const last = Math.min(notes.length, first + PAGE_SIZE);
  const rows = body.rows;
  while (rows.length > last - first) rows[rows.length - 1].remove();
  for (let i = first; i < last; i++) {
    const k = i - first;
    if (k >= rows.length) body.append(noteRow());
    fillRow(rows[k], notes[i], i);
  }
  $('notesCount').textContent = notes.length ? `${first + 1}–${last} / ${notes.length}${TEXT.notes}` : TEXT.noNotes;
  $('notesPrev').disabled = notePage === 0;
  $('notesNext').disabled = (notePage + 1) * PAGE_SIZE >= notes.length;
}

// The score is engraved one staff line at a time, each part in a task of
// its own, and the first part too waits for the task after the table's: a
// long score never holds the page, the table answers at once and the first
// lines show while the rest are drawn. A newer draw ends an older one
// between parts.
const SCORE_PART_LINES = 1;
let scoreRun = 0;
let scoreDone = Promise.resolve();

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

function engravePart(score, abc, text, first) {
  const box = el('div', { class: 'score-part' });
  score.append(box);
  // The parts lie one under the other as one score: only the first keeps
  // the room above it.
  abc.renderAbc(box, text, first ? { ...ENGRAVER_OPTIONS } : { ...ENGRAVER_OPTIONS, paddingtop: 0 });
}

function scoreFailed(score, e) {
  score.replaceChildren(el('p', { class: 'score-error', text: TEXT.scoreFailed + (e && e.message ? e.message : String(e)) }));
}

async function engraveScore(score, abc, notes, run) {
  let parts;
  try {
    parts = abcParts(makeABC(notes.slice(0, SCORE_NOTES), scoreOptions()), SCORE_PART_LINES);
  } catch (e) {
    scoreFailed(score, e);
    return;
  }
  for (let k = 0; k < parts.length; k++) {
    await nextTask();
    if (run !== scoreRun) return;
    try {
      engravePart(score, abc, parts[k], k === 0);
    } catch (e) {
      scoreFailed(score, e);
      return;
    }
  }
  if (notes.length > SCORE_NOTES) score.append(el('p', { class: 'score-note', text: TEXT.scoreLimit }));
}

function renderScore(notes) {
  const score = $('score');
  const run = ++scoreRun;
  score.replaceChildren();
  delete score.dataset.pending;
  if (!notes.length) return;
  const abc = readyEngraver();
  if (!abc) {
    loadEngraver();
    return;
  }
  score.dataset.pending = '';
  scoreDone = engraveScore(score, abc, notes, run).finally(() => {
    if (run === scoreRun) delete score.dataset.pending;
  });
}

/** Resolves when the score being drawn is complete (at once when none is). */
export function scoreDrawn() {
  return scoreDone;
}

/** Draws the note table's page, the page text and the score. */
export function renderNotes() {
  if (state.view !== 'notation' || !$('notesTable')) return;
  const notes = state.p.transcription;
  notePage = Math.min(Math.max(0, notePage), Math.max(0, Math.ceil(notes.length / PAGE_SIZE) - 1));
  renderTable(notes);
  renderScore(notes);
}

export function resetNotePage() {
  notePage = 0;
}

function turnPage(step) {
  notePage += step;
  renderNotes();
}

// ---- editing ----------------------------------------------------------------------

// A note as the Project may keep it: past these bounds a saved project would
// no longer open (the loader refuses it), so results are kept inside.
function bounded(n) {
  return {
    ...n,
    start: Math.min(BOUNDS.noteStart, n.start),
    duration: Math.min(BOUNDS.noteDuration, n.duration),
    velocity: inRange(n.velocity, 'velocity'),
  };
}

function valueOf(input) {
  const key = input.dataset.key;
  const value = key === 'midi' ? parseNote(input.value) : input.value.trim() === '' ? null : Number(input.value);
  // Empty text, a number the field could not read, and "OFF" (-1) are no note.
  if (value == null || !Number.isFinite(value) || value < 0) failWith(TEXT, 'badValue');
  if (key === 'midi') return value;
  const [min, max] = INPUT_RANGES[key];
  const v = clamp(value, min, max);
  return key === 'velocity' ? v / 127 : v;
}

export function editNote(input) {
  const row = input.closest('tr[data-index]');
  const key = input.dataset.key;
  if (!row || !key) return;
  const index = Number(row.dataset.index);
  let value;
  try {
    value = valueOf(input);
  } catch (e) {
    // The field shows the stored note again.
    renderNotes();
    throw e;
  }
  commit((p) => {
    const note = p.transcription[index];
    if (note) p.transcription[index] = { ...note, [key]: value };
  });
}

export function deleteNote(index) {
  commit((p) => {
    p.transcription = p.transcription.filter((_, k) => k !== index);
  });
}

export function addNote() {
  commit((p) => {
    const list = p.transcription;
    let end = 0;
    for (const n of list) end = Math.max(end, n.start + n.duration);
    list.push(bounded({ midi: 60, start: end, duration: 0.5, velocity: 0.75 }));
    // The new note is shown: its page becomes the current one.
    notePage = Math.floor((list.length - 1) / PAGE_SIZE);
  });
}

export function takeChannelNotes() {
  const channel = state.ci;
  commit((p) => {
    p.transcription = notesFromProject(p).filter((n) => n.channel === channel).map(bounded);
    notePage = 0;
  });
}

export function quantize() {
  const step = Number($('quantize').value);
  commit((p) => {
    p.transcription = quantizeNotes(p.transcription, p.bpm, step).map(bounded);
  });
}

export function setMeter(text) {
  const [n, d] = String(text).split('/').map(Number);
  if (!Number.isInteger(n) || !Number.isInteger(d)) return;
  change((p) => {
    p.meterN = n;
    p.meterD = d;
  });
}

// Appends `notes` as new tracker patterns on new tracks and shows the first
// of them with the cursor on the first new track, scrolled into sight: the
// old tracks to its left are empty there.
function placeNotes(notes, message) {
  const track = state.p.channels.length;
  let first = 0;
  commit((p) => {
    const at = p.order.length;
    first = notesToPatterns(p, notes);
    state.pi = first;
    state.oi = at;
    state.ri = 0;
    state.ci = track;
    state.selection = null;
  }, { stop: true });
  hook('showCell', first, 0, track);
  status(message);
}

export function notesToTracker() {
  placeNotes(state.p.transcription, TEXT.notesPlaced);
}

/** The chord button: the chord line as new tracker patterns, one chord a bar. */
export function appendChords() {
  const p = state.p;
  // Every symbol is checked before sound stops or anything changes.
  const notes = chordNotes(p.chords, { bpm: p.bpm, meterN: p.meterN, meterD: p.meterD });
  placeNotes(notes, TEXT.chordsPlaced);
}

// ---- listening and files ------------------------------------------------------------

/**
 * Schedules every note on `engine` at once, `delay` seconds from now on its
 * clock: instrument 1 on `channel`, overlapping notes sounding together.
 * Resolves to the engine's preview handle.
 */
export function scheduleNotes(engine, notes, channel, delay) {
  const list = notes.map((n) => ({ note: n.midi, channel, at: n.start, duration: n.duration, velocity: n.velocity }));
  return engine.previewNotes(list, { delay });
}

export async function previewNotes() {
  stopAll();
  const notes = state.p.transcription;
  if (!notes.length) failWith(TEXT, 'nothingToPlay');
  if (notes.length > PREVIEW_NOTES) failWith(TEXT, 'previewLimit');
  preview = await scheduleNotes(state.engine, notes, state.ci, PREVIEW_DELAY);
}

/** How many preview voices are held for release (for the page's tests). */
export function previewVoiceCount() {
  return preview ? preview.count : 0;
}

function releasePreview() {
  if (preview) preview.release();
  preview = null;
}

export function downloadMIDI() {
  const p = state.p;
  return download(writeMIDI(p.transcription, p.bpm), filename() + '-nuotit.mid', 'audio/midi');
}

export function downloadMusicXML() {
  return download(musicXML(state.p.transcription, scoreOptions()), filename() + '.musicxml', 'application/vnd.recordare.musicxml+xml');
}

export async function printScore() {
  // The score is drawn before the dialog takes its picture of the page.
  if (state.p.transcription.length && !readyEngraver()) await loadEngraver();
  renderNotes();
  await scoreDrawn();
  window.print();
}

/**
 * Sets the song's tempo (one undo step) and the score's key from the notes as
 * played, so that the grid and the spelling fit the take.
 */
export function estimateScore() {
  const notes = state.p.transcription;
  if (!notes.length) failWith(TEXT, 'nothingToEstimate');
  const bpm = estimateTempo(notes);
  const key = estimateKey(notes);
  if (bpm != null) commit((p) => {
    p.bpm = inRange(bpm, 'bpm');
  });
  const [major, minor] = KEYS[key.fifths + 7];
  $('scoreKey').value = String(key.fifths);
  renderNotes();
  status(TEXT.estimated.replace('<bpm>', bpm == null ? '–' : String(state.p.bpm)).replace('<key>', key.minor ? minor : major));
}

// ---- binding ------------------------------------------------------------------------

function bind() {
  buildView();
  $('meter').addEventListener('change', (e) => setMeter(e.target.value));
  // Key and layout are how the score is written, not part of the song: they redraw the score only.
  $('scoreKey').addEventListener('change', safe(renderNotes));
  $('scoreLayout').addEventListener('change', safe(renderNotes));
  action('estimateScore', estimateScore);
  action('quantizeNotes', quantize);
  action('previewNotes', previewNotes);
  action('addNote', addNote);
  action('songToNotes', takeChannelNotes);
  action('notesToTracker', notesToTracker);
  action('notesMIDI', downloadMIDI);
  action('notesXML', downloadMusicXML);
  action('printScore', printScore);
  action('chordsToTracker', appendChords);
  action('notesPrev', () => turnPage(-1));
  action('notesNext', () => turnPage(1));
  $('chords').addEventListener('change', (e) => change((p) => {
    p.chords = e.target.value.slice(0, BOUNDS.chords);
  }));
  $('lyrics').addEventListener('change', (e) => change((p) => {
    p.lyrics = e.target.value.slice(0, BOUNDS.lyrics);
  }));
  const body = $('notesTable');
  body.addEventListener('change', safe((e) => {
    if (e.target.matches('input[data-key]')) editNote(e.target);
  }));
  body.addEventListener('click', safe((e) => {
    const del = e.target.closest('[data-delete]');
    if (del) deleteNote(Number(del.dataset.delete));
  }));
}

on('soundStopped', releasePreview);
on('projectReplaced', resetNotePage);

export const notationView = {
  name: 'notation',
  panel: 'notation',
  bind,
  render: renderNotes,
  onShow: renderNotes,
  // A finished transcription shows its notes from the first page.
  operations: { resetNotePage },
};
