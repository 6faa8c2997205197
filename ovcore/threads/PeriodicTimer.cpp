#include "ovcore/threads/PeriodicTimer.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/platform/Scheduling.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Time.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

namespace w = ovcore::platform;

namespace {
// A record's lock, counted by the host-call door (no host code runs under it).
using RecordLock = decltype(_TIMER_HANDLE::lock);

w::WaitHandle TimerWaitHandle(void* h) { return static_cast<w::WaitHandle>(h); }

// Calls the host. An error out of the callback never ends the process: it
// is reported by code 4, with the error as the thread's current exception;
// one out of that call is dropped.
void Call(_TIMER_HANDLE* t, int32_t event) {
    if (!t->callback) return;
    XError error;
    auto call = [&] { ovcore::CallHost(t->callback, event, t); };
    if (ovcore::detail::RunGuarded(call, error) || event == 4) return;
    StSetCurrentException current(&error);
    Call(t, 4);
}

// Applies the command; false ends the loop.
bool Apply(_TIMER_HANDLE* t, int32_t command) {
    switch (command) {
        case 0:
            t->interval = 0;
            t->currentTick = 0;
            t->lastRearm = w::TickCountMs();
            // The due time in ms from tenths of ms, computed in 64 bits.
            if (!w::SetWaitableTimerObject(TimerWaitHandle(t->handles[0]), uint32_t(t->period / 10), 0))
                return false;
            t->state = 2;
            return true;
        case 1:
            if (t->state == 2) {
                if (!w::CancelWaitableTimerObject(TimerWaitHandle(t->handles[0]))) Call(t, 4);
                t->state = 3;
            }
            Call(t, 3);
            return true;
        case 2:
            if (t->state == 2) {
                if (!w::CancelWaitableTimerObject(TimerWaitHandle(t->handles[0])))
                    std::printf("CancelWaitableTimer failed\n");
                t->state = 3;
            }
            return false;
        default: Call(t, 4); return true;
    }
}

// The host's latest command, without taking it.
int32_t HostCommand(_TIMER_HANDLE* t) {
    std::lock_guard<RecordLock> lock(t->lock);
    return t->command;
}

// The host's latest command, taken for applying: the commands sent so far are answered by it.
int32_t TakeCommand(_TIMER_HANDLE* t) {
    std::lock_guard<RecordLock> lock(t->lock);
    t->taken = t->sent;
    return t->command;
}

bool HostCommandWaiting(_TIMER_HANDLE* t) {
    std::lock_guard<RecordLock> lock(t->lock);
    return t->sent > t->taken;
}

void Acknowledge(_TIMER_HANDLE* t) {
    {
        std::lock_guard<RecordLock> lock(t->lock);
        t->done = t->taken;
    }
    t->acknowledged.notify_all();
}

// Applies commands the callback gave its own timer; false ends the loop. A
// host's command sent meanwhile wins: it is applied when its event is
// served. A close of its own always ends the timer.
bool ApplyPending(_TIMER_HANDLE* t) {
    while (t->pending) {
        t->pending = false;
        const int32_t own = t->ownCommand;
        if (own != 2 && HostCommandWaiting(t)) continue;
        if (!Apply(t, own)) return false;
    }
    return true;
}

std::atomic<int32_t> gRecords{0};

// A record and its place in the registry. The host's handle is the record's
// address, and a closed record's memory is kept for the life of the process,
// so that no later timer is put at that address: a stale handle is then
// refused, never taken for a newer timer.
struct TimerBlock {
    _TIMER_HANDLE record;
    TimerBlock* next = nullptr;  // the registry's lock
};

// The live records, which every use of a handle looks up, and the closed
// ones, kept (and reachable). Constant-initialised, so usable at any time.
struct TimerRegistry {
    ovcore::detail::Mutex lock;
    TimerBlock* live OV_GUARDED_BY(lock) = nullptr;
    TimerBlock* closed OV_GUARDED_BY(lock) = nullptr;
};
constinit TimerRegistry gTimers;

// The live list's link that holds the handle's block; one holding null when
// the handle names no live record.
TimerBlock** LiveLink(const _TIMER_HANDLE* handle) OV_REQUIRES(gTimers.lock) {
    TimerBlock** link = &gTimers.live;
    while (*link && &(*link)->record != handle) link = &(*link)->next;
    return link;
}

// Moves a block from the live list to the closed one.
void Retire(TimerBlock** link) OV_REQUIRES(gTimers.lock) {
    TimerBlock* const block = *link;
    *link = block->next;
    block->next = gTimers.closed;
    gTimers.closed = block;
}

// The live record a handle names, its lock taken in the same step as the
// look-up, so that no close comes between; a close retires it in that step
// too, so only one close of a record goes on. Raises "CORE_INVALID_VALUE"
// for a stale handle (closed, or never a timer's), changing nothing; while
// an error unwinds (a guard's close in a destructor), where a raise would end
// the process, the refusal goes to the raise log and no lock is answered.
std::unique_lock<RecordLock> TakeLive(_TIMER_HANDLE* handle, bool closing, const char* method) {
    std::unique_lock<RecordLock> recordLock;
    {
        ovcore::detail::MutexHeld held(gTimers.lock);
        TimerBlock** link = LiveLink(handle);
        if (*link) {
            recordLock = std::unique_lock<RecordLock>((*link)->record.lock);
            if (closing) Retire(link);
        }
    }
    // Raised with no lock held: the raise may call the host's log.
    if (recordLock) return recordLock;
    XError refused("CORE_INVALID_VALUE", "str className", "_TIMER_HANDLE", "str methodName", method,
                   "str valName", "timer", 0);
    if (std::uncaught_exceptions() == 0) xraisexerror(refused);
    xraiseLog("[%x] xsuppressed ", refused);
    return recordLock;
}

// Closes what the record holds of the system; its memory stays.
void ReleaseRecord(_TIMER_HANDLE* t) {
    --gRecords;
    w::CloseHandle(TimerWaitHandle(t->commandEvent));
    if (t->handles[0]) w::CloseHandle(TimerWaitHandle(t->handles[0]));
    if (t->thread) w::CloseHandle(TimerWaitHandle(t->thread));
}

// Registers the timer thread's context; false when it cannot be made.
bool RegisterTimerThread() {
    try {
        ThreadContext::Register();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The thread's start: its context and timer made, the start callback run
// and the starter told (registered says whether the context was made).
// False when the loop is not to run: the starter then answers null.
bool StartTimer(_TIMER_HANDLE* t, bool& registered) {
    {
        std::lock_guard<RecordLock> lock(t->lock);
        t->threadId = w::CurrentThreadId();
    }
    (void)w::PinToFirstAllowedProcessor();  // a refusal is not fatal
    registered = RegisterTimerThread();
    t->handles[0] = registered ? w::CreateWaitableTimerObject(false) : nullptr;
    t->handles[1] = t->commandEvent;
    bool run = t->handles[0] != nullptr;
    if (run) {
        t->ready = 1;
        t->state = 1;
        Call(t, 1);
        run = ApplyPending(t);
    }
    {
        std::lock_guard<RecordLock> lock(t->lock);
        t->started = true;
    }
    t->acknowledged.notify_all();
    return run;
}

// One tick of the timer; false ends the loop.
bool ServeTick(_TIMER_HANDLE* t) {
    // Stopped (by the host, or by the callback's own command): a late tick is ignored.
    if (t->state != 2 || HostCommand(t) == 1) return true;
    t->currentTick = w::TickCountMs();
    t->interval = double(uint32_t(t->currentTick - t->lastRearm));  // wrap-safe
    t->lastRearm = w::TickCountMs();
    Call(t, 2);
    t->interval = 0;
    if (t->pending) return ApplyPending(t);
    // A command another thread has just sent is applied when its event is
    // served; until then the tick re-arms.
    int32_t command;
    {
        std::lock_guard<RecordLock> lock(t->lock);
        command = t->sent > t->taken ? 0 : t->command;
    }
    return Apply(t, command);
}

// The host's latest command, applied and acknowledged; false ends the loop.
bool ServeCommand(_TIMER_HANDLE* t) {
    const bool run = Apply(t, TakeCommand(t)) && ApplyPending(t);
    if (run) Acknowledge(t);
    return run;
}

// The thread's end: the owner told, and the record released when the timer
// closes itself, once no caller holds it.
void EndTimer(_TIMER_HANDLE* t, bool registered) {
    bool selfClose = false;
    {
        // (Read with the end: a closer deleted while it waited hands the record over here.)
        std::lock_guard<RecordLock> lock(t->lock);
        t->ended = true;
        t->started = true;
        selfClose = t->selfClose;
    }
    t->acknowledged.notify_all();
    if (registered) ThreadContext::Unregister();
    if (selfClose) {
        {
            std::unique_lock<RecordLock> lock(t->lock);
            t->acknowledged.wait(lock, [&] { return t->callers == 0; });
        }
        ReleaseRecord(t);  // nobody else holds it
    }
}

uint32_t TimerThread(void* argument) {
    StInstallSETranslator translator;
    auto* t = static_cast<_TIMER_HANDLE*>(argument);
    bool registered = false;
    bool run = StartTimer(t, registered);
    while (run) {
        const w::WaitHandle handles[2] = {TimerWaitHandle(t->handles[0]), TimerWaitHandle(t->handles[1])};
        const uint32_t r = w::WaitForMultipleObjects(2, handles, false, w::INFINITE);
        if (r == w::WAIT_OBJECT_0) {  // the timer first when both are signalled
            run = ServeTick(t);
            // A timer of period 0 is ready again at once and would be served
            // first for ever: a host's command waiting is served now.
            if (run && HostCommandWaiting(t)) {
                (void)w::WaitForSingleObject(TimerWaitHandle(t->commandEvent), 0);  // its event, taken
                run = ServeCommand(t);
            }
        } else if (r == w::WAIT_OBJECT_0 + 1 && HostCommandWaiting(t)) {
            // (An event whose command a tick has served already is passed over.)
            run = ServeCommand(t);
        }
    }
    EndTimer(t, registered);
    return 0;
}

// How long a server thread's wait for the timer thread waits before it
// looks whether its object is being deleted.
constexpr std::chrono::milliseconds kTimerKillSlice{20};

// A cooperative caller gives the exclusive section up while it waits for
// the timer thread: the callback may wait for another cooperative thread
// (for a lock it holds across a blocking call), which needs a turn to let
// go. The record's lock is let go around each step: taking the section
// back waits for a turn, and the thread whose turn it is may want the lock.
class SectionGivenUp {
public:
    explicit SectionGivenUp(std::unique_lock<RecordLock>& lock) : held(lock) {
        held.unlock();
        OvCoreThreadServer::AboutToBlock();
        held.lock();
    }
    ~SectionGivenUp() {
        held.unlock();
        OvCoreThreadServer::DoneBlocking();
        held.lock();
    }
    SectionGivenUp(const SectionGivenUp&) = delete;
    SectionGivenUp& operator=(const SectionGivenUp&) = delete;

private:
    std::unique_lock<RecordLock>& held;
};

// Waits under lock until served: after a stop no tick follows, after a
// close no callback, and the caller's owners may go. The caller's deletion
// does not end the wait; only where waiting would close a cycle (the timer
// thread waits for the caller: its callback deletes it, say) it gives up
// (false).
template <class Served>
bool WaitServed(_TIMER_HANDLE* t, std::unique_lock<RecordLock>& lock, Served served) {
    const SectionGivenUp meanwhile(lock);
    ovcore::detail::WaitingFor edge(t->threadId, false);
    while (!t->acknowledged.wait_for(lock, kTimerKillSlice, served)) {
        if (!ovcore::detail::KillSignalled()) continue;
        edge.MayGiveUp();
        if (ovcore::detail::ClosesCycle(t->threadId)) return false;
    }
    return true;
}

// How a command call ended.
enum class Sent { kApplied, kOwnThread, kGaveUp, kRefused };

// Sends a command from another thread and waits until it is applied or the
// thread has ended; from the timer's own thread it is applied after the
// callback returns. A caller deleted meanwhile waits on (it raises the kill
// after); where that would close a cycle it gives up: the command stays
// sent (a close hands the record over to the timer thread, which releases
// it as it ends), and the kill is raised. Raises as TakeLive (kRefused:
// stale, while an error unwinds).
Sent Command(_TIMER_HANDLE* t, int32_t command, const char* method) {
    std::unique_lock<RecordLock> lock = TakeLive(t, command == 2, method);
    if (!lock) return Sent::kRefused;
    if (w::CurrentThreadId() == t->threadId) {
        t->ownCommand = command;  // kept apart: a host's command sent meanwhile is not overwritten
        t->pending = true;
        if (command == 2) t->selfClose = true;
        return Sent::kOwnThread;
    }
    if (t->ended) return Sent::kApplied;
    ++t->callers;
    t->command = command;
    const uint64_t mine = ++t->sent;
    (void)w::SetEventObject(TimerWaitHandle(t->commandEvent));
    const bool served = WaitServed(t, lock, [&] { return t->done >= mine || t->ended; });
    if (!served && command == 2) t->selfClose = true;  // not ended yet: its end reads this
    // A thread that closes itself releases the record only once nobody is in here.
    if (--t->callers == 0) t->acknowledged.notify_all();
    if (served) return Sent::kApplied;
    lock.unlock();
    ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
    return Sent::kGaveUp;  // while an error unwinds
}

// A new record; null for want of memory. A nothrow new is not enough: the
// record's condition variable allocates as it is made, and that raises.
TimerBlock* NewBlock() {
    try {
        return new TimerBlock;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Enters a new record in the live list.
void LinkLive(TimerBlock* block) {
    ovcore::detail::MutexHeld held(gTimers.lock);
    block->next = gTimers.live;
    gTimers.live = block;
}

// A record whose start failed is retired, not freed: the start callback may
// have seen its address, and a close through it may have come first (that
// close releases it).
void AbandonStart(_TIMER_HANDLE* t) {
    bool mine = false;
    {
        ovcore::detail::MutexHeld held(gTimers.lock);
        TimerBlock** link = LiveLink(t);
        mine = *link != nullptr;
        if (mine) Retire(link);
    }
    if (!mine) return;
    if (t->thread) (void)w::JoinThreadObject(TimerWaitHandle(t->thread));
    ReleaseRecord(t);
}
}  // namespace

_TIMER_HANDLE* InitPeriodicTimer(void* callback, unsigned char highPriority, uint32_t period) {
    TimerBlock* const block = NewBlock();
    if (!block) return nullptr;
    _TIMER_HANDLE* const t = &block->record;
    t->period = uint64_t(period) * 10;
    t->callback = reinterpret_cast<PeriodicTimerProc>(callback);
    t->commandEvent = w::CreateEventObject(false, false);
    if (!t->commandEvent) {
        delete block;
        return nullptr;
    }
    ++gRecords;
    t->state = 0;
    // Live before its thread starts: the start callback may command it.
    LinkLive(block);
    bool ok = false;
    bool closedItself = false;
    {
        // The thread's id is known before it can call back (own commands).
        std::unique_lock<RecordLock> lock(t->lock);
        t->thread = w::CreateThreadObject(0, &TimerThread, t, nullptr);
        if (t->thread) {
            if (highPriority) (void)w::SetThreadObjectPriority(TimerWaitHandle(t->thread), 15);
            const SectionGivenUp meanwhile(lock);
            t->acknowledged.wait(lock, [&] { return t->started; });
            ok = t->ready == 1 && !t->ended && !t->selfClose;
            closedItself = t->selfClose;
        }
    }
    // Closed by its own start callback: retired then, and its thread releases it.
    if (closedItself) return nullptr;
    if (!ok) {
        AbandonStart(t);
        return nullptr;
    }
    return t;
}

// Each command, applied, leaves with a kill that came meanwhile: a step that
// loops over timer commands ends however quickly each is served.
void StartPeriodicTimer(_TIMER_HANDLE* timer) {
    if (timer && Command(timer, 0, "StartPeriodicTimer") == Sent::kApplied)
        ovcore::detail::RaiseKillIfSignalled(__FILE__, __LINE__);
}
void StopPeriodicTimer(_TIMER_HANDLE* timer) {
    if (timer && Command(timer, 1, "StopPeriodicTimer") == Sent::kApplied)
        ovcore::detail::RaiseKillIfSignalled(__FILE__, __LINE__);
}

void ClosePeriodicTimer(_TIMER_HANDLE* timer) {
    if (!timer) return;
    // From its own callback, or given up on by a caller deleted meanwhile:
    // the thread releases it.
    if (Command(timer, 2, "ClosePeriodicTimer") != Sent::kApplied) return;
    (void)w::JoinThreadObject(TimerWaitHandle(timer->thread));
    ReleaseRecord(timer);
    ovcore::detail::RaiseKillIfSignalled(__FILE__, __LINE__);
}

int32_t PeriodicTimerRecordsForTesting() { return gRecords.load(); }
