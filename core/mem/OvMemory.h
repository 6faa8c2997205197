// Pointers with a size word and accounting: every block the library hands out
// as a plain pointer. Each block carries a 16-byte header whose last 4 bytes
// hold the requested size, so blocks (and objects) are 16-byte aligned.
#pragma once

#include <cstdint>

/// A block of `size` bytes. Raises "MEM_OUT_OF_MEMORY" (nothing counted) when
/// the heap refuses or the size is negative or too large.
void* OvNewPtr(int32_t size);
/// As OvNewPtr, zero-filled.
void* OvNewPtrClear(int32_t size);
/// The size word of a block of this family.
int32_t OvGetPtrSize(const void* p);
/// Frees a block of this family; null is ignored.
void OvDisposePtr(void* p);
/// A new block holding a copy of p's bytes. Raises "MEM_OUT_OF_MEMORY".
void* OvCopyPtr(const void* p);

/// The object allocator under AObject (asserts "p != NULL" on a null block).
void* OvAllocate(int32_t size);
void* OvAllocateClear(int32_t size);
void OvDispose(void* p);
void* OvCopy(const void* p);
int32_t OvSize(const void* p);

/// Takes and gives back the memory mutex (recursive; made by OvMemInit).
/// Before OvMemInit they do nothing.
void OvMemLock();
void OvMemUnlock();
/// Adds to the handle counters of the runtime kind (count, bytes); under the
/// memory mutex.
void OvMemCountHandles(int32_t deltaCount, int32_t deltaBytes);
int32_t OvGetNumHdls();
int32_t OvGetHdlBytes();

/// Live pointer count and bytes (32-bit, as the dump prints them).
int32_t OvGetNumPtrs();
int32_t OvGetPtrBytes();
