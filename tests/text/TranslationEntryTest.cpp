/*
 * Checks a translation entry on its own: class identity, constructors, key comparison, ownership
 * of its strings and its form in a stream. Put writes the text and key and, when its last argument
 * is 1, also the path, context, line number and modified flag; Get is called with the same value,
 * since the stream does not say which form it holds. Bad lengths are tested from both sides, with
 * hand-made bytes for Get and a replaced length function for Put.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvTextTranslation.h"
#include "ovcore/text/internal/TextTesting.h"

#include "TestSupport.h"
#include "TextBytes.h"

namespace {
namespace OVTEST_FILE {

using texttest::Bytes;

class TranslationEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }

    // An entry with its source fields set, except that its modification time is 0: the copy
    // constructor used for the result does not take over the 77. The copy is returned as a
    // temporary, so no further copy is made; a plain copy would lose the key.
    static OvTextTranslation Full() {
        OvTextTranslation e("Ouvrir", "Open");
        e.SetFilePath("m.txt");
        e.SetContext("//menu");
        e.SetLineNo(12);
        e.SetModified(1);
        e.SetModTime(77);
        return OvTextTranslation(e, "Open");
    }
};

TEST_F(TranslationEntryTest, ClassIdentity) {
    OvTextTranslation e;
    EXPECT_EQ(e.GetClassID(), static_cast<uint32_t>(OvFourCC("XFi1")));
    EXPECT_EQ(e.GetVersionWritten(), 1);
    EXPECT_EQ(e.GetMinVersionRead(), 1);
    EXPECT_EQ(e.GetMaxVersionRead(), 1);
    EXPECT_STREQ(e.GetExtensionDescription(), "NO_EXTENSIONS");
    EXPECT_TRUE(e.IsInstanceOf("OvTextTranslation"));
    EXPECT_TRUE(e.IsInstanceOf("OvText"));
    EXPECT_EQ(static_cast<OvTextTranslation*>(e), &e);
    OvTextTranslation::PCRegister();
    // The call above has taken the class ID, so registering it again raises an error.
    EXPECT_EQ(ovtest::RaisedCode([] { OvTextTranslation::PCRegister(); }), "PCREG_DUPLICATE_CLASSID");
}

TEST_F(TranslationEntryTest, ConstructorsFromEachForm) {
    // A Pascal string: the first byte is the length, 3, and no NUL follows the characters.
    const unsigned char pascal[] = {3, 'a', 'b', 'c'};
    OvTextTranslation p(pascal, "kp");
    EXPECT_STREQ(static_cast<char*>(p), "abc");
    EXPECT_STREQ(p.GetKey(), "kp");
    // Ends with a zero unit, which TextLength does not count: two units, so 2.
    const uint16_t units[] = {'H', 0xE9, 0};
    OvTextTranslation u(units, "ku");
    EXPECT_EQ(u.GetEncoding(), OvFourCC("UNIC"));
    EXPECT_EQ(u.TextLength(), 2);
    EXPECT_STREQ(u.GetKey(), "ku");
    OvTextTranslation none;
    EXPECT_EQ(none.GetKey(), nullptr);
    EXPECT_EQ(none.KeyCompare("anything"), 0);
}

TEST_F(TranslationEntryTest, KeyCompareAsStrcmp) {
    struct Case {
        const char* s;
        const char* key;
        int expected;
    } cases[] = {{"abc", "abd", -1}, {"abc", "abc", 0}, {"abc", "ab", 1}, {"", "a", -1}, {"\xE9", "e", 1}};
    // The argument stands on the left, so "abc" against the key "abd" gives -1. Bytes compare as
    // unsigned: 0xE9 is 233 and "e" is 101, which gives 1, where signed characters would give -1.
    for (const Case& c : cases) EXPECT_EQ(OvTextTranslation("t", c.key).KeyCompare(c.s), c.expected) << c.s;
}

TEST_F(TranslationEntryTest, CopiesAndAssignmentOwnTheirStrings) {
    OvTextTranslation source = Full();
    // Set again because Full() answers 0 here; without it the check that the copy drops the time
    // would prove nothing.
    source.SetModTime(77);
    OvTextTranslation keyed(source, "Other");
    EXPECT_STREQ(keyed.GetKey(), "Other");
    EXPECT_STREQ(keyed.GetFilePath(), "m.txt");
    EXPECT_STREQ(keyed.GetContext(), "//menu");
    EXPECT_EQ(keyed.GetLineNo(), 12);
    EXPECT_EQ(keyed.GetModified(), 1);
    EXPECT_EQ(keyed.GetModTime(), 0);  // never copied by the copy constructor
    EXPECT_EQ(OvTextTranslation(source).GetKey(), nullptr);

    // Made with new so that it can be disposed of while the entry assigned from it lives on.
    auto* other = new OvTextTranslation(source, "k");
    OvTextTranslation assigned;
    assigned = *other;
    EXPECT_EQ(assigned.GetModTime(), 0);
    other->SetModTime(5);
    assigned = *other;
    EXPECT_EQ(assigned.GetModTime(), 5);  // assignment copies it
    // The source goes before the strings are read. Had the assignment shared its pointers, the
    // checks below would read released memory.
    other->Dispose();
    EXPECT_STREQ(assigned.GetKey(), "k");
    EXPECT_STREQ(assigned.GetFilePath(), "m.txt");
    EXPECT_STREQ(assigned.GetContext(), "//menu");
    assigned.SetFilePath(nullptr);
    EXPECT_EQ(assigned.GetFilePath(), nullptr);
}

// Tagless, little-endian: the bytes of OvText's part, then the entry's own.
TEST_F(TranslationEntryTest, StreamBytesWithAndWithoutContext) {
    OvTextTranslation e = Full();
    // The false selects little-endian. A string is a 32-bit length, its characters and a NUL that
    // the length leaves out, so "Open" is 4, 0, 0, 0, the four letters and 0. The line number
    // takes four bytes and the modified flag one.
    Bytes withContext{{}, false};
    withContext.Text8("Ouvrir").Str("Open").Str("m.txt").Str("//menu").N32(12).U8(1);
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr, 1); }), withContext.v);
    Bytes without{{}, false};
    without.Text8("Ouvrir").Str("Open");
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr, 0); }), without.v);
    // Leaving out the last argument gives the same bytes as passing 0.
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr); }), without.v);

    e.SetFilePath(nullptr);
    e.SetKey(nullptr);
    // A missing string goes out as a length of 0 with no NUL after it, so the fields behind it
    // stay in their order.
    Bytes noPath{{}, false};
    noPath.Text8("Ouvrir").N32(0).N32(0).Str("//menu").N32(12).U8(1);
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr, 1); }), noPath.v);
}

TEST_F(TranslationEntryTest, ReadBackAndFieldsKeptWithoutContext) {
    OvTextTranslation e = Full();
    const auto bytes = texttest::Written([&](AStream* s) { e.Put(s, nullptr, 1); });
    OvTextTranslation back;
    texttest::ReadFromBytes(bytes, [&](AStream* s) { back.Get(s, nullptr, 1); });
    EXPECT_STREQ(static_cast<char*>(back), "Ouvrir");
    EXPECT_STREQ(back.GetKey(), "Open");
    EXPECT_STREQ(back.GetFilePath(), "m.txt");
    EXPECT_STREQ(back.GetContext(), "//menu");
    EXPECT_EQ(back.GetLineNo(), 12);
    EXPECT_EQ(back.GetModified(), 1);
    // The modification time is not part of the stream, so a new entry keeps its 0.
    EXPECT_EQ(back.GetModTime(), 0);

    OvTextTranslation plain("x", "y");
    const auto short_ = texttest::Written([&](AStream* s) { plain.Put(s, nullptr); });
    // Reads into the entry already filled above, on purpose: the short form replaces the text and
    // key and must leave the other fields alone.
    texttest::ReadFromBytes(short_, [&](AStream* s) { back.Get(s, nullptr); });
    EXPECT_STREQ(static_cast<char*>(back), "x");
    EXPECT_STREQ(back.GetKey(), "y");
    EXPECT_STREQ(back.GetFilePath(), "m.txt");  // kept without context
    EXPECT_STREQ(back.GetContext(), "//menu");
    EXPECT_EQ(back.GetLineNo(), 12);
    EXPECT_EQ(back.GetModified(), 1);
}

// Lengths come from outside: each one that the rest of the stream cannot
// hold is refused before anything is allocated, and what is read is
// terminated even when the stored bytes carry no NUL.
TEST_F(TranslationEntryTest, HostileLengthsAreRefused) {
    // As signed 32-bit numbers 0xFFFFFFFF is -1 and 0x80000000 is negative as well. 0x7FFFFFFF is
    // the largest positive one, so adding 1 for the NUL would overflow. 200 is a plausible length,
    // but more than the stream has left.
    struct Case {
        const char* what;
        uint32_t keyLength, pathLength, contextLength;
    } cases[] = {
        {"negative key", 0xFFFFFFFF, 0, 0}, {"huge key", 0x7FFFFFFF, 0, 0},
        {"key past end", 200, 0, 0},        {"negative path", 3, 0x80000000, 0},
        {"huge path", 3, 0x7FFFFFF0, 0},    {"huge context", 3, 0, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        Bytes b{{}, false};
        // Lengths before the bad one fit their bytes, 3 for "abc" and 0 for an empty path, so that
        // Get reaches the field under test.
        b.Text8("t").N32(c.keyLength).Chars("abc", true).N32(c.pathLength).N32(c.contextLength).N32(1).U8(0);
        OvTextTranslation e;
        const std::string code = ovtest::RaisedCode(
            [&] { texttest::ReadFromBytes(b.v, [&](AStream* s) { e.Get(s, nullptr, 1); }); });
        EXPECT_EQ(code, "STRM_BAD_LENGTH") << c.what;
    }
    Bytes unterminated{{}, false};
    // A length of 3 covers four stored bytes, the last being the place of the NUL. The key reads
    // "abc", so Get ends the string itself and does not rely on the stored byte.
    unterminated.Text8("t").N32(3).Chars("abcd");  // the stored NUL is a 'd'
    OvTextTranslation e;
    texttest::ReadFromBytes(unterminated.v, [&](AStream* s) { e.Get(s, nullptr, 0); });
    EXPECT_STREQ(e.GetKey(), "abc");
}

// A key, path or context whose length a long cannot carry (4 GiB and more,
// or one whose NUL makes the byte count pass INT32_MAX) is refused before
// the first byte is written, instead of going out with its length cut to 32
// bits and reading back as its first few characters. A path or context Put
// leaves out without context is not measured.
TEST_F(TranslationEntryTest, StringsALongCannotCarryAreRefusedBeforeAnyByte) {
    // Static because the lambda below becomes a plain function pointer and so cannot capture a
    // local variable.
    static size_t extra;  // what the string "LONG" measures more
    SetEntryStringLengthForTesting(
        +[](const char* s) { return std::strlen(s) + (std::strcmp(s, "LONG") == 0 ? extra : 0); });
    // The replaced function would outlive this test, so it is taken out again on whatever path the
    // test ends.
    ovcore::ScopeExit reset([] { SetEntryStringLengthForTesting(nullptr); });
    // The added lengths make the 4 characters of "LONG" pass for a huge string without allocating
    // one. With 2 to the 32nd added, the low 32 bits are still 4, which would look like a valid
    // length. With INT32_MAX - 4 added, the length is INT32_MAX and the NUL takes the byte count
    // past it.
    struct Case {
        const char* what;
        const char *key, *path, *context;
        unsigned char withContext;
        size_t extra;
        bool refused;
    } cases[] = {
        {"key of 4 GiB", "LONG", "p", "c", 0, size_t{1} << 32, true},
        {"key of INT32_MAX", "LONG", "p", "c", 0, size_t{INT32_MAX} - 4, true},
        {"path of 4 GiB", "k", "LONG", "c", 1, size_t{1} << 32, true},
        {"context of 4 GiB", "k", "p", "LONG", 1, size_t{1} << 32, true},
        {"path left out", "k", "LONG", "LONG", 0, size_t{1} << 32, false},
    };
    for (const Case& c : cases) {
        extra = c.extra;
        OvTextTranslation e("t", c.key);
        e.SetFilePath(c.path);
        e.SetContext(c.context);
        AVariMemStream* const stream = ovtest::GrowingStreamOver({});
        // Closes the stream on the continue path for refused cases too.
        ovcore::ScopeExit close([stream] { stream->Close(); });
        const std::string code = ovtest::RaisedCode([&] { e.Put(stream, nullptr, c.withContext); });
        if (c.refused) {
            EXPECT_EQ(code, "MEM_OUT_OF_MEMORY") << c.what;
            // Holds for a long path or context as well, so Put must measure all the strings it
            // will write before the key goes out.
            EXPECT_TRUE(ovtest::StreamBytes(stream).empty()) << c.what;
            continue;
        }
        EXPECT_EQ(code, "") << c.what;
        // "LONG" measures 4 again from here, so reading back works with real lengths.
        extra = 0;
        OvTextTranslation back;
        texttest::ReadFromBytes(ovtest::StreamBytes(stream),
                                [&](AStream* s) { back.Get(s, nullptr, c.withContext); });
        EXPECT_STREQ(back.GetKey(), c.key) << c.what;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
