// Handles: relocatable blocks, reached through a master pointer. A Handle is
// the address of a master pointer that holds the address of the data, or
// null for an empty handle. Two kinds exist:
//
// - the toolbox runtime's kind, made and kept by the runtime
//   (platform/toolbox/ToolboxHandles.h); counted in the memory layer's handle
//   counters (OvGetNumHdls, OvGetHdlBytes); every runtime call runs inside
//   the memory mutex;
// - the library's own kind: a slot of OrunHandleMgr pointing at a block of
//   OvNewPtr's family; counted as a pointer and in the manager's statistics.
//
// A new handle takes the runtime's kind on a thread whose context is safe
// for the runtime (flag bit 1: the main thread and cooperative server
// threads) and the own kind on every other thread, a thread without a
// context included. Every call on an existing handle serves the kind the
// handle has (OrunHandleMgr::IsOrunHandle), whichever thread makes it; a
// handle that the manager does not know, null included, is taken as a
// runtime handle.
//
// Refused memory raises "MEM_OUT_OF_MEMORY" (no parameters) with the handle,
// its data and every counter unchanged, on both kinds. Every OSErr answered
// here is 0.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

// ---- General calls ----------------------------------------------------------

/// A handle of `size` bytes of the calling thread's kind. Raises
/// "MEM_OUT_OF_MEMORY". Writes nothing into the data.
Handle OvNewHandle(int32_t size);
/// As OvNewHandle, with the data set to 0.
Handle OvNewHandleClear(int32_t size);
/// Asserts "maxSze > 0"; a handle of maxSize bytes (min and step have no effect).
Handle OvNewMaxHandle(int32_t maxSize, int32_t minSize, int32_t growStep);
/// A handle of the calling thread's kind with a null master pointer (size 0).
/// Raises "MEM_OUT_OF_MEMORY".
Handle OvNewEmptyHandle();
/// The data size of h (0 for an empty handle). A null h asserts "hdl" and answers 0;
/// a released own handle raises as OvGetHandleSizeOrun.
int32_t OvGetHandleSize(Handle h);
/// Resizes h's data, keeping the contents up to the smaller size; only the
/// master pointer changes. Raises "MEM_OUT_OF_MEMORY", "OvSetHandleSizeOrun:
/// bad fake handle"; asserts "newSize >= 0" (own kind), "hdl" (runtime kind).
void OvSetHandleSize(Handle h, int32_t size);
/// Gives h a fresh data block of `size` bytes; the contents are not kept.
/// Raises and asserts as OvSetHandleSize ("OvReallocHandleOrun: bad fake handle").
void OvReallocHandle(Handle h, int32_t size);
/// Releases h and its data. Own kind: raises the manager's errors for a slot
/// already free; runtime kind: writes 0xFFFFFFFF into the first four data
/// bytes (when there are four) before the runtime releases them; a handle
/// the runtime does not know changes nothing. A null h asserts "hdl".
void OvDisposeHandle(Handle h);

// ---- Runtime kind -----------------------------------------------------------
// Each first calls the fatal path with "<routine>: Not Mac2Win safe!!!" on a
// thread that is not safe for the runtime, and goes on when the process does.
// The runtime call and the counters run inside the memory mutex, which is
// given back on every way out.

/// A runtime handle of size bytes (counted; recorded while DebugAllocs is on).
/// Raises "MEM_OUT_OF_MEMORY" with nothing counted. Writes nothing into the data.
Handle OvNewHandleMac(int32_t size);
/// As OvNewHandleMac, with the data set to 0.
Handle OvNewHandleClearMac(int32_t size);
/// Asserts "maxSze > 0"; OvNewHandle(maxSize) (the general call, which
/// chooses by the calling thread). Raises "MEM_OUT_OF_MEMORY".
Handle OvNewMaxHandleMac(int32_t maxSize, int32_t minSize, int32_t growStep);
/// A runtime handle with a null master pointer (counted, 0 bytes). Raises
/// "MEM_OUT_OF_MEMORY".
Handle OvNewEmptyHandleMac();
/// The runtime's size of h (0 for a handle it does not know); asserts "hdl"
/// and answers 0 for null. Raises nothing; writes nothing.
int32_t OvGetHandleSizeMac(Handle h);
/// Resizes h keeping its contents and adds the change to the handle bytes.
/// Raises "MEM_OUT_OF_MEMORY" when the runtime refuses (or does not know h),
/// with h, its data and the counters unchanged; asserts "hdl" for null.
void OvSetHandleSizeMac(Handle h, int32_t size);
/// As OvSetHandleSizeMac, with a fresh block whose contents are not kept.
void OvReallocHandleMac(Handle h, int32_t size);
/// Writes 0xFFFFFFFF into the first four data bytes (when h has four or
/// more), has the runtime release h and takes it off the counters. A handle
/// the runtime does not know changes nothing; asserts "hdl" for null. Raises nothing.
void OvDisposeHandleMac(Handle h);

// ---- Own kind ---------------------------------------------------------------

