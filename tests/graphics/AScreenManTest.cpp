/*
 * Checks the screen manager against monitor layouts that the tests make up. The fixture installs
 * fake display calls, and Make swaps in the described monitors and builds a fresh manager from
 * them, so the expected rectangles follow from plain numbers. Screens are named by small integers
 * carried in a void*. The manager is a singleton and the measured depths outlive it, so a test
 * that wants another layout halfway has to go through Make again, and has to reset the depths too
 * if it looks at them.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/graphics/AScreenMan.h"
#include "ovcore/graphics/internal/GraphicsTesting.h"
#include "ovcore/platform/gdi/Display.h"
#include "ovcore/utils/internal/UtilsTesting.h"

#include "TestSupport.h"

namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// The monitors a test describes, served by a fake display provider.
std::vector<pf::MonitorInfo> gMonitors;
std::vector<pf::RgnBox> gRepaints;

int32_t FakeCount() { return static_cast<int32_t>(gMonitors.size()); }
bool FakeMonitor(int32_t i, pf::MonitorInfo* out) {
    if (i < 0 || i >= FakeCount()) return false;
    *out = gMonitors[static_cast<size_t>(i)];
    return true;
}
// The fixed point lies in the right half of a 2560-wide monitor split at 1280; the mouse-screen
// check depends on that.
bool FakeCursor(int32_t* x, int32_t* y) {
    *x = 1500;
    *y = 10;
    return true;
}
int32_t FakeMenu() { return 20; }
// A null rectangle is recorded as an all-zero box, so the call still counts.
void FakeInvalidate(void*, const pf::RgnBox* r) { gRepaints.push_back(r ? *r : pf::RgnBox{0, 0, 0, 0}); }
constexpr pf::DisplayCalls kFake{&FakeCount, &FakeMonitor, &FakeCursor, &FakeMenu, &FakeInvalidate};

// The work area ends 40 above the monitor's bottom: a height of 768 leaves 728.
pf::MonitorInfo Monitor(int32_t l, int32_t t, int32_t r, int32_t b, int32_t depth = 32) {
    return {{l, t, r, b}, {l, t, r, b - 40}, depth};
}

void* S(intptr_t n) { return reinterpret_cast<void*>(n); }

class AScreenManTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        ResetScreenDepthsForTesting();
    }
    void TearDown() override {
        // New hands back the living manager or makes one, so none is left behind either way. The
        // fake provider is a member and is still installed here.
        if (AScreenManOS* m = AScreenManOS::New()) m->Dispose();
        ResetScreenDepthsForTesting();
        ResetMainWindowForTesting();  // a test may set it, and only once a process
    }
    // The list must be set before New, which takes the layout from it. The old manager goes first,
    // since New would otherwise return it with the old layout. Depths already measured are not
    // reset here.
    AScreenManOS* Make(std::vector<pf::MonitorInfo> monitors) {
        gMonitors = std::move(monitors);
        if (AScreenManOS* m = AScreenManOS::New()) m->Dispose();
        return AScreenManOS::New();
    }
    pf::ScopedProvider<pf::DisplayCalls> fake{pf::DisplayProvider(), kFake};
};

// The two calls report top, bottom, left, right, while OvRect takes left, top, right, bottom; this
// puts them in order.
OvRect Area(int s, bool work) {
    int top = 0, bottom = 0, left = 0, right = 0;
    (work ? AGetWorkArea : AGetScreenSize)(s, &top, &bottom, &left, &right);
    return {left, top, right, bottom};
}

// One monitor wider than twice its height is split in half: 2560 > 2 * 1024 gives a border at
// 1280. Two monitors are cut to the smaller height, so 768 and 700 both become 700. The primary
// screen is the last one, 2 of 2 or 1 of 1, and with a single screen the value 2 gets that
// screen's bounds.
TEST_F(AScreenManTest, LayoutsTable) {
    struct Case {
        std::vector<pf::MonitorInfo> monitors;
        int16_t screens;
        OvRect s1, s2, all;
        intptr_t primary;
    } const cases[] = {
        {{Monitor(0, 0, 1024, 768)}, 1, {0, 0, 1024, 768}, {0, 0, 1024, 768}, {0, 0, 1024, 768}, 1},
        {{Monitor(0, 0, 2560, 1024)}, 2, {0, 0, 1280, 1024}, {1280, 0, 2560, 1024}, {0, 0, 2560, 1024}, 2},
        // Exactly twice as wide as high is one screen: only a wider one is two.
        {{Monitor(0, 0, 2048, 1024)}, 1, {0, 0, 2048, 1024}, {0, 0, 2048, 1024}, {0, 0, 2048, 1024}, 1},
        {{Monitor(0, 0, 1024, 768), Monitor(1024, 0, 2048, 700)},
         2,
         {0, 0, 1024, 700},
         {1024, 0, 2048, 700},
         {0, 0, 2048, 700},
         2},
        // More than two: the first two serve; none: the headless stand-in.
        {{Monitor(0, 0, 800, 600), Monitor(800, 0, 1600, 600), Monitor(1600, 0, 2400, 600)},
         2,
         {0, 0, 800, 600},
         {1600, 0, 2400, 600},
         {0, 0, 2400, 600},
         2},
        {{}, 1, {0, 0, 1024, 768}, {0, 0, 1024, 768}, {0, 0, 1024, 768}, 1},
    };
    for (const Case& c : cases) {
        AScreenManOS* m = Make(c.monitors);
        EXPECT_EQ(GetNumMonitors(), c.screens);
        EXPECT_EQ(m->GetScreenBounds(S(1)), c.s1) << c.monitors.size();
        EXPECT_EQ(m->GetScreenBounds(S(2)), c.s2) << c.monitors.size();
        EXPECT_EQ(Area(0, false), c.all);
        EXPECT_EQ(m->GetPrimaryScreen(), S(c.primary));
        EXPECT_EQ(m->GetSecondaryScreen(), S(1));
        EXPECT_EQ(m->GetCurrentScreen(), S(c.primary));
        EXPECT_EQ(m->GetScreenBounds(nullptr), OvRect());
    }
}

TEST_F(AScreenManTest, ScreensAtPointsAndDepths) {
    AScreenManOS* m = Make({Monitor(0, 0, 2560, 1024, 16)});
    EXPECT_EQ(GetMonFromPt(1500, 10), S(2));
    EXPECT_EQ(GetMonFromPt(100, 10), S(1));
    EXPECT_EQ(m->GetMouseScreen(), S(2));
    EXPECT_EQ(m->PixelSize(S(2)), 16);
    // The work area of the left half: 1024 - 40 = 984.
    EXPECT_EQ(Area(1, true), OvRect(0, 0, 1280, 984));

    // Without this the depth of 16 measured above would still be reported for the new monitors.
    ResetScreenDepthsForTesting();
    m = Make({Monitor(0, 0, 1024, 768, 32), Monitor(1024, 0, 2048, 768, 8)});
    EXPECT_EQ(GetPixelSize(S(1)), 32);
    EXPECT_EQ(GetPixelSize(S(2)), 8);
    // A null screen gives 8, which here is both the primary screen's depth and the lower of the
    // two.
    EXPECT_EQ(GetPixelSize(nullptr), 8);
    // Points outside both monitors still get a screen: 3000 is past the right edge and gives 2,
    // -50 is past the left edge and gives 1.
    EXPECT_EQ(m->GetPtScreen(OvPoint(3000, 5)), S(2));
    EXPECT_EQ(m->GetPtScreen(OvPoint(-50, 5)), S(1));
    // Measured once: a changed display is not seen.
    gMonitors[1].bitsPerPixel = 24;
    EXPECT_EQ(GetPixelSize(S(2)), 8);
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(GetPixelSize(S(3)), 0);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: 0");
}

TEST_F(AScreenManTest, PlacementOnTheHeadlessScreen) {
    AScreenManOS* m = Make({Monitor(0, 0, 1024, 768)});
    void* s = m->GetMenuScreen();
    EXPECT_EQ(m->PlaceRect(s, 10, ITP, 200, 10, ITP, 100, 0), OvRect(10, 10, 210, 110));
    // Negative right and bottom count back from the far edges: 1024 - 10 = 1014 and 768 - 10 =
    // 758, and the sizes then give left 814 and top 658.
    EXPECT_EQ(m->PlaceRect(s, ITP, -10, 200, ITP, -10, 100, 0), OvRect(814, 658, 1014, 758));
    EXPECT_EQ(m->PlaceRect(s, 0, 0, ITP, 0, 0, ITP, 0), OvRect(0, 0, 1024, 768));
    EXPECT_EQ(m->PlaceRect(nullptr, 0, 0, ITP, 0, 0, ITP, 1),
              OvRect(0, 20, 1024, 748));  // H and top both lose 20
    // The numbers fit centring in the work height: (1024 - 400) / 2 = 312 and (728 - 300) / 2 =
    // 214. With the last argument 1 the menu bar's 20 is left out as well: 20 + (708 - 300) / 2 =
    // 224.
    EXPECT_EQ(m->CenterRect(s, OvRect(0, 0, 400, 300), 0), OvRect(312, 214, 712, 514));
    EXPECT_EQ(m->CenterRect(s, OvRect(0, 0, 400, 300), 1), OvRect(312, 224, 712, 524));
    EXPECT_EQ(m->CenterRect(s, OvRect(0, 0, 3000, 3000), 0), OvRect(0, 20, 1024, 768));
    // Pinning moves a rectangle and keeps its size, within 0 to 1024 across and 20 to 768 down. In
    // the last row 1100 is 76 too far right and 800 is 32 too low, so it moves to 824, 668.
    struct Pin {
        OvRect in, out;
    } const pins[] = {
        {{-50, 30, 150, 130}, {0, 30, 200, 130}},
        {{0, 10, 100, 110}, {0, 20, 100, 120}},
        {{0, 0, 100, 2000}, {0, 20, 100, 2020}},  // taller than the area: its top on the area's top
        {{900, 700, 1100, 800}, {824, 668, 1024, 768}},
    };
    for (const Pin& p : pins) {
        OvRect r = p.in;
        m->PinRect(s, &r, 0, 0);
        EXPECT_EQ(r, p.out);
    }
    OvRect untouched(-5, -5, 5, 5);
    m->PinRect(nullptr, &untouched, 0, 0);
    EXPECT_EQ(untouched, OvRect(-5, -5, 5, 5));
    // A margin of 5 is kept inside the same area: right 1024 - 5 = 1019, bottom 768 - 5 = 763, top
    // 20 + 5 = 25. A rectangle too wide to fit is cut to 5 through 1019.
    EXPECT_EQ(m->PutRectOnScreen(s, OvRect(1000, 700, 1100, 800)), OvRect(919, 663, 1019, 763));
    EXPECT_EQ(m->PutRectOnScreen(s, OvRect(0, 0, 10000, 10)), OvRect(5, 25, 1019, 35));
}

TEST_F(AScreenManTest, FatalErrorsAndDoForEach) {
    AScreenManOS* m = Make({Monitor(0, 0, 1024, 768)});
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(m->GetScreenBounds(S(3)), OvRect());
    EXPECT_EQ(fatal.LastMessage(), "Invalid screen value");
    m->PlaceRect(S(1), ITP, ITP, 10, 0, 0, ITP, 0);
    EXPECT_EQ(fatal.LastMessage(), "Exactly one of (left, right, wid) should be set to ITP");
    // Across is valid here with one ITP; down has none, which is as wrong as two.
    m->PlaceRect(S(1), 0, 0, ITP, 0, 0, 0, 0);
    EXPECT_EQ(fatal.LastMessage(), "Exactly one of (top, bot, hei) should be set to ITP");

    // Static, so that the lambda can count without a capture and still convert to a plain function
    // pointer.
    static int calls = 0;
    calls = 0;
    auto never = [](void*, int32_t) -> unsigned char { return ++calls, 0; };
    // With one screen the routine is still called, but its answer of 0 does not matter: that
    // screen is returned. With two screens, 0 from both gives null.
    EXPECT_EQ(m->DoForEach(never, 0), S(1));
    EXPECT_EQ(calls, 1);
    m = Make({Monitor(0, 0, 1024, 768), Monitor(1024, 0, 2048, 768)});
    calls = 0;
    EXPECT_EQ(m->DoForEach(never, 0), nullptr);
    EXPECT_EQ(calls, 2);
    auto second = [](void* s, int32_t) -> unsigned char { return s == reinterpret_cast<void*>(2); };
    EXPECT_EQ(m->DoForEach(second, 0), S(2));
}

TEST_F(AScreenManTest, SingletonsAndTheBaseClass) {
    AScreenManOS* m = Make({Monitor(0, 0, 1024, 768)});
    EXPECT_EQ(AScreenManOS::Get(), m);
    EXPECT_EQ(AScreenManOS::New(), m);
    EXPECT_EQ(AScreenMan::New(), m);
    EXPECT_STREQ(m->ClassName(), "AScreenManOS");
    EXPECT_TRUE(m->IsInstanceOf("AScreenMan"));
    EXPECT_TRUE(m->IsInstanceOf("AObject"));
    EXPECT_EQ(m->GetGlobalBoundsRgn(), OvRgn(OvRect(0, 0, 1024, 728)));
    m->Dispose();
    // With the derived manager gone, New on the base class gives a plain base object, whose
    // queries answer null or empty.
    AScreenMan* base = AScreenMan::New();
    EXPECT_EQ(base->GetPrimaryScreen(), nullptr);
    EXPECT_EQ(base->GetScreenBounds(S(1)), OvRect());
    EXPECT_EQ(base->PreferPrimary(), nullptr);
    {
        ovtest::RecordingFatal fatal;
        // Get does not create a manager: it asserts and answers null.
        EXPECT_EQ(AScreenManOS::Get(), nullptr);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: sScreenMan");
        base->SetPixelSize(S(1), 8);
        EXPECT_EQ(fatal.LastMessage(), "Class AScreenMan should have implemented this method!");
    }
    base->Dispose();
    AScreenMan::SetSoftwareEmulation(1);
    EXPECT_EQ(AScreenMan::GetSoftwareEmulation(), 1);
    // The setting is static and would carry over into later tests.
    AScreenMan::SetSoftwareEmulation(0);
}

// The display devices, one per monitor, are addresses: a screen value (1 or
// 2) is never one of them, so no screen is a display surface.
TEST_F(AScreenManTest, DisplayDevicesAreNotScreenValues) {
    AScreenManOS* m = Make({Monitor(0, 0, 1024, 768), Monitor(1024, 0, 2048, 768)});
    std::vector<const pf::DisplayDevice*> devices;
    for (const pf::DisplayDevice* d = pf::FirstDevice(); d; d = pf::NextDevice(d)) devices.push_back(d);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(pf::MainDevice(), devices[0]);
    for (const pf::DisplayDevice* d : devices) {
        EXPECT_NE(static_cast<const void*>(d), S(1));
        EXPECT_NE(static_cast<const void*>(d), S(2));
    }
    EXPECT_FALSE(m->IsDisplaySurface(S(1)));
    EXPECT_FALSE(m->IsDisplaySurface(S(2)));
    m = Make({});
    EXPECT_EQ(pf::FirstDevice(), nullptr);
    EXPECT_EQ(pf::MainDevice(), nullptr);
    EXPECT_FALSE(m->IsDisplaySurface(S(1)));
}

TEST_F(AScreenManTest, MainWindowAndRepaints) {
    AScreenManOS* m = Make({Monitor(0, 0, 1024, 768)});
    ovtest::RecordingFatal fatal;
    int window = 0;
    // The address is that of a local, so TearDown must make the library forget it.
    SetMainWindow(&window);
    EXPECT_EQ(GetMainWindow(), &window);
    gRepaints.clear();
    m->InvalScreen(S(1));
    ASSERT_EQ(gRepaints.size(), 1u);
    EXPECT_EQ(gRepaints[0].right, 1024);
    EXPECT_EQ(m->GetMenuBarHeight(S(1)), 20);
}

}  // namespace OVTEST_FILE
}  // namespace
