// The object printer: the lines of a small graph, numbering from 1 on every
// print, shared objects and cycles printed once, and the print stream.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/APrintStream.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "DocKinds.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::IffNode;
using ovtest::Caught;

// The calls sit in a function-local static because RecordTherm is installed as a bare function
// pointer and cannot carry a reference to the fixture. They outlast a test, so SetUp empties the
// list.
std::vector<std::string>& ThermCalls() {
    static std::vector<std::string> calls;
    return calls;
}

// Each call becomes one string of message, progress and total, so a final call with 2 of 2 is kept
// as "Printing 2 objects... 2/2". snprintf cuts a longer line at 299 characters.
unsigned char RecordTherm(char* msg, int32_t soFar, int32_t total, unsigned char) {
    char line[300];
    std::snprintf(line, sizeof line, "%s %ld/%ld", msg, static_cast<long>(soFar), static_cast<long>(total));
    ThermCalls().emplace_back(line);
    return 0;
}

// Builds the expected text from the object itself: class name, address and Size() are asked of p,
// so no address is fixed in a test. The indent is the width of an empty string; 4 gives four
// blanks before "> (#1)".
std::string Header(int indent, long number, APortable* p) {
    char line[200];
    std::snprintf(line, sizeof line, "%*s> (#%ld) %s (Handle: 0x%08lX, Size: %ld)\n", indent, "", number,
                  p->ClassName(), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
                  static_cast<long>(p->Size()));
    return line;
}

// A field line starts one column further in than its header, and type and label are left-justified
// to 16 columns each. At indent 0, "long" is preceded by one blank and followed by 12 of padding
// and one separator.
std::string Field(int indent, const char* type, const char* label, const std::string& value) {
    char line[200];
    std::snprintf(line, sizeof line, " %*s%-16s %-16s: %s\n", indent, "", type, label, value.c_str());
    return line;
}

// The number comes from the object's domain data, which the print assigns. Call this after CopyIn
// or Dump, or the expected text holds a stale number.
std::string Ptr(int indent, const char* label, APortable* p) {
    if (!p) return Field(indent, "ptr", label, "NULL");
    char value[64];
    std::snprintf(value, sizeof value, "0x%08lX (#%ld)",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
                  static_cast<long>(p->GetDomainData()));
    return Field(indent, "ptr", label, value);
}

class AObjPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::BringUpDocKinds();
        ovtest::RecordedPrintfText().clear();
        ThermCalls().clear();
        // InstallUIrtns hands back the routines it replaces; TearDown reinstalls them so that the
        // recorder does not stay in place for later tests.
        saved = InstallUIrtns(nullptr, RecordTherm, nullptr, nullptr);
    }
    void TearDown() override { UIThreadSafeInstalls::InstallUIrtns(saved); }
    UIrtns saved{};
};

// Root 1 points twice at one child, which points nowhere.
TEST_F(AObjPrinterTest, PrintsEachObjectOnceWithItsFieldsNumberedFromOne) {
    IffNode* child = IffNode::New(2);
    IffNode* root = IffNode::New(1, child, child);
    ovcore::ObjectOwner<AObjPrinter> printer(AObjPrinter::New(ovtest::RecordingPrintfRtn, true, 0));
    for (int run = 0; run < 2; ++run) {  // a second print numbers from 1 again
        ovtest::RecordedPrintfText().clear();
        printer.Get()->CopyIn(root);
        EXPECT_EQ(printer.Get()->GetObjectCount(), 2);
        EXPECT_EQ(root->GetDomainData(), 1);
        EXPECT_EQ(child->GetDomainData(), 2);
        // Composed after CopyIn because Ptr reads the numbers just given. The child is named on
        // two pointer lines but has a single header, and a blank line closes each object.
        const std::string want = Header(0, 1, root) + Field(0, "long", "value", "1") + Ptr(0, "a", child) +
                                 Ptr(0, "b", child) + "\n" + Header(0, 2, child) +
                                 Field(0, "long", "value", "2") + Ptr(0, "a", nullptr) +
                                 Ptr(0, "b", nullptr) + "\n";
        EXPECT_EQ(ovtest::RecordedPrintfText(), want);
    }
    EXPECT_EQ(ThermCalls().back(), "Printing 2 objects... 2/2");

    // Indented by 4, and without traversal only the root.
    EXPECT_EQ(printer.Get()->SetIndent(4), 0);
    EXPECT_TRUE(printer.Get()->SetTraverse(false));
    ovtest::RecordedPrintfText().clear();
    printer.Get()->CopyIn(root);
    EXPECT_EQ(printer.Get()->GetObjectCount(), 1);
    // The child gets no header here, yet root's pointer lines still show its address and whatever
    // number it carries after this print.
    EXPECT_EQ(ovtest::RecordedPrintfText(), Header(4, 1, root) + Field(4, "long", "value", "1") +
                                                Ptr(4, "a", child) + Ptr(4, "b", child) + "\n");
    // Both fields name the same child, and the test does not dispose of it separately. Clearing b
    // leaves one path to it when root is disposed of.
    root->b = nullptr;
    root->Dispose();
}

