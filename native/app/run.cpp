// The host's run routine: configuration, command handler, window shell.
// Kept apart from startup.cpp so that the start-up rules can be tested
// without a display.

#include <iostream>

#include "embedded_assets.h"
#include "startup.h"

namespace lumivaro::app {

int run_host(const HostExtras& extras) {
  const auto build = [&] {
    shell::AppConfig config = build_configuration(embedded_assets(), embedded_icons());
    config.extra_page_scripts = extras.page_scripts;
    config.console_to_stdout = extras.console_to_stdout;
    return config;
  };
  const auto run_platform = [&](const shell::AppConfig& config) {
    shell::Application app{config, asset_resolver(embedded_assets()), command_handler()};
    if (extras.wrap_commands) app.commands = extras.wrap_commands(app.commands);
    shell::run(app);
  };
  return start(build, run_platform, std::cerr);
}

int run() { return run_host({}); }

}  // namespace lumivaro::app
