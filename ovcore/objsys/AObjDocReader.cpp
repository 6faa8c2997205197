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
#include <span>
#include <utility>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/objsys/internal/PClassCache.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"  // the inline typed reads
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

// The class look-up CreateObject made last; the references each record's
// body read, as record numbers (record i's from firstEdge[i - 1] up to
// firstEdge[i]), for the clean-up after a failure; and the objects whose
// destruction the watch saw while the host's code ran, not yet matched to
// their records.
struct AObjDoc::ReadCache {
    // Room the watch fills without allocating; beyond it the watch looks the
    // object up itself.
    static constexpr size_t kDiedRoom = 64;

    ovcore::detail::pclass::FactoryCache factories;
    std::vector<int32_t> firstEdge;
    std::vector<int32_t> edges;
    std::vector<const AObject*> died;
    // Set once every record's object is made: before, no object that dies is one.
    bool loading = false;
    // The records' objects by address, made when first needed.
    std::vector<std::pair<const AObject*, int32_t>> index;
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
    // An object the host's code disposed of meanwhile is never handed out.
    if (doc->readCache && !doc->readCache->died.empty()) doc->ForgetDestroyed();
    APortable* object = reinterpret_cast<APortable**>(*doc->objList)[n - 1];
    if (!object && !sNoUnknowns) +XError("NO_OBJECT_CREATED", 0);
    (*doc->objListMarks)[n - 1] = 1;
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
    stream->InlineSkip(length);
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
    ovcore::CallHost([&] { object->GetObjectFromStream(stream, descriptor); });
    if (readCache && !readCache->died.empty()) ForgetDestroyed();
    object = reinterpret_cast<APortable**>(*objList)[index - 1];
    // A placeholder a factory answered only now. Disposed of only while no
    // body has taken it: a holder would keep a freed object; kept, it stays
    // in the graph.
    if (sNoUnknowns && object && object->GetClassID() == static_cast<uint32_t>(kUnknownClassID) &&
        (*objListMarks)[index - 1] == 0) {
        reinterpret_cast<APortable**>(*objList)[index - 1] = nullptr;
        object->Dispose();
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
    // Only objects that are no record died so far (a dropped placeholder, a
    // factory's own), and a record's object may have taken such an address.
    if (readCache) readCache->loading = true;

    if (DomainTrace())
        dprintf("  Loading %ld objects (%s)\n", static_cast<long>(objCount),
                dbgTime(timeText, sizeof timeText));
    s->SetPosition(first);
    if (readCache) {
        readCache->firstEdge.reserve(static_cast<size_t>(objCount) + 1);
        readCache->edges.reserve(2 * static_cast<size_t>(objCount));
    }
    for (int32_t i = 1; i <= objCount; ++i) LoadObject(s, i);

    CompleteRecords();
}

void AObjDoc::CompleteRecords() {
    // Relations between objects can be checked only once all are filled.
    APortable::IncrementGlobalVisitID();
    AIODesc* descriptor = GetIODesc();
    auto** objects = reinterpret_cast<APortable**>(*objList);
    for (int32_t i = 1; i <= objCount; ++i) {
        // Looked up each time: an earlier ReadComplete may have disposed of it.
        if (APortable* object = objects[i - 1]) ovcore::CallHost([&] { object->ReadComplete(descriptor); });
        if (readCache && !readCache->died.empty()) ForgetDestroyed();
    }
}

void AObjDoc::NoteDestroyed(void* document, AObject* object) {
    auto& doc = *static_cast<AObjDoc*>(document);
    if (!doc.readCache || !doc.readCache->loading) return;
    ReadCache& c = *doc.readCache;
    if (c.died.size() < c.died.capacity()) {
        c.died.push_back(object);  // within the room reserved: never allocates
        return;
    }
    // No room left: look the object up here, without allocating.
    if (!doc.objList) return;
    auto** objects = reinterpret_cast<APortable**>(*doc.objList);
    for (int32_t i = 0; i < doc.objCount; ++i)
        if (objects[i] == object) objects[i] = nullptr;
}

void AObjDoc::ForgetDestroyed(bool noAllocation) {
    ReadCache& c = *readCache;
    auto** objects = objList ? reinterpret_cast<APortable**>(*objList) : nullptr;
    if (objects && c.index.empty() && !noAllocation) {
        c.index.reserve(static_cast<size_t>(objCount));
        for (int32_t i = 1; i <= objCount; ++i)
            if (objects[i - 1]) c.index.emplace_back(objects[i - 1], i);
        std::sort(c.index.begin(), c.index.end());
    }
    // Every record's object has lived at its address since the first pass,
    // so one that died there is the record's own.
    for (const AObject* object : c.died) {
        if (!objects) break;
        if (c.index.empty()) {
            for (int32_t i = 0; i < objCount; ++i)
                if (objects[i] == object) objects[i] = nullptr;
            continue;
        }
        const auto found =
            std::lower_bound(c.index.begin(), c.index.end(), std::pair<const AObject*, int32_t>{object, 0});
        if (found != c.index.end() && found->first == object && objects[found->second - 1] == object)
            objects[found->second - 1] = nullptr;
    }
    c.died.clear();
}

namespace {

// Disposes of the read's records after a failure, each once and holders
// first: a record goes once no live record that may dispose of its
// references (an owner, for short) refers to it any more; until then it is
// that holder's to take. Only owners whose disposal is sure to free each
// object once go: none that can reach, through owners' references, a loop
// (a self-reference included) or an object two references of owners name,
// for the object would be freed twice or left to an owner that still names
// it. Those are kept, and what they hold: which of them owns what cannot be
// known, and a leak beats a double free. The destruction watch tells which
// records another's disposal took, so none is disposed twice.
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
    bool Live(int32_t record) const { return state[static_cast<size_t>(record - 1)] == kLive; }
    static void NoteDestroyed(void* context, AObject* object);
    // A holder is gone: what it held may now be the sweep's.
    void Release(int32_t holder);
    // Counts the live owners of each live record (holders), and lists them.
    void CountHolders();
    // Marks unsafe every live record that reaches a loop of owners through
    // owners' references (the records never peeled from the leaves up).
    void PeelLoops();
    // Marks the owners whose disposal could free an object twice, and every
    // owner that may dispose of one of them.
    void MarkUnsafe();
    // The records no owner holds and none of the above: the first to go.
    void Prepare();

