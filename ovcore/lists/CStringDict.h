// The dictionary keyed by C strings: keys stored with their terminating
// zero, a case-blind hash of the first 80 characters, exact or case-blind
// comparison, and iteration in sorted order.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/CDictionary.h"

OVCORE_API_BEGIN

/// Called with an entry's key string and its value.
using StrDictEachFn = void (*)(const char* key, void* value);
/// Orders two entries: a and b point at entry handles (see CStringDict::KeyOf).
using StrDictSortFn = int (*)(const void* a, const void* b);

class CStringDict : public CDictionary {
public:
    static constexpr int32_t kBuckets = 1023;
    /// Key sizes are 16-bit: a longer string is refused.
    static constexpr int32_t kMaxKeyLength = INT16_MAX - 1;

    CStringDict() = default;
    CStringDict(const CStringDict&) = delete;
    CStringDict& operator=(const CStringDict&) = delete;

    /// Allocates, constructs and initialises a string dictionary; nothing is
    /// left allocated on failure. Raises as IStringDict.
    static CStringDict* New(bool caseSensitive, DictCompareFn compare = nullptr);

    /// Initialiser: compare, or exact (caseSensitive) or case-blind comparison
    /// when it is null; 1023 buckets. Raises as IDictionary.
    virtual void IStringDict(bool caseSensitive, DictCompareFn compare);
    /// Add(s, strlen(s) + 1, value). Raises "DICT_KEY_TOO_LONG" ("long keyLength")
    /// for a string of 32767 characters or more, and memory errors, each under
    /// "DICT_ADD_FAILED". Writes the string and its zero into the entry.
    virtual Handle AddString(const char* s, AObject* value);
    /// The same as AddString.
    virtual Handle AddAbrevStr(const char* s, AObject* value);
    /// Lookup of the string held in the string handle h; errors travel on unchanged.
    virtual void* LookupHdl(char** h);
    /// Every entry in ascending case-blind order of the keys (equal keys keep
    /// the dictionary's order), fn(key, value). Raises fn's errors and memory
    /// errors under "DICT_DFE_FAILED".
    virtual void DoForEachSorted(StrDictEachFn fn);
    /// As DoForEachSorted in the order of cmp (a stable sort). An entry that
    /// a callback removes (or releases with DisposeItems) before the walk
    /// reaches it is not called back.
    virtual void DoForEachSortedCustom(StrDictEachFn fn, StrDictSortFn cmp);

    /// The key string of an entry, given a pointer to its handle (what a
    /// StrDictSortFn receives).
    static const char* KeyOf(const void* entryHandlePtr);
    /// The value of the entry, given a pointer to its handle.
    static void* ValueOf(const void* entryHandlePtr);

    /// The string hash: the exclusive or of the little-endian 32-bit words of
    /// the first 80 characters in upper case, padded with zeros; 0 for null.
    static int32_t StringHash(const void* key);
    /// True when both strings are equal byte for byte (a null key matches nothing).
    static unsigned char ExactCompare(const void* key, const void* storedKey);
    /// True when CIstrcmp answers 0.
    static unsigned char CaseBlindCompare(const void* key, const void* storedKey);

protected:
    ~CStringDict() override = default;
    /// A size of 0 is taken from the string (strlen + 1), not the dictionary.
    /// A size that leaves no zero inside the string's first size bytes
    /// stores its first size-1 characters and a zero (keySize stays size).
    /// A null key is the failed assertion "key != nullptr" (nothing added,
    /// null answered).
    Handle AddItem(ObjectKind_t kind, const void* key, int16_t keySize, void* value) override;
};

OVCORE_API_END
