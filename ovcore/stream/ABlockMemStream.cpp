/*
 * Keeps a stream's bytes in memory blocks of one size, whose handles stand in a table that grows
 * in steps, so a longer stream gains blocks and the bytes already written are not copied. The
 * position is a block index and an offset, with the current block's handle held beside them;
 * SetPosition and the transfers move the three together. IBlockMemStream must run before any
 * transfer: it registers CoreRead and CoreWrite and makes the first block.
 */
#include "ovcore/stream/ABlockMemStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

ABlockMemStream* ABlockMemStream::New(int32_t blockSize, int32_t tableGrowth) {
    return ovcore::NewObject(new ABlockMemStream, [&](ABlockMemStream& stream) {
        stream.IBlockMemStream(blockSize, tableGrowth);
    });
}

void ABlockMemStream::IBlockMemStream(int32_t newBlockSize, int32_t newTableGrowth) {
    IStream();
    // Both values serve as divisors later, blockSize in SetPosition and CoreWrite, tableGrowth in
    // AddBlock, so zero must be refused here.
    if (newBlockSize < 1)
        +XError("CORE_INVALID_VALUE", "str valName", "blockSize", "long val", newBlockSize, 0);
    if (newTableGrowth < 1)
        +XError("CORE_INVALID_VALUE", "str valName", "tableGrowth", "long val", newTableGrowth, 0);
    blockSize = newBlockSize;
    tableGrowth = newTableGrowth;
    length = curBlock = curOffset = 0;
    SetCoreReadFunc(ABlockMemStream::CoreRead);
    SetCoreWriteFunc(ABlockMemStream::CoreWrite);
    AddBlock();
    curBlockHandle = Block(0);
}

ABlockMemStream::~ABlockMemStream() {
    // The block handles are read from the table, so the table must go last.
    for (int32_t i = 0; i < numBlocks; ++i) OvDisposeHandle(Block(i));
    if (blockTable) OvDisposeHandle(blockTable);
}

void ABlockMemStream::AddBlock() {
    // The table is full when numBlocks is a multiple of tableGrowth: with a growth of 4, adding
    // block 0 makes 4 entries and adding block 4 makes 8.
    if (numBlocks % tableGrowth == 0) {
        const int64_t entries = (int64_t{numBlocks} / tableGrowth + 1) * tableGrowth;
        const int64_t bytes = entries * int64_t{sizeof(Handle)};
        if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        if (!blockTable)
            blockTable = OvNewHandle(static_cast<int32_t>(bytes));
        else
            OvResizeHandle(blockTable, static_cast<int32_t>(bytes));
    }
    Handle block = OvNewHandle(blockSize);
    reinterpret_cast<Handle*>(*blockTable)[numBlocks] = block;  // re-fetched: the resize may move it
    ++numBlocks;
}

AObject* ABlockMemStream::Copy() {
    DoesNotImplement();
    return nullptr;
}

int32_t ABlockMemStream::Size() {
    int64_t size = AStream::Size();
    // Counts unfilled table entries and whole blocks, however few bytes are in use; the sum is
    // 64-bit so that it can be capped below.
    if (blockTable) size += int64_t{OvGetHandleSize(blockTable)} + int64_t{numBlocks} * blockSize;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

int32_t ABlockMemStream::GetPosition() { return curBlock * blockSize + curOffset; }
int32_t ABlockMemStream::GetLength() { return length; }
void ABlockMemStream::SetLength(int32_t) { DoesNotImplement(); }

void ABlockMemStream::SetPosition(int32_t newPosition) {
    // The base class's position field is not used: the trace is printed here.
    if (traceFunc)
        Trace("%*sSetPosition(%ld)\n", static_cast<int>(traceIndent), "", static_cast<long>(newPosition));
    if (newPosition < 0 || newPosition > length) +XError("STRM_BAD_POSITION", 0);
    curBlock = newPosition / blockSize;
    curOffset = newPosition % blockSize;
    // With two blocks of 4 bytes and a length of 8, position 8 gives block 2, which does not
    // exist, so it becomes offset 4 of block 1.
    if (curBlock == numBlocks) {  // the end of the last block
        curBlock = numBlocks - 1;
        curOffset = blockSize;
    }
    curBlockHandle = Block(curBlock);
}

// The caller must know that a next block exists: CoreWrite adds its blocks beforehand, and
// CoreRead checks its end against length.
void ABlockMemStream::NextBlock() {
    ++curBlock;
    curOffset = 0;
    curBlockHandle = Block(curBlock);
}

void ABlockMemStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ABlockMemStream*>(stream);
    const int32_t end = ovcore::detail::TransferEnd(self->GetPosition(), count);
    if (count == 0) return;
    // Every block the bytes reach exists before the first byte moves; an end
    // on a seam stays at the end of the earlier block.
    const int64_t lastBlock = (end - 1) / self->blockSize;
    while (self->numBlocks <= lastBlock) self->AddBlock();

    const char* source = static_cast<const char*>(buffer);
    // With blocks of 4 bytes, 5 bytes at position 3 end at 8: one fills block 0, four fill block
    // 1, and curOffset stays at 4.
    while (count > 0) {
        if (self->curOffset == self->blockSize) self->NextBlock();
        const int32_t n = std::min(count, self->blockSize - self->curOffset);
        std::memcpy(*self->curBlockHandle + self->curOffset, source, static_cast<size_t>(n));
        self->curOffset += n;
        source += n;
        count -= n;
    }
    // Overwriting keeps the length: 3 bytes at position 2 of 10 end at 5, and 10 remains.
    self->length = std::max(self->length, end);
}

void ABlockMemStream::CoreRead(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ABlockMemStream*>(stream);
    if (ovcore::detail::TransferEnd(self->GetPosition(), count) > self->length)
        ovcore::detail::Refuse("STRM_EOF");
    char* dest = static_cast<char*>(buffer);
    while (count > 0) {
        if (self->curOffset == self->blockSize) self->NextBlock();
        const int32_t n = std::min(count, self->blockSize - self->curOffset);
        std::memcpy(dest, *self->curBlockHandle + self->curOffset, static_cast<size_t>(n));
        self->curOffset += n;
        dest += n;
        count -= n;
    }
}
