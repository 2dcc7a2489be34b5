#include "lumivaro/studio_fx.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

#if !defined(__GNUC__)
#error "The effect core's frame loop uses GCC/Clang vector extensions."
#endif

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

// Audio EQ Cookbook peaking equaliser, normalised by a0.
void peaking(float& b0, float& b1, float& b2, float& a1, float& a2, float rate, float freq, float q,
             float gain_db) {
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

StudioFx::StudioFx(float sample_rate) : sample_rate_(clampf(sample_rate, kMinRate, kMaxRate)) {
  const float sr = sample_rate_;
  gate_.coef = {time_coefficient(sr, 2.0f), time_coefficient(sr, 85.0f)};
  comp_.coef = {time_coefficient(sr, 5.0f), time_coefficient(sr, 120.0f)};
  limiter_.threshold = db_to_gain(-0.8f);
  limiter_.coef = {time_coefficient(sr, 0.25f), time_coefficient(sr, 75.0f)};

  delay_.length = static_cast<std::size_t>(std::ceil(2.0f * sr)) + 2;
  delay_.line.assign(2 * delay_.length, 0.0f);
  delay_.frames = static_cast<std::size_t>(0.28f * sr);

  Reverb& rv = reverb_;
  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < kCombs; ++k) {
      rv.comb_length[side][k] = scaled_length(kCombLengths[side][k], sr);
      rv.comb_feedback[side][k] = kCombInitialFeedback[k];
      rv.comb_damping[side][k] = 0.35f;
      rv.comb_slots = std::max(rv.comb_slots, rv.comb_length[side][k]);
    }
    for (std::size_t k = 0; k < kAllpasses; ++k) {
      rv.allpass_length[side][k] = scaled_length(kAllpassLengths[side][k], sr);
      rv.allpass_slots[k] = std::max(rv.allpass_slots[k], rv.allpass_length[side][k]);
    }
  }
  rv.comb_ring.assign(8 * rv.comb_slots, 0.0f);
  for (std::size_t k = 0; k < kAllpasses; ++k) rv.allpass_ring[k].assign(2 * rv.allpass_slots[k], 0.0f);

  set_params(FxParams{});
}

void StudioFx::set_params(const FxParams& p) {
  params_ = p;
  const float sr = sample_rate_;
  gate_.threshold = db_to_gain(clampf(p.gate_threshold_db, -90.0f, -3.0f));

  const struct {
    float freq, q, gain_db;
  } bands[3] = {{120.0f, 0.75f, p.low_db}, {1000.0f, 0.9f, p.mid_db}, {6500.0f, 0.75f, p.high_db}};
  for (std::size_t b = 0; b < 3; ++b) {
    Biquad& f = bands_[b];
    peaking(f.b0, f.b1, f.b2, f.a1, f.a2, sr, bands[b].freq, bands[b].q, bands[b].gain_db);
  }

  comp_.threshold_db = clampf(p.compressor_threshold_db, -60.0f, 0.0f);
  comp_.ratio = clampf(p.compressor_ratio, 1.0f, 30.0f);

  const auto wanted = static_cast<std::size_t>(sr * clampf(p.delay_ms, 1.0f, 1900.0f) * 0.001f);
  delay_.frames = std::clamp<std::size_t>(wanted, 1, delay_.length - 1);
  delay_.feedback = clampf(p.delay_feedback, 0.0f, 0.92f);
  delay_.mix = clampf(p.delay_mix, 0.0f, 1.0f);

  const float room = clampf(p.reverb_room, 0.0f, 1.0f);
  reverb_.mix = clampf(p.reverb_mix, 0.0f, 1.0f);
  for (std::size_t k = 0; k < kCombs; ++k) {
    const float fb = std::min(0.68f + 0.22f * room + 0.008f * static_cast<float>(k), 0.93f);
    reverb_.comb_feedback[0][k] = fb;
    reverb_.comb_feedback[1][k] = fb;
  }

  output_gain_ = db_to_gain(clampf(p.output_gain_db, -36.0f, 18.0f));
}

