// The object-system self-test.
#include "ovcore/selftest/ObjSysTest.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/ExampleObj.h"
#include "ovcore/selftest/internal/ObjSysTesting.h"
#include "ovcore/selftest/internal/SelfTestCheck.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"

namespace {

// Permission words of the disk routines: a file created anew for reading
// and writing; an existing file for reading; read and write, created when
// missing.
constexpr uint16_t kCreateReadWrite = 12;
constexpr uint16_t kReadOnly = 1;
constexpr uint16_t kReadWrite = 4;
constexpr int kTraceFlag = 0x0002;
constexpr int32_t kUndoLevels = 24;
constexpr int32_t kTreeDepth = 2;
constexpr size_t kNameBytes = 80;

bool gInitCalled = false;  // the once flag of TestObjSysInit
// The test hook: TestBlockMemStream's core read routine, null for the stream's own.
std::atomic<AStream::CoreIORtn> gBlockStreamRead{nullptr};

using DomainOwner = ovcore::ObjectOwner<ADomain>;

// The installed undo manager; another host may have taken it away since
// TestObjSysInit installed it.
AUndoMgr* Manager() {
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    if (!manager)
        +XError("CORE_PTR_IS_NULL", "str className", "AUndoMgr", "str methodName", "GetUndoMgr",
                "str pointerName", "manager", 0);
    return manager;
}

void SavePoint(const char* name) {
    std::string text(name);
    Manager()->SavePoint(text.data());
}

void DumpManager() { Manager()->Dump(dprintf, 0); }

// An Undoing or Redoing line with the name of the level the next Undo or
// Redo takes: TestUndo quotes the name, TestObjSys does not.
enum class Name { kQuoted, kPlain };

void UndoLine(Name form) {
    std::array<char, kNameBytes> name{};
    (void)Manager()->GetUndoNameCopy(name.data());
    dprintf(form == Name::kQuoted ? "Undoing \"%s\"\n" : "Undoing %s\n", name.data());
}

void RedoLine(Name form) {
    std::array<char, kNameBytes> name{};
    (void)Manager()->GetRedoNameCopy(name.data());
    dprintf(form == Name::kQuoted ? "Redoing \"%s\"\n" : "Redoing %s\n", name.data());
}

// Runs a test's steps. A check that failed while the fatal routine let the
// process go on fails the test all the same: once its last step is done it
// raises "OBJSYS_TEST_FAILED" ("str test", "long failedChecks"), so that it
// does not read as a pass.
template <class Steps>
void RunChecked(const char* test, Steps&& steps) {
    const int32_t before = ovcore::detail::FailedSelfTestChecks();
    steps();
    const int32_t failed = ovcore::detail::FailedSelfTestChecks() - before;
    if (failed > 0) +XError("OBJSYS_TEST_FAILED", "str test", test, "long failedChecks", failed, 0);
}

// The locator of "TestFile" in the temporary-files directory. Without a
// directory, after GetTempFile's fatal assertion "sTempFileDir != NULL"
// (when the fatal routine lets the process go on), raises
// "CORE_PTR_IS_NULL": a test that cannot reach its file fails.
FileLocatorPtr TestFile() {
    FileLocatorPtr file(AFileLocator::New());
    char prefix[] = "TestFile";
    if (!GetTempFile(prefix, 0, 0, file.get()))
        +XError("CORE_PTR_IS_NULL", "str className", "ADirLocator", "str methodName", "GetTempFile",
                "str pointerName", "sTempFileDir", 0);
    return file;
}

// The file opened as a stream; raises when the locator answers no stream.
AStream* OpenTestFile(AFileLocator* file, uint16_t permission, bool traced) {
    AStream* stream = file->OpenStream(permission, 0);
    if (!stream)
        +XError("CORE_PTR_IS_NULL", "str className", "AFileLocator", "str methodName", "OpenStream",
                "str pointerName", "stream", 0);
    if (traced) stream->SetTraceFunc(dprintf);
    return stream;
}

// A new example object as the tests make them: initialised, every field
// zero but next, undo on as a new object.
ExampleObj* NewLink(APortable* next) {
    auto* object = new ExampleObj;
    object->IExampleObj();
    object->foo = 0;
    object->bar = 0;
    object->list = nullptr;
    object->next = next;
    object->SetUndoability(1, 1);
    return object;
}

void SetDomainFlags() {
    (void)dbgSetFlag(ADomain::DomainDbgID, kTraceFlag);
    (void)dbgSetFlag(ADomain::DomainStrmDbgID, kTraceFlag);
}

}  // namespace

