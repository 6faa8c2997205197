#include "ovcore/debug/ProgramStack.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/debug/internal/DebugTesting.h"
#include "ovcore/platform/ProcessList.h"
#include "ovcore/platform/StackTrace.h"
#include "ovcore/runtime/Fatal.h"

namespace pf = ovcore::platform;

ProgramStack* ProgramStack::m_ProgramStack = nullptr;

namespace {

// The base name without folder, a leading "lib" and the extensions.
std::string ModuleBaseName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

bool IsChosenName(const std::string& name) {
    using ovcore::detail::EqualsNoCase;
    return EqualsNoCase(name, "ntdll") || EqualsNoCase(name, "kernel32") ||
           ovcore::detail::StartsWithNoCase(name, "ovcore");
}

// Drops the parameter list (and qualifiers after it) of a demangled name.
void DropParameters(std::string& name) {
    static const char* const kTails[] = {" const", " volatile", " &&", " &"};
    for (bool again = true; again;) {
        again = false;
        for (const char* tail : kTails) {
            const size_t n = std::strlen(tail);
            if (name.size() > n && name.compare(name.size() - n, n, tail) == 0) {
                name.erase(name.size() - n);
                again = true;
            }
        }
    }
    if (name.empty() || name.back() != ')') return;
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == ')') ++depth;
        if (name[i] == '(' && --depth == 0) {
            name.erase(i);
            return;
        }
    }
}

// The readable name of a symbol: our own reader first (no heap), the C++
// runtime's demangler for what it cannot read.
std::string ReadableName(const char* mangled) {
    char quick[ProgramStack::kMaxSymbolName + 1];
    pf::DemangleNameNoHeap(mangled, quick, sizeof quick);
    if (std::strcmp(quick, mangled) != 0 || std::strncmp(mangled, "_Z", 2) != 0) return quick;
    std::string name;
    if (!pf::DemangleName(mangled, &name)) name = mangled;
    DropParameters(name);
    return name;
}

// The process-wide walker. It is destroyed at exit while a host global's
// destructor or a thread still running may ask for a stack: the sampler
// calls then answer as when no symbols are loaded.
ProgramStack gProgramStack;

// Deeper than any stack: a larger skip is cut to it, so the frames the walk
// adds to it (its own) cannot overflow.
constexpr int32_t kDeepestSkip = 1 << 24;

}  // namespace

ProgramStack::ProgramStack() {
    OV_ASSERT(m_ProgramStack == NULL);
    m_ProgramStack = this;
}

ProgramStack::~ProgramStack() {
    if (m_ProgramStack == this) m_ProgramStack = nullptr;
}

bool ProgramStack::LoadSymbols() {
    ovcore::detail::MutexHeld guard(lock);
    if (useCount == 0) {
        pf::PrepareStackServices();
        LoadModuleSymbols();
    }
    ++useCount;
    return true;
}

void ProgramStack::UnloadSymbols() {
    ovcore::detail::MutexHeld guard(lock);
    if (useCount == 0) return;
    if (--useCount == 0) moduleCount = 0;
}

uint32_t ProgramStack::UseCount() const {
    ovcore::detail::MutexHeld guard(lock);
    return useCount;
}

void ProgramStack::LoadModuleSymbols() {
    moduleCount = 0;
    const std::vector<pf::ModuleEntry> list = pf::ListModules();
    for (size_t i = 0; i < list.size() && moduleCount < kMaxModules; ++i) {
        if (i != 0 && !IsChosenName(ModuleBaseName(list[i].path))) continue;
        modules[moduleCount++] = Range{list[i].base, list[i].base + list[i].size};
    }
}

bool ProgramStack::InChosenModule(uintptr_t address) const {
    ovcore::detail::MutexHeld guard(lock);
    for (int32_t i = 0; i < moduleCount; ++i)
        if (address >= modules[i].low && address < modules[i].high) return true;
    return false;
}

[[gnu::noinline]] int32_t ProgramStack::GetCallStack(void** out, int32_t max, int32_t skip) {
    if (max <= 0 || UseCount() == 0) return 0;
    pf::StackFrame frames[128];
    const int32_t n =
        pf::WalkStack(frames, std::min<int32_t>(max, 128), std::clamp(skip, 0, kDeepestSkip) + 1);
    for (int32_t i = 0; i < n; ++i) out[i] = reinterpret_cast<void*>(frames[i].pc);
    asm volatile("" ::: "memory");  // keeps the walk from being a tail call
    return n;
}

