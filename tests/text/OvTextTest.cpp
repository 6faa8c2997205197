/*
 * Exercises OvText, a text holding an 8-bit form (length byte, characters, NUL), a UTF-16 form
 * ending in a 0 unit, or both, plus an encoding label. The tests build texts from C, Pascal and
 * UTF-16 input, then convert, compare, append and stream them, checking which forms and label
 * remain. Written and ReadInto pass texts through a memory stream, so layouts are compared byte
 * for byte and damaged input is built by hand. Converting to char* can add a form and change the
 * label, so the order of checks matters. Encoding defaults and the length bias are process-wide
 * and must be put back.
 */
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvText.h"
#include "ovcore/text/OvTextTranslation.h"
#include "ovcore/text/internal/TextTesting.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;

// Each code packs its first character into the most significant byte, so a stream that writes low
// bytes first shows 'SYST' as T, S, Y, S.
constexpr int32_t kSYST = OvFourCC("SYST");
constexpr int32_t kUNIC = OvFourCC("UNIC");
constexpr int32_t kASCI = OvFourCC("ASCI");
constexpr int32_t kROME = OvFourCC("ROME");

// Little-endian 32-bit field, as the stream writes it.
void Put32(Bytes& b, int32_t v) {
    // The value becomes unsigned before shifting, so negative lengths give their two's complement
    // bytes: 2 goes out as 2, 0, 0, 0 and -1 as four 0xFF bytes.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
// Appends bytes as they stand, with no length or terminator added, so a test can leave either one
// wrong on purpose.
void PutRaw(Bytes& b, std::initializer_list<uint8_t> raw) { b.insert(b.end(), raw); }

// Shared helpers for the tests. They take OvText by non-const reference because Put, Get and the
// pointer conversions are called on the object itself.
class OvTextTest : public ::testing::Test {
protected:
    // Runs before each test body, so memory is up before the first text or stream is made. It is
    // called many times in one process and has to tolerate that.
    void SetUp() override { ovtest::BringUpMemory(); }

    // What Put writes, byte for byte.
    static Bytes Written(OvText& text, bool tags = false) {
        // The stream writes straight into this fixed buffer, which therefore has to exceed the
        // longest text written here, about 300 characters plus its fields.
        Bytes buf(4096);
        // The stream starts with length 0 over the full capacity, so GetLength afterwards is the
        // number of bytes Put wrote, and the buffer is cut to that.
        AMemStream* s = AMemStream::NewFromPtr(buf.data(), 0, static_cast<int32_t>(buf.size()));
        s->SetUseTags(tags);
        text.Put(s, nullptr);
        buf.resize(static_cast<size_t>(s->GetLength()));
        // The stream is disposed while the buffer it points into still exists.
        s->Dispose();
        return buf;
    }
    // Reads bytes into target; answers the code of the error raised ("" for none).
    static std::string ReadInto(OvText& target, Bytes bytes, bool tags = false) {
        // The bytes are taken by value, which gives the stream its own writable buffer and leaves
        // the caller's copy alone. Length equals capacity here, since the content is already in
        // place.
        AMemStream* s = AMemStream::NewFromPtr(bytes.data(), static_cast<int32_t>(bytes.size()),
                                               static_cast<int32_t>(bytes.size()));
        // The tag setting has to match the one used for writing, or the fields will not line up.
        s->SetUseTags(tags);
        // The error is caught inside the call, so the stream is still disposed when Get raises
        // one.
        const std::string code = ovtest::RaisedCode([&] { target.Get(s, nullptr); });
        s->Dispose();
        return code;
    }
    // Collects the units up to, but not including, the first 0 unit. A null pointer gives an empty
    // list.
    static std::vector<uint16_t> Units(OvText& t) {
        std::vector<uint16_t> u;
        for (const uint16_t* p = static_cast<uint16_t*>(t); p && *p; ++p) u.push_back(*p);
        return u;
    }
};

// ---- construction and forms ----

TEST_F(OvTextTest, CTextMakesALengthPrefixedBlockWithNul) {
    // Expected block for "Ab": 2, 'A', 'b', 0. Comparing 3 bytes from block + 1 covers the NUL as
    // well.
    OvText t("Ab");
    EXPECT_EQ(t.GetLength(), 2);
    const unsigned char* block = static_cast<unsigned char*>(t);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 2);
    EXPECT_EQ(std::memcmp(block + 1, "Ab", 3), 0);
    EXPECT_EQ(t.GetEncoding(), kSYST);
    EXPECT_FALSE(t.HasUniText());
}

