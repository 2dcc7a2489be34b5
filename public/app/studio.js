// The studio view: switches the live input chain on and off, sets its
// thirteen parameters, monitors it and shows the audio path's diagnostics.
// The parameters live only in this view's inputs and in the chain: they are
// not part of the project and start from their defaults on every load.
import { STUDIO_PARAMS } from '../model.js';
import { $, state, action, on, status } from './shell.js';
import { el } from './ui.js';
import { findInputs, RECORDING_TEXT } from './recording.js';

export const STUDIO_VIEW_TEXT = {
  start: 'Käynnistä sisääntulo',
  stop: 'Pysäytä sisääntulo',
  stopped: 'Studio-sisääntulo pysäytetty.',
  started: 'Studio-sisääntulo aktiivinen. Käytä monitoroinnissa kuulokkeita.',
  note: 'Käytä kuulokkeita monitoroinnissa. Studio FX käsitellään reaaliaikaisesti audiopuolella. Äänitys-välilehdellä voit tallentaa joko kuivan sisääntulon tai tämän käsitellyn signaalin.',
  unknown: '–',
};

// The effect inputs: the parameter table's entries with their element ids.
// A slider also shows its value as a percentage in `<id>Value`.
const INPUT_IDS = {
  gateThresholdDb: 'fxGate',
  lowDb: 'fxLow',
  midDb: 'fxMid',
  highDb: 'fxHigh',
  compThresholdDb: 'fxCompThreshold',
  compRatio: 'fxCompRatio',
  drive: 'fxDrive',
  delayMs: 'fxDelayMs',
  delayFeedback: 'fxDelayFeedback',
  delayMix: 'fxDelayMix',
  reverbRoom: 'fxReverbRoom',
  reverbMix: 'fxReverbMix',
  outputDb: 'fxOutput',
};
export const FX_INPUTS = Object.freeze(STUDIO_PARAMS.map((p) => Object.freeze({ ...p, id: INPUT_IDS[p.key] })));

const DIAGNOSTICS = [
  ['Sample rate', 'studioSampleRate'],
  ['Base latency', 'studioBaseLatency'],
  ['Output latency', 'studioOutputLatency'],
  ['Scheduler', 'studioScheduler'],
  ['Input', 'studioInputName'],
];

const percent = (v) => `${Math.round(Number(v) * 100)} %`;

// ---- parameters -------------------------------------------------------------------------

// The parameter record read from the thirteen inputs, each as a number.
export function studioParams() {
  const params = {};
  for (const f of FX_INPUTS) params[f.key] = Number($(f.id).value);
  return params;
}

export function updateStudioLabels() {
  for (const f of FX_INPUTS) {
    if (f.kind === 'range') $(f.id + 'Value').textContent = percent($(f.id).value);
  }
}

// Heard at once while the chain runs, kept for its next start while it is off.
export function applyStudioParams() {
  updateStudioLabels();
  state.studio.setParams(studioParams());
}

export function resetStudioFx() {
  for (const f of FX_INPUTS) $(f.id).value = String(f.default);
  applyStudioParams();
}

// ---- power --------------------------------------------------------------------------------

function showPower(active) {
  const button = $('studioPower');
  button.textContent = active ? STUDIO_VIEW_TEXT.stop : STUDIO_VIEW_TEXT.start;
  button.classList.toggle('active', active);
  button.setAttribute('aria-pressed', String(active));
}

export async function toggleStudio() {
  const studio = state.studio;
  if (studio.active) {
    await studio.stop();
    $('studioMeter').value = 0;
    showPower(false);
    updateStudioDiagnostics();
    status(STUDIO_VIEW_TEXT.stopped);
    return;
  }
  const monitor = $('studioMonitor').checked;
  studio.setMonitor(monitor);
  await studio.start($('studioInput').value);
  // The box may have changed while the device was opening.
  studio.setMonitor($('studioMonitor').checked);
  applyStudioParams();
  showPower(true);
  updateStudioDiagnostics();
  status(STUDIO_VIEW_TEXT.started);
}

// ---- diagnostics -------------------------------------------------------------------------

const ms = (seconds) => (Number.isFinite(seconds) ? `${(seconds * 1000).toFixed(1)} ms` : STUDIO_VIEW_TEXT.unknown);

