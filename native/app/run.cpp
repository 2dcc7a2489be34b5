// The host's run routine: configuration, command handler, window shell.
// Kept apart from startup.cpp so that the start-up rules can be tested
// without a display.

#include <iostream>
#include <memory>

#include "embedded_assets.h"
#include "lumivaro/midi/bridge.h"
#include "lumivaro/midi/protocol.h"
#include "startup.h"

namespace lumivaro::app {
namespace {

// The MIDI commands come first; a refused MIDI request reaches the page with
// its own sentence.
shell::CommandHandler with_midi(shell::CommandHandler product, std::shared_ptr<midi::Bridge> bridge) {
  return [product = std::move(product), bridge = std::move(bridge)](std::string_view name, std::string_view args) {
    try {
      if (std::optional<std::string> answer = bridge->handle(name, args)) return answer;
    } catch (const midi::RequestError& e) {
      throw shell::CommandError(e.what());
    }
    return product(name, args);
  };
}

}  // namespace

int run_host(const HostExtras& extras) {
  const auto build = [&] {
    shell::AppConfig config = build_configuration(embedded_assets(), embedded_icons());
    config.extra_page_scripts = extras.page_scripts;
    config.console_to_stdout = extras.console_to_stdout;
    config.mock_capture_devices = extras.mock_capture_devices;
    config.saves_unasked = extras.saves_unasked;
    if (!extras.start_page.empty()) config.window.page = extras.start_page;
    return config;
  };
  const auto run_platform = [&](const shell::AppConfig& config) {
    // The web view has no Web MIDI; the bridge lends it the system's ports.
    auto midi = std::make_shared<midi::Bridge>();
    shell::Application app{config, asset_resolver(embedded_assets()), with_midi(command_handler(), midi),
                           [midi](shell::EventSink sink) { midi->set_event_sink(std::move(sink)); }};
    if (extras.wrap_commands) app.commands = extras.wrap_commands(app.commands);
    shell::run(app);
  };
  return start(build, run_platform, std::cerr);
}

int run() { return run_host({}); }

}  // namespace lumivaro::app