namespace {

// Four float lanes. The chain carries a frame as lanes 0 (left) and 1
// (right), so both sides go through each step together; lanes 2 and 3 hold
// copies that are never used. Every lane does the same float operations in
// the same order as a scalar version would.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using f2 = float __attribute__((vector_size(8)));

inline f4 splat(float v) { return f4{v, v, v, v}; }

inline f4 load_pair(const float* p) {
  f2 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_shufflevector(v, v, 0, 1, 0, 1);
}

inline void store_pair(float* p, f4 v) {
  const f2 w = __builtin_shufflevector(v, v, 0, 1);
  std::memcpy(p, &w, sizeof w);
}

inline f4 load_quad(const float* p) {
  f4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_quad(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }

inline f4 select(i4 mask, f4 yes, f4 no) {
  return std::bit_cast<f4>((mask & std::bit_cast<i4>(yes)) | (~mask & std::bit_cast<i4>(no)));
}

inline float follow(float state, float target, float c) { return c * state + (1.0f - c) * target; }

// Inline float exp, log and tanh for the per-frame work of the compressor and
// the drive. They follow the Cephes single-precision routines (range
// reduction, then a short polynomial) and stay within about one unit in the
// last place over the ranges used here, as libm does, but without a call
// and, for tanh, without glibc's much slower expm1f path.

// e^x for x in -87..88, where the result is a normal float.
inline float exp_f(float x) {
  const float t = x * 1.44269504088896341f;
  const int n = static_cast<int>(t + (t >= 0.0f ? 0.5f : -0.5f));
  const float fn = static_cast<float>(n);
  // ln 2 split in two, so that x - n ln 2 loses nothing.
  float r = x - fn * 0.693359375f;
  r = r - fn * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float y = p * r * r + r + 1.0f;
  return y * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}

// The same e^x on four lanes, for x in 0..18 (twice the drive's tanh range).
inline f4 exp_f4(f4 x) {
  const f4 t = x * 1.44269504088896341f;
  const i4 n = __builtin_convertvector(t + 0.5f, i4);
  const f4 fn = __builtin_convertvector(n, f4);
  f4 r = x - fn * 0.693359375f;
  r = r - fn * -2.12194440e-4f;
  f4 p = splat(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const f4 y = p * r * r + r + 1.0f;
  return y * std::bit_cast<f4>((n + 127) << 23);
}

// ln x for a positive, normal, finite x.
inline float log_f(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>(bits >> 23) - 126;
  float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f000000u);  // 0.5..1
  if (m < 0.707106781186547524f) {
    e -= 1;
    m = m + m - 1.0f;
  } else {
    m = m - 1.0f;
  }
  const float z = m * m;
  float y = 7.0376836292e-2f;
  y = y * m - 1.1514610310e-1f;
  y = y * m + 1.1676998740e-1f;
  y = y * m - 1.2420140846e-1f;
  y = y * m + 1.4249322787e-1f;
  y = y * m - 1.6668057665e-1f;
  y = y * m + 2.0000714765e-1f;
  y = y * m - 2.4999993993e-1f;
  y = y * m + 3.3333331174e-1f;
  y = y * m * z;
  const float fe = static_cast<float>(e);
  y += fe * -2.12194440e-4f;
  y += -0.5f * z;
  return (m + y) + fe * 0.693359375f;
}

// tanh on four lanes without branches: an odd polynomial below 0.625, else
// 1 - 2 / (e^2|x| + 1), which rounds to 1 from 9 up; the sign is put back
// last. A NaN stays NaN.
inline f4 tanh_f4(f4 x) {
  const i4 sign = std::bit_cast<i4>(x) & INT32_MIN;
  const f4 ax = std::bit_cast<f4>(std::bit_cast<i4>(x) & INT32_MAX);
  const f4 z = x * x;
  const f4 small =
      ((((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z + 1.33314422036e-1f) * z -
       3.33332819422e-1f) * z * x + x;
  const f4 e = exp_f4(select(ax < 9.0f, ax + ax, splat(18.0f)));
  const f4 large = select(ax < 9.0f, 1.0f - 2.0f / (e + 1.0f), splat(1.0f));
  const f4 signed_large = std::bit_cast<f4>(std::bit_cast<i4>(large) | sign);
  return select(ax < 0.625f, small, select(ax == ax, signed_large, x));
}

// The limiter's final clamp to -1..1 also turns a NaN (from a state that
// overflowed on absurdly large input) into silence rather than passing it on.
inline f4 limit_unit(f4 v) {
  return select(v > 1.0f, splat(1.0f), select(v >= -1.0f, v, select(v < -1.0f, splat(-1.0f), f4{})));
}

}  // namespace

void StudioFx::process_interleaved_stereo(std::span<float> samples) {
  const std::size_t frames = samples.size() / 2;
  if (frames == 0) return;

  // The loop works on local copies of the state: the samples are floats too,
  // so the compiler would otherwise reload every member after each store.
  const float gate_attack = gate_.coef.attack, gate_release = gate_.coef.release;
  const float gate_threshold = gate_.threshold;
  float gate_env = gate_.env, gate_gain = gate_.gain;

  f4 eq_b0[3], eq_b1[3], eq_b2[3], eq_a1[3], eq_a2[3], eq_z1[3], eq_z2[3];
  for (std::size_t b = 0; b < 3; ++b) {
    const Biquad& f = bands_[b];
    eq_b0[b] = splat(f.b0), eq_b1[b] = splat(f.b1), eq_b2[b] = splat(f.b2);
    eq_a1[b] = splat(f.a1), eq_a2[b] = splat(f.a2);
    eq_z1[b] = f4{f.z1[0], f.z1[1], f.z1[0], f.z1[1]};
    eq_z2[b] = f4{f.z2[0], f.z2[1], f.z2[0], f.z2[1]};
  }

  // The compressor's gain curve, threshold + (level - threshold) / ratio -
  // level in dB, is the power law (env / threshold)^(1 / ratio - 1) in linear
  // terms: one exp and one log above the threshold instead of a log10 and a
  // pow on every frame, and nothing at all below it, where the target is 1.
  const float comp_attack = comp_.coef.attack, comp_release = comp_.coef.release;
  const float comp_threshold = db_to_gain(comp_.threshold_db);
  const float comp_slope = 1.0f / comp_.ratio - 1.0f;
  const float comp_offset = comp_slope * std::log(comp_threshold);
  float comp_env = comp_.env, comp_gain = comp_.gain;

  const float drive = clampf(params_.drive, 0.0f, 1.0f);
  const bool driving = drive > 0.0001f;
  const float pre = 1.0f + 24.0f * drive;
  const f4 norm = splat(std::max(std::tanh(pre), 1e-6f));

  float* const dline = delay_.line.data();
  const std::size_t dlen = delay_.length;
  std::size_t dwrite = delay_.write;
  const f4 dfeedback = splat(delay_.feedback), dmix = splat(delay_.mix), ddry = splat(1.0f - delay_.mix);

  Reverb& rv = reverb_;
  f4 comb_lp[2], comb_damp[2], comb_fb[2];
  for (std::size_t side = 0; side < 2; ++side) {
    comb_lp[side] = load_quad(rv.comb_lowpass[side]);
    comb_damp[side] = load_quad(rv.comb_damping[side]);
    comb_fb[side] = load_quad(rv.comb_feedback[side]);
  }
  const std::size_t cslots = rv.comb_slots;
  std::size_t cwrite = rv.comb_write;
  const f4 ap_fb = splat(rv.allpass_feedback);
  const f4 rmix = splat(rv.mix), rdry = splat(1.0f - rv.mix);

  const f4 out_gain = splat(output_gain_);
  const float lim_threshold = limiter_.threshold;
  const float lim_attack = limiter_.coef.attack, lim_release = limiter_.coef.release;
  float lim_gain = limiter_.gain;

  // Position `back` frames behind `pos` in a ring of `len`.
  const auto behind = [](std::size_t pos, std::size_t back, std::size_t len) {
    return pos >= back ? pos - back : pos + len - back;
  };

  // The frames go in runs within which no read or write position reaches the
  // end of its ring, so inside a run every position is a fixed base plus the
  // frame index, with no wrap test per frame.
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t dread = behind(dwrite, delay_.frames, dlen);
    std::size_t run = std::min({frames - done, dlen - dwrite, dlen - dread, cslots - cwrite});
    const float* comb_read[2][kCombs];
    for (std::size_t side = 0; side < 2; ++side) {
      for (std::size_t k = 0; k < kCombs; ++k) {
        const std::size_t at = behind(cwrite, rv.comb_length[side][k], cslots);
        run = std::min(run, cslots - at);
        comb_read[side][k] = rv.comb_ring.data() + 8 * at + 4 * side + k;
      }
    }
    const float* ap_read[kAllpasses][2];
    float* ap_write[kAllpasses];
    for (std::size_t k = 0; k < kAllpasses; ++k) {
      const std::size_t slots = rv.allpass_slots[k];
      run = std::min(run, slots - rv.allpass_write[k]);
      ap_write[k] = rv.allpass_ring[k].data() + 2 * rv.allpass_write[k];
      for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t at = behind(rv.allpass_write[k], rv.allpass_length[side][k], slots);
        run = std::min(run, slots - at);
        ap_read[k][side] = rv.allpass_ring[k].data() + 2 * at + side;
      }
    }
    const float* const dread_at = dline + 2 * dread;
    float* const dwrite_at = dline + 2 * dwrite;
    float* const cwrite_at = rv.comb_ring.data() + 8 * cwrite;
    float* const io = samples.data() + 2 * done;

    for (std::size_t i = 0; i < run; ++i) {
      f4 x = load_pair(io + 2 * i);

      // Gate.
      {
        const float peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        gate_env = follow(gate_env, peak, peak > gate_env ? gate_attack : gate_release);
        const float target = gate_env >= gate_threshold ? 1.0f : 0.0f;
        gate_gain = follow(gate_gain, target, target > gate_gain ? gate_attack : gate_release);
        x = x * gate_gain;
      }

      // Equaliser: low, mid, high.
      for (std::size_t b = 0; b < 3; ++b) {
        const f4 y = eq_b0[b] * x + eq_z1[b];
        eq_z1[b] = eq_b1[b] * x - eq_a1[b] * y + eq_z2[b];
        eq_z2[b] = eq_b2[b] * x - eq_a2[b] * y;
        x = y;
      }

      // Compressor.
      {
        const float peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        comp_env = follow(comp_env, peak, peak > comp_env ? comp_attack : comp_release);
        const float target =
            comp_env > comp_threshold
                ? exp_f(std::max(comp_slope * log_f(std::min(comp_env, FLT_MAX)) - comp_offset, -87.0f))
                : 1.0f;
        comp_gain = follow(comp_gain, target, target < comp_gain ? comp_attack : comp_release);
        x = x * comp_gain;
      }

      // Drive.
      if (driving) x = tanh_f4(x * pre) / norm;

      // Ping-pong delay: each side's line takes the other side's echo.
      {
        const f4 d = load_pair(dread_at + 2 * i);
        store_pair(dwrite_at + 2 * i, x + __builtin_shufflevector(d, d, 1, 0, 3, 2) * dfeedback);
        x = x * ddry + d * dmix;
      }

      // Reverb.
      {
        const float mono = (x[0] + x[1]) * 0.25f;
        float y[2][kCombs];
        for (std::size_t side = 0; side < 2; ++side)
          for (std::size_t k = 0; k < kCombs; ++k) y[side][k] = comb_read[side][k][8 * i];
        for (std::size_t side = 0; side < 2; ++side) {
          const f4 yv = f4{y[side][0], y[side][1], y[side][2], y[side][3]};
          comb_lp[side] += comb_damp[side] * (yv - comb_lp[side]);
          store_quad(cwrite_at + 8 * i + 4 * side, splat(mono) + comb_lp[side] * comb_fb[side]);
        }
        const float wet_l = (((y[0][0] + y[0][1]) + y[0][2]) + y[0][3]) * 0.25f;
        const float wet_r = (((y[1][0] + y[1][1]) + y[1][2]) + y[1][3]) * 0.25f;
        f4 a = f4{wet_l, wet_r, wet_l, wet_r};
        for (std::size_t k = 0; k < kAllpasses; ++k) {
          const float dl = ap_read[k][0][2 * i];
          const float dr = ap_read[k][1][2 * i];
          const f4 d = f4{dl, dr, dl, dr};
          store_pair(ap_write[k] + 2 * i, a + d * ap_fb);
          a = d - a;
        }
        x = x * rdry + a * rmix;
      }

      // Output gain and limiter.
      x = x * out_gain;
      {
        const float peak = std::max(std::max(std::fabs(x[0]), std::fabs(x[1])), 1e-9f);
        const float target = std::min(lim_threshold / peak, 1.0f);
        lim_gain = follow(lim_gain, target, target < lim_gain ? lim_attack : lim_release);
        x = limit_unit(x * lim_gain);
      }

      store_pair(io + 2 * i, x);
    }

    const auto advance = [run](std::size_t& pos, std::size_t len) {
      pos += run;
      if (pos == len) pos = 0;
    };
    advance(dwrite, dlen);
    advance(cwrite, cslots);
    for (std::size_t k = 0; k < kAllpasses; ++k) advance(rv.allpass_write[k], rv.allpass_slots[k]);
    done += run;
  }

  gate_.env = gate_env;
  gate_.gain = gate_gain;
  for (std::size_t b = 0; b < 3; ++b) {
    for (std::size_t side = 0; side < 2; ++side) {
      bands_[b].z1[side] = eq_z1[b][side];
      bands_[b].z2[side] = eq_z2[b][side];
    }
  }
  comp_.env = comp_env;
  comp_.gain = comp_gain;
  delay_.write = dwrite;
  for (std::size_t side = 0; side < 2; ++side) store_quad(rv.comb_lowpass[side], comb_lp[side]);
  rv.comb_write = cwrite;
  limiter_.gain = lim_gain;
}

}  // namespace lumivaro
