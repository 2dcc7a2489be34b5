// Clean-up of the polyphonic model's notes. The model hears the overtones of
// a loud note as notes of their own: an octave or a twelfth above it, starting
// with it, but without an attack of their own in the onset activations. It
// also breaks a long note where its activation dips. Both are mended here
// from the model's own frame and onset activations.

// The model's lowest key (its activation rows start there).
const LOWEST = 21;
// Overtones that pass for notes: octave, twelfth, double octave.
const GHOST_STEPS = [12, 19, 24];
// Frames (about 11.6 ms each) within which two notes count as starting together.
const TOGETHER = 3;
// An onset of its own: at least this strong, and this share of the note beneath.
const OWN_ONSET = 0.5;
const OWN_SHARE = 0.6;
// A gap this short between two notes of one pitch, the second without an attack, is one note.
const MERGE_GAP = 4;
// Notes whose mean frame activation (their confidence) stays under this are dropped.
const MIN_CONFIDENCE = 0.35;
const CHORD = 6;

/** The strongest onset activation of `pitch` within a frame or two of `frame`. */
function onsetOf(onsets, pitch, frame) {
  const col = pitch - LOWEST;
  let best = 0;
  for (let f = Math.max(0, frame - 2); f <= Math.min(onsets.length - 1, frame + 2); f++) {
    const row = onsets[f];
    if (row && col >= 0 && col < row.length) best = Math.max(best, row[col]);
  }
  return best;
}

/**
 * The model's note events ({startFrame, durationFrames, pitchMidi, amplitude},
 * amplitude being the note's mean frame activation) with overtone ghosts
 * removed, fragments of one note joined and unsure notes dropped. `onsets`
 * are the model's onset activation rows, one per frame.
 */
export function cleanPolyEvents(events, onsets) {
  const list = events
    .filter((e) => e.amplitude >= MIN_CONFIDENCE)
    .map((e) => ({ ...e, onset: onsetOf(onsets, e.pitchMidi, e.startFrame) }));

  // Ghosts: above a louder note that began with it, with no attack of its own.
  // The model also hears a sub-octave under a low piano note; that one
  // counts only with a clearly weaker attack than the note above it.
  const ghost = (e) => list.some((m) => m !== e
    && Math.abs(m.startFrame - e.startFrame) <= TOGETHER
    && ((GHOST_STEPS.includes(e.pitchMidi - m.pitchMidi)
      && m.amplitude > e.amplitude
      && !(e.onset >= OWN_ONSET && e.onset >= OWN_SHARE * m.onset))
    || (m.pitchMidi - e.pitchMidi === 12 && e.onset < OWN_SHARE * m.onset)));
  const kept = list.filter((e) => !ghost(e));

  // Fragments: one pitch, a short gap, and no new attack.
  kept.sort((a, b) => a.pitchMidi - b.pitchMidi || a.startFrame - b.startFrame);
  const out = [];
  for (const e of kept) {
    const last = out[out.length - 1];
    const end = last ? last.startFrame + last.durationFrames : 0;
    if (last && last.pitchMidi === e.pitchMidi && e.startFrame - end <= MERGE_GAP && e.onset < OWN_ONSET) {
      const total = last.durationFrames + e.durationFrames;
      last.amplitude = (last.amplitude * last.durationFrames + e.amplitude * e.durationFrames) / total;
      last.durationFrames = Math.max(end, e.startFrame + e.durationFrames) - last.startFrame;
    } else {
      out.push(e);
    }
  }
  // A chord's low notes show in the model a few frames after its high ones;
  // notes that start within CHORD frames of the first one start with it.
  out.sort((a, b) => a.startFrame - b.startFrame || a.pitchMidi - b.pitchMidi);
  let lead = null;
  for (const e of out) {
    if (lead && e.startFrame - lead.startFrame <= CHORD) {
      e.durationFrames += e.startFrame - lead.startFrame;
      e.startFrame = lead.startFrame;
    } else {
      lead = e;
    }
  }
  return out.map(({ onset, ...e }) => e);
}
