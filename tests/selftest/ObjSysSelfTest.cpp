// The object-system self-test: each entry point passes on a host's bring-up,
// the order between TestObjDocCopyIn, TestObjDocCopyOut and TestObjSys, the
// once-only set-up, ExampleObj's trees and stream form, and the console
// commands. A failed check is recorded (RecordingFatal) instead of stopping
// the process, so the tests see its text.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/ExampleObj.h"
#include "ovcore/selftest/ObjSysTest.h"
#include "ovcore/selftest/SelfTestCommands.h"
#include "ovcore/selftest/internal/ObjSysTesting.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "Node.h"
#include "SelfTestSupport.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using stest::ExampleObjectsStay;
using SelfTests = stest::ObjSysFixture;

// What a test printed, the fatal messages it raised, and the error it
// raised (empty when it returned).
struct Outcome {
    std::string printed;
    std::vector<std::string> fatal;
    XError raised;
    std::string Code() const { return raised.GetCode() ? raised.GetCode() : ""; }
    // "long failedChecks" of "OBJSYS_TEST_FAILED"; -1 without it.
    int32_t FailedChecks() const {
        int32_t n = -1;
        return raised.GetParm(&n, 1, "failedChecks") ? n : -1;
    }
};

Outcome RunTest(void (*test)()) {
    ovtest::RecordingFatal fatal;
    ovtest::CapturePrintf capture;
    Outcome outcome;
    outcome.raised = ovtest::Caught(test);
    outcome.printed = capture.Text();
    for (const ovtest::FatalRecord& call : fatal.Calls()) outcome.fatal.push_back(call.message);
    return outcome;
}

TEST_F(SelfTests, EachPassesAndPrintsItsMarks) {
    ExampleObjectsStay stay;
    const struct {
        const char* name;
        void (*test)();
        std::vector<std::string> marks;  // in this order; none: the test prints nothing
    } cases[] = {
        {"TestBlockMemStream", TestBlockMemStream, {}},
        {"TestObjDocCopyIn",
         TestObjDocCopyIn,
         {"AObjDoc CopyIn started on a ExampleObj", " long             NumObjects      : 7\n"}},
        {"TestUndo",
         TestUndo,
         {"Making SavePoint \"Creation\"\n", "Undoing \"Second increment\"\n",
          "Redoing \"Second increment\"\n", "Doing third increment without save point.\n",
          "Testing SaveImage with empty layer\n",
          "Doing increment without save point (adds to empty layer).\n"}},
        {"TestObjSys",
         TestObjSys,
         {"SectionDirEntries: 4\n", "Undoing Second increment\n", "Undoing First increment\n",
          "Redoing First increment\n", "Redoing Second increment\n", "________ PClass Registry",
          "            ExampleObj EXMP"}},
    };
    // TestObjSysInit only clears the manager, which the "Undo" flag traces
    // once TestUndo set it.
    EXPECT_TRUE(RunTest(TestObjSysInit).fatal.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunTest(c.test);
        EXPECT_TRUE(outcome.fatal.empty()) << outcome.fatal.front();
        EXPECT_EQ(outcome.Code(), "");
        size_t at = 0;
        for (const std::string& mark : c.marks) {
            at = outcome.printed.find(mark, at);
            ASSERT_NE(at, std::string::npos) << mark;
        }
        if (c.marks.empty()) {
            EXPECT_EQ(outcome.printed, "");
        }
    }
}

