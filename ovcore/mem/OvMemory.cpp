#include "ovcore/mem/OvMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/mem/AltMemLock.h"
#include "ovcore/mem/MemDumpSection.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemHotPath.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/ProcessBarrier.h"
#include "ovcore/platform/Scheduling.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {
constinit HeapLock gMemoryMutex(kMemMutexSlot);
constinit std::atomic<bool> gMemoryMutexReady{false};
constinit std::atomic<int32_t> gHandleCount{0};
constinit std::atomic<int32_t> gHandleBytes{0};
}  // namespace ovcore::detail

namespace {

// A block is a 16-byte header (the size word in its last 4 bytes) and the
// caller's bytes; the caller's pointer keeps the heap block's 16-byte alignment.
constexpr size_t kHeader = 16;
static_assert(kHeader == 16 && alignof(std::max_align_t) <= kHeader);

// Pointer counters (see the header): a shared word plus one shard per
// thread. A thread changes its own shard with plain stores, which costs no
// locked instruction; a reader stops every change for the moment it adds the
// shards up, so it reads a total the counters really had.
//
// A word holds the count in its high half and the bytes in its low half;
// each half wraps as a 32-bit counter of its own.
constexpr uint64_t PackPtr(uint32_t count, uint32_t bytes) { return uint64_t(count) << 32 | bytes; }
constexpr int32_t PtrCountOf(uint64_t word) {
    return static_cast<int32_t>(static_cast<uint32_t>(word >> 32));
}
constexpr int32_t PtrBytesOf(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
constexpr uint64_t AddPtr(uint64_t word, int32_t deltaCount, int32_t deltaBytes) {
    return PackPtr(static_cast<uint32_t>(word >> 32) + static_cast<uint32_t>(deltaCount),
                   static_cast<uint32_t>(word) + static_cast<uint32_t>(deltaBytes));
}
constexpr uint64_t NegatePtr(uint64_t word) { return AddPtr(0, -PtrCountOf(word), -PtrBytesOf(word)); }
constexpr uint64_t SumPtr(uint64_t a, uint64_t b) { return AddPtr(a, PtrCountOf(b), PtrBytesOf(b)); }

// Changes the shared word with one compare-and-swap: threads without a shard
// of their own (no process-wide barrier, ThreadSanitizer, or a thread that
// is ending) and the changes made while a reader adds up.
std::atomic<uint64_t> gPtrShared{0};

void AddShared(int32_t deltaCount, int32_t deltaBytes) {
    uint64_t word = gPtrShared.load(std::memory_order_relaxed);
    while (!gPtrShared.compare_exchange_weak(word, AddPtr(word, deltaCount, deltaBytes),
                                             std::memory_order_relaxed)) {
    }
}

// One per thread, written by its own thread only (the reader only reads it
// while the thread cannot be changing it). Trivial, so reaching it costs no
// guard.
struct PtrShard {
    std::atomic<uint32_t> busy;  // 1 while its thread changes it
    std::atomic<uint64_t> word;  // this thread's changes since it was linked
    uint8_t state;               // kShardNew, kShardLinked or kShardShared
    PtrShard* next;
    PtrShard* previous;
};
constexpr uint8_t kShardNew = 0;     // the thread has not counted yet
constexpr uint8_t kShardLinked = 1;  // in the list: changes go to the shard
constexpr uint8_t kShardShared = 2;  // changes go to the shared word
constinit thread_local PtrShard tPtrShard{};

// The list of shards, whether shards are used at all (decided once, by the
// first thread that counts), and the reader's stop, all under gShardMutex.
ovcore::detail::Mutex gShardMutex;
PtrShard* gShards OV_GUARDED_BY(gShardMutex) = nullptr;
bool gShardsDecided OV_GUARDED_BY(gShardMutex) = false;
std::atomic<bool> gShardsOn{false};
// Set while a reader adds up: a thread that sees it counts in the shared
// word, inside gShardMutex, after the reader.
std::atomic<bool> gReading{false};

void CountPtrSlow(PtrShard& shard, int32_t deltaCount, int32_t deltaBytes);

// The change of one new, resized or disposed pointer.
inline void CountPtr(int32_t deltaCount, int32_t deltaBytes) {
    PtrShard& shard = tPtrShard;
    if (shard.state == kShardLinked) [[likely]] {
        shard.busy.store(1, std::memory_order_relaxed);
        // The mark must precede the check; the processor's part of that
        // ordering comes from the barrier the reader forces.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (!gReading.load(std::memory_order_acquire)) [[likely]] {
            shard.word.store(AddPtr(shard.word.load(std::memory_order_relaxed), deltaCount, deltaBytes),
                             std::memory_order_relaxed);
            shard.busy.store(0, std::memory_order_release);
            return;
        }
        shard.busy.store(0, std::memory_order_release);
    }
    CountPtrSlow(shard, deltaCount, deltaBytes);
}

// Folds an ending thread's shard into the shared word and unlinks it; the
// thread's later changes (other thread-local destructors) go to the word.
struct PtrShardExit {
    bool armed = false;
    PtrShardExit() = default;
    PtrShardExit(const PtrShardExit&) = delete;
    PtrShardExit& operator=(const PtrShardExit&) = delete;
    ~PtrShardExit() {
        if (!armed) return;
        PtrShard& shard = tPtrShard;
        ovcore::detail::MutexHeld lock(gShardMutex);
        gPtrShared.store(
            SumPtr(gPtrShared.load(std::memory_order_relaxed), shard.word.load(std::memory_order_relaxed)),
            std::memory_order_relaxed);
        shard.word.store(0, std::memory_order_relaxed);
        if (shard.previous)
            shard.previous->next = shard.next;
        else
            gShards = shard.next;
        if (shard.next) shard.next->previous = shard.previous;
        shard.state = kShardShared;
    }
};
thread_local PtrShardExit tPtrShardExit;

void CountPtrSlow(PtrShard& shard, int32_t deltaCount, int32_t deltaBytes) {
    if (shard.state == kShardNew) {
        // Made before the shard is linked, so that it exists to unlink it.
        tPtrShardExit.armed = true;
        ovcore::detail::MutexHeld lock(gShardMutex);
        if (!gShardsDecided) {
            gShardsOn.store(ovcore::platform::EnableProcessWideBarrier(), std::memory_order_release);
            gShardsDecided = true;
        }
        if (gShardsOn.load(std::memory_order_relaxed)) {
            shard.next = gShards;
            if (gShards) gShards->previous = &shard;
            gShards = &shard;
            shard.state = kShardLinked;
        } else {
            shard.state = kShardShared;
            tPtrShardExit.armed = false;
        }
    }
    if (shard.state == kShardLinked && !gReading.load(std::memory_order_acquire)) {
        CountPtr(deltaCount, deltaBytes);
        return;
    }
    // Inside the mutex when shards are in use: after any reader.
    if (gShardsOn.load(std::memory_order_acquire)) {
        ovcore::detail::MutexHeld lock(gShardMutex);
        AddShared(deltaCount, deltaBytes);
    } else {
        AddShared(deltaCount, deltaBytes);
    }
}

// ThreadSanitizer refuses fences; under it no shard is ever used.
void FullFence() {
#if !OVCORE_TSAN
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// The total at this moment. With shards, inside gShardMutex: every thread is
// stopped outside its change (one that is inside is waited for), so the
// total holds every change that has ended and none that has not begun.
uint64_t AddUpPtrCounters() OV_REQUIRES(gShardMutex) {
    if (!gShardsOn.load(std::memory_order_acquire)) return gPtrShared.load(std::memory_order_relaxed);
    uint64_t total = gPtrShared.load(std::memory_order_relaxed);
    const PtrShard* const mine = &tPtrShard;
    bool others = false;
    for (const PtrShard* s = gShards; s && !others; s = s->next) others = s != mine;
    if (others) {
        gReading.store(true, std::memory_order_relaxed);
        FullFence();
        ovcore::platform::ProcessWideBarrier();
        FullFence();
    }
    for (const PtrShard* s = gShards; s; s = s->next) {
        for (int spins = 0; s->busy.load(std::memory_order_acquire); ++spins) {
            if (spins < 1000)
                __builtin_ia32_pause();
            else
                ovcore::platform::YieldToOtherThreads();
        }
        total = SumPtr(total, s->word.load(std::memory_order_relaxed));
    }
    return total;
}

// Ends what AddUpPtrCounters began.
void ResumePtrCounting() { gReading.store(false, std::memory_order_release); }

uint64_t ReadPtrCounters() {
    if (!gShardsOn.load(std::memory_order_acquire)) return gPtrShared.load(std::memory_order_relaxed);
    ovcore::detail::MutexHeld lock(gShardMutex);
    const uint64_t total = AddUpPtrCounters();
    ResumePtrCounting();
    return total;
}

void ClearPtrCounters() {
    ovcore::detail::MutexHeld lock(gShardMutex);
    if (!gShardsOn.load(std::memory_order_relaxed)) {
        gPtrShared.store(0, std::memory_order_relaxed);  // as an exchange: no change is lost
        return;
    }
    const uint64_t total = AddUpPtrCounters();
    gPtrShared.store(SumPtr(gPtrShared.load(std::memory_order_relaxed), NegatePtr(total)),
                     std::memory_order_relaxed);
    ResumePtrCounting();
}

// Handle counters of the runtime kind: changed inside the memory mutex, by a
// plain read and write (no locked instruction); atomic so that the printers
// can read them without it.
std::atomic<int32_t>& gHdlCount = ovcore::detail::gHandleCount;
std::atomic<int32_t>& gHdlBytes = ovcore::detail::gHandleBytes;

// The once-flag of OvMemInit; the memory mutex (a recursive OvMutex_init
// mutex behind the memory layer's biased fast path) is below, where the
// layer's inline guard (MemHotPath.h) reaches it.
std::atomic<bool> gInitOnce{false};
HeapLock& gMemMutex = ovcore::detail::gMemoryMutex;
std::atomic<bool>& gMemMutexReady = ovcore::detail::gMemoryMutexReady;

// Low-memory settings (changed inside the memory mutex).
std::atomic<int32_t> gLowMemThreshold{0};
std::atomic<int32_t> gLowMemMode{0};

unsigned char* HeapBlock(const void* p) {
    return static_cast<unsigned char*>(const_cast<void*>(p)) - kHeader;
}

void WriteSize(void* p, int32_t size) { std::memcpy(static_cast<unsigned char*>(p) - 4, &size, 4); }

// The heap size of a block of `size` caller bytes; false for a negative size
// or one whose header would not fit in size_t.
bool HeapBytes(int32_t size, size_t* bytes) {
    if (size < 0) return false;
    const size_t s = static_cast<size_t>(size);
    if (s > SIZE_MAX - kHeader) return false;
    *bytes = kHeader + s;
    return true;
}

[[noreturn]] void OutOfMemory() {
    +XError("MEM_OUT_OF_MEMORY", 0);
    std::abort();  // not reached: an error with a code always raises
}

// The new pointer, or null when the heap refuses it.
void* NewPtrOrNull(int32_t size, bool clear) {
    size_t bytes = 0;
    if (!HeapBytes(size, &bytes)) return nullptr;
    void* block = ovcore::platform::AllocShouldFail(bytes) ? nullptr
                  : clear                                  ? std::calloc(1, bytes)
                                                           : std::malloc(bytes);
    if (!block) return nullptr;
    // Heap block, size word, counters, then the slot.
    void* p = static_cast<unsigned char*>(block) + kHeader;
    WriteSize(p, size);
    CountPtr(1, size);
    if (ovcore::detail::AllocsDebugged()) {
        ovcore::detail::MemMutexHeld lock;
        OvSlotAdd(p, size, 0);
    }
    return p;
}

void* NewPtr(int32_t size, bool clear) {
    void* const p = NewPtrOrNull(size, clear);
    if (!p) OutOfMemory();
    return p;
}

// ---- System figures ------------------------------------------------------------

uint32_t Clamp(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, INT32_MAX)); }

}  // namespace

