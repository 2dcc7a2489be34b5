#pragma once
// The commands a smoke build adds to the product's: `smoke_report` prints
// its arguments as one "SMOKE {json}" line on standard output for the host
// test to read, `smoke_echo` answers with its arguments.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "lumivaro/shell/shell.h"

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

}  // namespace lumivaro::app
