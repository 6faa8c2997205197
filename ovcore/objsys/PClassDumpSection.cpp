/*
 * Adds the class registry's report to the system dump.
 */
#include "ovcore/objsys/PClassDumpSection.h"

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/DumpSections.h"

void PClassRegisterDumpSection() {
    // CreateRegistry also calls this, so repeats must install nothing.
    if (!DmpIsInstalled(PClassDump)) DmpInstall(PClassDump, "PClass Registry", false);
}
