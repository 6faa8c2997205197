/*
 * Keeps two process-wide routine slots that start with defaults, so the forwarding calls work
 * before anything is installed.
 */
#include "ovcore/runtime/RuntimeHooks.h"

#include "ovcore/runtime/Hook.h"

namespace {
void NoEventLog(const char*, const char*) {}
const char* KeyAsText(const char* key) { return key ? key : ""; }

// Constant-initialized, so static constructors in other files can already log or install a
// routine.
constinit ovcore::detail::Hook<EventLogProc> gEventLog{&NoEventLog};
constinit ovcore::detail::Hook<UserTextProc> gUserText{&KeyAsText};
}  // namespace

EventLogProc SetEventLogHook(EventLogProc routine) { return gEventLog.Set(routine); }

void WriteEventLog(const char* tag, const char* text) { gEventLog.Get()(tag, text); }

UserTextProc SetUserTextHook(UserTextProc routine) { return gUserText.Set(routine); }

const char* UserText(const char* key) { return gUserText.Get()(key); }
