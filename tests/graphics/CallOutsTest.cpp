// The graphics call-outs (docs/callouts.md, section graphics), walked row by
// row: the host's DoForEach routine re-enters the manager, asks for another
// manager, disposes of the manager, or raises; each ends as its row says,
// with no lock held across the call.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/graphics/AScreenMan.h"
#include "ovcore/graphics/internal/GraphicsTesting.h"
#include "ovcore/platform/gdi/Display.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// Two monitors side by side, served by a fake display provider.
int32_t TwoCount() { return 2; }
bool TwoMonitor(int32_t i, pf::MonitorInfo* out) {
    if (i < 0 || i > 1) return false;
    const int32_t l = i * 1280;
    *out = {{l, 0, l + 1280, 1024}, {l, 0, l + 1280, 984}, 32};
    return true;
}
bool TwoCursor(int32_t* x, int32_t* y) {
    *x = *y = 10;
    return true;
}
int32_t TwoMenu() { return 20; }
void TwoInvalidate(void*, const pf::RgnBox*) {}
constexpr pf::DisplayCalls kTwoScreens{&TwoCount, &TwoMonitor, &TwoCursor, &TwoMenu, &TwoInvalidate};

enum class Host { kReenter, kOther, kDelete, kRaise };

Host gHost = Host::kReenter;
int gCalls = 0;
void* gInner = nullptr;        // what the re-entered DoForEach answered
AScreenMan* gOther = nullptr;  // what New answered inside the routine

unsigned char NeverInner(void*, int32_t) { return 0; }

// The host's routine: acts on its first call, answers true for screen 2.
unsigned char Routine(void* screen, int32_t) {
#ifndef NDEBUG
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
#endif
    if (gCalls++ == 0) {
        switch (gHost) {
            case Host::kReenter: gInner = AScreenManOS::Get()->DoForEach(&NeverInner, 0); break;
            case Host::kOther: gOther = AScreenMan::New(); break;
            case Host::kDelete: AScreenManOS::Get()->Dispose(); break;
            case Host::kRaise: +XError("TEST_HOST_FAILED", 0); break;
        }
    }
    return screen == reinterpret_cast<void*>(intptr_t{2});
}

TEST(CallOuts, GraphicsEachRowEndsAsTheTableSays) {
    ovtest::BringUpMemory();
    ResetScreenDepthsForTesting();
    const pf::ScopedProvider<pf::DisplayCalls> fake{pf::DisplayProvider(), kTwoScreens};
    if (AScreenManOS* m = AScreenManOS::New()) m->Dispose();
    struct Case {
        Host host;
        const char* name;
        const char* code;  // raised, or ""
        void* answer;      // DoForEach's answer when nothing was raised
    };
    const Case cases[] = {
        {Host::kReenter, "re-enters: works", "", reinterpret_cast<void*>(intptr_t{2})},
        {Host::kOther, "asks for another manager: works (the same one)", "",
         reinterpret_cast<void*>(intptr_t{2})},
        {Host::kDelete, "disposes of the manager: works", "", reinterpret_cast<void*>(intptr_t{2})},
        {Host::kRaise, "raises: passes on", "TEST_HOST_FAILED", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AScreenManOS* man = AScreenManOS::New();
        gHost = c.host;
        gCalls = 0;
        gInner = gOther = nullptr;
        void* answer = nullptr;
        const std::string code = ovtest::RaisedCode([&] { answer = man->DoForEach(&Routine, 0); });
        EXPECT_EQ(code, c.code);
        if (code.empty()) {
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(gCalls, 2);
        }
        if (c.host == Host::kReenter) {
            EXPECT_EQ(gInner, nullptr);  // the inner walk found no screen
        }
        if (c.host == Host::kOther) {
            EXPECT_EQ(gOther, man);
        }
        if (c.host != Host::kDelete) man->Dispose();
    }
    ResetScreenDepthsForTesting();
}

}  // namespace OVTEST_FILE
}  // namespace
