#include "ovcore/platform/Watchdog.h"

#include <cstdlib>
#include <signal.h>
#include <unistd.h>

namespace ovcore::platform {
namespace {

// A host or a test framework may have caught SIGALRM: the watchdog must end
// the process whatever was installed.
void RestoreDefaultAction() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(SIGALRM, &action, nullptr);
}

void SystemArm(uint32_t seconds) {
    RestoreDefaultAction();
    (void)::alarm(seconds);
}

constexpr WatchdogCalls kHostWatchdog{&SystemArm};
constinit Provider<WatchdogCalls> gWatchdog{&kHostWatchdog};

}  // namespace

Provider<WatchdogCalls>& WatchdogProvider() { return gWatchdog; }

void ArmProcessWatchdog(uint32_t seconds) { gWatchdog.Get().arm(seconds > 0 ? seconds : 1); }

void FireProcessWatchdog() {
    RestoreDefaultAction();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGALRM);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(SIGALRM);
    std::_Exit(128 + SIGALRM);  // not reached unless the signal was held back
}

}  // namespace ovcore::platform
