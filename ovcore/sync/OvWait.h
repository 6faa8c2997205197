// Waits on several synchronization objects at once, and the process-wide
// interrupts section offered to the host.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/sync/OvSynch.h"

OVCORE_API_BEGIN

/// Waits for all (waitAll) or any of count objects (at most 64: the
/// assertion "nCount <= MAXIMUM_WAIT_OBJECTS"). 0 satisfied (*signalled gets
/// bits 0..count-1 for wait-all, the lowest signalled object's bit for
/// wait-any), 1 timed out, -1 an abandoned mutex (nothing is held then; the
/// mask is untouched). Raises "OvWaitMultiple: unexpected return from
/// WaitForMultipleObjects" on any other outcome, and "KILL_THREAD_SIGNAL"
/// (nothing taken) when the calling server thread's object is deleted during
/// the wait. While an error unwinds (a destructor) it waits on for the
/// objects instead (the time-out starts again), and answers -1 (nothing
/// taken) only when their parties never come: for wait-all one object's,
/// for wait-any every object's (a mutex's holder, the giver of a
/// semaphore's last item; none known for other objects) is the thread
/// deleting the caller or is being deleted itself.
int32_t OvWaitMultiple(uint32_t count, OvSynch** objects, unsigned char waitAll, uint64_t* signalled,
                       uint32_t timeout);
/// Both objects, as OvWaitMultiple.
int32_t OvWaitForBoth(OvSynch* a, OvSynch* b, uint32_t timeout);
/// Either object; *which (when not null) gets 1 for a, 2 for b, 0 otherwise.
int32_t OvWaitForEither(OvSynch* a, OvSynch* b, uint32_t* which, uint32_t timeout);

/// Initialises the interrupts section once. Raises "OvMutex constructor
/// cannot create mutex" ("int err") when its mutex cannot be made, leaving
/// the section to the next call (InterruptsOff and InterruptsOn raise it
/// too, having entered or left nothing).
void InterruptsInit();
/// Enters the (recursive) interrupts section, waiting without limit while
/// another thread is in it; answers 0. Raises "KILL_THREAD_SIGNAL" (not
/// entered) when the calling server thread's object is deleted during the
/// wait. While an error unwinds (a destructor) it waits for the holder
/// instead, and answers 1 (not entered) only when the holder is the thread
/// deleting the caller or is being deleted itself.
uint32_t InterruptsOff();
/// Leaves it once; the argument is not examined. A thread not in the
/// section changes nothing.
void InterruptsOn(int32_t previous);

OVCORE_API_END
