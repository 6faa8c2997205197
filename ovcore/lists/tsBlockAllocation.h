// tsBlockAllocation and tsBlockAllocNode: the slot storage of the template
// arrays. A block is one allocation of equal-sized slots (zero-filled when
// made) with an in-use flag per slot and a roving start for the next-fit
// search of a free slot; a node owns one block and links it into a doubly
// linked chain of blocks of one slot size and count, which grows by whole
// blocks at its end and gives back empty blocks at its end. Blocks hand out
// raw slot memory and never construct or destroy anything in it; a slot's
// address does not change while it is in use.
//
// Both allocations of a block come from the C++ runtime's operator new
// (nothrow), not from the memory layer. Errors:
//   "CORE_INVALID_VALUE" ("str className", "str methodName", "str valName",
//       "long val")  a slot size of 0, a slot count below 1
//   "CORE_PTR_IS_NULL" ("str className", "str methodName", "str pointerName")
//   "CORE_CONSISTENCY_CHECK_FAILURE" ("str className", "str methodName",
//       "long idNum" 0)  a block destroyed with slots in use (after its
//       storage is released)
//   "TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE"
//   "MEM_OUT_OF_MEMORY"  also for slot size x count beyond the address space
// Destructors raise (noexcept(false)), except while another error unwinds:
// then what they would raise goes to the raise log.
#pragma once

#include <cstdint>
#include <exception>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {
/// Runs clean-up steps that must all run however each ends: keeps the first
/// error, logs later ones. Finish raises the kept error, unless another error
/// is already unwinding (raising then would end the process): then it logs it.
class FirstError {
public:
    template <class Work>
    void Run(Work&& work) {
        if (first_.GetCode()) {
            RunSuppressed(work);  // only the first error is raised
            return;
        }
        RunGuarded(work, first_);
    }
    void Finish() const {
        if (!first_.GetCode()) return;
        if (std::uncaught_exceptions() == 0) xraisexerror(first_);
        xraiseLog("[%x] xsuppressed ", first_);  // another error is already on its way
    }

private:
    XError first_;
};
}  // namespace ovcore::detail

OVCORE_API_BEGIN

/// One slot's record: its storage and whether it is handed out.
struct SlotInfo {
    void* iMemoryAddress = nullptr;
    unsigned char iInUse = 0;
};

class tsBlockAllocation {
public:
    static constexpr int32_t kNoEmptySlots = -1;

    /// A block of numSlots slots of slotSize bytes, all free and zeroed.
    /// Raises "CORE_INVALID_VALUE" (slotSize 0 or numSlots < 1) and
    /// "MEM_OUT_OF_MEMORY"; nothing is left allocated on failure.
    tsBlockAllocation(uint32_t slotSize, int32_t numSlots);
    tsBlockAllocation(const tsBlockAllocation&) = delete;
    tsBlockAllocation& operator=(const tsBlockAllocation&) = delete;
    /// FreeResources: raises "CORE_CONSISTENCY_CHECK_FAILURE" when a slot is
    /// still in use (the storage is released first; only logged while
    /// another error unwinds).
    virtual ~tsBlockAllocation() noexcept(false);  // NOLINT(bugprone-exception-escape)

    /// A free slot, marked in use, its index written through index_rtn; null
    /// and -1 when every slot is in use (next-fit from the roving start).
    /// Raises "CORE_PTR_IS_NULL" for a null index_rtn before anything else.
    void* GetPointerAndIndexToEmptySlotAndMarkUsed(int32_t* index_rtn);
    /// Clears the in-use flag; the bytes and the roving start stay. Raises
    /// "TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE".
    void SetSlotEmpty(int32_t slotIndex);
    /// The flag. Raises "TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE".
    unsigned char IsSlotInUse(int32_t slotIndex) const;
    unsigned char HasEmptySlots() const;
    unsigned char IsEmpty() const;
    int32_t GetNumSlots() const { return iNumSlots; }
    /// Slots in use, counted over the flags.
    int32_t GetNumItems() const;
    uint32_t GetStorageSize() const { return static_cast<uint32_t>(iNumSlots) * iSlotSize; }
    int32_t GetLastEmptySlotIndex() const { return iLastEmptySlotIndex; }
    /// The dump, one dprintf per line.
    void Print() const;

private:
    void VerifySlotIndex(int32_t slotIndex) const;
    void AllocDynamicResources(int32_t numSlots);
    void FreeResources();

    unsigned char* iRawMemory = nullptr;
    SlotInfo* iSlots = nullptr;
    uint32_t iSlotSize = 0;
    int32_t iNumSlots = 0;
    int32_t iLastEmptySlotIndex = 0;
};

class tsBlockAllocNode {
public:
    /// A node owning a new block of numSlots slots of objSize bytes. Raises
    /// as tsBlockAllocation; nothing is left allocated on failure.
    tsBlockAllocNode(uint32_t objSize, int32_t numSlots);
    tsBlockAllocNode(const tsBlockAllocNode&) = delete;
    /// Copies the five fields as they are (both nodes name the same block).
    tsBlockAllocNode& operator=(const tsBlockAllocNode&) = default;
    /// Deletes every node after this one (the last first, in a loop: a chain
    /// of any length), then its block; raises the first error of those after
    /// all are gone (later ones, and any while another error unwinds, go to
    /// the raise log). Does not unlink itself from its predecessor.
    ~tsBlockAllocNode() noexcept(false);  // NOLINT(bugprone-exception-escape)

    tsBlockAllocNode* GetPrevNode() const { return iPrevNode; }
    tsBlockAllocNode* GetNextNode() const { return iNextNode; }
    tsBlockAllocation* GetBlockAlloc() const { return iDataBlock; }
    /// Adds one node of the same shape at the end of the chain. Raises as
    /// the constructor (the chain unchanged).
    void AppendNewNode();
    /// Sums over the whole chain, whichever node is asked.
    int32_t CountTotalNumSlots() const;
    uint32_t CountTotalStorageSize() const;
    /// Deletes empty blocks from the end of the chain; never the first node.
    /// Raises what a node's destruction raises.
    void DeleteEmptyTrailingNodes();
    /// The node's dump (not its block's), one dprintf per line.
    void Print() const;

private:
    const tsBlockAllocNode* First() const;

    tsBlockAllocation* iDataBlock = nullptr;
    tsBlockAllocNode* iPrevNode = nullptr;
    tsBlockAllocNode* iNextNode = nullptr;
    uint32_t iObjSize = 0;
    int32_t iNumSlots = 0;
};

OVCORE_API_END
