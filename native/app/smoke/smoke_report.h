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

// A smoke build's whole run: the host with `script` as the page's test
// script, the page's console and the reports on standard output. Only the
// views' build asks for the web engine's mock microphone and camera.
inline int run_smoke(const char* script, bool mock_capture_devices = false) {
  HostExtras extras;
  extras.page_scripts = {script};
  extras.console_to_stdout = true;
  extras.mock_capture_devices = mock_capture_devices;
  extras.wrap_commands = with_smoke_commands;
  return run_host(extras);
}

}  // namespace lumivaro::app
