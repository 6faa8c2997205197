// Raising and catching an XError with two parameters, against throwing and
// catching a std::runtime_error that carries the same text.
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "ovcore/base/OsLog.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/XError.h"

namespace {

struct BringUp {
    BringUp() {
        MBInit();
        xSetLogFunc(nullptr);  // measure raising, not the debugger output
    }
} gBringUp;

void RaiseAndCatch(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        try {
            +XError("STRM_EOF", "str file", "movie.ovb", "long pos", ++n, 0);
        } catch (const XError& e) {
            benchmark::DoNotOptimize(e.GetCode());
        }
    }
}

void BM_XErrorRaiseCatch(benchmark::State& state) { RaiseAndCatch(state); }
BENCHMARK(BM_XErrorRaiseCatch);

// The default raise log (the debugger output, with nobody listening).
void BM_XErrorRaiseCatchDefaultLog(benchmark::State& state) {
    xSetLogFunc(&OsLog);
    RaiseAndCatch(state);
    xSetLogFunc(nullptr);
}
BENCHMARK(BM_XErrorRaiseCatchDefaultLog);

void BM_RuntimeErrorThrowCatch(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        try {
            throw std::runtime_error("Exception: STRM_EOF, file:movie.ovb, pos:" + std::to_string(++n));
        } catch (const std::runtime_error& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(BM_RuntimeErrorThrowCatch);

}  // namespace

BENCHMARK_MAIN();
