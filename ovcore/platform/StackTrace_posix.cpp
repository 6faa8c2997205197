#include "ovcore/platform/StackTrace.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <memory>

namespace ovcore::platform {
namespace {

// Not inlined, so that the first address is always the one in CaptureStack.
[[gnu::noinline]] int32_t SystemCaptureStack(void** out, int32_t max) {
    return max > 0 ? static_cast<int32_t>(backtrace(out, max)) : 0;
}

bool SystemFindSymbol(const void* address, CodeSymbol* out) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_sname || !info.dli_saddr) return false;
    out->name = info.dli_sname;
    out->start = info.dli_saddr;
    return true;
}

constexpr StackCalls kHostStack{&SystemCaptureStack, &SystemFindSymbol};
constinit Provider<StackCalls> gStack{&kHostStack};

}  // namespace

Provider<StackCalls>& StackProvider() { return gStack; }

[[gnu::noinline]] int32_t CaptureStack(void** out, int32_t max) {
    return gStack.Get().captureStack(out, max);
}

bool FindCodeSymbol(const void* address, CodeSymbol* out) {
    *out = CodeSymbol{};
    if (!address) return false;
    if (gStack.Get().findSymbol(address, out)) return true;
    *out = CodeSymbol{};
    return false;
}

}  // namespace ovcore::platform

// ---- Walks, code descriptions and module locations -------------------------------

#if OVCORE_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <unistd.h>
#include <unwind.h>

namespace ovcore::platform {
namespace {

// Bounded copy that always terminates (size > 0).
void CopyText(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text ? text : "", n);
    out[n] = 0;
}

struct WalkState {
    StackFrame* out;
    int32_t max;
    int32_t skip;
    int32_t count;
    uintptr_t startPc;  // the signal walk records from this instruction on
    bool started;
};

_Unwind_Reason_Code WalkStep(_Unwind_Context* context, void* arg) {
    auto* s = static_cast<WalkState*>(arg);
    int beforeInstruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!ip) return _URC_END_OF_STACK;
    if (!s->started) {
        if (ip != s->startPc) return _URC_NO_REASON;
        s->started = true;
    }
    if (s->skip > 0) {
        --s->skip;
        return _URC_NO_REASON;
    }
    if (s->count >= s->max) return _URC_END_OF_STACK;
    s->out[s->count++] = StackFrame{ip, _Unwind_GetCFA(context), beforeInstruction != 0};
    return _URC_NO_REASON;
}

// Not inlined: the first two frames of a walk are this one and WalkStack.
[[gnu::noinline]] int32_t SystemWalk(StackFrame* out, int32_t max, int32_t skip) {
    if (max <= 0) return 0;
    WalkState state{out, max, skip + 2, 0, 0, true};
    _Unwind_Backtrace(WalkStep, &state);
    return state.count;
}

int32_t SystemWalkFromSignal(uintptr_t pc, uintptr_t sp, StackFrame* out, int32_t max) {
    if (max <= 0) return 0;
    WalkState state{out, max, 0, 0, pc, false};
    _Unwind_Backtrace(WalkStep, &state);
    if (state.count == 0) out[state.count++] = StackFrame{pc, sp, true};  // no unwind information
    return state.count;
}

#if OVCORE_HAVE_LIBBACKTRACE
void IgnoreError(void*, const char*, int) {}

// libbacktrace keeps its tables in memory of its own (mmap), never the heap.
std::atomic<backtrace_state*> gBacktrace{nullptr};

backtrace_state* BacktraceState() {
    backtrace_state* state = gBacktrace.load(std::memory_order_acquire);
    if (state) return state;
    backtrace_state* made = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    if (!gBacktrace.compare_exchange_strong(state, made))
        return state;  // another thread won; ours stays unused
    return made;
}

