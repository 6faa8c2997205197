/*
 * Routes the bracket around blocking calls through two replaceable hooks, and keeps a call count
 * and a kill waitable for each thread. A wait runs AboutToBlock, blocks, then runs DoneBlocking
 * before EndWaitForKill may raise, so the exclusive section is back by then.
 */
#include "ovcore/sync/OvCoreThreadServer.h"

#include <exception>

#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Hook.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/internal/KillWatch.h"

namespace {
thread_local unsigned long tBlockingCalls = 0;

void NoBracket() {}

// The server sits above this layer: it registers its routines here.
constinit ovcore::detail::Hook<OvCoreThreadServer::BracketProc> gAboutToBlock{&NoBracket};
constinit ovcore::detail::Hook<OvCoreThreadServer::BracketProc> gDoneBlocking{&NoBracket};
}  // namespace

bool OvCoreThreadServer::AboutToBlock() {
    ++tBlockingCalls;
    gAboutToBlock.Get()();
    return true;
}

void OvCoreThreadServer::DoneBlocking() {
    // Both sides count, so one completed bracket adds 2 to BlockingCalls.
    ++tBlockingCalls;
    gDoneBlocking.Get()();
}

unsigned long OvCoreThreadServer::BlockingCalls() { return tBlockingCalls; }

void OvCoreThreadServer::InstallBracket(BracketProc aboutToBlock, BracketProc doneBlocking) {
    gAboutToBlock.Set(aboutToBlock);
    gDoneBlocking.Set(doneBlocking);
}

void OvCoreThreadServer::SetKillWaitable(void* object) { ovcore::detail::tKillWaitable = object; }

bool ovcore::detail::KillSignalled() {
    const auto kill = static_cast<ovcore::platform::WaitHandle>(tKillWaitable);
    // The zero time-out polls without blocking; with no kill waitable the answer is false.
    return kill && ovcore::platform::WaitForSingleObject(kill, 0) == ovcore::platform::WAIT_OBJECT_0;
}

void ovcore::detail::EndWaitForKill(const char* file, int line) {
    // Returns normally when KillCannotRaise, so callers need a result for that case.
    if (!KillCannotRaise()) XError::FileLine(file, line) + XError("KILL_THREAD_SIGNAL", 0);
}
