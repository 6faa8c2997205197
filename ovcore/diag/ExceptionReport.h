// Structured exceptions: a hardware fault (invalid access, division by zero,
// illegal instruction, stack overflow, breakpoint) on a thread that holds a
// StInstallSETranslator is written down at once as an exception report in
// the error-report folder, with the faulting module, a stack walk and, after
// it, the flagged sections of the system dump.
//
// What follows the report: by default the process stops (by the original
// signal), since letting an exception out of an arbitrary instruction is
// unsafe. A host whose code is built with -fnon-call-exceptions may switch
// the raise on (SetStructuredExceptionRaise): the fault then continues as the
// XError "Structured Exception" from the faulting frame, through the
// library's ordinary catch guards. A stack overflow always stops.
//
// The report itself is written inside the signal handler with open/write and
// our own formatting only, into storage made ready beforehand; the event-log
// entries and the dump that follow use the library's ordinary paths and, when
// the process is about to stop, run under a 10-second watchdog, so that a fault
// that left a lock held ends the process instead of hanging it.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

namespace ovcore::platform {
struct FaultRecord;
}

/// The name of a Win32 exception code ("ACCESS_VIOLATION", ...); the empty
/// text for a code outside the table (this system has no message table for
/// them). The text is the calling thread's own. Raises nothing.
const char* ExceptionCodeName(uint32_t code);

/// Makes the report's folder ready for the signal handler: the error-report
/// folder's host path (fatal assertion "sErrorDir != NULL" without one) and
/// the local time zone. Call after SetErrorReportDirectory (the report also
/// does it itself, with the heap, when the folder changed since). Raises
/// nothing of its own.
void PrepareExceptionReports();

/// Switches the raise after the report on or off for the process (off at
/// load); answers the previous setting. Raises nothing.
bool SetStructuredExceptionRaise(bool on);

/// Message shown after a report: "An %s exception occurred. For more
/// information see the error log:\n%s\n" goes to the standard error and,
/// when the fault is raised, to the host's message routine (UImsg).

/// Holds the library's translator on the calling thread for its lifetime:
/// installs the process's fault handlers (once), gives the thread an
/// alternate stack, and puts the previous translator back when it ends.
/// The library's thread procedures hold one; a host holds one on its main
/// thread (the library does not take faults away from a host that did not
/// ask): a fault on a thread that holds none goes to the handler the host
/// had installed before the library's, or takes the default action.
/// Raises nothing.
class StInstallSETranslator {
public:
    using Translator = void (*)(uint32_t code, const ovcore::platform::FaultRecord& record);
    StInstallSETranslator();
    ~StInstallSETranslator();
    StInstallSETranslator(const StInstallSETranslator&) = delete;
    StInstallSETranslator& operator=(const StInstallSETranslator&) = delete;

    /// The calling thread's translator (null when it holds none).
    static Translator Current();

private:
    Translator previous;
};

OVCORE_API_END

// Called from the fault handler only; they take the platform's fault record,
// which hosts never see, so they stay inside the library.
/// Writes the report of a fault: "Exception_%Y.%m.%d_%H.%M.%S" (local time,
/// no extension) appended in the error-report folder (created when missing),
/// the event-log entries "Exception" and "Report", and the flagged dump
/// sections appended to the same name in the dump folder. A report that
/// cannot be opened is skipped; the rest still happens. Answers the report's
/// path (Windows form) in a per-thread text. Raises nothing.
const char* WriteExceptionReport(const ovcore::platform::FaultRecord& record);

/// The library's translator: writes the report, then raises "Structured
/// Exception" with "long ExceptionCode", "str ExceptionString" (the code's
/// name) and "ptr FaultAddress" (the faulting instruction).
[[noreturn]] void TranslateStructuredException(uint32_t code, const ovcore::platform::FaultRecord& record);