// The document TestObjDocCopyOut reads is the one TestObjDocCopyIn wrote.
TEST_F(SelfTests, CopyOutReadsTheTreeCopyInWrote) {
    ExampleObjectsStay stay;
    ASSERT_TRUE(RunTest(TestObjDocCopyIn).fatal.empty());
    ASSERT_TRUE(std::filesystem::exists(stest::TempDirPath() + "/TestFile"));
    EXPECT_TRUE(RunTest(TestObjDocCopyOut).fatal.empty());

    // Read independently: the root of depth 2 with its seven nodes.
    FileLocatorPtr file(AFileLocator::New());
    char prefix[] = "TestFile";
    ASSERT_NE(GetTempFile(prefix, 0, 0, file.get()), nullptr);
    ADomain* doc = ADomain::OpenFromStream(file->OpenStream(1, 0), 1);
    auto* root = static_cast<ExampleObj*>(doc->CopyOut());
    doc->Close();
    ASSERT_TRUE(root->IsInstanceOf("ExampleObj"));
    EXPECT_EQ(root->myDepth, 2);
    EXPECT_EQ(root->foo, 1);
    EXPECT_EQ(root->bar, -1);
    ASSERT_NE(root->left, nullptr);
    ASSERT_NE(root->right, nullptr);
    EXPECT_EQ(root->left->left->myDepth, 0);
    EXPECT_EQ(root->right->right->foo, 0);
}

TEST_F(SelfTests, CopyOutAfterObjSysFailsItsMemberCheck) {
    ExampleObjectsStay stay;
    ASSERT_TRUE(RunTest(TestObjSys).fatal.empty());
    const Outcome outcome = RunTest(TestObjDocCopyOut);
    EXPECT_EQ(outcome.fatal, std::vector<std::string>{"Assertion failed: member(doc,AObjDoc)"});
    // The fatal routine let it go on: it fails all the same.
    EXPECT_EQ(outcome.Code(), "OBJSYS_TEST_FAILED");
    EXPECT_EQ(outcome.FailedChecks(), 1);
}

// ---- a test whose checks fail, the fatal routine letting it go on, fails:
// it raises instead of returning as a pass.

// A document tree whose node at depth 1 lacks its left child.
TEST_F(SelfTests, CopyOutOfATreeOfTheWrongShapeFails) {
    ExampleObjectsStay stay;
    TestObjSysInit();
    {
        FileLocatorPtr file(AFileLocator::New());
        char prefix[] = "TestFile";
        ASSERT_NE(GetTempFile(prefix, 0, 0, file.get()), nullptr);
        ADomain* doc = AObjDoc::New(file->OpenStream(12, 0), 1, 0);
        auto* root = new ExampleObj;
        root->IExampleObj();
        root->MakeTree(2);
        root->left->left->Dispose();
        root->left->left = nullptr;
        doc->CopyIn(root);
        doc->Close();
    }
    const Outcome outcome = RunTest(TestObjDocCopyOut);
    EXPECT_EQ(outcome.fatal, std::vector<std::string>{"Assertion failed: left != NULL"});
    EXPECT_EQ(outcome.Code(), "OBJSYS_TEST_FAILED");
    EXPECT_EQ(outcome.FailedChecks(), 1);
}

// Positions where a stream read of more than one byte began across a
// 20-byte block seam.
std::vector<int32_t> gStraddles;

// A faulty block stream: a read across a block seam takes the bytes past
// the seam from the start of the same block again, as if it had not moved
// on to the next block.
void ReadNotCrossingSeams(AStream* stream, void* buffer, int32_t count) {
    constexpr int32_t kBlock = 20;
    const int32_t at = stream->GetPosition();
    const int32_t seam = (at / kBlock + 1) * kBlock;
    if (at + count <= seam) return ABlockMemStream::CoreRead(stream, buffer, count);
    gStraddles.push_back(at);
    const int32_t before = seam - at;
    ABlockMemStream::CoreRead(stream, buffer, before);
    stream->SetPosition(seam - kBlock);
    ABlockMemStream::CoreRead(stream, static_cast<char*>(buffer) + before, count - before);
    stream->SetPosition(at + count);
}