// ---- Start and end -----------------------------------------------------------------

void OvMemInit() {
    if (gInitOnce.exchange(true)) return;
    if (gMemMutex.Init() == 0) gMemMutexReady.store(true, std::memory_order_release);
    OvMemRegisterDumpSection();
    // "MEM_OUT_OF_MEMORY" from the manager's first block undoes the start,
    // so that a later OvMemInit tries again.
    ovcore::ScopeExit undo([] { OvMemCleanup(); });
    OrunHandleMgr::OrunHandleMgrInit();
    undo.Release();
}

void OvMemCleanup() {
    if (!gInitOnce.load()) return;
    if (gMemMutexReady.exchange(false)) gMemMutex.Destroy();
    gInitOnce.store(false);
}

void OvMemResetForTesting() {
    OvMemCleanup();
    gLowMemThreshold.store(0, std::memory_order_relaxed);
    gLowMemMode.store(0, std::memory_order_relaxed);
    ovcore::detail::RestartHandleMgrForTesting();
    ovcore::detail::RestartAltHeapForTesting();
    ovcore::detail::RestartSlotsForTesting();
}

// ---- Pointers ----------------------------------------------------------------------

void* OvNewPtr(int32_t size) { return NewPtr(size, false); }
void* ovcore::detail::TryNewPtr(int32_t size) { return NewPtrOrNull(size, false); }
void* OvNewPtrClear(int32_t size) { return NewPtr(size, true); }

