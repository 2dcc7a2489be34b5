#include "lumivaro/midi/bridge.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumivaro/midi/protocol.h"

namespace lumivaro::midi {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux, shared by every process

// RtMidi reports no port changes of its own, so the lists are compared this
// often once the page has asked for access.
constexpr auto kScanInterval = std::chrono::milliseconds(500);
// Scheduled messages may hold at most this many bytes in all; a page that
// schedules further ahead than that is refused rather than growing the host.
constexpr std::size_t kMaxScheduledBytes = 1u << 20;
// Incoming messages RtMidi keeps when the callback falls behind.
constexpr unsigned kInputQueue = 1024;

constexpr const char* kUnknownPort = "MIDI-porttia ei löydy.";
constexpr const char* kDisconnected = "MIDI-portti on irrotettu.";
constexpr const char* kNotOutput = "MIDI-viestejä voi lähettää vain lähtöporttiin.";
constexpr const char* kOpenFailed = "MIDI-porttia ei voitu avata.";
constexpr const char* kQueueFull = "Liian monta ajastettua MIDI-viestiä odottaa lähtöä.";

double now_ms() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

Clock::time_point from_ms(double ms) {
  // The page may name any time; beyond about 30 years either way the
  // nanosecond count would overflow, and nothing is sent that late anyway.
  ms = std::clamp(ms, -1e12, 1e12);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

enum class Kind { input, output };

// RtMidi reports trouble through this callback once it is set (instead of
// printing or throwing); the flag tells the caller that the last call failed.
struct ErrorFlag {
  bool failed = false;
  static void record(RtMidiError::Type type, const std::string&, void* self) {
    if (type != RtMidiError::DEBUG_WARNING) static_cast<ErrorFlag*>(self)->failed = true;
  }
};

// One API with a client of each direction kept for listing its ports.
struct Api {
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  std::unique_ptr<RtMidiIn> inputs;
  std::unique_ptr<RtMidiOut> outputs;
  ErrorFlag errors;
  bool answered = false;  // the last listing worked
};

// The page's end of the bridge; input callbacks call it from their threads.
struct Outlet {
  std::mutex mutex;  // never held while taking the bridge's own lock
  EventSink sink;

  void emit(std::string_view name, const std::string& json) {
    std::lock_guard lock(mutex);
    if (sink) sink(name, json);
  }
};

// What an input's callback needs: where to send, under which id.
struct InputTap {
  Outlet* outlet;
  std::string id;
};

void on_input(double, std::vector<unsigned char>* message, void* user) {
  const double time = now_ms();
  if (message == nullptr || message->empty()) return;
  const auto* tap = static_cast<InputTap*>(user);
  tap->outlet->emit("midi.message", Json{{"id", tap->id}, {"data", *message}, {"time", time}}.dump());
}

struct Port {
  std::string id;
  std::string name;
  Kind kind = Kind::input;
  RtMidi::Api api = RtMidi::UNSPECIFIED;
  bool present = true;  // listed by the system now
  bool wanted = false;  // opened by the page
  ErrorFlag errors;
  std::unique_ptr<InputTap> tap;  // outlives `in`, whose callback uses it
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<RtMidiOut> out;

  bool is_open() const { return (in && in->isPortOpen()) || (out && out->isPortOpen()); }
  void close() {
    if (in) in->cancelCallback();
    in.reset();
    out.reset();
    tap.reset();
  }
};

struct Scheduled {
  std::string id;
  std::vector<std::uint8_t> data;
};

bool own_port(const std::string& client, const std::string& name) {
  // JACK renames a second client "Lumivaro" to "Lumivaro-01".
  return name.size() > client.size() && name.compare(0, client.size(), client) == 0 &&
         (name[client.size()] == ':' || name[client.size()] == '-');
}

Json port_json(const Port& port) {
  return Json{{"id", port.id},
              {"name", port.name},
              {"type", port.kind == Kind::input ? "input" : "output"},
              {"state", port.present ? "connected" : "disconnected"}};
}

// RtMidi's JACK clients go on listing the ports of a server that has ended,
// so a client of the bridge's own (with no ports, never activated) waits for
// the server's shutdown notice.
struct JackWatch {
  jack_client_t* client = nullptr;
  std::atomic<bool> gone{false};

  static void on_shutdown(void* self) { static_cast<JackWatch*>(self)->gone = true; }
  // Watches the running server, if there is one; true while one is watched.
  bool watch(const std::string& name) {
    if (client == nullptr) {
      client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
      if (client != nullptr) jack_on_shutdown(client, &JackWatch::on_shutdown, this);
    }
    return client != nullptr;
  }
  void forget() {
    if (client != nullptr) jack_client_close(client);
    client = nullptr;
    gone = false;
  }
  ~JackWatch() { forget(); }
};

void silence_jack() {
  // libjack writes to standard error on every failed connection attempt; the
  // bridge asks again every scan while no JACK server runs.
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

}  // namespace

struct Bridge::State {
  std::string client;

  Outlet outlet;

  std::mutex mutex;  // guards everything below and every RtMidi call
  std::condition_variable wake;
  std::vector<std::unique_ptr<Api>> apis;
  JackWatch jack_watch;
  std::vector<std::unique_ptr<Port>> ports;  // in the order they first appeared
  std::uint64_t revision = 0;
  std::multimap<Clock::time_point, Scheduled> scheduled;  // equal times keep their order
  std::size_t scheduled_bytes = 0;
  bool stopping = false;
  std::thread worker;

  Port* find(const std::string& id) {
    for (auto& port : ports) {
      if (port->id == id) return port.get();
    }
    return nullptr;
  }

  Json port_list() const {
    Json list = Json::array();
    for (const auto& port : ports) list.push_back(port_json(*port));
    return list;
  }

  // The listing clients of one API, or nothing when the API's client cannot
  // be made (no ALSA sequencer device).
  std::unique_ptr<Api> make_api(RtMidi::Api kind) {
    auto api = std::make_unique<Api>();
    api->api = kind;
    try {
      api->inputs = std::make_unique<RtMidiIn>(kind, client);
      api->inputs->setErrorCallback(&ErrorFlag::record, &api->errors);
      api->outputs = std::make_unique<RtMidiOut>(kind, client);
      api->outputs->setErrorCallback(&ErrorFlag::record, &api->errors);
    } catch (const RtMidiError&) {
      return nullptr;
    }
    return api;
  }

  // Tries every compiled API that is not running yet. One that fails is
  // tried again on the next request for access, not on every scan.
  void add_apis() {
    silence_jack();
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    for (RtMidi::Api kind : compiled) {
      if (kind == RtMidi::RTMIDI_DUMMY) continue;
      if (std::any_of(apis.begin(), apis.end(), [&](const auto& a) { return a->api == kind; })) continue;
      if (auto api = make_api(kind)) apis.push_back(std::move(api));
    }
  }

  // After the JACK server has ended, every JACK client of the bridge is
  // made anew: the old ones only know the dead server. Until a server runs
  // again the new ones list nothing, so the JACK ports read as disconnected.
  void follow_jack() {
    const auto jack = std::find_if(apis.begin(), apis.end(), [](const auto& a) { return a->api == RtMidi::UNIX_JACK; });
    if (jack == apis.end()) return;
    if (jack_watch.gone) {
      jack_watch.forget();
      for (auto& port : ports) {
        if (port->api == RtMidi::UNIX_JACK) port->close();
      }
      jack->reset();
      if (auto fresh = make_api(RtMidi::UNIX_JACK)) {
        *jack = std::move(fresh);
      } else {
        apis.erase(jack);
      }
    }
    jack_watch.watch(client + "-watch");
  }

  // Opens the port's handle; false when the system refused.
  bool open_handle(Port& port) {
    port.close();
    port.errors = {};
    try {
      if (port.kind == Kind::input) {
        port.tap = std::make_unique<InputTap>(InputTap{&outlet, port.id});
        port.in = std::make_unique<RtMidiIn>(port.api, client, kInputQueue);
        port.in->setErrorCallback(&ErrorFlag::record, &port.errors);
        // No system exclusive (never granted); clock and active sensing
        // pass, as they do in Web MIDI.
        port.in->ignoreTypes(true, false, false);
        port.in->setCallback(&on_input, port.tap.get());
      } else {
        port.out = std::make_unique<RtMidiOut>(port.api, client);
        port.out->setErrorCallback(&ErrorFlag::record, &port.errors);
      }
      RtMidi& midi = port.in ? static_cast<RtMidi&>(*port.in) : static_cast<RtMidi&>(*port.out);
      // Port numbers are only valid for the client that listed them, so the
      // new client looks the name up itself.
      const unsigned count = midi.getPortCount();
      for (unsigned i = 0; i < count; ++i) {
        if (midi.getPortName(i) != port.name) continue;
        midi.openPort(i, client + (port.kind == Kind::input ? " in" : " out"));
        break;
      }
    } catch (const RtMidiError&) {
      port.errors.failed = true;
    }
    if (port.errors.failed || !port.is_open()) {
      port.close();
      return false;
    }
    return true;
  }

  // Compares the system's ports with the known ones; reports a change.
  void scan() {
    struct Seen {
      Kind kind;
      RtMidi::Api api;
      std::string name;
    };
    std::vector<Seen> seen;
    follow_jack();
    for (auto& api : apis) {
      api->errors.failed = false;
      const auto list = [&](RtMidi& midi, Kind kind) {
        const unsigned count = midi.getPortCount();
        for (unsigned i = 0; i < count && !api->errors.failed; ++i) {
          std::string name = midi.getPortName(i);
          if (!name.empty() && !own_port(client, name)) seen.push_back({kind, api->api, std::move(name)});
        }
      };
      list(*api->inputs, Kind::input);
      list(*api->outputs, Kind::output);
      api->answered = !api->errors.failed;
    }

    bool changed = false;
    std::vector<bool> listed(ports.size(), false);
    for (Seen& s : seen) {
      std::string id = RtMidi::getApiName(s.api) + (s.kind == Kind::input ? "-in:" : "-out:") + s.name;
      const auto known = std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p->id == id; });
      if (known == ports.end()) {
        auto& port = ports.emplace_back(std::make_unique<Port>());
        port->id = std::move(id);
        port->name = std::move(s.name);
        port->kind = s.kind;
        port->api = s.api;
        listed.push_back(true);
        changed = true;
        continue;
      }
      Port& port = **known;
      listed[known - ports.begin()] = true;
      if (!port.present) {
        port.present = true;
        changed = true;
        if (port.wanted) open_handle(port);
      }
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& port = *ports[i];
      if (listed[i] || !port.present) continue;
      // The device went away: its handle is closed now, while the system
      // still knows the client, and opened again if the device returns.
      port.present = false;
      port.close();
      changed = true;
    }
    if (changed) {
      ++revision;
      outlet.emit("midi.ports", Json{{"revision", revision}, {"ports", port_list()}}.dump());
    }
  }

