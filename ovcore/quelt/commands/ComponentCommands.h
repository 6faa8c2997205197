// The console commands of the components below the command language, and
// the entry points that register them. Each component's commands live in
// quelt/commands/<component>.cpp, in one table (CommandTable.h), so nothing
// below quelt reaches the language; a host (the console, or any caller of
// OvtInit) calls these at start-up, the developer-only ones after
// CallDef::SetDeveloperMode.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// The memory layer's handle-manager commands, registered once (later calls
/// do nothing, also when the first registered nothing) and only while
/// developer mode is on: "HandleStats" (no parameters: the manager's
/// statistics through dprintf) and "ForceUniqueHandles" ("str boolString":
/// 1/t/T on, 0/f/F off, anything else toggles; says what changed through
/// dprintf). Fails the assertion "DeveloperModeIsSet" before developer mode
/// is set; raises memory errors.
void OrunHandleMgrInitConsoleCommands();

/// The dumper's command "dump" ("str section"): "sections" (any case) lists
/// the dump sections, a name dumps the sections it begins, none dumps all,
/// through dprintf. Registered at every call (the newest definition is the
/// one found). Raises memory errors.
void DmpUInit();

/// The disk routines' developer command "DiskRtnFlags" ("str
/// commandOptions"), registered by the first call only and only while
/// developer mode is on. It sets or clears the trace flag word
/// (SetDiskRtnDbgFlags) by option word, or prints its help text through
/// dprintf. Fails the assertion "DeveloperModeIsSet" before developer mode
/// is set; raises memory errors.
void DiskRtnsInitCmds();

/// The claims' command "LogClaims" ("int LogLevel": the low byte becomes
/// the claim trace level, 0 = off), registered by the first call only.
/// Raises memory errors.
void ClaimsInitCmds();

/// Registers the debug subsystems of the library's components (each
/// component registers its own at first use; doing it up front lets
/// "Subsys" list and set them before that). Ids answer as before for names
/// already registered. Fatal "nextID < dim(dbgFlags)" when the table is full.
void QueltRegisterDebugSubsystems();

/// All of the above, in the order the library's bring-up calls them: debug
/// subsystems, handle manager, dumper, disk routines, claims. Same failures.
void QueltInitComponentCommands();

OVCORE_API_END
