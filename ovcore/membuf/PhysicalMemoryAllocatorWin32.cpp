#include "ovcore/membuf/PhysicalMemoryAllocatorWin32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/os/SysNTerror.h"
#include "ovcore/platform/LockedMemory.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {

constexpr const char* kAllocatorClass = "PhysicalMemoryAllocatorWin32";
constexpr uint32_t kPhysicalFloor = 8192000;
constexpr uint32_t kPagingFileReserve = 327680;  // 0x50000
constexpr int64_t kReservedPages = 40;
constexpr uint32_t kErrorNotLocked = 158;       // ERROR_NOT_LOCKED
constexpr uint32_t kErrorInvalidAddress = 487;  // ERROR_INVALID_ADDRESS

// The books all allocators share. The lock is recursive: MemAvail, Lock and
// Unlock run inside Allocate and Deallocate too.
struct Books {
    ovcore::detail::CountedLock<std::recursive_mutex> section;
    bool inited = false;
    uint32_t pageSize = 4096;
    uint32_t lockablePages = 10000;
    int64_t lockLimitPages = 30;
    uint32_t lockedPages = 0;
    uint64_t startMinimum = 0;
    uint64_t startMaximum = 0;
};

Books& TheBooks() {
    static auto* books = new Books;  // never destroyed: usable at exit
    return *books;
}

uint32_t Clamp(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }
uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The memory status as a 32-bit process saw it.
struct Status {
    uint32_t totalPhys = 0;
    uint32_t availVirtual = 0;
    uint32_t availPageFile = 0;
};

Status ReadStatus() {
    pf::SystemMemoryFigures f;
    pf::ReadSystemMemory(&f);
    Status s;
    s.totalPhys = Clamp(f.totalPhys);
    s.availVirtual = Clamp(Less(f.addressSpaceLimit, f.processVirtual));
    // The commit still free; where the system does not hold to its commit
    // limit, the physical memory still available.
    s.availPageFile = Clamp(std::max(Less(f.commitLimit, f.committed), f.availPhys));
    return s;
}

bool Tracing() { return PhysicalMemoryAllocator::GetLogDebugInfoToConsole() != 0; }

// Traces made while the books' section is held wait here and are printed
// once this thread has left it: the host's printf may wait for another
// thread that needs the section. A trace is one short line; the most one
// call makes is eight.
struct PendingTraces {
    static constexpr int kMax = 16;
    char lines[kMax][96];
    int count = 0;
    int held = 0;  // the section is recursive: depth on this thread
};
thread_local PendingTraces tTraces;

void Trace(const char* format, unsigned long value = 0) {
    if (!Tracing()) return;
    PendingTraces& t = tTraces;
    if (t.count == PendingTraces::kMax) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(t.lines[t.count++], sizeof t.lines[0], format, value);  // the traces' formats, below
#pragma GCC diagnostic pop
}

// Prints the waiting traces, in order, when this thread holds no section.
void FlushTraces() {
    PendingTraces& t = tTraces;
    if (t.held != 0 || t.count == 0) return;
    // Taken out first: a printf that uses an allocator traces afresh.
    char lines[PendingTraces::kMax][sizeof t.lines[0]];
    const int count = t.count;
    std::memcpy(lines, t.lines, sizeof lines);
    t.count = 0;
    for (int i = 0; i < count; ++i) dprintf("%s", lines[i]);
}

// Holds the books' section; leaving the outermost hold prints the traces
// made under it (an error of the host's printf there is logged, not raised).
class SectionHold {
public:
    explicit SectionHold(Books& books) : books_(books) {
        books_.section.lock();
        ++tTraces.held;
    }
    ~SectionHold() {
        --tTraces.held;
        books_.section.unlock();
        if (tTraces.held == 0 && tTraces.count != 0)
            (void)ovcore::detail::RunSuppressed([] { FlushTraces(); });
    }
    SectionHold(const SectionHold&) = delete;
    SectionHold& operator=(const SectionHold&) = delete;

private:
    Books& books_;
};

void SetLockLimit(Books& books, uint64_t minimum) {
    books.lockLimitPages = static_cast<int64_t>(minimum / books.pageSize) - kReservedPages;
}

void InitBooks(Books& books) {
    books.pageSize = static_cast<uint32_t>(pf::LockedPageSize());
    const Status status = ReadStatus();
    const uint64_t lockable =
        static_cast<uint64_t>(static_cast<double>(Less(status.totalPhys, kPhysicalFloor)) * 0.6) /
        books.pageSize;
    books.lockablePages = Clamp(lockable);
    pf::GetWorkingSetSize(&books.startMinimum, &books.startMaximum);
    books.inited = true;
}

// Bytes still lockable: page x (lockable - locked - 40), 0 below, and no
// more than the working set can still grow by: the lock limit caps that, and
// a block the working set cannot hold is never locked.
uint32_t LockableBytes(const Books& books) {
    const int64_t pages = int64_t{books.lockablePages} - books.lockedPages - kReservedPages;
    const uint64_t lockable = pages > 0 ? uint64_t(pages) * books.pageSize : 0;
    return Clamp(std::min(lockable, pf::WorkingSetRoom()));
}

