// The per-thread record: who the thread is, its current exception and its
// flag bits, kept by one process-wide registry. Violations of the registry's
// rules are reported (debugger output, a break only under a debugger), never
// raised.
//
// Threads: the static calls from any thread; the registry takes its own
// lock (innermost: it calls nothing while held). A context belongs to its
// thread: its setters and the current exception are for that thread only;
// other threads may read its id and flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/XError.h"

OVCORE_API_BEGIN

/// An operating-system thread id (0: none).
using OSThreadID_t = uint32_t;
class OvCoreThread;

/// The platform part of a context.
class ThreadContextData {
public:
    /// Owned by its context, deleted with it.
    virtual ~ThreadContextData() = default;
};

/// The record of one registered thread, owned by the registry.
class ThreadContext {
public:
    /// Whether threads other than the main one register (MultiThreaded).
    enum ManagementPolicy_t : int32_t { SingleThreaded = 1, MultiThreaded = 2 };
    /// The flag bits given at Register.
    enum : uint32_t {
        kMainThread = 0x01,
        kMac2WinSafe = 0x02,
        kCooperative = 0x04,
        kMPSafe = 0x08,
        kFPUnotNeeded = 0x10,
        kNonOrunThread = 0x20,
    };
    /// A routine a thread keeps for its failed assertions (carried only).
    using FatalAssertHandler = void (*)(const char* text);

    /// Registers the calling thread as the main thread (flags 0x07) and sets
    /// the policy; a second main thread or policy is reported, not applied.
    static void Initialize(ManagementPolicy_t policy);
    /// 2 for MultiThreaded, else 1 (also before any initialisation).
    static int32_t GetManagementPolicy();
    /// The main thread's context; null before Initialize (or once it is gone).
    static ThreadContext* GetMainThreadContext();
    /// Registers the calling thread (an existing context is kept and reported).
    static ThreadContext* Register(uint32_t flags);
    /// Register(kMPSafe). Under SingleThreaded both report and register anyway.
    static ThreadContext* Register() { return Register(kMPSafe); }
    /// Removes and deletes the calling thread's context.
    /// A thread without one: reported, nothing done. Reported also when the
    /// policy is not MultiThreaded. Raises nothing.
    static void Unregister();
    /// The calling thread's context; the first call in a process that was
    /// never initialised makes the caller the main thread. Null (reported)
    /// for an unregistered thread unless automatic creation is on.
    static ThreadContext* Find();
    /// The registered context of a thread; never creates one.
    static ThreadContext* Find(OSThreadID_t id);
    /// Removes and deletes the context of another thread that has ended,
    /// writing the "TCM:threadTerminated, unlisting" and then the
    /// "TC:threadTerminated, deleting" line to the debugger output. A context
    /// no longer listed (collected by ThreadContextGC, or terminated before)
    /// is reported ("Thread context does not exist.") and left alone; it is
    /// not read. Raises nothing.
    static void ThreadTerminated(ThreadContext* context);
    /// With on, Find() registers an unregistered caller (flags kMPSafe |
    /// kNonOrunThread) instead of reporting it. Off at load.
    static void SetAutomaticThreadContextCreation(unsigned char on);
    /// Collects (and frees) the contexts of ended threads, at most 10, at
    /// most once every 10 seconds; contexts of server threads (with a core
    /// thread object) are left to the thread server's ThreadTerminated.
    static void ThreadContextGC();

    /// The thread's system id.
    OSThreadID_t GetThreadID() const { return threadID; }
    /// The platform part; the context owns it (the old one is not deleted
    /// by the setter).
    ThreadContextData* GetThreadContextData() const { return data; }
    void SetThreadContextData(ThreadContextData* d) { data = d; }
    /// The thread's current exception, held by pointer (never null: the
    /// context's own empty error when none); Reset points back at that one.
    const XError* GetXCurrent() const { return current; }
    void SetXCurrent(const XError* e) { current = e; }
    void ResetXCurrent() { current = &ownError; }
    /// The thread's assertion routine; carried, not called by the library.
    FatalAssertHandler GetFatalAssertHandler() const { return fatalAssertHandler; }
    void SetFatalAssertHandler(FatalAssertHandler h) { fatalAssertHandler = h; }
    /// The thread's server thread (set and cleared by the thread server).
    /// (Read by the collection of ended threads as the thread lets it go.)
    OvCoreThread* GetCoreThreadObject() const { return coreThread.load(); }
    void SetCoreThreadObject(OvCoreThread* t) { coreThread.store(t); }
    /// The flag bits.
    uint32_t GetFlags() const { return flags; }

    /// 1 when the flag is set, else 0.
    unsigned char IsMainThread() const { return (flags & kMainThread) ? 1 : 0; }
    unsigned char IsMac2WinSafe() const { return (flags & kMac2WinSafe) ? 1 : 0; }
    unsigned char IsCoopThread() const { return (flags & kCooperative) ? 1 : 0; }
    unsigned char IsMPsafe() const { return (flags & kMPSafe) ? 1 : 0; }
    unsigned char IsFPUnotNeeded() const { return (flags & kFPUnotNeeded) ? 1 : 0; }
    unsigned char IsNonOrunThread() const { return (flags & kNonOrunThread) ? 1 : 0; }

    /// Member by member, sharing the platform part (not owned twice: copies
    /// are for reading); a current exception that was other's own error
    /// becomes this one's.
    ThreadContext(const ThreadContext& other);
    ThreadContext& operator=(const ThreadContext& other);

private:
    friend class ThreadContextManager;
    ThreadContext(OSThreadID_t id, uint32_t flags);
    ~ThreadContext();

    OSThreadID_t threadID;
    ThreadContextData* data = nullptr;
    XError ownError;
    const XError* current;
    FatalAssertHandler fatalAssertHandler = nullptr;
    uint32_t flags;
    std::atomic<OvCoreThread*> coreThread{nullptr};
};

/// ThreadContext::Register() and ThreadContext::Unregister().
ThreadContext* RegisterThreadContext();
void UnregisterThreadContext();
/// The calling thread's operating-system id (gettid).
OSThreadID_t GetCurrentOSThreadID();
/// Writes text to the debugger output.
void ThreadContextLog(const char* text);
/// Reports a violation: the text to the debugger output, then a debugger
/// break when a debugger is attached.
void ThreadContextError(const char* text);

/// The calling thread's current exception (its own empty error when none is
/// current). A thread without a context keeps its slot privately.
const XError* GetCurrentThreadXError();
/// Makes e (held by pointer) the calling thread's current exception; Reset:
/// its own empty error again. Raise nothing.
void SetCurrentThreadXError(const XError* e);
void ResetCurrentThreadXError();

/// True when the calling thread's context says it is the main thread (a
/// thread without a context is not).
bool OvIsMainThread();
/// The calling thread's flags (0 without a context).
uint32_t OvCurrentThreadFlags();

OVCORE_API_END