TEST_F(SelfTests, AStreamThatMisreadsAcrossBlockSeamsFailsTheBlockStreamTest) {
    gStraddles.clear();
    ovcore::detail::SetBlockStreamReadForTesting(ReadNotCrossingSeams);
    const Outcome outcome = RunTest(TestBlockMemStream);
    ovcore::detail::SetBlockStreamReadForTesting(nullptr);
    // The probes at 18, 78 and 138 read their shorts across a seam (the
    // probes visit 0, 296, 6, 291, 16, 280, 18, 279, ..., 192, 104); every
    // other read is of one byte or within a block.
    EXPECT_EQ(gStraddles, (std::vector<int32_t>{19, 79, 139}));
    EXPECT_EQ(outcome.fatal, std::vector<std::string>(3,
                                                      "Assertion failed: y == (255-((pos+1)%256)) + "
                                                      "((255-((pos+2)%256)) << 8)"));
    EXPECT_EQ(outcome.Code(), "OBJSYS_TEST_FAILED");
    EXPECT_EQ(outcome.FailedChecks(), 3);
    EXPECT_EQ(RunTest(TestBlockMemStream).Code(), "");  // the stream's own reads again
}

// A faulty undo manager: it records no change made to an object after its
// creation, so undo takes nothing back.
class UndoMgrThatMissesChanges : public AUndoMgrMem {
public:
    static UndoMgrThatMissesChanges* New() {
        auto* manager = new UndoMgrThatMissesChanges;
        manager->IUndoMgrMem(24);
        return manager;
    }
    void ObjectChanging(AUndoable*) override {}
};

TEST_F(SelfTests, AnUndoManagerThatMissesChangesFailsTheUndoTests) {
    ExampleObjectsStay stay;
    TestObjSysInit();
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    ovcore::ObjectOwner<AUndoMgr> faulty(UndoMgrThatMissesChanges::New());
    AUndoMgr::SetUndoMgr(faulty.Get());
    const Outcome undo = RunTest(TestUndo);
    const Outcome objSys = RunTest(TestObjSys);
    AUndoMgr::SetUndoMgr(manager);
    // The first undo leaves foo at 2.
    ASSERT_FALSE(undo.fatal.empty());
    EXPECT_EQ(undo.fatal.front(), "Assertion failed: (last->foo == 1) && (last->foo == -last->bar)");
    ASSERT_FALSE(objSys.fatal.empty());
    EXPECT_EQ(objSys.fatal.front(), "Assertion failed: last->foo == 1");
    for (const Outcome* outcome : {&undo, &objSys}) {
        EXPECT_EQ(outcome->Code(), "OBJSYS_TEST_FAILED");
        EXPECT_EQ(outcome->FailedChecks(), static_cast<int32_t>(outcome->fatal.size()));
    }
}

// Without a temporary-files directory the tests of "TestFile" cannot reach
// it: after GetTempFile's fatal assertion they raise rather than return.
TEST_F(SelfTests, WithoutATemporaryDirectoryTheFileTestsFail) {
    DisposeFSTempDir();
    for (void (*test)() : {TestObjDocCopyIn, TestObjDocCopyOut, TestObjSys}) {
        const Outcome outcome = RunTest(test);
        EXPECT_EQ(outcome.fatal, std::vector<std::string>{"Assertion failed: sTempFileDir != NULL"});
        EXPECT_EQ(outcome.Code(), "CORE_PTR_IS_NULL");
    }
}

