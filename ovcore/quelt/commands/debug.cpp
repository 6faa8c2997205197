// The debug subsystems that the components register at their first use.
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/quelt/commands/ComponentCommands.h"

void QueltRegisterDebugSubsystems() {
    // In the order a document's life meets them: the class registry and the
    // documents, undo, then the file streams and the disk routines.
    static const char* const kNames[] = {"PClass",     "Domain",         "DomainData", "Undo",
                                         "FileStream", "DiskRtnsIOSize", "QuarnIoctl"};
    for (const char* name : kNames) dbgRegSubSystem(name);
}
