// Exactly one owner frees each context: the thread server (through
// ThreadTerminated) for server threads, the collection of ended threads for
// the others.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/runtime/ThreadContext.h"

#include "FakeTime.h"
#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

int64_t FarAheadClock() {
    return ovcore::platform::TimeProvider().Host().monotonicNanoseconds() +
           60 * ovcore::platform::kNanosecondsPerSecond;
}

TEST(ThreadContextOwner, CollectionLeavesAServerThreadsContextToThreadTerminated) {
    const ovtest::FreshThreadRegistry fresh;
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    ThreadContext* server = nullptr;
    ThreadContext* plain = nullptr;
    // Both threads end without unregistering; one belongs to a server thread.
    std::thread([&] {
        server = ThreadContext::Register();
        server->SetCoreThreadObject(reinterpret_cast<OvCoreThread*>(uintptr_t(0x1000)));
    }).join();
    std::thread([&] { plain = ThreadContext::Register(); }).join();
    const OSThreadID_t serverId = server->GetThreadID();
    const OSThreadID_t plainId = plain->GetThreadID();

    ovtest::CaptureDebugOutput out;
    {
        const ovtest::ScopedTime clock(
            [](ovcore::platform::TimeCalls& t) { t.monotonicNanoseconds = &FarAheadClock; });
        ThreadContext::ThreadContextGC();
    }
    EXPECT_EQ(ThreadContext::Find(plainId), nullptr);  // collected
    ASSERT_EQ(ThreadContext::Find(serverId), server);  // still the server's
    out.Clear();
    ThreadContext::ThreadTerminated(server);  // freed once, here
    EXPECT_NE(out.Text().find("TC:threadTerminated, deleting context"), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
