// The window shell on Linux: GTK 3 window, WebKitGTK 4.1 web view.
//
// Everything here runs on the main thread inside the GTK event loop. No C++
// exception may cross a GTK or WebKit callback, so every callback that calls
// into application code catches what it throws.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "file_dialogs.h"
#include "gl_probe.h"
#include "lumivaro/shell/compositing.h"
#include "script_dialogs.h"
#include "single_instance.h"
#include "lumivaro/shell/shell.h"

namespace lumivaro::shell {
namespace {

constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = "app://localhost";
constexpr const char* kChannel = "lumivaroHost";

// Defines window.__LUMIVARO_HOST__ (see shell.h). It runs before the page's
// own scripts and keeps private references to what it uses, so later changes
// to JSON or Promise by page code cannot redirect the channel.
constexpr const char* kPageApi = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lumivaroHost;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  const ErrorType = Error;
  const TypeErrorType = TypeError;
  const reason = (value) =>
    typeof value === 'string' ? value : value && typeof value.message === 'string' ? value.message : String(value);
  function invoke(name, args) {
    if (typeof name !== 'string' || name === '') {
      return reject(new TypeErrorType('The command name must be a non-empty string.'));
    }
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (error) {
      return reject(error);
    }
    if (typeof text !== 'string') return reject(new TypeErrorType('The command arguments cannot be written as JSON.'));
    // The host answers with JSON text: parsing it here keeps the key order
    // the host wrote, which a structured reply value would not.
    return then.call(post({ name, args: text }), (reply) => parse(reply), (failure) => {
      throw new ErrorType(reason(failure));
    });
  }
  // Host events: name -> the set of subscriptions. Each subscription is its
  // own record, so one function subscribed twice is called twice and each
  // unsubscribe ends only its own subscription.
  const listeners = new Map();
  function listen(name, callback) {
    if (typeof name !== 'string' || name === '') throw new TypeErrorType('The event name must be a non-empty string.');
    if (typeof callback !== 'function') throw new TypeErrorType('The event listener must be a function.');
    let subscriptions = listeners.get(name);
    if (!subscriptions) listeners.set(name, (subscriptions = new Set()));
    const subscription = { callback };
    subscriptions.add(subscription);
    return () => { subscriptions.delete(subscription); };
  }
  // The host calls this with a batch of events as JSON text,
  // [{"name": ..., "data": ...}, ...]. A failing listener must not starve the
  // others, so its error is rethrown on its own as an uncaught error.
  function deliver(text) {
    const events = parse(text);
    for (const event of events) {
      const subscriptions = listeners.get(event.name);
      if (!subscriptions) continue;
      for (const subscription of Array.from(subscriptions)) {
        try {
          subscription.callback(event.data);
        } catch (error) {
          setTimeout(() => { throw error; }, 0);
        }
      }
    }
  }
  Object.defineProperty(window, '__LUMIVARO_HOST__', {
    value: Object.freeze({ invoke: Object.freeze(invoke), listen: Object.freeze(listen) }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__LUMIVARO_HOST_EVENTS__', {
    value: Object.freeze(deliver),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

// The function the page API script leaves for event delivery; the host calls
// it with the batch as the argument "events".
constexpr const char* kDeliverEvents =
    "if (typeof window.__LUMIVARO_HOST_EVENTS__ === 'function') window.__LUMIVARO_HOST_EVENTS__(events);";
constexpr std::size_t kMaxPendingEvents = 10000;

bool on_own_origin(std::string_view uri) {
  return uri == kOrigin || (uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/');
}

// Blob URLs carry their creator's origin; the page makes them for downloads.
bool navigation_allowed(std::string_view uri) {
  if (on_own_origin(uri)) return true;
  if (uri.starts_with("blob:")) return on_own_origin(uri.substr(5));
  return uri == "about:blank" || uri == "about:srcdoc";
}

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// What the host knows about the downloads it saved, by the name the page
// suggested: the page asks after clicking a download link, and only a file
// that is on disk counts as saved.
struct DownloadOutcome {
  int count = 0;  // downloads of this name that have ended
  bool ok = false;  // how the latest one ended
  std::string message;  // the failure, when it failed
  std::string path;  // the file written, when the user chose its place
};

struct Shell {
  const Application* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool web_process_gone = false;
  std::map<std::string, DownloadOutcome> downloads;
  std::string data_dir;
  std::string storage_problem;  // empty when the data folder could be opened
  std::unique_ptr<FileDialogs> files;
  bool shared_data = false;  // another process holds the data folder
};

// --- Host-to-page events -------------------------------------------------------

// Events wait here until the main loop hands them to the page. Producers on
// any thread append under the lock and schedule one idle call per batch; the
// view pointer is touched on the main thread only and is cleared (weak
// pointer) when the view goes away.
struct EventQueue {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> pending;
  guint source = 0;  // scheduled delivery, 0 when none
  bool closed = false;
  WebKitWebView* view = nullptr;  // main thread only
};

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

gboolean deliver_events(gpointer data) {
  EventQueue& queue = **static_cast<std::shared_ptr<EventQueue>*>(data);
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.pending);
    queue.source = 0;
  }
  WebKitWebView* view = queue.view;
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (batch.empty() || page == nullptr || !on_own_origin(page)) return G_SOURCE_REMOVE;

  // Names are checked on entry and data is JSON, so the batch is built as
  // text without escaping.
  std::string text = "[";
  for (const auto& [name, json] : batch) {
    if (text.size() > 1) text += ',';
    text += R"({"name":")";
    text += name;
    text += R"(","data":)";
    text += json;
    text += '}';
  }
  text += ']';
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "events", "s", text.c_str());
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view, kDeliverEvents, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(arguments);
  return G_SOURCE_REMOVE;
}

EventSink make_event_sink(const std::shared_ptr<EventQueue>& queue) {
  return [queue](std::string_view name, std::string_view json) {
    if (!valid_event_name(name)) return;
    std::lock_guard lock(queue->mutex);
    if (queue->closed || queue->pending.size() >= kMaxPendingEvents) return;
    queue->pending.emplace_back(name, json);
    if (queue->source == 0) {
      queue->source = g_idle_add_full(
          G_PRIORITY_DEFAULT, deliver_events, new std::shared_ptr<EventQueue>(queue),
          [](gpointer p) { delete static_cast<std::shared_ptr<EventQueue>*>(p); });
    }
  };
}

// After the loop has ended no delivery may run: the view is gone.
void close_events(EventQueue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.closed = true;
  queue.pending.clear();
  if (queue.source != 0) g_source_remove(queue.source);
  queue.source = 0;
}

// --- Embedded files ----------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || !on_own_origin(uri)) return finish_not_found(request);