void* OvNewMaxPtr(int32_t maxSize, int32_t /*minSize*/, int32_t /*growStep*/) {
    const int32_t maxSze = maxSize;
    OV_ASSERT(maxSze > 0);
    return OvNewPtr(maxSize);
}

int32_t OvGetPtrSize(const void* p) {
    int32_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - 4, 4);
    return size;
}

void OvReallocPtr(void** pp, int32_t newSize) {
    void** ptr = pp;
    if (!OV_CHECK(ptr != NULL)) return;
    if (!*pp) {
        *pp = OvNewPtr(newSize);
        return;
    }
    void* old = *pp;
    const int32_t oldSize = OvGetPtrSize(old);
    size_t bytes = 0;
    if (!HeapBytes(newSize, &bytes)) OutOfMemory();
    void* block = ovcore::platform::AllocShouldFail(bytes) ? nullptr : std::realloc(HeapBlock(old), bytes);
    if (!block) OutOfMemory();  // the old block is still valid and unchanged
    // Heap resize, size word, the caller's variable, slots, counters.
    void* p = static_cast<unsigned char*>(block) + kHeader;
    WriteSize(p, newSize);
    *pp = p;
    if (ovcore::detail::AllocsDebugged()) {
        ovcore::detail::MemMutexHeld lock;
        OvSlotRemove(old);
        OvSlotAdd(p, newSize, 0);
    }
    CountPtr(0, newSize - oldSize);
}

