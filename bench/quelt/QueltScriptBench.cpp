// A script file with a 100,000-pass loop that adds to a variable and tests it
// with an iF, run by the command language (RunScriptFile) and the same loop
// run by Tcl 8.6 through Tcl_EvalFile. Each iteration runs the whole file,
// read from disk each time on both sides; items are loop passes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/Process.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/QueltScript.h"

#include "QueltBenchSupport.h"

#ifdef OVCORE_BENCH_TCL
#include <tcl.h>
#endif

namespace {

constexpr int64_t kPasses = 100000;

const char* const kQueltLoop =
    "Global n\n"
    "put 0 into n\n"
    "repeat 100000 times\n"
    "  add 1 to n\n"
    "  iF n > 100000 THEN put \"never\"\n"
    "end repeat\n";

const char* const kTclLoop =
    "set n 0\n"
    "for {set i 0} {$i < 100000} {incr i} {\n"
    "  incr n 1\n"
    "  if {$n > 100000} { puts never }\n"
    "}\n";

// A directory of its own holding both scripts; the language's start-up
// directory points at it; it is removed at exit.
struct MadeDir {
    std::filesystem::path path;
    MadeDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovcore-qbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        std::ofstream(path / "loop.qlt", std::ios::binary) << kQueltLoop;
        std::ofstream(path / "loop.tcl", std::ios::binary) << kTclLoop;
    }
    ~MadeDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& ScriptDir() {
    static const MadeDir dir;
    return dir.path;
}

void BringUpScripts() {
    static bool done = false;
    if (done) return;
    done = true;
    qbench::BringUpLanguage();
    OvtInit();
    CallDef::SetDeveloperMode(0);
    InitScriptCommands();
    ovcore::platform::MapDrive('Q', ScriptDir().string());
    ovcore::platform::SetModuleFileNameForTesting("Q:\\host.exe");
    ADirLocator::SetManufacturer(nullptr);
    AFileLocator::SetManufacturer(nullptr);
}

void BM_QueltScriptLoop(benchmark::State& state) {
    BringUpScripts();
    char name[] = "loop.qlt";
    for (auto _ : state) {
        try {
            RunScriptFile(name);
        } catch (const XError& e) {
            state.SkipWithError(e.GetCode());
            break;
        }
    }
    std::string n;
    if (!state.error_occurred() && !(ReadVariableAsText("n", &n) && n == "100000"))
        state.SkipWithError("the loop did not count to 100000");
    state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_QueltScriptLoop)->Unit(benchmark::kMillisecond);

#ifdef OVCORE_BENCH_TCL

void BM_TclScriptLoop(benchmark::State& state) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    const std::string file = (ScriptDir() / "loop.tcl").string();
    for (auto _ : state) {
        if (Tcl_EvalFile(interp, file.c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
    }
    const char* n = Tcl_GetVar(interp, "n", TCL_GLOBAL_ONLY);
    if (!state.error_occurred() && !(n && std::string(n) == "100000"))
        state.SkipWithError("the loop did not count to 100000");
    Tcl_DeleteInterp(interp);
    state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_TclScriptLoop)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
