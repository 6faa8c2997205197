// XError: the one exception value of the library. A small value (stack
// pointer, code, file, line) thrown by value; its levels and typed parameters
// live in a shared ErrorStackObj that is copied only on write.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

OVCORE_API_BEGIN

class ErrorStackObj;

/// Copy-on-write pointer to an ErrorStackObj.
class RCPtr {
public:
    RCPtr() noexcept = default;
    explicit RCPtr(ErrorStackObj* p);  // takes a fresh body (count 0)
    RCPtr(const RCPtr& other);
    RCPtr& operator=(const RCPtr& other);
    ~RCPtr();
    ErrorStackObj* get() const { return target; }
    ErrorStackObj* operator->() const { return target; }
    explicit operator bool() const { return target != nullptr; }
    /// Copies the body when another holder shares it. Raises nothing; when the
    /// copy cannot be allocated the holder keeps sharing (nothing is changed).
    bool MakeUnique();

private:
    void Acquire();
    void Release();
    ErrorStackObj* target = nullptr;
};

// The widening helpers are instantiated in every program that raises; they
// stay out of the library's exports.
OVCORE_API_END
namespace ovcore::detail {
// Widens one argument of a descriptor/value list to its C slot: descriptors
// (even positions) become `const char*` (a literal 0 becomes a real null
// pointer), values become a pointer, an int, an unsigned or a double.
template <class T>
auto WidenValue(T v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t>)
        return static_cast<const void*>(nullptr);
    else if constexpr (std::is_pointer_v<U>)
        return static_cast<const void*>(v);
    else if constexpr (std::is_floating_point_v<U>)
        return static_cast<double>(v);
    else if constexpr (std::is_enum_v<U> || std::is_same_v<U, bool>)
        return static_cast<int>(v);
    else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
        return static_cast<int32_t>(v);
    else if constexpr (std::is_integral_v<U>)
        return static_cast<uint32_t>(v);
    else
        static_assert(sizeof(U) == 0, "unsupported XError parameter type");
}
template <class T>
const char* WidenDescriptor(T v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_pointer_v<U>)
        return static_cast<const char*>(v);
    else
        return nullptr;  // the 0 that ends a list
}
template <size_t I, class T>
auto Widen(T&& v) {
    if constexpr (I % 2 == 0)
        return WidenDescriptor(std::forward<T>(v));
    else
        return WidenValue(std::forward<T>(v));
}
// Calls f(widened args..., nullptr): the list always ends with a real null.
template <class F, class... A, size_t... I>
decltype(auto) CallWidened(F&& f, std::index_sequence<I...>, A&&... a) {
    return f(Widen<I>(std::forward<A>(a))..., static_cast<const char*>(nullptr));
}
}  // namespace ovcore::detail
OVCORE_API_BEGIN

class XError {
public:
    struct FileLine {
        const char* file = nullptr;
        int32_t line = 0;
        FileLine() = default;
        FileLine(const char* f, int32_t l) : file(f), line(l) {}
    };

    /// The empty error: no stack, no code, no file, line 0.
    XError() noexcept = default;

    /// XError(code, "type name", value, ..., 0). A null code makes an empty
    /// error. Raises nothing; a stack that cannot be allocated is left null.
    template <class... A>
    explicit XError(const char* code, A&&... args) {
        ovcore::detail::CallWidened([this, code](auto... w) { InitList(code, w...); },
                                    std::index_sequence_for<A...>{}, std::forward<A>(args)...);
    }
    /// va_list form: `args` holds descriptor/value pairs ended by a null.
    XError(const char* code, va_list args);

    XError(const XError&) = default;
    XError& operator=(const XError&) = default;
    XError(XError&&) noexcept = default;
    XError& operator=(XError&&) noexcept = default;
    ~XError() = default;

