/*
 * Stores a tree of persistent objects as nested, length-prefixed chunks in a random-access stream
 * and rebuilds it from there. A write walks the graph twice: CountingCallback measures bodies on a
 * scratch stream and leaves each length in the object's domain data, then WriteCallback puts those
 * lengths into the real headers. A read walks it once through ReadCallback, which checks each
 * non-null chunk against its enclosing one and records each object made in a list, so DisposeMade
 * can clean up after a failure. The callbacks recurse through the objects' Put and Get and share
 * depth, readLimit and current, so both passes run inside RunCopy.
 */
#include "ovcore/objsys/AIFFDoc.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

using ovcore::detail::objdoc::DomainTrace;
using ovcore::detail::objdoc::TraceTime;

namespace {

constexpr int32_t kSeqBufSlack = 1024;
constexpr int32_t kSeqBufMode = 0x20000;

// Answers null unless flag 2 of the stream debug subsystem is set, so installing the result also
// turns tracing off.
PrintfRtn StreamTrace() {
    if (!dbgTestFlag(ADomain::DomainStrmDbgID, 2)) return nullptr;
    return dprintf;
}

// Takes 64 bits so callers can add or scale first: a root length of INT32_MAX plus the slack
// becomes INT32_MAX instead of wrapping negative.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

[[noreturn]] void RaiseBadChunkData() {
    +XError("DOMAIN_BAD_STRM_DATA", 0);
    std::abort();  // not reached: a coded error always raises
}

// What a pointer that is no persistent object gets: the fatal error; when the
// process goes on it is written as a null pointer.
bool IsGarbage(APortable* p) { return !p->IsInstanceOf("APortable") && !OV_FATAL("Garbage pointer"); }

void WriteNullChunk(AStream* s) {
    s->WriteChar4("ClassID", 0);
    s->WriteLong("Length", 0);
}

}  // namespace

AIFFDoc* AIFFDoc::Make(AStream* s, unsigned char deleteDev, unsigned char isNew) {
    return static_cast<AIFFDoc*>(MakeOnStream(
        s, deleteDev, []() -> ADomain* { return new AIFFDoc; },
        [&](ADomain& d) { static_cast<AIFFDoc&>(d).IIFFDoc(s, deleteDev, isNew); }));
}

AIFFDoc* AIFFDoc::New(AStream* s, unsigned char deleteDev) { return Make(s, deleteDev, 1); }
ADomain* AIFFDoc::DomainRegNew(AStream* s, unsigned char deleteDev) { return Make(s, deleteDev, 0); }

void AIFFDoc::InitClass() {
    ADomain::InitClass();
    ADomain::Register(kDomainKey, DomainRegNew);
}

void AIFFDoc::IIFFDoc(AStream* s, unsigned char deleteDev, unsigned char isNew) {
    // Must precede IDomain, which binds the stream and, for a new document, writes the header. The
    // descriptor comes after it because IDomain clears ioDesc.
    if (s && !s->IsRandom()) +XError("DOMAIN_RAND_STRM_REQUIRED", 0);
    IDomain(s, deleteDev, isNew);
    SetIODesc(AStoreDesc::New());
}

void AIFFDoc::SetStream(AStream* s, unsigned char deleteDev) {
    // Checked before the base call, so a refused stream leaves the old one bound and undisposed.
    if (s && !s->IsRandom()) +XError("DOMAIN_RAND_STRM_REQUIRED", 0);
    ADomain::SetStream(s, deleteDev);
}

void AIFFDoc::RequireStream(const char* method) const {
    if (!stream)
        +XError("CORE_PTR_IS_NULL", "str className", "AIFFDoc", "str methodName", method, "str pointerName",
                "stream", 0);
}

// ---- writing ----------------------------------------------------------------

