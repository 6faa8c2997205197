// What the fuzzer of the IFF and sequential documents and its corpus maker
// share: the bring-up of those document kinds and a tree node for IFF
// documents.
#pragma once

#include <cstdint>

#include "tests/support/Node.h"

namespace ovfuzz {

/// The id of TreeNode: 'TREE'.
inline constexpr uint32_t kTreeID = 0x54524545;

/// A node without class marks, as IFF documents hold them; it does not own
/// what it points to and joins the live tally from construction (through
/// ovtest::gNodeLife), so every node a read made is swept.
using TreeNode = ovtest::TreeNode<kTreeID, false>;

/// BringUp (FuzzGraph.h), then the kinds 'IFFD', 'SEQD' and 'SOBJ' and
/// TreeNode. Once per process.
void BringUpDocKinds();

}  // namespace ovfuzz
