// Entry module of the workstation page. The shell owns the project and the
// start-up; the frame binds the header, transport, tabs and footer; the
// views join through their records in app/views.js, which is built before
// `start` runs.
import { start } from './app/shell.js';
import { bindFrame } from './app/frame.js';
import './app/views.js';

start(bindFrame);
