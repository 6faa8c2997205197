// The toolbox stand-in: notices, class-id byte order, 16.16 arithmetic and
// the resource store.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/toolbox/Toolbox.h"

namespace {
namespace OVTEST_FILE {

using ovcore::platform::toolbox::Fixed;

// Shifts as unsigned, because left-shifting a negative signed value is undefined before C++20.
// F(-1) becomes 0xFFFFFFFF << 16 = 0xFFFF0000, which is -65536, or -1.0 in 16.16. The argument
// must lie in -32768..32767; F(32768) would come out as INT32_MIN.
constexpr Fixed F(int whole) { return static_cast<Fixed>(static_cast<uint32_t>(whole) << 16); }

// ---------------------------------------------------------------- notices

TEST(ToolboxNotices, ShutdownNoticeOnlyCounts) {
    // The counters keep their values between tests in one process, so exact counts can be expected
    // only after a reset.
    ovcore::platform::toolbox::ResetNoticeCountersForTesting();
    EXPECT_EQ(ovcore::platform::toolbox::ShutdownNoticeCount(), 0u);
    ovcore::platform::toolbox::ShutdownNotice();
    ovcore::platform::toolbox::ShutdownNotice();
    EXPECT_EQ(ovcore::platform::toolbox::ShutdownNoticeCount(), 2u);
    // It is not the slot-table notice, and it leaves the resource store usable.
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 0u);
    // This test does not use the ToolboxResources fixture, so it clears the store itself, before
    // and after. A leftover TEXT resource with id 1 would make the add below fail as a duplicate.
    ovcore::platform::toolbox::RemoveAllResources();
    ASSERT_EQ(
        ovcore::platform::toolbox::AddResource(ovcore::platform::toolbox::MakeResType("TEXT"), 1, "", "x"),
        ovcore::platform::toolbox::kNoError);
    char** h =
        ovcore::platform::toolbox::GetIndexedResource(ovcore::platform::toolbox::MakeResType("TEXT"), 1);
    EXPECT_NE(h, nullptr);
    ovcore::platform::toolbox::ReleaseResource(h);
    ovcore::platform::toolbox::RemoveAllResources();
}

// The two notices count separately, and the slot-table notice also remembers its latest argument.
// Passing 5 and then -7 shows that the value is overwritten, not kept as a maximum and not clipped
// at zero.
TEST(ToolboxNotices, SlotTableFullNoticeKeepsCountAndLastValue) {
    ovcore::platform::toolbox::ResetNoticeCountersForTesting();
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), 0);
    ovcore::platform::toolbox::SlotTableFullNotice(5);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 1u);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), 5);
    ovcore::platform::toolbox::SlotTableFullNotice(-7);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 2u);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), -7);
    EXPECT_EQ(ovcore::platform::toolbox::ShutdownNoticeCount(), 0u);

    // The reset has to clear the remembered value together with the count; otherwise -7 would
    // still be reported here.
    ovcore::platform::toolbox::ResetNoticeCountersForTesting();
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 0u);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), 0);
}

// Eight threads make 1000 calls to each notice, so both counts must reach exactly 8000. A plain
// unsynchronised increment could lose updates and end lower. The same argument, 5, is passed
// throughout, which makes the last value predictable whichever thread finishes last.
TEST(ToolboxNotices, CountsEveryCallFromManyThreads) {
    ovcore::platform::toolbox::ResetNoticeCountersForTesting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                ovcore::platform::toolbox::ShutdownNotice();
                ovcore::platform::toolbox::SlotTableFullNotice(5);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ovcore::platform::toolbox::ShutdownNoticeCount(), 8000u);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 8000u);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), 5);
}

// ---------------------------------------------------- four-character codes

TEST(ToolboxFourChar, MakeResTypePutsFirstCharacterHighest) {
    // 'O' is 0x4F and lands in the top byte, 'D' is 0x44 and lands in the bottom one. The trailing
    // space of "STR " is a real character, 0x20, and must be given.
    EXPECT_EQ(ovcore::platform::toolbox::MakeResType("OBJD"), 0x4F424A44);
    EXPECT_EQ(ovcore::platform::toolbox::MakeResType("STR "), 0x53545220);
    EXPECT_EQ(ovcore::platform::toolbox::MakeResType("TEXT"), 0x54455854);
    // A character above 0x7F must not sign-extend into the higher bytes.
    EXPECT_EQ(static_cast<uint32_t>(ovcore::platform::toolbox::MakeResType("\xA9xyz")), 0xA978797Au);
}

