// The compact 2-3 tree's stream form and its validation on reading.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/internal/A23NodeArray.h"

using ovcore::detail::kA23Tree16MaxRecords;
using ovcore::detail::RaiseA23Corrupt;

namespace {

// The largest capacity whose block ((Slots + 1) x 16 bytes) a 32-bit count
// can give: anything the writer makes lies below it.
constexpr int32_t kMaxSlots = INT32_MAX / 16 - 1;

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
    // Answers the subtree's count and sum, summed wide: a sum past INT32_MAX
    // matches no record's and is refused, as insertions refuse it.
    std::pair<uint32_t, int64_t> Node(uint16_t n, uint16_t parent, int depth) {
        const A23Node16 r = Take(n);
        if (r.parent != parent || depth > ovcore::detail::kMaxA23Depth) RaiseA23Corrupt("hItems");
        if (r.count == 1) {
            if (leafDepth_ < 0) leafDepth_ = depth;
            if (depth != leafDepth_) RaiseA23Corrupt("hItems");
            if (r.value < 0) RaiseA23Corrupt("hItems");
            leaves_.push_back(n);
            return {1u, r.value};
        }
        if (r.count == 0 || !r.child[0] || !r.child[1]) RaiseA23Corrupt("hItems");
        uint32_t count = 0;
        int64_t value = 0;
        for (uint16_t c : r.child) {
            if (!c) continue;
            const auto [cc, cv] = Node(c, n, depth + 1);
            count += cc;
            value += cv;
        }
        if (count != r.count || value != r.value) RaiseA23Corrupt("hItems");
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
    unsigned char temporary;
};

// The header's figures against one another and what the stream holds.
void CheckHeader(AStream* stream, const Header& f) {
    if (f.block < 1) RaiseA23Corrupt("blockSize");
    if (f.count < 0 || f.count > kA23Tree16MaxRecords) RaiseA23Corrupt("NumItems");
    if (f.slots < f.count || f.slots > kMaxSlots) RaiseA23Corrupt("Slots");
    if (f.numBytes != (f.slots + 1) * 16) RaiseA23Corrupt("numBytes");
    if (stream->IsRandom() && f.numBytes > stream->BytesRemaining()) +XError("STRM_EOF", 0);
    for (int32_t n : {f.top, f.first, f.last, f.free})
        if (n < 0 || n > f.count) RaiseA23Corrupt("Top");
}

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
    // The tree never locks its array; a locked one would refuse insertions.
    if (stream->ReadBoolean("lockChanges")) RaiseA23Corrupt("lockChanges");
    f.temporary = stream->ReadBoolean("usingTemporary");
    if (stream->ReadLong("indexBase") != 1) RaiseA23Corrupt("indexBase");
    f.numBytes = stream->ReadLong("numBytes");
    CheckHeader(stream, f);
    return f;
}

// Reads the records in use from the "hItems" bytes into dest and passes
// over the rest of the block, so that only they take memory. The fields
// after a class mark carry no tags, so the bytes stand alone.
void ReadUsedRecords(AStream* stream, const Header& f, unsigned char* dest) {
    stream->Read(dest, f.count * 16);
    stream->Skip(f.numBytes - f.count * 16);
}

}  // namespace

