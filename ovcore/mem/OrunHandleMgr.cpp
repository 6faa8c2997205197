#include "ovcore/mem/OrunHandleMgr.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/mem/AltMemLock.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

// ---- OrunMasterPointerBlock -------------------------------------------------

OrunMasterPointerBlock::OrunMasterPointerBlock(OrunMasterPointerBlock* prev,
                                               OrunMasterPointerBlock* nextBlock)
    : next(nextBlock), previous(prev) {
    for (std::atomic<uint64_t>& word : inUse) word.store(0, std::memory_order_relaxed);
    // A free slot holds the address of the next free slot.
    for (int32_t i = 0; i < kSlotCount - 1; ++i) slots[i] = reinterpret_cast<char*>(&slots[i + 1]);
    slots[kSlotCount - 1] = nullptr;
    freeHead = &slots[0];
    // Free slots are poisoned for AddressSanitizer: a handle used after its
    // release is reported. The links are read and written unchecked.
    ovcore::detail::PoisonRegion(slots, sizeof slots);
    // Linked last, whole: readers walk the list without the mutex.
    if (nextBlock) nextBlock->previous = this;
    if (previous) previous->next.store(this, std::memory_order_release);
}

OrunMasterPointerBlock::~OrunMasterPointerBlock() {
    ovcore::detail::UnpoisonRegion(slots, sizeof slots);
    OrunMasterPointerBlock* const after = Next();
    if (previous) previous->next.store(after, std::memory_order_release);
    if (after) after->previous = previous;
}

bool OrunMasterPointerBlock::InBlock(const void* p) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= reinterpret_cast<uintptr_t>(&slots[0]) &&
           at <= reinterpret_cast<uintptr_t>(&slots[kSlotCount - 1]);
}

bool OrunMasterPointerBlock::Contains(const void* h) const {
    // An address inside a slot is not a handle: slots are whole master pointers.
    return InBlock(h) &&
           (reinterpret_cast<uintptr_t>(h) - reinterpret_cast<uintptr_t>(&slots[0])) % sizeof(char*) == 0;
}

size_t OrunMasterPointerBlock::IndexOf(const void* slot) const {
    return (reinterpret_cast<uintptr_t>(slot) - reinterpret_cast<uintptr_t>(&slots[0])) / sizeof(char*);
}

bool OrunMasterPointerBlock::Bit(size_t index) const {
    return (inUse[index / 64].load(std::memory_order_acquire) >> (index % 64)) & 1;
}

// Inside the mutex: no other thread writes the word at the same time.
void OrunMasterPointerBlock::SetBit(size_t index, bool on) {
    std::atomic<uint64_t>& word = inUse[index / 64];
    const uint64_t bit = uint64_t(1) << (index % 64);
    const uint64_t old = word.load(std::memory_order_relaxed);
    word.store(on ? old | bit : old & ~bit, std::memory_order_release);
}

bool OrunMasterPointerBlock::InUse(const void* h) const { return Contains(h) && Bit(IndexOf(h)); }

namespace {
constexpr const char* kBlockDamaged = "OrunMasterPointerBlock::CreateHandle (consistency check failed)";
constexpr const char* kSlotFree = "OrunMasterPointerBlock::Contains (can't delete a free handle)";
constexpr const char* kNotOrunHandle = "OrunHandleMgr::DeleteHandle (not an Orun handle)";
constexpr const char* kNoMemory = "MEM_OUT_OF_MEMORY";
}  // namespace

const char* OrunMasterPointerBlock::TryCreate(void* dataPointer, Handle* slotOut) {
    *slotOut = nullptr;
    if (!freeHead) return nullptr;
    char* link = ovcore::detail::LoadUncheckedPtr(freeHead);
    // Beyond the range checks: a slot in use or a link back to the head
    // would hand one slot out twice.
    const bool linkBad =
        link && (!Contains(link) || InUse(link) || link == reinterpret_cast<char*>(freeHead));
    if (!Contains(freeHead) || Bit(IndexOf(freeHead)) || linkBad) return kBlockDamaged;
    char** slot = freeHead;
    freeHead = reinterpret_cast<char**>(link);
    ovcore::detail::UnpoisonRegion(slot, sizeof *slot);
    *slot = static_cast<char*>(dataPointer);
    SetBit(IndexOf(slot), true);
    *slotOut = slot;
    return nullptr;
}

