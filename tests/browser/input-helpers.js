// Page-side helpers of the recorder and studio suites, installed as
// `window.I`: offline engines at 48 kHz, buffer sources and renders that
// stop at chosen times to act on the graph. Messages to the audio thread are
// posted while a render waits, and the render goes on only after a pause,
// so the processors see them exactly at the quantum where the render stopped.
export async function installInputHelpers(page) {
  await page.evaluate(async () => {
    const A = await import('/audio.js');
    const M = await import('/model.js');
    const RATE = 48000;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    window.I = {
      A,
      M,
      RATE,
      sleep,
      context(seconds, channels = 2) {
        const ctx = new OfflineAudioContext(channels, Math.round(seconds * RATE), RATE);
        const engine = new A.AudioEngine(() => M.emptyProject(), null, null, { context: ctx });
        return { ctx, engine };
      },
      // A started buffer source playing the given channels (arrays or
      // functions of the frame index) from `at` seconds.
      source(ctx, channels, frames, at = 0) {
        const buffer = ctx.createBuffer(channels.length, frames, ctx.sampleRate);
        channels.forEach((fill, c) => {
          const data = buffer.getChannelData(c);
          for (let i = 0; i < frames; i++) data[i] = typeof fill === 'function' ? fill(i) : fill;
        });
        const node = new AudioBufferSourceNode(ctx, { buffer });
        node.start(at);
        return node;
      },
      // Renders, running each step's action at its time; `settle` gives the
      // audio thread time to handle what the actions posted.
      async render(ctx, steps = []) {
        for (const [time, action] of steps) {
          ctx.suspend(time).then(async () => {
            await action();
            await sleep(120);
            ctx.resume();
          });
        }
        await sleep(120);
        const buffer = await ctx.startRendering();
        await sleep(120);
        return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
      },
      peak(data, from = 0, to = data.length) {
        let p = 0;
        for (let i = from; i < to; i++) p = Math.max(p, Math.abs(data[i]));
        return p;
      },
      rms(data, from = 0, to = data.length) {
        let s = 0;
        for (let i = from; i < to; i++) s += data[i] * data[i];
        return Math.sqrt(s / Math.max(1, to - from));
      },
    };
  });
}
