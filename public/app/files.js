// The workstation's door to files: open (project, MIDI, MED, MOD), save the
// project file, export WAV, MIDI or MOD, and the download dialog. Every
// handler runs through the shell's error wrapper, and a failure leaves the
// project and the changed flag exactly as they were and downloads nothing.
import * as model from '../model.js';
import * as audio from '../audio.js';
import {
  exportMOD, prepareForMOD, writeMIDI, writeMIDITracks, splitByChannel, SPLIT_TEXT, zipParts, crc32, openBytes, kindOf, sizeLimit, extensionOf, unknownModule, OPEN_TEXT, MODULE_LIMIT,
  PROJECT_LIMIT,
} from '../formats.js';
import {
  $, state, action, safe, status, download, filename, stopAll, replaceProject,
  switchView, isRecording, hook, commit, on,
} from './shell.js';
import { messageOf, blobOf } from './ui.js';

export const MIB = 1024 * 1024;
export { MODULE_LIMIT, PROJECT_LIMIT, extensionOf };
// Files above these sizes are read and imported by the import worker, so
// that the page keeps answering while they open. A MIDI file costs far more
// per byte than the others: 600 kB can hold 200000 notes.
export const WORKER_BYTES = { project: 4 * MIB, module: 4 * MIB, midi: MIB / 4 };

export const FILE_TEXT = {
  recording: 'Lopeta äänitys ennen projektin vaihtamista.',
  tooLarge: 'Tiedosto ylittää tuonnin kokorajan.',
  replace: 'Korvataanko avoin projekti? Tallenna ensin erillinen kopio, jos tarvitset sen.',
  opened: ' avattu. Tarkista mahdolliset yhteensopivuushuomiot.',
  midiWarning: OPEN_TEXT.midiWarning,
  editableFailed: OPEN_TEXT.editableFailed,
  sourceKept: OPEN_TEXT.sourceKept,
  opening: (name, percent) => `Avataan ${name}… ${percent} %`,
  cancelled: 'Tiedoston avaaminen keskeytettiin.',
  notSong: 'Tiedosto ei ole projekti, MIDI-tiedosto eikä tunnettu moduuli, joten sitä ei avattu. Avoin projekti säilyi ennallaan.',
  saved: 'Projektitiedosto sisältää nuotit, näytteet ja alkuperäisen moduulin.',
  // A song without an imported module must not be told it holds one.
  savedNoSource: 'Projektitiedosto sisältää nuotit ja näytteet.',
  notSavable: 'Projektia ei voi tallentaa, koska sitä ei voisi avata uudelleen: ',
  preparingWav: 'Valmistellaan WAV-miksausta tällä laitteella…',
  mixing: {
    wav: (percent) => `Miksataan WAV-tiedostoa… ${percent} %`,
    flac: (percent) => `Miksataan FLAC-tiedostoa… ${percent} %`,
    ogg: (percent) => `Miksataan Ogg Vorbis -tiedostoa… ${percent} %`,
  },
  stemsMixing: (percent) => `Miksataan raitoja… ${percent} %`,
  noStems: 'Kappaleessa ei ole soivia raitoja vietäviksi.',
  stemsHeader: (title) => `${title}\nRaidat kuivina: kanavan taso, panorointi ja suodin, ilman kaiun ja viiveen paluita, ennen master-tasoa ja limitteriä. 44100 Hz, 16 bittiä, stereo; jokainen tiedosto alkaa kappaleen alusta ja on yhtä pitkä.\n\n`,
  clipsStem: 'Äänileikkeet',
  modQuestion: 'MOD on rajoitettu vientimuoto: stereonäytteet yhdistetään monoksi ja syntetisaattorit jäädytetään lyhyiksi PCM-näytteiksi. Mikseriefektit, äänileikkeet ja nuottien pituusmerkinnät eivät siirry. Jatketaanko?',
  exported: 'Vienti valmis.',
  noVoice: audio.NO_VOICE,
  packageMissing: 'Tämä asennuspaketti ei sisälly tähän julkaisuun.',
  written: (path) => `Tallennettu tiedostoon ${path}.`,
  openTitle: 'Avaa projekti, moduuli tai MIDI-tiedosto',
  openFilters: [
    { name: 'Kaikki avattavat', patterns: ['*.lumivaro', '*.json', '*.mod', '*.med', '*.mmd0', '*.mmd1', '*.mmd2', '*.mmd3', '*.mid', '*.midi'] },
    { name: 'Lumivaro-projektit', patterns: ['*.lumivaro', '*.json'] },
    { name: 'Moduulit', patterns: ['*.mod', '*.med', '*.mmd0', '*.mmd1', '*.mmd2', '*.mmd3'] },
    { name: 'MIDI-tiedostot', patterns: ['*.mid', '*.midi'] },
    { name: 'Kaikki tiedostot', patterns: ['*'] },
  ],
};