    /// Pushes a level with parameters; a value without a stack only changes its code.
    template <class... A>
    XError& Push(const char* code, A&&... args) {
        ovcore::detail::CallWidened([this, code](auto... w) { PushList(code, w...); },
                                    std::index_sequence_for<A...>{}, std::forward<A>(args)...);
        return *this;
    }
    XError& Push(const char* code, va_list args);
    /// Adds all of other's levels on top (or shares other's stack when this has none).
    XError& Push(const XError& other);

    /// Appends parameters to the top level.
    template <class... A>
    void AppendParms(const char* descriptor, A&&... args) {
        // The descriptor is the first element of the list, so positions shift.
        ovcore::detail::CallWidened([this](auto... w) { AppendList(w...); },
                                    std::index_sequence_for<const char*, A...>{}, descriptor,
                                    std::forward<A>(args)...);
    }
    void AppendParms(const char* descriptor, va_list args);

    void SetFileAndLine(const FileLine& where) {
        file = where.file;
        line = where.line;
    }
    /// Gives the value a freshly allocated copy of its stack.
    void ReallocateErrorStack();

    const char* GetCode() const { return code; }
    const char* GetFile() const { return file; }
    int32_t GetLine() const { return line; }
    int32_t GetTopLevel() const;
    bool IsStackEmpty() const;
    bool FindCode(const char* c) const;
    int32_t FindLevel(const char* c) const;
    const char* GetLevelCode(int32_t level) const;
    /// Copies the named parameter's value (MBSizeOf bytes) into dest.
    bool GetParm(void* dest, int32_t level, const char* name) const;
    bool GetParmAsString(char* dest, int32_t size, int32_t level, const char* name, const char* format) const;
    /// Writes the expansion (always terminated within size) into buf.
    void ExpandString(char* buf, int32_t size, const char* templ, int32_t level) const;
    void ExpandString(char* buf, int32_t size, const char* templ) const;

    ErrorStackObj* GetStack() const { return stack.get(); }

private:
    void InitList(const char* c, ...);
    void PushList(const char* c, ...);
    void AppendList(const char* descriptor, ...);

    RCPtr stack;
    const char* code = nullptr;
    const char* file = nullptr;
    int32_t line = 0;
};

/// Writes `prefix` (formatted with the thread id) and the default expansion
/// of e's top level, cut to 511 characters, to the raise-log function.
void xraiseLog(const char* prefix, const XError& e);

// The raise functions throw from the caller's own frame (they are inline):
// every frame a throw has to unwind costs time.

/// Logs `prefix` + the default expansion of e's top level and throws a copy.
[[noreturn]] [[gnu::always_inline]] inline void xraiseLogged(const char* prefix, const XError& e) {
    xraiseLog(prefix, e);
    throw e;
}

/// Raises `e` (logging "[%x] xraise ..."); an error without a code returns.
/// Throws: a copy of e.
inline void operator+(const XError& e) {
    if (e.GetCode()) xraiseLogged("[%x] xraise ", e);
}
/// Sets file and line, appends "str fname"/"long fline", logs
/// "[%x] xraisefileline ..." and raises; without a code it returns.
void operator+(const XError::FileLine& where, XError& e);
void operator+(const XError::FileLine& where, XError&& e);
/// Passes a caught error on unchanged (logs "[%x] xpropagate ..."); always throws.
[[noreturn]] inline void xraisexerror(const XError& e) { xraiseLogged("[%x] xpropagate ", e); }

/// Pushes code and parameters on e and raises it (logs "[%x] xreraise ...");
/// returns without raising when e has no code or code is null.
template <class... A>
void xreraise(XError& e, const char* code, A&&... args) {
    if (!e.GetCode() || !code) return;
    e.Push(code, std::forward<A>(args)...);
    xraiseLogged("[%x] xreraise ", e);
}
void xvreraise(XError& e, const char* code, va_list args);