// The Pascal input is a lone 0 length byte with no NUL after it, so its constructor must not look
// further. An empty text still converts to a readable "" and a 0 length byte, not to a null
// pointer.
TEST_F(OvTextTest, EmptyTextsFromEveryConstructorAreNull) {
    const unsigned char emptyP[1] = {0};
    const uint16_t emptyU[1] = {0};
    OvText c(""), p(emptyP), u(emptyU), d;
    for (OvText* t : {&c, &p, &u, &d}) {
        EXPECT_TRUE(t->NullString());
        EXPECT_EQ(t->TextLength(), 0);
    }
    EXPECT_EQ(static_cast<unsigned char*>(c)[0], 0);
    EXPECT_STREQ(static_cast<char*>(p), "");
}

// The length byte cannot hold more than 255, so for 300 characters it stays at 255 while GetLength
// and the NUL tell the real length. Code that needs the length of a long text must not use the
// byte.
TEST_F(OvTextTest, LongTextsCapTheLengthByteOnly) {
    const std::string s(300, 'x');
    OvText t(s.c_str());
    EXPECT_EQ(t.GetLength(), 300);
    EXPECT_EQ(t.TextLength(), 300);
    EXPECT_EQ(static_cast<unsigned char*>(t)[0], 255);
    EXPECT_EQ(std::strlen(static_cast<char*>(t)), 300u);
}

// The input has no NUL: the length byte 3 decides what is copied, and the text adds its own
// terminator.
TEST_F(OvTextTest, PascalTextCopiesItsAnnouncedCharacters) {
    const unsigned char p[] = {3, 'a', 'b', 'c', 'Z'};  // 'Z' lies beyond the length
    OvText t(p, kROME);
    EXPECT_STREQ(static_cast<char*>(t), "abc");
    EXPECT_EQ(t.GetEncoding(), kROME);
}

// TextLength counts the UTF-16 units while GetLength counts the 8-bit form, hence 2 and 0 before
// narrowing. The conversion to char* builds the missing form and changes the label from 'UNIC' to
// 'ASCI', which is why the first checks have to come before it.
TEST_F(OvTextTest, UnicodeTextGivesItsNarrowFormAndIsRelabelledAsci) {
    const uint16_t ab[] = {'A', 'b', 0};
    OvText t(ab);
    EXPECT_EQ(t.GetEncoding(), kUNIC);
    EXPECT_EQ(t.TextLength(), 2);
    EXPECT_EQ(t.GetLength(), 0);
    EXPECT_STREQ(static_cast<char*>(t), "Ab");
    EXPECT_EQ(t.GetEncoding(), kASCI);
    EXPECT_EQ(Units(t), (std::vector<uint16_t>{'A', 'b'}));  // the UTF-16 copy stays
    EXPECT_EQ(t.GetEncoding(), kASCI);
}

// Each constructor carries on after its failed assertion and leaves an empty text. The message is
// checked straight after each construction because LastMessage holds the latest one.
TEST_F(OvTextTest, NullPointersAreFailedAssertionsNamingTheArgument) {
    ovtest::RecordingFatal fatal(false);
    OvText c(static_cast<const char*>(nullptr));
    EXPECT_NE(fatal.LastMessage().find("inCString"), std::string::npos) << fatal.LastMessage();
    OvText p(static_cast<const unsigned char*>(nullptr));
    EXPECT_NE(fatal.LastMessage().find("inPString"), std::string::npos) << fatal.LastMessage();
    OvText u(static_cast<const uint16_t*>(nullptr));
    EXPECT_NE(fatal.LastMessage().find("inUnicodeString"), std::string::npos) << fatal.LastMessage();
    EXPECT_TRUE(c.NullString() && p.NullString() && u.NullString());
}

TEST_F(OvTextTest, SystemLabelsFollowTheHostDefaultsOnlyOnceInitialised) {
    OvText::gSystemEncoding = kROME;
    // Constructing a text is what resets the default, so gSystemEncoding is checked after a has
    // been made.
    OvText a("x");  // flag still 0: the defaults go back to 'SYST'
    EXPECT_EQ(a.GetEncoding(), kSYST);
    EXPECT_EQ(OvText::gSystemEncoding, kSYST);
    OvText::gHasBeenInitialized = 1;
    OvText::gSystemEncoding = kROME;
    OvText b("x");
    EXPECT_EQ(b.GetEncoding(), kROME);
    // Both globals outlive this test. Left at 'ROME', they would change the label of texts that
    // later tests expect to be 'SYST'.
    OvText::gHasBeenInitialized = 0;
    OvText::gSystemEncoding = kSYST;
}