  void deliver(const std::string& id, std::span<const std::uint8_t> data) {
    Port* port = find(id);
    if (port == nullptr || !port->out) return;
    // One message at a time: JACK takes a buffer as one event.
    for (const auto message : split_messages(data)) port->out->sendMessage(message.data(), message.size());
  }

  void send_due(Clock::time_point now) {
    while (!scheduled.empty() && scheduled.begin()->first <= now) {
      auto node = scheduled.extract(scheduled.begin());
      scheduled_bytes -= node.mapped().data.size();
      deliver(node.mapped().id, node.mapped().data);
    }
  }

  void drop_scheduled(const std::string& id) {
    for (auto it = scheduled.begin(); it != scheduled.end();) {
      if (it->second.id == id) {
        scheduled_bytes -= it->second.data.size();
        it = scheduled.erase(it);
      } else {
        ++it;
      }
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    auto next_scan = Clock::now() + kScanInterval;
    while (!stopping) {
      const auto until = scheduled.empty() ? next_scan : std::min(next_scan, scheduled.begin()->first);
      wake.wait_until(lock, until);
      if (stopping) break;
      send_due(Clock::now());
      if (Clock::now() >= next_scan) {
        scan();
        next_scan = Clock::now() + kScanInterval;
      }
    }
  }

  Port& port_for(const std::string& id) {
    Port* port = find(id);
    if (port == nullptr) throw RequestError(kUnknownPort);
    return *port;
  }

  // --- Commands (main thread, under `mutex`) ----------------------------------

  Json access() {
    add_apis();
    scan();
    Json answered = Json::array();
    for (const auto& api : apis) {
      if (api->answered) answered.push_back(RtMidi::getApiDisplayName(api->api));
    }
    // Without an answering API there is nothing to watch; the page's next
    // request tries again.
    if (!answered.empty() && !worker.joinable()) worker = std::thread([this] { work(); });
    return Json{{"apis", answered}, {"now", now_ms()}, {"revision", revision}, {"ports", port_list()}};
  }

  Json open(const std::string& id) {
    Port& port = port_for(id);
    port.wanted = true;
    if (!port.present) return Json{{"open", false}};
    if (!port.is_open() && !open_handle(port)) throw RequestError(kOpenFailed);
    return Json{{"open", true}};
  }

  Json close(const std::string& id) {
    Port& port = port_for(id);
    port.wanted = false;
    port.close();
    drop_scheduled(id);
    return Json::object();
  }

  Json send(SendRequest request) {
    Port& port = port_for(request.id);
    if (port.kind != Kind::output) throw RequestError(kNotOutput);
    if (!port.present) throw RequestError(kDisconnected);
    port.wanted = true;
    if (!port.is_open() && !open_handle(port)) throw RequestError(kOpenFailed);
    const auto now = Clock::now();
    // Messages already due go first, so a message sent "now" never overtakes
    // one the page scheduled for earlier.
    send_due(now);
    const auto at = request.at ? from_ms(*request.at) : now;
    if (at <= now) {
      deliver(request.id, request.data);
      return Json::object();
    }
    if (scheduled_bytes + request.data.size() > kMaxScheduledBytes) throw RequestError(kQueueFull);
    scheduled_bytes += request.data.size();
    const bool earliest = scheduled.empty() || at < scheduled.begin()->first;
    scheduled.emplace(at, Scheduled{std::move(request.id), std::move(request.data)});
    if (earliest) wake.notify_one();
    return Json::object();
  }

  Json clear(const std::string& id) {
    port_for(id);
    drop_scheduled(id);
    return Json::object();
  }
};

Bridge::Bridge(std::string client_name) : state_(std::make_unique<State>()) { state_->client = std::move(client_name); }

Bridge::~Bridge() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
  std::lock_guard lock(state_->mutex);
  // Inputs first: their callbacks may still be running until closed.
  for (auto& port : state_->ports) port->close();
  state_->apis.clear();
}

void Bridge::set_event_sink(EventSink sink) {
  std::lock_guard lock(state_->outlet.mutex);
  state_->outlet.sink = std::move(sink);
}

std::optional<std::string> Bridge::handle(std::string_view name, std::string_view args_json) {
  State& s = *state_;
  if (name == "midi_clock") return Json{{"now", now_ms()}}.dump();
  if (name == "midi_send") {
    SendRequest request = parse_send_request(args_json);
    std::lock_guard lock(s.mutex);
    return s.send(std::move(request)).dump();
  }
  using Command = Json (State::*)(const std::string&);
  Command command = name == "midi_open"    ? &State::open
                    : name == "midi_close" ? &State::close
                    : name == "midi_clear" ? &State::clear
                                           : nullptr;
  if (command != nullptr) {
    const std::string id = parse_port_request(args_json);
    std::lock_guard lock(s.mutex);
    return (s.*command)(id).dump();
  }
  if (name == "midi_access") {
    std::lock_guard lock(s.mutex);
    return s.access().dump();
  }
  return std::nullopt;
}

}  // namespace lumivaro::midi
