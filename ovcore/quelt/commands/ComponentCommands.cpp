/*
 * Runs five start-up registrations in turn; an error raised in one skips those after it.
 */
#include "ovcore/quelt/commands/ComponentCommands.h"

void QueltInitComponentCommands() {
    QueltRegisterDebugSubsystems();
    OrunHandleMgrInitConsoleCommands();
    DmpUInit();
    DiskRtnsInitCmds();
    ClaimsInitCmds();
}
