// Broadcasters and listeners: both sides of every link stay in step through
// adds, removals, flags, detaching during a broadcast and either side dying.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/events/OvBroadcaster.h"
#include "ovcore/events/OvListener.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

struct Received {
    int id;
    int32_t message;
    void* data;
    bool operator==(const Received&) const = default;
};

// Records what it receives into a log shared by the listeners of a test; an
// action may run on receipt (to detach during a broadcast).
class Recorder : public OvListener {
public:
    Recorder(int id, std::vector<Received>& log) : id_(id), log_(log) {}
    void ListenToMessage(int32_t message, void* data) override {
        log_.push_back({id_, message, data});
        if (onReceive) onReceive();
    }
    std::function<void()> onReceive;

private:
    int id_;
    std::vector<Received>& log_;
};

TEST(Broadcaster, EveryListeningListenerGetsTheMessageInOrder) {
    std::vector<Received> log;
    OvBroadcaster b;
    Recorder one(1, log), two(2, log);
    int data = 0;
    b.AddListener(&one);
    b.AddListener(&two);
    b.AddListener(&one);  // listed twice, called twice
    b.BroadcastMessage(5, &data);
    EXPECT_EQ(log, (std::vector<Received>{{1, 5, &data}, {2, 5, &data}, {1, 5, &data}}));

    log.clear();
    two.StopListening();  // stays linked, receives nothing
    b.StopBroadcasting();
    b.BroadcastMessage(6, nullptr);
    EXPECT_TRUE(log.empty());
    b.StartBroadcasting();
    b.BroadcastMessage(7, nullptr);
    EXPECT_EQ(log, (std::vector<Received>{{1, 7, nullptr}, {1, 7, nullptr}}));
    EXPECT_EQ(two.CountBroadcasters(), 1);
    two.StartListening();
    b.RemoveListener(&one);  // the first entry only
    EXPECT_EQ(b.CountListeners(), 2);
    EXPECT_EQ(b.NthListener(1), &two);
    EXPECT_EQ(b.NthListener(2), &one);
    EXPECT_EQ(b.NthListener(3), nullptr);
    EXPECT_EQ(one.CountBroadcasters(), 1);
    b.RemoveListener(&one);
    b.RemoveListener(&two);
}

TEST(Broadcaster, AListenerThatLeavesDuringABroadcastSkipsTheNextOne) {
    std::vector<Received> log;
    OvBroadcaster b;
    Recorder one(1, log), two(2, log), three(3, log);
    for (Recorder* r : {&one, &two, &three}) b.AddListener(r);
    one.onReceive = [&] { b.RemoveListener(&one); };
    b.BroadcastMessage(9, nullptr);
    // two moved to position 1 and is passed over; position 3 is empty now.
    EXPECT_EQ(log, (std::vector<Received>{{1, 9, nullptr}, {3, 9, nullptr}}));
    EXPECT_EQ(one.CountBroadcasters(), 0);

    log.clear();
    Recorder late(4, log);
    two.onReceive = [&] { b.AddListener(&late); };
    b.BroadcastMessage(10, nullptr);  // added meanwhile: no call this time
    EXPECT_EQ(log, (std::vector<Received>{{2, 10, nullptr}, {3, 10, nullptr}}));
    two.onReceive = nullptr;
    for (Recorder* r : {&two, &three, &late}) b.RemoveListener(r);
}

