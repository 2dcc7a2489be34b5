// Offline mix-down of the whole song to stereo PCM for WAV export: a separate
// engine on an OfflineAudioContext plays the timeline, and the platform
// renders it faster than real time.
import { makeTimeline } from '../model.js';
import { clipsEnd } from './clips.js';

export const RENDER_RATE = 44100;
export const RENDER_LIMIT_SECONDS = 300;
const TAIL_SECONDS = 2; // room for releases, echo and reverb after the last row
const LEAD_IN = 0.01;
// Rows are handed to the offline context a window at a time, at suspension
// points of the render. Every node connected to the graph costs render time
// on every quantum even before its source starts, so creating all of a dense
// song's voices up front makes the render several times slower. The result
// is the same either way: each row is scheduled at least MARGIN before its
// time, far more than the one render quantum a suspension may land late.
const WINDOW = 1;
const MARGIN = 0.1;

export async function renderWAV(engine) {
  const project = engine.getProject();
  const timeline = makeTimeline(project, { maxSeconds: RENDER_LIMIT_SECONDS });
  const seconds = Math.max(timeline.duration, clipsEnd(project));
  if (seconds > RENDER_LIMIT_SECONDS) throw new Error('WAV-viennin raja on 5 minuuttia tässä versiossa.');
  const ctx = new OfflineAudioContext(2, Math.ceil((seconds + TAIL_SECONDS) * RENDER_RATE), RENDER_RATE);
  const offline = new engine.constructor(() => project, null, null, { context: ctx });
  offline.buildGraph();
  offline.startedAt = LEAD_IN;
  offline.scheduleClips(0);

  const events = timeline.events;
  let next = 0;
  let done = false;
  const scheduleUntil = (limit) => {
    while (next < events.length && events[next].t + LEAD_IN < limit) {
      const e = events[next++];
      // The timeline's own cells, as built: an export is one consistent snapshot.
      offline.scheduleEvent(e, e.t + LEAD_IN);
    }
    if (next === events.length && !done) {
      done = true;
      // Notes without a length end with the song, so their release is in the tail.
      for (const v of offline.voices) offline.release(v, seconds + LEAD_IN);
    }
  };
  scheduleUntil(WINDOW + MARGIN);
  let failure = null;
  for (let k = 1; !done && k * WINDOW < timeline.duration + LEAD_IN; k++) {
    ctx.suspend(k * WINDOW).then(() => {
      try {
        if (!failure) scheduleUntil((k + 1) * WINDOW + MARGIN);
      } catch (err) {
        failure = err;
      } finally {
        ctx.resume();
      }
    });
  }
  const rendered = await ctx.startRendering();
  if (failure) throw failure;
  return { channels: [rendered.getChannelData(0), rendered.getChannelData(1)], rate: RENDER_RATE };
}

