// The mixer view: one card per channel (name, mute and solo, level, pan,
// low-pass cutoff, effect send, output routing to audio or a MIDI channel and
// program) and the two shared effect returns. Every card edit is one commit,
// whose full redraw rebuilds the engine's mix, so it is heard at once, also
// while playing. The return sliders move the sound while they are dragged
// and take no undo step, as the master slider does. Each card has a meter
// of its channel after the fader, with its peak held, and the level slider
// is read out in decibels.
import { BOUNDS, LIMITS, RANGES, inRange } from '../model.js';
import { METER_WINDOW } from '../audio.js';
import { $, change, hex, on, state } from './shell.js';
import { bindLevel } from './frame.js';
import { el } from './ui.js';

export const MIXER_TEXT = {
  reverb: 'Kaiku',
  delay: 'Viive',
  clearMutes: 'Poista mykistykset ja soolot',
  name: 'Raidan nimi',
  mute: 'M',
  solo: 'S',
  muteTitle: 'Mykistä raita',
  soloTitle: 'Soita vain tämä raita (soolo)',
  gain: 'Taso',
  pan: 'Pan',
  cutoff: 'Suodatin Hz',
  send: 'Efektisyöttö',
  route: 'Ulostulo',
  audio: 'Ääni',
  midi: 'MIDI',
  midiChannel: 'MIDI-kanava',
  program: 'Ohjelma 0–127',
  meter: 'Tasomittari, huipputaso',
};

// ---- decibels --------------------------------------------------------------------

// The meter's scale, in dB of full scale.
const METER_FLOOR = -48;
const METER_TOP = 6;
const DB_STEP = 0.5;
const MINUS = '\u2212';

const toDb = (amplitude) => (amplitude > 0 ? 20 * Math.log10(amplitude) : -Infinity);

// A level in dB as the cards write it: one decimal with a comma, a real
// minus sign, "−∞ dB" for silence.
function dbText(db) {
  if (!(db > -Infinity)) return `${MINUS}∞ dB`;
  const text = Math.abs(db).toFixed(1).replace('.', ',');
  return `${db < -0.05 ? MINUS : ''}${text} dB`;
}

// Every readout the meters can show, made once: a meter tick then only picks
// a string, so it allocates nothing. Index 0 is silence (below the floor).
const STEPS = Math.round((METER_TOP - METER_FLOOR) / DB_STEP);
const METER_TEXTS = Object.freeze([dbText(-Infinity), ...Array.from({ length: STEPS + 1 }, (_, k) => dbText(METER_FLOOR + k * DB_STEP))]);

function meterIndex(amplitude) {
  const db = toDb(amplitude);
  if (db < METER_FLOOR) return 0;
  return 1 + Math.min(STEPS, Math.round((db - METER_FLOOR) / DB_STEP));
}

const NAME_LIMIT = BOUNDS.channelName;

// Card controls below the name and the two toggles, top to bottom: the
// channel field, its control and range. The shown MIDI channel counts from 1.
const CONTROLS = [
  ['gain', 'range', ...RANGES.gain, 0.01],
  ['pan', 'range', ...RANGES.pan, 0.01],
  ['cutoff', 'number', ...RANGES.cutoff, 100],
  ['send', 'range', ...RANGES.send, 0.01],
  ['route', 'select'],
  ['midiChannel', 'number', RANGES.midiChannel[0] + 1, RANGES.midiChannel[1] + 1, 1],
  ['program', 'number', ...RANGES.program, 1],
];

let grid;

// The value a card field stores for the element's raw text. Numbers are
// clamped but not rounded: the MIDI output rounds channel and program when it
// sends. A number field left empty or holding no number reads as 0 first.
export function fieldValue(key, raw) {
  const text = raw == null ? '' : String(raw);
  switch (key) {
    case 'name': return text.slice(0, NAME_LIMIT);
    case 'route': return text;
    case 'midiChannel': return inRange(Number(text) - 1, 'midiChannel');
    case 'program': return inRange(text, 'program');
    case 'cutoff': return inRange(text, 'cutoff');
    default: return Number(text);
  }
}

// What a field's control shows for the channel's stored value.
function shownValue(key, ch) {
  if (key === 'route') return ch.route === 'midi' ? 'midi' : 'audio';
  if (key === 'midiChannel') return Number(ch.midiChannel) + 1;
  return ch[key];
}

// ---- page elements ------------------------------------------------------------

function labelled(text, control) {
  return el('label', { class: 'mixer-field' }, [el('span', { text }), control]);
}

function returnSlider(id, max) {
  return el('label', { class: 'field' }, [
    el('span', { text: MIXER_TEXT[id] }),
    el('input', { id, type: 'range', min: '0', max: String(max), step: '0.01', value: '0' }),
  ]);
}