    std::span<APortable*> objects;
    const std::vector<int32_t>& firstEdge;
    const std::vector<int32_t>& edges;
    std::vector<unsigned char> state;
    std::vector<unsigned char> owner;
    std::vector<unsigned char> unsafe;
    std::vector<int32_t> heldBy;
    // The live owners referring to each record: record t's from
    // holderStart[t - 1] up to holderStart[t], as often as they refer.
    std::vector<int32_t> holderStart;
    std::vector<int32_t> holders;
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
        if (count == 0) continue;
        if (--count == 0 && Live(t) && !unsafe[static_cast<size_t>(t - 1)]) ready.push_back(t);
    }
}

void RecordSweep::CountHolders() {
    const size_t n = objects.size();
    heldBy.assign(n, 0);
    for (const auto& [object, i] : index) {
        if (!owner[static_cast<size_t>(i - 1)]) continue;
        const auto [begin, end] = Edges(i);
        for (size_t e = begin; e < end; ++e)
            if (Live(edges[e])) ++heldBy[static_cast<size_t>(edges[e] - 1)];
    }
    holderStart.assign(n + 1, 0);
    for (size_t t = 0; t < n; ++t) holderStart[t + 1] = holderStart[t] + heldBy[t];
    holders.assign(static_cast<size_t>(holderStart[n]), 0);
    std::vector<int32_t> fill(holderStart.begin(), holderStart.end() - 1);
    for (const auto& [object, i] : index) {
        if (!owner[static_cast<size_t>(i - 1)]) continue;
        const auto [begin, end] = Edges(i);
        for (size_t e = begin; e < end; ++e)
            if (Live(edges[e])) holders[static_cast<size_t>(fill[static_cast<size_t>(edges[e] - 1)]++)] = i;
    }
}

void RecordSweep::PeelLoops() {
    const size_t n = objects.size();
    // Peeled from the leaves up: an owner all of whose references are
    // peeled reaches no loop. What is never peeled does.
    std::vector<int32_t> pending(n, 0);
    std::vector<int32_t> work;
    for (const auto& [object, i] : index) {
        const auto r = static_cast<size_t>(i - 1);
        const auto [begin, end] = Edges(i);
        for (size_t e = begin; owner[r] && e < end; ++e) pending[r] += Live(edges[e]) ? 1 : 0;
        if (pending[r] == 0) work.push_back(i);
    }
    unsafe.assign(n, 1);
    while (!work.empty()) {
        const int32_t t = work.back();
        work.pop_back();
        unsafe[static_cast<size_t>(t - 1)] = 0;
        for (int32_t h = holderStart[static_cast<size_t>(t - 1)]; h < holderStart[static_cast<size_t>(t)];
             ++h)
            if (--pending[static_cast<size_t>(holders[static_cast<size_t>(h)] - 1)] == 0)
                work.push_back(holders[static_cast<size_t>(h)]);
    }
}

