// The object-document reader: CopyOut and its two passes. The first pass
// creates one object per record and skips its body, the second fills each
// object while ReadCB turns stored record numbers back into objects.
//
// Nothing the file says is trusted: the record count, the root number, every
// record length and every stored number are checked against the bytes left
// or the count before they size a table or index one, so a damaged document
// raises "DOMAIN_BAD_STRM_DATA" instead of writing outside the tables.
#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/objsys/internal/PClassCache.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

unsigned char AObjDoc::sNoUnknowns = 0;

namespace {

constexpr int32_t kUnknownClassID = 0x554E4B4E;  // 'UNKN'
constexpr int32_t kMaxSeqBuf = 524288;
// The smallest record: Char4 "ClassID" and Long "Length", an empty body.
constexpr int32_t kMinRecordSize = 8;
constexpr int kProgressStep = 100;

using ovcore::detail::objdoc::DomainTrace;
using ovcore::detail::objdoc::ShowProgress;

[[noreturn]] void RaiseBadData() {
    +XError("DOMAIN_BAD_STRM_DATA", 0);
    throw;  // not reached: a coded error always raises
}

// True when someone registered classID; asks the registry without making
// anything, so that no placeholder is created only to be dropped.
bool IsRegisteredClass(int32_t classID) {
    try {
        (void)FindClassName(classID);
        return true;
    } catch (const XError& e) {
        if (e.FindCode("PCREG_UNKNOWN_CLASSID")) return false;
        throw;
    }
}

}  // namespace

// The class look-up CreateObject made last, kept for the next record, and
// whether the object being filled may dispose of what it refers to. Also the
// references each record's body read, as record numbers (record i's from
// firstEdge[i - 1] up to firstEdge[i]), so that the read can tell what the
// root reaches.
struct AObjDoc::ReadCache {
    ovcore::detail::pclass::FactoryCache factories;
    unsigned char referrerMayDispose = 1;
    std::vector<int32_t> firstEdge;
    std::vector<int32_t> edges;
};

void AObjDoc::SetNoUnknowns(unsigned char on) { sNoUnknowns = on; }

char AObjDocIdSize(int32_t count) {
    if (count < 256) return 1;
    if (count < 65536) return 2;
    return 4;
}

char AObjDoc::ReadClassCB(void*, AStream* stream, int32_t) { return stream->InlineReadChar("version"); }

