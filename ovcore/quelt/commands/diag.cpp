// The dumper's console command.
#include "ovcore/diag/SystemDump.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/commands/ComponentCommands.h"

namespace {

// Hands the text over as typed; DmpCommand does the choosing.
void DumpCmd(const VarText& section) { DmpCommand(section.get()); }

constexpr CommandRow kDmpCommands[] = {
    {"dump", "str section", CommandHandler<DumpCmd>(), nullptr, nullptr, {}},
};

}  // namespace

// No flag guards this, unlike the other components' registrations.
void DmpUInit() { RegisterCommands(kDmpCommands); }
