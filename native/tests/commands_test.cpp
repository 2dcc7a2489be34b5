#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "lumivaro/platform_backend.h"
#include "lumivaro/version.h"

namespace {

using lumivaro::app::handle_command;
using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

TEST(Commands, EngineInfoAnswersInKeyOrder) {
  const auto text = handle_command("native_engine_info", "");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"native":true,"backend":"PipeWire","realtimeCore":"Live DSP / allocation-free callback core",)"
            R"("version":")" + std::string(lumivaro::version()) + R"("})");

  const auto j = ordered_json::parse(*text);
  const std::string core = j.at("realtimeCore");
  EXPECT_EQ(core.size(), 40u);
  EXPECT_TRUE(core.ends_with("DSP / allocation-free callback core"));
}

TEST(Commands, ProbeIsRepeatableBoundedAndInKeyOrder) {
  const auto first = handle_command("native_dsp_probe", "");
  const auto second = handle_command("native_dsp_probe", "");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);

  const auto j = ordered_json::parse(*first);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"sample_rate", "frames", "peak", "rms"}));
  EXPECT_EQ(j.at("sample_rate"), 48000);
  EXPECT_EQ(j.at("frames"), 4800);
  const double peak = j.at("peak");
  const double rms = j.at("rms");
  // A half-scale tone survives the chain: the limiter caps the peak at 1 and
  // the compressor and drive keep the level near where it started.
  EXPECT_GT(peak, 0.3);
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(rms, 0.1);
  EXPECT_LT(rms, peak);

  // The numbers are written as 32-bit values and read back to the same ones.
  const auto probe = lumivaro::app::dsp_probe();
  EXPECT_EQ(static_cast<float>(peak), probe.peak);
  EXPECT_EQ(static_cast<float>(rms), probe.rms);
}

TEST(Commands, ArgumentsAreIgnored) {
  for (std::string_view name : {"native_engine_info", "native_dsp_probe"}) {
    const auto plain = handle_command(name, "");
    for (std::string_view args : {"{}", R"({"frames":10,"sample_rate":8000})", "not json at all", "[1,2"}) {
      EXPECT_EQ(handle_command(name, args), plain) << name << " with " << args;
    }
  }
}

TEST(Commands, OnlyExactNamesAreAnswered) {
  using namespace std::string_view_literals;
  for (std::string_view name : {"native_engine_info "sv, " native_engine_info"sv, "Native_engine_info"sv,
                                "NATIVE_DSP_PROBE"sv, "native_dsp_probe\n"sv, "native_dsp_probe\0"sv,
                                "native_dsp_prob"sv, "native_engine"sv, ""sv, "native-dsp-probe"sv}) {
    EXPECT_FALSE(handle_command(name, "{}").has_value()) << "answered " << std::string(name).size() << " bytes";
  }
}

TEST(PlatformBackend, NamesAndTheLinuxRecommendation) {
  using lumivaro::PlatformBackend;
  const std::vector<std::string_view> expected = {"WASAPI", "ASIO",   "ALSA",      "PipeWire",
                                                  "JACK",   "AAudio", "CoreAudio", "AudioWorklet"};
  std::vector<std::string_view> names;
  for (PlatformBackend b : lumivaro::kPlatformBackends) names.push_back(lumivaro::display_name(b));
  EXPECT_EQ(names, expected);
#if defined(__linux__) && !defined(__ANDROID__)
  static_assert(lumivaro::recommended_backend() == PlatformBackend::LinuxPipeWire);
  EXPECT_EQ(lumivaro::display_name(lumivaro::recommended_backend()), "PipeWire");
#endif
}

}  // namespace