// On a little-endian machine 0x4F424A44 lies in memory as 44 4A 42 4F, and the call must turn that
// into 4F 42 4A 44, "OBJD". The expectation is spelled as text, so it holds whatever the byte
// order of the machine.
TEST(ToolboxFourChar, RewritesMachineOrderIntoReadingOrder) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x4F424A44, "OBJD"},
        {0x554E444F, "UNDO"},
        {0x53545220, "STR "},
        {ovcore::platform::toolbox::MakeResType("\xA9\x01\x80\xFF"), "\xA9\x01\x80\xFF"},
        {0x41414141, "AAAA"},  // a palindrome: any order passes, kept as a sanity row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The fifth byte is a guard: the function works on exactly four bytes, so 0xEE has to
        // survive.
        unsigned char buf[5] = {0, 0, 0, 0, 0xEE};
        std::memcpy(buf, &c.code, 4);  // as the caller stores the id: machine order
        ovcore::platform::toolbox::FourCharToReadingOrder(buf);
        EXPECT_EQ(std::memcmp(buf, c.text, 4), 0);
        EXPECT_EQ(buf[4], 0xEE) << "wrote past the four bytes";
    }
}

// The code starts at offset 1, an address that need not be aligned for a 32-bit load. Bytes 0 and
// 5 border the four rewritten bytes and catch a write that strays to either side.
TEST(ToolboxFourChar, WorksOnUnalignedBytesAndIgnoresNull) {
    unsigned char buf[8] = {0x11, 0, 0, 0, 0, 0x22, 0x33, 0x44};
    const int32_t code = 0x4F424A44;
    std::memcpy(buf + 1, &code, 4);
    ovcore::platform::toolbox::FourCharToReadingOrder(buf + 1);
    EXPECT_EQ(std::memcmp(buf + 1, "OBJD", 4), 0);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[5], 0x22);

    ovcore::platform::toolbox::FourCharToReadingOrder(nullptr);  // must not crash
}

// --------------------------------------------------- fixed-point arithmetic

struct FixedCase {
    // Raw 16.16 values: the upper 16 bits hold the whole part and the lower 16 the fraction, so
    // 0x00018000 is 1.5. For division a is the dividend and b the divisor.
    Fixed a;
    Fixed b;
    Fixed expected;
    const char* what;
};

TEST(ToolboxFixed, MultiplyKnownAnswers) {
    // The result is the 64-bit product divided by 65536 and truncated toward zero. For 1.5 * 2,
    // 0x18000 * 0x20000 = 0x300000000, which gives 0x30000. For -0x8000 * 1 the exact result is
    // -0.5 units, so 0 is expected; an arithmetic right shift would round down to -1.
    const FixedCase cases[] = {
        {0x00018000, 0x00020000, 0x00030000, "1.5 * 2 = 3"},
        {F(1), F(1), F(1), "1 * 1"},
        {F(0), F(12345), 0, "zero factor"},
        {F(-1) - 0x8000, F(2), F(-3), "-1.5 * 2 = -3"},
        {F(-1) - 0x8000, F(-2), F(3), "-1.5 * -2 = 3"},
        {0x0000FFFF, F(3), 0x0002FFFD, "fraction times integer"},
        {0x00008000, 0x00008000, 0x00004000, "0.5 * 0.5 = 0.25"},
        {0x00000001, 0x00000001, 0, "tiny product truncates to 0"},
        {0x00008000, 0x00000001, 0, "half a unit truncates to 0"},
        {-0x00008000, 0x00000001, 0, "minus half a unit truncates toward zero, not to -1"},
        {-0x00018000, 0x00000001, -1, "minus 1.5 units truncates to -1, not -2"},
        {INT32_MAX, F(1), INT32_MAX, "largest value times one"},
        {INT32_MIN, F(1), INT32_MIN, "smallest value times one"},
        {F(-256), F(128), INT32_MIN, "-32768 exactly fits"},
    };
    for (const FixedCase& c : cases) {
        EXPECT_EQ(ovcore::platform::toolbox::FixedMultiply(c.a, c.b), c.expected) << c.what;
        // Multiplication must not depend on operand order, so the swapped call also runs the sign
        // and range handling with the roles exchanged.
        EXPECT_EQ(ovcore::platform::toolbox::FixedMultiply(c.b, c.a), c.expected) << c.what << " (swapped)";
    }
}