TEST_F(OvTextTest, CopiesAndAssignmentAreDeep) {
    const uint16_t ab[] = {'A', 'b', 0};
    OvText u(ab);
    // The conversion is called for its side effect: it adds the 8-bit form beside the UTF-16 one,
    // so the copies below have two buffers to duplicate.
    static_cast<void>(static_cast<char*>(u));  // both forms now
    OvText copy(u);
    OvText assigned("zz", kROME);
    assigned = u;
    for (OvText* t : {&copy, &assigned}) {
        EXPECT_TRUE(t->HasText() && t->HasUniText());
        EXPECT_EQ(t->GetEncoding(), kASCI);
        // Equal characters at different addresses show that the buffer is not shared, so disposing
        // of one text cannot pull the characters from under the other.
        EXPECT_NE(static_cast<char*>(*t), static_cast<char*>(u));
        EXPECT_STREQ(static_cast<char*>(*t), "Ab");
    }
    OvText narrow("n");
    assigned = narrow;  // a form the source lacks is absent afterwards
    EXPECT_FALSE(assigned.HasUniText());
    const OvText& itself = assigned;  // named apart, so that clang sees no mistake
    // Self-assignment must not free the buffer before copying from it.
    assigned = itself;
    EXPECT_STREQ(static_cast<char*>(assigned), "n");
    // Copy hands back a new object that the caller owns. It is given up through Dispose, not
    // delete, hence the custom deleter.
    std::unique_ptr<AObject, void (*)(AObject*)> dup(u.Copy(), [](AObject* o) { o->Dispose(); });
    EXPECT_STREQ(static_cast<char*>(*static_cast<OvText*>(dup.get())), "Ab");
}

TEST_F(OvTextTest, ClassIdentity) {
    OvText t;
    EXPECT_STREQ(t.ClassName(), "OvText");
    EXPECT_TRUE(t.IsInstanceOf("OvText"));
    EXPECT_TRUE(t.IsInstanceOf("APortable"));
    EXPECT_FALSE(t.IsInstanceOf("OvTextTranslation"));
    EXPECT_EQ(t.GetClassID(), static_cast<uint32_t>(OvFourCC("OvTx")));
    EXPECT_EQ(t.GetVersionWritten(), 1);
    EXPECT_EQ(t.GetMinVersionRead(), 1);
    EXPECT_EQ(t.GetMaxVersionRead(), 1);
    EXPECT_STREQ(t.GetExtensionDescription(), "NO_EXTENSIONS");
    EXPECT_EQ(t.Contains(t), 0);
    std::unique_ptr<OvText, void (*)(OvText*)> fresh(static_cast<OvText*>(OvText::RegNew()),
                                                     [](OvText* o) { o->Dispose(); });
    EXPECT_TRUE(fresh->NullString());
}

// ---- encoding conversions ----

TEST_F(OvTextTest, WideningAndNarrowingAreInverseForEveryByte) {
    for (int b = 1; b < 256; ++b) {
        const char s[2] = {static_cast<char>(b), 0};
        OvText t(s);
        ASSERT_TRUE(t.TranslateEncoding(kUNIC));
        ASSERT_EQ(Units(t), std::vector<uint16_t>{static_cast<uint16_t>(b)}) << b;
        // u starts from the units alone, so its 8-bit form has to be computed and cannot be left
        // over from s.
        OvText u(static_cast<uint16_t*>(t));
        ASSERT_TRUE(u.TranslateEncoding(kASCI));
        // Index 1 is the first character, since index 0 holds the length byte.
        ASSERT_EQ(static_cast<unsigned char*>(u)[1], b);
    }
}

// Narrowing drops the high byte without a lookup or an error, so 0x0141 and 0xFF41 both end as
// 0x41. The way back from such a text cannot recover the original units.
TEST_F(OvTextTest, NarrowingKeepsTheLowByteOfEachUnit) {
    const uint16_t units[] = {0x00E9, 0x0141, 0xFF41, 0};
    OvText t(units);
    ASSERT_TRUE(t.TranslateEncoding(kROME));
    const unsigned char* block = static_cast<unsigned char*>(t);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[1], 0xE9);
    EXPECT_EQ(block[2], 0x41);
    EXPECT_EQ(block[3], 0x41);
    EXPECT_EQ(t.GetEncoding(), kROME);
}

TEST_F(OvTextTest, TranslateEncodingBetweenEightBitCodesIsRefused) {
    struct Case {
        int32_t from, to;
        unsigned char answer;
        int32_t after;
    };
    // Moving between two different 8-bit codes answers 0 and keeps the old label. Asking for the
    // code already in place answers 1, as does widening to 'UNIC'.
    const Case cases[] = {
        {kSYST, kASCI, 0, kSYST}, {kROME, kSYST, 0, kROME}, {kSYST, kSYST, 1, kSYST},
        {kSYST, kUNIC, 1, kUNIC}, {kASCI, kUNIC, 1, kUNIC},
    };
    for (const Case& c : cases) {
        OvText t("abc", c.from);
        EXPECT_EQ(t.TranslateEncoding(c.to), c.answer);
        // The label is read before the conversion to char* below, which can turn 'UNIC' into
        // 'ASCI'.
        EXPECT_EQ(t.GetEncoding(), c.after);
        EXPECT_STREQ(static_cast<char*>(t), "abc");
    }
    OvText same("abc");
    // A refused translation must not leave a UTF-16 form behind as a by-product.
    same.TranslateEncoding(kASCI);
    EXPECT_FALSE(same.HasUniText());
}

