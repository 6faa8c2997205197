/*
 * Checks typed stream values byte by byte: what a write leaves in the medium, how a read takes it
 * back, which errors bad lengths, tags and ranges raise, and what the trace prints. A table of
 * values runs through the four mixes of byte swapping and field tags, while other tests build byte
 * vectors by hand or inspect the vector behind a VecStream. Tagged streams call SetUseTags and
 * then pass a begin mark before the first field, and that mark takes two bytes, so the first field
 * tag sits at offset 2. The recorded trace text and the event log outlive a single stream, so
 * tests clear them just before the operation they measure.
 */
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/math/Rational.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/AObject.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"
#include "VecStream.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;

class AStreamTest : public ::testing::Test {
protected:
    // GoogleTest calls this before each test body, so memory is brought up before a stream or
    // handle is created there.
    void SetUp() override { ovtest::BringUpMemory(); }
};

// One typed value: how to write it, the bytes it leaves without tags (plain
// and swapping), its tag, and a read that answers whether it got it back.
struct ValueRow {
    const char* name;
    std::function<void(AStream*)> write;
    std::function<bool(AStream*)> readBack;
    // The one-byte field tag expected ahead of the body when tags are on. Several rows can share a
    // tag: the Int64orLong rows expect 'G', the same as Long, because their values fit 32 bits.
    char tag;
    Bytes plain;
    Bytes swapped;
    Bytes taggedPlain = {};  // only when the tagged body differs from plain
    // Looked at only when taggedPlain is non-empty, so a row sets both tagged bodies or neither.
    // Setting this one alone would leave the tagged swapped case comparing against swapped.
    Bytes taggedSwapped = {};
};

