// The sampler view: the current instrument's fields, its Sample's waveform
// with a selection, the sample operations, the bounce of a synth or drum to
// PCM and the single-sample WAV download; in the sidebar the instrument list
// and the audio-file loading. Every change goes through `commit`, so each is
// one undo step; sample audio is never written, an operation adds a new
// Sample and points the instrument at it.
import {
  LIMITS, MiB, RANGES, SAMPLE_TEXT, WAV_HEADER_TEXT, addSample, checkAudioRoom, clamp, derivedName, failWith, instrument, noteName, parseNote, sampleInstrument,
  readWavHeader, sampleSeconds, transformChannels, wavBytes,
} from '../model.js';
import { renderInstrument, DRUM_NAMES } from '../audio.js';
import {
  $, state, action, change, commit, currentInstrument, download, emit, filename, fitCanvas, observeSize,
  on, safe, selectedSample, status, switchView,
} from './shell.js';
import { WAVE_HEIGHT, drawWave } from './sampler-wave.js';
import { SELECT_TEXT, attachSelection, waveText } from './sampler-select.js';
import { el } from './ui.js';

export const SAMPLER_TEXT = {
  fileTooLarge: `Äänitiedoston kokoraja on ${LIMITS.fileBytes / MiB} Mt.`,
  loadSlotsFull: `Instrumenttiraja ${LIMITS.instruments} täyttyy.`,
  slotsFull: 'Instrumenttiraja täyttyy.',
  tooLong: 'Yhden äänitteen enimmäispituus on 3 minuuttia. Rajaa tiedosto lyhyemmäksi.',
  noSample: 'Valitse ensin PCM-ääninäyte.',
  noSampleWav: 'Valitse ääninäyte.',
  rootNote: 'Perusnuotin tulee olla sävel, esim. C-4.',
  opened: 'Ääninäyte avattu:',
  onlyOriginal: 'Tämä instrumentti on käytettävissä vain alkuperäissoittimessa.',
  chooseSample: 'Valitse ääninäyte tai muuta soitin PCM-näytteeksi.',
  unreadable: 'Äänitiedostoa ei voitu lukea levyltä. Tarkista, että tiedosto on yhä tallessa ja luettavissa.',
  channelsLeft: (n) => `Tiedostossa on ${n} kanavaa; kaksi ensimmäistä otettiin mukaan ja muut jätettiin pois.`,
  truncated: 'Tiedosto on katkennut; mukaan otettiin sen ääni katkeamiskohtaan asti.',
};

const TYPES = [
  ['synth', 'Syntetisaattori'],
  ['sample', 'Ääninäyte'],
  ['drum', 'Rumpu'],
  ['midi', 'MIDI'],
  ['unsupported', 'Tuettu alkuperäissoittimessa'],
];
const WAVES = ['sine', 'triangle', 'sawtooth', 'square'];
// Numeric fields: element id → instrument field and its range.
const NUMBER_FIELDS = {
  instVolume: ['volume', ...RANGES.volume],
  instAttack: ['attack', ...RANGES.attack],
  instDecay: ['decay', ...RANGES.decay],
  instSustain: ['sustain', ...RANGES.sustain],
  instRelease: ['release', ...RANGES.release],
  loopStart: ['loopStart', ...RANGES.loopPoint],
  loopEnd: ['loopEnd', ...RANGES.loopPoint],
};

// The Sample the waveform last showed: another one coming into view resets
// the selection.
let shownSampleId = null;
// The view to show once an audio file has been loaded: the sampler's own
// button names the sampler, the notation view names itself.
let pendingSampleView = null;
let canvas;
// The waveform's drag selection, zoom and selection playback.
let selection = null;

// ---- page elements ------------------------------------------------------------

function field(label, control) {
  return el('label', { class: 'field' }, [el('span', { text: label }), control]);
}

function number(id, min, max, step, value) {
  const props = { id, type: 'number', min: String(min), step: String(step), value: String(value) };
  if (max != null) props.max = String(max);
  return el('input', props);
}

function range(id, value) {
  return el('input', { id, type: 'range', min: '0', max: '1', step: '0.01', value: String(value) });
}

function button(id, text) {
  return el('button', { id, type: 'button', text });
}

