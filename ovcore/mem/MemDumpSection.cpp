/*
 * Installs the memory dump routine, looking it up first so repeated calls change nothing.
 */
#include "ovcore/mem/MemDumpSection.h"

#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/DumpSections.h"

void OvMemRegisterDumpSection() {
    if (!DmpIsInstalled(OvMemDumpSection)) DmpInstall(OvMemDumpSection, "Memory", true);
}
