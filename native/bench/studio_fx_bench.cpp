// Throughput of the studio effect chain at 48 kHz in 480-frame (10 ms)
// blocks, the size a real-time callback typically hands it, with the default
// parameters and with every stage doing work. Each case prints frames per
// second and x_realtime, the multiple of real time one core reaches (1 means
// the chain only just keeps up with a live input), both from the thread's
// processor time, so that time spent waiting for a busy machine's cores does
// not count. The same cases run on a
// plain frame-by-frame transcription of the chain (libm log10, pow and tanh,
// a ring per filter) as the comparison point, and the last lines give the
// tuned loop's speed as a multiple of it, measured in this run.

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "lumivaro/studio_fx.h"
#include "reference/reference_studio_fx.h"
#include "studio_fx_setups.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlockFrames = 480;

// A guitar-like input: two partials at a level that opens the gate and
// drives the compressor over its threshold.
std::vector<float> input_block() {
  std::vector<float> input(2 * kBlockFrames);
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float v = 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * 196.0f * t) +
                    0.15f * std::sin(2.0f * std::numbers::pi_v<float> * 1170.0f * t);
    input[2 * i] = v;
    input[2 * i + 1] = 0.9f * v;
  }
  return input;
}

std::map<std::string, double> x_realtime_of;  // by case name, last run

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

template <typename Chain>
void run(benchmark::State& state, const lumivaro::FxParams& params, const char* name) {
  Chain fx(kRate);
  fx.set_params(params);
  const std::vector<float> input = input_block();
  std::vector<float> block(input.size());
  const double start = thread_seconds();
  for (auto _ : state) {
    // A fresh copy for each block keeps the input level steady instead of
    // feeding the output back in.
    block = input;
    if constexpr (requires { fx.process_interleaved_stereo(block); }) {
      fx.process_interleaved_stereo(block);
    } else {
      fx.process(block);
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  const double seconds = thread_seconds() - start;
  const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
  const double x_realtime = frames / kRate / seconds;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = x_realtime;
  x_realtime_of[name] = x_realtime;
}

void BM_StudioFx_Defaults(benchmark::State& s) { run<lumivaro::StudioFx>(s, {}, "tuned defaults"); }
void BM_StudioFx_EveryStage(benchmark::State& s) { run<lumivaro::StudioFx>(s, lumivaro::fx_setups::every_stage(), "tuned every stage"); }
void BM_PlainTranscription_Defaults(benchmark::State& s) {
  run<lumivaro::reference::ReferenceFx>(s, {}, "plain defaults");
}
void BM_PlainTranscription_EveryStage(benchmark::State& s) {
  run<lumivaro::reference::ReferenceFx>(s, lumivaro::fx_setups::every_stage(), "plain every stage");
}

BENCHMARK(BM_StudioFx_Defaults)->MinTime(1.0);
BENCHMARK(BM_StudioFx_EveryStage)->MinTime(1.0);
BENCHMARK(BM_PlainTranscription_Defaults)->MinTime(1.0);
BENCHMARK(BM_PlainTranscription_EveryStage)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* which : {"defaults", "every stage"}) {
    const auto tuned = x_realtime_of.find(std::string("tuned ") + which);
    const auto plain = x_realtime_of.find(std::string("plain ") + which);
    if (tuned == x_realtime_of.end() || plain == x_realtime_of.end()) continue;
    std::printf("StudioFx %-12s %7.1f x real time, %5.2f x the plain transcription (%.1f x real time)\n", which,
                tuned->second, tuned->second / plain->second, plain->second);
  }
  return 0;
}