int TakeLine(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* out = static_cast<CodeDescription*>(data);
    if (!file && !function) return 0;
    if (!out->function[0]) CopyText(out->function, sizeof out->function, function);
    CopyText(out->file, sizeof out->file, file);
    out->line = line;
    return 1;  // the innermost (inlined) function is the one that runs there
}

void TakeSymbol(void* data, uintptr_t, const char* name, uintptr_t start, uintptr_t) {
    auto* out = static_cast<CodeDescription*>(data);
    if (!name) return;
    CopyText(out->function, sizeof out->function, name);
    out->start = start;
}
#endif

bool SystemDescribe(uintptr_t pc, bool exact, CodeDescription* out) {
    const uintptr_t at = exact ? pc : pc - 1;  // a return address belongs to the call before it
#if OVCORE_HAVE_LIBBACKTRACE
    if (backtrace_state* state = BacktraceState()) {
        // The symbol that holds the address names it; the debug information
        // (whose name is that of the innermost inlined function) gives the line.
        backtrace_syminfo(state, at, TakeSymbol, IgnoreError, out);
        backtrace_pcinfo(state, at, TakeLine, IgnoreError, out);
    }
#endif
    if (!out->function[0] || !out->start) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(at), &info) && info.dli_sname && info.dli_saddr) {
            if (!out->function[0]) CopyText(out->function, sizeof out->function, info.dli_sname);
            if (!out->start) out->start = reinterpret_cast<uintptr_t>(info.dli_saddr);
        }
    }
    return out->function[0] || out->file[0];
}

// The section of `path` whose addresses hold `relative`; open and pread only.
void FindSection(const char* path, uintptr_t relative, ModuleLocation* out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Elf64_Ehdr header{};
    if (::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
        header.e_shentsize >= sizeof(Elf64_Shdr)) {
        for (uint32_t i = 1; i < header.e_shnum; ++i) {
            Elf64_Shdr section{};
            const off_t at = static_cast<off_t>(header.e_shoff + uint64_t(i) * header.e_shentsize);
            if (::pread(fd, &section, sizeof section, at) != static_cast<ssize_t>(sizeof section)) break;
            if (!(section.sh_flags & SHF_ALLOC) || (section.sh_flags & SHF_TLS)) continue;
            if (relative >= section.sh_addr && relative - section.sh_addr < section.sh_size) {
                out->section = static_cast<int32_t>(i);
                out->offset = relative - section.sh_addr;
                break;
            }
        }
    }
    ::close(fd);
}

bool SystemLocate(uintptr_t address, ModuleLocation* out) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
        !map)
        return false;
    if (map->l_name && map->l_name[0]) {
        CopyText(out->path, sizeof out->path, map->l_name);
    } else {  // the executable
        const ssize_t n = ::readlink("/proc/self/exe", out->path, sizeof out->path - 1);
        out->path[n > 0 ? n : 0] = 0;
    }
    out->bias = map->l_addr;
    if (out->path[0]) FindSection(out->path, address - map->l_addr, out);
    return true;
}

constexpr CodeCalls kHostCode{&SystemWalk, &SystemWalkFromSignal, &SystemDescribe, &SystemLocate};
constinit Provider<CodeCalls> gCode{&kHostCode};

}  // namespace

void PrepareStackServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first unwind may load what the unwinder needs; the first lookup
        // reads the executable's debug information.
        StackFrame frames[4];
        SystemWalk(frames, 4, 0);
        CodeDescription description;
        SystemDescribe(reinterpret_cast<uintptr_t>(&PrepareStackServices), true, &description);
        ModuleLocation location;
        SystemLocate(reinterpret_cast<uintptr_t>(&PrepareStackServices), &location);
    });
}

[[gnu::noinline]] int32_t WalkStack(StackFrame* out, int32_t max, int32_t skip) {
    const int32_t n = gCode.Get().walk(out, max, skip);
    asm volatile("" ::: "memory");  // keeps the call from being a tail call (its frame counts)
    return n;
}

