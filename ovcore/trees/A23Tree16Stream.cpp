// The compact 2-3 tree's stream form and its validation on reading.
#include <climits>
#include <cstring>
#include <vector>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/internal/A23NodeArray.h"

using ovcore::detail::RaiseA23Corrupt;

namespace {

constexpr int32_t kMaxRecords = USHRT_MAX - 2;
// The largest block a tree can have: every number in use plus the room one
// growth step (a short block size) adds.
constexpr int32_t kMaxSlots = kMaxRecords + SHRT_MAX;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// The records' fields in the other byte order, in place.
void SwapRecords(unsigned char* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        A23Node16 r;
        std::memcpy(&r, bytes + size_t(i) * 16, 16);
        r.count = Swap16(r.count);
        r.parent = Swap16(r.parent);
        r.value = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(r.value)));
        for (uint16_t& c : r.child) c = Swap16(c);
        r.spare = Swap16(r.spare);
        std::memcpy(bytes + size_t(i) * 16, &r, 16);
    }
}

// Checks a block of records read from a stream: the tree under top (parents,
// two or three children, counts and sums, leaves at one depth), the leaf
// chain from first to last in tree order, and the free list. Raises
// "A23_STREAM_CORRUPT"; answers the leaves in order.
class RecordCheck {
public:
    RecordCheck(const unsigned char* bytes, int32_t count)
        : bytes_(bytes), count_(count), seen_(size_t(count) + 1) {}

    std::vector<uint16_t> Tree(uint16_t top, uint16_t first, uint16_t last) {
        if (top) Node(top, 0, 0);
        if ((leaves_.empty() ? 0 : leaves_.front()) != first ||
            (leaves_.empty() ? 0 : leaves_.back()) != last)
            RaiseA23Corrupt("First");
        for (size_t i = 0; i < leaves_.size(); ++i) {
            const A23Node16 r = Rec(leaves_[i]);
            if (r.child[0] != (i ? leaves_[i - 1] : 0) ||
                r.child[1] != (i + 1 < leaves_.size() ? leaves_[i + 1] : 0))
                RaiseA23Corrupt("hItems");
        }
        return leaves_;
    }
    void FreeList(uint16_t free) {
        for (int32_t steps = 0; free; free = Rec(free).child[1], ++steps) {
            if (steps >= count_ || Take(free).count != 0) RaiseA23Corrupt("Free");
        }
    }

private:
    A23Node16 Rec(uint16_t n) const {
        if (n == 0 || n > count_) RaiseA23Corrupt("hItems");
        A23Node16 r;
        std::memcpy(&r, bytes_ + (size_t(n) - 1) * 16, 16);
        return r;
    }
    A23Node16 Take(uint16_t n) {
        A23Node16 r = Rec(n);
        if (seen_[n]) RaiseA23Corrupt("hItems");
        seen_[n] = 1;
        return r;
    }
    // Answers the subtree's count and sum.
    std::pair<uint32_t, uint32_t> Node(uint16_t n, uint16_t parent, int depth) {
        const A23Node16 r = Take(n);
        if (r.parent != parent || depth > ovcore::detail::kMaxA23Depth) RaiseA23Corrupt("hItems");
        if (r.count == 1) {
            if (leafDepth_ < 0) leafDepth_ = depth;
            if (depth != leafDepth_) RaiseA23Corrupt("hItems");
            leaves_.push_back(n);
            return {1u, static_cast<uint32_t>(r.value)};
        }
        if (r.count == 0 || !r.child[0] || !r.child[1]) RaiseA23Corrupt("hItems");
        uint32_t count = 0, value = 0;
        for (uint16_t c : r.child) {
            if (!c) continue;
            const auto [cc, cv] = Node(c, n, depth + 1);
            count += cc;
            value += cv;
        }
        if (count != r.count || value != static_cast<uint32_t>(r.value)) RaiseA23Corrupt("hItems");
        return {count, value};
    }

    const unsigned char* bytes_;
    int32_t count_;
    std::vector<unsigned char> seen_;
    std::vector<uint16_t> leaves_;
    int leafDepth_ = -1;
};

// The array's fields as a stream holds them, checked against one another
// and the bytes left before anything is sized by them.
struct Header {
    int32_t top, first, last, free, count, slots, numBytes;
    int16_t block;
    unsigned char lock, temporary;
};

