#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/CDictionary.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// An object that counts its destructions, to see which values a dictionary disposes of.
class Counted : public AObject {
public:
    static int destroyed;
    ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

void* Key(uintptr_t k) { return reinterpret_cast<void*>(k); }

// The class registry's kind of key: 4 bytes reached through a pointer.
int32_t HashLong(const void* key) {
    int32_t v;
    std::memcpy(&v, key, 4);
    return v;
}
unsigned char EqualLong(const void* key, const void* stored) { return std::memcmp(key, stored, 4) == 0; }

int32_t RaisingHash(const void*) {
    +XError("TEST_HASH", 0);
    return 0;
}

// The error's codes from the top level down.
std::vector<std::string> Levels(const std::function<void()>& work) {
    std::vector<std::string> codes;
    const XError e = ovtest::Caught(work);  // no levels when nothing was raised
    for (int32_t level = e.GetTopLevel(); level >= 1; --level)
        if (const char* c = e.GetLevelCode(level)) codes.push_back(c);
    return codes;
}

class CDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        Counted::destroyed = 0;
    }
};

TEST_F(CDictionaryTest, KeysWithoutHashAreTheirOwnPointerSizedValue) {
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 1023);
    EXPECT_EQ(d->KeySize(), int16_t(sizeof(void*)));
    AObject* seven = new Counted;
    AObject* high = new Counted;
    d->Add(Key(7), 0, seven);
    EXPECT_EQ(d->BucketOf(Key(7)), 7u);
    EXPECT_EQ(d->Lookup(Key(7)), seven);
    EXPECT_EQ(d->Lookup(Key(8)), nullptr);
    if constexpr (sizeof(void*) == 8) {
        // Same bucket (the hash is cut to 32 bits), yet another key: the whole word counts.
        const uintptr_t wide = (uintptr_t(1) << 40) | 7;
        EXPECT_EQ(d->BucketOf(Key(wide)), 7u);
        EXPECT_EQ(d->Lookup(Key(wide)), nullptr);
        d->Add(Key(wide), 0, high);
        EXPECT_EQ(d->Lookup(Key(wide)), high);
        EXPECT_EQ(d->Lookup(Key(7)), seven);
    } else {
        d->Add(Key(9), 0, high);
    }
    // A negative hash is taken as unsigned before the remainder.
    EXPECT_EQ(d->BucketOf(Key(uintptr_t(uint32_t(-1)))), 0xFFFFFFFFu % 1023u);
    EXPECT_EQ(d->numItems, 2);
    d->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(CDictionaryTest, HashedKeysAreCopiedAndCompared) {
    CDictionary* d = CDictionary::New(4, HashLong, EqualLong, 1023);
    int32_t id = 0x41424344;
    Counted* v = new Counted;
    Handle entry = d->Add(&id, 0, v);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(CDictionary::EntryValue(entry), v);
    id = 5;  // the dictionary holds its own copy of the key bytes
    int32_t probe = 0x41424344;
    EXPECT_EQ(d->Lookup(&probe), v);
    EXPECT_TRUE(d->IncludesKey(&probe));
    EXPECT_FALSE(d->IncludesKey(&id));
    d->Remove(&id);  // a missing key is no error
    EXPECT_EQ(d->numItems, 1);
    d->Remove(&probe);
    EXPECT_EQ(d->numItems, 0);
    EXPECT_EQ(d->Lookup(&probe), nullptr);
    d->Dispose();
    EXPECT_EQ(Counted::destroyed, 0);  // Dispose leaves the values alone
    delete v;
}

TEST_F(CDictionaryTest, KeyAddedTwiceKeepsBothAndLaterWins) {
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 13);
    Counted* first = new Counted;
    Counted* second = new Counted;
    d->Add(Key(3), 0, first);
    d->Add(Key(3), 0, second);
    EXPECT_EQ(d->numItems, 2);
    EXPECT_EQ(d->Lookup(Key(3)), second);
    d->Remove(Key(3));
    EXPECT_EQ(d->numItems, 1);
    EXPECT_EQ(d->Lookup(Key(3)), first);
    d->Add(Key(3), 0, second);
    d->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(CDictionaryTest, IterationSkipsNullValuesAndStaysAtTheEnd) {
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 7);
    std::vector<Counted*> values;
    for (uintptr_t k = 1; k <= 20; ++k) {
        values.push_back(new Counted);
        d->Add(Key(k), 0, values.back());
    }
    d->Add(Key(99), 0, nullptr);
    EXPECT_FALSE(d->IncludesKey(Key(99)));
    size_t seen = 0;
    for (void* v = d->FirstEntry(); v; v = d->NextEntry()) {
        ++seen;
        // The entry of the value answered may be removed during the walk.
        for (uintptr_t k = 1; k <= 20; ++k)
            if (values[k - 1] == v) d->Remove(Key(k));
    }
    EXPECT_EQ(seen, 20u);
    EXPECT_EQ(d->numItems, 1);
    EXPECT_EQ(d->NextEntry(), nullptr);
    EXPECT_EQ(d->NextEntry(), nullptr);
    EXPECT_EQ(d->FirstEntry(), nullptr);
    for (Counted* c : values) delete c;
    d->Dispose();
}

