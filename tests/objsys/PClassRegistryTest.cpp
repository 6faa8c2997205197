/*
 * Exercises the registry that maps four-character class ids to names and factories: registration,
 * aliases, lookups both ways, creation by id and the dump. Two small classes supply the objects,
 * one ordinary and one acting as the placeholder that the registry makes for ids it cannot create.
 * The fixture installs the placeholder routines before each test, and a callback records the
 * unknown ids reported. Ids are reused and counts are compared with absolute numbers, so each test
 * needs a registry with no entries or substitutions from an earlier one.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

// A registered test class; counts constructions and destructions.
int gAlive = 0;
// The three versions differ (3, 1 and 12), so a dump that swapped two columns would not match the
// expected line.
class TWidget : public APortable {
public:
    TWidget() { ++gAlive; }
    ~TWidget() noexcept(false) override { --gAlive; }
    static APortable* RegNew() { return new TWidget; }
    uint32_t GetClassID() const override { return 0x57494447; }  // 'WIDG'
    unsigned char GetVersionWritten() const override { return 3; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 12; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
};

// Stands in for the placeholder class: it answers "AUnknown" and 'UNKN'.
class TPlaceholder : public APortable {
public:
    // Keeps the id that was asked for, since GetClassID answers 'UNKN' for each placeholder and
    // the original would otherwise be lost.
    static APortable* Make(int32_t id, int32_t bag) {
        auto* p = new TPlaceholder;
        p->orig = id;
        p->bag = bag;
        return p;
    }
    // Leaves orig and bag at 0, so a bag size seen later must have come through setBagSize.
    static APortable* RegNew() { return new TPlaceholder; }
    bool IsInstanceOf(const char* name) const override {
        return std::strcmp(name, "AUnknown") == 0 || APortable::IsInstanceOf(name);
    }
    uint32_t GetClassID() const override { return 0x554E4B4E; }  // 'UNKN'
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    int32_t orig = 0;
    int32_t bag = 0;
};

APortable* FailingFactory() {
    +XError("TEST_FACTORY_FAILED", 0);
    // Not reached, as the line above raises; it only satisfies the return type.
    return nullptr;
}

std::vector<int32_t> gToldIDs;
void RecordUnknown(int32_t id) { gToldIDs.push_back(id); }

class PClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        // The list is global and would otherwise still hold the ids of an earlier test.
        gToldIDs.clear();
        PClassRegistryTest::InstallPlaceholder();
    }
    static void InstallPlaceholder() {
        PClassPlaceholderRtns r;
        r.newPlaceholder = TPlaceholder::Make;
        // The casts here and below hold only for TPlaceholder, the one class in these tests that
        // answers "AUnknown".
        r.setBagSize = [](APortable* o, int32_t n) { static_cast<TPlaceholder*>(o)->bag = n; };
        r.origClassID = [](APortable* o) { return static_cast<TPlaceholder*>(o)->orig; };
        PClassSetPlaceholderRtns(r);
    }
};

using ovtest::Caught;

// A name that is not found gives 0, while an unknown id raises. An alias needs its target
// registered first. With no entries the dump ends after the three counts, without column headings.
TEST_F(PClassRegistryTest, LookupsBeforeAnyRegistration) {
    EXPECT_EQ(FindPCID("x"), 0);
    EXPECT_EQ(RaisedCode([] { FindClassName(OvFourCC("ABCD")); }), "PCREG_UNKNOWN_CLASSID");
    EXPECT_EQ(RaisedCode([] { PClassAddAlias(OvFourCC("ALIA"), OvFourCC("ABCD")); }),
              "PCREG_UNKNOWN_CLASSID");
    ovtest::RecordedPrintfText().clear();
    PClassDump(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              "Table size:             0 bytes\n"
              "Registered classes:     0\n"
              "Unknowns encountered:   0\n");
}

TEST_F(PClassRegistryTest, SecondRegistrationRaisesDuplicate) {
    PClassAdd(OvFourCC("ABCD"), "TWidget", TWidget::RegNew);
    const XError e = Caught([] { PClassAdd(OvFourCC("ABCD"), "Other", TWidget::RegNew); });
    EXPECT_STREQ(e.GetCode(), "PCREG_DUPLICATE_CLASSID");
    char text[16] = {};
    // The error carries the refused id as readable text in its "classStr" parameter.
    ASSERT_TRUE(e.GetParmAsString(text, sizeof text, e.GetTopLevel(), "classStr", "%s"));
    EXPECT_STREQ(text, "ABCD");
    EXPECT_STREQ(FindClassName(OvFourCC("ABCD")), "TWidget");  // unchanged
    // Works on an id nobody registered; the buffer needs room for four characters and the
    // terminating null.
    char buf[8];
    EXPECT_STREQ(PClassIDToString(OvFourCC("WXYZ"), buf), "WXYZ");
}

TEST_F(PClassRegistryTest, AliasesCreateTheSameClass) {
    PClassAdd(OvFourCC("WIDG"), "TWidget", TWidget::RegNew);
    PClassAddAlias(OvFourCC("OLDW"), OvFourCC("WIDG"));
    EXPECT_STREQ(FindClassName(OvFourCC("OLDW")), "TWidget");
    EXPECT_EQ(FindPCID("TWidget"), OvFourCC("WIDG"));  // never the alias id
    EXPECT_EQ(FindPCID("twidget"), 0);
    EXPECT_EQ(RaisedCode([] { PClassAddAlias(OvFourCC("OLDW"), OvFourCC("WIDG")); }),
              "PCREG_DUPLICATE_CLASSID");
    APortable* o = NewByClassID(OvFourCC("OLDW"), 0);
    EXPECT_EQ(o->GetClassID(), static_cast<uint32_t>(OvFourCC("WIDG")));
    // An object made through the old id is written under the class's own id, so aliases serve
    // reading only.
    EXPECT_EQ(GetWriteClassID(o), OvFourCC("WIDG"));
    o->Dispose();
}

TEST_F(PClassRegistryTest, UnregisteredIdsBecomePlaceholders) {
    PClassAdd(OvFourCC("WIDG"), "TWidget", TWidget::RegNew);
    SetHandleUnknownsCB(RecordUnknown);
    APortable* o = NewByClassID(OvFourCC("GONE"), 40);
    ASSERT_TRUE(o->IsInstanceOf("AUnknown"));
    auto* p = static_cast<TPlaceholder*>(o);
    EXPECT_EQ(p->orig, OvFourCC("GONE"));
    EXPECT_EQ(p->bag, 40);
    // For a placeholder the id to write is the original one, not the 'UNKN' of GetClassID, so
    // saving the object again keeps its class.
    EXPECT_EQ(GetWriteClassID(o), OvFourCC("GONE"));
    EXPECT_EQ(gToldIDs, std::vector<int32_t>{OvFourCC("GONE")});
    EXPECT_EQ(PClassSubstituteCount(), 1);
    o->Dispose();
    SetHandleUnknownsCB(nullptr);
    // Without a callback the id is still replaced and counted; only the report is missing, so the
    // list stays at one entry while the count goes to 2.
    NewByClassID(OvFourCC("GON2"), 0)->Dispose();
    EXPECT_EQ(gToldIDs.size(), 1u);
    EXPECT_EQ(PClassSubstituteCount(), 2);
}

TEST_F(PClassRegistryTest, RegisteredPlaceholderClassGetsTheBagSize) {
    PClassAdd(OvFourCC("PLAC"), "TPlaceholder", TPlaceholder::RegNew);
    APortable* o = NewByClassID(OvFourCC("PLAC"), 12);
    EXPECT_EQ(static_cast<TPlaceholder*>(o)->bag, 12);
    o->Dispose();
    // The same factory that worked under 'PLAC' is refused under the placeholder's own id and
    // name.
    PClassAdd(OvFourCC("UNKN"), "AUnknown", TPlaceholder::RegNew);
    EXPECT_EQ(RaisedCode([] { NewByClassID(OvFourCC("UNKN"), 4); }), "PCREG_UNKNOWN_ENCOUNTERED");
}

// A placeholder replaces a class that cannot be created, not one whose factory fails: the
// factory's error comes out unchanged and no substitution is counted.
TEST_F(PClassRegistryTest, OtherFactoryErrorsPropagate) {
    PClassAdd(OvFourCC("FAIL"), "Failing", FailingFactory);
    EXPECT_EQ(RaisedCode([] { NewByClassID(OvFourCC("FAIL"), 0); }), "TEST_FACTORY_FAILED");
    EXPECT_EQ(PClassSubstituteCount(), 0);
}

// The dump makes a sample object to ask a class for its versions, so an entry without a factory
// shows question marks instead.
TEST_F(PClassRegistryTest, DumpListsEveryEntry) {
    PClassAdd(OvFourCC("WIDG"), "TWidget", TWidget::RegNew);
    PClassAdd(OvFourCC("NOFA"), "NoFactory", nullptr);
    // Gives the dump one unknown to count; it does not add to the two registered classes.
    NewByClassID(OvFourCC("GONE"), 0)->Dispose();
    ovtest::RecordedPrintfText().clear();
    PClassDump(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(gAlive, 0);  // each sample object was destroyed
    const std::string& text = ovtest::RecordedPrintfText();
    const std::string head =
        "Registered classes:     2\n"
        "Unknowns encountered:   1\n"
        "      Class-Name       PCID  Version Version-Read  Minor-version-extensions &\n"
        "                             Written   Min   Max   Attributes supported      \n"
        "  ---------------------------------------------------------------------------\n";
    // Searching backwards from position 0 can match only at the start; the table's size in bytes
    // is left open.
    EXPECT_EQ(text.rfind("Table size:             ", 0), 0u);
    EXPECT_NE(text.find(head), std::string::npos);
    // Bucket order is the dictionary's business: look for each line alone.
    EXPECT_NE(text.find("               TWidget WIDG     3       1    12    NO_EXTENSIONS\n"),
              std::string::npos);
    EXPECT_NE(text.find("             NoFactory NOFA   ???     ???   ???    ?????\n"), std::string::npos);
}

TEST_F(PClassRegistryTest, UndoableRegistersOnce) {
    AUndoable::PCRegister();
    EXPECT_STREQ(FindClassName(OvFourCC("UNDO")), "AUndoable");
    EXPECT_EQ(FindPCID("AUndoable"), OvFourCC("UNDO"));
    EXPECT_EQ(RaisedCode([] { AUndoable::PCRegister(); }), "PCREG_DUPLICATE_CLASSID");
    APortable* o = NewByClassID(OvFourCC("UNDO"), 0);
    EXPECT_TRUE(o->IsInstanceOf("AUndoable"));
    o->Dispose();
}

// The dump lists an entry without a factory; a document holding its id must
// not call it: the id reads as one nobody registered.
TEST_F(PClassRegistryTest, AnEntryWithoutAFactoryMakesAPlaceholder) {
    PClassAdd(OvFourCC("NOFA"), "NoFactory", nullptr);
    SetHandleUnknownsCB(RecordUnknown);
    APortable* o = NewByClassID(OvFourCC("NOFA"), 6);
    SetHandleUnknownsCB(nullptr);
    ASSERT_TRUE(o->IsInstanceOf("AUnknown"));
    EXPECT_EQ(static_cast<TPlaceholder*>(o)->orig, OvFourCC("NOFA"));
    EXPECT_EQ(static_cast<TPlaceholder*>(o)->bag, 6);
    EXPECT_EQ(gToldIDs, std::vector<int32_t>{OvFourCC("NOFA")});
    o->Dispose();
}

TEST_F(PClassRegistryTest, NullNamesAreRefused) {
    EXPECT_EQ(RaisedCode([] { FindPCID(nullptr); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(RaisedCode([] { PClassAdd(OvFourCC("NULN"), nullptr, TWidget::RegNew); }), "CORE_PTR_IS_NULL");
    // The refused registration left no entry behind.
    EXPECT_EQ(RaisedCode([] { FindClassName(OvFourCC("NULN")); }), "PCREG_UNKNOWN_CLASSID");
    // The null check must hold with an entry to compare against as well as in an empty registry.
    PClassAdd(OvFourCC("WIDG"), "TWidget", TWidget::RegNew);
    EXPECT_EQ(RaisedCode([] { FindPCID(nullptr); }), "CORE_PTR_IS_NULL");
}

// Once registration is over the registry is only read: readers on several
// threads each find every class (a shared walking position made them answer
// wrongly).
TEST_F(PClassRegistryTest, FindPCIDAnswersRightOnSeveralThreadsAtOnce) {
    constexpr int kClasses = 64;
    // Static storage lets the threads use the names without capturing them and keeps the pointers
    // given to PClassAdd valid after the test.
    static char names[kClasses][8];
    for (int i = 0; i < kClasses; ++i) {
        std::snprintf(names[i], sizeof names[i], "C%02d", i);
        // Adding i changes only the last character of the id: '0' is 0x30, and the highest i, 63,
        // gives 0x6F, so nothing carries into the next character and the ids stay distinct.
        PClassAdd(OvFourCC("CL00") + i, names[i], TWidget::RegNew);
    }
    constexpr int kThreads = 4;
    // Each thread writes only its own element, so no lock is needed; the counts are read after the
    // joins.
    int wrong[kThreads] = {};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back([&wrong, t] {
            for (int round = 0; round < 40; ++round)
                for (int i = 0; i < kClasses; ++i)
                    if (FindPCID(names[i]) != OvFourCC("CL00") + i) ++wrong[t];
        });
    for (std::thread& r : readers) r.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace OVTEST_FILE
}  // namespace
