// The page controller's state: the one open Project and the editing position
// in it, the history lists and the three audio objects. Views keep their own
// state in their own modules; the shell tells them about project
// replacement, stopped sound and EDIT OFF through the registry's events.

export const state = {
  p: null,
  pi: 0,
  ci: 0,
  ri: 0,
  ii: 1,
  oi: 0,
  selection: null,
  view: 'tracker',
  undo: [],
  redo: [],
  clipboard: null,
  dirty: false,
  // Counts changes, so that work finishing later (a file save) can tell
  // whether the project changed while it ran.
  edits: 0,
  saveTimer: null,
  // True until the start-up restore has finished: no change may enter the
  // project before then, or it would be lost or saved over the stored work.
  restoring: true,
  engine: null,
  recorder: null,
  studio: null,
};

// The shell's own messages and labels.
export const TEXT = {
  saving: 'Tallennetaan…',
  saved: 'Selainmuistiin tallennettu',
  notSaved: 'Selainmuisti ei tallentunut',
  saveFailed: 'Selainmuistin tallennus epäonnistui. Lataa projekti Tallenna-painikkeesta. ',
  restored: 'Edellinen projekti palautettu tämän selaimen muistista.',
  readyFresh: 'Valmiina. Soita esimerkkikappale tai aloita uusi.',
  storageUnavailable: 'Selainmuisti ei ollut käytettävissä. Tallenna työ tiedostoksi.',
  stopRecording: 'Lopeta ensin äänitys.',
  ready: 'Valmis.',
  playing: 'Toisto käynnissä. Välilyönti pysäyttää.',
  playStopped: 'Toisto pysäytetty.',
  playEnded: 'Kappale soi loppuun.',
  editOn: 'EDIT ON · raitojen muokkaus käytössä.',
  editOff: 'EDIT OFF · raitojen muokkaus lukittu.',
  editRequired: 'EDIT OFF · kytke EDIT ON ennen raitojen muokkausta.',
  editOnTitle: 'Raitojen muokkaus käytössä. Paina uudelleen lukitaksesi.',
  editOffTitle: 'Raitojen muokkaus lukittu. Kosketus ja vieritys eivät kirjoita raitoihin.',
  stopped: '00:00 · 00:000',
  aborted: 'Keskeytetty',
};

export const $ = (id) => document.getElementById(id);

export function currentPattern() {
  return state.p.patterns[state.pi];
}

export function currentInstrument() {
  return state.p.instruments[state.ii];
}

export function selectedSample() {
  const inst = currentInstrument();
  if (!inst || inst.sampleId == null) return undefined;
  return state.p.samples.find((s) => s.id === inst.sampleId);
}

export function isRecording() {
  return !!(state.recorder && state.recorder.recording);
}
