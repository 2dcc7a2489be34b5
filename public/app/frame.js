// The fixed frame around the views: header title and new-project button,
// transport bar, tabs, edit-lock and history buttons, footer demo button and
// the help dialog. Everything here changes the project through the shell.
import * as model from '../model.js';
import {
  $, state, TEXT, action, change, safe, stopAll, togglePlay, pausePlay, playFromCursor, replaceProject,
  switchView, setEditMode, editing, undoAction, amend, isRecording,
} from './shell.js';
import { bindFrameKeys } from './frame-keys.js';
import { PAUSE_TEXT } from './transport.js';
import { el } from './ui.js';
import { addEditingHelp } from './help-edit.js';

export const NEW_QUESTION = 'Aloitetaanko tyhjä projekti? Tallentamaton työ korvataan.';
export const DEMO_QUESTION = 'Korvataanko projekti esimerkillä?';

// Tempo fields: project key → the field's range. Values are clamped, not
// rounded; text that is no number becomes the lower bound.
const TEMPO = {
  bpm: model.RANGES.bpm,
  lpb: model.RANGES.lpb,
  speed: model.RANGES.speed,
  swing: [model.RANGES.swing[0], model.SWING_CONTROL_MAX],
};

export function newProject() {
  if (isRecording()) model.failWith(TEXT, 'stopRecording');
  if (state.dirty && !window.confirm(NEW_QUESTION)) return;
  replaceProject(model.emptyProject());
  state.dirty = false;
}

export function loadDemo() {
  if (isRecording()) model.failWith(TEXT, 'stopRecording');
  if (state.dirty && !window.confirm(DEMO_QUESTION)) return;
  // Unlike a new project the demo leaves the changed flag alone: work that
  // was not saved to a file is still only in the browser's store.
  replaceProject(model.demoProject());
}

function bindTempo(id, [lo, hi]) {
  $(id).addEventListener('change', (e) => {
    const value = e.target.value;
    stopAll();
    change((p) => {
      p[id] = model.clamp(value, lo, hi);
    });
  });
}

// A level slider moves the sound while it is dragged; it takes no undo step.
export function bindLevel(id) {
  $(id).addEventListener('input', (e) => {
    if (state.restoring) return;
    const value = Number(e.target.value);
    amend((p) => {
      p[id] = value;
    });
    if (state.engine) state.engine.updateMix();
  });
}

export function bindFrame() {
  $('songTitle').addEventListener('change', (e) => {
    const title = e.target.value;
    change((p) => {
      p.title = title;
    });
  });
  action('newProject', newProject);
  action('demoProject', loadDemo);

  const help = $('helpDialog');
  addEditingHelp(help);
  action('helpButton', () => {
    help.showModal();
    // Opening focuses a control further down; the help starts at its title.
    help.scrollTop = 0;
  });
  action('closeHelp', () => help.close());

  action('play', togglePlay);
  // The pause sits beside play, a sign only, so the transport bar keeps
  // its rows; play and stop keep their own ways.
  $('play').after(el('button', {
    id: 'pause', type: 'button', class: 'pause', title: PAUSE_TEXT.pauseTitle, 'aria-label': PAUSE_TEXT.pause, 'aria-pressed': 'false',
  }, ['Ⅱ']));
  action('pause', pausePlay);
  action('playFromCursor', () => playFromCursor());
  action('stop', stopAll);
  $('loop').addEventListener('change', (e) => {
    if (state.engine) state.engine.setLoop(e.target.checked);
  });
  $('metronome').addEventListener('change', (e) => {
    if (state.engine) state.engine.setMetronome(e.target.checked);
  });
  for (const [id, range] of Object.entries(TEMPO)) bindTempo(id, range);
  bindLevel('master');

  document.querySelector('.tabs').addEventListener('click', safe((e) => {
    const tab = e.target.closest('[data-view]');
    if (tab) switchView(tab.dataset.view);
  }));

  action('editMode', () => setEditMode(!editing()));
  action('undo', () => undoAction(false));
  action('redo', () => undoAction(true));
  bindFrameKeys();
}
