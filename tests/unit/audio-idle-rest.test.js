// The audio context's rest over a simulated clock: when it is suspended,
// what holds it awake, and how it wakes. The context is a stand-in with the
// live context's state machine (Node has no Web Audio).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IdleRest } from '../../public/audio/idle-rest.js';

const AFTER = 5000;
const POLL = 500;

const flush = () => new Promise((resolve) => setImmediate(resolve));

function simulatedClock() {
  let now = 0;
  let nextId = 1;
  let timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) {
      timers.push({ id: nextId, at: now + ms, fn });
      return nextId++;
    },
    clearTimeout(id) {
      timers = timers.filter((t) => t.id !== id);
    },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > end) break;
        const t = timers.shift();
        now = t.at;
        t.fn();
        await flush();
      }
      now = end;
      for (let k = 0; k < 8; k++) await flush();
    },
  };
}

// Suspends and resumes as a live context does: one after another in the
// order asked, each state change a moment after the call and announced with
// a 'statechange' event. A suspend takes SUSPEND_MS on the simulated clock,
// so a claim can arrive while it is under way.
const SUSPEND_MS = 10;
class Context extends EventTarget {
  state = 'running';
  resumes = 0;
  suspends = 0;
  #queue = Promise.resolve();
  constructor(clock) {
    super();
    this.clock = clock;
  }
  #then(wait, state) {
    this.#queue = this.#queue.then(wait).then(() => {
      this.state = state;
      this.dispatchEvent(new Event('statechange'));
    });
    return this.#queue;
  }
  suspend() {
    this.suspends++;
    return this.#then(() => new Promise((resolve) => this.clock.setTimeout(resolve, SUSPEND_MS)), 'suspended');
  }
  resume() {
    this.resumes++;
    return this.#then(flush, 'running');
  }
}

function setUp({ state = 'running' } = {}) {
  const clock = simulatedClock();
  const ctx = new Context(clock);
  ctx.state = state;
  const sound = { loud: false };
  const rest = new IdleRest({ afterMs: AFTER, pollMs: POLL, clock, quiet: () => !sound.loud });
  rest.attach(ctx);
  return { clock, ctx, sound, rest };
}

// Each case is a list of steps on one rest: [time in ms, action, argument].
// Actions: hold (claim named arg), release (that claim's release), wake,
// loud / quiet (the output), dispose, gesture (something else resumes),
// expect (the context's state, and `resumes` when given as [state, n]).
const cases = [
  ['silence rests the context after the full count, not before', [
    [AFTER - 1, 'expect', 'running'],
    [AFTER + SUSPEND_MS, 'expect', 'suspended'],
  ]],
  ['overlapping claims: the context rests only a count after the last lets go', [
    [0, 'hold', 'play'],
    [1000, 'hold', 'key'],
    [2000, 'release', 'play'],
    [20000, 'expect', 'running'],
    [21000, 'release', 'key'],
    [21000 + AFTER - 1, 'expect', 'running'],
    [21000 + AFTER + POLL + SUSPEND_MS, 'expect', 'suspended'],
  ]],
  ['a claim let go twice lets go once: the other claim still holds', [
    [0, 'hold', 'play'],
    [0, 'hold', 'midi'],
    [100, 'release', 'play'],
    [200, 'release', 'play'],
    [30000, 'expect', 'running'],
  ]],
  ['the count starts when the output falls silent (a tail rings out first)', [
    [0, 'loud'],
    [7000, 'quiet'],
    [7000 + AFTER - 1, 'expect', 'running'],
    [7000 + AFTER + POLL + SUSPEND_MS, 'expect', 'suspended'],
  ]],
  ['the next sound resumes a resting context and the count starts again', [
    [AFTER + SUSPEND_MS, 'expect', 'suspended'],
    [9000, 'wake'],
    [9000, 'expect', ['running', 1]],
    [9000 + AFTER - 1, 'expect', 'running'],
    [9000 + AFTER + POLL + SUSPEND_MS, 'expect', ['suspended', 1]],
  ]],
  ['a claim taken at rest wakes the context at once and keeps it awake', [
    [AFTER + SUSPEND_MS, 'expect', 'suspended'],
    [6000, 'hold', 'midi'],
    [6000, 'expect', ['running', 1]],
    [60000, 'expect', 'running'],
  ]],
  ['a claim taken while the suspend is under way ends with the context awake', [
    // The suspend starts at AFTER; the claim arrives before it finished.
    [AFTER + SUSPEND_MS / 2, 'hold', 'record'],
    [AFTER + SUSPEND_MS, 'expect', ['running', 1]],
    [60000, 'expect', ['running', 1]],
  ]],
  ['after dispose nothing rests and a late release or wake does nothing', [
    [0, 'hold', 'play'],
    [100, 'dispose'],
    [200, 'release', 'play'],
    [300, 'wake'],
    [60000, 'expect', ['running', 0]],
  ]],
  ['a context the platform holds suspended is left to the first gesture, then counted', [
    [0, 'wake'],
    [1000, 'expect', ['suspended', 0]],
    [2000, 'gesture'],
    [2000 + AFTER - 1, 'expect', ['running', 1]],
    [2000 + AFTER + POLL + SUSPEND_MS, 'expect', 'suspended'],
    [9000, 'wake'],
    [9000, 'expect', ['running', 2]],
  ]],
  ['a resting context woken by something else is counted again', [
    [AFTER + SUSPEND_MS, 'expect', 'suspended'],
    [6000, 'gesture'],
    [6000 + AFTER - 1, 'expect', ['running', 1]],
    [6000 + AFTER + POLL + SUSPEND_MS, 'expect', 'suspended'],
  ]],
];

