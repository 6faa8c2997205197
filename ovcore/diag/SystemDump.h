// The system dump written to files beside the exception reports, the
// console's "dump" command, and the ready-made sections about the system
// (configuration, windows, processes, modules, drivers) that a host may
// register. The section table itself is ovcore/runtime/DumpSections.h.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/runtime/DumpSections.h"

OVCORE_API_BEGIN

/// Sets the folder dumps go to (cut to 259 characters); null or empty puts
/// the error-report folder back. Raises nothing.
void DmpSetPrefix(const char* path);

/// Appends a dump to fileName (cut to 255) or to "Dump_%Y.%m.%d_%H.%M.%S"
/// (flagged sections only) / "FullDump_..." (all) by the local time, in the
/// dump folder (created when missing): "ORUN SYSTEM DUMP - <ctime>\n", the
/// comment and an empty line when given, then DmpDump. Writes the event-log
/// entry "Dump" ("Dump report written to <path>"). Answers the path (Windows
/// form) in a per-thread text, filled as the call ends (a dump made inside a
/// section answers its own path first), or "" when the file cannot be opened or
/// written whole (a full disk: a write, the flush or the close fails; what
/// reached the file stays), and then writes no log entry. One dump at a time in the process. Raises the
/// locators' errors (locators made here are disposed first); fatal assertions "sErrorDir != NULL" without a
/// folder, "dirLoc != NULL" when no locator can be made for the prefix.
const char* DmpDumpToFile(const char* fileName, const char* comment, bool flaggedOnly);

/// The console command "dump" (parameter "section"): "sections" (any case)
/// lists the sections; otherwise "\nORUN SYSTEM DUMP - <ctime>\n" and that
/// section (a prefix, any case) or every section, all through dprintf.
void DmpCommand(const char* section);

/// The system's configuration as the "System configuration" section prints
/// it; the hardware and OS record plugs its own source in here.
struct DmpSysConfig {
    int32_t osId = 0;  ///< 2 for the NT family
    int32_t majorVersion = 0, minorVersion = 0, buildNumber = 0;
    char osInformation[256] = {};
    int32_t platformId = 0;  ///< 5, 6, 7, 9 to 12 name processors; others are unknown
    int32_t physicalMB = 0, virtualMB = 0;
    char userName[256] = {};
};
using DmpSysConfigSource = void (*)(DmpSysConfig* out);
/// Installs the source (null: the built-in one, which knows no NT version
/// and no processor of the table); answers the previous one. The source's
/// texts are printed within their fields, terminated or not.
DmpSysConfigSource DmpSetSysConfigSource(DmpSysConfigSource source);

/// "System software: ", the version line ("Windows NT Version %d.%d Build %d
/// %s\n") or "Unknown OS " (no line end), "Processor type: " with its name or
/// "Unknown Platform\n", "Physical Memory: %d MBytes; Virtual Memory: %d
/// MBytes\n", "User name: %s\n", "Application info: %s\n" (GetVersionInfo, style 1).
void PrintSysConfig(PrintfRtn printf);
/// The windows of the screen: there are none here, so nothing is printed.
void PrintWindowList(PrintfRtn printf);
/// "Address  Size     PID      ProcessName                      FileName\n",
/// then "%08lX %08lX %08lX %-32s %s\n" per process whose executable can be read.
void PrintProcesses(PrintfRtn printf);
/// "\nProcess Name: %s\n", then "     %-32s (0x%08lX) \n" per module (no
/// image carries a version stamp here).
void PrintProcessModules(PrintfRtn printf);
/// "%s (0x%08lX)\n" per kernel module.
void PrintDeviceDrivers(PrintfRtn printf);

OVCORE_API_END