void TestObjSysInit() {
    if (!gInitCalled) {
        gInitCalled = true;
        AUndoMgr::SetUndoMgr(AUndoMgrMem::New(kUndoLevels));
        ExampleObj::PCRegister();
    }
    Manager()->Clear();
}

void TestObjDocCopyIn() {
    RunChecked("TestObjDocCopyIn", [] {
        TestObjSysInit();
        SetDomainFlags();
        FileLocatorPtr file = TestFile();
        DomainOwner doc(AObjDoc::New(OpenTestFile(file.get(), kCreateReadWrite, true), 1, 0));
        auto* root = new ExampleObj;
        root->IExampleObj();
        root->MakeTree(kTreeDepth);
        root->CheckTree(kTreeDepth);
        doc->CopyIn(root);
        doc.Release()->Close();
    });
}

void TestObjDocCopyOut() {
    RunChecked("TestObjDocCopyOut", [] {
        TestObjSysInit();
        SetDomainFlags();
        FileLocatorPtr file = TestFile();
        DomainOwner doc(ADomain::OpenFromStream(OpenTestFile(file.get(), kReadOnly, true), 1));
        OV_SELFTEST_CHECK(doc->IsInstanceOf("AObjDoc"), "member(doc,AObjDoc)");
        APortable* root = doc->CopyOut();
        OV_SELFTEST_CHECK(root && root->IsInstanceOf("ExampleObj"), "member(root,ExampleObj)");
        if (root && root->IsInstanceOf("ExampleObj")) {
            auto* tree = static_cast<ExampleObj*>(root);
            tree->CheckTree(tree->myDepth);
        }
        doc.Release()->Close();
    });
}

// ---- the block memory stream

