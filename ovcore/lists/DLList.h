// Record lists: doubly linked lists of records that belong to the caller
// (relocatable handles), behind plain functions of pointer-wide ids. A list
// keeps its records in the order of insertion (the main list) and may carry
// threads: secondary orderings, each holding some (or, include-all, every)
// record in an order of its own, sorted by keys (fields at fixed offsets in
// the records' data) or by a comparison. One ordering, the main list or a
// thread, is current; navigation walks it.
//
// Ids: a list id is the list's header handle, a thread id a thread
// record's handle (0 is the main list), a record id (a "position") the node
// that holds a record, valid until the record is removed. Nothing here is
// ever written to a stream or file.
//
// Every call runs inside a guard that adds its level ("DL_INSERT_FAILED"
// and its siblings) to an error from beneath and raises again. With the
// debug subsystem "DL" flag 1 set, the outermost call checks the list's
// consistency on entry and exit (fatal messages through the fatal path)
// and the list ids are tracked. Lists are used by one thread at a time;
// the nesting counter and the sort's state are per thread.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

/// Key types of a thread's keys.
enum Ktype_t : int32_t { KEY_LONG = 2, KEY_SHORT = 3, KEY_CSTRING = 4, KEY_UID = 5 };
/// Sort methods of a thread.
enum : int32_t {
    DL_SORT_NONE = 1,
    DL_SORT_QUICK = 2,
    DL_SORT_INSERTED = 3,
    DL_SORT_BUBBLE = 4,
    DL_SORT_ADAPTIVE = 5,
};
enum SiftSetType_t : int32_t { SIFT_START = 0, SIFT_APPEND = 1, SIFT_REFINE = 2 };
enum ValueEquiv_t : int32_t {
    VALUE_EQ = 0,
    VALUE_GT = 1,
    VALUE_GE = 2,
    VALUE_LT = 3,
    VALUE_LE = 4,
    VALUE_NE = 5
};

/// A comparison of two records (their handles): negative, zero or positive.
using DLCompareProc = int16_t (*)(Handle a, Handle b);
/// Prints one record of DLPrintThread.
using DLPrintProc = void (*)(Handle record);
/// A sift result: a handle of record ids.
using DLSiftResult = intptr_t**;

// ---- Lists (each raises "MEM_OUT_OF_MEMORY" under its level) ----------------

/// A new empty list. Level "DL_CREATE_FAILED".
intptr_t DLCreate();
/// Removes every thread and record (releasing each record handle when
/// disposeRecords), then the list. Raises "DL_LIST_IN_USE" (nothing changed)
/// from a sort's or a print walk's host code. Levels "DL_CLEAN_FAILED",
/// "DL_DELETE_FAILED".
void DLDelete(intptr_t list, bool disposeRecords);
/// Removes and releases every record; threads remain, empty. Level "DL_CLEAN_FAILED".
void DLClean(intptr_t list);

/// Add a record at the head, the tail, or behind `after` (the current record
/// when 0; the head when there is none); the new record becomes current and
/// its id is answered. Include-all threads become incomplete and unsorted.
/// Raise "DL_OPERATION_INVALID_THREAD" unless the main list is current.
/// Levels "DL_ADD_HEAD_FAILED", "DL_ADD_TAIL_FAILED", "DL_INSERT_FAILED";
/// the list is unchanged after a failure.
intptr_t DLAddHead(intptr_t list, Handle record);
intptr_t DLAddTail(intptr_t list, Handle record);
intptr_t DLInsert(intptr_t list, Handle record, intptr_t after);
/// Remove the first or last record and answer its handle (not released).
/// Raise "DL_OPERATION_INVALID_THREAD", "DL_NO_RECORDS" on an empty list.
/// Levels "DL_REMOVE_HEAD_FAILED", "DL_REMOVE_TAIL_FAILED".
Handle DLRmvHead(intptr_t list);
Handle DLRmvTail(intptr_t list);
/// Removes the record (the current one when position is 0) from the list and
/// every thread and answers its handle. The current record becomes its next
/// (else previous) on the main list, or the thread's current record when a
/// thread is current. Raises "DL_NO_RECORDS". Level "DL_REMOVE_FAILED".
Handle DLRemove(intptr_t list, intptr_t position);

/// Positions on the first (head) or last (tail) record of the current
/// ordering, or the record id *position (the current record when 0 or
/// null); answers whether there is one and writes it to *record and
/// *position (each when not null; *record cleared first). A thread is
/// sorted first for head or tail ("DL_NO_KEYS" swallowed). Raises
/// "DL_GET_HEAD_TAIL" for both. Level "DL_GET_FAILED".
bool DLGet(intptr_t list, Handle* record, intptr_t* position, bool head, bool tail);
/// As DLGet, but on the main list, with neither head nor tail and a current
/// record, takes *position as current untested and skips the debug checks.
bool DLGetTrusted(intptr_t list, Handle* record, intptr_t* position, bool head, bool tail);
/// Step to the next or previous record of the current ordering and write it
/// (after clearing both); false at the end, the current record kept and
/// written. Raise "DL_NO_RECORDS" without a current record. Levels
/// "DL_NEXT_FAILED", "DL_PREV_FAILED".
bool DLNext(intptr_t list, Handle* record, intptr_t* position);
bool DLPrev(intptr_t list, Handle* record, intptr_t* position);
/// Records of the current ordering (the list's count for the main list and
/// include-all threads). Level "DL_COUNT_FAILED".
int32_t DLCount(intptr_t list);
/// The two records exchange places in the main list, keeping their threads
/// and places there. Raises nothing.
void DLSwapIn(intptr_t list, intptr_t positionA, intptr_t positionB);
/// Whether the record (the current one when 0) is on the thread; false for
/// thread 0. Raises nothing.
bool DLItemOnThread(intptr_t list, intptr_t thread, intptr_t position);

