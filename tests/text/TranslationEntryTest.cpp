#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvTextTranslation.h"

#include "TestSupport.h"
#include "TextBytes.h"

namespace {
namespace OVTEST_FILE {

using texttest::Bytes;

class TranslationEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }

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
    EXPECT_EQ(ovtest::RaisedCode([] { OvTextTranslation::PCRegister(); }), "PCREG_DUPLICATE_CLASSID");
}

TEST_F(TranslationEntryTest, ConstructorsFromEachForm) {
    const unsigned char pascal[] = {3, 'a', 'b', 'c'};
    OvTextTranslation p(pascal, "kp");
    EXPECT_STREQ(static_cast<char*>(p), "abc");
    EXPECT_STREQ(p.GetKey(), "kp");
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
    for (const Case& c : cases) EXPECT_EQ(OvTextTranslation("t", c.key).KeyCompare(c.s), c.expected) << c.s;
}

TEST_F(TranslationEntryTest, CopiesAndAssignmentOwnTheirStrings) {
    OvTextTranslation source = Full();
    source.SetModTime(77);
    OvTextTranslation keyed(source, "Other");
    EXPECT_STREQ(keyed.GetKey(), "Other");
    EXPECT_STREQ(keyed.GetFilePath(), "m.txt");
    EXPECT_STREQ(keyed.GetContext(), "//menu");
    EXPECT_EQ(keyed.GetLineNo(), 12);
    EXPECT_EQ(keyed.GetModified(), 1);
    EXPECT_EQ(keyed.GetModTime(), 0);  // never copied by the copy constructor
    EXPECT_EQ(OvTextTranslation(source).GetKey(), nullptr);

    auto* other = new OvTextTranslation(source, "k");
    OvTextTranslation assigned;
    assigned = *other;
    EXPECT_EQ(assigned.GetModTime(), 0);
    other->SetModTime(5);
    assigned = *other;
    EXPECT_EQ(assigned.GetModTime(), 5);  // assignment copies it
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
    Bytes withContext{{}, false};
    withContext.Text8("Ouvrir").Str("Open").Str("m.txt").Str("//menu").N32(12).U8(1);
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr, 1); }), withContext.v);
    Bytes without{{}, false};
    without.Text8("Ouvrir").Str("Open");
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr, 0); }), without.v);
    EXPECT_EQ(texttest::Written([&](AStream* s) { e.Put(s, nullptr); }), without.v);

    e.SetFilePath(nullptr);
    e.SetKey(nullptr);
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
    EXPECT_EQ(back.GetModTime(), 0);

    OvTextTranslation plain("x", "y");
    const auto short_ = texttest::Written([&](AStream* s) { plain.Put(s, nullptr); });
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
        b.Text8("t").N32(c.keyLength).Chars("abc", true).N32(c.pathLength).N32(c.contextLength).N32(1).U8(0);
        OvTextTranslation e;
        const std::string code = ovtest::RaisedCode(
            [&] { texttest::ReadFromBytes(b.v, [&](AStream* s) { e.Get(s, nullptr, 1); }); });
        EXPECT_EQ(code, "STRM_BAD_LENGTH") << c.what;
    }
    Bytes unterminated{{}, false};
    unterminated.Text8("t").N32(3).Chars("abcd");  // the stored NUL is a 'd'
    OvTextTranslation e;
    texttest::ReadFromBytes(unterminated.v, [&](AStream* s) { e.Get(s, nullptr, 0); });
    EXPECT_STREQ(e.GetKey(), "abc");
}

}  // namespace OVTEST_FILE
}  // namespace
