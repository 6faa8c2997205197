#include "ovcore/platform/toolbox/ToolboxHandles.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/internal/SanitizerBuild.h"

// Without the records shown, the leak checker reports every live handle's
// data at exit.
#if OVCORE_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace ovcore::platform::toolbox {
namespace {

// The bytes a data block of `size` takes from the heap: never 0, since
// realloc(p, 0) would free the block and malloc(0) may answer null.
size_t BlockBytes(int64_t size) { return static_cast<size_t>(std::max<int64_t>(size, 1)); }

// Grows `block` (null: none yet) to `bytes`, asking the fault hook first.
// Null when refused; the old block is then untouched.
char* GrowBlock(char* block, size_t bytes) {
    if (ovcore::platform::AllocShouldFail(bytes)) return nullptr;
    return static_cast<char*>(std::realloc(block, bytes));
}

// Gives back the tail of a block; a refusal keeps the larger block.
char* ShrinkBlock(char* block, size_t bytes) {
    char* smaller = static_cast<char*>(std::realloc(block, bytes));
    return smaller ? smaller : block;
}

// One handle: the handle is the address of `master`. Records live in one
// reserved address range and are never given back to the system, so whether
// an address is a handle is a range check and a read of our own record.
struct Record {
    char* master;
    int32_t size;
    std::atomic<uint32_t> live;
};
static_assert(sizeof(Record) == 16 && offsetof(Record, master) == 0);

// 16 M records; pages are touched only as records are first handed out.
constexpr size_t kReserveBytes = size_t(1) << 28;
constexpr uint32_t kRecordLimit = uint32_t(kReserveBytes / sizeof(Record));
// Records a thread keeps for itself, and how many move at once between a
// thread and the shared pool.
constexpr uint32_t kCacheSlots = 64;
constexpr uint32_t kBatch = 32;

// A thread's free records: taken and given back with no lock. Trivial, so
// reaching it costs no guard.
struct Cache {
    uint32_t count;
    uint32_t index[kCacheSlots];
};
thread_local Cache tCache;

class HandleTable {
public:
    // Constant: the range is reserved when the first records are handed out.
    constexpr HandleTable() = default;

    char** New(int32_t size, bool clear, bool empty) {
        if (size < 0 || ovcore::platform::AllocShouldFail(BlockBytes(size))) return nullptr;
        char* data = nullptr;
        if (!empty) {
            data =
                static_cast<char*>(clear ? std::calloc(1, BlockBytes(size)) : std::malloc(BlockBytes(size)));
            if (!data) return nullptr;
        }
        Cache& cache = tCache;
        if (cache.count == 0 && !Refill(cache)) {
            std::free(data);
            return nullptr;
        }
        Record& r = Records()[cache.index[--cache.count]];
        r.master = data;
        r.size = empty ? 0 : size;
        r.live.store(1, std::memory_order_release);
        return &r.master;
    }

    bool Contains(const void* h) const { return Find(h) != nullptr; }

    int32_t Size(const void* h) const {
        const Record* r = Find(h);
        return r ? r->size : 0;
    }

    ResultCode SetSize(const void* h, int32_t size, int32_t* oldSize) {
        Record* r = Find(h);
        *oldSize = r ? r->size : 0;
        if (!r || size < 0) return kParamError;
        if (r->master && size <= r->size) {
            r->master = ShrinkBlock(r->master, BlockBytes(size));
        } else {
            char* grown = GrowBlock(r->master, BlockBytes(size));
            if (!grown) return kMemoryFull;
            r->master = grown;
        }
        r->size = size;
        return kNoError;
    }

    ResultCode Realloc(const void* h, int32_t size, int32_t* oldSize) {
        Record* r = Find(h);
        *oldSize = r ? r->size : 0;
        if (!r || size < 0) return kParamError;
        // The fresh block comes first, so a refusal leaves the old one in place.
        char* fresh = GrowBlock(nullptr, BlockBytes(size));
        if (!fresh) return kMemoryFull;
        std::free(r->master);
        r->master = fresh;
        r->size = size;
        return kNoError;
    }

    ResultCode Dispose(const void* h, int32_t* oldSize, bool mark) {
        Record* r = Find(h);
        *oldSize = r ? r->size : 0;
        if (!r) return kParamError;
        if (mark && r->size >= 4) std::memset(r->master, 0xFF, 4);
        r->live.store(0, std::memory_order_release);
        std::free(r->master);
        r->master = nullptr;
        r->size = 0;
        Cache& cache = tCache;
        if (cache.count == kCacheSlots) Spill(cache);
        cache.index[cache.count++] = static_cast<uint32_t>(r - Records());
        return kNoError;
    }