TEST_F(AObjPrinterTest, ACycleIsPrintedOnce) {
    IffNode* a = IffNode::New(1);
    IffNode* b = IffNode::New(2, a);
    a->a = b;
    ovcore::ObjectOwner<AObjPrinter> printer(AObjPrinter::New(ovtest::RecordingPrintfRtn, true, 0));
    printer.Get()->CopyIn(a);
    const std::string text = ovtest::RecordedPrintfText();
    EXPECT_EQ(text.find(Header(0, 1, a)), 0u);
    EXPECT_NE(text.find(Header(0, 2, b)), std::string::npos);
    EXPECT_NE(text.find(Ptr(0, "a", a)), std::string::npos);  // b's pointer back shows #1
    // The loop is opened before each Dispose, so that neither node can reach the other while it
    // goes away.
    a->a = nullptr;
    a->Dispose();
    b->a = nullptr;
    b->Dispose();
}

TEST_F(AObjPrinterTest, IsTheDefaultDumpOncePersistentObjectsAreBroughtUp) {
    AObjPrinter::InitClass();
    ovcore::ObjectOwner<IffNode> node(IffNode::New(7));
    node.Get()->Dump(ovtest::RecordingPrintfRtn, 2);
    EXPECT_EQ(ovtest::RecordedPrintfText(), Header(2, 1, node.Get()) + Field(2, "long", "value", "7") +
                                                Ptr(2, "a", nullptr) + Ptr(2, "b", nullptr) + "\n");
    // The dump function is static and would outlast this test, so it is cleared by hand; TearDown
    // does not do it.
    APortable::defaultDumpFunc = nullptr;
}

