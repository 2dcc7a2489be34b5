#pragma once
// What the page may ask of the MIDI bridge, checked at the host boundary.
//
// The page is not trusted with the devices: every request is parsed and
// checked here before anything reaches a port. A refusal is a RequestError
// whose message is a Finnish sentence the page can show as it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumivaro::midi {

// One send carries at most this many bytes (several whole messages).
inline constexpr std::size_t kMaxSendBytes = 4096;
// Port ids are the host's own strings; anything longer is not one of them.
inline constexpr std::size_t kMaxPortIdBytes = 1024;

class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `midi_send`: bytes for the output `id`, sent at `at` (host clock,
// milliseconds) or at once when `at` is missing.
struct SendRequest {
  std::string id;
  std::vector<std::uint8_t> data;
  std::optional<double> at;
};

// Length in bytes of the message that starts with `status`, or 0 when no
// message the page may send starts with it: data bytes, system exclusive
// (never granted) and the undefined status bytes.
std::size_t message_length(std::uint8_t status);

// Throws RequestError unless `bytes` is a run of whole messages, each opened
// by its status byte (no running status) and holding data bytes only after
// it. Returns the messages.
std::vector<std::span<const std::uint8_t>> split_messages(std::span<const std::uint8_t> bytes);

// {"id": "..."} of midi_open, midi_close and midi_clear.
std::string parse_port_request(std::string_view args_json);

// {"id": "...", "data": [bytes], "at": milliseconds (optional)} of midi_send.
SendRequest parse_send_request(std::string_view args_json);

}  // namespace lumivaro::midi
