/*
 * Checks a volume identifier of sixteen bits: copied in and out through pointers, printed as
 * signed decimal text, compared by difference and guarded against null. Vol and Raw turn plain
 * numbers into identifiers and back, so the tables below rest on the Set and Get round trip that
 * the first test establishes.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/OSVolID.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

OSVolID Vol(uint16_t id) {
    OSVolID v;
    v.Set(&id);
    return v;
}

uint16_t Raw(const OSVolID& v) {
    uint16_t id = 0;
    v.Get(&id);
    return id;
}

TEST(OSVolID, UnknownUntilSetAndRoundTripsSixteenBits) {
    EXPECT_EQ(Raw(OSVolID()), 0xFFFF);
    int16_t minusOne = -1;  // how a path without a volume is set
    OSVolID v;
    v.Set(&minusOne);
    EXPECT_EQ(Raw(v), 0xFFFF);

    // Set reads and Get writes exactly two bytes.
    unsigned char in[4] = {0xE8, 0x03, 0x55, 0x66};  // 1000, then bytes that are not the id
    v.Set(in);
    EXPECT_EQ(Raw(v), 1000);
    // The 0xAA filler shows up any write past the second byte, since Get must leave out[2] and
    // out[3] as they were.
    unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    v.Get(out);
    const unsigned char expected[4] = {0xE8, 0x03, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);

    OSVolID copy = Vol('C');
    copy = v;
    EXPECT_EQ(Raw(copy), 1000);
}

TEST(OSVolID, GetAsStringIsSignedAndCut) {
    struct Case {
        uint16_t id;
        int32_t length;
        const char* text;
    } cases[] = {
        {0xFFFF, 4, "-1"}, {'C', 4, "67"},        {1000, 16, "1000"},     {1000, 3, "10"},
        {1000, 1, ""},     {0x7FFF, 16, "32767"}, {0x8000, 16, "-32768"}, {0, 2, "0"},
    };
    // The length counts the terminator: 1000 in 3 bytes leaves room for two digits, "10", and in 1
    // byte for none.
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(Vol(c.id).GetAsString(buf, c.length), buf);
        EXPECT_STREQ(buf, c.text) << c.id << " in " << c.length;
        // At length 16 the guard byte would lie outside buf.
        if (c.length < 16) {
            EXPECT_EQ(buf[c.length], 'z') << "wrote past the buffer";
        }
    }
    char untouched[2] = {'z', 'z'};
    // With length 0 not even a terminator is written.
    EXPECT_EQ(Vol('C').GetAsString(untouched, 0), untouched);
    EXPECT_EQ(untouched[0], 'z');
}

TEST(OSVolID, CompareIsTheSignedSixteenBitDifference) {
    struct Case {
        uint16_t a, b;
        // Wider than the operands because 32767 - (-32768) is 65535, beyond int16_t.
        int32_t result;
    } cases[] = {
        {'C', 'D', -1},           {1000, 'C', 933},        {'C', 'C', 0},
        {0xFFFF, 0xFFFF, 0},      {0xFFFF, 'C', -68},      {'C', 0xFFFF, 68},
        {1001, 1000, 1},          {0x7FFF, 0x8000, 65535},  // the difference keeps its sign
        {0x8000, 0x7FFF, -65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OSVolID::Compare(Vol(c.a), Vol(c.b)), c.result) << c.a << " vs " << c.b;
}

TEST(OSVolID, NullPointerIsAFailedAssertion) {
    ovtest::RecordingFatal fatal;
    OSVolID v = Vol('C');
    v.Set(nullptr);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: (nativeID)!=0");
    // The recorded assertion returns here, and the refused Set has kept the old value.
    EXPECT_EQ(Raw(v), 'C');
    v.Get(nullptr);
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: (nativeID)!=0");
}

}  // namespace OVTEST_FILE
}  // namespace
