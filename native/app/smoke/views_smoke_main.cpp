// lumivaro-smoke-views: the host exactly as shipped, plus one script that
// does the views' work inside the real web view, the way the page's own
// controls do it, and reports each step as a "SMOKE {json}" line:
//
//   click       the test is to click here with the pointer (see playback)
//   mixdown     the demo song exported as WAV, FLAC and Ogg Vorbis through
//               the page's export (the files land in the downloads folder)
//   playback    live playback for a few seconds: clock, position, level,
//               rows the scheduler had to drop
//   rest        the audio context resting after Stop, and playing again
//   module      a MOD written by the page's MOD export, opened through the
//               page's open path and played in the original player (the
//               worker running libopenmpt's WebAssembly build)
//   recording   a take from the web engine's mock microphone
//   transcription  a generated chord through the polyphonic method (the
//               WebAssembly back end of the runtime)
//   drag        the test is to drag with the pointer from (x0, y0) to (x1, y1)
//   pianoDrag   a note moved in the piano roll's move mode by that drag
//   done        the last line
//
// Unlike the product, this build turns on the web engine's mock capture
// devices: the test display has no sound card to record from. The host test
// (tests/host/views.test.js) reads the lines and the downloaded WAV, and
// makes the click and the drag.

#include "smoke_report.h"

