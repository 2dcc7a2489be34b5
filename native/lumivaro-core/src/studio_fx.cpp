#include "lumivaro/studio_fx.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numbers>
#include <type_traits>

#if !defined(__GNUC__)
#error "The effect core's frame loop uses GCC/Clang vector extensions."
#endif

// On x86-64 the frame loop is built twice, for the baseline instruction set
// and for AVX2, whose three-operand forms make it about a sixth faster; the
// loader picks the one the processor runs. FMA stays off in both (and
// contraction is off for the whole library), so both give the same bits.
// Define LUMIVARO_NO_FRAME_LOOP_CLONES for tools that cannot decode every
// AVX2 instruction, such as Debian 12's valgrind.
#if defined(__x86_64__) && defined(__ELF__) && !defined(LUMIVARO_NO_FRAME_LOOP_CLONES)
#define LUMIVARO_FRAME_LOOP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMIVARO_FRAME_LOOP_CLONES
#endif

namespace lumivaro {
namespace {

constexpr float kMinRate = 8000.0f;
constexpr float kMaxRate = 384000.0f;

// The frame loop reads and writes the delay line a group of four frames at a
// time, so an echo it reads must come from an earlier group: the delay must
// be at least four frames. The shortest delay there is is the 1 ms floor of
// delay_ms at the lowest rate, 8000 Hz, that is 8 frames, which leaves room.
constexpr std::size_t kFramesPerGroup = 4;
constexpr auto kShortestDelayFrames = static_cast<std::size_t>(kMinRate * fx_range::delay_ms.min / 1000.0f);
static_assert(kShortestDelayFrames == 8 && kShortestDelayFrames >= kFramesPerGroup);
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Clamp that sends a value that is not a number to the lower bound, so that a
// stray NaN parameter can never reach an index computation.
float clampf(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
float clampf(float v, FxRange r) { return clampf(v, r.min, r.max); }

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

// Audio EQ Cookbook peaking equaliser, normalised by a0; the gain comes
// clamped to its band's range.
void peaking(float& b0, float& b1, float& b2, float& a1, float& a2, float rate, float freq, float q,
             float gain_db) {
  freq = clampf(freq, 20.0f, 0.45f * rate);
  q = std::max(q, 0.05f);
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

  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < kCombs; ++k) {
      reverb_.comb[side][k].assign(scaled_length(kCombLengths[side][k], sr), 0.0f);
      reverb_.comb_feedback[side][k] = kCombInitialFeedback[k];
      reverb_.comb_damping[side][k] = 0.35f;
    }
    for (std::size_t k = 0; k < kAllpasses; ++k) {
      reverb_.allpass[side][k].assign(scaled_length(kAllpassLengths[side][k], sr), 0.0f);
      reverb_.allpass_feedback[side][k] = 0.5f;
    }
  }

  set_params(FxParams{});
}

void StudioFx::reset() noexcept {
  // The follower and gain states start where a new chain's do (the member
  // initialisers); the coefficients and thresholds stay.
  gate_.env = 0.0f;
  gate_.gain = 0.0f;
  for (Biquad& f : bands_) {
    std::fill(std::begin(f.z1), std::end(f.z1), 0.0f);
    std::fill(std::begin(f.z2), std::end(f.z2), 0.0f);
  }
  comp_.env = 0.0f;
  comp_.gain = 1.0f;
  std::fill(delay_.line.begin(), delay_.line.end(), 0.0f);
  delay_.write = 0;
  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < kCombs; ++k) {
      std::fill(reverb_.comb[side][k].begin(), reverb_.comb[side][k].end(), 0.0f);
      reverb_.comb_pos[side][k] = 0;
      reverb_.comb_lowpass[side][k] = 0.0f;
    }
    for (std::size_t k = 0; k < kAllpasses; ++k) {
      std::fill(reverb_.allpass[side][k].begin(), reverb_.allpass[side][k].end(), 0.0f);
      reverb_.allpass_pos[side][k] = 0;
    }
  }
  limiter_.gain = 1.0f;
}