function buildView() {
  const type = el('select', { id: 'instType' }, TYPES.map(([value, text]) => el('option', { value, text })));
  canvas = el('canvas', { id: 'waveform', role: 'img', 'aria-label': SELECT_TEXT.wave });
  const root = el('input', { id: 'instRoot', type: 'text', value: 'C-4', autocomplete: 'off', spellcheck: 'false' });
  document.querySelector('[data-panel="sampler"]').append(
    el('div', { class: 'sampler-row' }, [
      field('Instrumentti', el('input', { id: 'instName', type: 'text', maxlength: '100', autocomplete: 'off', spellcheck: 'false' })),
      field('Tyyppi', type),
      field('Aaltomuoto / rumpu', el('select', { id: 'instWave' })),
      button('samplePreview', '▶ Kuuntele'),
      button('bounceInstrument', 'Muuta PCM-näytteeksi'),
    ]),
    el('div', { class: 'wave-frame' }, [canvas]),
    el('div', { class: 'sampler-row' }, [
      field('Alku (s)', number('sampleStart', 0, null, 0.01, 0)),
      field('Loppu (s)', number('sampleEnd', 0, null, 0.01, 1)),
      // The zoom-in plus is the style sheet's, as on the other plus buttons.
      ...[['playSelection', 'playSelection'], ['waveZoomIn', 'zoomIn'], ['waveZoomOut', 'zoomOut'], ['waveZoomAll', 'zoomAll']].map(([id, key]) => {
        const b = key === 'zoomIn' ? el('button', { id, type: 'button' }, [el('span', { class: 'sym-plus', text: SELECT_TEXT[key] })]) : button(id, SELECT_TEXT[key]);
        b.title = SELECT_TEXT[key + 'Title'];
        return b;
      }),
      button('trimSample', 'Rajaa uudeksi'),
      button('normalizeSample', 'Normalisoi'),
      button('reverseSample', 'Käännä'),
      button('fadeSample', 'Häivytä reunat'),
      button('sampleWAV', 'Vie näyte WAV'),
    ]),
    el('div', { class: 'sampler-row' }, [
      field('Perusnuotti', root),
      field('Voimakkuus', range('instVolume', 0.7)),
      field('Attack (s)', number('instAttack', ...RANGES.attack, 0.01, 0.008)),
      field('Decay (s)', number('instDecay', ...RANGES.decay, 0.01, 0.16)),
      field('Sustain', range('instSustain', 0.65)),
      field('Release (s)', number('instRelease', ...RANGES.release, 0.01, 0.16)),
      el('label', { class: 'check' }, [el('input', { id: 'instLoop', type: 'checkbox' }), 'Looppi']),
      field('Loopin alku (s)', number('loopStart', 0, null, 0.001, 0)),
      field('Loopin loppu (s)', number('loopEnd', 0, null, 0.001, 0)),
    ]),
    el('p', { id: 'sampleInfo', class: 'sample-info' }),
  );
}

// ---- filling and drawing ------------------------------------------------------

function fillWaves(type) {
  const select = $('instWave');
  const names = type === 'drum' ? DRUM_NAMES : WAVES;
  if (select.dataset.kind !== (type === 'drum' ? 'drum' : 'wave')) {
    select.replaceChildren(...names.map((n) => el('option', { value: n, text: n })));
    select.dataset.kind = type === 'drum' ? 'drum' : 'wave';
  }
}

export function renderSampler() {
  const inst = currentInstrument();
  if (!inst || !canvas) return;
  $('instName').value = inst.name;
  $('instType').value = inst.type;
  fillWaves(inst.type);
  const wave = $('instWave');
  wave.value = inst.wave;
  wave.disabled = inst.type !== 'drum' && inst.type !== 'synth';
  $('instRoot').value = noteName(inst.root);
  for (const [id, [key]] of Object.entries(NUMBER_FIELDS)) $(id).value = String(inst[key]);
  $('instLoop').checked = !!inst.loop;

  const sample = selectedSample();
  const info = $('sampleInfo');
  if (sample) {
    const d = sampleSeconds(sample);
    const start = $('sampleStart');
    const end = $('sampleEnd');
    start.max = end.max = String(d);
    if (Number(end.value) > d || shownSampleId !== sample.id) {
      start.value = (0).toFixed(4);
      end.value = d.toFixed(4);
    }
    const kind = sample.channels.length === 2 ? 'stereo' : 'mono';
    info.textContent = `${sample.name} · ${sample.rate} Hz · ${kind} · ${d.toFixed(3)} s`;
    shownSampleId = sample.id;
  } else {
    info.textContent = inst.type === 'unsupported' ? SAMPLER_TEXT.onlyOriginal : SAMPLER_TEXT.chooseSample;
  }
  drawWaveform();
}

export function drawWaveform() {
  if (state.view !== 'sampler' || !canvas) return;
  const w = canvas.clientWidth;
  if (!w) return;
  const ctx = fitCanvas(canvas, w, WAVE_HEIGHT);
  const sample = selectedSample();
  const inst = currentInstrument();
  const shown = {
    width: w,
    height: WAVE_HEIGHT,
    data: sample ? sample.channels[0] : null,
    duration: sample ? sampleSeconds(sample) : 0,
    start: Number($('sampleStart').value) || 0,
    end: Number($('sampleEnd').value) || 0,
    loop: inst && inst.loop ? { start: inst.loopStart, end: inst.loopEnd } : null,
    view: selection && sample ? selection.view() : null,
  };
  drawWave(ctx, shown);
  const label = waveText(shown.duration, shown.start, shown.end, shown.view);
  if (canvas.getAttribute('aria-label') !== label) canvas.setAttribute('aria-label', label);
}