// Builds the table afresh on each call. The plain column is little-endian and the swapped column
// reverses each number as a unit: 0x1234 is 34 12 plain and 12 34 swapped. Single bytes and string
// characters keep their order, while a string's two-byte length does swap. The Rational row
// expects the same eight bytes both ways, so its two halves are not swapped.
std::vector<ValueRow> ValueRows() {
    // The Rational row's write lambda captures this by value, because the returned functions are
    // called after this local is gone.
    const Rational third(1, 3);
    return {
        {"Boolean 7",
         [](AStream* s) { s->WriteBoolean("b", 7); },
         [](AStream* s) { return s->ReadBoolean("b") == 1; },
         'B',
         {0x01},
         {0x01}},
        {"Boolean 0",
         [](AStream* s) { s->WriteBoolean("b", 0); },
         [](AStream* s) { return s->ReadBoolean("b") == 0; },
         'B',
         {0x00},
         {0x00}},
        {"Char -3",
         [](AStream* s) { s->WriteChar("c", -3); },
         [](AStream* s) { return s->ReadChar("c") == -3; },
         'C',
         {0xFD},
         {0xFD}},
        {"UChar AB",
         [](AStream* s) { s->WriteUChar("u", 0xAB); },
         [](AStream* s) { return s->ReadUChar("u") == 0xAB; },
         'D',
         {0xAB},
         {0xAB}},
        {"Short 0x1234",
         [](AStream* s) { s->WriteShort("s", 0x1234); },
         [](AStream* s) { return s->ReadShort("s") == 0x1234; },
         'E',
         {0x34, 0x12},
         {0x12, 0x34}},
        {"UShort 0xBEEF",
         [](AStream* s) { s->WriteUShort("s", 0xBEEF); },
         [](AStream* s) { return s->ReadUShort("s") == 0xBEEF; },
         'F',
         {0xEF, 0xBE},
         {0xBE, 0xEF}},
        {"Long -2",
         [](AStream* s) { s->WriteLong("l", -2); },
         [](AStream* s) { return s->ReadLong("l") == -2; },
         'G',
         {0xFE, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFE}},
        {"ULong",
         [](AStream* s) { s->WriteULong("l", 0x01020304u); },
         [](AStream* s) { return s->ReadULong("l") == 0x01020304u; },
         'H',
         {4, 3, 2, 1},
         {1, 2, 3, 4}},
        {"Char4 OBJD",
         [](AStream* s) { s->WriteChar4("k", 0x4F424A44u); },
         [](AStream* s) { return s->ReadChar4("k") == 0x4F424A44u; },
         'I',
         {0x44, 0x4A, 0x42, 0x4F},
         {0x4F, 0x42, 0x4A, 0x44}},
        {"Float 1",
         [](AStream* s) { s->WriteFloat("f", 1.0f); },
         [](AStream* s) { return s->ReadFloat("f") == 1.0f; },
         'J',
         {0, 0, 0x80, 0x3F},
         {0x3F, 0x80, 0, 0}},
        {"Double 1",
         [](AStream* s) { s->WriteDouble("d", 1.0); },
         [](AStream* s) { return s->ReadDouble("d") == 1.0; },
         'K',
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"String abc",
         [](AStream* s) { s->WriteString("t", "abc"); },
         [](AStream* s) {
             char b[8];
             // The read must return the caller's own buffer, not merely equal text, so the pointer
             // is compared as well. Three characters and the terminator fit easily in the eight
             // bytes.
             const char* r = s->ReadString("t", b, 8);
             return r == b && std::string(b) == "abc";
         },
         'L',
         {3, 0, 'a', 'b', 'c'},
         {0, 3, 'a', 'b', 'c'}},
        {"String empty",
         [](AStream* s) { s->WriteString("t", ""); },
         [](AStream* s) {
             // Filled with 'x' so that the zero found afterwards must have been put there by the
             // read. An empty string returns the buffer, which is how a caller tells it from a
             // null one.
             char b[2] = {'x', 'x'};
             return s->ReadString("t", b, 2) == b && b[0] == 0;
         },
         'L',
         {0, 0},
         {0, 0}},
        {"String null",
         [](AStream* s) { s->WriteString("t", nullptr); },
         [](AStream* s) {
             char b[2] = {'x', 'x'};
             // Length 0xFFFF stands for a null string. The read answers nullptr yet still
             // terminates the buffer, so a caller that ignores the result sees empty text.
             return s->ReadString("t", b, 2) == nullptr && b[0] == 0;
         },
         'L',
         {0xFF, 0xFF},
         {0xFF, 0xFF}},
        {"Int64",
         [](AStream* s) { s->WriteInt64("i", 0x0102030405060708LL); },
         [](AStream* s) { return s->ReadInt64("i") == 0x0102030405060708LL; },
         'M',
         {8, 7, 6, 5, 4, 3, 2, 1},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"UInt64",
         [](AStream* s) { s->WriteUInt64("i", 0xF102030405060708ULL); },
         [](AStream* s) { return s->ReadUInt64("i") == 0xF102030405060708ULL; },
         'N',
         {8, 7, 6, 5, 4, 3, 2, 0xF1},
         {0xF1, 2, 3, 4, 5, 6, 7, 8}},
        {"Rational 1/3",
         [third](AStream* s) { s->WriteRational("r", third); },
         [](AStream* s) {
             Rational r;
             return s->ReadRational("r", &r) == 1 && r.GetNum() == 1 && r.GetDen() == 3;
         },
         'O',
         {1, 0, 0, 0, 3, 0, 0, 0},
         {1, 0, 0, 0, 3, 0, 0, 0}},
        {"Int64orLong 5",
         [](AStream* s) { s->WriteInt64orLong("i", 5); },
         [](AStream* s) { return s->ReadInt64orLong("i") == 5; },
         'G',
         {5, 0, 0, 0},
         {0, 0, 0, 5}},
        {"Int64orLong min32",
         [](AStream* s) { s->WriteInt64orLong("i", INT32_MIN); },
         [](AStream* s) { return s->ReadInt64orLong("i") == INT32_MIN; },
         'G',
         {0, 0, 0, 0x80},
         {0x80, 0, 0, 0}},
        {"Int64orLong -2",
         [](AStream* s) { s->WriteInt64orLong("i", -2); },
         [](AStream* s) { return s->ReadInt64orLong("i") == -2; },
         'G',
         {0xFE, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFE}},
        {"UInt64orULong FFFFFFFF",
         [](AStream* s) { s->WriteUInt64orULong("u", 0xFFFFFFFFu); },
         [](AStream* s) { return s->ReadUInt64orULong("u") == 0x00000000FFFFFFFFULL; },
         'H',
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"Bytes 010203",
         [](AStream* s) {
             const uint8_t d[3] = {1, 2, 3};
             // Raw bytes carry no count when untagged. With tags on, a four-byte count follows the
             // tag and obeys swapping, 3 being 03 00 00 00 or 00 00 00 03, while the data bytes
             // keep their order. This is the row that needs the separate tagged bodies.
             s->WriteBytes("b", d, 3);
         },
         [](AStream* s) {
             uint8_t d[3] = {};
             s->ReadBytes("b", d, 3);
             return d[0] == 1 && d[1] == 2 && d[2] == 3;
         },
         'A',
         {1, 2, 3},
         {1, 2, 3},
         {3, 0, 0, 0, 1, 2, 3},
         {0, 0, 0, 3, 1, 2, 3}},
    };
}

