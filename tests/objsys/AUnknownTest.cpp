/*
 * Checks the placeholder object that stands in for a class the registry does not know: it keeps
 * the class id and raw bytes, and must give both back unchanged. Most tests build a record as the
 * bytes an empty placeholder writes followed by a body, read it through a store or undo
 * descriptor, and compare the bag or the rewritten stream byte for byte. Streams on both sides
 * carry the same one-byte class marks, otherwise the comparisons would not line up. The remaining
 * tests cover bad sizes, copying, the registry's substitution, the global tally of met ids and
 * failing allocations.
 */
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

// All four bytes of each id are equal, so an id reads the same in either byte order and the swap
// cases can share it.
constexpr int32_t kZZZZ = 0x5A5A5A5A;
constexpr int32_t kYYYY = 0x59595959;

// Class marks as a document writes them: the version byte alone.
void ClassWrite(void*, AStream* s, int32_t, char version) { s->Write(&version, 1); }
// The mark is a single byte, so the stream's swap setting cannot alter it. ClassRead must consume
// exactly what ClassWrite wrote, or everything after it shifts.
char ClassRead(void*, AStream* s, int32_t) {
    char v = 0;
    s->Read(&v, 1);
    return v;
}
// Returns its argument with the static type kept, so a stream can be marked in the same expression
// that creates it.
template <class S>
S* Marked(S* s) {
    s->SetClassFuncW(ClassWrite, nullptr);
    s->SetClassFuncR(ClassRead, nullptr);
    return s;
}

// The shared stream over a copy of bytes, with a document's class marks.
AMemStream* StreamOver(const std::vector<uint8_t>& bytes) { return Marked(ovtest::StreamOver(bytes)); }

// What the AUndoable part of a placeholder writes on a plain stream (its class
// mark, under undo also "lastSave"): the bytes in front of the kept ones.
std::vector<uint8_t> UndoablePart(AIODesc* desc, unsigned char swap = 0) {
    // The id differs from the ones under test. Comparing this prefix with records of kZZZZ
    // therefore also requires that the id is not among the bytes Put writes.
    AUnknown* empty = AUnknown::New(0x51515151, 0);
    Handle h = OvNewHandle(0);
    AVariMemStream* s = Marked(AVariMemStream::NewWithEOF(h, 0));
    s->SetSwapBytes(swap);
    // Under an undo descriptor Put also writes the Long BagSize, 0 here. The undo tests cut those
    // last four bytes off before adding their own size.
    empty->Put(s, desc);
    std::vector<uint8_t> bytes = ovtest::HandleBytes(h, s->GetPosition());
    s->Dispose();
    OvDisposeHandle(h);
    empty->Dispose();
    return bytes;
}

class AUnknownTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // The tally is a global that AUnknown::New updates while it is set. Clearing it keeps the next
    // test's placeholders from being counted in a disposed array.
    void TearDown() override {
        if (gUnknownArray) gUnknownArray->Dispose();
        gUnknownArray = nullptr;
    }
};

// The document case: the kept bytes read and written back (an untagged stream has no end mark).
TEST_F(AUnknownTest, KeepsTheBytesOfAnUnregisteredClassAndWritesThemBack) {
    AUnknown::InstallPlaceholderRtns();  // how the registry learns the original id
    const std::vector<uint8_t> body = {0x02, 0x01, 0x02, 0x03, 0xFF, 0x00, 0x7F, 0x80, 0x09};
    // Swapping may change the AUndoable part, but the body is opaque and must come through in its
    // original order, so the expected body is the same for both settings.
    for (unsigned char swap : {0, 1}) {
        SCOPED_TRACE(swap);
        AStoreDesc* desc = AStoreDesc::New();
        std::vector<uint8_t> record = UndoablePart(desc, swap);
        record.insert(record.end(), body.begin(), body.end());
        AMemStream* in = StreamOver(record);
        in->SetSwapBytes(swap);
        // A store record carries no size of its own for the body. The reader has to be told the
        // length up front, here 9.
        AUnknown* u = AUnknown::New(kZZZZ, static_cast<int32_t>(body.size()));
        u->GetObjectFromStream(in, desc);
        EXPECT_EQ(in->GetPosition(), static_cast<int32_t>(record.size()));
        EXPECT_EQ(u->GetOrigClassID(), kZZZZ);
        EXPECT_EQ(GetWriteClassID(u), kZZZZ);
        EXPECT_EQ(ovtest::HandleBytes(u->GetBag(), u->GetBagSize()), body);

        Handle h = OvNewHandle(0);
        AVariMemStream* out = Marked(AVariMemStream::NewWithEOF(h, 0));
        out->SetSwapBytes(swap);
        u->PutObjectToStream(out, desc);
        EXPECT_EQ(ovtest::HandleBytes(h, out->GetPosition()), record);
        out->Dispose();
        OvDisposeHandle(h);
        u->Dispose();
        desc->Dispose();
        in->Dispose();
    }
}

