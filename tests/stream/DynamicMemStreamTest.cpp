/*
 * Checks a stream that writes into a handle and enlarges it as needed. Three sizes are kept apart:
 * the handle's real size, the logical end that writes, reads and moves raise, and a reported
 * length that stays at 2147483647. Dispose leaves the handle to the caller, so a test either
 * disposes of it separately or calls DisposeMem on the stream first.
 */
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/stream/ADynamicMemStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<ADynamicMemStream> &&
              !std::is_copy_assignable_v<ADynamicMemStream>);

using ovtest::RaisedCode;

class DynamicMemStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(DynamicMemStreamTest, GrowthFollowsTheGrowSize) {
    struct Case {
        // Each handle starts with 10 bytes. Grow sizes 0 and 1 give exactly the end needed, larger
        // ones a multiple of the grow size that may exceed the nearest one: an end of 1023 gives
        // 2048, and 12 with grow size 2 gives 26.
        int32_t growSize, end, newSize;
    } cases[] = {
        {0, 12, 12},        {1, 12, 12},        {1024, 12, 1024}, {1024, 1000, 1024},
        {1024, 1023, 2048}, {1024, 5000, 5120}, {2, 12, 26},      {10, 10, 10},  // within: no growth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grow size " << c.growSize << " end " << c.end);
        Handle h = OvNewHandleOrun(10);
        ADynamicMemStream* s = ADynamicMemStream::New(h);
        s->SetGrowSize(c.growSize);
        s->DoesAutoGrow(0);  // a write grows whatever auto-grow says
        // Sized for the largest end in the table, 5000.
        char data[5000];
        std::memset(data, 'q', sizeof data);
        s->Write(data, c.end);
        EXPECT_EQ(OvGetHandleSize(h), c.newSize);
        EXPECT_EQ(s->GetLogicalEOF(), c.end);
        EXPECT_EQ(s->GetLength(), 2147483647);
        // Size counts the whole handle, including room beyond the logical end.
        EXPECT_EQ(s->Size(), s->AObject::Size() + c.newSize);
        EXPECT_EQ((*h)[c.end - 1], 'q');
        s->Dispose();
        EXPECT_EQ(OvGetHandleSize(h), c.newSize);  // the handle stays the caller's
        OvDisposeHandle(h);
    }
}

TEST_F(DynamicMemStreamTest, ReadsReachTheWholeHandleAndLiftTheLogicalEnd) {
    Handle h = OvNewHandleClearOrun(100);
    ADynamicMemStream* s = ADynamicMemStream::New(h);
    EXPECT_EQ(s->GetLogicalEOF(), 0);
    // A four-byte read from 96 ends exactly at 100, the last byte held; from 97 it would need 101
    // and is refused without growing the handle.
    s->SetPosition(96);
    EXPECT_EQ(s->ReadLong("x"), 0);
    EXPECT_EQ(s->GetLogicalEOF(), 100);
    s->SetPosition(97);
    EXPECT_EQ(RaisedCode([&] { s->ReadLong("x"); }), "STRM_EOF");
    EXPECT_EQ(s->GetPosition(), 97);
    EXPECT_EQ(OvGetHandleSize(h), 100);
    s->DisposeMem();
    // The stream object outlives its memory: reads are refused, and it still needs its own
    // Dispose.
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("x"); }), "STRM_EOF");
    s->Dispose();
}

// The length stays 2147483647; a reader is told what the handle holds.
TEST_F(DynamicMemStreamTest, ReadersAreToldWhatTheHandleHolds) {
    Handle h = OvNewHandleClearOrun(100);
    ADynamicMemStream* s = ADynamicMemStream::New(h);
    EXPECT_EQ(s->GetLength(), 2147483647);
    EXPECT_EQ(s->GetHeldLength(), 100);
    s->SetPosition(40);
    // Counted from the 100 bytes held, not from the reported length: 100 - 40 = 60.
    EXPECT_EQ(s->BytesRemaining(), 60);
    char data[150] = {};
    s->SetPosition(0);
    s->Write(data, 150);
    EXPECT_EQ(s->GetHeldLength(), 150);
    EXPECT_EQ(s->BytesRemaining(), 0);
    s->DisposeMem();
    EXPECT_EQ(s->GetHeldLength(), 0);
    s->Dispose();
}

TEST_F(DynamicMemStreamTest, MovingPastTheEndGrowsOnlyWithAutoGrow) {
    Handle h = OvNewHandleOrun(100);
    ADynamicMemStream* s = ADynamicMemStream::New(h);
    // No call has turned auto-grow on, so a new stream starts with it.
    s->SetPosition(200);
    EXPECT_EQ(OvGetHandleSize(h), 200);
    EXPECT_EQ(s->GetLogicalEOF(), 200);
    s->DoesAutoGrow(0);
    // With auto-grow off, one byte past the handle's 200 is already refused, and the position
    // stays at 200.
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(201); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s->GetPosition(), 200);
    char b = 0;
    EXPECT_EQ(RaisedCode([&] { s->Write(&b, -1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->SetGrowSize(-1); }), "CORE_INVALID_VALUE");
    s->DisposeMem();
    s->Dispose();
}

TEST_F(DynamicMemStreamTest, SetLengthLowersTheLogicalEndAndNeverShrinks) {
    Handle h = OvNewHandleOrun(100);
    ADynamicMemStream* s = ADynamicMemStream::New(h);
    s->SetPosition(80);
    EXPECT_EQ(s->GetLogicalEOF(), 80);
    s->SetLength(50);
    EXPECT_EQ(s->GetLogicalEOF(), 50);
    EXPECT_EQ(OvGetHandleSize(h), 100);
    // The position is not pulled back, so it now lies beyond the logical end of 50.
    EXPECT_EQ(s->GetPosition(), 80);
    s->SetLength(150);  // grows, keeps the logical end
    EXPECT_EQ(OvGetHandleSize(h), 150);
    EXPECT_EQ(s->GetLogicalEOF(), 50);
    EXPECT_EQ(RaisedCode([&] { s->SetLength(-1); }), "STRM_BAD_POSITION");
    s->DisposeMem();
    s->Dispose();
}

TEST_F(DynamicMemStreamTest, NullHandleIsTheFailedAssertionBuffer) {
    // Has to exist before New, which reports the null handle while it runs; the stream is still
    // returned and must be disposed of.
    ovtest::RecordingFatal fatal(false);
    ADynamicMemStream* s = ADynamicMemStream::New(nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: buffer");
    EXPECT_EQ(RaisedCode([&] { s->WriteLong("x", 1); }), "STRM_EOF");
    s->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
