// Waitable kernel objects of our own: recursive mutexes with owners and
// abandonment, counting semaphores, auto- and manual-reset events, one-shot
// waitable timers and threads, with waits on one object or on up to 64 at
// once (any or all, all taken atomically). Results and last errors follow
// the Win32 conventions the library was written against. Thin layer: every
// call answers a status and sets the per-thread last error; nothing throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ovcore/platform/Time.h"

namespace ovcore::platform {

constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
constexpr uint32_t STILL_ACTIVE = 259;
constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;

/// An object that can be waited on; opaque. Every handle is released with
/// CloseHandle (a thread handle may outlive its thread).
struct KernelObject;
using WaitHandle = KernelObject*;

/// A recursive mutex, optionally owned by the caller at once. Null on failure.
WaitHandle CreateMutexObject(bool initiallyOwned);
/// Releases one level of ownership; false with last error 288 when the caller
/// is not the owner.
bool ReleaseMutexObject(WaitHandle mutex);
/// The lock-free part of a zero-time wait on a mutex (not null): true when
/// the caller now owns it (it was free, or the caller owned it already).
/// False otherwise, with nothing changed and no last error set; the caller
/// then waits with WaitForSingleObject, which also reports abandonment.
bool TryTakeMutexObject(WaitHandle mutex);

/// A counting semaphore; null (last error 87) when initial < 0, maximum < 1
/// or initial > maximum.
WaitHandle CreateSemaphoreObject(int32_t initial, int32_t maximum);
/// Adds count; false with ERROR_TOO_MANY_POSTS (nothing added) when the
/// count would pass the maximum. *previous (when not null) gets the old count.
bool ReleaseSemaphoreObject(WaitHandle semaphore, int32_t count, int32_t* previous);
/// Ties a counter to the semaphore: *counter gets the count now and then
/// every new count, in the same step as the release or the wait (single or
/// multiple) that changes it, so that a holder's own count never drifts from
/// the semaphore's. Null unties; untie before the counter goes. False (last
/// error 6) when the handle is not a semaphore.
bool TieSemaphoreCount(WaitHandle semaphore, std::atomic<uint32_t>* counter);

/// An event: manual-reset stays set until reset; auto-reset releases one waiter.
WaitHandle CreateEventObject(bool manualReset, bool initiallySet);
bool SetEventObject(WaitHandle event);
bool ResetEventObject(WaitHandle event);
/// Releases the threads waiting now (one for auto-reset, all for manual) and
/// leaves the event reset; with nobody waiting it only resets.
bool PulseEventObject(WaitHandle event);

/// A waitable timer (manual-reset or auto-reset), not set at creation.
WaitHandle CreateWaitableTimerObject(bool manualReset);
/// Arms the timer to become signalled after dueMs milliseconds (0: at once),
/// then every periodMs milliseconds when periodMs > 0. Resets it first.
bool SetWaitableTimerObject(WaitHandle timer, uint32_t dueMs, uint32_t periodMs);
bool CancelWaitableTimerObject(WaitHandle timer);

/// Closes a handle; false (last error 6) for null.
bool CloseHandle(WaitHandle object);

/// WAIT_OBJECT_0, WAIT_ABANDONED_0 (an abandoned mutex: the caller now owns
/// it), WAIT_TIMEOUT or WAIT_FAILED (last error set). A timeout of 0 tries
/// once; INFINITE waits without limit.
uint32_t WaitForSingleObject(WaitHandle object, uint32_t timeoutMs);
/// Wait-any answers WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) for the
/// lowest-numbered signalled object i; wait-all takes every object at once
/// (or none) and answers WAIT_OBJECT_0 (WAIT_ABANDONED_0 + i when object i
/// was an abandoned mutex). count 0 or above 64, a null handle, or one object
/// twice in a wait-all: WAIT_FAILED with last error 87.
uint32_t WaitForMultipleObjects(uint32_t count, const WaitHandle* objects, bool waitAll, uint32_t timeoutMs);
/// The two waits above, also ended by an alert: an object (an event, as a
/// rule) that is looked at only while the objects are not ready, so what is
/// ready is taken first. Answers WAIT_OBJECT_0 + count (1 for the single
/// wait) when the alert ended the wait, having taken nothing of the objects
/// (the alert itself is taken as a wait-any takes it: an auto-reset event is
/// reset). A null alert: the plain wait, at the same cost.
uint32_t WaitForSingleObjectOrAlert(WaitHandle object, WaitHandle alert, uint32_t timeoutMs);
uint32_t WaitForMultipleObjectsOrAlert(uint32_t count, const WaitHandle* objects, bool waitAll,
                                       WaitHandle alert, uint32_t timeoutMs);

// ---- threads ----

using ThreadProc = uint32_t (*)(void* argument);

/// Starts a thread running proc(argument) with the given stack size (0: the
/// default); *threadId (when not null) gets its gettid() id before the call
/// returns. The handle is signalled when the thread ends. Null on failure.
WaitHandle CreateThreadObject(size_t stackSize, ThreadProc proc, void* argument, uint32_t* threadId);
/// For tests: the n-th CreateThreadObject from now on (1 = the next; every
/// thread's count) fails as a refused pthread_create does, with the errno
/// value error (EAGAIN: no resources for another thread): null, the last
/// error set from it, no thread started. Once only; 0 disarms, and a
/// disarmed seam costs one relaxed load. Raises nothing.
void FailThreadCreateForTesting(int32_t n, int error);
/// The CreateThreadObject calls since the seam was last armed or disarmed.
int32_t ThreadCreatesSinceArmedForTesting();
/// For tests: hook (null: none) runs first on every thread CreateThreadObject
/// starts from now on, before this layer makes anything for it (a test arms
/// a fault of the new thread there). A thread that then cannot make its
/// record fails its create as one without memory (last error 8).
void SetThreadStartHookForTesting(void (*hook)());
/// A new handle to the calling thread (any thread, also one this layer did
/// not start), signalled when the thread ends.
WaitHandle OpenCurrentThread();
/// STILL_ACTIVE until the thread ends, then its exit code (the proc's result;
/// 0 for a thread this layer did not start).
bool GetExitCodeThreadObject(WaitHandle thread, uint32_t* exitCode);
uint32_t GetThreadObjectId(WaitHandle thread);
/// Waits until the thread ends (same as WaitForSingleObject with INFINITE).
bool JoinThreadObject(WaitHandle thread);
/// What GetThreadObjectPriority answers for a handle that is not a thread.
constexpr int32_t THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
/// Priorities are stored and read back exactly; applied best-effort.
bool SetThreadObjectPriority(WaitHandle thread, int32_t priority);
/// The stored priority; THREAD_PRIORITY_ERROR_RETURN (last error 6) for a
/// handle that is not a thread.
int32_t GetThreadObjectPriority(WaitHandle thread);
/// Best-effort; answers the previous mask (0 on failure).
uint64_t SetThreadObjectAffinity(WaitHandle thread, uint64_t mask);

/// Blocks the calling thread until another thread unparks it or the time-out
/// passes; an unpark that came first (the permit) returns at once. Answers
/// true when woken by an unpark.
bool ParkCurrentThread(uint32_t timeoutMs);
/// Gives the thread its permit (at most one is kept).
bool UnparkThread(WaitHandle thread);

// Sleeping (SleepMs, 0 yields the processor) is the time stand-in's: Time.h.

// ---- for tests: lets a test know a thread is blocked before it signals ----

/// How many blocked waits are registered on the object now (a wait counts once
/// per time the object appears in its list; a single wait on a mutex, which
/// sleeps on the mutex itself, from its first look until it returns); 0 for null.
uint32_t BlockedWaitCount(WaitHandle object);
/// The system id of the thread that owns the mutex now; 0 when it is free
/// (or abandoned), for null and for any other object. A snapshot.
uint32_t MutexObjectOwner(WaitHandle mutex);
/// Whether the thread is blocked in ParkCurrentThread now.
bool IsThreadObjectParked(WaitHandle thread);
/// What the timer was last armed with (SetWaitableTimerObject's dueMs and
/// periodMs, both 0 before any) and how long until it is due now (0 once it
/// is due, or when it is not armed). False (last error 6) for a handle that
/// is not a timer.
bool GetWaitableTimerArming(WaitHandle timer, uint32_t* dueMs, uint32_t* periodMs, uint32_t* untilDueMs);

}  // namespace ovcore::platform
