// Blocks of slots and their chains, under the template arrays.
#include "ovcore/lists/tsBlockAllocation.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {

// Hands out equal-sized slots of raw memory from blocks, and strings such blocks into a doubly
// linked chain that grows at its end and loses empty blocks there. A block pairs one raw
// allocation with a table giving each slot's address and in-use flag; taking a slot sets the flag,
// and giving it back by index clears it. No object is constructed or destroyed in the slots here;
// that is left to the callers. Every slot must be given back before its block goes, or freeing the
// block raises. Each node owns its block and the nodes behind it.
void RaiseOutOfMemory() { +XError("MEM_OUT_OF_MEMORY", 0); }

void RaiseInvalid(const char* cls, const char* method, const char* name, int32_t val) {
    +XError("CORE_INVALID_VALUE", "str className", cls, "str methodName", method, "str valName", name,
            "long val", val, 0);
}

}  // namespace

// ---- tsBlockAllocation

tsBlockAllocation::tsBlockAllocation(uint32_t slotSize, int32_t numSlots) : iSlotSize(slotSize) {
    // A size of 0 would pass the overflow test in AllocDynamicResources (0 / n is 0) and give
    // every slot the same address.
    if (slotSize == 0) RaiseInvalid("tsBlockAllocation", "tsBlockAllocation", "slotSize", 0);
    AllocDynamicResources(numSlots);
}

// The destructors raise by design (a block destroyed with slots in use).
// NOLINTNEXTLINE(bugprone-exception-escape)
tsBlockAllocation::~tsBlockAllocation() noexcept(false) {
    ovcore::detail::FirstError failure;
    failure.Run([&] { FreeResources(); });
    failure.Finish();
}

// A count below 1 has to stop at the first test, because the code after it divides by numSlots and
// casts it to an unsigned type.
void tsBlockAllocation::AllocDynamicResources(int32_t numSlots) {
    if (numSlots < 1) RaiseInvalid("tsBlockAllocation<T>", "AllocDynamicResources", "iNumSlots", iNumSlots);
    // Slot size x count in size_t, checked: a product that wraps would give
    // a short block.
    const size_t bytes = size_t{iSlotSize} * static_cast<size_t>(numSlots);
    // The block is also capped at INT32_MAX bytes: 200,000,000 slots of 16 bytes need
    // 3,200,000,000 and raise before anything is allocated.
    if (bytes / static_cast<size_t>(numSlots) != iSlotSize || bytes > std::numeric_limits<int32_t>::max())
        RaiseOutOfMemory();
    OvCatchGuard(
        [&] {
            iRawMemory = static_cast<unsigned char*>(::operator new(bytes, std::nothrow));
            if (!iRawMemory) RaiseOutOfMemory();
            iSlots = new (std::nothrow) SlotInfo[static_cast<size_t>(numSlots)];
            if (!iSlots) RaiseOutOfMemory();
            std::memset(iRawMemory, 0, bytes);
            // Set only once both allocations exist, since loops over the table run up to this
            // count.
            iNumSlots = numSlots;
            for (int32_t i = 0; i < numSlots; ++i)
                iSlots[i].iMemoryAddress = iRawMemory + size_t(i) * iSlotSize;
        },
        [&] { FreeResources(); });
}

// The flags are read before the table is deleted, and the error is raised last, when both pointers
// are already null. The memory is therefore gone even when this raises, and a second call finds
// nothing to free or report.
void tsBlockAllocation::FreeResources() {
    ::operator delete(iRawMemory);
    iRawMemory = nullptr;
    bool inUse = false;
    for (int32_t i = 0; iSlots && i < iNumSlots && !inUse; ++i) inUse = iSlots[i].iInUse != 0;
    delete[] iSlots;
    iSlots = nullptr;
    if (inUse)
        +XError("CORE_CONSISTENCY_CHECK_FAILURE", "str className", "tsBlockAllocation", "str methodName",
                "FreeResources", "long idNum", 0, 0);
}