TEST(ToolboxFixed, MultiplySaturatesOnOverflow) {
    // Results outside the 32-bit range stick at the nearer limit. 256 * 128 = 32768 would need raw
    // 0x80000000, one more than INT32_MAX. INT32_MIN squared is 2^62, which still fits a signed
    // 64-bit product; it is the scaled result, 2^46, that is too large.
    const FixedCase cases[] = {
        {INT32_MAX, F(2), ovcore::platform::toolbox::kFixedMax, "max * 2"},
        {INT32_MAX, F(-2), ovcore::platform::toolbox::kFixedMin, "max * -2"},
        {F(256), F(128), ovcore::platform::toolbox::kFixedMax, "32768 is one past the largest"},
        {F(-256), F(-128), ovcore::platform::toolbox::kFixedMax, "two negatives overflow upward"},
        {INT32_MIN, F(-1), ovcore::platform::toolbox::kFixedMax, "-(-32768) does not wrap to -32768"},
        {INT32_MIN, INT32_MIN, ovcore::platform::toolbox::kFixedMax, "largest 64-bit intermediate"},
        {INT32_MIN, INT32_MAX, ovcore::platform::toolbox::kFixedMin, "largest negative intermediate"},
        {F(30000), F(30000), ovcore::platform::toolbox::kFixedMax, "would wrap in 32 bits"},
    };
    for (const FixedCase& c : cases) {
        EXPECT_EQ(ovcore::platform::toolbox::FixedMultiply(c.a, c.b), c.expected) << c.what;
        EXPECT_EQ(ovcore::platform::toolbox::FixedMultiply(c.b, c.a), c.expected) << c.what << " (swapped)";
    }
}

TEST(ToolboxFixed, DivideKnownAnswers) {
    // The expected value is a * 65536 / b truncated toward zero. For 1 / 3 that is 65536 * 65536 /
    // 196608 = 21845.33, so 0x5555; for 2 / 3 it is 43690.67, so 0xAAAA and not 0xAAAB.
    const FixedCase cases[] = {
        {F(1), F(3), 0x5555, "1 / 3"},
        {F(-1), F(3), -0x5555, "-1 / 3 truncates toward zero"},
        {F(1), F(-3), -0x5555, "1 / -3 truncates toward zero"},
        {F(2), F(3), 0xAAAA, "2 / 3 truncates, does not round up"},
        {F(6), F(-2), F(-3), "6 / -2"},
        {F(-6), F(-2), F(3), "-6 / -2"},
        {F(3), F(2), 0x00018000, "3 / 2 = 1.5"},
        {0x00000001, F(2), 0, "one unit / 2 truncates to 0"},
        {F(0), F(7), 0, "zero dividend"},
        {F(0), -1, 0, "zero dividend, negative divisor"},
        {INT32_MIN, F(1), INT32_MIN, "smallest / 1 fits exactly"},
        {INT32_MAX, F(1), INT32_MAX, "largest / 1"},
        {0x3FFFFFFF, 0x00008000, 0x7FFFFFFE, "just below the top"},
        {F(7), F(7), F(1), "equal operands"},
    };
    for (const FixedCase& c : cases)
        EXPECT_EQ(ovcore::platform::toolbox::FixedDivide(c.a, c.b), c.expected) << c.what;
}

TEST(ToolboxFixed, DivideSaturatesOnOverflowAndByZero) {
    // With a zero divisor the sign of the dividend alone picks the limit, and zero counts as
    // positive. Otherwise the limit follows the sign of the quotient: 0x40000000 / 0x8000 gives
    // 2^30 * 2^16 / 2^15 = 2^31, one past INT32_MAX, and F(-2) / 1 gives -2^33.
    const FixedCase cases[] = {
        {F(5), 0, ovcore::platform::toolbox::kFixedMax, "positive / 0"},
        {F(-5), 0, ovcore::platform::toolbox::kFixedMin, "negative / 0"},
        {0, 0, ovcore::platform::toolbox::kFixedMax, "0 / 0 counts as not negative"},
        {INT32_MIN, 0, ovcore::platform::toolbox::kFixedMin, "smallest / 0"},
        {0x00000001, 0, ovcore::platform::toolbox::kFixedMax, "one unit / 0"},
        {INT32_MAX, 1, ovcore::platform::toolbox::kFixedMax, "largest / one unit"},
        {INT32_MAX, -1, ovcore::platform::toolbox::kFixedMin, "largest / minus one unit"},
        {INT32_MIN, F(-1), ovcore::platform::toolbox::kFixedMax, "-32768 / -1 does not wrap"},
        {0x40000000, 0x00008000, ovcore::platform::toolbox::kFixedMax,
         "16384 / 0.5 = 32768, one past the largest"},
        {-0x40000000, -0x00008000, ovcore::platform::toolbox::kFixedMax, "same with both negative"},
        {F(-2), 1, ovcore::platform::toolbox::kFixedMin, "quotient far below the range"},
    };
    for (const FixedCase& c : cases)
        EXPECT_EQ(ovcore::platform::toolbox::FixedDivide(c.a, c.b), c.expected) << c.what;
}

