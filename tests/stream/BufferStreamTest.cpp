/*
 * Checks a stream over a growing buffer with a maximum length. Besides the length, the tests
 * follow how far writes and moves have reached, since reads stop there even when the length is
 * greater. Calls that break a limit are compared by raised code, and length or position is then
 * read again to show that a refusal left them alone.
 */
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

#include "ovcore/stream/BufferStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<BufferStream> && !std::is_copy_assignable_v<BufferStream>);

using ovtest::RaisedCode;

class BufferStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(BufferStreamTest, WritesReadBackUpToTheExtent) {
    auto* s = new BufferStream(16, 100, 0);
    char data[10];
    for (int i = 0; i < 10; ++i) data[i] = static_cast<char>('0' + i);
    s->Write(data, 10);
    EXPECT_EQ(s->GetLength(), 10);
    EXPECT_EQ(s->GetPosition(), 10);
    s->SetPosition(0);
    char back[10] = {};
    s->Read(back, 10);
    EXPECT_EQ(std::memcmp(back, data, 10), 0);
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");
    // The refused read has not moved the position.
    EXPECT_EQ(s->GetPosition(), 10);

    s->SetPosition(10);
    EXPECT_EQ(s->GetLength(), 10);
    s->SetPosition(15);  // moving past the end lengthens
    EXPECT_EQ(s->GetLength(), 15);
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->Write(data, -1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->Read(back, -1); }), "STRM_BAD_POSITION");
    EXPECT_STREQ(s->ClassName(), "BufferStream");
    EXPECT_TRUE(s->IsInstanceOf("AStream"));
    s->Dispose();
}

TEST_F(BufferStreamTest, TheMaximumLengthHoldsForWritesMovesAndSetLength) {
    auto* s = new BufferStream(16, 100, 1);
    char data[100] = {};
    // Fills the stream exactly to its maximum of 100, so a single further byte, move or length
    // step must fail.
    s->Write(data, 100);
    EXPECT_EQ(RaisedCode([&] { s->WriteChar("c", 1); }), "STRM_INCORRECT_LENGTH");
    EXPECT_EQ(s->GetLength(), 100);
    EXPECT_EQ(s->GetPosition(), 100);
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(101); }), "STRM_INCORRECT_LENGTH");
    EXPECT_EQ(RaisedCode([&] { s->SetLength(101); }), "STRM_INCORRECT_LENGTH");
    // A negative length gets a different code from one above the maximum.
    EXPECT_EQ(RaisedCode([&] { s->SetLength(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s->GetLength(), 100);
    s->Dispose();
}

TEST_F(BufferStreamTest, SetLengthLowersTheExtent) {
    auto* s = new BufferStream(8, 100, 0);
    s->WriteLong("x", 5);
    s->SetLength(0);  // frees the bytes: every read fails
    // The qualified call runs the base class's version, whatever BufferStream does in its own.
    s->AStream::SetPosition(0);
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");

    s->SetLength(50);  // long, but nothing reached yet
    EXPECT_EQ(s->GetLength(), 50);
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");
    // Makes bytes 0 to 19 readable. After the 20-byte read below, one more byte raises although
    // the length is still 50.
    s->SetPosition(20);  // the move reaches 20
    s->SetPosition(0);
    char back[20];
    EXPECT_EQ(RaisedCode([&] { s->Read(back, 20); }), "");
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");
    s->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
