// The six container self-tests that tsContainerTest runs, one source file
// each. Each answers true when every check held. All but AObjSmartPtrTestAll
// catch everything: a failed check ("TS_CONTAINER_TEST_FAILED") only answers
// false; any other error answers false and writes
// "\n <name> test failed due to <code> exception\n\n" through dprintf.
// Not exported: the driver is their one caller.
#pragma once

/// The block-allocation node list: construction, appending, the slot and
/// storage totals, removal of empty trailing nodes. Writes only the failure
/// line ("tsBlockAllocNode").
bool tsBlockAllocNodeTest();

/// The sparse block array for the four element types. Writes two Print dumps
/// of a long array and its listing before and after an ascending sort ("\n
/// Unsorted long array...\n", "\n\n Sorted long array...\n", lines "\n Index
/// %ld = %ld"); on an error during the sixteen appends the loop line; the
/// failure line ("tsIndirectDynSparseBlockArrayTest").
bool tsIndirectDynSparseBlockArrayTest();

/// The ownership rules of AObjSmartPtr and AObjStackBasedWrapper on attribute
/// lists. Writes nothing. Passes every error with a code on to its caller
/// ("WHAT?", "MORE CRAP", "AOBJSMARTPTR_POINTEE_NULL", "AOBJSBW_POINTEE_NULL",
/// "MEM_OUT_OF_MEMORY", ...); every list it made is disposed of by then.
bool AObjSmartPtrTestAll();

/// tsArray for the four element types through sixteen phases. Writes the loop
/// line on an error during the last sixteen appends and the failure line
/// ("tsArrayTest").
bool tsArrayTest();

/// tsSortableArray: every long array after each sort, the struct, class and
/// wrapper arrays by address, key and id after each sort, then the append
/// check. Writes those listings and the failure line ("tsSortableArrayTest").
bool tsSortableArrayTest();

/// tsSearchSortableArray: linear searches, the default sort and binary
/// searches of a long array. Writes only the failure line
/// ("tsSearchSortableArray").
bool tsSearchSortableArrayTest();
