// The terminal's interrupt (Ctrl-C, SIGINT) as a note the command language
// reads between lines, so that an interactive host stops the running script
// or line instead of ending the process. Tests may replace the provider.
#pragma once

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// What the calls below use. catchInterrupts installs (on) or removes (off)
/// the handler that sets *note to 1 on each interrupt; it answers false
/// when the system refuses. raiseInterrupt sends the process an interrupt.
struct InterruptCalls {
    bool (*catchInterrupts)(bool on, volatile int* note);
    bool (*raiseInterrupt)();
};

/// On: an interrupt sets the note instead of ending the process; off: the
/// action it had before comes back. The handler interrupts a blocking read
/// (it does not restart it), so a host reading a line sees it end early.
/// False when the system refuses (nothing changed). Raises nothing.
[[nodiscard]] bool CatchInterrupts(bool on);
/// True while an interrupt is noted. Raises nothing.
bool InterruptPending();
/// True when an interrupt was noted, and clears the note. Raises nothing.
bool TakeInterrupt();
/// Sends the process an interrupt, as the terminal does on Ctrl-C. False
/// when it could not be sent. Raises nothing.
[[nodiscard]] bool RaiseInterrupt();

/// The provider (the host's: sigaction and raise).
Provider<InterruptCalls>& InterruptProvider();

}  // namespace ovcore::platform