// The library's fixed-point remainder takes the fraction bits of a / b and
// multiplies them by b; the result must have b's sign (or be 0) and stay
// below |b|, which holds only if the product never rounds away from zero.
TEST(ToolboxFixed, FractionOfQuotientTimesDivisorStaysBelowDivisor) {
    // Mixes single units, halves, whole numbers, uneven fractions and values near both ends of the
    // range, so that pairs with a tiny divisor also push the quotient into saturation.
    const Fixed values[] = {1,          -1,         2,           0x7FFF,    0x8000,
                            -0x8000,    F(1),       F(-1),       F(3),      F(-3),
                            0x00018000, 0x12345678, -0x12345678, INT32_MAX, INT32_MIN + 1,
                            F(1) + 1,   0x00000333, -0x00000333};
    for (Fixed a : values) {
        for (Fixed b : values) {
            // Pairs with a dividend smaller than the divisor are skipped, which leaves quotients
            // of magnitude 1.0 or more. Widening to 64 bits keeps abs free of overflow for every
            // 32-bit value.
            if (std::abs(int64_t{a}) < std::abs(int64_t{b})) continue;
            const Fixed q = ovcore::platform::toolbox::FixedDivide(a, b);
            // Masking a negative quotient yields a non-negative fraction. For a = 1.5 and b = -1
            // the quotient is -0x18000, or 0xFFFE8000 as bits, and the fraction is 0x8000.
            // Multiplied by b this gives -0x8000: b's sign, and half its size.
            const Fixed fraction = q & 0xFFFF;
            const Fixed r = ovcore::platform::toolbox::FixedMultiply(fraction, b);
            SCOPED_TRACE(testing::Message() << std::hex << "a=0x" << a << " b=0x" << b << " r=0x" << r);
            // The strict comparison is sensitive to one unit. With b = -1 and a saturated quotient
            // of INT32_MAX the fraction is 0xFFFF, and the product is -65535/65536 of a unit.
            // Truncation gives 0, while rounding down would give -1, as large as b itself.
            EXPECT_LT(std::abs(int64_t{r}), std::abs(int64_t{b}));
            EXPECT_TRUE(r == 0 || (r < 0) == (b < 0));
        }
    }
}

// ------------------------------------------------------------- resources

std::string Pascal(std::string_view text) {
    // Puts the length in one leading byte and adds no terminator. Text must stay within 255
    // characters: at 256 the length byte would wrap to 0 while the characters were still appended.
    std::string p(1, static_cast<char>(static_cast<unsigned char>(text.size())));
    p += text;
    return p;
}

// Returns a pointer into the string's own buffer, valid only while that string lives.
// P(Pascal("X")) as a call argument works because the temporary lasts until the end of the full
// expression; storing the pointer would leave it dangling.
const unsigned char* P(const std::string& pascal) {
    return reinterpret_cast<const unsigned char*>(pascal.data());
}

// Takes the length from ResourceSize instead of looking for a terminator, so zero bytes inside the
// data are kept. A null handle or null data pointer gives a marker text, which turns a failed
// lookup into a readable mismatch instead of a crash.
std::string DataOf(char** h) {
    if (!h || !*h) return "<no data>";
    return std::string(*h, static_cast<size_t>(ovcore::platform::toolbox::ResourceSize(h)));
}

