/*
 * Turns a hardware fault into a text report and then lets the fault either stop the process or
 * continue as a raise. A thread's StInstallSETranslator registers OnFault, which hands the fault
 * to the thread's translator when raising is on and otherwise calls Report directly. Report writes
 * the file first and only then turns to the event log and the dump, which need the library's
 * ordinary paths. The folder and time offset come from the slot behind gPrepared, so
 * PrepareExceptionReports has to run after the folder is set for the handler to work without the
 * heap.
 */
#include "ovcore/diag/ExceptionReport.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/diag/SystemDump.h"
#include "ovcore/diag/internal/DiagTesting.h"
#include "ovcore/diag/internal/SafeWriter.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/platform/FaultSignals.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/SignalSafeFile.h"
#include "ovcore/platform/Time.h"
#include "ovcore/platform/Watchdog.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;
using ovcore::detail::SafeText;
using ovcore::detail::SafeWriter;

namespace {

struct CodeName {
    uint32_t code;
    const char* name;
};
constexpr CodeName kCodeNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};
// Pins the table's length: adding or dropping a code means changing this number too.
static_assert(sizeof kCodeNames / sizeof kCodeNames[0] == 22);

// The report's folder as the handler needs it. Two slots: a new preparation
// fills the slot the handler is not pointed at, then swaps.
struct Prepared {
    // Compared together with windowsDir to tell whether the slot is stale, since the same locator
    // may have been given another path.
    ADirLocator* dir = nullptr;
    char windowsDir[PATH_MAX] = {};
    char nativeDir[PATH_MAX] = {};
    // Seconds to add to UTC, taken when the slot is filled and kept until the next Prepare.
    long gmtOffset = 0;
};
Prepared gSlots[2];
// Null until the first Prepare. Readers take no lock: the release store pairs with their acquire
// loads, so whoever sees the pointer also sees the slot's filled fields.
std::atomic<Prepared*> gPrepared{nullptr};
ovcore::detail::Mutex gPrepareLock;

std::atomic<bool> gRaise{false};
// Stays above 0, because the setter turns 0 into 10.
std::atomic<unsigned> gStopSeconds{10};
thread_local StInstallSETranslator::Translator tTranslator = nullptr;

// Answers 0, so report names carry UTC, when the local time cannot be had.
long LocalOffset() {
    std::tm local{};
    return ovcore::platform::LocalBreakdownNow(&local) ? local.tm_gmtoff : 0;
}

// Does the work that needs the heap (the native path) ahead of a fault, and before taking the
// lock. The first call fills slot 0, the second slot 1, the third slot 0 again.
void Prepare(ADirLocator* dir) {
    char windows[PATH_MAX];
    dir->GetFullPath(windows, sizeof windows);
    const std::string native = pf::NativePath(windows);
    ovcore::detail::MutexHeld guard(gPrepareLock);
    Prepared* slot = gPrepared.load() == &gSlots[0] ? &gSlots[1] : &gSlots[0];
    slot->dir = dir;
    std::snprintf(slot->windowsDir, sizeof slot->windowsDir, "%s", windows);
    std::snprintf(slot->nativeDir, sizeof slot->nativeDir, "%s", native.c_str());
    slot->gmtOffset = LocalOffset();
    // Must stay last: published earlier, the handler could read a half-filled slot.
    gPrepared.store(slot, std::memory_order_release);
}

// "name+DISP" of a code address without the heap, "" when none is known;
// " (file:line)" follows when asked for and known.
void SymbolText(const pf::StackFrame& frame, char* out, size_t size, bool withLine) {
    SafeText text(out, size);
    pf::CodeDescription d;
    if (!pf::DescribeCode(frame.pc, frame.exact, &d) || !d.function[0]) return;
    char name[512];
    pf::DemangleNameNoHeap(d.function, name, sizeof name);
    // A pc of 0x401234 in a function starting at 0x401200 gives a displacement of 0x34; an unknown
    // start, or one above the pc, gives 0.
    text.Put(name).Put("+").Hex(d.start && d.start <= frame.pc ? frame.pc - d.start : 0, 1);
    if (withLine && d.file[0]) text.Put(" (").Put(d.file).Put(":").Dec(d.line, 1).Put(")");
}

