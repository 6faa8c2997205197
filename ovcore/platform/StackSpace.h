// Where the caller is on its stack and how much of that stack is left below
// it, so that code nesting by its input (the command language's lines) can
// stop with an error before the stack runs out. The stack is the one the
// caller runs on: the thread's own, or one a host made for a fiber or a
// coroutine and switched to.
//
// Threads: any thread; each answers for the stack it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovcore::platform {

/// A stack's bounds; it grows down from high towards low.
struct StackRange {
    uintptr_t low = 0;   ///< its lowest address; 0: not known
    uintptr_t high = 0;  ///< one past its highest
    /// Whether address lies on this (known) stack.
    [[nodiscard]] bool Holds(uintptr_t address) const noexcept {
        return low != 0 && address >= low && address < high;
    }
};

/// An address in the caller's frame: where it is on the stack it runs on.
/// Raises nothing.
uintptr_t StackPosition() noexcept;

/// The calling thread's own stack (not a fiber's it may have switched to),
/// from its attributes (the first thread's less the gap the system keeps
/// above a mapping its attributes stop at); the process's first thread's,
/// where those cannot be read (they need a descriptor and memory for it),
/// from where its stack starts and the stack size limit, less that gap above
/// the first mapping within the limit below it (the system asked page by
/// page, only from a frame on that stack). Where the stack had already
/// grown into that gap, down to where it has grown. Kept once known; {0, 0}
/// when it cannot be had now (asked again on the next call). Raises nothing.
StackRange ThreadStack() noexcept;

/// The stack that holds address (a StackPosition): this thread's own stack
/// (ThreadStack); for an address outside it, a stack the host made (a
/// fiber's, a coroutine's), the memory mapping that holds it, read from the
/// system's list of mappings (a file read: ask once per run, not per step).
/// A host's stack that shares its mapping (no guard page below it, a block
/// of the heap) is bounded by the whole mapping. The first thread's stack
/// mapping grows as it is used, so its extent bounds nothing: {0, 0}, as for
/// anything not known. Raises nothing.
StackRange StackHolding(uintptr_t address) noexcept;

/// Bytes between the caller's frame and the low end of the stack it runs on
/// (StackHolding of its StackPosition); SIZE_MAX when the bounds are not
/// known. Raises nothing.
size_t StackSpaceLeft() noexcept;

/// Forgets this thread's stack as ThreadStack keeps it, so that the next
/// call reads it again (for tests).
void ForgetThreadStackForTesting() noexcept;

/// How many pages this thread has asked the system about while measuring
/// the first thread's stack (for tests).
size_t PagesAskedForTesting() noexcept;

}  // namespace ovcore::platform
