// The mix-down's two ways of making the reverb return: through the
// platform's convolver in one pass, or computed by the page between a pass
// that records the strips and one that runs the master section. Chromium's
// convolver is faithful, so there both must give the same samples up to
// float rounding, with every part of the graph in play.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.js';
import { installAudioHelpers } from './audio-helpers.js';

let s;
let page;
before(async () => {
  s = await launch();
  page = await s.open('/');
  await installAudioHelpers(page);
});
after(() => s.close());

test('renderWAV computes the same mix with its own reverb as through the platform convolver', async () => {
  const r = await page.evaluate(async () => {
    const { M, A } = T;
    const p = M.demoProject();
    p.reverb = 0.6;
    p.delay = 0.3;
    p.master = 0.9;
    p.channels.forEach((ch, c) => {
      ch.send = 0.5 + 0.03 * c;
      ch.pan = c % 2 ? 0.4 : -0.3;
      ch.cutoff = 4000 + 1000 * c;
    });
    p.channels[3].mute = true;
    // A pan effect on a note, and a clip into the master gain.
    p.patterns[0].cells[2][0] = { n: 60, i: 1, fx: '840' };
    p.samples.push(T.sample('clip', 0.5, (k) => Math.sin(k * 0.05) * 0.3));
    p.clips.push({ id: 'c', sampleId: 'clip', beat: 2, gain: 0.8, pan: 0.5, mute: false });
    const e = new A.AudioEngine(() => p);
    const plan = await A.reverbPlan(A.RENDER_RATE);
    const own = await e.renderWAV({ reverb: 'own' });
    const platform = await e.renderWAV({ reverb: 'platform' });
    const auto = await e.renderWAV();
    let diff = 0;
    let autoDiff = 0;
    let peak = 0;
    let tail = 0;
    const songEnd = Math.round(M.makeTimeline(p, { maxSeconds: 300 }).duration * A.RENDER_RATE);
    for (let c = 0; c < 2; c++) {
      const a = own.channels[c];
      const b = platform.channels[c];
      for (let i = 0; i < a.length; i++) {
        diff = Math.max(diff, Math.abs(a[i] - b[i]));
        autoDiff = Math.max(autoDiff, Math.abs(auto.channels[c][i] - b[i]));
        peak = Math.max(peak, Math.abs(b[i]));
        if (i > songEnd + 0.5 * A.RENDER_RATE) tail = Math.max(tail, Math.abs(b[i]));
      }
    }
    return { plan, diff, autoDiff, peak, tail, lengths: [own.channels[0].length, platform.channels[0].length] };
  });
  assert.ok(r.plan.gain > 0, `the convolver's gain was read (${r.plan.gain})`);
  assert.ok(r.plan.error < 1e-5, `the convolver's response is the impulse times its gain (off by ${r.plan.error})`);
  assert.equal(r.lengths[0], r.lengths[1]);
  assert.ok(r.peak > 0.05, `the mix is not silent (${r.peak})`);
  assert.ok(r.tail > 1e-4, `the reverb and echo ring on after the song (${r.tail})`);
  assert.ok(r.diff < 1e-6, `own reverb against the platform's: largest difference ${r.diff}`);
  assert.ok(r.autoDiff < 1e-6, `the default against the platform's: largest difference ${r.autoDiff}`);
});
