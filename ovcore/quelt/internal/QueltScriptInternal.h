// The script runner (QueltScript.cpp), as the control statements
// (QueltControl.cpp) use it: the top level's text and position, the checks
// every statement makes, the search for a block's end and the handler table.
#pragma once

#include <cstdint>
#include <string_view>

#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/runtime/XError.h"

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
/// Counts a line or loop pass against the step limit; raises "OVT_OVERFLOW"
/// beyond it, and "OVT_INTERRUPTED" once an interrupt was taken (again at
/// every step until the last level is popped).
void CountScriptStep();
/// Whether the running script was interrupted (an Expect block catches none
/// of its errors then).
bool ScriptInterrupted();
/// Lines that run inside lines (a statement's block, a script a line runs,
/// an Expect line) nest at most this deep: script levels and iF levels are
/// bounded, but loops and Expect blocks nest by their lines alone.
constexpr int kMaxScriptNesting = 160;
/// Counts one nested line for its lifetime; raises "OVT_RECURSION" (nothing
/// counted) beyond kMaxScriptNesting or when the stack it runs on is too
/// short for another (QueltStackLevel).
class ScriptNesting {
public:
    ScriptNesting();
    ~ScriptNesting();
    ScriptNesting(const ScriptNesting&) = delete;
    ScriptNesting& operator=(const ScriptNesting&) = delete;

private:
    QueltStackLevel stackLevel_;
};
/// The first occurrence of marker (exact characters) in the top level's text
/// at or after pc, or -1.
int32_t FindInScript(std::string_view marker);
/// The first line of the top level's text at or after pc that begins (after
/// blanks and tabs) with marker (exact characters) followed by a blank, a tab
/// or the line's end: the offset of marker, or -1.
int32_t FindLineInScript(std::string_view marker);

/// Adds a handler record under name (the newest of a name is found).
void AddScriptHandler(const char* name, scriptHdl record);

}  // namespace ovcore::detail
