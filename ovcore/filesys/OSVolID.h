// The id that names a volume: an upper-case drive letter ('C' is 67), a UNC
// volume number (1000, 1001, ...) or 0xFFFF when unknown. Callers move it in
// and out through untyped pointers so that they need not know its width.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OSVolID {
public:
    OSVolID() = default;
    OSVolID(const OSVolID&) = default;
    /// Copies the 16-bit id. Raises nothing.
    OSVolID& operator=(const OSVolID&) = default;

    /// Writes the 16-bit id (2 bytes) at nativeID. A null pointer is a failed
    /// assertion "(nativeID)!=0" and writes nothing. Raises nothing.
    void Get(void* nativeID) const;
    /// Takes the 16-bit id (2 bytes) from nativeID. A null pointer is a failed
    /// assertion "(nativeID)!=0" and leaves the id unchanged. Raises nothing.
    void Set(void* nativeID);

    /// Writes the id as a signed decimal ("%d": 0xFFFF gives "-1"), cut to
    /// length - 1 characters and terminated, into buffer (nothing when length
    /// is not positive); answers buffer. Raises nothing.
    char* GetAsString(char* buffer, int32_t length) const;

    /// The difference a - b of the ids taken as signed 16-bit values (0 when
    /// equal). Raises nothing, writes nothing.
    static int32_t Compare(const OSVolID& a, const OSVolID& b);

private:
    uint16_t nativeID = 0xFFFF;  // unknown until set
};

static_assert(sizeof(OSVolID) == 2, "an open-file record holds the id in 16 bits");

OVCORE_API_END