// Same cap as for long C texts, reached through the narrowing path: the byte says 255 while 300
// characters are stored.
TEST_F(OvTextTest, LongUnicodeTextNarrowsWithACappedLengthByte) {
    std::vector<uint16_t> units(300, 'q');
    units.push_back(0);
    OvText t(units.data());
    EXPECT_EQ(std::strlen(static_cast<char*>(t)), 300u);
    EXPECT_EQ(t.GetLength(), 300);
    EXPECT_EQ(static_cast<unsigned char*>(t)[0], 255);
}

// ---- comparison ----

TEST_F(OvTextTest, CompareTable) {
    auto U = [](const char* s) {
        // The range includes the terminating NUL, which becomes the 0 unit. Where char is signed,
        // byte 0xE9 widens here to 0xFFE9, which still sorts above 'z' as the table wants.
        std::vector<uint16_t> u(s, s + std::strlen(s) + 1);
        return OvText(u.data());
    };
    struct Case {
        const char* a;
        const char* b;
        int32_t want;
    };
    // Results are exactly -1, 0 or 1, and a text sorts before any longer text it begins: "abc"
    // against "abcd" gives -1. The same table is used for 8-bit, UTF-16 and mixed pairs, so the
    // form does not affect the order.
    const Case cases[] = {
        {"abc", "abd", -1}, {"abc", "abc", 0}, {"abc", "abcd", -1}, {"abd", "abc", 1}, {"abcd", "abc", 1},
        {"", "", 0},        {"", "a", -1},     {"\xE9", "z", 1},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OvText(c.a).Compare(OvText(c.b)), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(U(c.a).Compare(U(c.b)), c.want) << "UNIC " << c.a << " / " << c.b;
        EXPECT_EQ(OvText(c.a).Compare(U(c.b)), c.want) << "mixed " << c.a << " / " << c.b;
        EXPECT_EQ(OvText(c.a).Compare(OvText(c.b), 1, 1), c.want);
    }
}

// Comparing two different forms needs a common one, but neither operand may keep it. An added form
// or a new label would show up later, for instance in the bytes Put writes.
TEST_F(OvTextTest, MixedCompareLeavesBothObjectsUnchanged) {
    const uint16_t abc[] = {'a', 'b', 'c', 0};
    OvText narrow("abc"), wide(abc);
    EXPECT_EQ(narrow.Compare(wide), 0);
    EXPECT_TRUE(narrow == wide);
    EXPECT_FALSE(narrow.HasUniText());
    EXPECT_FALSE(wide.HasText());
    EXPECT_EQ(narrow.GetEncoding(), kSYST);
    EXPECT_EQ(wide.GetEncoding(), kUNIC);
}

TEST_F(OvTextTest, RelationalOperators) {
    OvText a("a"), b("b");
    EXPECT_TRUE(a < b && a <= b && b > a && b >= a && !(a == b));
    EXPECT_TRUE(a <= a && a >= a && a == a && !(a < a) && !(a > a));
}

// A C text on either side compares as a text: its own buffer, so a pointer
// comparison through the conversion to char* would answer false for "abc".
TEST_F(OvTextTest, ComparesWithCTextsOnEitherSide) {
    const uint16_t abcUnits[] = {'a', 'b', 'c', 0};
    OvText narrow("abc"), wide(abcUnits);
    const OvText constNarrow("abc");
    std::string heap = "abc";  // the same characters at another address
    // Runs the same checks with an 8-bit and a UTF-16 receiver, so the C text is compared against
    // both forms.
    for (OvText* t : {&narrow, &wide}) {
        OvText& x = *t;
        EXPECT_TRUE(x == "abc" && "abc" == x && x == heap.c_str() && heap.c_str() == x);
        EXPECT_FALSE(x == "abd" || "abd" == x || x == "ab" || x == "");
        EXPECT_TRUE(x < "abd" && x <= "abd" && x <= "abc" && x > "abb" && x >= "abb" && x >= "abc");
        EXPECT_FALSE(x < "abc" || x > "abc" || x < "abb" || x > "abd");
        EXPECT_TRUE("abb" < x && "abc" <= x && "abd" > x && "abc" >= x);
        EXPECT_FALSE("abc" < x || "abc" > x || "abd" <= x || "abb" >= x);
    }
    EXPECT_TRUE(constNarrow == "abc" && "abc" == constNarrow && constNarrow < "b");
    EXPECT_FALSE(wide.HasText()) << "comparing leaves the UTF-16 text as it was";
}

