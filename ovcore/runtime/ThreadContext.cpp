#include "ovcore/runtime/ThreadContext.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/OvTime.h"
#include "ovcore/platform/DebugOutput.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

namespace {
// A real handle of the thread, only to learn whether it has ended.
class ThreadContextDataWin32 : public ThreadContextData {
public:
    explicit ThreadContextDataWin32(ovcore::platform::WaitHandle h) : handle(h) {}
    ~ThreadContextDataWin32() override {
        if (handle) ovcore::platform::CloseHandle(handle);
    }
    ThreadContextDataWin32(const ThreadContextDataWin32&) = delete;
    ThreadContextDataWin32& operator=(const ThreadContextDataWin32&) = delete;
    void Adopt(ovcore::platform::WaitHandle h) { handle = h; }
    ovcore::platform::WaitHandle Handle() const { return handle; }
    bool ThreadEnded() const {
        uint32_t code = ovcore::platform::STILL_ACTIVE;
        return handle && ovcore::platform::GetExitCodeThreadObject(handle, &code) &&
               code != ovcore::platform::STILL_ACTIVE;
    }

private:
    ovcore::platform::WaitHandle handle;
};

int64_t NowMicroseconds() {
    int64_t now = 0;
    OvMicroseconds(&now);
    return now;
}

// format is one of this file's literals, taking the id and the address.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// A log line of a context: format with its thread id and its address.
struct LogLine {
    LogLine(const char* format, uint32_t id, const void* address) {
        std::snprintf(text, sizeof text, format, unsigned(id),
                      unsigned(reinterpret_cast<uintptr_t>(address)));
    }
    char text[128];
};

void Logf(const char* format, uint32_t id, const void* address) {
    ThreadContextLog(LogLine(format, id, address).text);
}

// The calling thread's own context; written only by this thread.
thread_local ThreadContext* tSlot = nullptr;
}  // namespace

// The registry. One heap object that is never destroyed, so static
// destruction order and late thread_local destructors never reach a dead one.
class ThreadContextManager {
public:
    static ThreadContextManager& Get() {
        static ThreadContextManager* const manager = [] {
            auto* made = new ThreadContextManager;
            published.store(made, std::memory_order_release);
            return made;
        }();
        return *manager;
    }

    // The manager once made, for Find's common case (no guard to check).
    static inline std::atomic<ThreadContextManager*> published{nullptr};

    std::atomic<int32_t> policy{0};
    std::atomic<ThreadContext*> mainContext{nullptr};
    std::atomic<bool> autoCreate{false};
    ovcore::detail::Mutex section;  // list, last collection, slot writes; innermost, calls nothing
    std::vector<ThreadContext*> list OV_GUARDED_BY(section);
    int64_t lastCollection OV_GUARDED_BY(section);

    ThreadContextManager() : lastCollection(NowMicroseconds()) {}

    // The contexts' destructor is the manager's to call.
    static void Delete(ThreadContext* context) { delete context; }

    // Under the section: creates and adds a context for the calling thread.
    // Answers the report to make after leaving the section (or null).
    // Made whole before it is listed: an allocation that fails raises
    // std::bad_alloc and leaves nothing.
    ThreadContext* AddForCallingThread(uint32_t flags, const char** report) OV_REQUIRES(section) {
        std::unique_ptr<ThreadContext, decltype(&Delete)> context(
            new ThreadContext(ovcore::platform::CurrentThreadId(), flags), &Delete);
        auto data = std::make_unique<ThreadContextDataWin32>(nullptr);
        data->Adopt(ovcore::platform::OpenCurrentThread());
        if (!data->Handle()) *report = "DuplicateHandle failed.";
        list.push_back(context.get());
        context->SetThreadContextData(data.release());
        tSlot = context.get();
        return context.release();
    }

    void Unlist(ThreadContext* context) OV_REQUIRES(section) {
        list.erase(std::remove(list.begin(), list.end(), context), list.end());
    }

    // Outside the section, for a context already off the list that no slot
    // reaches any more.
    // Freed before it is logged: a log that fails (a host's output out of
    // memory) leaves nothing behind.
    void Forget(ThreadContext* context, const char* logFormat) {
        const LogLine line(logFormat, context->GetThreadID(), context);
        if (mainContext.load() == context) mainContext = nullptr;
        delete context;
        ThreadContextLog(line.text);
    }
};

