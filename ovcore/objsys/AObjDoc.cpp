// The object document: its construction, header and the two writers. The
// reader (CopyOut and its steps, and the placeholder switch sNoUnknowns)
// lives in AObjDocReader.cpp.
#include "ovcore/objsys/AObjDoc.h"

#include <cstring>
#include <ctime>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AArray.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjDocProgress.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/utils/VersionInfo.h"

namespace {

constexpr int32_t kSeqBufSize = 0x40000;
constexpr int32_t kSeqBufMax = 0x80000;
constexpr int32_t kMinTableSlots = 200;
constexpr const char* kObjDocMagic = "AObjDoc";
constexpr const char* kWritingText = "Writing %ld objects...";
constexpr const char* kRecursingText = "Recursing on %ld objects...";

int32_t sDefaultFileCreator = 0;  // 0: not set

// Progress counters, one per routine that shows progress; process-wide
// because only one document writes at a time.
// Unsigned: a long-lived process passes 2^31 objects.
uint32_t sPrefltCount = 0;
uint32_t sWriteCount = 0;
uint32_t sAltIDCount = 0;
uint32_t sAltCtlCount = 0;

// True on the 1st, 21st, 41st... call.
bool ProgressDue(uint32_t& counter) { return counter++ % 20 == 0; }

using ovcore::detail::objdoc::DomainTrace;
using ovcore::detail::objdoc::ShowProgress;
using ovcore::detail::objdoc::TraceTime;

void PrintStart(APortable* root) {
    if (!DomainTrace()) return;
    char when[40];
    dprintf("AObjDoc CopyIn started on a %s (%s).\n", root ? root->ClassName() : "NULL", TraceTime(when));
}

void PrintWriting(int32_t count) {
    if (!DomainTrace()) return;
    char when[40];
    dprintf("  Writing %ld objects (%s).\n", static_cast<long>(count), TraceTime(when));
}

void PrintFinished() {
    if (!DomainTrace()) return;
    char when[40];
    dprintf("  AObjDoc CopyIn finished (%s)\n", TraceTime(when));
}

// The host's version text cut or padded with blanks to exactly 30
// characters; 30 blanks when the host's version is not known.
void CreatorVersionText(char (&text)[AObjDoc::kVersionStringLen + 1]) {
    char full[512] = {};
    if (!GetVersionInfo(nullptr, nullptr, full, 3)) full[0] = 0;
    full[sizeof full - 1] = 0;
    size_t len = std::strlen(full);
    if (len > static_cast<size_t>(AObjDoc::kVersionStringLen)) len = AObjDoc::kVersionStringLen;
    std::memset(text, ' ', AObjDoc::kVersionStringLen);
    std::memcpy(text, full, len);
    text[AObjDoc::kVersionStringLen] = 0;
}

// The growth step of the fast writer's table: twice its initial size, kept
// within the 16-bit step the array takes.
int16_t TableBlock(int32_t slots) {
    int64_t block = 2 * static_cast<int64_t>(slots);
    if (block > 0x7FFF) block = 0x7FFF;
    return static_cast<int16_t>(block);
}

// The fast writer's table: the AArray of table items, with the same
// allocations and growth, whose items the writer's passes read and change in
// place instead of through a virtual get and set per object. It overrides
// nothing, so its items are stored exactly as the array stores them.
class WriterTable : public AArray {
public:
    /// Raises "MEM_OUT_OF_MEMORY"; writes nothing.
    static WriterTable* Make(int32_t slots, int16_t block) {
        return ovcore::NewObject(new WriterTable, [&](WriterTable& table) {
            table.IArrayWithSlotAndBlock(static_cast<int32_t>(sizeof(AObjDoc::TableItem)), slots, block);
        });
    }
    /// Item k (from 1), good until the next insertion.
    AObjDoc::TableItem& At(int32_t k) { return reinterpret_cast<AObjDoc::TableItem*>(*hItems)[k - 1]; }

private:
    WriterTable() = default;
};

}  // namespace

int32_t GetDefaultFileCreator() {
    if (sDefaultFileCreator == 0) {
        OV_FATAL("Default File Creator not set");
        return 0;
    }
    return sDefaultFileCreator;
}

void SetDefaultFileCreator(int32_t creator) { sDefaultFileCreator = creator; }

void ResetDefaultFileCreatorForTesting() { sDefaultFileCreator = 0; }

// ---- Construction -------------------------------------------------------

AObjDoc::AObjDoc() = default;

AObjDoc::~AObjDoc() noexcept(false) {
    if (countStream) countStream->Dispose();
    countStream = nullptr;
    if (objTable) objTable->Dispose();
    objTable = nullptr;
    if (objList) OvDisposeHandle(objList);
    objList = nullptr;
    if (objListMarks) OvDisposeHandle(objListMarks);
    objListMarks = nullptr;
}

