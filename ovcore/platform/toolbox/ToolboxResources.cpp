#include "ovcore/platform/toolbox/ToolboxResources.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ovcore/ThreadAnnotations.h"

namespace ovcore::platform::toolbox {
namespace {

// A loaded copy of a resource, in the shape of a toolbox handle: the handle
// is the address of `master`, which points at `data`. It lives on the heap so
// the handle stays put while the store's vectors move.
struct LoadedBlock {
    char* master = nullptr;
    std::unique_ptr<char[]> data;
    int32_t size = 0;
};

struct Resource {
    ResType type = 0;
    int16_t id = 0;
    std::string name;
    std::string bytes;                    // as the host added them
    std::unique_ptr<LoadedBlock> loaded;  // while a caller holds a handle

    // Throws std::bad_alloc; the public calls turn that into a result code.
    char** Load() {
        if (!loaded) {
            auto block = std::make_unique<LoadedBlock>();
            block->size = static_cast<int32_t>(bytes.size());
            // An empty resource still gets a block: a null master pointer
            // would read as a purged resource to its caller.
            block->data = std::make_unique<char[]>(std::max<size_t>(bytes.size(), 1));
            std::memcpy(block->data.get(), bytes.data(), bytes.size());
            block->master = block->data.get();
            loaded = std::move(block);
        }
        return &loaded->master;
    }
};

struct Lookup {
    char** handle = nullptr;
    ResultCode result = kResourceNotFound;
};

// The store holds few resources (message templates, one error table) and is
// searched rarely, so plain linear searches serve.
class ResourceStore {
public:
    // A null id asks for the first free one from 128 up, chosen under the lock.
    ResultCode Add(ResType type, std::optional<int16_t> id, std::string_view name, std::string_view bytes) {
        if (name.size() > kMaxResourceName || bytes.size() > size_t{INT32_MAX}) return kParamError;
        try {
            auto r = std::make_unique<Resource>();
            r->type = type;
            r->name = name;
            r->bytes = bytes;
            ovcore::detail::MutexHeld lock(mutex_);
            if (!name.empty() && Uses(type, [&](const Resource& other) { return other.name == name; }))
                return kAddResourceFailed;
            const std::optional<int16_t> chosen = id ? id : FreeId(type);
            if (!chosen || Uses(type, [&](const Resource& other) { return other.id == *chosen; }))
                return kAddResourceFailed;
            r->id = *chosen;
            resources_.push_back(std::move(r));
            return kNoError;
        } catch (const std::bad_alloc&) {
            return kMemoryFull;
        }
    }

    void Clear() {
        ovcore::detail::MutexHeld lock(mutex_);
        resources_.clear();
    }

    Lookup LoadNamed(ResType type, std::string_view name) {
        if (name.empty()) return {};  // unnamed resources have no name to match
        ovcore::detail::MutexHeld lock(mutex_);
        for (const auto& r : resources_) {
            if (r->type == type && r->name == name) return LoadGuarded(*r);
        }
        return {};
    }

    Lookup LoadIndexed(ResType type, int16_t id) {
        ovcore::detail::MutexHeld lock(mutex_);
        for (const auto& r : resources_) {
            if (r->type == type && r->id == id) return LoadGuarded(*r);
        }
        return {};
    }

    bool Release(char** h) {
        ovcore::detail::MutexHeld lock(mutex_);
        Resource* r = FindLoaded(h);
        if (!r) return false;
        r->loaded.reset();
        return true;
    }

    int32_t Size(char** h) {
        ovcore::detail::MutexHeld lock(mutex_);
        const Resource* r = FindLoaded(h);
        return r ? r->loaded->size : 0;
    }

private:
    template <class Match>
    bool Uses(ResType type, Match match) const OV_REQUIRES(mutex_) {
        return std::any_of(resources_.begin(), resources_.end(),
                           [&](const auto& r) { return r->type == type && match(*r); });
    }

    std::optional<int16_t> FreeId(ResType type) const OV_REQUIRES(mutex_) {
        for (int32_t id = 128; id <= INT16_MAX; ++id) {
            if (!Uses(type, [&](const Resource& r) { return r.id == id; })) return static_cast<int16_t>(id);
        }
        return std::nullopt;
    }

    static Lookup LoadGuarded(Resource& r) {
        try {
            return {r.Load(), kNoError};
        } catch (const std::bad_alloc&) {
            return {nullptr, kMemoryFull};
        }
    }

    // Compares addresses only; an unknown handle is never dereferenced.
    Resource* FindLoaded(char** h) const OV_REQUIRES(mutex_) {
        if (!h) return nullptr;
        for (const auto& r : resources_) {
            if (r->loaded && &r->loaded->master == h) return r.get();
        }
        return nullptr;
    }

    ovcore::detail::Mutex mutex_;
    std::vector<std::unique_ptr<Resource>> resources_ OV_GUARDED_BY(mutex_);
};

// Never destroyed: a release may come from another object's destructor at exit.
ResourceStore& Store() {
    static ResourceStore* const store = new ResourceStore;
    return *store;
}

thread_local ResultCode tLastResult = kNoError;

char** AnswerResource(const Lookup& lookup) {
    tLastResult = lookup.result;
    return lookup.handle;
}

}  // namespace

std::string_view PascalView(const unsigned char* pascal) {
    if (!pascal) return {};
    return {reinterpret_cast<const char*>(pascal + 1), pascal[0]};
}

ResultCode AddResource(ResType type, int16_t id, std::string_view name, std::string_view bytes) {
    return Store().Add(type, id, name, bytes);
}

ResultCode AddNamedResource(ResType type, std::string_view name, std::string_view bytes) {
    if (name.empty()) return kAddResourceFailed;
    return Store().Add(type, std::nullopt, name, bytes);
}

void RemoveAllResources() { Store().Clear(); }

char** GetNamedResource(ResType type, const unsigned char* pname) {
    return AnswerResource(Store().LoadNamed(type, PascalView(pname)));
}

char** GetIndexedResource(ResType type, int16_t id) { return AnswerResource(Store().LoadIndexed(type, id)); }

ResultCode ResError() { return tLastResult; }

void ReleaseResource(char** h) { tLastResult = Store().Release(h) ? kNoError : kResourceNotFound; }

int32_t ResourceSize(char** h) { return Store().Size(h); }

}  // namespace ovcore::platform::toolbox