int32_t AObjDoc::ReadRemaining(AStream* stream) const {
    const int64_t left = int64_t{readEnd} - stream->InlineGetPosition();
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

APortable* AObjDoc::ReadCB(void* document, AStream* stream, const char* label) {
    auto* doc = static_cast<AObjDoc*>(document);
    if (!doc) {
        OV_ASSERT_FAILED("Domain was Null");
        return nullptr;
    }
    uint32_t n = 0;
    switch (doc->idSize) {
        case 4: n = stream->InlineReadULong(label); break;
        case 2: n = stream->InlineReadUShort(label); break;
        case 1: n = stream->InlineReadUChar(label); break;
        default: OV_ASSERT_FAILED("Invalid IDSize!"); return nullptr;
    }
    if (n == 0) return nullptr;
    if (!doc->objList || !doc->objListMarks) {
        // Called outside CopyOut: a fault of the caller, not of the data.
        OV_ASSERT_FAILED("Object ID out-of-bounds");
        RaiseBadData();
    }
    // A number beyond the records comes from the file: damaged data, which
    // raises and never reaches the fatal routine (that would end the host).
    if (n > static_cast<uint32_t>(doc->objCount)) RaiseBadData();
    APortable* object = reinterpret_cast<APortable**>(*doc->objList)[n - 1];
    if (!object && !sNoUnknowns) +XError("NO_OBJECT_CREATED", 0);
    // Marked: left to its referrer when the read fails. What only objects
    // that never dispose of their references refer to stays the document's.
    if (!doc->readCache || doc->readCache->referrerMayDispose) (*doc->objListMarks)[n - 1] = 1;
    if (doc->readCache && object) doc->readCache->edges.push_back(static_cast<int32_t>(n));
    return object;
}

void AObjDoc::CreateObject(AStream* stream, int32_t index) {
    if (index % kProgressStep == 0) ShowProgress("Reading %ld objects (allocating)...", index, objCount);
    const int32_t id = static_cast<int32_t>(stream->InlineReadChar4("ClassID"));
    const int32_t length = stream->InlineReadLong("Length");
    // From version 3 on the body ends with its end mark, which a placeholder does not keep.
    if (length < 0 || length > ReadRemaining(stream)) RaiseBadData();
    const int32_t bagSize = domainVersion >= 3 ? length - 1 : length;
    if (bagSize < 0) RaiseBadData();
    if (!objList) {
        OV_ASSERT_FAILED("The domain's object list was NULL");
        RaiseBadData();
    }
    if (!objListMarks) {
        OV_ASSERT_FAILED("The domain's objListMarks was NULL");
        RaiseBadData();
    }
    APortable* object = nullptr;
    // Dropping placeholders is decided here, before any body refers to them,
    // so that no object is left holding a pointer to a disposed one.
    if (!sNoUnknowns || id == kUnknownClassID || IsRegisteredClass(id)) {
        object = readCache ? ovcore::detail::pclass::NewByClassIDCached(readCache->factories, id, bagSize)
                           : NewByClassID(id, bagSize);
        if (sNoUnknowns && object && object->IsInstanceOf("AUnknown")) {
            object->Dispose();
            object = nullptr;
        }
    } else {
        // The host hears of the class as if a placeholder had been made and dropped.
        PClassNoteSubstitution(id);
        if (gUnknownArray) gUnknownArray->Update(id);
    }
    reinterpret_cast<APortable**>(*objList)[index - 1] = object;
    (*objListMarks)[index - 1] = 0;
    stream->Skip(length);
}

void AObjDoc::LoadObject(AStream* stream, int32_t index) {
    if (index % kProgressStep == 0)
        ShowProgress("Reading %ld objects (filling)...", objCount - index, objCount);
    const int32_t id = static_cast<int32_t>(stream->InlineReadChar4("ClassID"));
    const int32_t length = stream->InlineReadLong("Length");
    const int32_t start = stream->InlineGetPosition();
    if (length < 0 || length > std::max<int64_t>(int64_t{readEnd} - start, 0)) RaiseBadData();
    const int32_t end = start + length;
    APortable* object = reinterpret_cast<APortable**>(*objList)[index - 1];
    AIODesc* descriptor = GetIODesc();
    descriptor->readClassID = id;
    if (readCache) readCache->firstEdge.push_back(static_cast<int32_t>(readCache->edges.size()));
    if (!object) {
        // A dropped placeholder (only with sNoUnknowns): its bytes are passed over.
        stream->Skip(length);
        return;
    }
    if (readCache) readCache->referrerMayDispose = object->MayDisposeReferences();
    object->GetObjectFromStream(stream, descriptor);
    if (readCache) readCache->referrerMayDispose = 1;
    if (sNoUnknowns && object->GetClassID() == static_cast<uint32_t>(kUnknownClassID)) {
        // Not reachable through creation, kept for a factory that answers a placeholder late.
        object->Dispose();
        reinterpret_cast<APortable**>(*objList)[index - 1] = nullptr;
    }
    if (stream->InlineGetPosition() > end) RaiseBadData();
}

void AObjDoc::BeginRead(AStream* s) {
    const int64_t length = s->GetHeldLength();
    // The length, taken once: every record is checked against it.
    readEnd = s->IsRandom() ? static_cast<int32_t>(length) : 0;
    s->SetSeqBuf(static_cast<int32_t>(std::min<int64_t>(length, kMaxSeqBuf)),
                 static_cast<int32_t>(std::min<int64_t>(3 * length, INT32_MAX)));
    s->SetClassFuncR(ReadClassCB, this);
    s->SetPtrFuncR(ReadCB, this);
    s->SetTraceFunc(dbgTestFlag(ADomain::DomainStrmDbgID, 2) ? static_cast<PrintfRtn>(dprintf) : nullptr);
    s->SetPosition(GetContentStartPos());
    s->SetSwapBytes(GetHeaderSwap());  // a previous copy may have left the records' order
    GetIODesc()->completesRead = 1;
}

int32_t AObjDoc::ReadDocHeader(AStream* s) {
    const signed char version = static_cast<signed char>(s->ReadChar("DomainVersion"));
    if (version > 4 || version < 1)
        +XError("AOBJDOC_VERSION_MISMATCH", "char version", static_cast<int32_t>(version), 0);
    domainVersion = static_cast<unsigned char>(version);
    char timestamp[80];
    s->ReadString("Timestamp", timestamp, sizeof timestamp);
    const int32_t count = s->ReadLong("NumObjects");
    if (version < 3) s->SetHasMinorVersion(0);
    s->SetUseTags(version >= 3);
    int32_t rootNumber = count;
    if (version < 2) {
        idSize = static_cast<unsigned char>(AObjDocIdSize(count));
    } else {
        rootNumber = s->ReadLong("RootObject");
        idSize = 4;
    }
    byteOrder = version >= 4 ? static_cast<int32_t>(s->ReadChar4("byteOrder")) : kByteOrderMotorola;
    s->SetSwapBytes(byteOrder == kByteOrderMotorola);
    if (version >= 4) {
        uid.seconds = s->ReadULong("uid.high");
        uid.ticks = s->ReadULong("uid.low");
        fileType = static_cast<int32_t>(s->ReadChar4("FileType"));
        fileCreator = static_cast<int32_t>(s->ReadChar4("FileCreator"));
        static const char* const kSpares[] = {"spare01", "spare02", "spare03", "spare04",
                                              "spare05", "spare06", "spare07", "spare08",
                                              "spare09", "spare10", "spare11", "spare12"};
        for (const char* label : kSpares) (void)s->ReadULong(label);
    }
    // Every record takes at least 8 bytes, so the count bounds the tables
    // by what the stream holds; a root outside the records is damage too.
    if (count < 0 || count > ReadRemaining(s) / kMinRecordSize) RaiseBadData();
    if (count > 0 && (rootNumber < 1 || rootNumber > count)) RaiseBadData();
    objCount = count;
    prevNumObjects = count;
    return rootNumber;
}

void AObjDoc::ReadRecords(AStream* s) {
    char timeText[40];
    if (DomainTrace())
        dprintf("  Creating %ld objects (%s)\n", static_cast<long>(objCount),
                dbgTime(timeText, sizeof timeText));
    const int32_t first = s->GetPosition();

    objList = OvNewHandleClear(static_cast<int32_t>(sizeof(APortable*)) * objCount);
    objListMarks = OvNewHandleClear(objCount);
    for (int32_t i = 1; i <= objCount; ++i) CreateObject(s, i);

    if (DomainTrace())
        dprintf("  Loading %ld objects (%s)\n", static_cast<long>(objCount),
                dbgTime(timeText, sizeof timeText));
    s->SetPosition(first);
    for (int32_t i = 1; i <= objCount; ++i) LoadObject(s, i);

    // Relations between objects can be checked only once all are filled.
    APortable::IncrementGlobalVisitID();
    AIODesc* descriptor = GetIODesc();
    for (int32_t i = 1; i <= objCount; ++i)
        if (APortable* object = reinterpret_cast<APortable**>(*objList)[i - 1])
            object->ReadComplete(descriptor);
}

namespace {

// The records' objects by address, for turning what a Put writes back into
// record numbers.
using RecordIndex = std::vector<std::pair<const APortable*, int32_t>>;

struct HeldWalk {
    const RecordIndex* index;
    std::vector<int32_t>* edges;
};

// The pointer routine of the walk: notes the record an object's Put refers
// to, written as wide as the writers write it.
void NoteHeld(void* context, AStream* s, const char* label, APortable* object) {
    s->InlineWriteLong(label, 0);
    if (!object) return;
    const auto& walk = *static_cast<HeldWalk*>(context);
    const auto found = std::lower_bound(walk.index->begin(), walk.index->end(),
                                        std::pair<const APortable*, int32_t>{object, 0});
    if (found != walk.index->end() && found->first == object) walk.edges->push_back(found->second);
}

// The read's records (numbered from 1) by address, for the walk's look-ups.
RecordIndex IndexRecords(APortable* const* objects, int32_t count) {
    RecordIndex index;
    index.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i)
        if (objects[i - 1]) index.emplace_back(objects[i - 1], i);
    std::sort(index.begin(), index.end());
    return index;
}

// Marks every record that a holder which may dispose of its references
// refers to (and clears the other marks).
void MarkDisposedWithHolders(APortable* const* objects, int32_t count, const std::vector<int32_t>& firstEdge,
                             const std::vector<int32_t>& edges, char* marks) {
    if (count <= 0) return;
    std::memset(marks, 0, static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i) {
        APortable* holder = objects[i - 1];
        if (!holder || !holder->MayDisposeReferences()) continue;
        const int32_t end =
            i < count ? firstEdge[static_cast<size_t>(i)] : static_cast<int32_t>(edges.size());
        for (int32_t e = firstEdge[static_cast<size_t>(i - 1)]; e < end; ++e)
            marks[edges[static_cast<size_t>(e)] - 1] = 1;
    }
}

}  // namespace

