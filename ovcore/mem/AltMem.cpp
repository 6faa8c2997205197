#include "ovcore/mem/AltMem.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/mem/AltMemLock.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemHotPath.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {

// Names as the heap's assertions print them.
constexpr int32_t MAX_BLK_SIZE = 65536;
constexpr int32_t FREE_LIST_DIM = 1024;
constexpr int32_t MBLK_LIST_DIM = 8092;

constexpr int32_t kMinBlockSize = 12;    // header and two links
constexpr int32_t kLargestSmall = 4092;  // class 1,023
constexpr int32_t kMblkSize = 0x20000;
constexpr int32_t kCarvable = 131044;
// The six head words and one spare word: the carvable area ends exactly at
// the end of the master block, and the first block's data is 16-byte aligned.
constexpr int32_t kCarveStart = kMblkSize - kCarvable;
constexpr uint32_t kLargeTag = 0xFFFF;
// Set in the size half of a free block's header while it is on the dead list
// (small sizes never reach bit 15), so a sweep knows which list it is on.
constexpr uint32_t kDeadMark = 0x8000;

struct MasterBlock {
    int32_t carved;      // blocks cut since it was last fresh
    int32_t inUse;       // its blocks now allocated
    int32_t carveOff;    // where the next block is cut, from the master block's start
    int32_t bytesAvail;  // carvable bytes left
    int32_t tableIndex;
    int32_t zero;  // 0 when made or swept
    int32_t spare;
};
static_assert(sizeof(MasterBlock) == kCarveStart);

// A free block's place on a list: its master block's table index and the
// offset of its header in that master block; 0 (offset 0 is never a block)
// is "none". Two of them fit behind the header of the smallest block.
using BlockRef = uint32_t;
constexpr int kRefOffsetBits = 17;
constexpr uint32_t kRefOffsetMask = (1u << kRefOffsetBits) - 1;
static_assert(uint32_t(MBLK_LIST_DIM) << kRefOffsetBits < 0x80000000u);

struct SizeClass {
    BlockRef head;
    BlockRef tail;
    int32_t dataSize;  // 4 x index
    int32_t inUse;
    int32_t numFree;
};
static_assert(sizeof(SizeClass) == 20);

// ---- heap state, changed only under gHeapLock ----

// Read on every call, written rarely: kept apart from the counters below,
// which every call writes.
HeapLock gHeapLock;
alignas(64) std::atomic<bool> gStarted{false};
// The two tables are made before the heap is published (gStarted).
SizeClass* gFreeLists OV_PT_GUARDED_BY(gHeapLock) = nullptr;
MasterBlock** gMblkTable OV_PT_GUARDED_BY(gHeapLock) = nullptr;
int32_t gMblksSlotsUsed OV_GUARDED_BY(gHeapLock) = 0;
MasterBlock* gMblk OV_GUARDED_BY(gHeapLock) = nullptr;
BlockRef gDeadList OV_GUARDED_BY(gHeapLock) = 0;
int32_t gNumDeadMblks OV_GUARDED_BY(gHeapLock) = 0;
// Read without the lock by the getters; written only under it.
struct alignas(64) Counters {
    std::atomic<int32_t> freeBytes{0};
    std::atomic<int32_t> totalBytes{0};
    std::atomic<int32_t> numBlocks{0};
} gCounters;
std::atomic<int32_t>& gFreeBytes = gCounters.freeBytes;
std::atomic<int32_t>& gTotalBytes = gCounters.totalBytes;
std::atomic<int32_t>& gNumBlocks = gCounters.numBlocks;

// Set and read only through their accessors, never under the lock.
std::atomic<int32_t> gDebugLevel{1};
std::atomic<uintptr_t> gBogusVtableValue{~uintptr_t(0)};

// Counters wrap as the 32-bit originals did.
inline void Add(std::atomic<int32_t>& counter, int32_t delta) {
    counter.store(int32_t(uint32_t(counter.load(std::memory_order_relaxed)) + uint32_t(delta)),
                  std::memory_order_relaxed);
}

// ---- blocks ----

