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
//   BENCH {"kind":"poly","phase":...}         with LUMIVARO_BENCH_POLY=<seconds>:
//                                             the polyphonic transcription of
//                                             that much generated piano-like
//                                             chords, the packages' own path
//                                             ("stock"), the page's in a worker
//                                             started for it ("page") and in
//                                             one made ready ahead ("ready"),
//                                             each run marked "begin" and "end"
//   BENCH {"kind":"frames",...}               with LUMIVARO_BENCH_FRAMES=<ms>:
//                                             when the window was mapped, and
//                                             every change of what its pixels
//                                             show over the first <ms> after that
//                                             (read every 4 ms: the watch costs
//                                             the window's main loop a little)
//
// LUMIVARO_BENCH_SCRIPT=<file> adds the file's text as one more page script:
// bench/long-tasks.bench.mjs runs its page-side actions in the window so,
// reporting through `bench_report` like the rest.
//
// bench/window.bench.mjs, bench/window-cpu.bench.mjs and
// bench/window-first-frame.bench.mjs start it under Xvfb, read these lines
// and end it.

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
  const polySeconds = await host.invoke('bench_wants_poly', {});
  if (polySeconds) {
    // Chords of three tones with overtones and a decay, a new one every half
    // second, at the model's rate; the same samples for both paths.
    const rate = 22050;
    const pcm = new Float32Array(Math.round(polySeconds * rate));
    const roots = [48, 53, 55, 57, 50, 52];
    for (let c = 0; c * rate / 2 < pcm.length; c++) {
      const at = (c * rate) / 2;
      for (const step of [0, 4, 7]) {
        const hz = 440 * 2 ** ((roots[c % roots.length] + step + 12 * (c % 2) - 69) / 12);
        for (let i = 0; i < rate / 2 && at + i < pcm.length; i++) {
          const env = Math.exp(-3 * i / rate) * 0.12;
          pcm[at + i] += env * (Math.sin(2 * Math.PI * hz * i / rate) + 0.4 * Math.sin(4 * Math.PI * hz * i / rate) + 0.2 * Math.sin(6 * Math.PI * hz * i / rate));
        }
      }
    }
    // A worker started for the request, or (`ready`) one that the notation
    // view made ready ahead, as the page keeps one: timed from the request.
    const started = (warm) => new Promise((resolve) => {
      const worker = new Worker('/transcribe-worker.js', { type: 'module' });
      if (!warm) return resolve(worker);
      worker.onmessage = (e) => {
        if (e.data.type === 'ready') resolve(worker);
      };
      worker.postMessage({ type: 'warm' });
    });
    const run = (worker, stock, samples) => new Promise((resolve) => {
      const copy = samples.slice();
      const t0 = performance.now();
      worker.onmessage = (e) => {
        if (e.data.type === 'progress') return;
        worker.terminate();
        resolve({ ms: performance.now() - t0, type: e.data.type, message: e.data.message, notes: e.data.notes });
      };
      worker.postMessage({ mode: 'poly', pcm: copy.buffer, rate, stock }, [copy.buffer]);
    });
    const pause = () => new Promise((r) => setTimeout(r, 300));
    await run(await started(false), true, pcm.subarray(0, 3 * rate)); // the files into the cache
    const results = {};
    for (const [name, stock, warm] of [['stock', true, false], ['page', false, false], ['ready', false, true]]) {
      const worker = await started(warm);
      await report('poly', { phase: 'begin', name });
      await pause();
      const r = await run(worker, stock, pcm);
      await report('poly', { phase: 'end', name, ms: r.ms, type: r.type, message: r.message, notes: r.notes ? r.notes.length : 0 });
      results[name] = r.notes ? JSON.stringify(r.notes) : null;
      await pause();
    }
    // Whether this engine runs the runtime's SIMD build of its WebAssembly.
    const { tf } = await import(new URL('/vendor/basic-pitch/basic-pitch.js', location.href).href);
    const simd = await tf.env().getAsync('WASM_HAS_SIMD_SUPPORT');
    await report('poly', {
      phase: 'done', seconds: polySeconds, simd,
      same: results.stock !== null && results.stock === results.page && results.stock === results.ready,
    });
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

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Watches what the window shows on the screen from the moment it is mapped:
// nine points of its client area (a 3 × 3 grid) read back from the X server
// every 4 ms on the window's own main loop, so every frame it draws is seen
// between two of its draws. Each change of the nine colours is kept with its
// time after the map; the list is printed when `watch_ms` have passed.
struct FrameWatch {
  double watch_ms = 0;
  double mapped_at = 0;  // epoch ms; 0 before the map
  std::string last;
  std::vector<std::pair<double, std::string>> changes;
};

// Three one-pixel rows read back (three round trips to the X server), nine
// points taken from them.
std::string sample_points(GdkWindow* window) {
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  std::string colours;
  for (const int fy : {1, 3, 5}) {
    GdkPixbuf* line = gdk_pixbuf_get_from_window(window, 0, height * fy / 6, width, 1);
    for (const int fx : {1, 3, 5}) {
      std::array<char, 8> hex{};
      if (line != nullptr) {
        const guchar* p = gdk_pixbuf_get_pixels(line) + (width * fx / 6) * gdk_pixbuf_get_n_channels(line);
        std::snprintf(hex.data(), hex.size(), "#%02x%02x%02x", p[0], p[1], p[2]);
      } else {
        std::snprintf(hex.data(), hex.size(), "none");
      }
      if (!colours.empty()) colours += ',';
      colours += '"';
      colours += hex.data();
      colours += '"';
    }
    if (line != nullptr) g_object_unref(line);
  }
  return colours;
}

gboolean watch_frames(gpointer data) {
  auto* watch = static_cast<FrameWatch*>(data);
  GtkWindow* window = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) window = GTK_WINDOW(l->data);
  }
  g_list_free(tops);
  GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return G_SOURCE_CONTINUE;
  const double now = epoch_ms();
  if (watch->mapped_at == 0) watch->mapped_at = now;
  std::string colours = sample_points(gdk);
  if (colours != watch->last) {
    watch->changes.emplace_back(now - watch->mapped_at, colours);
    watch->last = std::move(colours);
  }
  if (now - watch->mapped_at < watch->watch_ms) return G_SOURCE_CONTINUE;
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(1);
  out << "BENCH {\"kind\":\"frames\",\"mappedEpochMs\":" << watch->mapped_at << ",\"changes\":[";
  for (std::size_t k = 0; k < watch->changes.size(); k++) {
    out << (k ? "," : "") << "{\"ms\":" << watch->changes[k].first << ",\"colours\":[" << watch->changes[k].second << "]}";
  }
  out << "]}";
  std::cout << out.str() << std::endl;
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  const auto started = std::chrono::system_clock::now().time_since_epoch();
  std::cout << "BENCH {\"kind\":\"process\",\"epochMs\":"
            << std::chrono::duration<double, std::milli>(started).count() << "}" << std::endl;
  // Attached before the host starts GTK; it first runs inside the window's
  // main loop.
  static FrameWatch frames;
  if (const char* ms = std::getenv("LUMIVARO_BENCH_FRAMES")) {
    frames.watch_ms = std::strtod(ms, nullptr);
    g_timeout_add(4, watch_frames, &frames);
  }
  lumivaro::app::HostExtras extras;
  extras.page_scripts = {kBenchScript};
  if (const char* file = std::getenv("LUMIVARO_BENCH_SCRIPT")) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << file << std::endl;
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    extras.page_scripts.push_back(text.str());
  }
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
      // Seconds of audio for the transcription benchmark; false without it.
      if (name == "bench_wants_poly") {
        const char* seconds = std::getenv("LUMIVARO_BENCH_POLY");
        const double value = seconds ? std::strtod(seconds, nullptr) : 0.0;
        return value > 0 ? std::to_string(value) : "false";
      }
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