void OvDisposePtr(void* p) {
    if (!p) return;
    const int32_t size = OvGetPtrSize(p);
    // Free, slot removal (only the pointer's value is compared), counters.
    std::free(HeapBlock(p));
    if (ovcore::detail::AllocsDebugged()) {
        ovcore::detail::MemMutexHeld lock;
        OvSlotRemove(p);
    }
    CountPtr(-1, -size);
}

void* OvCopyPtr(const void* p) {
    const int32_t size = OvGetPtrSize(p);
    void* copy = OvNewPtr(size);
    std::memcpy(copy, p, size_t(size));
    return copy;
}

void OvPtrToPtr(void** pp) {
    const int32_t size = OvGetPtrSize(*pp);
    void* copy = OvNewPtrClear(size);
    std::memcpy(copy, *pp, size_t(size));
    *pp = copy;
}

// ---- Object allocation -----------------------------------------------------------

void* OvAllocate(int32_t size) { return OvNewPtr(size); }
void* OvAllocateClear(int32_t size) { return OvNewPtrClear(size); }

void OvDispose(void* p) {
    if (OV_CHECK(p != NULL)) OvDisposePtr(p);
}
void* OvCopy(const void* p) { return OV_CHECK(p != NULL) ? OvCopyPtr(p) : nullptr; }
int32_t OvSize(const void* p) { return OV_CHECK(p != NULL) ? OvGetPtrSize(p) : 0; }

