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
// How often a wait for a party asks the graph again.
constexpr uint32_t kRecheckMs = 20;
// The longest chain of waits walked.
constexpr int kChainLimit = 256;

constinit thread_local int tKillHeld = 0;

// The calling thread's alert: set whenever the graph changes while it waits
// for a party. Made at its first such wait; a thread without one asks again
// every few milliseconds instead.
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

// A thread waiting for a party, told of every change of the graph.
struct PartyWatcher {
    w::WaitHandle alert;
    PartyWatcher* next;
};

// Locks a clean-up did not take (see NoteNotTaken).
constexpr int kNotTakenSlots = 16;
constinit thread_local const void* tNotTaken[kNotTakenSlots] = {};
}  // namespace

// The edges and the waits told of their changes. Constant-initialised:
// usable at any time.
struct WaitGraph {
    Mutex lock;
    WaitingFor* edges OV_GUARDED_BY(lock) = nullptr;
    PartyWatcher* watchers OV_GUARDED_BY(lock) = nullptr;

    void TellWatchers() OV_REQUIRES(lock) {
        for (PartyWatcher* p = watchers; p; p = p->next)
            if (p->alert) (void)w::SetEventObject(p->alert);
    }
    // The wait a thread is in: its latest edge (newer ones come first).
    const WaitingFor* EdgeOf(uint32_t waiter) OV_REQUIRES(lock) {
        for (const WaitingFor* e = edges; e; e = e->next_)
            if (e->waiter_ == waiter) return e;
        return nullptr;
    }
    void Add(WaitingFor* e) {
        MutexHeld held(lock);
        e->next_ = edges;
        edges = e;
        TellWatchers();
    }
    void Remove(WaitingFor* e) {
        MutexHeld held(lock);
        for (WaitingFor** p = &edges; *p; p = &(*p)->next_)
            if (*p == e) {
                *p = e->next_;
                break;
            }
        TellWatchers();
    }
    bool ClosesCycle(uint32_t self, uint32_t party) {
        MutexHeld held(lock);
        uint32_t lowest = self;  // the caller's wait may give up
        uint32_t id = party;
        for (int n = 0; id != 0 && n < kChainLimit; ++n) {
            if (id == self) return lowest == self;
            const WaitingFor* e = EdgeOf(id);
            if (!e) return false;  // it waits for nobody: it comes
            if (e->mayGiveUp_) lowest = std::min(lowest, id);
            id = e->Party();
        }
        return false;
    }
};

namespace {
constinit WaitGraph gGraph;

// Registers the calling thread's alert for the life of one wait.
class WatchingGraph {
public:
    explicit WatchingGraph(w::WaitHandle alert) : node_{alert, nullptr} {
        MutexHeld held(gGraph.lock);
        node_.next = gGraph.watchers;
        gGraph.watchers = &node_;
    }
    ~WatchingGraph() {
        MutexHeld held(gGraph.lock);
        for (PartyWatcher** p = &gGraph.watchers; *p; p = &(*p)->next)
            if (*p == &node_) {
                *p = node_.next;
                break;
            }
    }
    WatchingGraph(const WatchingGraph&) = delete;
    WatchingGraph& operator=(const WatchingGraph&) = delete;

private:
    PartyWatcher node_;
};
}  // namespace

bool KillCannotRaise() { return tKillHeld != 0 || std::uncaught_exceptions() != 0; }

KillHeld::KillHeld() noexcept { ++tKillHeld; }
KillHeld::~KillHeld() { --tKillHeld; }

bool KillUnwinding() { return KillCannotRaise() && KillSignalled(); }

void RaiseKillIfSignalled(const char* file, int line) {
    if (KillSignalled()) EndWaitForKill(file, line);
}

WaitingFor::WaitingFor(PartyProc party, const void* context, bool mayGiveUp) noexcept
    : waiter_(w::CurrentThreadId()), proc_(party), context_(context), fixed_(0), mayGiveUp_(mayGiveUp) {
    gGraph.Add(this);
}

WaitingFor::WaitingFor(uint32_t party, bool mayGiveUp) noexcept
    : waiter_(w::CurrentThreadId()), proc_(nullptr), context_(nullptr), fixed_(party), mayGiveUp_(mayGiveUp) {
    gGraph.Add(this);
}

WaitingFor::~WaitingFor() { gGraph.Remove(this); }

void WaitingFor::MayGiveUp() {
    MutexHeld held(gGraph.lock);
    if (mayGiveUp_) return;
    mayGiveUp_ = true;
    gGraph.TellWatchers();
}

bool ClosesCycle(uint32_t party) { return party != 0 && gGraph.ClosesCycle(w::CurrentThreadId(), party); }

uint32_t WaitForParty(void* object, uint32_t ms, bool lock, PartyProc party, const void* context) {
    const auto target = static_cast<w::WaitHandle>(object);
    const w::WaitHandle alert = tAlert.Get();
    const WatchingGraph watching(alert);
    const WaitingFor edge(party, context, true);
    const int64_t start = w::MonotonicMicroseconds();
    for (;;) {
        const uint32_t p = party(context);
        // Nobody ever gave or signalled: nobody is known to come.
        if (p == 0 && !lock) return kGaveUpOnParty;
        if (ClosesCycle(p)) return kGaveUpOnParty;
        uint32_t left = ms;
        if (ms != w::INFINITE) {
            const int64_t passed = (w::MonotonicMicroseconds() - start) / 1000;
            left = passed >= int64_t(ms) ? 0 : ms - uint32_t(passed);
        }
        // Sliced: a party's own wait may change without the graph changing
        // (the holder of the lock it waits for).
        const uint32_t slice = std::min(left, kRecheckMs);
        const uint32_t r = w::WaitForSingleObjectOrAlert(target, alert, slice);
        if (r == w::WAIT_OBJECT_0 + 1) continue;  // the graph changed: ask again
        if (r == w::WAIT_TIMEOUT && slice < left) continue;
        return r;
    }
}

void NoteNotTaken(const void* lock) {
    for (const void*& slot : tNotTaken)
        if (!slot) {
            slot = lock;
            return;
        }
}

bool ForgetNotTaken(const void* lock) {
    for (const void*& slot : tNotTaken)
        if (slot == lock) {
            slot = nullptr;
            return true;
        }
    return false;
}

}  // namespace ovcore::detail
