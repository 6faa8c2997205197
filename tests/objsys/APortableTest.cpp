/*
 * Exercises the portable-object layer: streaming, visit marks, dump and naming hooks, descriptors,
 * alias associations and undoable objects. A small two-level hierarchy writes itself to a
 * handle-backed memory stream, and the tests compare the exact bytes, rewind the stream and read
 * them into a fresh object. Class marks go through two local callbacks, which keep the expected
 * bytes short. Several tests work through globals (the creation counter, the default dump routine,
 * the alias counters), so each sets or clears what it uses before checking it. Objects, streams
 * and handles are released by hand at the end of a test.
 */
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<AAssociation> && !std::is_copy_assignable_v<AAssociation>,
              "a copy would share the alias bytes");

using ovtest::RaisedCode;

// A two-level test hierarchy: each level marks its own part with its own
// class id and version, whatever the most derived class answers.
class TBase : public APortable {
public:
    static constexpr uint32_t kID = 0x54424153;  // 'TBAS'
    static TBase* New() {
        auto* o = new TBase;
        o->IBase();
        return o;
    }
    uint32_t GetClassID() const override { return kID; }
    // The version getters repeat the literals used in Put and Get: 2 is written, 1 to 2 is
    // accepted. Change them together, because Mark passes no range of its own while Get spells its
    // range out.
    unsigned char GetVersionWritten() const override { return 2; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 2; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    // The base part goes first and each level then adds its own mark and fields. Get must read in
    // exactly this order, since the untagged Long has nothing in the stream to identify it.
    void Put(AStream* s, AIODesc* d) override {
        APortable::Put(s, d);
        s->WriteClassMark(static_cast<int32_t>(kID), 2);
        s->WriteLong("a", a);
    }
    void Get(AStream* s, AIODesc* d) override {
        APortable::Get(s, d);
        // The range is given as literals and not taken from the virtual getters. In a TDerived,
        // GetMaxVersionRead answers 1, so asking it here would refuse the version 2 mark that this
        // level writes.
        version = s->CheckClassMark(static_cast<int32_t>(kID), 1, 2);
        a = s->ReadLong("a");
    }
    // Starts a new walk by moving the global visit ID on. The object is not used, so passing null
    // is fine.
    static void Visit(APortable* o) {
        IncrementGlobalVisitID();
        (void)o;
    }
    // Makes the one-argument CheckClassMark callable from a test, so the version check can be run
    // without a whole Get.
    char Mark(AStream* s) const { return CheckClassMark(s); }
    int32_t a = 0;
    char version = 0;

protected:
    // Gives a its test value. Objects that are about to be read into are made with plain new
    // instead, so their a is still 0 and 0x11223344 can only have come from the stream.
    void IBase() {
        IPortable();
        a = 0x11223344;
    }
};

class TDerived : public TBase {
public:
    static constexpr uint32_t kID = 0x54444552;  // 'TDER'
    static TDerived* New() {
        auto* o = new TDerived;
        o->IBase();
        o->b = 0x0506;
        return o;
    }
    uint32_t GetClassID() const override { return kID; }
    unsigned char GetVersionWritten() const override { return 1; }
    // Only the maximum is lowered to 1. The minimum of 1 is inherited, so this level accepts
    // exactly version 1.
    unsigned char GetMaxVersionRead() const override { return 1; }
    void Put(AStream* s, AIODesc* d) override {
        TBase::Put(s, d);
        s->WriteClassMark(static_cast<int32_t>(kID), 1);
        // Fields written after the begin mark carry a type tag when the stream uses tags, as the
        // 'E' before b shows. That is what lets a reader step over fields it does not know; a,
        // written before the mark, has no tag.
        s->WriteBeginTagMark(1);
        s->WriteShort("b", b);
    }
    void Get(AStream* s, AIODesc* d) override {
        TBase::Get(s, d);
        s->CheckClassMark(static_cast<int32_t>(kID), 1, 1);
        s->ReadBeginTagMark();
        b = s->ReadShort("b");
    }
    int16_t b = 0;
};

// Class marks carry the version as one raw byte.
void ClassWrite(void*, AStream* s, int32_t, char version) { s->Write(&version, 1); }
// Mirrors ClassWrite: one byte in, returned as the version. Neither callback uses its int32_t
// argument, so the class ID is not in the stream and a mark is judged here by its version alone.
char ClassRead(void*, AStream* s, int32_t) {
    char v = 0;
    s->Read(&v, 1);
    return v;
}

int gCreated = 0;
void CountCreation(AObject*) { ++gCreated; }

class APortableTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // The log routines are global. Clearing them here keeps CountCreation from staying installed
    // when a test leaves early, for example through an exception during a read.
    void TearDown() override { AObject::InstallLogRoutines(nullptr, nullptr); }