[[gnu::noinline]] void ProgramStack::PrintStack(PrintfRtn printf) {
    if (UseCount() == 0) return;
    pf::StackFrame frames[256];
    const int32_t n = pf::WalkStack(frames, 256, 1);
    for (int32_t i = 0; i < n; ++i) {
        ovcore::CallHost(printf, "%08lX  %08lX  ", static_cast<unsigned long>(frames[i].pc),
                         static_cast<unsigned long>(frames[i].frame));
        char symbol[512];
        if (!GetSymbolName(reinterpret_cast<void*>(frames[i].pc), symbol)) {
            ovcore::CallHost(printf, "\n");
            continue;
        }
        char file[512];
        int32_t line = 0;
        if (GetSourceLine(reinterpret_cast<void*>(frames[i].pc), frames[i].exact, file, sizeof file, &line))
            ovcore::CallHost(printf, "%s (%s:%ld)\n", symbol, file, static_cast<long>(line));
        else
            ovcore::CallHost(printf, "%s\n", symbol);
    }
}

bool ProgramStack::GetSymbolName(const void* address, char* text) {
    if (UseCount() == 0) return false;
    if (!address) {
        std::snprintf(text, 512, "(NULL)+%X", 0u);
        return false;
    }
    const auto pc = reinterpret_cast<uintptr_t>(address);
    if (!InChosenModule(pc)) return false;
    pf::CodeDescription d;
    if (!pf::DescribeCode(pc, true, &d) || !d.function[0]) return false;
    const std::string name = ReadableName(d.function);
    std::snprintf(text, 512, "%.*s+%lX", kMaxSymbolName, name.c_str(),
                  static_cast<unsigned long>(d.start && d.start <= pc ? pc - d.start : 0));
    return true;
}

bool ProgramStack::GetSourceLine(const void* address, bool exact, char* file, int32_t size, int32_t* line) {
    pf::CodeDescription d;
    if (!address || size <= 0 || !pf::DescribeCode(reinterpret_cast<uintptr_t>(address), exact, &d) ||
        !d.file[0])
        return false;
    // Cut to the caller's buffer on purpose (a copy, not a format, so the
    // optimiser does not warn about the cut).
    const size_t n = std::min(std::strlen(d.file), static_cast<size_t>(size) - 1);
    std::memcpy(file, d.file, n);
    file[n] = '\0';
    *line = d.line;
    return true;
}

bool ProgramStack::GetLogicalAddress(const void* address, char* module, int32_t moduleSize, int32_t* section,
                                     uintptr_t* offset) {
    pf::ModuleLocation where;
    if (!address || !pf::LocateInModule(reinterpret_cast<uintptr_t>(address), &where) || where.section == 0)
        return false;
    if (moduleSize > 0) std::snprintf(module, static_cast<size_t>(moduleSize), "%s", where.path);
    *section = where.section;
    *offset = where.offset;
    return true;
}

// ---- The sampler's calls ---------------------------------------------------------

namespace {
ovcore::detail::Mutex gSamplerLock;
std::atomic<bool> gSamplerRunning{false};
}  // namespace

void PSStartSampler() {
    ovcore::detail::MutexHeld guard(gSamplerLock);
    ProgramStack* const stack = ProgramStack::Instance();
    if (gSamplerRunning.load() || !stack) return;
    stack->LoadSymbols();
    gSamplerRunning.store(true);
}

void PSStopSampler() {
    ovcore::detail::MutexHeld guard(gSamplerLock);
    if (!gSamplerRunning.load()) return;
    gSamplerRunning.store(false);
    if (ProgramStack* const stack = ProgramStack::Instance()) stack->UnloadSymbols();
}

bool PSSamplerRunning() { return gSamplerRunning.load(); }

[[gnu::noinline]] int32_t PSGetCallerStack(void** out, int32_t max, int32_t skip) {
    ProgramStack* const stack = ProgramStack::Instance();
    if (!gSamplerRunning.load() || !stack) return 0;
    // GetCallStack starts at its caller (this frame): one more frame to pass over.
    const int32_t n = stack->GetCallStack(out, max, std::min(skip, kDeepestSkip) + 1);
    asm volatile("" ::: "memory");
    return n;
}

[[gnu::noinline]] void PSPrintStack(PrintfRtn printf) {
    // The print holds the symbols for itself and leaves the sampler alone: a
    // sampler started or stopped while it prints (by another thread, or by
    // the printf routine) stays so, and no lock is held over the routine.
    ProgramStack* const stack = ProgramStack::Instance();
    if (!stack) return;
    stack->LoadSymbols();
    struct Unload {
        ProgramStack* stack;
        ~Unload() { stack->UnloadSymbols(); }
    } unload{stack};
    stack->PrintStack(printf);
    asm volatile("" ::: "memory");
}

const char* PSGetSymbolName(const void* address) {
    thread_local char text[512];
    ProgramStack* const stack = ProgramStack::Instance();
    return stack && stack->GetSymbolName(address, text) ? text : nullptr;
}

void ProgramStackAtExitForTesting(bool gone) {
    if (gone) {
        if (ProgramStack::Instance()) gProgramStack.~ProgramStack();
    } else if (!ProgramStack::Instance()) {
        new (&gProgramStack) ProgramStack;
    }
}

void PSSetStackSize(int32_t) {}