  std::optional<Resource> resource;
  try {
    resource = shell.app->resources(path != nullptr ? path : "/");
  } catch (const std::exception& e) {
    std::cerr << "Lumivaro: serving " << (path ? path : "/") << " failed: " << e.what() << "\n";
  }
  if (!resource) return finish_not_found(request);

  auto* body = new std::vector<std::uint8_t>(std::move(resource->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  const gsize size = g_bytes_get_size(bytes);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  const std::string& type = resource->media_type;
  const std::string bare_type = type.substr(0, type.find(';'));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), bare_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- Page-to-host commands ---------------------------------------------------

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GString_ text(jsc_value_to_string(value.get()));
  return std::string(text.get());
}

// Commands the shell answers itself, because only it sees the downloads and
// the data folder. Results are built as JavaScript values and written as
// JSON by the engine, so every text is escaped correctly.
std::optional<std::string> shell_command(const Shell& shell, JSCContext* js, const std::string& name,
                                         const std::string& args) {
  if (name != "download_status" && name != "storage_status") return std::nullopt;
  GPtr<JSCValue> result(jsc_value_new_object(js, nullptr, nullptr));
  auto set = [&](const char* key, JSCValue* value) {
    jsc_value_object_set_property(result.get(), key, value);
    g_object_unref(value);
  };
  if (name == "download_status") {
    GPtr<JSCValue> parsed(jsc_value_new_from_json(js, args.c_str()));
    std::optional<std::string> wanted;
    if (parsed && jsc_value_is_object(parsed.get())) wanted = string_property(parsed.get(), "name");
    if (!wanted) throw std::invalid_argument("download_status needs a name");
    const auto found = shell.downloads.find(*wanted);
    const DownloadOutcome outcome = found == shell.downloads.end() ? DownloadOutcome{} : found->second;
    set("count", jsc_value_new_number(js, outcome.count));
    set("ok", jsc_value_new_boolean(js, outcome.ok));
    set("message", jsc_value_new_string(js, outcome.message.c_str()));
    set("path", outcome.path.empty() ? jsc_value_new_null(js) : jsc_value_new_string(js, outcome.path.c_str()));
  } else {
    set("ok", jsc_value_new_boolean(js, shell.storage_problem.empty()));
    set("folder", jsc_value_new_string(js, shell.data_dir.c_str()));
    set("message", jsc_value_new_string(js, shell.storage_problem.c_str()));
    set("shared", jsc_value_new_boolean(js, shell.shared_data));
  }
  GString_ json(jsc_value_to_json(result.get(), 0));
  return std::string(json.get());
}

gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* page = webkit_web_view_get_uri(shell.view);
  if (page == nullptr || !on_own_origin(page)) {
    webkit_script_message_reply_return_error_message(reply, "Commands are only answered for the application's own pages.");
    return TRUE;
  }
  const std::optional<std::string> name =
      jsc_value_is_object(message) ? string_property(message, "name") : std::nullopt;
  const std::optional<std::string> args =
      jsc_value_is_object(message) ? string_property(message, "args") : std::nullopt;
  if (!name || !args) {
    webkit_script_message_reply_return_error_message(reply, "Malformed command message.");
    return TRUE;
  }