TEST_F(CDictionaryTest, RemovingThePendingEntryLeavesTheIterationSound) {
    // Keys 1 and 8 share bucket 1 of 7: after the first value, the other is pending.
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 7);
    Counted* a = new Counted;
    Counted* b = new Counted;
    Counted* c = new Counted;
    d->Add(Key(1), 0, a);
    d->Add(Key(8), 0, b);
    d->Add(Key(2), 0, c);
    EXPECT_EQ(d->FirstEntry(), b);  // later entries sit at the front of their chain
    d->Remove(Key(1));              // the pending entry
    EXPECT_EQ(d->NextEntry(), c);
    EXPECT_EQ(d->NextEntry(), nullptr);
    delete a;
    d->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 3);
}

TEST_F(CDictionaryTest, DoForEachVisitsInBucketOrderWithTheRightArgument) {
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 5);
    Counted* v = new Counted;
    for (uintptr_t k : {4, 1, 6, 3}) d->Add(Key(k), 0, v);
    static std::vector<uintptr_t> keys;
    static std::vector<void*> args;
    keys.clear();
    args.clear();
    d->DoForEach([](const void* key, void* value) {
        uintptr_t k;
        std::memcpy(&k, key, sizeof k);
        keys.push_back(k);
        EXPECT_NE(value, nullptr);
    });
    EXPECT_EQ(keys, (std::vector<uintptr_t>{6, 1, 3, 4}));  // bucket 1 holds 6 then 1
    int token = 0;
    d->DoForEach1([](const void*, void*, void* arg) { args.push_back(arg); }, &token);
    d->DoForEach1([](const void*, void*, void* arg) { args.push_back(arg); }, nullptr);
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], &token);
    EXPECT_EQ(args[7], nullptr);
    d->Dispose();
    delete v;
}

TEST_F(CDictionaryTest, DisposeItemsDisposesEachValueByItsKind) {
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 31);
    d->Add(Key(1), 0, new Counted);
    d->AddHandle(Key(2), 0, OvNewHandle(16));
    d->Add(Key(3), 0, nullptr);
    d->DisposeItems();
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_EQ(d->numItems, 0);
    EXPECT_EQ(d->FirstEntry(), nullptr);
    // Still usable.
    Counted* again = new Counted;
    d->Add(Key(1), 0, again);
    EXPECT_EQ(d->Lookup(Key(1)), again);
    d->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(CDictionaryTest, UnknownKindIsFatalAndTheEntryStillGoes) {
    ovtest::RecordingFatal fatal;
    CDictionary* d = CDictionary::New(0, nullptr, nullptr, 31);
    Counted* v = new Counted;
    Handle entry = d->Add(Key(1), 0, v);
    reinterpret_cast<cdct*>(*entry)->kind = static_cast<ObjectKind_t>(7);
    d->DisposeItems();
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Unknown object kind");
    EXPECT_EQ(d->numItems, 0);
    EXPECT_EQ(Counted::destroyed, 0);
    d->Dispose();
    delete v;
}

TEST_F(CDictionaryTest, CopySharesValuesAndKeepsKindsAndOrder) {
    CDictionary* d = CDictionary::New(4, HashLong, EqualLong, 17);
    Counted* older = new Counted;
    Counted* newer = new Counted;
    Handle h = OvNewHandle(8);
    int32_t k1 = 1, k2 = 2, k18 = 18;  // 1 and 18 share a bucket of 17
    d->Add(&k1, 0, older);
    d->Add(&k1, 0, newer);
    d->AddHandle(&k2, 0, h);
    d->Add(&k18, 0, older);
    auto* copy = static_cast<CDictionary*>(d->Copy());
    EXPECT_EQ(copy->numItems, 4);
    EXPECT_EQ(copy->Lookup(&k1), newer);  // the later of two equal keys, as in the source
    EXPECT_EQ(copy->Lookup(&k2), h);
    EXPECT_EQ(copy->Lookup(&k18), older);
    std::vector<void*> fromSource, fromCopy;
    for (void* v = d->FirstEntry(); v; v = d->NextEntry()) fromSource.push_back(v);
    for (void* v = copy->FirstEntry(); v; v = copy->NextEntry()) fromCopy.push_back(v);
    EXPECT_EQ(fromSource, fromCopy);
    // The copy's entries are its own: removing there leaves the source alone.
    copy->Remove(&k18);
    copy->Remove(&k1);
    copy->Remove(&k1);
    EXPECT_EQ(d->Lookup(&k18), older);
    EXPECT_EQ(copy->numItems, 1);
    // The handle entry is still a handle entry in the copy: disposed of as one.
    copy->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 0);
    // The source still holds the disposed handle and older twice: take those out first.
    d->Remove(&k2);
    d->Remove(&k18);
    d->DisposeItems();
    EXPECT_EQ(Counted::destroyed, 2);
    d->Dispose();
}