// The diagnostic texts by element id, from the engine's `diagnostics()`
// record (null without an audio context) and the studio input's label.
export function diagnosticTexts(info, label) {
  const unknown = STUDIO_VIEW_TEXT.unknown;
  return {
    studioSampleRate: info ? `${info.sampleRate} Hz` : unknown,
    studioBaseLatency: info ? ms(info.baseLatency) : unknown,
    studioOutputLatency: info ? ms(info.outputLatency) : unknown,
    studioScheduler: info ? `${Math.round(info.lookahead * 1000)} ms etu · ${info.underruns || 0} alivuotoa` : unknown,
    studioInputName: label || unknown,
  };
}

// Runs on the shell's 100 ms timer: only text that changed is written.
export function updateStudioDiagnostics() {
  const texts = diagnosticTexts(state.engine.diagnostics(), state.studio.info().label);
  for (const [id, text] of Object.entries(texts)) {
    const out = $(id);
    if (out && out.textContent !== text) out.textContent = text;
  }
}

function fillStudio() {
  updateStudioLabels();
  updateStudioDiagnostics();
}

// ---- page elements ----------------------------------------------------------------------

function fxInput(f) {
  const props = { id: f.id, type: f.kind, min: String(f.min), max: String(f.max), step: String(f.step), value: String(f.default) };
  const children = [el('span', { text: f.label }), el('input', props)];
  if (f.kind === 'range') children.push(el('output', { id: f.id + 'Value', class: 'fx-value', for: f.id, text: percent(props.value) }));
  return el('label', { class: 'fx-input' }, children);
}

function buildView() {
  const panel = document.querySelector('[data-panel="studio"]');
  const diagnostics = el('dl', { class: 'studio-diagnostics' }, [
    el('div', {}, [el('dt', { text: 'Moottori' }), el('dd', { text: 'Web Audio / AudioWorklet' })]),
    ...DIAGNOSTICS.map(([caption, id]) => el('div', {}, [el('dt', { text: caption }), el('dd', { id, text: STUDIO_VIEW_TEXT.unknown })])),
  ]);
  panel.append(
    el('section', { class: 'studio-box', 'aria-labelledby': 'studioHeading' }, [
      el('h2', { id: 'studioHeading', text: 'STUDIO-SISÄÄNTULO' }),
      el('div', { class: 'record-row' }, [
        el('button', { id: 'studioFindInputs', type: 'button', text: 'Etsi äänitulot' }),
        el('select', { id: 'studioInput', 'aria-label': 'Studion sisääntulo' }, [
          el('option', { value: '', text: RECORDING_TEXT.defaultInput }),
        ]),
        el('button', { id: 'studioPower', type: 'button', 'aria-pressed': 'false', text: STUDIO_VIEW_TEXT.start }),
        el('label', { class: 'check' }, [el('input', { id: 'studioMonitor', type: 'checkbox' }), 'Kuuntele efektoituna']),
        el('meter', { id: 'studioMeter', class: 'input-meter', min: '0', max: '1', value: '0', 'aria-label': 'Studion tulotaso' }),
      ]),
      el('p', { class: 'muted small', text: STUDIO_VIEW_TEXT.note }),
    ]),
    el('section', { class: 'studio-box', 'aria-labelledby': 'fxHeading' }, [
      el('div', { class: 'clips-head' }, [
        el('h2', { id: 'fxHeading', text: 'EFEKTIT' }),
        el('button', { id: 'fxReset', type: 'button', text: 'Nollaa efektit' }),
      ]),
      el('div', { class: 'fx-grid' }, FX_INPUTS.map(fxInput)),
    ]),
    el('section', { class: 'studio-box', 'aria-labelledby': 'diagHeading' }, [
      el('h2', { id: 'diagHeading', text: 'DIAGNOSTIIKKA' }),
      diagnostics,
    ]),
  );
}

function bind() {
  buildView();
  action('studioFindInputs', findInputs);
  action('studioPower', toggleStudio);
  action('fxReset', resetStudioFx);
  $('studioMonitor').addEventListener('change', (e) => state.studio.setMonitor(e.target.checked));
  for (const f of FX_INPUTS) $(f.id).addEventListener('input', applyStudioParams);
}

function showLevel(peak) {
  const meter = $('studioMeter');
  if (meter) meter.value = peak;
}

export const studioView = {
  name: 'studio',
  panel: 'studio',
  bind,
  start: fillStudio,
  operations: { studioParams },
};
on('studioLevel', showLevel);
on('meterTick', updateStudioDiagnostics);
