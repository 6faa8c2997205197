// The dumper's console command.
#include "ovcore/diag/SystemDump.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/commands/ComponentCommands.h"

namespace {

void DumpCmd(char* block) { DmpCommand(GetStringParmNamed("dump", "section", block)); }

}  // namespace

void DmpUInit() { AddCommandDef("dump", "str section", reinterpret_cast<void*>(DumpCmd), nullptr, nullptr); }
