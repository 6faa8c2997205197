/*
 * Checks strings kept in resizable memory handles: making them, copying with and without a change
 * of size, copying out to a plain buffer, appending, and refusing lengths that 32-bit sizes cannot
 * hold. A test builds its handles, runs an operation, then compares the returned handle, the text
 * and the block's byte size, which counts the terminator. The fixture brings the memory manager up
 * first, since the handles come from it. The last test swaps in a string measure that reads a
 * claimed length out of the text, so huge sizes need no huge blocks.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/utils/StringHandle.h"
#include "ovcore/utils/internal/UtilsTesting.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class StringHandleTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // A handle of exactly size bytes holding the first bytes of text.
    static char** Sized(const char* text, int32_t size) {
        char** h = OvNewHandleOrun(size);
        // Filler that is not zero, so a terminator that an operation forgets to write is not
        // supplied by chance.
        std::memset(*h, 'x', static_cast<size_t>(size));
        // The NUL is copied only if it fits: "1234" into 4 bytes copies min(5, 4) = 4 characters
        // and leaves the block unterminated.
        std::memcpy(*h, text, std::min<size_t>(std::strlen(text) + 1, static_cast<size_t>(size)));
        return h;
    }
};

TEST_F(StringHandleTest, NewLengthAndDispose) {
    // Compared again at the end, so a handle that was not released shows up as a difference.
    const ovtest::MemCounts before = ovtest::MemNow();
    char** h = OvNewSHdl("abc");
    EXPECT_TRUE(OrunHandleMgr::IsOrunHandle(h));  // always the library's own kind
    EXPECT_EQ(OvGetHandleSize(h), 4);
    EXPECT_EQ(OvSHdlLength(h), 3u);
    char** empty = OvNewSHdl(nullptr);
    EXPECT_EQ(OvGetHandleSize(empty), 1);
    EXPECT_STREQ(*empty, "");
    EXPECT_EQ(OvSHdlLength(nullptr), 0u);
    OvDisposeSHdl(h);
    OvDisposeSHdl(empty);
    OvDisposeSHdl(nullptr);
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(StringHandleTest, CopiesWithoutAndWithGrowing) {
    // A plain copy keeps the handle's size and cuts the text to fit: "abcdef" into 4 bytes leaves
    // "abc" and the NUL. A null source counts as an empty string.
    struct Case {
        const char* source;
        int32_t size;
        const char* fixed;  // OvStrToSHdl into a handle of `size` bytes
    } cases[] = {
        {"abcdef", 4, "abc"}, {"abcdef", 7, "abcdef"}, {"abcdef", 20, "abcdef"},
        {"", 4, ""},          {nullptr, 4, ""},        {"a", 1, ""},
    };
    for (const Case& c : cases) {
        char** h = Sized("zzzzzzzzzzzzzzzzzzz", c.size);
        EXPECT_EQ(OvStrToSHdl(h, c.source), h);
        EXPECT_STREQ(*h, c.fixed) << c.size;
        EXPECT_EQ(OvGetHandleSize(h), c.size);
        EXPECT_EQ((*h)[c.size - 1], 0);
        // Growing really means fitting exactly: the 20-byte handle shrinks to 7 for "abcdef", and
        // the 4-byte one grows to 7.
        EXPECT_EQ(OvStrToSHdlGrow(h, c.source), h);
        EXPECT_STREQ(*h, c.source ? c.source : "");
        EXPECT_EQ(OvGetHandleSize(h), static_cast<int32_t>(std::strlen(c.source ? c.source : "") + 1));
        OvDisposeSHdl(h);
    }
    // Neither copy makes a handle when given none; OvStrToSHdlUpdate and the append calls do.
    EXPECT_EQ(OvStrToSHdl(nullptr, "a"), nullptr);
    EXPECT_EQ(OvStrToSHdlGrow(nullptr, "a"), nullptr);
}

// A handle of 0 bytes has no room for the terminator: nothing is written
// (the copy would otherwise write one byte before the block).
TEST_F(StringHandleTest, ZeroByteHandleIsLeftAlone) {
    char** h = OvNewHandleOrun(0);
    char** other = OvNewSHdl("abc");
    EXPECT_EQ(OvStrToSHdl(h, "abc"), h);
    EXPECT_EQ(OvSHdlToSHdl(h, other), h);
    EXPECT_EQ(OvSHdlToSHdl(h, nullptr), h);
    // The plain copies did not resize the handle to make room either.
    EXPECT_EQ(OvGetHandleSize(h), 0);
    EXPECT_EQ(OvSHdlLength(h), 0u);
    OvDisposeSHdl(h);
    // An empty handle (no block at all): the terminator would go before address 0.
    char** empty = OvNewEmptyHandleOrun();
    EXPECT_EQ(OvStrToSHdl(empty, "abc"), empty);
    EXPECT_EQ(OvSHdlToSHdl(empty, other), empty);
    EXPECT_EQ(OvSHdlLength(empty), 0u);
    // Starts with text in it, so the empty result proves that the call wrote a terminator although
    // the source has no block.
    char buf[4] = "xyz";
    OvSHdlToStr(buf, empty, sizeof buf);
    EXPECT_STREQ(buf, "");
    OvDisposeSHdl(empty);
    OvDisposeSHdl(other);
}

TEST_F(StringHandleTest, UpdateDisposesCreatesOrGrows) {
    const ovtest::MemCounts before = ovtest::MemNow();
    char** h = OvStrToSHdlUpdate(nullptr, "new");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(*h, "new");
    // Growth happens behind the same handle, so a caller's copy of the handle value stays good.
    EXPECT_EQ(OvStrToSHdlUpdate(h, "longer text"), h);
    EXPECT_STREQ(*h, "longer text");
    // The caller must store the null that comes back, because the old handle is gone.
    EXPECT_EQ(OvStrToSHdlUpdate(h, nullptr), nullptr);  // disposed
    EXPECT_EQ(OvStrToSHdlUpdate(nullptr, nullptr), nullptr);
    // The test never calls OvDisposeSHdl, so equal counts show that the update with null text
    // released the handle.
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(StringHandleTest, HandleToHandleAndToBuffer) {
    char** src = OvNewSHdl("abcdef");
    char** dst = Sized("1234", 4);
    EXPECT_EQ(OvSHdlToSHdl(dst, src), dst);
    EXPECT_STREQ(*dst, "abc");
    EXPECT_EQ(OvSHdlToSHdl(dst, nullptr), dst);
    EXPECT_STREQ(*dst, "");
    EXPECT_EQ(OvSHdlToSHdl(nullptr, src), nullptr);
    EXPECT_EQ(OvSHdlToSHdlGrow(dst, src), dst);
    EXPECT_STREQ(*dst, "abcdef");
    EXPECT_EQ(OvGetHandleSize(dst), 7);
    // Source and target share one block here, so resizing must not lose the text before it is
    // copied.
    EXPECT_EQ(OvSHdlToSHdlGrow(dst, dst), dst);  // a string copied onto itself
    EXPECT_STREQ(*dst, "abcdef");
    EXPECT_EQ(OvSHdlToSHdlGrow(nullptr, src), nullptr);

    // The length given is the buffer's whole size with the terminator: 4 yields "abc" and 1 yields
    // just the NUL.
    struct Case {
        char** source;
        int32_t len;
        const char* expected;
    } cases[] = {{src, 64, "abcdef"}, {src, 4, "abc"}, {src, 1, ""}, {nullptr, 8, ""}};
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(OvSHdlToStr(buf, c.source, c.len), buf);
        EXPECT_STREQ(buf, c.expected) << c.len;
    }
    char untouched[4] = "xyz";
    // With a length of 0 there is no room even for a terminator, so the buffer keeps its bytes.
    OvSHdlToStr(untouched, src, 0);
    EXPECT_STREQ(untouched, "xyz");
    EXPECT_EQ(OvSHdlToStr(nullptr, src, 8), nullptr);
    OvDisposeSHdl(src);
    OvDisposeSHdl(dst);
}

// A string in a handle without a NUL is read only up to the block's end.
TEST_F(StringHandleTest, UnterminatedBlockIsReadWithinItsSize) {
    char** h = Sized("abcdefgh", 4);  // "abcd", no NUL
    EXPECT_EQ(OvSHdlLength(h), 4u);
    char buf[16];
    OvSHdlToStr(buf, h, sizeof buf);
    EXPECT_STREQ(buf, "abcd");
    char** copy = OvNewSHdl("");
    // The source has no NUL to copy, so the append has to end the result itself.
    OvAppendSHdlToSHdl(copy, h);
    EXPECT_STREQ(*copy, "abcd");
    OvDisposeSHdl(h);
    OvDisposeSHdl(copy);
}

TEST_F(StringHandleTest, Appending) {
    char** h = OvNewSHdl("a");
    EXPECT_EQ(OvAppendStrToSHdl(h, "bc"), h);
    EXPECT_STREQ(*h, "abc");
    EXPECT_EQ(OvGetHandleSize(h), 4);
    EXPECT_EQ(OvAppendStrToSHdl(h, nullptr), h);
    // The block that grows is also the one being read. The length has to be the one from before
    // the growth: 3 + 3 characters give "abcabc".
    EXPECT_EQ(OvAppendSHdlToSHdl(h, h), h);  // appending a handle to itself
    EXPECT_STREQ(*h, "abcabc");
    EXPECT_EQ(OvAppendSHdlToSHdl(h, nullptr), h);
    char** made = OvAppendStrToSHdl(nullptr, "xy");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(*made, "xy");
    // A null target yields a new handle with its own copy, so both made and made2 must be
    // disposed.
    char** made2 = OvAppendSHdlToSHdl(nullptr, made);
    ASSERT_NE(made2, nullptr);
    EXPECT_NE(made2, made);
    EXPECT_STREQ(*made2, "xy");
    OvDisposeSHdl(h);
    OvDisposeSHdl(made);
    OvDisposeSHdl(made2);
}

// Texts "#<n>" claim a length of n characters to the string handles, so
// sizes past 32 bits are reached without gigabytes of text.
size_t ClaimedLength(const char* s) {
    // "#2147483648" is 11 real characters but measures as 2147483648; text without the mark, such
    // as "abc", keeps its true length.
    return s[0] == '#' ? std::strtoull(s + 1, nullptr, 10) : std::strlen(s);
}

// A handle holding the claim's own few characters.
char** ClaimHandle(const char* text) {
    // Sized by the real strlen, not by the claim, so the block stays small.
    char** h = OvNewHandleOrun(static_cast<int32_t>(std::strlen(text) + 1));
    std::memcpy(*h, text, std::strlen(text) + 1);
    return h;
}

TEST_F(StringHandleTest, SizesPastThirtyTwoBitsAreRefusedWithTheHandleUnchanged) {
    SetStringLengthForTesting(&ClaimedLength);
    // Puts the normal measure back however the test ends, so later tests do not see claimed
    // lengths.
    const ovcore::ScopeExit measureAgain([] { SetStringLengthForTesting(nullptr); });
    using Op = char** (*)(char** h, const char* text);
    // Gives every operation one signature so that all meet the same claims. Entries that ignore h
    // still have it checked afterwards as a bystander.
    const struct {
        const char* name;
        Op op;
    } kOps[] = {
        {"OvNewSHdl", [](char**, const char* t) { return OvNewSHdl(t); }},
        {"OvStrToSHdlGrow", [](char** h, const char* t) { return OvStrToSHdlGrow(h, t); }},
        {"OvStrToSHdlUpdate", [](char** h, const char* t) { return OvStrToSHdlUpdate(h, t); }},
        {"OvStrToSHdlUpdate(null)", [](char**, const char* t) { return OvStrToSHdlUpdate(nullptr, t); }},
        {"OvAppendStrToSHdl", [](char** h, const char* t) { return OvAppendStrToSHdl(h, t); }},
        {"OvAppendStrToSHdl(null)", [](char**, const char* t) { return OvAppendStrToSHdl(nullptr, t); }},
        {"OvSHdlToSHdlGrow",
         [](char** h, const char* t) {
             char** src = ClaimHandle(t);
             // The refusal leaves this lambda by an exception, so the source is dropped by a scope
             // guard; otherwise the memory counts below would differ.
             const ovcore::ScopeExit drop([src] { OvDisposeSHdl(src); });
             return OvSHdlToSHdlGrow(h, src);
         }},
        {"OvAppendSHdlToSHdl",
         [](char** h, const char* t) {
             char** src = ClaimHandle(t);
             const ovcore::ScopeExit drop([src] { OvDisposeSHdl(src); });
             return OvAppendSHdlToSHdl(h, src);
         }},
    };
    // INT32_MAX - 3 passes the limit only with the handle's "abc" appended.
    const char* const kClaims[] = {"#2147483647", "#2147483648", "#3221225472", "#4294967295", "#4294967312"};
    for (const auto& op : kOps) {
        for (const char* claim : kClaims) {
            SCOPED_TRACE(std::string(op.name) + " " + claim);
            char** h = OvNewSHdl("abc");
            // Taken after h exists, so only what the refused operation leaves behind can change
            // the counts.
            const ovtest::MemCounts before = ovtest::MemNow();
            EXPECT_EQ(ovtest::RaisedCode([&] { (void)op.op(h, claim); }), "MEM_OUT_OF_MEMORY");
            EXPECT_EQ(ovtest::MemNow(), before);
            EXPECT_EQ(OvGetHandleSize(h), 4);
            EXPECT_STREQ(*h, "abc");
            OvDisposeSHdl(h);
        }
    }
    // Appending to a handle sums its length too.
    char** h = OvNewSHdl("abc");
    // 2147483644 + 1 would still fit by itself; the 3 characters already there bring the sum to
    // 2147483648.
    EXPECT_EQ(ovtest::RaisedCode([&] { (void)OvAppendStrToSHdl(h, "#2147483644"); }), "MEM_OUT_OF_MEMORY");
    EXPECT_STREQ(*h, "abc");
    OvDisposeSHdl(h);
}

}  // namespace OVTEST_FILE
}  // namespace
