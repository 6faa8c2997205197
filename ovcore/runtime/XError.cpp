#include "ovcore/runtime/XError.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/OsLog.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/runtime/ErrorStackObj.h"
#include "ovcore/runtime/Hook.h"
#include "ovcore/runtime/ThreadContext.h"

// ---- RCPtr ----

RCPtr::RCPtr(ErrorStackObj* p) : target(p) {
    if (target) target->AddReference();
}

RCPtr::RCPtr(const RCPtr& other) : target(other.target) { Acquire(); }

// Assigning a holder of the same body (itself included) changes nothing.
RCPtr& RCPtr::operator=(const RCPtr& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    if (target == other.target) return *this;
    Release();
    target = other.target;
    Acquire();
    return *this;
}

RCPtr::~RCPtr() { Release(); }

void RCPtr::Acquire() {
    if (!target) return;
    // An unshareable body is never shared: the new holder takes a copy.
    if (!target->IsShareable()) target = new ErrorStackObj(*target);
    if (target) target->AddReference();
}

void RCPtr::Release() {
    if (target) target->RemoveReference();
    target = nullptr;
}

bool RCPtr::MakeUnique() {
    if (!target || target->GetRefCount() < 2) return true;
    ErrorStackObj* copy = new ErrorStackObj(*target);
    if (!copy) return false;
    copy->AddReference();
    target->RemoveReference();
    target = copy;
    return true;
}

// ---- XError ----

namespace {
// The raise log: set by the host from any thread, so one atomic word. Null
// turns logging off (unlike a hook, whose null puts the default back).
constinit std::atomic<XLogFunc> gLogFunc{&OsLog};
void NoDisplay(const char*) {}
constinit ovcore::detail::Hook<XDisplayFunc> gDisplay{&NoDisplay};
constexpr int32_t kLogLine = 512;

// Marks a thread inside the raise-log routine: a raise made there (even one
// the routine catches itself) is not logged again, or a routine that raises
// would recurse until the stack runs out.
struct RaiseLogCall {};

// Hands one line to the host's log routine, which runs with no library lock
// held; what it raises passes on in place of the error being raised.
void CallRaiseLog(XLogFunc log, const char* line) {
    if (ovcore::HostCallScope<RaiseLogCall>::Active()) return;
    const ovcore::HostCallScope<RaiseLogCall> inside;
    ovcore::CallHost(log, line);
}

// The outermost deferral of this thread's raise log, or null. Only a pointer
// per thread: the lines live with the deferral (threads with small stacks
// pay nothing for it).
thread_local ovcore::detail::RaiseLogDeferred* tDeferral = nullptr;

// The line to the log now, or kept when this thread defers its raise log.
void WriteRaiseLine(XLogFunc log, const char* line) {
    if (!ovcore::detail::RaiseLogDeferred::Keep(line)) CallRaiseLog(log, line);
}
}  // namespace

struct ovcore::detail::RaiseLogDeferred::Lines {
    int count = 0;
    char text[kLines][kLogLine];
};

ovcore::detail::RaiseLogDeferred::RaiseLogDeferred() noexcept : outermost_(tDeferral == nullptr) {
    if (outermost_) tDeferral = this;
}

bool ovcore::detail::RaiseLogDeferred::Keep(const char* line) noexcept {
    RaiseLogDeferred* const d = tDeferral;
    if (!d) return false;
    if (!d->lines_) d->lines_ = new (std::nothrow) Lines;  // none: the line is dropped
    if (d->lines_ && d->lines_->count < kLines)
        std::snprintf(d->lines_->text[d->lines_->count++], kLogLine, "%s", line);
    return true;
}

ovcore::detail::RaiseLogDeferred::~RaiseLogDeferred() {
    if (!outermost_) return;
    tDeferral = nullptr;
    const std::unique_ptr<Lines> lines(lines_);
    const XLogFunc log = gLogFunc.load(std::memory_order_acquire);
    for (int i = 0; lines && log && i < lines->count; ++i)
        (void)RunSuppressed([&] { CallRaiseLog(log, lines->text[i]); }, nullptr);
}

const char* const kSeriousErrorCode =
    "A serious error has occurred!\nIt is recommended that you restart the application immediately.";

void XError::InitList(const char* c, ...) {
    va_list args;
    va_start(args, c);
    *this = XError(c, args);
    va_end(args);
}

XError::XError(const char* c, va_list args) : code(c) {
    if (!c) return;
    stack = RCPtr(new ErrorStackObj);
    if (!stack) return;
    va_list copy;
    va_copy(copy, args);
    stack->PushLevelAndParmList(c, &copy);
    va_end(copy);
}

void XError::PushList(const char* c, ...) {
    va_list args;
    va_start(args, c);
    Push(c, args);
    va_end(args);
}

XError& XError::Push(const char* c, va_list args) {
    code = c;
    if (stack && stack.MakeUnique()) {
        va_list copy;
        va_copy(copy, args);
        stack->PushLevelAndParmList(c, &copy);
        va_end(copy);
    }
    return *this;
}

XError& XError::Push(const XError& other) {
    if (!other.stack) return *this;
    code = other.code;
    if (!stack) {
        stack = other.stack;
    } else if (stack.MakeUnique()) {
        // Copy first: other may share this very body.
        const ErrorStackObj source(*other.stack.get());
        stack->PushStack(source);
    }
    return *this;
}

void XError::AppendList(const char* descriptor, ...) {
    va_list args;
    va_start(args, descriptor);
    AppendParms(descriptor, args);
    va_end(args);
}

