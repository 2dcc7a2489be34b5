// Connects the window shell's command channel to the host's commands. A build
// without the command library still opens the window; every command is then
// unknown.

#include "startup.h"

#ifdef LUMIVARO_HAVE_COMMANDS
#include "commands/commands.h"
#endif

namespace lumivaro::app {

shell::CommandHandler command_handler() {
#ifdef LUMIVARO_HAVE_COMMANDS
  return [](std::string_view name, std::string_view args_json) { return handle_command(name, args_json); };
#else
  return [](std::string_view, std::string_view) -> std::optional<std::string> { return std::nullopt; };
#endif
}

}  // namespace lumivaro::app