// A size of 0 leaves the bag handle null, and writing must cope with that: the output is then just
// the AUndoable part.
TEST_F(AUnknownTest, EmptyBodyHasNoBag) {
    AStoreDesc* desc = AStoreDesc::New();
    std::vector<uint8_t> record = UndoablePart(desc);
    AMemStream* in = StreamOver(record);
    AUnknown* u = AUnknown::New(kZZZZ, 0);
    u->GetObjectFromStream(in, desc);
    EXPECT_EQ(u->GetBag(), nullptr);
    Handle h = OvNewHandle(0);
    AVariMemStream* out = Marked(AVariMemStream::NewWithEOF(h, 0));
    u->PutObjectToStream(out, desc);
    EXPECT_EQ(ovtest::HandleBytes(h, out->GetPosition()), record);
    out->Dispose();
    OvDisposeHandle(h);
    u->Dispose();
    desc->Dispose();
    in->Dispose();
}

// The undo case: AUndoable's part, Long "BagSize", then the bytes.
TEST_F(AUnknownTest, UndoImageRoundTripsThroughARegistryPlaceholder) {
    AUnknown::InstallPlaceholderRtns();
    AUnknown* u = AUnknown::New(kZZZZ, 3);
    std::memcpy(*u->GetBag(), "abc", 3);
    AUndoDesc* desc = AUndoDesc::New();
    Handle h = OvNewHandle(0);
    AVariMemStream* s = Marked(AVariMemStream::NewWithEOF(h, 0));
    u->PutObjectToStream(s, desc);
    const int32_t n = s->GetPosition();
    // AUndoable's part (class mark, lastSave 0), BagSize 3, "abc" (no end mark without tags)
    std::vector<uint8_t> expected = UndoablePart(desc);
    ASSERT_GE(expected.size(), 8u);
    expected.erase(expected.end() - 4, expected.end());  // the empty one's BagSize 0
    for (int b : {3, 0, 0, 0, int{'a'}, int{'b'}, int{'c'}}) expected.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(ovtest::HandleBytes(h, n), expected);

    // Made with size 0 on purpose: the 3 bytes expected below can come only from the BagSize in
    // the undo image.
    APortable* back = NewByClassID(kZZZZ, 0);
    ASSERT_TRUE(back->IsInstanceOf("AUnknown"));
    s->SetPosition(0);
    back->GetObjectFromStream(s, desc);
    auto* ub = static_cast<AUnknown*>(back);
    EXPECT_EQ(ub->GetOrigClassID(), kZZZZ);
    EXPECT_EQ(ovtest::HandleBytes(ub->GetBag(), ub->GetBagSize()), (std::vector<uint8_t>{'a', 'b', 'c'}));
    back->Dispose();
    s->Dispose();
    OvDisposeHandle(h);
    desc->Dispose();
    u->Dispose();
}