// Asks for a line that is about to be written, in the exclusive state.
// PREFETCHW is a no-op on processors without it, so the instruction is
// used as is (the compiler emits it only when the target names it).
inline void PrefetchForWrite(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// Headers and links: free blocks are poisoned for AddressSanitizer, so the
// heap's own words are read and written unchecked.
inline uint32_t Load32(const uint8_t* p) { return ovcore::detail::LoadUnchecked32(p); }
inline void Store32(uint8_t* p, uint32_t v) { ovcore::detail::StoreUnchecked32(p, v); }

constexpr int32_t GrossSize(int32_t size) {
    const int32_t r = (size + 4 + 3) & ~3;
    return r < kMinBlockSize ? kMinBlockSize : r;
}
constexpr int32_t ClassOf(int32_t grossSize) { return (grossSize - 4) / 4; }

inline uint8_t* Base(MasterBlock* m) { return reinterpret_cast<uint8_t*>(m); }
inline bool IsFresh(const MasterBlock* m) { return m->carveOff == kCarveStart; }
inline bool IsDead(const MasterBlock* m) OV_REQUIRES(gHeapLock) { return m->inUse == 0 && m != gMblk; }

inline BlockRef RefAt(uint32_t tableIndex, int32_t offset) {
    return (tableIndex << kRefOffsetBits) | uint32_t(offset);
}
inline MasterBlock* MblkOfRef(BlockRef ref) OV_REQUIRES(gHeapLock) {
    return gMblkTable[ref >> kRefOffsetBits];
}
inline uint8_t* BlockAt(BlockRef ref) OV_REQUIRES(gHeapLock) {
    return Base(MblkOfRef(ref)) + (ref & kRefOffsetMask);
}

// A list runs from its head through the next links to its tail, whose next
// link is 0; every block but the head keeps its previous block in its prev
// link (a head's prev link is stale and never read).
inline BlockRef Next(const uint8_t* b) { return Load32(b + 4); }
inline BlockRef Prev(const uint8_t* b) { return Load32(b + 8); }
inline void SetNext(uint8_t* b, BlockRef r) { Store32(b + 4, r); }
inline void SetPrev(uint8_t* b, BlockRef r) { Store32(b + 8, r); }

void PushHead(BlockRef& head, BlockRef* tail, BlockRef ref) OV_REQUIRES(gHeapLock) {
    SetNext(BlockAt(ref), head);
    if (head)
        SetPrev(BlockAt(head), ref);
    else if (tail)
        *tail = ref;
    head = ref;
}

// ---- master blocks ----

// A reference that names a carved block of a master block in the table.
bool IsValidRef(BlockRef ref) OV_REQUIRES(gHeapLock) {
    const uint32_t index = ref >> kRefOffsetBits, off = ref & kRefOffsetMask;
    return index < uint32_t(gMblksSlotsUsed) && gMblkTable[index] && off >= uint32_t(kCarveStart) &&
           off < uint32_t(gMblkTable[index]->carveOff);
}

// Takes a block off the list it is on; false when it is on neither its
// class's list nor the dead list.
bool Unlink(BlockRef ref, uint8_t* b, bool dead, SizeClass& cls) OV_REQUIRES(gHeapLock) {
    BlockRef& head = dead ? gDeadList : cls.head;
    const BlockRef next = Next(b);
    if (next && !IsValidRef(next)) return false;
    if (head == ref) {
        head = next;
        if (!next && !dead) cls.tail = 0;
        return true;
    }
    const BlockRef prev = Prev(b);
    if (!IsValidRef(prev) || Next(BlockAt(prev)) != ref) return false;
    if (!next && !dead && cls.tail != ref) return false;
    SetNext(BlockAt(prev), next);
    if (next)
        SetPrev(BlockAt(next), prev);
    else if (!dead)
        cls.tail = prev;
    return true;
}

// Runs a fatal report with the heap's lock given up through the caller's
// guard (a report that raises leaves it given up). Unchecked: the analysis
// cannot tie the guard handed in to the lock it holds.
template <class Report>
void OutsideHeapLock(HeapLock::Held& held, Report report) OV_NO_THREAD_SAFETY_ANALYSIS {
    held.Unlock();
    report();
    held.Relock();
}

// Unlinks every carved block of an empty master block from the list it is on
// and makes the master block fresh.
void Sweep(MasterBlock* mblk, HeapLock::Held& held) OV_REQUIRES(gHeapLock) {
    if (!(mblk && IsDead(mblk))) {
        OutsideHeapLock(held, [] { OV_ASSERT_FAILED("mblk && IS_DEAD_BLOCK(mblk)"); });
        return;
    }
    uint8_t* const base = Base(mblk);
    for (int32_t off = kCarveStart; off < mblk->carveOff;) {
        uint8_t* const b = base + off;
        const uint32_t header = Load32(b);
        const bool dead = (header & kDeadMark) != 0;
        const int32_t totalSize = GrossSize(int32_t(header & 0xFFFF & ~kDeadMark));
        SizeClass& cls = gFreeLists[ClassOf(totalSize)];
        if (!Unlink(RefAt(uint32_t(mblk->tableIndex), off), b, dead, cls)) {
            OutsideHeapLock(held, [] {
                if (__FtlAbortm("FtlAbort called.", __FILE__, __LINE__)) std::abort();
            });
        } else if (!dead) {
            --cls.numFree;  // a dead block left its class's count when it was purged
        }
        --mblk->carved;
        off += totalSize;
    }
    mblk->carveOff = kCarveStart;
    mblk->zero = 0;
}

[[noreturn]] void AltOutOfMemory() {
    +XError("MEM_OUT_OF_MEMORY", 0);
    __builtin_unreachable();
}

// The first fresh master block of the table, sweeping empty ones on the
// way; null when there is none. firstNull gets the first empty slot, or -1.
MasterBlock* FirstFresh(int32_t& firstNull, HeapLock::Held& held) OV_REQUIRES(gHeapLock) {
    for (int32_t i = 0; i < gMblksSlotsUsed; ++i) {
        MasterBlock* const m = gMblkTable[i];
        if (!m) {
            if (firstNull < 0) firstNull = i;
            continue;
        }
        if (m->inUse == 0 && !IsFresh(m)) Sweep(m, held);
        if (IsFresh(m)) return m;
    }
    return nullptr;
}

// How a refill under the heap's lock ended. The errors are reported by the
// caller once the lock is given back: a raise calls the host's raise log, and
// a fatal report the host's fatal routine, either of which may wait for a
// thread that allocates.
// kDoneAtTableEnd: a block was found, but the table of master blocks is now
// full (the failed assertion is reported, and the block handed out).
enum class Refill { kDone, kDoneAtTableEnd, kCheckFailed, kOutOfMemory, kTableFull };

// Makes gMblk a new master block in slot. Answers kOutOfMemory or
// kTableFull with gMblk back at previous.
[[gnu::cold, gnu::noinline]] Refill AddMasterBlock(int32_t slot, MasterBlock* previous)
    OV_REQUIRES(gHeapLock) {
    if (slot >= MBLK_LIST_DIM) {  // never past the table's end
        gMblk = previous;
        return Refill::kTableFull;
    }
    auto* m = static_cast<MasterBlock*>(ovcore::detail::TryNewPtr(kMblkSize));
    if (!m) {
        gMblk = previous;
        return Refill::kOutOfMemory;
    }
    *m = MasterBlock{0, 0, kCarveStart, 0, slot, 0, 0};
    ovcore::detail::PoisonRegion(Base(m) + kCarveStart, kCarvable);  // nothing is handed out yet
    gMblkTable[slot] = m;
    if (slot == gMblksSlotsUsed) ++gMblksSlotsUsed;
    Add(gTotalBytes, kMblkSize);
    Add(gFreeBytes, kMblkSize);
    gMblk = m;
    return Refill::kDone;
}

// Makes gMblk a master block with room for totalSize bytes: the current one,
// the first fresh one of the table (sweeping empty ones on the way), or a new
// one. Answers as AddMasterBlock, with gMblk as it was.
Refill FindCurrent(int32_t totalSize, HeapLock::Held& held) OV_REQUIRES(gHeapLock) {
    if (gMblk && gMblk->bytesAvail >= totalSize) return Refill::kDone;
    MasterBlock* const previous = gMblk;
    gMblk = nullptr;  // so that IsDead counts the previous one as empty too
    int32_t firstNull = -1;
    gMblk = FirstFresh(firstNull, held);
    if (!gMblk) {
        const Refill added = AddMasterBlock(firstNull >= 0 ? firstNull : gMblksSlotsUsed, previous);
        if (added != Refill::kDone) return added;
    }
    gMblk->bytesAvail = kCarvable;
    return gMblksSlotsUsed < MBLK_LIST_DIM ? Refill::kDone : Refill::kDoneAtTableEnd;
}

// Cuts one block of class index from gMblk onto the head of its list.
bool Cut(int32_t index, int32_t totalSize) OV_REQUIRES(gHeapLock) {
    if (!OV_CHECK(index < FREE_LIST_DIM) || !OV_CHECK(totalSize <= gMblk->bytesAvail)) return false;
    const int32_t off = gMblk->carveOff;
    Store32(Base(gMblk) + off, uint32_t(gMblk->tableIndex) << 16);
    SizeClass& cls = gFreeLists[index];
    PushHead(cls.head, &cls.tail, RefAt(uint32_t(gMblk->tableIndex), off));
    ++cls.numFree;
    gMblk->carveOff += totalSize;
    gMblk->bytesAvail -= totalSize;
    ++gMblk->carved;
    return true;
}

// Moves the leading blocks of empty master blocks (other than gMblk) to the
// dead list, then refills the list when that left it empty.
[[gnu::noinline]] Refill PurgeAndRefill(SizeClass& cls, int32_t index, int32_t totalSize,
                                        HeapLock::Held& held) OV_REQUIRES(gHeapLock) {
    while (cls.head && IsDead(MblkOfRef(cls.head))) {
        const BlockRef ref = cls.head;
        uint8_t* const b = BlockAt(ref);
        cls.head = Next(b);
        if (!cls.head) cls.tail = 0;
        Store32(b, Load32(b) | kDeadMark);
        PushHead(gDeadList, nullptr, ref);
        --cls.numFree;
    }
    if (cls.head) return Refill::kDone;
    const Refill found = FindCurrent(totalSize, held);
    if (found != Refill::kDone && found != Refill::kDoneAtTableEnd) return found;
    return Cut(index, totalSize) ? found : Refill::kCheckFailed;
}

// Under the lock, with a head on the class's list whose master block has a
// block in use (or is current): that block, as the caller's pointer.
inline void* TakeHead(SizeClass& cls, BlockRef ref, MasterBlock* m, int32_t sz, int32_t totalSize)
    OV_REQUIRES(gHeapLock) {
    uint8_t* const b = Base(m) + (ref & kRefOffsetMask);
    const BlockRef next = Next(b);
    cls.head = next;
    if (next)
        // Freed blocks come back oldest first, so the next head has mostly
        // left the cache (or was written last by another thread) by the time
        // its class is asked for again.
        PrefetchForWrite(BlockAt(next));
    else
        cls.tail = 0;
    Store32(b, (Load32(b) & 0xFFFF0000u) | uint32_t(sz));
    ++m->inUse;
    ++cls.inUse;
    --cls.numFree;
    Add(gFreeBytes, -totalSize);
    Add(gNumBlocks, 1);
    ovcore::detail::UnpoisonRegion(b, size_t(sz) + 4);  // the header and the caller's bytes
    return b + 4;
}

// Under the lock: the head block of the class's list once the leading dead
// run is purged and the list refilled. Null when a bookkeeping check failed
// and the process went on; raises "MEM_OUT_OF_MEMORY" (after the failed
// assertion "gMblksSlotsUsed < MBLK_LIST_DIM" when the table is full) once
// the lock is given back.
[[gnu::noinline]] void* TakeSmallSlow(int32_t sz, int32_t totalSize, int32_t index) {
    Refill refill = Refill::kDone;
    void* p = nullptr;
    {
        HeapLock::Held held(gHeapLock);
        SizeClass& cls = gFreeLists[index];
        if (!cls.head || IsDead(MblkOfRef(cls.head))) refill = PurgeAndRefill(cls, index, totalSize, held);
        if (refill == Refill::kDone || refill == Refill::kDoneAtTableEnd)
            p = TakeHead(cls, cls.head, MblkOfRef(cls.head), sz, totalSize);
    }
    if (refill == Refill::kDone || refill == Refill::kCheckFailed) return p;
    if (refill != Refill::kOutOfMemory) OV_ASSERT_FAILED("gMblksSlotsUsed < MBLK_LIST_DIM");
    if (refill == Refill::kDoneAtTableEnd) return p;
    AltOutOfMemory();
}

// The head block of the class's list: inline when it is there and its
// master block is live, which is every call but a purge or a refill.
inline void* TakeSmall(int32_t sz, int32_t totalSize, int32_t index) {
    HeapLock::Held held(gHeapLock);
    SizeClass& cls = gFreeLists[index];
    const BlockRef ref = cls.head;
    MasterBlock* m;
    if (!ref || IsDead(m = MblkOfRef(ref))) [[unlikely]] {
        held.Unlock();  // the slow path takes it again and looks afresh
        return TakeSmallSlow(sz, totalSize, index);
    }
    return TakeHead(cls, ref, m, sz, totalSize);
}

[[gnu::noinline]] void* TakeLarge(int32_t sz, int32_t totalSize) {
    uint8_t* const b = static_cast<uint8_t*>(OvNewPtr(totalSize));
    Store32(b, (kLargeTag << 16) | uint32_t(sz));
    HeapLock::Held held(gHeapLock);
    Add(gTotalBytes, totalSize);
    Add(gNumBlocks, 1);
    return b + 4;
}

[[gnu::noinline]] void FreeLarge(uint8_t* b, int32_t totalSize) {
#ifndef NDEBUG
    if (!OV_CHECK(OvGetPtrSize(b) == totalSize)) return;
#endif
    OvDisposePtr(b);
    HeapLock::Held held(gHeapLock);
    Add(gNumBlocks, -1);
    Add(gTotalBytes, -totalSize);
}

// The debug build's check: a small header must name a master block and lie
// inside its carved part.
[[maybe_unused]] bool IsCarvedBlock(const uint8_t* b, uint32_t header) OV_REQUIRES(gHeapLock) {
    const uint32_t index = header >> 16;
    if (index >= uint32_t(gMblksSlotsUsed) || !gMblkTable[index] || (header & 0xFFFF) > 4092) return false;
    const uint8_t* const base = Base(gMblkTable[index]);
    return b >= base + kCarveStart && b < base + gMblkTable[index]->carveOff;
}

// A cleared block, or null (the caller raises once its lock is given back).
void* TryNewPtrClear(int32_t size) {
    void* const p = ovcore::detail::TryNewPtr(size);
    if (p) std::memset(p, 0, size_t(size));
    return p;
}

// Unchecked: the tables are filled before the heap is published (gStarted).
// False when the heap has no room for them (nothing made).
bool StartHeap() OV_NO_THREAD_SAFETY_ANALYSIS {
    struct Undo {
        void operator()(void* p) const { OvDisposePtr(p); }
    };
    if (gHeapLock.Init() != 0) return false;
    ovcore::ScopeExit destroyLock([] { gHeapLock.Destroy(); });
    std::unique_ptr<void, Undo> lists(TryNewPtrClear(int32_t(sizeof(SizeClass)) * FREE_LIST_DIM));
    std::unique_ptr<void, Undo> table(TryNewPtrClear(int32_t(sizeof(MasterBlock*)) * MBLK_LIST_DIM));
    if (!lists || !table) return false;
    gFreeLists = static_cast<SizeClass*>(lists.release());
    gMblkTable = static_cast<MasterBlock**>(table.release());
    destroyLock.Release();
    for (int32_t i = 0; i < FREE_LIST_DIM; ++i) gFreeLists[i].dataSize = 4 * i;
    return true;
}

inline void EnsureStarted() {
    if (!gStarted.load(std::memory_order_acquire)) AltMemInit();
}

int32_t Percent(long part, long whole) { return whole == 0 ? 0 : int32_t((part * 100 + whole / 2) / whole); }

}  // namespace

