// The song as a list of Note events, for MIDI export and the notation view.

import { makeTimeline } from './timeline.js';

// A note lasts its `d` rows measured by the length of its first row (one
// row without `d`), and is cut short by the channel's next note or note-off.
export function notesFromProject(project) {
  const { events } = makeTimeline(project);
  const sounding = [];
  const notes = [];
  for (const ev of events) {
    const cells = ev.cells;
    for (let c = 0; c < cells.length; c++) {
      const cell = cells[c];
      if (!cell || cell.n === undefined || cell.n === null) continue;
      const open = sounding[c];
      if (open) {
        open.duration = Math.min(open.duration, ev.t - open.start);
        sounding[c] = null;
      }
      if (cell.n >= 0) {
        const note = {
          midi: cell.n,
          start: ev.t,
          duration: (cell.d || 1) * ev.dt,
          velocity: (cell.v ?? 48) / 64,
          channel: c,
          instrument: cell.i,
        };
        notes.push(note);
        sounding[c] = note;
      }
    }
  }
  return notes.filter((n) => n.duration > 0);
}
