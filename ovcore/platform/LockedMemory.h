// Page-locked memory: blocks of whole pages mapped for reading and writing
// (mmap), locked into physical memory (mlock) within the process's lock
// limit (RLIMIT_MEMLOCK), and a working-set pair (minimum, maximum) kept here
// in the system's terms: the bytes the process may lock are its minimum less
// 40 pages, and a minimum beyond what the lock limit allows is refused. The
// pair starts at 40 pages (nothing lockable) and 345 pages. Tests may replace
// the provider to refuse any step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// The most this process locks, whatever its limit.
inline constexpr uint64_t kMaxLockedBytes = 64ull << 20;

struct LockedMemoryCalls {
    /// Bytes of a page.
    size_t (*pageSize)();
    /// A new zero-filled, read-write block of `bytes` (whole pages); null on
    /// failure.
    void* (*map)(size_t bytes);
    /// Gives a block back; false on failure.
    bool (*unmap)(void* block, size_t bytes);
    /// Locks / unlocks a block into physical memory; false on failure.
    bool (*lock)(void* block, size_t bytes);
    bool (*unlock)(void* block, size_t bytes);
    /// The bytes the process may lock: RLIMIT_MEMLOCK, but never more than
    /// kMaxLockedBytes (a process with the right to lock without limit would
    /// otherwise pin gigabytes for one estimate).
    uint64_t (*lockLimit)();
};

/// Bytes of a page. Raises nothing.
size_t LockedPageSize();
/// A new zero-filled read-write block of `bytes`, null on failure. Raises
/// nothing.
[[nodiscard]] void* MapLockableBlock(size_t bytes);
/// Gives a block of MapLockableBlock back. Raises nothing.
[[nodiscard]] bool UnmapLockableBlock(void* block, size_t bytes);
/// Locks a block into physical memory. Raises nothing.
[[nodiscard]] bool LockBlock(void* block, size_t bytes);
/// Unlocks a block. Raises nothing.
[[nodiscard]] bool UnlockBlock(void* block, size_t bytes);
/// The working-set pair in bytes. Thread-safe; raises nothing.
void GetWorkingSetSize(uint64_t* minimum, uint64_t* maximum);
/// The bytes the process may lock (see LockedMemoryCalls). Raises nothing.
uint64_t LockLimit();
/// How far the working-set minimum may still grow: the lock limit plus 40
/// pages less the minimum, 0 when it is there already. Thread-safe; raises
/// nothing.
uint64_t WorkingSetRoom();
/// Sets the working-set pair; false (nothing changed) when minimum exceeds
/// maximum or the lock limit plus 40 pages, or is below 20 pages.
/// Thread-safe; raises nothing.
[[nodiscard]] bool SetWorkingSetSize(uint64_t minimum, uint64_t maximum);

/// The provider of the calls (the host's: sysconf, mmap, mlock, getrlimit).
Provider<LockedMemoryCalls>& LockedMemoryProvider();

}  // namespace ovcore::platform
