#include "ovcore/diag/ClassProfiler.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/diag/internal/DiagTesting.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/AObject.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace {

struct Profile {
    std::atomic<int32_t> created;
    std::atomic<int32_t> disposed;
    int32_t size;
};
static_assert(sizeof(Profile) == 3 * sizeof(int32_t));

CStringDict* gDictionary = nullptr;
std::atomic<bool> gRunning{false};
bool gCreatedOnce = false;
// Serialises the lookup-and-add. Recursive: making the dictionary and adding
// to it create objects, which come back here on the same thread. Counted as
// a library lock: no host code runs under it (a raise under it, out of
// memory for a record or the dictionary's growth, is logged once it is
// given back: RaiseLogDeferred).
using ProfileMutex = ovcore::detail::CountedLock<std::recursive_mutex>;
ProfileMutex& ProfileLock() {
    static auto* lock = new ProfileMutex;
    return *lock;
}
thread_local bool tInside = false;  // the dictionary's own objects are not counted

Profile* ProfileOf(void* handle) { return reinterpret_cast<Profile*>(*static_cast<Handle>(handle)); }

bool HaveDictionary() {
    std::lock_guard<ProfileMutex> guard(ProfileLock());
    return gDictionary != nullptr;
}

// The record of the class named, under the lock; when it has none and size
// is given, a new record of that size. Null without one (or a dictionary).
Profile* FindProfile(const char* name, const int32_t* size) {
    const ovcore::detail::RaiseLogDeferred deferLog;
    std::lock_guard<ProfileMutex> guard(ProfileLock());
    // The dictionary calls its own hash and compare routines.
    const ovcore::OwnRoutinesOnly ownRoutines;
    if (!gDictionary) return nullptr;
    void* handle = gDictionary->Lookup(name);
    if (!handle && size) {
        ovcore::HandleOwner h(OvNewHandle(sizeof(Profile)));
        new (*h.Get()) Profile{{0}, {0}, *size};
        gDictionary->AddHandle(name, 0, h.Get());
        handle = h.Release();
    }
    return handle ? ProfileOf(handle) : nullptr;
}

void Count(AObject* object, bool created) {
    if (tInside) return;
    // Made outside the lock: the dictionary's objects pass the creation hook.
    if (!HaveDictionary()) InitClassProfiler();
    if (!gRunning.load()) return;
    tInside = true;
    struct Out {
        ~Out() { tInside = false; }
    } out;
    // The object's answers are asked outside the lock: a host's class may
    // override them. Its size only for a class's first record.
    char name[256];
    std::snprintf(name, sizeof name, "%.255s", object->ClassName());
    Profile* profile = FindProfile(name, nullptr);
    if (!profile) {
        const int32_t size = object->Size();
        profile = FindProfile(name, &size);
    }
    if (!profile) return;
    // Records are never removed and handles of the library's own kind do not move.
    (created ? profile->created : profile->disposed).fetch_add(1, std::memory_order_relaxed);
}

// The counts wrap as the atomics do; their difference is exact while fewer
// than 2^31 objects live.
int32_t Live(int32_t created, int32_t disposed) {
    return static_cast<int32_t>(static_cast<uint32_t>(created) - static_cast<uint32_t>(disposed));
}
int32_t Live(const Profile& p) { return Live(p.created.load(), p.disposed.load()); }

int CompareByNumber(const void* a, const void* b) {
    const int32_t la = Live(*ProfileOf(CStringDict::ValueOf(a))),
                  lb = Live(*ProfileOf(CStringDict::ValueOf(b)));
    return la > lb ? -1 : la < lb ? 1 : 0;
}

int CompareByBytes(const void* a, const void* b) {
    const Profile& pa = *ProfileOf(CStringDict::ValueOf(a));
    const Profile& pb = *ProfileOf(CStringDict::ValueOf(b));
    const int64_t ba = int64_t(pa.size) * Live(pa), bb = int64_t(pb.size) * Live(pb);
    return ba > bb ? -1 : ba < bb ? 1 : 0;
}

// One printed row, copied under the profiler's lock: the host's printf runs
// after it is released, as every creation and disposal takes that lock.
struct Row {
    std::string name;
    int32_t size;
    int32_t created;
    int32_t disposed;
};

// Collects the rows a print shows, in the order of the visit.
struct RowCollector {
    std::vector<Row> rows;
    int16_t rowsLeft = 0;
};
RowCollector* gCollector = nullptr;  // the print under way; only under ProfileLock

void CollectRow(const char* key, void* value) {
    RowCollector& c = *gCollector;
    if (c.rowsLeft <= 0) return;
    --c.rowsLeft;
    const Profile& p = *ProfileOf(value);
    const int32_t created = p.created.load(), disposed = p.disposed.load();
    if (created == 0 && disposed == 0) return;
    c.rows.push_back(Row{key, p.size, created, disposed});
}

}  // namespace

