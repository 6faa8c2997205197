// Power events: registration once each, every callback called in order and
// the answer their conjunction, broadcasting off, the trace line of each
// message, and Destroy forgetting the registrations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/os/PowerManagement.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace Core::PowerManagement;

std::vector<std::string> gCalls;
bool Yes(powerMessage_t m) {
    gCalls.push_back("yes" + std::to_string(m));
    return true;
}
bool No(powerMessage_t m) {
    gCalls.push_back("no" + std::to_string(m));
    return false;
}

class Power : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        gCalls.clear();
    }
    void TearDown() override { EventBroadcaster::Destroy(); }
};

TEST_F(Power, EachCallbackOnceInOrderAndTheAnswerOfAll) {
    EventBroadcaster* b = EventBroadcaster::Instance();
    EXPECT_EQ(EventBroadcaster::Instance(), b);
    EXPECT_TRUE(b->GetBroadcastMessages());
    EXPECT_TRUE(b->Broadcast(Suspend));  // nobody registered
    b->Register(&No);
    b->Register(&Yes);
    b->Register(&No);
    EXPECT_FALSE(b->Broadcast(Suspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"no4", "yes4"}));
    b->Unregister(&No);
    b->Unregister(&No);  // not there any more: nothing
    gCalls.clear();
    EXPECT_TRUE(b->Broadcast(ResumeSuspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"yes5"}));

    b->SetBroadcastMessages(false);
    gCalls.clear();
    EXPECT_TRUE(b->Broadcast(Suspend));
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(Power, ANullCallbackIsRefused) {
    EventBroadcaster* b = EventBroadcaster::Instance();
    b->Register(nullptr);
    b->Register(&Yes);
    EXPECT_TRUE(b->Broadcast(Suspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"yes4"}));
    b->Unregister(nullptr);  // nothing to remove
    EXPECT_TRUE(b->Broadcast(Suspend));
}

TEST_F(Power, EveryMessageIsTracedByName) {
    EventBroadcaster* b = EventBroadcaster::Instance();
    b->Register(&Yes);
    const char* names[] = {"Unknown", "ScreenSaver",   "MonitorPower",   "QuerySuspend",
                           "Suspend", "ResumeSuspend", "ResumeCritical", "Unknown"};
    for (int m = 0; m <= 7; ++m) {
        ovtest::CapturePrintf printed;
        gCalls.clear();
        EXPECT_TRUE(b->Broadcast(static_cast<powerMessage_t>(m)));
        EXPECT_EQ(printed.Text(),
                  ovtest::Cat({"\n\nPowerManagement - Broadcasting ", names[m], " Message\n"}));
        EXPECT_EQ(gCalls.size(), 1u);  // also for an unknown message
    }
}

TEST_F(Power, DestroyForgetsTheRegistrations) {
    EventBroadcaster::Instance()->Register(&No);
    EventBroadcaster::Destroy();
    EventBroadcaster::Destroy();  // twice is harmless
    EXPECT_TRUE(EventBroadcaster::Instance()->Broadcast(Suspend));
    EXPECT_TRUE(gCalls.empty());
}

// Callbacks that call back in: one registers others (called from the next
// broadcast on), unregisters itself and the one after it, or destroys the
// broadcaster. Under the sanitizers a walk over a changed list is a report.
bool Late(powerMessage_t m) {
    gCalls.push_back("late" + std::to_string(m));
    return true;
}
bool Changes(powerMessage_t m) {
    gCalls.push_back("changes" + std::to_string(m));
    EventBroadcaster* b = EventBroadcaster::Instance();
    for (int i = 0; i < 3; ++i) b->Register(Late);  // once, however often
    b->Unregister(Changes);
    b->Unregister(No);
    return true;
}
bool Destroys(powerMessage_t m) {
    gCalls.push_back("destroys" + std::to_string(m));
    EventBroadcaster::Destroy();
    return true;
}

TEST_F(Power, ACallbackMayRegisterUnregisterOrDestroy) {
    EventBroadcaster* b = EventBroadcaster::Instance();
    b->Register(Yes);
    b->Register(Changes);
    b->Register(No);
    EXPECT_TRUE(b->Broadcast(Suspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"yes4", "changes4"}));
    gCalls.clear();
    EXPECT_TRUE(b->Broadcast(Suspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"yes4", "late4"}));

    gCalls.clear();
    b->Register(Destroys);
    b->Register(No);
    EXPECT_TRUE(b->Broadcast(ResumeSuspend));
    EXPECT_EQ(gCalls, (std::vector<std::string>{"yes5", "late5", "destroys5"}));
    gCalls.clear();
    EXPECT_TRUE(EventBroadcaster::Instance()->Broadcast(Suspend));  // nothing left registered
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace OVTEST_FILE
}  // namespace
