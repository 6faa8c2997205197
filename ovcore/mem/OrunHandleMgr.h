// The library's own relocatable handles, for the threads that may not use the
// toolbox runtime's handles. A handle of this kind is the address of a slot in
// an OrunMasterPointerBlock; the slot (pointer-sized) holds the address of the
// data, a pointer of OvNewPtr's family, or null for an empty handle.
//
// Blocks of 40,960 slots are made with operator new (they do not count as
// pointers) and never given back while the process runs; a new block is made
// whenever every slot of every block is in use. Each block keeps a record of
// which of its slots are in use, so a handle released twice is caught even
// when its slot is the last one of the free list, and an address that is not
// on a slot boundary is no handle at all.
//
// OrunHandleMgr is a class of static members only; its mutex (recursive)
// guards the list of blocks, the blocks and the statistics. Since blocks are
// only ever added, and each is linked only once whole, asking whether an
// address is a slot, or a slot in use, walks the list without the mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

namespace ovcore::detail {
struct HandleMgrRestart;
}  // namespace ovcore::detail

class OrunMasterPointerBlock {
public:
    static constexpr int32_t kSlotCount = 40960;

    /// Links the block between previous and next (either may be null) and
    /// puts every slot on the free list in address order. Raises nothing.
    OrunMasterPointerBlock(OrunMasterPointerBlock* previous, OrunMasterPointerBlock* next);
    /// Unlinks the block from its neighbours.
    virtual ~OrunMasterPointerBlock();
    OrunMasterPointerBlock(const OrunMasterPointerBlock&) = delete;
    OrunMasterPointerBlock& operator=(const OrunMasterPointerBlock&) = delete;

    /// Takes the first free slot and stores dataPointer in it; answers the
    /// slot's address, or null when the block is full. Raises
    /// "OrunMasterPointerBlock::CreateHandle (consistency check failed)" (no
    /// parameters, nothing changed) when the free list is damaged.
    Handle CreateHandle(void* dataPointer);
    /// Gives slot h (a slot of this block) back and answers the data pointer
    /// it held. The slot goes to the head of the free list, or, while unique
    /// handles are forced, is set to null and kept off it. Raises
    /// "OrunMasterPointerBlock::Contains (can't delete a free handle)" (no
    /// parameters, nothing changed) when the slot is not in use.
    void* DeleteHandle(Handle h);

    /// True when h is the address of one of this block's slots.
    bool Contains(const void* h) const;
    /// True when h is a slot of this block that is in use.
    bool InUse(const void* h) const;

    /// The neighbours in the manager's list (null at either end).
    OrunMasterPointerBlock* Next() const { return next.load(std::memory_order_acquire); }
    OrunMasterPointerBlock* Previous() const { return previous; }
    /// The first free slot, or null when every slot is in use.
    Handle FreeHead() const { return freeHead; }
    /// Slot i's address.
    Handle Slot(int32_t i) { return &slots[i]; }

private:
    friend class OrunHandleMgr;
    // CreateHandle and DeleteHandle without the raise, for the manager, which
    // raises once its mutex is given back: each answers the code of the error
    // it would raise, or null.
    const char* TryCreate(void* dataPointer, Handle* slot);
    const char* TryDelete(Handle h, void** data);

    bool InBlock(const void* p) const;
    size_t IndexOf(const void* slot) const;
    bool Bit(size_t index) const;
    void SetBit(size_t index, bool on);

    std::atomic<OrunMasterPointerBlock*> next{nullptr};  // read without the mutex
    OrunMasterPointerBlock* previous = nullptr;
    // A slot is a master pointer, read by the handle's users as a char*; a
    // free one holds the address of the next free slot instead.
    Handle freeHead = nullptr;
    char* slots[kSlotCount];
    // Which slots are in use, a bit each: changed inside the mutex (a read and
    // a write), read without it.
    static constexpr int32_t kWordCount = kSlotCount / 64;
    static_assert(kSlotCount % 64 == 0);
    std::atomic<uint64_t> inUse[kWordCount];
};

class OrunHandleMgr {
public:
    /// The five statistics, in their order; never reset.
    struct Statistics {
        int64_t NumMasterBlocks;
        int64_t NumErrors;
        int64_t NumTotalHandles;
        int64_t NumCurrentHandles;
        int64_t MaxCurrentHandles;
    };

    /// Nobody makes or destroys one: each calls the fatal path with
    /// "Cannot create an instance of OrunHandleMgr." or "There should be no
    /// OrunHandleMgr to destruct.".
    OrunHandleMgr();
    virtual ~OrunHandleMgr();
    OrunHandleMgr(const OrunHandleMgr&) = delete;
    OrunHandleMgr& operator=(const OrunHandleMgr&) = delete;

    /// Once: makes the mutex and the first block (NumMasterBlocks 1). Raises
    /// "MEM_OUT_OF_MEMORY" when the block is refused; the manager then stays
    /// uninitialised and a later call tries again.
    static void OrunHandleMgrInit();
    /// Asserts "cInitialized"; answers whether the manager is initialised.
    static bool CheckInit();

    /// A new handle whose slot holds dataPointer (null allowed). Makes a
    /// block after the last one when every slot is in use; a block that
    /// cannot be made is the failed assertion "currentBlock != NULL" and then
    /// raises "MEM_OUT_OF_MEMORY". Errors count in NumErrors and are raised
    /// again unchanged. Null (nothing done) before OrunHandleMgrInit, after
    /// the failed assertion "cInitialized".
    static Handle CreateHandle(void* dataPointer);
    /// Releases handle h and answers the data pointer its slot held; the
    /// caller disposes of the data. Raises "OrunHandleMgr::DeleteHandle (not
    /// an Orun handle)" or the block's error, counted in NumErrors, with
    /// nothing changed.
    static void* DeleteHandle(Handle h);
    /// True when h is a slot of one of the blocks (in use or free); h is
    /// never read. Asserts "cInitialized" (false then); raises nothing.
    static bool IsOrunHandle(const void* h);
    /// True when h is a slot of one of the blocks and in use; as above (the
    /// answer for a slot another thread takes or gives back at that moment is
    /// the one before or after).
    static bool IsLiveHandle(const void* h);
    /// The block h is a slot of, or null. Asserts "cInitialized"; raises nothing.
    static OrunMasterPointerBlock* GetMasterBlock(const void* h);
    /// The head of the list of blocks (null before start-up).
    static OrunMasterPointerBlock* FirstBlock();

    /// While on, a released slot is set to null and never handed out again
    /// (for finding stale handles); off at load.
    static Boolean GetForceUniqueHandles();
    static void SetForceUniqueHandles(Boolean flag);

    /// A copy of the statistics, taken under the mutex.
    static Statistics GetStatistics();
    /// Prints "OrunHandleMgr statistics:\n" and one line per counter, each a
    /// whole number right-aligned in 15 columns, through printf.
    static void DumpStatistics(PrintfRtn printf);

    /// Start-up hook kept for hosts; does nothing.
    static void InitOrunSafeStack();

private:
    friend class OrunMasterPointerBlock;
    friend struct ovcore::detail::HandleMgrRestart;  // the manager as at load, for the tests

    static OrunMasterPointerBlock* MakeBlock(OrunMasterPointerBlock* previous);

    static constinit inline std::atomic<unsigned char> cInitialized{0};
    static constinit inline OrunMasterPointerBlock* cFirstBlock = nullptr;
    static constinit inline std::atomic<unsigned char> cDbgForceUniqueHandles{0};
    static constinit inline Statistics cDebugStats{};
};

OVCORE_API_END