/// A handle of the manager holding a new OvNewPtr(size) block. Raises
/// "MEM_OUT_OF_MEMORY" and the manager's errors, with nothing allocated.
/// Writes the slot only.
Handle OvNewHandleOrun(int32_t size);
/// As OvNewHandleOrun, with an OvNewPtrClear block.
Handle OvNewHandleClearOrun(int32_t size);
/// Asserts "maxSze > 0"; OvNewHandleOrun(maxSize).
Handle OvNewMaxHandleOrun(int32_t maxSize, int32_t minSize, int32_t growStep);
/// A handle of the manager whose slot holds null. Raises the manager's errors.
Handle OvNewEmptyHandleOrun();
/// The size word of h's data, 0 for an empty handle. A handle the manager
/// does not hold (released, or none of its slots) raises
/// "OvGetHandleSizeOrun: bad fake handle".
int32_t OvGetHandleSizeOrun(Handle h);
/// Asserts "newSize >= 0"; resizes the data with OvReallocPtr (contents kept
/// up to the smaller size) and stores the block in the slot. Raises
/// "OvSetHandleSizeOrun: bad fake handle" when h is not a live handle of the
/// manager, "MEM_OUT_OF_MEMORY" with h unchanged.
void OvSetHandleSizeOrun(Handle h, int32_t newSize);
/// Asserts "newSize >= 0"; stores a fresh OvNewPtr block in the slot, then
/// disposes of the old one (contents not kept). Raises "OvReallocHandleOrun:
/// bad fake handle" as above, "MEM_OUT_OF_MEMORY" with h unchanged.
void OvReallocHandleOrun(Handle h, int32_t newSize);
/// Frees h's slot and disposes of its data. Raises "OvDisposeHandleOrun: bad
/// fake handle" when the manager does not know h, and the manager's error
/// for a slot already free (nothing released then).
void OvDisposeHandleOrun(Handle h);

// ---- Derived calls ----------------------------------------------------------

/// Asserts "lsize > 0"; OvNewHandle(lsize). Raises "MEM_OUT_OF_MEMORY".
Handle OvNewHandleHi(int32_t lsize);
/// OvSetHandleSize(h, size); answers h. Raises as OvSetHandleSize.
Handle OvResizeHandle(Handle h, int32_t size);
/// OvGetHandleSize(h).
int32_t OvGetHandleSizeFast(Handle h);
/// A new handle of the calling thread's kind holding a copy of size bytes of
/// source, stored into *handleOut; answers 0. Asserts "myHdl != NULL".
/// Raises "MEM_OUT_OF_MEMORY" with *handleOut untouched.
OSErr OvPtrToHand(const void* source, Handle* handleOut, int32_t size);
/// As OvPtrToHand with a runtime handle (OvNewHandleMac; its own
/// "OvPtrToHandMac: Not Mac2Win safe!!!" first).
OSErr OvPtrToHandMac(const void* source, Handle* handleOut, int32_t size);
/// As OvPtrToHand with an own handle (OvNewHandleOrun).
OSErr OvPtrToHandOrun(const void* source, Handle* handleOut, int32_t size);
/// Resizes h to size and copies size bytes of source into its data; answers
/// 0. Raises as OvSetHandleSize (nothing copied then).
OSErr OvPtrToXHand(const void* source, Handle h, int32_t size);
/// Appends size bytes of source to h's data (source may lie in that data);
/// answers 0. Raises "MEM_OUT_OF_MEMORY" for a negative size or a sum past
/// INT32_MAX, and as OvSetHandleSize; h unchanged then.
OSErr OvPtrAndHand(const void* source, Handle h, int32_t size);
/// A copy of oldHandle's data in a new handle of oldHandle's own kind, not
/// the calling thread's. Asserts "oldHandle != NULL" (null answered then).
/// Raises "MEM_OUT_OF_MEMORY".
Handle OvCopyHand(Handle oldHandle);
/// Replaces the variable's handle by a copy (the handle it held stays the
/// caller's); answers 0. Asserts "oldHandle != NULL" on the variable's
/// address. Raises "MEM_OUT_OF_MEMORY" with the variable unchanged.
OSErr OvHandToHand(Handle* oldHandle);
/// True when OvMaxBlock() is greater than size. Raises nothing.
Boolean OvChkNewHandle(int32_t size);
using OvCheckHdlProc = void (*)(Handle h);
/// Does nothing.
void OvSetCheckHdlProc(OvCheckHdlProc procedure, int32_t value);
/// Calls the fatal path with "Tested handle is NOT a valid handle" unless h
/// is not null, is a live handle of either kind (asked without reading h)
/// and has a master pointer that is not null. Raises nothing; writes nothing.
void OvCheckhandle(Handle h);
/// Copies count bytes from source to destination (the ranges may overlap;
/// nothing for count <= 0). Writes count bytes at destination.
void BLOCKMOVE(const void* source, void* destination, int32_t count);

// ---- Handle state: nothing moves behind the caller's back here ---------------
// None of them raises or writes anything.

/// True, as are OvHLock and its variants.
Boolean isLocked(Handle h);
Boolean OvHLock(Handle h);
Boolean OvHLockHi(Handle h);
Boolean OvHLockFast(Handle h);
Boolean OvHLockHiFast(Handle h);
/// Does nothing, as do OvHUnlockFast, OvHNoPurge and OvHPurge.
void OvHUnlock(Handle h, Boolean state);
void OvHUnlockFast(Handle h, Boolean state);
void OvHNoPurge(Handle h);
void OvHPurge(Handle h);
/// p.
void* OvStripAddress(void* p);
/// 0.
OSErr OvMemError();

OVCORE_API_END