// ---- the sample library ---------------------------------------------------------

// The one way audio enters the sample library (also for recorded takes):
// appends a Sample holding `channels` (1 or 2 Float32Arrays of equal
// length, not copied) at `rate` Hz named `name`, and returns it. Call it
// inside a commit, so that a later failure in the same change removes the
// Sample again. Values the project cannot hold are mended on the way in;
// `report.repaired` counts them, and `repairNote(report)` says so.
export function addAudio(channels, rate, name, report) {
  return addSample(state.p, channels, rate, name, report);
}

// The sentence that tells the user the audio was mended, or ''.
export function repairNote(report) {
  return report && report.repaired ? ' ' + SAMPLE_TEXT.repaired(report.repaired) : '';
}

// Decodes an audio file with the platform decoder into a new Sample and a
// new sample instrument, then shows the view that asked for the file.
export async function loadAudioFile(file) {
  const view = pendingSampleView || 'sampler';
  pendingSampleView = null;
  // The size is known before a byte is read; a WAV file's length, channels
  // and rate before it is decoded, so a file the project cannot take is
  // refused at once instead of after seconds of decoding.
  if (file.size > LIMITS.fileBytes) failWith(SAMPLER_TEXT, 'fileTooLarge');
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    // The platform's text is English: a file moved or deleted after it was chosen.
    console.warn('Audio file not read:', e);
    failWith(SAMPLER_TEXT, 'unreadable');
  }
  const header = readWavHeader(bytes);
  const { sampleRate: rate } = await state.engine.init();
  if (header) {
    if (header.frames / header.rate > LIMITS.audioSeconds) failWith(SAMPLER_TEXT, 'tooLong');
    checkAudioRoom(state.p, Math.min(2, header.channels) * Math.ceil((header.frames * rate) / header.rate) * 4);
  }
  const decoded = await state.engine.decodeAudio(bytes);
  if (decoded.duration > LIMITS.audioSeconds) failWith(SAMPLER_TEXT, 'tooLong');
  if (!(decoded.length > 0)) failWith(WAV_HEADER_TEXT, 'noAudio');
  const count = Math.min(2, decoded.numberOfChannels);
  // Refused before the copies are made, not after.
  checkAudioRoom(state.p, count * decoded.length * 4);
  const channels = [];
  for (let c = 0; c < count; c++) channels.push(new Float32Array(decoded.getChannelData(c)));
  let sample;
  const report = {};
  commit((p) => {
    sample = addAudio(channels, decoded.sampleRate, file.name, report);
    p.instruments.push(sampleInstrument(file.name, sample.id));
    state.ii = p.instruments.length - 1;
  }, { limits: { instruments: SAMPLER_TEXT.loadSlotsFull } });
  emit('sampleAdded');
  switchView(view);
  const left = decoded.numberOfChannels > count ? ' ' + SAMPLER_TEXT.channelsLeft(decoded.numberOfChannels) : '';
  const cut = header && header.truncated ? ' ' + SAMPLER_TEXT.truncated : '';
  const notes = left + cut + repairNote(report);
  status(`${SAMPLER_TEXT.opened} ${file.name}${notes ? '.' + notes : ''}`, !!notes);
}

// Opens the audio-file chooser; `view` is shown after the file is loaded.
export function chooseAudioFile(view = 'sampler') {
  pendingSampleView = view;
  $('sampleFile').click();
}

// Trim, normalise, reverse or fade the selected range into a new Sample.
export function transformSample(kind) {
  const sample = selectedSample();
  if (!sample) failWith(SAMPLER_TEXT, 'noSample');
  const channels = transformChannels(kind, sample, $('sampleStart').value, $('sampleEnd').value);
  commit((p) => {
    const added = addAudio(channels, sample.rate, derivedName(sample.name, kind));
    const inst = p.instruments[state.ii];
    inst.sampleId = added.id;
    if (kind === 'trim') {
      inst.loop = false;
      inst.loopStart = 0;
      inst.loopEnd = Math.min(LIMITS.audioSeconds, sampleSeconds(added));
    }
  });
  state.engine.clearSampleCache();
}

