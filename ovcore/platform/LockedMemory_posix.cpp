/*
 * Maps and locks whole-page blocks through a replaceable provider and keeps a working-set pair in
 * memory. The pair is bookkeeping only: setting it changes no system limit, and locking a block
 * does not consult it. Its minimum is checked against the provider's lock limit plus 40 pages, and
 * a mutex guards the pair.
 */
#include "ovcore/platform/LockedMemory.h"

#include <algorithm>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ovcore/ThreadAnnotations.h"

namespace ovcore::platform {
namespace {

size_t HostPageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

void* HostMap(size_t bytes) {
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null.
    return block == MAP_FAILED ? nullptr : block;
}

bool HostUnmap(void* block, size_t bytes) { return ::munmap(block, bytes) == 0; }
bool HostLock(void* block, size_t bytes) { return ::mlock(block, bytes) == 0; }
bool HostUnlock(void* block, size_t bytes) { return ::munlock(block, bytes) == 0; }

uint64_t HostLockLimit() {
    rlimit limit{};
    // An unreadable limit counts as nothing lockable.
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return kMaxLockedBytes;
    return std::min<uint64_t>(limit.rlim_cur, kMaxLockedBytes);
}

constexpr LockedMemoryCalls kHostLocked{&HostPageSize, &HostMap,    &HostUnmap,
                                        &HostLock,     &HostUnlock, &HostLockLimit};
constinit Provider<LockedMemoryCalls> gLocked{&kHostLocked};

constexpr uint64_t kReservedPages = 40;

struct WorkingSet {
    ovcore::detail::Mutex mutex;
    // False until the first read fills in the default pair. The page size comes from the provider,
    // so the defaults cannot be constants.
    bool known OV_GUARDED_BY(mutex) = false;
    uint64_t minimum OV_GUARDED_BY(mutex) = 0;
    uint64_t maximum OV_GUARDED_BY(mutex) = 0;
};

WorkingSet& TheWorkingSet() {
    static auto* set = new WorkingSet;  // never destroyed: usable at exit
    return *set;
}

// The highest working-set minimum: what may be locked, plus the 40 pages
// a minimum always keeps back.
uint64_t MinimumCeiling() { return gLocked.Get().lockLimit() + kReservedPages * gLocked.Get().pageSize(); }

}  // namespace

Provider<LockedMemoryCalls>& LockedMemoryProvider() { return gLocked; }

size_t LockedPageSize() { return gLocked.Get().pageSize(); }
void* MapLockableBlock(size_t bytes) { return bytes ? gLocked.Get().map(bytes) : nullptr; }
bool UnmapLockableBlock(void* block, size_t bytes) { return block && gLocked.Get().unmap(block, bytes); }
bool LockBlock(void* block, size_t bytes) { return block && gLocked.Get().lock(block, bytes); }
bool UnlockBlock(void* block, size_t bytes) { return block && gLocked.Get().unlock(block, bytes); }
uint64_t LockLimit() { return gLocked.Get().lockLimit(); }

void GetWorkingSetSize(uint64_t* minimum, uint64_t* maximum) {
    WorkingSet& set = TheWorkingSet();
    ovcore::detail::MutexHeld hold(set.mutex);
    if (!set.known) {
        // With 4096-byte pages the pair starts at 163840 and 1413120 bytes.
        set.minimum = kReservedPages * LockedPageSize();
        set.maximum = 345 * LockedPageSize();
        set.known = true;
    }
    *minimum = set.minimum;
    *maximum = set.maximum;
}

uint64_t WorkingSetRoom() {
    uint64_t minimum = 0, maximum = 0;
    GetWorkingSetSize(&minimum, &maximum);
    const uint64_t ceiling = MinimumCeiling();
    // With 4096-byte pages, a 64 MiB lock limit and the starting minimum, the ceiling is 67272704
    // and the room 67108864, the whole limit. The comparison keeps the unsigned subtraction from
    // wrapping when the limit has since dropped.
    return ceiling > minimum ? ceiling - minimum : 0;
}

bool SetWorkingSetSize(uint64_t minimum, uint64_t maximum) {
    const uint64_t page = LockedPageSize();
    if (minimum > maximum || minimum > MinimumCeiling() || minimum < 20 * page) return false;
    uint64_t oldMin = 0, oldMax = 0;
    // Marks the pair as known; otherwise the first later read would overwrite the new values with
    // the defaults. It takes the mutex itself, so it must run before the hold below.
    GetWorkingSetSize(&oldMin, &oldMax);  // the pair starts known
    WorkingSet& set = TheWorkingSet();
    ovcore::detail::MutexHeld hold(set.mutex);
    set.minimum = minimum;
    set.maximum = maximum;
    return true;
}

}  // namespace ovcore::platform
