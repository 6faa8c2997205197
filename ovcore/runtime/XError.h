// XError: the one exception value of the library. A small value (stack
// pointer, code, file, line) thrown by value; its levels and typed parameters
// live in a shared ErrorStackObj that is copied only on write. Making an
// error never throws: without memory for a stack the error keeps its code
// and loses its levels and parameters.
//
// Threads: any thread. An XError value is used by one thread at a time;
// copies may go to other threads (the stack's count is atomic and a shared
// stack is copied before it is changed). The log and display routines are
// atomic words; the current exception is per thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class ErrorStackObj;

/// Copy-on-write pointer to an ErrorStackObj.
class RCPtr {
public:
    /// Holds nothing.
    RCPtr() noexcept = default;
    /// Takes a fresh body (count 0) and counts itself; null holds nothing.
    explicit RCPtr(ErrorStackObj* p);
    /// Shares other's body; an unshareable body is copied instead (no memory:
    /// this holds nothing). Assigning a holder of the same body changes
    /// nothing. Raise nothing.
    RCPtr(const RCPtr& other);
    RCPtr& operator=(const RCPtr& other);
    /// Drops its reference; the last one deletes the body.
    ~RCPtr();
    /// The body, null when none; the holder keeps it.
    ErrorStackObj* get() const { return target; }
    ErrorStackObj* operator->() const { return target; }
    /// Whether a body is held.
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

/// The error value. Codes and file names are held by pointer (give string
/// literals or texts that outlive the error); parameters are copied.
class XError {
public:
    /// Where an error is raised: XError::FileLine(__FILE__, __LINE__) + XError(...).
    struct FileLine {
        const char* file = nullptr;  ///< held by pointer
        int32_t line = 0;
        /// No file, line 0.
        FileLine() = default;
        FileLine(const char* f, int32_t l) : file(f), line(l) {}
    };

    /// The empty error: no stack, no code, no file, line 0.
    XError() noexcept = default;

    /// XError(code, "type name", value, ..., 0). A null code makes an empty
    /// error. Raises nothing; a stack that cannot be allocated is left null.
    /// Parameters that do not fit the stack's 512 bytes are dropped; a
    /// descriptor of an unknown type ends the list.
    template <class... A>
    explicit XError(const char* code, A&&... args) {
        ovcore::detail::CallWidened([this, code](auto... w) { InitList(code, w...); },
                                    std::index_sequence_for<A...>{}, std::forward<A>(args)...);
    }
    /// va_list form: `args` holds descriptor/value pairs ended by a null.
    XError(const char* code, va_list args);

    /// Copies share the stack (copied on the next change). Raise nothing;
    /// a copy of an unshareable stack without memory has no stack.
    XError(const XError&) = default;
    XError& operator=(const XError&) = default;
    XError(XError&&) noexcept = default;
    XError& operator=(XError&&) noexcept = default;
    ~XError() = default;

    /// Pushes a level with parameters; a value without a stack only changes its code.
    /// The code changes in every case; the level (with its parameters) is
    /// not pushed when it repeats the top code (same pointer or text) or the
    /// stack holds 20 levels, nor when a shared stack cannot be copied.
    /// Raises nothing.
    template <class... A>
    XError& Push(const char* code, A&&... args) {
        ovcore::detail::CallWidened([this, code](auto... w) { PushList(code, w...); },
                                    std::index_sequence_for<A...>{}, std::forward<A>(args)...);
        return *this;
    }
    XError& Push(const char* code, va_list args);
    /// Adds all of other's levels on top (or shares other's stack when this has none).
    /// Takes other's code; other without a stack changes nothing. Levels
    /// beyond 20 are dropped. Raises nothing.
    XError& Push(const XError& other);

    /// Appends parameters to the top level. Without a stack (or no memory to
    /// unshare it) nothing; what does not fit is dropped. Raises nothing.
    template <class... A>
    void AppendParms(const char* descriptor, A&&... args) {
        // The descriptor is the first element of the list, so positions shift.
        ovcore::detail::CallWidened([this](auto... w) { AppendList(w...); },
                                    std::index_sequence_for<const char*, A...>{}, descriptor,
                                    std::forward<A>(args)...);
    }
    void AppendParms(const char* descriptor, va_list args);

    /// Sets file and line only (no parameters; see operator+ for that).
    void SetFileAndLine(const FileLine& where) {
        file = where.file;
        line = where.line;
    }
    /// Gives the value a freshly allocated copy of its stack.
    /// Only when the stack is shared or unshareable; without memory (or
    /// without a stack) nothing changes. Raises nothing.
    void ReallocateErrorStack();