AObjDoc* AObjDoc::Make(AStream* s, unsigned char deleteDev, unsigned char isNew, int32_t type) {
    // A stream handed over (deleteDev) is disposed of on every failure, here
    // and only here, wherever the failure happened: the half-made document
    // lets go of it first.
    const auto disposeHandedOver = [&] {
        if (deleteDev && s) s->Dispose();
    };
    AObjDoc* doc = nullptr;
    OvCatchGuard([&] { doc = new AObjDoc; }, disposeHandedOver);
    OvCatchGuard([&] { doc->IObjDoc(s, deleteDev, isNew, type); },
                 [&] {
                     doc->stream = nullptr;
                     doc->Dispose();
                     disposeHandedOver();
                 });
    return doc;
}

AObjDoc* AObjDoc::New(AStream* s, unsigned char deleteDev, int32_t type) {
    return Make(s, deleteDev, 1, type);
}

ADomain* AObjDoc::DomainRegNew(AStream* s, unsigned char deleteDev) { return Make(s, deleteDev, 0, 0); }

void AObjDoc::InitClass() {
    ADomain::InitClass();
    ADomain::Register(kDomainKey, DomainRegNew);
}

void AObjDoc::IObjDoc(AStream* s, unsigned char deleteDev, unsigned char isNew, int32_t type) {
    if (s && !s->IsRandom()) +XError("DOMAIN_RAND_STRM_REQUIRED", 0);
    byteOrder = kByteOrderIntel;
    fileType = type;
    fileCreator = GetDefaultFileCreator();
    ovcore::MakeUid(&uid);
    IDomain(s, deleteDev, isNew);
    SetIODesc(AStoreDesc::New());
    objCount = 0;
    prevNumObjects = 0;
    idSize = 0;
    numStubs = 0;
}

void AObjDoc::InitDomainNew() { stream->WriteString("DomainMagic", kObjDocMagic); }

void AObjDoc::InitDomainOld() {
    char text[80] = {};
    stream->ReadString("DomainMagic", text, sizeof text);
    if (std::strcmp(text, kObjDocMagic) != 0) +XError("AOBJDOC_BAD_MAGIC", 0);
}

void AObjDoc::SetStream(AStream* s, unsigned char deleteDev) {
    if (s && !s->IsRandom()) +XError("DOMAIN_RAND_STRM_REQUIRED", 0);
    ADomain::SetStream(s, deleteDev);
}

// ---- Writing ------------------------------------------------------------

void AObjDoc::RequireStream(const char* method) const {
    if (!stream)
        +XError("CORE_PTR_IS_NULL", "str className", "AObjDoc", "str methodName", method, "str pointerName",
                "stream", 0);
}

void AObjDoc::CopyIn(APortable* root) {
    RunCopy([&] { WriteGraph(root); });
}

void AObjDoc::WriteGraph(APortable* root) {
    RequireStream("CopyIn");
    XError err;
    try {
        SpeedyCopyIn(root);
        return;
    } catch (...) {
        err = OvCurrentExceptionAsXError();
    }
    // Running out of memory is not a failure: the lean writer needs no table.
    if (!err.FindCode("MEM_OUT_OF_MEMORY")) {
        if (err.GetCode()) xraisexerror(err);
        return;
    }
    SpaceyCopyIn(root);
}

void AObjDoc::WriteDocHeader(AStream* s) {
    // The fields up to the byte order follow the domain header, also when the
    // records read last were in the other order.
    s->SetSwapBytes(GetHeaderSwap());
    s->WriteChar("DomainVersion", static_cast<char>(kDomainVersion));
    char when[40] = {};
    std::tm local{};
    (void)ovcore::platform::LocalBreakdownNow(&local);
    std::strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);
    s->WriteString("Timestamp", when);
    s->WriteLong("NumObjects", objCount);
    s->WriteLong("RootObject", objCount);
    s->WriteChar4("byteOrder", static_cast<uint32_t>(byteOrder));
    s->SetSwapBytes(byteOrder != kByteOrderIntel ? 1 : 0);
    s->WriteULong("uid.high", uid.seconds);
    s->WriteULong("uid.low", uid.ticks);
    s->WriteChar4("FileType", static_cast<uint32_t>(fileType));
    s->WriteChar4("FileCreator", static_cast<uint32_t>(fileCreator));
    char version[kVersionStringLen + 1];
    CreatorVersionText(version);
    s->WriteString("CreatorVersion", version);
    s->WriteULong("spare09", 0);
    s->WriteULong("spare10", 0);
    s->WriteULong("spare11", 0);
    s->WriteULong("spare12", 0);
}

