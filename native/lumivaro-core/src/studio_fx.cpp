#include "lumivaro/studio_fx.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace lumivaro {
namespace {

constexpr float kMinRate = 8000.0f;
constexpr float kMaxRate = 384000.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Clamp that sends a value that is not a number to the lower bound, so that a
// stray NaN parameter can never reach an index computation.
float clampf(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

float time_coefficient(float rate, float ms) {
  return std::exp(-1.0f / (std::max(rate, 1.0f) * std::max(ms, 0.01f) * 0.001f));
}

float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// Reverb filter lengths are tuned at 44.1 kHz and follow the rate.
std::size_t scaled_length(int at_44k1, float rate) {
  const long n = std::lround(static_cast<float>(at_44k1) * (rate / 44100.0f));
  return static_cast<std::size_t>(std::max(n, 2L));
}

constexpr int kCombLengths[2][4] = {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}};
constexpr float kCombInitialFeedback[4] = {0.76f, 0.78f, 0.80f, 0.81f};
constexpr int kAllpassLengths[2][2] = {{556, 441}, {579, 464}};

}  // namespace

StudioFx::StudioFx(float sample_rate) : sample_rate_(clampf(sample_rate, kMinRate, kMaxRate)) {
  const float sr = sample_rate_;
  gate_.coef = {time_coefficient(sr, 2.0f), time_coefficient(sr, 85.0f)};
  comp_.coef = {time_coefficient(sr, 5.0f), time_coefficient(sr, 120.0f)};
  limiter_.threshold = db_to_gain(-0.8f);
  limiter_.coef = {time_coefficient(sr, 0.25f), time_coefficient(sr, 75.0f)};

  const auto delay_len = static_cast<std::size_t>(std::ceil(2.0f * sr)) + 2;
  delay_.left.assign(delay_len, 0.0f);
  delay_.right.assign(delay_len, 0.0f);
  delay_.frames = static_cast<std::size_t>(0.28f * sr);

  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < kCombs; ++k) {
      combs_[side][k].buffer.assign(scaled_length(kCombLengths[side][k], sr), 0.0f);
      combs_[side][k].feedback = kCombInitialFeedback[k];
    }
    for (std::size_t k = 0; k < kAllpasses; ++k) {
      allpasses_[side][k].buffer.assign(scaled_length(kAllpassLengths[side][k], sr), 0.0f);
    }
  }
  set_params(FxParams{});
}

namespace {

// Audio EQ Cookbook peaking equaliser, normalised by a0.
void peaking(float& b0, float& b1, float& b2, float& a1, float& a2, float rate, float freq,
             float q, float gain_db) {
  freq = clampf(freq, 20.0f, 0.45f * rate);
  q = std::max(q, 0.05f);
  gain_db = clampf(gain_db, -24.0f, 24.0f);
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w0 = kTwoPi * freq / rate;
  const float alpha = std::sin(w0) / (2.0f * q);
  const float cosw = std::cos(w0);
  const float a0 = 1.0f + alpha / a;
  b0 = (1.0f + alpha * a) / a0;
  b1 = (-2.0f * cosw) / a0;
  b2 = (1.0f - alpha * a) / a0;
  a1 = (-2.0f * cosw) / a0;
  a2 = (1.0f - alpha / a) / a0;
}

}  // namespace

void StudioFx::set_params(const FxParams& p) {
  params_ = p;
  const float sr = sample_rate_;
  gate_.threshold = db_to_gain(clampf(p.gate_threshold_db, -90.0f, -3.0f));

  struct Band {
    Biquad* filters;
    float freq, q, gain_db;
  };
  const Band bands[] = {{low_, 120.0f, 0.75f, p.low_db},
                        {mid_, 1000.0f, 0.9f, p.mid_db},
                        {high_, 6500.0f, 0.75f, p.high_db}};
  for (const Band& band : bands) {
    Biquad& f = band.filters[0];
    peaking(f.b0, f.b1, f.b2, f.a1, f.a2, sr, band.freq, band.q, band.gain_db);
    Biquad& g = band.filters[1];
    g.b0 = f.b0, g.b1 = f.b1, g.b2 = f.b2, g.a1 = f.a1, g.a2 = f.a2;
  }

  comp_.threshold_db = clampf(p.compressor_threshold_db, -60.0f, 0.0f);
  comp_.ratio = clampf(p.compressor_ratio, 1.0f, 30.0f);

  const auto wanted = static_cast<std::size_t>(sr * clampf(p.delay_ms, 1.0f, 1900.0f) * 0.001f);
  delay_.frames = std::clamp<std::size_t>(wanted, 1, delay_.left.size() - 1);
  delay_.feedback = clampf(p.delay_feedback, 0.0f, 0.92f);
  delay_.mix = clampf(p.delay_mix, 0.0f, 1.0f);

  const float room = clampf(p.reverb_room, 0.0f, 1.0f);
  reverb_mix_ = clampf(p.reverb_mix, 0.0f, 1.0f);
  for (std::size_t k = 0; k < kCombs; ++k) {
    const float fb = std::min(0.68f + 0.22f * room + 0.008f * static_cast<float>(k), 0.93f);
    combs_[0][k].feedback = fb;
    combs_[1][k].feedback = fb;
  }

  output_gain_ = db_to_gain(clampf(p.output_gain_db, -36.0f, 18.0f));
}