using XLogFunc = int (*)(const char* text);
using XDisplayFunc = void (*)(const char* text);
/// Installs the raise-log function (null: raise logging off); answers the previous one.
XLogFunc xSetLogFunc(XLogFunc routine);
XLogFunc xGetLogFunc();
/// Writes "Caught non-xraise exception!\n" to the raise-log function, if any.
void xHandleNonXraiseException();
/// Installs the display routine (null: display nothing). Thread-safe. Raises nothing.
void xInstallDisplay(XDisplayFunc routine);
/// Passes a non-null text to the display routine. Raises nothing.
void xDisplay(const char* text);

/// A saved current-exception pointer of a thread.
struct xContext_t {
    const XError* current;
};
xContext_t XNewContext();
void XSetContext(xContext_t context);

/// Makes an error the calling thread's current exception for a scope.
class StSetCurrentException {
public:
    explicit StSetCurrentException(const XError* e);
    ~StSetCurrentException();
    StSetCurrentException(const StSetCurrentException&) = delete;
    StSetCurrentException& operator=(const StSetCurrentException&) = delete;

private:
    const XError* saved;
};

// The library's catch guard: runs `work`; on failure converts what was caught
// into an XError, runs `cleanup` under a StSetCurrentException scope and
// raises the error again (an XError without code is swallowed).
extern const char* const kSeriousErrorCode;
template <class Work, class Cleanup>
void OvCatchGuard(Work&& work, Cleanup&& cleanup);
XError OvCurrentExceptionAsXError();  // call only inside a catch block

OVCORE_API_END
namespace ovcore::detail {
// Runs work; after a failure answers false with what was caught, converted
// into an XError, in err. Internal: its instances stay inside the library.
template <class Work>
bool RunGuarded(Work& work, XError& err) {
    try {
        work();
        return true;
    } catch (...) {
        err = OvCurrentExceptionAsXError();
        return false;
    }
}
// Runs work where an error cannot be passed on (a destructor, a clean-up on
// the way out of another error): an error is written to the raise log with
// prefix ("[%x] xsuppressed ", or nothing more for null: the raise itself was
// logged) and the caller goes on. Answers whether work ended well.
template <class Work>
bool RunSuppressed(Work&& work, const char* prefix = "[%x] xsuppressed ") {
    XError err;
    if (RunGuarded(work, err)) return true;
    if (prefix) xraiseLog(prefix, err);
    return false;
}
}  // namespace ovcore::detail
OVCORE_API_BEGIN

template <class Work, class Cleanup>
void OvCatchGuard(Work&& work, Cleanup&& cleanup) {
    XError err;
    if (ovcore::detail::RunGuarded(work, err)) return;
    StSetCurrentException scope(&err);
    cleanup();
    if (err.GetCode()) xraisexerror(err);
}

/// The library's clean-up guard: runs `work`, then `cleanup` however work
/// ended, and after a failure raises the error again with `code` and its
/// parameters pushed on top (as xreraise: code, then "type name", value
/// pairs, then 0); an error without a code, or a null code, passes on
/// unchanged. Errors that are not XErrors are converted as OvCatchGuard
/// converts them. cleanup may take `const XError* failure`: null after
/// success, else the error caught, which is also the thread's current
/// exception while cleanup runs. An error cleanup raises leaves in place of
/// work's. Writes what work and cleanup write.
///
///     OvCleanupGuard([&] { ReadAll(s); }, [&] { s->SetSeqBuf(0, 0); }, "DOMAIN_COPYOUT_FAILED", 0);
template <class Work, class Cleanup, class... A>
void OvCleanupGuard(Work&& work, Cleanup&& cleanup, const char* code, A&&... args) {
    XError err;
    const bool failed = !ovcore::detail::RunGuarded(work, err);
    {
        StSetCurrentException scope(failed ? &err : nullptr);
        if constexpr (std::is_invocable_v<Cleanup&, const XError*>)
            cleanup(failed ? &err : nullptr);
        else
            cleanup();
    }
    if (!failed) return;
    xreraise(err, code, std::forward<A>(args)...);
    xraisexerror(err);  // xreraise returns only without a code to push or to push on
}

OVCORE_API_END
