// Playback control: play and stop, the play button, and the engine's
// position reports.
import { state, $, TEXT } from './state.js';
import { status } from './ui.js';
import { hook, emit } from './registry.js';
import { renderLists } from './render.js';
import { hex, clock } from './format.js';

export function stopAll() {
  const engine = state.engine;
  if (engine) engine.stop();
  // Views end their own sounds and workers here (original player, previews
  // that are still starting, the notation preview).
  try {
    emit('soundStopped');
  } finally {
    updatePlay();
  }
}

export function updatePlay() {
  const btn = $('play');
  if (!btn) return;
  const running = !!(state.engine && state.engine.running);
  btn.classList.toggle('active', running);
  const word = document.createElement('span');
  word.className = 'play-word';
  word.textContent = running ? 'Pysäytä' : 'Soita';
  btn.replaceChildren(running ? 'Ⅱ' : '▶', word);
}

export async function togglePlay() {
  const engine = state.engine;
  if (engine.running) {
    stopAll();
    return;
  }
  stopAll();
  const mode = $('playMode');
  await engine.play({
    patternOnly: mode && mode.value === 'pattern' ? state.pi : null,
    loop: !!($('loop') && $('loop').checked),
    metronome: !!($('metronome') && $('metronome').checked),
  });
  if (engine.running) {
    updatePlay();
    status(TEXT.playing);
  }
}

export function onPosition(ev, seconds) {
  if (state.engine) state.engine.currentPosition = ev || null;
  const pos = $('position');
  if (!ev) {
    if (pos) pos.textContent = TEXT.stopped;
    hook('drawTracker');
    return;
  }
  if (pos) pos.textContent = `${clock(seconds)} · ${hex(ev.oi)}:${String(ev.row).padStart(3, '0')}`;
  if (ev.pi !== state.pi && state.p.patterns[ev.pi]) {
    state.pi = ev.pi;
    state.oi = ev.oi;
    const rows = state.p.patterns[ev.pi].rows;
    if (state.ri >= rows) state.ri = rows - 1;
    renderLists();
    hook('updateSelection');
    if (state.view === 'drums') hook('renderDrums');
  }
  if (state.view === 'tracker') hook('followPlayback', ev.row);
}