  std::optional<std::string> result;
  std::string failure;
  try {
    if (shell.files && shell.files->command(*name, *args, jsc_value_get_context(message), reply)) return TRUE;
    if (script_dialog_command(*name, shell.view, jsc_value_get_context(message), reply)) return TRUE;
    result = shell_command(shell, jsc_value_get_context(message), *name, *args);
    if (!result && shell.app->commands) result = shell.app->commands(*name, *args);
    if (!result) failure = "Unknown command: " + *name;
  } catch (const CommandError& e) {
    failure = e.what();
  } catch (const std::exception& e) {
    failure = "Command " + *name + " failed: " + e.what();
  } catch (...) {
    failure = "Command " + *name + " failed.";
  }
  if (result) {
    GPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), result->c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, failure.c_str());
  }
  return TRUE;
}

// --- Policy: navigation, permissions, closing ---------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // The window shows one page; links never open further windows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !navigation_allowed(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const Permissions& granted = static_cast<Shell*>(data)->app->config.permissions;
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = granted.microphone && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = granted.device_list;
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Closing goes through the page first, so its before-unload handler can ask
// whether unsaved work may be dropped; the page answers with "close".
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.web_process_gone) return FALSE;
  webkit_web_view_try_close(shell.view);
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Shell*>(data)->window); }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  static_cast<Shell*>(data)->web_process_gone = true;
  std::cerr << "Lumivaro: the page's process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                      ? "out of memory"
                                                                      : "terminated")
            << ")\n";
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::cerr << "Lumivaro: loading " << (uri ? uri : "?") << " failed: " << (error ? error->message : "?") << "\n";
  return FALSE;
}

// --- Downloads ----------------------------------------------------------------

// A name for a file in the downloads folder that is not taken yet: saving the
// same export twice gives "song.wav" and "song (1).wav", as browsers do,
// instead of a failed download.
std::string free_download_path(const std::string& folder, std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "lataus";
  const std::size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 0;; ++n) {
    const std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    GString_ path(g_build_filename(folder.c_str(), candidate.c_str(), nullptr));
    if (!g_file_test(path.get(), G_FILE_TEST_EXISTS)) return path.get();
  }
}

