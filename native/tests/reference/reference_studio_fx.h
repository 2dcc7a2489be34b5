/*
 * Runs an interleaved stereo buffer through a gate, a three-band peaking EQ, a compressor, an
 * optional tanh drive, a cross-fed stereo delay, a comb-and-allpass reverb and a peak limiter, one
 * frame at a time. The constructor fixes the sample rate, the envelope coefficients and the ring
 * sizes, then calls set_params, which turns a raw FxParams record into clamped gains, filter
 * coefficients and a delay length. process keeps all filter, envelope and ring state between
 * calls, so splitting a buffer at even offsets gives the same output as a single call. Drive is
 * the only setting read from the stored record on each frame.
 */
#pragma once

// A plain transcription of the studio effect chain: frame by frame, one stage
// after another, with libm's log10, pow and tanh and a ring per filter. It is
// the yardstick for the tuned frame loop of lumivaro::StudioFx: the tests
// require the two to agree to within float rounding, and the benchmark times
// both in the same run.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "lumivaro/studio_fx.h"

namespace lumivaro::reference {

class ReferenceFx {
 public:
  explicit ReferenceFx(float rate) : sr_(std::clamp(rate, 8000.0f, 384000.0f)) {
    // coef turns a time in milliseconds into the share of the previous value that follow keeps per
    // frame; at 48 kHz, 2 ms is 96 frames, so the gate's attack weight is exp(-1/96), about
    // 0.9897.
    gate_a_ = coef(2.0f), gate_r_ = coef(85.0f);
    comp_a_ = coef(5.0f), comp_r_ = coef(120.0f);
    lim_a_ = coef(0.25f), lim_r_ = coef(75.0f);
    // The limiter ceiling of -0.8 dB as a linear amplitude, about 0.912.
    lim_threshold_ = std::pow(10.0f, -0.8f / 20.0f);
    // Two seconds plus two slots, so 88202 at 44.1 kHz; this is more than the 1900 ms longest
    // delay that set_params allows.
    const auto delay_len = static_cast<std::size_t>(std::ceil(2.0f * sr_)) + 2;
    dl_.assign(delay_len, 0.0f);
    dr_.assign(delay_len, 0.0f);
    // Lengths are given for 44.1 kHz and rescaled by scaled(); each right-side ring is 23 frames
    // longer than its left partner, so the two sides' tails differ.
    const int comb_len[2][4] = {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}};
    const int ap_len[2][2] = {{556, 441}, {579, 464}};
    for (int side = 0; side < 2; ++side) {
      for (int k = 0; k < 4; ++k) combs_[side][k].buf.assign(scaled(comb_len[side][k]), 0.0f);
      for (int k = 0; k < 2; ++k) aps_[side][k].buf.assign(scaled(ap_len[side][k]), 0.0f);
    }
    // Applying the defaults here gives a freshly built chain valid coefficients and comb feedback
    // before any call to set_params.
    set_params(FxParams{});
  }

  // Keeps p as given and derives clamped working values from it; ring contents and envelopes are
  // left alone, so a change takes effect mid-stream without clearing the tails.
  void set_params(const FxParams& p) {
    p_ = p;
    gate_threshold_ = db(std::clamp(p.gate_threshold_db, -90.0f, -3.0f));
    // At 0 dB a peaking band's numerator equals its denominator, so the band passes the signal
    // unchanged.
    peaking(eq_[0], 120.0f, 0.75f, p.low_db);
    peaking(eq_[1], 1000.0f, 0.9f, p.mid_db);
    peaking(eq_[2], 6500.0f, 0.75f, p.high_db);
    comp_threshold_ = std::clamp(p.compressor_threshold_db, -60.0f, 0.0f);
    comp_ratio_ = std::clamp(p.compressor_ratio, 1.0f, 30.0f);
    // The product is truncated, so 280 ms at 44.1 kHz gives 12348 frames. The clamp keeps the read
    // slot at least one frame behind the write slot and never on it.
    const auto frames = static_cast<std::size_t>(sr_ * std::clamp(p.delay_ms, 1.0f, 1900.0f) * 0.001f);
    delay_frames_ = std::clamp<std::size_t>(frames, 1, dl_.size() - 1);
    delay_fb_ = std::clamp(p.delay_feedback, 0.0f, 0.92f);
    delay_mix_ = std::clamp(p.delay_mix, 0.0f, 1.0f);
    const float room = std::clamp(p.reverb_room, 0.0f, 1.0f);
    reverb_mix_ = std::clamp(p.reverb_mix, 0.0f, 1.0f);
    // Room 0.45 gives 0.779, 0.787, 0.795 and 0.803 for the four combs, and both sides get the
    // same values.
    for (int k = 0; k < 4; ++k)
      combs_[0][k].fb = combs_[1][k].fb = std::min(0.68f + 0.22f * room + 0.008f * static_cast<float>(k), 0.93f);
    out_gain_ = db(std::clamp(p.output_gain_db, -36.0f, 18.0f));
  }

