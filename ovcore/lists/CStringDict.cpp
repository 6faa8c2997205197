#include "ovcore/lists/CStringDict.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/lists/internal/BoundedMergeSort.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/utils/CUtils.h"

namespace {

constexpr size_t kHashedChars = 80;

// The sort buffer comes from the memory layer and goes back on every path.
struct PtrDeleter {
    void operator()(void* p) const { OvDisposePtr(p); }
};

}  // namespace

CStringDict* CStringDict::New(bool caseSensitive, DictCompareFn compare) {
    return ovcore::NewObject(new CStringDict,
                             [&](CStringDict& dict) { dict.IStringDict(caseSensitive, compare); });
}

void CStringDict::IStringDict(bool caseSensitive, DictCompareFn compare) {
    if (!compare) compare = caseSensitive ? ExactCompare : CaseBlindCompare;
    IDictionary(0, StringHash, compare, kBuckets);
}

int32_t CStringDict::StringHash(const void* key) {
    if (!key) return 0;
    const auto* s = static_cast<const unsigned char*>(key);
    // Up to 80 characters in upper case, zero-padded to whole words.
    unsigned char buf[kHashedChars] = {};
    size_t n = 0;
    while (n < kHashedChars && s[n]) {
        buf[n] = static_cast<unsigned char>(ovcore::detail::AsciiUpper(static_cast<char>(s[n])));
        ++n;
    }
    uint32_t h = 0;
    for (size_t i = 0; i < (n + 3) / 4 * 4; i += 4)
        h ^= uint32_t(buf[i]) | uint32_t(buf[i + 1]) << 8 | uint32_t(buf[i + 2]) << 16 |
             uint32_t(buf[i + 3]) << 24;
    return int32_t(h);
}

unsigned char CStringDict::ExactCompare(const void* key, const void* storedKey) {
    return key && std::strcmp(static_cast<const char*>(key), static_cast<const char*>(storedKey)) == 0;
}

unsigned char CStringDict::CaseBlindCompare(const void* key, const void* storedKey) {
    return CIstrcmp(static_cast<const char*>(key), static_cast<const char*>(storedKey)) == 0;
}

Handle CStringDict::AddItem(ObjectKind_t kind, const void* key, int16_t size, void* value) {
    return Guard("DICT_ADD_FAILED", [&]() -> Handle {
        if (!OV_CHECK(key != nullptr)) return nullptr;
        if (size > 0 && ::strnlen(static_cast<const char*>(key), size_t(size)) == size_t(size)) {
            // The text runs past the size given: the key is its first size-1
            // characters and a zero, hashed as stored so that it is found.
            const std::string cut(static_cast<const char*>(key), size_t(size) - 1);
            return AddEntry(kind, cut.c_str(), size, value);
        }
        if (size == 0) {
            const size_t length = std::strlen(static_cast<const char*>(key));
            if (length > size_t(kMaxKeyLength))
                +XError("DICT_KEY_TOO_LONG", "long keyLength", int32_t(std::min<size_t>(length, INT32_MAX)),
                        0);
            size = int16_t(length + 1);
        }
        return AddEntry(kind, key, size, value);
    });
}

Handle CStringDict::AddString(const char* s, AObject* value) { return AddItem(kObjectKind, s, 0, value); }

// The original measured the run of leading capitals and then made no use of it.
Handle CStringDict::AddAbrevStr(const char* s, AObject* value) { return AddString(s, value); }

void* CStringDict::LookupHdl(char** h) { return Lookup(*h); }

const char* CStringDict::KeyOf(const void* entryHandlePtr) {
    return reinterpret_cast<const char*>(EntryKey(*static_cast<const Handle*>(entryHandlePtr)));
}

void* CStringDict::ValueOf(const void* entryHandlePtr) {
    return EntryValue(*static_cast<const Handle*>(entryHandlePtr));
}

void CStringDict::DoForEachSorted(StrDictEachFn fn) {
    DoForEachSortedCustom(fn, [](const void* a, const void* b) { return CIstrcmp(KeyOf(a), KeyOf(b)); });
}

void CStringDict::DoForEachSortedCustom(StrDictEachFn fn, StrDictSortFn cmp) {
    Guard("DICT_DFE_FAILED", [&] {
        const int64_t bytes = std::max<int64_t>(int64_t(numItems) * int64_t(sizeof(Handle)), 1);
        if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        std::unique_ptr<void, PtrDeleter> block(OvNewPtr(int32_t(bytes)));
        Handle* entries = static_cast<Handle*>(block.get());
        int32_t n = 0;
        Handle* heads = Buckets();
        for (int32_t b = 0; b < nBuckets; ++b)
            for (Handle h = heads[b]; h; h = Entry(h)->next) entries[n++] = h;
        // A callback may remove entries still ahead of the walk: they are
        // cleared from the snapshot as they go and skipped here.
        EntryWalk walk;
        walk.entries = entries;
        walk.count = n;
        const WalkRegistration registration(*this, walk);
        {
            // The sort holds entries outside the snapshot: a comparison may
            // not remove any (the assertion in Remove and DisposeList).
            ++sortDepth;
            const ovcore::ScopeExit sorted([this] { --sortDepth; });
            // Stable, so entries that compare equal keep the dictionary's order.
            // Bounded: a comparison that is no ordering must not send the
            // sort outside the snapshot.
            ovcore::detail::BoundedMergeSort(
                std::span<Handle>(entries, static_cast<size_t>(n)),
                [cmp](const Handle& a, const Handle& b) { return ovcore::CallHost(cmp, &a, &b) < 0; });
        }
        for (int32_t i = 0; i < n && !disposeDeferred; ++i) {
            if (!entries[i]) continue;
            ovcore::CallHost(fn, reinterpret_cast<const char*>(Entry(entries[i])->key),
                             Entry(entries[i])->value);
        }
    });
}
