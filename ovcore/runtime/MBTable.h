// The typed basic-value table: a short word and four routines for each basic
// value type, so typed values can travel through untyped channels (error
// parameter lists, command parameter blocks, text).
//
// Threads: install every type at start-up (MBInit), before other threads
// use the table; reading it is then safe from any thread. Installing while
// others read is not.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// A row of the table, 1..31.
using MBTypeID = unsigned char;
/// No type (a word that names none).
constexpr MBTypeID TIDunknown = 0;

/// Reads one value at *cursor of a parameter block, moves the cursor past it
/// and answers the value's address ("str": the text pointer itself).
/// Slots: "str"/"ptr" pointer-sized, "double" 8 bytes, the others 4 bytes.
using MBPullProc = void* (*)(char** cursor);
/// The same for a variable argument list (pointers, promoted ints, doubles).
using MBVaPullProc = void* (*)(va_list* args);
/// Formats the value with `format` (null: the type's default) into at most
/// `size` bytes of dest; answers the length the whole text needs (negative:
/// dest holds ""). The built-in routines use `format` only when it holds one
/// conversion that fits the value (integers, doubles, texts, pointers; never
/// %n or '*'), else the default form.
using MBPrintProc = int (*)(char* dest, int32_t size, const char* format, const void* value);
/// Reads a value from text. Raises "MB_SCAN_MISMATCM" when nothing converts.
using MBScanProc = void* (*)(const char* text);
/// Writes the value into a parameter-block slot; answers the bytes written.
using MBPushProc = int16_t (*)(char* dest, const void* value);

/// Appends the 15 built-in types (no once-guard: a second call appends again).
/// Raises "MB_TYPE_TABLE_FULL" when the table fills.
void MBInit();
/// Installs a row; raises "MB_TYPE_TABLE_FULL" (installing nothing) at id 32.
/// A null name is never found by name; a null print routine prints an
/// empty text where errors expand their parameters.
/// Without vaPull, argument lists are read through `pull`: one argument by
/// the row's size (0: a text pointer, 8: a double, else a promoted int) laid
/// out as a block slot. Writes only the table.
void MBInstallType(const char* name, int32_t size, MBPullProc pull, MBPrintProc print, MBScanProc scan,
                   MBPushProc push, MBVaPullProc vaPull = nullptr);
/// Installs newName with the size and routines of existingName's row.
void MBInstallSynonym(const char* newName, const char* existingName);
/// Stores the id of the first installed word that prefixes text (0: none)
/// and answers the text after the word (text itself when none matches).
const char* MBScanTypeName(const char* text, MBTypeID* tid);
/// Whether word is tid's name exactly; false for null or an id outside the table.
bool MBIsType(MBTypeID tid, const char* word);
/// Byte size of a stored value; text types give strlen + 1. Fatal assertion
/// "tid > TIDunknown && tid < NextInstall" for an id outside the table.
int32_t MBSizeOf(const void* value, MBTypeID tid);
/// The routines of tid's row. Fail as MBSizeOf (null then) for an id
/// outside the table.
MBPullProc MBGetPullProc(MBTypeID tid);
MBVaPullProc MBGetVaPullProc(MBTypeID tid);
MBPrintProc MBGetPrintProc(MBTypeID tid);
/// As above: the scan and push routines.
MBScanProc MBGetScanProc(MBTypeID tid);
MBPushProc MBGetPushProc(MBTypeID tid);
/// The next free id (1 when nothing is installed).
MBTypeID MBNextInstall();

OVCORE_API_END
