// The record stack: fixed-size records copied in and out by value, held in
// a chain of relocatable handles behind a header handle. Popped records keep
// their handles for reuse; when an allocating push would make the chain pass
// its maximum, the oldest record is dropped, so the stack keeps the most
// recent records.
//
// Layout (in memory only, never written out): the header (stackHdr) holds
// the first record's handle, the record size, the number of record handles
// in the chain (the first included) and the maximum of that number. Each
// record handle holds the next record's handle, the used byte, then the
// record's bytes. The first record is marked used and holds no data; the
// used records after it form an unbroken run (the oldest first), free
// records follow them.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

struct stackHdr {
    Handle first;
    int32_t recordSize;
    int32_t numRecords;
    int32_t max;
};
using StackHdl = stackHdr**;

/// A new, empty stack of recordSize-byte records (maximum 32767 handles).
/// Raises "MEM_OUT_OF_MEMORY" (nothing left then).
StackHdl NewStack(int32_t recordSize);
/// Copies recordSize bytes from record onto the top, reusing a free record
/// or allocating one; an allocating push past the maximum drops the oldest
/// record (with a maximum below 1 the push stores nothing). Raises
/// "MEM_OUT_OF_MEMORY" with the stack unchanged.
void PushRecord(StackHdl stack, const void* record);
/// Copies the top record (recordSize bytes) to record and frees it for
/// reuse. An empty stack is the fatal error "Too many pops"; nothing is
/// changed or written then.
void PopRecord(StackHdl stack, void* record);
/// Copies the record at index (0 the oldest) to record without removing it;
/// an index at or past the height gives the top, a negative one the bottom;
/// an empty stack writes nothing. Raises nothing.
void GetRecord(StackHdl stack, int32_t index, void* record);
/// The number of records on the stack. Raises nothing.
int32_t GetStackHeight(StackHdl stack);
/// At most max records are kept by later allocating pushes; records already
/// held are not trimmed. Raises nothing.
void SetStackMax(StackHdl stack, int32_t max);
/// Empties the stack, keeping the record handles for reuse. Raises nothing.
void FlushStack(StackHdl stack);
/// Releases every record handle and the header. Raises nothing.
void DisposeStack(StackHdl stack);

OVCORE_API_END