// ---- Threads ---------------------------------------------------------------

/// A new thread at the end of the list's chain (sort method DL_SORT_NONE),
/// filled with every record when includeAll or fill. Level
/// "DL_CREATE_THREAD_FAILED"; nothing is left after a failure.
intptr_t DLCreateThread(intptr_t list, bool includeAll, bool fill);
/// Makes the thread (0: the main list) current; its current record becomes
/// the list's (the top for the main list). Level "DL_SET_THREAD_FAILED".
void DLSetThread(intptr_t list, intptr_t thread);
/// Cleans, unlinks and releases the thread; the main list becomes current
/// when it was. Level "DL_REMOVE_THREAD_FAILED".
void DLRemoveThread(intptr_t list, intptr_t thread);
/// Removes every record from the thread. Level "DL_CLEAN_THREAD_FAILED".
void DLCleanThread(intptr_t list, intptr_t thread);
/// Makes `from` current and appends its records, in its order, to `to`.
/// Raises "DL_RECORD_EXISTS" for a record already on `to`. Level "DL_COPY_THREAD_FAILED".
void DLCopyThread(intptr_t list, intptr_t from, intptr_t to);
/// A new thread with the records of a (unless 0) in a's order, then those of
/// b (unless 0) not yet on it; the current ordering is restored. Level
/// "DL_UNION_FAILED"; the thread is removed again after a failure.
intptr_t DLUnion(intptr_t list, intptr_t a, intptr_t b);
/// Prints a header line through dprintf, then each record through print
/// (thread slots: "NULL\n" through dprintf for an empty slot). print may add
/// and remove records (its own too: the walk steps past a removed one);
/// removing the walked thread or deleting the list raises "DL_LIST_IN_USE"
/// meanwhile. Level "DL_PRINT_THREAD_FAILED".
void DLPrintThread(intptr_t list, intptr_t thread, DLPrintProc print);

/// Append the record (the current one when 0) to the thread, or insert it at
/// its sort position when the thread is sorted and not empty; it becomes the
/// thread's current record. Raise "DL_USE_DLINSERT" (thread 0),
/// "DL_NO_RECORDS", "DL_INCLUDE_THREAD", "DL_RECORD_EXISTS" (under
/// "DL_INSERT_FAILED"). Level "DL_ADD_TO_THREAD_FAILED"; nothing changes
/// after a failure.
void DLAddToThread(intptr_t list, intptr_t thread, intptr_t position);
void DLAddToThreadSorted(intptr_t list, intptr_t thread, intptr_t position);
/// Removes the record (the thread's current one when 0) from the thread.
/// Raises "DL_USE_DLREMOVE", "DL_INCLUDE_THREAD", "DL_RECORD_DOES_NOT_EXIST".
/// Level "DL_RMV_FRM_THREAD_FAILED".
void DLRmvFrmThread(intptr_t list, intptr_t thread, intptr_t position);

/// Adds a key to the current thread (which must then be sorted again).
/// Raises "DL_KEYOFFSET_OUT_OF_RANGE" for a negative offset and for a field
/// (4 bytes for KEY_LONG, 2 for KEY_SHORT, 1 for KEY_CSTRING, a uid_t for
/// KEY_UID) that reaches past a record the list holds; "DL_INVALID_ON_THREAD_0".
/// Level "DL_ADD_KEY_FAILED".
void DLAddKey(intptr_t list, Ktype_t type, int32_t offset, bool ascending);
/// Drops the current thread's last key. Raises "DL_INVALID_ON_THREAD_0".
/// Level "DL_RMV_KEY_FAILED".
void DLRmvKey(intptr_t list);
/// Sorts the current thread by its keys, or by compare when given; a
/// non-zero method becomes the thread's. Raises "DL_INVALID_ON_THREAD_0",
/// "DL_NO_KEYS", and "DL_LIST_IN_USE" when a sort of the list is under way.
/// Calls DisplayWait(0, -1) every 200 steps, from the first; while it and
/// compare run, records may be added, but a removal, a change of the
/// thread's keys or the thread, another sort or deleting the list raises
/// "DL_LIST_IN_USE" (nothing changed). Level "DL_SORT_FAILED".
void DLSort(intptr_t list, int32_t method, DLCompareProc compare);
/// Marks unsorted each thread holding the record whose keys include
/// keyOffset (-1: any). Level "DL_CHANGED_DATA_FAILED".
void DLChangedData(intptr_t list, intptr_t position, int32_t keyOffset);
/// Selects the records of the current (sorted) thread whose field of the
/// sift key compares with *value as equiv says: SIFT_START from the thread
/// with the first key, SIFT_APPEND adding to the result, SIFT_REFINE
/// narrowing it; the two move to the next key unless stayOnKey. value points
/// at a value of the key's type (the text itself for KEY_CSTRING). Answers
/// the result handle (made when result is null; null for an empty thread,
/// result released) and writes *count. Raises "DL_INVALID_ON_THREAD_0",
/// "DL_NO_SORT_ORDER", "DL_NO_KEYS", "DL_NO_MORE_KEYS" (count 0, result
/// released). Level "DL_SIFT_FAILED"; a result made here is released on failure.
DLSiftResult DLSift(intptr_t list, SiftSetType_t set, ValueEquiv_t equiv, const char* value, bool stayOnKey,
                    DLSiftResult result, int32_t* count);

OVCORE_API_END