void AObjDoc::CollectHeldReferences() {
    ReadCache& c = *readCache;
    auto** objects = reinterpret_cast<APortable**>(*objList);
    const RecordIndex index = IndexRecords(objects, objCount);

    std::vector<int32_t> firstEdge;
    std::vector<int32_t> edges;
    firstEdge.reserve(static_cast<size_t>(objCount) + 1);
    edges.reserve(c.edges.size());
    HeldWalk walk{&index, &edges};
    ovcore::ObjectOwner<AStream> measure(AStream::New());
    measure->SetPtrFuncW(NoteHeld, &walk);
    measure->SetClassFuncW(WriteClassCB, this);
    measure->SetUseTags(1);
    for (int32_t i = 1; i <= objCount; ++i) {
        firstEdge.push_back(static_cast<int32_t>(edges.size()));
        if (APortable* object = objects[i - 1]) object->PutObjectToStream(measure.Get(), GetIODesc());
    }
    // What a failure disposes of follows what the objects hold now.
    MarkDisposedWithHolders(objects, objCount, firstEdge, edges, *objListMarks);
    c.firstEdge.swap(firstEdge);
    c.edges.swap(edges);
}

namespace {

// Disposes of a chosen set of the read's records, each once and holders
// first: a record goes once no live record of the set that may dispose of
// its references refers to it any more (until then it is that holder's to
// take); when only loops are left, the first of them goes. The destruction watch
// tells which records another's disposal took, so none is disposed twice.
class RecordSweep {
public:
    RecordSweep(std::span<APortable*> made, const std::vector<int32_t>& starts,
                const std::vector<int32_t>& refs)
        : objects(made), firstEdge(starts), edges(refs), state(made.size(), kGone) {}
    void Add(int32_t record) {
        if (objects[static_cast<size_t>(record - 1)]) state[static_cast<size_t>(record - 1)] = kLive;
    }
    void Run();

private:
    enum : unsigned char { kGone = 0, kLive = 1, kTried = 2 };
    // The references record holds, as a range of edges.
    std::pair<size_t, size_t> Edges(int32_t record) const {
        const auto r = static_cast<size_t>(record);
        if (r > firstEdge.size()) return {0, 0};
        return {static_cast<size_t>(firstEdge[r - 1]),
                r < firstEdge.size() ? static_cast<size_t>(firstEdge[r]) : edges.size()};
    }
    static void NoteDestroyed(void* context, AObject* object);
    // A holder is gone: what it held may now be the sweep's.
    void Release(int32_t holder);
    // Counts the live holders of each live record; those none holds are ready.
    void Prepare();
    // The record to dispose of next, 0 when none is left.
    int32_t Next(int32_t& cursor);