// In the desktop window: the project file the open project was read from or
// last written to, where "Tallenna" writes again without asking. A module
// or MIDI file opened is never overwritten with a project file.
let projectPath = null;
on('projectReplaced', () => {
  projectPath = null;
});

function host() {
  return (globalThis.window && window.__LUMIVARO_HOST__) || null;
}

// The status line names the written file when the window wrote one.
function withPath(sentence, written) {
  return typeof written === 'string' ? `${FILE_TEXT.written(written)} ${sentence}` : sentence;
}

// A failure that reaches the status line is one of our sentences: a fault
// without a code (a bug of ours) is shown as the unexpected-structure
// sentence, with the fault itself kept as its cause for the console.
function ours(e) {
  if (e && typeof e.code === 'string') return e;
  const wrapped = new model.CodedError('unexpected', OPEN_TEXT.unexpected);
  wrapped.cause = e;
  return wrapped;
}

// The open running in the import worker, if any: its worker and the way to
// end its promise when the user stops it.
let job = null;

function cancelOpen() {
  if (!job) return;
  const { worker, reject } = job;
  job = null;
  worker.terminate();
  reject(new model.CodedError('cancelled', FILE_TEXT.cancelled));
}

function openInWorker(file, kind) {
  cancelOpen();
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('../import-worker.js', import.meta.url), { type: 'module' });
    job = { worker, reject };
    const parts = {};
    const finish = () => {
      worker.terminate();
      if (job && job.worker === worker) job = null;
    };
    worker.onmessage = (e) => {
      const m = e.data;
      if (!job || job.worker !== worker) return;
      if (m.type === 'progress') {
        status(FILE_TEXT.opening(file.name, Math.round(m.value * 100)));
      } else if (m.type === 'part') {
        (parts[m.key] ||= []).push(m.items);
      } else if (m.type === 'done') {
        finish();
        // The long lists came in parts ahead of the rest (see the worker).
        for (const [key, list] of Object.entries(parts)) m.project[key] = list.flat();
        resolve({ project: m.project, failed: m.failed, validated: true });
      } else {
        finish();
        reject(new model.CodedError(m.code, m.message));
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      finish();
      reject(ours(e.error || new Error(e.message)));
    };
    status(FILE_TEXT.opening(file.name, 0));
    worker.postMessage({ file, kind, name: file.name });
  });
}

async function openOnPage(file, kind) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    const result = openBytes(kind, bytes, file.name);
    if (result.error) console.error(result.error);
    return result;
  } catch (e) {
    throw ours(e);
  }
}

// Opens one chosen file as the new project. Returns true when a project was
// opened, false when the user declined, stopped the open or chose nothing.
export async function openFile(file) {
  if (!file) return false;
  if (isRecording()) model.failWith(FILE_TEXT, 'recording');
  const kind = kindOf(file.name);
  if (file.size > sizeLimit(kind)) model.failWith(FILE_TEXT, 'tooLarge');
  if (state.dirty && !window.confirm(FILE_TEXT.replace)) return false;
  let result;
  try {
    result = file.size > WORKER_BYTES[kind] ? await openInWorker(file, kind) : await openOnPage(file, kind);
  } catch (e) {
    if (e && e.code === 'cancelled') {
      status(e.message);
      return false;
    }
    throw e;
  }
  const { project, failed, validated } = result;
  // A file no importer could edit is kept for the original player only when
  // it can be a module at all: bytes of any other kind would otherwise stand
  // in for the user's song as one empty block.
  if (failed && project.source && unknownModule(project.source.bytes) && (await hook('originalReads', project.source.bytes)) !== true) {
    model.failWith(FILE_TEXT, 'notSong');
  }
  // Asked before the project is replaced, so that a save right after the
  // open already writes back to the file.
  const chosen = host() && kind === 'project' ? await host().invoke('chosen_path', { name: file.name }).catch(() => null) : null;
  replaceProject(project, { validated });
  state.dirty = false;
  projectPath = (chosen && chosen.path) || null;
  // A module kept only for the original player opens in the view that holds it.
  if (project.source) switchView(failed ? 'recording' : 'tracker');
  status(file.name + FILE_TEXT.opened);
  return true;
}

// Checks that the loader will open what is about to be written, on a copy
// so that the open project is not repaired behind the user's back.
export function checkSavable(project) {
  try {
    model.checkCapacity(project);
    model.validateProject(model.snapshot(project));
  } catch (e) {
    throw new model.CodedError('notSavable', FILE_TEXT.notSavable + (e && e.message ? e.message : String(e)), { cause: e });
  }
}

