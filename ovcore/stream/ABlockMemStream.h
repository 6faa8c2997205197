// A stream that owns its memory as a table of fixed-size blocks, each a
// handle of its own. A growing stream gains a block whenever a write runs
// past the last one and never copies what it already holds. The position is
// curBlock * blockSize + curOffset; curOffset may equal blockSize (the end of
// that block). Writes over existing blocks overwrite them.
//
// Error codes: "STRM_EOF" (a read beyond the length, an end beyond
// 2147483647), "STRM_BAD_POSITION" (a move beyond the length, negative
// positions and counts), "CORE_INVALID_VALUE" ("str valName", "long val") for
// a block size or table growth below 1, "MEM_OUT_OF_MEMORY".
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class ABlockMemStream : public AStream {
public:
    /// An empty stream holding one block. Raises "CORE_INVALID_VALUE",
    /// "MEM_OUT_OF_MEMORY". Writes nothing.
    static ABlockMemStream* New(int32_t blockSize, int32_t tableGrowth);
    /// Makes every block the write needs first (nothing written when that
    /// fails), then count bytes at the position, across block seams.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);
    /// "STRM_EOF" beyond the length (nothing read); else count bytes into buffer.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);

    ABlockMemStream(const ABlockMemStream&) = delete;  // a copy would free the blocks twice
    ABlockMemStream& operator=(const ABlockMemStream&) = delete;

    /// DoesNotImplement (fatal), answering null: a byte copy would share the memory.
    AObject* Copy() override;
    OV_DECLARE_CLASS(ABlockMemStream, AStream)
    /// The object, the table handle and every block (at most 2147483647).
    int32_t Size() override;
    int32_t GetPosition() override;
    int32_t GetLength() override;
    /// DoesNotImplement: the length only grows by writing.
    void SetLength(int32_t n) override;
    /// Traces "%*sSetPosition(%ld)\n"; "STRM_BAD_POSITION" below 0 or beyond the length.
    void SetPosition(int32_t newPosition) override;

protected:
    ABlockMemStream() = default;
    ~ABlockMemStream() override;
    void IBlockMemStream(int32_t newBlockSize, int32_t newTableGrowth);
    /// Appends one block, growing the table by tableGrowth entries when full.
    /// Raises "MEM_OUT_OF_MEMORY" with the blocks made so far kept.
    virtual void AddBlock();

    int32_t blockSize = 0;
    int32_t tableGrowth = 0;
    Handle blockTable = nullptr;  // Handle entries, numBlocks in use
    int32_t numBlocks = 0;
    int32_t length = 0;
    int32_t curBlock = 0;
    int32_t curOffset = 0;
    Handle curBlockHandle = nullptr;

private:
    Handle Block(int32_t index) const { return reinterpret_cast<Handle*>(*blockTable)[index]; }
    // Steps to the start of the next block (made by the caller beforehand).
    void NextBlock();
};

OVCORE_API_END
