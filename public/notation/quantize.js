// Snapping note times to a musical grid. The step is counted in quarter notes
// (0.25 = sixteenth), so the grid follows the tempo rather than the clock.

/**
 * Returns new Note events with `start` and `duration` rounded to the grid;
 * every other key is kept and the input list is left untouched. A note never
 * shrinks below one grid step, so nothing vanishes from the score.
 */
export function quantizeNotes(notes, bpm, step = 0.25) {
  // A tempo or step that is not a positive number would turn every time into
  // NaN; the usual 120 BPM sixteenth grid is the harmless reading of it.
  const tempo = Number.isFinite(bpm) && bpm > 0 ? bpm : 120;
  const size = Number.isFinite(step) && step > 0 ? step : 0.25;
  const unit = (60 / tempo) * size;
  const out = [];
  for (const n of notes || []) {
    out.push({
      ...n,
      start: Math.max(0, Math.round(n.start / unit) * unit),
      duration: Math.max(unit, Math.round(n.duration / unit) * unit),
    });
  }
  // Stable sort keeps the incoming order of notes that share start and pitch.
  return out.sort((a, b) => a.start - b.start || a.midi - b.midi);
}
