// The handle manager's developer commands.
#include <atomic>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace {

// dprintf is passed as the output routine the statistics are written through.
void HandleStatsCmd() { OrunHandleMgr::DumpStatistics(dprintf); }

void ForceUniqueHandlesCmd(const VarText& boolString) {
    const Boolean now = OrunHandleMgr::GetForceUniqueHandles();
    // The current setting goes in too, because text that is neither on nor off yields its
    // opposite.
    const Boolean next = ParseBoolString(boolString.get(), now);
    // The trailing space belongs to the word, so switching on reads "from NOT forcing unique
    // handles to forcing unique handles".
    auto state = [](Boolean on) { return on ? "" : "NOT "; };
    if (next != now)
        dprintf("OrunHandleMgr: changing from %sforcing unique handles to %sforcing unique handles.\n",
                state(now), state(next));
    else
        dprintf("OrunHandleMgr: leaving unchanged. Currently %sforcing unique handles.\n", state(now));
    // Called even when nothing changes, and after the message, which therefore precedes the
    // switch.
    OrunHandleMgr::SetForceUniqueHandles(next);
}

constexpr CommandRow kHandleMgrCommands[] = {
    {"HandleStats",
     nullptr,
     CommandHandler<HandleStatsCmd>(),
     "Dump stats about OrunHandleMgr",
     nullptr,
     {},
     kDeveloperOnly},
    {"ForceUniqueHandles",
     "str boolString",
     CommandHandler<ForceUniqueHandlesCmd>(),
     "Force all Orun Handle Mgr handles to be unique.",
     nullptr,
     {},
     kDeveloperOnly},
};

std::atomic<bool> gHandleMgrRegistered{false};

}  // namespace

void OrunHandleMgrInitConsoleCommands() {
    // The flag goes up before registering, so a repeat call returns here even if the first one
    // raised.
    if (gHandleMgrRegistered.exchange(true)) return;
    RegisterCommands(kHandleMgrCommands);
}

void ovcore::detail::ForgetHandleMgrCommandsForTesting() { gHandleMgrRegistered = false; }