void AIFFDoc::CountingCallback(void* document, AStream* s, const char*, APortable* p) {
    auto* doc = static_cast<AIFFDoc*>(document);
    if (!p || IsGarbage(p)) return WriteNullChunk(s);
    // The mark counts only within the current visit id, which WriteTree advances before counting.
    // Raising here stops a cycle from recursing without end.
    if (p->WasVisited()) +XError("CIFFDOC_NOT_A_TREE", 0);
    // depth counts the chunks already open: the root arrives with 0, the 1000th nested object with
    // 999, and the next one raises with intVal 1001.
    if (doc->depth >= kMaxDepth)
        +XError("CORE_INTEGER_TOO_BIG", "str intName", "depth", "long intVal", doc->depth + 1,
                "long maxIntVal", kMaxDepth, 0);
    p->MarkVisited();
    // Stands in for the real header, which has the same two fields, so enclosing lengths come out
    // right.
    WriteNullChunk(s);
    const int32_t pos = s->GetPosition();
    ++doc->depth;
    p->Put(s, doc->GetIODesc());
    --doc->depth;
    // Nested headers and bodies are included: a parent writing 4 bytes of its own and one child
    // with a 10-byte body gets 4 + 8 + 10 = 22, without field tags.
    p->SetDomainData(s->GetPosition() - pos);
}

// Needs no visit or depth test, since the counting pass has already walked the same tree. Put must
// write the same bytes in both passes.
void AIFFDoc::WriteCallback(void* document, AStream* s, const char*, APortable* p) {
    auto* doc = static_cast<AIFFDoc*>(document);
    if (!p || IsGarbage(p)) return WriteNullChunk(s);
    s->WriteChar4("ClassID", static_cast<uint32_t>(GetWriteClassID(p)));
    s->WriteLong("Length", p->GetDomainData());
    const int32_t myOffset = s->GetPosition();
    p->Put(s, doc->GetIODesc());
    if (s->GetPosition() - myOffset != p->GetDomainData())
        OV_ASSERT_FAILED("strm->GetPosition() - myOffset == p->GetDomainData()");
}

void AIFFDoc::CopyIn(APortable* root) {
    RunCopy([&] { WriteTree(root); });
}

void AIFFDoc::WriteTree(APortable* root) {
    RequireStream("CopyIn");
    char when[40];
    if (DomainTrace())
        dprintf("AIFFDoc CopyIn started on a %s (%s).\n", root ? root->ClassName() : "NULL", TraceTime(when));
    AStream* counter = nullptr;
    OvCleanupGuard(
        [&] {
            IncrementGlobalVisitID();
            counter = AStream::New();
            // Count with the document stream's tag settings, so the lengths
            // are those the writing pass will write.
            const unsigned char tags = stream->SetUseTags(0);
            // The setter answers the old value, so the setting is read by switching it to 0 and
            // straight back.
            stream->SetUseTags(tags);
            counter->SetUseTags(tags);
            counter->SetPtrFuncW(CountingCallback, this);
            depth = 0;
            counter->WriteObjPtr(nullptr, root);
            counter->Dispose();
            // Cleared so that the failure handler does not dispose of the counter a second time.
            counter = nullptr;
            const int64_t rootLength = root ? root->GetDomainData() : 0;
            // The document stream's buffer and position are first touched here, after counting has
            // accepted the whole tree.
            stream->SetSeqBuf(Clamp32(rootLength + kSeqBufSlack), kSeqBufMode);
            stream->SetPosition(GetContentStartPos());
            stream->ClearObjectTags();  // as the counting pass and a reader start
            stream->SetPtrFuncW(WriteCallback, this);
            stream->SetTraceFunc(StreamTrace());
            stream->WriteObjPtr(nullptr, root);
            stream->SetSeqBuf(0, 0);
        },
        [&](const XError* failure) {
            if (!failure) return;
            if (counter) counter->Dispose();
            // A second failure of the flush (a full disk fails it again)
            // must not hide the copy's error.
            (void)ovcore::detail::RunSuppressed([this] { stream->SetSeqBuf(0, 0); });
        },
        "DOMAIN_COPYIN_FAILED", 0);
    if (DomainTrace()) dprintf("AIFFDoc CopyIn finished (%s)\n", TraceTime(when));
}

// ---- reading ----------------------------------------------------------------

void AIFFDoc::CheckChunk(int32_t position, int32_t length) const {
    // Widened so the subtraction cannot overflow. With readLimit 100 and position 40, a length of
    // 60 passes and 61 is refused.
    if (length < 0 || int64_t{length} > int64_t{readLimit} - position || depth >= kMaxDepth)
        RaiseBadChunkData();
}

