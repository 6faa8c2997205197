// The object-system self-test: six entry points a test host runs on demand
// (one at a time, on the thread that runs its commands). They write a tree
// of ExampleObj into an object document in the file "TestFile" of the
// temporary-files directory and read it back, build a sequential domain of
// two sections there, print objects with the object printer, drive a block
// memory stream across its block seams and past its end, and take the
// memory undo manager through save points, undo, redo and switched-off
// undo. Progress and traces go through dprintf.
//
// A test passes by returning. Every check is a fatal assertion whose message
// is the tested expression ("Assertion failed: myDepth == depth"); when the
// fatal routine lets the process go on, the test goes on with its next step
// and, once its last step is done, raises "OBJSYS_TEST_FAILED" ("str test",
// "long failedChecks": how many checks failed) instead of returning.
// Errors of the object system pass out unchanged (the documents, streams
// and locators made so far are closed; the objects, the undo levels and the
// file stay as they are). The tests need the host's bring-up: the memory
// layer, the value table, the locator manufacturers, ObjectSystemClassInit
// and SetFSTempDir (without it GetTempFile's fatal assertion
// "sTempFileDir != NULL", then, when the process goes on, "CORE_PTR_IS_NULL"
// ("str className" "ADirLocator", "str methodName" "GetTempFile")).
//
// Process-wide state: the once flag of TestObjSysInit, the undo manager it
// installs, the class 'EXMP' it registers, the debug flags the tests set
// (never cleared) and "TestFile", which they create and rewrite and never
// delete. The example objects the tests make are left in place.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// The first call in the process makes a memory undo manager of 24 levels,
/// installs it and registers ExampleObj ('EXMP'); every call clears the
/// installed manager. Raises what those raise ("MEM_OUT_OF_MEMORY",
/// "PCREG_DUPLICATE_CLASSID" when 'EXMP' was registered by hand); the once
/// flag is set before the work, so a failed first call is not repeated.
void TestObjSysInit();
/// Sets flag 2 of "Domain" and "DomainData", then writes a new object
/// document into "TestFile" (created anew) holding a tree of seven
/// ExampleObj (depth 2). Raises the file's, the document's and memory errors.
void TestObjDocCopyIn();
/// Reads the document TestObjDocCopyIn wrote and checks the tree's shape:
/// "member(doc,AObjDoc)" fails for a file of another kind (as after
/// TestObjSys). Raises the disk routines' error for a missing file,
/// "DOMAIN_KEY_UNKNOWN" and the reader's errors.
void TestObjDocCopyOut();
/// A block memory stream of 20-byte blocks: 300 bytes written as shorts and
/// bytes, read back in order and at 50 positions, then a read at the end,
/// which must raise "STRM_EOF" ("xcodeEquals(STRM_EOF)" otherwise; the
/// fatal "Should have raised exception!" when the read returns). Raises the
/// stream's other errors and "MEM_OUT_OF_MEMORY". Needs no undo manager.
void TestBlockMemStream();
/// Sets flag 2 of "Undo"; a chain of three ExampleObj taken through save
/// points, undo, redo and switched-off undo, with dumps of the manager and
/// "Undoing \"%s\"\n" / "Redoing \"%s\"\n" lines. Raises the manager's
/// errors.
void TestUndo();
/// Sets flag 2 of "FileStream" (only once a file stream has been opened in
/// the process); writes an empty sequential domain into "TestFile", reopens
/// it, copies one ExampleObj in as two sections, prints it, takes it through
/// undo ("Undoing %s\n" / "Redoing %s\n"), reads both sections back, prints
/// the second and ends with the dump of every registered section. Raises
/// the file's, the domains' and the manager's errors.
void TestObjSys();

OVCORE_API_END