namespace {
ThreadContextManager& Manager() { return ThreadContextManager::Get(); }

// The registry exists from load on, so "ten seconds since load" means that.
[[maybe_unused]] const bool gRegistryAtLoad = (ThreadContextManager::Get(), true);

// Reports collected under the section are made after it is left.
struct Reports {
    const char* texts[2] = {nullptr, nullptr};
    void Add(const char* t) {
        if (!t) return;
        for (const char*& slot : texts)
            if (!slot) {
                slot = t;
                return;
            }
    }
    ~Reports() {
        for (const char* t : texts)
            if (t) ThreadContextError(t);
    }
};

// A thread without a context keeps its current exception here.
struct Uncontexted {
    XError own;
    const XError* current = &own;
};
Uncontexted& Fallback() {
    thread_local Uncontexted fallback;
    return fallback;
}
}  // namespace

ThreadContext::ThreadContext(OSThreadID_t id, uint32_t f) : threadID(id), current(&ownError), flags(f) {}

ThreadContext::~ThreadContext() { delete data; }

ThreadContext::ThreadContext(const ThreadContext& o)
    : threadID(o.threadID),
      data(o.data),
      ownError(o.ownError),
      current(o.current == &o.ownError ? &ownError : o.current),
      fatalAssertHandler(o.fatalAssertHandler),
      flags(o.flags),
      coreThread(o.coreThread.load()) {}

ThreadContext& ThreadContext::operator=(const ThreadContext& o) {
    if (this == &o) return *this;
    threadID = o.threadID;
    data = o.data;
    ownError = o.ownError;
    current = o.current == &o.ownError ? &ownError : o.current;
    fatalAssertHandler = o.fatalAssertHandler;
    flags = o.flags;
    coreThread.store(o.coreThread.load());
    return *this;
}

void ThreadContext::Initialize(ManagementPolicy_t policy) {
    ThreadContextManager& m = Manager();
    ThreadContext* context = Register(kMainThread | kMac2WinSafe | kCooperative);
    if (m.mainContext.load())
        ThreadContextError(
            "ThreadContextManager::SetMainThreadContext: The main thread is already registered.");
    m.mainContext = context;
    int32_t none = 0;
    if (!m.policy.compare_exchange_strong(none, policy))
        ThreadContextError(
            "ThreadContextManager::SetMainThreadContext: The context management policy can not be changed.");
}

int32_t ThreadContext::GetManagementPolicy() { return Manager().policy.load() == MultiThreaded ? 2 : 1; }

ThreadContext* ThreadContext::GetMainThreadContext() { return Manager().mainContext.load(); }

ThreadContext* ThreadContext::Register(uint32_t flags) {
    ThreadContextManager& m = Manager();
    if (m.policy.load() == SingleThreaded)
        ThreadContextError(
            "ThreadContext::Register(): This application is not initialized as multithreaded. Use "
            "ThreadContext::Initialize(ThreadContext::MultiThreaded);");
    Reports reports;
    ThreadContext* context;
    bool existed;
    {
        ovcore::detail::MutexHeld lock(m.section);
        context = tSlot;
        existed = context != nullptr;
        const char* report = nullptr;
        if (!existed) context = m.AddForCallingThread(flags, &report);
        reports.Add(report);
    }
    if (existed) reports.Add("ThreadContext::Register(): Thread context already exists.");
    return context;
}

void ThreadContext::Unregister() {
    ThreadContextManager& m = Manager();
    if (m.policy.load() != MultiThreaded)
        ThreadContextError(
            "ThreadContext::Unregister(): This application is not initialized as multithreaded.");
    ThreadContext* context;
    {
        ovcore::detail::MutexHeld lock(m.section);
        context = tSlot;
        if (context) {
            tSlot = nullptr;
            m.Unlist(context);
        }
    }
    if (!context) {
        ThreadContextError("ThreadContext::Unregister(): Thread context does not exist.");
        return;
    }
    m.Forget(context, "TCM:Unregister, unlisting of x%x at x%x\n");
}

namespace {
// Find's first call on a thread: the policy, an automatic context, the report.
[[gnu::noinline]] ThreadContext* FindSlow() {
    ThreadContextManager& m = Manager();
    if (m.policy.load(std::memory_order_acquire) == 0)
        ThreadContext::Initialize(ThreadContext::SingleThreaded);
    if (ThreadContext* c = tSlot) return c;
    ThreadContext* context;
    Reports reports;
    {
        ovcore::detail::MutexHeld lock(m.section);
        context = tSlot;
        if (!context && m.autoCreate.load()) {
            const char* report = nullptr;
            context = m.AddForCallingThread(ThreadContext::kMPSafe | ThreadContext::kNonOrunThread, &report);
            reports.Add(report);
        }
    }
    if (!context) reports.Add("ThreadContext::Find(): Thread context not registered.");
    return context;
}
}  // namespace

ThreadContext* ThreadContext::Find() {
    // Only this thread writes its slot, so reading it needs no section; the
    // common case saves no registers.
    ThreadContext* c = tSlot;
    const ThreadContextManager* m = ThreadContextManager::published.load(std::memory_order_acquire);
    if (c && m && m->policy.load(std::memory_order_acquire) != 0) [[likely]]
        return c;
    return FindSlow();
}