namespace {

constexpr const char* kViewsScript = R"JS((async () => {
  // `$`, `text`, `load`, `step` and `pageReady` come from the smoke prelude.
  const app = await pageReady();
  const S = await load('/app/shell.js');
  const F = await load('/app/files.js');
  const M = await load('/model.js');
  // The highest master level over `ms` milliseconds.
  const levels = new Float32Array(1024);
  const meterPeak = async (ms) => {
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      peak = Math.max(peak, app.engine.meterLevel(levels));
      await sleep(50);
    }
    return peak;
  };

  await step('mixdown', async () => {
    const statuses = {};
    for (const kind of ['wav', 'flac', 'ogg']) {
      $('exportType').value = kind;
      await F.exportProject();
      statuses[kind] = text('status');
    }
    return { title: app.project.title, status: text('status'), statuses };
  });

  await step('playback', async () => {
    // This engine starts a live audio context only from a real user gesture
    // (a script's click() is none): the test clicks the play button with the
    // X server's pointer at the place reported here.
    const box = $('play').getBoundingClientRect();
    await report('click', { target: 'play', x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
    await until('playback to start', () => app.engine.running, 30000);
    const clockFrom = app.engine.currentTime;
    const wallFrom = performance.now();
    const peak = await meterPeak(3000);
    const result = {
      running: app.engine.running,
      clock: app.engine.currentTime - clockFrom,
      wall: (performance.now() - wallFrom) / 1000,
      position: text('position'),
      underruns: app.engine.underruns,
      peak,
      diagnostics: app.engine.diagnostics(),
    };
    $('stop').click();
    result.stopped = !app.engine.running;
    return result;
  });

  await step('rest', async () => {
    // After Stop the context rests once the output has been silent for a
    // few seconds; the next play (a script's click: no user gesture) wakes
    // it and the clock runs with the wall clock again.
    const ctx = app.engine.ctx;
    const stoppedAt = performance.now();
    await until('the context to rest', () => ctx.state === 'suspended', 30000, 50);
    const restedAfter = (performance.now() - stoppedAt) / 1000;
    const frozen = ctx.currentTime;
    await sleep(500);
    const movedAtRest = ctx.currentTime - frozen;
    $('play').click();
    await until('playback to start again', () => app.engine.running, 10000);
    const clockFrom = app.engine.currentTime;
    const wallFrom = performance.now();
    const peak = await meterPeak(2000);
    const result = {
      restedAfter,
      movedAtRest,
      state: ctx.state,
      clock: app.engine.currentTime - clockFrom,
      wall: (performance.now() - wallFrom) / 1000,
      peak,
      underruns: app.engine.underruns,
    };
    $('stop').click();
    return result;
  });

  await step('module', async () => {
    // The page's MOD export of the demo, opened as a file is opened.
    const bytes = await F.prepareMOD();
    await F.openFile(new File([bytes], 'savutesti.mod'));
    const opened = { title: app.project.title, source: app.project.source && app.project.source.name,
                     patterns: app.project.patterns.length, status: text('status') };
    const editorSeconds = M.makeTimeline(app.project, { maxSeconds: 300 }).duration;
    S.switchView('recording');
    $('playOriginal').click();
    const progress = await until('the original player', () => {
      const shown = text('originalProgress') || '';
      return /^(Toistetaan|Keskeytetty)/.test(shown) || $('status').classList.contains('error') ? shown : null;
    }, 60000).catch((error) => `${failure(error)}: ${text('originalProgress')} / ${text('status')}`);
    const peak = await meterPeak(1500);
    $('stopOriginal').click();
    return { opened, editorSeconds, progress, peak, status: text('status') };
  });

  await step('recording', async () => {
    $('findInputs').click();
    const before = text('status');
    await until('the input list', () => text('status') !== before, 15000);
    const inputs = Array.from($('audioInput').options, (o) => o.textContent);
    const samplesBefore = app.project.samples.length;
    $('recordAudio').click();
    await until('the take to start', () => app.recorder.recording, 10000);
    await sleep(1500);
    $('recordAudio').click();
    await until('the take to be added', () => app.project.samples.length > samplesBefore, 10000);
    const take = app.project.samples.at(-1);
    let peak = 0;
    for (const v of take.channels[0]) peak = Math.max(peak, Math.abs(v));
    return { inputs, status: text('status'), name: take.name, rate: take.rate, channels: take.channels.length,
             takeSeconds: take.channels[0].length / take.rate, peak, clips: app.project.clips.length };
  });

  await step('transcription', async () => {
    // C major triad from 0.5 s to 2.5 s, as the view would get it from a take.
    const rate = 22050;
    const pcm = new Float32Array(rate * 3);
    for (const hz of [261.63, 329.63, 392]) {
      for (let i = rate / 2; i < rate * 2.5; i++) {
        pcm[i] += 0.2 * Math.sin((2 * Math.PI * hz * i) / rate) + 0.05 * Math.sin((4 * Math.PI * hz * i) / rate);
      }
    }
    const p = M.emptyProject();
    p.samples = [{ id: 'chord', name: 'Sointu', rate, channels: [pcm] }];
    app.replaceProject(p);
    app.switchView('notation');
    $('transcribeSample').value = 'chord';
    $('transcribeMode').value = 'poly';
    $('transcribeMode').dispatchEvent(new Event('change'));
    await app.analyzeAudio();
    await until('the transcription', () => $('cancelTranscribe').disabled, 180000);
    return { shown: text('transcribeStatus'), status: text('status'),
             notes: app.project.transcription.map((n) => [n.midi, Math.round(n.start * 100) / 100]) };
  });

  await step('pianoDrag', async () => {
    // A note at row 2 on C-5, moved by the X server's pointer to row 6 on
    // E-5: the window's own pointer events, capture and hit testing.
    const p = M.emptyProject();
    p.patterns[0].cells[2][0] = { n: 72, i: 1, v: 40, d: 2 };
    app.replaceProject(p);
    S.setEditMode(true, false);
    app.switchView('piano');
    S.state.ci = 0;
    const scroller = $('pianoScroller');
    scroller.scrollLeft = 0;
    scroller.scrollTop = (84 - 76) * 16;
    $('pianoMove').click();
    await sleep(200);
    const box = $('pianoCanvas').getBoundingClientRect();
    const at = (row, note) => [Math.round(box.x + 60 + row * 24 + 6), Math.round(box.y + (84 - note) * 16 - scroller.scrollTop + 8)];
    const steps = S.state.undo.length;
    const [x0, y0] = at(2, 72);
    const [x1, y1] = at(6, 76);
    let released = false;
    $('pianoCanvas').addEventListener('pointerup', () => { released = true; }, { once: true });
    await report('drag', { x0, y0, x1, y1 });
    await until('the drag to end', () => released, 60000);
    await sleep(100);
    const cells = app.project.patterns[0].cells.slice(0, 8).map((row) => row[0]);
    return { cells, steps: S.state.undo.length - steps };
  });

  await report('done', {});
})();
)JS";

}  // namespace

int main() { return lumivaro::app::run_smoke(kViewsScript, true); }
