#pragma once
// The MIDI bridge: gives the page the MIDI ports of the system through the
// host's command channel, for web views that have no Web MIDI of their own.
//
// It speaks every RtMidi API compiled into the library that works at run time
// (the ALSA sequencer, where USB keyboards appear on a Linux desktop, and
// JACK). Nothing is opened before the page first asks for access.
//
// Commands (arguments and answers are JSON; times are milliseconds of the
// host's monotonic clock):
//   midi_access {}                  -> {"apis": [...], "now": t, "revision": n, "ports": [...]}
//   midi_clock  {}                  -> {"now": t}
//   midi_open   {"id"}              -> {"open": bool}  (false: disconnected, opens when it returns)
//   midi_close  {"id"}              -> {}
//   midi_send   {"id", "data", "at"?} -> {}            (an output; opened on first use)
//   midi_clear  {"id"}              -> {}              (drops the output's scheduled messages)
// A port is {"id", "name", "type": "input"|"output", "state": "connected"|"disconnected"}.
// `apis` lists the display names of the APIs that answered; empty means MIDI
// is unavailable.
//
// Events (through the sink):
//   midi.message {"id", "data": [bytes], "time": t}   one incoming message
//   midi.ports   {"revision": n, "ports": [...]}      the list after a change
// A port that disappears stays listed as disconnected; when one the page had
// open comes back, it is opened again.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumivaro::midi {

// Called from the bridge's own threads and the MIDI APIs' threads.
using EventSink = std::function<void(std::string_view name, std::string_view json)>;

class Bridge {
 public:
  // `client_name` names the bridge's clients in ALSA and JACK; their own
  // ports are left out of the lists.
  explicit Bridge(std::string client_name = "Lumivaro");
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void set_event_sink(EventSink sink);

  // Answers a command above; std::nullopt for any other name. Throws
  // RequestError (protocol.h) when the page's request is refused.
  std::optional<std::string> handle(std::string_view name, std::string_view args_json);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumivaro::midi