// Every operation that takes a text takes a C text where callers pass one.
TEST_F(OvTextTest, CTextsConvertWhereATextIsTaken) {
    OvText t;
    t = "abc";
    EXPECT_STREQ(static_cast<char*>(t), "abc");
    t.SetText("xyz");
    EXPECT_EQ(t.Compare("xyz"), 0);
    t.Concatenate("!");
    EXPECT_TRUE(t == "xyz!");
    // This form of initialisation compiles only while the constructor from a C text is not
    // explicit, and so does the call of takes below.
    const OvText made = "made";
    EXPECT_EQ(made.GetLength(), 4);
    EXPECT_EQ(made.GetEncoding(), kSYST);
    auto takes = [](const OvText& x) { return x.GetLength(); };
    EXPECT_EQ(takes("four"), 4);
}

// ---- concatenation ----

TEST_F(OvTextTest, AppendingAnEmptyTextChangesNothing) {
    OvText t("abc");
    const uint16_t empty[] = {0};
    t += OvText(empty);
    EXPECT_EQ(t.GetEncoding(), kSYST);
    EXPECT_STREQ(static_cast<char*>(t), "abc");
}

// Once either side is 'UNIC' the result is kept in units alone. The unit 0x0100 shows why: its low
// byte is 0, so an 8-bit form would end right after "abcd".
TEST_F(OvTextTest, AppendingUnicodeGivesAUnicodeTextWithoutEightBitForm) {
    const uint16_t de[] = {'d', 0x0100, 0};
    OvText t("abc");
    t += OvText(de);
    EXPECT_EQ(t.GetEncoding(), kUNIC);
    EXPECT_FALSE(t.HasText());
    EXPECT_EQ(t.TextLength(), 5);
    EXPECT_EQ(Units(t), (std::vector<uint16_t>{'a', 'b', 'c', 'd', 0x0100}));

    OvText w(de);
    w += OvText("xy");  // the receiver in 'UNIC' widens the 8-bit source
    EXPECT_EQ(Units(w), (std::vector<uint16_t>{'d', 0x0100, 'x', 'y'}));
    EXPECT_FALSE(w.HasText());
}

// The bytes are appended unconverted, so 0xE9 keeps its value although the two labels differ.
TEST_F(OvTextTest, AppendingAnotherEightBitEncodingKeepsTheReceiversLabel) {
    OvText t("ab");
    t += OvText("\xE9z", kASCI);
    EXPECT_EQ(t.GetEncoding(), kSYST);
    EXPECT_STREQ(static_cast<char*>(t), "ab\xE9z");
    EXPECT_FALSE(t.HasUniText());
}

TEST_F(OvTextTest, AppendingDropsTheUnwrittenFormAndGrowsPastTheLengthByte) {
    const std::string s(200, 'm');
    OvText t(s.c_str());
    t.TranslateEncoding(kUNIC);
    t.TranslateEncoding(kSYST);  // both forms present
    ASSERT_TRUE(t.HasUniText());
    t += s.c_str();
    // The append went to the 8-bit form. A UTF-16 form kept from before would still hold the old
    // 200 units and contradict the 400 characters.
    EXPECT_FALSE(t.HasUniText());
    EXPECT_EQ(t.GetLength(), 400);
    EXPECT_EQ(static_cast<unsigned char*>(t)[0], 255);
    EXPECT_EQ(std::string(static_cast<char*>(t)), s + s);
}

// The Pascal operand has no NUL, so its length byte alone bounds the copy. In base += base the
// source is the receiver's own buffer, which must stay readable while the text grows.
TEST_F(OvTextTest, OperatorPlusFormsAndSelfAppend) {
    const unsigned char p[] = {2, 'p', 'q'};
    OvText base("ab");
    EXPECT_STREQ(static_cast<char*>(OvText(base + "cd")), "abcd");
    EXPECT_STREQ(static_cast<char*>(OvText(base + p)), "abpq");
    EXPECT_STREQ(static_cast<char*>(OvText(base + base)), "abab");
    EXPECT_STREQ(static_cast<char*>(OvText("x" + base)), "xab");
    EXPECT_STREQ(static_cast<char*>(OvText(p + base)), "pqab");
    EXPECT_STREQ(static_cast<char*>(base), "ab");  // the operands stay
    base += base;
    EXPECT_STREQ(static_cast<char*>(base), "abab");
    base += p;
    EXPECT_STREQ(static_cast<char*>(base), "ababpq");
}

