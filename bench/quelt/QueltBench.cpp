// The command language against Tcl 8.6 doing the same through Tcl_Eval: a
// mixed arithmetic and comparison expression over two variables, and a call
// of a registered function with three parameters. Both sides start from the
// text each time (Tcl_Eval of a C string compiles it afresh).
#include <cstdint>

#include <benchmark/benchmark.h>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"

#include "QueltBenchSupport.h"

#ifdef OVCORE_BENCH_TCL
#include <tcl.h>
#endif

namespace {

// Both languages end up in this same function, Tcl by way of Add3Cmd, so the two call benchmarks
// differ in what surrounds the addition.
int32_t Add3(int32_t a, int32_t b, int32_t c) { return a + b + c; }

// Runs its body once per process, since Evaluate calls it at the start of every benchmark run.
void BringUpQuelt() {
    static bool done = false;
    if (done) return;
    done = true;
    qbench::BringUpLanguage();
    SetVariable("x", "17", scopeGlobal);
    SetVariable("y", "40", scopeGlobal);
    // The cast to void* drops the C++ type, so the compiler cannot check the parameter text
    // against Add3; change the two together.
    AddFunctionDef("long", "add3", "long a, long b, long c", reinterpret_cast<void*>(Add3), nullptr, nullptr);
}

void Evaluate(benchmark::State& state, const char* text) {
    BringUpQuelt();
    for (auto _ : state) {
        value_t v;
        EvaluateExpression(text, &v, valAny, nullptr);
        benchmark::DoNotOptimize(v.longVal);
        // Released inside the loop, so each pass pays for its own value.
        ReleaseValue(&v);
    }
}

void BM_QueltExpression(benchmark::State& state) {
    Evaluate(state, "(x + 3) * 7 - y DIV 2 > 100 AND x <> y");
}
BENCHMARK(BM_QueltExpression);

void BM_QueltFunctionCall(benchmark::State& state) { Evaluate(state, "add3(1, 2, 3)"); }
BENCHMARK(BM_QueltFunctionCall);

#ifdef OVCORE_BENCH_TCL

int Add3Cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // objc counts the command word too: "add3 1 2 3" gives 4, with the arguments in objv[1] to
    // objv[3].
    if (objc != 4) return TCL_ERROR;
    int a = 0, b = 0, c = 0;
    if (Tcl_GetIntFromObj(interp, objv[1], &a) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[2], &b) != TCL_OK || Tcl_GetIntFromObj(interp, objv[3], &c) != TCL_OK)
        return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Add3(a, b, c)));
    return TCL_OK;
}

Tcl_Interp* TclInterp() {
    // Built on first use and shared by both Tcl benchmarks, so x and y stay set between
    // evaluations.
    static Tcl_Interp* interp = [] {
        Tcl_Interp* i = Tcl_CreateInterp();
        Tcl_CreateObjCommand(i, "add3", Add3Cmd, nullptr, nullptr);
        Tcl_Eval(i, "set x 17; set y 40");
        return i;
    }();
    return interp;
}

void TclEval(benchmark::State& state, const char* script) {
    Tcl_Interp* interp = TclInterp();
    for (auto _ : state) {
        if (Tcl_Eval(interp, script) != TCL_OK) state.SkipWithError("Tcl_Eval failed");
        benchmark::DoNotOptimize(Tcl_GetObjResult(interp));
    }
}

void BM_TclExpression(benchmark::State& state) {
    // The braces leave the substitution of $x and $y to expr. With 17 and 40 the left side is 20 *
    // 7 - 20 = 120, above 100, so && goes on to test the right side too.
    TclEval(state, "expr {($x + 3) * 7 - $y / 2 > 100 && $x != $y}");
}
BENCHMARK(BM_TclExpression);

void BM_TclFunctionCall(benchmark::State& state) { TclEval(state, "add3 1 2 3"); }
BENCHMARK(BM_TclFunctionCall);

#endif

}  // namespace
