// The sync component's call-outs, walked row by row as docs/callouts.md
// lists them: the virtual operations of a host's class that a tenure, a
// Reset and a multiple wait call, each with a host routine that re-enters,
// uses a second object of the kind, deletes the caller's object, and raises.
#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"

#include "CallOuts.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovtest::callouts;  // NOLINT(google-build-using-namespace): inside this file's namespace

class CallOuts : public ovtest::callouts::Fixture {};

// ---------------------------------------------------------------- a tenure's Lock

OVTEST_LOCK_ANALYSIS_OFF  // the host's Lock takes and gives back mutexes the analysis cannot pair
    struct HostMutex : OvMutex {
    HostMutex(Act a, OvMutex& o) : act(a), other(o) {}
    int32_t Lock(uint32_t timeout, const char* file, int32_t line) override {
        NoteCall();
        switch (act) {
            case Act::kReenter:  // recursive: works
                EXPECT_EQ(OvMutex::Lock(0, file, line), 0);
                OvMutex::Unlock(file, line);
                break;
            case Act::kOther:
                EXPECT_EQ(other.Lock(0, file, line), 0);
                other.Unlock(file, line);
                break;
            case Act::kDeleteOwn: break;  // the tenure lives on the caller's stack: nothing to delete
            case Act::kRaise: +XError("LOCK_FAILED", 0);
        }
        return OvMutex::Lock(timeout, file, line);
    }
    const Act act;
    OvMutex& other;
};

TEST_F(CallOuts, ATenuresLockTakesEveryKindOfHostRoutine) {
    for (const Act act : {Act::kReenter, Act::kOther, Act::kRaise}) {
        SCOPED_TRACE(ActName(act));
        OvMutex other;
        HostMutex m(act, other);
        if (act == Act::kRaise) {
            // Out of the tenure's constructor: nothing held, nothing unlocked.
            EXPECT_TRUE(
                Raised([&] { OvMutexTenure tenure(&m, kOvWaitForever, __FILE__, __LINE__); }, "LOCK_FAILED"));
        } else {
            OvMutexTenure tenure(&m, kOvWaitForever, __FILE__, __LINE__);
        }
        // Free again on every path: another thread takes both at once.
        bool free = false;
        std::thread([&] {
            free = m.OvMutex::Lock(0, __FILE__, __LINE__) == 0 && other.Lock(0, __FILE__, __LINE__) == 0;
            if (free) {
                m.OvMutex::Unlock(__FILE__, __LINE__);
                other.Unlock(__FILE__, __LINE__);
            }
        }).join();
        EXPECT_TRUE(free);
    }
}
OVTEST_LOCK_ANALYSIS_ON

// ---------------------------------------------------------------- Reset's Decrement

struct HostSema : OvSema {
    HostSema(Act a, OvSema& o) : OvSema(4), act(a), other(o) {}
    int32_t Decrement(uint32_t timeout, const char* file, int32_t line) override {
        NoteCall();
        switch (act) {
            case Act::kReenter: EXPECT_TRUE(IsSet()); break;
            case Act::kOther: other.Increment(file, line); break;
            case Act::kDeleteOwn: delete this; return 0;  // Reset ends without another look
            case Act::kRaise: +XError("DECREMENT_FAILED", 0);
        }
        return OvSema::Decrement(timeout, file, line);
    }
    const Act act;
    OvSema& other;
};

TEST_F(CallOuts, ResetsDecrementTakesEveryKindOfHostRoutine) {
    for (const Act act : {Act::kReenter, Act::kOther, Act::kDeleteOwn, Act::kRaise}) {
        SCOPED_TRACE(ActName(act));
        OvSema other(4);
        auto* s = new HostSema(act, other);
        for (int i = 0; i < 3; ++i) s->Increment(__FILE__, __LINE__);
        switch (act) {
            case Act::kReenter:
                s->Reset();
                EXPECT_EQ(s->Count(), 0u);
                break;
            case Act::kOther:
                s->Reset();
                EXPECT_EQ(s->Count(), 0u);
                EXPECT_EQ(other.Count(), 3u);
                break;
            case Act::kDeleteOwn:
                s->Reset();  // the semaphore is gone: ASan sees any later look
                s = nullptr;
                break;
            case Act::kRaise:
                EXPECT_TRUE(Raised([&] { s->Reset(); }, "DECREMENT_FAILED"));
                EXPECT_EQ(s->Count(), 3u);  // nothing taken
                break;
        }
        delete s;
    }
}

// ---------------------------------------------------------------- a multiple wait's objects

struct HostSynch : OvSema {
    HostSynch(Act a, OvSema& o) : act(a), other(o) {}
    void* GetPlatformObject() const override {
        NoteCall();
        switch (act) {
            case Act::kReenter: EXPECT_EQ(Count(), 1u); break;
            case Act::kOther: EXPECT_EQ(other.Count(), 0u); break;
            case Act::kDeleteOwn: break;  // the objects are the caller's, alive for the wait
            case Act::kRaise: +XError("OBJECT_FAILED", 0);
        }
        return OvSema::GetPlatformObject();
    }
    const Act act;
    OvSema& other;
};

TEST_F(CallOuts, AMultipleWaitsObjectsTakeEveryKindOfHostRoutine) {
    for (const Act act : {Act::kReenter, Act::kOther, Act::kRaise}) {
        SCOPED_TRACE(ActName(act));
        OvSema other(1);
        HostSynch s(act, other);
        s.Increment(__FILE__, __LINE__);
        uint32_t which = 0;
        if (act == Act::kRaise) {
            // Out of the wait before it waits: nothing taken.
            EXPECT_TRUE(Raised([&] { (void)OvWaitForEither(&s, &other, &which, 0); }, "OBJECT_FAILED"));
            EXPECT_EQ(s.Count(), 1u);
            continue;
        }
        EXPECT_EQ(OvWaitForEither(&s, &other, &which, 0), 0);
        EXPECT_EQ(which, 1u);
        EXPECT_EQ(s.Count(), 0u);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