int32_t WalkStackFromSignal(uintptr_t pc, uintptr_t sp, StackFrame* out, int32_t max) {
    return gCode.Get().walkFromSignal(pc, sp, out, max);
}

bool DescribeCode(uintptr_t pc, bool exact, CodeDescription* out) {
    *out = CodeDescription{};
    if (!pc) return false;
    if (gCode.Get().describe(pc, exact, out)) return true;
    *out = CodeDescription{};
    return false;
}

bool LocateInModule(uintptr_t address, ModuleLocation* out) {
    *out = ModuleLocation{};
    if (!address) return false;
    if (gCode.Get().locate(address, out)) return true;
    *out = ModuleLocation{};
    return false;
}

Provider<CodeCalls>& CodeProvider() { return gCode; }

// ---- Demangling without the heap -----------------------------------------------

namespace {

struct NameWriter {
    char* out;
    size_t size;
    size_t length = 0;
    void Put(const char* text, size_t n) {
        for (size_t i = 0; i < n && length + 1 < size; ++i) out[length++] = text[i];
        out[length] = 0;
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }
};

// Reads <length><identifier>; false when m does not start with one.
bool ReadSourceName(const char*& m, const char*& name, size_t& length) {
    if (*m < '1' || *m > '9') return false;
    size_t n = 0;
    while (*m >= '0' && *m <= '9') {
        n = n * 10 + static_cast<size_t>(*m - '0');
        if (n > 4096) return false;
        ++m;
    }
    if (strnlen(m, n) < n) return false;
    name = m;
    length = n;
    m += n;
    return true;
}

void PutSourceName(NameWriter& w, const char* name, size_t length) {
    static constexpr char kAnonymous[] = "_GLOBAL__N";
    if (length >= sizeof kAnonymous - 1 && std::memcmp(name, kAnonymous, sizeof kAnonymous - 1) == 0)
        w.Put("(anonymous namespace)");
    else
        w.Put(name, length);
}

// ---- Types, passed over or printed: the parameter lists of the functions
// that hold a local name, and the signatures of lambdas.

constexpr int kMaxDepth = 32;

bool SkipType(const char*& m, int depth);

bool SkipSourceName(const char*& m) {
    const char* name = nullptr;
    size_t length = 0;
    return ReadSourceName(m, name, length);
}

// <number>_ after a letter (substitutions, template parameters, discriminators).
bool SkipSequence(const char*& m) {
    while ((*m >= '0' && *m <= '9') || (*m >= 'A' && *m <= 'Z')) ++m;
    if (*m != '_') return false;
    ++m;
    return true;
}

// A template argument: a type, a literal (L <type> <value> E) or a pack.
bool SkipTemplateArg(const char*& m, int depth) {
    if (*m == 'L') {
        ++m;
        if (*m == '_' || !SkipType(m, depth + 1)) return false;
        while (*m && *m != 'E') ++m;  // the value: digits, hex digits, 'n'
        if (*m != 'E') return false;
        ++m;
        return true;
    }
    if (*m == 'J') {
        for (++m; *m != 'E';)
            if (!*m || !SkipTemplateArg(m, depth + 1)) return false;
        ++m;
        return true;
    }
    return *m != 'X' && SkipType(m, depth + 1);  // expressions are not read
}

bool SkipTemplateArgsIfAny(const char*& m, int depth) {
    if (*m != 'I') return true;
    for (++m; *m != 'E';)
        if (!*m || !SkipTemplateArg(m, depth + 1)) return false;
    ++m;
    return true;
}

bool SkipSubstitution(const char*& m) {
    ++m;  // S
    if (*m == 't') {
        ++m;
        return SkipSourceName(m);
    }
    if (*m && std::strchr("absiod", *m)) {
        ++m;
        return true;
    }
    return SkipSequence(m);
}

// Lambda (Ul <types> E [n] _) or unnamed type (Ut [n] _), m at the U.
bool SkipClosure(const char*& m, int depth) {
    if (m[1] == 't') {
        m += 2;
        return SkipSequence(m);
    }
    if (m[1] != 'l') return false;
    for (m += 2; *m != 'E';)
        if (!*m || !SkipType(m, depth + 1)) return false;
    ++m;
    return SkipSequence(m);
}

// One component of a nested name.
bool SkipNestedPart(const char*& m, int depth) {
    const char c = *m;
    if (c >= '1' && c <= '9') return SkipSourceName(m);
    if (c == 'S') return SkipSubstitution(m);
    if (c == 'T') return ++m, SkipSequence(m);
    if (c == 'I') return SkipTemplateArgsIfAny(m, depth);
    if (c == 'U') return SkipClosure(m, depth);
    if (c == 'L') return ++m, true;
    if ((c == 'C' && m[1] >= '1' && m[1] <= '5') || (c == 'D' && m[1] >= '0' && m[1] <= '2') ||
        (c >= 'a' && c <= 'z' && m[1])) {
        m += 2;  // constructor, destructor or operator name
        return true;
    }
    return false;
}

bool SkipNested(const char*& m, int depth) {
    ++m;  // N
    while (*m && std::strchr("rVKRO", *m)) ++m;
    while (*m != 'E')
        if (!*m || !SkipNestedPart(m, depth)) return false;
    ++m;
    return true;
}

bool SkipFunctionType(const char*& m, int depth) {
    ++m;  // F
    if (*m == 'Y') ++m;
    while (*m != 'E') {
        if ((*m == 'R' || *m == 'O') && m[1] == 'E') {
            ++m;
            continue;
        }
        if (!*m || !SkipType(m, depth + 1)) return false;
    }
    ++m;
    return true;
}

bool SkipArrayType(const char*& m, int depth) {
    ++m;  // A
    while (*m >= '0' && *m <= '9') ++m;
    if (*m != '_') return false;
    ++m;
    return SkipType(m, depth + 1);
}

// The D types: pack expansions and the builtins of two letters.
bool SkipDType(const char*& m, int depth) {
    if (m[1] == 'p') return m += 2, SkipType(m, depth + 1);
    if (m[1] && std::strchr("nacsiufdeh", m[1])) return m += 2, true;
    return false;
}

bool SkipType(const char*& m, int depth) {
    const char c = *m;
    if (depth > kMaxDepth || !c) return false;
    if (std::strchr("vwbcahstijlmxynofdegz", c)) return ++m, true;
    if (std::strchr("PROKVrCG", c)) return ++m, SkipType(m, depth + 1);
    if (c == 'D') return SkipDType(m, depth);
    if (c == 'u') return ++m, SkipSourceName(m);
    if (c == 'N') return SkipNested(m, depth);
    if (c == 'S') return SkipSubstitution(m) && SkipTemplateArgsIfAny(m, depth);
    if (c == 'T') return ++m, SkipSequence(m) && SkipTemplateArgsIfAny(m, depth);
    if (c == 'F') return SkipFunctionType(m, depth);
    if (c == 'A') return SkipArrayType(m, depth);
    if (c == 'M') return ++m, SkipType(m, depth + 1) && SkipType(m, depth + 1);
    return SkipSourceName(m) && SkipTemplateArgsIfAny(m, depth);
}

struct Builtin {
    char code;
    const char* name;
};
constexpr Builtin kBuiltins[] = {
    {'w', "wchar_t"},
    {'b', "bool"},
    {'c', "char"},
    {'a', "signed char"},
    {'h', "unsigned char"},
    {'s', "short"},
    {'t', "unsigned short"},
    {'i', "int"},
    {'j', "unsigned int"},
    {'l', "long"},
    {'m', "unsigned long"},
    {'x', "long long"},
    {'y', "unsigned long long"},
    {'f', "float"},
    {'d', "double"},
    {'e', "long double"},
    {'z', "..."},
};

// Prints a type as the runtime's demangler does ("char const*") for the
// builtin types, class names and their qualified, pointer and reference
// forms; false for anything else.
bool PrintType(const char*& m, NameWriter& w, int depth) {
    if (depth > kMaxDepth) return false;
    const char c = *m;
    for (const Builtin& b : kBuiltins)
        if (b.code == c) {
            ++m;
            w.Put(b.name);
            return true;
        }
    const char* suffix = c == 'K'   ? " const"
                         : c == 'V' ? " volatile"
                         : c == 'P' ? "*"
                         : c == 'R' ? "&"
                         : c == 'O' ? "&&"
                                    : nullptr;
    if (suffix) {
        ++m;
        if (!PrintType(m, w, depth + 1)) return false;
        w.Put(suffix);
        return true;
    }
    const char* name = nullptr;
    size_t length = 0;
    if (!ReadSourceName(m, name, length) || *m == 'I') return false;
    PutSourceName(w, name, length);
    return true;
}

// The parameter types of a lambda's signature (m past the Ul) into w,
// ", " between them, nothing for "v"; false when one cannot be printed.
bool PrintSignature(const char* m, NameWriter& w) {
    if (m[0] == 'v' && m[1] == 'E') return true;
    for (bool first = true; *m != 'E'; first = false) {
        if (!*m) return false;
        if (!first) w.Put(", ");
        if (!PrintType(m, w, 0)) return false;
    }
    return true;
}

// A lambda's number: the first of a scope has none (#1), the second 0 (#2), ...
void PutLambdaNumber(const char* m, NameWriter& w) {
    uint64_t number = 1;
    if (*m >= '0' && *m <= '9') {
        number = 0;
        for (; *m >= '0' && *m <= '9' && number < 1000000; ++m) number = number * 10 + uint64_t(*m - '0');
        number += 2;
    }
    char digits[24];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = char('0' + number % 10);
        number /= 10;
    } while (number && n < sizeof digits);
    w.Put(digits + sizeof digits - n, n);
}

