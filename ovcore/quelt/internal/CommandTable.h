// Checked handlers (CommandTable.cpp): the handlers a command table or
// AddCheckedFunctionDef registered, by function address, with the C types
// their registration compared with a declaration, so the typed call may call
// them directly.
#pragma once

#include "ovcore/quelt/CommandTable.h"

namespace ovcore::detail {

/// Lets the typed call call handler directly (not through libffi) wherever
/// a call's C types are the ones its signature gives. Raises memory errors.
void NoteCheckedHandler(const HandlerSignature& handler);
/// The signature handler was registered checked with, or null. Raises nothing.
const HandlerSignature* CheckedHandlerOf(void* handler);

}  // namespace ovcore::detail