ThreadContext* ThreadContext::Find(OSThreadID_t id) {
    ThreadContextManager& m = Manager();
    if (m.policy.load() == 0) Initialize(SingleThreaded);
    ThreadContext* context = nullptr;
    {
        ovcore::detail::MutexHeld lock(m.section);
        for (ThreadContext* c : m.list)
            if (c->GetThreadID() == id) {
                context = c;
                break;
            }
    }
    if (!context) ThreadContextError("ThreadContext::Find(OSThreadID_t): Thread context not registered.");
    return context;
}

void ThreadContext::ThreadTerminated(ThreadContext* context) {
    ThreadContextManager& m = Manager();
    if (m.policy.load() != MultiThreaded)
        ThreadContextError(
            "ThreadContext::ThreadTerminated(): This application is not initialized as multithreaded.");
    if (!context) return;
    bool listed;
    {
        ovcore::detail::MutexHeld lock(m.section);
        listed = std::find(m.list.begin(), m.list.end(), context) != m.list.end();
        if (listed) m.Unlist(context);
    }
    // Already collected (ThreadContextGC) or terminated: it is gone, and
    // deleting it again would free it twice.
    if (!listed) {
        ThreadContextError("ThreadContext::ThreadTerminated(): Thread context does not exist.");
        return;
    }
    Logf("TCM:threadTerminated, unlisting context x%x at x%x\n", context->GetThreadID(), context);
    m.Forget(context, "TC:threadTerminated, deleting context x%x at x%x\n");
}

void ThreadContext::SetAutomaticThreadContextCreation(unsigned char on) { Manager().autoCreate = on != 0; }

void ThreadContext::ThreadContextGC() {
    constexpr int64_t kInterval = 10000000;  // microseconds
    constexpr size_t kMostPerWalk = 10;
    ThreadContextManager& m = Manager();
    std::vector<ThreadContext*> picked;
    {
        ovcore::detail::MutexHeld lock(m.section);
        const int64_t now = NowMicroseconds();
        if (now - m.lastCollection < kInterval) return;
        m.lastCollection = now;
        for (ThreadContext* c : m.list) {
            // A server thread's context is the thread server's to free
            // (ThreadTerminated): taking it here too would free it twice.
            if (c->GetCoreThreadObject()) continue;
            auto* d = static_cast<ThreadContextDataWin32*>(c->GetThreadContextData());
            if (d && d->ThreadEnded()) picked.push_back(c);
            if (picked.size() == kMostPerWalk) break;
        }
        for (auto it = picked.rbegin(); it != picked.rend(); ++it) m.Unlist(*it);
    }
    // Their threads are gone and no slot can reach them: free them.
    for (auto it = picked.rbegin(); it != picked.rend(); ++it)
        m.Forget(*it, "TCM:threadTerminated, unlisting context x%x at x%x\n");
}

void ResetThreadContextsForTesting() {
    ThreadContextManager& m = Manager();
    std::vector<ThreadContext*> all;
    {
        ovcore::detail::MutexHeld lock(m.section);
        all.swap(m.list);
        tSlot = nullptr;
        m.lastCollection = NowMicroseconds();
    }
    m.mainContext = nullptr;
    m.autoCreate = false;
    m.policy = 0;
    for (ThreadContext* c : all) ThreadContextManager::Delete(c);
}

ThreadContext* RegisterThreadContext() { return ThreadContext::Register(); }
void UnregisterThreadContext() { ThreadContext::Unregister(); }
OSThreadID_t GetCurrentOSThreadID() { return ovcore::platform::CurrentThreadId(); }

void ThreadContextLog(const char* text) { ovcore::platform::DebugOutput(text ? text : ""); }

void ThreadContextError(const char* text) {
    ThreadContextLog(text);
    ovcore::platform::DebugBreakIfAttached();
}

const XError* GetCurrentThreadXError() {
    if (ThreadContext* c = ThreadContext::Find()) return c->GetXCurrent();
    return Fallback().current;
}

void SetCurrentThreadXError(const XError* e) {
    if (ThreadContext* c = ThreadContext::Find())
        c->SetXCurrent(e);
    else
        Fallback().current = e;
}

void ResetCurrentThreadXError() {
    if (ThreadContext* c = ThreadContext::Find())
        c->ResetXCurrent();
    else
        Fallback().current = &Fallback().own;
}

bool OvIsMainThread() {
    ThreadContext* c = ThreadContext::Find();
    return c && c->IsMainThread();
}

uint32_t OvCurrentThreadFlags() {
    ThreadContext* c = ThreadContext::Find();
    return c ? c->GetFlags() : 0;
}