    int32_t Munge(const void* h, int32_t offset, const void* pattern, int32_t patternLength,
                  const void* replacement, int32_t replacementLength) {
        Record* r = Find(h);
        if (!r || offset < 0 || offset > r->size || patternLength < 0 || replacementLength < 0)
            return kParamError;
        int32_t start = offset;
        int32_t length = std::min(patternLength, r->size - offset);
        if (pattern && !Locate(*r, offset, static_cast<const char*>(pattern), patternLength, &start, &length))
            return -1;
        if (!replacement) return start;
        return Replace(r, start, length, static_cast<const char*>(replacement), replacementLength);
    }

    int32_t Count() {
        ovcore::detail::MutexHeld lock(mutex_);
        const uint32_t used = used_.load(std::memory_order_relaxed);
        int32_t live = 0;
        const Record* const records = Records();
        for (uint32_t i = 0; i < used; ++i) live += int32_t(records[i].live.load(std::memory_order_acquire));
        return live;
    }

    // Gives a thread's cached records back to the pool (at thread exit).
    void GiveBack(Cache& cache) {
        ovcore::detail::MutexHeld lock(mutex_);
        free_.insert(free_.end(), cache.index, cache.index + cache.count);
        cache.count = 0;
    }

private:
    // Where the pattern stands in r's block from offset on: its start and
    // length. False when a pattern of one byte or more is not there.
    static bool Locate(const Record& r, int32_t offset, const char* pattern, int32_t patternLength,
                       int32_t* start, int32_t* length) {
        const char* first = r.master ? r.master + offset : nullptr;
        const char* last = r.master ? r.master + r.size : nullptr;
        const char* found = std::search(first, last, pattern, pattern + patternLength);
        if (found == last && patternLength > 0) return false;
        *start = first ? static_cast<int32_t>(found - r.master) : offset;
        *length = patternLength;
        return true;
    }

    // Replaces the length bytes at start by the replacement; answers the
    // offset after it, or kParamError or kMemoryFull with the block as it was.
    static int32_t Replace(Record* r, int32_t start, int32_t length, const char* source,
                           int32_t replacementLength) {
        const int32_t size = r->size;
        const int64_t newSize = int64_t(size) - length + replacementLength;
        if (newSize > INT32_MAX) return kParamError;

        // The replacement may lie inside this very block, which is about to move.
        std::string copy;
        const auto at = [](const void* q) { return reinterpret_cast<uintptr_t>(q); };
        if (r->master && at(source) < at(r->master + size) &&
            at(source + replacementLength) > at(r->master)) {
            try {
                copy.assign(source, size_t(replacementLength));
            } catch (const std::bad_alloc&) {
                return kMemoryFull;
            }
            source = copy.data();
        }

        const size_t tail = size_t(size - start - length);
        if (newSize > size || !r->master) {
            char* grown = GrowBlock(r->master, BlockBytes(newSize));
            if (!grown) return kMemoryFull;
            r->master = grown;
        }
        std::memmove(r->master + start + replacementLength, r->master + start + length, tail);
        std::memcpy(r->master + start, source, size_t(replacementLength));
        if (newSize < size) r->master = ShrinkBlock(r->master, BlockBytes(newSize));
        r->size = static_cast<int32_t>(newSize);
        return start + replacementLength;
    }

    // The record whose master pointer is at h, when h is a live handle; an
    // address outside the records is never read.
    Record* Find(const void* h) const {
        // The count first: records exist (the range is mapped) once it is not 0.
        const size_t used = used_.load(std::memory_order_acquire);
        Record* const records = Records();
        const auto at = reinterpret_cast<uintptr_t>(h);
        const auto base = reinterpret_cast<uintptr_t>(records);
        if (at - base >= used * sizeof(Record) || (at - base) % sizeof(Record) != 0) return nullptr;
        Record* r = records + (at - base) / sizeof(Record);
        return r->live.load(std::memory_order_acquire) ? r : nullptr;
    }

    bool Refill(Cache& cache);

