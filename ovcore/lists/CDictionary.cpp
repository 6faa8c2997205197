#include "ovcore/lists/CDictionary.h"

#include <algorithm>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"

namespace {

uintptr_t FirstWord(const cdct* entry) {
    uintptr_t word = 0;
    std::memcpy(&word, entry->key, sizeof word);
    return word;
}

}  // namespace

CDictionary* CDictionary::New(int16_t keySize, DictHashFn hash, DictCompareFn compare, int32_t nBuckets) {
    return ovcore::NewObject(new CDictionary,
                             [&](CDictionary& dict) { dict.IDictionary(keySize, hash, compare, nBuckets); });
}

void CDictionary::IDictionary(int16_t size, DictHashFn hash, DictCompareFn compare, int32_t buckets) {
    Guard("DICT_CREATE_FAILED", [&] {
        ICollection();
        hashFn = hash;
        compareFn = compare;
        // A key without a hash function is a value of pointer size.
        keySize = hash ? size : int16_t(sizeof(void*));
        iterBucket = 0;
        iterEntry = nullptr;
        nBuckets = buckets;
        const int64_t bytes = int64_t(buckets) * int64_t(sizeof(Handle));
        if (buckets < 1 || bytes > INT32_MAX) {
            nBuckets = 0;
            +XError("DICT_BAD_BUCKET_COUNT", "long nBuckets", buckets, 0);
        }
        bucketTable = OvNewHandleClearOrun(int32_t(bytes));
    });
}

uint32_t CDictionary::BucketOf(const void* key) const {
    uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(key));
    if (hashFn) {
        ++keyCalls;
        const ovcore::ScopeExit done([this] { --keyCalls; });
        h = uint32_t(ovcore::CallHost(hashFn, key));
    }
    return h % uint32_t(nBuckets);
}

bool CDictionary::Matches(const void* key, const cdct* entry) const {
    if (!compareFn) return reinterpret_cast<uintptr_t>(key) == FirstWord(entry);
    ++keyCalls;
    const ovcore::ScopeExit done([this] { --keyCalls; });
    return ovcore::CallHost(compareFn, key, entry->key) != 0;
}

Handle CDictionary::AddEntry(ObjectKind_t kind, const void* key, int16_t size, void* value) {
    // The key area is at least one word, so the word compare never reads past it.
    const int64_t keyArea = std::max<int64_t>(size, int64_t(sizeof(void*)));
    const int64_t bytes = int64_t(offsetof(cdct, key)) + keyArea;
    ovcore::HandleOwner owned(OvNewHandleOrun(int32_t(bytes)));
    Handle entry = owned.Get();
    const uint32_t bucket = BucketOf(key);
    cdct* e = Entry(entry);
    std::memset(e, 0, size_t(bytes));
    if (hashFn) {
        if (size > 0) std::memcpy(e->key, key, size_t(size));
    } else {
        const uintptr_t word = reinterpret_cast<uintptr_t>(key);
        std::memcpy(e->key, &word, sizeof word);
    }
    e->value = value;
    e->keySize = size;
    e->kind = kind;
    Handle* heads = Buckets();
    e->next = heads[bucket];
    heads[bucket] = entry;
    ++numItems;
    return owned.Release();
}

Handle CDictionary::AddItem(ObjectKind_t kind, const void* key, int16_t size, void* value) {
    return Guard("DICT_ADD_FAILED",
                 [&] { return AddEntry(kind, key, (size == 0 || !hashFn) ? keySize : size, value); });
}

Handle CDictionary::Add(const void* key, int16_t size, AObject* value) {
    return AddItem(kObjectKind, key, size, value);
}

Handle CDictionary::AddHandle(const void* key, int16_t size, void* handle) {
    return AddItem(kHandleKind, key, size, handle);
}

void* CDictionary::Lookup(const void* key) {
    return Guard("DICT_LOOKUP_FAILED", [&]() -> void* {
        for (Handle h = Buckets()[BucketOf(key)]; h; h = Entry(h)->next)
            if (Matches(key, Entry(h))) return Entry(h)->value;
        return nullptr;
    });
}

unsigned char CDictionary::IncludesKey(const void* key) { return Lookup(key) != nullptr; }

void CDictionary::Remove(const void* key) {
    if (!OV_CHECK(sortDepth == 0)) return;
    if (!OV_CHECK(keyCalls == 0)) return;
    Guard("DICT_REMOVE_FAILED", [&] {
        Handle* link = &Buckets()[BucketOf(key)];
        for (Handle h = *link; h; link = &Entry(h)->next, h = *link) {
            if (!Matches(key, Entry(h))) continue;
            *link = Entry(h)->next;
            // Keep an unfinished iteration off the released entry.
            if (iterEntry == h) iterEntry = Entry(h)->next;
            ForgetEntry(h);
            OvDisposeHandle(h);
            --numItems;
            return;
        }
    });
}

void CDictionary::ForgetEntry(Handle entry) {
    for (EntryWalk* w = entryWalks; w; w = w->outer) {
        for (int32_t i = 0; i < w->count; ++i)
            if (w->entries[i] == entry) w->entries[i] = nullptr;
        if (w->next == entry) w->next = Entry(entry)->next;
    }
}

void CDictionary::DisposeDeferred() {
    disposeDeferred = false;
    ovcore::detail::RunSuppressed([this] { Dispose(); });
}

