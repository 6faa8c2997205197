// libFuzzer entry for the command language: expressions, template matching
// and whole scripts. The first byte chooses: 0x80 and above, the rest is a
// script file run with "Run" (under a bound of lines and loop passes, since
// a loop without end is a valid script); else even, the rest is an
// expression; odd, the rest is a template, a 0x01 byte, and a command line
// matched against it. An XError is an accepted outcome; a sanitizer report,
// another exception, a crash, a hang, a script level left on the stack, an
// open file or a handle left allocated is a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/Process.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/QueltScript.h"
#include <ovcore/ovcore.h>

namespace {

int32_t Add3(int32_t a, int32_t b, int32_t c) { return a + b + c; }
const char* Echo(const char* s) { return s; }
double Half(double d) { return d / 2; }

// The scripts' directory, made at bring-up and removed at exit.
struct MadeDir {
    std::string path;
    ~MadeDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::string& ScriptDir() {
    static MadeDir dir;
    return dir.path;
}

// Runs the script through the command that a user would type.
void RunScript(const std::string& text) {
    std::ofstream(ScriptDir() + "/fuzz.qlt", std::ios::binary | std::ios::trunc) << text;
    InitScriptCommands();
    QueltSetScriptStepLimit(20000);
    char line[] = "Run fuzz.qlt";
    try {
        DoCommand(line);
    } catch (const XError&) {
    }
    QueltSetScriptStepLimit(0);
    if (QueltScriptLevel() != 0) {
        std::fprintf(stderr, "quelt fuzz: script level %d left on the stack\n", QueltScriptLevel());
        std::abort();
    }
    // Handlers the script defined live until a reset; so do their records.
    // The globals go back, so that each input starts alike.
    QueltResetScripts();
    SetVariable("x", "12", scopeGlobal);
    SetVariable("s", "text", scopeGlobal);
}

void BringUp() {
    static bool done = false;
    if (done) return;
    done = true;
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    xSetLogFunc(nullptr);
    OvtInit();
    CallDef::SetDeveloperMode(1);  // the developer command of the scripts is fuzzed too
    // Scripts live in a directory of their own, the language's start-up directory.
    std::string dir = (std::filesystem::temp_directory_path() / "ovcore-qfuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    ScriptDir() = dir;
    ovcore::platform::MapDrive('Q', dir);
    ovcore::platform::SetModuleFileNameForTesting("Q:\\host.exe");
    ADirLocator::SetManufacturer(nullptr);
    AFileLocator::SetManufacturer(nullptr);
    // The file layer makes its process-wide records on first use: one run
    // first, so that the handle count compares runs alike.
    RunScript("");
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
    const int32_t files = OVOpenFileEntryCountForTesting();
    if (data[0] >= 0x80)
        RunScript(input);
    else
        Run(input, (data[0] & 1) != 0);
    if (OVOpenFileEntryCountForTesting() != files) {
        std::fprintf(stderr, "quelt fuzz: %d files left open\n", OVOpenFileEntryCountForTesting() - files);
        std::abort();
    }
    if (OvGetNumHdls() != handles) {
        std::fprintf(stderr, "quelt fuzz: %d handles left allocated\n", OvGetNumHdls() - handles);
        std::abort();
    }
    return 0;
}