namespace {

// The document stream as both writers use it.
void PrepareDocStream(AStream* s, AStream::PtrWriteRtn pointerRoutine, void* doc, int32_t start) {
    s->SetSeqBuf(kSeqBufSize, kSeqBufMax);
    s->SetPtrFuncW(pointerRoutine, doc);
    s->SetClassFuncW(AObjDoc::WriteClassCB, doc);
    s->SetUseTags(1);
    PrintfRtn trace = dprintf;  // names the library's dprintf, not the POSIX one
    s->SetTraceFunc(dbgTestFlag(ADomain::DomainStrmDbgID, 2) ? trace : nullptr);
    s->SetPosition(start);
}

// After a failed copy: the stream's buffer is given back, and a second
// failure of its flush (a full disk fails it again) neither hides the
// copy's error nor skips the rest of the clean-up.
void GiveBackSeqBuf(AStream* s) {
    if (s) (void)ovcore::detail::RunSuppressed([s] { s->SetSeqBuf(0, 0); });
}

}  // namespace

void AObjDoc::SpeedyCopyIn(APortable* root) {
    RequireStream("SpeedyCopyIn");
    domainVersion = kDomainVersion;
    PrintStart(root);
    OvCleanupGuard(
        [&] {
            APortable::IncrementGlobalVisitID();
            if (DomainTrace()) dprintf("  Preflight.\n");
            // A quarter to spare over the last copy, so a similar graph does not grow it.
            int64_t wanted = static_cast<int64_t>(prevNumObjects) * 125 / 100;
            int32_t slots = wanted <= kMinTableSlots ? kMinTableSlots : static_cast<int32_t>(wanted);
            WriterTable* table = WriterTable::Make(slots, TableBlock(slots));
            objTable = table;
            Preflight(root, table);
            prevNumObjects = objCount;

            PrepareDocStream(stream, WriteCB, this, GetContentStartPos());
            WriteDocHeader(stream);
            PrintWriting(objCount);
            for (int32_t i = objCount; i >= 1; --i) {
                if (i > 1) __builtin_prefetch(table->At(i - 1).object);
                const TableItem item = table->At(i);
                WriteObject(stream, item.object, item.length);
            }
            stream->SetSeqBuf(0, 0);  // the last bytes reach the stream: part of the copy
        },
        [&](const XError* failure) {
            if (failure) GiveBackSeqBuf(stream);
            if (objTable) objTable->Dispose();
            objTable = nullptr;
        },
        "DOMAIN_COPYIN_FAILED", 0);
    PrintFinished();
}

void AObjDoc::Preflight(APortable* root, AArray* objects) {
    auto* table = static_cast<WriterTable*>(objects);
    ovcore::ObjectOwner<AStream> nullStream(AStream::New());
    nullStream->SetPtrFuncW(PrefltCB, this);
    nullStream->SetClassFuncW(WriteClassCB, this);
    nullStream->WriteObjPtr(nullptr, root);  // the root becomes number 1
    nullStream->SetPosition(0);
    nullStream->SetUseTags(1);

    // References met while measuring append to the table: breadth-first.
    objCount = 0;
    while (objCount < table->GetNumItems()) {
        ++objCount;
        // The objects lie anywhere in memory: the next one is fetched
        // while this one is measured.
        if (objCount < table->GetNumItems()) __builtin_prefetch(table->At(objCount + 1).object);
        // Measuring may grow the table: its item is found again after.
        const int32_t length = PrefltObject(nullStream.Get(), table->At(objCount).object);
        table->At(objCount).length = length;
    }
}

void AObjDoc::SpaceyCopyIn(APortable* root) {
    RequireStream("SpaceyCopyIn");
    domainVersion = kDomainVersion;
    PrintStart(root);
    OvCleanupGuard(
        [&] {
            APortable::IncrementGlobalVisitID();
            if (DomainTrace()) dprintf("  Assigning IDs.\n");
            objCount = 0;
            ovcore::ObjectOwner<AStream> walk(AStream::New());
            walk->SetUseTags(1);
            walk->SetPtrFuncW(AltIDAssignCB, this);
            walk->WriteObjPtr(nullptr, root);

            countStream = AStream::New();
            countStream->SetUseTags(1);
            countStream->SetPtrFuncW(AltCountingCB, this);
            countStream->SetClassFuncW(WriteClassCB, this);

            PrepareDocStream(stream, AltWriteCB, this, GetContentStartPos());
            WriteDocHeader(stream);
            PrintWriting(objCount);

            APortable::IncrementGlobalVisitID();
            walk->SetPosition(0);
            walk->SetPtrFuncW(AltCtlCB, this);
            walk->WriteObjPtr(nullptr, root);
            stream->SetSeqBuf(0, 0);  // the last bytes reach the stream: part of the copy
        },
        [&](const XError* failure) {
            if (failure) GiveBackSeqBuf(stream);
            if (countStream) countStream->Dispose();
            countStream = nullptr;
        },
        "DOMAIN_COPYIN_FAILED", 0);
    PrintFinished();
}