Handle OrunMasterPointerBlock::CreateHandle(void* dataPointer) {
    Handle slot = nullptr;
    if (const char* code = TryCreate(dataPointer, &slot)) +XError(code, 0);
    return slot;
}

const char* OrunMasterPointerBlock::TryDelete(Handle h, void** dataOut) {
    // The in-use record, not the slot's value, tells a free slot: the last
    // free slot holds null, just like an empty handle.
    if (!InUse(h)) return kSlotFree;
    *dataOut = *h;
    SetBit(IndexOf(h), false);
    if (OrunHandleMgr::cDbgForceUniqueHandles.load()) {
        *h = nullptr;  // off the free list for good: the address is never handed out again
    } else {
        *h = reinterpret_cast<char*>(freeHead);
        freeHead = h;
    }
    ovcore::detail::PoisonRegion(h, sizeof *h);
    return nullptr;
}

void* OrunMasterPointerBlock::DeleteHandle(Handle h) {
    void* data = nullptr;
    if (const char* code = TryDelete(h, &data)) +XError(code, 0);
    return data;
}

// ---- OrunHandleMgr ----------------------------------------------------------

namespace {

OrunMasterPointerBlock* FindBlock(OrunMasterPointerBlock* first, const void* h) {
    for (OrunMasterPointerBlock* b = first; b; b = b->Next()) {
        if (b->Contains(h)) return b;
    }
    return nullptr;
}

// The manager's mutex: recursive, behind the memory layer's biased fast path
// (a thread that makes and disposes of handles alone takes no locked
// instruction). Made once by OrunHandleMgrInit and never closed.
constinit HeapLock gHandleMgrLock(kHandleMgrLockSlot);

// Blocks are only ever added, each linked once whole (Next() acquires it),
// so the walk needs no mutex.
OrunMasterPointerBlock* FindBlockUnlocked(const void* h) { return FindBlock(OrunHandleMgr::FirstBlock(), h); }

}  // namespace

#define MGR_TENURE HeapLock::Held tenure(gHandleMgrLock)

OrunHandleMgr::OrunHandleMgr() { OV_FATAL("Cannot create an instance of OrunHandleMgr."); }

OrunHandleMgr::~OrunHandleMgr() { OV_FATAL("There should be no OrunHandleMgr to destruct."); }

OrunMasterPointerBlock* OrunHandleMgr::MakeBlock(OrunMasterPointerBlock* previous) {
    if (ovcore::platform::AllocShouldFail(sizeof(OrunMasterPointerBlock))) return nullptr;
    return new (std::nothrow) OrunMasterPointerBlock(previous, previous ? previous->Next() : nullptr);
}

void OrunHandleMgr::OrunHandleMgrInit() {
    uint32_t lockError = 0;
    bool noBlock = false;
    {
        // Two threads starting the memory layer at once must not make two mutexes.
        static ovcore::detail::Mutex startGuard;
        ovcore::detail::MutexHeld start(startGuard);
        if (cInitialized.load()) return;
        static bool lockMade = false;  // one lock for the process, however often a start fails
        if (!lockMade) {
            lockError = gHandleMgrLock.Init();
            lockMade = lockError == 0;
        }
        OrunMasterPointerBlock* const first = lockMade ? MakeBlock(nullptr) : nullptr;
        noBlock = lockMade && !first;
        if (first) {
            cFirstBlock = first;
            cDebugStats.NumMasterBlocks += 1;
            cInitialized.store(1);
        }
    }
    // Raised once the start guard is given back.
    if (lockError != 0) +XError("OvMutex constructor cannot create mutex", "int err", lockError, 0);
    if (noBlock) +XError(kNoMemory, 0);
}

bool OrunHandleMgr::CheckInit() { return OV_CHECK(cInitialized); }