// "{lambda(int, char const*)#2}", m at the Ul; a signature it cannot print
// is "(...)".
bool PutLambda(const char*& m, NameWriter& w) {
    m += 2;
    char text[256];
    text[0] = 0;
    NameWriter params{text, sizeof text};
    const bool printable = PrintSignature(m, params);
    while (*m != 'E')
        if (!SkipType(m, 0)) return false;
    ++m;
    const char* number = m;
    if (!SkipSequence(m)) return false;
    w.Put("{lambda(");
    w.Put(printable ? text : "...");
    w.Put(")#");
    PutLambdaNumber(number, w);
    w.Put("}");
    return true;
}

struct OperatorName {
    const char code[3];
    const char* name;
};
constexpr OperatorName kOperators[] = {
    {"cl", "operator()"}, {"ix", "operator[]"},   {"eq", "operator=="},      {"ne", "operator!="},
    {"lt", "operator<"},  {"gt", "operator>"},    {"le", "operator<="},      {"ge", "operator>="},
    {"pl", "operator+"},  {"mi", "operator-"},    {"ml", "operator*"},       {"dv", "operator/"},
    {"aS", "operator="},  {"nw", "operator new"}, {"dl", "operator delete"}, {"ls", "operator<<"},
    {"rs", "operator>>"}, {"pt", "operator->"},   {"de", "operator*"},       {"pp", "operator++"},
    {"mm", "operator--"},
};

