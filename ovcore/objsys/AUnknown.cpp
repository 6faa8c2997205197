// Placeholders of unregistered classes and the host's tally of their ids.
#include "ovcore/objsys/AUnknown.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

AUnknownArray* gUnknownArray = nullptr;

namespace {

APortable* NewPlaceholder(int32_t classID, int32_t bagSize) { return AUnknown::New(classID, bagSize); }

void SetPlaceholderBagSize(APortable* object, int32_t bagSize) {
    static_cast<AUnknown*>(object)->SetBagSize(bagSize);
}

int32_t PlaceholderOrigClassID(APortable* object) { return static_cast<AUnknown*>(object)->GetOrigClassID(); }

void RaiseBadBagSize(int32_t bagSize) { +XError("DOMAIN_BAD_STRM_DATA", "long bagSize", bagSize, 0); }

// A size the stream cannot hold must be refused before anything is allocated.
void CheckBagSize(AStream* stream, int32_t bagSize) {
    if (bagSize < 0) RaiseBadBagSize(bagSize);
    if (bagSize > 0 && stream->IsRandom() && bagSize > stream->BytesRemaining()) RaiseBadBagSize(bagSize);
}

}  // namespace

AUnknown* AUnknown::New(int32_t origClassID, int32_t bagSize) {
    return ovcore::NewObject(new AUnknown, [&](AUnknown& unknown) {
        unknown.IUndoable(1);
        if (bagSize < 0) RaiseBadBagSize(bagSize);
        unknown.origClassID = origClassID;
        unknown.bagSize = bagSize;
        if (bagSize > 0) unknown.bag = OvNewHandle(bagSize);
        if (gUnknownArray) gUnknownArray->Update(origClassID);
    });
}

OV_DEFINE_PERSISTENT(AUnknown, InstallPlaceholderRtns)

PClassPlaceholderRtns AUnknown::PlaceholderRtns() {
    PClassPlaceholderRtns routines;
    routines.newPlaceholder = NewPlaceholder;
    routines.setBagSize = SetPlaceholderBagSize;
    routines.origClassID = PlaceholderOrigClassID;
    return routines;
}

void AUnknown::InstallPlaceholderRtns() { PClassSetPlaceholderRtns(PlaceholderRtns()); }

AUnknown::~AUnknown() noexcept(false) {
    if (bag) OvDisposeHandle(bag);
    bag = nullptr;
}

AObject* AUnknown::Copy() {
    auto* copy = static_cast<AUnknown*>(AUndoable::Copy());
    // The byte copy shares our bag until it gets its own.
    copy->bag = nullptr;
    if (bag) {
        OvCatchGuard([&] { copy->bag = OvCopyHand(bag); }, [&] { copy->Dispose(); });
    }
    return copy;
}

void AUnknown::Put(AStream* stream, AIODesc* descriptor) {
    AUndoable::Put(stream, descriptor);
    if (descriptor->GetIOKind() == kIOKindUndo) stream->WriteLong("BagSize", bagSize);
    if (bagSize > 0) {
        // A bag shorter than bagSize (never made by this class) must not be read past.
        if (!bag || OvGetHandleSize(bag) < bagSize) RaiseBadBagSize(bagSize);
        OvCatchGuard([&] { stream->WriteBytes("bits_is_bits", *bag, bagSize); }, [] {});
    }
}

void AUnknown::Get(AStream* stream, AIODesc* descriptor) {
    AUndoable::Get(stream, descriptor);
    if (descriptor->GetIOKind() == kIOKindUndo) bagSize = stream->ReadLong("BagSize");
    CheckBagSize(stream, bagSize);
    if (bagSize <= 0) return;
    if (!bag) {
        bag = OvNewHandle(bagSize);
    } else if (OvGetHandleSize(bag) != bagSize) {
        OV_ASSERT_FAILED("OvGetHandleSize(Bag_o_bits) == BagSize");
        // Going on: the bag takes the size read, so the bytes fit it exactly.
        OvSetHandleSize(bag, bagSize);
    }
    OvCatchGuard([&] { stream->ReadBytes("bits_is_bits", *bag, bagSize); }, [] {});
}

// AUnknownArray

namespace {
struct UnknownCount {
    int32_t classID;
    int32_t count;
};
}  // namespace

AUnknownArray::AUnknownArray() {
    // Not made: the creation log heard of the array (IArray announces it
    // first); it hears of its end too, since Dispose is never reached. The
    // error under way is the one that passes on.
    ovcore::ScopeExit ended([this] {
        if (iDisposalCB) ovcore::detail::RunSuppressed([this] { iDisposalCB(this); });
    });
    IArray(static_cast<int32_t>(sizeof(UnknownCount)));
    ended.Release();
}

AUnknownArray* AUnknownArray::New() { return new AUnknownArray; }

void AUnknownArray::Update(int32_t classID) {
    const int32_t offset = Offset(classID);
    if (offset == INT32_MIN) {
        const UnknownCount item{classID, 1};
        InsertAtIndex(&item, GetIndexBase() + GetNumItems());
        return;
    }
    UnknownCount item{};
    GetItem(&item, GetIndexBase() + offset);
    ++item.count;
    SetItem(&item, GetIndexBase() + offset);
}

int32_t AUnknownArray::Offset(int32_t classID) {
    for (int32_t i = 0; i < GetNumItems(); ++i) {
        UnknownCount item{};
        GetItem(&item, GetIndexBase() + i);
        if (item.classID == classID) return i;
    }
    return INT32_MIN;
}

int32_t AUnknownArray::CountOf(int32_t classID) {
    const int32_t offset = Offset(classID);
    if (offset == INT32_MIN) return 0;
    UnknownCount item{};
    GetItem(&item, GetIndexBase() + offset);
    return item.count;
}
