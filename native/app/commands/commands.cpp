#include "commands.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumivaro/platform_backend.h"
#include "lumivaro/studio_fx.h"
#include "lumivaro/version.h"

namespace lumivaro::app {
namespace {

// Keys keep their insertion order, and float results are written with the
// shortest digits that read back as the same 32-bit value.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;

constexpr std::string_view kRealtimeCore = "Live DSP / allocation-free callback core";
static_assert(kRealtimeCore.size() == 40);

constexpr std::uint32_t kProbeRate = 48000;
constexpr std::size_t kProbeFrames = 4800;

}  // namespace

EngineInfo engine_info() {
  return EngineInfo{
      .native = true,
      .backend = display_name(recommended_backend()),
      .realtime_core = kRealtimeCore,
      .version = lumivaro::version(),
  };
}

DspProbe dsp_probe() {
  StudioFx fx(static_cast<float>(kProbeRate));
  FxParams params{};
  params.gate_threshold_db = -80.0f;
  params.compressor_threshold_db = -22.0f;
  params.compressor_ratio = 4.0f;
  params.drive = 0.18f;
  params.reverb_mix = 0.12f;
  fx.set_params(params);

  // 2π × 220 is kept as one 32-bit constant so the tone is the same wherever
  // the host is built.
  constexpr float kOmega = 1382.3008f;
  std::vector<float> block(kProbeFrames * 2);
  for (std::size_t i = 0; i < kProbeFrames; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(kProbeRate);
    const float v = std::sin(kOmega * t) * 0.5f;
    block[2 * i] = v;
    block[2 * i + 1] = v;
  }
  fx.process_interleaved_stereo(block);

  float peak = 0.0f;
  double sum = 0.0;
  for (float v : block) {
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
    sum += static_cast<double>(v) * static_cast<double>(v);
  }
  return DspProbe{
      .sample_rate = kProbeRate,
      .frames = kProbeFrames,
      .peak = peak,
      .rms = static_cast<float>(std::sqrt(sum / static_cast<double>(block.size()))),
  };
}

std::string to_json(const EngineInfo& info) {
  Json j;
  j["native"] = info.native;
  j["backend"] = std::string(info.backend);
  j["realtimeCore"] = std::string(info.realtime_core);
  j["version"] = std::string(info.version);
  return j.dump();
}

std::string to_json(const DspProbe& probe) {
  Json j;
  j["sample_rate"] = probe.sample_rate;
  j["frames"] = probe.frames;
  j["peak"] = probe.peak;
  j["rms"] = probe.rms;
  return j.dump();
}

std::optional<std::string> handle_command(std::string_view name, std::string_view /*args_json*/) {
  if (name == "native_engine_info") return to_json(engine_info());
  if (name == "native_dsp_probe") return to_json(dsp_probe());
  return std::nullopt;
}

}  // namespace lumivaro::app
