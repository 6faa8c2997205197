// The calling thread's stack and the symbols of code addresses (glibc's
// backtrace() and dladdr(), and GCC's libbacktrace for static functions,
// files and lines). Tests may replace the providers.
//
// The walk, the code descriptions and the module locations below use no heap
// and no lock of the C library's allocator, so a fault handler may call them
// once PrepareStackServices has run (they still take the dynamic loader's
// lock, which is recursive).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// The symbol a code address lies in.
struct CodeSymbol {
    const char* name = nullptr;  ///< as the object file has it (mangled), valid while the object stays loaded
    const void* start = nullptr;  ///< the symbol's first byte
};

/// What the two calls below use.
struct StackCalls {
    /// Stores up to max return addresses of the calling thread, innermost
    /// first (the first lies in the caller of CaptureStack, or in a frame in
    /// front of it that a sanitizer adds); answers the count.
    int32_t (*captureStack)(void** out, int32_t max);
    /// Fills *out for a code address; false when it has no symbol.
    bool (*findSymbol)(const void* address, CodeSymbol* out);
};

/// The calling thread's return addresses through the provider. Raises nothing.
int32_t CaptureStack(void** out, int32_t max);
/// The symbol of address (false, *out cleared, for none or a null address).
[[nodiscard]] bool FindCodeSymbol(const void* address, CodeSymbol* out);

/// The provider of the two calls above (the host's: backtrace() and dladdr()).
Provider<StackCalls>& StackProvider();

/// One frame of a walk.
struct StackFrame {
    uintptr_t pc = 0;     ///< the code address: a return address, or the faulting instruction
    uintptr_t frame = 0;  ///< the frame's address (its canonical frame address)
    bool exact = false;   ///< pc is the instruction itself (a faulting frame), not a return address
};

/// What a code address is: the function (as the object file names it,
/// mangled), where that function starts, and the source file and line.
struct CodeDescription {
    char function[512] = {};   ///< empty when unknown
    uintptr_t start = 0;       ///< the symbol's first byte, 0 when unknown
    char file[PATH_MAX] = {};  ///< empty when unknown
    int32_t line = 0;          ///< 0 when unknown
};

/// Where an address lies: the module's file, its load bias, and the ELF
/// section (its index in the section table, so from 1) with the offset in it.
struct ModuleLocation {
    char path[PATH_MAX] = {};
    uintptr_t bias = 0;
    int32_t section = 0;  ///< 0 when no section of the file holds the address
    uintptr_t offset = 0;
};

/// What the calls below use.
struct CodeCalls {
    /// Frames of the calling thread, innermost first, starting in the caller
    /// of WalkStack after passing over `skip` frames; answers the count.
    int32_t (*walk)(StackFrame* out, int32_t max, int32_t skip);
    /// Frames from the interrupted instruction `pc` outward, called inside a
    /// signal handler; the handler's own frames are passed over.
    int32_t (*walkFromSignal)(uintptr_t pc, uintptr_t sp, StackFrame* out, int32_t max);
    /// Fills *out for a code address; false when nothing is known.
    bool (*describe)(uintptr_t pc, bool exact, CodeDescription* out);
    /// Fills *out for an address; false when no loaded module holds it.
    bool (*locate)(uintptr_t address, ModuleLocation* out);
};

/// Loads what the calls below need (the unwinder, the debug information of
/// the executable, its path). Idempotent and thread-safe; call it before a
/// fault handler may use them. Raises nothing.
void PrepareStackServices();

/// The calling thread's frames through the provider. Raises nothing.
int32_t WalkStack(StackFrame* out, int32_t max, int32_t skip);
/// Inside a signal handler: the frames of the interrupted code, the first
/// being the interrupted instruction `pc` (stack pointer `sp`). Answers at
/// least that frame when max > 0. Raises nothing; no heap.
int32_t WalkStackFromSignal(uintptr_t pc, uintptr_t sp, StackFrame* out, int32_t max);
/// Describes a code address; false (and *out cleared) when nothing is known.
[[nodiscard]] bool DescribeCode(uintptr_t pc, bool exact, CodeDescription* out);
/// The module and section of an address; false (and *out cleared) for none.
[[nodiscard]] bool LocateInModule(uintptr_t address, ModuleLocation* out);

/// Writes the demangled form of a C++ name without its parameter list
/// ("ns::Class::Method"), using no heap. Lambdas and the functions that
/// hold them read as "ns::f::{lambda(int, char const*)#1}::operator()" (a
/// signature of other than builtin and class types as "(...)"); a name it
/// cannot read (templates, the rarer operators) or a C name is copied as it
/// is. Always terminates within size (size > 0).
void DemangleNameNoHeap(const char* mangled, char* out, size_t size);

/// Stores the C++ runtime's demangled form of `mangled` to *out, parameter
/// list included ("ns::foo(int)"). False, and *out empty, for a name it
/// cannot read (a C name, a damaged one). Uses the heap; raises nothing
/// (std::bad_alloc aside).
[[nodiscard]] bool DemangleName(const char* mangled, std::string* out);

/// The provider of the walks, descriptions and locations (the host's: the
/// unwinder, libbacktrace and the loader).
Provider<CodeCalls>& CodeProvider();

}  // namespace ovcore::platform
