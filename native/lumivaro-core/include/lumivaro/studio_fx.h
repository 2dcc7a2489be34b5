#pragma once

// The native studio effect chain: noise gate, three-band equaliser,
// compressor, drive, ping-pong delay, reverb, output gain and a peak limiter,
// in that order. It is written for a real-time audio callback: every buffer is
// allocated by the constructor, and processing only changes that state; it
// never allocates, locks, touches files or calls into the user interface.

#include <cstddef>
#include <span>
#include <vector>

namespace lumivaro {

// The chain's parameters as one plain record. Values outside their ranges
// (fx_range below) are clamped by StudioFx::set_params (drive while
// processing), never rejected. Value-initialisation (FxParams{}) gives the
// defaults.
struct FxParams {
  float gate_threshold_db = -55.0f;        // dBFS
  float low_db = 0.0f;                     // dB
  float mid_db = 0.0f;                     // dB
  float high_db = 0.0f;                    // dB
  float compressor_threshold_db = -18.0f;  // dBFS
  float compressor_ratio = 3.0f;
  float drive = 0.0f;                      // at most 0.0001 means off
  float delay_ms = 280.0f;
  float delay_feedback = 0.24f;            // crossed between the sides
  float delay_mix = 0.0f;
  float reverb_room = 0.45f;
  float reverb_mix = 0.0f;
  float output_gain_db = 0.0f;             // before the limiter
};

struct FxRange {
  float min;
  float max;
};

// The range each FxParams field is clamped to, under the field's own name.
// The page's studio parameter table (public/model/studioParams.js) states
// the same defaults and ranges; a unit test reads this header and fails when
// the two differ. A test that reads both sides was chosen over generating this
// header from the table: the native build then needs no script runtime, and
// the header stays the plain, reviewable source it is.
namespace fx_range {
inline constexpr FxRange gate_threshold_db{-90.0f, -3.0f};
inline constexpr FxRange low_db{-24.0f, 24.0f};
inline constexpr FxRange mid_db{-24.0f, 24.0f};
inline constexpr FxRange high_db{-24.0f, 24.0f};
inline constexpr FxRange compressor_threshold_db{-60.0f, 0.0f};
inline constexpr FxRange compressor_ratio{1.0f, 30.0f};
inline constexpr FxRange drive{0.0f, 1.0f};
inline constexpr FxRange delay_ms{1.0f, 1900.0f};
inline constexpr FxRange delay_feedback{0.0f, 0.92f};
inline constexpr FxRange delay_mix{0.0f, 1.0f};
inline constexpr FxRange reverb_room{0.0f, 1.0f};
inline constexpr FxRange reverb_mix{0.0f, 1.0f};
inline constexpr FxRange output_gain_db{-36.0f, 18.0f};
}  // namespace fx_range

class StudioFx {
 public:
  // The rate is limited to 8000..384000 Hz (a rate that is not a number is
  // taken as 8000). Allocates every buffer zero-filled and applies FxParams{}.
  explicit StudioFx(float sample_rate);

  // Recomputes every derived value; filter contents, delay lines and
  // envelopes carry on from where they are.
  void set_params(const FxParams& params);

  // Silences every filter, delay line and envelope, as in a chain just
  // built, and keeps the parameters. Whatever got into the state, even a NaN
  // from a broken input that would otherwise circulate for good, is gone.
  // Allocates nothing, so the audio thread may call it between blocks.
  void reset() noexcept;

  // Replaces each complete interleaved stereo frame (left, right) by the
  // processed frame; a trailing lone sample is left as it is.
  void process_interleaved_stereo(std::span<float> samples);

  // Read-only view of the derived state, for diagnostics.
  float sample_rate() const { return sample_rate_; }
  const FxParams& params() const { return params_; }  // as given, unclamped
  float gate_threshold() const { return gate_.threshold; }
  float compressor_threshold_db() const { return comp_.threshold_db; }
  float compressor_ratio() const { return comp_.ratio; }
  std::size_t delay_length() const { return delay_.length; }
  std::size_t delay_frames() const { return delay_.frames; }
  float delay_feedback() const { return delay_.feedback; }
  float delay_mix() const { return delay_.mix; }
  float reverb_mix() const { return reverb_.mix; }
  float output_gain() const { return output_gain_; }
  static constexpr std::size_t kCombs = 4;
  static constexpr std::size_t kAllpasses = 2;
  // side: 0 left, 1 right.
  float comb_feedback(std::size_t side, std::size_t k) const { return reverb_.comb_feedback[side][k]; }
  std::size_t comb_length(std::size_t side, std::size_t k) const { return reverb_.comb[side][k].size(); }
  std::size_t allpass_length(std::size_t side, std::size_t k) const { return reverb_.allpass[side][k].size(); }

 private:
  struct Follower {
    float attack = 0.0f;
    float release = 0.0f;
  };
  struct Gate {
    float env = 0.0f;
    float gain = 0.0f;
    float threshold = 0.0f;
    Follower coef;
  };
  // Peaking filter in transposed direct form II; both sides share the
  // coefficients, each has its own state.
  struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1[2] = {0.0f, 0.0f};
    float z2[2] = {0.0f, 0.0f};
  };
  struct Compressor {
    float env = 0.0f;
    float gain = 1.0f;
    float threshold_db = -18.0f;
    float ratio = 3.0f;
    Follower coef;
  };
  // Both sides in one interleaved line (left, right per frame), so that a
  // frame is read and written as one pair.
  struct Delay {
    std::vector<float> line;
    std::size_t length = 0;  // frames per side
    std::size_t write = 0;
    std::size_t frames = 0;
    float feedback = 0.24f;
    float mix = 0.0f;
  };
  // Comb and all-pass filters: a ring read and then overwritten at one moving
  // position, that is a delay of the ring's length.
  struct Reverb {
    std::vector<float> comb[2][kCombs];
    std::size_t comb_pos[2][kCombs] = {};
    float comb_feedback[2][kCombs] = {};
    float comb_damping[2][kCombs] = {};
    float comb_lowpass[2][kCombs] = {};
    std::vector<float> allpass[2][kAllpasses];
    std::size_t allpass_pos[2][kAllpasses] = {};
    float allpass_feedback[2][kAllpasses] = {};
    float mix = 0.0f;
  };
  struct Limiter {
    float gain = 1.0f;
    float threshold = 0.0f;
    Follower coef;
  };

  float sample_rate_;
  FxParams params_;
  Gate gate_;
  Biquad bands_[3];  // low, mid, high
  Compressor comp_;
  Delay delay_;
  Reverb reverb_;
  Limiter limiter_;
  float output_gain_ = 1.0f;
};

}  // namespace lumivaro
