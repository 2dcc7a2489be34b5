// lumivaro-bench-window: the host exactly as shipped, plus one script that
// times the page inside the real web view and writes its figures to standard
// output, one line per report:
//
//   BENCH {"kind":"process","epochMs":...}   when main() began
//   BENCH {"kind":"start",...}                navigation, first paint and
//                                             lumivaroReady on the page clock
//   BENCH {"kind":"plain",...}                the same for a plain file named by
//                                             LUMIVARO_BENCH_PAGE instead of the page
//   BENCH {"kind":"render",...}               demo mix-down (as exported and
//                                             through the platform convolver)
//                                             beside a bare offline render
//   BENCH {"kind":"cpu","phase":...}          with LUMIVARO_BENCH_CPU=<seconds>:
//                                             "idle" (with where to click play),
//                                             "playing" once the demo plays,
//                                             "stopped" after <seconds> of play
//
// bench/window.bench.mjs and bench/window-cpu.bench.mjs start it under Xvfb,
// read these lines and end it.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "startup.h"

namespace {

constexpr const char* kBenchScript = R"JS((async () => {
  const host = window.__LUMIVARO_HOST__;
  const report = (kind, data) => host.invoke('bench_report', Object.assign({ kind }, data));
  if (location.pathname !== '/index.html') {
    // The comparison page: a plain file opened the same way, whose load
    // shows what any navigation costs in a freshly started window.
    if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
    await new Promise((r) => setTimeout(r, 0));
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
    await report('plain', { timeOrigin: performance.timeOrigin, loaded: nav.loadEventEnd ?? null, paint });
    return;
  }
  try {
    const deadline = Date.now() + 30000;
    while (!window.lumivaroReady && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
    await window.lumivaroReady;
    // One frame after ready, so a paint entry for the first frame exists.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
    const ready = performance.getEntriesByName('lumivaro-ready')[0];
    const started = performance.getEntriesByName('lumivaro-start')[0];
    const scripts = performance.getEntriesByType('resource').filter((e) => /\.js$/.test(new URL(e.name).pathname));
    await report('start', {
      timeOrigin: performance.timeOrigin,
      ready: ready ? ready.startTime : null,
      domContentLoaded: nav.domContentLoadedEventEnd ?? null,
      responseEnd: nav.responseEnd ?? null,
      domInteractive: nav.domInteractive ?? null,
      started: started ? started.startTime : null,
      paint,
      modules: scripts.length,
      lastModuleEnd: Math.max(0, ...scripts.map((e) => e.responseEnd)),
    });
  } catch (error) {
    await report('start', { error: String((error && error.message) || error) });
  }
  const playSeconds = await host.invoke('bench_wants_cpu', {});
  if (playSeconds) {
    // The processor's use is read from outside; the page only marks the
    // phases. A live audio context starts only from a real click, which the
    // benchmark gives at the place reported here.
    const $ = (id) => document.getElementById(id);
    const engine = window.Lumivaro.engine;
    const box = $('play').getBoundingClientRect();
    await report('cpu', { phase: 'idle', x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) });
    while (!engine.running) await new Promise((r) => setTimeout(r, 20));
    await report('cpu', { phase: 'playing' });
    await new Promise((r) => setTimeout(r, playSeconds * 1000));
    $('stop').click();
    await report('cpu', { phase: 'stopped', running: engine.running });
    return;
  }
  // The mix-down of a long song as the export makes it (the file included,
  // without the save dialog), timed with a heartbeat on the page thread: the
  // engine has no long-task observer. Memory is read from outside between
  // the start and end reports.
  const mixSeconds = await host.invoke('bench_wants_mixdown', {});
  if (mixSeconds) {
    try {
      const A = await import(new URL('/audio.js', location.href).href);
      const M = await import(new URL('/model.js', location.href).href);
      const p = M.demoProject();
      const pass = M.makeTimeline(p).duration;
      const passes = Math.floor(mixSeconds / pass);
      p.order = Array.from({ length: passes }, (_, k) => p.order[k % p.order.length]);
      p.bpm *= (passes * pass) / mixSeconds;
      const seconds = M.makeTimeline(p, { maxSeconds: 300 }).duration;
      const plan = await A.reverbPlan(A.RENDER_RATE);
      for (const kind of ['wav', 'flac']) {
        let stall = 0;
        let last = performance.now();
        let beating = true;
        const beat = () => {
          const now = performance.now();
          stall = Math.max(stall, now - last);
          last = now;
          if (beating) setTimeout(beat, 5);
        };
        await report('mixdown', { phase: 'start', format: kind });
        setTimeout(beat, 5);
        const t0 = performance.now();
        const bytes = await new A.AudioEngine(() => p).renderFile(kind);
        const ms = performance.now() - t0;
        beating = false;
        await report('mixdown', { phase: 'end', format: kind, seconds, ms, stall, bytes: bytes.length, own: plan.own });
      }
    } catch (error) {
      await report('mixdown', { phase: 'end', error: String((error && error.message) || error) });
    }
    return;
  }
  if (!(await host.invoke('bench_wants_render', {}))) return;
  try {
    const A = await import(new URL('/audio.js', location.href).href);
    const M = await import(new URL('/model.js', location.href).href);
    const song = (empty) => {
      const p = M.demoProject();
      if (empty) p.patterns[0].cells = p.patterns[0].cells.map((row) => row.map(() => null));
      return p;
    };
    const time = async (fn) => {
      const t0 = performance.now();
      await fn();
      return performance.now() - t0;
    };
    // The first export of a session also reads the platform convolver once.
    const planMs = await time(() => A.reverbPlan(A.RENDER_RATE));
    const plan = await A.reverbPlan(A.RENDER_RATE);
    const runs = { demo: [], platform: [], empty: [], bare: [] };
    let frames = 0;
    let diff = 0;
    for (let k = 0; k < 5; k++) {
      const demo = song(false);
      let ours = null;
      let theirs = null;
      runs.demo.push(await time(async () => { ours = await new A.AudioEngine(() => demo).renderWAV(); }));
      runs.platform.push(await time(async () => { theirs = await new A.AudioEngine(() => demo).renderWAV({ reverb: 'platform' }); }));
      frames = ours.channels[0].length;
      for (let c = 0; c < 2; c++) for (let i = 0; i < frames; i++) diff = Math.max(diff, Math.abs(ours.channels[c][i] - theirs.channels[c][i]));
      const empty = song(true);
      runs.empty.push(await time(() => new A.AudioEngine(() => empty).renderWAV()));
      runs.bare.push(await time(() => new OfflineAudioContext(2, frames, A.RENDER_RATE).startRendering()));
    }
    await report('render', { seconds: frames / A.RENDER_RATE, runs, plan, planMs, diff });
  } catch (error) {
    await report('render', { error: String((error && error.message) || error) });
  }
})();
)JS";

}  // namespace

