// Page-side helpers shared by the audio suites: installed into the page as
// `window.T` by `installAudioHelpers(page)`. They build small projects and
// offline engines and read rendered audio back at given times.
export async function installAudioHelpers(page) {
  await page.evaluate(async () => {
    const A = await import('/audio.js');
    const M = await import('/model.js');
    const RATE = 44100;
    const T = {
      A,
      M,
      RATE,
      // An offline engine on its own context; `seconds` of stereo at 44.1 kHz.
      // Returns the engine with its context, its voice layer and its strips.
      offline(project, seconds = 1.5) {
        const ctx = new OfflineAudioContext(2, Math.ceil(seconds * RATE), RATE);
        let deps = null;
        let voices = null;
        const engine = new A.AudioEngine(() => project, null, null, {
          context: ctx,
          voices: (d) => { deps = d; return (voices = new A.Voices(d)); },
        });
        engine.buildGraph();
        return { engine, ctx, voices, strip: (c) => deps.strip(c) };
      },
      // A live engine whose voice layer (`o.voices`, of class
      // `options.Voices`) and strips are at hand once the first sound made
      // its context; `options.driver` makes its live clock.
      engine(project, options = {}) {
        let deps = null;
        const o = { voices: null, strip: (c) => deps.strip(c) };
        o.engine = new A.AudioEngine(() => project, options.onPosition, options.onEnd, {
          ...options,
          voices: (d) => {
            deps = d;
            return (o.voices = new (options.Voices || A.Voices)(d));
          },
        });
        return o;
      },
      sample(id, seconds, fill, rate = RATE) {
        const data = new Float32Array(Math.round(seconds * rate));
        for (let k = 0; k < data.length; k++) data[k] = fill(k, data.length);
        return { id, name: id, rate, channels: [data] };
      },
      // A project with a sample instrument in slot 13 playing the given sample.
      withSample(project, sample, extra = {}) {
        project.samples.push(sample);
        project.instruments[13] = { ...M.instrument('Näyte', 'sample'), sampleId: sample.id, ...extra };
        return 13;
      },
      // Reroutes a voice so the render shows its envelope and its source
      // separately: channel 0 = the envelope applied to a constant 1,
      // channel 1 = the source's own output (zero once it has stopped).
      probe(o, v) {
        const ctx = o.ctx;
        const merger = ctx.createChannelMerger(2);
        v.source.disconnect();
        v.amp.disconnect();
        const dc = ctx.createConstantSource();
        dc.connect(v.amp);
        dc.start(0);
        v.amp.connect(merger, 0, 0);
        v.source.connect(merger, 0, 1);
        merger.connect(ctx.destination);
        return v;
      },
      async render(o) {
        const b = await o.ctx.startRendering();
        return [b.getChannelData(0), b.getChannelData(1)];
      },
      at(data, t) {
        return data[Math.round(t * RATE)];
      },
      // A Web MIDI output stand-in that records every send with its stamp.
      fakePort() {
        return {
          sent: [],
          cleared: 0,
          send(data, stamp) { this.sent.push({ data: [...data], stamp }); },
          clear() { this.cleared = this.sent.length; },
        };
      },
      // A timeline event; `delay` is a pattern delay's x, which lengthens the row but not its ticks.
      event(cells, dt = 0.125, speed = 6, delay = 0) {
        return { t: 0, dt: dt * (1 + delay), tick: dt / speed, oi: 0, pi: 0, row: 0, cells, bpm: 120, speed };
      },
    };
    window.T = T;
  });
}