// Allocate's arguments: a size, and an allocator that holds no block yet.
void CheckAllocateArguments(uint32_t numBytes, bool holdsABlock) {
    if (numBytes == 0) ovcore::detail::RaiseInvalidValue(kAllocatorClass, "Allocate", "numBytes", 0);
    if (holdsABlock) +XError("APMA_ILLEGAL_ALLOCATOR_REUSE");
}

}  // namespace

PhysicalMemoryAllocatorWin32::PhysicalMemoryAllocatorWin32(unsigned char allocateClear)
    : PhysicalMemoryAllocator(allocateClear) {
    SetNumBytesToReserve(0);
    Books& books = TheBooks();
    SectionHold hold(books);
    if (!books.inited) InitBooks(books);
}

PhysicalMemoryAllocatorWin32::~PhysicalMemoryAllocatorWin32() noexcept(false) {
    bool returned = false;
    // Deallocate raises after leaving the books' section, so it runs outside it.
    const bool ended = ovcore::detail::RunSuppressed([&] { Deallocate(); }, nullptr);
    if (ended) {
        SectionHold hold(TheBooks());
        returned = ReturnProcessPageLocksToPriorState();
    }
    if ((!ended || !returned) &&
        __FtlAbortm(UserText("PhysicalMemoryAllocatorWin32 unable to free allocation in destructor"),
                    __FILE__, __LINE__))
        std::abort();
}

uint32_t PhysicalMemoryAllocatorWin32::MemAvail() {
    Books& books = TheBooks();
    SectionHold hold(books);
    const Status status = ReadStatus();
    uint32_t avail = Clamp(Less(status.availVirtual, GetNumBytesToReserve()));
    Trace("\n MemAvail : %lu", avail);
    const uint32_t lockable = LockableBytes(books);
    if (lockable < avail) {
        avail = lockable;
        Trace("\n MemAvail bounded by lockable amount : %lu", avail);
    }
    const uint32_t physCeiling = static_cast<uint32_t>(static_cast<double>(status.totalPhys) * 0.6);
    if (physCeiling < avail) {
        avail = physCeiling;
        Trace("\n MemAvail bounded by phys mem ceiling : %lu", avail);
    }
    const uint32_t pageFileCeiling = Clamp(Less(status.availPageFile / 2, kPagingFileReserve));
    if (pageFileCeiling < avail) {
        avail = pageFileCeiling;
        Trace("\n MemAvail bounded by paging file ceiling : %lu", avail);
    }
    return avail - avail % books.pageSize;
}

void* PhysicalMemoryAllocatorWin32::Allocate(uint32_t numBytes, uint32_t* allocatedSizeOut) {
    CheckAllocateArguments(numBytes, GetBaseAddress() != nullptr);
    Books& books = TheBooks();
    uint32_t availBefore = 0;
    int32_t failedId = 0;
    if (allocatedSizeOut) *allocatedSizeOut = 0;
    {
        SectionHold hold(books);
        availBefore = ReadStatus().availVirtual;
        const uint32_t pages =
            std::max<uint32_t>(1, numBytes / books.pageSize + (numBytes % books.pageSize ? 1 : 0));
        Trace("\nAllocate size request : %lu", numBytes);
        failedId = MapBlock(pages, allocatedSizeOut);
    }
    // Raised once the section is left: the host's raise log may wait for a
    // thread that uses an allocator.
    if (failedId != 0)
        +XError("CORE_MEM_ALLOC_FAILED", "str className", kAllocatorClass, "str methodName", "Allocate",
                "long bytesRequested", static_cast<int32_t>(numBytes), "long memAllocID", failedId, 0);
    if (Tracing()) dprintf("\nPhysicalMemoryAllocator Allocate occurred successfully");
    iConsumed = Less(availBefore, ReadStatus().availVirtual);
    return GetBaseAddress();
}

int32_t PhysicalMemoryAllocatorWin32::MapBlock(uint32_t pages, uint32_t* allocatedSizeOut) {
    const uint64_t bytes = uint64_t{pages} * TheBooks().pageSize;
    if (MemAvail() < bytes) {
        ReleaseAfterFailure();
        return 1;
    }
    void* block = pf::MapLockableBlock(bytes);
    iPages = pages;
    SetAllocationCanLock(ModifyProcessPageLocksToAccomodateAllocation(pages));
    if (!block) {
        ReleaseAfterFailure();
        return 2;
    }
    SetBaseAddress(block);
    SetAllocatedSize(Clamp(bytes));
    if (allocatedSizeOut) *allocatedSizeOut = GetAllocatedSize();
    return 0;
}

