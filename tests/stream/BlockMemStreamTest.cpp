/*
 * Checks a stream that keeps its bytes in fixed-size blocks reached through a table of handles.
 * The tests write, move and read around the seams between blocks, and use Size to see from outside
 * how many blocks and table slots exist. Refused calls are compared by raised code, after which
 * the same stream is used again to show that its state held. The last test runs random operations
 * on the stream and on a plain byte vector side by side. Each test disposes of the streams it
 * makes.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/stream/ABlockMemStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<ABlockMemStream> && !std::is_copy_assignable_v<ABlockMemStream>,
              "a copy would dispose of the blocks a second time");

using ovtest::RaisedCode;

class BlockMemStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// What Size must answer for a table of `entries` slots and `blocks` blocks.
int32_t ExpectedSize(ABlockMemStream* s, int32_t entries, int32_t blocks, int32_t blockSize) {
    // The qualified call takes the base class's own size, leaving out what the stream adds for
    // table and blocks. Slots count whether used or not: with 20 slots, one 4-byte block and
    // 8-byte handles the extra is 160 + 4 = 164.
    return s->AObject::Size() + entries * static_cast<int32_t>(sizeof(Handle)) + blocks * blockSize;
}

// Gives n consecutive characters, so a misplaced byte shows up by its value: Pattern(4) is "abcd".
std::vector<char> Pattern(int n, char first = 'a') {
    std::vector<char> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<char>(first + i);
    return v;
}

TEST_F(BlockMemStreamTest, WritesFillBlocksAndReadBackAcrossTheSeams) {
    ABlockMemStream* s = ABlockMemStream::New(4, 20);
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 1, 4));
    std::vector<char> data = Pattern(10);
    s->Write(data.data(), 10);
    EXPECT_EQ(s->GetLength(), 10);
    EXPECT_EQ(s->GetPosition(), 10);
    // Ten bytes fill two blocks of 4 and put 2 bytes in a third; the table still has its 20 slots.
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 3, 4));
    s->SetPosition(0);
    std::vector<char> back(10);
    s->Read(back.data(), 10);
    EXPECT_EQ(back, data);
    EXPECT_EQ(RaisedCode([&] { s->ReadChar("c"); }), "STRM_EOF");
    s->SetPosition(3);
    // From 3, eight bytes would end at 11, one past the length of 10. The read is refused as a
    // whole, so the position stays at 3.
    EXPECT_EQ(RaisedCode([&] { s->Read(back.data(), 8); }), "STRM_EOF");
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_EQ(RaisedCode([&] { s->Read(back.data(), -1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->Write(back.data(), -1); }), "STRM_BAD_POSITION");
    s->Dispose();
}

TEST_F(BlockMemStreamTest, AnEndOnASeamStaysInTheEarlierBlock) {
    ABlockMemStream* s = ABlockMemStream::New(4, 20);
    std::vector<char> data = Pattern(4);
    s->Write(data.data(), 4);
    EXPECT_EQ(s->GetPosition(), 4);
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 1, 4));  // no block made yet
    s->SetPosition(4);
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 1, 4));
    s->WriteChar("c", 'z');  // the next write makes block 1
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 2, 4));
    EXPECT_EQ(s->GetPosition(), 5);
    // The length is 5 here, so 6 is refused while 5, the end itself, is a valid position.
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(6); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(5); }), "");
    s->SetPosition(3);
    // Position 3 is the last byte of block 0 and position 4 the first of block 1, so these two
    // reads step over the seam.
    EXPECT_EQ(s->ReadChar("c"), 'd');
    EXPECT_EQ(s->ReadChar("c"), 'z');
    s->Dispose();
}

TEST_F(BlockMemStreamTest, TheTableGrowsByItsStep) {
    ABlockMemStream* s = ABlockMemStream::New(4, 2);
    struct Step {
        // Bytes written so far, blocks in use and table slots expected. With a step of 2, the
        // ninth byte needs a third block, which takes the table from 2 slots to 4; the seventeenth
        // needs a fifth, which takes it to 6.
        int32_t bytes, blocks, entries;
    } steps[] = {{4, 1, 2}, {8, 2, 2}, {9, 3, 4}, {16, 4, 4}, {17, 5, 6}, {24, 6, 6}};
    // Carries on from row to row, so each row adds only the bytes it lacks; the row for 9 writes a
    // single byte after the row for 8.
    int32_t written = 0;
    for (const Step& st : steps) {
        while (written < st.bytes) s->WriteUChar("b", static_cast<unsigned char>(written++));
        EXPECT_EQ(s->Size(), ExpectedSize(s, st.entries, st.blocks, 4)) << "after " << st.bytes << " bytes";
    }
    s->Dispose();
}

TEST_F(BlockMemStreamTest, ExistingBlocksAreOverwritten) {
    ABlockMemStream* s = ABlockMemStream::New(4, 20);
    std::vector<char> data = Pattern(10);
    s->Write(data.data(), 10);
    s->SetPosition(2);
    // Covers positions 2 to 6: the last two bytes of block 0 and the first three of block 1.
    // Nothing passes the old end, so length and block count stay put.
    s->Write(const_cast<char*>("VWXYZ"), 5);
    EXPECT_EQ(s->GetLength(), 10);
    EXPECT_EQ(s->Size(), ExpectedSize(s, 20, 3, 4));
    s->SetPosition(0);
    // The eleventh byte stays zero and ends the string for the comparison below.
    char back[11] = {};
    s->Read(back, 10);
    EXPECT_STREQ(back, "abVWXYZhij");
    s->Dispose();
}

TEST_F(BlockMemStreamTest, SetPositionTracesItselfAndSetLengthIsRefused) {
    ABlockMemStream* s = ABlockMemStream::New(4, 20);
    s->WriteLong("x", 1);
    s->SetTraceFunc(ovtest::RecordingPrintfRtn);
    s->IndentTrace(3);
    ovtest::RecordedPrintfText().clear();
    s->SetPosition(4);
    EXPECT_EQ(ovtest::RecordedPrintfText(), "   SetPosition(4)\n");
    // Emptied again so that the exact comparison sees only the line of the refused move.
    ovtest::RecordedPrintfText().clear();
    EXPECT_EQ(RaisedCode([&] { s->SetPosition(9); }), "STRM_BAD_POSITION");
    EXPECT_EQ(ovtest::RecordedPrintfText(), "   SetPosition(9)\n");  // traced before the check
    s->SetTraceFunc(nullptr);
    {
        // The recorder lives just for this block, and control returns after the refused call, so
        // the unchanged length can be checked afterwards.
        ovtest::RecordingFatal fatal(false);
        s->SetLength(2);
        EXPECT_EQ(fatal.Count(), 1u);
        EXPECT_NE(fatal.LastMessage().find("does not support"), std::string::npos);
    }
    EXPECT_EQ(s->GetLength(), 4);
    EXPECT_EQ(RaisedCode([] { ABlockMemStream::New(0, 20); }), "CORE_INVALID_VALUE");
    EXPECT_EQ(RaisedCode([] { ABlockMemStream::New(4, 0); }), "CORE_INVALID_VALUE");
    s->Dispose();
}

// Random writes, moves and reads against a byte-vector oracle, over block
// sizes that put the seams everywhere.
TEST_F(BlockMemStreamTest, MatchesAByteVectorOracle) {
    // The seed differs on each run; the trace prints it with a failure so the same sequence can be
    // replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Size 1 puts a seam after each byte, while 64 is longer than the largest single transfer of
    // 19 bytes.
    for (int32_t blockSize : {1, 3, 4, 7, 64}) {
        SCOPED_TRACE(testing::Message() << "block size " << blockSize);
        ABlockMemStream* s = ABlockMemStream::New(blockSize, 3);
        std::vector<char> oracle;
        int32_t pos = 0;
        for (int step = 0; step < 500; ++step) {
            // A read that would pass the end falls through to the write branch, so an empty stream
            // can still grow. n may be 0, which must change nothing.
            const int op = static_cast<int>(rng() % 3);
            const int32_t n = static_cast<int32_t>(rng() % 20);
            if (op == 0) {
                // The + 1 lets the move land on the end but not beyond it, where SetPosition would
                // raise.
                pos = static_cast<int32_t>(rng() % (oracle.size() + 1));
                s->SetPosition(pos);
            } else if (op == 1 && pos + n <= static_cast<int32_t>(oracle.size())) {
                std::vector<char> got(static_cast<size_t>(n));
                s->Read(got.data(), n);
                ASSERT_TRUE(std::equal(got.begin(), got.end(), oracle.begin() + pos));
                pos += n;
            } else {
                std::vector<char> data(static_cast<size_t>(n));
                for (char& c : data) c = static_cast<char>(rng());
                s->Write(data.data(), n);
                // Grows the oracle only when the write passes its end: at length 10, five bytes
                // from 8 make it 13, and five bytes from 2 leave it at 10.
                if (oracle.size() < static_cast<size_t>(pos + n)) oracle.resize(static_cast<size_t>(pos + n));
                std::copy(data.begin(), data.end(), oracle.begin() + pos);
                pos += n;
            }
            ASSERT_EQ(s->GetPosition(), pos);
            ASSERT_EQ(s->GetLength(), static_cast<int32_t>(oracle.size()));
        }
        s->SetPosition(0);
        std::vector<char> all(oracle.size());
        s->Read(all.data(), static_cast<int32_t>(all.size()));
        EXPECT_EQ(all, oracle);
        s->Dispose();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