template <class Fn>
void CDictionary::Walk(Fn&& fn) {
    // The next entry is kept where Remove and DisposeList can move it on, so
    // fn may release any entry, its own too.
    EntryWalk walk;
    const WalkRegistration registration(*this, walk);
    for (int32_t b = 0; b < nBuckets && !disposeDeferred; ++b) {
        walk.next = Buckets()[b];
        while (Handle h = walk.next) {
            cdct* e = Entry(h);
            walk.next = e->next;
            fn(static_cast<const void*>(e->key), e->value);
            if (disposeDeferred) break;  // fn disposed of the dictionary
        }
    }
}

void CDictionary::DoForEach(DictEachFn fn) {
    Guard("DICT_DFE_FAILED", [&] { Walk([fn](const void* k, void* v) { ovcore::CallHost(fn, k, v); }); });
}

void CDictionary::DoForEach1(DictEachFn1 fn, void* arg) {
    Guard("DICT_DFE_FAILED",
          [&] { Walk([fn, arg](const void* k, void* v) { ovcore::CallHost(fn, k, v, arg); }); });
}

void* CDictionary::FirstEntry() {
    iterBucket = 0;
    iterEntry = nullptr;
    return NextEntry();
}

void* CDictionary::NextEntry() {
    return Guard("DICT_GET_FAILED", [&]() -> void* {
        while (iterBucket < nBuckets || iterEntry) {
            if (!iterEntry) {
                iterEntry = Buckets()[iterBucket++];
                continue;
            }
            cdct* e = Entry(iterEntry);
            iterEntry = e->next;
            if (e->value) return e->value;
        }
        return nullptr;
    });
}

AObject* CDictionary::Copy() {
    // The object's own copy fails under the operation's level too.
    auto* copy = Guard("DICT_COPY_FAILED", [&] { return static_cast<CDictionary*>(AObject::Copy()); });
    // The byte copy shares the source's table: detach it before anything can fail.
    copy->bucketTable = nullptr;
    copy->numItems = 0;
    copy->iterBucket = 0;
    copy->iterEntry = nullptr;
    copy->entryWalks = nullptr;
    copy->disposeDeferred = false;
    copy->sortDepth = 0;
    Guard("DICT_COPY_FAILED", [&] {
        ovcore::ObjectOwner<CDictionary> owned(copy);
        copy->bucketTable = OvNewHandleClearOrun(int32_t(int64_t(nBuckets) * int64_t(sizeof(Handle))));
        Handle* heads = Buckets();
        Handle* copyHeads = copy->Buckets();
        for (int32_t b = 0; b < nBuckets; ++b) {
            Handle* tail = &copyHeads[b];
            for (Handle h = heads[b]; h; h = Entry(h)->next) {
                const cdct* e = Entry(h);
                // Without a hash function the stored word is the key itself.
                const void* key =
                    hashFn ? static_cast<const void*>(e->key) : reinterpret_cast<const void*>(FirstWord(e));
                // The entry keeps its kind, so DisposeItems treats it as the source does.
                Handle n = copy->AddEntry(e->kind, key, e->keySize, e->value);
                // AddEntry puts it at the front; move it to the tail so the
                // copy's chains keep the source's order (the later of two
                // equal keys is still found first).
                copyHeads[b] = Entry(n)->next;
                Entry(n)->next = nullptr;
                *tail = n;
                tail = &Entry(n)->next;
            }
        }
        (void)owned.Release();
    });
    return copy;
}

namespace {
// Disposes of a value taken out of its entry, as its kind says.
void DisposeEntryValue(void* value, ObjectKind_t kind) {
    if (kind == kObjectKind) {
        if (value) static_cast<AObject*>(value)->Dispose();
    } else if (kind == kHandleKind) {
        if (value) OvDisposeHandle(static_cast<Handle>(value));
    } else {
        OV_FATAL("Unknown object kind");
    }
}
}  // namespace

void CDictionary::DisposeList(bool disposeValues) {
    if (!OV_CHECK(sortDepth == 0)) return;
    if (!OV_CHECK(keyCalls == 0)) return;
    iterBucket = 0;
    iterEntry = nullptr;
    if (!bucketTable) return;
    // A value's Dispose may call back in: it may remove entries, or dispose
    // of the dictionary, which then waits for the end of this walk.
    EntryWalk walk;
    const WalkRegistration registration(*this, walk);
    for (int32_t b = 0; b < nBuckets; ++b) {
        Handle* heads = Buckets();
        while (Handle h = heads[b]) {
            // Unlink first, so that a value raising leaves a sound dictionary.
            cdct* e = Entry(h);
            heads[b] = e->next;
            --numItems;
            void* value = e->value;
            const ObjectKind_t kind = e->kind;
            ForgetEntry(h);
            OvDisposeHandle(h);
            if (disposeValues) DisposeEntryValue(value, kind);
        }
    }
    numItems = 0;
}

void CDictionary::DisposeItems() { DisposeList(true); }

void CDictionary::DisposeAll() {
    // A value's Dispose that disposes of the dictionary waits for this walk;
    // so does this Dispose, when DisposeAll runs inside a walk.
    EntryWalk walk;
    const WalkRegistration registration(*this, walk);
    DisposeItems();
    disposeDeferred = true;
}

void CDictionary::Dispose() {
    if (!OV_CHECK(keyCalls == 0)) return;
    if (entryWalks) {
        disposeDeferred = true;
        return;
    }
    DisposeList(false);
    if (bucketTable) OvDisposeHandle(bucketTable);
    bucketTable = nullptr;
    AObject::Dispose();
}