// Writes one row on a fresh stream and answers the bytes after `prefix`
// (tags on: a begin mark turns field tags on first).
Bytes WriteRow(const ValueRow& row, bool swap, bool tags, size_t* prefix) {
    // The returned vector is a copy of the whole stream, begin mark included, so the caller's
    // expected bytes have to start with the mark when tags are on.
    StreamHolder<VecStream> s(VecStream::New());
    s->SetSwapBytes(swap);
    if (tags) {
        // Both calls come before the row's write, since a field written ahead of the begin mark
        // would not have the mark, tag, body layout that the caller compares against.
        s->SetUseTags(1);
        s->WriteBeginTagMark(1);
    }
    *prefix = s->bytes.size();
    row.write(s.s);
    return s->bytes;
}

// Runs each row four times and checks both directions against the table. Writing and reading are
// judged separately, so a mistake made symmetrically in both would still fail on the byte
// comparison.
TEST_F(AStreamTest, EveryValueLayoutMatchesTableAndReadsBack) {
    for (const ValueRow& row : ValueRows()) {
        for (bool swap : {false, true}) {
            for (bool tags : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + (swap ? " swap" : " noswap") +
                             (tags ? " tags" : " notags"));
                size_t prefix = 0;
                const Bytes all = WriteRow(row, swap, tags, &prefix);
                Bytes expected;
                if (tags) {
                    // Two bytes of begin mark, then the field's tag. For Short 0x1234 without
                    // swapping the full expectation is 01 01 45 34 12, 0x45 being 'E'.
                    expected = {0x01, 0x01, static_cast<uint8_t>(row.tag)};
                    const Bytes& body = !row.taggedPlain.empty()
                                            ? (swap ? row.taggedSwapped : row.taggedPlain)
                                            : (swap ? row.swapped : row.plain);
                    expected.insert(expected.end(), body.begin(), body.end());
                } else {
                    expected = swap ? row.swapped : row.plain;
                }
                EXPECT_EQ(all, expected);

                // The reader is a new stream over the written bytes, so swapping and tag use must
                // be set again to match the writer; these settings are not part of the data.
                StreamHolder<VecStream> r(VecStream::New(all));
                r->SetSwapBytes(swap);
                if (tags) {
                    r->SetUseTags(1);
                    EXPECT_EQ(r->ReadBeginTagMark(), 1);
                }
                EXPECT_TRUE(row.readBack(r.s));
                // The value alone could come out right with bytes left over or overrun, so the
                // position must land exactly at the end.
                EXPECT_EQ(static_cast<size_t>(r->GetPosition()), all.size());
            }
        }
    }
}

// With tags, the writer picks the width by value and the tag tells the reader which was used. The
// first two rows lie one step outside the 32-bit range at either end, so they need 'M' and eight
// bytes; 5 fits and takes 'G' and four.
TEST_F(AStreamTest, WideInt64orLongTakesEightByteFormWithTags) {
    struct Row {
        int64_t v;
        char tag;
    };
    for (const Row& row : {Row{2147483648LL, 'M'}, Row{-2147483649LL, 'M'}, Row{5, 'G'}}) {
        StreamHolder<VecStream> s(VecStream::New());
        s->SetUseTags(1);
        s->WriteBeginTagMark(1);
        s->WriteInt64orLong("v", row.v);
        // Offset 2 is the first byte after the two-byte begin mark. The total is then 3 + 8 = 11
        // bytes for the wide form or 3 + 4 = 7 for the short one.
        ASSERT_EQ(s->bytes[2], static_cast<uint8_t>(row.tag));
        EXPECT_EQ(s->bytes.size(), 3u + (row.tag == 'M' ? 8u : 4u));
        StreamHolder<VecStream> r(VecStream::New(s->bytes));
        r->SetUseTags(1);
        r->ReadBeginTagMark();
        EXPECT_EQ(r->ReadInt64orLong("v"), row.v);
    }
    StreamHolder<VecStream> s(VecStream::New());
    s->SetUseTags(1);
    s->WriteBeginTagMark(1);
    s->WriteUInt64orULong("v", 0x100000000ULL);
    // 0x100000000 is 2 to the power 32, so in little-endian order only the fifth of the eight
    // value bytes is nonzero.
    EXPECT_EQ(s->bytes, (Bytes{1, 1, 'N', 0, 0, 0, 0, 1, 0, 0, 0}));
    StreamHolder<VecStream> r(VecStream::New(s->bytes));
    r->SetUseTags(1);
    r->ReadBeginTagMark();
    EXPECT_EQ(r->ReadUInt64orULong("v"), 0x100000000ULL);
}

