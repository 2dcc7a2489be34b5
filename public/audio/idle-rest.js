// Lets the live audio context rest when nothing has sounded for a while.
// A running context keeps the platform's audio threads (and, in the desktop
// window, the sound server's stream) busy even while it plays only zeros;
// suspended, they sleep. Whatever needs the context awake holds a claim:
// playback, a take, the live input, a held key, an open MIDI input (so that
// a player's first note never waits for a resume). With no claim, the output
// is watched, and once it has been silent for `afterMs` the context is
// suspended. The next sound calls `wake()`, which resumes it before anything
// reads the audio clock, so every start time is taken from a running clock.
//
// Only contexts handed to `attach` are ever suspended: the engine attaches
// its own live context, never an offline one or one a caller lent it.

// Five seconds of silence: long enough that a musician auditioning notes
// between edits (listening, moving the cursor, typing the next note) rarely
// pays a resume, whose restart of the output stream costs some latency;
// short enough that the audio threads rest within seconds of the last
// sound. Tails are not part of the count: it starts when the output is
// silent, so a long release, the reverb or the slow echo at the lowest
// tempo rings out in full first.
export const REST_AFTER_MS = 5000;
// How often the output is looked at while the count runs (only then: at
// rest and while claimed nothing is looked at). The engine's window onto the
// output spans more than this at rates up to 128 kHz, so no sound slips
// between two looks.
export const REST_POLL_MS = 250;

const pageClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

const noop = () => {};

export class IdleRest {
  #ctx = null;
  #claims = new Map();
  #nextClaim = 1;
  #afterMs;
  #pollMs;
  #quiet;
  #clock;
  #timer = null;
  #quietSince = 0;
  #rested = false;
  #suspending = null;
  #resuming = null;
  #disposed = false;
  // A context woken by something else (the page's first click resumes a
  // context the platform held) is counted again from then on.
  #onState = () => {
    if (this.#ctx && this.#ctx.state === 'running' && !this.#suspending) this.#rested = false;
    this.#count();
  };

  // `quiet()` says whether the output is silent now (true when it cannot
  // tell: with nothing built, nothing sounds). `clock` has now(),
  // setTimeout and clearTimeout; a test hands in a simulated one.
  constructor({ afterMs = REST_AFTER_MS, pollMs = REST_POLL_MS, quiet = () => true, clock = pageClock } = {}) {
    this.#afterMs = afterMs;
    this.#pollMs = pollMs;
    this.#quiet = quiet;
    this.#clock = clock;
  }

  // The context to rest, or null to let go of it. A context that was resting
  // here is left as it is.
  attach(ctx) {
    if (this.#disposed) return;
    if (this.#ctx) this.#ctx.removeEventListener('statechange', this.#onState);
    this.#ctx = ctx || null;
    this.#rested = false;
    if (this.#ctx) this.#ctx.addEventListener('statechange', this.#onState);
    this.#count();
  }

  // True while the context sleeps because of this rest.
  get resting() {
    return this.#rested;
  }

  // What holds the context awake now, in the order the claims were taken.
  get reasons() {
    return [...this.#claims.values()];
  }

  // Keeps the context awake until the returned function is called (once or
  // more: later calls do nothing). A context at rest is woken at once.
  hold(reason) {
    const id = this.#nextClaim++;
    this.#claims.set(id, reason);
    this.#stopCount();
    if (this.#rested) this.wake().catch(noop);
    return () => {
      if (this.#claims.delete(id)) this.#count();
    };
  }

  // A claim that lets go by itself after `ms` (notes scheduled ahead).
  holdFor(reason, ms) {
    const release = this.hold(reason);
    const timer = this.#clock.setTimeout(release, ms);
    return () => {
      this.#clock.clearTimeout(timer);
      release();
    };
  }

  // Before a sound is scheduled: resumes a context resting here (after a
  // suspend still under way has finished) and starts the count afresh.
  async wake() {
    if (this.#disposed) return;
    if (this.#suspending) await this.#suspending;
    const ctx = this.#ctx;
    if (this.#rested && ctx) {
      // A resume that fails leaves the context suspended; the engine's own
      // resume, which follows, deals with that as with any suspended context.
      this.#resuming ||= ctx.resume().catch(noop).finally(() => {
        this.#resuming = null;
      });
      this.#rested = false;
    }
    if (this.#resuming) await this.#resuming;
    this.#count();
  }

  // Stops watching for good; claims taken before are forgotten.
  dispose() {
    this.#stopCount();
    if (this.#ctx) this.#ctx.removeEventListener('statechange', this.#onState);
    this.#ctx = null;
    this.#claims.clear();
    this.#disposed = true;
  }

  // (Re)starts the count of silence, when there is anything to count for:
  // a running context and no claim.
  #count() {
    this.#stopCount();
    const ctx = this.#ctx;
    if (this.#disposed || !ctx || ctx.state !== 'running' || this.#claims.size || this.#rested) return;
    this.#quietSince = this.#clock.now();
    this.#timer = this.#clock.setTimeout(this.#look, this.#pollMs);
  }

  #stopCount() {
    if (this.#timer !== null) this.#clock.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #look = () => {
    this.#timer = null;
    const ctx = this.#ctx;
    if (!ctx || ctx.state !== 'running' || this.#claims.size) return;
    const now = this.#clock.now();
    if (!this.#quiet()) this.#quietSince = now;
    else if (now - this.#quietSince >= this.#afterMs) {
      this.#rest(ctx);
      return;
    }
    this.#timer = this.#clock.setTimeout(this.#look, this.#pollMs);
  };

  #rest(ctx) {
    this.#rested = true;
    this.#suspending = ctx.suspend().then(noop, () => {
      // A context that cannot be suspended (closed meanwhile) is not resting.
      this.#rested = false;
    }).finally(() => {
      this.#suspending = null;
    });
  }
}