namespace {

constexpr int32_t kBlockBytes = 20;
constexpr int32_t kTableGrowth = 10;
constexpr int32_t kTriples = 100;
constexpr int32_t kProbes = 50;

constexpr int32_t ByteAt(int32_t p) { return 255 - (p % 256); }

void WriteTriples(ABlockMemStream* s) {
    for (int32_t i = 0; i < kTriples; ++i) {
        s->WriteUShort("two bytes", static_cast<uint16_t>(ByteAt(3 * i) + (ByteAt(3 * i + 1) << 8)));
        s->WriteUChar("one-byte", static_cast<unsigned char>(ByteAt(3 * i + 2)));
        const int32_t pos = s->GetPosition();
        OV_SELFTEST_CHECK(pos == (i + 1) * 3, "pos == (i+1)*3");
        OV_SELFTEST_CHECK(pos == s->GetLength(), "pos == s->GetLength()");
    }
}

void ReadInOrder(ABlockMemStream* s) {
    s->SetPosition(0);
    int32_t pos = 0;
    for (int32_t i = 0; i < kTriples * 3; ++i) {
        const int32_t x = s->ReadUChar("a byte");
        OV_SELFTEST_CHECK(x == ByteAt(i), "x == (255-(i%256))");
        pos = s->GetPosition();
        OV_SELFTEST_CHECK(pos == i + 1, "pos == i+1");
    }
    OV_SELFTEST_CHECK(pos == s->GetLength(), "pos == s->GetLength()");
}

// Positions from both ends, several of whose shorts straddle two blocks.
void ReadAtPositions(ABlockMemStream* s) {
    for (int32_t i = 0; i < kProbes; ++i) {
        int32_t pos = (i % 4 == 0 || i % 4 == 1) ? 4 * i : 3 * i;
        if (i % 2 == 1) pos = s->GetLength() - pos;
        s->SetPosition(pos);
        const int32_t x = s->ReadUChar("a byte");
        OV_SELFTEST_CHECK(x == ByteAt(pos), "x == (255-(pos%256))");
        OV_SELFTEST_CHECK(s->GetPosition() == pos + 1, "s->GetPosition() == pos+1");
        const int32_t y = s->ReadUShort("a short");
        OV_SELFTEST_CHECK(y == ByteAt(pos + 1) + (ByteAt(pos + 2) << 8),
                          "y == (255-((pos+1)%256)) + ((255-((pos+2)%256)) << 8)");
        OV_SELFTEST_CHECK(s->GetPosition() == pos + 3, "s->GetPosition() == pos+3");
    }
}

void ReadPastTheEnd(ABlockMemStream* s) {
    s->SetPosition(s->GetLength());
    bool raised = false;
    try {
        (void)s->ReadUChar("a byte");
    } catch (...) {
        ovcore::detail::PassThreadKill();
        raised = true;
        const XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        OV_SELFTEST_CHECK(e.FindCode("STRM_EOF"), "xcodeEquals(STRM_EOF)");
    }
    if (!raised) {
        (void)OV_FATAL("Should have raised exception!");
        ovcore::detail::NoteFailedSelfTestCheck();
    }
}

}  // namespace

void TestBlockMemStream() {
    RunChecked("TestBlockMemStream", [] {
        ovcore::ObjectOwner<ABlockMemStream> s(ABlockMemStream::New(kBlockBytes, kTableGrowth));
        if (AStream::CoreIORtn read = gBlockStreamRead.load(std::memory_order_relaxed))
            s->SetCoreReadFunc(read);
        WriteTriples(s.Get());
        ReadInOrder(s.Get());
        ReadAtPositions(s.Get());
        ReadPastTheEnd(s.Get());
    });
}

void ovcore::detail::SetBlockStreamReadForTesting(AStream::CoreIORtn read) {
    gBlockStreamRead.store(read, std::memory_order_relaxed);
}

// ---- undo