namespace {

inline float follow(float state, float target, float c) { return c * state + (1.0f - c) * target; }

inline float biquad(float x, float b0, float b1, float b2, float a1, float a2, float& z1, float& z2) {
  const float y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return y;
}

// The limiter's final clamp also turns a NaN (from a state that overflowed on
// absurdly large input) into silence rather than passing it to the device.
inline float limit_unit(float v) { return v > 1.0f ? 1.0f : (v >= -1.0f ? v : (v < -1.0f ? -1.0f : 0.0f)); }

}  // namespace

void StudioFx::process_interleaved_stereo(std::span<float> samples) {
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    float l = samples[2 * i];
    float r = samples[2 * i + 1];

    // Gate.
    {
      const float peak = std::max(std::fabs(l), std::fabs(r));
      const float ce = peak > gate_.env ? gate_.coef.attack : gate_.coef.release;
      gate_.env = follow(gate_.env, peak, ce);
      const float target = gate_.env >= gate_.threshold ? 1.0f : 0.0f;
      const float cg = target > gate_.gain ? gate_.coef.attack : gate_.coef.release;
      gate_.gain = follow(gate_.gain, target, cg);
      l *= gate_.gain;
      r *= gate_.gain;
    }

    // Equaliser.
    for (Biquad* band : {low_, mid_, high_}) {
      Biquad& fl = band[0];
      l = biquad(l, fl.b0, fl.b1, fl.b2, fl.a1, fl.a2, fl.z1, fl.z2);
      Biquad& fr = band[1];
      r = biquad(r, fr.b0, fr.b1, fr.b2, fr.a1, fr.a2, fr.z1, fr.z2);
    }

    // Compressor.
    {
      const float peak = std::max(std::fabs(l), std::fabs(r));
      const float ce = peak > comp_.env ? comp_.coef.attack : comp_.coef.release;
      comp_.env = follow(comp_.env, peak, ce);
      const float level = 20.0f * std::log10(std::max(comp_.env, 1e-12f));
      float change = 0.0f;
      if (level > comp_.threshold_db) {
        change = comp_.threshold_db + (level - comp_.threshold_db) / comp_.ratio - level;
      }
      const float target = std::pow(10.0f, change / 20.0f);
      const float cg = target < comp_.gain ? comp_.coef.attack : comp_.coef.release;
      comp_.gain = follow(comp_.gain, target, cg);
      l *= comp_.gain;
      r *= comp_.gain;
    }

    // Drive.
    {
      const float a = clampf(params_.drive, 0.0f, 1.0f);
      if (a > 0.0001f) {
        const float pre = 1.0f + 24.0f * a;
        const float norm = std::max(std::tanh(pre), 1e-6f);
        l = std::tanh(l * pre) / norm;
        r = std::tanh(r * pre) / norm;
      }
    }

    // Ping-pong delay.
    {
      const std::size_t len = delay_.left.size();
      const std::size_t read = (delay_.write + len - (delay_.frames % len)) % len;
      const float dl = delay_.left[read];
      const float dr = delay_.right[read];
      delay_.left[delay_.write] = l + dr * delay_.feedback;
      delay_.right[delay_.write] = r + dl * delay_.feedback;
      delay_.write = delay_.write + 1 == len ? 0 : delay_.write + 1;
      l = l * (1.0f - delay_.mix) + dl * delay_.mix;
      r = r * (1.0f - delay_.mix) + dr * delay_.mix;
    }

    // Reverb.
    {
      const float mono = (l + r) * 0.25f;
      float wet[2];
      for (std::size_t side = 0; side < 2; ++side) {
        float sum = 0.0f;
        for (Comb& c : combs_[side]) {
          const float y = c.buffer[c.pos];
          c.lowpass += c.damping * (y - c.lowpass);
          c.buffer[c.pos] = mono + c.lowpass * c.feedback;
          c.pos = c.pos + 1 == c.buffer.size() ? 0 : c.pos + 1;
          sum += y;
        }
        float x = sum * 0.25f;
        for (Allpass& a : allpasses_[side]) {
          const float d = a.buffer[a.pos];
          const float out = d - x;
          a.buffer[a.pos] = x + d * a.feedback;
          a.pos = a.pos + 1 == a.buffer.size() ? 0 : a.pos + 1;
          x = out;
        }
        wet[side] = x;
      }
      l = l * (1.0f - reverb_mix_) + wet[0] * reverb_mix_;
      r = r * (1.0f - reverb_mix_) + wet[1] * reverb_mix_;
    }

    // Output gain and limiter.
    l *= output_gain_;
    r *= output_gain_;
    {
      const float peak = std::max({std::fabs(l), std::fabs(r), 1e-9f});
      const float target = std::min(limiter_.threshold / peak, 1.0f);
      const float c = target < limiter_.gain ? limiter_.coef.attack : limiter_.coef.release;
      limiter_.gain = follow(limiter_.gain, target, c);
      l = limit_unit(l * limiter_.gain);
      r = limit_unit(r * limiter_.gain);
    }

    samples[2 * i] = l;
    samples[2 * i + 1] = r;
  }
}

}  // namespace lumivaro