// ---- Block utilities ---------------------------------------------------------------

void OvSetBlock(void* dest, int32_t count, int32_t value) {
    if (count > 0) std::memset(dest, static_cast<unsigned char>(value & 0xFF), size_t(count));
}

void OvClearBlock(void* dest, int32_t count) { OvSetBlock(dest, count, 0); }

void OvInplace32bitReordering(void* words, int32_t count) {
    auto* b = static_cast<unsigned char*>(words);
    for (int32_t i = 0; i < count; ++i, b += 4) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    }
}

void OvInplace16bitReordering(void* halfwords, int32_t count) {
    auto* b = static_cast<unsigned char*>(halfwords);
    for (int32_t i = 0; i < count; ++i, b += 2) std::swap(b[0], b[1]);
}

// ---- The memory mutex and the handle counters ---------------------------------------

// Unchecked (as OvMemUnlock): before OvMemInit makes the mutex, nothing is taken.
void OvMemLock() OV_NO_THREAD_SAFETY_ANALYSIS {
    if (gMemMutexReady.load(std::memory_order_acquire)) gMemMutex.Lock();
}

void OvMemUnlock() OV_NO_THREAD_SAFETY_ANALYSIS {
    if (gMemMutexReady.load(std::memory_order_acquire)) gMemMutex.Unlock();
}

void OvMemCountHandles(int32_t deltaCount, int32_t deltaBytes) {
    ovcore::detail::CountHandles(deltaCount, deltaBytes);
}

int32_t OvGetNumHdls() { return gHdlCount.load(std::memory_order_relaxed); }
int32_t OvGetHdlBytes() { return gHdlBytes.load(std::memory_order_relaxed); }
int32_t OvGetNumPtrs() { return PtrCountOf(ReadPtrCounters()); }
int32_t OvGetPtrBytes() { return PtrBytesOf(ReadPtrCounters()); }

// ---- System memory queries ---------------------------------------------------------

void OvMemGetSystemStatus(OvMemSystemStatus* status) {
    ovcore::platform::SystemMemoryFigures f;
    ovcore::platform::ReadSystemMemory(&f);
    const uint64_t total = f.totalPhys;
    const uint64_t avail = std::min(f.availPhys, total);
    status->memoryLoad = total ? static_cast<uint32_t>((total - avail) * 100 / total) : 0;
    status->totalPhys = Clamp(total);
    status->availPhys = Clamp(avail);
    status->totalPageFile = Clamp(f.commitLimit);
    status->availPageFile = Clamp(f.commitLimit > f.committed ? f.commitLimit - f.committed : 0);
    status->totalVirtual = Clamp(f.addressSpaceLimit);
    status->availVirtual =
        Clamp(f.addressSpaceLimit > f.processVirtual ? f.addressSpaceLimit - f.processVirtual : 0);
    status->workingSetKnown = f.residentKnown;
    status->minWorkingSet = Clamp(f.processResident);
    status->maxWorkingSet = Clamp(f.residentLimit);
}

int32_t OvFreeMem() {
    OvMemSystemStatus s{};
    OvMemGetSystemStatus(&s);
    return static_cast<int32_t>(s.availVirtual);
}

int32_t OvMaxBlock() { return OvFreeMem(); }

int32_t OvFreeMemPhysical() {
    OvMemSystemStatus s{};
    OvMemGetSystemStatus(&s);
    return static_cast<int32_t>(s.availPhys);
}

int32_t OvGetHeapSize() {
    OvMemSystemStatus s{};
    OvMemGetSystemStatus(&s);
    return static_cast<int32_t>(s.totalVirtual);
}

// ---- Counters and statistics -----------------------------------------------------------