// Saves the project file: in the window to the file it came from or was
// last saved to, asking where only the first time and for "save as".
export async function saveProject({ as = false } = {}) {
  checkSavable(state.p);
  const edits = state.edits;
  // The changed flag clears only when the file is known to be written (or
  // nobody can know, as in a browser), and only if nothing changed meanwhile.
  const written = await download(model.encodeProject(state.p), filename() + '.lumivaro', 'application/json',
    { path: as ? null : projectPath });
  if (written === false) return;
  if (typeof written === 'string') projectPath = written;
  if (state.edits === edits) state.dirty = false;
  status(withPath(state.p.source ? FILE_TEXT.saved : FILE_TEXT.savedNoSource, written));
}

// The page's bounce: the current instrument's strip is the current track's.
export function renderInstrument(index, seconds = 1.4) {
  return audio.renderInstrument(state.p, index, { channel: state.ci, seconds });
}

// The MOD file bytes of the current project, from a copy prepared for the
// format with the page's own bounce. The live project is never touched.
export async function prepareMOD() {
  return exportMOD(await prepareForMOD(state.p, renderInstrument));
}

// The mix-down running, if any: what its cancel button aborts.
let mixing = null;

// Runs `work(show, signal)` with the progress bar and the cancel button
// shown; `show(share)` moves the bar and writes `text(percent)` on the status
// line. Resolves to what the work gives, or null when the user cancelled.
async function withProgress(text, work) {
  const controller = new AbortController();
  const bar = $('exportProgress');
  const parts = [bar, $('cancelExport')];
  let shown = -1;
  const show = (x) => {
    bar.value = x;
    const percent = Math.floor(x * 100);
    if (percent !== shown) status(text(percent));
    shown = percent;
  };
  mixing = controller;
  bar.value = 0;
  parts.forEach((e) => { e.hidden = false; });
  $('exportProject').disabled = true;
  try {
    status(FILE_TEXT.preparingWav);
    return await work(show, controller.signal);
  } catch (e) {
    if (!(e && e.code === 'cancelled')) throw e;
    status(e.message);
    return null;
  } finally {
    mixing = null;
    parts.forEach((e) => { e.hidden = true; });
    $('exportProject').disabled = false;
  }
}

// The song's mix-down as one audio file of `format` ('wav', 'flac', 'ogg').
function makeMix(format) {
  return withProgress(FILE_TEXT.mixing[format], async (show, signal) => {
    return state.engine.renderFile(format, { onProgress: show, signal });
  });
}

// A stem's file name: its track's number and name, with what file systems
// refuse in a name replaced.
function stemFile(index, name) {
  if (index < 0) return 'aanileikkeet.wav';
  const safeName = String(name).replace(/[^\p{L}\p{N} ._-]/gu, '_').trim().slice(0, 60);
  return `${String(index + 1).padStart(2, '0')}${safeName ? '-' + safeName : ''}.wav`;
}

// One WAV per channel that plays, in one zip with a text file naming them.
// Each stem is encoded as it renders and, once whole, moved into a Blob, so
// that the page holds one stem's file at a time; the zip is those Blobs
// between its headers, never copied into one array.
function makeStems() {
  return withProgress(FILE_TEXT.stemsMixing, async (show, signal) => {
    const files = [];
    const lines = [];
    let encoder = null; // the stem being encoded, ended with the export
    await state.engine.renderStems({
      signal,
      onProgress: show,
      stem: ({ index, name, frames }) => {
        encoder = audio.fileEncoder('wav', 2, frames, audio.RENDER_RATE, { signal });
        return {
          put: (at, left, right) => encoder.put(at, left, right),
          end: async (silent) => {
            if (silent) return encoder.close();
            const { bytes, crc } = await encoder.end({ crc: true });
            const file = stemFile(index, name);
            files.push({ name: file, data: await blobOf(bytes), size: bytes.length, crc });
            lines.push(`${file}\t${index < 0 ? FILE_TEXT.clipsStem : `Raita ${index + 1}: ${name}`}`);
          },
        };
      },
    }).finally(() => encoder && encoder.close());
    if (!files.length) model.failWith(FILE_TEXT, 'noStems');
    const text = new TextEncoder().encode(FILE_TEXT.stemsHeader(state.p.title) + lines.join('\n') + '\n');
    files.push({ name: 'raidat.txt', data: text, size: text.length, crc: crc32(text) });
    return new Blob(zipParts(files), { type: 'application/zip' });
  });
}

async function makeMOD() {
  if (!window.confirm(FILE_TEXT.modQuestion)) return null;
  try {
    return await prepareMOD();
  } catch (e) {
    // A cell the format cannot hold is shown, so the user can mend it.
    if (e && e.cell) hook('showCell', e.cell.pattern, e.cell.row, e.cell.channel);
    throw e;
  }
}