bool PutOperator(const char*& m, NameWriter& w) {
    for (const OperatorName& op : kOperators)
        if (m[0] == op.code[0] && m[1] == op.code[1]) {
            w.Put(op.name);
            m += 2;
            return true;
        }
    return false;
}

// ---- Names

bool DemangleName(const char*& m, NameWriter& w, int depth);

// A plain name or a std:: name; false for anything else.
bool DemangleUnscoped(const char*& m, NameWriter& w) {
    if (m[0] == 'S' && m[1] == 't') {
        w.Put("std::");
        m += 2;
    }
    if (*m == 'U' && m[1] == 'l') return PutLambda(m, w);
    if (*m >= 'a' && *m <= 'z') return PutOperator(m, w);
    const char* name = nullptr;
    size_t length = 0;
    if (!ReadSourceName(m, name, length)) return false;
    PutSourceName(w, name, length);
    return *m != 'I' && *m != 'B';  // template arguments and ABI tags are not read
}

// One component of a nested name: std, a constructor or destructor of the
// last name read (name, length), a lambda, an operator or a source name;
// false for anything else.
bool DemangleNestedPart(const char*& m, NameWriter& w, const char*& name, size_t& length) {
    if (*m == 'L') ++m;
    if (m[0] == 'S' && m[1] == 't') {
        w.Put("std");
        m += 2;
    } else if (m[0] == 'C' && m[1] >= '1' && m[1] <= '5' && name) {
        PutSourceName(w, name, length);
        m += 2;
    } else if (m[0] == 'D' && (m[1] == '0' || m[1] == '1' || m[1] == '2') && name) {
        w.Put("~");
        PutSourceName(w, name, length);
        m += 2;
    } else if (m[0] == 'U' && m[1] == 'l') {
        return PutLambda(m, w);
    } else if (*m >= 'a' && *m <= 'z') {
        return PutOperator(m, w);
    } else if (ReadSourceName(m, name, length)) {
        PutSourceName(w, name, length);
    } else {
        return false;
    }
    return true;
}

