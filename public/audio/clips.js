// Audio clips on the song's time line: where they end and how one is played.
// Clips bypass the channel strips and go straight into the master gain.
import { inRange } from '../model.js';

export function findSample(project, id) {
  const s = (project.samples || []).find((x) => x && x.id === id);
  return s && s.channels && s.channels[0] && s.channels[0].length ? s : null;
}

// Song seconds at which the last clip that will sound ends (0 without any).
export function clipsEnd(project) {
  let end = 0;
  const bpm = inRange(project.bpm, 'bpm');
  for (const clip of project.clips || []) {
    if (!clip || clip.mute) continue;
    const sample = findSample(project, clip.sampleId);
    if (!sample) continue;
    end = Math.max(end, (inRange(clip.beat, 'clipBeat') * 60) / bpm + sample.channels[0].length / sample.rate);
  }
  return end;
}

// Starts one clip's source so that song time `start` (seconds, may be
// negative when the pass began inside the clip) falls at audio time `passStart`.
export function startClip(ctx, destination, buffer, clip, passStart, start) {
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const gain = ctx.createGain();
  gain.gain.value = inRange(clip.gain, 'gain');
  const pan = ctx.createStereoPanner();
  pan.pan.value = inRange(clip.pan, 'pan');
  source.connect(gain);
  gain.connect(pan);
  pan.connect(destination);
  source.start(passStart + Math.max(0, start), Math.max(0, -start));
  source.onended = () => {
    source.disconnect();
    gain.disconnect();
    pan.disconnect();
  };
  return source;
}
