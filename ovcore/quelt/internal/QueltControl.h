// The control statements (QueltControl.cpp), as the script runner uses
// them: the iF levels that a popped script level takes with it, and the
// statements' handlers, which the runner registers.
#pragma once

#include <cstdint>

namespace ovcore::detail {

/// Drops the iF levels opened on script level `level` (and the passing-over
/// that one of them began); called as the level pops.
void DiscardIfLevelsOf(int level);
/// Forgets every iF level.
void ResetIfLevels();

// The control statements' handlers (parameters as their declarations name them).
void IfCommand(int32_t stmtType, unsigned char condition, const char* stmt);
void RepeatCommand(int32_t loopType, const char* condition, const char* variable, int32_t start, int32_t end);
void ForeachCommand(const char* variable, const char* list);
void OnCommand(const char* handlerName, const char* parms);
void ExpectCommand(const char* excCode);

}  // namespace ovcore::detail
