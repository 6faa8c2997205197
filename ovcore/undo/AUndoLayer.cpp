// Undo layers: records of the objects touched in one level, appended to a
// block memory stream and read back newest first.
#include "ovcore/undo/AUndoLayer.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"

int AUndoLayer::UndoDbgID = 0;

// The assertion's own words: the object is an undoable one.
#define member(p, Cls) ((p) != nullptr && (p)->IsInstanceOf(#Cls))

namespace {
constexpr int32_t kBlockSize = 2048;
constexpr int32_t kTableGrowth = 20;
constexpr int32_t kCopyPiece = 256;

// True while the stream writes field tags (the layer's records need them).
bool UsesTags(AStream* stream) {
    const unsigned char on = stream->SetUseTags(1);
    stream->SetUseTags(on);
    return on != 0;
}

// The stream trace for one record; cleared on every way out.
class RecordTrace {
public:
    RecordTrace(AStream* stream, bool on) : stream_(stream), on_(on) {
        if (on_) stream_->SetTraceFunc(dprintf);
    }
    ~RecordTrace() {
        if (on_) stream_->SetTraceFunc(nullptr);
    }
    RecordTrace(const RecordTrace&) = delete;
    RecordTrace& operator=(const RecordTrace&) = delete;

private:
    AStream* stream_;
    bool on_;
};
}  // namespace

AUndoLayer* AUndoLayer::New(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback) {
    return New(readCallback, writeCallback, nullptr);
}

AUndoLayer* AUndoLayer::New(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback,
                            void* context) {
    return ovcore::NewObject(
        new AUndoLayer, [&](AUndoLayer& layer) { layer.IUndoLayer(readCallback, writeCallback, context); });
}

void AUndoLayer::IUndoLayer(AStream::PtrReadRtn readCallback, AStream::PtrWriteRtn writeCallback,
                            void* context) {
    IDomain(nullptr, 0, 0);
    SetIODesc(AUndoDesc::New());
    timestamp = 0;
    memStr = ABlockMemStream::New(kBlockSize, kTableGrowth);
    memStr->SetPtrFuncR(readCallback, context);
    memStr->SetPtrFuncW(writeCallback, context);
    memStr->SetClassFuncW(WriteClassCallback, this);
    memStr->SetClassFuncR(ReadClassCallback, this);
    memStr->SetUseTags(1);
    prevLink = -1;
    closed = 0;
    posCode = AT_END;
    numObjects = 0;
    // The held-object list is made by the first object held: most levels hold none.
    heldObjects = nullptr;
}

AUndoLayer::~AUndoLayer() noexcept(false) {
    if (recordIndex) recordIndex->Dispose();
    recordIndex = nullptr;
    if (memStr) memStr->Dispose();
    memStr = nullptr;
    if (name) OvDisposeHandle(name);
    name = nullptr;
    // A detach or a held object that raises passes its error on once the
    // rest of the level is released; what raises after it is only logged.
    ovcore::ScopeExit rest([this] {
        while (associations) (void)ovcore::detail::RunSuppressed([this] { DetachAll(); });
        while (heldObjects) (void)ovcore::detail::RunSuppressed([this] { DisposeHeld(); });
    });
    DetachAll();
    DisposeHeld();
    rest.Release();
}

// Deferred detaches happen now: the level that could restore them is gone.
// Each association leaves the chain before its detach runs.
void AUndoLayer::DetachAll() {
    while (associations) {
        AAssociation* a = associations;
        associations = a->next;
        ovcore::ScopeExit release([a] { a->Dispose(); });
        int32_t lifeID = 0;
        aliasSpec_struct spec;
        a->GetAlias(lifeID, spec);
        if (spec.detach) ovcore::CallHost(spec.detach, nullptr, &spec);
    }
}

// Each held object leaves the list before its Dispose runs, oldest first;
// leaving never fails (a list whose smaller block is refused keeps its
// room), so that dropping a level raises only what a Dispose raises.
void AUndoLayer::DisposeHeld() {
    while (heldObjects && heldObjects->numItems > 0) {
        auto* object = static_cast<AObject*>(heldObjects->NthItem(1));
        ovcore::detail::UndoRemoveAt(heldObjects, heldObjects->numItems);
        if (object) ovcore::CallHost(&AObject::Dispose, object);
    }
    if (heldObjects) heldObjects->Dispose();
    heldObjects = nullptr;
}

void AUndoLayer::WriteClassCallback(void*, AStream* stream, int32_t, char version) {
    stream->WriteChar("version", version);
}

char AUndoLayer::ReadClassCallback(void*, AStream* stream, int32_t) { return stream->ReadChar("version"); }