HeapLock& AltHeapLock() { return gHeapLock; }

// The heap is never given back while a host runs; only the tests' restart
// does, so that each test starts with the heap of a fresh process.
// Unchecked: the heap is unpublished first, and no thread uses it meanwhile.
void ovcore::detail::RestartAltHeapForTesting() OV_NO_THREAD_SAFETY_ANALYSIS {
    if (!gStarted.load(std::memory_order_acquire)) return;
    gStarted.store(false, std::memory_order_release);
    for (int32_t i = 0; i < gMblksSlotsUsed; ++i) {
        if (MasterBlock* const m = gMblkTable[i]) {
            ovcore::detail::UnpoisonRegion(Base(m) + kCarveStart, kCarvable);
            OvDisposePtr(m);
        }
    }
    OvDisposePtr(gFreeLists);
    OvDisposePtr(gMblkTable);
    gFreeLists = nullptr;
    gMblkTable = nullptr;
    gMblksSlotsUsed = 0;
    gMblk = nullptr;
    gDeadList = 0;
    gNumDeadMblks = 0;
    gFreeBytes.store(0, std::memory_order_relaxed);
    gTotalBytes.store(0, std::memory_order_relaxed);
    gNumBlocks.store(0, std::memory_order_relaxed);
    gDebugLevel.store(1, std::memory_order_relaxed);
    gBogusVtableValue.store(~uintptr_t(0), std::memory_order_relaxed);
    gHeapLock.Destroy();
}

