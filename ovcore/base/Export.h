// What the shared library exports. It is built with hidden visibility; the
// public headers open with OVCORE_API_BEGIN and close with OVCORE_API_END, so
// everything they declare is exported and nothing else is (the platform
// stand-ins, internal/ headers and file-local helpers stay inside).
#pragma once

#define OVCORE_API __attribute__((visibility("default")))
#define OVCORE_API_BEGIN _Pragma("GCC visibility push(default)")
#define OVCORE_API_END _Pragma("GCC visibility pop")
// A member of an exported class that stays inside (it names internal types).
#define OVCORE_LOCAL __attribute__((visibility("hidden")))

// An allocation call: its answer aliases nothing live, holds no pointer to a
// live object, and has room for at least the bytes its argument n (1-based)
// asks for. Lets the compiler and the sanitizers check what callers do with it.
#define OVCORE_ALLOCATOR(n) __attribute__((malloc, alloc_size(n)))
