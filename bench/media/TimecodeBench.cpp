// A day of 29.97 drop-frame timecode: frames to label text, and label text
// back to frames. Reports labels per second each way.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/media/Timecode.h"

namespace {

// Converts every frame of one day to a label and every label back. Drop-frame counting skips 2
// labels in 54 minutes of each hour, so the day has 24 * (108000 - 108) = 2589408 frames. Both
// directions use the same descriptor.
constexpr int32_t kDropDay = 2589408;

void BM_TimecodeFramesToLabel(benchmark::State& state) {
    const timecodeDesc_t desc = TCCreateDesc(1, 30);
    char buf[kTCStrSize];
    for (auto _ : state) {
        for (int32_t c = 0; c < kDropDay; ++c) {
            benchmark::DoNotOptimize(TCToStr(TCCreateDur(c, &desc), buf, sizeof buf, 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kDropDay);
    state.counters["labels/s"] =
        benchmark::Counter(double(state.iterations()) * kDropDay, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimecodeFramesToLabel)->Unit(benchmark::kMillisecond);

void BM_TimecodeLabelToFrames(benchmark::State& state) {
    const timecodeDesc_t desc = TCCreateDesc(1, 30);
    // One block holds all labels in slots of kTCStrSize bytes, label c starting at c * kTCStrSize.
    // They are formatted before the timed loop, so just the parsing is measured.
    std::vector<char> labels(size_t(kDropDay) * kTCStrSize);
    for (int32_t c = 0; c < kDropDay; ++c)
        TCToStr(TCCreateDur(c, &desc), &labels[size_t(c) * kTCStrSize], kTCStrSize, 0);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t c = 0; c < kDropDay; ++c) {
            timecode_t tc;
            TCStrToTC(&tc, &labels[size_t(c) * kTCStrSize], 0, &desc);
            // Summing the frames makes every parse contribute to a result that is used.
            sum += tc.frames;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDropDay);
    // kIsRate divides the total by the elapsed time, which yields labels per second.
    state.counters["labels/s"] =
        benchmark::Counter(double(state.iterations()) * kDropDay, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimecodeLabelToFrames)->Unit(benchmark::kMillisecond);

}  // namespace
