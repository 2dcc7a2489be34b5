// The page's views, in the order the shell binds, renders and draws them.
// A view joins the page with its record here; a record of the wrong shape
// is refused when this list is built, at import time.
import { defineViews } from './registry.js';
import { trackerView } from './tracker.js';
import { keyboardView } from './keyboard.js';
import { pianoView } from './piano.js';
import { drumsView } from './drums.js';
import { filesView } from './files.js';
import { transcriptionView } from './transcription.js';
import { notationView } from './notation-view.js';
import { midiView } from './midi-devices.js';
import { samplerView } from './sampler.js';
import { recoveryView } from './recovery.js';
import { originalView } from './original.js';
import { mixerView } from './mixer.js';
import { recordingView } from './recording.js';
import { studioView } from './studio.js';
import { accessView } from './access.js';

export const VIEWS = defineViews([
  trackerView,
  keyboardView,
  pianoView,
  drumsView,
  filesView,
  transcriptionView,
  notationView,
  midiView,
  samplerView,
  recoveryView,
  originalView,
  mixerView,
  recordingView,
  studioView,
  // Last: it names and marks what the other views have built.
  accessView,
]);