// A nested name (N ... E), m at the N; false for anything else.
bool DemangleNested(const char*& m, NameWriter& w) {
    ++m;
    while (*m == 'r' || *m == 'V' || *m == 'K' || *m == 'R' || *m == 'O') ++m;
    const char* name = nullptr;
    size_t length = 0;
    for (bool first = true; *m != 'E'; first = false) {
        if (!first) w.Put("::");
        if (!DemangleNestedPart(m, w, name, length)) return false;
    }
    ++m;
    return true;
}

// A local name (Z <function> E <entity>), m at the Z: the function's name,
// its parameter types passed over, then the entity's name (a string literal
// is "string literal"); the discriminator is not read.
bool DemangleLocal(const char*& m, NameWriter& w, int depth) {
    ++m;
    if (!DemangleName(m, w, depth + 1)) return false;
    while (*m != 'E')
        if (!SkipType(m, 0)) return false;
    ++m;
    w.Put("::");
    if (*m == 's') {
        w.Put("string literal");
        return true;
    }
    return DemangleName(m, w, depth + 1);
}

bool DemangleName(const char*& m, NameWriter& w, int depth) {
    if (depth > kMaxDepth) return false;
    if (*m == 'L') ++m;
    if (*m == 'Z') return DemangleLocal(m, w, depth);
    if (*m == 'N') return DemangleNested(m, w);
    return DemangleUnscoped(m, w);
}

// Nested names (N ... E), local names (lambdas), plain names and std:: names;
// false for anything else.
bool Demangle(const char* m, NameWriter& w) {
    if (m[0] != '_' || m[1] != 'Z') return false;
    m += 2;
    return DemangleName(m, w, 0);
}

}  // namespace

void DemangleNameNoHeap(const char* mangled, char* out, size_t size) {
    if (size == 0) return;
    out[0] = 0;
    if (!mangled) return;
    NameWriter w{out, size};
    if (!Demangle(mangled, w)) CopyText(out, size, mangled);
}

bool DemangleName(const char* mangled, std::string* out) {
    out->clear();
    if (!mangled) return false;
    int status = 0;
    // The runtime allocates the text with malloc.
    struct FreeText {
        void operator()(char* text) const { std::free(text); }
    };
    const std::unique_ptr<char, FreeText> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
    if (status != 0 || !text) return false;
    *out = text.get();
    return true;
}

}  // namespace ovcore::platform
