#pragma once

// Parameter and signal set-ups shared by the effect core's tests, its
// allocation test and its benchmark, so that all three exercise the same
// working chain.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "lumivaro/studio_fx.h"

namespace lumivaro::fx_setups {

// Every stage doing audible work at once.
inline FxParams every_stage() {
  FxParams p{};
  p.gate_threshold_db = -70.0f;
  p.low_db = 6.0f;
  p.mid_db = -4.0f;
  p.high_db = 5.0f;
  p.compressor_threshold_db = -24.0f;
  p.compressor_ratio = 6.0f;
  p.drive = 0.35f;
  p.delay_ms = 120.0f;
  p.delay_feedback = 0.6f;
  p.delay_mix = 0.4f;
  p.reverb_room = 0.8f;
  p.reverb_mix = 0.35f;
  p.output_gain_db = 6.0f;
  return p;
}

// A stereo test signal with a different tone on each side, bursts and gaps,
// so that the gate opens and closes and the compressor and limiter move.
inline std::vector<float> test_signal(std::size_t frames, float rate, float level) {
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) / rate;
    const float burst = (i / 2000) % 3 == 2 ? 0.0f : 1.0f;
    s[2 * i] = level * burst * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t);
    s[2 * i + 1] = level * burst * std::sin(2.0f * std::numbers::pi_v<float> * 331.0f * t + 0.5f);
  }
  return s;
}

}  // namespace lumivaro::fx_setups