void XError::AppendParms(const char* descriptor, va_list args) {
    if (!stack || !stack.MakeUnique()) return;
    va_list copy;
    va_copy(copy, args);
    stack->AppendParmList(descriptor, &copy);
    va_end(copy);
}

void XError::ReallocateErrorStack() {
    ErrorStackObj* body = stack.get();
    if (!body) return;
    if (!body->IsShareable() && !body->IsShared()) return;
    ErrorStackObj* copy = new ErrorStackObj(*body);
    if (copy) stack = RCPtr(copy);
}

int32_t XError::GetTopLevel() const { return stack ? stack->GetTopLevel() : 0; }
bool XError::IsStackEmpty() const { return stack ? stack->IsStackEmpty() : true; }
bool XError::FindCode(const char* c) const { return stack ? stack->FindCode(c) : false; }
int32_t XError::FindLevel(const char* c) const { return stack ? stack->FindLevel(c) : 0; }
const char* XError::GetLevelCode(int32_t level) const { return stack ? stack->GetLevelCode(level) : nullptr; }
bool XError::GetParm(void* dest, int32_t level, const char* name) const {
    return stack ? stack->GetParm(dest, level, name) : false;
}
bool XError::GetParmAsString(char* dest, int32_t size, int32_t level, const char* name,
                             const char* format) const {
    ErrorStackObj* const body = stack.get();
    if (!body) return false;
    body->AddReference();  // as in ExpandString: the print routine may drop this error
    const ovcore::ScopeExit release([body] { body->RemoveReference(); });
    return body->GetParmAsString(dest, size, level, name, format);
}
void XError::ExpandString(char* buf, int32_t size, const char* templ, int32_t level) const {
    if (ErrorStackObj* const body = stack.get()) {
        // A host's print routine may drop this very error meanwhile: the
        // reference keeps its stack alive until the expansion ends.
        body->AddReference();
        const ovcore::ScopeExit release([body] { body->RemoveReference(); });
        body->ExpandString(buf, size, templ, level);
    } else if (size > 0) {
        buf[0] = '\0';
    }
}
void XError::ExpandString(char* buf, int32_t size, const char* templ) const {
    ExpandString(buf, size, templ, GetTopLevel());
}

// ---- raising ----

void xraiseLog(const char* prefix, const XError& e) {
    // Before any answer that logs nothing, so that a raise under a lock is
    // found whether or not a host's log is installed; a deferred log is
    // written once the lock is given back.
    if (!tDeferral) ovcore::CheckRaiseHoldsNoLock();
    XLogFunc log = gLogFunc.load(std::memory_order_acquire);
    if (ovcore::HostCallScope<RaiseLogCall>::Active()) return;
    // The default log writes to the debugger output; when nobody listens
    // there, building the line would only slow every raise down.
    if (log == &OsLog && !OsLogIsListened()) return;
    if (log) {
        char line[kLogLine];
        // The prefix is the caller's format for the thread id.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = std::snprintf(line, sizeof line, prefix, unsigned(GetCurrentOSThreadID()));
#pragma GCC diagnostic pop
        if (n < 0) n = 0;
        if (n > kLogLine - 1) n = kLogLine - 1;
        if (ErrorStackObj* s = e.GetStack()) s->DefaultExpand(line + n, kLogLine - n, s->GetTopLevel());
        WriteRaiseLine(log, line);
    }
}

void operator+(const XError::FileLine& where, XError& e) {
    e.SetFileAndLine(where);
    if (!e.GetCode()) return;
    e.AppendParms("str fname", where.file ? where.file : "", "long fline", where.line, 0);
    xraiseLogged("[%x] xraisefileline ", e);
}

void operator+(const XError::FileLine& where, XError&& e) { where + e; }

void xvreraise(XError& e, const char* c, va_list args) {
    if (!e.GetCode() || !c) return;
    e.Push(c, args);
    xraiseLogged("[%x] xreraise ", e);
}

XLogFunc xSetLogFunc(XLogFunc routine) { return gLogFunc.exchange(routine, std::memory_order_acq_rel); }
XLogFunc xGetLogFunc() { return gLogFunc.load(std::memory_order_acquire); }

void xHandleNonXraiseException() {
    if (XLogFunc log = xGetLogFunc()) WriteRaiseLine(log, "Caught non-xraise exception!\n");
}

void xInstallDisplay(XDisplayFunc routine) { gDisplay.Set(routine); }
void xDisplay(const char* text) {
    if (text) ovcore::CallHost(gDisplay.Get(), text);
}

xContext_t XNewContext() {
    xContext_t saved{GetCurrentThreadXError()};
    ResetCurrentThreadXError();
    return saved;
}

void XSetContext(xContext_t context) { SetCurrentThreadXError(context.current); }

StSetCurrentException::StSetCurrentException(const XError* e) : saved(GetCurrentThreadXError()) {
    SetCurrentThreadXError(e);
}
StSetCurrentException::~StSetCurrentException() { SetCurrentThreadXError(saved); }

XError OvCurrentExceptionAsXError() {
    try {
        throw;
    } catch (const XError& e) {
        return e;
    } catch (const std::exception& x) {
        XError err("std::exception", "str what", x.what(), 0);
        xHandleNonXraiseException();
        return err;
    } catch (...) {
        XError err(kSeriousErrorCode, 0);
        xHandleNonXraiseException();
        return err;
    }
}