AStream* AUndoLayer::GetMemStream() const { return memStr; }

const char* AUndoLayer::GetName() const { return name ? *name : nullptr; }

bool AUndoLayer::TraceOn() const { return dbgTestFlag(UndoDbgID, 2) != 0; }

int32_t AUndoLayer::WriteHeader(unsigned char isNew, int32_t classID, int32_t lifeID) {
    const int32_t start = memStr->GetPosition();
    memStr->WriteLong("prevLink", prevLink);
    memStr->WriteChar("isNew", static_cast<char>(isNew));
    memStr->WriteChar4("ClassID", static_cast<uint32_t>(classID));
    memStr->WriteLong("LifeID", lifeID);
    return start;
}

unsigned char AUndoLayer::ReadHeader(unsigned char* isNew, int32_t* classID, int32_t* lifeID) {
    prevLink = memStr->ReadLong("prevLink");
    const unsigned char n = static_cast<unsigned char>(memStr->ReadChar("isNew"));
    const int32_t cid = static_cast<int32_t>(memStr->ReadChar4("ClassID"));
    const int32_t lid = memStr->ReadLong("LifeID");
    if (isNew) *isNew = n;
    if (classID) *classID = cid;
    if (lifeID) *lifeID = lid;
    return n;
}

// A record that fails half-way is taken back: the chain and the count stay
// as they were and the next record overwrites the partial bytes.
void AUndoLayer::CopyIn(APortable* object) {
    if (!OV_CHECK(closed == FALSE)) return;
    auto* p = object;
    if (!OV_CHECK(member(p, AUndoable))) return;
    if (!UsesTags(memStr)) {
        OV_ASSERT_FAILED("memStr->useTags");
        return;
    }
    // A record asked for from the Put of the one being written (its object
    // disposes of or changes another) would land inside it.
    if (writing) +XError("UNDO_RECORD_UNDER_WAY", 0);
    auto* obj = static_cast<AUndoable*>(object);
    const bool trace = TraceOn();
    if (trace) dprintf("Saving object undo state: %s\n", obj->ClassName());
    RecordTrace traceScope(memStr, trace);
    const int32_t start = memStr->GetPosition();
    const int32_t oldLink = prevLink;
    const bool indexed = IndexRecord(obj->GetLifeID());
    writing = true;
    ovcore::ScopeExit written([this] { writing = false; });
    OvCatchGuard(
        [&] {
            const unsigned char isNew = obj->IsUndoableFlagSet(1);
            WriteHeader(isNew, static_cast<int32_t>(obj->GetClassID()), obj->GetLifeID());
            if (!isNew) obj->PutObjectToStream(memStr, ioDesc);
        },
        [&] {
            prevLink = oldLink;
            memStr->SetPosition(start);
            if (indexed) UnindexRecord(obj->GetLifeID());
        });
    prevLink = start;
    ++numObjects;
}

unsigned char AUndoLayer::PrevObjectInfo(unsigned char* isNew, int32_t* classID, int32_t* lifeID) {
    if (!closed) {
        const int32_t p = memStr->GetPosition();
        memStr->WriteLong("prevLink", prevLink);
        closed = 1;
        endPos = p;
        boundPos = p;
    }
    if (prevLink == -1) {
        posCode = AT_END;
        return 0;
    }
    const int32_t r = prevLink;
    memStr->SetPosition(r);
    const unsigned char n = ReadHeader(isNew, classID, lifeID);
    // Links only ever point back: anything else is damage, and following it
    // could walk in a circle.
    if (prevLink < -1 || prevLink >= r) +XError("DOMAIN_BAD_STRM_DATA", 0);
    imageSize = n ? 0 : boundPos - memStr->GetPosition();
    boundPos = r;
    posCode = AT_OBJECT;
    return 1;
}

void AUndoLayer::SeekRecord(int32_t start, int32_t end) {
    if (!OV_CHECK(closed)) return;
    if (start < 0 || end <= start || end > endPos) +XError("DOMAIN_BAD_STRM_DATA", 0);
    memStr->SetPosition(start);
    const unsigned char n = ReadHeader(nullptr, nullptr, nullptr);
    if (memStr->GetPosition() > end) +XError("DOMAIN_BAD_STRM_DATA", 0);
    imageSize = n ? 0 : end - memStr->GetPosition();
    boundPos = start;
    posCode = AT_OBJECT;
}

void AUndoLayer::ResetToEnd() {
    if (!OV_CHECK(closed)) return;
    memStr->SetPosition(endPos);
    prevLink = memStr->ReadLong("prevLink");
    boundPos = endPos;
    posCode = AT_END;
}

void AUndoLayer::ReOpen() {
    if (!closed) return;
    ResetToEnd();
    closed = 0;
}