void AltMemInit() {
    // A failed start leaves the flag clear, so the next call tries again.
    {
        static ovcore::detail::Mutex starting;
        ovcore::detail::MutexHeld guard(starting);
        if (gStarted.load(std::memory_order_relaxed)) return;
        if (StartHeap()) {
            gStarted.store(true, std::memory_order_release);
            return;
        }
    }
    AltOutOfMemory();  // raised once the start guard is given back
}

namespace {

[[gnu::noinline]] void* MallocSlow(int32_t sz) {
    if (sz < 0) return nullptr;
    EnsureStarted();
    if (!OV_CHECK(sz < MAX_BLK_SIZE)) return nullptr;
    const int32_t totalSize = GrossSize(sz);
    const int32_t index = ClassOf(totalSize);
    void* p;
    if (index >= FREE_LIST_DIM) {
        p = TakeLarge(sz, totalSize);  // the pointer layer asks the fault hook
    } else {
        if (ovcore::platform::AllocShouldFail(static_cast<size_t>(totalSize))) AltOutOfMemory();
        p = TakeSmall(sz, totalSize, index);
        if (!p) return nullptr;
    }
    if (ovcore::detail::AllocsDebugged()) {  // inside the memory mutex, outside the heap's lock
        ovcore::detail::MemMutexHeld held;
        OvSlotAdd(p, sz, 4);
    }
    return p;
}

}  // namespace

