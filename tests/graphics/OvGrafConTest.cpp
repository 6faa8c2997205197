/*
 * Checks which implementation a drawing context forwards to and when it deletes it. A default
 * context uses one shared null implementation that outlives it, while an implementation handed
 * over with SetImp belongs to the context and dies on replacement or with the context.
 * RecordingImp makes this visible by writing its calls and its destruction to a log the test owns.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/graphics/GDIGrafConImp.h"
#include "ovcore/graphics/OvGrafCon.h"
#include "ovcore/graphics/OvPixMap.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A host implementation that records what reaches it and when it dies.
class RecordingImp : public NullGrafConImp {
public:
    // The log is borrowed and written to even by the destructor, so it must outlive the
    // implementation; the tests declare it before the context.
    explicit RecordingImp(std::vector<std::string>* log) : log_(log) {}
    ~RecordingImp() override { log_->push_back("deleted"); }
    void MovePenTo(int32_t x, int32_t y) override {
        log_->push_back(ovtest::Cat({"move ", std::to_string(x), ",", std::to_string(y)}));
    }
    void PaintPixel(int32_t x, int32_t y, const OvRGBColor&) override {
        log_->push_back(ovtest::Cat({"pixel ", std::to_string(x), ",", std::to_string(y)}));
    }

private:
    std::vector<std::string>* log_;
};

class OvGrafConTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(OvGrafConTest, DefaultContextIsTheSharedNullImplementation) {
    {
        OvGrafCon con;
        EXPECT_EQ(con.GetImp(), &NullGrafConImp::Shared());
        EXPECT_EQ(con.GetForeColor(), OvRGBColor::Black());
        EXPECT_EQ(con.GetBackColor(), OvRGBColor::White());
        EXPECT_EQ(con.GetTextColor(), OvRGBColor::Black());
        EXPECT_EQ(con.GetTextStyle(), OvTextStyle());
        EXPECT_EQ(con.GetClipBounds(), OvRect());
        EXPECT_EQ(con.InternalHDC(), nullptr);
        // The region goes in holding a square, so the check after GetClip looks at what the call
        // left, not at a fresh region.
        OvRgn clip(OvRect(0, 0, 5, 5));
        con.GetClip(clip);
        EXPECT_FALSE(clip.HasInternalStorage());
        con.Fill(OvRect(0, 0, 10, 10));
        con.PaintText("abc", OvRect(0, 0, 10, 10), OvGrafCon::kAlignCenter);
    }
    OvGrafCon next;  // the shared implementation outlived the first context
    EXPECT_EQ(next.GetOrigin(), OvPoint());
}

TEST_F(OvGrafConTest, OwnershipOfImplementations) {
    std::vector<std::string> log;
    {
        OvGrafCon con;
        auto* imp = new RecordingImp(&log);
        con.SetImp(imp);  // the shared one is not deleted
        // Deleting the old implementation without comparing pointers would destroy the one being
        // installed; the log would then already hold "deleted".
        con.SetImp(imp);  // the one held: nothing changes
        EXPECT_TRUE(log.empty());
        con.MovePenTo(OvPoint(3, 4));
        con.PaintPixel(OvPoint(5, 6), OvRGBColor::Red());
        EXPECT_EQ(log, (std::vector<std::string>{"move 3,4", "pixel 5,6"}));
        con.SetImp(new RecordingImp(&log));
        EXPECT_EQ(log.back(), "deleted");
    }
    // Two drawing calls and two deletions make four entries; a double delete or a leak would
    // change the count.
    EXPECT_EQ(log.size(), 4u);  // the second one went with the context
}

TEST_F(OvGrafConTest, NullArgumentsAreTheAssertions) {
    ovtest::RecordingFatal fatal;
    {
        // The cast picks the device context constructor; a bare nullptr would not say which
        // pointer type is meant. The recorder lets construction finish, so drawing on a null
        // context must also return, and the implementation is still the GDI one.
        OvGrafCon noDc(static_cast<void*>(nullptr));
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: dc");
        noDc.Fill(OvRect(0, 0, 5, 5));
        noDc.Erase(OvRect(0, 0, 5, 5));
        EXPECT_NE(dynamic_cast<GDIGrafConImp*>(noDc.GetImp()), nullptr);
    }
    OvGrafCon noImp(static_cast<GrafConImp*>(nullptr));
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: imp");
    // A null implementation is replaced by the shared null one, so the context still has something
    // to forward to.
    EXPECT_EQ(noImp.GetImp(), &NullGrafConImp::Shared());
    noImp.SetImp(nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: imp != 0");
}

TEST_F(OvGrafConTest, SetImpDeletesTheGdiImplementation) {
    OvPixMap pm(4, 4, 32);
    std::vector<std::string> log;
    // The pixmap is declared first and so outlives the context that draws through its handle.
    OvGrafCon con(pm.InternalHDC());
    EXPECT_EQ(con.InternalHDC(), pm.InternalHDC());
    con.SetImp(new RecordingImp(&log));  // ASan reports the GDI one if it leaked
    EXPECT_EQ(con.InternalHDC(), nullptr);
}

}  // namespace OVTEST_FILE
}  // namespace
