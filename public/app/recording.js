// The recording view: input device, recording source, takes with their time
// and level, and the song's audio clips. A finished take becomes, in one
// undo step, a Sample in the library, a Clip at the song position where the
// take began and (while a slot is free) a sample instrument. The original
// player's box (app/original.js) stands in the same panel.
//
// The recorder and the studio input are built by the shell; this module
// drives them. A take borrows the studio's tap whenever the studio runs, so
// the two never open the same device twice.
import {
  BOUNDS, INSTRUMENT_SLOTS, LIMITS, RANGES, CLIP_BEAT_CONTROL_MAX, audioRoom, clamp, clip, failWith, inRange, sampleInstrument,
  sampleSeconds, wavBytes,
} from '../model.js';
import {
  $, state, action, clock, commit, download, emit, hook, on, safe, selectedSample, status,
} from './shell.js';
import { el, messageOf } from './ui.js';

export const RECORDING_TEXT = {
  noCapture: 'Selain ei tue äänituloja tällä yhteydellä.',
  defaultInput: 'Järjestelmän oletustulo',
  inputName: (n) => `Äänitulo ${n}`,
  inputsRead: (n) => `Äänitulot luettu · ${n} laitetta.`,
  needStudio: 'Käynnistä Studio-sisääntulo ennen käsitellyn signaalin äänitystä.',
  recordingWet: 'Äänitys käynnissä · Studio FX tallennetaan.',
  recordingDry: 'Äänitys käynnissä · kuiva sisääntulo tallennetaan.',
  takeAdded: 'Otto lisätty äänileikkeeksi ja näytekirjastoon. Tarkista tarvittaessa leikkeen aloitusisku.',
  clipsFull: 'Äänileikeraja täyttyy.',
  noSample: 'Valitse ensin instrumenttilistalta PCM-ääninäyte.',
  record: '● Äänitä',
  keepTake: 'Tallenna otto',
  stop: '■ Lopeta äänitys',
  missing: 'Puuttuva näyte',
  noClips: 'Ei äänileikkeitä. Äänitä uusi otto tai lisää näyte.',
  noRoom: 'Projektin äänidatan muistiraja on täynnä: ottoa ei voi aloittaa. Poista näytteitä tai tallenna erillinen projekti.',
  roomLeft: (time) => `Äänidatan muistirajaan mahtuu enää ${time} stereoääntä; otto pysähtyy siihen.`,
  keptAsFile: (reason, name) => `Ottoa ei voitu lisätä projektiin (${reason}). Se tallennettiin tiedostoksi ${name}.`,
  notKept: (reason, name, why) => `Ottoa ei voitu lisätä projektiin (${reason}) eikä tallentaa tiedostoksi ${name} (${why}). Yritä uudelleen Tallenna otto -painikkeesta.`,
  deviceEnded: 'Äänitulo lakkasi lähettämästä ääntä, joten otto lopetettiin.',
  note: 'Kitara: valitse äänikortin instrumenttitulo. Kuuntelu on oletuksena pois; käytä kuulokkeita ennen sen kytkemistä. Yksi otto enintään 3 minuuttia.',
};

const HOT_PEAK = 0.95;
const BEAT_MAX = CLIP_BEAT_CONTROL_MAX;

// The song position in beats where the running take began.
let recordBeat = 0;
// A take never gets lost: one that cannot join the project (a list or the
// audio limit full meanwhile) is saved as a WAV file instead, and one whose
// file cannot be saved either stays here for another try.
let heldTake = null;

// ---- input devices ------------------------------------------------------------------