namespace {

// Puts object's record, with a blank head, on a stream that only counts;
// answers the length of the body.
int32_t MeasureRecord(AStream* s, APortable* object, AIODesc* desc) {
    s->InlineWriteChar4("ClassID", 0);
    s->InlineWriteLong("Length", 0);
    const int32_t pos = s->InlineGetPosition();
    object->PutObjectToStream(s, desc);
    return s->InlineGetPosition() - pos;
}

}  // namespace

int32_t AObjDoc::PrefltObject(AStream* s, APortable* object) {
    if (ProgressDue(sPrefltCount)) (void)DisplayWait(0, -1);
    return MeasureRecord(s, object, GetIODesc());
}

void AObjDoc::WriteObject(AStream* strm, APortable* object, int32_t len) {
    if (ProgressDue(sWriteCount)) ShowProgress(kWritingText, object->GetDomainData(), objCount);
    strm->InlineWriteChar4("ClassID", static_cast<uint32_t>(GetWriteClassID(object)));
    strm->InlineWriteLong("Length", len);
    int32_t pos = strm->InlineGetPosition();
    object->PutObjectToStream(strm, GetIODesc());
    // Put must write the same bytes on every call, or the length lies.
    if (len != strm->InlineGetPosition() - pos) OV_ASSERT_FAILED("len == strm->GetPosition() - pos");
}

void AObjDoc::WriteClassCB(void*, AStream* s, int32_t, char version) {
    s->InlineWriteChar("version", version);
}

void AObjDoc::PrefltCB(void* document, AStream* s, const char* label, APortable* object) {
    s->InlineWriteLong(label, 0);  // as wide as the record number written later
    if (!object || object->WasVisited()) return;
    auto* doc = static_cast<AObjDoc*>(document);
    object->MarkVisited();
    int32_t count = doc->objTable->GetNumItems();
    object->SetDomainData(count + 1);
    TableItem item{object, 0};
    doc->objTable->InsertAtIndex(&item, count + 1);
}

void AObjDoc::WriteCB(void* document, AStream* s, const char* label, APortable* object) {
    if (!object) {
        s->InlineWriteULong(label, 0);
        return;
    }
    auto* doc = static_cast<AObjDoc*>(document);
    // Discovered i-th, written as record N - i + 1.
    s->InlineWriteULong(label, static_cast<uint32_t>(doc->objCount - object->GetDomainData() + 1));
}

void AObjDoc::AltIDAssignCB(void* document, AStream* s, const char* label, APortable* object) {
    (void)label;
    if (ProgressDue(sAltIDCount)) (void)DisplayWait(0, -1);
    if (!object) return;
    bool portable = object->IsInstanceOf("APortable");
    if (!portable) OV_ASSERT_FAILED("Garbage pointer");
    if (!portable || object->WasVisited()) return;
    auto* doc = static_cast<AObjDoc*>(document);
    object->MarkVisited();
    // Number first everything met in the fields: depth-first post-order.
    object->PutObjectToStream(s, doc->GetIODesc());
    ++doc->objCount;
    object->SetDomainData(doc->objCount);
}

void AObjDoc::AltCountingCB(void*, AStream* s, const char* label, APortable*) {
    s->InlineWriteULong(label, 0);
}

void AObjDoc::AltWriteCB(void*, AStream* s, const char* label, APortable* object) {
    s->InlineWriteULong(label, object ? static_cast<uint32_t>(object->GetDomainData()) : 0);
}

void AObjDoc::AltCtlCB(void* document, AStream* walk, const char* label, APortable* object) {
    (void)label;
    if (!object || object->WasVisited()) return;
    auto* doc = static_cast<AObjDoc*>(document);
    AIODesc* desc = doc->GetIODesc();

    if (ProgressDue(sAltCtlCount)) ShowProgress(kRecursingText, object->GetDomainData(), doc->objCount);
    object->MarkVisited();
    object->PutObjectToStream(walk, desc);  // the records of its fields first
    if (ProgressDue(sAltCtlCount)) ShowProgress(kWritingText, object->GetDomainData(), doc->objCount);

    const int32_t myCount = MeasureRecord(doc->countStream, object, desc);

    int32_t id = GetWriteClassID(object);
    if (id == 0) OV_ASSERT_FAILED("Can't put unregistered class!");

    AStream* s = doc->stream;
    s->InlineWriteChar4("ClassID", static_cast<uint32_t>(id));
    s->InlineWriteLong("Length", myCount);
    const int32_t pos = s->GetPosition();
    object->PutObjectToStream(s, desc);
    int32_t myFileCount = s->GetPosition() - pos;
    OV_ASSERT(myFileCount == myCount);
}