// A destructor cannot pass an error on: one raised on 'Dead' is logged, the
// listeners after it still hear 'Dead', and every link is undone.
TEST(Broadcaster, ADyingBroadcasterSaysDeadOnceAndUnlinksItsListeners) {
    ovtest::BringUpBasics();
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the first listener raises" : "no error");
        ovtest::CaptureRaiseLog raised;
        std::vector<Received> log;
        Recorder one(1, log), two(2, log);
        if (raises) one.onReceive = [] { +XError("TEST_DEAD_FAILED", 0); };
        auto b = std::make_unique<OvBroadcaster>();
        OvBroadcaster* const address = b.get();
        b->AddListener(&one);
        b->AddListener(&two);
        b.reset();
        EXPECT_EQ(log, (std::vector<Received>{{1, kOvMessageDead, address}, {2, kOvMessageDead, address}}));
        EXPECT_EQ(one.CountBroadcasters(), 0);
        EXPECT_EQ(two.CountBroadcasters(), 0);
        bool logged = false;
        for (const std::string& line : raised.Lines())
            logged |= line.find("xsuppressed") != std::string::npos &&
                      line.find("TEST_DEAD_FAILED") != std::string::npos;
        EXPECT_EQ(logged, raises);
    }

    std::vector<Received> log;
    Recorder one(1, log);
    auto quiet = std::make_unique<OvBroadcaster>();
    quiet->AddListener(&one);
    quiet->StopBroadcasting();
    quiet.reset();  // not broadcasting: no 'Dead' either, but still unlinked
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(one.CountBroadcasters(), 0);
}

// A listener that deletes its broadcaster while it receives ("close"): the
// others hear 'Dead', and the broadcast that was running ends there without
// reading the freed broadcaster (ASan).
constexpr int32_t kClose = 0x636C6F73;  // 'clos'

TEST(Broadcaster, ABroadcastEndsWhenAListenerDeletesItsBroadcaster) {
    std::vector<Received> log;
    Recorder closer(1, log), two(2, log), three(3, log);
    auto* b = new OvBroadcaster;
    for (Recorder* r : {&closer, &two, &three}) b->AddListener(r);
    closer.onReceive = [&] {
        if (log.back().message == kClose) delete b;
    };
    b->BroadcastMessage(kClose, nullptr);
    EXPECT_EQ(
        log,
        (std::vector<Received>{
            {1, kClose, nullptr}, {1, kOvMessageDead, b}, {2, kOvMessageDead, b}, {3, kOvMessageDead, b}}));
    for (Recorder* r : {&closer, &two, &three}) EXPECT_EQ(r->CountBroadcasters(), 0);
}

// A listener added while the broadcaster says 'Dead' is unlinked with the
// others; it kept a pointer to the freed broadcaster and used it as it died.
TEST(Broadcaster, AListenerAddedDuringDeadIsUnlinkedToo) {
    std::vector<Received> log;
    Recorder one(1, log);
    auto late = std::make_unique<Recorder>(2, log);
    auto* b = new OvBroadcaster;
    b->AddListener(&one);
    one.onReceive = [&] { b->AddListener(late.get()); };
    delete b;
    EXPECT_EQ(late->CountBroadcasters(), 0);
    EXPECT_EQ(one.CountBroadcasters(), 0);
    late.reset();  // leaves no broadcaster: none is left to touch
}

TEST(Broadcaster, ADyingListenerLeavesEveryBroadcaster) {
    std::vector<Received> log;
    OvBroadcaster a, b;
    Recorder stays(1, log);
    {
        Recorder dying(2, log);
        a.AddListener(&dying);
        b.AddListener(&stays);
        b.AddListener(&dying);
    }
    EXPECT_EQ(a.CountListeners(), 0);
    ASSERT_EQ(b.CountListeners(), 1);
    EXPECT_EQ(b.NthListener(1), &stays);
    b.RemoveListener(&stays);
}

TEST(Broadcaster, CopiesTakeTheFlagAndAListOfTheirOwn) {
    std::vector<Received> log;
    Recorder one(1, log);
    OvBroadcaster original;
    original.AddListener(&one);
    original.StopBroadcasting();
    {
        OvBroadcaster copy(original);
        EXPECT_FALSE(copy.IsBroadcasting());
        EXPECT_EQ(copy.CountListeners(), 0);
        OvBroadcaster assigned;
        assigned = original;  // the flag only: no list shared, none freed twice
        EXPECT_FALSE(assigned.IsBroadcasting());
        EXPECT_EQ(assigned.CountListeners(), 0);
    }
    EXPECT_EQ(original.CountListeners(), 1);
    EXPECT_EQ(one.CountBroadcasters(), 1);
    original.RemoveListener(&one);
}

}  // namespace OVTEST_FILE
}  // namespace
