// Hardware faults as the library's structured exceptions. A handler for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP runs on the faulting thread's
// alternate stack (so a stack overflow is caught too), maps the signal to the
// Win32 exception code the library reports, records the faulting address and
// the frames into storage on that stack, and hands the record to the
// library's routine. When the routine returns, the process ends by the
// original signal (its default action). Only the faults of threads that
// claimed theirs (ClaimThreadFaults) go to the routine: every other thread's
// fault goes to the handler that was installed before ours (the host's), or
// takes the default action when there was none.
#pragma once

#include <csignal>
#include <cstdint>

#include "ovcore/platform/StackTrace.h"

namespace ovcore::platform {

/// Frames kept in a fault record.
inline constexpr int32_t kMaxFaultFrames = 64;
/// Size of the alternate stack given to each prepared thread.
inline constexpr size_t kFaultStackSize = size_t{512} * 1024;

/// Win32 exception codes of the faults that signals carry.
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003;

/// What the handler saw; lives on the alternate stack while the routine runs.
struct FaultRecord {
    uint32_t code = 0;  ///< the Win32 exception code
    int signal = 0;     ///< the signal and its si_code
    int signalCode = 0;
    uintptr_t address = 0;      ///< the faulting instruction (the exception address)
    uintptr_t dataAddress = 0;  ///< the address the signal names (si_addr)
    uintptr_t stackPointer = 0;
    int32_t frameCount = 0;  ///< frames[0] is the faulting instruction's frame
    StackFrame frames[kMaxFaultFrames];
};

/// The library's routine: runs inside the signal handler with the signal
/// blocked. It may leave by throwing only after UnblockFaultSignal and only
/// where the interrupted code was built to let exceptions out of any
/// instruction (-fnon-call-exceptions).
using FaultRoutine = void (*)(const FaultRecord& record);

/// Installs the process's handlers once (later calls only replace the
/// routine; null leaves faults to the default actions) and prepares the
/// stack services and the calling thread. Raises nothing.
void InstallFaultRoutine(FaultRoutine routine);

/// Claims the calling thread's faults for the routine (true) or leaves them
/// to the handlers that were there before (false, every thread's start).
/// Async-signal-safe; raises nothing.
void ClaimThreadFaults(bool claimed);

/// Gives the calling thread an alternate signal stack of kFaultStackSize
/// (kept until the thread ends) and records its stack bounds, so that an
/// overflow is told from other invalid accesses. Answers false when the
/// stack cannot be made. Raises nothing.
bool PrepareThreadForFaults();

/// Lets `signal` be delivered again on the calling thread (a handler left by
/// an exception does not restore the mask). Async-signal-safe.
void UnblockFaultSignal(int signal);

/// The Win32 exception code of a signal and its si_code; stackOverflow marks
/// an invalid access at the end of the thread's stack.
uint32_t FaultCodeOfSignal(int signal, int signalCode, bool stackOverflow);

}  // namespace ovcore::platform
