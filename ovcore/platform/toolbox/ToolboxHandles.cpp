#include "ovcore/platform/toolbox/ToolboxHandles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "ovcore/platform/AllocFault.h"

namespace ovcore::platform::toolbox {
namespace {

// The bytes a data block of `size` takes from the heap: never 0, since
// realloc(p, 0) would free the block and malloc(0) may answer null.
size_t BlockBytes(int64_t size) { return static_cast<size_t>(std::max<int64_t>(size, 1)); }

// One handle: the handle is the address of `master`. The record lives on the
// heap, so the handle stays put while the table rehashes.
struct Record {
    char* master = nullptr;
    int32_t size = 0;

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { std::free(master); }
};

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

class HandleTable {
public:
    char** New(int32_t size, bool clear, bool empty) {
        if (size < 0 || ovcore::platform::AllocShouldFail(BlockBytes(size))) return nullptr;
        try {
            auto record = std::make_unique<Record>();
            if (!empty) {
                void* data = clear ? std::calloc(1, BlockBytes(size)) : std::malloc(BlockBytes(size));
                if (!data) return nullptr;
                record->master = static_cast<char*>(data);
                record->size = size;
            }
            char** h = &record->master;
            std::lock_guard lock(mutex_);
            records_.emplace(h, std::move(record));
            return h;
        } catch (const std::bad_alloc&) {
            return nullptr;  // the record (and its block) went with the unique_ptr
        }
    }

    bool Contains(const void* h) {
        std::lock_guard lock(mutex_);
        return Find(h) != nullptr;
    }

    int32_t Size(const void* h) {
        std::lock_guard lock(mutex_);
        const Record* r = Find(h);
        return r ? r->size : 0;
    }

    ResultCode SetSize(const void* h, int32_t size) {
        std::lock_guard lock(mutex_);
        Record* r = Find(h);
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

    ResultCode Realloc(const void* h, int32_t size) {
        std::lock_guard lock(mutex_);
        Record* r = Find(h);
        if (!r || size < 0) return kParamError;
        // The fresh block comes first, so a refusal leaves the old one in place.
        char* fresh = GrowBlock(nullptr, BlockBytes(size));
        if (!fresh) return kMemoryFull;
        std::free(r->master);
        r->master = fresh;
        r->size = size;
        return kNoError;
    }

    ResultCode Dispose(const void* h) {
        std::unique_ptr<Record> gone;  // freed after the lock is given back
        std::lock_guard lock(mutex_);
        const auto it = records_.find(h);
        if (!h || it == records_.end()) return kParamError;
        gone = std::move(it->second);
        records_.erase(it);
        return kNoError;
    }

    int32_t Munge(const void* h, int32_t offset, const void* pattern, int32_t patternLength,
                  const void* replacement, int32_t replacementLength) {
        std::lock_guard lock(mutex_);
        Record* r = Find(h);
        if (!r || offset < 0 || offset > r->size || patternLength < 0 || replacementLength < 0)
            return kParamError;
        const int32_t size = r->size;

        int32_t start = offset;
        int32_t length = std::min(patternLength, size - offset);
        if (pattern) {
            const char* first = r->master ? r->master + offset : nullptr;
            const char* last = r->master ? r->master + size : nullptr;
            const char* p = static_cast<const char*>(pattern);
            const char* found = std::search(first, last, p, p + patternLength);
            if (found == last && patternLength > 0) return -1;
            start = first ? static_cast<int32_t>(found - r->master) : offset;
            length = patternLength;
        }
        if (!replacement) return start;

        const int64_t newSize = int64_t(size) - length + replacementLength;
        if (newSize > INT32_MAX) return kParamError;

        // The replacement may lie inside this very block, which is about to move.
        const char* source = static_cast<const char*>(replacement);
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

    int32_t Count() {
        std::lock_guard lock(mutex_);
        return static_cast<int32_t>(records_.size());
    }

private:
    // Looks the address up as a key; an unknown handle is never read.
    Record* Find(const void* h) const {
        if (!h) return nullptr;
        const auto it = records_.find(h);
        return it == records_.end() ? nullptr : it->second.get();
    }

    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<Record>> records_;
};

// Never destroyed: a handle may be disposed from another object's destructor at exit.
HandleTable& Table() {
    static HandleTable* const table = new HandleTable;
    return *table;
}

}  // namespace

char** NewHandle(int32_t size) { return Table().New(size, false, false); }
char** NewHandleClear(int32_t size) { return Table().New(size, true, false); }
char** NewEmptyHandle() { return Table().New(0, false, true); }

bool IsHandle(const void* h) { return Table().Contains(h); }
int32_t GetHandleSize(char** h) { return Table().Size(h); }

ResultCode SetHandleSize(char** h, int32_t size) { return Table().SetSize(h, size); }
ResultCode ReallocHandle(char** h, int32_t size) { return Table().Realloc(h, size); }
ResultCode DisposeHandle(char** h) { return Table().Dispose(h); }

int32_t Munger(char** h, int32_t offset, const void* pattern, int32_t patternLength, const void* replacement,
               int32_t replacementLength) {
    return Table().Munge(h, offset, pattern, patternLength, replacement, replacementLength);
}

int32_t LiveHandleCount() { return Table().Count(); }

}  // namespace ovcore::platform::toolbox
