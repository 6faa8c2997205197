// The memory undo manager's "Undo Manager" dump section: registered by each
// manager's initialiser, listed once however many managers live, gone with
// the last of them, and printing the installed manager.
#include <string>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/UndoDumpSection.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

void Filler(PrintfRtn) {}

class UndoDumpSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        Text().clear();
    }
    void TearDown() override {
        AUndoMgr::SetUndoMgr(nullptr);
        while (DmpIsInstalled(Filler)) DmpRemove(Filler);
    }
    static std::string& Text() { return ovtest::RecordedPrintfText(); }
    // How often the listing names "Undo Manager".
    static int Listed() {
        Text().clear();
        DmpListSections(&ovtest::RecordingPrintfRtn);
        int count = 0;
        const std::string line = "    Undo Manager\n";
        for (size_t at = Text().find(line); at != std::string::npos; at = Text().find(line, at + 1)) ++count;
        Text().clear();
        return count;
    }
    static std::string Banner() { return "________ Undo Manager " + std::string(62 - 12, '_') + "\n"; }
};

TEST_F(UndoDumpSectionTest, ListedOnceWhileAnyManagerLivesAndAgainAfterARestart) {
    EXPECT_EQ(Listed(), 0);
    AUndoMgrMem* first = AUndoMgrMem::New(5);
    EXPECT_EQ(Listed(), 1);
    AUndoMgrMem* second = AUndoMgrMem::New(5);
    EXPECT_EQ(Listed(), 1);
    first->Dispose();
    EXPECT_EQ(Listed(), 1);  // the second manager still lives
    second->Dispose();
    EXPECT_EQ(Listed(), 0);
    AUndoMgrMem* again = AUndoMgrMem::New(5);
    EXPECT_EQ(Listed(), 1);
    again->Dispose();
    EXPECT_EQ(Listed(), 0);
}

TEST_F(UndoDumpSectionTest, PrintsTheInstalledManagerOrSaysNoneIsInstalled) {
    AUndoMgrMem* mgr = AUndoMgrMem::New(7);
    DmpDumpOne(&ovtest::RecordingPrintfRtn, "undo manager");
    EXPECT_EQ(Text(), Banner() + "UndoMgr not installed.\n\n");

    AUndoMgr::SetUndoMgr(mgr);
    Text().clear();
    mgr->Dump(&ovtest::RecordingPrintfRtn, 0);
    const std::string own = Text();
    EXPECT_NE(own.find("  MaxLevels: 7\n"), std::string::npos) << own;
    Text().clear();
    DmpDumpOne(&ovtest::RecordingPrintfRtn, "Undo");
    EXPECT_EQ(Text(), Banner() + own + "\n");

    // Unflagged: the short dump (exception reports) leaves it out.
    Text().clear();
    DmpDump(&ovtest::RecordingPrintfRtn, true);
    EXPECT_EQ(Text().find("Undo Manager"), std::string::npos);
    Text().clear();
    DmpDump(&ovtest::RecordingPrintfRtn, false);
    EXPECT_NE(Text().find(Banner() + own + "\n"), std::string::npos);

    AUndoMgr::SetUndoMgr(nullptr);
    mgr->Dispose();
}

// A manager refused for a full table must not take the section away from
// the managers made after it.
TEST_F(UndoDumpSectionTest, AFullTableRefusesTheManagerAndLeavesTheCountBalanced) {
    while (RaisedCode([] { DmpInstall(Filler, "Filler", false); }).empty()) {
    }
    EXPECT_EQ(RaisedCode([] { (void)AUndoMgrMem::New(5); }), "DMP_TABLE_FULL");
    EXPECT_EQ(Listed(), 0);
    DmpRemove(Filler);
    AUndoMgrMem* mgr = AUndoMgrMem::New(5);
    EXPECT_EQ(Listed(), 1);
    mgr->Dispose();
    EXPECT_EQ(Listed(), 0);
}

// Forgetting a manager that never registered changes nothing.
TEST_F(UndoDumpSectionTest, AManagerNeverCountedRemovesNothing) {
    AUndoMgrMem* mgr = AUndoMgrMem::New(5);
    UndoRemoveDumpSection(nullptr);
    EXPECT_EQ(Listed(), 1);
    mgr->Dispose();
    EXPECT_EQ(Listed(), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