APortable* AUndoLayer::CopyInto(APortable* object, int32_t classID, int32_t lifeID) {
    if (!OV_CHECK(posCode == AT_OBJECT)) return object;
    const bool trace = TraceOn();
    if (trace) dprintf("Restoring object undo state\n");
    RecordTrace traceScope(memStr, trace);
    auto* obj = static_cast<AUndoable*>(object);
    if (classID != static_cast<int32_t>(obj->GetClassID())) {
        OV_ASSERT_FAILED("classID == obj->GetClassID()");
        return object;
    }
    obj->SetLifeID(lifeID);
    obj->GetObjectFromStream(memStr, ioDesc);
    posCode = AT_FRAMEMARK;
    return object;
}

APortable* AUndoLayer::CreateObject(int32_t classID, int32_t lifeID) {
    APortable* object = NewByClassID(classID, 0);
    if (object && object->IsInstanceOf("AUndoable")) static_cast<AUndoable*>(object)->SetLifeID(lifeID);
    return object;
}

void AUndoLayer::ResetToStart() {
    memStr->SetPosition(0);
    prevLink = -1;
    posCode = AT_FRAMEMARK;
}

// The forward walk passes only over records whose headers follow one
// another; the manager never uses it.
unsigned char AUndoLayer::NextObjectInfo(unsigned char* isNew, int32_t* classID, int32_t* lifeID) {
    if (!OV_CHECK(posCode == AT_FRAMEMARK)) return 0;
    if (closed && memStr->GetPosition() >= endPos) return 0;
    if (memStr->GetPosition() >= memStr->GetLength()) return 0;
    const unsigned char n = ReadHeader(isNew, classID, lifeID);
    posCode = n ? AT_FRAMEMARK : AT_OBJECT;
    return 1;
}

void AUndoLayer::MergeIn(AUndoLayer* from, unsigned char isNew, int32_t classID, int32_t lifeID) {
    if (!OV_CHECK(closed == FALSE)) return;
    if (!UsesTags(memStr)) {
        OV_ASSERT_FAILED("memStr->useTags");
        return;
    }
    const int32_t start = memStr->GetPosition();
    const int32_t oldLink = prevLink;
    const bool indexed = IndexRecord(lifeID);
    OvCatchGuard(
        [&] {
            WriteHeader(isNew, classID, lifeID);
            char piece[kCopyPiece];
            for (int32_t left = from->imageSize; left > 0;) {
                const int32_t n = std::min(left, kCopyPiece);
                from->memStr->Read(piece, n);
                memStr->Write(piece, n);
                left -= n;
            }
        },
        [&] {
            prevLink = oldLink;
            memStr->SetPosition(start);
            if (indexed) UnindexRecord(lifeID);
        });
    prevLink = start;
    ++numObjects;
}

// A merge that fails part way leaves the older level as it was: its
// records after the closing link are forgotten (the next ReOpen writes over
// them), and so is the index, which the next question makes again.
void AUndoLayer::TakeBackMerged(int32_t records) {
    if (!OV_CHECK(closed == FALSE)) return;
    closed = 1;
    numObjects = records;
    if (recordIndex) recordIndex->Dispose();
    recordIndex = nullptr;
    ResetToEnd();
}

// Every object moves or none: one held by both lists would be disposed of
// twice.
void AUndoLayer::TakeHeldObjects(AUndoLayer* from) {
    if (!from->heldObjects || from->heldObjects->numItems == 0) return;
    if (!heldObjects) heldObjects = COvList::New();
    const int32_t had = heldObjects->numItems;
    OvCatchGuard(
        [&] {
            heldObjects->Resize(had + from->heldObjects->numItems);
            for (int32_t i = 1; i <= from->heldObjects->numItems; ++i)
                heldObjects->Add(from->heldObjects->NthItem(i));
        },
        [&] {
            while (heldObjects->numItems > had) ovcore::detail::UndoRemoveAt(heldObjects, 1);
        });
    from->heldObjects->RemoveAll();
}

// ---- the index of life ids

namespace {
// As wide as the table's widest copy, which the optimiser sees inlined.
struct IndexItem {
    int32_t lifeID;
    int32_t pad[3];
};
void* IndexKey(int32_t lifeID) { return reinterpret_cast<void*>(static_cast<intptr_t>(lifeID)); }

int32_t IndexItemBucket(const void* item, int32_t htSize, HTHashFunc hash) {
    return hash(IndexKey(static_cast<const IndexItem*>(item)->lifeID), htSize);
}

// The index's buckets grow with its records (twofold, up to the largest
// table), so that a level of many records answers each question at once:
// a disposal asks whether its object is already imaged.
void GrowIndexBuckets(AHashTable* table) {
    const int32_t buckets = table->GetHTSize();
    if (table->numItems < int64_t{buckets} * 2 || AHashTable::PrimeSizeFor(int64_t{buckets} * 2) < 0) return;
    table->GrowBy(buckets, buckets, &IndexItemBucket);
}
}  // namespace

