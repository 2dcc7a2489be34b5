// The one scheduler: its `tick(now, horizon)` hands every row of the song's
// timeline that falls before `horizon` to the voice layer, with the
// metronome's clicks, the MIDI clock, position reports, the end of the song
// and the loop wrap. What calls `tick` and with which clock is the driver's
// business: `LiveDriver` runs a 40 ms page timer on the audio clock, so timer
// jitter and short stalls of the page thread never reach the sound;
// `OfflineDriver` walks the whole song at an OfflineAudioContext's suspend
// points for a mix-down. Both hand over the same rows at the same times.
import { inRange } from '../model.js';
import { START, TIMING_CLOCK, pageNow, send } from './midi-out.js';
import { SLICE_MS, nextTask } from './tasks.js';

const START_DELAY = 0.08; // first row this far after play, so it is never late
const LATE_LIMIT = 0.12; // a row due longer ago than this is dropped
const MIN_AHEAD = 0.003; // nothing is scheduled closer to now than this
// Filling the whole window at once costs one long tick when play starts
// (about half a second of rows). Rows due within URGENT_AHEAD are always
// scheduled; beyond that a tick stops after `fillBudgetMs` of page time and
// continues in a task of its own right away, so the page stays responsive
// while the window fills and no row is ever scheduled late for it.
const URGENT_AHEAD = 0.15;

const never = () => false;

export class Scheduler {
  #getProject;
  #voices;
  #midiClock;
  #onPosition;
  #onEnd;
  #driver = null;
  #running = false;
  #events = [];
  #next = 0;
  #visual = 0;
  #passStart = 0;
  #total = 0;
  #loop = false;
  #metronome = false;
  #patternOnly = null;
  #clips = false;
  #nextClock = 0;
  #underruns = 0;
  #notesEnded = false;

  // `voices()` is the voice layer rows go to; `midiClock()` the port that
  // gets Start and the timing clock, or null; `onEnd` is called when a pass
  // that does not loop has played out.
  constructor({ getProject, voices, midiClock, onPosition, onEnd }) {
    this.#getProject = getProject;
    this.#voices = voices;
    this.#midiClock = midiClock;
    this.#onPosition = onPosition;
    this.#onEnd = onEnd;
  }

