// Entry module of the workstation page. The shell owns the project and the
// start-up; the frame binds the header, transport, tabs and footer; each view
// module registers its operations with the shell when it is imported, so a
// view joins the page by adding its import line here, before `start`.
import { start } from './app/shell.js';
import { bindFrame } from './app/frame.js';
import './app/tracker.js';
import './app/keyboard.js';
import './app/piano.js';
import './app/drums.js';
import './app/files.js';
import './app/transcription.js';
import './app/notation-view.js';
import './app/midi-devices.js';
import './app/sampler.js';
import './app/recovery.js';
import './app/original.js';
import './app/mixer.js';
import './app/recording.js';
import './app/studio.js';

start(bindFrame);