// Swapping has to happen before widening to 64 bits. 00 00 00 C8 swaps to 0xC8, which is 200, and
// FF FF FF FE becomes -2 when signed but 4294967294 through the unsigned reader.
TEST_F(AStreamTest, SwappedShortFormReadsSignExtended) {
    StreamHolder<VecStream> a(VecStream::New({0, 0, 0, 0xC8}));
    a->SetSwapBytes(1);
    EXPECT_EQ(a->ReadInt64orLong("v"), 200);
    StreamHolder<VecStream> b(VecStream::New({0xFF, 0xFF, 0xFF, 0xFE}));
    b->SetSwapBytes(1);
    EXPECT_EQ(b->ReadInt64orLong("v"), -2);
    StreamHolder<VecStream> c(VecStream::New({0xFF, 0xFF, 0xFF, 0xFE}));
    c->SetSwapBytes(1);
    EXPECT_EQ(c->ReadUInt64orULong("v"), 0xFFFFFFFEULL);  // zero-extended
}

// Without a tag nothing in the data says whether four or eight bytes follow, so the writer holds
// to the four-byte form and raises an error for a value that does not fit, giving the allowed
// limits as parameters.
TEST_F(AStreamTest, Int64orLongRefusesWideValuesWithoutFieldTags) {
    StreamHolder<VecStream> s(VecStream::New());
    XError e = CaughtError([&] { s->WriteInt64orLong("v", 2147483648LL); });
    ASSERT_STREQ(e.GetCode(), "CORE_INTEGER_OUT_OF_RANGE");
    EXPECT_EQ(ParmLong(e, "minVal"), INT32_MIN);
    EXPECT_EQ(ParmLong(e, "maxVal"), INT32_MAX);
    EXPECT_EQ(ovtest::RaisedCode([&] { s->WriteUInt64orULong("v", 0x100000000ULL); }),
              "CORE_INTEGER_OUT_OF_RANGE");
    // Both refusals must come before any byte is written. The size check below relies on this too,
    // as it expects only the four bytes of the value that fits.
    EXPECT_TRUE(s->bytes.empty());
    s->WriteInt64orLong("v", -2147483648LL);  // the edge still fits
    EXPECT_EQ(s->bytes.size(), 4u);
}

TEST_F(AStreamTest, IllegalTagOfInt64orLong) {
    // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
    // two distinct types, and without the conversion the braced list would have no common element
    // type to deduce.
    for (auto read :
         {+[](AStream* s) { s->ReadInt64orLong("v"); }, +[](AStream* s) { s->ReadUInt64orULong("v"); }}) {
        StreamHolder<VecStream> r(VecStream::New({1, 1, 'I', 0, 0, 0, 0}));  // 'I': neither form
        r->SetUseTags(1);
        r->ReadBeginTagMark();
        XError e = CaughtError([&] { read(r.s); });
        ASSERT_STREQ(e.GetCode(), "STRM_UNEXPECTED_TAG");
        EXPECT_EQ(ParmLong(e, "GotIllegalTag"), 'I');
    }
}

// The base AStream stores nothing but still advances its position, so it can measure how much a
// sequence of writes would take: 4 bytes for the long, then 2 for the string length and 3 for its
// text, 9 in all. Its length answers the largest 32-bit signed value.
TEST_F(AStreamTest, NullStreamCountsAndAnswersMaxLength) {
    AStream* s = AStream::New();
    s->WriteLong("n", 1);
    s->WriteString("t", "abc");
    EXPECT_EQ(s->GetPosition(), 9);
    EXPECT_EQ(s->GetLength(), 2147483647);
    EXPECT_TRUE(s->IsRandom());
    EXPECT_STREQ(s->ClassName(), "AStream");
    EXPECT_TRUE(s->IsInstanceOf("AStream"));
    EXPECT_TRUE(s->IsInstanceOf("AObject"));
    EXPECT_FALSE(s->IsInstanceOf("AMemStream"));
    s->Close();
}