  get running() { return this.#running; }
  get loop() { return this.#loop; }
  get metronome() { return this.#metronome; }
  get patternOnly() { return this.#patternOnly; }
  get underruns() { return this.#underruns; }
  // Audio-clock time at which the current (or last) pass began.
  get passStart() { return this.#passStart; }
  get rowsLeft() { return this.#events.length - this.#next; }

  set loop(on) { this.#loop = !!on; }
  set metronome(on) { this.#metronome = !!on; }

  // Starts a pass at the timeline's row `first`: the song time there falls
  // at the driver's `firstRowAt` on the audio clock. `total` is the pass's
  // length (the timeline's, or longer for clips that ring on); `clips`
  // starts the song's audio clips with it.
  // `offset` is the song time at which the pass begins, by default the
  // first row's: a mix-down segment begins between rows.
  start(driver, { timeline, first = 0, offset = timeline.events[first].t, total = timeline.duration, loop = false, metronome = false, patternOnly = null, clips = false }) {
    this.#driver = driver;
    this.#events = timeline.events;
    this.#running = true;
    this.#loop = !!loop;
    this.#patternOnly = patternOnly;
    this.#metronome = !!metronome;
    this.#passStart = driver.firstRowAt - offset;
    this.#next = first;
    this.#visual = first;
    this.#total = total;
    this.#clips = clips;
    this.#notesEnded = false;
    if (clips) this.#voices().startClips(this.#passStart, offset);
    const port = this.#midiClock();
    if (port) send(port, [START]);
    this.#nextClock = offset;
    this.#underruns = 0;
    driver.start(this);
  }

  // Hands over the rows due before `horizon`, `now` being the audio clock.
  // `overBudget(T)` lets a driver stop early at a row due at T; the return
  // value says whether rows inside the window were left for another task.
  tick(now, horizon, overBudget = never) {
    if (!this.#running) return false;
    const events = this.#events;
    const project = this.#getProject();
    const voices = this.#voices();
    const driver = this.#driver;
    let more = false;

    while (this.#next < events.length && this.#passStart + events[this.#next].t < horizon) {
      const T = this.#passStart + events[this.#next].t;
      if (overBudget(T)) {
        more = true;
        break;
      }
      const e = events[this.#next++];
      if (T < now - LATE_LIMIT) {
        this.#underruns++;
        continue;
      }
      const at = Math.max(now + MIN_AHEAD, T);
      voices.playRow(driver.followsEdits ? currentRow(project, e) : e, at);
      const lpb = Math.max(1, Math.round(project.lpb) || 1);
      if (this.#metronome && e.row % lpb === 0) {
        const bar = lpb * Math.max(1, Math.round(project.meterN) || 1);
        voices.click(at, e.row % bar === 0);
      }
    }
    // A driver that walks the whole song ahead lets the notes without a
    // length end with the song, so their releases fall in the tail.
    if (driver.walksAhead && this.#next === events.length && !this.#notesEnded) {
      this.#notesEnded = true;
      voices.endNotes(this.#passStart + this.#total);
    }

    const port = this.#midiClock();
    if (port) {
      const interval = 60 / inRange(project.bpm, 'bpm') / 24;
      const pageNowMs = pageNow();
      while (this.#passStart + this.#nextClock < horizon) {
        send(port, [TIMING_CLOCK], pageNowMs + (this.#passStart + this.#nextClock - now) * 1000);
        this.#nextClock += interval;
      }
    }

    let passed = null;
    while (this.#visual < events.length && this.#passStart + events[this.#visual].t <= now) {
      passed = events[this.#visual++];
    }
    if (passed) this.#onPosition(passed, now - this.#passStart);

    if (now >= this.#passStart + this.#total) {
      if (this.#loop) {
        voices.silence();
        this.#passStart += this.#total;
        this.#next = 0;
        this.#visual = 0;
        this.#nextClock = 0;
        if (this.#clips) voices.startClips(this.#passStart, 0);
      } else {
        this.#onEnd();
      }
    }
    return more;
  }

  stop() {
    if (this.#driver) this.#driver.stop();
    this.#running = false;
  }

  // While the clock was off (or had no port) `tick` left its next pulse
  // where it was; without this the pulses of the whole pass so far would go
  // out at once, and a device following the clock would race ahead.
  resumeClock(now) {
    if (!this.#running) return;
    const interval = 60 / inRange(this.#getProject().bpm, 'bpm') / 24;
    const elapsed = now - this.#passStart;
    if (elapsed > this.#nextClock) this.#nextClock = Math.ceil(elapsed / interval) * interval;
  }
}

// The live clock: a page timer every `tickMs` looks `lookahead` seconds
// ahead of the audio clock. A tick may fill the window over several tasks
// (see URGENT_AHEAD), and a row whose time has passed by more than
// LATE_LIMIT when a tick reaches it is dropped and counted.
export class LiveDriver {
  #ctx;
  #lookahead;
  #tickMs;
  #fillBudgetMs;
  #scheduler = null;
  #timer = null;
  #filler = null;

  constructor(context, { lookahead = 0.55, tickMs = 40, fillBudgetMs = 4 } = {}) {
    this.#ctx = context;
    this.#lookahead = lookahead;
    this.#tickMs = tickMs;
    this.#fillBudgetMs = fillBudgetMs;
  }

  get followsEdits() { return true; }
  get walksAhead() { return false; }
  get firstRowAt() { return this.#ctx.currentTime + START_DELAY; }
  get active() { return this.#timer !== null || this.#filler !== null; }

  start(scheduler) {
    this.#scheduler = scheduler;
    this.#timer = setInterval(() => this.tick(), this.#tickMs);
    this.tick();
  }

  tick() {
    const scheduler = this.#scheduler;
    if (!scheduler || !scheduler.running) return;
    const now = this.#ctx.currentTime;
    const began = performance.now();
    const urgent = now + URGENT_AHEAD;
    const more = scheduler.tick(now, now + this.#lookahead, (T) => T >= urgent && performance.now() - began > this.#fillBudgetMs);
    if (more && scheduler.running && this.#filler === null) {
      this.#filler = setTimeout(() => {
        this.#filler = null;
        this.tick();
      }, 0);
    }
  }

  stop() {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    if (this.#filler !== null) clearTimeout(this.#filler);
    this.#filler = null;
  }
}

// The mix-down's clock: rows go to the offline context a window at a time,
// at suspend points of its render. Every node connected to the graph costs
// render time on every quantum even before its source starts, so creating
// all of a dense song's voices up front makes the render several times
// slower. The result is the same either way: each row is scheduled at least
// `margin` before its time, far more than the one render quantum a suspend
// may land late. The first row sounds `leadIn` into the render.
export const OFFLINE_LEAD_IN = 0.01;

export class OfflineDriver {
  #ctx;
  #until;
  #from;
  #window;
  #margin;
  #leadIn;
  #onProgress;
  #signal;
  #sliceMs;
  #scheduler = null;
  #ready = null;
  #failure = null;

  // `until`: song seconds of the timeline's last row's end; `from`: the song
  // seconds cut off before the context's start (a mix-down segment's). `onProgress`
  // hears the rendered share (0..1) at each suspend point; an aborted
  // `signal` leaves the render suspended where it stands, so that a
  // cancelled mix-down costs nothing more, and rejects `render`. A window's
  // rows are handed over `sliceMs` of page time at a time, the context
  // waiting at its suspend point meanwhile: a dense second of song costs
  // tens of milliseconds of voices, which in one task would hold the page.
  constructor(context, { until, from = 0, window = 1, margin = 0.1, leadIn = OFFLINE_LEAD_IN, onProgress = null, signal = null, sliceMs = SLICE_MS }) {
    this.#ctx = context;
    this.#until = until;
    this.#from = from;
    this.#window = window;
    this.#margin = margin;
    this.#leadIn = leadIn;
    this.#onProgress = onProgress;
    this.#signal = signal;
    this.#sliceMs = sliceMs;
  }

  // The timeline's own cells, as built: a mix-down is one consistent snapshot.
  get followsEdits() { return false; }
  get walksAhead() { return true; }
  get firstRowAt() { return this.#leadIn; }

  start(scheduler) {
    this.#scheduler = scheduler;
    this.#ready = this.#fill(0, this.#window + this.#margin);
  }

  // Hands over the rows before `horizon` in slices; the same rows at the
  // same times as one tick would, since `now` stays where the context waits.
  async #fill(now, horizon) {
    const scheduler = this.#scheduler;
    for (;;) {
      const began = performance.now();
      if (!scheduler.tick(now, horizon, () => performance.now() - began > this.#sliceMs)) return;
      await nextTask();
      if (this.#signal && this.#signal.aborted) return;
    }
  }

  // Renders the context once the first window is scheduled; a failure
  // inside a suspend is raised here.
  async render() {
    const signal = this.#signal;
    // The listener goes when the render ends: one export's signal hears
    // every segment's driver, and a listener kept would keep its context.
    let abort = null;
    const stopped = new Promise((resolve, reject) => {
      if (!signal) return;
      abort = () => reject(signal.reason);
      if (signal.aborted) abort();
      else signal.addEventListener('abort', abort, { once: true });
    });
    stopped.catch(() => {});
    try {
      return await this.#render(stopped);
    } finally {
      if (abort) signal.removeEventListener('abort', abort);
    }
  }

  async #render(stopped) {
    const signal = this.#signal;
    await Promise.race([this.#ready, stopped]);
    const W = this.#window;
    const length = this.#ctx.length / this.#ctx.sampleRate;
    const ticks = this.#scheduler.rowsLeft > 0 ? this.#until - this.#from + this.#leadIn : 0;
    // Suspend points past the last row are kept for the progress alone.
    const last = this.#onProgress || signal ? length : Math.min(ticks, length);
    for (let k = 1; k * W < last; k++) {
      this.#ctx.suspend(k * W).then(async () => {
        if (signal && signal.aborted) return;
        try {
          if (!this.#failure && k * W < ticks) await this.#fill(k * W, (k + 1) * W + this.#margin);
          if (this.#onProgress) this.#onProgress((k * W) / length);
        } catch (err) {
          this.#failure = err;
        } finally {
          if (!(signal && signal.aborted)) this.#ctx.resume();
        }
      });
    }
    const rendered = await Promise.race([this.#ctx.startRendering(), stopped]);
    if (this.#failure) throw this.#failure;
    return rendered;
  }

  stop() {}
}

// A row as it stands in the project now, so that edits made after play are
// heard; timing always stays that of the timeline built at play. A removed
// row plays as it was.
function currentRow(project, e) {
  const pattern = project.patterns[e.pi];
  const row = pattern && pattern.cells && pattern.cells[e.row];
  if (!row) return e;
  const cells = new Array(row.length);
  for (let c = 0; c < row.length; c++) {
    const cell = row[c];
    if (!cell) { cells[c] = null; continue; }
    // Instrument 0 means "the channel's last instrument", which only the
    // timeline knows, so it reads like a missing instrument.
    const own = cell.i ? cell.i : null;
    const fromTimeline = e.cells[c] && e.cells[c].i ? e.cells[c].i : null;
    cells[c] = { ...cell, i: own ?? fromTimeline ?? 1 };
  }
  return { ...e, cells };
}