// Searches circularly from the slot handed out last: with 4 slots and a start of 2 the order is 2,
// 3, 0, 1. A full block is no error: it answers null and leaves kNoEmptySlots in *index_rtn.
void* tsBlockAllocation::GetPointerAndIndexToEmptySlotAndMarkUsed(int32_t* index_rtn) {
    if (!index_rtn)
        +XError("CORE_PTR_IS_NULL", "str className", "tsBlockAllocation", "str methodName",
                "GetPointerAndIndexToEmptySlot", "str pointerName", "index_rtn", 0);
    *index_rtn = kNoEmptySlots;
    const int32_t start = iLastEmptySlotIndex;
    for (int32_t probe = 0; probe < iNumSlots; ++probe) {
        const int32_t s = (start + probe) % iNumSlots;
        if (iSlots[s].iInUse) continue;
        iLastEmptySlotIndex = s;
        iSlots[s].iInUse = 1;
        *index_rtn = s;
        return iSlots[s].iMemoryAddress;
    }
    iLastEmptySlotIndex = start;
    return nullptr;
}

void tsBlockAllocation::VerifySlotIndex(int32_t slotIndex) const {
    if (slotIndex < 0 || slotIndex >= iNumSlots) +XError("TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE", 0);
}

// Only the flag changes. The bytes stay as they are, so a reused slot holds its old contents;
// zeroing happens once, when the block is allocated.
void tsBlockAllocation::SetSlotEmpty(int32_t slotIndex) {
    VerifySlotIndex(slotIndex);
    iSlots[slotIndex].iInUse = 0;
}

unsigned char tsBlockAllocation::IsSlotInUse(int32_t slotIndex) const {
    VerifySlotIndex(slotIndex);
    return iSlots[slotIndex].iInUse;
}

unsigned char tsBlockAllocation::HasEmptySlots() const { return GetNumItems() < iNumSlots; }

unsigned char tsBlockAllocation::IsEmpty() const { return GetNumItems() == 0; }

int32_t tsBlockAllocation::GetNumItems() const {
    int32_t n = 0;
    // Adding up the flags counts the used slots because a flag is only ever set to 0 or 1. The
    // null test matters after FreeResources, which drops the table but leaves iNumSlots.
    for (int32_t i = 0; iSlots && i < iNumSlots; ++i) n += iSlots[i].iInUse;
    return n;
}

// The dump's formats print longs: the values are widened to the C types the
// conversions name.
void tsBlockAllocation::Print() const {
    dprintf("\n\t --- tsBlockAllocation ---");
    dprintf("\n\t\t this                = %lx", reinterpret_cast<unsigned long>(this));
    dprintf("\n\t\t iRawMemory          = %lx", reinterpret_cast<unsigned long>(iRawMemory));
    dprintf("\n\t\t iSlots              = %lx", reinterpret_cast<unsigned long>(iSlots));
    dprintf("\n\t\t iSlotSize           = %lu", static_cast<unsigned long>(iSlotSize));
    dprintf("\n\t\t iNumSlots           = %ld", static_cast<long>(iNumSlots));
    dprintf("\n\t\t iLastEmptySlotIndex = %ld", static_cast<long>(iLastEmptySlotIndex));
    dprintf("\n");
    for (int32_t i = 0; iSlots && i < iNumSlots; ++i) {
        dprintf("\n\t\t SlotInfo for Slot #%ld", static_cast<long>(i));
        dprintf("\n\t\t\t this           = %lx", reinterpret_cast<unsigned long>(&iSlots[i]));
        dprintf("\n\t\t\t iMemoryAddress = %lx", reinterpret_cast<unsigned long>(iSlots[i].iMemoryAddress));
        dprintf("\n\t\t\t iInUse         = %ld", static_cast<long>(iSlots[i].iInUse));
    }
    dprintf("\n\t --- END               ---");
}

// ---- tsBlockAllocNode

tsBlockAllocNode::tsBlockAllocNode(uint32_t objSize, int32_t numSlots)
    : iObjSize(objSize), iNumSlots(numSlots) {
    OvCatchGuard(
        [&] {
            // The nothrow form covers only the node's own allocation of the block object; the
            // block's constructor can still raise for its slots.
            iDataBlock = new (std::nothrow) tsBlockAllocation(iObjSize, iNumSlots);
            if (!iDataBlock) RaiseOutOfMemory();
        },
        [] {});
}

