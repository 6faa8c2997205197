/*
 * Tests ACharString: how text, size and buffer change through construction, appending, cutting,
 * copying, setting and comparing. Size() is the room in the buffer without the terminator, while
 * length() is measured on the text, so the two are checked apart throughout. ExpectBuffer is
 * called after steps that make a new buffer. The last test replaces the string-length measure to
 * reach sizes that would need gigabytes of real text, and puts strlen back when it ends.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/ACharString.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/BaseTesting.h"

namespace {
namespace OVTEST_FILE {

// The buffer must hold size + 1 bytes, the last a terminator; reading that
// byte lets the sanitizer catch a smaller buffer.
void ExpectBuffer(const ACharString& s) {
    // The conversion yields the string's own buffer, not a copy, so the byte read below is the
    // real last one.
    const char* data = s;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[s.Size()], '\0');
}

TEST(ACharStringTest, ConstructorsSetSizeAndText) {
    struct Case {
        const char* name;
        ACharString s;
        int32_t size;
        const char* text;
    };
    // A default string starts with room for 16, while one made from text has exactly the text's
    // length. Null text and negative room both end as size 0, still with a terminator to read.
    Case cases[] = {
        {"default", ACharString(), 16, ""},
        {"three characters", ACharString("abc"), 3, "abc"},
        {"empty text", ACharString(""), 0, ""},
        {"null text", ACharString(static_cast<const char*>(nullptr)), 0, ""},
        {"room for 5", ACharString(5), 5, ""},
        {"room for 0", ACharString(0), 0, ""},
        {"negative room", ACharString(-3), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.s.Size(), c.size);
        EXPECT_STREQ(static_cast<const char*>(c.s), c.text);
        EXPECT_EQ(c.s.length(), int32_t(std::strlen(c.text)));
        EXPECT_EQ(c.s.isNull(), c.text[0] == '\0');
        ExpectBuffer(c.s);
    }
}

TEST(ACharStringTest, AppendLeavesRoomFor16MoreCharacters) {
    ACharString s("abc");
    EXPECT_EQ(s.length(), 3);
    // The new size is both text lengths plus 16: 3 + 2 + 16 = 21.
    s += ACharString("de");
    EXPECT_STREQ(s, "abcde");
    EXPECT_EQ(s.Size(), 21);
    EXPECT_FALSE(s.isNull());
    ExpectBuffer(s);

    // The new room is usable: fill it up to the size.
    char* data = s;
    // Bytes 5 to 20 are overwritten, among them the old terminator. length() can then give 21 only
    // because the byte at index 21 still ends the text.
    std::memset(data + 5, 'x', 16);
    EXPECT_EQ(s.length(), 21);

    // Cutting shortens the text and leaves the buffer's size as it was.
    s.null(1);
    EXPECT_STREQ(s, "a");
    EXPECT_EQ(s.Size(), 21);

    // The size counts the texts, not the sizes.
    ACharString d;
    // Two empty texts give 0 + 0 + 16 = 16; adding up the sizes would give 48.
    d += ACharString();
    EXPECT_EQ(d.Size(), 16);
    EXPECT_TRUE(d.isNull());
}

TEST(ACharStringTest, AppendToItself) {
    ACharString s("abc");
    // Source and target share one buffer here, so the old text must stay readable until it has
    // been copied twice. The size is 3 + 3 + 16 = 22.
    s += s;
    EXPECT_STREQ(s, "abcabc");
    EXPECT_EQ(s.Size(), 22);
}

TEST(ACharStringTest, NullCutsOnlyWithinTheSize) {
    struct Case {
        int32_t i;
        const char* text;
    };
    // The valid range is 0 to Size() inclusive. Index 5 lands on the existing terminator and
    // changes nothing visible; 6 and the negative values lie outside the buffer and must be
    // ignored.
    const Case cases[] = {{0, ""},      {2, "ab"},     {4, "abcd"},         {5, "abcde"},
                          {6, "abcde"}, {-1, "abcde"}, {INT32_MIN, "abcde"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        ACharString s("abcde");
        s.null(c.i);
        EXPECT_STREQ(s, c.text);
        EXPECT_EQ(s.Size(), 5);
    }
}

TEST(ACharStringTest, CopiesOwnTheirBuffer) {
    ACharString a("abc");
    a += ACharString("de");  // size 21
    // A copy takes over the source's size of 21, not just the 5 characters of text, and must have
    // a buffer of its own: cutting a below leaves b whole.
    const ACharString b(a);
    EXPECT_EQ(b.Size(), 21);
    EXPECT_STREQ(b, "abcde");
    ExpectBuffer(b);
    EXPECT_NE(static_cast<const char*>(b), static_cast<const char*>(a));
    a.null(0);
    EXPECT_STREQ(b, "abcde");

    // The target starts with more room than the source, so a size of 21 afterwards shows that
    // assignment takes the source's size even when that is smaller.
    ACharString c("a much longer text than the other");
    c = b;
    EXPECT_EQ(c.Size(), 21);
    EXPECT_STREQ(c, "abcde");
    ExpectBuffer(c);

    c = ACharString();
    EXPECT_EQ(c.Size(), 16);
    EXPECT_TRUE(c.isNull());
}

TEST(ACharStringTest, SelfAssignmentChangesNothing) {
    ACharString s("abc");
    s += ACharString("d");
    const char* before = s;
    ACharString& alias = s;
    // The reference leads to the same object. An unchanged buffer address shows that nothing was
    // freed or allocated, and the size stays 1 + 3 + 16 = 20.
    s = alias;
    EXPECT_EQ(static_cast<const char*>(s), before);
    EXPECT_STREQ(s, "abcd");
    EXPECT_EQ(s.Size(), 20);
}

TEST(ACharStringTest, SetReplacesTextAndSize) {
    ACharString s;
    s.Set("hello");
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(s.Size(), 5);
    ExpectBuffer(s);

    // Text from the string's own buffer, read before that buffer goes.
    s.Set(s);
    EXPECT_STREQ(s, "hello");
    // The argument points into the middle of the buffer being replaced, so the text has to be
    // copied before the old buffer is freed.
    s.Set(static_cast<const char*>(s) + 2);
    EXPECT_STREQ(s, "llo");
    EXPECT_EQ(s.Size(), 3);

    s.Set(nullptr);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.length(), 0);
    ExpectBuffer(s);
}

TEST(ACharStringTest, ComparesTextsByteForByte) {
    struct Case {
        const char* own;
        const char* other;
        bool equal;
    };
    const Case cases[] = {
        {"abc", "abc", true},   {"abc", "ABC", false}, {"abc", "abcd", false},
        {"abcd", "abc", false}, {"", "", true},        {"\xE9", "\xC9", false},
        {"", nullptr, true},    {"a", nullptr, false},  // a null text equals only the empty string
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " / " + (c.other ? c.other : "(null)"));
        const ACharString s(c.own);
        // The const and the non-const pointer are compared separately, as they can resolve to
        // different overloads of the operator.
        const char* constText = c.other;
        std::string copy = c.other ? c.other : "";
        char* text = c.other ? copy.data() : nullptr;
        EXPECT_EQ(s == constText, c.equal);
        EXPECT_EQ(s == text, c.equal);
        EXPECT_EQ(s == ACharString(c.other), c.equal);
        EXPECT_EQ(ACharString(c.other) == s, c.equal);
    }
    // Only the text counts, not the size.
    EXPECT_TRUE(ACharString() == ACharString(""));
    EXPECT_TRUE(ACharString("abc") == "abc");
}

TEST(ACharStringTest, IndexAndConversions) {
    ACharString s("xyz");
    const ACharString& cs = s;
    EXPECT_EQ(cs[0], 'x');
    EXPECT_EQ(cs[2], 'z');
    EXPECT_EQ(cs[3], '\0');
    EXPECT_EQ(s[1], 'y');

    char* data = s;
    // Writing through the converted pointer changes the string itself, which the const reference
    // then shows.
    data[0] = 'X';
    EXPECT_STREQ(cs, "Xyz");
    EXPECT_EQ(std::strlen(s), 3u);
}

TEST(ACharStringTest, DisposeDestroysAHeapString) {
    // Dispose destroys the object along with its buffer, so the string must come from new and must
    // not be touched afterwards.
    auto* s = new ACharString("thread name");
    *s += ACharString(" 2");
    EXPECT_STREQ(*s, "thread name 2");
    s->Dispose();  // the leak checker sees the object and its buffer go
}

// Texts "#<n>" claim a length of n characters, so sizes past 32 bits are
// reached without gigabytes of text.
std::string Text(const ACharString& s) { return static_cast<const char*>(s); }
size_t ClaimedLength(const char* s) {
    return s[0] == '#' ? std::strtoull(s + 1, nullptr, 10) : std::strlen(s);
}

TEST(ACharStringTest, SizesPastThirtyTwoBitsAreRefusedWithTheStringUnchanged) {
    // These are built before the measure is replaced, so each "#2147483647" has a real size of 11.
    // Only the append below sees the claimed length.
    ACharString a("#2147483647"), b("#2147483647"), c("abc");  // made with their real lengths
    SetCharStringLengthForTesting(&ClaimedLength);
    // Restores strlen however the test is left; otherwise the tests that follow would measure with
    // ClaimedLength.
    const ovcore::ScopeExit measureAgain([] { SetCharStringLengthForTesting(nullptr); });
    // INT32_MAX twice and 16 wraps to 14 in 32 bits.
    EXPECT_THROW(a += b, std::bad_alloc);
    EXPECT_EQ(a.Size(), 11);
    EXPECT_EQ(Text(a), "#2147483647");
    // The claims are one above INT32_MAX, then 2^32 - 1 and 2^32 + 16. Cut to 32 signed bits the
    // last two would read as -1 and 16, so the length must be checked before it is narrowed.
    for (const char* claim : {"#2147483648", "#4294967295", "#4294967312"}) {
        SCOPED_TRACE(claim);
        EXPECT_THROW(ACharString{claim}, std::bad_alloc);
        EXPECT_THROW(c.Set(claim), std::bad_alloc);
        EXPECT_EQ(c.Size(), 3);
        EXPECT_EQ(Text(c), "abc");
    }
}

}  // namespace OVTEST_FILE
}  // namespace