constexpr ovcore::platform::toolbox::ResType kStr = ovcore::platform::toolbox::MakeResType("STR ");
constexpr ovcore::platform::toolbox::ResType kText = ovcore::platform::toolbox::MakeResType("TEXT");
// Resource ids are signed 16-bit numbers, and this one is negative, so lookups that drop or mangle
// the sign will miss it.
constexpr int16_t kErrorTableId = -15392;

// The store is shared by the whole process, so it is emptied on both sides of each test. Clearing
// beforehand guards against entries left by other tests; clearing afterwards lets a test finish
// with resources still loaded.
class ToolboxResources : public testing::Test {
protected:
    void SetUp() override { ovcore::platform::toolbox::RemoveAllResources(); }
    void TearDown() override { ovcore::platform::toolbox::RemoveAllResources(); }
};

TEST_F(ToolboxResources, NamedLookupFindsTheResourceAndSetsSuccess) {
    const std::string tmpl = Pascal("File <name> was not found");
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 128, "DISK_FILE_NOT_FOUND", tmpl),
              ovcore::platform::toolbox::kNoError);

    // A handle points to a pointer to the data, so both levels are checked before the contents are
    // read.
    char** h = ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("DISK_FILE_NOT_FOUND")));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(*h, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);
    // The size covers the length byte as well: the template has 25 characters and its resource is
    // 26 bytes long.
    EXPECT_EQ(ovcore::platform::toolbox::ResourceSize(h), static_cast<int32_t>(tmpl.size()));
    EXPECT_EQ(DataOf(h), tmpl);
    ovcore::platform::toolbox::ReleaseResource(h);
    // A release writes the last result too, and a successful one sets it to kNoError.
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);
}

// One named and one unnamed string resource are present, and each probe differs from the named one
// in a single respect. The names go in as Pascal strings, so their length byte takes part in the
// match.
TEST_F(ToolboxResources, NamedLookupMissesOnAnyDifferenceInTypeOrName) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "SYS_ERROR", "t"),
              ovcore::platform::toolbox::kNoError);
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 2, "", "unnamed"),
              ovcore::platform::toolbox::kNoError);
    struct Case {
        ovcore::platform::toolbox::ResType type;
        std::string name;
    };
    const Case misses[] = {
        {kText, "SYS_ERROR"},                    // right name, other type
        {kStr, "SYS_ERRO"},                      // prefix
        {kStr, "SYS_ERROR_"},                    // longer
        {kStr, "sys_error"},                     // names compare exactly
        {kStr, std::string("SYS_ERROR\0", 10)},  // the length byte counts, not a terminator
        {kStr, ""},                              // empty never matches, not even an unnamed resource
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.name);
        // A success first, so a miss that leaves the result alone is caught.
        ASSERT_NE(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("SYS_ERROR"))), nullptr);
        ASSERT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);
        EXPECT_EQ(ovcore::platform::toolbox::GetNamedResource(c.type, P(Pascal(c.name))), nullptr);
        EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
    }
    // A null name pointer is an ordinary miss: it returns null and sets kResourceNotFound like the
    // others.
    EXPECT_EQ(ovcore::platform::toolbox::GetNamedResource(kStr, nullptr), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
}

TEST_F(ToolboxResources, ANamedResourceTakesTheFirstFreeIdFrom128) {
    namespace tb = ovcore::platform::toolbox;
    // Taking 128 and 130 leaves a gap at 129. The first automatic id must fill that gap, and the
    // second must step over 130 to 131.
    ASSERT_EQ(tb::AddResource(kStr, 128, "TAKEN", "a"), tb::kNoError);
    ASSERT_EQ(tb::AddResource(kStr, 130, "ALSO_TAKEN", "b"), tb::kNoError);
    ASSERT_EQ(tb::AddNamedResource(kStr, "FIRST", "c"), tb::kNoError);
    ASSERT_EQ(tb::AddNamedResource(kStr, "SECOND", "d"), tb::kNoError);
    ASSERT_EQ(tb::AddNamedResource(kText, "OTHER_TYPE", "e"), tb::kNoError);  // ids are per type
    struct Placed {
        tb::ResType type;
        int16_t id;
        const char* bytes;
    } const placed[] = {{kStr, 129, "c"}, {kStr, 131, "d"}, {kText, 128, "e"}};
    for (const Placed& p : placed) {
        // AddNamedResource returns only a result code, so the chosen id is confirmed by fetching
        // the data under the expected number.
        char** h = tb::GetIndexedResource(p.type, p.id);
        ASSERT_NE(h, nullptr) << p.id;
        EXPECT_EQ(DataOf(h), p.bytes);
        tb::ReleaseResource(h);
    }
    // A repeated name within a type is refused, and so is an empty one, which AddResource would
    // accept. A name of 256 characters cannot be described by one length byte and gets kParamError
    // instead.
    EXPECT_EQ(tb::AddNamedResource(kStr, "FIRST", "again"), tb::kAddResourceFailed);
    EXPECT_EQ(tb::AddNamedResource(kStr, "", "unnamed"), tb::kAddResourceFailed);
    EXPECT_EQ(tb::AddNamedResource(kStr, std::string(256, 'n'), "x"), tb::kParamError);
}