// Counts the header lines printed and keeps the number of the last one.
struct HeaderCount {
    long lines = 0;
    long last = 0;
};
HeaderCount& Headers() {
    static HeaderCount count;
    return count;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Stands in for a printf routine and recognises a header by the first seven characters of the
// format, not by printed text. If the printer's header format changes, this count stays at zero.
int CountHeaders(const char* format, ...) {
    if (std::strncmp(format, "%*s> (#", 7) != 0) return 0;
    va_list args;
    va_start(args, format);
    (void)va_arg(args, int);
    (void)va_arg(args, const char*);
    // Arguments must be taken in the format's order: the int width, the empty string, then the
    // long object number.
    Headers().last = va_arg(args, long);
    va_end(args);
    ++Headers().lines;
    return 0;
}
#pragma GCC diagnostic pop

// A chain far longer than a call stack holds deep: the default dump prints
// every object, numbered in order, as a document writes and reads it.
TEST_F(AObjPrinterTest, ALongChainIsPrintedWhole) {
    using ChainNode = ovtest::TreeNode<0x4348414E, false>;  // 'CHAN', owning nothing
    // Deep enough that a walk by recursion (a few frames a level, at least
    // 200 bytes each even optimised) would overrun an 8 MB stack.
    constexpr int32_t kLength = 60000;
    // Each node has its own owner and the links own nothing, so cleanup runs through the vector
    // instead of down 60000 links.
    std::vector<ovcore::ObjectOwner<ChainNode>> chain;
    for (int32_t i = 0; i < kLength; ++i) chain.emplace_back(ChainNode::New(i));
    // Stops one short, leaving the last node's a null as the end of the chain.
    for (int32_t i = 0; i + 1 < kLength; ++i)
        chain[static_cast<size_t>(i)]->a = chain[static_cast<size_t>(i) + 1].Get();
    AObjPrinter::InitClass();
    Headers() = {};
    chain.front()->Dump(CountHeaders, 0);
    APortable::defaultDumpFunc = nullptr;
    // Count and last number together show that no object was skipped or printed twice; the tail,
    // whose value is 59999, must carry number 60000.
    EXPECT_EQ(Headers().lines, kLength);
    EXPECT_EQ(Headers().last, kLength);
    EXPECT_EQ(chain.back()->GetDomainData(), kLength);
}

TEST_F(AObjPrinterTest, ANullPrintRoutineIsRefused) {
    ovcore::ObjectOwner<IffNode> node(IffNode::New(1));
    // Taken after the node is made, so the later comparison covers just the refused calls, which
    // must leave nothing allocated.
    const ovtest::MemCounts before = ovtest::MemNow();
    EXPECT_EQ(ovtest::RaisedCode([] { (void)AObjPrinter::New(nullptr, true, 0); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(ovtest::RaisedCode([&] { AObjPrinter::DefaultObjDump(node.Get(), nullptr, 0); }),
              "CORE_PTR_IS_NULL");
    EXPECT_EQ(ovtest::RaisedCode([] { (void)APrintStream::New(nullptr, 0); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(ovtest::MemNow(), before);
    // A printer keeps its routine when given none.
    ovcore::ObjectOwner<AObjPrinter> printer(AObjPrinter::New(ovtest::RecordingPrintfRtn, true, 0));
    EXPECT_EQ(ovtest::RaisedCode([&] { (void)printer->SetPrintf(nullptr); }), "CORE_PTR_IS_NULL");
    printer->CopyIn(node.Get());
    EXPECT_EQ(ovtest::RecordedPrintfText().find(Header(0, 1, node.Get())), 0u);
}

// A Put that raises ends the print with the printer's level on top.
class FailingNode : public IffNode {
public:
    // The unary plus raises the error, so the print fails inside the object's own Put.
    void Put(AStream*, AIODesc*) override { +XError("CORE_UNABLE_TO_DO", "str preventedAction", "put", 0); }
};

TEST_F(AObjPrinterTest, AFailedPutEndsThePrintWithTheCopyInLevel) {
    auto* node = new FailingNode;
    ovcore::ObjectOwner<AObjPrinter> printer(AObjPrinter::New(ovtest::RecordingPrintfRtn, true, 0));
    const ovtest::MemCounts before = ovtest::MemNow();
    XError e = Caught([&] { printer.Get()->CopyIn(node); });
    // GetCode gives the outermost level, added by the printer; FindCode also finds the original
    // error beneath it.
    EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYIN_FAILED");
    EXPECT_TRUE(e.FindCode("CORE_UNABLE_TO_DO"));
    EXPECT_EQ(ovtest::MemNow(), before);  // both streams are gone
    node->Dispose();
}

TEST_F(AObjPrinterTest, PrintStreamPrintsFieldsAndRefusesANewRoutine) {
    ovcore::ObjectOwner<APrintStream> s(APrintStream::New(ovtest::RecordingPrintfRtn, 1));
    s.Get()->WriteLong("n", 5);
    // Indent adds to the current indent and returns the sum, 1 + 2 = 3, whereas the printer's
    // SetIndent returned the previous value.
    EXPECT_EQ(s.Get()->Indent(2), 3);
    // A null label prints as an empty, padded column, and a null pointer as "NULL".
    s.Get()->WriteObjPtr(nullptr, nullptr);
    EXPECT_EQ(ovtest::RecordedPrintfText(), Field(1, "long", "n", "5") + Field(3, "ptr", "", "NULL"));
    // Must exist before the next two calls: each reports a fatal error, which the recorder counts,
    // and the original routine stays in place.
    ovtest::RecordingFatal fatal;
    s.Get()->SetTraceFunc(nullptr);
    EXPECT_EQ(s.Get()->IndentTrace(1), 0);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(s.Get()->GetTraceFunc(), ovtest::RecordingPrintfRtn);
}

}  // namespace OVTEST_FILE
}  // namespace