void RecordSweep::MarkUnsafe() {
    PeelLoops();
    const size_t n = objects.size();
    // Owners of an object another reference of an owner names, and then
    // every owner that may dispose of an unsafe one.
    for (size_t t = 0; t < n; ++t)
        for (int32_t h = holderStart[t]; heldBy[t] >= 2 && h < holderStart[t + 1]; ++h)
            unsafe[static_cast<size_t>(holders[static_cast<size_t>(h)] - 1)] = 1;
    std::vector<int32_t> work;
    for (const auto& [object, i] : index)
        if (unsafe[static_cast<size_t>(i - 1)]) work.push_back(i);
    while (!work.empty()) {
        const int32_t t = work.back();
        work.pop_back();
        for (int32_t h = holderStart[static_cast<size_t>(t - 1)]; h < holderStart[static_cast<size_t>(t)];
             ++h) {
            const int32_t holder = holders[static_cast<size_t>(h)];
            if (unsafe[static_cast<size_t>(holder - 1)]) continue;
            unsafe[static_cast<size_t>(holder - 1)] = 1;
            work.push_back(holder);
        }
    }
}

void RecordSweep::Prepare() {
    const auto n = static_cast<int32_t>(objects.size());
    owner.assign(objects.size(), 0);
    for (int32_t i = 1; i <= n; ++i) {
        if (!Live(i)) continue;
        APortable* const object = objects[static_cast<size_t>(i - 1)];
        owner[static_cast<size_t>(i - 1)] = object->MayDisposeReferences();
        index.emplace_back(object, i);
    }
    std::sort(index.begin(), index.end());
    CountHolders();
    MarkUnsafe();
    died.reserve(index.size());
    ready.reserve(index.size());
    for (const auto& [object, i] : index)
        if (heldBy[static_cast<size_t>(i - 1)] == 0 && !unsafe[static_cast<size_t>(i - 1)])
            ready.push_back(i);
}

void RecordSweep::Run() {
    Prepare();
    const AObject::DestructionWatch previous = AObject::WatchDestructions({NoteDestroyed, this});
    const ovcore::ScopeExit restore([previous] { AObject::WatchDestructions(previous); });
    while (!ready.empty()) {
        const int32_t r = ready.back();
        ready.pop_back();
        if (state[static_cast<size_t>(r - 1)] != kLive) continue;
        state[static_cast<size_t>(r - 1)] = kTried;
        APortable* const object = objects[static_cast<size_t>(r - 1)];
        // A host's Dispose that raises stops neither the others nor the
        // read's own error; the object is not tried again.
        (void)ovcore::detail::RunSuppressed([object] { ovcore::CallHost([object] { object->Dispose(); }); });
        for (size_t d = 0; d < died.size(); ++d) Release(died[d]);
        died.clear();
    }
}

}  // namespace

void AObjDoc::EndRead(AStream* s, const XError* failure) {
    ReadCache* const cache = readCache;
    if (GetIODesc()) GetIODesc()->completesRead = 0;
    // Also when memory ran out: what was made would otherwise be lost to the
    // host, which never gets a root to free it from. An accepted read
    // disposes of nothing: what the root does not reach may be what a
    // newer writer's field or a class's own reading let go of, or what the
    // host's class keeps.
    if (failure && objList && objListMarks && cache) {
        if (!cache->died.empty()) ForgetDestroyed(true);
        RecordSweep sweep(std::span(reinterpret_cast<APortable**>(*objList), static_cast<size_t>(objCount)),
                          cache->firstEdge, cache->edges);
        for (int32_t i = 1; i <= objCount; ++i) sweep.Add(i);
        sweep.Run();
    }
    readCache = nullptr;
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
    cache.died.reserve(ReadCache::kDiedRoom);
    // Which of the read's objects the host's code disposes of meanwhile.
    const AObject::DestructionWatch previous = AObject::WatchDestructions({NoteDestroyed, this});
    const ovcore::ScopeExit restore([previous] { AObject::WatchDestructions(previous); });
    OvCleanupGuard(
        [&] {
            readCache = &cache;
            BeginRead(s);
            const int32_t rootNumber = ReadDocHeader(s);
            ReadRecords(s);
            root = objCount == 0 ? nullptr : reinterpret_cast<APortable**>(*objList)[rootNumber - 1];
            OV_ASSERT(numStubs == 0);
        },
        [&](const XError* failure) { EndRead(s, failure); }, "DOMAIN_COPYOUT_FAILED", 0);
    if (DomainTrace())
        dprintf("  AObjDoc CopyOut of a %s finished (%s)\n", root ? root->ClassName() : "NULL",
                dbgTime(timeText, sizeof timeText));
    return root;
}
