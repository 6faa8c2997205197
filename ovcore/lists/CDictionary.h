// A dictionary with chained buckets. Each entry is a small handle of its own
// holding a copy of the key's bytes and one value, an object or a handle; the
// dictionary never owns its values unless told to dispose of them. Keys are
// either plain pointer-sized values (no hash function: the value is its own
// hash) or byte strings hashed and compared by the creator's functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/ACollection.h"
#include "ovcore/runtime/XError.h"

OVCORE_API_BEGIN

enum ObjectKind_t : int32_t { kObjectKind = 0, kHandleKind = 1 };

/// One entry, in a handle of its own sized for the fields and the key bytes.
struct cdct {
    Handle next;      // the next entry of the bucket, null at the end
    void* value;      // an AObject* or a handle
    int16_t keySize;  // the number of key bytes stored
    int16_t pad;
    ObjectKind_t kind;
    unsigned char key[sizeof(void*)];  // keySize bytes (at least one word)
};

/// The key's hash; cast to 32 unsigned bits before the bucket remainder.
using DictHashFn = int32_t (*)(const void* key);
/// True when `key` matches the stored key bytes of an entry.
using DictCompareFn = unsigned char (*)(const void* key, const void* storedKey);
/// Called with an entry's stored key bytes and its value.
using DictEachFn = void (*)(const void* keyBytes, void* value);
/// The same with the caller's argument.
using DictEachFn1 = void (*)(const void* keyBytes, void* value, void* arg);

class CDictionary : public ACollection {
public:
    CDictionary() = default;
    CDictionary(const CDictionary&) = delete;
    CDictionary& operator=(const CDictionary&) = delete;

    /// Allocates, constructs and initialises a dictionary; on failure nothing
    /// is left allocated. Raises as IDictionary.
    static CDictionary* New(int16_t keySize, DictHashFn hash, DictCompareFn compare, int32_t nBuckets);

    /// Initialiser: keySize (pointer size when hash is null), the functions and
    /// a zero-filled table of nBuckets heads. Raises "DICT_BAD_BUCKET_COUNT"
    /// ("long nBuckets") for a count below 1 or too large, or memory errors,
    /// each under the level "DICT_CREATE_FAILED".
    virtual void IDictionary(int16_t keySize, DictHashFn hash, DictCompareFn compare, int32_t nBuckets);

    /// Releases the entries and the bucket table (not the values), then the
    /// object. Called while a walk of this dictionary runs (from a walk's
    /// callback, or from a value's Dispose run by DisposeItems), it only
    /// marks the dictionary: the outermost walk makes no further callbacks
    /// and disposes of it as it ends. Raises nothing of its own. From the
    /// dictionary's own hash or compare function it is the failed assertion
    /// "keyCalls == 0" (nothing disposed of).
    void Dispose() override;
    /// A new dictionary with the same keys, values and entry kinds; values are
    /// shared. Raises memory errors under "DICT_COPY_FAILED" (nothing left then).
    AObject* Copy() override;

    /// Disposes of every value by its kind and releases every entry; the
    /// dictionary stays usable and empty. A value's Dispose may remove entries
    /// or dispose of the dictionary (see Dispose). Raises what a value's
    /// Dispose raises.
    virtual void DisposeItems();
    /// DisposeItems, then Dispose (once, also when a value's Dispose disposed
    /// of the dictionary).
    virtual void DisposeAll();

    /// Adds an entry of object kind (keySize 0: the dictionary's) at the front
    /// of its chain and answers its handle. Raises memory errors under
    /// "DICT_ADD_FAILED". Writes keySize bytes read from key into the entry.
    virtual Handle Add(const void* key, int16_t keySize, AObject* value);
    /// As Add, for a handle value.
    virtual Handle AddHandle(const void* key, int16_t keySize, void* handle);
    /// Removes the first entry matching key (the value is left alone); nothing
    /// when none matches. Raises the compare function's errors under
    /// "DICT_REMOVE_FAILED". From a sorted walk's comparison it is the failed
    /// assertion "sortDepth == 0", from the dictionary's own hash or compare
    /// function "keyCalls == 0" (nothing removed).
    virtual void Remove(const void* key);
    /// True when Lookup answers a non-null value. Raises as Lookup.
    virtual unsigned char IncludesKey(const void* key);
    /// Every entry in bucket order, fn(key bytes, value). fn may add and remove
    /// entries (its own too): an entry removed before the walk reaches it is
    /// not called back; one added may or may not be. fn may dispose of the
    /// dictionary (see Dispose). Raises fn's errors under "DICT_DFE_FAILED".
    virtual void DoForEach(DictEachFn fn);
    /// As DoForEach, fn(key bytes, value, arg).
    virtual void DoForEach1(DictEachFn1 fn, void* arg);
    /// The value of the latest entry added under key, or null. Raises the
    /// hash and compare functions' errors under "DICT_LOOKUP_FAILED".
    virtual void* Lookup(const void* key);
    /// Restarts the dictionary's one iteration and answers NextEntry().
    virtual void* FirstEntry();
    /// The next non-null value, null at the end (and after it, until
    /// FirstEntry). The entry of the value answered may be removed. Raises
    /// nothing of its own ("DICT_GET_FAILED" over anything raised beneath).
    virtual void* NextEntry();

