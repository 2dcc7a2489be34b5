// A MIDI device flooding its port in Chromium: 10 000 messages a second
// (note-ons and note-offs in turn) for a few seconds, with note recording on,
// once while the song plays (notes into the playing row) and once while
// stopped (notes at the cursor). A worker sends the messages, one task each,
// at the device's pace whatever the page is doing, as a port's events
// arrive. Printed: the page's longest task (the Long Tasks API reports those
// of 50 ms and more), how late a 10 ms timer and the animation frames ran,
// and how many changes the project took (commits and the lengths of
// released notes; one commit a batch), and how long the page's main thread
// was busy (its tasks and, of those, scripts; through the devtools protocol,
// per second of the stretch). The comparison points, in the same run: the
// same stretch without MIDI, and the same flood with no input chosen (what
// delivering the messages costs before the page's handler sees them).
import { launch } from '../tests/browser/harness.js';
import { installFakeMIDI } from '../tests/browser/fake-midi.js';

const RATE = 10000;
const SECONDS = 3;

const s = await launch({ initScript: installFakeMIDI });
try {
  const page = await s.open('/');
  await page.click('#connectMIDI');
  await page.waitForFunction(() => document.getElementById('midiInput').options.length > 1);
  await page.evaluate(async () => {
    const M = await import('/model.js');
    const shell = await import('/app/shell.js');
    const p = M.emptyProject();
    M.resizePattern(p.patterns[0], 64, p.channels.length);
    Lumivaro.replaceProject(p);
    shell.setEditMode(true, false);
    document.getElementById('midiRecord').checked = true;
    const select = document.getElementById('midiInput');
    select.value = 'in-1';
    select.dispatchEvent(new Event('change'));
    // The audio context and its graph exist before the flood, as after any
    // first sound: their start-up is not the flood's cost.
    await Lumivaro.engine.preview(60, 1, 0, 0.05);

    // The measurement: `rate` messages a second (none for the comparison)
    // for `seconds`, and the page's timers, frames and long tasks meanwhile.
    window.flood = async (rate, seconds) => {
      const { state } = shell;
      const editsBefore = state.edits;
      const longTasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) longTasks.push(e.duration);
      });
      observer.observe({ type: 'longtask' });
      const timerLate = [];
      let last = performance.now();
      const timer = setInterval(() => {
        const now = performance.now();
        timerLate.push(now - last - 10);
        last = now;
      }, 10);
      const frameGaps = [];
      let running = true;
      let lastFrame = performance.now();
      const frame = (now) => {
        frameGaps.push(now - lastFrame);
        lastFrame = now;
        if (running) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);

      let received = 0;
      if (rate > 0) {
        const source = `
          onmessage = ({ data: { rate, seconds } }) => {
            const total = rate * seconds;
            const start = performance.now();
            let sent = 0;
            const tick = () => {
              const due = Math.min(total, Math.floor(((performance.now() - start) / 1000) * rate));
              for (; sent < due; sent++) {
                const note = 36 + ((sent >> 1) % 48);
                postMessage(sent % 2 === 0 ? [0x90, note, 100] : [0x80, note, 0]);
              }
              if (sent < total) setTimeout(tick, 2);
              else postMessage('end');
            };
            tick();
          };`;
        const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        const worker = new Worker(url);
        await new Promise((resolve) => {
          worker.onmessage = ({ data }) => {
            if (data === 'end') {
              resolve();
              return;
            }
            received++;
            fakeMIDI.play('in-1', data);
          };
          worker.postMessage({ rate, seconds });
        });
        worker.terminate();
        URL.revokeObjectURL(url);
        // The last batch and the frames after it.
        await new Promise((r) => setTimeout(r, 300));
      } else {
        await new Promise((r) => setTimeout(r, seconds * 1000 + 300));
      }
      running = false;
      clearInterval(timer);
      observer.disconnect();
      const stats = (list) => {
        const sorted = list.slice().sort((a, b) => a - b);
        return { max: sorted.at(-1) || 0, p99: sorted[Math.floor(sorted.length * 0.99)] || 0 };
      };
      return {
        received,
        longest: longTasks.length ? Math.max(...longTasks) : 0,
        longTasks: longTasks.length,
        timer: stats(timerLate),
        frames: stats(frameGaps),
        edits: state.edits - editsBefore,
      };
    };
  });

  const cdp = await s.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const busyNow = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name).value * 1000;
    return { task: get('TaskDuration'), script: get('ScriptDuration') };
  };
  const chooseInput = (id) => page.evaluate((value) => {
    const select = document.getElementById('midiInput');
    select.value = value;
    select.dispatchEvent(new Event('change'));
  }, id);

  // The handler's own cost, apart from delivery: a burst of `notes` notes
  // pressed and let go within one task (as a port delivers what piled up
  // while the page was busy), and the time until the batch is in the project.
  const burst = (notes) => page.evaluate(async (n) => {
    const { state } = await import('/app/shell.js');
    const edits = state.edits;
    const t0 = performance.now();
    for (let k = 0; k < n; k++) {
      fakeMIDI.play('in-1', [0x90, 36 + (k % 48), 100], t0);
      fakeMIDI.play('in-1', [0x80, 36 + (k % 48), 0], t0 + 1);
    }
    const t1 = performance.now();
    while (state.edits === edits) await new Promise((r) => setTimeout(r, 0));
    return { deliver: t1 - t0, handled: performance.now() - t1 };
  }, notes);

  const ms = (x) => `${x.toFixed(1).padStart(7)} ms`;
  const line = (label, r) => console.log(
    `  ${label.padEnd(25)} longest task ${r.longTasks ? ms(r.longest) : '   < 50 ms'} (${String(r.longTasks).padStart(3)} of 50 ms+)`
    + `  timer late max ${ms(r.timer.max)} p99 ${ms(r.timer.p99)}  frame gap max ${ms(r.frames.max)}`
    + `  busy ${r.busy.task.toFixed(0).padStart(4)} ms/s (scripts ${r.busy.script.toFixed(0).padStart(4)})`
    + (r.received ? `  ${r.received} messages, ${r.edits} changes to the project` : ''),
  );
  const run = async (rate) => {
    const before = await busyNow();
    const t0 = performance.now();
    const r = await page.evaluate(([r, sec]) => window.flood(r, sec), [rate, SECONDS]);
    const after = await busyNow();
    const seconds = (performance.now() - t0) / 1000;
    r.busy = { task: (after.task - before.task) / seconds, script: (after.script - before.script) / seconds };
    return r;
  };
  const unheard = async (rate) => {
    await chooseInput('');
    const r = await run(rate);
    await chooseInput('in-1');
    return r;
  };

  console.log(`MIDI input flood of ${RATE} messages/s for ${SECONDS} s with note recording on (comparison: the same stretch without MIDI):`);
  line('stopped, no MIDI', await run(0));
  line('stopped, flood', await run(RATE));
  line('stopped, flood, no input', await unheard(RATE));
  const burstLine = (label, r) => console.log(`  ${label.padEnd(25)} handed over in ${ms(r.deliver)}, in the project after ${ms(r.handled)}`);
  burstLine('stopped, 5000-note burst', await burst(5000));

  await page.selectOption('#playMode', 'pattern');
  await page.evaluate(() => { document.getElementById('loop').checked = true; });
  await page.click('#play');
  await page.waitForFunction(() => Lumivaro.engine.running && Lumivaro.engine.currentPosition);
  line('playing, no MIDI', await run(0));
  line('playing, flood', await run(RATE));
  line('playing, flood, no input', await unheard(RATE));
  burstLine('playing, 5000-note burst', await burst(5000));
  await page.click('#stop');
} finally {
  await s.close();
}
