// Playback control: play and stop, pause and continue, the play button,
// and the engine's position reports.
import { state, $, TEXT } from './state.js';
import { status, settleStatus } from './ui.js';
import { eachView, emit } from './registry.js';
import { renderLists } from './render.js';
import { hex, clock } from './text-format.js';

export const PAUSE_TEXT = {
  pause: 'Tauko',
  pauseTitle: 'Tauko: pysäytä ja jatka samasta kohdasta (F8)',
  resume: 'Jatka',
  paused: (oi, row) => `Tauko kohdassa ${hex(oi)}:${String(row).padStart(3, '0')}. Soita tai F8 jatkaa, ■ palaa alkuun.`,
};

// Where a pause stopped: { oi, row, patternOnly }, or null. Every stop
// other than the pause's own forgets it, so play after a stop starts over.
let paused = null;

export function pausedAt() {
  return paused;
}

export function stopAll() {
  paused = null;
  const engine = state.engine;
  if (engine) engine.stop();
  // Views end their own sounds and workers here (original player, previews
  // that are still starting, the notation preview).
  try {
    emit('soundStopped');
  } finally {
    updatePlay();
    settleStatus(['playing'], TEXT.playStopped);
  }
}

// The engine's end callback: a song that does not loop has played out.
export function playEnded() {
  updatePlay();
  settleStatus(['playing'], TEXT.playEnded);
}

export function updatePlay() {
  const btn = $('play');
  if (!btn) return;
  const running = !!(state.engine && state.engine.running);
  btn.classList.toggle('active', running);
  const word = document.createElement('span');
  word.className = 'play-word';
  word.textContent = running ? 'Pysäytä' : paused ? PAUSE_TEXT.resume : 'Soita';
  btn.replaceChildren(running ? 'Ⅱ' : '▶', word);
  const pause = $('pause');
  if (pause) pause.setAttribute('aria-pressed', String(!!paused));
}

export async function togglePlay() {
  if (state.engine.running) {
    stopAll();
    return;
  }
  if (paused) {
    await resumePlay();
    return;
  }
  await startPlay(null);
}

// Stops the sound and keeps the row that was playing; a second pause (or
// play) continues from it. Nothing playing and nothing paused: nothing.
export async function pausePlay() {
  const engine = state.engine;
  if (paused && !engine.running) {
    await resumePlay();
    return;
  }
  const at = engine.running ? engine.currentPosition : null;
  if (!at) return;
  const patternOnly = engine.patternOnly;
  stopAll();
  paused = { oi: at.oi, row: at.row, patternOnly };
  updatePlay();
  status(PAUSE_TEXT.paused(at.oi, at.row), false, 'playing');
}

async function resumePlay() {
  const { oi, row, patternOnly } = paused;
  // A pattern shortened or an order step removed during the pause: the
  // engine starts at the first row at or after the kept one that exists.
  await startPlay({ oi: Math.min(oi, state.p.order.length - 1), row }, patternOnly);
}

// Plays from the cursor row (or another row of the shown pattern). In song
// mode it starts at the selected order step when that step plays the shown
// pattern, else at the first step that does; a pattern the order list never
// plays is played alone.
export async function playFromCursor(row = state.ri) {
  const mode = $('playMode');
  const order = state.p.order;
  if (mode && mode.value === 'pattern') return startPlay({ oi: 0, row }, state.pi);
  const oi = order[state.oi] === state.pi ? state.oi : order.indexOf(state.pi);
  if (oi < 0) return startPlay({ oi: 0, row }, state.pi);
  return startPlay({ oi, row });
}

async function startPlay(start, solo = null) {
  const engine = state.engine;
  stopAll();
  const mode = $('playMode');
  await engine.play({
    patternOnly: solo ?? (mode && mode.value === 'pattern' ? state.pi : null),
    loop: !!($('loop') && $('loop').checked),
    metronome: !!($('metronome') && $('metronome').checked),
    start,
  });
  if (engine.running) {
    updatePlay();
    status(TEXT.playing, false, 'playing');
  }
}

export function onPosition(ev, seconds) {
  if (state.engine) state.engine.currentPosition = ev || null;
  const pos = $('position');
  if (!ev) {
    if (pos) pos.textContent = TEXT.stopped;
    eachView('onPosition', null, false);
    return;
  }
  if (pos) pos.textContent = `${clock(seconds)} · ${hex(ev.oi)}:${String(ev.row).padStart(3, '0')}`;
  let moved = false;
  // In song mode the order chip follows too, also into a step that plays
  // the pattern already shown; a pattern played alone has no step of its own.
  const song = state.engine && state.engine.patternOnly === null;
  if ((ev.pi !== state.pi || (song && ev.oi !== state.oi)) && state.p.patterns[ev.pi]) {
    state.pi = ev.pi;
    if (song) state.oi = ev.oi;
    const rows = state.p.patterns[ev.pi].rows;
    if (state.ri >= rows) state.ri = rows - 1;
    renderLists();
    emit('cursorMoved');
    moved = true;
  }
  eachView('onPosition', ev, moved);
}
