// Periodic timers: a routine of the host called at a fixed interval from a
// thread of the timer's own, which waits on a waitable timer (an absolute
// deadline of the monotonic clock) and on a command event. The timer is
// armed once per tick, after the tick's callback has returned.
//
// Threads: the calls may come from any thread, also from the timer's own
// callback; the callback runs on the timer thread only. The record's fields
// marked "lock" are guarded by its mutex; the others belong to the timer
// thread (read them in the callback). Every call looks the handle up among
// the live timers under the library's lock of the timer list, taking the
// record's mutex in the same step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

struct _TIMER_HANDLE;  // NOLINT(bugprone-reserved-identifier): the exported name

/// The callback: event 1 started, 2 tick (interval valid), 3 stopped, 4 error
/// (a cancel that failed, an unknown command, or an error thrown out of the
/// callback itself: during that call it is the thread's current exception,
/// XNewContext().current). An error thrown out of the code-4 call is dropped.
using PeriodicTimerProc = void (*)(int32_t event, _TIMER_HANDLE* timer);

/// A timer's record, made by InitPeriodicTimer and closed by
/// ClosePeriodicTimer; the callback gets it. Change nothing in it. The
/// handle is the record's address: a closed record's memory is kept for the
/// life of the process and never becomes another timer's, so a stale handle
/// is refused, never taken for a newer timer.
struct _TIMER_HANDLE {                      // NOLINT(bugprone-reserved-identifier)
    unsigned char ready = 0;                ///< the timer thread made its waitable timer
    void* thread = nullptr;                 ///< the timer thread's handle; closed when the record is freed
    int32_t command = 0;                    ///< 0 start, 1 stop, 2 close
    void* commandEvent = nullptr;           ///< auto-reset; set by each command
    void* handles[2] = {nullptr, nullptr};  ///< the waitable timer, the command event
    uint32_t lastRearm = 0;                 ///< tick count (ms) when last armed
    uint32_t currentTick = 0;               ///< tick count (ms) of the latest tick
    int32_t state = 0;                      ///< 0 being created, 1 created, 2 armed, 3 stopped
    PeriodicTimerProc callback = nullptr;   ///< null: ticks call nothing
    uint64_t period = 0;                    ///< tenths of a millisecond, in 64 bits
    double interval = 0;                    ///< ms since the last arming; valid in a tick's callback

    // Commands and their acknowledgements (the acknowledge event of old).
    ovcore::detail::CountedLock<std::mutex> lock;  ///< guards the fields below marked lock
    std::condition_variable_any acknowledged;      ///< signalled at each acknowledgement and at the end
    uint64_t sent = 0;                             ///< lock: commands sent
    uint64_t taken = 0;                            ///< lock: commands taken for applying
    uint64_t done = 0;                             ///< lock: commands applied
    bool started = false;                          ///< lock: the thread has reported ready (or failed)
    bool ended = false;                            ///< lock: the thread has left its loop
    int32_t callers = 0;                           ///< lock: other threads inside a command call
    uint32_t threadId = 0;                         ///< the timer thread's id
    bool pending = false;                          ///< a command the callback gave its own timer ...
    int32_t ownCommand = 0;                        ///< ... and which (apart from the host's command)
    bool selfClose = false;  ///< closed from its own callback: the thread frees the record
};

/// period in ms. Null when the thread or an object cannot be made or the
/// thread does not report ready. Calls callback(1) on the timer thread
/// before it returns (a cooperative caller gives the exclusive section up
/// while it waits for that call). highPriority is tried and silently kept normal when
/// the system refuses. The timer is not armed (StartPeriodicTimer arms it);
/// the caller owns the record (ClosePeriodicTimer). Raises nothing.
_TIMER_HANDLE* InitPeriodicTimer(void* callback, unsigned char highPriority, uint32_t period);
/// Arms the timer (again) from now. From the timer's own callback it takes
/// effect when the callback returns, unless another thread's command arrived
/// meanwhile: that one wins. Returns at once when the thread has ended.
/// From another thread it waits until the timer thread applied it (a
/// cooperative caller gives the exclusive section up meanwhile); a
/// server thread whose object is deleted meanwhile waits no more and raises
/// "KILL_THREAD_SIGNAL" (the command stays sent); while an error unwinds
/// (a destructor) it waits until the command is applied. Null does nothing. Raises "CORE_INVALID_VALUE" ("str
/// className" "_TIMER_HANDLE", "str methodName" the call's name, "str valName" "timer") for a stale handle
/// (closed, or never made by InitPeriodicTimer), changing nothing.
void StartPeriodicTimer(_TIMER_HANDLE* timer);
/// Stops the ticks; the callback gets 3. Same rules and raises as
/// StartPeriodicTimer.
void StopPeriodicTimer(_TIMER_HANDLE* timer);
/// Ends the thread and releases what the record holds (from the callback:
/// after it returns). From another thread it waits for the thread to end
/// (a caller deleted meanwhile: as StartPeriodicTimer, the timer thread
/// releasing the record as it ends); the callback gets no 3 for a close. Null does nothing. The handle is
/// stale from the call on: a later use, or a second close, raises
/// "CORE_INVALID_VALUE" as StartPeriodicTimer does, changing nothing.
void ClosePeriodicTimer(_TIMER_HANDLE* timer);

OVCORE_API_END