std::string downloads_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  GString_ fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return special != nullptr ? special : fallback.get();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string folder = downloads_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, free_download_path(folder, suggested ? suggested : "").c_str());
  return TRUE;
}

constexpr const char* kSuggestedKey = "lumivaro-suggested-name";
constexpr const char* kFailedKey = "lumivaro-failed";

gboolean on_decide_destination_recorded(WebKitDownload* download, gchar* suggested, gpointer data) {
  g_object_set_data_full(G_OBJECT(download), kSuggestedKey, g_strdup(suggested ? suggested : ""), g_free);
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.files && shell.files->place_download(download, suggested)) return TRUE;
  return on_decide_destination(download, suggested, data);
}

void record_download(Shell& shell, WebKitDownload* download, bool ok, std::string message) {
  const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kSuggestedKey));
  DownloadOutcome& outcome = shell.downloads[name ? name : ""];
  // A download written to a place the user chose is moved there only now.
  std::string failure;
  outcome.path = shell.files ? shell.files->finish_download(download, ok, failure) : "";
  if (!failure.empty()) {
    ok = false;
    message = failure;
  }
  outcome.count++;
  outcome.ok = ok;
  outcome.message = std::move(message);
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  const char* destination = webkit_download_get_destination(download);
  std::cerr << "Lumivaro: saving " << (destination ? destination : "a download")
            << " failed: " << (error ? error->message : "?") << "\n";
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  record_download(*static_cast<Shell*>(data), download, false, error ? error->message : "");
}

// "finished" also follows a failure; only a download that did not fail is
// reported as saved.
void on_download_finished(WebKitDownload* download, gpointer data) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  record_download(*static_cast<Shell*>(data), download, true, "");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_recorded), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

// The XDG base folders: an environment value counts only when it is an
// absolute path (a relative one is to be ignored), else the default below
// the home folder.
std::string xdg_folder(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && g_path_is_absolute(value)) return value;
  GString_ fallback(g_build_filename(g_get_home_dir(), fallback_below_home, nullptr));
  return fallback.get();
}

// --- Window -------------------------------------------------------------------

GList* load_icons(const std::vector<std::vector<std::uint8_t>>& pngs) {
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    const bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  return icons;
}