void WriteReportLines(pf::SignalSafeFile& file, const pf::FaultRecord& r) {
    SafeWriter w(file);
    const char* name = ExceptionCodeName(r.code);
    w.Put("________ Exception Report ________________________\n");
    w.Put("Exception Code: ").Hex(r.code, 8).Put(" ").Put(name).Put("\n");
    pf::ModuleLocation where;
    (void)pf::LocateInModule(r.address, &where);
    w.Put("Fault Module:   ").Hex(static_cast<uint64_t>(where.section), 2).Put(":").Hex(where.offset, 8);
    w.Put(" ").Put(where.path).Put("\n");
    char symbol[1024];
    // Marked exact because the address is the faulting instruction itself; the walked frames below
    // carry their own flag.
    pf::StackFrame fault{r.address, r.stackPointer, true};
    SymbolText(fault, symbol, sizeof symbol, false);
    w.Put("Fault Address:  ")
        .Hex(r.address, 8)
        .Put(" ")
        .Put(symbol[0] ? symbol : "Symbol not found")
        .Put("\n");
    w.Put("\n");
    w.Put("________ Stack Dump _________________________________________\n");
    for (int32_t i = 0; i < r.frameCount; ++i) {
        w.Hex(r.frames[i].pc, 8).Put("  ").Hex(r.frames[i].frame, 8).Put("  ");
        SymbolText(r.frames[i], symbol, sizeof symbol, true);
        w.Put(symbol).Put("\n");
    }
    w.Put("\n");
}

// Writes the report file without the heap while the folder was prepared.
// Fills the report's file name and Windows path; answers false when the
// error-report folder is missing.
bool WriteReportFile(const pf::FaultRecord& r, char* fileName, size_t nameSize, char* windowsPath,
                     size_t pathSize) {
    ADirLocator* dir = GetErrorReportDirectory();
    if (!dir) return false;
    char windowsDir[PATH_MAX];
    dir->GetFullPath(windowsDir, sizeof windowsDir);
    const Prepared* p = gPrepared.load(std::memory_order_acquire);
    // Both the locator and its current path must match, or the report would land in a folder that
    // is no longer the configured one.
    if (!p || p->dir != dir || std::strcmp(p->windowsDir, windowsDir) != 0) {
        Prepare(dir);  // the folder changed since it was prepared: the heap this once
        p = gPrepared.load(std::memory_order_acquire);
    }

    std::tm t{};
    // Shifting the clock before splitting it yields local time without a time zone lookup:
    // 12:00:00 UTC with an offset of 3600 is named 13.00.00.
    ovcore::detail::CivilTime(ovcore::platform::WallClockSeconds() + p->gmtOffset, &t);
    SafeText name(fileName, nameSize);
    name.Put("Exception_").Dec(t.tm_year + 1900, 4).Put(".").Dec(t.tm_mon + 1, 2).Put(".").Dec(t.tm_mday, 2);
    name.Put("_").Dec(t.tm_hour, 2).Put(".").Dec(t.tm_min, 2).Put(".").Dec(t.tm_sec, 2);

    // Adds a separator only where the folder lacks one: "C:\logs" gets it, "C:\" does not.
    const size_t dirLength = std::strlen(p->windowsDir);
    SafeText(windowsPath, pathSize)
        .Put(p->windowsDir)
        .Put(dirLength && p->windowsDir[dirLength - 1] == '\\' ? "" : "\\")
        .Put(fileName);

    (void)pf::MakeFoldersSignalSafe(p->nativeDir);  // a refusal shows as the open's
    char nativePath[PATH_MAX];
    SafeText(nativePath, sizeof nativePath).Put(p->nativeDir).Put("/").Put(fileName);
    // Names are only exact to the second, so appending keeps an earlier report of the same second.
    pf::SignalSafeFile file = pf::SignalSafeFile::OpenForAppend(nativePath);
    // A report that cannot be opened is skipped; the log and the rest still follow.
    if (file.IsOpen()) WriteReportLines(file, r);
    return true;
}

void TellUser(const char* name, const char* path, bool host) {
    {
        pf::SignalSafeFile standardError = pf::SignalSafeFile::StandardError();
        SafeWriter err(standardError);
        err.Put("An ").Put(name).Put(" exception occurred. For more information see the error log:\n");
        err.Put(path).Put("\n");
    }
    if (!host) return;
    char text[PATH_MAX + 128];
    std::snprintf(text, sizeof text,
                  "An %s exception occurred. For more information see the error log:\n%s\n", name, path);
    UImsg(text, 0, 0);
}