    /// The top code (null: the empty error); the file and line of the raise
    /// (null and 0 unless set).
    const char* GetCode() const { return code; }
    const char* GetFile() const { return file; }
    int32_t GetLine() const { return line; }
    /// Levels on the stack (0 without one); whether there are none.
    int32_t GetTopLevel() const;
    bool IsStackEmpty() const;
    /// Whether (FindLevel: the highest level, 1-based, where; 0 when none) a
    /// level's code is c, the same pointer or the same text. Raise nothing.
    bool FindCode(const char* c) const;
    int32_t FindLevel(const char* c) const;
    /// Level's code (1 bottom); null below 1 or without a stack; fails the
    /// assertion "level <= mTop" above the top (null then).
    const char* GetLevelCode(int32_t level) const;
    /// Copies the named parameter's value (MBSizeOf bytes) into dest.
    /// False (dest untouched) when level or name is absent. Raises nothing.
    bool GetParm(void* dest, int32_t level, const char* name) const;
    /// Prints the named parameter (format: null for the type's default) into
    /// dest, at most size bytes, terminated; absent: "<name>" and false.
    /// Without a stack writes nothing and answers false.
    bool GetParmAsString(char* dest, int32_t size, int32_t level, const char* name, const char* format) const;
    /// Writes the expansion (always terminated within size) into buf.
    /// templ: text with "<name>" or "<name:format>" for parameters of
    /// level, "<<" for "<"; null: "Exception: code, name:value, ...".
    /// Without a stack writes "" (size 0: nothing). Raises nothing.
    void ExpandString(char* buf, int32_t size, const char* templ, int32_t level) const;
    /// The same against the top level.
    void ExpandString(char* buf, int32_t size, const char* templ) const;

    /// The shared stack, null when none; the error keeps it.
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
/// xreraise with a va_list of "type name", value pairs ended by a null.
void xvreraise(XError& e, const char* code, va_list args);

/// The raise-log routine: gets one line (at most 511 characters).
using XLogFunc = int (*)(const char* text);
/// The display routine: gets a text to show the user.
using XDisplayFunc = void (*)(const char* text);
/// Installs the raise-log function (null: raise logging off); answers the previous one.
/// Thread-safe. Raises nothing.
XLogFunc xSetLogFunc(XLogFunc routine);
/// The raise-log routine now (OsLog until one is set); null: off.
XLogFunc xGetLogFunc();
/// Writes "Caught non-xraise exception!\n" to the raise-log function, if any.
void xHandleNonXraiseException();
/// Installs the display routine (null: display nothing). Thread-safe. Raises nothing.
void xInstallDisplay(XDisplayFunc routine);
/// Passes a non-null text to the display routine. Raises nothing.
void xDisplay(const char* text);

/// A saved current-exception pointer of a thread.
struct xContext_t {
    const XError* current;  ///< held by pointer; the error must outlive its use
};
/// Answers the calling thread's current exception and resets it to the
/// thread's own empty error. Raises nothing.
xContext_t XNewContext();
/// Makes context's error the calling thread's current exception again.
void XSetContext(xContext_t context);

/// Makes an error the calling thread's current exception for a scope.
class StSetCurrentException {
public:
    /// Saves the calling thread's current exception and sets e (held by
    /// pointer; null: none). Raises nothing.
    explicit StSetCurrentException(const XError* e);
    /// Puts the saved one back (on the same thread).
    ~StSetCurrentException();
    StSetCurrentException(const StSetCurrentException&) = delete;
    StSetCurrentException& operator=(const StSetCurrentException&) = delete;

private:
    const XError* saved;
};

// The library's catch guard: runs `work`; on failure converts what was caught
// into an XError, runs `cleanup` under a StSetCurrentException scope and
// raises the error again (an XError without code is swallowed).
/// The code given to a caught exception that is neither an XError nor a
/// std::exception: "A serious error has occurred!\nIt is recommended that
/// you restart the application immediately."
extern const char* const kSeriousErrorCode;
/// Runs work; after a failure, cleanup (which must not raise) with the error
/// as the current exception, then raises it again unchanged (xpropagate).
template <class Work, class Cleanup>
void OvCatchGuard(Work&& work, Cleanup&& cleanup);
/// The exception being handled as an XError: an XError as it is; a
/// std::exception as "std::exception" ("str what"); anything else as
/// kSeriousErrorCode; the last two also write "Caught non-xraise
/// exception!\n" to the raise log. Raises nothing.
XError OvCurrentExceptionAsXError();  // call only inside a catch block

OVCORE_API_END
namespace ovcore::detail {
/// For its lifetime, the lines this thread's raises write to the host's raise
/// log (and "Caught non-xraise exception!") wait, and are written, in order,
/// when it ends: made before a library lock's owner and ended after it, so a
/// raise from code that cannot decide its error before it raises (a
/// container's growth) calls the host's log only once the lock is given
/// back. The outermost one writes; an error of the log routine then is
/// dropped. At most kLines lines wait; later ones are dropped. Raises nothing.
class [[nodiscard]] RaiseLogDeferred {
public:
    static constexpr int kLines = 8;
    RaiseLogDeferred() noexcept;
    ~RaiseLogDeferred();
    RaiseLogDeferred(const RaiseLogDeferred&) = delete;
    RaiseLogDeferred& operator=(const RaiseLogDeferred&) = delete;

    /// Keeps line when this thread defers its raise log (false: it does not).
    static bool Keep(const char* line) noexcept;

private:
    struct Lines;
    const bool outermost_;
    Lines* lines_ = nullptr;  // the outermost's, made at the first line kept
};

/// Whether e is, or wraps, "KILL_THREAD_SIGNAL": the calling server thread is
/// being deleted, and every catch of the library passes such an error on
/// (cmake/CheckKillPasses.cmake holds this). Raises nothing.
inline bool IsThreadKill(const XError& e) { return e.FindCode("KILL_THREAD_SIGNAL"); }
/// Call only inside a catch block: raises the error being handled again when
/// it is a thread's kill (IsThreadKill); anything else stays with the caller.
inline void PassThreadKill() {
    try {
        throw;
    } catch (const XError& e) {
        if (IsThreadKill(e)) throw;
    } catch (...) {  // not an XError: no kill
    }
}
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