// Lengths past what a form holds, reached through the length seam: each
// case is refused with "MEM_OUT_OF_MEMORY" and leaves the text as it was;
// just within the limit it is taken.
TEST_F(OvTextTest, LengthsPastThirtyTwoBitsAreRefusedAndChangeNothing) {
    struct ResetBias {
        // Runs on leaving the scope, so the bias cannot leak into later measurements.
        ~ResetBias() { SetTextLengthBiasForTesting(0); }
    };
    constexpr int64_t kGiB = int64_t{1} << 30;
    struct Case {
        const char* name;
        int64_t bias;  // counted more for each length measured
        bool refused;
        std::function<void(OvText&)> op;
        bool unicode = false;  // the text is made 'UNIC' first, without the seam
    };
    // The bias adds to each measured length, so small texts stand in for huge ones. The accepted
    // case gives INT32_MAX - 2 characters, which with length byte and NUL just fits 32 bits. The
    // "yz" append adds up to 2 GiB + 5. At 0.6 G units each, the sum of about 1.29 G units fits,
    // but at 2 bytes a unit it comes to about 2.58 G bytes, so the limit must be applied to bytes
    // and not to units.
    const Case cases[] = {
        // A 4 GiB + 16 character C text once kept its 16 characters.
        {"C text of 4 GiB + 16", 4 * kGiB, true, [](OvText& t) { t = OvText("0123456789abcdef"); }},
        {"C text within the limit", INT32_MAX - 2 - 16, false,
         [](OvText& t) { t = OvText("0123456789abcdef"); }},
        // t += t on 1.1 GiB once wrote its NUL at a wrapped negative index.
        {"8-bit t += t, 1.1 GiB each", 11 * kGiB / 10, true, [](OvText& t) { t += t; }},
        {"8-bit append of 2 GiB", kGiB, true, [](OvText& t) { t += "yz"; }},
        {"UTF-16 t += t, 1.1 G units each", 11 * kGiB / 10, true, [](OvText& t) { t += t; }, true},
        {"UTF-16 append, 0.6 G units each", 6 * kGiB / 10, true,
         [](OvText& t) {
             const uint16_t u[] = {'y', 0};
             t += OvText(u);
         },
         true},
        {"widening 1.1 G characters", 11 * kGiB / 10, true, [](OvText& t) { t.TranslateEncoding(kUNIC); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OvText t("abc");
        if (c.unicode) t.TranslateEncoding(kUNIC);
        // Taken before the bias is set, so the snapshot records the true lengths.
        const Bytes before = Written(t);
        std::string code;
        {
            const ResetBias reset;
            SetTextLengthBiasForTesting(c.bias);
            code = ovtest::RaisedCode([&] { c.op(t); });
        }
        if (c.refused) {
            EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
            // Comparing the written bytes covers both forms and the codes at once. It comes before
            // the conversion to char*, which could itself add a form to the 'UNIC' texts.
            EXPECT_EQ(Written(t), before);
            EXPECT_STREQ(static_cast<char*>(t), "abc");
        } else {
            EXPECT_EQ(code, "");
            EXPECT_EQ(t.GetLength(), 16);
        }
    }
}

// ---- standard streams ----

TEST_F(OvTextTest, StandardStreamOutputAndMissingNarrowForm) {
    std::ostringstream os;
    os << OvText("hello");
    EXPECT_EQ(os.str(), "hello");

    const uint16_t u[] = {'h', 0};
    OvText wide(u);
    std::ostringstream err, out;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    out << wide;
    // The old buffer goes back at once, because err is local and std::cerr would otherwise point
    // at a dead buffer after the test.
    std::cerr.rdbuf(old);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Non-Unicode string not available\n");
}

// Input never grows the text: it is cut to the current length, which then shrinks to what was
// read. "ab" leaves room for 2 characters, so the next word is cut to "to", although the text
// began with 4.
TEST_F(OvTextTest, StandardStreamInputIsCutToTheBlock) {
    OvText t("xxxx");
    std::istringstream is("ab toolongword");
    is >> t;
    EXPECT_STREQ(static_cast<char*>(t), "ab");
    EXPECT_EQ(t.GetLength(), 2);
    is >> t;
    EXPECT_STREQ(static_cast<char*>(t), "to");
    EXPECT_EQ(static_cast<unsigned char*>(t)[0], 2);
}

// ---- persistence ----

TEST_F(OvTextTest, StreamLayoutKnownAnswers) {
    const uint16_t ab[] = {'A', 'b', 0};
    const uint16_t none[] = {0};
    OvText narrow("Ab"), wide(ab), both(ab), empty(""), emptyWide(none);
    static_cast<void>(static_cast<char*>(both));  // now 'ASCI' with both forms

    // Layout: 8-bit length, then the block if that length is not 0, UTF-16 length, then the units
    // if there are any, and three codes starting with the encoding. The lengths leave out the
    // length byte and the terminators, so length 2 is followed by 4 bytes of block.
    Bytes wantNarrow;
    Put32(wantNarrow, 2);
    PutRaw(wantNarrow, {2, 'A', 'b', 0});
    Put32(wantNarrow, 0);
    Put32(wantNarrow, kSYST), Put32(wantNarrow, kSYST), Put32(wantNarrow, kSYST);
    EXPECT_EQ(Written(narrow), wantNarrow);

    Bytes wantWide;
    Put32(wantWide, 0);
    // The length counts units, not bytes: 2 announces 4 bytes of characters plus the 2-byte 0
    // unit, each unit low byte first.
    Put32(wantWide, 2);
    PutRaw(wantWide, {'A', 0, 'b', 0, 0, 0});
    Put32(wantWide, kUNIC), Put32(wantWide, kSYST), Put32(wantWide, kSYST);
    EXPECT_EQ(Written(wide), wantWide);

    Bytes wantBoth;
    Put32(wantBoth, 2);
    PutRaw(wantBoth, {2, 'A', 'b', 0});
    Put32(wantBoth, 2);
    PutRaw(wantBoth, {'A', 0, 'b', 0, 0, 0});
    Put32(wantBoth, kASCI), Put32(wantBoth, kSYST), Put32(wantBoth, kSYST);
    EXPECT_EQ(Written(both), wantBoth);

    Bytes wantEmpty;
    Put32(wantEmpty, 0);
    Put32(wantEmpty, 0);
    Put32(wantEmpty, kSYST), Put32(wantEmpty, kSYST), Put32(wantEmpty, kSYST);
    EXPECT_EQ(Written(empty), wantEmpty);
    // An empty text is just its five 4-byte fields: two lengths and three codes.
    ASSERT_EQ(wantEmpty.size(), 20u);

    Bytes wantEmptyWide;  // no units: uniLength 0 and no "fUniText"
    Put32(wantEmptyWide, 0);
    Put32(wantEmptyWide, 0);
    Put32(wantEmptyWide, kUNIC), Put32(wantEmptyWide, kSYST), Put32(wantEmptyWide, kSYST);
    EXPECT_EQ(Written(emptyWide), wantEmptyWide);
    // a code goes out least significant byte first
    EXPECT_EQ(Bytes(wantNarrow.begin() + 12, wantNarrow.begin() + 16), (Bytes{'T', 'S', 'Y', 'S'}));
}

TEST_F(OvTextTest, EveryFormRoundTrips) {
    const uint16_t wideUnits[] = {'w', 0x00E9, 0x4E2D, 0};
    const std::string longText(300, 'L');
    OvText narrow("narrow", kROME, kROME, OvFourCC("ENGL"));
    OvText wide(wideUnits);
    OvText both(wideUnits);
    // Narrowing 0x4E2D keeps just 0x2D, so the two forms of this text differ. Both have to be
    // stored, since neither could be rebuilt faithfully from the 8-bit one.
    static_cast<void>(static_cast<char*>(both));
    OvText longOne(longText.c_str());
    OvText empty;
    for (bool tags : {false, true}) {
        for (OvText* original : {&narrow, &wide, &both, &longOne, &empty}) {
            // The target starts with other content and another label, so anything Get fails to
            // replace shows up below.
            OvText back("previous content", kASCI);
            ASSERT_EQ(ReadInto(back, Written(*original, tags), tags), "");
            EXPECT_EQ(back.GetEncoding(), original->GetEncoding());
            EXPECT_EQ(back.GetScript(), original->GetScript());
            EXPECT_EQ(back.GetLanguage(), original->GetLanguage());
            EXPECT_EQ(back.HasUniText(), original->HasUniText());
            EXPECT_EQ(back.TextLength(), original->TextLength());
            EXPECT_EQ(back.Compare(*original), 0);
            // Writing the text again catches differences that the single checks above would miss.
            EXPECT_EQ(Written(back, tags), Written(*original, tags));
        }
    }
}

// Lengths are checked against what the stream still holds, so a bad one raises an error instead of
// a read past the end or a huge allocation.
TEST_F(OvTextTest, GetRefusesNegativeAndImpossibleLengths) {
    auto tail = [](Bytes& b) { Put32(b, kSYST), Put32(b, kSYST), Put32(b, kSYST); };
    Bytes negative;
    Put32(negative, -1);
    Put32(negative, 0);
    tail(negative);
    Bytes tooLong;
    Put32(tooLong, 1000);
    PutRaw(tooLong, {3, 'a', 'b', 'c', 0});
    Bytes uniNegative;
    Put32(uniNegative, 0);
    Put32(uniNegative, -5);
    tail(uniNegative);
    Bytes uniHuge;  // * 2 would overflow 32 bits
    Put32(uniHuge, 0);
    Put32(uniHuge, 0x7FFFFFFF);
    tail(uniHuge);
    // Three units plus the 0 unit need 8 bytes and 6 are left. The 3 units alone would fit
    // exactly, so this case fails only if the check counts the terminator too.
    Bytes uniOneShort;  // announces 3 units, holds 2 and the 0 unit
    Put32(uniOneShort, 0);
    Put32(uniOneShort, 3);
    PutRaw(uniOneShort, {'a', 0, 'b', 0, 0, 0});
    for (const Bytes* b : {&negative, &tooLong, &uniNegative, &uniHuge}) {
        OvText t("keep");
        EXPECT_EQ(ReadInto(t, *b), "STRM_BAD_LENGTH");
    }
    // Get is not all or nothing: the 8-bit length 0 has already replaced "keep" when the UTF-16
    // length is refused. Callers cannot count on the old text after an error.
    OvText t("keep");
    EXPECT_EQ(ReadInto(t, uniOneShort), "STRM_BAD_LENGTH");
    EXPECT_STREQ(static_cast<char*>(t), "");  // what was read so far stays
}

// For length 3 Get takes 5 bytes and then sets the first to 3 and the last to 0, overwriting 200
// and 'X'. The stray bytes still have to be consumed, or the next field would start at the wrong
// place. 'Y' gives way to the 0 unit in the same manner.
TEST_F(OvTextTest, GetTerminatesWhatItRead) {
    Bytes b;
    Put32(b, 3);
    PutRaw(b, {200, 'a', 'b', 'c', 'X'});  // wrong length byte, no NUL
    Put32(b, 2);
    PutRaw(b, {'a', 0, 'b', 0, 'Y', 0});  // no 0 unit
    Put32(b, kROME), Put32(b, kSYST), Put32(b, kSYST);
    OvText t;
    ASSERT_EQ(ReadInto(t, b), "");
    EXPECT_STREQ(static_cast<char*>(t), "abc");
    EXPECT_EQ(static_cast<unsigned char*>(t)[0], 3);
    EXPECT_EQ(Units(t), (std::vector<uint16_t>{'a', 'b'}));
    EXPECT_EQ(t.GetEncoding(), kROME);
}

// An empty 'UNIC' text is written without units, so reading it back gives a 'UNIC' label with no
// UTF-16 form. Comparing, appending and converting must treat that state as empty and not follow a
// missing buffer.
TEST_F(OvTextTest, UnicodeTextReadBackWithoutUnitsIsEmpty) {
    const uint16_t none[] = {0};
    OvText emptyWide(none);
    OvText back(none);
    ASSERT_EQ(ReadInto(back, Written(emptyWide)), "");
    EXPECT_EQ(back.GetEncoding(), kUNIC);
    EXPECT_FALSE(back.HasUniText());
    EXPECT_EQ(back.TextLength(), 0);
    EXPECT_TRUE(back.NullString());
    EXPECT_EQ(back.Compare(OvText("")), 0);
    EXPECT_EQ(back.Compare(emptyWide), 0);
    EXPECT_EQ(OvText("").Compare(back), 0);
    OvText appended(back);
    appended += OvText("z");
    EXPECT_EQ(Units(appended), std::vector<uint16_t>{'z'});
    // The conversion is tried on a copy, so back is still as it was read when its own conversion
    // to char* is checked.
    OvText wideForm(back);
    const uint16_t* units = static_cast<uint16_t*>(wideForm);
    // A caller gets a readable 0 unit even though no UTF-16 form was held, so it can scan the
    // result without a null check.
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units[0], 0);
    EXPECT_STREQ(static_cast<char*>(back), "");
}

// Uses no fixture, so it brings up memory itself. Registration lasts beyond the call, as the
// duplicate error shows, so the first PCRegister here must also be the first in the process: it
// stands outside RaisedCode, and an error from it would not be caught.
TEST(OvTextRegistry, RegistersOnceAndIsMadeByClassId) {
    ovtest::BringUpMemory();
    OvText::PCRegister();
    EXPECT_EQ(ovtest::RaisedCode([] { OvText::PCRegister(); }), "PCREG_DUPLICATE_CLASSID");
    APortable* made = NewByClassID(static_cast<int32_t>(kOvTextClassID), 0);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsInstanceOf("OvText"));
    // The object made by class ID belongs to the caller, who gives it back through Dispose.
    made->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
