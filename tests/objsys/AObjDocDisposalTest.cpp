// Closing a document whose handed-over stream raises while it is disposed of:
// the error reaches the caller, and the document still lets go of everything
// it owns (its storage descriptor included).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

std::vector<std::string> gDisposed;  // class names, in order
void NoteDisposed(AObject* o) { gDisposed.emplace_back(o->ClassName()); }

// A memory stream whose closing fails, as a file's last flush may.
class FailingCloseStream : public AMemStream {
public:
    static FailingCloseStream* New() {
        auto* s = new FailingCloseStream;
        s->IMemStream(OvNewHandle(256), 0, 256);
        s->SetDisposeMem(1);
        return s;
    }
    ~FailingCloseStream() noexcept(false) override { +XError("TEST_CLOSE_FAILED", 0); }
};

class AObjDocDisposalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        AObjDoc::InitClass();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        AObject::InstallLogRoutines(nullptr, NoteDisposed);
    }
    void TearDown() override { AObject::InstallLogRoutines(nullptr, nullptr); }
};

TEST_F(AObjDocDisposalTest, StreamRaisingOnCloseLeavesNothingBehind) {
    const ovtest::MemCounts before = ovtest::MemNow();
    FailingCloseStream* s = FailingCloseStream::New();
    AObjDoc* doc = AObjDoc::New(s, 1, 0x44415441);
    gDisposed.clear();
    EXPECT_EQ(ovtest::RaisedCode([&] { doc->Close(); }), "TEST_CLOSE_FAILED");
    EXPECT_EQ(gDisposed, (std::vector<std::string>{"AObjDoc", "AMemStream", "AStoreDesc"}));
    EXPECT_EQ(ovtest::MemNow(), before);
}

}  // namespace OVTEST_FILE
}  // namespace
