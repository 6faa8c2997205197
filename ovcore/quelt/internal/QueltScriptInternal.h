// What the script runner (QueltScript.cpp) and the control statements
// (QueltControl.cpp) share: the top level's text and position, the checks
// every statement makes, the iF levels that a popped script level takes with
// it, and the statements' handlers, which the runner registers.
#pragma once

#include <cstdint>
#include <string_view>

#include "ovcore/quelt/QueltScript.h"

namespace ovcore::detail {

/// The top level (the console entry when no script runs).
sptEntry_t& ScriptTop();
/// The top level's text (NUL-terminated) and its length.
char* ScriptText();
int32_t ScriptLength();
/// Whether exiT ended the top level (and nothing has moved it on since).
bool ScriptLevelExited();
/// The top level goes on after an exiT (repeat and Expect run on).
void ForgetScriptExit();
/// Records that exiT ended the top level.
void MarkScriptExit();
/// Raises "OVT_ASSERT" ("str script" "<no script>", "str location"
/// "<current>") when no script runs.
void RequireScript();
/// Counts a line or loop pass against the step limit; raises "OVT_OVERFLOW" beyond it.
void CountScriptStep();
/// Lines that run inside lines (a statement's block, a script a line runs,
/// an Expect line) nest at most this deep: script levels and iF levels are
/// bounded, but loops and Expect blocks nest by their lines alone.
constexpr int kMaxScriptNesting = 160;
/// Counts one nested line for its lifetime; raises "OVT_RECURSION" (nothing
/// counted) beyond kMaxScriptNesting.
class ScriptNesting {
public:
    ScriptNesting();
    ~ScriptNesting();
    ScriptNesting(const ScriptNesting&) = delete;
    ScriptNesting& operator=(const ScriptNesting&) = delete;
};
/// The first occurrence of marker (exact characters) in the top level's text
/// at or after pc, or -1.
int32_t FindInScript(std::string_view marker);
/// The first line of the top level's text at or after pc that begins (after
/// blanks and tabs) with marker (exact characters) followed by a blank, a tab
/// or the line's end: the offset of marker, or -1.
int32_t FindLineInScript(std::string_view marker);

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

/// Adds a handler record under name (the newest of a name is found).
void AddScriptHandler(const char* name, scriptHdl record);

}  // namespace ovcore::detail
