/*
 * Checks lumivaro::StudioFx sample by sample against ReferenceFx. The remaining tests pin down its
 * behaviour at the edges: exact silence, output bounded to [-1, 1], sample-rate clamping and ring
 * sizes, parameter clamping with the record kept as given, odd-length buffers, comb feedback,
 * independence from block size, and recovery through reset. The run helper builds a fresh chain
 * for each call and works on a copy of its input, so cases never share state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lumivaro/studio_fx.h"
#include "reference/reference_studio_fx.h"
#include "studio_fx_setups.h"

namespace {

using lumivaro::FxParams;
using lumivaro::StudioFx;
using lumivaro::reference::ReferenceFx;
using lumivaro::fx_setups::every_stage;
using lumivaro::fx_setups::test_signal;

// Takes the signal by value and returns the processed copy, so the caller's input stays usable for
// a second run.
std::vector<float> run(float rate, const FxParams& p, std::vector<float> s) {
  StudioFx fx(rate);
  fx.set_params(p);
  fx.process_interleaved_stereo(s);
  return s;
}

// Four parameter sets, from the defaults to near the limits, at three rates, fed the same
// irregular blocks to both chains, must match the reference to within 2e-6.
TEST(StudioFx, AgreesWithAPlainTranscriptionToFloatRounding) {
  FxParams squeezed = every_stage();
  squeezed.compressor_threshold_db = -50.0f;
  squeezed.compressor_ratio = 20.0f;
  squeezed.drive = 0.9f;
  squeezed.delay_ms = 1.0f;  // the shortest: the echo comes back within the same block
  squeezed.delay_feedback = 0.9f;
  squeezed.reverb_room = 1.0f;
  squeezed.reverb_mix = 0.8f;
  FxParams gentle = FxParams{};
  gentle.drive = 0.05f;
  gentle.reverb_mix = 0.12f;
  const FxParams sets[] = {FxParams{}, every_stage(), squeezed, gentle};

  for (float rate : {8000.0f, 44100.0f, 96000.0f}) {
    for (const FxParams& p : sets) {
      StudioFx fx(rate);
      ReferenceFx ref(rate);
      fx.set_params(p);
      ref.set_params(p);
      // Bursts run 4000 frames on and 2000 off, so 30000 frames hold five bursts and five gaps.
      std::vector<float> a = test_signal(30000, rate, 0.7f);
      std::vector<float> b = a;
      // Odd block sizes cross every ring's end at different places.
      for (std::size_t at = 0, n = 1; at < a.size(); at += 2 * n, n = n * 7 % 1013 + 1) {
        // n runs 1, 8, 57, 400, 775, 361 and so on in frames; the last block is cut to what
        // remains of the buffer.
        const std::size_t len = std::min(2 * n, a.size() - at);
        fx.process_interleaved_stereo(std::span<float>(a).subspan(at, len));
        ref.process(std::span<float>(b).subspan(at, len));
      }
      // The largest absolute difference over every sample of both channels.
      float worst = 0.0f;
      for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
      EXPECT_LT(worst, 2e-6f) << "at " << rate << " Hz";
    }
  }
}

// Eight blocks in a row check that no stage, the delay and reverb rings included, ever turns zero
// input into a non-zero value, at rates from 8 to 384 kHz.
TEST(StudioFx, SilenceInGivesExactSilenceOut) {
  for (float rate : {8000.0f, 44100.0f, 48000.0f, 384000.0f}) {
    for (const FxParams& p : {FxParams{}, every_stage()}) {
      StudioFx fx(rate);
      fx.set_params(p);
      std::vector<float> block(2 * 4096, 0.0f);
      for (int b = 0; b < 8; ++b) {
        fx.process_interleaved_stereo(block);
        for (float v : block) ASSERT_EQ(v, 0.0f) << "rate " << rate << " block " << b;
      }
    }
  }
}

// Six parameter sets, some far outside their ranges, are fed random, overloaded and extreme input;
// no output sample may leave [-1, 1].
TEST(StudioFx, OutputStaysWithinUnitRangeAtExtremeParameters) {
  FxParams loudest{};
  loudest.gate_threshold_db = -90.0f;
  loudest.low_db = loudest.mid_db = loudest.high_db = 24.0f;
  loudest.compressor_threshold_db = 0.0f;
  loudest.compressor_ratio = 1.0f;
  loudest.drive = 1.0f;
  loudest.delay_ms = 1.0f;
  loudest.delay_feedback = 0.92f;
  loudest.delay_mix = 1.0f;
  loudest.reverb_room = 1.0f;
  loudest.reverb_mix = 1.0f;
  loudest.output_gain_db = 18.0f;

  FxParams beyond = loudest;  // every field far past its range
  beyond.gate_threshold_db = -500.0f;
  beyond.low_db = beyond.mid_db = beyond.high_db = 300.0f;
  beyond.compressor_threshold_db = 50.0f;
  beyond.compressor_ratio = -5.0f;
  beyond.drive = 40.0f;
  beyond.delay_ms = -20.0f;
  beyond.delay_feedback = 7.0f;
  beyond.delay_mix = 3.0f;
  beyond.reverb_room = 9.0f;
  beyond.reverb_mix = 4.0f;
  beyond.output_gain_db = 1000.0f;

  FxParams boost_cut = loudest;
  boost_cut.low_db = 24.0f;
  boost_cut.mid_db = -24.0f;
  boost_cut.high_db = 24.0f;
  boost_cut.drive = 0.0f;
  boost_cut.compressor_ratio = 30.0f;
  boost_cut.compressor_threshold_db = -60.0f;

  // The longest delay with a fully wet mix and the lowest output gain.
  FxParams long_dry = FxParams{};
  long_dry.delay_ms = 1900.0f;
  long_dry.delay_mix = 1.0f;
  long_dry.output_gain_db = -36.0f;

  const struct {
    const char* name;
    FxParams params;
  } cases[] = {{"defaults", FxParams{}},
               {"all stages", every_stage()},
               {"loudest", loudest},
               {"beyond range", beyond},
               {"boost and cut", boost_cut},
               {"long delay", long_dry}};

  // A fixed seed makes the random input the same in every run.
  std::mt19937 rng(20261017);
  std::uniform_real_distribution<float> normal_level(-1.0f, 1.0f);
  std::uniform_real_distribution<float> hot_level(-50.0f, 50.0f);
  for (const auto& c : cases) {
    for (float rate : {8000.0f, 48000.0f}) {
      StudioFx fx(rate);
      fx.set_params(c.params);
      std::vector<float> block(2 * 1000);
      for (int b = 0; b < 40; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i) {
          // Mostly ordinary levels, some heavy overload, and now and then
          // the largest finite floats.
          if (b % 10 == 9 && i % 97 == 0) {
            // Odd indices are right-channel samples, so the right channel gets +FLT_MAX and the
            // left -FLT_MAX.
            block[i] = (i & 1) ? FLT_MAX : -FLT_MAX;
          } else {
            // Every third block, starting with the first, uses the ±50 range.
            block[i] = b % 3 == 0 ? hot_level(rng) : normal_level(rng);
          }
        }
        fx.process_interleaved_stereo(block);
        for (float v : block) {
          // Written as two comparisons so that a NaN also fails, since both are false for it.
          ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << c.name << " at " << rate << " Hz gave " << v;
        }
      }
    }
  }
}

// The expected values follow ceil(2 × rate) + 2 for the delay ring, 280 ms truncated for the
// delay, and the 44.1 kHz ring lengths scaled by rate / 44100 and rounded. 1000 Hz and NaN fall to
// 8 kHz, while 500 kHz and infinity drop to 384 kHz.
TEST(StudioFx, SampleRateIsClampedAndBuffersFollowIt) {
  const struct {
    float given, rate;
    std::size_t delay_length, delay_frames, comb1_left, comb4_right, allpass2_left;
  } cases[] = {
      {1000.0f, 8000.0f, 16002, 2240, 202, 250, 80},
      {8000.0f, 8000.0f, 16002, 2240, 202, 250, 80},
      {44100.0f, 44100.0f, 88202, 12348, 1116, 1379, 441},
      {48000.0f, 48000.0f, 96002, 13440, 1215, 1501, 480},
      {500000.0f, 384000.0f, 768002, 107520, 9718, 12008, 3840},
      {NAN, 8000.0f, 16002, 2240, 202, 250, 80},
      {INFINITY, 384000.0f, 768002, 107520, 9718, 12008, 3840},
  };
  for (const auto& c : cases) {
    StudioFx fx(c.given);
    SCOPED_TRACE(c.given);
    EXPECT_EQ(fx.sample_rate(), c.rate);
    EXPECT_EQ(fx.delay_length(), c.delay_length);
    EXPECT_EQ(fx.delay_frames(), c.delay_frames);  // the default 280 ms
    EXPECT_EQ(fx.comb_length(0, 0), c.comb1_left);
    EXPECT_EQ(fx.comb_length(1, 3), c.comb4_right);
    EXPECT_EQ(fx.allpass_length(0, 1), c.allpass2_left);
  }
}

// Out-of-range values are clamped in the working state, while params() returns the record
// unchanged.
TEST(StudioFx, SetParamsClampsAndKeepsTheRecordAsGiven) {
  StudioFx fx(48000.0f);
  FxParams p{};
  p.delay_ms = 0.0f;
  p.delay_feedback = 1.5f;
  p.output_gain_db = 30.0f;
  p.compressor_ratio = 0.5f;
  p.gate_threshold_db = 0.0f;
  fx.set_params(p);
  EXPECT_EQ(fx.delay_frames(), 48u);  // 1 ms
  EXPECT_FLOAT_EQ(fx.delay_feedback(), 0.92f);
  // 30 dB is clamped to 18 dB, and 10^(18/20) is about 7.943.
  EXPECT_FLOAT_EQ(fx.output_gain(), 7.943282f);
  EXPECT_FLOAT_EQ(fx.compressor_ratio(), 1.0f);
  // A 0 dB threshold is pulled down to the -3 dB maximum.
  EXPECT_FLOAT_EQ(fx.gate_threshold(), std::pow(10.0f, -3.0f / 20.0f));
  EXPECT_EQ(fx.params().delay_ms, 0.0f);
  EXPECT_EQ(fx.params().output_gain_db, 30.0f);

  p.delay_ms = 5000.0f;
  p.delay_feedback = -1.0f;
  p.output_gain_db = -100.0f;
  p.compressor_threshold_db = -80.0f;
  fx.set_params(p);
  EXPECT_EQ(fx.delay_frames(), 91200u);  // 1900 ms
  EXPECT_EQ(fx.delay_feedback(), 0.0f);
  // -100 dB rises to the -36 dB floor, about 0.0158.
  EXPECT_FLOAT_EQ(fx.output_gain(), 0.015848932f);
  EXPECT_EQ(fx.compressor_threshold_db(), -60.0f);

  // A value that is not a number falls to the bottom of its range instead of
  // reaching the delay's index arithmetic.
  p.delay_ms = NAN;
  p.delay_mix = NAN;
  fx.set_params(p);
  EXPECT_EQ(fx.delay_frames(), 48u);
  EXPECT_EQ(fx.delay_mix(), 0.0f);
}

// Each pair runs through separate fresh chains. A value past a limit must give output
// bit-identical to the limit itself, while a value just inside must give different output.
TEST(StudioFx, OutOfRangeValuesSoundLikeTheirLimits) {
  using Edit = std::function<void(FxParams&)>;
  const struct {
    const char* name;
    Edit a, b;
    bool same;
  } cases[] = {
      {"drive 0.00005 is off", [](FxParams& p) { p.drive = 0.00005f; }, [](FxParams& p) { p.drive = 0.0f; }, true},
      {"drive 0.0002 is on", [](FxParams& p) { p.drive = 0.0002f; }, [](FxParams& p) { p.drive = 0.0f; }, false},
      {"drive 2 acts as 1", [](FxParams& p) { p.drive = 2.0f; }, [](FxParams& p) { p.drive = 1.0f; }, true},
      {"drive 0.9 differs from 1", [](FxParams& p) { p.drive = 0.9f; }, [](FxParams& p) { p.drive = 1.0f; }, false},
      {"delay 0 ms acts as 1 ms", [](FxParams& p) { p.delay_ms = 0.0f; }, [](FxParams& p) { p.delay_ms = 1.0f; }, true},
      {"delay 2 ms differs from 1 ms", [](FxParams& p) { p.delay_ms = 2.0f; }, [](FxParams& p) { p.delay_ms = 1.0f; }, false},
      {"delay 5000 ms acts as 1900 ms", [](FxParams& p) { p.delay_ms = 5000.0f; }, [](FxParams& p) { p.delay_ms = 1900.0f; }, true},
      {"delay 1800 ms differs from 1900 ms", [](FxParams& p) { p.delay_ms = 1800.0f; }, [](FxParams& p) { p.delay_ms = 1900.0f; }, false},
      {"feedback 1.5 acts as 0.92", [](FxParams& p) { p.delay_feedback = 1.5f; }, [](FxParams& p) { p.delay_feedback = 0.92f; }, true},
      {"feedback 0.9 differs from 0.92", [](FxParams& p) { p.delay_feedback = 0.9f; }, [](FxParams& p) { p.delay_feedback = 0.92f; }, false},
      {"output 30 dB acts as 18 dB", [](FxParams& p) { p.output_gain_db = 30.0f; }, [](FxParams& p) { p.output_gain_db = 18.0f; }, true},
      {"output 17 dB differs from 18 dB", [](FxParams& p) { p.output_gain_db = 17.0f; }, [](FxParams& p) { p.output_gain_db = 18.0f; }, false},
  };
  // 8 kHz keeps the 1.9 s delay short; 2.5 s of signal hears it come back.
  constexpr float kRate = 8000.0f;
  const std::vector<float> input = test_signal(20000, kRate, 0.3f);
  for (const auto& c : cases) {
    FxParams a{}, b{};
    // Delay mix 0.5 and drive 0.3 make both stages audible in each run, so a value that escaped
    // its clamp would change the output.
    a.delay_mix = b.delay_mix = 0.5f;
    a.drive = b.drive = 0.3f;
    c.a(a);
    c.b(b);
    const std::vector<float> out_a = run(kRate, a, input);
    const std::vector<float> out_b = run(kRate, b, input);
    // Vector equality compares every float exactly.
    EXPECT_EQ(out_a == out_b, c.same) << c.name;
  }
}

// 64 frames plus one extra sample: the frames must match the even-length run, and the extra sample
// must come back unchanged, even when it is the only sample.
TEST(StudioFx, OddLengthLeavesTheLoneSampleUntouched) {
  std::vector<float> odd = test_signal(64, 48000.0f, 0.5f);
  odd.push_back(0.123f);
  std::vector<float> even(odd.begin(), odd.end() - 1);
  odd = run(48000.0f, every_stage(), odd);
  even = run(48000.0f, every_stage(), even);
  EXPECT_EQ(odd.back(), 0.123f);
  // Compares the 128 samples of the even run with the start of the odd one.
  EXPECT_TRUE(std::equal(even.begin(), even.end(), odd.begin()));

  std::vector<float> lone = {0.75f};
  lone = run(48000.0f, every_stage(), lone);
  EXPECT_EQ(lone[0], 0.75f);
}

TEST(StudioFx, CombFeedbackFollowsTheRoom) {
  const struct {
    float room;
    float feedback[4];
  } cases[] = {
      {0.45f, {0.779f, 0.787f, 0.795f, 0.803f}},
      {1.0f, {0.9f, 0.908f, 0.916f, 0.924f}},
      {3.0f, {0.9f, 0.908f, 0.916f, 0.924f}},
      {-2.0f, {0.68f, 0.688f, 0.696f, 0.704f}},
  };
  for (const auto& c : cases) {
    StudioFx fx(48000.0f);
    FxParams p{};
    p.reverb_room = c.room;
    fx.set_params(p);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(fx.comb_feedback(0, k), c.feedback[k]) << "room " << c.room << " comb " << k;
      // Each comb's feedback must be identical on both sides.
      EXPECT_EQ(fx.comb_feedback(1, k), fx.comb_feedback(0, k));
    }
  }
  // The constructor applies the defaults, so a fresh chain has room 0.45.
  StudioFx fresh(48000.0f);
  EXPECT_FLOAT_EQ(fresh.comb_feedback(0, 0), 0.779f);
}

// Blocks of 1, 2, 3, 128, 479, 480 and 4096 frames cover 5189 frames, and the remaining 3811 go in
// one last call. The result must be bit-identical to a single whole-buffer call.
TEST(StudioFx, BlockSizeDoesNotChangeTheResult) {
  const std::vector<float> input = test_signal(9000, 48000.0f, 0.6f);
  const std::vector<float> whole = run(48000.0f, every_stage(), input);

  StudioFx fx(48000.0f);
  fx.set_params(every_stage());
  std::vector<float> pieces = input;
  std::size_t at = 0;
  for (std::size_t n : {1u, 2u, 3u, 128u, 479u, 480u, 4096u}) {
    fx.process_interleaved_stereo(std::span<float>(pieces).subspan(at, 2 * n));
    at += 2 * n;
  }
  fx.process_interleaved_stereo(std::span<float>(pieces).subspan(at));
  EXPECT_EQ(pieces, whole);
}

// A NaN that reaches the filters and envelopes circulates for good: the
// limiter's last clamp turns it into silence, so the chain goes mute until
// reset() clears the state. After the reset it sounds exactly like a chain
// just built with the same parameters.
TEST(StudioFx, ResetClearsANaNFromTheStateAndStartsAfresh) {
  constexpr float kRate = 48000.0f;
  const std::vector<float> input = test_signal(6000, kRate, 0.5f);
  const std::vector<float> fresh = run(kRate, every_stage(), input);
  // This guards the all-zero check below, which would prove nothing if the chain were silent
  // anyway.
  ASSERT_TRUE(std::any_of(fresh.begin(), fresh.end(), [](float v) { return v != 0.0f; }));

  StudioFx fx(kRate);
  fx.set_params(every_stage());
  std::vector<float> poisoned = input;
  // Index 10 is the left sample of frame 5.
  poisoned[10] = NAN;
  fx.process_interleaved_stereo(poisoned);
  std::vector<float> after = input;
  fx.process_interleaved_stereo(after);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }))
      << "the NaN was expected to stay in the state and mute the chain";

  fx.reset();
  std::vector<float> again = input;
  fx.process_interleaved_stereo(again);
  // Exact equality, not a tolerance, so any state left over would show.
  EXPECT_EQ(again, fresh);
  EXPECT_EQ(fx.params().delay_ms, every_stage().delay_ms) << "the parameters stay";
}

}  // namespace