    std::span<APortable*> objects;
    const std::vector<int32_t>& firstEdge;
    const std::vector<int32_t>& edges;
    std::vector<unsigned char> state;
    std::vector<unsigned char> owner;
    std::vector<int32_t> heldBy;
    std::vector<std::pair<const AObject*, int32_t>> index;
    std::vector<int32_t> ready;
    std::vector<int32_t> died;
};

void RecordSweep::NoteDestroyed(void* context, AObject* object) {
    auto& sweep = *static_cast<RecordSweep*>(context);
    const auto found = std::lower_bound(sweep.index.begin(), sweep.index.end(),
                                        std::pair<const AObject*, int32_t>{object, 0});
    if (found == sweep.index.end() || found->first != object) return;
    const auto i = static_cast<size_t>(found->second - 1);
    if (sweep.state[i] == kGone) return;  // a later object at a freed record's address
    sweep.state[i] = kGone;
    sweep.objects[i] = nullptr;
    sweep.died.push_back(found->second);  // reserved: never allocates here
}

void RecordSweep::Release(int32_t holder) {
    if (!owner[static_cast<size_t>(holder - 1)]) return;
    const auto [begin, end] = Edges(holder);
    for (size_t e = begin; e < end; ++e) {
        const int32_t t = edges[e];
        int32_t& count = heldBy[static_cast<size_t>(t - 1)];
        if (t == holder || count == 0) continue;
        if (--count == 0 && state[static_cast<size_t>(t - 1)] == kLive) ready.push_back(t);
    }
}

void RecordSweep::Prepare() {
    const auto n = static_cast<int32_t>(objects.size());
    owner.assign(objects.size(), 0);
    heldBy.assign(objects.size(), 0);
    for (int32_t i = 1; i <= n; ++i) {
        if (state[static_cast<size_t>(i - 1)] != kLive) continue;
        APortable* const object = objects[static_cast<size_t>(i - 1)];
        owner[static_cast<size_t>(i - 1)] = object->MayDisposeReferences();
        index.emplace_back(object, i);
    }
    std::sort(index.begin(), index.end());
    for (const auto& [object, i] : index) {
        if (!owner[static_cast<size_t>(i - 1)]) continue;
        const auto [begin, end] = Edges(i);
        for (size_t e = begin; e < end; ++e) {
            const int32_t t = edges[e];
            if (t != i && state[static_cast<size_t>(t - 1)] == kLive) ++heldBy[static_cast<size_t>(t - 1)];
        }
    }
    died.reserve(index.size());
    ready.reserve(2 * index.size());
    for (const auto& [object, i] : index)
        if (heldBy[static_cast<size_t>(i - 1)] == 0) ready.push_back(i);
}

int32_t RecordSweep::Next(int32_t& cursor) {
    while (!ready.empty()) {
        const int32_t c = ready.back();
        ready.pop_back();
        if (state[static_cast<size_t>(c - 1)] == kLive) return c;
    }
    // Only loops are left, and what they hold: the first record goes, as the
    // host would free it. The writers number records from the root outwards,
    // so it is the one nearest the root, the loop's owner where one of it
    // owns the others.
    const auto n = static_cast<int32_t>(objects.size());
    while (cursor <= n && state[static_cast<size_t>(cursor - 1)] != kLive) ++cursor;
    return cursor > n ? 0 : cursor;
}

void RecordSweep::Run() {
    Prepare();
    const AObject::DestructionWatch previous = AObject::WatchDestructions({NoteDestroyed, this});
    const ovcore::ScopeExit restore([previous] { AObject::WatchDestructions(previous); });
    int32_t cursor = 1;
    for (;;) {
        const int32_t r = Next(cursor);
        if (r == 0) break;
        state[static_cast<size_t>(r - 1)] = kTried;
        APortable* const object = objects[static_cast<size_t>(r - 1)];
        // A host's Dispose that raises stops neither the others nor the
        // read's own error; the object is not tried again.
        (void)ovcore::detail::RunSuppressed([object] { object->Dispose(); });
        for (size_t d = 0; d < died.size(); ++d) Release(died[d]);
        died.clear();
    }
}

// Which of count records root reaches (firstEdge holds count + 1 starts);
// reachedCount receives how many.
std::vector<unsigned char> ReachFrom(int32_t root, int32_t count, const std::vector<int32_t>& firstEdge,
                                     const std::vector<int32_t>& edges, int32_t* reachedCount) {
    std::vector<unsigned char> reached(static_cast<size_t>(count), 0);
    std::vector<int32_t> pending{root};
    reached[static_cast<size_t>(root - 1)] = 1;
    *reachedCount = 1;
    while (!pending.empty()) {
        const int32_t i = pending.back();
        pending.pop_back();
        for (int32_t e = firstEdge[static_cast<size_t>(i - 1)]; e < firstEdge[static_cast<size_t>(i)]; ++e) {
            const int32_t n = edges[static_cast<size_t>(e)];
            if (reached[static_cast<size_t>(n - 1)]) continue;
            reached[static_cast<size_t>(n - 1)] = 1;
            ++*reachedCount;
            pending.push_back(n);
        }
    }
    return reached;
}

// Raises "DOMAIN_BAD_STRM_DATA" unless what the root does not reach may be
// disposed of: a placeholder the root reaches, or a dropped record, must be
// able to name it.
void RequireUnreachedDisposable(std::span<APortable*> objects, const std::vector<unsigned char>& reached,
                                const std::vector<int32_t>& firstEdge, const std::vector<int32_t>& edges) {
    bool named = false;
    for (size_t i = 0; i < objects.size() && !named; ++i)
        named = !objects[i] || (reached[i] && objects[i]->IsInstanceOf("AUnknown"));
    if (!named) RaiseBadData();
    // Disposing of what is not reached must not take what is: an unreached
    // object that may dispose of a reached one leaves the document refused.
    for (size_t i = 0; i < objects.size(); ++i) {
        const APortable* const object = objects[i];
        if (reached[i] || !object || !object->MayDisposeReferences()) continue;
        for (int32_t e = firstEdge[i]; e < firstEdge[i + 1]; ++e)
            if (reached[static_cast<size_t>(edges[static_cast<size_t>(e)] - 1)]) RaiseBadData();
    }
}

}  // namespace