TEST_F(CDictionaryTest, ErrorsBeneathReceiveTheOperationsLevel) {
    CDictionary* d = CDictionary::New(4, RaisingHash, EqualLong, 17);
    int32_t k = 1;
    EXPECT_EQ(Levels([&] { d->Lookup(&k); }), (std::vector<std::string>{"DICT_LOOKUP_FAILED", "TEST_HASH"}));
    EXPECT_EQ(Levels([&] { d->Add(&k, 0, nullptr); }),
              (std::vector<std::string>{"DICT_ADD_FAILED", "TEST_HASH"}));
    EXPECT_EQ(Levels([&] { d->Remove(&k); }), (std::vector<std::string>{"DICT_REMOVE_FAILED", "TEST_HASH"}));
    EXPECT_EQ(Levels([&] { d->IncludesKey(&k); }),
              (std::vector<std::string>{"DICT_LOOKUP_FAILED", "TEST_HASH"}));
    EXPECT_EQ(d->numItems, 0);
    d->Dispose();

    CDictionary* e = CDictionary::New(0, nullptr, nullptr, 3);
    e->Add(Key(1), 0, nullptr);
    EXPECT_EQ(Levels([&] { e->DoForEach([](const void*, void*) { +XError("TEST_FN", 0); }); }),
              (std::vector<std::string>{"DICT_DFE_FAILED", "TEST_FN"}));
    e->Dispose();

    EXPECT_EQ(Levels([] { CDictionary::New(0, nullptr, nullptr, 0); }),
              (std::vector<std::string>{"DICT_CREATE_FAILED", "DICT_BAD_BUCKET_COUNT"}));
    EXPECT_EQ(ovtest::RaisedCode([] { CDictionary::New(4, HashLong, EqualLong, -5); }), "DICT_CREATE_FAILED");
}

// Callbacks that call back in: a walk's callback removes entries (its own,
// the next, all of them) or disposes of the dictionary; a value's Dispose
// disposes of the dictionary that DisposeItems or DisposeAll is emptying.
// Under the sanitizers a walk that read a released entry or the freed
// dictionary is a report.
CDictionary* gDict = nullptr;
std::vector<uintptr_t> gSeen;
uintptr_t KeyValue(const void* keyBytes) {
    uintptr_t k;
    std::memcpy(&k, keyBytes, sizeof k);
    return k;
}

// A value whose Dispose disposes of gDict (once) and then of itself.
class DisposesTheDictionary : public Counted {
public:
    void Dispose() override {
        if (CDictionary* d = std::exchange(gDict, nullptr)) d->Dispose();
        Counted::Dispose();
    }
};

