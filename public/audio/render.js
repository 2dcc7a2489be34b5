// Offline mix-down of the whole song to stereo PCM for WAV export. A separate
// engine on an OfflineAudioContext schedules every row at once (bounded by
// the 300 s limit) and the platform renders it faster than real time.
import { makeTimeline } from '../model.js';
import { clipsEnd } from './clips.js';

export const RENDER_RATE = 44100;
export const RENDER_LIMIT_SECONDS = 300;
const TAIL_SECONDS = 2; // room for releases, echo and reverb after the last row
const LEAD_IN = 0.01;

export async function renderWAV(engine) {
  const project = engine.getProject();
  const timeline = makeTimeline(project, { maxSeconds: RENDER_LIMIT_SECONDS });
  const seconds = Math.max(timeline.duration, clipsEnd(project));
  if (seconds > RENDER_LIMIT_SECONDS) throw new Error('WAV-viennin raja on 5 minuuttia tässä versiossa.');
  const ctx = new OfflineAudioContext(2, Math.ceil((seconds + TAIL_SECONDS) * RENDER_RATE), RENDER_RATE);
  const offline = new engine.constructor(() => project);
  offline.ctx = ctx;
  offline.buildGraph();
  offline.startedAt = LEAD_IN;
  for (const e of timeline.events) offline.scheduleEvent(e, e.t + LEAD_IN);
  offline.scheduleClips(0);
  // Notes without a length end with the song, so their release is in the tail.
  for (const v of offline.voices) offline.release(v, seconds + LEAD_IN);
  const rendered = await ctx.startRendering();
  return { channels: [rendered.getChannelData(0), rendered.getChannelData(1)], rate: RENDER_RATE };
}
