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
      offline(project, seconds = 1.5) {
        const e = new A.AudioEngine(() => project);
        e.ctx = new OfflineAudioContext(2, Math.ceil(seconds * RATE), RATE);
        e.buildGraph();
        return e;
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
      probe(e, v) {
        const ctx = e.ctx;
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
      async render(e) {
        const b = await e.ctx.startRendering();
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
      event(cells, dt = 0.125, speed = 6) {
        return { t: 0, dt, oi: 0, pi: 0, row: 0, cells, bpm: 120, speed };
      },
    };
    window.T = T;
  });
}
