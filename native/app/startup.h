#pragma once
// Start-up of the host: configuration, command handler, window shell.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "asset_table.h"
#include "lumivaro/shell/shell.h"

namespace lumivaro::app {

// Exit status of a host that could not start.
inline constexpr int kStartFailure = 101;

// The application configuration from the compiled-in settings and the
// embedded files. Throws std::runtime_error when the files cannot make a
// working window (no index page, damaged icon data).
shell::AppConfig build_configuration(AssetTable assets, AssetTable icons);

// Serves requests from `assets` following the table's lookup rules.
shell::ResourceResolver asset_resolver(AssetTable assets);

// The registered command handler: the host's commands when this build has
// them, otherwise one that knows no command.
shell::CommandHandler command_handler();

// Builds the configuration on a thread with an 8 MiB stack, then hands it to
// `run_platform` on the calling thread. Returns the process exit status: 0
// once the platform returns, kStartFailure after writing a one-line message
// to `err` when the thread, the configuration or the platform fails.
int start(const std::function<shell::AppConfig()>& build_config,
          const std::function<void(const shell::AppConfig&)>& run_platform, std::ostream& err);

// What a test build of the host adds to the product; the product uses none of it.
struct HostExtras {
  std::vector<std::string> page_scripts;
  // The page the window opens, below the origin; empty: the product's.
  std::string start_page;
  bool console_to_stdout = false;
  bool mock_capture_devices = false;
  bool saves_unasked = false;
  std::function<shell::CommandHandler(shell::CommandHandler)> wrap_commands;
};

int run_host(const HostExtras& extras);

// The product's entry: opens the window and returns when it has closed.
int run();

}  // namespace lumivaro::app
