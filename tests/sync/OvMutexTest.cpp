#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvMutex.h"

#include "Deadline.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

OVTEST_LOCK_ANALYSIS_OFF  // the mutex's own tests

    class Mutexes : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

// Runs f on another thread and waits for it.
template <class F>
void OnOtherThread(F f) {
    std::thread(f).join();
}

// Holds a mutex cell on another thread until released.
class Holder {
public:
    explicit Holder(OvMutex_t* cell)
        : thread([this, cell] {
              OvMutex_spin_lock(cell);
              held = true;
              while (!release) std::this_thread::yield();
              OvMutex_release(cell);
          }) {
        while (!held) std::this_thread::yield();
    }
    ~Holder() {
        release = true;
        thread.join();
    }

private:
    std::atomic<bool> held{false}, release{false};
    std::thread thread;
};

TEST_F(Mutexes, CInterfaceResultsOnFreeOwnedAndForeignMutexes) {
    OvMutex_t cell = nullptr;
    ASSERT_EQ(OvMutex_init(&cell), 0u);
    ASSERT_NE(cell, nullptr);
    const unsigned long before = OvCoreThreadServer::BlockingCalls();
    EXPECT_EQ(OvMutex_wait(&cell, 0), 0);  // free: no bracket
    EXPECT_EQ(OvCoreThreadServer::BlockingCalls(), before);
    EXPECT_EQ(OvMutex_stat(&cell), 0);     // held by the caller: 0, ownership kept
    EXPECT_EQ(OvMutex_acquire(&cell), 0);  // recursive
    EXPECT_EQ(OvMutex_release(&cell), 0u);
    EXPECT_EQ(OvMutex_release(&cell), 0u);
    EXPECT_EQ(OvMutex_release(&cell), 288u);  // not the owner any more
    {
        Holder other(&cell);
        EXPECT_EQ(OvMutex_stat(&cell), 1);
        EXPECT_EQ(OvMutex_acquire(&cell), -1);
        const unsigned long b = OvCoreThreadServer::BlockingCalls();
        EXPECT_EQ(OvMutex_wait(&cell, 0), 1);  // held elsewhere: bracketed, timed out
        EXPECT_EQ(OvCoreThreadServer::BlockingCalls(), b + 2);
    }
    EXPECT_EQ(OvMutex_stat(&cell), 0);
    EXPECT_EQ(OvMutex_destroy(&cell), 0u);
    EXPECT_EQ(cell, nullptr);
}

TEST_F(Mutexes, AbandonedMutexIsNeverLeftHeldByAFailedCall) {
    OvMutex_t cell = nullptr;
    ASSERT_EQ(OvMutex_init(&cell), 0u);
    struct Case {
        const char* call;
        int32_t (*run)(OvMutex_t*);
        int32_t expected;
    } cases[] = {
        {"acquire", [](OvMutex_t* c) { return OvMutex_acquire(c); }, -1},
        {"wait", [](OvMutex_t* c) { return OvMutex_wait(c, 60000); }, -1},
    };
    for (const Case& c : cases) {
        OnOtherThread([&] { OvMutex_spin_lock(&cell); });  // ends while holding it
        EXPECT_EQ(c.run(&cell), c.expected) << c.call;
        // -1 means not held: another thread can take it at once.
        int32_t other = 99;
        OnOtherThread([&] {
            other = OvMutex_acquire(&cell);
            if (other == 0) OvMutex_release(&cell);
        });
        EXPECT_EQ(other, 0) << c.call;
    }
    // spin_lock keeps an abandoned mutex: its callers go on as owners.
    OnOtherThread([&] { OvMutex_spin_lock(&cell); });
    EXPECT_EQ(OvMutex_spin_lock(&cell), 0);
    EXPECT_EQ(OvMutex_release(&cell), 0u);
    OvMutex_destroy(&cell);
}

TEST_F(Mutexes, OwnerLocksAgainAndMustUnlockAsOften) {
    OvMutex m(0, "m");
    EXPECT_EQ(m.Lock(kOvWaitForever, "a.cpp", 1), 0);
    EXPECT_EQ(m.Lock(kOvWaitForever, "a.cpp", 2), 0);
    m.Unlock("a.cpp", 3);
    int32_t other = 99;
    OnOtherThread([&] { other = m.Lock(0, "b.cpp", 4); });
    EXPECT_EQ(other, 1);
    m.Unlock("a.cpp", 5);
    OnOtherThread([&] {
        other = m.Lock(0, "b.cpp", 6);
        m.Unlock("b.cpp", 7);
    });
    EXPECT_EQ(other, 0);
}

TEST_F(Mutexes, UnlockByANonOwnerRaisesWithTheLockersPlace) {
    OvMutex m;
    OnOtherThread([&] {
        m.Lock(0, "locker.cpp", 42);
        m.Unlock("locker.cpp", 43);
    });
    ovtest::CaptureRaiseLog log;
    try {
        m.Unlock("unlocker.cpp", 9);
        FAIL() << "no raise";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "OvMutex::Unlock cannot release mutex");
        char file[32];
        int32_t line = 0, err = 0;
        ASSERT_TRUE(e.GetParm(file, 1, "_dbg_locker_file_name"));
        ASSERT_TRUE(e.GetParm(&line, 1, "_dbg_locker_line_no"));
        ASSERT_TRUE(e.GetParm(&err, 1, "err"));
        EXPECT_STREQ(file, "locker.cpp");
        EXPECT_EQ(line, 42);
        EXPECT_EQ(err, 288);
        EXPECT_STREQ(e.GetFile(), "unlocker.cpp");
        EXPECT_EQ(e.GetLine(), 9);
    }
}

