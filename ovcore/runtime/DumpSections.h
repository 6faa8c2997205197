// The system dump's sections: components register a named routine that
// prints their state through a printf-like routine; the dump runs them in
// registration order. Writing dumps to files lives with the diagnostics
// (ovcore/diag/SystemDump.h).
//
// Threads: any thread; the table takes its own lock, and the routines run
// outside it on a copy of the table (a routine may install or remove).
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

/// A section routine: prints its component's state with printf.
using DmpSectionRtn = void (*)(PrintfRtn printf);

/// Most sections the table holds.
constexpr int32_t kDmpMaxSections = 50;

/// Appends a section; `name` is held by pointer and must stay alive (a null
/// name is held as ""). With 50 sections registered raises "DMP_TABLE_FULL",
/// for a null routine "CORE_PTR_IS_NULL" ("str methodName" "DmpInstall",
/// "str pointerName" "routine"), and registers nothing.
void DmpInstall(DmpSectionRtn routine, const char* name, bool flagged);
/// Removes the first section with that routine (the later ones keep their
/// order); an unregistered routine changes nothing. Raises nothing.
void DmpRemove(DmpSectionRtn routine);
/// True when a section with that routine is registered. Raises nothing.
bool DmpIsInstalled(DmpSectionRtn routine);
/// Prints "    %s\n" with each section's name, in order. Raises what printf raises.
void DmpListSections(PrintfRtn printf);
/// For each section (only flagged ones when flaggedOnly): the banner
/// "________ <name> <62 - length underscores>\n", the routine under a catch
/// guard, "\n*** dump halted by exception: <code>\n" when it raised, then
/// "\n". A section removed while the dump runs (by a section, printf or
/// another thread) is not called from then on. Raises what printf raises
/// outside the sections, and a section's
/// "KILL_THREAD_SIGNAL" (the dumping server thread is being deleted), which
/// ends the dump.
void DmpDump(PrintfRtn printf, bool flaggedOnly);
/// Banner, routine and "\n" for every section whose name begins with `name`
/// (without case), skipping a section removed meanwhile. No catch guard: a
/// routine's error leaves DmpDumpOne.
void DmpDumpOne(PrintfRtn printf, const char* name);

OVCORE_API_END