TEST_F(AUnknownTest, MalformedBagSizesRaise) {
    struct Case {
        int32_t bagSize;
        const char* code;
    };
    // Undo images: the size comes from the stream; 8 bytes follow it.
    const Case cases[] = {
        {-1, "DOMAIN_BAD_STRM_DATA"},
        {INT32_MIN, "DOMAIN_BAD_STRM_DATA"},
        {9, "DOMAIN_BAD_STRM_DATA"},           // more than the stream holds
        {0x7FFFFFFF, "DOMAIN_BAD_STRM_DATA"},  // never allocated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bagSize);
        AUndoDesc* desc = AUndoDesc::New();
        std::vector<uint8_t> bytes = UndoablePart(desc);
        bytes.erase(bytes.end() - 4, bytes.end());
        // Appends the size low byte first, as an unswapped stream holds it: 9 becomes 09 00 00 00.
        // The cast to unsigned makes the shifts of negative sizes plain bit moves, so -1 gives
        // four FF bytes.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c.bagSize) >> (8 * i)));
        // With 8 bytes left after the size, 9 is the smallest size that overruns the stream.
        for (int i = 0; i < 8; ++i) bytes.push_back(0xEE);
        AMemStream* s = StreamOver(bytes);
        AUnknown* u = AUnknown::New(kZZZZ, 0);
        EXPECT_EQ(RaisedCode([&] { u->GetObjectFromStream(s, desc); }), c.code);
        u->Dispose();
        desc->Dispose();
        s->Dispose();
    }
    // A document record longer than the stream, and a negative one.
    EXPECT_EQ(RaisedCode([] { AUnknown::New(kZZZZ, -5); }), "DOMAIN_BAD_STRM_DATA");
    // Here the size comes from the caller instead of the stream: 4 bytes are declared and 3 follow
    // the AUndoable part.
    AStoreDesc* desc = AStoreDesc::New();
    std::vector<uint8_t> three = UndoablePart(desc);
    for (int b : {1, 2, 3}) three.push_back(static_cast<uint8_t>(b));
    AMemStream* s = StreamOver(three);
    AUnknown* u = AUnknown::New(kZZZZ, 4);
    EXPECT_EQ(RaisedCode([&] { u->Get(s, desc); }), "DOMAIN_BAD_STRM_DATA");
    // The failed Get may have moved the position, so the second attempt starts again at the
    // record's front. SetBagSize brings in the negative size that New would have refused.
    s->SetPosition(0);
    u->SetBagSize(-2);
    EXPECT_EQ(RaisedCode([&] { u->Get(s, desc); }), "DOMAIN_BAD_STRM_DATA");
    u->Dispose();
    desc->Dispose();
    s->Dispose();
}

TEST_F(AUnknownTest, ExistingBagOfAnotherSizeFailsTheAssertionAndStaysInside) {
    ovtest::RecordingFatal fatal(false);
    AStoreDesc* desc = AStoreDesc::New();
    std::vector<uint8_t> record = UndoablePart(desc);
    for (int b : {int{'x'}, int{'y'}, int{'z'}, int{'w'}, int{'v'}})
        record.push_back(static_cast<uint8_t>(b));
    AMemStream* s = StreamOver(record);
    AUnknown* u = AUnknown::New(kZZZZ, 2);
    // Changes the recorded size without resizing the handle, so the bag still has 2 bytes when Get
    // is asked for 5. Get reports the mismatch once, then goes on and must end with a 5-byte bag.
    u->SetBagSize(5);
    u->Get(s, desc);  // ASan would catch a read past a 2-byte bag
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("OvGetHandleSize(Bag_o_bits) == BagSize"), std::string::npos);
    EXPECT_EQ(OvGetHandleSize(u->GetBag()), 5);
    EXPECT_EQ(ovtest::HandleBytes(u->GetBag(), 5), (std::vector<uint8_t>{'x', 'y', 'z', 'w', 'v'}));
    u->Dispose();
    desc->Dispose();
    s->Dispose();
}

TEST_F(AUnknownTest, CopyOwnsASeparateBag) {
    AUnknown* u = AUnknown::New(kZZZZ, 4);
    std::memcpy(*u->GetBag(), "wxyz", 4);
    auto* c = static_cast<AUnknown*>(u->Copy());
    EXPECT_NE(c->GetBag(), u->GetBag());
    EXPECT_EQ(c->GetOrigClassID(), kZZZZ);
    // The source goes first, so a bag shared with the copy would already be freed when it is read
    // below.
    u->Dispose();
    EXPECT_EQ(ovtest::HandleBytes(c->GetBag(), 4), (std::vector<uint8_t>{'w', 'x', 'y', 'z'}));
    c->Dispose();
}