function buildView() {
  grid = el('div', { id: 'mixerGrid', class: 'mixer-grid' });
  document.querySelector('[data-panel="mixer"]').append(
    el('div', { class: 'mixer-returns' }, [
      returnSlider('reverb', 0.7),
      returnSlider('delay', 0.5),
      el('button', { id: 'clearMutes', type: 'button', text: MIXER_TEXT.clearMutes }),
    ]),
    grid,
  );
}

function toggle(kind, on) {
  return el('button', {
    type: 'button',
    class: on ? `mixer-${kind} active` : `mixer-${kind}`,
    'data-toggle': kind,
    'aria-pressed': String(!!on),
    title: MIXER_TEXT[`${kind}Title`],
    text: MIXER_TEXT[kind],
  });
}

function control(key, kind, min, max, step, ch) {
  let c;
  if (kind === 'select') {
    c = el('select', {}, ['audio', 'midi'].map((v) => el('option', { value: v, text: MIXER_TEXT[v] })));
  } else {
    c = el('input', { type: kind, min: String(min), max: String(max), step: String(step) });
  }
  c.dataset.key = key;
  c.value = String(shownValue(key, ch));
  return labelled(MIXER_TEXT[key], c);
}

function card(ch, i, solo) {
  const silent = ch.mute || (solo && !ch.solo);
  const name = el('input', {
    type: 'text', maxlength: String(NAME_LIMIT), 'aria-label': MIXER_TEXT.name,
    autocomplete: 'off', spellcheck: 'false', 'data-key': 'name',
  });
  name.value = String(ch.name);
  return el('article', { class: silent ? 'mixer-card silent' : 'mixer-card', 'data-channel': String(i) }, [
    el('div', { class: 'mixer-head' }, [
      el('small', { class: 'mixer-number', text: hex(i + 1) }),
      toggle('mute', ch.mute),
      toggle('solo', ch.solo),
    ]),
    name,
    el('canvas', { class: 'mixer-meter', width: String(METER_W), height: String(METER_H), 'aria-hidden': 'true' }),
    el('output', { class: 'mixer-peak', 'aria-label': MIXER_TEXT.meter, text: METER_TEXTS[0] }),
    ...CONTROLS.map(([key, kind, min, max, step]) => control(key, kind, min, max, step, ch)),
  ]);
}

// The level slider's label carries its value in dB, kept current while it moves.
function showGainDb(input) {
  const label = input.closest('.mixer-field');
  const span = label && label.querySelector('span');
  if (span) span.textContent = `${MIXER_TEXT.gain} ${dbText(toDb(Number(input.value)))}`;
}

// The control that holds the same field of the same channel as `target`,
// found again after a rebuild.
function counterpart(target) {
  const c = target && target.closest ? target.closest('.mixer-card') : null;
  if (!c || !grid.contains(c)) return null;
  const sel = target.dataset.key ? `[data-key="${target.dataset.key}"]` : `[data-toggle="${target.dataset.toggle}"]`;
  return () => grid.querySelector(`.mixer-card[data-channel="${c.dataset.channel}"] ${sel}`);
}

function rebuild() {
  const refocus = counterpart(document.activeElement);
  const channels = state.p.channels;
  const solo = channels.some((c) => c.solo);
  const frag = document.createDocumentFragment();
  channels.forEach((ch, i) => frag.append(card(ch, i, solo)));
  grid.replaceChildren(frag);
  for (const input of grid.querySelectorAll('input[data-key="gain"]')) showGainDb(input);
  bindMeters();
  const again = refocus && refocus();
  if (again) again.focus({ preventScroll: true });
}

// ---- meters --------------------------------------------------------------------

const METER_W = 120;
const METER_H = 8;
// A held peak stays 1.5 s (15 ticks of the 100 ms timer), then falls 3 dB a tick.
const HOLD_TICKS = 15;
const FALL = 0.708;
const METER_COLORS = Object.freeze({ back: '#10151e', level: '#6bd6bd', loud: '#ebc78c', hold: '#e6edf7', clip: '#f27885' });

// Everything a tick touches is made here or when the cards are rebuilt.
const levels = new Float32Array(LIMITS.channels);
const holds = new Float32Array(LIMITS.channels);
const holdAge = new Uint16Array(LIMITS.channels);
const shown = new Int16Array(LIMITS.channels);
const scratch = new Float32Array(METER_WINDOW);
let meterCtx = [];
let readouts = [];
let lit = false;

