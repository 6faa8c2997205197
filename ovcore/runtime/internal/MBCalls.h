// Calls of a typed value's routines for the library's own users (the error
// stack): a row the host installed (MBInstallType) is host code and is called
// through the host-call door; the library's own rows (MBInit's and their
// synonyms) directly, as they run wherever an error is made.
//
// Threads: as the table (ovcore/runtime/MBTable.h).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ovcore/runtime/MBTable.h"

namespace ovcore::detail {

/// tid's argument-list pull on args; null when the row has none (or tid is
/// outside the table). Raises what the routine raises.
void* MBCallVaPull(MBTypeID tid, va_list* args);
/// tid's print routine (MBPrintProc); 0 when the row has none, dest as it
/// was. Raises what the routine raises.
int MBCallPrint(MBTypeID tid, char* dest, int32_t size, const char* format, const void* value);

}  // namespace ovcore::detail