TEST_F(ToolboxResources, LookupInAnEmptyStoreFindsNothing) {
    EXPECT_EQ(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("DISK_FILE_NOT_FOUND"))), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
    EXPECT_EQ(ovcore::platform::toolbox::GetIndexedResource(kText, kErrorTableId), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
}

TEST_F(ToolboxResources, IndexedLookupMatchesTypeAndId) {
    const std::string table = "-43 fnfErr File not found\r-34 dskFulErr Disk full\r";
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, kErrorTableId, "", table),
              ovcore::platform::toolbox::kNoError);
    // The smallest and largest 16-bit ids are valid keys like any other.
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, INT16_MIN, "", "low"),
              ovcore::platform::toolbox::kNoError);
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, INT16_MAX, "", "high"),
              ovcore::platform::toolbox::kNoError);

    char** h = ovcore::platform::toolbox::GetIndexedResource(kText, kErrorTableId);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);
    EXPECT_EQ(DataOf(h), table);
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetIndexedResource(kText, INT16_MIN)), "low");
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetIndexedResource(kText, INT16_MAX)), "high");

    // The misses are near ones: right id under the wrong type, an id one higher, the id with its
    // sign flipped, and zero.
    const struct {
        ovcore::platform::toolbox::ResType type;
        int16_t id;
    } misses[] = {{kStr, kErrorTableId}, {kText, -15391}, {kText, 15392}, {kText, 0}};
    for (const auto& m : misses) {
        SCOPED_TRACE(m.id);
        EXPECT_EQ(ovcore::platform::toolbox::GetIndexedResource(m.type, m.id), nullptr);
        EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
    }
}

// Lookups by name and by id return the same handle while the resource is loaded. The bytes given
// to AddResource stay separate from that loaded copy, so an edit lasts only until the release.
TEST_F(ToolboxResources, RepeatedLookupsShareOneLoadedCopy) {
    const std::string original = Pascal("abc");
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 7, "CODE", original),
              ovcore::platform::toolbox::kNoError);
    char** byName = ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("CODE")));
    char** byId = ovcore::platform::toolbox::GetIndexedResource(kStr, 7);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byId, byName);

    // An edit in place is seen through every lookup until the release...
    (*byName)[1] = 'X';
    // Byte 0 is the length, 3, so the edit at index 1 replaced the first character: "abc" now
    // reads "Xbc".
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("CODE")))), Pascal("Xbc"));
    // One release unloads the resource although several lookups returned it, so lookups are not
    // counted. From here on byName must not be dereferenced.
    ovcore::platform::toolbox::ReleaseResource(byName);
    // ...after which a fresh copy of the added bytes is loaded.
    char** again = ovcore::platform::toolbox::GetIndexedResource(kStr, 7);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DataOf(again), original);
}

TEST_F(ToolboxResources, ReleaseOfAnythingButALoadedResourceFails) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "A", "a"), ovcore::platform::toolbox::kNoError);
    char** h = ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("A")));
    ASSERT_NE(h, nullptr);
    ovcore::platform::toolbox::ReleaseResource(h);
    ASSERT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);

    // Has the shape of a handle, a pointer to a pointer to bytes, but the store did not create it.
    char foreignData[4] = {'k', 'e', 'e', 'p'};
    char* foreignMaster = foreignData;
    struct Case {
        char** handle;
        const char* what;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {h, "already released"},
        {&foreignMaster, "not a resource"},
    };
    for (const Case& c : cases) {
        // Put a success in place first so a stale result cannot pass.
        ASSERT_NE(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("A"))), nullptr) << c.what;
        // The second lookup returns the handle that is already loaded, so this release leaves
        // nothing loaded. The old value h therefore stays stale in its row, even if the reload
        // happened to reuse the same address.
        ovcore::platform::toolbox::ReleaseResource(
            ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("A"))));
        ASSERT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError) << c.what;
        ovcore::platform::toolbox::ReleaseResource(c.handle);
        EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound)
            << c.what;
        // ResourceSize gives 0 for the same three handles instead of reading through them.
        EXPECT_EQ(ovcore::platform::toolbox::ResourceSize(c.handle), 0) << c.what;
    }
    // The refused release must neither clear the foreign pointer nor change the bytes behind it.
    EXPECT_EQ(foreignMaster, foreignData);
    EXPECT_EQ(std::string(foreignData, 4), "keep");
}

