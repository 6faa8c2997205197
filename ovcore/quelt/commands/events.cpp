// The claims' console command.
#include <atomic>

#include "ovcore/events/AClaim.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/quelt/internal/QueltTesting.h"

namespace {

// The trace level is a byte: the low byte of what was typed.
void LogClaimsCmd(int32_t logLevel) { SetClaimTraceLevel(static_cast<unsigned char>(logLevel & 0xFF)); }

constexpr CommandRow kClaimsCommands[] = {
    {"LogClaims", "int LogLevel", CommandHandler<LogClaimsCmd>(), nullptr, nullptr, {}},
};

std::atomic<bool> gClaimsRegistered{false};

}  // namespace

void ClaimsInitCmds() {
    if (gClaimsRegistered.exchange(true)) return;
    RegisterCommands(kClaimsCommands);
}

void ovcore::detail::ForgetClaimsCommandsForTesting() { gClaimsRegistered = false; }
