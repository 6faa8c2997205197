/*
 * Turns SIGINT into a flag that the thread running lines can poll or take. Catching installs a
 * handler through the provider and keeps the earlier action so that it can be put back. The flag's
 * address is passed along, so a replaced provider sets the same flag the readers look at.
 */
#include "ovcore/platform/Interrupt.h"

#include <signal.h>

namespace ovcore::platform {
namespace {

volatile int* gNoteTarget = nullptr;
struct sigaction gPreviousInterrupt {};
bool gInstalled = false;

extern "C" void NoteInterrupt(int) {
    if (gNoteTarget) *gNoteTarget = 1;
}

bool SystemCatchInterrupts(bool on, volatile int* note) {
    // Without this, a second install would save our own handler as the previous action, and
    // turning it off could not bring the original back.
    if (on == gInstalled) return true;
    if (!on) {
        if (sigaction(SIGINT, &gPreviousInterrupt, nullptr) != 0) return false;
        gInstalled = false;
        return true;
    }
    // Set before sigaction, so a signal arriving right after installation finds its target.
    gNoteTarget = note;
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read waiting for a line ends
    if (sigaction(SIGINT, &action, &gPreviousInterrupt) != 0) return false;
    gInstalled = true;
    return true;
}

bool SystemRaiseInterrupt() { return raise(SIGINT) == 0; }

constexpr InterruptCalls kHostInterrupt{&SystemCatchInterrupts, &SystemRaiseInterrupt};
constinit Provider<InterruptCalls> gInterrupt{&kHostInterrupt};

// Written by the handler, read and cleared by the thread that runs lines.
volatile int gNote = 0;

}  // namespace

Provider<InterruptCalls>& InterruptProvider() { return gInterrupt; }

bool CatchInterrupts(bool on) { return gInterrupt.Get().catchInterrupts(on, &gNote); }

bool InterruptPending() { return gNote != 0; }

bool TakeInterrupt() {
    // Several interrupts since the last call count as one.
    if (gNote == 0) return false;
    gNote = 0;
    return true;
}

bool RaiseInterrupt() { return gInterrupt.Get().raiseInterrupt(); }

}  // namespace ovcore::platform