void StudioFx::set_params(const FxParams& p) {
  params_ = p;
  const float sr = sample_rate_;
  gate_.threshold = db_to_gain(clampf(p.gate_threshold_db, fx_range::gate_threshold_db));

  const struct {
    float freq, q, gain_db;
  } bands[3] = {{120.0f, 0.75f, clampf(p.low_db, fx_range::low_db)},
                {1000.0f, 0.9f, clampf(p.mid_db, fx_range::mid_db)},
                {6500.0f, 0.75f, clampf(p.high_db, fx_range::high_db)}};
  for (std::size_t b = 0; b < 3; ++b) {
    Biquad& f = bands_[b];
    peaking(f.b0, f.b1, f.b2, f.a1, f.a2, sr, bands[b].freq, bands[b].q, bands[b].gain_db);
  }

  comp_.threshold_db = clampf(p.compressor_threshold_db, fx_range::compressor_threshold_db);
  comp_.ratio = clampf(p.compressor_ratio, fx_range::compressor_ratio);

  // Never under kShortestDelayFrames (see there). The product below cannot
  // fall under it either, as both factors are at least their floors; the
  // bound only makes that independent of float rounding.
  const auto wanted = static_cast<std::size_t>(sr * clampf(p.delay_ms, fx_range::delay_ms) * 0.001f);
  delay_.frames = std::clamp<std::size_t>(wanted, kShortestDelayFrames, delay_.length - 1);
  delay_.feedback = clampf(p.delay_feedback, fx_range::delay_feedback);
  delay_.mix = clampf(p.delay_mix, fx_range::delay_mix);

  const float room = clampf(p.reverb_room, fx_range::reverb_room);
  reverb_.mix = clampf(p.reverb_mix, fx_range::reverb_mix);
  for (std::size_t k = 0; k < kCombs; ++k) {
    const float fb = std::min(0.68f + 0.22f * room + 0.008f * static_cast<float>(k), 0.93f);
    reverb_.comb_feedback[0][k] = fb;
    reverb_.comb_feedback[1][k] = fb;
  }

  output_gain_ = db_to_gain(clampf(p.output_gain_db, fx_range::output_gain_db));
}