TEST_F(CDictionaryTest, WalkCallbacksMayRemoveEntriesOrDisposeOfTheDictionary) {
    // One bucket: the walk follows one chain, 5 4 3 2 1.
    const auto fill = [] {
        gDict = CDictionary::New(0, nullptr, nullptr, 1);
        for (uintptr_t k = 1; k <= 5; ++k) gDict->Add(Key(k), 0, nullptr);
        gSeen.clear();
    };
    const struct {
        const char* what;
        DictEachFn1 fn;
        std::vector<uintptr_t> seen;
        int32_t left;  // entries after the walk, -1: the dictionary is gone
    } kCases[] = {
        {"removes its own entry",
         [](const void* k, void*, void*) {
             gSeen.push_back(KeyValue(k));
             gDict->Remove(Key(KeyValue(k)));
         },
         {5, 4, 3, 2, 1},
         0},
        {"removes its own and the next entry",
         [](const void* k, void*, void*) {
             const uintptr_t key = KeyValue(k);  // k goes with the entry
             gSeen.push_back(key);
             gDict->Remove(Key(key));
             gDict->Remove(Key(key - 1));
         },
         {5, 3, 1},
         0},
        {"releases every entry",
         [](const void* k, void*, void*) {
             gSeen.push_back(KeyValue(k));
             gDict->DisposeItems();
         },
         {5},
         0},
        {"disposes of the dictionary",
         [](const void* k, void*, void*) {
             gSeen.push_back(KeyValue(k));
             if (KeyValue(k) == 4) gDict->Dispose();
         },
         {5, 4},
         -1},
        {"disposes of the dictionary with its items",
         [](const void* k, void*, void*) {
             gSeen.push_back(KeyValue(k));
             gDict->DisposeAll();
         },
         {5},
         -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fill();
        gDict->DoForEach1(c.fn, nullptr);
        EXPECT_EQ(gSeen, c.seen);
        if (c.left >= 0) {
            EXPECT_EQ(gDict->numItems, c.left);
            gDict->Dispose();
        }
        // DoForEach walks the same way.
        fill();
        static DictEachFn1 fn1;
        fn1 = c.fn;
        gDict->DoForEach([](const void* k, void* v) { fn1(k, v, nullptr); });
        EXPECT_EQ(gSeen, c.seen);
        if (c.left >= 0) gDict->Dispose();
    }
    // A nested walk that removes entries keeps the outer walk off them too.
    fill();
    gDict->DoForEach([](const void* k, void*) {
        gSeen.push_back(KeyValue(k));
        if (KeyValue(k) == 5)
            gDict->DoForEach([](const void* inner, void*) {
                if (KeyValue(inner) == 4 || KeyValue(inner) == 2) gDict->Remove(Key(KeyValue(inner)));
            });
        if (KeyValue(k) == 3) gDict->Dispose();  // waits for the outer walk
    });
    EXPECT_EQ(gSeen, (std::vector<uintptr_t>{5, 3}));
}

TEST_F(CDictionaryTest, AValuesDisposeMayDisposeOfTheDictionary) {
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "DisposeAll" : "DisposeItems");
        Counted::destroyed = 0;
        CDictionary* d = gDict = CDictionary::New(0, nullptr, nullptr, 3);
        d->Add(Key(1), 0, new Counted);
        d->Add(Key(2), 0, new DisposesTheDictionary);
        d->Add(Key(4), 0, new Counted);
        d->AddHandle(Key(5), 0, OvNewHandle(8));
        // Every value goes, and the dictionary once, after its walk.
        if (all)
            d->DisposeAll();
        else
            d->DisposeItems();
        EXPECT_EQ(Counted::destroyed, 3);
        EXPECT_EQ(gDict, nullptr);
    }
}

// Each allocation of creation, an add and a copy fails in turn, for keys by
// value and hashed keys: the operation's level over MEM_OUT_OF_MEMORY, the
// dictionary as it was, nothing left allocated.
TEST_F(CDictionaryTest, EveryFailingAllocationOfCreationAddAndCopy) {
    static const int32_t keys[] = {5, 22, 39};  // 22 and 39 share bucket 5 of 17
    for (bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed keys" : "keys by value");
        CDictionary* d = nullptr;
        CDictionary* copy = nullptr;
        auto keyOf = [&](const int32_t& k) -> const void* { return hashed ? &k : Key(uintptr_t(k)); };
        auto make = [&] {
            copy = nullptr;
            d = hashed ? CDictionary::New(4, HashLong, EqualLong, 17)
                       : CDictionary::New(0, nullptr, nullptr, 17);
            for (const int32_t& k : keys) d->AddHandle(keyOf(k), 0, Key(uintptr_t(k) * 16));
        };
        auto drop = [&] {
            if (copy) copy->Dispose();
            d->Dispose();
        };
        auto asMade = [&](CDictionary* x) {
            EXPECT_EQ(x->numItems, 3);
            for (const int32_t& k : keys) EXPECT_EQ(x->Lookup(keyOf(k)), Key(uintptr_t(k) * 16)) << k;
        };
        EXPECT_GE(ovtest::WalkOutOfMemory({
                      [&] { d = nullptr; },
                      [&] {
                          d = hashed ? CDictionary::New(4, HashLong, EqualLong, 17)
                                     : CDictionary::New(0, nullptr, nullptr, 17);
                      },
                      [&](bool failed) { EXPECT_EQ(d == nullptr, failed); },
                      [&] {
                          if (d) d->Dispose();
                      },
                  }),
                  1);
        const int32_t extra = 56;
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { d->Add(keyOf(extra), 0, nullptr); },
                                           [&](bool failed) {
                                               EXPECT_EQ(d->numItems, failed ? 3 : 4);
                                               EXPECT_EQ(d->Lookup(keyOf(keys[0])),
                                                         Key(uintptr_t(keys[0]) * 16));
                                           },
                                           drop, "DICT_ADD_FAILED"}),
                  1);
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { copy = static_cast<CDictionary*>(d->Copy()); },
                                           [&](bool failed) {
                                               asMade(d);
                                               if (failed) {
                                                   EXPECT_EQ(copy, nullptr);
                                               } else {
                                                   asMade(copy);
                                               }
                                           },
                                           drop, "DICT_COPY_FAILED"}),
                  5);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
