/*
 * Checks the stream form of a RangeArray in both directions: arrays are written to a growing
 * memory stream and compared byte for byte, and handmade bytes are read back and compared run by
 * run. The first run always starts at INT32_MIN, so only its value is stored, while later runs
 * store value and start. The remaining cases cover a missing array, damaged input, equal
 * neighbours and the limit of the 16-bit count.
 */
#include <climits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/RangeArray.h"
#include "ovcore/objsys/RangeArrayStream.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;

class RangeArrayStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // Accepts null, which the missing-array case relies on. The array stays the caller's to
    // dispose; the bytes are taken out before the stream goes.
    static Bytes Write(RangeArray* a) {
        AVariMemStream* s = ovtest::GrowingStreamOver({});
        WriteRangeArray(a, s, nullptr);
        Bytes out = ovtest::StreamBytes(s);
        s->Dispose();
        return out;
    }
};

// Count, initial value, then value/from pairs, little-endian.
TEST_F(RangeArrayStreamTest, WritesTheRunsAndReadsThemBack) {
    RangeArray* a = RangeArray::New(0, 7);
    a->SetRange(5, 10, 20);
    // Three runs take 2 + 4 + 2 * 8 = 22 bytes: 7 from the start, 5 from 10, and 7 again from 20,
    // where the set range ends.
    const Bytes expect = {3, 0, 7, 0, 0, 0, 5, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 20, 0, 0, 0};
    EXPECT_EQ(Write(a), expect);
    AMemStream* s = ovtest::StreamOver(expect);
    RangeArray* back = ReadRangeArray(s, nullptr);
    s->Dispose();
    ASSERT_NE(back, nullptr);
    // The reader makes room for exactly the stored count, with no spare slots.
    EXPECT_EQ(back->GetSlots(), 3);
    ASSERT_EQ(back->numItems, 3);
    for (int32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(back->RunAt(i).value, a->RunAt(i).value);
        EXPECT_EQ(back->RunAt(i).from, a->RunAt(i).from);
    }
    back->Dispose();
    a->Dispose();
}

TEST_F(RangeArrayStreamTest, MissingArrayIsACountOfZero) {
    EXPECT_EQ(Write(nullptr), (Bytes{0, 0}));
    // 0xFFFF is -1 as a signed 16-bit count and reads as no array, just like zero.
    for (const Bytes& bytes : {Bytes{0, 0}, Bytes{0xFF, 0xFF}}) {
        AMemStream* s = ovtest::StreamOver(bytes);
        EXPECT_EQ(ReadRangeArray(s, nullptr), nullptr);
        s->Dispose();
    }
}

// Damaged input raises and leaves nothing behind.
TEST_F(RangeArrayStreamTest, DamagedStreamsRaise) {
    struct Row {
        Bytes bytes;
        const char* code;
    };
    // In turn: starts that fall from 20 to 10; a start of INT32_MIN, which does not lie after the
    // first run's own start; and a count of 3 with the last pair absent.
    const Row rows[] = {
        {{3, 0, 7, 0, 0, 0, 5, 0, 0, 0, 20, 0, 0, 0, 7, 0, 0, 0, 10, 0, 0, 0}, "RANGE_ARRAY_BAD_ORDER"},
        {{2, 0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x80}, "RANGE_ARRAY_BAD_ORDER"},
        {{3, 0, 7, 0, 0, 0, 5, 0, 0, 0, 20, 0, 0, 0}, "STRM_EOF"},
    };
    const ovtest::MemCounts before = ovtest::MemNow();
    for (const Row& r : rows) {
        AMemStream* s = ovtest::StreamOver(r.bytes);
        EXPECT_EQ(ovtest::RaisedCode([&] { ReadRangeArray(s, nullptr); }), r.code);
        s->Dispose();
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// The writer never stores two neighbouring runs of one value; a stream that
// holds them reads back merged, each position keeping the value it was given.
TEST_F(RangeArrayStreamTest, EqualNeighbouringRunsReadBackMerged) {
    using Runs = std::vector<std::pair<int32_t, int32_t>>;  // {value, from}
    auto stored = [](int32_t initial, const Runs& more) {
        Bytes out;
        auto put = [&](int32_t v, int width) {
            for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(uint32_t(v) >> (8 * i)));
        };
        // The count includes the initial run, which is not listed in more.
        put(static_cast<int32_t>(more.size()) + 1, 2);
        put(initial, 4);
        for (const auto& [value, from] : more) {
            put(value, 4);
            put(from, 4);
        }
        return out;
    };
    struct Row {
        int32_t initial;
        Runs stored, read;
    };
    const Row rows[] = {
        {7, {{7, 10}, {5, 20}}, {{7, INT32_MIN}, {5, 20}}},
        {7, {{5, 10}, {5, 15}, {7, 20}}, {{7, INT32_MIN}, {5, 10}, {7, 20}}},
        {7, {{7, 10}, {7, 20}}, {{7, INT32_MIN}}},
        {7, {{5, 10}, {7, 20}, {7, 30}, {5, 40}}, {{7, INT32_MIN}, {5, 10}, {7, 20}, {5, 40}}},
    };
    for (const Row& r : rows) {
        AMemStream* s = ovtest::StreamOver(stored(r.initial, r.stored));
        RangeArray* a = ReadRangeArray(s, nullptr);
        s->Dispose();
        ASSERT_NE(a, nullptr);
        Runs got;
        for (int32_t i = 1; i <= a->numItems; ++i) got.emplace_back(a->RunAt(i).value, a->RunAt(i).from);
        EXPECT_EQ(got, r.read);
        a->Dispose();
    }
}

TEST_F(RangeArrayStreamTest, MoreRunsThanTheCountHoldsRaiseBeforeWriting) {
    RangeArray* a = RangeArray::New(32768, 0);  // room up front: growing by 3 copies the runs each time
    // Values alternate 1, 0, 1 after the initial 0, so no append can merge with the run before it,
    // and 1 + 32767 runs result, one above INT16_MAX.
    for (int32_t i = 1; i <= 32767; ++i) a->AppendNextValue(i % 2, i);
    EXPECT_EQ(a->numItems, 32768);
    AVariMemStream* s = ovtest::GrowingStreamOver({});
    EXPECT_EQ(ovtest::RaisedCode([&] { WriteRangeArray(a, s, nullptr); }), "RANGE_ARRAY_TOO_MANY_RUNS");
    // Not even the count may reach the stream before the raise.
    EXPECT_EQ(s->GetLength(), 0);
    s->Dispose();
    a->DeleteItem(2);
    EXPECT_EQ(Write(a).size(), 2u + 4u + 8u * 32766u);
    a->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
