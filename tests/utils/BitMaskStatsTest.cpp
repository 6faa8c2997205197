/*
 * Checks a fixed-size bit mask and a 32-bit running statistics record against known answers. The
 * mask tests write bits and read them back as raw bytes, single bits and a count of set bits, so
 * later expectations depend on the writes before them. The statistics test clears a record and
 * feeds it values, then prints hand-filled records through a recording print routine and compares
 * the text.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovcore/utils/BitMask.h"
#include "ovcore/utils/Stats.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(BitMaskTest, BitsBytesAndRange) {
    BitMask mask(10);
    EXPECT_EQ(mask.GetNumBitsInMask(), 10);
    EXPECT_EQ(mask.GetNumBytes(), 2);
    EXPECT_TRUE(mask.SetBit(9, 1));
    EXPECT_EQ(mask.GetBytes()[1], 0x02);  // bit 1 of byte 1
    EXPECT_TRUE(mask.SetBit(0, 1));
    EXPECT_EQ(mask.GetBytes()[0], 0x01);
    // Index 10 would still fall inside the second byte, so it shows that the limit is the 10 bits
    // asked for and not the 16 that two bytes can hold. A refused write changes nothing: the count
    // after the loop is still 2.
    for (int32_t bad : {10, -1, 1000, INT32_MIN}) {
        EXPECT_FALSE(mask.SetBit(bad, 1)) << bad;
        EXPECT_FALSE(mask.ClearBit(bad)) << bad;
        unsigned char out = 0;
        EXPECT_FALSE(mask.GetBit(bad, &out));
        EXPECT_EQ(out, 1);
        EXPECT_FALSE(mask.GetBit(bad));  // the flag pointer may be null
    }
    EXPECT_EQ(mask.GetNumBitsSet(), 2);
    // Preset to the failure value, so that a successful read has to store the 0 itself.
    unsigned char out = 1;
    EXPECT_TRUE(mask.GetBit(9, &out));
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(mask.SetBit(9, 0));
    EXPECT_FALSE(mask.GetBit(9));
    EXPECT_TRUE(mask.ClearBit(0));
    EXPECT_EQ(mask.GetNumBitsSet(), 0);
    mask.SetBit(3, 1);
    mask.ClearBits();
    EXPECT_EQ(mask.GetNumBitsSet(), 0);
}

TEST(BitMaskTest, DefaultCopyAndAssignmentKeepingSize) {
    BitMask wide;
    EXPECT_EQ(wide.GetNumBitsInMask(), 32);
    wide.SetBit(0, 1);
    wide.SetBit(31, 1);
    EXPECT_EQ(wide.GetNumBitsSet(), 2);
    BitMask copy(wide);
    EXPECT_EQ(copy.GetNumBitsInMask(), 32);
    EXPECT_TRUE(copy.GetBit(31));

    BitMask narrow(16);
    narrow.SetBit(5, 1);
    wide = narrow;  // keeps 32 bits: 0..15 from narrow, 16..31 cleared
    EXPECT_EQ(wide.GetNumBitsInMask(), 32);
    EXPECT_TRUE(wide.GetBit(5));
    EXPECT_FALSE(wide.GetBit(0));
    EXPECT_FALSE(wide.GetBit(31));
    EXPECT_EQ(wide.GetNumBitsSet(), 1);
    // Source and destination are one object here. Clearing the destination before copying would
    // lose bits 0 and 31 and drop the count from 2 to 0.
    BitMask& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetNumBitsSet(), 2);
    BitMask none(0);
    EXPECT_EQ(none.GetNumBytes(), 0);
    EXPECT_FALSE(none.SetBit(0, 1));
    EXPECT_EQ(none.GetNumBitsSet(), 0);
}

TEST(StatsTest, AccumulatesAndPrints) {
    stat_t s;
    stat_clear(&s);
    EXPECT_EQ(s.min, 2147483647);
    EXPECT_EQ(s.max, 0);
    stat_accumulate(&s, 5);
    stat_accumulate(&s, -3);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.min, -3);
    EXPECT_EQ(s.max, 5);

    stat_t neg;
    stat_clear(&neg);
    stat_accumulate(&neg, -3);
    EXPECT_EQ(neg.max, 0);  // max starts at 0, not at the smallest value

    stat_t wrap;
    stat_clear(&wrap);
    stat_accumulate(&wrap, INT32_MAX);
    stat_accumulate(&wrap, 1);
    EXPECT_EQ(wrap.total, INT32_MIN);  // the total wraps in 32 bits

    // Each record is filled directly, without accumulating. The scale reaches all printed values
    // except the count: total 2 over count 2 at scale 10 prints 20 and an average of 10. A count
    // of 0 prints an average of 0.
    struct Case {
        stat_t value;
        double scale;
        bool asUnsigned;
        const char* line;
    } cases[] = {
        {{2, 2, -3, 5}, 1.0, false, "total=        2, cnt=       2, min=     -3, avg=      1, max=      5\n"},
        {{2, 2, -3, 5},
         10.0,
         false,
         "total=       20, cnt=       2, min=    -30, avg=     10, max=     50\n"},
        {{0, 0, 2147483647, 0},
         1.0,
         false,
         "total=        0, cnt=       0, min=2147483647, avg=      0, max=      0\n"},
        {{-1, 1, -1, 0},
         1.0,
         false,
         "total=       -1, cnt=       1, min=     -1, avg=     -1, max=      0\n"},
        {{-1, 1, -1, 0},
         1.0,
         true,
         "total=4294967295, cnt=       1, min=4294967295, avg=4294967295, max=      0\n"},
    };
    for (const Case& c : cases) {
        ovtest::RecordedPrintfText().clear();
        if (c.asUnsigned)
            stat_print_ulong(&c.value, c.scale, &ovtest::RecordingPrintfRtn);
        else
            stat_print(&c.value, c.scale, &ovtest::RecordingPrintfRtn);
        EXPECT_EQ(ovtest::RecordedPrintfText(), c.line);
    }
    EXPECT_EQ(ToMAC_double(1.25), 1.25);
}

}  // namespace OVTEST_FILE
}  // namespace
