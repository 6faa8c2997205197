// The toolbox runtime's relocatable blocks: a handle is the address of a
// master pointer that points at the data (null for an empty handle). This is
// an allocator of its own, apart from the library's master-pointer manager:
// each handle has a record on the heap holding its master pointer and size,
// and a table of the live records answers whether an address is one of its
// handles without ever reading through an unknown address.
//
// A call that cannot get memory reports kMemoryFull and changes nothing; a
// call given a null, unknown or already disposed handle reports kParamError
// and changes nothing. Every allocation first asks ovcore::platform::AllocShouldFail(bytes)
// and fails as a heap refusal when it answers true; shrinking a block never
// allocates and never fails.
//
// The calls may come from any thread without a lock: records are found by
// their address in one reserved range, and each thread keeps its own free
// records. A handle must not be resized or disposed while another thread
// uses it (its data, its size or the handle itself).
#pragma once

#include <cstdint>

#include "ovcore/platform/toolbox/ToolboxResources.h"

namespace ovcore::platform::toolbox {

/// A new handle of `size` bytes (contents undefined), or null when the size
/// is negative or memory is refused. A size of 0 still gets a data block, so
/// the master pointer is not null. Writes the new record only.
char** NewHandle(int32_t size);
/// As NewHandle, with the `size` data bytes set to 0.
char** NewHandleClear(int32_t size);
/// A new handle whose master pointer is null and whose size is 0, or null
/// when memory is refused.
char** NewEmptyHandle();

/// True when h is a live handle of this allocator (h is never read).
bool IsHandle(const void* h);
/// The data size of h; 0 for null, an unknown handle or an empty handle.
int32_t GetHandleSize(char** h);

/// Resizes h's data to `size` bytes, keeping the contents up to the smaller
/// size; the data may move (the master pointer is updated). An empty handle
/// gets a fresh block. kNoError; kParamError (null or unknown handle,
/// negative size) or kMemoryFull with h, its data and its size unchanged.
[[nodiscard]] ResultCode SetHandleSize(char** h, int32_t size);
/// Gives h a fresh data block of `size` bytes and releases the old one; the
/// contents are not kept. Results as SetHandleSize; on a failure h keeps its
/// old block and contents.
[[nodiscard]] ResultCode ReallocHandle(char** h, int32_t size);
/// Releases h's data and its record; h is invalid afterwards. kNoError, or
/// kParamError (null, unknown or already disposed handle: nothing happens).
[[nodiscard]] ResultCode DisposeHandle(char** h);

// The same with one look-up of the record where a caller would otherwise ask
// GetHandleSize first: *oldSize receives h's size before the call (0 for a
// null or unknown handle), whatever the result.

/// SetHandleSize, reporting the size before.
[[nodiscard]] ResultCode SetHandleSize(char** h, int32_t size, int32_t* oldSize);
/// ReallocHandle, reporting the size before.
[[nodiscard]] ResultCode ReallocHandle(char** h, int32_t size, int32_t* oldSize);
/// DisposeHandle, reporting the size before; when that size is 4 or more,
/// first writes 0xFF into the first four data bytes (so a stale master
/// pointer reads as garbage). Writes nothing for an unknown handle.
[[nodiscard]] ResultCode DisposeHandleMarked(char** h, int32_t* oldSize);

/// Byte-range replacement in h's data, from `offset` on:
/// - pattern null: the `patternLength` bytes at offset (cut at the end of the
///   data; 0 inserts) are replaced by the `replacementLength` bytes at
///   `replacement`;
/// - pattern not null: the first occurrence of the pattern at or after
///   offset is replaced; when there is none, -1 and nothing changes;
/// - replacement null: nothing is replaced; the answer is the offset of the
///   range found (pattern not null) or offset.
/// The data grows or shrinks by the difference and the bytes after the range
/// move. Answers the offset just past the replacement, or a negative value
/// with nothing changed: -1 (pattern not found), kParamError (null or
/// unknown handle, offset outside 0..size, a negative length, or a size
/// beyond 2 GB) or kMemoryFull.
int32_t Munger(char** h, int32_t offset, const void* pattern, int32_t patternLength, const void* replacement,
               int32_t replacementLength);

/// Number of live handles (for tests).
int32_t LiveHandleCount();

}  // namespace ovcore::platform::toolbox
