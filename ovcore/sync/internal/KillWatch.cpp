#include "ovcore/sync/internal/KillWatch.h"

#include <algorithm>
#include <exception>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Time.h"
#include "ovcore/platform/Waitable.h"

namespace w = ovcore::platform;

namespace ovcore::detail {
namespace {
// How often a wait for a lock asks again who holds it: a new holder may be
// one to give up on.
constexpr uint32_t kLockRecheckMs = 20;
// The longest chain of deleters walked (a deleter deleted by another one...).
constexpr int kChainLimit = 64;

// The calling thread's alert: set whenever a deletion begins or ends while
// it waits for a party. Made at its first such wait; a thread without one
// asks again every few milliseconds instead.
struct ThreadAlert {
    w::WaitHandle handle = nullptr;
    bool tried = false;
    ThreadAlert() = default;
    ThreadAlert(const ThreadAlert&) = delete;
    ThreadAlert& operator=(const ThreadAlert&) = delete;
    ~ThreadAlert() {
        if (handle) w::CloseHandle(handle);
    }
    w::WaitHandle Get() {
        if (!tried) {
            tried = true;
            handle = w::CreateEventObject(false, false);
        }
        return handle;
    }
};
thread_local ThreadAlert tAlert;

// A thread waiting for a party, told of every deletion's start and end.
struct PartyWatcher {
    w::WaitHandle alert;
    PartyWatcher* next;
};
}  // namespace

// The deletions under way and the waits told of them. Constant-initialised:
// usable at any time.
struct DeletionRegistry {
    Mutex lock;
    DeletionUnderWay* deletions OV_GUARDED_BY(lock) = nullptr;
    PartyWatcher* watchers OV_GUARDED_BY(lock) = nullptr;

    void TellWatchers() OV_REQUIRES(lock) {
        for (PartyWatcher* p = watchers; p; p = p->next)
            if (p->alert) (void)w::SetEventObject(p->alert);
    }
    uint32_t DeleterOf(uint32_t victim) OV_REQUIRES(lock) {
        for (DeletionUnderWay* d = deletions; d; d = d->next_)
            if (d->victim_ == victim) return d->deleter_;
        return 0;
    }
    void Add(DeletionUnderWay* d) {
        MutexHeld held(lock);
        d->next_ = deletions;
        deletions = d;
        TellWatchers();
    }
    void Remove(DeletionUnderWay* d) {
        MutexHeld held(lock);
        for (DeletionUnderWay** p = &deletions; *p; p = &(*p)->next_)
            if (*p == d) {
                *p = d->next_;
                break;
            }
        TellWatchers();
    }
};

namespace {
constinit DeletionRegistry gDeletions;

// Registers the calling thread's alert for the life of one wait.
class WatchingDeletions {
public:
    explicit WatchingDeletions(w::WaitHandle alert) : node_{alert, nullptr} {
        MutexHeld held(gDeletions.lock);
        node_.next = gDeletions.watchers;
        gDeletions.watchers = &node_;
    }
    ~WatchingDeletions() {
        MutexHeld held(gDeletions.lock);
        for (PartyWatcher** p = &gDeletions.watchers; *p; p = &(*p)->next)
            if (*p == &node_) {
                *p = node_.next;
                break;
            }
    }
    WatchingDeletions(const WatchingDeletions&) = delete;
    WatchingDeletions& operator=(const WatchingDeletions&) = delete;

private:
    PartyWatcher node_;
};
}  // namespace

DeletionUnderWay::DeletionUnderWay(uint32_t victim, uint32_t deleter) noexcept
    : victim_(victim), deleter_(deleter) {
    gDeletions.Add(this);
}

DeletionUnderWay::~DeletionUnderWay() { gDeletions.Remove(this); }

bool KillUnwinding() { return std::uncaught_exceptions() != 0 && KillSignalled(); }

bool GivesUpOn(uint32_t party) {
    if (party == 0) return false;
    MutexHeld held(gDeletions.lock);
    uint32_t id = gDeletions.DeleterOf(w::CurrentThreadId());
    for (int n = 0; id != 0 && n < kChainLimit; ++n, id = gDeletions.DeleterOf(id))
        if (id == party) return true;
    return gDeletions.DeleterOf(party) != 0;
}

uint32_t WaitForParty(void* object, uint32_t ms, bool lock, PartyProc party, const void* context) {
    const auto target = static_cast<w::WaitHandle>(object);
    const w::WaitHandle alert = tAlert.Get();
    const WatchingDeletions watching(alert);
    const int64_t start = w::MonotonicMicroseconds();
    for (;;) {
        if (GivesUpOn(party(context))) return kGaveUpOnParty;
        uint32_t left = ms;
        if (ms != w::INFINITE) {
            const int64_t passed = (w::MonotonicMicroseconds() - start) / 1000;
            left = passed >= int64_t(ms) ? 0 : ms - uint32_t(passed);
        }
        const uint32_t slice = lock || !alert ? std::min(left, kLockRecheckMs) : left;
        const uint32_t r = w::WaitForSingleObjectOrAlert(target, alert, slice);
        if (r == w::WAIT_OBJECT_0 + 1) continue;  // a deletion began or ended: ask again
        if (r == w::WAIT_TIMEOUT && slice < left) continue;
        return r;
    }
}

}  // namespace ovcore::detail
