// Guarded buffers: a byte buffer with a guard band of a known pattern
// directly below and above it, so that writes past either end are found.
// One block holds, in order: the lower band (band size bytes), the buffer,
// the upper band (band size bytes) and the extra bytes. The pattern is 256
// bytes alternating 0xFF and 0x00 (0xFF first); each band holds its first
// band-size bytes. Bands are written and compared only when checking is on
// (the buffer's own flag, or sCheckGuardbands_DebugFlag for all buffers).
//
// GuardedBuffer takes its block from the heap; subclasses take it elsewhere
// through AllocateBufferBytes and DeallocateBufferBytes. A subclass releases
// its block in its own destructor, so the base never frees a block it did not
// make. Not copied; used by one thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class GuardedBuffer {
public:
    /// Set by the host to check the bands of every buffer.
    static unsigned char sCheckGuardbands_DebugFlag;

    /// Empty: no block.
    GuardedBuffer();
    /// ResizeGuardedBuffer with these arguments. Raises as it does.
    GuardedBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands, unsigned char fillBuffer,
                  int32_t guardbandSize, int32_t extraBytes);
    /// ReleaseGuardedBuffer; damaged bands raise
    /// "CORE_CONSISTENCY_CHECK_FAILURE" ("GuardedBuffer", "~GuardedBuffer",
    /// idNum -1), logged instead while another error unwinds.
    // NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
    virtual ~GuardedBuffer() noexcept(false);
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    /// Releases any block, then makes one of bufferLen + 2 x guardbandSize +
    /// extraBytes bytes and answers the buffer. With fillBuffer the lower band
    /// holds 0x77, the buffer 0x00, the upper band and extra bytes 0x77; with
    /// checking on the bands then get the pattern. Raises
    /// "CORE_INVALID_VALUE" (bufferLen < 1), "CORE_INTEGER_OUT_OF_RANGE"
    /// (guardbandSize outside 1..256, or a total beyond 32 bits), and what
    /// AllocateBufferBytes raises; nothing is held after a failure.
    void* ResizeGuardedBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands,
                              unsigned char fillBuffer, int32_t guardbandSize, int32_t extraBytes);
    /// Checks the bands (printing the state when damaged), gives the block
    /// back and clears the buffer's fields (band size and extra bytes stay).
    /// Answers whether the bands were intact; true with no block.
    bool ReleaseGuardedBuffer();
    /// True when both bands hold the pattern, or checking is off. Fatal
    /// ("GuardedBuffer::AreGuardbandsIntact() this object has been deleted
    /// !!!") on a released buffer.
    bool AreGuardbandsIntact();
    bool IsLowerGuardbandIntact();
    bool IsUpperGuardbandIntact();
    /// Moves the upper band behind the first `size` bytes. Raises
    /// "CORE_INTEGER_OUT_OF_RANGE" ("effectiveBufferSize") for size < 1 or
    /// beyond the space the block was made with. With checking on both bands
    /// are written again.
    void SetEffectiveBufferSize(int32_t size);

    void* GetGuardbandedBuffer() const { return iBuffer; }
    int32_t GetGuardbandedBufferSize() const { return iBufferSizeInBytes; }
    int32_t GetTotalAllocSize() const { return iAllocSizeInBytes; }
    static unsigned char GetCheckGuardbands_DebugFlag() { return sCheckGuardbands_DebugFlag; }

    /// Prints the fields through dprintf.
    virtual void DumpStateToConsole();
    /// Fills the pattern once.
    static void InitGuardbandPattern();
    /// The self-test through dprintf; true when every check passed.
    static bool Test(int32_t size);

protected:
    /// Writes the pattern into both bands when they are not marked, or with
    /// force.
    void SetupGuardbands(unsigned char force);
    /// A new block of count bytes (the heap here). Raises "MEM_OUT_OF_MEMORY".
    virtual void* AllocateBufferBytes(uint32_t count);
    /// Gives a block of AllocateBufferBytes back.
    virtual void DeallocateBufferBytes(void* block);
    bool Checking() const { return iAlwaysCheckGuardbands || sCheckGuardbands_DebugFlag; }

private:
    void MakeGuardband(unsigned char* location);
    bool VerifyGuardbandIntact(const unsigned char* location);
    bool BandsIntact(bool lower, bool upper);

    unsigned char* iLowerGuardband = nullptr;
    unsigned char* iBuffer = nullptr;
    unsigned char* iUpperGuardband = nullptr;
    int32_t iBufferSizeInBytes = 0;
    int32_t iAllocSizeInBytes = 0;
    unsigned char iGuardbandsInited = 0;
    unsigned char iAlwaysCheckGuardbands = 0;
    int32_t iGuardbandSizeInBytes = 0;
    int32_t iExtraBytes = 0;
};

OVCORE_API_END
