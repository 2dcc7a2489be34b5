// Throughput of the studio effect chain at 48 kHz in 480-frame (10 ms)
// blocks, the size a real-time callback typically hands it. Prints frames per
// second and the multiple of real time one core reaches: 1x means the chain
// only just keeps up with a live input.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "lumivaro/studio_fx.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlockFrames = 480;

lumivaro::FxParams every_stage() {
  lumivaro::FxParams p{};
  p.gate_threshold_db = -70.0f;
  p.low_db = 4.0f;
  p.mid_db = -3.0f;
  p.high_db = 5.0f;
  p.compressor_threshold_db = -24.0f;
  p.compressor_ratio = 4.0f;
  p.drive = 0.3f;
  p.delay_ms = 280.0f;
  p.delay_feedback = 0.45f;
  p.delay_mix = 0.3f;
  p.reverb_room = 0.7f;
  p.reverb_mix = 0.25f;
  p.output_gain_db = 3.0f;
  return p;
}

void run(benchmark::State& state, const lumivaro::FxParams& params) {
  lumivaro::StudioFx fx(kRate);
  fx.set_params(params);
  // A guitar-like input: two partials at a level that opens the gate and
  // drives the compressor over its threshold. A fresh copy for each block
  // keeps the input level steady instead of feeding the output back in.
  std::vector<float> input(2 * kBlockFrames);
  std::vector<float> block(input.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < kBlockFrames; ++i, ++n) {
    const float t = static_cast<float>(n) / kRate;
    const float v = 0.4f * std::sin(2.0f * 3.14159265f * 196.0f * t) + 0.15f * std::sin(2.0f * 3.14159265f * 1170.0f * t);
    input[2 * i] = v;
    input[2 * i + 1] = 0.9f * v;
  }
  for (auto _ : state) {
    block = input;
    fx.process_interleaved_stereo(block);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  // Seconds of audio per second of processing: the multiple of real time.
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_StudioFx_Defaults(benchmark::State& state) { run(state, lumivaro::FxParams{}); }
void BM_StudioFx_EveryStage(benchmark::State& state) { run(state, every_stage()); }

BENCHMARK(BM_StudioFx_Defaults)->MinTime(1.0);
BENCHMARK(BM_StudioFx_EveryStage)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
