#pragma once

// The host's two diagnostic commands, answered as JSON text for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivaro::app {

// What kind of native engine this build is (`native_engine_info`).
struct EngineInfo {
  bool native = true;
  std::string_view backend;        // display name of the recommended audio back-end
  std::string_view realtime_core;  // fixed 40-character description
  std::string_view version;        // the host's version
};

// The level of a fixed test tone after the effect chain (`native_dsp_probe`).
struct DspProbe {
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  float peak = 0.0f;
  float rms = 0.0f;
};

EngineInfo engine_info();

// Runs 4800 frames of a 220 Hz tone at half scale through a fresh effect chain
// at 48 kHz; every call starts from scratch, so calls share no state.
DspProbe dsp_probe();

std::string to_json(const EngineInfo& info);
std::string to_json(const DspProbe& probe);

// Returns the command's JSON result text, or std::nullopt when the name is not
// a known command. Names match byte for byte; the arguments are ignored.
std::optional<std::string> handle_command(std::string_view name, std::string_view args_json);

}  // namespace lumivaro::app
