// What the object-document fuzzer, its corpus replay and the corpus maker
// share: the process bring-up, a small graph class whose records nest
// references, and a tally of every graph object a read leaves alive so that
// each input can sweep them up (a reader hands its objects to the caller).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AStream.h"

#include "tests/support/Node.h"

namespace ovfuzz {

/// The id of FuzzNode: 'TNOD'.
inline constexpr uint32_t kNodeID = 0x544E4F44;

/// The graph node of the documents: class mark (version 1), Long "value",
/// ObjPtr "a", ObjPtr "b". Counted in the live tally from construction,
/// before any initialiser runs, so a node whose read failed early is still swept.
using FuzzNode = ovtest::GraphNode<kNodeID>;

/// 'MNOD': a node of minor versions (1 as this reader's, 2 as a newer
/// program writes when the corpus is made: MinorNode::written).
inline constexpr uint32_t kMinorNodeID = 0x4D4E4F44;
using MinorNode = ovtest::MinorVersionNode<kMinorNodeID>;

/// 'GNOD': a node whose version 2 dropped the reference "b" that version 1
/// stored (version 1 as the older program wrote: MigratedNode::written).
inline constexpr uint32_t kMigratedNodeID = 0x474E4F44;
using MigratedNode = ovtest::MigratedNode<kMigratedNodeID>;

/// Once per process: the memory layer, the document kind, the placeholder
/// class, the text class, attribute lists, FuzzNode, MinorNode and
/// MigratedNode, each made through a factory that counts what it makes;
/// installs a fatal routine that records nothing and lets the reader go on.
/// Raises the registry's errors.
void BringUp();

/// Starts counting the graph objects created from now on. Raises nothing.
void BeginTally();
/// Disposes of every counted object still alive and stops counting; the
/// attribute lists first let go of the objects they hold (a read may keep
/// loops of lists, which no list's disposal frees once). Raises what a
/// destructor raises.
void SweepTally();
/// Number of counted objects still alive.
size_t LiveCount();
/// The memory layer's counters and the handle manager's live handles: equal
/// snapshots around an input mean it left nothing allocated.
struct MemCounts {
    int32_t ptrs, ptrBytes, hdls, hdlBytes;
    int64_t orun;
    bool operator==(const MemCounts&) const = default;
};
MemCounts MemNow();
/// Prints "<harness>: <what>" and aborts: a fault the sanitizers cannot see.
[[noreturn]] void Fault(const char* harness, const char* what);

/// Number of failed assertions (calls of the fatal routine) so far.
size_t FatalCount();

}  // namespace ovfuzz