void AObjDoc::RequireAllReached(int32_t rootNumber) {
    if (!readCache || objCount == 0) return;
    ReadCache& c = *readCache;
    if (static_cast<int32_t>(c.firstEdge.size()) != objCount) return;  // not every record loaded
    // The references read may differ from those kept: a class may drop one
    // while reading (an item of an attribute list that names a record it
    // refuses). What the root reaches is what the objects hold, as the
    // writers would store it.
    CollectHeldReferences();
    c.firstEdge.push_back(static_cast<int32_t>(c.edges.size()));
    int32_t count = 0;
    const std::vector<unsigned char> reached = ReachFrom(rootNumber, objCount, c.firstEdge, c.edges, &count);
    if (count == objCount) return;
    // The writers store only what the root reaches: anything else is damage
    // (a changed root number, a reference cleared), and a graph handed out
    // so would leave objects the host can neither reach nor free. Unless a
    // placeholder the root reaches, or a dropped record, may name the rest:
    // their references stay unread in their bytes, and they keep nothing
    // alive, so what nothing known reaches is disposed of here.
    const std::span objects(reinterpret_cast<APortable**>(*objList), static_cast<size_t>(objCount));
    RequireUnreachedDisposable(objects, reached, c.firstEdge, c.edges);
    RecordSweep sweep(objects, c.firstEdge, c.edges);
    for (int32_t i = 1; i <= objCount; ++i)
        if (!reached[static_cast<size_t>(i - 1)]) sweep.Add(i);
    sweep.Run();
}