namespace {
// The dictionary's making: one thread makes it with no lock held; the others
// wait for it, so that no count is lost. Its own creation hooks (and a
// host's hook that starts the profiler) come back on the making thread and
// return at once.
struct ProfilerStart {
    ovcore::detail::Mutex lock;
    std::condition_variable made;
    bool making OV_GUARDED_BY(lock) = false;
};
ProfilerStart& Start() {
    static auto* start = new ProfilerStart;
    return *start;
}
thread_local bool tMaking = false;

// Claims the making, after waiting for another thread's; false when the
// dictionary exists or was tried once.
bool ClaimMaking() {
    ProfilerStart& start = Start();
    ovcore::detail::MutexHeld held(start.lock);
    start.made.wait(held.Native(), [&]() OV_REQUIRES(start.lock) { return !start.making; });
    {
        std::lock_guard<ProfileMutex> guard(ProfileLock());
        if (gDictionary || gCreatedOnce) return false;
        gCreatedOnce = true;  // a dictionary that cannot be made is not tried again
    }
    start.making = true;
    return true;
}

// Ends the making claimed, made or not, and wakes the waiters.
void EndMaking() {
    ProfilerStart& start = Start();
    {
        ovcore::detail::MutexHeld held(start.lock);
        start.making = false;
    }
    start.made.notify_all();
}
}  // namespace

void InitClassProfiler() {
    if (tMaking || !ClaimMaking()) return;
    const bool inside = tInside;
    tMaking = true;
    tInside = true;
    // A raise while threads wait for the making (out of memory) calls the
    // host's raise log only once they are let go: a log that waits for a
    // thread which makes an object would otherwise wait for good.
    const ovcore::detail::RaiseLogDeferred deferLog;
    const ovcore::ScopeExit out([inside] {
        tInside = inside;
        tMaking = false;
        EndMaking();
    });
    // Made with no lock held: its objects pass the host's creation hook,
    // and running out of memory raises.
    CStringDict* const made = CStringDict::New(true, nullptr);
    std::lock_guard<ProfileMutex> guard(ProfileLock());
    gDictionary = made;
}

void StartClassProfiler() { gRunning.store(true); }
void StopClassProfiler() { gRunning.store(false); }

void LogObjCreated(AObject* object) { Count(object, true); }
void LogObjDisposed(AObject* object) { Count(object, false); }

void ResetClassProfiler() {
    const ovcore::detail::RaiseLogDeferred deferLog;
    std::lock_guard<ProfileMutex> guard(ProfileLock());
    // The dictionary calls its own hash and compare routines, and this file's.
    const ovcore::OwnRoutinesOnly ownRoutines;
    if (!gDictionary) return;
    for (void* v = gDictionary->FirstEntry(); v; v = gDictionary->NextEntry()) {
        ProfileOf(v)->created.store(0);
        ProfileOf(v)->disposed.store(0);
    }
}

void ResetClassProfilerForTesting() {
    CStringDict* dictionary = nullptr;
    {
        std::lock_guard<ProfileMutex> guard(ProfileLock());
        gRunning.store(false);
        gCreatedOnce = false;
        dictionary = gDictionary;
        gDictionary = nullptr;
    }
    if (!dictionary) return;
    // Outside the lock (its objects pass the disposal hook), and not counted as they go.
    const bool inside = tInside;
    tInside = true;
    dictionary->DisposeAll();
    tInside = inside;
}

void PrintClassProfile(int16_t maxRows, int16_t sortBy) {
    RowCollector collector;
    collector.rowsLeft = maxRows;
    bool any = false;
    {
        const ovcore::detail::RaiseLogDeferred deferLog;
        std::lock_guard<ProfileMutex> guard(ProfileLock());
        // The dictionary calls its own hash and compare routines, and this file's.
        const ovcore::OwnRoutinesOnly ownRoutines;
        any = gDictionary != nullptr;
        if (any && (sortBy == 1 || sortBy == 2)) {
            // An object made while rows are copied may print a profile of its
            // own on this thread: each print keeps its own rows.
            RowCollector* const outer = gCollector;
            gCollector = &collector;
            const ovcore::ScopeExit restore([outer] { gCollector = outer; });
            gDictionary->DoForEachSortedCustom(CollectRow, sortBy == 1 ? CompareByNumber : CompareByBytes);
        }
    }
    if (!any) {
        dprintf("Class Dictionary empty\n");
        return;
    }
    if (sortBy == 1) {
        dprintf("\nSorted By Number\n\n");
        dprintf("%-24.24s  %s               %s                    %s\n", "Class", "Size", "Objects", "Bytes");
    } else if (sortBy == 2) {
        dprintf("\nSorted By Bytes\n\n");
        dprintf("%-24.24s         %s                     %s\n", "Class", "Objects", "Bytes");
    }
    int64_t totalBytes = 0;  // a class's bytes pass 2 GB long before its counts do
    for (const Row& r : collector.rows) {
        const int32_t live = Live(r.created, r.disposed);
        const int64_t bytes = int64_t(r.size) * live;
        totalBytes += bytes;
        dprintf("%-24.24s (%4ld)   %8ld (%8ld/%8ld)     %10ld (%ld)\n", r.name.c_str(),
                static_cast<long>(r.size), static_cast<long>(live), static_cast<long>(r.created),
                static_cast<long>(r.disposed), static_cast<long>(bytes), static_cast<long>(totalBytes));
    }
}

bool GetClassProfile(const char* className, int32_t* created, int32_t* disposed, int32_t* size) {
    const ovcore::detail::RaiseLogDeferred deferLog;
    std::lock_guard<ProfileMutex> guard(ProfileLock());
    // The dictionary calls its own hash and compare routines, and this file's.
    const ovcore::OwnRoutinesOnly ownRoutines;
    if (!gDictionary || !className) return false;
    void* handle = gDictionary->Lookup(className);
    if (!handle) return false;
    const Profile& p = *ProfileOf(handle);
    *created = p.created.load();
    *disposed = p.disposed.load();
    *size = p.size;
    return true;
}