test('the audio context rests after silence and wakes at the next sound', async (t) => {
  for (const [name, steps] of cases) {
    await t.test(name, async () => {
      const initial = steps[0][1] === 'wake' ? 'suspended' : 'running';
      const { clock, ctx, sound, rest } = setUp({ state: initial });
      const releases = new Map();
      for (const [at, action, arg] of steps) {
        await clock.advance(at - clock.now());
        if (action === 'hold') releases.set(arg, rest.hold(arg));
        else if (action === 'release') releases.get(arg)();
        else if (action === 'wake') await rest.wake();
        else if (action === 'loud') sound.loud = true;
        else if (action === 'quiet') sound.loud = false;
        else if (action === 'dispose') rest.dispose();
        else if (action === 'gesture') await ctx.resume();
        else if (action === 'expect') {
          const [state, resumes] = Array.isArray(arg) ? arg : [arg];
          assert.equal(ctx.state, state, `state at ${at} ms`);
          if (resumes !== undefined) assert.equal(ctx.resumes, resumes, `resumes by ${at} ms`);
        }
      }
    });
  }
});

test('what holds the context awake is named, and a timed claim lets go by itself', async () => {
  const { clock, ctx, rest } = setUp();
  const releaseKey = rest.hold('key');
  rest.holdFor('notes', 3000);
  assert.deepEqual(rest.reasons, ['key', 'notes']);
  releaseKey();
  await clock.advance(2999);
  assert.deepEqual(rest.reasons, ['notes']);
  await clock.advance(1);
  assert.deepEqual(rest.reasons, []);
  await clock.advance(AFTER + POLL + SUSPEND_MS);
  assert.equal(ctx.state, 'suspended');
  assert.equal(rest.resting, true);
  // A timed claim let go early does not let go of a later claim at its time.
  const early = rest.holdFor('notes', 1000);
  early();
  rest.hold('play');
  await clock.advance(60000);
  assert.equal(ctx.state, 'running');
  assert.equal(ctx.suspends, 1);
});

test('a context let go of is never suspended; a newly attached one is', async () => {
  const { clock, ctx, rest } = setUp();
  await clock.advance(1000);
  const next = new Context(clock);
  rest.attach(next);
  await clock.advance(AFTER + POLL + SUSPEND_MS);
  assert.equal(ctx.suspends, 0);
  assert.equal(next.state, 'suspended');
  rest.attach(null);
  await rest.wake();
  assert.equal(next.resumes, 0, 'a context no longer attached is not resumed either');
});