    // The leak checker does not look into mapped memory by itself: the
    // records in use (whose master pointers hold the data blocks) are shown
    // to it a chunk at a time. Under the mutex.
    void ShowToLeakChecker([[maybe_unused]] uint32_t used) {
#if OVCORE_ASAN
        constexpr size_t kChunk = size_t(1) << 16;
        while (shownBytes_ < size_t(used) * sizeof(Record)) {
            __lsan_register_root_region(reinterpret_cast<char*>(Records()) + shownBytes_, kChunk);
            shownBytes_ += kChunk;
        }
#endif
    }
    [[maybe_unused]] size_t shownBytes_ = 0;  // only the ASan build shows records
    void Spill(Cache& cache);

    Record* Records() const { return records_.load(std::memory_order_acquire); }

    std::atomic<Record*> records_{nullptr};  // set once, inside the mutex
    std::atomic<uint32_t> used_{0};          // records ever handed out (a prefix of the range)
    ovcore::detail::Mutex mutex_;            // guards free_ and the growth of used_
    std::vector<uint32_t> free_ OV_GUARDED_BY(mutex_);
};

// Never destroyed: a handle may be disposed from another object's destructor
// at exit. Constant-initialised, so reaching it costs no guard.
union TableHolder {
    HandleTable table;
    constexpr TableHolder() : table() {}
    ~TableHolder() {}
};
constinit TableHolder gTable;
HandleTable& Table() { return gTable.table; }

// Touched only when a thread first takes records from the pool; its
// destructor gives the thread's cached records back.
struct CacheReturn {
    bool armed = false;
    CacheReturn() = default;
    CacheReturn(const CacheReturn&) = delete;
    CacheReturn& operator=(const CacheReturn&) = delete;
    ~CacheReturn() {
        if (armed) Table().GiveBack(tCache);
    }
};
thread_local CacheReturn tCacheReturn;

bool HandleTable::Refill(Cache& cache) {
    tCacheReturn.armed = true;
    ovcore::detail::MutexHeld lock(mutex_);
    if (!Records()) {
        void* base = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return false;
        records_.store(static_cast<Record*>(base), std::memory_order_release);
    }
    try {
        free_.reserve(free_.size() + kCacheSlots);  // so a later GiveBack or Spill never throws
    } catch (const std::bad_alloc&) {
        return false;
    }
    while (cache.count < kBatch && !free_.empty()) {
        cache.index[cache.count++] = free_.back();
        free_.pop_back();
    }
    uint32_t used = used_.load(std::memory_order_relaxed);
    while (cache.count < kBatch && used < kRecordLimit) cache.index[cache.count++] = used++;
    used_.store(used, std::memory_order_release);
    ShowToLeakChecker(used);
    return cache.count > 0;
}

void HandleTable::Spill(Cache& cache) {
    ovcore::detail::MutexHeld lock(mutex_);
    free_.insert(free_.end(), cache.index + cache.count - kBatch, cache.index + cache.count);
    cache.count -= kBatch;
}

}  // namespace

char** NewHandle(int32_t size) { return Table().New(size, false, false); }
char** NewHandleClear(int32_t size) { return Table().New(size, true, false); }
char** NewEmptyHandle() { return Table().New(0, false, true); }

bool IsHandle(const void* h) { return Table().Contains(h); }
int32_t GetHandleSize(char** h) { return Table().Size(h); }

ResultCode SetHandleSize(char** h, int32_t size) {
    int32_t oldSize;
    return Table().SetSize(h, size, &oldSize);
}
ResultCode ReallocHandle(char** h, int32_t size) {
    int32_t oldSize;
    return Table().Realloc(h, size, &oldSize);
}
ResultCode DisposeHandle(char** h) {
    int32_t oldSize;
    return Table().Dispose(h, &oldSize, false);
}

ResultCode SetHandleSize(char** h, int32_t size, int32_t* oldSize) {
    return Table().SetSize(h, size, oldSize);
}
ResultCode ReallocHandle(char** h, int32_t size, int32_t* oldSize) {
    return Table().Realloc(h, size, oldSize);
}
ResultCode DisposeHandleMarked(char** h, int32_t* oldSize) { return Table().Dispose(h, oldSize, true); }

int32_t Munger(char** h, int32_t offset, const void* pattern, int32_t patternLength, const void* replacement,
               int32_t replacementLength) {
    return Table().Munge(h, offset, pattern, patternLength, replacement, replacementLength);
}

int32_t LiveHandleCount() { return Table().Count(); }

}  // namespace ovcore::platform::toolbox