// NOLINTNEXTLINE(bugprone-exception-escape): raises what a block raises
tsBlockAllocNode::~tsBlockAllocNode() noexcept(false) {
    tsBlockAllocNode* const first = iNextNode;
    iNextNode = nullptr;
    iPrevNode = nullptr;
    tsBlockAllocation* const block = iDataBlock;
    iDataBlock = nullptr;
    ovcore::detail::FirstError failure;
    // The nodes behind this one go the last first, each cut off from its
    // successor before it goes: one loop, however long the chain.
    tsBlockAllocNode* last = first;
    while (last && last->iNextNode) last = last->iNextNode;
    while (last) {
        // prev is read before the node is deleted. The walk ends at first, whose iPrevNode is the
        // node being destroyed. For a chain A, B, C, D, deleting A deletes D, C, B and then A's
        // own block.
        tsBlockAllocNode* const prev = last == first ? nullptr : last->iPrevNode;
        if (prev) prev->iNextNode = nullptr;
        failure.Run([&] { delete last; });
        last = prev;
    }
    failure.Run([&] { delete block; });
    failure.Finish();
}

// Lets the totals below cover the whole chain whichever node they are called on.
const tsBlockAllocNode* tsBlockAllocNode::First() const {
    const tsBlockAllocNode* n = this;
    while (n->iPrevNode) n = n->iPrevNode;
    return n;
}

void tsBlockAllocNode::AppendNewNode() {
    tsBlockAllocNode* last = this;
    while (last->iNextNode) last = last->iNextNode;
    // The node is built completely before it is linked, so a failure leaves the chain as it was.
    auto* node = new (std::nothrow) tsBlockAllocNode(iObjSize, iNumSlots);
    if (!node) RaiseOutOfMemory();
    last->iNextNode = node;
    node->iPrevNode = last;
}

int32_t tsBlockAllocNode::CountTotalNumSlots() const {
    int64_t n = 0;
    for (const tsBlockAllocNode* p = First(); p; p = p->iNextNode) n += p->iDataBlock->GetNumSlots();
    return static_cast<int32_t>(n);
}

uint32_t tsBlockAllocNode::CountTotalStorageSize() const {
    uint32_t n = 0;
    for (const tsBlockAllocNode* p = First(); p; p = p->iNextNode) n += p->iDataBlock->GetStorageSize();
    return n;
}

// Works back from the end and stops at the first block in use: with used, empty, used, empty,
// empty, the last two go and the second stays. The head is kept even when empty. The walk goes
// back past this node, so calling it on a node other than the head can delete that very node.
void tsBlockAllocNode::DeleteEmptyTrailingNodes() {
    tsBlockAllocNode* last = this;
    while (last->iNextNode) last = last->iNextNode;
    for (tsBlockAllocNode* p = last->iPrevNode; p; p = p->iPrevNode) {
        if (!p->iNextNode->iDataBlock->IsEmpty()) return;
        tsBlockAllocNode* gone = p->iNextNode;
        // The link must be cut here, because a node's destructor does not touch its predecessor.
        p->iNextNode = nullptr;
        delete gone;
    }
}

void tsBlockAllocNode::Print() const {
    dprintf("\n\t --- tsBlockAllocNode --- ");
    dprintf("\n\t\t this       = %lx", reinterpret_cast<unsigned long>(this));
    dprintf("\n\t\t iDataBlock = %lx", reinterpret_cast<unsigned long>(iDataBlock));
    dprintf("\n\t\t iPrevNode  = %lx", reinterpret_cast<unsigned long>(iPrevNode));
    dprintf("\n\t\t iNextNode  = %lx", reinterpret_cast<unsigned long>(iNextNode));
    dprintf("\n\t\t iObjSize   = %lu", static_cast<unsigned long>(iObjSize));
    dprintf("\n\t\t iNumSlots  = %ld", static_cast<long>(iNumSlots));
    dprintf("\n\t --- END              ---");
}
