// CRC-32 of the object system: the standard reflected CRC-32 (polynomial
// 0xEDB88320, initial value 0xFFFFFFFF, final complement; check value
// 0xCBF43926 for "123456789"), and a stream that stores nothing but the
// running CRC of every byte written to it, tags and byte order included.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

/// The table of the CRC: entry i is the CRC of the byte i; all 0 until crcInit.
extern uint32_t crcTable[256];
/// Fills crcTable (again: the same table). Raises nothing. The CRC routines
/// below do not depend on it: a CRC computed before it is correct.
void crcInit();
/// The running register after count bytes of buffer, starting from crc (no
/// complement on either side); count <= 0 answers crc. Raises nothing.
uint32_t crcUpdate(uint32_t crc, const void* buffer, int32_t count);
/// The CRC-32 of count bytes of buffer (0 for no bytes). Raises nothing.
uint32_t crcGenerate(const void* buffer, int32_t count);

class ACrcStream : public AStream {
public:
    /// A stream at position 0 with the CRC reset. Raises "MEM_OUT_OF_MEMORY".
    static ACrcStream* New();
    /// Folds count bytes of buffer into the running CRC and advances the
    /// position; stores nothing. Raises "STRM_BAD_POSITION" for a negative
    /// count, "STRM_EOF" for an end beyond 2147483647.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);

    ACrcStream(const ACrcStream&) = delete;
    ACrcStream& operator=(const ACrcStream&) = delete;

    OV_DECLARE_CLASS(ACrcStream, AStream)

    /// currentCrc = 0xFFFFFFFF.
    virtual void ResetCrc();
    /// The CRC-32 of everything written since the last reset.
    virtual uint32_t GetResultCrc();
    /// The running register, to be saved and given back by SetCurrentCrc.
    virtual uint32_t GetCurrentCrc();
    virtual void SetCurrentCrc(uint32_t crc);

protected:
    ACrcStream() = default;
    void ICrcStream();

    uint32_t currentCrc = 0xFFFFFFFF;
};

OVCORE_API_END