namespace {

// One step of an undo walk on the object `last`, done in this order: the
// manager's dump, a line of text, the action, the check.
enum class Act {
    kMark,       // "Making SavePoint \"<name>\"\n", then the save point
    kSavePoint,  // the save point alone
    kUndo,       // an Undoing line, then Undo
    kRedo,       // a Redoing line, then Redo
    kUndoQuiet,  // Undo alone
    kIncrement,  // Increment on last
    kUndoOff,    // last's undo switched off
    kUndoOn,     // last's undo switched on (not as a new object)
};
enum class Check {
    kNone,
    kBoth,     // "(last->foo == N) && (last->foo == -last->bar)"
    kApart,    // "last->foo == N", then "last->foo == -last->bar"
    kFooOnly,  // "last->foo == N"
};
struct UndoStep {
    bool dump;
    const char* text;
    Act act;
    const char* name;
    Check check;
    int32_t n;
};

void CheckStep(const ExampleObj* last, Check check, int32_t n) {
    static constexpr const char* kBothTexts[] = {
        "(last->foo == 0) && (last->foo == -last->bar)", "(last->foo == 1) && (last->foo == -last->bar)",
        "(last->foo == 2) && (last->foo == -last->bar)", "(last->foo == 3) && (last->foo == -last->bar)",
        "(last->foo == 4) && (last->foo == -last->bar)", "(last->foo == 5) && (last->foo == -last->bar)",
        "(last->foo == 6) && (last->foo == -last->bar)"};
    static constexpr const char* kFooTexts[] = {"last->foo == 0", "last->foo == 1", "last->foo == 2",
                                                "last->foo == 3", "last->foo == 4"};
    switch (check) {
        case Check::kNone: break;
        case Check::kBoth: OV_SELFTEST_CHECK(last->foo == n && last->foo == -last->bar, kBothTexts[n]); break;
        case Check::kApart:
        case Check::kFooOnly:
            OV_SELFTEST_CHECK(last->foo == n, kFooTexts[n]);
            if (check == Check::kApart) OV_SELFTEST_CHECK(last->foo == -last->bar, "last->foo == -last->bar");
            break;
    }
}

void DoAct(ExampleObj* last, Act act, const char* name, Name form) {
    switch (act) {
        case Act::kMark: dprintf("Making SavePoint \"%s\"\n", name); [[fallthrough]];
        case Act::kSavePoint: SavePoint(name); break;
        case Act::kUndo: UndoLine(form); [[fallthrough]];
        case Act::kUndoQuiet: Manager()->Undo(); break;
        case Act::kRedo:
            RedoLine(form);
            Manager()->Redo();
            break;
        case Act::kIncrement: last->Increment(); break;
        case Act::kUndoOff: last->SetUndoability(0, 0); break;
        case Act::kUndoOn: last->SetUndoability(1, 0); break;
    }
}

template <size_t N>
void RunSteps(ExampleObj* last, const UndoStep (&steps)[N], Name form) {
    for (const UndoStep& step : steps) {
        if (step.dump) DumpManager();
        if (step.text) dprintf("%s", step.text);
        DoAct(last, step.act, step.name, form);
        CheckStep(last, step.check, step.n);
    }
}

// TestUndo after "Creation": two increments undone and redone; a third
// made without a save point joins the level of the second; a save point
// whose layer stays empty until an increment lands in it; changes made
// while the object's undo is off are not undone.
constexpr UndoStep kUndoSteps[] = {
    {false, nullptr, Act::kMark, "First increment", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kMark, "Second increment", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kBoth, 2},
    {true, nullptr, Act::kUndo, nullptr, Check::kBoth, 1},
    {true, nullptr, Act::kUndo, nullptr, Check::kBoth, 0},
    {true, nullptr, Act::kRedo, nullptr, Check::kBoth, 1},
    {false, nullptr, Act::kRedo, nullptr, Check::kBoth, 2},
    {false, "Doing third increment without save point.\n", Act::kIncrement, nullptr, Check::kBoth, 3},
    {false, nullptr, Act::kUndo, nullptr, Check::kBoth, 1},
    {false, nullptr, Act::kRedo, nullptr, Check::kBoth, 3},
    {false, "Testing SaveImage with empty layer\n", Act::kMark, "Initially empty layer", Check::kNone, 0},
    {false, nullptr, Act::kMark, "Fourth increment", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kBoth, 4},
    {false, nullptr, Act::kUndo, nullptr, Check::kBoth, 3},
    {false, "Doing increment without save point (adds to empty layer).\n", Act::kIncrement, nullptr,
     Check::kBoth, 4},
    {false, nullptr, Act::kUndo, nullptr, Check::kBoth, 3},
    {false, nullptr, Act::kRedo, nullptr, Check::kBoth, 4},
    {true, nullptr, Act::kUndoOff, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kSavePoint, "Test Disable", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kBoth, 5},
    {false, nullptr, Act::kUndoQuiet, nullptr, Check::kBoth, 5},
    {false, nullptr, Act::kSavePoint, "Test Enable", Check::kNone, 0},
    {false, nullptr, Act::kUndoOn, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kBoth, 6},
    {false, nullptr, Act::kUndoQuiet, nullptr, Check::kBoth, 5},
};

// TestObjSys, step 10: the same walk on one object, unquoted names.
constexpr UndoStep kSeqUndoSteps[] = {
    {false, nullptr, Act::kSavePoint, "Creation", Check::kNone, 0},
    {false, nullptr, Act::kSavePoint, "First increment", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kSavePoint, "Second increment", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kApart, 2},
    {true, nullptr, Act::kUndo, nullptr, Check::kApart, 1},
    {false, nullptr, Act::kUndo, nullptr, Check::kApart, 0},
    {true, nullptr, Act::kRedo, nullptr, Check::kApart, 1},
    {false, nullptr, Act::kRedo, nullptr, Check::kApart, 2},
    {false, nullptr, Act::kUndoOff, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kSavePoint, "Test Disable", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kFooOnly, 3},
    {false, nullptr, Act::kUndoQuiet, nullptr, Check::kFooOnly, 3},
    {false, nullptr, Act::kUndoOn, nullptr, Check::kNone, 0},
    {false, nullptr, Act::kSavePoint, "Test Enable", Check::kNone, 0},
    {false, nullptr, Act::kIncrement, nullptr, Check::kFooOnly, 4},
    {false, nullptr, Act::kUndoQuiet, nullptr, Check::kFooOnly, 3},
};

}  // namespace