void A23Tree16::Put(AStream* stream, AIODesc* descriptor) {
    A23Tree::Put(stream, descriptor);
    WriteClassMark(stream);
    stream->WriteLong("Top", iTopNum);
    stream->WriteLong("First", iFirstNum);
    stream->WriteLong("Last", iLastNum);
    stream->WriteLong("Free", iFreeNum);
    stream->WriteLong("NumItems", NumRecords());
    stream->WriteShort("blockSize", iNodes->GetBlockSize());
    // The room a document gave and this tree has not allocated counts too.
    const int32_t slots = std::max(iNodes->GetSlots(), iSlotsRead);
    stream->WriteLong("Slots", slots);
    stream->WriteLong("elementSize", 16);
    stream->WriteBoolean("lockChanges", iNodes->IsChangesLocked());
    stream->WriteBoolean("usingTemporary", iNodes->IsUsingTemporary());
    stream->WriteLong("indexBase", iNodes->GetIndexBase());
    OV_ASSERT(OvGetHandleSize(iNodes->GetItemsHandle()) == (iNodes->GetSlots() + 1) * 16);
    const int32_t numBytes = (slots + 1) * 16;
    stream->WriteLong("numBytes", numBytes);
    // The records, then zeros for the unused room, whatever the heap left
    // there or was never allocated. The fields after a class mark carry no
    // tags, so the pieces make one run of bytes.
    const auto* block = reinterpret_cast<const unsigned char*>(*iNodes->GetItemsHandle());
    const int32_t used = NumRecords() * 16;
    if (stream->IsSwapBytesOn()) {
        std::vector<unsigned char> swapped(block, block + used);
        SwapRecords(swapped.data(), NumRecords());
        stream->WriteBytes("hItems", swapped.data(), used);
    } else {
        stream->WriteBytes("hItems", block, used);
    }
    static constexpr unsigned char kZeros[4096] = {};
    for (int32_t left = numBytes - used; left > 0; left -= int32_t{sizeof kZeros})
        stream->WriteBytes("hItems", kZeros, std::min(left, int32_t{sizeof kZeros}));
    for (uint16_t leaf = iFirstNum; leaf; leaf = R(leaf).child[1])
        stream->WriteObjPtr("obj", iItems[leaf] ? ovcore::detail::ItemAsPortable(iItems[leaf]) : nullptr);
}

void A23Tree16::Get(AStream* stream, AIODesc* descriptor) {
    A23Tree::Get(stream, descriptor);
    if (iTop || iFirst || iLast) {  // the pointer fields stay null here
        iTop = iFirst = iLast = nullptr;
        RaiseA23Corrupt("Top");
    }
    (void)ReadClassMark(stream);
    const Header f = ReadHeader(stream);
    // Room for the records in use and the array's spare record, no more.
    ovcore::HandleOwner h(OvNewHandleClear((f.count + 1) * 16));
    ReadUsedRecords(stream, f, reinterpret_cast<unsigned char*>(*h.Get()));
    if (stream->IsSwapBytesOn()) SwapRecords(reinterpret_cast<unsigned char*>(*h.Get()), f.count);
    RecordCheck check(reinterpret_cast<const unsigned char*>(*h.Get()), f.count);
    const std::vector<uint16_t> leaves = check.Tree(
        static_cast<uint16_t>(f.top), static_cast<uint16_t>(f.first), static_cast<uint16_t>(f.last));
    check.FreeList(static_cast<uint16_t>(f.free));
    // Undo images name the items the tree held; a document's must be
    // AUndoables of one leaf each, neither a node nor this tree.
    const bool undo = descriptor && descriptor->GetIOKind() == kIOKindUndo;
    std::vector<void*> items(size_t(f.count) + 1, nullptr);
    std::unordered_set<const void*> seen;
    for (uint16_t leaf : leaves) {
        void* item = ovcore::detail::ItemFromPortable(stream->ReadObjPtr("obj"));
        if (!undo && (!ovcore::detail::IsItemFor(*this, item) || (item && !seen.insert(item).second)))
            RaiseA23Corrupt("obj");
        items[leaf] = item;
    }
    auto* fresh = ovcore::detail::A23NodeArray::Adopt(h.Get(), f.count, f.block, f.count, 0, f.temporary);
    (void)h.Release();  // the array's now
    if (iNodes) iNodes->Dispose();
    iNodes = fresh;
    iItems = std::move(items);
    iTopNum = static_cast<uint16_t>(f.top);
    iFirstNum = static_cast<uint16_t>(f.first);
    iLastNum = static_cast<uint16_t>(f.last);
    iFreeNum = static_cast<uint16_t>(f.free);
    iSlotsRead = f.slots;
    Batching = 0;
}
