// The handle manager's developer commands.
#include <atomic>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace {

void HandleStatsCmd(char*) { OrunHandleMgr::DumpStatistics(dprintf); }

void ForceUniqueHandlesCmd(char* block) {
    const char* text = GetStringParmNamed("ForceUniqueHandles", "boolString", block);
    const Boolean now = OrunHandleMgr::GetForceUniqueHandles();
    const Boolean next = ParseBoolString(text, now);
    auto state = [](Boolean on) { return on ? "" : "NOT "; };
    if (next != now)
        dprintf("OrunHandleMgr: changing from %sforcing unique handles to %sforcing unique handles.\n",
                state(now), state(next));
    else
        dprintf("OrunHandleMgr: leaving unchanged. Currently %sforcing unique handles.\n", state(now));
    OrunHandleMgr::SetForceUniqueHandles(next);
}

std::atomic<bool> gRegistered{false};

}  // namespace

void OrunHandleMgrInitConsoleCommands() {
    if (gRegistered.exchange(true)) return;
    AddDeveloperCommandDef("HandleStats", nullptr, reinterpret_cast<void*>(HandleStatsCmd),
                           "Dump stats about OrunHandleMgr", nullptr);
    AddDeveloperCommandDef("ForceUniqueHandles", "str boolString",
                           reinterpret_cast<void*>(ForceUniqueHandlesCmd),
                           "Force all Orun Handle Mgr handles to be unique.", nullptr);
}