TEST_F(ToolboxResources, ResourceSizeLeavesTheLastResultAlone) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, 5, "", "12345"),
              ovcore::platform::toolbox::kNoError);
    char** h = ovcore::platform::toolbox::GetIndexedResource(kText, 5);
    ASSERT_NE(h, nullptr);
    // This miss plants kResourceNotFound as the last result. If ResourceSize reported success or
    // failure of its own, one of the checks below would see it change: the first call gets a valid
    // handle, the second gets null.
    EXPECT_EQ(ovcore::platform::toolbox::GetIndexedResource(kText, 6), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResourceSize(h), 5);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
    EXPECT_EQ(ovcore::platform::toolbox::ResourceSize(nullptr), 0);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
}

TEST_F(ToolboxResources, KeepsBinaryAndEmptyData) {
    // The explicit length is needed because the first byte is zero, and the plain constructor
    // would stop there. The five bytes are 00 FF 0D 00 and 'x'.
    const std::string binary("\0\xFF\r\0x", 5);
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, 1, "", binary),
              ovcore::platform::toolbox::kNoError);
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kText, 2, "EMPTY", ""),
              ovcore::platform::toolbox::kNoError);

    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetIndexedResource(kText, 1)), binary);
    char** empty = ovcore::platform::toolbox::GetNamedResource(kText, P(Pascal("EMPTY")));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kNoError);
    // Callers can tell empty data from a failed load: the data pointer is set, and only the size
    // is 0.
    EXPECT_NE(*empty, nullptr) << "an empty resource is loaded, not purged";
    EXPECT_EQ(ovcore::platform::toolbox::ResourceSize(empty), 0);
}

TEST_F(ToolboxResources, AddRefusesDuplicatesAndOverlongNames) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "ONE", "first"),
              ovcore::platform::toolbox::kNoError);
    // Failed adds must not disturb the last resource result of lookups.
    ASSERT_EQ(ovcore::platform::toolbox::GetIndexedResource(kStr, 99), nullptr);

    // Each refused add breaks one rule: id 1 is taken but the name is new, then the name is taken
    // but id 2 is free, then id 3 is free but the name is one character too long.
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "OTHER", "x"),
              ovcore::platform::toolbox::kAddResourceFailed);
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 2, "ONE", "x"),
              ovcore::platform::toolbox::kAddResourceFailed);
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 3, std::string(256, 'n'), "x"),
              ovcore::platform::toolbox::kParamError);
    // Still the result of the miss on id 99. AddResource reports through its return value and
    // leaves ResError alone.
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetIndexedResource(kStr, 1)), "first");

    // The same id or name under another type, and several unnamed resources, are fine.
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kText, 1, "ONE", "text"),
              ovcore::platform::toolbox::kNoError);
    // An empty name takes no part in the duplicate check, so ids 4 and 5 can both be unnamed.
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 4, "", "u4"), ovcore::platform::toolbox::kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 5, "", "u5"), ovcore::platform::toolbox::kNoError);
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetNamedResource(kText, P(Pascal("ONE")))), "text");
    EXPECT_EQ(DataOf(ovcore::platform::toolbox::GetIndexedResource(kStr, 5)), "u5");
}

TEST_F(ToolboxResources, NameOfTheFullLengthByteIsFound) {
    // 255 is the largest length one byte can hold. Read as a signed char it would be -1, so this
    // fails if the length byte is not treated as unsigned.
    const std::string longName(255, 'L');
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, longName, "long"),
              ovcore::platform::toolbox::kNoError);
    char** h = ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal(longName)));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DataOf(h), "long");
    EXPECT_EQ(ovcore::platform::toolbox::PascalView(P(Pascal(longName))).size(), 255u);
    // A null Pascal string is viewed as empty, so there is no length byte to read.
    EXPECT_TRUE(ovcore::platform::toolbox::PascalView(nullptr).empty());
}