void TestUndo() {
    RunChecked("TestUndo", [] {
        TestObjSysInit();
        (void)dbgSetFlag(AUndoLayer::UndoDbgID, kTraceFlag);
        dprintf("Making SavePoint \"Creation\"\n");
        SavePoint("Creation");
        ExampleObj* last = NewLink(nullptr);
        ExampleObj* head = NewLink(NewLink(last));
        last->list = head;
        RunSteps(last, kUndoSteps, Name::kQuoted);
        Manager()->Clear();
    });
}

// ---- the sequential domain, the printer and the dump

namespace {

// Steps 3 to 5: an empty sequential domain written, closed, reopened and
// closed again.
void WriteEmptySeqDomain(AFileLocator* file) {
    ovcore::ObjectOwner<AStream> stream(OpenTestFile(file, kCreateReadWrite, true));
    ADomain* sections = AObjDoc::New(nullptr, 0, 0);
    ASeqDomain::New(stream.Release(), 1, sections)->Close();
    ADomain::OpenFromStream(OpenTestFile(file, kReadWrite, false), 1)->Close();
}

// Steps 9 and 11: two sections written and read back.
APortable* CopySections(ASeqDomain* doc, ExampleObj* last) {
    doc->CopyIn(last);
    doc->Dump(dprintf, 0);
    doc->CopyIn(last);
    doc->Dump(dprintf, 0);
    OV_SELFTEST_CHECK(doc->NumSections() == 2, "doc->NumSections() == 2");
    RunSteps(last, kSeqUndoSteps, Name::kPlain);
    doc->SetSection(0);
    (void)doc->CopyOut();
    APortable* root = doc->CopyOut();
    OV_SELFTEST_CHECK(doc->GetSection() == 2, "doc->GetSection() == 2");
    return root;
}

}  // namespace

void TestObjSys() {
    RunChecked("TestObjSys", [] {
        TestObjSysInit();
        (void)dbgSetFlag(AFileStream::FileStreamDbgID, kTraceFlag);
        FileLocatorPtr file = TestFile();
        WriteEmptySeqDomain(file.get());
        DomainOwner doc(ADomain::OpenFromStream(OpenTestFile(file.get(), kReadWrite, true), 1));
        OV_SELFTEST_CHECK(doc->IsInstanceOf("ASeqDomain"), "member(doc,ASeqDomain)");
        if (!doc->IsInstanceOf("ASeqDomain")) return;
        doc->Dump(dprintf, 0);
        ExampleObj* last = NewLink(nullptr);
        DomainOwner printer(AObjPrinter::New(dprintf, true, 0));
        printer->CopyIn(last);
        APortable* root = CopySections(static_cast<ASeqDomain*>(doc.Get()), last);
        printer->CopyIn(root);
        printer.Release()->Close();
        doc.Release()->Close();
        DmpDump(dprintf, false);
        Manager()->Clear();
    });
}
