// Unique ids: the system time in seconds and a tick word that never repeats
// within the process, with functions to compare, clear and test them.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

// The C library's <sys/types.h> already names a global uid_t (the user id),
// so the library's id lives in its own namespace.
namespace ovcore {

struct uid_t {
    uint32_t seconds;  // system time in seconds when the id was made
    uint32_t ticks;    // millisecond tick count, raised so that it grows from id to id
};

/// Fills *id: seconds from time(), ticks from the millisecond tick count,
/// raised to one more than the last tick handed out when it is not above it
/// (signed 32-bit comparison). Thread-safe. Raises nothing; writes 8 bytes.
void MakeUid(uid_t* id);
/// Sets both words to 0. Raises nothing; writes 8 bytes.
void MakeNilUid(uid_t* id);
/// True when both words are 0. Raises nothing.
unsigned char IsNilUid(const uid_t* id);
/// True when both words are equal. Raises nothing.
unsigned char EqualUid(const uid_t* a, const uid_t* b);
/// a.seconds - b.seconds when they differ, else a.ticks - b.ticks, each
/// difference taken in 32 bits. Raises nothing.
int32_t CompareUid(const uid_t* a, const uid_t* b);
/// Stores id's seconds word in *dateTime. Raises nothing; writes 4 bytes.
void CvtUidToDateTime(const uid_t* id, int32_t* dateTime);

}  // namespace ovcore

OVCORE_API_END
