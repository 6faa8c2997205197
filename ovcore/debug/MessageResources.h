// What a host adds so that errors read as messages for its users: the
// message template of an error code, and the table of system error texts.
// They go to the toolbox runtime's resource store, where the EM functions of
// ErrorMessages.h look them up; a code without a template keeps the default
// expansion.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Makes `templ` the message of errors whose top (or asked) level has `code`:
/// the code's 'STR ' resource, a length byte then the template's characters,
/// with angle-bracket tags for the level's parameters ("<filename>",
/// "<count:%03d>"). Answers 0; -50 for a null argument, a code or a template
/// beyond 255 characters; -194 when the code already has a template; -108
/// when memory runs out. Raises nothing.
int16_t EMAddMessage(const char* code, const char* templ);

/// Makes `table` the system error texts that "SYS_ERROR" levels with an
/// "OSErr" are looked up in ('TEXT' -15392): lines "<number> <name> <text>",
/// each ended by a carriage return. Answers as EMAddMessage (-194 when a
/// table is already there). Raises nothing.
int16_t EMAddSystemErrorTable(const char* table);

/// Removes every message template and the system error table (every
/// resource of the store). Raises nothing.
void EMRemoveMessages();

OVCORE_API_END