TEST_F(Mutexes, TheLockerRecordNamesTheLatestLockWhoeverItsCallerAndWhateverItsResult) {
    // Every Lock writes the record: the owner's first and recursive takes,
    // another thread's lock that times out, and one that waits, from before
    // it waits.
    OvMutex m;
    auto record = [&] { return std::string(m.GetLockerFile()) + ":" + std::to_string(m.GetLockerLine()); };
    ASSERT_EQ(m.Lock(kOvWaitForever, "first.cpp", 1), 0);
    EXPECT_EQ(record(), "first.cpp:1");
    ASSERT_EQ(m.Lock(kOvWaitForever, "again.cpp", 2), 0);
    EXPECT_EQ(record(), "again.cpp:2");
    int32_t timedOut = 99;
    OnOtherThread([&] { timedOut = m.Lock(0, "late.cpp", 3); });
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(record(), "late.cpp:3");
    int32_t waited = 99;
    std::thread waiter([&] {
        waited = m.Lock(kOvWaitForever, "waiter.cpp", 4);
        if (waited == 0) m.Unlock("waiter.cpp", 5);
    });
    EXPECT_TRUE(ovtest::WaitUntil([&] { return record() == "waiter.cpp:4"; }));  // while the owner holds it
    m.Unlock("again.cpp", 6);
    m.Unlock("first.cpp", 7);
    {
        ovtest::Deadline deadline("the waiter takes the released mutex");
        waiter.join();
    }
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(record(), "waiter.cpp:4");
}

TEST_F(Mutexes, TracedMutexWritesItsLines) {
    ovtest::CaptureDebugOutput out;
    {
        OvMutex m(1, "traced");
        m.Lock(kOvWaitForever, "t.cpp", 10);
        m.Unlock("t.cpp", 11);
    }
    const std::string t = out.Text();
    for (const char* line :
         {"OvMutex: constructed traced", "OvMutex: Locked traced, status = 0, locker=t.cpp, line=10",
          "OvMutex: Unlocked traced, err = 0, unlocker=t.cpp, line=11", "OvMutex: destructed traced"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
}

TEST_F(Mutexes, TenureLocksOnceAndUnlocksOnEveryExit) {
    OvMutex m;
    try {
        OvMutexTenure hold(&m, kOvWaitForever, "x.cpp", 1);
        +XError("LEAVE", 0);
    } catch (const XError&) {
    }
    int32_t other = 99;
    OnOtherThread([&] {
        other = m.Lock(0, "o", 1);
        if (other == 0) m.Unlock("o", 2);
    });
    EXPECT_EQ(other, 0);  // unlocked when the scope was left by the error

    // A tenure that cannot lock raises and unlocks nothing.
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        m.Lock(kOvWaitForever, "owner", 1);
        held = true;
        while (!release) std::this_thread::yield();
        m.Unlock("owner", 2);
    });
    while (!held) std::this_thread::yield();
    try {
        OvMutexTenure hold(&m, 0, "t.cpp", 77);
        ADD_FAILURE() << "no raise";  // not FAIL(): the owner thread is still to be joined
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "OvMutexTenure: could NOT LOCK mutex.");
        EXPECT_STREQ(e.GetFile(), "t.cpp");
        EXPECT_EQ(e.GetLine(), 77);
    }
    release = true;
    owner.join();
}

// A tenure whose unlock fails (its mutex was released by hand inside the
// scope): leaving normally raises the unlock's error at the tenure's place;
// leaving by another error lets that error through and logs the unlock's.
TEST_F(Mutexes, TenureWhoseUnlockFailsRaisesUnlessAnotherErrorUnwinds) {
    OvMutex m;
    const XError e = ovtest::Caught([&] {
        OvMutexTenure hold(&m, kOvWaitForever, "t.cpp", 5);
        m.Unlock("by.hand", 6);
    });
    EXPECT_STREQ(e.GetCode(), "OvMutex::Unlock cannot release mutex");
    EXPECT_STREQ(e.GetFile(), "t.cpp");
    EXPECT_EQ(e.GetLine(), 5);

    ovtest::CaptureRaiseLog log;
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  OvMutexTenure hold(&m, kOvWaitForever, "t.cpp", 7);
                  m.Unlock("by.hand", 8);
                  +XError("OUTER_ERROR", 0);
              }),
              "OUTER_ERROR");
    bool logged = false;
    for (const std::string& line : log.Lines())
        logged |= line.find("xsuppressed") != std::string::npos &&
                  line.find("OvMutex::Unlock cannot release mutex") != std::string::npos;
    EXPECT_TRUE(logged);
}

OVTEST_LOCK_ANALYSIS_ON

}  // namespace OVTEST_FILE
}  // namespace