    int32_t BucketCount() const { return nBuckets; }
    int16_t KeySize() const { return keySize; }
    /// The bucket a key falls into. Raises the hash function's errors.
    uint32_t BucketOf(const void* key) const;
    /// The stored key bytes and the value of an entry handle.
    static const void* EntryKey(Handle entry) { return Entry(entry)->key; }
    static void* EntryValue(Handle entry) { return Entry(entry)->value; }

protected:
    ~CDictionary() override = default;

    /// Adds an entry of `kind`; keySize 0 or no hash function takes the
    /// dictionary's key size. Raises under "DICT_ADD_FAILED".
    virtual Handle AddItem(ObjectKind_t kind, const void* key, int16_t keySize, void* value);
    /// Releases every entry, disposing of the values by kind first when asked;
    /// an entry of another kind is the fatal error "Unknown object kind" (the
    /// entry is still released). From a sorted walk's comparison it is the
    /// failed assertion "sortDepth == 0" (nothing released). Errors travel on
    /// unchanged.
    virtual void DisposeList(bool disposeValues);

    /// Adds an entry with its size already settled; raises beneath the caller's guard.
    Handle AddEntry(ObjectKind_t kind, const void* key, int16_t size, void* value);
    bool Matches(const void* key, const cdct* entry) const;
    Handle* Buckets() const { return reinterpret_cast<Handle*>(*bucketTable); }
    static cdct* Entry(Handle h) { return reinterpret_cast<cdct*>(*h); }

    // Runs work; an error raised beneath receives the level `code` (no
    // parameters) and travels on.
    template <class Work>
    static auto Guard(const char* code, Work&& work) -> decltype(work()) {
        try {
            return work();
        } catch (...) {
            XError err = OvCurrentExceptionAsXError();
            xreraise(err, code);
            throw;  // an error without a code goes on as it came
        }
    }

    // A running walk. A walk over a snapshot of entry handles (the sorted
    // walks) has its entry released by Remove or DisposeList cleared from the
    // snapshot; a walk along the chains has its next entry moved on past a
    // released one; so no walk reaches a released entry.
    struct EntryWalk {
        Handle* entries = nullptr;
        int32_t count = 0;
        Handle next = nullptr;
        EntryWalk* outer = nullptr;
    };
    // Registers a walk for the life of the object. The outermost walk, as it
    // ends, carries out a Dispose asked for while it ran (the dictionary is
    // gone after it); errors of that Dispose go to the raise log.
    class WalkRegistration {
    public:
// The walk is a local of the caller; the destructor takes its address back
// out of the dictionary before the walk's scope ends, which g++'s optimised
// dangling-pointer check cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        WalkRegistration(CDictionary& dict, EntryWalk& walk) : dict(dict), walk(walk) {
            walk.outer = dict.entryWalks;
            dict.entryWalks = &walk;
        }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        ~WalkRegistration() {
            dict.entryWalks = walk.outer;
            if (!walk.outer && dict.disposeDeferred) dict.DisposeDeferred();
        }
        WalkRegistration(const WalkRegistration&) = delete;
        WalkRegistration& operator=(const WalkRegistration&) = delete;

    private:
        CDictionary& dict;
        EntryWalk& walk;
    };
    // Keeps every running walk off an entry about to be released (its next
    // link still readable).
    void ForgetEntry(Handle entry);
    // The Dispose asked for during a walk, as the outermost walk ends.
    void DisposeDeferred();

    int32_t nBuckets = 0;
    int16_t keySize = 0;
    int32_t iterBucket = 0;
    Handle iterEntry = nullptr;
    DictHashFn hashFn = nullptr;
    DictCompareFn compareFn = nullptr;
    Handle bucketTable = nullptr;
    EntryWalk* entryWalks = nullptr;
    bool disposeDeferred = false;  // Dispose was asked for while a walk ran
    int32_t sortDepth = 0;         // sorted walks sorting: no entry may go
    // The host's hash and compare functions running: they are handed keys in
    // the entries, so removing entries and Dispose are refused meanwhile
    // ("keyCalls == 0").
    mutable int32_t keyCalls = 0;

private:
    template <class Fn>
    void Walk(Fn&& fn);
};

OVCORE_API_END
