// The stack walker: names code addresses and walks the calling thread's
// stack for exception reports and the allocation debugger. One process-wide
// ProgramStack counts the users of its symbols and names only the addresses
// of the modules it chose (the executable and the library's own).
//
// A thread walks its own stack with the unwinder: no sampler thread
// suspends the asking thread (a thread suspended while it holds the heap
// lock, read by a sampler that allocates, deadlocks). The sampler calls stay
// as a thin front over that walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

class ProgramStack {
public:
    /// Modules whose symbols are loaded at most.
    static constexpr int32_t kMaxModules = 4;
    /// Longest symbol name written.
    static constexpr int32_t kMaxSymbolName = 502;

    /// The one instance is constructed when the library loads; a second is
    /// the fatal assertion "m_ProgramStack == NULL".
    ProgramStack();
    ~ProgramStack();
    ProgramStack(const ProgramStack&) = delete;
    ProgramStack& operator=(const ProgramStack&) = delete;

    /// The process-wide instance.
    static ProgramStack* Instance() { return m_ProgramStack; }

    /// Counts a user; the first chooses the modules. Answers true. Raises nothing.
    bool LoadSymbols();
    /// Drops a user; the last forgets the modules; nothing at 0. Raises nothing.
    void UnloadSymbols();
    /// Chooses the modules: the executable, then those whose base name
    /// (without folder, "lib" and extension) is "ntdll" or "kernel32" or
    /// begins with "ovcore" (without case), at most four in all. Called by
    /// LoadSymbols, under the object's lock.
    void LoadModuleSymbols() OV_REQUIRES(lock);
    /// Current users of the symbols.
    uint32_t UseCount() const;

    /// Stores the code addresses of the calling thread's frames, the first
    /// being the caller of GetCallStack after passing over `skip` frames; at
    /// most max. 0 without symbols, with max 0 or with a skip beyond the
    /// stack (any skip up to INT32_MAX). Raises nothing.
    int32_t GetCallStack(void** out, int32_t max, int32_t skip);
    /// Prints the calling thread's stack from the caller of PrintStack: per
    /// frame "%08lX  %08lX  " with the code and frame addresses, then the
    /// symbol and, when known, " (file:line)", then "\n". Nothing without
    /// symbols. Raises what printf raises.
    void PrintStack(PrintfRtn printf);
    /// Writes "name+DISP" (the demangled name without parameters, cut to 502
    /// characters; the displacement in hex) into text (at least 512 bytes)
    /// for an address in a chosen module; "(NULL)+0" and false for null;
    /// false without symbols or when the address has none.
    bool GetSymbolName(const void* address, char* text);
    /// The source file and line of a code address (a return address when not
    /// exact); false when unknown. Writes at most size bytes of file.
    bool GetSourceLine(const void* address, bool exact, char* file, int32_t size, int32_t* line);
    /// The module that holds address (its file name, cut to moduleSize - 1),
    /// the ELF section (from 1) and the offset in it. False for null, for an
    /// address no module holds, or when no section holds it.
    bool GetLogicalAddress(const void* address, char* module, int32_t moduleSize, int32_t* section,
                           uintptr_t* offset);

private:
    bool InChosenModule(uintptr_t address) const;

    static ProgramStack* m_ProgramStack;

    mutable ovcore::detail::Mutex lock;
    uint32_t useCount OV_GUARDED_BY(lock) = 0;
    struct Range {
        uintptr_t low, high;
    };
    Range modules[kMaxModules] OV_GUARDED_BY(lock) = {};
    int32_t moduleCount OV_GUARDED_BY(lock) = 0;
};

// ---- The sampler's calls (a front over the in-thread walk) --------------------
// Once the process-wide walker has been destroyed at exit (a host global's
// destructor, a thread still running), each answers as when no symbols are
// loaded: no count, no print, no name, and the sampler does not start.

/// Marks the sampler running and loads the symbols (nothing when it runs).
/// Raises nothing here ("PS_THREAD_CREATE_FAILED" cannot happen: no thread).
void PSStartSampler();
/// Marks it stopped and unloads the symbols (nothing when it does not run).
void PSStopSampler();
/// True while the sampler runs.
bool PSSamplerRunning();
/// Stores up to max code addresses of the calling thread, the first in the
/// caller of PSGetCallerStack after passing over `skip` further frames;
/// answers the count, 0 when the sampler does not run. Raises nothing.
int32_t PSGetCallerStack(void** out, int32_t max, int32_t skip);
/// Prints the calling thread's stack (its first line is PSPrintStack's own
/// frame) with the symbols loaded for the print; the sampler is left as it
/// is, so one started or stopped meanwhile (by any thread, by printf too)
/// stays so. Raises what printf raises.
void PSPrintStack(PrintfRtn printf);
/// The symbol of address in a per-thread text of 512 characters, or null.
const char* PSGetSymbolName(const void* address);
/// Accepted and ignored.
void PSSetStackSize(int32_t size);

OVCORE_API_END