// Freezes the current synth or drum instrument into a PCM sample that the
// same slot then plays.
export async function bounceInstrument() {
  const index = state.ii;
  if (!currentInstrument()) return;
  const { pcm, rate } = await renderInstrument(state.p, index, { channel: state.ci });
  const report = {};
  commit((p) => {
    const inst = p.instruments[index];
    // The project may have changed while the bounce rendered.
    if (!inst) return;
    const added = addAudio([pcm], rate, inst.name + ' PCM', report);
    Object.assign(inst, { type: 'sample', sampleId: added.id, sustain: 1, attack: 0.001, loop: false });
  });
  if (report.repaired) status(repairNote(report).trim(), true);
}

export async function previewSample() {
  const inst = currentInstrument();
  if (!inst) return;
  const sample = selectedSample();
  await state.engine.preview(inst.root, state.ii, state.ci, sample ? Math.min(3, sampleSeconds(sample)) : 0.8);
}

export async function downloadSample() {
  const sample = selectedSample();
  if (!sample) failWith(SAMPLER_TEXT, 'noSampleWav');
  await download(wavBytes(sample.channels, sample.rate), filename(sample.name) + '.wav', 'audio/wav');
}

export function addInstrument() {
  commit((p) => {
    const index = p.instruments.length;
    p.instruments.push(instrument('Soitin ' + index));
    state.ii = index;
  }, { limits: { instruments: SAMPLER_TEXT.slotsFull } });
}

// ---- fields ---------------------------------------------------------------------------

// One commit that changes the current instrument.
function editInstrument(fn) {
  if (!currentInstrument()) return;
  change(() => fn(currentInstrument()));
}

function setRoot(text) {
  const t = String(text).trim().toUpperCase();
  try {
    if (t === '' || t === '---' || t === 'OFF') failWith(SAMPLER_TEXT, 'rootNote');
    const root = parseNote(t);
    editInstrument((inst) => {
      inst.root = root;
    });
  } catch (e) {
    renderSampler(); // the field shows the instrument's own root again
    throw e;
  }
}

function bind() {
  buildView();
  observeSize(canvas);
  const chooser = $('sampleFile');
  action('loadSample', () => chooseAudioFile('sampler'));
  chooser.addEventListener('change', safe(async () => {
    const file = chooser.files && chooser.files[0];
    // Emptied at once, so that the same file can be chosen again.
    chooser.value = '';
    if (file) await loadAudioFile(file);
  }));
  action('addInstrument', addInstrument);
  $('instrumentList').addEventListener('change', (e) => {
    const i = Number(e.target.value);
    if (!Number.isInteger(i) || !state.p.instruments[i]) return;
    state.ii = i;
    renderSampler();
  });

  $('instName').addEventListener('change', (e) => editInstrument((inst) => {
    // An empty name would leave the slot blank in every list.
    inst.name = e.target.value.slice(0, 100) || 'Soitin ' + state.ii;
  }));
  $('instType').addEventListener('change', (e) => editInstrument((inst) => {
    inst.type = e.target.value;
    if (inst.type === 'drum') inst.wave = 'kick';
  }));
  $('instWave').addEventListener('change', (e) => editInstrument((inst) => {
    inst.wave = e.target.value;
  }));
  $('instRoot').addEventListener('change', safe((e) => setRoot(e.target.value)));
  for (const [id, [key, lo, hi]] of Object.entries(NUMBER_FIELDS)) {
    $(id).addEventListener('change', (e) => editInstrument((inst) => {
      inst[key] = clamp(e.target.value, lo, hi);
    }));
  }
  $('instLoop').addEventListener('change', (e) => editInstrument((inst) => {
    inst.loop = e.target.checked;
  }));
  $('sampleStart').addEventListener('input', drawWaveform);
  $('sampleEnd').addEventListener('input', drawWaveform);
  selection = attachSelection({
    canvas, start: $('sampleStart'), end: $('sampleEnd'), sample: selectedSample, redraw: drawWaveform, engine: () => state.engine,
  });
  action('playSelection', selection.playSelection);
  action('waveZoomIn', selection.zoomIn);
  action('waveZoomOut', selection.zoomOut);
  action('waveZoomAll', selection.showAll);
  on('soundStopped', selection.stopSelection);

  action('samplePreview', previewSample);
  action('bounceInstrument', bounceInstrument);
  action('trimSample', () => transformSample('trim'));
  action('normalizeSample', () => transformSample('normalize'));
  action('reverseSample', () => transformSample('reverse'));
  action('fadeSample', () => transformSample('fade'));
  action('sampleWAV', downloadSample);
}

export const samplerView = {
  name: 'sampler',
  panel: 'sampler',
  bind,
  render: renderSampler,
  draw: drawWaveform,
  onShow: renderSampler,
  // Recording adds its takes and the notation view loads audio through these.
  operations: { renderSampler, drawWaveform, addAudio, repairNote, chooseAudioFile },
};