TEST_F(AUnknownTest, TallyCountsIdsInFirstMetOrder) {
    gUnknownArray = AUnknownArray::New();
    // INT32_MIN is the answer for an id that has not been met, distinct from index 0.
    EXPECT_EQ(gUnknownArray->Offset(kZZZZ), INT32_MIN);
    std::vector<AUnknown*> made;
    // The ids arrive as Z, Y, Z, Z: two entries, Z at index 0 with count 3 and Y at index 1 with
    // count 1.
    for (int32_t id : {kZZZZ, kYYYY, kZZZZ, kZZZZ}) made.push_back(AUnknown::New(id, 0));
    (void)kYYYY;
    EXPECT_EQ(gUnknownArray->GetNumItems(), 2);
    EXPECT_EQ(gUnknownArray->Offset(kZZZZ), 0);
    EXPECT_EQ(gUnknownArray->Offset(kYYYY), 1);
    EXPECT_EQ(gUnknownArray->CountOf(kZZZZ), 3);
    EXPECT_EQ(gUnknownArray->CountOf(kYYYY), 1);
    EXPECT_TRUE(gUnknownArray->IsInstanceOf("AUnknownArray"));
    EXPECT_TRUE(gUnknownArray->IsInstanceOf("AArray"));
    for (AUnknown* u : made) u->Dispose();
}

TEST_F(AUnknownTest, RegistrySubstitutesAPlaceholderAfterPCRegister) {
    AUnknown::PCRegister();
    APortable* p = NewByClassID(kYYYY, 7);
    ASSERT_TRUE(p->IsInstanceOf("AUnknown"));
    EXPECT_EQ(static_cast<AUnknown*>(p)->GetBagSize(), 7);
    EXPECT_EQ(GetWriteClassID(p), kYYYY);
    // Holds only if substitutes made by earlier tests are not included in the count.
    EXPECT_EQ(PClassSubstituteCount(), 1);
    p->Dispose();
    // This id raises instead of yielding a placeholder, even with the substitution installed.
    EXPECT_EQ(RaisedCode([] { NewByClassID(0x554E4B4E, 0); }), "PCREG_UNKNOWN_ENCOUNTERED");
}

// Every allocation of making a placeholder (with the host's tally on), of
// copying it and of the tally itself fails in turn: each failure is
// "MEM_OUT_OF_MEMORY" and leaves nothing behind.
TEST_F(AUnknownTest, EveryFailingAllocationLeavesNothingBehind) {
    int failures = 0;
    // Pass n makes the nth allocation fail. If the sequence needed 5, passes 1 to 5 would each hit
    // a failure and pass 6 would run through and end the loop.
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const ovtest::MemCounts before = ovtest::MemNow();
        // Declared outside the lambda so that whatever was made before the raise can still be
        // disposed of; a step that failed leaves its pointer null.
        AUnknown* u = nullptr;
        AObject* copy = nullptr;
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const std::string code = RaisedCode([&] {
            gUnknownArray = new AUnknownArray;
            u = AUnknown::New(kZZZZ, 16);
            copy = u->Copy();
        });
        // Read before the fault is disarmed, while the count still belongs to this pass.
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        if (!code.empty()) {
            ++failures;
            EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
        } else {
            // One, although two placeholders exist by now: Copy does not add to the tally.
            EXPECT_EQ(gUnknownArray->CountOf(kZZZZ), 1);
        }
        if (copy) copy->Dispose();
        if (u) u->Dispose();
        if (gUnknownArray) gUnknownArray->Dispose();
        gUnknownArray = nullptr;
        EXPECT_EQ(ovtest::MemNow(), before);
        // Fewer than n allocations were made, so nothing was made to fail and the pass has to
        // succeed.
        if (!reached) {
            EXPECT_TRUE(code.empty()) << code;
            break;
        }
    }
    // Guards against a loop that ends at once because the fault never took effect, which would
    // pass without testing anything.
    EXPECT_GE(failures, 3);
}

}  // namespace OVTEST_FILE
}  // namespace