void configure_settings(WebKitWebView* view, const AppConfig& config, bool accelerated) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Off where GL is drawn in software: the processor would then draw every
  // composited frame of the page, costing cores while a song plays.
  webkit_settings_set_hardware_acceleration_policy(
      settings, accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The workstation starts its audio context from code, not only from a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.console_to_stdout);
  if (config.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

// The window and the web view show the page's colour until its first frame.
void paint_background(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GPtr<GtkCssProvider> css(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + colour + "; }";
  if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

}  // namespace

void run(const Application& app) {
  const AppConfig& config = app.config;
  // The program name becomes the window's class instance, which desktop
  // files match against; it must be set before GTK starts.
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) throw Error("GTK could not open a display");
  gdk_set_program_class(config.product_name.c_str());
  SingleInstance instance;
  if (instance.hand_over(config.identifier)) {
    std::cerr << config.product_name << " on jo auki; sen ikkuna tuotiin esiin.\n";
    return;
  }

  Shell shell;
  shell.app = &app;

  // The web view's settings are the first to need the compositing decision.
  // Its GL probe, where the decision asks for one, starts the display's GL
  // driver (tens of milliseconds), so it runs on a thread of its own from
  // here while the data folder, the web context and the window are set up.
  // A first pass with a probe that only notes the question tells whether the
  // decision will ask. LUMIVARO_STARTUP_TIMES has the host say on standard
  // error what the probe took and how long the start waited for it (where
  // no probe is needed, one is made all the same for the record).
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const bool render_node = has_render_node();
  bool asks_probe = false;
  decide_compositing(env, render_node, [&asks_probe] {
    asks_probe = true;
    return std::optional<std::string>();
  });
  const bool report_times = std::getenv("LUMIVARO_STARTUP_TIMES") != nullptr;
  struct Probed {
    std::optional<std::string> renderer;
    double ms = 0;
  };
  std::future<Probed> probed;
  if (asks_probe || report_times) {
    probed = std::async(std::launch::async, [probe = renderer_probe(gdk_display_get_default()), ms_since] {
      const Clock::time_point from = Clock::now();
      std::optional<std::string> renderer = probe();
      return Probed{std::move(renderer), ms_since(from)};
    });
  }

  // Persistent storage: the autosave lives in IndexedDB, so it must survive
  // restarts. A folder that cannot be made is told to the page (command
  // "storage_status"), which says so instead of running without storage.
  GString_ data_dir(g_build_filename(xdg_folder("XDG_DATA_HOME", ".local/share").c_str(), config.data_folder.c_str(), nullptr));
  GString_ cache_dir(g_build_filename(xdg_folder("XDG_CACHE_HOME", ".cache").c_str(), config.data_folder.c_str(), nullptr));
  shell.data_dir = data_dir.get();
  if (g_mkdir_with_parents(data_dir.get(), 0700) != 0) shell.storage_problem = std::strerror(errno);
  shell.files = std::make_unique<FileDialogs>(shell.data_dir);
  if (config.saves_unasked) shell.files->save_unasked_to(downloads_folder());
  if (shell.storage_problem.empty()) shell.shared_data = !instance.lock_data_folder(shell.data_dir);
  GPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(),
      nullptr)));
  GPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!context) throw Error("WebKit could not create a web context");

  webkit_web_context_register_uri_scheme(context.get(), kScheme, on_app_request, &shell, nullptr);
  // The page saves projects and exports through download links.
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), &shell);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (config.global_api) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannel, nullptr);
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(on_command), &shell);
    WebKitUserScript* api = webkit_user_script_new(kPageApi, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), api);
    webkit_user_script_unref(api);
  }
  if (!config.page_style.empty()) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(config.page_style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content.get(), sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  for (const std::string& source : config.extra_page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.window.title.c_str());
  gtk_window_set_role(window, config.window.label.c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  gtk_window_set_resizable(window, config.window.resizable);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GList* icons = load_icons(config.window.icons_png)) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  shell.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(), nullptr));
  if (shell.view == nullptr) throw Error("WebKit could not create a web view");
  const Clock::time_point waiting = Clock::now();
  std::optional<Probed> answer;
  const CompositingDecision compositing = decide_compositing(env, render_node, [&] {
    answer = probed.get();
    return answer->renderer;
  });
  if (!compositing.accelerated) std::cerr << "Lumivaro: accelerated compositing off (" << compositing.reason << ")\n";
  if (report_times) {
    // Where the decision did not ask, the answer is waited for at the same
    // place, as it would have been.
    if (!answer) answer = probed.get();
    std::cerr << "Lumivaro: GL probe " << answer->ms << " ms (" << answer->renderer.value_or("no GL context") << "), "
              << (asks_probe ? "asked by" : "not needed for") << " the compositing decision; the start waited "
              << ms_since(waiting) << " ms for it\n";
  }
  configure_settings(shell.view, config, compositing.accelerated);
  paint_background(window, shell.view, config.window.background);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  shell.files->set_window(window);
  instance.set_window(window);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), window);
  g_signal_connect(shell.view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    return static_cast<Shell*>(data)->files->run_file_chooser(request);
  }), &shell);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto events = std::make_shared<EventQueue>();
  events->view = shell.view;
  g_object_add_weak_pointer(G_OBJECT(shell.view), reinterpret_cast<gpointer*>(&events->view));
  if (app.connect_events) app.connect_events(make_event_sink(events));

  const std::string start = std::string(kOrigin) + "/" + config.window.page;
  webkit_web_view_load_uri(shell.view, start.c_str());
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));

  gtk_main();
  close_events(*events);
  if (events->view != nullptr) g_object_remove_weak_pointer(G_OBJECT(events->view), reinterpret_cast<gpointer*>(&events->view));
}

}  // namespace lumivaro::shell