Header ReadHeader(AStream* stream) {
    Header f{};
    f.top = stream->ReadLong("Top");
    f.first = stream->ReadLong("First");
    f.last = stream->ReadLong("Last");
    f.free = stream->ReadLong("Free");
    f.count = stream->ReadLong("NumItems");
    f.block = stream->ReadShort("blockSize");
    f.slots = stream->ReadLong("Slots");
    if (stream->ReadLong("elementSize") != 16) RaiseA23Corrupt("elementSize");
    f.lock = stream->ReadBoolean("lockChanges");
    f.temporary = stream->ReadBoolean("usingTemporary");
    if (stream->ReadLong("indexBase") != 1) RaiseA23Corrupt("indexBase");
    f.numBytes = stream->ReadLong("numBytes");
    if (f.slots < 0 || f.slots > kMaxSlots || f.block < 1) RaiseA23Corrupt("Slots");
    if (f.count < 0 || f.count > f.slots || f.count > kMaxRecords) RaiseA23Corrupt("NumItems");
    if (f.numBytes != (f.slots + 1) * 16) RaiseA23Corrupt("numBytes");
    if (stream->IsRandom() && f.numBytes > stream->BytesRemaining()) +XError("STRM_EOF", 0);
    for (int32_t n : {f.top, f.first, f.last, f.free})
        if (n < 0 || n > f.count) RaiseA23Corrupt("Top");
    return f;
}

}  // namespace

void A23Tree16::Put(AStream* stream, AIODesc* descriptor) {
    A23Tree::Put(stream, descriptor);
    stream->WriteClassMark(static_cast<int32_t>(kClassID), 1);
    stream->WriteLong("Top", iTopNum);
    stream->WriteLong("First", iFirstNum);
    stream->WriteLong("Last", iLastNum);
    stream->WriteLong("Free", iFreeNum);
    stream->WriteLong("NumItems", NumRecords());
    stream->WriteShort("blockSize", iNodes->GetBlockSize());
    stream->WriteLong("Slots", iNodes->GetSlots());
    stream->WriteLong("elementSize", 16);
    stream->WriteBoolean("lockChanges", iNodes->IsChangesLocked());
    stream->WriteBoolean("usingTemporary", iNodes->IsUsingTemporary());
    stream->WriteLong("indexBase", iNodes->GetIndexBase());
    const int32_t numBytes = (iNodes->GetSlots() + 1) * 16;
    OV_ASSERT(OvGetHandleSize(iNodes->GetItemsHandle()) == numBytes);
    if (stream->IsSwapBytesOn()) {
        std::vector<unsigned char> swapped(*iNodes->GetItemsHandle(), *iNodes->GetItemsHandle() + numBytes);
        SwapRecords(swapped.data(), NumRecords());
        stream->WriteLong("numBytes", numBytes);
        stream->WriteBytes("hItems", swapped.data(), numBytes);
    } else {
        stream->WriteLong("numBytes", numBytes);
        stream->WriteBytes("hItems", *iNodes->GetItemsHandle(), numBytes);
    }
    for (uint16_t leaf = iFirstNum; leaf; leaf = R(leaf).child[1])
        stream->WriteObjPtr("obj", iItems[leaf] ? ovcore::detail::ItemAsUndoable(iItems[leaf]) : nullptr);
}

void A23Tree16::Get(AStream* stream, AIODesc* descriptor) {
    A23Tree::Get(stream, descriptor);
    if (iTop || iFirst || iLast) {  // the pointer fields stay null here
        iTop = iFirst = iLast = nullptr;
        RaiseA23Corrupt("Top");
    }
    (void)stream->ReadClassMark(static_cast<int32_t>(kClassID));
    const Header f = ReadHeader(stream);
    const int32_t count = f.count, numBytes = f.numBytes;
    const int32_t top = f.top, first = f.first, last = f.last, free = f.free;
    ovcore::HandleOwner h(OvNewHandleClear(numBytes));
    stream->ReadBytes("hItems", *h.Get(), numBytes);
    if (stream->IsSwapBytesOn()) SwapRecords(reinterpret_cast<unsigned char*>(*h.Get()), count);
    RecordCheck check(reinterpret_cast<const unsigned char*>(*h.Get()), count);
    const std::vector<uint16_t> leaves =
        check.Tree(static_cast<uint16_t>(top), static_cast<uint16_t>(first), static_cast<uint16_t>(last));
    check.FreeList(static_cast<uint16_t>(free));
    std::vector<void*> items(size_t(count) + 1, nullptr);
    for (uint16_t leaf : leaves) items[leaf] = ovcore::detail::ItemFromPortable(stream->ReadObjPtr("obj"));
    auto* fresh = ovcore::detail::A23NodeArray::Adopt(h.Get(), count, f.block, f.slots, f.lock, f.temporary);
    (void)h.Release();  // the array's now
    if (iNodes) iNodes->Dispose();
    iNodes = fresh;
    iItems = std::move(items);
    iTopNum = static_cast<uint16_t>(top);
    iFirstNum = static_cast<uint16_t>(first);
    iLastNum = static_cast<uint16_t>(last);
    iFreeNum = static_cast<uint16_t>(free);
    Batching = 0;
}