void* AltMalloc(int32_t sz) {
    // The common case in line: a small request on a started heap that
    // records no slots.
    if (uint32_t(sz) <= uint32_t(kLargestSmall) && gStarted.load(std::memory_order_acquire) &&
        !ovcore::detail::AllocsDebugged()) [[likely]] {
        const int32_t totalSize = GrossSize(sz);
        if (ovcore::platform::AllocShouldFail(static_cast<size_t>(totalSize))) AltOutOfMemory();
        return TakeSmall(sz, totalSize, ClassOf(totalSize));
    }
    return MallocSlow(sz);
}

void* AltMallocClear(int32_t size) {
    void* const p = AltMalloc(size);
    if (p) std::memset(p, 0, size_t(size));
    return p;
}

namespace {

// Under the lock: a small block onto the tail of its class's list.
inline void PutSmall(uint8_t* b, uint32_t tableIndex, int32_t totalSize) OV_REQUIRES(gHeapLock) {
    MasterBlock* const m = gMblkTable[tableIndex];
    if (--m->inUse == 0) ++gNumDeadMblks;
    SizeClass& cls = gFreeLists[ClassOf(totalSize)];
    const BlockRef ref = RefAt(tableIndex, int32_t(b - Base(m)));
    SetNext(b, 0);
    if (const BlockRef tail = cls.tail) {
        SetPrev(b, tail);
        SetNext(BlockAt(tail), ref);
    } else {
        cls.head = ref;
    }
    cls.tail = ref;
    ++cls.numFree;
    --cls.inUse;
    Add(gFreeBytes, totalSize);
    Add(gNumBlocks, -1);
    ovcore::detail::PoisonRegion(b + 4, size_t(totalSize - 4));
}

// A small block (its header read) back onto its list, under the lock; the
// debug build first checks that it is a carved block of this heap.
inline void FreeSmall(uint8_t* b, uint32_t header) {
    HeapLock::Held held(gHeapLock);
#ifndef NDEBUG
    if (!IsCarvedBlock(b, header)) {
        held.Unlock();
        OV_ASSERT_FAILED("IsCarvedBlock(b, header)");  // not looked at again without the lock
        return;
    }
#endif
    PutSmall(b, header >> 16, GrossSize(int32_t(header & 0xFFFF)));
}

[[gnu::noinline]] void FreeSlow(void* p) {
    EnsureStarted();
    if (ovcore::detail::AllocsDebugged()) {
        ovcore::detail::MemMutexHeld held;
        OvSlotRemove(p);
    }
    uint8_t* const b = static_cast<uint8_t*>(p) - 4;
    const uint32_t header = Load32(b);
    if (header >> 16 == kLargeTag) return FreeLarge(b, GrossSize(int32_t(header & 0xFFFF)));
    FreeSmall(b, header);
}

}  // namespace