function bindMeters() {
  meterCtx = [...grid.querySelectorAll('.mixer-meter')].map((c) => c.getContext('2d'));
  readouts = [...grid.querySelectorAll('.mixer-peak')];
  shown.fill(0);
  if (lit) drawMeters(meterCtx.length);
}

const meterX = (amplitude) => {
  const db = toDb(amplitude);
  if (db <= METER_FLOOR) return 0;
  return Math.min(1, (db - METER_FLOOR) / (METER_TOP - METER_FLOOR)) * METER_W;
};

function drawMeters(n) {
  for (let i = 0; i < n; i++) {
    const ctx = meterCtx[i];
    ctx.fillStyle = METER_COLORS.back;
    ctx.fillRect(0, 0, METER_W, METER_H);
    const x = meterX(levels[i]);
    ctx.fillStyle = levels[i] >= 0.5 ? METER_COLORS.loud : METER_COLORS.level;
    ctx.fillRect(0, 0, x, METER_H);
    if (holds[i] > 0) {
      ctx.fillStyle = holds[i] >= 1 ? METER_COLORS.clip : METER_COLORS.hold;
      ctx.fillRect(Math.max(0, meterX(holds[i]) - 2), 0, 2, METER_H);
    }
    const k = meterIndex(holds[i]);
    if (k !== shown[i]) {
      readouts[i].textContent = METER_TEXTS[k];
      shown[i] = k;
    }
  }
}

// One tick of the meter timer: the channel peaks while the mixer is shown
// and the song plays; otherwise, once, the meters fall to silence.
export function updateMeters() {
  const engine = state.engine;
  const n = state.view === 'mixer' && engine && engine.running ? Math.min(meterCtx.length, engine.channelLevels(levels, scratch)) : 0;
  if (!n) {
    if (lit) {
      levels.fill(0);
      holds.fill(0);
      drawMeters(meterCtx.length);
      lit = false;
    }
    return;
  }
  for (let i = 0; i < n; i++) {
    const peak = levels[i];
    if (peak >= holds[i]) {
      holds[i] = peak;
      holdAge[i] = 0;
    } else if (++holdAge[i] > HOLD_TICKS) {
      holds[i] = Math.max(peak, holds[i] * FALL);
    }
  }
  lit = true;
  drawMeters(n);
}

// The held peaks as the cards show them, for tests and benchmarks.
export function meterHolds() {
  return Array.from(holds.subarray(0, meterCtx.length));
}

// True while a field's change event is being handled. A text or number
// field reports its change as focus leaves it, before the next field has
// taken focus; rebuilding then would remove the field Tab is moving to and
// drop focus on the page. So that rebuild waits for the focus to settle.
let inFieldChange = false;
let rebuildPending = false;

// Rebuilt from scratch, so what a card shows is always the project. Focus
// stays on the same field of the same channel.
export function renderMixer() {
  if (state.view !== 'mixer' || !grid) return;
  if (!inFieldChange) {
    rebuildPending = false;
    rebuild();
    return;
  }
  if (rebuildPending) return;
  rebuildPending = true;
  setTimeout(() => {
    if (rebuildPending) renderMixer();
  }, 0);
}

// ---- handlers -------------------------------------------------------------------

function channelIndex(target) {
  const c = target.closest('.mixer-card');
  return c ? Number(c.dataset.channel) : -1;
}

function bindView() {
  buildView();
  // Sliders report on release, number and text fields on leaving them.
  grid.addEventListener('change', (e) => {
    const key = e.target.dataset.key;
    const i = channelIndex(e.target);
    if (!key || i < 0) return;
    const value = fieldValue(key, e.target.value);
    inFieldChange = true;
    try {
      change((p) => {
        p.channels[i][key] = value;
      });
    } finally {
      inFieldChange = false;
    }
  });
  grid.addEventListener('click', (e) => {
    const b = e.target.closest('[data-toggle]');
    const i = b ? channelIndex(b) : -1;
    if (i < 0) return;
    const kind = b.dataset.toggle;
    change((p) => {
      p.channels[i][kind] = !p.channels[i][kind];
    });
  });
  $('clearMutes').addEventListener('click', () => {
    change((p) => {
      for (const ch of p.channels) {
        ch.mute = false;
        ch.solo = false;
      }
    });
  });
  // The dB readout follows the level slider while it moves; the commit
  // comes on release.
  grid.addEventListener('input', (e) => {
    if (e.target.dataset.key === 'gain') showGainDb(e.target);
  });
  bindLevel('reverb');
  bindLevel('delay');
}

export const mixerView = {
  name: 'mixer',
  panel: 'mixer',
  bind: bindView,
  render: renderMixer,
  onShow: renderMixer,
  operations: { updateMeters, meterHolds },
};
on('meterTick', () => updateMeters());
