#pragma once
// The window shell: one native window holding a web view, the application's
// own origin answered from embedded files, a channel from the page to one
// command handler, and the event loop.
//
// This header is toolkit-neutral. The Linux back end (src/gtk_webkit_shell.cpp)
// implements it with GTK 3 and WebKitGTK 4.1; a Windows back end over WebView2
// would implement the same `run`.
//
// Page-side API. Before any script of a page runs, the shell defines one
// frozen, non-writable global object:
//
//   window.__LUMIVARO_HOST__ = { invoke(name, args), listen(name, callback) }
//
// `invoke` sends the command `name` (a non-empty string) with `args` (any
// value JSON can hold; omitted means {}) to the registered CommandHandler and
// returns a Promise. It resolves with the handler's JSON text parsed in the
// page, so object keys keep the order the host wrote them in. It rejects with
// an Error when the name is not a known command, when `args` cannot be turned
// into JSON, or when the handler fails. A handler that throws CommandError
// has its message passed to the page unchanged; other failures are prefixed
// with the command's name.
//
// `listen` subscribes `callback` to the host's events called `name` (see
// EventSink) and returns a function that ends the subscription. The callback
// receives the event's JSON parsed in the page. A callback that throws does
// not keep the others from their event; its error is reported as uncaught.
//
// Two commands are answered by the shell itself, before the handler:
//   download_status {name}  -> {count, ok, message}: how many downloads the
//       page suggested under `name` have ended, and how the latest one ended
//       (a page compares `count` before and after clicking a download link);
//   storage_status {}       -> {ok, folder, message, shared}: whether the
//       persistent data folder could be made; `message` is the system's
//       reason; `shared` when another process of this user already keeps
//       that folder (the page then must not write its autosave there).
// The save and open dialogs (save_dialog, file_dialog, chosen_path) and
// close_window are the shell's too; see src/file_dialogs.h and
// src/script_dialogs.h. A download carries the written `path` in its
// download_status once the user chose its place.
//
// Origin. Pages are served as app://localhost/<path>. The scheme is secure
// (so the page is a secure context) and CORS-enabled, never "local"; the web
// view refuses to navigate anywhere else.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumivaro::shell {

// A command's JSON result text, or std::nullopt when the name is unknown.
using CommandHandler = std::function<std::optional<std::string>(std::string_view name, std::string_view args_json)>;

// A refusal meant for the page: its message, a sentence for the user, reaches
// the page's rejected Promise as it is.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends the event `name` with `json` (one JSON value) to the page's `listen`
// callbacks. It may be called from any thread, at any time: events keep their
// order and reach the page on the main thread, several at a time. Events are
// dropped while no page of the application's origin is shown, after the window
// has closed, and when the page falls too far behind (more than 10 000 waiting).
// A name is made of ASCII letters, digits, '.', '-' and '_'; an event with any
// other name is dropped.
using EventSink = std::function<void(std::string_view name, std::string_view json)>;

struct Resource {
  std::vector<std::uint8_t> body;
  std::string media_type;  // may carry parameters: "text/html; charset=utf-8"
};

// Answers a request path of the application origin ("/style.css?v=1" arrives
// as "/style.css"); std::nullopt means not found.
using ResourceResolver = std::function<std::optional<Resource>(std::string_view path)>;

struct WindowConfig {
  std::string label = "main";  // becomes the X11 window role
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  std::string background;  // CSS colour shown before the page paints; empty: the toolkit's
  std::string page = "index.html";  // below the application origin
  std::vector<std::vector<std::uint8_t>> icons_png;  // one PNG per size
};

// Which requests of the page are granted; everything else is refused.
struct Permissions {
  bool microphone = false;  // audio capture only; cameras and screens are always refused
  bool device_list = false;  // enumerating audio devices with their labels
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application id
  std::string data_folder;  // folder name under the user's data and cache folders
  WindowConfig window;
  Permissions permissions;
  bool global_api = true;  // define window.__LUMIVARO_HOST__ in every page
  // A style sheet added to every page before its own rules are applied, at
  // the page's own level (a rule must be !important to win over the page's).
  // Empty: none.
  std::string page_style;
  // Scripts run in every page after its own document has been parsed. Only
  // test builds of the host use them.
  std::vector<std::string> extra_page_scripts;
  // Copy the page's console messages to standard output (test builds).
  bool console_to_stdout = false;
  // The web engine's own made-up microphone and camera instead of the
  // machine's devices, so that a test display without a sound card can still
  // record (test builds only).
  bool mock_capture_devices = false;
  // The save dialog is not shown: every save the page asks for goes to the
  // downloads folder under the name it proposes (test builds only).
  bool saves_unasked = false;
};

struct Application {
  AppConfig config;
  ResourceResolver resources;
  CommandHandler commands;
  // Called once on the main thread, before the page loads, with the sink for
  // events to the page. The sink may be kept beyond `run`; it then drops
  // everything.
  std::function<void(EventSink)> connect_events;
};

// The platform could not be started (no display, no web view, ...).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the window and runs the event loop until the window has been closed.
// Throws Error when the window or its web view cannot be created.
void run(const Application& app);

}  // namespace lumivaro::shell