// The manager's errors are decided inside its mutex and raised after it is
// given back: a raise calls the host's raise log, which may wait for a thread
// that makes handles.
Handle OrunHandleMgr::CreateHandle(void* dataPointer) {
    if (!CheckInit()) return nullptr;
    Handle h = nullptr;
    const char* failure = nullptr;
    bool noBlock = false;
    {
        MGR_TENURE;
        OrunMasterPointerBlock* last = nullptr;
        for (OrunMasterPointerBlock* b = cFirstBlock; b && !h && !failure; b = b->Next()) {
            failure = b->TryCreate(dataPointer, &h);
            last = b;
        }
        if (!h && !failure) {
            if (OrunMasterPointerBlock* const added = MakeBlock(last)) {
                cDebugStats.NumMasterBlocks += 1;
                failure = added->TryCreate(dataPointer, &h);
            } else {
                noBlock = true;
                failure = kNoMemory;
            }
        }
        Statistics& s = cDebugStats;
        if (failure) {
            s.NumErrors += 1;
        } else {
            s.NumTotalHandles += 1;
            s.NumCurrentHandles += 1;
            if (s.NumCurrentHandles > s.MaxCurrentHandles) s.MaxCurrentHandles = s.NumCurrentHandles;
        }
    }
    if (noBlock) OV_ASSERT_FAILED("currentBlock != NULL");
    if (failure) +XError(failure, 0);
    return h;
}

void* OrunHandleMgr::DeleteHandle(Handle h) {
    if (!CheckInit()) return nullptr;
    void* data = nullptr;
    const char* failure = nullptr;
    {
        MGR_TENURE;
        OrunMasterPointerBlock* block = FindBlock(cFirstBlock, h);
        failure = block ? block->TryDelete(h, &data) : kNotOrunHandle;
        if (failure)
            cDebugStats.NumErrors += 1;
        else
            cDebugStats.NumCurrentHandles -= 1;
    }
    if (failure) +XError(failure, 0);
    return data;
}

bool OrunHandleMgr::IsOrunHandle(const void* h) {
    if (!CheckInit()) return false;
    return FindBlockUnlocked(h) != nullptr;
}

// Without the mutex: the in-use words are atomic, and the caller's own handle
// does not change while it asks.
bool OrunHandleMgr::IsLiveHandle(const void* h) {
    if (!CheckInit()) return false;
    const OrunMasterPointerBlock* block = FindBlockUnlocked(h);
    return block && block->InUse(h);
}

OrunMasterPointerBlock* OrunHandleMgr::GetMasterBlock(const void* h) {
    if (!CheckInit()) return nullptr;
    MGR_TENURE;
    return FindBlock(cFirstBlock, h);
}

OrunMasterPointerBlock* OrunHandleMgr::FirstBlock() { return cFirstBlock; }

Boolean OrunHandleMgr::GetForceUniqueHandles() { return cDbgForceUniqueHandles.load(); }

void OrunHandleMgr::SetForceUniqueHandles(Boolean flag) { cDbgForceUniqueHandles.store(flag); }

OrunHandleMgr::Statistics OrunHandleMgr::GetStatistics() {
    if (!CheckInit()) return cDebugStats;
    MGR_TENURE;
    return cDebugStats;
}

void OrunHandleMgr::DumpStatistics(PrintfRtn printf) {
    const Statistics s = GetStatistics();
    constexpr int kWidth = 15;
    ovcore::CallHost(printf, "OrunHandleMgr statistics:\n");
    ovcore::CallHost(printf, "\tNumMasterBlocks\t\t= %*.0f\n", kWidth, double(s.NumMasterBlocks));
    ovcore::CallHost(printf, "\tNumErrors\t\t\t= %*.0f\n", kWidth, double(s.NumErrors));
    ovcore::CallHost(printf, "\tNumTotalHandles\t\t= %*.0f\n", kWidth, double(s.NumTotalHandles));
    ovcore::CallHost(printf, "\tNumCurrentHandles\t= %*.0f\n", kWidth, double(s.NumCurrentHandles));
    ovcore::CallHost(printf, "\tMaxCurrentHandles\t= %*.0f\n", kWidth, double(s.MaxCurrentHandles));
}

void OrunHandleMgr::InitOrunSafeStack() {}

// Blocks are never given back while a host runs; only the tests' restart
// does, so that each test starts with the blocks of a fresh process.
struct ovcore::detail::HandleMgrRestart {
    static void Run() {
        if (!OrunHandleMgr::cInitialized.load()) return;
        MGR_TENURE;
        for (OrunMasterPointerBlock* b = OrunHandleMgr::cFirstBlock; b;) {
            OrunMasterPointerBlock* const next = b->Next();
            delete b;
            b = next;
        }
        OrunHandleMgr::cFirstBlock = nullptr;
        OrunHandleMgr::cDebugStats = {};
        OrunHandleMgr::cDbgForceUniqueHandles.store(0);
        OrunHandleMgr::cInitialized.store(0);
    }
};

void ovcore::detail::RestartHandleMgrForTesting() { HandleMgrRestart::Run(); }