TEST_F(ToolboxResources, RemoveAllEmptiesTheStore) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "A", "a"), ovcore::platform::toolbox::kNoError);
    ASSERT_NE(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("A"))),
              nullptr);  // left loaded on purpose
    // Removes loaded resources along with the rest; no release is needed first, and handles
    // obtained earlier become unusable.
    ovcore::platform::toolbox::RemoveAllResources();
    EXPECT_EQ(ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("A"))), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::GetIndexedResource(kStr, 1), nullptr);
    // Adding the same id and name again succeeds only if the old entry is really gone, since
    // duplicates are refused.
    EXPECT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "A", "again"),
              ovcore::platform::toolbox::kNoError);
}

TEST_F(ToolboxResources, LastResultIsPerThread) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 1, "A", "a"), ovcore::platform::toolbox::kNoError);
    // Gives the main thread a failure to hold, so that a result shared between threads would show
    // up in the other one.
    EXPECT_EQ(ovcore::platform::toolbox::GetIndexedResource(kStr, 2), nullptr);
    ASSERT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);

    ovcore::platform::toolbox::ResultCode seenFirst = 1, seenAfterLookup = 1;
    std::thread other([&] {
        // Read before this thread makes any lookup: a new thread starts with kNoError, not with
        // the main thread's miss.
        seenFirst = ovcore::platform::toolbox::ResError();
        ovcore::platform::toolbox::GetIndexedResource(kStr, 1);
        seenAfterLookup = ovcore::platform::toolbox::ResError();
    });
    other.join();
    EXPECT_EQ(seenFirst, ovcore::platform::toolbox::kNoError);
    EXPECT_EQ(seenAfterLookup, ovcore::platform::toolbox::kNoError);
    // The successful lookup in the other thread must not replace this thread's result.
    EXPECT_EQ(ovcore::platform::toolbox::ResError(), ovcore::platform::toolbox::kResourceNotFound);
}

// Threads work on one store at once: each adds its own resource, then repeatedly loads, compares
// and releases it, while they all look up one shared resource that stays loaded throughout.
TEST_F(ToolboxResources, ConcurrentAddsLookupsAndReleases) {
    ASSERT_EQ(ovcore::platform::toolbox::AddResource(kStr, 0, "SHARED", "shared"),
              ovcore::platform::toolbox::kNoError);
    char** shared = ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("SHARED")));
    ASSERT_NE(shared, nullptr);

    constexpr int kThreads = 8;
    // Each thread writes only its own element, so no lock is needed. A vector<bool> would not do
    // here, because it can pack neighbouring elements into the same byte.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; failures can be captured by
        // reference because the threads are joined before it goes out of scope.
        threads.emplace_back([t, shared, &failures] {
            // Ids 1 to 8 are distinct, so a release by one thread cannot invalidate the handle
            // another thread is reading.
            const auto id = static_cast<int16_t>(t + 1);
            const std::string data = "thread " + std::to_string(t);
            if (ovcore::platform::toolbox::AddResource(kText, id, "", data) !=
                ovcore::platform::toolbox::kNoError)
                ++failures[t];
            for (int i = 0; i < 200; ++i) {
                char** own = ovcore::platform::toolbox::GetIndexedResource(kText, id);
                // ResError is per thread, so it still describes this thread's lookup whatever the
                // others do. The null test comes first and ends the check early.
                if (!own || ovcore::platform::toolbox::ResError() != ovcore::platform::toolbox::kNoError ||
                    DataOf(own) != data)
                    ++failures[t];
                // Nobody releases this resource, so every lookup must return the very same handle.
                if (ovcore::platform::toolbox::GetNamedResource(kStr, P(Pascal("SHARED"))) != shared)
                    ++failures[t];
                // Unloads the thread's copy, so the next of the 200 rounds has to load it afresh.
                ovcore::platform::toolbox::ReleaseResource(own);
                if (ovcore::platform::toolbox::ResError() != ovcore::platform::toolbox::kNoError)
                    ++failures[t];
            }
        });
    }
    // Joining first makes the threads' counts visible here and ends their use of the store before
    // the shared data is read.
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(DataOf(shared), "shared");
}

}  // namespace OVTEST_FILE
}  // namespace