void AObjDoc::EndRead(AStream* s, const XError* failure) {
    ReadCache* const cache = readCache;
    readCache = nullptr;
    if (GetIODesc()) GetIODesc()->completesRead = 0;
    // Also when memory ran out: what was made would otherwise be lost to the
    // host, which never gets a root to free it from. Every object still
    // alive goes, each once: what only a loop of objects or the object
    // itself refers to too.
    if (failure && objList && objListMarks && cache) {
        RecordSweep sweep(std::span(reinterpret_cast<APortable**>(*objList), static_cast<size_t>(objCount)),
                          cache->firstEdge, cache->edges);
        for (int32_t i = 1; i <= objCount; ++i) sweep.Add(i);
        sweep.Run();
    }
    s->SetSeqBuf(0, 0);
    if (objList) OvDisposeHandle(objList);
    if (objListMarks) OvDisposeHandle(objListMarks);
    objList = nullptr;
    objListMarks = nullptr;
}

APortable* AObjDoc::CopyOut() {
    APortable* root = nullptr;
    RunCopy([&] { root = ReadGraph(); });
    return root;
}

APortable* AObjDoc::ReadGraph() {
    RequireStream("CopyOut");
    char timeText[40];
    if (DomainTrace()) dprintf("AObjDoc CopyOut started (%s)\n", dbgTime(timeText, sizeof timeText));
    objCount = 0;
    AStream* s = stream;
    APortable* root = nullptr;
    ReadCache cache;
    OvCleanupGuard(
        [&] {
            readCache = &cache;
            BeginRead(s);
            const int32_t rootNumber = ReadDocHeader(s);
            ReadRecords(s);
            RequireAllReached(rootNumber);
            root = objCount == 0 ? nullptr : reinterpret_cast<APortable**>(*objList)[rootNumber - 1];
            OV_ASSERT(numStubs == 0);
        },
        [&](const XError* failure) { EndRead(s, failure); }, "DOMAIN_COPYOUT_FAILED", 0);
    if (DomainTrace())
        dprintf("  AObjDoc CopyOut of a %s finished (%s)\n", root ? root->ClassName() : "NULL",
                dbgTime(timeText, sizeof timeText));
    return root;
}