    // Builds an empty stream on the caller's handle, with the class mark callbacks installed for
    // both directions. The handle stays the caller's: tests dispose of the stream first and the
    // handle after it.
    AVariMemStream* NewStream(Handle h, bool tags) {
        AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
        s->SetClassFuncW(ClassWrite, nullptr);
        s->SetClassFuncR(ClassRead, nullptr);
        s->SetUseTags(tags);
        return s;
    }
};

TEST_F(APortableTest, RoundTripWritesEachLevelsMarkAndTheEndMark) {
    struct Case {
        bool tags;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        // class mark 'TBAS' v2, long; class mark 'TDER' v1, begin mark 1, tagged short; end mark
        {true, {0x02, 0x02, 0x44, 0x33, 0x22, 0x11, 0x02, 0x01, 0x01, 0x01, 'E', 0x06, 0x05, 0x03}},
        // without tags the begin mark is the bare minor byte
        {false, {0x02, 0x44, 0x33, 0x22, 0x11, 0x01, 0x01, 0x06, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        Handle h = OvNewHandle(0);
        AVariMemStream* s = NewStream(h, c.tags);
        AStoreDesc* desc = AStoreDesc::New();
        TDerived* out = TDerived::New();
        out->PutObjectToStream(s, desc);
        // The position after writing is the image's length, 14 bytes with tags and 9 without. The
        // later check that reading stops at n shows that the end mark is consumed too.
        const int32_t n = s->GetPosition();
        EXPECT_EQ(ovtest::HandleBytes(h, n), c.bytes);

        s->SetPosition(0);
        TDerived* in = new TDerived;
        // Installed only after the new above, so the count of 1 comes from the read and not from
        // constructing the object.
        AObject::InstallLogRoutines(CountCreation, nullptr);
        gCreated = 0;
        in->GetObjectFromStream(s, desc);
        AObject::InstallLogRoutines(nullptr, nullptr);
        EXPECT_EQ(gCreated, 1);  // Get announces the object to the creation log
        EXPECT_EQ(in->a, 0x11223344);
        EXPECT_EQ(in->b, 0x0506);
        EXPECT_EQ(in->version, 2);
        EXPECT_EQ(s->GetPosition(), n);
        in->Dispose();
        out->Dispose();
        desc->Dispose();
        s->Dispose();
        OvDisposeHandle(h);
    }
}

TEST_F(APortableTest, GetObjectFromStreamSkipsFieldsANewerWriterAdded) {
    Handle h = OvNewHandle(0);
    AVariMemStream* s = NewStream(h, true);
    AStoreDesc* desc = AStoreDesc::New();
    TDerived* out = TDerived::New();
    // Put is called directly, not PutObjectToStream, because the latter would write the end mark
    // before the extra field could be added.
    out->Put(s, desc);
    s->WriteLong("newer", 99);  // a field this reader does not know
    s->WriteEndObject();
    s->WriteLong("next", 7);
    s->SetPosition(0);
    TDerived* in = new TDerived;
    in->GetObjectFromStream(s, desc);
    EXPECT_EQ(in->b, 0x0506);
    // Reading 7 here shows that the reader passed both the unknown field and the end mark. Had it
    // stopped right after b, this read would have begun at the tagged "newer" field.
    EXPECT_EQ(s->ReadLong("next"), 7);
    in->Dispose();
    out->Dispose();
    desc->Dispose();
    s->Dispose();
    OvDisposeHandle(h);
}

TEST_F(APortableTest, WrongVersionRaisesAndPassesThroughTheGuard) {
    Handle h = OvNewHandle(0);
    AVariMemStream* s = NewStream(h, true);
    // One above the maximum of 2 that TBase::Get accepts.
    const char tooNew = 3;
    s->WriteClassMark(static_cast<int32_t>(TBase::kID), tooNew);
    s->SetPosition(0);
    TBase* in = new TBase;
    EXPECT_EQ(RaisedCode([&] { in->GetObjectFromStream(s, nullptr); }), "STRM_ILLEGAL_OBJECT_VERSION");
    // The failed read has already consumed the mark, so the stream is rewound for the second
    // check. The object survives the raise and is still the test's to dispose of.
    s->SetPosition(0);
    EXPECT_EQ(RaisedCode([&] { in->Mark(s); }), "STRM_ILLEGAL_OBJECT_VERSION");
    in->Dispose();
    s->Dispose();
    OvDisposeHandle(h);
}

TEST_F(APortableTest, ConsecutiveWalksStartUnvisited) {
    TBase* a = TBase::New();
    TBase* b = TBase::New();
    for (int walk = 0; walk < 2; ++walk) {
        // On the second pass both objects still carry the mark of the first. They count as
        // unvisited only because the global ID has moved on; nothing clears the marks one by one.
        TBase::Visit(nullptr);
        EXPECT_FALSE(a->WasVisited());
        EXPECT_FALSE(b->WasVisited());
        a->MarkVisited();
        b->MarkVisited();
        EXPECT_TRUE(a->WasVisited());
        EXPECT_NE(APortable::GetGlobalVisitID(), 0u);
    }
    a->SetDomainData(-5);
    EXPECT_EQ(a->GetDomainData(), -5);
    a->Dispose();
    b->Dispose();
}

TEST_F(APortableTest, NamesAndConverterHooks) {
    TBase* a = TBase::New();
    EXPECT_TRUE(a->IsInstanceOf("APortable"));
    EXPECT_TRUE(a->IsInstanceOf("AObject"));
    EXPECT_FALSE(a->IsInstanceOf("aportable"));
    // TBase does not override ClassName, so the inherited name is the answer. The lower-case check
    // above shows that names are compared with regard to case.
    EXPECT_STREQ(a->ClassName(), "APortable");
    EXPECT_EQ(a->ConvertToOMF2(nullptr), nullptr);
    EXPECT_EQ(a->ConvertToAAF(nullptr), nullptr);
    EXPECT_EQ(a->ConvertFromAAF(nullptr, nullptr), 0);
    a->Dispose();
}

APortable* gDumped = nullptr;
int32_t gDumpIndent = 0;
void RecordDump(APortable* o, PrintfRtn, int32_t indent) {
    gDumped = o;
    gDumpIndent = indent;
}

TEST_F(APortableTest, DumpUsesTheDefaultDumpRoutineWhenSet) {
    TBase* a = TBase::New();
    APortable::defaultDumpFunc = RecordDump;
    a->Dump(ovtest::RecordingPrintfRtn, 4);
    // Reset before the checks, since the pointer is static and would send later dumps, including
    // the second one below, to RecordDump.
    APortable::defaultDumpFunc = nullptr;
    EXPECT_EQ(gDumped, a);
    EXPECT_EQ(gDumpIndent, 4);
    ovtest::RecordedPrintfText().clear();
    a->Dump(ovtest::RecordingPrintfRtn, 0);
    EXPECT_NE(ovtest::RecordedPrintfText().find("> APortable"), std::string::npos);
    a->Dispose();
}

TEST_F(APortableTest, BecomeLikeIsNotImplemented) {
    ovtest::RecordingFatal fatal;
    TBase* a = TBase::New();
    TBase* b = TBase::New();
    b->a = 1;
    a->BecomeLike(b);
    EXPECT_EQ(a->a, 0x11223344);  // unchanged: the objects are not handles
    // The unsupported call reports through the fatal handler and returns here. The count is
    // asserted first so that LastMessage has a message to give.
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Class APortable does not support this method!");
    a->Dispose();
    b->Dispose();
}

TEST_F(APortableTest, DescriptorsAnswerTheirKinds) {
    struct Case {
        AIODesc* desc;
        int kind;
        const char* name;
    };
    const Case cases[] = {
        {AStoreDesc::New(), 1, "AStoreDesc"},   {AUndoDesc::New(), 2, "AUndoDesc"},
        {APrintDesc::New(), 3, "APrintDesc"},   {AConv55Desc::New(), 6, "AConv55Desc"},
        {AConv62Desc::New(), 7, "AConv62Desc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.desc->GetIOKind(), c.kind);
        EXPECT_EQ(c.desc->GetPtrsOnly(), 0);
        c.desc->SetPtrsOnly(1);
        EXPECT_EQ(c.desc->GetPtrsOnly(), 1);
        EXPECT_STREQ(c.desc->ClassName(), c.name);
        EXPECT_TRUE(c.desc->IsInstanceOf(c.name));
        EXPECT_TRUE(c.desc->IsInstanceOf("AIODesc"));
        c.desc->Dispose();
    }
}

TEST_F(APortableTest, HandleBecomeLikeCopiesTheBlock) {
    // The target starts with 7 bytes, so 0 and 3 shrink it and 40 makes it grow. The fill starts
    // at 1, so a target left zeroed would not match.
    const std::vector<int32_t> sizes = {0, 3, 40};
    for (int32_t n : sizes) {
        Handle src = OvNewHandle(n);
        for (int32_t i = 0; i < n; ++i) (*src)[i] = static_cast<char>(i + 1);
        Handle dst = OvNewHandle(7);
        HandleBecomeLike(dst, src);
        ASSERT_EQ(OvGetHandleSize(dst), n);
        EXPECT_EQ(std::memcmp(*dst, *src, static_cast<size_t>(n)), 0);
        OvDisposeHandle(src);
        OvDisposeHandle(dst);
    }
    // A handle made like itself keeps its bytes: the reallocation, which
    // keeps no contents, once came before the copy from the same handle.
    Handle same = OvNewHandle(5);
    std::memcpy(*same, "abcde", 5);
    HandleBecomeLike(same, same);
    ASSERT_EQ(OvGetHandleSize(same), 5);
    EXPECT_EQ(std::memcmp(*same, "abcde", 5), 0);
    OvDisposeHandle(same);
}

TEST_F(APortableTest, AssociationOwnsACopyOfTheAliasBytes) {
    // 16 and 17 lie on either side of the inline limit: up to 16 bytes are kept inside the object,
    // more go to a separate block. With size 0 the pointer still lies inside the object.
    for (uint32_t size : {0u, 16u, 17u, 100u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 3);
        aliasSpec_struct spec;
        spec.tag = 1;
        spec.dataSize = size;
        spec.data = bytes.data();
        AAssociation* as = AAssociation::New(7, spec);
        int32_t life = 0;
        aliasSpec_struct got;
        as->GetAlias(life, got);
        EXPECT_EQ(life, 7);
        EXPECT_EQ(got.dataSize, size);
        EXPECT_EQ(got.tag, 1);
        EXPECT_NE(got.data, spec.data);
        const auto* inside = reinterpret_cast<const uint8_t*>(as);
        const auto* at = static_cast<const uint8_t*>(got.data);
        const bool inObject = at >= inside && at < inside + as->Size();
        EXPECT_EQ(inObject, size <= 16);
        // An empty vector may give a null data pointer, which memcmp must not be handed even for a
        // length of 0.
        if (size) {
            EXPECT_EQ(std::memcmp(got.data, bytes.data(), size), 0);
        }
        EXPECT_EQ(as->next, nullptr);
        as->Dispose();  // ASan reports a leaked separate block
    }
}

TEST_F(APortableTest, AssociationRefusesANegativeSize) {
    aliasSpec_struct spec;
    // The smallest size whose top bit is set, so it is negative when taken as a signed 32-bit
    // number.
    spec.dataSize = 0x80000000u;
    EXPECT_EQ(RaisedCode([&] { AAssociation::New(1, spec); }), "CORE_INVALID_VALUE");
}

// A host's alias with a size and no bytes: refused before anything is read.
TEST_F(APortableTest, AssociationRefusesNullBytesWithASize) {
    for (const uint32_t size : {1u, 16u, 17u}) {
        SCOPED_TRACE(size);
        aliasSpec_struct spec;
        spec.dataSize = size;
        spec.data = nullptr;
        EXPECT_EQ(RaisedCode([&] { AAssociation::New(1, spec); }), "CORE_PTR_IS_NULL");
    }
    aliasSpec_struct none;  // no bytes and no size: an association without data
    AAssociation::New(1, none)->Dispose();
}

// ---- undoable objects without a manager

class TUndoable : public AUndoable {
public:
    static TUndoable* New() {
        auto* o = new TUndoable;
        o->IUndoable(0);
        return o;
    }
};

TEST_F(APortableTest, UndoablePutWritesLastSaveOnlyForUndo) {
    struct Case {
        bool undo;
        std::vector<uint8_t> bytes;
    };
    // No class mark of its own: a store image holds only the end mark, an
    // undo image the "lastSave" Long before it.
    const Case cases[] = {
        {false, {0x03}},
        {true, {0x05, 0x00, 0x00, 0x90, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undo);
        Handle h = OvNewHandle(0);
        AVariMemStream* s = NewStream(h, true);
        AIODesc* desc = c.undo ? static_cast<AIODesc*>(AUndoDesc::New()) : AStoreDesc::New();
        TUndoable* out = TUndoable::New();
        // The word keeps flag n in bit 28 + n and the save number below. Flags 0 and 3 give
        // 0x90000000, and adding 5 gives 0x90000005, stored low byte first as 05 00 00 90.
        out->SetUndoableFlag(0);
        out->SetUndoableFlag(3);
        out->SetLastSave(5);
        out->SetLifeID(9);
        out->PutObjectToStream(s, desc);
        EXPECT_EQ(ovtest::HandleBytes(h, s->GetPosition()), c.bytes);
        s->SetPosition(0);
        auto* in = static_cast<AUndoable*>(AUndoable::RegNew());
        // These values are there to be overwritten. An undo read replaces the word, dropping flag
        // 1, and leaves life ID 4 alone; a store read sets both to 0.
        in->SetLifeID(4);
        in->SetUndoableFlag(1);
        in->GetObjectFromStream(s, desc);
        EXPECT_EQ(in->GetLastSaveWord(), c.undo ? 0x90000005u : 0u);
        EXPECT_EQ(in->GetLifeID(), c.undo ? 4 : 0);
        in->Dispose();
        out->Dispose();
        desc->Dispose();
        s->Dispose();
        OvDisposeHandle(h);
    }
}

TEST_F(APortableTest, UndoableWordAndFlags) {
    TUndoable* u = TUndoable::New();
    EXPECT_EQ(u->GetLastSaveWord(), 0u);
    u->SetUndoability(1, 0);  // no manager: nothing happens
    EXPECT_EQ(u->IsUndoEnabled(), 0);
    u->SetUndoableFlag(0);
    u->SetUndoableFlag(1);
    u->SetUndoableFlag(2);
    u->SetUndoableFlag(3);
    EXPECT_EQ(u->GetLastSaveWord(), 0xF0000000u);
    u->SetLastSave(0x7FFFFFFF);
    // The number comes back as 0x7FFFFFF, so an oversized value does not spill into the four flag
    // bits, which stay set as 0xF.
    EXPECT_EQ(u->GetLastSave(), 0x7FFFFFF);
    EXPECT_EQ(u->GetLastSaveWord(), 0xF7FFFFFFu);
    u->ClearUndoableFlag(1);
    EXPECT_EQ(u->IsUndoableFlagSet(1), 0);
    EXPECT_EQ(u->IsUndoableFlagSet(2), 1);
    EXPECT_EQ(u->IsUndoEnabled(), 1);
    u->SetLifeID(7);
    auto* copy = static_cast<AUndoable*>(u->Copy());
    // A copy starts with no life ID, flags or save number, although the source has all three set.
    EXPECT_EQ(copy->GetLifeID(), 0);
    EXPECT_EQ(copy->GetLastSaveWord(), 0u);
    EXPECT_TRUE(copy->IsInstanceOf("AUndoable"));
    EXPECT_TRUE(copy->IsInstanceOf("APortable"));
    EXPECT_EQ(copy->GetClassID(), 0x554E444Fu);
    EXPECT_STREQ(copy->GetExtensionDescription(), "NO_EXTENSIONS");
    copy->Dispose();
    u->Dispose();
}

int gAttached = 0;
int gDetached = 0;
void Attach(AUndoable*, aliasSpec_struct*) { ++gAttached; }
void Detach(AUndoable*, aliasSpec_struct*) { ++gDetached; }

TEST_F(APortableTest, AliasesWithoutAManager) {
    gAttached = gDetached = 0;
    TUndoable* u = TUndoable::New();
    aliasSpec_struct spec;
    spec.attach = Attach;
    spec.detach = Detach;
    u->AttachAlias(spec);  // tag 0 still attaches
    u->DetachAlias(spec);  // tag 0 detaches nothing
    EXPECT_EQ(gAttached, 1);
    EXPECT_EQ(gDetached, 0);
    // Attaching did not set the tag, so the test sets it to make the next detach reach the
    // routine.
    spec.tag = 1;
    u->DetachAlias(spec);
    EXPECT_EQ(gDetached, 1);
    u->Dispose();
}

// The routines get the caller's spec itself: what they change in it, the
// caller sees.
const aliasSpec_struct* gSpecSeen = nullptr;
// Changes dataSize as well as noting the address, so the test can tell that the change lands in
// the caller's own spec.
void AttachAndNote(AUndoable*, aliasSpec_struct* spec) {
    gSpecSeen = spec;
    spec->dataSize = 4;
}
void DetachAndNote(AUndoable*, aliasSpec_struct* spec) {
    gSpecSeen = spec;
    spec->dataSize = 0;
}

TEST_F(APortableTest, AliasRoutinesGetTheCallersSpec) {
    TUndoable* u = TUndoable::New();
    aliasSpec_struct spec;
    spec.tag = 1;
    spec.attach = AttachAndNote;
    spec.detach = DetachAndNote;
    u->AttachAlias(spec);
    EXPECT_EQ(gSpecSeen, &spec);
    EXPECT_EQ(spec.dataSize, 4u);
    // Cleared so that the check after the detach cannot pass on the pointer left by the attach.
    gSpecSeen = nullptr;
    u->DetachAlias(spec);
    EXPECT_EQ(gSpecSeen, &spec);
    EXPECT_EQ(spec.dataSize, 0u);
    u->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