void PhysicalMemoryAllocatorWin32::ReleaseAfterFailure() {
    if (GetBaseAddress()) (void)pf::UnmapLockableBlock(GetBaseAddress(), GetAllocatedSize());
    (void)ReturnProcessPageLocksToPriorState();
    iPages = 0;
    SetAllocationCanLock(false);
    SetAllocatedSize(0);
    SetBaseAddress(nullptr);
}

unsigned char PhysicalMemoryAllocatorWin32::Lock(unsigned char) {
    Books& books = TheBooks();
    SectionHold hold(books);
    if (!GetBaseAddress() || GetAllocatedSize() == 0 || !GetAllocationCanLock()) return false;
    if (IsLocked()) return true;  // before the limit, which counts this block already
    if (int64_t{books.lockedPages} + iPages > books.lockLimitPages) return false;
    if (pf::LockBlock(GetBaseAddress(), GetAllocatedSize())) {
        books.lockedPages += iPages;
        SetIsLocked(true);
    }
    return IsLocked();
}

unsigned char PhysicalMemoryAllocatorWin32::Unlock() {
    if (!GetBaseAddress() || GetAllocatedSize() == 0) return false;
    if (!IsLocked()) return true;
    bool unlocked = false;
    {
        SectionHold hold(TheBooks());
        unlocked = UnlockHeld();
    }
    if (!unlocked) SysNTerrorRaise(kErrorNotLocked);  // once the section is left
    return true;
}

bool PhysicalMemoryAllocatorWin32::UnlockHeld() {
    if (!IsLocked()) return true;
    if (!pf::UnlockBlock(GetBaseAddress(), GetAllocatedSize())) return false;
    TheBooks().lockedPages -= iPages;
    SetIsLocked(false);
    return true;
}

void PhysicalMemoryAllocatorWin32::Deallocate() {
    if (!GetBaseAddress()) return;
    Books& books = TheBooks();
    uint32_t size = 0;
    uint32_t availBefore = 0;
    uint32_t failure = 0;  // the system error, raised once the section is left
    {
        SectionHold hold(books);
        size = GetAllocatedSize();
        availBefore = ReadStatus().availVirtual;
        if (size != 0 && !UnlockHeld()) {
            failure = kErrorNotLocked;
        } else if (!pf::UnmapLockableBlock(GetBaseAddress(), size)) {
            failure = kErrorInvalidAddress;
        } else {
            (void)ReturnProcessPageLocksToPriorState();
            SetAllocatedSize(0);
            SetBaseAddress(nullptr);
            iPages = 0;
        }
    }
    if (failure != 0) SysNTerrorRaise(failure);
    if (Tracing()) dprintf("\nPhysicalMemoryAllocator Deallocate occurred successfully");
    // The address space left must not have fallen by more than the block
    // took when it was made; a fall below zero counts as none.
    const uint32_t availNow = ReadStatus().availVirtual;
    if (availNow < Less(availBefore, iConsumed)) {
        dprintf("\n\n MEMORY LEAK");
        dprintf("\nVirtual Mem avail before dealloc : %lu", static_cast<unsigned long>(availBefore));
        dprintf("\nNum bytes Virtual Mem decreased by after alloc : %lu",
                static_cast<unsigned long>(Clamp(iConsumed)));
        dprintf("\nCurrent Virtual mem avail : %lu", static_cast<unsigned long>(availNow));
        dprintf("\nAllocation size : %lu", static_cast<unsigned long>(size));
        ovcore::detail::RaiseConsistency(kAllocatorClass, "Deallocate", -1);
    }
    iConsumed = 0;
}

bool PhysicalMemoryAllocatorWin32::ModifyProcessPageLocksToAccomodateAllocation(uint32_t pages) {
    Books& books = TheBooks();
    uint64_t minimum = 0, maximum = 0;
    pf::GetWorkingSetSize(&minimum, &maximum);
    const uint64_t raise = uint64_t{pages} * books.pageSize;
    if (!pf::SetWorkingSetSize(minimum + raise, maximum + raise)) return false;
    iMinimumRaise = iMaximumRaise = raise;
    SetLockLimit(books, minimum + raise);
    Trace("\nPhysicalMemoryAllocator ModifyProcessPageLocksToAccomodateAllocation occurred");
    return true;
}

bool PhysicalMemoryAllocatorWin32::ReturnProcessPageLocksToPriorState() {
    if (iMinimumRaise == 0 && iMaximumRaise == 0) return true;
    Books& books = TheBooks();
    uint64_t minimum = 0, maximum = 0;
    pf::GetWorkingSetSize(&minimum, &maximum);
    const uint64_t newMinimum = std::max(Less(minimum, iMinimumRaise), books.startMinimum);
    const uint64_t newMaximum = std::max(Less(maximum, iMaximumRaise) + 1, books.startMaximum);
    if (!pf::SetWorkingSetSize(newMinimum, newMaximum)) return false;
    iMinimumRaise = iMaximumRaise = 0;
    SetLockLimit(books, newMinimum);
    Trace("\nPhysicalMemoryAllocator ReturnProcessPageLocksToPriorState occurred");
    return true;
}
