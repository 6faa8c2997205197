// The disk routines' developer command: switches the traces of opens and
// closes, writes, reads and creations.
#include <atomic>
#include <cstdint>

#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/utils/CUtils.h"

namespace {

// What a matched word does to the trace flag word: kAssign replaces it whole, kSet and kClear
// touch just the row's bits, and kHelp leaves it alone.
enum class Op { kHelp, kAssign, kSet, kClear };

struct Option {
    const char* word;
    // Also the shortest abbreviation accepted: with 3, typing "no" fails on the third character.
    // Characters beyond this count are ignored, so "rxyz" still selects Read.
    int length;  // leading characters compared
    Op op;
    // One bit per trace: 1 opens and closes, 2 writes, 4 reads, 8 creations; All is their sum, 15.
    uint32_t bits;
};

// First match wins, so the order matters: "non" is None before NoOpenClose.
constexpr Option kOptions[] = {
    {"Help", 1, Op::kHelp, 0},     {"All", 1, Op::kAssign, 15},       {"None", 3, Op::kAssign, 0},
    {"OpenClose", 1, Op::kSet, 1}, {"Write", 1, Op::kSet, 2},         {"Read", 1, Op::kSet, 4},
    {"Create", 1, Op::kSet, 8},    {"NoOpenClose", 3, Op::kClear, 1}, {"NoWrite", 3, Op::kClear, 2},
    {"NoRead", 3, Op::kClear, 4},  {"NoCreate", 3, Op::kClear, 8},
};

void PrintHelp() {
    static const char* const kLines[] = {
        "\n",
        "DiskRtnFlags allows turning on certain debugging printfs during filesystem activity.\n",
        "It uses OsPrintf which on NT will print out to your debugger output window.\n",
        "\n",
        "syntax: DiskRtnFlags option\n",
        "  where 'option' is one of:\n",
        "\tHelp (h)          - to print this help message.\n",
        "\tAll\t(a)           - to turn on all debug messages.\n",
        "\tNone (non)        - to turn off all debug messages.\n",
        "\tOpenClose (o)     - to turn on all debug messages for opening and closing files.\n",
        "\tWrite (w)         - to turn on all debug messages for writing files.\n",
        "\tRead (r)          - to turn on all debug messages for reading files.\n",
        "\tCreate (c)        - to turn on all debug messages for creating files.\n",
        "\tNoOpenClose (noo) - to turn off all debug messages for opening and closing files.\n",
        "\tNoWrite (now)     - to turn off all debug messages for writing files.\n",
        "\tNoRead (nor)      - to turn off all debug messages for reading files.\n",
        "\tNoCreate (noc)    - to turn off all debug messages for creating files.\n",
        "Only the unique part of the command need be used (as shown in parens).\n",
        "For example to show all opens and closes just type: 'DiskRtnFlags o'\n",
        "\n",
    };
    for (const char* line : kLines) dprintf("%s", line);
}

void DiskRtnFlagsCmd(const VarText& commandOptions) {
    const char* text = commandOptions.get();
    const Option* match = nullptr;
    // Null or empty text skips the search and leaves match null, which ends in the help text.
    if (text && *text) {
        for (const Option& option : kOptions) {
            if (CIstrncmp(text, option.word, option.length) == 0) {
                match = &option;
                break;
            }
        }
    }
    const uint32_t flags = GetDiskRtnDbgFlags();
    // An unknown word counts as kHelp, so the cases that read match->bits are reached with a row
    // in hand.
    switch (match ? match->op : Op::kHelp) {
        case Op::kHelp: PrintHelp(); break;
        case Op::kAssign: SetDiskRtnDbgFlags(match->bits); break;
        case Op::kSet: SetDiskRtnDbgFlags(flags | match->bits); break;
        // With flags 15, "nor" gives 15 & ~4 = 11: the read trace goes off and the other three
        // stay on.
        case Op::kClear: SetDiskRtnDbgFlags(flags & ~match->bits); break;
    }
}

constexpr CommandRow kDiskRtnsCommands[] = {
    {"DiskRtnFlags",
     "str commandOptions",
     CommandHandler<DiskRtnFlagsCmd>(),
     "Set debug options for diskrtns.",
     nullptr,
     {},
     kDeveloperOnly},
};

std::atomic<bool> gDiskRtnsRegistered{false};

}  // namespace

void DiskRtnsInitCmds() {
    // exchange sets the flag and returns its old value in one atomic step, so of several callers
    // just one registers. The flag is set before the registration, so a call that raises is not
    // repeated by a later one.
    if (gDiskRtnsRegistered.exchange(true)) return;
    RegisterCommands(kDiskRtnsCommands);
}

// Clears the flag alone; rows already registered are not removed.
void ovcore::detail::ForgetDiskRtnsCommandsForTesting() { gDiskRtnsRegistered = false; }