bool AUndoLayer::HoldsRecordOf(int32_t lifeID) {
    if (!recordIndex) BuildRecordIndex();
    IndexItem found{};
    return recordIndex->LocateItem(IndexKey(lifeID), &found, nullptr) != 0;
}

// Walks the records once. The walk closes an open layer; it is opened again
// on every way out, so that records still follow.
void AUndoLayer::BuildRecordIndex() {
    AHashTable* table = AHashTable::New(64, 64, sizeof(IndexItem), nullptr, nullptr, HT_NO_DUPLICATES);
    const bool wasOpen = !closed;
    ovcore::ScopeExit reopen([&] {
        if (wasOpen) ReOpen();
    });
    OvCatchGuard(
        [&] {
            if (closed) ResetToEnd();
            unsigned char isNew = 0;
            int32_t classID = 0;
            int32_t lifeID = 0;
            IndexItem item{};
            while (PrevObjectInfo(&isNew, &classID, &lifeID)) {
                item.lifeID = lifeID;
                if (table->LocateItem(IndexKey(lifeID), &item, nullptr)) continue;
                GrowIndexBuckets(table);
                table->AddItem(IndexKey(lifeID), &item, nullptr);
            }
        },
        [&] { table->Dispose(); });
    recordIndex = table;
}

bool AUndoLayer::IndexRecord(int32_t lifeID) {
    if (!recordIndex) return false;
    IndexItem item{};
    if (recordIndex->LocateItem(IndexKey(lifeID), &item, nullptr)) return false;
    GrowIndexBuckets(recordIndex);
    item.lifeID = lifeID;
    recordIndex->AddItem(IndexKey(lifeID), &item, nullptr);
    return true;
}

void AUndoLayer::UnindexRecord(int32_t lifeID) { (void)recordIndex->RemoveItem(IndexKey(lifeID), nullptr); }

void AUndoLayer::CopyAssociation(AAssociation* association) {
    association->next = associations;
    associations = association;
}

unsigned char AUndoLayer::PrevAssociation(AAssociation** out) {
    if (!associations) return 0;
    *out = associations;
    associations = associations->next;
    (*out)->next = nullptr;
    return 1;
}

void AUndoLayer::AddRef(AObject* object) {
    if (!heldObjects) heldObjects = COvList::New();
    heldObjects->Add(object);
}

int32_t AUndoLayer::CountAssociations() const {
    int32_t n = 0;
    for (AAssociation* a = associations; a; a = a->next) ++n;
    return n;
}

int32_t AUndoLayer::CountHeldObjects() const { return heldObjects ? heldObjects->numItems : 0; }

void AUndoLayer::SetNameCopy(const char* newName) {
    Handle copy = nullptr;
    if (newName) {
        const size_t len = std::strlen(newName);
        copy = OvNewHandle(static_cast<int32_t>(len + 1));
        std::memcpy(*copy, newName, len + 1);
    }
    if (name) OvDisposeHandle(name);
    name = copy;
}

char* AUndoLayer::GetNameCopy(char* buffer, int32_t size) {
    if (!buffer) return nullptr;
    if (!name) {
        if (size >= 1) buffer[0] = 0;
        return nullptr;
    }
    if (size <= 0) return buffer;
    const int32_t len = static_cast<int32_t>(std::strlen(*name));
    const int32_t n = std::min(len, size - 1);
    std::memcpy(buffer, *name, static_cast<size_t>(n));
    buffer[n] = 0;
    return buffer;
}

int32_t AUndoLayer::Size() {
    const int64_t total =
        int64_t{name ? OvGetHandleSize(name) : 0} + (memStr ? memStr->Size() : 0) + AObject::Size();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void AUndoLayer::Dump(PrintfRtn printf, int32_t indent) {
    ADomain::Dump(printf, indent);
    char when[32] = "";
    std::tm tm{};
    if (ovcore::platform::LocalBreakdown(timestamp, &tm)) std::strftime(when, sizeof when, "%H:%M:%S", &tm);
    const int32_t in = indent + 2;
    ovcore::CallHost(printf, "%*sName: '%s', Time: %s\n", int(in), "", name ? *name : "", when);
    ovcore::CallHost(printf, "%*sContains %ld objects: \n", int(in), "", static_cast<long>(numObjects));
    ovcore::CallHost(printf, "\n");
}