TEST_F(SelfTests, CopyOutWithoutTheFileRaisesTheFileError) {
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(ovtest::RaisedCode(TestObjDocCopyOut), "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(fatal.Count(), 0u);
}

TEST_F(SelfTests, InitRegistersOnceAndEmptiesTheManagerEachTime) {
    TestObjSysInit();
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    ASSERT_NE(manager, nullptr);
    char name[] = "Level";
    manager->SavePoint(name);
    TestObjSysInit();  // no "PCREG_DUPLICATE_CLASSID"
    EXPECT_EQ(AUndoMgr::GetUndoMgr(), manager);
    EXPECT_EQ(manager->NumLevels(kUndoSide), 0);
    EXPECT_EQ(FindPCID("ExampleObj"), static_cast<int32_t>(OvFourCC("EXMP")));
}

// Another host may take the manager away; the tests raise instead of
// calling through a null pointer.
TEST_F(SelfTests, AMissingUndoManagerRaises) {
    TestObjSysInit();
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    AUndoMgr::SetUndoMgr(nullptr);
    for (void (*test)() : {TestObjSysInit, TestUndo, TestObjSys})
        EXPECT_EQ(ovtest::RaisedCode(test), "CORE_PTR_IS_NULL");
    AUndoMgr::SetUndoMgr(manager);
}

// ---- ExampleObj ----

int32_t CountNodes(const ExampleObj* node) {
    return node ? 1 + CountNodes(node->left) + CountNodes(node->right) : 0;
}

TEST_F(SelfTests, MakeTreeBuildsFullTreesWithCountersOnInnerNodes) {
    TestObjSysInit();
    for (const int32_t depth : {0, 1, 2, 3}) {
        SCOPED_TRACE(depth);
        auto* root = new ExampleObj;
        root->IExampleObj();
        root->MakeTree(depth);
        EXPECT_EQ(CountNodes(root), (2 << depth) - 1);
        EXPECT_EQ(root->myDepth, depth);
        EXPECT_EQ(root->foo, depth > 0 ? 1 : 0);
        EXPECT_EQ(root->bar, depth > 0 ? -1 : 0);
        const ExampleObj* leaf = root;
        while (leaf->right) leaf = leaf->right;
        EXPECT_EQ(leaf->foo, 0);
        EXPECT_EQ(leaf->left, nullptr);
        ovtest::RecordingFatal fatal;
        root->CheckTree(depth);
        EXPECT_EQ(fatal.Count(), 0u);
        root->Dispose();  // the whole tree, each node once
    }
}

TEST_F(SelfTests, AFailedCheckIsAFatalAssertionWithTheExpression) {
    TestObjSysInit();
    auto* root = new ExampleObj;
    root->IExampleObj();
    root->MakeTree(1);
    ExampleObj* left = root->left;
    root->left = nullptr;
    const struct {
        int32_t depth;
        std::vector<std::string> messages;
    } cases[] = {
        {2,
         {"Assertion failed: myDepth == depth", "Assertion failed: left != NULL",
          "Assertion failed: myDepth == depth", "Assertion failed: left != NULL",
          "Assertion failed: right != NULL"}},
        {1, {"Assertion failed: left != NULL"}},
        {0, {"Assertion failed: myDepth == depth", "Assertion failed: right == NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        ovtest::RecordingFatal fatal;
        root->CheckTree(c.depth);
        std::vector<std::string> messages;
        for (const ovtest::FatalRecord& call : fatal.Calls()) {
            messages.push_back(call.message);
            EXPECT_EQ(call.file, "ovcore/selftest/ExampleObj.cpp");
        }
        EXPECT_EQ(messages, c.messages);
    }
    root->left = left;
    root->Dispose();
}

TEST_F(SelfTests, ExampleObjRoundTripsThroughADocument) {
    TestObjSysInit();
    auto* root = new ExampleObj;
    root->IExampleObj();
    root->MakeTree(2);
    root->left->list = root->right;
    root->foo = 40;
    root->bar = -41;
    const std::vector<uint8_t> bytes = ovtest::WriteDocument(root, 0);
    root->Dispose();

    ADomain* doc = ADomain::OpenFromStream(ovtest::GrowingStreamOver(bytes), 1);
    auto* copy = static_cast<ExampleObj*>(doc->CopyOut());
    doc->Close();
    ASSERT_TRUE(copy->IsInstanceOf("ExampleObj"));
    EXPECT_EQ(copy->foo, 40);
    EXPECT_EQ(copy->bar, -41);
    EXPECT_EQ(CountNodes(copy), 7);
    EXPECT_EQ(copy->left->list, copy->right);
    EXPECT_EQ(copy->left->myDepth, 1);
    ovtest::RecordingFatal fatal;
    copy->CheckTree(2);
    EXPECT_EQ(fatal.Count(), 0u);
    copy->Dispose();
}

// Writes an 'EXMP' record whose "left" names an object of another class
// (its reference `a`).
class ForeignChild : public ovtest::TreeNode<ExampleObj::kClassID, false> {
public:
    void Init() { IPortable(); }
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        ExampleObj::WriteClassMark(stream);
        stream->WriteLong("myDepth", 1);
        stream->WriteLong("foo", 0);
        stream->WriteShort("bar", 0);
        for (const char* label : {"list", "next"}) stream->WriteObjPtr(label, nullptr);
        stream->WriteObjPtr("left", a);
        stream->WriteObjPtr("right", nullptr);
    }
};

using Node = ovtest::TreeNode<0x53544E44, true>;  // 'STND'

TEST_F(SelfTests, ExampleObjRefusesAChildOfAnotherClass) {
    TestObjSysInit();
    if (FindPCID("TreeNode") == 0) PClassAdd(static_cast<int32_t>(Node::kID), "TreeNode", Node::RegNew);
    ovcore::ObjectOwner<Node> node(Node::New(5));
    ovcore::ObjectOwner<ForeignChild> record(new ForeignChild);
    record->Init();
    record->a = node.Get();
    const std::vector<uint8_t> bytes = ovtest::WriteDocument(record.Get(), 0);

    ExampleObjectsStay stay;  // a failed read leaves what it made to the reader's rules
    const XError e = ovtest::Caught([&] {
        ADomain* doc = ADomain::OpenFromStream(ovtest::GrowingStreamOver(bytes), 1);
        ovcore::ObjectOwner<ADomain> owner(doc);
        (void)doc->CopyOut();
    });
    EXPECT_TRUE(e.FindCode("EXAMPLEOBJ_STREAM_CORRUPT")) << (e.GetCode() ? e.GetCode() : "nothing raised");
}

// ---- the console commands ----

class SelfTestCommandsTest : public SelfTests {
protected:
    void SetUp() override {
        SelfTests::SetUp();
        QueltInitState();
        OvtInit();
        static const bool once = (SelfTestInitCommands(), true);  // the registry keeps its rows
        (void)once;
    }
    void TearDown() override {
        OvtResetState();
        SelfTests::TearDown();
    }
};

TEST_F(SelfTestCommandsTest, EachTestIsACommandThatPutsTheFatalRoutineBack) {
    for (const char* name : {"TestObjSysInit", "TestObjDocCopyIn", "TestObjDocCopyOut", "TestBlockMemStream",
                             "TestUndo", "TestObjSys"})
        EXPECT_NE(LookupCallInfo(name), nullptr) << name;
    ovtest::RecordingFatal fatal;
    const FtlProc before = UIThreadSafeInstalls::GetFtlProc();
    std::string line = "testblockmemstream";  // names compare without case
    DoCommand(line.data());
    EXPECT_EQ(UIThreadSafeInstalls::GetFtlProc(), before);
    // Also when the test raises.
    TestObjSysInit();
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    AUndoMgr::SetUndoMgr(nullptr);
    line = "TestUndo";
    EXPECT_EQ(ovtest::RaisedCode([&] { DoCommand(line.data()); }), "CORE_PTR_IS_NULL");
    AUndoMgr::SetUndoMgr(manager);
    EXPECT_EQ(UIThreadSafeInstalls::GetFtlProc(), before);
}

__attribute__((format(printf, 1, 0))) int ToStderr(const char* format, va_list args) {
    return std::vfprintf(stderr, format, args);
}

// At the console a failed check goes to the test framework's fatal routine,
// which reads a line (none: standard input is closed) and stops the process.
TEST_F(SelfTestCommandsTest, AFailedCheckAtTheConsoleStopsTheProcess) {
    // Forked, so the child keeps the test's directory and its drive mapping.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            ExampleObjectsStay stay;
            (void)std::freopen("/dev/null", "r", stdin);
            (void)dbgInstallPrintf(NullRoutines::NullDrintfRtn);  // its traces would drown the message
            TestObjSys();
            (void)dbgInstallPrintf(ToStderr);
            std::string line = "TestObjDocCopyOut";
            DoCommand(line.data());
        },
        "\\*\\*\\* FATAL ERROR: \"Assertion failed: member\\(doc,AObjDoc\\)\", "
        "file=\"ovcore/selftest/ObjSysTest.cpp\", line=[0-9]+\n\\*\\*\\* hit <return> to exit");
}

}  // namespace OVTEST_FILE
}  // namespace