int main() {
  const auto started = std::chrono::system_clock::now().time_since_epoch();
  std::cout << "BENCH {\"kind\":\"process\",\"epochMs\":"
            << std::chrono::duration<double, std::milli>(started).count() << "}" << std::endl;
  lumivaro::app::HostExtras extras;
  extras.page_scripts = {kBenchScript};
  // The comparison runs open a plain file instead of the product's page.
  if (const char* page = std::getenv("LUMIVARO_BENCH_PAGE")) extras.start_page = page;
  extras.wrap_commands = [](lumivaro::shell::CommandHandler product) -> lumivaro::shell::CommandHandler {
    return [product](std::string_view name, std::string_view args) -> std::optional<std::string> {
      if (name == "bench_report") {
        std::cout << "BENCH " << args << std::endl;
        return "true";
      }
      // Only the first start of a series renders; the others time start-up alone.
      if (name == "bench_wants_render") return std::getenv("LUMIVARO_BENCH_RENDER") ? "true" : "false";
      // Seconds of song for the mix-down benchmark; false without it.
      if (name == "bench_wants_mixdown") {
        const char* seconds = std::getenv("LUMIVARO_BENCH_MIXDOWN");
        const double value = seconds ? std::strtod(seconds, nullptr) : 0.0;
        return value > 0 ? std::to_string(value) : "false";
      }
      // Seconds of play for the processor benchmark; 0 (false) without it.
      if (name == "bench_wants_cpu") {
        const char* seconds = std::getenv("LUMIVARO_BENCH_CPU");
        const double value = seconds ? std::strtod(seconds, nullptr) : 0.0;
        return value > 0 ? std::to_string(value) : "false";
      }
      return product(name, args);
    };
  };
  return lumivaro::app::run_host(extras);
}