void AltFree(void* p) {
    if (!p) return;
    uint8_t* const b = static_cast<uint8_t*>(p) - 4;
    const uint32_t header = Load32(b);
    // The common case in line: a small block, a started heap, no slots.
    if (header >> 16 == kLargeTag || !gStarted.load(std::memory_order_acquire) ||
        ovcore::detail::AllocsDebugged()) [[unlikely]]
        return FreeSlow(p);
    FreeSmall(b, header);
}

void* AltCopy(const void* p) {
    const int32_t size = AltGetBlockSize(p);
    void* const copy = AltMalloc(size);
    if (copy) std::memcpy(copy, p, size_t(size));
    return copy;
}

int32_t AltGetBlockSize(const void* p) {
    return int32_t(Load32(static_cast<const uint8_t*>(p) - 4) & 0xFFFF);
}

bool AltIsInAltRange(const void* p) {
    if (!gStarted.load(std::memory_order_acquire)) return false;
    HeapLock::Held held(gHeapLock);
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (int32_t i = 0; i < gMblksSlotsUsed; ++i) {
        const auto start = reinterpret_cast<uintptr_t>(gMblkTable[i]);
        if (start && at >= start && at < start + kMblkSize) return true;
    }
    return false;
}

int32_t AltGetFreeBytes() { return gFreeBytes.load(std::memory_order_relaxed); }
int32_t AltGetTotalBytes() { return gTotalBytes.load(std::memory_order_relaxed); }
int32_t AltGetNumBlocks() { return gNumBlocks.load(std::memory_order_relaxed); }