namespace {

// Four float lanes. They hold one frame (left, right, and a copy of both that
// is never used), two frames (left, right, left, right), or one value for
// each of four frames or four filters. Every lane does the same float
// operations in the same order as a scalar version would.
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using f2 = float __attribute__((vector_size(8)));

inline f4 splat(float v) { return f4{v, v, v, v}; }

inline f4 load_pair(const float* p) {
  f2 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_shufflevector(v, v, 0, 1, 0, 1);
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

// Lane-wise std::max, std::min and std::fabs.
inline f4 vmax(f4 a, f4 b) { return select(a < b, b, a); }
inline f4 vmin(f4 a, f4 b) { return select(b < a, b, a); }
inline f4 vabs(f4 v) { return std::bit_cast<f4>(std::bit_cast<i4>(v) & INT32_MAX); }

// Two frames (left, right, left, right) with the sides exchanged.
inline f4 swap_sides(f4 v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }

// Rows become columns.
inline void transpose(f4 (&r)[4]) {
  const f4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
  const f4 t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
  const f4 t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const f4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  r[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  r[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  r[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  r[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// The first N values at p, one per lane (N at most 4; spare lanes are 0),
// and back. Only N values are read or written, so a short last group never
// touches memory past the end of its run.
template <std::size_t N>
inline f4 load_first(const float* p) {
  float t[4] = {};
  std::memcpy(t, p, N * sizeof(float));
  return load_quad(t);
}

template <std::size_t N>
inline void store_first(float* p, f4 v) {
  float t[4];
  store_quad(t, v);
  std::memcpy(p, t, N * sizeof(float));
}

// N interleaved stereo frames as two vectors (frames 0 and 1, 2 and 3), and back.
template <std::size_t N>
inline void load_frames(const float* p, f4& f01, f4& f23) {
  float t[8] = {};
  std::memcpy(t, p, 2 * N * sizeof(float));
  f01 = load_quad(t);
  f23 = load_quad(t + 4);
}

template <std::size_t N>
inline void store_frames(float* p, f4 f01, f4 f23) {
  float t[8];
  store_quad(t, f01);
  store_quad(t + 4, f23);
  std::memcpy(p, t, 2 * N * sizeof(float));
}

inline float follow(float state, float target, float c) { return c * state + (1.0f - c) * target; }

// Float exp, log and tanh on four lanes for the compressor curve and the
// drive. They follow the Cephes single-precision routines (range reduction,
// then a short polynomial, here evaluated in pairs of terms to shorten the
// chain of dependent operations) and stay within about one unit in the last
// place over the ranges used here, as libm does, but without calls or
// branches and, for tanh, without glibc's much slower expm1f path.

// e^x for x in -87..88, where the result is a normal float.
inline f4 exp_f4(f4 x) {
  const f4 t = x * 1.44269504088896341f;
  const i4 n = __builtin_convertvector(t + select(t >= 0.0f, splat(0.5f), splat(-0.5f)), i4);
  const f4 fn = __builtin_convertvector(n, f4);
  // ln 2 split in two, so that x - n ln 2 loses nothing.
  f4 r = x - fn * 0.693359375f;
  r = r - fn * -2.12194440e-4f;
  const f4 r2 = r * r;
  const f4 p01 = 1.9875691500e-4f * r + 1.3981999507e-3f;
  const f4 p23 = 8.3334519073e-3f * r + 4.1665795894e-2f;
  const f4 p45 = 1.6666665459e-1f * r + 5.0000001201e-1f;
  const f4 p = (p01 * r2 + p23) * r2 + p45;
  const f4 y = p * r2 + r + 1.0f;
  return y * std::bit_cast<f4>((n + 127) << 23);
}

// ln x for positive, normal, finite x.
inline f4 log_f4(f4 x) {
  const i4 bits = std::bit_cast<i4>(x);
  const f4 mant = std::bit_cast<f4>((bits & 0x007fffff) | 0x3f000000);  // 0.5..1
  const i4 low = mant < 0.707106781186547524f;  // all ones where the mantissa is taken twice
  const f4 fe = __builtin_convertvector(((bits >> 23) - 126) + low, f4);
  const f4 m = select(low, mant + mant, mant) - 1.0f;
  const f4 z = m * m;
  const f4 z2 = z * z;
  const f4 q0 = 7.0376836292e-2f * m - 1.1514610310e-1f;
  const f4 q1 = 1.1676998740e-1f * m - 1.2420140846e-1f;
  const f4 q2 = 1.4249322787e-1f * m - 1.6668057665e-1f;
  const f4 q3 = 2.0000714765e-1f * m - 2.4999993993e-1f;
  f4 y = ((q0 * z + q1) * z2 + (q2 * z + q3)) * m + 3.3333331174e-1f;
  y = y * m * z;
  y += fe * -2.12194440e-4f;
  y += -0.5f * z;
  return (m + y) + fe * 0.693359375f;
}

// tanh: an odd polynomial below 0.625, else 1 - 2 / (e^2|x| + 1), which
// rounds to 1 from 9 up; the sign is put back last. A NaN stays NaN.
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
  const f4 number = std::bit_cast<f4>(std::bit_cast<i4>(v) & (v == v));
  return vmin(vmax(number, splat(-1.0f)), splat(1.0f));
}

}  // namespace

LUMIVARO_FRAME_LOOP_CLONES void StudioFx::process_interleaved_stereo(std::span<float> samples) {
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
  // terms: one exp and one log instead of a log10 and a pow, and below the
  // threshold the target is simply 1.
  const float comp_attack = comp_.coef.attack, comp_release = comp_.coef.release;
  const float comp_threshold = db_to_gain(comp_.threshold_db);
  const float comp_slope = 1.0f / comp_.ratio - 1.0f;
  const float comp_offset = comp_slope * std::log(comp_threshold);
  float comp_env = comp_.env, comp_gain = comp_.gain;

  const float drive = clampf(params_.drive, fx_range::drive);
  const bool driving = drive > 0.0001f;
  const float pre = 1.0f + 24.0f * drive;
  const f4 norm = splat(std::max(std::tanh(pre), 1e-6f));

  float* const dline = delay_.line.data();
  const std::size_t dlen = delay_.length;
  std::size_t dwrite = delay_.write;
  const f4 dfeedback = splat(delay_.feedback), dmix = splat(delay_.mix), ddry = splat(1.0f - delay_.mix);

  Reverb& rv = reverb_;
  f4 comb_lp[2], comb_damp[2], comb_fb[2], ap_fb[2][kAllpasses];
  for (std::size_t side = 0; side < 2; ++side) {
    comb_lp[side] = load_quad(rv.comb_lowpass[side]);
    comb_damp[side] = load_quad(rv.comb_damping[side]);
    comb_fb[side] = load_quad(rv.comb_feedback[side]);
    for (std::size_t k = 0; k < kAllpasses; ++k) ap_fb[side][k] = splat(rv.allpass_feedback[side][k]);
  }
  const f4 rmix = splat(rv.mix), rdry = splat(1.0f - rv.mix);

  const f4 out_gain = splat(output_gain_);
  const float lim_threshold = limiter_.threshold;
  const float lim_attack = limiter_.coef.attack, lim_release = limiter_.coef.release;
  float lim_gain = limiter_.gain;

  // The frames go in runs within which no ring position reaches the end of
  // its ring, so that inside a run every position is a fixed base plus the
  // frame index, with no wrap test per frame.
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t dread = dwrite >= delay_.frames ? dwrite - delay_.frames : dwrite + dlen - delay_.frames;
    std::size_t run = std::min({frames - done, dlen - dwrite, dlen - dread});
    float* comb_at[2][kCombs];
    float* ap_at[2][kAllpasses];
    for (std::size_t side = 0; side < 2; ++side) {
      for (std::size_t k = 0; k < kCombs; ++k) {
        run = std::min(run, rv.comb[side][k].size() - rv.comb_pos[side][k]);
        comb_at[side][k] = rv.comb[side][k].data() + rv.comb_pos[side][k];
      }
      for (std::size_t k = 0; k < kAllpasses; ++k) {
        run = std::min(run, rv.allpass[side][k].size() - rv.allpass_pos[side][k]);
        ap_at[side][k] = rv.allpass[side][k].data() + rv.allpass_pos[side][k];
      }
    }
    const float* const dread_at = dline + 2 * dread;
    float* const dwrite_at = dline + 2 * dwrite;
    float* const io = samples.data() + 2 * done;

    // Frames go through in groups of four. Every stage still takes the frames
    // one after another, in order, so the results are those of processing
    // frame by frame. What has no state running from frame to frame within a
    // group (the compressor curve, the drive, the delay and reverb lines,
    // which reach back at least kShortestDelayFrames, and the mixes) is computed
    // for the whole group at once, four lanes wide.
    //
    // A group passes three steps that touch separate state: (1) gate,
    // equaliser and compressor envelope, (2) compressor gain and drive,
    // (3) delay, reverb, output gain and limiter. In the loop below, step 3 of
    // one group, step 2 of the next and step 1 of the one after that stand
    // side by side, so the processor works on their long calculations at the
    // same time instead of one after another.
    struct Entry {  // after step 1
      f4 xs[4];     // one frame each: left, right, left, right
      float envs[4];
    };
    struct Shaped {  // after step 2
      f4 x01, x23;   // frames 0 and 1, frames 2 and 3
    };
    const auto step1 = [&](std::size_t i, auto size) __attribute__((always_inline)) {
      constexpr std::size_t n = decltype(size)::value;
      Entry e;
      f4(&xs)[4] = e.xs;
      float(&envs)[4] = e.envs;

      for (std::size_t j = 0; j < n; ++j) {
        f4 x = load_pair(io + 2 * (i + j));

        // Gate.
        const float gate_peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        gate_env = follow(gate_env, gate_peak, gate_peak > gate_env ? gate_attack : gate_release);
        const float gate_target = gate_env >= gate_threshold ? 1.0f : 0.0f;
        gate_gain = follow(gate_gain, gate_target, gate_target > gate_gain ? gate_attack : gate_release);
        x = x * gate_gain;

        // Equaliser: low, mid, high.
        for (std::size_t b = 0; b < 3; ++b) {
          const f4 y = eq_b0[b] * x + eq_z1[b];
          eq_z1[b] = eq_b1[b] * x - eq_a1[b] * y + eq_z2[b];
          eq_z2[b] = eq_b2[b] * x - eq_a2[b] * y;
          x = y;
        }

        // Compressor envelope.
        const float comp_peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        comp_env = follow(comp_env, comp_peak, comp_peak > comp_env ? comp_attack : comp_release);
        envs[j] = comp_env;
        xs[j] = x;
      }
      for (std::size_t j = n; j < 4; ++j) envs[j] = envs[n - 1], xs[j] = xs[n - 1];  // spare lanes
      return e;
    };
    const auto step2 = [&](auto size, Entry e) __attribute__((always_inline)) {
      constexpr std::size_t n = decltype(size)::value;

      // Compressor gain.
      const f4 env = f4{e.envs[0], e.envs[1], e.envs[2], e.envs[3]};
      const f4 curve = comp_slope * log_f4(vmin(env, splat(FLT_MAX))) - comp_offset;
      const f4 targets = select(env > comp_threshold, exp_f4(vmax(curve, splat(-87.0f))), splat(1.0f));
      for (std::size_t j = 0; j < n; ++j) {
        comp_gain = follow(comp_gain, targets[j], targets[j] < comp_gain ? comp_attack : comp_release);
        e.xs[j] = e.xs[j] * comp_gain;
      }

      // From here on two vectors hold the group.
      f4 x01 = __builtin_shufflevector(e.xs[0], e.xs[1], 0, 1, 4, 5);
      f4 x23 = __builtin_shufflevector(e.xs[2], e.xs[3], 0, 1, 4, 5);

      // Drive.
      if (driving) {
        x01 = tanh_f4(x01 * pre) / norm;
        x23 = tanh_f4(x23 * pre) / norm;
      }
      return Shaped{x01, x23};
    };
    const auto step3 = [&](std::size_t i, auto size, Shaped g) __attribute__((always_inline)) {
      constexpr std::size_t n = decltype(size)::value;
      f4 x01 = g.x01, x23 = g.x23;

      // Ping-pong delay: each side's line takes the other side's echo.
      {
        f4 d01, d23;
        load_frames<n>(dread_at + 2 * i, d01, d23);
        store_frames<n>(dwrite_at + 2 * i, x01 + swap_sides(d01) * dfeedback, x23 + swap_sides(d23) * dfeedback);
        x01 = x01 * ddry + d01 * dmix;
        x23 = x23 * ddry + d23 * dmix;
      }

      // Reverb.
      {
        const f4 mono = (__builtin_shufflevector(x01, x23, 0, 2, 4, 6) + __builtin_shufflevector(x01, x23, 1, 3, 5, 7)) * 0.25f;
        f4 wet[2];
        for (std::size_t side = 0; side < 2; ++side) {
          f4 y[kCombs];  // y[k]: comb k over the group's frames
          for (std::size_t k = 0; k < kCombs; ++k) y[k] = load_first<n>(comb_at[side][k] + i);
          f4 a = (((y[0] + y[1]) + y[2]) + y[3]) * 0.25f;
          // The low-pass state runs from frame to frame, so this part goes
          // frame by frame, across the four combs.
          transpose(y);
          for (std::size_t j = 0; j < n; ++j) {
            comb_lp[side] += comb_damp[side] * (y[j] - comb_lp[side]);
            y[j] = mono[j] + comb_lp[side] * comb_fb[side];
          }
          transpose(y);
          for (std::size_t k = 0; k < kCombs; ++k) store_first<n>(comb_at[side][k] + i, y[k]);
          for (std::size_t k = 0; k < kAllpasses; ++k) {
            const f4 d = load_first<n>(ap_at[side][k] + i);
            store_first<n>(ap_at[side][k] + i, a + d * ap_fb[side][k]);
            a = d - a;
          }
          wet[side] = a;
        }
        x01 = x01 * rdry + __builtin_shufflevector(wet[0], wet[1], 0, 4, 1, 5) * rmix;
        x23 = x23 * rdry + __builtin_shufflevector(wet[0], wet[1], 2, 6, 3, 7) * rmix;
      }

      // Output gain and limiter.
      x01 = x01 * out_gain;
      x23 = x23 * out_gain;
      {
        const f4 left = vabs(__builtin_shufflevector(x01, x23, 0, 2, 4, 6));
        const f4 right = vabs(__builtin_shufflevector(x01, x23, 1, 3, 5, 7));
        const f4 targets = vmin(lim_threshold / vmax(vmax(left, right), splat(1e-9f)), splat(1.0f));
        f4 gains = splat(lim_gain);
        for (std::size_t j = 0; j < n; ++j) {
          lim_gain = follow(lim_gain, targets[j], targets[j] < lim_gain ? lim_attack : lim_release);
          gains[j] = lim_gain;
        }
        store_frames<n>(io + 2 * i, limit_unit(x01 * __builtin_shufflevector(gains, gains, 0, 0, 1, 1)),
                        limit_unit(x23 * __builtin_shufflevector(gains, gains, 2, 2, 3, 3)));
      }
    };
    using Four = std::integral_constant<std::size_t, 4>;
    const std::size_t groups = run / 4;
    const std::size_t whole = 4 * groups;
    if (groups == 1) {
      step3(0, Four{}, step2(Four{}, step1(0, Four{})));
    } else if (groups >= 2) {
      Shaped shaped = step2(Four{}, step1(0, Four{}));
      Entry entry = step1(4, Four{});
      for (std::size_t g = 2; g < groups; ++g) {
        const Entry next_entry = step1(4 * g, Four{});
        const Shaped next_shaped = step2(Four{}, entry);
        step3(4 * (g - 2), Four{}, shaped);
        shaped = next_shaped;
        entry = next_entry;
      }
      const Shaped next_shaped = step2(Four{}, entry);
      step3(whole - 8, Four{}, shaped);
      step3(whole - 4, Four{}, next_shaped);
    }
    const auto last = [&](auto size) { step3(whole, size, step2(size, step1(whole, size))); };
    switch (run - whole) {
      case 3: last(std::integral_constant<std::size_t, 3>{}); break;
      case 2: last(std::integral_constant<std::size_t, 2>{}); break;
      case 1: last(std::integral_constant<std::size_t, 1>{}); break;
      default: break;
    }

    const auto advance = [run](std::size_t& pos, std::size_t len) {
      pos += run;
      if (pos == len) pos = 0;
    };
    advance(dwrite, dlen);
    for (std::size_t side = 0; side < 2; ++side) {
      for (std::size_t k = 0; k < kCombs; ++k) advance(rv.comb_pos[side][k], rv.comb[side][k].size());
      for (std::size_t k = 0; k < kAllpasses; ++k) advance(rv.allpass_pos[side][k], rv.allpass[side][k].size());
    }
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
  limiter_.gain = lim_gain;
}

}  // namespace lumivaro
