// What the 2-3 tree readers' fuzzer, its replay and its corpus maker share:
// the bring-up. The documents are made of the trees and of the item and
// holder classes of the tree tests (tests/trees/TreeDocClasses.h).
#pragma once

#include "tests/trees/TreeDocClasses.h"

namespace ovfuzz {

/// Once per process: the memory layer, the object system's classes and
/// documents, the tree classes (A23TreeClassInit and the compact tree),
/// TreeItem and TreePair; a fatal routine that lets the reader go on. No
/// class that keeps what it refers to is registered besides the library's
/// own, so a failed read of a tree document must leave nothing behind.
/// Raises the registry's errors.
void BringUpTrees();

}  // namespace ovfuzz
