/*
 * Checks how thread contexts come into being, which flags they carry, how they are looked up, and
 * who frees them: the thread itself, a report that a thread has ended, or the timed collection.
 * The tests start threads, carry results out through captured locals, and join before they read
 * them. Much of the behaviour is seen only as debug lines, so exact text, number and order of the
 * lines matter. The registry is global to the process, so each test resets it before touching a
 * context.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/ThreadContext.h"

#include "FakeTime.h"
#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using TC = ThreadContext;

std::vector<std::string> Reports(const ovtest::CaptureDebugOutput& out) { return out.Pieces(); }

// A clock that runs ahead of the real one by a settable amount.
std::atomic<int64_t> gAhead{0};
// The offset counts microseconds and is scaled to nanoseconds here: 11000000 becomes
// 11,000,000,000 ns, or eleven seconds. The clock is installed as a plain function pointer, which
// can carry no state, so the offset has to be a global.
int64_t AheadClock() {
    return ovcore::platform::TimeProvider().Host().monotonicNanoseconds() + gAhead.load() * 1000;
}

// Each test starts with the registry as at load, and the clock on time.
class FreshRegistry {
public:
    FreshRegistry() { gAhead = 0; }

private:
    // A member is built before the constructor body runs and lasts as long as the enclosing
    // object. Tests declare that object first, so it is destroyed last, after the clock and output
    // captures declared below it.
    ovtest::FreshThreadRegistry registry;
};

TEST(ThreadContext, PolicyIsSingleThreadedBeforeAnyInitialisation) {
    const FreshRegistry fresh;
    EXPECT_EQ(TC::GetManagementPolicy(), 1);
}

// Find on a thread without a context, before any Initialize, silently makes the main context. The
// later Initialize then comes too late: it adds four reports, leaves the policy at 1 and keeps the
// same context.
TEST(ThreadContext, FirstFindMakesTheMainThreadAndLaterInitialiseReportsInOrder) {
    const FreshRegistry fresh;
    ovtest::CaptureDebugOutput out;
    TC* c = TC::Find();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetFlags(), 0x07u);
    EXPECT_EQ(TC::GetMainThreadContext(), c);
    EXPECT_EQ(TC::GetManagementPolicy(), 1);
    EXPECT_TRUE(out.Pieces().empty());
    TC::Initialize(TC::MultiThreaded);
    const std::vector<std::string> expected = {
        "ThreadContext::Register(): This application is not initialized as multithreaded. Use "
        "ThreadContext::Initialize(ThreadContext::MultiThreaded);",
        "ThreadContext::Register(): Thread context already exists.",
        "ThreadContextManager::SetMainThreadContext: The main thread is already registered.",
        "ThreadContextManager::SetMainThreadContext: The context management policy can not be changed.",
    };
    EXPECT_EQ(Reports(out), expected);
    EXPECT_EQ(TC::GetManagementPolicy(), 1);
    EXPECT_EQ(TC::Find(), c);
}

TEST(ThreadContext, FlagsOfEachKindOfContext) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    struct Kind {
        const char* how;
        uint32_t flags;
    };
    TC* main = TC::Find();
    EXPECT_EQ(main->GetFlags(), 0x07u);
    EXPECT_TRUE(main->IsMainThread() && main->IsMac2WinSafe() && main->IsCoopThread());
    uint32_t registered = 0, given = 0, automatic = 0;
    // These start at the opposite of what is expected, so a thread body that failed to fill them
    // in would fail the test.
    unsigned char nonOrun = 0, coop = 1, isMain = 1, safe = 1;
    std::thread([&] {
        registered = TC::Register()->GetFlags();
        TC::Unregister();
    }).join();
    std::thread([&] {
        // Flags passed to Register are stored as given; without an argument the context gets 0x08.
        given = TC::Register(0x16)->GetFlags();
        TC::Unregister();
    }).join();
    // Turned on only now, because from here Find on an unregistered thread makes a context instead
    // of returning null. Its flags are 0x28, the 0x08 of a plain Register plus 0x20.
    TC::SetAutomaticThreadContextCreation(true);
    std::thread([&] {
        TC* c = TC::Find();
        automatic = c->GetFlags();
        nonOrun = c->IsNonOrunThread();
        coop = c->IsCoopThread();
        isMain = c->IsMainThread();
        safe = c->IsMac2WinSafe();
    }).join();
    EXPECT_EQ(registered, 0x08u);
    EXPECT_EQ(given, 0x16u);
    EXPECT_EQ(automatic, 0x28u);
    EXPECT_EQ(nonOrun, 1);
    // The values are unsigned, so the sum is zero only when all three are zero.
    EXPECT_EQ(coop + isMain + safe, 0);
}

TEST(ThreadContext, UnregisteredThreadWithoutAutomaticCreationGetsNone) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    ovtest::CaptureDebugOutput out;
    // A non-null start value, so that the null seen below must come from Find.
    TC* seen = reinterpret_cast<TC*>(1);
    bool main = true;
    std::thread([&] {
        seen = TC::Find();
        main = OvIsMainThread();
    }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_FALSE(main);
    EXPECT_EQ(out.Pieces().at(0), "ThreadContext::Find(): Thread context not registered.");
}

TEST(ThreadContext, RegisterTwiceYieldsOneContextAndOneReport) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    std::thread([] {
        ovtest::CaptureDebugOutput out;
        TC* a = TC::Register();
        // The second call returns the existing context and drops its flags argument: 0x08 stays,
        // 0x01 is ignored.
        TC* b = TC::Register(0x01);
        EXPECT_EQ(a, b);
        EXPECT_EQ(b->GetFlags(), 0x08u);
        EXPECT_EQ(out.Pieces(),
                  std::vector<std::string>{"ThreadContext::Register(): Thread context already exists."});
        TC::Unregister();
        out.Clear();
        // Afterwards the thread is as one never registered.
        EXPECT_EQ(TC::Find(), nullptr);
        TC::Unregister();
        // The Find just above may report a line too, so the last piece is the one to compare.
        EXPECT_EQ(out.Pieces().back(), "ThreadContext::Unregister(): Thread context does not exist.");
    }).join();
}

TEST(ThreadContext, FindByIdNeverCreates) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    TC::SetAutomaticThreadContextCreation(true);
    EXPECT_EQ(TC::Find(GetCurrentOSThreadID()), TC::Find());
    ovtest::CaptureDebugOutput out;
    // Automatic creation is on, yet a lookup by id still answers null for an id that has no
    // context.
    EXPECT_EQ(TC::Find(OSThreadID_t(0x7FFFFFF0)), nullptr);
    EXPECT_EQ(out.Pieces().at(0), "ThreadContext::Find(OSThreadID_t): Thread context not registered.");
}

TEST(ThreadContext, CurrentExceptionLivesInTheContext) {
    const FreshRegistry fresh;
    TC* c = TC::Find();
    XError e("X", 0);
    SetCurrentThreadXError(&e);
    // The context holds the address of the error, not a copy, so the error must outlive its time
    // as the current one. The reset below comes before e goes out of scope.
    EXPECT_EQ(c->GetXCurrent(), &e);
    ResetCurrentThreadXError();
    EXPECT_NE(GetCurrentThreadXError(), &e);
    EXPECT_EQ(GetCurrentThreadXError()->GetCode(), nullptr);
    // A thread without a context keeps its current exception privately.
    std::thread([] {
        XError other("Y", 0);
        StSetCurrentException scope(&other);
        EXPECT_EQ(GetCurrentThreadXError(), &other);
    }).join();
}

TEST(ThreadContext, CollectionWaitsTenSecondsAndTakesAtMostTenEndedThreads) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    const ovtest::ScopedTime clock(
        [](ovcore::platform::TimeCalls& t) { t.monotonicNanoseconds = &AheadClock; });
    std::vector<OSThreadID_t> ended;
    // Joining inside the loop runs the threads one at a time, so push_back needs no lock and the
    // ids stand in order of registration.
    for (int i = 0; i < 12; ++i) std::thread([&] { ended.push_back(TC::Register()->GetThreadID()); }).join();
    std::atomic<bool> stop{false};
    OSThreadID_t liveId = 0;
    std::atomic<bool> ready{false};
    std::thread live([&] {
        liveId = TC::Register()->GetThreadID();
        // Set after liveId is written; the main thread reads liveId only after seeing this flag,
        // which makes the plain variable safe to share.
        ready = true;
        while (!stop) std::this_thread::yield();
        TC::Unregister();
    });
    while (!ready) std::this_thread::yield();

    ovtest::CaptureDebugOutput out;
    TC::ThreadContextGC();  // within ten seconds of load: nothing
    EXPECT_TRUE(out.Pieces().empty());
    // Eleven seconds ahead, past the ten-second wait. Of the twelve ended threads this pass takes
    // ten.
    gAhead = 11000000;
    TC::ThreadContextGC();
    // The live thread is still running: no ASSERT until it is joined.
    EXPECT_EQ(out.Pieces().size(), 10u);
    char first[96];
    // Only the start of the line is compared, because the address after it differs from run to
    // run. The ten picked are ended[0] to ended[9] and are reported backwards, so ended[9] comes
    // first.
    std::snprintf(first, sizeof first, "TCM:threadTerminated, unlisting context x%x at x",
                  unsigned(ended[9]));
    if (!out.Pieces().empty()) {  // last picked first
        EXPECT_EQ(out.Pieces()[0].rfind(first, 0), 0u) << out.Pieces()[0];
    }
    TC::ThreadContextGC();  // again within ten seconds: nothing more
    EXPECT_EQ(out.Pieces().size(), 10u);
    // Twenty-two seconds ahead is eleven after the last pass, so the next one may run and takes
    // the remaining 12 - 10 = 2.
    gAhead = 22000000;
    out.Clear();
    TC::ThreadContextGC();
    EXPECT_EQ(out.Pieces().size(), 2u);
    EXPECT_NE(TC::Find(liveId), nullptr);  // a live thread's context stays
    // The thread spins on this flag and uses locals by reference, so it must be stopped and joined
    // before they go; destroying a joinable std::thread ends the program.
    stop = true;
    live.join();
}

TEST(ThreadContext, ThreadTerminatedDeletesAnotherThreadsContext) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    TC* other = nullptr;
    std::thread([&] { other = TC::Register(); }).join();
    ovtest::CaptureDebugOutput out;
    // Read now, since the next call deletes the context.
    const OSThreadID_t id = other->GetThreadID();
    TC::ThreadTerminated(other);
    // Unlisting, then deleting, each with its own line.
    char unlisting[96], deleting[96];
    std::snprintf(unlisting, sizeof unlisting, "TCM:threadTerminated, unlisting context x%x at x",
                  unsigned(id));
    std::snprintf(deleting, sizeof deleting, "TC:threadTerminated, deleting context x%x at x", unsigned(id));
    ASSERT_EQ(out.Pieces().size(), 2u);
    EXPECT_EQ(out.Pieces()[0].rfind(unlisting, 0), 0u) << out.Pieces()[0];
    EXPECT_EQ(out.Pieces()[1].rfind(deleting, 0), 0u) << out.Pieces()[1];
    out.Clear();
    EXPECT_EQ(TC::Find(id), nullptr);
}

TEST(ThreadContext, ThreadTerminatedAfterTheCollectionTookTheContextOnlyReports) {
    const FreshRegistry fresh;
    TC::Initialize(TC::MultiThreaded);
    const ovtest::ScopedTime clock(
        [](ovcore::platform::TimeCalls& t) { t.monotonicNanoseconds = &AheadClock; });
    TC* other = nullptr;
    std::thread([&] { other = TC::Register(); }).join();
    gAhead = 11000000;
    TC::ThreadContextGC();  // the thread has ended: its context is freed
    ovtest::CaptureDebugOutput out;
    // The pointer is stale here, and the one expected effect is the report.
    TC::ThreadTerminated(other);  // the host's call for the same ended thread
    ASSERT_EQ(out.Pieces().size(), 1u);
    EXPECT_EQ(out.Pieces()[0], "ThreadContext::ThreadTerminated(): Thread context does not exist.");
    out.Clear();
    // A second call after its own deletion is the same.
    std::thread([&] { other = TC::Register(); }).join();
    TC::ThreadTerminated(other);
    // Drops the lines of the real deletion, so that the count below covers the repeated call
    // alone.
    out.Clear();
    TC::ThreadTerminated(other);
    ASSERT_EQ(out.Pieces().size(), 1u);
    EXPECT_EQ(out.Pieces()[0], "ThreadContext::ThreadTerminated(): Thread context does not exist.");
}

}  // namespace OVTEST_FILE
}  // namespace
