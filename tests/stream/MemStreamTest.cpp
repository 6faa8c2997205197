/*
 * Checks the fixed and the growing memory stream against the real bytes of the block under them. A
 * test makes a handle or pointer, puts a stream over it, drives it with typed or raw transfers,
 * then compares position, length and memory. Calls expected to fail run inside RaisedCode, which
 * answers the error code, or an empty string when nothing was raised. Dispose frees the memory
 * under a stream only after SetDisposeMem(1), so that flag decides whether a test must free its
 * handle itself. The fixed stream comes first, then the growth rules, then a random run against a
 * model.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<AMemStream> && !std::is_copy_assignable_v<AMemStream>,
              "a copy would share the memory and free it twice");
// Checked apart from the base, since a derived class can declare copy operations of its own.
static_assert(!std::is_copy_constructible_v<AVariMemStream> && !std::is_copy_assignable_v<AVariMemStream>);

using ovtest::RaisedCode;

class MemStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// Two longs fill the 8 bytes exactly, so the third, which would end at 12, must fail without
// moving position or length. The expected bytes are low byte first: 0x04030201 lies in memory as
// 1, 2, 3, 4.
TEST_F(MemStreamTest, FixedStreamStopsAtItsCapacity) {
    Handle h = OvNewHandleOrun(8);
    AMemStream* s = AMemStream::New(h, 0);
    s->WriteLong("a", 0x04030201);
    s->WriteLong("b", -2);
    EXPECT_EQ(RaisedCode([&] { s->WriteLong("c", 7); }), "STRM_EOF");
    EXPECT_EQ(s->GetPosition(), 8);
    EXPECT_EQ(s->GetLength(), 8);
    EXPECT_EQ(ovtest::HandleBytes(h, 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF}));
    s->Dispose();
    EXPECT_EQ(OvGetHandleSize(h), 8);  // the caller's handle survives the stream
    OvDisposeHandle(h);
}

TEST_F(MemStreamTest, ReadingStopsAtTheLengthAndPositionsStayWithinIt) {
    Handle h = OvNewHandleOrun(8);
    // Both longs are in the block, but the stream is given length 4: the 6 must stay out of reach
    // although the capacity covers it.
    std::memcpy(*h, "\x05\0\0\0\x06\0\0\0", 8);
    AMemStream* s = AMemStream::New(h, 4);
    EXPECT_EQ(s->ReadLong("x"), 5);
    EXPECT_EQ(RaisedCode([&] { s->ReadLong("x"); }), "STRM_EOF");
    EXPECT_EQ(s->GetPosition(), 4);

    // The length itself is a valid position, the place where an append starts; one more is
    // refused.
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(4); }), "");
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(5); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s->GetPosition(), 4);

    // The limit here is the capacity of 8, not the current length of 4.
    EXPECT_EQ(RaisedCode([&] { s->SetLength(9); }), "STRM_EOF");
    EXPECT_EQ(RaisedCode([&] { s->SetLength(-1); }), "STRM_BAD_POSITION");
    s->SetLength(0);  // below the position: the position stays, every read fails
    EXPECT_EQ(s->GetPosition(), 4);
    // The qualified name calls the base version directly instead of the virtual one. At position 0
    // with length 0, even a one-byte read is past the end.
    s->AStream::SetPosition(0);
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");
    s->Dispose();
    OvDisposeHandle(h);
}

// A negative count once copied outside the block; it is refused before any byte moves.
TEST_F(MemStreamTest, NegativeCountsAreRefused) {
    char block[16] = {};
    AMemStream* s = AMemStream::NewFromPtr(block, 8, 16);
    // From position 4 a count of -4 would end at 0, inside the stream, so a check of the end
    // position alone would let it through.
    s->SetPosition(4);
    char buf[4] = {};
    EXPECT_EQ(RaisedCode([&] { s->Write(buf, -1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->Read(buf, -4); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s->GetPosition(), 4);
    EXPECT_EQ(s->GetLength(), 8);
    s->Dispose();
    // The starting length must lie between 0 and the capacity; 17 over 16 gets the same error as a
    // write past the end.
    EXPECT_EQ(RaisedCode([&] { AMemStream::NewFromPtr(block, -1, 16); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { AMemStream::NewFromPtr(block, 17, 16); }), "STRM_EOF");
}

TEST_F(MemStreamTest, StreamOverAPointerReachesItThroughItsOwnMasterPointer) {
    char block[16] = {};
    AMemStream* s = AMemStream::NewFromPtr(block, 0, 16);
    EXPECT_EQ(s->GetPtr(), block);
    EXPECT_EQ(*s->GetBuf(), block);
    s->WriteShort("s", 0x0102);
    EXPECT_EQ(block[0], 2);
    EXPECT_EQ(block[1], 1);
    EXPECT_STREQ(s->ClassName(), "AMemStream");
    EXPECT_TRUE(s->IsInstanceOf("AStream"));
    EXPECT_FALSE(s->IsInstanceOf("AVariMemStream"));
    s->Dispose();
}

TEST_F(MemStreamTest, DisposeFreesTheMemoryOnlyWhenTold) {
    const int32_t before = OvGetNumPtrs();
    void* p = OvNewPtr(32);
    Handle h = OvNewHandleOrun(32);  // own handles are counted as pointers
    AMemStream::NewFromPtr(p, 0, 32)->Dispose();
    AMemStream::New(h, 0)->Dispose();
    // The pointer and the handle count one each. Both streams are gone by now, so a difference of
    // exactly 2 shows that neither freed its memory nor left anything of its own behind.
    EXPECT_EQ(OvGetNumPtrs(), before + 2);

    AMemStream* sp = AMemStream::NewFromPtr(p, 0, 32);
    sp->SetDisposeMem(1);
    sp->Dispose();
    AMemStream* sh = AMemStream::New(h, 0);
    sh->SetDisposeMem(1);
    sh->Dispose();
    EXPECT_EQ(OvGetNumPtrs(), before);
}

TEST_F(MemStreamTest, AdoptingHandsTheOldMemoryBackAndClearsDisposeMem) {
    Handle h1 = OvNewHandleOrun(8);
    Handle h2 = OvNewHandleOrun(16);
    AMemStream* s = AMemStream::New(h1, 8);
    s->SetPosition(3);
    s->SetDisposeMem(1);
    EXPECT_EQ(s->AdoptHandle(h2, 4, 16), h1);
    // The position carries over to the new memory; 3 still lies within the new length of 4.
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_EQ(s->GetLength(), 4);
    EXPECT_EQ(OvGetHandleSize(h1), 8);  // not freed
    char block[4];
    // Only an earlier pointer is handed back this way, so a caller must keep its own hold on a
    // handle such as h2.
    EXPECT_EQ(s->AdoptPtr(block, 0, 4), nullptr);  // it was over a handle
    EXPECT_EQ(s->AdoptPtr(block, 0, 4), block);
    s->Dispose();  // disposeMem was cleared: nothing freed
    EXPECT_EQ(OvGetHandleSize(h2), 16);
    OvDisposeHandle(h1);
    OvDisposeHandle(h2);
}

TEST_F(MemStreamTest, SizeAddsTheCapacity) {
    char a[10], b[1000];
    AMemStream* s1 = AMemStream::NewFromPtr(a, 0, 10);
    AMemStream* s2 = AMemStream::NewFromPtr(b, 0, 1000);
    EXPECT_EQ(s1->Size(), s1->AObject::Size() + 10);
    EXPECT_EQ(s2->Size() - s1->Size(), 990);
    s1->Dispose();
    s2->Dispose();
}

TEST_F(MemStreamTest, NullMemoryIsTheFailedAssertionBuffer) {
    // Takes the failed assertion so that the test can go on and look at the stream that results.
    ovtest::RecordingFatal fatal(false);
    AMemStream* s = AMemStream::New(nullptr, 0);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: buffer");
    // The stream goes on over no memory: every transfer fails before touching data.
    EXPECT_EQ(RaisedCode([&] { s->WriteLong("x", 1); }), "STRM_EOF");
    EXPECT_EQ(RaisedCode([&] { s->ReadLong("x"); }), "STRM_EOF");
    s->Dispose();
}

// ---- AVariMemStream ----------------------------------------------------------

TEST_F(MemStreamTest, VariStreamGrowsByMultiplesOfTwiceItsCapacity) {
    // When a write ends past the capacity, the new capacity is that end rounded up to a multiple
    // of twice the old one: with 100, an end of 150 gives 200 and an end of 450 gives 600. The
    // length follows the end of the write, not the capacity.
    struct Case {
        int32_t capacity, writeAt, count, newCapacity, newLength;
    } cases[] = {
        {100, 100, 1, 200, 101},  // one byte past the end doubles
        {100, 100, 50, 200, 150},
        {100, 100, 350, 600, 450},  // 450 needs three steps of 200
        {100, 0, 100, 100, 100},    // within the capacity: no growth
        {1, 1, 1, 2, 2},
        {0, 0, 5, 5, 5},  // an empty handle once looped forever; it takes the size needed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " end " << c.writeAt + c.count);
        Handle h = OvNewHandleOrun(c.capacity);
        std::memset(*h, 0x11, static_cast<size_t>(c.capacity));
        AVariMemStream* s = AVariMemStream::New(h);
        EXPECT_EQ(s->GetLength(), c.capacity);
        // New counts the whole handle as length, which is why a position equal to the capacity is
        // accepted.
        s->SetPosition(c.writeAt);
        std::vector<char> data(static_cast<size_t>(c.count), 'x');
        s->Write(data.data(), c.count);
        // Growth resizes the handle in place, so h stays valid, but its data may move: read
        // through *h afresh after the write.
        EXPECT_EQ(OvGetHandleSize(h), c.newCapacity);
        EXPECT_EQ(s->GetLength(), c.newLength);
        EXPECT_EQ(s->GetPosition(), c.writeAt + c.count);
        EXPECT_EQ(s->Size(), s->AObject::Size() + c.newCapacity);
        EXPECT_EQ((*h)[c.writeAt], 'x');
        if (c.writeAt > 0) {
            EXPECT_EQ((*h)[c.writeAt - 1], 0x11);  // old bytes kept
        }
        s->SetDisposeMem(1);
        s->Dispose();
    }
}

TEST_F(MemStreamTest, VariStreamGrowsAgainFromAnEmptyHandle) {
    Handle h = OvNewEmptyHandleOrun();
    AVariMemStream* s = AVariMemStream::New(h);
    s->WriteLong("a", 1);  // exactly 4
    EXPECT_EQ(OvGetHandleSize(h), 4);
    s->WriteChar("b", 2);  // then by steps of 8
    EXPECT_EQ(OvGetHandleSize(h), 8);
    EXPECT_EQ(s->GetLength(), 5);
    s->SetDisposeMem(1);
    s->Dispose();
}

// Growing over an adopted pointer once resized the stream's own pointer as a handle.
TEST_F(MemStreamTest, VariStreamOverAPointerDoesNotGrow) {
    Handle h = OvNewHandleOrun(4);
    AVariMemStream* s = AVariMemStream::New(h);
    char block[4] = {1, 2, 3, 4};
    EXPECT_EQ(s->AdoptPtr(block, 0, 4), nullptr);
    // The short fits in the 4 bytes; the long would then end at 6.
    s->WriteShort("a", 0x0605);
    EXPECT_EQ(RaisedCode([&] { s->WriteLong("b", 7); }), "STRM_EOF");
    EXPECT_EQ(s->GetPosition(), 2);
    EXPECT_EQ(s->GetLength(), 2);
    EXPECT_EQ(block[2], 3);  // nothing of the value written
    EXPECT_EQ(RaisedCode([&] { s->SetLength(5); }), "STRM_EOF");
    s->Dispose();
    OvDisposeHandle(h);
}

TEST_F(MemStreamTest, VariStreamAfterDisposeMemRefusesToGrow) {
    AVariMemStream* s = AVariMemStream::New(OvNewHandleOrun(4));
    s->DisposeMem();
    EXPECT_EQ(s->GetBuf(), nullptr);
    EXPECT_EQ(RaisedCode([&] { s->WriteLong("b", 7); }), "STRM_EOF");
    s->Dispose();
}

// Random typed writes, moves and reads against a byte-vector oracle; the
// handle moves at every growth, so a stale data address would show.
TEST_F(MemStreamTest, VariStreamMatchesAByteVectorOracle) {
    // Each run takes a new seed; the trace prints it on failure, so that the same sequence can be
    // replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // A tiny capacity with length 0 makes growth start within the first few writes.
    Handle h = OvNewHandleOrun(3);
    AVariMemStream* s = AVariMemStream::NewWithEOF(h, 0);
    std::vector<uint8_t> oracle;
    int32_t pos = 0;
    for (int step = 0; step < 2000; ++step) {
        // Values 1 and 2 always write. A 0 also writes while there is nothing to move within, and
        // a 3 does when fewer than 4 bytes follow the position.
        const int op = static_cast<int>(rng() % 4);
        if (op == 0 && !oracle.empty()) {
            // The + 1 lets the end itself be drawn, so that writes append as well as overwrite.
            pos = static_cast<int32_t>(rng() % (oracle.size() + 1));
            s->SetPosition(pos);
        } else if (op == 3 && pos + 4 <= static_cast<int32_t>(oracle.size())) {
            uint32_t expected;
            std::memcpy(&expected, oracle.data() + pos, 4);
            ASSERT_EQ(s->ReadULong("v"), expected);
            pos += 4;
        } else {
            const uint32_t v = static_cast<uint32_t>(rng());
            const int width = 1 << (rng() % 3);  // 1, 2 or 4 bytes
            if (width == 1)
                s->WriteUChar("v", static_cast<uint8_t>(v));
            else if (width == 2)
                s->WriteUShort("v", static_cast<uint16_t>(v));
            else
                s->WriteULong("v", v);
            // A write inside the existing bytes leaves the length alone; with 10 bytes, 4 written
            // at 8 make it 12.
            if (oracle.size() < static_cast<size_t>(pos + width))
                oracle.resize(static_cast<size_t>(pos + width));
            // Takes the first bytes of v in memory, which are its low ones on a little-endian
            // machine, matching the narrowing casts above.
            std::memcpy(oracle.data() + pos, &v, static_cast<size_t>(width));
            pos += width;
        }
        // ASSERT rather than EXPECT, as every later step builds on this position and length.
        ASSERT_EQ(s->GetPosition(), pos);
        ASSERT_EQ(s->GetLength(), static_cast<int32_t>(oracle.size()));
    }
    // Compares the whole block, catching wrong bytes that no random read happened to touch.
    ASSERT_EQ(ovtest::HandleBytes(h, s->GetLength()), oracle);
    s->SetDisposeMem(1);
    s->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
