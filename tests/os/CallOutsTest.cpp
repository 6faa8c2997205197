// The call-outs of os, one row each as docs/callouts.md lists them: a power
// callback and the host's printf of a broadcast's trace line, each made to
// re-enter the broadcaster, reach another registration, destroy the
// broadcaster, or raise. Each case ends in the row's answer, and every host
// routine runs with no library lock held.
#include <algorithm>
#include <cstdarg>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/os/PowerManagement.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace Core::PowerManagement;

enum class HostDoes { kReEnter, kOtherObject, kDeleteCaller, kRaise };
constexpr HostDoes kEveryCase[] = {HostDoes::kReEnter, HostDoes::kOtherObject, HostDoes::kDeleteCaller,
                                   HostDoes::kRaise};

struct Host {
    HostDoes does = HostDoes::kReEnter;
    bool done = false;  // the case's thing is done once
    bool lockHeld = false;
    std::vector<std::string> heard;
    void Enter() {
#ifndef NDEBUG
        if (ovcore::detail::LibraryLocksHeld() != 0) lockHeld = true;
#endif
    }
};
Host gHost;

bool Late(powerMessage_t) {
    gHost.heard.emplace_back("late");
    return true;
}

// Does the case's thing on its first call.
void DoOnce() {
    if (std::exchange(gHost.done, true)) return;
    switch (gHost.does) {
        case HostDoes::kReEnter: (void)EventBroadcaster::Instance()->Broadcast(Suspend); break;
        case HostDoes::kOtherObject: EventBroadcaster::Instance()->Register(&Late); break;
        case HostDoes::kDeleteCaller: EventBroadcaster::Destroy(); break;
        case HostDoes::kRaise: throw XError("HOST_RAISED", 0);
    }
}

bool First(powerMessage_t) {
    gHost.Enter();
    gHost.heard.emplace_back("first");
    DoOnce();
    return true;
}
bool Second(powerMessage_t) {
    gHost.Enter();
    gHost.heard.emplace_back("second");
    return true;
}
int HostPrintf(const char*, va_list) {
    gHost.Enter();
    gHost.heard.emplace_back("printf");
    DoOnce();
    return 0;
}

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        gHost = Host{};
    }
    void TearDown() override {
        EventBroadcaster::Destroy();
        gHost = Host{};
    }
};

struct Row {
    const char* callOut;
    bool viaPrintf;  // the printf routine is installed
    // What each case hears, in order: callbacks and printf lines.
    std::vector<std::string> heard[4];
};

TEST_F(CallOuts, EachRowEndsInItsAnswer) {
    const Row rows[] = {
        {"power callback",
         false,
         {
             {"first", "first", "second", "second"},  // the nested broadcast walks its own list
             {"first", "second"},                     // a registration is heard from the next broadcast
             {"first"},                               // destroyed: nothing more is called
             {"first"},                               // the raise ends the broadcast
         }},
        {"host printf of a broadcast's trace",
         true,
         {
             {"printf", "printf", "first", "second", "first", "second"},
             {"printf", "first", "second", "late"},  // registered before the broadcast's list is taken
             {"printf"},
             {"printf"},
         }},
    };
    for (const Row& row : rows) {
        for (size_t i = 0; i < 4; ++i) {
            const HostDoes c = kEveryCase[i];
            SCOPED_TRACE(std::string(row.callOut) + " " + std::to_string(i));
            gHost = Host{};
            gHost.does = c;
            EventBroadcaster::Destroy();
            EventBroadcaster* b = EventBroadcaster::Instance();
            b->Register(&First);
            b->Register(&Second);
            // In the printf row the trace line comes first and does the
            // case's thing; the callbacks then find it done.
            const PrintfProc old = row.viaPrintf ? dbgInstallPrintf(&HostPrintf) : nullptr;
            bool answer = false;
            const XError e =
                ovtest::Caught([&] { answer = EventBroadcaster::Instance()->Broadcast(Suspend); });
            if (row.viaPrintf) (void)dbgInstallPrintf(old);
            if (c == HostDoes::kRaise) {
                EXPECT_STREQ(e.GetCode(), "HOST_RAISED");
            } else {
                EXPECT_EQ(e.GetCode(), nullptr);
                EXPECT_TRUE(answer);
            }
            EXPECT_EQ(gHost.heard, row.heard[i]);
            EXPECT_FALSE(gHost.lockHeld);
            gHost.heard.clear();
            if (c == HostDoes::kOtherObject) {
                (void)EventBroadcaster::Instance()->Broadcast(Suspend);
                EXPECT_NE(std::find(gHost.heard.begin(), gHost.heard.end(), "late"), gHost.heard.end());
            }
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
