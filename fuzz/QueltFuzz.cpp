// libFuzzer entry for the command language's expression evaluator and
// template matcher. The first byte chooses: even, the rest is an expression;
// odd, the rest is a template, a 0x01 byte, and a command line matched
// against it. An XError is an accepted outcome; a sanitizer report, another
// exception, a crash, a hang or a handle left allocated is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ovcore/ovcore.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"

namespace {

int32_t Add3(int32_t a, int32_t b, int32_t c) { return a + b + c; }
const char* Echo(const char* s) { return s; }
double Half(double d) { return d / 2; }

void BringUp() {
    static bool done = false;
    if (done) return;
    done = true;
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    xSetLogFunc(nullptr);
    QueltInitState();
    SetVariable("TRUE", "TRUE", scopeConstant);
    SetVariable("FALSE", "FALSE", scopeConstant);
    SetVariable("x", "12", scopeGlobal);
    SetVariable("s", "text", scopeGlobal);
    AddFunctionDef("long", "add3", "long a, long b, long c", reinterpret_cast<void*>(Add3), nullptr, nullptr);
    AddFunctionDef("str", "echo", "str s", reinterpret_cast<void*>(Echo), nullptr, nullptr);
    AddFunctionDef("double", "half", "double d", reinterpret_cast<void*>(Half), nullptr, nullptr);
}

void Run(const std::string& input, bool templ) {
    try {
        if (!templ) {
            value_t v;
            EvaluateExpression(input.c_str(), &v, valAny, nullptr);
            ReleaseValue(&v);
        } else {
            const size_t cut = input.find('\x01');
            const std::string t = input.substr(0, cut);
            const std::string line = cut == std::string::npos ? "" : input.substr(cut + 1);
            parm_t records[kQueltMaxArgs];
            const int16_t n = MatchSyntax("fuzz", line.c_str(), t.c_str(), records);
            FreeArgs(records, n);
        }
    } catch (const XError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BringUp();
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int32_t handles = OvGetNumHdls();
    Run(input, (data[0] & 1) != 0);
    if (OvGetNumHdls() != handles) {
        std::fprintf(stderr, "quelt fuzz: %d handles left allocated\n", OvGetNumHdls() - handles);
        std::abort();
    }
    return 0;
}