  // Only whole frames are processed, so a trailing odd sample is left as it was.
  void process(std::span<float> s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      float l = s[i], r = s[i + 1];
      float peak = std::max(std::fabs(l), std::fabs(r));
      // The envelope tracks the louder channel, using the attack weight while rising and the
      // release weight while falling.
      gate_env_ = follow(gate_env_, peak, peak > gate_env_ ? gate_a_ : gate_r_);
      // The target is hard open or closed, and the gain glides towards it; gate_gain_ starts at 0,
      // so the first frames fade in.
      float target = gate_env_ >= gate_threshold_ ? 1.0f : 0.0f;
      gate_gain_ = follow(gate_gain_, target, target > gate_gain_ ? gate_a_ : gate_r_);
      l *= gate_gain_;
      r *= gate_gain_;
      for (Biquad& f : eq_) {
        l = f.run(l, 0);
        r = f.run(r, 1);
      }
      peak = std::max(std::fabs(l), std::fabs(r));
      comp_env_ = follow(comp_env_, peak, peak > comp_env_ ? comp_a_ : comp_r_);
      // The 1e-12 floor keeps log10 finite on silence, where it gives -240 dB.
      const float level = 20.0f * std::log10(std::max(comp_env_, 1e-12f));
      // Gain change in dB: with threshold -24, ratio 6 and a level of -12, change = -24 + 2 + 12 -
      // 24 + ... = -10 dB, a linear target of about 0.316.
      const float change =
          level > comp_threshold_ ? comp_threshold_ + (level - comp_threshold_) / comp_ratio_ - level : 0.0f;
      target = std::pow(10.0f, change / 20.0f);
      // The attack weight applies while the gain must fall, and the release weight while it
      // recovers.
      comp_gain_ = follow(comp_gain_, target, target < comp_gain_ ? comp_a_ : comp_r_);
      l *= comp_gain_;
      r *= comp_gain_;
      const float a = std::clamp(p_.drive, 0.0f, 1.0f);
      if (a > 0.0001f) {
        const float pre = 1.0f + 24.0f * a;
        // Dividing by tanh(pre) maps an input of 1 to exactly 1, so full scale keeps its level at
        // any drive.
        l = std::tanh(l * pre) / std::max(std::tanh(pre), 1e-6f);
        r = std::tanh(r * pre) / std::max(std::tanh(pre), 1e-6f);
      }
      const std::size_t len = dl_.size();
      const std::size_t read = (write_ + len - (delay_frames_ % len)) % len;
      const float dl = dl_[read], dr = dr_[read];
      // Each line takes in the other side's echo, so the repeats alternate between the channels.
      dl_[write_] = l + dr * delay_fb_;
      dr_[write_] = r + dl * delay_fb_;
      write_ = (write_ + 1) % len;
      l = l * (1.0f - delay_mix_) + dl * delay_mix_;
      r = r * (1.0f - delay_mix_) + dr * delay_mix_;
      // Both reverb sides get the same mono input; only their ring lengths differ.
      const float mono = (l + r) * 0.25f;
      float wet[2];
      for (int side = 0; side < 2; ++side) {
        float sum = 0.0f;
        for (Comb& c : combs_[side]) {
          const float y = c.buf[c.pos];
          // A one-pole low-pass with weight 0.35 in the feedback path dulls each trip round the
          // comb.
          c.lp += 0.35f * (y - c.lp);
          c.buf[c.pos] = mono + c.lp * c.fb;
          c.pos = (c.pos + 1) % c.buf.size();
          sum += y;
        }
        float x = sum * 0.25f;
        for (Allpass& ap : aps_[side]) {
          const float d = ap.buf[ap.pos];
          ap.buf[ap.pos] = x + d * 0.5f;
          ap.pos = (ap.pos + 1) % ap.buf.size();
          x = d - x;
        }
        wet[side] = x;
      }
      l = (l * (1.0f - reverb_mix_) + wet[0] * reverb_mix_) * out_gain_;
      r = (r * (1.0f - reverb_mix_) + wet[1] * reverb_mix_) * out_gain_;
      // The 1e-9 floor keeps the division below finite on silent frames.
      peak = std::max({std::fabs(l), std::fabs(r), 1e-9f});
      // Reduction starts only above the ceiling: a peak of 1.824 gives a target of 0.5.
      target = std::min(lim_threshold_ / peak, 1.0f);
      lim_gain_ = follow(lim_gain_, target, target < lim_gain_ ? lim_a_ : lim_r_);
      // The clamp bounds the output even while the limiter gain is still falling towards its
      // target.
      s[i] = std::clamp(l * lim_gain_, -1.0f, 1.0f);
      s[i + 1] = std::clamp(r * lim_gain_, -1.0f, 1.0f);
    }
  }

 private:
  struct Biquad {
    // Transposed direct form II; z1 and z2 hold one state pair per channel, indexed by side, so
    // one coefficient set serves both channels.
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1[2] = {}, z2[2] = {};
    float run(float x, int side) {
      const float y = b0 * x + z1[side];
      z1[side] = b1 * x - a1 * y + z2[side];
      z2[side] = b2 * x - a2 * y;
      return y;
    }
  };
  struct Comb {
    std::vector<float> buf;
    std::size_t pos = 0;
    float fb = 0, lp = 0;
  };
  struct Allpass {
    std::vector<float> buf;
    std::size_t pos = 0;
  };

  float coef(float ms) const { return std::exp(-1.0f / (sr_ * ms * 0.001f)); }
  static float db(float v) { return std::pow(10.0f, v / 20.0f); }
  static float follow(float s, float t, float c) { return c * s + (1.0f - c) * t; }
  // Rescales a 44.1 kHz length to the current rate, rounded and at least 2: 1116 becomes 1215 at
  // 48 kHz and 202 at 8 kHz.
  std::size_t scaled(int n) const {
    return static_cast<std::size_t>(std::max(std::lround(static_cast<float>(n) * (sr_ / 44100.0f)), 2L));
  }
  void peaking(Biquad& f, float freq, float q, float gain_db) const {
    // The centre stays below 0.45 of the rate, so at 8 kHz the 6500 Hz band sits at 3600 Hz.
    freq = std::clamp(freq, 20.0f, 0.45f * sr_);
    // a is the square root of the linear band gain, clamped to ±24 dB.
    const float a = std::pow(10.0f, std::clamp(gain_db, -24.0f, 24.0f) / 40.0f);
    const float w0 = 2.0f * std::numbers::pi_v<float> * freq / sr_;
    const float alpha = std::sin(w0) / (2.0f * q);
    const float a0 = 1.0f + alpha / a;
    f.b0 = (1.0f + alpha * a) / a0;
    f.b1 = f.a1 = (-2.0f * std::cos(w0)) / a0;
    f.b2 = (1.0f - alpha * a) / a0;
    f.a2 = (1.0f - alpha / a) / a0;
  }

  float sr_;
  FxParams p_;
  float gate_a_, gate_r_, comp_a_, comp_r_, lim_a_, lim_r_, lim_threshold_;
  float gate_threshold_ = 0, gate_env_ = 0, gate_gain_ = 0;
  Biquad eq_[3];
  float comp_threshold_ = 0, comp_ratio_ = 1, comp_env_ = 0, comp_gain_ = 1;
  std::vector<float> dl_, dr_;
  // write_ is the next slot to fill, shared by both delay lines.
  std::size_t write_ = 0, delay_frames_ = 1;
  float delay_fb_ = 0, delay_mix_ = 0;
  Comb combs_[2][4];
  Allpass aps_[2][2];
  float reverb_mix_ = 0, out_gain_ = 1, lim_gain_ = 1;
};

}  // namespace lumivaro::reference