// Lists the audio inputs into both device choices (this view's and the
// studio's). A short-lived stream comes first: without a granted stream the
// platform hides the device labels.
export async function findInputs() {
  const media = navigator.mediaDevices;
  if (!media || typeof media.getUserMedia !== 'function' || typeof media.enumerateDevices !== 'function') {
    failWith(RECORDING_TEXT, 'noCapture');
  }
  let stream = null;
  try {
    stream = await media.getUserMedia({ audio: true, video: false });
    const inputs = (await media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    const items = inputs.map((d, i) => [d.deviceId, d.label || RECORDING_TEXT.inputName(i + 1)]);
    for (const id of ['audioInput', 'studioInput']) fillInputs($(id), items);
    status(RECORDING_TEXT.inputsRead(inputs.length));
  } finally {
    if (stream) for (const track of stream.getTracks()) track.stop();
  }
}

// The default entry, then one option per input; a choice still listed stays.
function fillInputs(select, items) {
  if (!select) return;
  const previous = select.value;
  select.replaceChildren(
    el('option', { value: '', text: RECORDING_TEXT.defaultInput }),
    ...items.map(([value, text]) => el('option', { value, text })),
  );
  select.value = items.some(([value]) => value === previous) ? previous : '';
}

// ---- takes ------------------------------------------------------------------------------

// The song position in beats at the project's base tempo, 0 while stopped.
function songBeat() {
  const seconds = state.engine.passSeconds();
  if (seconds == null) return 0;
  return Math.max(0, (seconds * inRange(state.p.bpm, 'bpm')) / 60);
}

export async function toggleRecording() {
  const recorder = state.recorder;
  if (recorder.recording || heldTake) return finishRecording();
  const beat = songBeat();
  const wet = $('recordSource').value === 'wet';
  const studio = state.studio;
  // While the studio runs it holds the device; a dry take then records the
  // studio's source before any processing, whatever this view's choice says.
  let tap = null;
  if (studio && studio.active) tap = studio.getTap(wet ? 'wet' : 'dry');
  else if (wet) failWith(RECORDING_TEXT, 'needStudio');
  // A take stops where it would pass the project's audio limit, counted
  // for stereo at the context's rate, so it can always join the project.
  const { sampleRate } = await state.engine.init();
  const room = takeRoomSeconds(sampleRate);
  if (room < MIN_TAKE_SECONDS) failWith(RECORDING_TEXT, 'noRoom');
  const maxSeconds = Math.min(LIMITS.audioSeconds, room);
  await recorder.start(tap ? '' : $('audioInput').value, maxSeconds, tap);
  recordBeat = beat;
  const time = $('recordTime');
  time.textContent = clock(0);
  time.classList.remove('hot');
  renderClips();
  const limitNote = maxSeconds < LIMITS.audioSeconds ? ' ' + RECORDING_TEXT.roomLeft(clock(maxSeconds)) : '';
  status((wet ? RECORDING_TEXT.recordingWet : RECORDING_TEXT.recordingDry) + limitNote);
}

const MIN_TAKE_SECONDS = 1;
const TAKE_CHANNELS = 2;

// Seconds of stereo audio at `rate` that still fit the project's audio limit.
function takeRoomSeconds(rate) {
  if (state.p.samples.length >= BOUNDS.samples) return 0;
  return audioRoom(state.p) / (TAKE_CHANNELS * 4 * rate);
}

// The recorder's level callback: only the meter and the time change during
// a take, nothing is redrawn.
export function recordLevel(peak, seconds) {
  const meter = $('inputMeter');
  const time = $('recordTime');
  if (!meter || !time) return;
  meter.value = peak;
  time.textContent = clock(seconds);
  time.classList.toggle('hot', peak > HOT_PEAK);
}

// Ends the take (button, or the recorder at its maximum length) and adds it
// to the project without stopping playback.
export async function finishRecording({ ended = false } = {}) {
  const take = heldTake || (await state.recorder.stop());
  heldTake = null;
  if (!take) return;
  try {
    if (take.channels[0].length > 0) await keepTake(take, ended);
  } finally {
    renderClips();
    $('inputMeter').value = 0;
  }
}

async function keepTake(take, ended) {
  const name = `Otto ${state.p.clips.length + 1}`;
  let joinError;
  try {
    addTake(take, name, ended);
    return;
  } catch (e) {
    joinError = e;
  }
  const file = `${name}.wav`;
  try {
    await download(wavBytes(take.channels.slice(0, 2), take.rate), file, 'audio/wav');
  } catch (e) {
    heldTake = take;
    renderClips();
    status(RECORDING_TEXT.notKept(stripStop(messageOf(joinError)), file, stripStop(messageOf(e))), true);
    return;
  }
  status(RECORDING_TEXT.keptAsFile(stripStop(messageOf(joinError)), file), true);
}

const stripStop = (text) => String(text).replace(/\.\s*$/, '');

// A full clip list is refused by the commit's check, in the recording view's words.
const CLIP_LIMITS = { clips: RECORDING_TEXT.clipsFull };

function addTake(take, name, ended) {
  const report = {};
  commit((p) => {
    const sample = hook('addAudio', fitRoom(take.channels), take.rate, name, report);
    p.clips.push(clip(sample.id, recordBeat));
    // With every slot taken the take still reaches the library and the song.
    if (p.instruments.length < INSTRUMENT_SLOTS) {
      p.instruments.push(sampleInstrument(name, sample.id));
      state.ii = p.instruments.length - 1;
    }
  }, { limits: CLIP_LIMITS });
  emit('sampleAdded');
  const notes = (ended ? ' ' + RECORDING_TEXT.deviceEnded : '') + hook('repairNote', report);
  status(RECORDING_TEXT.takeAdded + notes, !!notes);
}

// The stop at the limit comes a chunk or two late: the take is cut to what
// the project still holds instead of being refused for those frames.
function fitRoom(channels) {
  const room = audioRoom(state.p);
  const frames = Math.floor(room / (4 * channels.length));
  if (frames >= channels[0].length || frames < 1) return channels;
  return channels.map((ch) => ch.slice(0, frames));
}

// ---- the clip list ----------------------------------------------------------------------

function clipField(label, props) {
  return el('label', { class: 'field' }, [el('span', { text: label }), el('input', props)]);
}

const CLIP_RANGES = { beat: [0, BEAT_MAX], gain: RANGES.gain, pan: RANGES.pan };
const rangeOf = (key) => ({ min: String(CLIP_RANGES[key][0]), max: String(CLIP_RANGES[key][1]) });

function clipRow(c, index) {
  const sample = state.p.samples.find((s) => s.id === c.sampleId);
  const seconds = sample ? sampleSeconds(sample) : 0;
  return el('div', { class: 'clip-row', 'data-clip': String(index) }, [
    el('span', { class: 'clip-name' }, [
      el('strong', { text: sample ? sample.name : RECORDING_TEXT.missing }),
      el('small', { text: `${seconds.toFixed(1)} s` }),
    ]),
    clipField('Alku / isku', { type: 'number', 'data-key': 'beat', ...rangeOf('beat'), step: '0.25', value: String(c.beat) }),
    clipField('Taso', { type: 'range', 'data-key': 'gain', ...rangeOf('gain'), step: '0.01', value: String(c.gain) }),
    clipField('Pan', { type: 'range', 'data-key': 'pan', ...rangeOf('pan'), step: '0.01', value: String(c.pan ?? 0) }),
    el('label', { class: 'check' }, [
      Object.assign(el('input', { type: 'checkbox', 'data-key': 'mute' }), { checked: !!c.mute }),
      'Mykistä',
    ]),
    el('button', { type: 'button', class: 'icon clip-delete', 'data-key': 'delete', title: 'Poista leike', 'aria-label': 'Poista leike', text: '×' }),
  ]);
}

export function renderClips() {
  const list = $('clipsList');
  if (!list) return;
  const clips = state.p.clips;
  if (clips.length) list.replaceChildren(...clips.map(clipRow));
  else list.replaceChildren(el('p', { class: 'muted clips-empty', text: RECORDING_TEXT.noClips }));
  const recording = !!(state.recorder && state.recorder.recording);
  const button = $('recordAudio');
  button.textContent = recording ? RECORDING_TEXT.stop : heldTake ? RECORDING_TEXT.keepTake : RECORDING_TEXT.record;
  button.classList.toggle('active', recording);
  button.setAttribute('aria-pressed', String(recording));
}

// One commit per edit; it stops playback, so the changed clip is heard from
// the next play.
function editClip(index, key, input) {
  commit((p) => {
    const c = p.clips[index];
    if (!c) return;
    if (key === 'delete') p.clips.splice(index, 1);
    else if (key === 'mute') c.mute = input.checked;
    else c[key] = clamp(input.value, ...CLIP_RANGES[key]);
  }, { stop: true });
}

function onClipEvent(e) {
  const input = e.target.closest('[data-key]');
  const row = e.target.closest('.clip-row');
  if (!input || !row) return;
  const key = input.dataset.key;
  // The delete button acts on click, every field on its change event.
  if ((key === 'delete') !== (e.type === 'click')) return;
  editClip(Number(row.dataset.clip), key, input);
}

export function addSelectedClip() {
  commit((p) => {
    const sample = selectedSample();
    if (!sample) failWith(RECORDING_TEXT, 'noSample');
    p.clips.push(clip(sample.id, 0));
  }, { stop: true, limits: CLIP_LIMITS });
}

// ---- page elements ----------------------------------------------------------------------

function buildView() {
  const panel = document.querySelector('[data-panel="recording"]');
  const source = el('select', { id: 'recordSource' }, [
    el('option', { value: 'dry', text: 'Kuiva sisääntulo' }),
    el('option', { value: 'wet', text: 'Studio FX · käsitelty' }),
  ]);
  const recorderBox = el('section', { class: 'record-box', 'aria-labelledby': 'recordHeading' }, [
    el('h2', { id: 'recordHeading', text: 'ÄÄNITYS' }),
    el('div', { class: 'record-row' }, [
      el('button', { id: 'findInputs', type: 'button', text: 'Etsi äänitulot' }),
      el('select', { id: 'audioInput', 'aria-label': 'Äänityksen sisääntulo' }, [
        el('option', { value: '', text: RECORDING_TEXT.defaultInput }),
      ]),
      el('label', { class: 'field' }, [el('span', { text: 'Äänityslähde' }), source]),
    ]),
    el('div', { class: 'record-row' }, [
      el('button', { id: 'recordAudio', type: 'button', class: 'record-button', 'aria-pressed': 'false', text: RECORDING_TEXT.record }),
      el('output', { id: 'recordTime', class: 'record-time', text: '00:00' }),
      el('meter', { id: 'inputMeter', class: 'input-meter', min: '0', max: '1', value: '0', 'aria-label': 'Äänityksen tulotaso' }),
      el('label', { class: 'check' }, [el('input', { id: 'monitorInput', type: 'checkbox' }), 'Kuuntelu']),
    ]),
    el('p', { class: 'muted small', text: RECORDING_TEXT.note }),
  ]);
  const clipsBox = el('section', { class: 'clips-box', 'aria-labelledby': 'clipsHeading' }, [
    el('div', { class: 'clips-head' }, [
      el('h2', { id: 'clipsHeading', text: 'ÄÄNILEIKKEET' }),
      el('button', { id: 'addClip', type: 'button', text: 'Lisää valittu näyte' }),
    ]),
    el('div', { id: 'clipsList', class: 'clips-list' }),
  ]);
  panel.classList.add('recording-panel');
  panel.prepend(recorderBox);
  panel.append(clipsBox);
}

function bind() {
  buildView();
  action('findInputs', findInputs);
  action('recordAudio', toggleRecording);
  action('addClip', addSelectedClip);
  $('monitorInput').addEventListener('change', (e) => state.recorder.setMonitor(e.target.checked));
  const list = $('clipsList');
  list.addEventListener('change', safe(onClipEvent));
  list.addEventListener('click', safe(onClipEvent));
  // At the maximum length the recorder asks for the finish itself; its
  // failure (a full library) reaches the status line like the button's.
  state.recorder.onLimit = safe(() => finishRecording());
  // A device unplugged or taken away ends the take instead of filling it with silence.
  state.recorder.onEnded = safe(() => finishRecording({ ended: true }));
}

export const recordingView = {
  name: 'recording',
  panel: 'recording',
  bind,
  render: renderClips,
  operations: { finishRecording },
};
on('recorderLevel', recordLevel);