void OvMemClearTotals() {
    ClearPtrCounters();
    ovcore::detail::MemMutexHeld lock;
    gHdlBytes.store(0, std::memory_order_relaxed);
    gHdlCount.store(0, std::memory_order_relaxed);
    OvSlotsDebugInit();
}

void OvMemPrintCounterLines(PrintfRtn printf) {
    ovcore::CallHost(printf, "numPtrs:      %05ld\n", static_cast<long>(OvGetNumPtrs()));
    ovcore::CallHost(printf, "numHdls:      %05ld\n", static_cast<long>(OvGetNumHdls()));
    const int32_t ptrBytes = OvGetPtrBytes();
    const int32_t hdlBytes = OvGetHdlBytes();
    // The hexadecimal form shows the 32-bit word, as the original's did.
    ovcore::CallHost(printf, "totalPtr:     0x%08lx (%ld)\n",
                     static_cast<unsigned long>(static_cast<uint32_t>(ptrBytes)),
                     static_cast<long>(ptrBytes));
    ovcore::CallHost(printf, "totalHdl:     0x%08lx (%ld)\n",
                     static_cast<unsigned long>(static_cast<uint32_t>(hdlBytes)),
                     static_cast<long>(hdlBytes));
}

void OvMemDumpSection(PrintfRtn printf) {
    ovcore::CallHost(printf, "\n");
    OvMemPrintCounterLines(printf);
    if (DebugLocks() || ovcore::detail::AllocsDebugged()) {
        ovcore::CallHost(printf, "\n");
        OvSlotsPrintCounts(printf);
    }
}

void OvMemPrintStats() {
    dprintf("\n...OvMemStats...");
    OvMemDumpSection(dprintf);
    OvMemSystemStatus s{};
    OvMemGetSystemStatus(&s);
    auto ul = [](uint32_t v) { return static_cast<unsigned long>(v); };
    dprintf("\n\n--- Win32 Virtual Memory Stats ---");
    dprintf("\nMemory Load : %lu", ul(s.memoryLoad));
    dprintf("\nTotal Physical Mem : %lu", ul(s.totalPhys));
    dprintf("\nAvailable Physical Mem : %lu", ul(s.availPhys));
    dprintf("\nTotal Page File : %lu", ul(s.totalPageFile));
    dprintf("\nAvailable Page File : %lu", ul(s.availPageFile));
    dprintf("\nTotal Virtual Address Space : %lu", ul(s.totalVirtual));
    dprintf("\nAvailable Virtual Address Space : %lu", ul(s.availVirtual));
    if (s.workingSetKnown) {
        dprintf("\nProcess Minimum Working Set Size : %lu", ul(s.minWorkingSet));
        dprintf("\nProcess Maximum Working Set Size : %lu", ul(s.maxWorkingSet));
    } else {
        dprintf("\n Error Occured getting process working set size");
    }
    dprintf("\n--- -------------------------- ---");
}

// ---- Low-memory settings -------------------------------------------------------------------

void RegLowMemThreshold(int32_t bytes) {
    ovcore::detail::MemMutexHeld lock;
    if (bytes > gLowMemThreshold.load(std::memory_order_relaxed))
        gLowMemThreshold.store(bytes, std::memory_order_relaxed);
}

int32_t GetLowMemThreshold() { return gLowMemThreshold.load(std::memory_order_relaxed); }

lowMemMode_t SwapLowMemMode(lowMemMode_t mode) {
    ovcore::detail::MemMutexHeld lock;
    return static_cast<lowMemMode_t>(gLowMemMode.exchange(mode, std::memory_order_relaxed));
}

Boolean IsMemoryBelowThresh() { return false; }

// ---- Macintosh memory-manager calls that do nothing here ---------------------------------

void OvPurgeMem(int32_t) {}
void OvCompactMem() {}
void OvMemSetMoreMasterIncr(int32_t) {}
void OvMemSetPayload(int32_t) {}
void OvMemMoreMasters(int32_t) {}
void OvMemSetGrowMemProc(OvGrowMemProc) {}
void OvMemSLDisable() {}
void OvMemSLEnable() {}
Boolean OvMemReset() { return false; }
Boolean IsPayloadDropped() { return false; }