// A global because the dispose routine is a lambda without captures. The test resets it before
// use, so a repeated run starts from zero.
int gDisposed = 0;
TEST_F(AStreamTest, CloseDisposes) {
    gDisposed = 0;
    AObject::InstallLogRoutines(nullptr, [](AObject*) { ++gDisposed; });
    AStream::New()->Close();
    // The routines are installed on the class and not on one stream, so they are removed before
    // the check; otherwise objects disposed of in later tests would still reach the counter.
    AObject::InstallLogRoutines(nullptr, nullptr);
    EXPECT_EQ(gDisposed, 1);
}

// The setters answer the previous setting, reduced to 0 or 1: SetUseTags(5) gives 0, and the next
// call gives 1, not 5. Inline access is allowed only while swapping, tracing and field tags are
// all off, so each is switched on and off in turn to show that it blocks inline access on its own.
TEST_F(AStreamTest, InitialFlagsAndSetters) {
    StreamHolder<VecStream> s(VecStream::New());
    EXPECT_EQ(s->GetInlineAllowed(), 1);
    EXPECT_EQ(s->SetUseTags(5), 0);
    EXPECT_EQ(s->SetUseTags(0), 1);
    EXPECT_EQ(s->SetHasMinorVersion(0), 1);  // on by default
    EXPECT_EQ(s->SetHasMinorVersion(9), 0);
    EXPECT_EQ(s->SetHasMinorVersion(1), 1);
    s->SetSwapBytes(1);
    EXPECT_EQ(s->GetInlineAllowed(), 0);
    s->SetSwapBytes(0);
    EXPECT_EQ(s->GetInlineAllowed(), 1);
    s->SetTraceFunc(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(s->GetInlineAllowed(), 0);
    s->SetTraceFunc(nullptr);
    EXPECT_EQ(s->GetInlineAllowed(), 1);
    s->SetUseTags(1);
    s->WriteBeginTagMark(1);  // field tags on
    EXPECT_EQ(s->GetInlineAllowed(), 0);
    // Ending the object leaves the scope opened by the begin mark, which switches field tags off
    // and allows inline access again, although SetUseTags is still 1.
    s->WriteEndObject();
    EXPECT_EQ(s->GetInlineAllowed(), 1);
    // IndentTrace adds to the current indent and answers the new total, so 3 followed by -1 gives
    // 2.
    EXPECT_EQ(s->IndentTrace(3), 3);
    EXPECT_EQ(s->IndentTrace(-1), 2);
    EXPECT_FALSE(s->IsSpecialType(1));
}

TEST_F(AStreamTest, StringEdges) {
    // Terminator needs room: a buffer the size of the text is too small.
    StreamHolder<VecStream> s(VecStream::New({3, 0, 'a', 'b', 'c'}));
    char b[4] = {'x', 'x', 'x', 'x'};
    XError e = CaughtError([&] { s->ReadString("t", b, 3); });
    ASSERT_STREQ(e.GetCode(), "STRM_BUF_SMALL");
    EXPECT_EQ(ParmLong(e, "buflen"), 3);
    EXPECT_EQ(b[0], 'x');
    StreamHolder<VecStream> n(VecStream::New({0xFF, 0xFF}));
    // Even a null string needs room for one terminator, so a zero-length buffer is refused.
    EXPECT_EQ(ovtest::RaisedCode([&] { n->ReadString("t", b, 0); }), "STRM_BUF_SMALL");

    // Stored lengths 0x8000..0xFFFE are refused before any byte of the buffer is touched.
    for (uint16_t len : {uint16_t{0x8000}, uint16_t{0xFFFE}, uint16_t{0x9000}}) {
        Bytes data = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
        // More data follows than the largest length tried, so the failure can only come from the
        // length check and not from the medium running out.
        data.resize(2 + 0x10000, 'z');
        StreamHolder<VecStream> r(VecStream::New(data));
        char small[4] = {'q', 'q', 'q', 'q'};
        XError bad = CaughtError([&] { r->ReadString("t", small, 4); });
        ASSERT_STREQ(bad.GetCode(), "STRM_BAD_LENGTH");
        EXPECT_EQ(ParmLong(bad, "length"), len);
        EXPECT_EQ(small[0], 'q');
        // Rewinds so the handle reader meets the same stored length that the buffer reader has
        // just refused.
        r->SetPosition(0);
        EXPECT_EQ(ovtest::RaisedCode([&] { r->ReadStringHandle("t"); }), "STRM_BAD_LENGTH");
    }

    // The writer carries up to 32767 characters and refuses more.
    std::string longest(32767, 'a');
    StreamHolder<VecStream> w(VecStream::New());
    w->WriteString("t", longest.c_str());
    EXPECT_EQ(w->bytes[0], 0xFF);
    EXPECT_EQ(w->bytes[1], 0x7F);
    std::string tooLong(32768, 'a');
    const size_t before = w->bytes.size();
    XError over = CaughtError([&] { w->WriteString("t", tooLong.c_str()); });
    ASSERT_STREQ(over.GetCode(), "STRM_BAD_LENGTH");
    EXPECT_EQ(ParmLong(over, "length"), 32768);
    // The length is checked before anything goes out, so a refused string leaves no partial field
    // behind.
    EXPECT_EQ(w->bytes.size(), before);
    w->SetPosition(0);
    // One more than the text length, leaving exactly enough room for the terminator.
    std::vector<char> buf(32768);
    EXPECT_EQ(w->ReadString("t", buf.data(), 32768), buf.data());
    EXPECT_EQ(std::string(buf.data()), longest);
}

// A string handle shares the layout of a plain string: length, text without terminator, and 0xFFFF
// for a null handle. The terminator is put back on reading, so the handle has 4 bytes for 3
// characters.
TEST_F(AStreamTest, StringHandlesRoundTrip) {
    StreamHolder<VecStream> s(VecStream::New());
    Handle h = OvNewHandleOrun(4);
    std::memcpy(*h, "xyz", 4);
    s->WriteStringHandle("h", h);
    s->WriteStringHandle("h", nullptr);
    // The caller still owns the handle after writing it, and can dispose of it before the bytes
    // are examined. A handle that comes from ReadStringHandle is likewise the caller's to dispose
    // of.
    OvDisposeHandle(h);
    EXPECT_EQ(s->bytes, (Bytes{3, 0, 'x', 'y', 'z', 0xFF, 0xFF}));
    s->SetPosition(0);
    Handle back = s->ReadStringHandle("h");
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(*back, "xyz");
    EXPECT_EQ(OvGetHandleSize(back), 4);
    OvDisposeHandle(back);
    EXPECT_EQ(s->ReadStringHandle("h"), nullptr);
    // A short medium: the core's error passes through and nothing leaks.
    StreamHolder<VecStream> cut(VecStream::New({5, 0, 'a'}));
    EXPECT_EQ(ovtest::RaisedCode([&] { cut->ReadStringHandle("h"); }), "STRM_EOF");
}

TEST_F(AStreamTest, TaggedBytesCountMismatchReadsNoData) {
    // Begin mark, tag 'A', a count of 12, then twelve data bytes. The caller asks for 10, and a
    // stored count must match the request exactly, even when enough data is there.
    StreamHolder<VecStream> s(VecStream::New({1, 1, 'A', 12, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    s->SetUseTags(1);
    s->ReadBeginTagMark();
    uint8_t buf[10] = {};
    XError e = CaughtError([&] { s->ReadBytes("b", buf, 10); });
    ASSERT_STREQ(e.GetCode(), "STRM_INCORRECT_LENGTH");
    EXPECT_EQ(ParmLong(e, "BytesWanted"), 10);
    EXPECT_EQ(ParmLong(e, "Got"), 12);
    // Mark 2, tag 1 and count 4 have been consumed, and the position stops at the first data byte.
    EXPECT_EQ(s->GetPosition(), 7);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(AStreamTest, WrongFieldTagNamesBoth) {
    StreamHolder<VecStream> s(VecStream::New({1, 1, 'G', 0, 0, 0, 0}));
    s->SetUseTags(1);
    s->ReadBeginTagMark();
    XError e = CaughtError([&] { s->ReadShort("s"); });
    ASSERT_STREQ(e.GetCode(), "STRM_UNEXPECTED_TAG");
    EXPECT_EQ(ParmLong(e, "GotTag"), 'G');
    EXPECT_EQ(ParmLong(e, "WantedTag"), 'E');
    EXPECT_EQ(s->GetPosition(), 3);  // the tag stays consumed
}

// ---- trace -------------------------------------------------------------------

struct TraceRow {
    const char* name;
    std::function<void(AStream*)> op;
    // The expected output in full, written with '.' as decimal mark; the test adapts it to the
    // locale.
    const char* text;
};

// Each row runs one operation on a fresh traced stream and compares the text exactly. A line is
// the indent, one space, the type name padded to 17, the label padded to 16, then a colon and the
// value. A null label prints as blanks, so the columns stay aligned.
TEST_F(AStreamTest, TraceLinesKnownAnswers) {
    const std::vector<TraceRow> rows = {
        {"long", [](AStream* s) { s->WriteLong("count", 5); }, " long             count           : 5\n"},
        {"null label", [](AStream* s) { s->WriteLong(nullptr, -7); },
         " long                             : -7\n"},
        {"bool", [](AStream* s) { s->WriteBoolean("f", 3); }, " Boolean          f               : True\n"},
        {"char", [](AStream* s) { s->WriteChar("c", -1); }, " char             c               : -1\n"},
        {"uchar", [](AStream* s) { s->WriteUChar("c", 0xA); }, " uchar            c               : 0x0A\n"},
        {"short", [](AStream* s) { s->WriteShort("s", -300); }, " short            s               : -300\n"},
        {"ushort", [](AStream* s) { s->WriteUShort("s", 0xAB); },
         " ushort           s               : 0x00AB\n"},
        {"ulong", [](AStream* s) { s->WriteULong("u", 0xDEADBEEF); },
         " ulong            u               : 0xDEADBEEF\n"},
        {"char4", [](AStream* s) { s->WriteChar4("k", 0x4F424A44u); },
         " ulong            k               : 'OBJD'\n"},
        {"float", [](AStream* s) { s->WriteFloat("f", 1.5f); },
         " float            f               : 1.500000\n"},
        {"double", [](AStream* s) { s->WriteDouble("d", -2.25); },
         " double           d               : -2.250000\n"},
        {"int64", [](AStream* s) { s->WriteInt64("i", -2); },
         " int64            i               : 0xFFFFFFFF 0xFFFFFFFE\n"},
        {"uint64", [](AStream* s) { s->WriteUInt64("i", 0x0000000100000002ULL); },
         " uint64           i               : 0x00000001 0x00000002\n"},
        {"string", [](AStream* s) { s->WriteString("t", "hi"); },
         " string           t               : \"hi\"\n"},
        {"null string", [](AStream* s) { s->WriteString("t", nullptr); },
         " string           t               : NULL\n"},
        {"rational", [](AStream* s) { s->WriteRational("r", Rational(1, 4)); },
         " Rational         r               : 0.250000\n"},
        {"position",
         [](AStream* s) {
             s->IndentTrace(2);
             s->SetPosition(0);
         },
         "  SetPosition(0)\n"},
        {"indent",
         [](AStream* s) {
             // The column layout has its own leading space, so an indent of 4 gives five blanks
             // before the type name. The SetPosition line has no such space and shows the bare
             // indent.
             s->IndentTrace(4);
             s->WriteChar("c", 1);
         },
         "     char             c               : 1\n"},
        {"bytes",
         [](AStream* s) {
             const uint8_t d[3] = {0xAB, 0x01, 0xF0};
             s->WriteBytes("b", d, 3);
         },
         " bytes            b               : AB01 F0\n"},
        {"empty dump", [](AStream* s) { s->Write(nullptr, 0); }, " bytes                            : \n"},
    };
    for (const TraceRow& row : rows) {
        SCOPED_TRACE(row.name);
        StreamHolder<VecStream> s(VecStream::New());
        s->SetTraceFunc(ovtest::RecordingPrintfRtn);
        // The recorder's text is shared between streams, so what the previous row printed has to
        // go first.
        ovtest::RecordedPrintfText().clear();
        row.op(s.s);
        // The trace is for people, printed by the host's printf routine: a
        // real carries the decimal mark of the host's locale.
        std::string text = row.text;
        // Only the float, double and rational rows contain a dot, and each has just one, so
        // replacing the first is enough.
        if (const size_t dot = text.find('.'); dot != std::string::npos)
            text.replace(dot, 1, std::localeconv()->decimal_point);
        EXPECT_EQ(ovtest::RecordedPrintfText(), text);
    }
}

// A dump row holds 16 bytes in pairs, so the last two of 18 wrap. The 36 blanks are the width of
// the line's head, 1 + 17 + 16 + 2, which puts 1011 right under 0001.
TEST_F(AStreamTest, DumpOfEighteenBytesWrapsUnderFirstByte) {
    StreamHolder<VecStream> s(VecStream::New());
    s->SetTraceFunc(ovtest::RecordingPrintfRtn);
    ovtest::RecordedPrintfText().clear();
    uint8_t d[18];
    for (int i = 0; i < 18; ++i) d[i] = static_cast<uint8_t>(i);
    s->Write(d, 18);
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              ovtest::Cat({" bytes                            : 0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n",
                           std::string(36, ' '), "1011\n"}));
    EXPECT_EQ(s->bytes.size(), 18u);
}

// Events of the trace routine and the core routines, in order.
std::string gEvents;
__attribute__((format(printf, 1, 2))) int EventTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Bounds one event's text; vsnprintf cuts anything longer than 255 characters and still
    // terminates it.
    char line[256];
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gEvents += std::string("T[") + line + "]";
    return 0;
}

// A VecStream whose core routines also log to gEvents, so that trace output and actual transfers
// land in one sequence. New installs the two static functions; the typed reads and writes reach
// them through the inherited stream code.
class EventStream : public VecStream {
public:
    static EventStream* New(Bytes initial = {}) {
        EventStream* s = new EventStream;
        // Initialisation runs with Dispose given as the cleanup. The core routines are set only
        // afterwards, so they apply to a stream that has been initialised.
        OvCatchGuard([&] { s->IStream(); }, [&] { s->Dispose(); });
        s->bytes = std::move(initial);
        s->SetCoreReadFunc(Get);
        s->SetCoreWriteFunc(Put);
        return s;
    }

private:
    static void Put(AStream* stream, void* buffer, int32_t count) {
        gEvents += 'W';
        gEvents += std::to_string(count);
        // The cast holds because New, the one place that installs this function, always creates an
        // EventStream.
        auto* self = static_cast<EventStream*>(stream);
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        // Bytes are appended at the end whatever the position is, so this suits streams written in
        // sequence and not overwriting after a seek.
        self->bytes.insert(self->bytes.end(), b, b + count);
        self->position += count;
    }
    static void Get(AStream* stream, void* buffer, int32_t count) {
        gEvents += 'R';
        gEvents += std::to_string(count);
        auto* self = static_cast<EventStream*>(stream);
        std::memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(count));
        self->position += count;
    }
};

// A write traces first and then transfers, while a read must fetch the value before it can trace
// it. With tags on, each field makes two transfers, one byte for the tag and four for the long,
// and each has its own trace line; 71 is the code of 'G'.
TEST_F(AStreamTest, WriteTracesBeforeCoreAndReadAfter) {
    StreamHolder<EventStream> s(EventStream::New());
    s->SetUseTags(1);
    s->WriteBeginTagMark(1);
    s->SetTraceFunc(EventTrace);
    gEvents.clear();
    s->WriteLong("v", 7);
    EXPECT_EQ(gEvents,
              "T[                  TagMark         : 71\n]W1T[ long             v               : 7\n]W4");
    gEvents.clear();
    s->Write(s->bytes.data(), 1);
    EXPECT_EQ(gEvents, "T[ bytes                            : ]T[01]T[\n]W1");
    // Steps over the begin mark to the tag of the long written above. The log is cleared after the
    // seek, because SetPosition prints a trace line too.
    s->SetPosition(2);
    gEvents.clear();
    EXPECT_EQ(s->ReadLong("v"), 7);
    EXPECT_EQ(gEvents,
              "R1T[                  TagMark         : 71\n]R4T[ long             v               : 7\n]");
    gEvents.clear();
    uint8_t one = 0;
    s->Read(&one, 1);
    // Only the order matters here, the one-byte transfer ahead of the first trace output, so the
    // dump text is not compared.
    EXPECT_EQ(gEvents.substr(0, 3), "R1T");
}

// Without installed callbacks, writing and reading an object pointer each report one fatal
// message, which makes two. Execution goes on after each report, so the null answer and the
// untouched medium can be checked.
TEST_F(AStreamTest, DefaultCallbacks) {
    StreamHolder<VecStream> s(VecStream::New());
    {
        ovtest::RecordingFatal fatal(false);
        s->WriteObjPtr("p", nullptr);
        EXPECT_EQ(s->ReadObjPtr("p"), nullptr);
        ASSERT_EQ(fatal.Count(), 2u);
        EXPECT_EQ(fatal.LastMessage(), "Ptr callback not installed");
    }
    EXPECT_TRUE(s->bytes.empty());
    s->WriteClassMark(0x41424344, 3);  // the default class writer writes nothing
    EXPECT_TRUE(s->bytes.empty());
    // The default writer stored nothing, so the version 3 passed above cannot come back and the
    // default reader answers 0.
    EXPECT_EQ(s->ReadClassMark(0x41424344), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
