#pragma once
// The commands a smoke build adds to the product's: `smoke_report` prints
// its arguments as one "SMOKE {json}" line on standard output for the host
// test to read, `smoke_echo` answers with its arguments.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "lumivaro/shell/shell.h"
#include "startup.h"

namespace lumivaro::app {

inline shell::CommandHandler with_smoke_commands(shell::CommandHandler product) {
  return [product](std::string_view name, std::string_view args) -> std::optional<std::string> {
    if (name == "smoke_report") {
      std::cout << "SMOKE " << args << std::endl;
      return "true";
    }
    if (name == "smoke_echo") return std::string(args);
    return product(name, args);
  };
}

// What every smoke script starts from: the host's page-side channel, `report`
// (one SMOKE line), `failure` (an error as text), `sleep` and `until` (polls
// `probe` until it gives a value, or fails after `ms`); `$` and `text` (an
// element and its text), `load` (a module by its path: a user script has no
// module base of its own), `pageReady` (waits for the page's start) and
// `step` (runs one step and reports it, a failed step as its error and the
// status line). run_smoke puts these and the script into one block, so they
// stay out of the page's globals; a script's own names shadow them.
inline constexpr const char* kSmokePrelude = R"JS(
  const host = window.__LUMIVARO_HOST__;
  const report = (kind, data) => host.invoke('smoke_report', Object.assign({ kind }, data));
  const failure = (error) => String((error && error.message) || error);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // A module of the page by its path, and the page once it has started.
  const load = (path) => import(new URL(path, location.href).href);
  const pageReady = async () => {
    const deadline = Date.now() + 30000;
    while (!window.lumivaroReady && Date.now() < deadline) await sleep(25);
    await window.lumivaroReady;
    return window.Lumivaro;
  };
  const until = async (what, probe, ms, step = 20) => {
    const end = performance.now() + ms;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(step);
    }
  };
  const $ = (id) => document.getElementById(id);
  const text = (id) => ($(id) ? $(id).textContent : null);
  const step = async (kind, body) => {
    const started = performance.now();
    try {
      const found = await body();
      await report(kind, Object.assign({ seconds: (performance.now() - started) / 1000 }, found));
    } catch (error) {
      await report(kind, { error: failure(error), status: text('status') });
    }
  };
)JS";

// A smoke build's whole run: the host with `script` (after the prelude) as
// the page's test script, the page's console and the reports on standard
// output. Only the views' build asks for the web engine's mock microphone
// and camera.
inline int run_smoke(const char* script, bool mock_capture_devices = false) {
  HostExtras extras;
  extras.page_scripts = {std::string("{") + kSmokePrelude + script + "\n}"};
  extras.console_to_stdout = true;
  extras.mock_capture_devices = mock_capture_devices;
  // Their saves and exports land in the downloads folder; the dialogs
  // themselves are driven by lumivaro-smoke-files.
  extras.saves_unasked = true;
  extras.wrap_commands = with_smoke_commands;
  return run_host(extras);
}

}  // namespace lumivaro::app
