// How much of the calling thread's stack is left below the current frame,
// so that code nesting by its input (the command language's lines) can stop
// with an error before the stack runs out.
//
// Threads: any thread; each answers for its own stack.
#pragma once

#include <cstddef>

namespace ovcore::platform {

/// Bytes of this thread's stack between the caller's frame and the stack's
/// low end (the stack grows down); SIZE_MAX when the bounds are not known.
/// Raises nothing.
size_t StackSpaceLeft() noexcept;

}  // namespace ovcore::platform
