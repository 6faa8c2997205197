/*
 * Tests the table that maps type words to small ids and, for each id, to a size and to routines
 * that print, scan, push and pull a value. A test looks up a word with MBScanTypeName, then
 * fetches a routine by the id found. Push and pull move values through a raw argument block, and
 * error parameter lists use the same rows to read their arguments. The table is process-wide and
 * grows with each install, so ids depend on what was installed before.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/internal/NumberText.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class MBTable : public ::testing::Test {
protected:
    // MBInit appends its rows on every call. Tests that expect exact counts, such as 16 for the
    // next free id, therefore need a process in which it has run just once.
    void SetUp() override { MBInit(); }
    static MBTypeID Id(const char* word) {
        MBTypeID tid;
        MBScanTypeName(word, &tid);
        return tid;
    }
    // Prints through the row's own routine; a null format selects the type's default one.
    static std::string Print(const char* word, const void* value, const char* format = nullptr) {
        char buf[128];
        MBGetPrintProc(Id(word))(buf, sizeof buf, format, value);
        return buf;
    }
};

TEST_F(MBTable, BuiltInIdsFollowInstallOrder) {
    const char* words[] = {"str",     "ptr",  "int",   "u_int", "long",   "u_long", "float",  "double",
                           "Boolean", "Byte", "Char4", "char",  "u_char", "short",  "u_short"};
    for (int i = 0; i < 15; ++i) {
        MBTypeID tid;
        const char* rest = MBScanTypeName(words[i], &tid);
        EXPECT_TRUE(MBIsType(tid, words[i])) << words[i];
        EXPECT_STREQ(rest, "");
    }
    // Pinning both ends fixes the numbering: ids start at 1, because 0 is TIDunknown, and the 15
    // built-in words end at 15.
    EXPECT_EQ(Id("str"), 1);
    EXPECT_EQ(Id("u_short"), 15);
    EXPECT_EQ(MBNextInstall(), 16);
}

// The first row whose name begins the text wins, with no check for a word end: "string" matches
// "str" and leaves "ing". Without a match the id is 0 and the whole text is left.
TEST_F(MBTable, ScanTypeNameTakesFirstPrefixFromIdOneUp) {
    struct Case {
        const char* text;
        MBTypeID tid;
        const char* rest;
    } cases[] = {
        {"long val", 5, " val"},   {"u_int x", 4, " x"}, {"string", 1, "ing"},
        {"nothing", 0, "nothing"}, {"Booleans", 9, "s"},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that the id is written even when nothing matches.
        MBTypeID tid = 99;
        EXPECT_STREQ(MBScanTypeName(c.text, &tid), c.rest) << c.text;
        EXPECT_EQ(tid, c.tid) << c.text;
    }
}

TEST_F(MBTable, SizeOfFollowsTheTable) {
    // A text's size is measured from the value and counts the terminator: 3 + 1 = 4.
    EXPECT_EQ(MBSizeOf("abc", Id("str")), 4);
    double d = 1;
    EXPECT_EQ(MBSizeOf(&d, Id("double")), 8);
    int32_t c = 'x';
    // A char is sized as the int it is promoted to when passed as an argument, whereas Boolean
    // keeps its single byte.
    EXPECT_EQ(MBSizeOf(&c, Id("char")), 4);
    EXPECT_EQ(MBSizeOf(&c, Id("Boolean")), 1);
    EXPECT_EQ(MBSizeOf(&c, Id("ptr")), int32_t(sizeof(void*)));  // addresses are pointer-sized
}

TEST_F(MBTable, PrintsEachTypeWithItsDefaultFormat) {
    unsigned char f = 0, t = 1;
    signed char b = -3;
    // Char4 packs its first character into the highest byte, so the value prints in reading order
    // whatever the machine's byte order.
    int32_t i = -7, zero = 0, four = ('O' << 24) | ('B' << 16) | ('J' << 8) | 'D';
    int32_t shortish = 0x1FFFF;  // only the low 16 bits count
    float fl = 1.5f;
    double db = 2.25;
    uintptr_t p = 0x1234;
    EXPECT_EQ(Print("Boolean", &f), "FALSE");
    EXPECT_EQ(Print("Boolean", &t), "TRUE");
    EXPECT_EQ(Print("Byte", &b), "-3");
    EXPECT_EQ(Print("int", &i), "-7");
    EXPECT_EQ(Print("long", &i), "-7");
    EXPECT_EQ(Print("u_long", &zero), "0");  // "%#lx" prints 0 without 0x
    EXPECT_EQ(Print("Char4", &four), "OBJD");
    // The low 16 bits of 0x1FFFF are 0xFFFF, which is -1 when signed and 0xffff when unsigned.
    EXPECT_EQ(Print("short", &shortish), "-1");
    EXPECT_EQ(Print("u_short", &shortish), "0xffff");
    EXPECT_EQ(Print("float", &fl), "1.5");
    EXPECT_EQ(Print("double", &db), "2.25");
    EXPECT_EQ(Print("ptr", &p), "0x1234");
    EXPECT_EQ(Print("str", "hi"), "hi");
    EXPECT_EQ(Print("long", &i, "%06ld"), "-00007");
}

TEST_F(MBTable, PrintIsBoundedAndReportsTheFullLength) {
    char buf[4];
    const int n = MBGetPrintProc(Id("str"))(buf, sizeof buf, nullptr, "abcdefgh");
    // The return value is the untruncated length, 8, so a caller can detect a cut; the 4-byte
    // buffer holds three characters and the terminator.
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(MBTable, ScanReadsTextAndRaisesOnMismatch) {
    EXPECT_EQ(*static_cast<int32_t*>(MBGetScanProc(Id("int"))("42")), 42);
    EXPECT_EQ(*static_cast<double*>(MBGetScanProc(Id("double"))("1.5")), 1.5);
    EXPECT_EQ(*static_cast<float*>(MBGetScanProc(Id("float"))("1.5")), 1.5f);
    EXPECT_EQ(*static_cast<unsigned char*>(MBGetScanProc(Id("Boolean"))("true")), 1);
    // A word other than "true" can read as 0 without raising, unlike a bad number.
    EXPECT_EQ(*static_cast<unsigned char*>(MBGetScanProc(Id("Boolean"))("yes")), 0);
    // Leading blanks are skipped and missing characters become zero bytes. Once the first
    // character is taken, blanks count, so " a b " gives 'a', ' ', 'b', ' '.
    EXPECT_EQ(*static_cast<uint32_t*>(MBGetScanProc(Id("Char4"))("  OB")), uint32_t('O' << 24 | 'B' << 16));
    EXPECT_EQ(*static_cast<uint32_t*>(MBGetScanProc(Id("Char4"))(" a b ")),
              uint32_t('a' << 24 | ' ' << 16 | 'b' << 8 | ' '));
    try {
        MBGetScanProc(Id("int"))("abc");
        FAIL() << "no raise";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "MB_SCAN_MISMATCM");
    }
    // An empty text converts nothing but is no mismatch.
    EXPECT_NO_THROW(MBGetScanProc(Id("int"))(""));
}

// Real numbers read and print with "." whatever locale the host set: under
// a comma-decimal locale the C library's scan read 1.5 as 1.
TEST_F(MBTable, RealsScanAndPrintTheSameUnderACommaDecimalLocale) {
    ovtest::ScopedLocale locale;
    if (!locale.Set(ovtest::kGermanLocale)) GTEST_SKIP() << "no German locale (tools/install-deps.sh)";
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"1.5", 1.5}, {" -2.25e1", -22.5}, {"3", 3.0}, {"0x1.8p1", 3.0}};
    // The cases cover a leading blank, an exponent and hexadecimal: 0x1.8p1 is 1.5 times 2, or 3.
    for (const Case& c : cases) {
        EXPECT_EQ(*static_cast<double*>(MBGetScanProc(Id("double"))(c.text)), c.value) << c.text;
        EXPECT_EQ(*static_cast<float*>(MBGetScanProc(Id("float"))(c.text)), float(c.value)) << c.text;
    }
    const double d = 2.5;
    const float f = 0.125f;
    EXPECT_EQ(Print("double", &d), "2.5");
    EXPECT_EQ(Print("double", &d, "%.3f"), "2.500");
    EXPECT_EQ(Print("float", &f), "0.125");
    // A comma is refused even though it is this locale's decimal sign.
    EXPECT_EQ(ovtest::RaisedCode([&] { MBGetScanProc(Id("double"))(",5"); }), "MB_SCAN_MISMATCM");
}

TEST_F(MBTable, PushWritesWidenedSlotsAndPullReadsThemBack) {
    char block[64] = {};
    char* at = block;
    signed char b = -2;
    // The set upper half must be dropped on the way: only 0x8001 comes back, and without sign
    // extension.
    int32_t us = 0xFFFF8001;
    double d = 3.5;
    const char* s = "text";
    at += MBGetPushProc(Id("Byte"))(at, &b);
    at += MBGetPushProc(Id("u_short"))(at, &us);
    at += MBGetPushProc(Id("double"))(at, &d);
    // For str the value argument is the text pointer itself, not the address of a pointer.
    at += MBGetPushProc(Id("str"))(at, s);
    // Byte and u_short each widen to a 4-byte slot, double takes 8 and str one pointer: 24 bytes
    // where pointers have 8.
    EXPECT_EQ(at - block, 4 + 4 + 8 + int(sizeof(void*)));
    char* cursor = block;
    EXPECT_EQ(*static_cast<signed char*>(MBGetPullProc(Id("Byte"))(&cursor)), -2);
    EXPECT_EQ(*static_cast<int32_t*>(MBGetPullProc(Id("u_short"))(&cursor)), 0x8001);
    EXPECT_EQ(*static_cast<double*>(MBGetPullProc(Id("double"))(&cursor)), 3.5);
    // The same pointer comes back, so the block carries the address and not a copy of the
    // characters.
    EXPECT_EQ(MBGetPullProc(Id("str"))(&cursor), s);
    EXPECT_EQ(cursor, at);
}

// A host type installed with only the block routines: its values still
// travel through error parameter lists, read by the row's size (a text
// pointer, an 8-byte double, else one promoted int), and the list goes on.
namespace host {
// Pulled values live here after the routine returns, so each pull on a thread overwrites the last
// one of that kind.
thread_local int32_t cell;
thread_local double dcell;
// A pull routine reads its slot, moves the cursor past exactly that slot and returns the address
// of the value. A wrong step would misread the arguments that follow.
void* PullCode(char** c) {
    std::memcpy(&cell, *c, 4);
    *c += 4;
    cell *= 10;  // the host's own routine is the one that runs
    return &cell;
}
void* PullRatio(char** c) {
    std::memcpy(&dcell, *c, 8);
    *c += 8;
    return &dcell;
}
// Returns the text pointer itself, which is what PrintName expects as its value.
void* PullName(char** c) {
    char* s;
    std::memcpy(&s, *c, sizeof s);
    *c += sizeof s;
    return s;
}
int PrintCode(char* d, int32_t n, const char*, const void* v) {
    return std::snprintf(d, size_t(n), "#%d", *static_cast<const int32_t*>(v));
}
int PrintRatio(char* d, int32_t n, const char*, const void* v) {
    return ovcore::detail::CFormat(d, size_t(n), "%.2f", *static_cast<const double*>(v));
}
int PrintName(char* d, int32_t n, const char*, const void* v) {
    return std::snprintf(d, size_t(n), "'%s'", static_cast<const char*>(v));
}
void* Scan(const char* t) { return const_cast<char*>(t); }
int16_t Push(char*, const void*) { return 0; }
}  // namespace host

TEST_F(MBTable, HostTypesWithBlockRoutinesOnlyTravelThroughErrors) {
    // The sizes decide how an argument is read from the list: 4 as an int, 8 as a double, 0 as a
    // text pointer.
    MBInstallType("hcode", 4, host::PullCode, host::PrintCode, host::Scan, host::Push);
    MBInstallType("hratio", 8, host::PullRatio, host::PrintRatio, host::Scan, host::Push);
    MBInstallType("hname", 0, host::PullName, host::PrintName, host::Scan, host::Push);
    MBInstallSynonym("xcode", "hcode");
    // Each parameter is a "type name" text followed by its value, and 0 ends the list. Built-in
    // longs between the host types show that the reading position stays right. PullCode multiplies
    // by 10, so 7 prints as #70, and 3 under the synonym as #30.
    XError e("CODE", "hcode c", 7, "long after", -1, "hratio r", 0.25, "hname n", "abc", "xcode c2", 3,
             "long last", 9, 0);
    char buf[256];
    e.ExpandString(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "Exception: CODE, c:#70, after:-1, r:0.25, n:'abc', c2:#30, last:9");
}

TEST_F(MBTable, ARowWithoutANameOrAPrintRoutineIsMetSafely) {
    MBInstallType(nullptr, 4, host::PullCode, host::PrintCode, host::Scan, host::Push);
    const MBTypeID unnamed = MBNextInstall() - 1;
    MBInstallType("hsilent", 4, host::PullCode, nullptr, host::Scan, host::Push);
    EXPECT_EQ(Id("nosuchtype"), TIDunknown);  // the scan passes the unnamed row
    EXPECT_EQ(Id("hsilent"), unnamed + 1);
    EXPECT_FALSE(MBIsType(unnamed, "x"));
    XError e("CODE", "hsilent v", 7, "long after", 2, 0);
    char buf[256];
    e.ExpandString(buf, sizeof buf, nullptr);
    // Without a print routine the value stays empty, but its argument is still consumed, so
    // "after" reads 2.
    EXPECT_STREQ(buf, "Exception: CODE, v:, after:2");
}

TEST_F(MBTable, TableHoldsThirtyOneTypes) {
    // Repeated names are not merged: each install takes a row, so 15 of them use ids 16 to 30.
    for (int i = 0; i < 15; ++i) MBInstallSynonym("enum", "Byte");
    EXPECT_EQ(MBNextInstall(), 31);
    MBInstallSynonym("last", "Byte");
    EXPECT_EQ(MBNextInstall(), 32);
    try {
        MBInstallSynonym("over", "Byte");
        FAIL() << "no raise";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "MB_TYPE_TABLE_FULL");
    }
    // The refused install must leave the count as it was.
    EXPECT_EQ(MBNextInstall(), 32);
    // A second MBInit appends rows; lookups still find the first ones.
}

TEST_F(MBTable, GettersAssertOnUnknownIds) {
    // The recording routine clears each failed assertion, so the getters go on to return null or
    // 0.
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(MBGetPrintProc(0), nullptr);
    // With 15 types installed, 16 is the first id past the end; 0 above tests the lower bound.
    EXPECT_EQ(MBSizeOf("x", 16), 0);
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: tid > TIDunknown && tid < NextInstall");
}

}  // namespace OVTEST_FILE
}  // namespace