// The export kinds, by the value of the export menu's option: the file's
// ending and media type, the bytes (null when the user declined), and
// whether a mix-down's line stands on the status line meanwhile.
export const EXPORTS = {
  wav: { ext: '.wav', type: 'audio/wav', make: () => makeMix('wav'), mix: true },
  flac: { ext: '.flac', type: 'audio/flac', make: () => makeMix('flac'), mix: true },
  ogg: { ext: '.ogg', type: 'audio/ogg', make: () => makeMix('ogg'), mix: true },
  midi: { ext: '.mid', type: 'audio/midi', make: async () => writeMIDI(model.notesFromProject(state.p), state.p.bpm) },
  midiTracks: { ext: '.mid', type: 'audio/midi', make: async () => writeMIDITracks(state.p) },
  stems: { ext: '-raidat.zip', type: 'application/zip', make: makeStems, mix: true },
  mod: { ext: '.mod', type: 'application/octet-stream', make: makeMOD },
};

export async function exportProject() {
  stopAll();
  const kind = $('exportType').value;
  const format = EXPORTS[kind];
  if (!format) return;
  const bytes = await format.make();
  if (!bytes) return;
  const written = await download(bytes, filename() + format.ext, format.type);
  // A cancelled save dialog ends the export silently; the line that said a
  // mix-down was being made must not stay.
  if (written === false) {
    if (format.mix) status('');
    return;
  }
  status(withPath(FILE_TEXT.exported, written));
}

// One instrument per MIDI channel for a song opened from a MIDI file, as one
// undo step; the warning bar offers it.
export function splitChannels() {
  let added = 0;
  commit((p) => {
    added = splitByChannel(p);
  });
  status(SPLIT_TEXT.done(added));
}

function bindFiles() {
  const chooser = $('projectFile');
  action('openProject', () => {
    // The window's open dialog takes its title and filters from this,
    // which reaches the host before the chooser's own request does.
    if (host()) host().invoke('file_dialog', { title: FILE_TEXT.openTitle, filters: FILE_TEXT.openFilters }).catch(() => {});
    chooser.click();
  });
  chooser.addEventListener('change', safe(async () => {
    await openFile(chooser.files && chooser.files[0]);
    // Cleared only when the open ended without an error, so that a failed
    // file can be chosen again after mending whatever stood in the way.
    chooser.value = '';
  }));
  // "Tallenna" in the window's close question: save, and close only when
  // the work is on disk (a cancelled save dialog keeps the window).
  window.addEventListener('lumivaro-save-and-close', safe(async () => {
    await saveProject();
    if (!state.dirty && host()) await host().invoke('close_window');
  }));
  action('saveProject', () => saveProject());
  const saveAs = $('saveProjectAs');
  if (saveAs) {
    // A browser only downloads, so a second save button would do the same.
    saveAs.hidden = !host();
    action('saveProjectAs', () => saveProject({ as: true }));
  }
  action('exportProject', exportProject);
  action('cancelExport', () => mixing && mixing.abort(new model.CodedError('cancelled', audio.MIXDOWN_TEXT.cancelled)));
  // The warning bar is drawn anew with each song; its button is found here.
  $('warningBar').addEventListener('click', safe((e) => {
    if (e.target.id === 'splitChannels') splitChannels();
  }));
  // The stop button and Escape also stop a file that is still opening.
  $('stop').addEventListener('click', cancelOpen);
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') cancelOpen();
  });

  const dialog = $('downloadDialog');
  if (dialog) {
    // The dialog is modal and covers the footer, so its own line reports.
    const say = (text) => {
      $('downloadMessage').textContent = text;
    };
    action('downloadButton', () => {
      say('');
      dialog.showModal();
    });
    action('closeDownload', () => dialog.close());
    // A click on the backdrop lands on the dialog element itself.
    dialog.addEventListener('click', (e) => {
      if (e.target === dialog) dialog.close();
    });
    // The installer links name packages that the page's own server may not
    // hold; its fallback would answer with the page itself under an installer's
    // name. Ask first and only then start the real download.
    for (const link of dialog.querySelectorAll('a[download]')) {
      link.addEventListener('click', (e) => {
        if (link.dataset.checked === 'yes') return;
        e.preventDefault();
        say('');
        (async () => {
          const r = await fetch(link.href, { method: 'HEAD' });
          const type = r.headers.get('content-type') || '';
          if (!r.ok || type.startsWith('text/html')) model.failWith(FILE_TEXT, 'packageMissing');
          link.dataset.checked = 'yes';
          link.click();
          delete link.dataset.checked;
        })().catch((err) => say(messageOf(err)));
      });
    }
  }
}

export const filesView = {
  name: 'files',
  bind: bindFiles,
  operations: { openFile, prepareMOD, renderInstrument, splitChannels },
};
