#include "lumivaro/midi/protocol.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace lumivaro::midi {
namespace {

using Json = nlohmann::json;

// The page shows these in its status line; its MIDI object (public/app/host-midi.js)
// refuses the same data with the same sentences before it is sent.
constexpr const char* kBadRequest = "Virheellinen MIDI-pyyntö.";
constexpr const char* kBadPort = "MIDI-portin tunnus puuttuu tai on virheellinen.";
constexpr const char* kNotBytes = "MIDI-datan on oltava luettelo kokonaislukuja 0–255.";
constexpr const char* kEmpty = "MIDI-data on tyhjä.";
constexpr const char* kTooLong = "MIDI-dataa on liikaa yhdellä kerralla (enintään 4096 tavua).";
constexpr const char* kSysex = "SysEx-viestejä ei lähetetä, koska SysEx-oikeutta ei pyydetä.";
constexpr const char* kUnfinished = "Virheellinen MIDI-data: viimeinen viesti jää kesken.";
constexpr const char* kBadTime = "MIDI-viestin aikaleiman on oltava luku.";

[[noreturn]] void refuse(const std::string& message) { throw RequestError(message); }

std::string misplaced(std::size_t index) {
  return "Virheellinen MIDI-data: tavu " + std::to_string(index + 1) + " on väärässä kohdassa.";
}

Json parse_object(std::string_view args_json) {
  Json args = Json::parse(args_json, nullptr, false);
  if (!args.is_object()) refuse(kBadRequest);
  return args;
}

std::string port_id(const Json& args) {
  const auto id = args.find("id");
  if (id == args.end() || !id->is_string()) refuse(kBadPort);
  const auto& text = id->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxPortIdBytes) refuse(kBadPort);
  return text;
}

}  // namespace

std::size_t message_length(std::uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 1;
    default:  // 0xF0 and 0xF7 (system exclusive), 0xF4, 0xF5, 0xF9, 0xFD (undefined)
      return 0;
  }
}

std::vector<std::span<const std::uint8_t>> split_messages(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) refuse(kEmpty);
  if (bytes.size() > kMaxSendBytes) refuse(kTooLong);
  std::vector<std::span<const std::uint8_t>> messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t status = bytes[at];
    if (status == 0xF0 || status == 0xF7) refuse(kSysex);
    const std::size_t length = message_length(status);
    if (length == 0) refuse(misplaced(at));
    if (bytes.size() - at < length) refuse(kUnfinished);
    for (std::size_t i = at + 1; i < at + length; ++i) {
      if (bytes[i] >= 0x80) refuse(bytes[i] == 0xF0 || bytes[i] == 0xF7 ? kSysex : misplaced(i));
    }
    messages.push_back(bytes.subspan(at, length));
    at += length;
  }
  return messages;
}

std::string parse_port_request(std::string_view args_json) { return port_id(parse_object(args_json)); }

SendRequest parse_send_request(std::string_view args_json) {
  const Json args = parse_object(args_json);
  SendRequest request;
  request.id = port_id(args);

  const auto data = args.find("data");
  if (data == args.end() || !data->is_array()) refuse(kNotBytes);
  if (data->size() > kMaxSendBytes) refuse(kTooLong);
  request.data.reserve(data->size());
  for (const Json& byte : *data) {
    // JSON from the page writes whole numbers without a fraction; 60.5,
    // true, "60" and null are refused, not rounded or converted.
    if (!byte.is_number_integer()) refuse(kNotBytes);
    const std::int64_t value = byte.get<std::int64_t>();
    if (value < 0 || value > 255) refuse(kNotBytes);
    request.data.push_back(static_cast<std::uint8_t>(value));
  }
  split_messages(request.data);

  const auto at = args.find("at");
  if (at != args.end() && !at->is_null()) {
    if (!at->is_number() || !std::isfinite(at->get<double>())) refuse(kBadTime);
    request.at = at->get<double>();
  }
  return request;
}

}  // namespace lumivaro::midi