void AltFreshen() {
    if (!gStarted.load(std::memory_order_acquire)) return;
    HeapLock::Held held(gHeapLock);
    for (int32_t i = 0; i < gMblksSlotsUsed; ++i) {
        MasterBlock* const m = gMblkTable[i];
        if (m && IsDead(m) && !IsFresh(m)) Sweep(m, held);
    }
}

int32_t AltReturnMemToMac(int32_t bytes) {
    if (!gStarted.load(std::memory_order_acquire)) return 0;
    {
        HeapLock::Held held(gHeapLock);
        if (gNumDeadMblks == 0) return 0;
    }
    AltFreshen();
    HeapLock::Held held(gHeapLock);
    int32_t handedBack = 0;
    for (int32_t i = 0; i < gMblksSlotsUsed && gNumDeadMblks >= 0 && handedBack < bytes; ++i) {
        MasterBlock* const m = gMblkTable[i];
        if (!m || m == gMblk || !IsFresh(m)) continue;
        gMblkTable[i] = nullptr;
        ovcore::detail::UnpoisonRegion(Base(m) + kCarveStart, kCarvable);
        OvDisposePtr(m);
        handedBack += kMblkSize;
        Add(gTotalBytes, -kMblkSize);
        Add(gFreeBytes, -kMblkSize);
        --gNumDeadMblks;
    }
    OV_ASSERT(gNumDeadMblks >= 0);
    return handedBack;
}

namespace {

// What AltPrintStats shows, copied so that printf runs without the heap's lock.
struct MblkRow {
    bool present, current;
    long inUse, carved;
    unsigned long start;
};
struct StatsCopy {
    std::vector<SizeClass> classes;
    std::vector<MblkRow> mblks;
};

StatsCopy CopyStats() {
    StatsCopy copy;
    if (!gStarted.load(std::memory_order_acquire)) return copy;
    HeapLock::Held held(gHeapLock);
    copy.classes.assign(gFreeLists, gFreeLists + FREE_LIST_DIM);
    for (int32_t i = 0; i < gMblksSlotsUsed; ++i) {
        const MasterBlock* const m = gMblkTable[i];
        copy.mblks.push_back(
            m ? MblkRow{true, m == gMblk, m->inUse, m->carved, reinterpret_cast<uintptr_t>(m)}
              : MblkRow{false, false, 0, 0, 0});
    }
    return copy;
}

// The size classes with more than threshold blocks, then the totals of all.
void PrintClasses(PrintfRtn printf, const std::vector<SizeClass>& classes, long threshold) {
    if (threshold > 0) {
        ovcore::CallHost(printf, "\xC5   \n");
        ovcore::CallHost(printf, "\xC5   Only printing slots for which more than %ld blocks exist\n",
                         threshold);
        ovcore::CallHost(printf, "\xC5   \n");
    }
    ovcore::CallHost(printf, "\xC5     n   numUsed   numFree  usedBytes   freeBytes\n");
    ovcore::CallHost(printf, "\xC5     -   -------   -------  ---------   ---------\n");
    long usedBlocks = 0, freeBlocks = 0, usedBytes = 0, freeBytes = 0;
    for (const SizeClass& c : classes) {
        if (c.inUse == 0 && c.numFree == 0) continue;
        const long used = c.inUse, unused = c.numFree, dataSize = c.dataSize;
        usedBlocks += used;
        freeBlocks += unused;
        usedBytes += used * dataSize;
        freeBytes += unused * dataSize;
        if (used + unused > threshold)
            ovcore::CallHost(printf, "\xC5   % 4ld  % 6ld    % 6ld    % 8ld     % 8ld\n", dataSize, used,
                             unused, used * dataSize, unused * dataSize);
    }
    const long allBytes = usedBytes + freeBytes;
    ovcore::CallHost(printf, "\xC5\n");
    ovcore::CallHost(printf, "\xC5\n");
    ovcore::CallHost(printf, "\xC5            Blocks       Bytes\n");
    ovcore::CallHost(printf, "\xC5            ------      -------\n");
    ovcore::CallHost(printf, "\xC5   Used    % 6ld       % 9ld (%ld%%)\n", usedBlocks, usedBytes,
                     long(Percent(usedBytes, allBytes)));
    ovcore::CallHost(printf, "\xC5   Free    % 6ld       % 9ld (%ld%%)\n", freeBlocks, freeBytes,
                     long(Percent(freeBytes, allBytes)));
    ovcore::CallHost(printf, "\xC5   Total   % 6ld       % 9ld\n", usedBlocks + freeBlocks, allBytes);
    ovcore::CallHost(printf, "\xC5\n");
}

void PrintMasterBlocks(PrintfRtn printf, const std::vector<MblkRow>& mblks) {
    ovcore::CallHost(printf, "\xC5  Master Blocks\n");
    ovcore::CallHost(printf, "\xC5   \n");
    ovcore::CallHost(printf, "\xC5         % 7s      % 7s      % 7s      % 7s\n", "numUsed", "numFree",
                     "Start", "End");
    ovcore::CallHost(printf, "\xC5         % 7s      % 7s      % 7s      % 7s\n", "-------", "-------",
                     "-----", "---");
    long sumUsed = 0, sumFree = 0;
    for (size_t i = 0; i < mblks.size(); ++i) {
        const MblkRow& m = mblks[i];
        if (!m.present) {
            ovcore::CallHost(printf, "\xC5   % 3ld\n", long(i));
            continue;
        }
        sumUsed += m.inUse;
        sumFree += m.carved - m.inUse;
        ovcore::CallHost(printf, "\xC5 %c % 3ld  % 7ld      % 7ld      % 7lx      % 7lx\n",
                         m.current ? '*' : ' ', long(i), m.inUse, m.carved - m.inUse, m.start,
                         m.start + kMblkSize);
    }
    ovcore::CallHost(printf, "\xC5\n");
    ovcore::CallHost(printf, "\xC5         % 7ld      % 7ld\n", sumUsed, sumFree);
    ovcore::CallHost(printf, "\xC5\n");
}

}  // namespace

