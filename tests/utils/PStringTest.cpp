/*
 * Exercises the length-prefixed string functions on raw buffers: conversion to and from C strings,
 * copying, comparison, and lookup in a list. The helpers build each input in storage of exact
 * size, and the tests compare returned pointers and whole buffers, so both the result and the
 * bytes around it are checked. Lengths cluster around 0, 254 and 255, because one length byte
 * holds at most 255 and some functions also need room for a terminator. No state is shared between
 * tests.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/utils/PString.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<unsigned char>;

// A length-prefixed string in storage of exactly its n + 1 bytes, so that the
// sanitizer catches any access beyond it.
Bytes P(std::string_view text) {
    // The text must be at most 255 characters: the length goes into one byte, and 256 would be
    // stored as 0.
    Bytes b(text.size() + 1);
    b[0] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), b.begin() + 1);
    return b;
}

// A string list of the given strings and its terminating zero byte, in exactly
// that much storage.
Bytes List(std::initializer_list<std::string_view> strings) {
    Bytes b;
    for (std::string_view s : strings) {
        const Bytes p = P(s);
        b.insert(b.end(), p.begin(), p.end());
    }
    b.push_back(0);
    return b;
}

// A text of n characters that differ from their neighbours, so a shift by one
// byte shows.
std::string Text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

// A view of the characters after the length byte. It copies nothing, so the storage must outlive
// it, and it relies on p[0] rather than a terminator.
std::string_view Chars(const unsigned char* p) { return {reinterpret_cast<const char*>(p + 1), p[0]}; }

// ---- In-place conversions ---------------------------------------------------

TEST(PStringTest, PtoCstrAndCtoPstrConvertInPlaceAndBack) {
    for (size_t n : {0u, 1u, 3u, 254u, 255u}) {
        SCOPED_TRACE(n);
        const std::string text = Text(n);
        Bytes buf = P(text);
        // The characters move down one byte and the terminator takes the freed last place: 3 a b c
        // becomes a b c 0. That is why n + 1 bytes are enough both ways.
        char* c = PtoCstr(buf.data());
        EXPECT_EQ(static_cast<void*>(c), buf.data());
        EXPECT_EQ(std::string(c), text);

        unsigned char* p = CtoPstr(c);
        EXPECT_EQ(p, buf.data());
        EXPECT_EQ(buf, P(text));
    }
    EXPECT_EQ(PtoCstr(nullptr), nullptr);
    EXPECT_EQ(CtoPstr(nullptr), nullptr);
}

TEST(PStringTest, PtoCstrIgnoresBytesBeyondTheLength) {
    unsigned char buf[] = {3, 'A', 'B', 'C', 'x', 'y'};
    EXPECT_STREQ(PtoCstr(buf), "ABC");
    // The terminator lands in buf[3], where 'C' was, and the bytes from buf[4] on are untouched.
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(buf[5], 'y');
}

TEST(PStringTest, CtoPstrKeepsTheFirst255CharactersOfALongerText) {
    for (size_t n : {256u, 300u, 600u}) {
        SCOPED_TRACE(n);
        const std::string text = Text(n);
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        const auto* p = CtoPstr(buf.data());
        EXPECT_EQ(p[0], 255);
        // Characters 0 to 254 move up to bytes 1 to 255, overwriting character 255, which is lost.
        // With 256 characters only the terminator remains at byte 256, so the check below compares
        // empty strings.
        EXPECT_EQ(Chars(p), text.substr(0, 255));
        // The rest of the text and its terminator stay where they were.
        EXPECT_EQ(std::string(buf.data() + 256), text.substr(256));
    }
}

// ---- Copies -----------------------------------------------------------------

TEST(PStringTest, CtopcpyKeepsAtMost254CharactersAndTerminatesThem) {
    for (size_t n : {0u, 1u, 253u, 254u, 255u, 300u}) {
        SCOPED_TRACE(n);
        const std::string text = Text(n);
        // One fewer than CtoPstr keeps: length byte, 254 characters and terminator fill the
        // 256-byte buffer exactly.
        const size_t kept = std::min<size_t>(n, 254);
        Bytes dst(256, 0xEE);
        EXPECT_EQ(ctopcpy(dst.data(), text.c_str()), dst.data());
        EXPECT_EQ(dst[0], kept);
        EXPECT_EQ(Chars(dst.data()), text.substr(0, kept));
        EXPECT_EQ(dst[kept + 1], 0);
        // The 0xEE filling shows any write past the terminator. From 254 characters on nothing is
        // left to check, as kept + 2 is 256.
        for (size_t i = kept + 2; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE) << i;
    }
    Bytes dst(256, 0xEE);
    ctopcpy(dst.data(), nullptr);
    // A null source gives an empty string, not an untouched destination.
    EXPECT_EQ(dst[0], 0);
}

TEST(PStringTest, PtoccpyCopiesIntoNPlusOneBytes) {
    for (size_t n : {0u, 1u, 255u}) {
        SCOPED_TRACE(n);
        const std::string text = Text(n);
        const Bytes src = P(text);
        // Exactly n + 1 bytes, so a terminator written one place further would be out of bounds.
        std::vector<char> dst(n + 1, 'Z');
        EXPECT_EQ(ptoccpy(dst.data(), src.data()), dst.data());
        EXPECT_EQ(std::string(dst.data()), text);
    }
    char dst[4] = "xyz";
    ptoccpy(dst, nullptr);
    EXPECT_STREQ(dst, "");

    // In place, as PtoCstr does it.
    Bytes buf = P("hello");
    // Source and destination are the same buffer, so each character must be read before its place
    // is overwritten.
    char* c = ptoccpy(reinterpret_cast<char*>(buf.data()), buf.data());
    EXPECT_STREQ(c, "hello");
}

TEST(PStringTest, PstrcpyCopiesLengthAndCharactersEvenWhenOverlapping) {
    const Bytes src = P("abcdef");
    Bytes dst(src.size(), 0xEE);
    EXPECT_EQ(pstrcpy(dst.data(), src.data()), dst.data());
    EXPECT_EQ(dst, src);

    // One byte up, then back down, within one buffer.
    Bytes buf = P("abcdef");
    // The string takes 7 bytes; the eighth makes room for the move up.
    buf.push_back(0xEE);
    // Moving up needs the last byte copied first and moving down the first, so a plain loop in one
    // direction would spoil one of the two.
    pstrcpy(buf.data() + 1, buf.data());
    EXPECT_EQ(Chars(buf.data() + 1), "abcdef");
    pstrcpy(buf.data(), buf.data() + 1);
    EXPECT_EQ(Chars(buf.data()), "abcdef");

    const Bytes empty = P("");
    // An empty string is just its length byte, so one byte of room must do.
    Bytes one(1, 0xEE);
    pstrcpy(one.data(), empty.data());
    EXPECT_EQ(one[0], 0);
}

// ---- Comparison -------------------------------------------------------------

TEST(PStringTest, EqualityWithAndWithoutCase) {
    struct Case {
        std::string_view a, b;
        bool eq, ieq;
    };
    const Case cases[] = {
        {"abc", "abc", true, true},
        {"abc", "ABC", false, true},
        {"", "", true, true},
        {"abc", "ab", false, false},  // a differing length
        {"ab", "abc", false, false},
        {"abc", "abd", false, false},  // last character
        {"xbc", "abc", false, false},  // first character
        {"Mixed Case 9", "mIXED cASE 9", false, true},
        // Only 'a'..'z' fold: the bytes 32 apart outside the letters do not.
        {"@", "`", false, false},
        {"[\\]^", "{|}~", false, false},
        {"\xE9", "\xC9", false, false},
        {"\xFF", "\xFF", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        const Bytes a = P(c.a), b = P(c.b);
        EXPECT_EQ(pstreq(a.data(), b.data()), c.eq);
        // Both orders are tried, so a result that depends on which string comes first would show,
        // as with "ab" and "abc".
        EXPECT_EQ(pstreq(b.data(), a.data()), c.eq);
        EXPECT_EQ(pstricmp(a.data(), b.data()), c.ieq);
        EXPECT_EQ(pstricmp(b.data(), a.data()), c.ieq);
    }
}

TEST(PStringTest, ComparisonStopsAtTheLength) {
    const unsigned char a[] = {2, 'a', 'b', 'X'};
    const unsigned char b[] = {2, 'A', 'b', 'Y'};
    // The third bytes differ but lie past the length of 2. Equality answers exactly 1, not just a
    // nonzero value.
    EXPECT_EQ(pstricmp(a, b), 1);
    const unsigned char c[] = {2, 'a', 'b', 'Y'};
    EXPECT_EQ(pstreq(a, c), 1);
}

// ---- String lists -----------------------------------------------------------

TEST(PStringTest, PstrindexFindsTheIndexthStringOfAList) {
    // The bytes are 1 A 2 B B 3 C C C 0, so the strings start at offsets 0, 2 and 5 and the
    // terminator is at 9.
    Bytes list = List({"A", "BB", "CCC"});
    unsigned char* l = list.data();
    EXPECT_EQ(pstrindex(l, 1), l);
    EXPECT_EQ(pstrindex(l, 2), l + 2);
    EXPECT_EQ(pstrindex(l, 3), l + 5);
    EXPECT_EQ(Chars(pstrindex(l, 2)), "BB");
    EXPECT_EQ(Chars(pstrindex(l, 3)), "CCC");

    // Below 1, at the terminator and beyond it: nothing past the list is read.
    for (int32_t index : {0, -1, INT32_MIN, 4, 5, 6, 1000, INT32_MAX}) {
        // Index 4 arrives at the terminator. For 5 and above the walk must stop there too, since
        // one more step would leave the storage.
        EXPECT_EQ(pstrindex(l, index), nullptr) << index;
    }
    EXPECT_EQ(pstrindex(nullptr, 1), nullptr);

    Bytes empty = List({});
    EXPECT_EQ(pstrindex(empty.data(), 1), nullptr);
    EXPECT_EQ(pstrindex(empty.data(), 2), nullptr);
}

TEST(PStringTest, PstrindexStepsOverFullLengthStrings) {
    // Lengths above 127 need an unsigned read: 200 taken as a signed char is -56 and would step
    // backwards. The strings start at 0, 256 and 457.
    const std::string a = Text(255), b = Text(200);
    Bytes list = List({a, b, "z"});
    EXPECT_EQ(Chars(pstrindex(list.data(), 2)), b);
    EXPECT_EQ(Chars(pstrindex(list.data(), 3)), "z");
    EXPECT_EQ(pstrindex(list.data(), 5), nullptr);
}

}  // namespace OVTEST_FILE
}  // namespace