// The report, then what uses the library's ordinary paths: the event log and
// the dump.
const char* Report(const pf::FaultRecord& r, bool raising) {
    // The answer points here, so it holds until the same thread's next report overwrites it.
    thread_local char windowsPath[PATH_MAX];
    char fileName[64];
    windowsPath[0] = 0;
    // Without an error-report folder everything below is skipped too, and the answer is the empty
    // text.
    if (!WriteReportFile(r, fileName, sizeof fileName, windowsPath, sizeof windowsPath)) return windowsPath;
    const char* name = ExceptionCodeName(r.code);
    if (!raising) TellUser(name, windowsPath, false);  // before anything that may hang

    if (!raising) {
        // The process stops after this: a lock the fault left held must not hang it.
        pf::ArmProcessWatchdog(gStopSeconds.load());
    }
    WriteEventLog("Exception", name);
    char text[PATH_MAX + 64];
    std::snprintf(text, sizeof text, "Exception report written to %s", windowsPath);
    WriteEventLog("Report", text);
    try {
        (void)DmpDumpToFile(fileName, nullptr, true);
    } catch (...) {
        (void)OvCurrentExceptionAsXError();  // the report stands without its dump
    }
    // When raising, the process goes on, so the host's message routine can wait until the log and
    // dump are done.
    if (raising) TellUser(name, windowsPath, true);
    return windowsPath;
}

void OnFault(const pf::FaultRecord& record) {
    const StInstallSETranslator::Translator translator = tTranslator;
    if (translator && gRaise.load() && record.code != pf::kExceptionStackOverflow) {
        // The translator leaves by an exception, not by returning from the handler, so the signal
        // mask is not restored for it. Left blocked, the next such fault on this thread would end
        // the process.
        pf::UnblockFaultSignal(record.signal);
        translator(record.code, record);  // raises
    }
    Report(record, false);
}

}  // namespace

const char* ExceptionCodeName(uint32_t code) {
    for (const CodeName& entry : kCodeNames)
        if (entry.code == code) return entry.name;
    thread_local char text[512];
    text[0] = 0;  // no system message table here
    return text;
}

void PrepareExceptionReports() {
    if (ADirLocator* dir = GetErrorReportDirectory()) Prepare(dir);
}

const char* WriteExceptionReport(const pf::FaultRecord& record) { return Report(record, true); }

// Reports before raising, while the faulting frames are still on the stack.
void TranslateStructuredException(uint32_t code, const pf::FaultRecord& record) {
    Report(record, true);
    +XError("Structured Exception", "long ExceptionCode", code, "str ExceptionString",
            ExceptionCodeName(code), "ptr FaultAddress", reinterpret_cast<void*>(record.address), 0);
    throw XError("Structured Exception");  // not reached: the raise above has a code
}

bool SetStructuredExceptionRaise(bool on) { return gRaise.exchange(on); }

unsigned SetFaultStopSecondsForTesting(unsigned seconds) {
    return gStopSeconds.exchange(seconds ? seconds : 10);
}

// Answers 0 or 1, or -1 before anything was prepared.
int PreparedReportSlotForTesting() {
    const Prepared* p = gPrepared.load(std::memory_order_acquire);
    return p ? static_cast<int>(p - gSlots) : -1;
}

// The mask keeps the index within the two slots: 2 reads slot 0, 3 reads slot 1.
const char* PreparedReportFolderForTesting(int slot) { return gSlots[slot & 1].windowsDir; }

// Saves the current translator before replacing it, so holders can nest on one thread. The
// translator is in place before the thread's faults are claimed.
StInstallSETranslator::StInstallSETranslator() : previous(tTranslator) {
    tTranslator = &TranslateStructuredException;
    pf::InstallFaultRoutine(&OnFault);
    pf::ClaimThreadFaults(true);
}

// Holders must end in reverse order on the thread that made them. An inner one puts back a
// non-null translator and the claim stays; the outermost puts back null and gives the claim up.
StInstallSETranslator::~StInstallSETranslator() {
    tTranslator = previous;
    // A thread without a translator is not the library's: its faults are the host's.
    pf::ClaimThreadFaults(previous != nullptr);
}

StInstallSETranslator::Translator StInstallSETranslator::Current() { return tTranslator; }