void AltPrintStats(PrintfRtn printf, const char* options) {
    const auto has = [options](char c) { return options && std::strchr(options, c); };
    const long threshold = has('f') ? 0 : has('b') ? 999 : 99;
    const StatsCopy stats = CopyStats();

    char rule[80];
    std::memset(rule, 0xC5, 78);
    rule[78] = '\n';
    rule[79] = '\0';
    ovcore::CallHost(printf, rule);
    PrintClasses(printf, stats.classes, threshold);
    if (has('m')) PrintMasterBlocks(printf, stats.mblks);
    ovcore::CallHost(printf, rule);
}

void AltSetDebugLevel(int16_t level) { gDebugLevel.store(level, std::memory_order_relaxed); }
int16_t AltGetDebugLevel() { return int16_t(gDebugLevel.load(std::memory_order_relaxed)); }

void AltSetBogusVtableValue(void* value) {
    gBogusVtableValue.store(reinterpret_cast<uintptr_t>(value), std::memory_order_relaxed);
}
void* AltGetBogusVtableValue() {
    return reinterpret_cast<void*>(gBogusVtableValue.load(std::memory_order_relaxed));
}

AltClassStats AltGetClassStats(int32_t sizeClass) {
    if (sizeClass < 0 || sizeClass >= FREE_LIST_DIM || !gStarted.load(std::memory_order_acquire))
        return {0, 0, 0};
    HeapLock::Held held(gHeapLock);
    const SizeClass& c = gFreeLists[sizeClass];
    return {c.dataSize, c.inUse, c.numFree};
}

AltMblkStats AltGetMblkStats(int32_t index) {
    if (index < 0 || !gStarted.load(std::memory_order_acquire)) return {};
    HeapLock::Held held(gHeapLock);
    if (index >= gMblksSlotsUsed || !gMblkTable[index]) return {};
    const MasterBlock* const m = gMblkTable[index];
    return {true, m == gMblk, m->inUse, m->carved, m->bytesAvail, m};
}

int32_t AltGetMblkSlotsUsed() {
    if (!gStarted.load(std::memory_order_acquire)) return 0;
    HeapLock::Held held(gHeapLock);
    return gMblksSlotsUsed;
}

int32_t AltGetNumDeadMblks() {
    if (!gStarted.load(std::memory_order_acquire)) return 0;
    HeapLock::Held held(gHeapLock);
    return gNumDeadMblks;
}