APortable* AIFFDoc::ReadCallback(void* document, AStream* s, const char*) {
    auto* doc = static_cast<AIFFDoc*>(document);
    const auto classID = static_cast<int32_t>(s->ReadChar4("ClassID"));
    const int32_t length = s->ReadLong("Length");
    if (classID == 0) return nullptr;
    const int32_t pos = s->GetPosition();
    doc->CheckChunk(pos, length);
    APortable* p = NewByClassID(classID, length);
    // The reader owns what it made until the read ends (see DisposeMade).
    OvCatchGuard([&] { doc->made.push_back(Made{p, doc->current, false}); }, [&] { p->Dispose(); });
    // Cannot overflow, because CheckChunk has shown that the end lies within readLimit.
    const int32_t end = pos + length;
    const int32_t outerLimit = doc->readLimit;
    const int32_t parent = doc->current;
    doc->readLimit = end;
    doc->current = static_cast<int32_t>(doc->made.size()) - 1;
    // An index, not a reference: nested reads append to made and may move its elements.
    const int32_t mine = doc->current;
    ++doc->depth;
    ovcore::ScopeExit restore([&] {
        doc->readLimit = outerLimit;
        doc->current = parent;
        --doc->depth;
    });
    // Nested non-null chunks overwrite this, so it holds this object's id only until Get reads
    // such a pointer.
    doc->GetIODesc()->readClassID = classID;
    p->Get(s, doc->GetIODesc());
    if (s->GetPosition() != end) RaiseBadChunkData();
    // Set only after the length check, so an object whose body did not match still counts as the
    // reader's.
    doc->made[static_cast<size_t>(mine)].returned = true;
    return p;
}

void AIFFDoc::DisposeMade() {
    // Newest first: a chunk's children come after it. A child handed to a
    // parent that may dispose of its references is the parent's; every
    // other object is ours (a parent whose Get failed, the children of a
    // tree node, which never disposes of them).
    for (size_t i = made.size(); i-- > 0;) {
        const Made& m = made[i];
        // A parent's index is lower than its children's, so going backwards it is still alive when
        // asked here.
        const bool leftToParent =
            m.returned && m.parent >= 0 && made[static_cast<size_t>(m.parent)].object->MayDisposeReferences();
        if (!leftToParent) m.object->Dispose();
    }
    made.clear();
}

APortable* AIFFDoc::CopyOut() {
    APortable* root = nullptr;
    // The result travels in a local because a Dispose requested during the copy takes effect as
    // RunCopy ends, after which no member may be touched.
    RunCopy([&] { root = ReadTree(); });
    return root;
}

APortable* AIFFDoc::ReadTree() {
    RequireStream("CopyOut");
    char when[40];
    if (DomainTrace()) dprintf("AIFFDoc CopyOut started (%s)\n", TraceTime(when));
    APortable* root = nullptr;
    OvCleanupGuard(
        [&] {
            const int32_t length = stream->GetHeldLength();
            // A quarter more than the held length: 1000 gives 1250. In 32 bits the product would
            // overflow from about 17 MB.
            stream->SetSeqBuf(length, Clamp32(int64_t{length} * 125 / 100));
            stream->SetPosition(GetContentStartPos());
            stream->ClearObjectTags();  // as the writer started, whatever the last copy left
            stream->SetPtrFuncR(ReadCallback, this);
            stream->SetTraceFunc(StreamTrace());
            readLimit = length;
            depth = 0;
            current = -1;
            made.clear();
            root = stream->ReadObjPtr(nullptr);
            made.clear();  // all the root's now
            stream->SetSeqBuf(0, 0);
        },
        [&](const XError* failure) {
            if (!failure) return;
            DisposeMade();
            stream->SetSeqBuf(0, 0);
        },
        "DOMAIN_COPYOUT_FAILED", 0);
    if (DomainTrace())
        dprintf("AIFFDoc CopyOut of a %s finished (%s)\n", root ? root->ClassName() : "NULL",
                TraceTime(when));
    return root;
}
