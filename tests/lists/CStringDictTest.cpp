/*
 * Exercises CStringDict, a dictionary from C strings to AObject pointers, through its public calls
 * and a few reads of the stored cdct entry. The tests cover hashing, case folding, key sizes,
 * duplicate keys, sorted walks that change the dictionary underneath themselves, running out of
 * memory, and agreement with std::map. Walk callbacks and comparisons here are lambdas or
 * functions without captures, so they pass results through file-level or static variables such as
 * gVisited and gWalked. The fixture resets gVisited and the destruction counter before a test body
 * runs, and a test that walks more than once clears gVisited itself in between. Values are mostly
 * made-up pointers that are compared and not followed; real objects appear where destruction is
 * being counted.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/CStringDict.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A value whose destructor leaves a trace, so a test can tell how many values a dictionary really
// destroyed. The count is static because the objects are gone by the time it is read.
class Counted : public AObject {
public:
    static int destroyed;
    ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

// Makes a recognisable pointer out of a small number: Tag(1) is address 16, Tag(3) is 48. No
// object lives there, so a dictionary holding tags is released with Dispose and not with
// DisposeItems or DisposeAll, which would dispose of the values as well. Tag(0) would be null and
// could not be told from a failed lookup, so the tests number from 1.
AObject* Tag(uintptr_t n) { return reinterpret_cast<AObject*>(n * 16); }

// Keys in the order a walk reported them. They are copied into strings, so they can still be
// compared after the entry that owned the key has been removed.
std::vector<std::string> gVisited;
void Record(const char* key, void*) { gVisited.emplace_back(key); }

class CStringDictTest : public ::testing::Test {
protected:
    // Memory is brought up before the test body creates its first dictionary. The two resets are
    // needed because both variables outlive a single test.
    void SetUp() override {
        ovtest::BringUpMemory();
        gVisited.clear();
        Counted::destroyed = 0;
    }
};

// A custom order that answers at random (a host's broken comparison): the
// sorted walk still visits every entry once and nothing outside them.
std::mt19937 gOrderRng;
TEST_F(CStringDictTest, ASortedWalkInARandomOrderVisitsEveryEntryOnce) {
    // The generator lives at file level because the comparison below captures nothing. Seeding it
    // from the test seed lets a failing order be repeated.
    gOrderRng.seed(ovtest::TestSeed());
    CStringDict* d = CStringDict::New(true);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i) keys.push_back("k" + std::to_string(i));
    for (const std::string& k : keys) d->AddString(k.c_str(), nullptr);
    gVisited.clear();
    // The answer is -1, 0 or 1 with no memory of earlier answers, so the comparison may claim both
    // a < b and b < a. A sort that trusts its comparison to stop a scan could run off the end of
    // its array here.
    d->DoForEachSortedCustom(Record, [](const void*, const void*) { return int(gOrderRng() % 3) - 1; });
    // The walk order is meaningless, so both sides are sorted before comparing. The keys need it
    // too: they were made in numeric order, while string order puts "k10" before "k2".
    std::sort(gVisited.begin(), gVisited.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(gVisited, keys);
    d->Dispose();
}

// The expected values show the scheme: letters are raised to upper case, and groups of four
// characters are XORed together as 32-bit words with the first character in the low byte. "help"
// becomes 'H' 'E' 'L' 'P', that is 0x504C4548 or 1347175752. "abcde" gives 0x44434241 for the
// first four, XORed with 0x45 for the lone 'E'. Null and the empty string both hash to 0.
TEST_F(CStringDictTest, HashKnownAnswers) {
    struct Case {
        const char* key;
        int32_t hash;
    } cases[] = {
        {"help", 1347175752}, {"HELP", 1347175752},         {"Help", 1347175752}, {"", 0},
        {"a", 0x41},          {"abcde", 0x44434241 ^ 0x45},
    };
    for (const Case& c : cases) EXPECT_EQ(CStringDict::StringHash(c.key), c.hash) << c.key;
    EXPECT_EQ(CStringDict::StringHash(nullptr), 0);
    CStringDict* d = CStringDict::New(false);
    EXPECT_EQ(d->BucketOf("help"), 351u);
    // Only the first 80 characters count.
    std::string a(80, 'x'), b(80, 'X');
    // The two keys differ in the case of the first 80 characters, which folding removes, and in
    // their tails, which lie beyond the part that is hashed.
    EXPECT_EQ(CStringDict::StringHash((a + "tail1").c_str()), CStringDict::StringHash((b + "other").c_str()));
    d->Dispose();
}

TEST_F(CStringDictTest, CaseDecidesWhetherSpellingsAreOneKey) {
    for (bool caseSensitive : {false, true}) {
        CStringDict* d = CStringDict::New(caseSensitive);
        d->AddString("help", Tag(1));
        d->AddString("HELP", Tag(2));
        d->AddString("Help", Tag(3));
        // Adding a key that is already present does not replace the old entry: even when the three
        // spellings are one key, three items are counted.
        EXPECT_EQ(d->numItems, 3);
        if (caseSensitive) {
            EXPECT_EQ(d->Lookup("help"), Tag(1));
            EXPECT_EQ(d->Lookup("HELP"), Tag(2));
            EXPECT_EQ(d->Lookup("hELP"), nullptr);
        } else {
            EXPECT_EQ(d->Lookup("help"), Tag(3));  // the latest of the one key
            EXPECT_EQ(d->Lookup("hELP"), Tag(3));
            // Removal takes away just the newest entry of the key, so the one added before it
            // shows through again: Tag(3) goes and Tag(2) is found.
            d->Remove("HeLp");
            EXPECT_EQ(d->Lookup("help"), Tag(2));
        }
        d->Dispose();
    }
}

// Keys stored before the host switches locale are found after it: the hash
// folds case as the "C" locale does. Under Turkish the C library's toupper
// leaves "i" alone; under a single-byte German locale it raises 0xE4 to 0xC4.
TEST_F(CStringDictTest, KeysStoredBeforeALocaleSwitchAreFoundAfterIt) {
    struct Case {
        const char* locale;
        const char* stored;
        const char* looked;
        bool sameKey;  // case-blind as the "C" locale: only ASCII letters fold
    } cases[] = {
        {ovtest::kTurkishLocale, "profile", "profile", true},
        {ovtest::kTurkishLocale, "profile", "PROFILE", true},
        {ovtest::kTurkishLocale, "INIT", "init", true},
        {ovtest::kGermanLatin1Locale, "\xE4rger", "\xE4rger", true},
        {ovtest::kGermanLatin1Locale, "\xE4rger", "\xC4rger", false},
    };
    for (const Case& c : cases) {
        CStringDict* d = CStringDict::New(false);
        d->AddString(c.stored, Tag(1));
        // Taken before the switch, so that the comparison inside the block sets a hash from the
        // old locale against one from the new.
        const int32_t hashBefore = CStringDict::StringHash(c.stored);
        {
            ovtest::ScopedLocale locale;
            if (!locale.Set(c.locale)) {
                // GTEST_SKIP returns from the test function, so the dictionary has to be released
                // first. It also ends the loop, and the remaining cases are not tried.
                d->Dispose();
                GTEST_SKIP() << c.locale << " is not installed (tools/install-deps.sh)";
            }
            EXPECT_EQ(CStringDict::StringHash(c.stored), hashBefore) << c.locale << " " << c.stored;
            EXPECT_EQ(d->Lookup(c.looked), c.sameKey ? Tag(1) : nullptr) << c.locale << " " << c.looked;
            // Adds under the new locale what the block below looks up after the ScopedLocale is
            // gone. If both spellings are one key, the newer Tag(2) hides Tag(1); if they are two,
            // as with 0xE4 and 0xC4, the stored key still gives Tag(1).
            d->AddString(c.looked, Tag(2));
        }
        EXPECT_EQ(d->Lookup(c.stored), c.sameKey ? Tag(2) : Tag(1)) << c.locale << " " << c.stored;
        d->Dispose();
    }
}

// The hash stops after 80 characters, so these keys must land in one bucket, and only a comparison
// of the whole key can separate "one" from "two". The bare stem hashes the same as well and still
// must not match.
TEST_F(CStringDictTest, LongKeysSharingABucketAreToldApart) {
    CStringDict* d = CStringDict::New(false);
    const std::string stem(80, 'k');
    const std::string k1 = ovtest::Cat({stem, "one"}), k2 = ovtest::Cat({std::string(80, 'K'), "two"});
    // An ASSERT, because without a shared bucket the lookups below would prove nothing.
    ASSERT_EQ(d->BucketOf(k1.c_str()), d->BucketOf(k2.c_str()));
    d->AddString(k1.c_str(), Tag(1));
    d->AddString(k2.c_str(), Tag(2));
    EXPECT_EQ(d->Lookup(k1.c_str()), Tag(1));
    EXPECT_EQ(d->Lookup(k2.c_str()), Tag(2));
    EXPECT_EQ(d->Lookup(stem.c_str()), nullptr);
    d->Dispose();
}

TEST_F(CStringDictTest, KeySizeComesFromTheStringWhenNotGiven) {
    CStringDict* d = CStringDict::New(true);
    const Handle viaAdd = d->Add("wxyz", 0, Tag(1));
    const Handle viaAbrev = d->AddAbrevStr("ABCdef", Tag(2));
    // The stored size counts the terminating zero: four characters give 5, and the six of "ABCdef"
    // give 7. A Handle points to the pointer to the entry, hence the dereference before the cast.
    EXPECT_EQ(reinterpret_cast<cdct*>(*viaAdd)->keySize, 5);
    EXPECT_EQ(reinterpret_cast<cdct*>(*viaAbrev)->keySize, 7);
    EXPECT_EQ(d->Lookup("wxyz"), Tag(1));
    EXPECT_EQ(d->Lookup("ABCdef"), Tag(2));
    char text[] = "wxyz";
    char* p = text;
    // LookupHdl takes the address of a pointer to the text, which is why the text goes through the
    // variable p.
    EXPECT_EQ(d->LookupHdl(&p), Tag(1));
    d->Dispose();
}

// An explicit size shorter than the text stores that many bytes, the last a
// zero: the key is the text's first size-1 characters, found under them.
TEST_F(CStringDictTest, ExplicitSizeShorterThanTheTextStoresATerminatedKey) {
    for (bool caseSensitive : {true, false}) {
        CStringDict* d = CStringDict::New(caseSensitive);
        const std::string text = "abcdefghijklmnopqrstuvwxyz";
        struct Case {
            int16_t size;
            const char* key;
        };
        for (const Case& c :
             {Case{1, ""}, Case{4, "abc"}, Case{10, "abcdefghi"}, Case{26, "abcdefghijklmnopqrstuvwxy"},
              Case{27, "abcdefghijklmnopqrstuvwxyz"}}) {
            SCOPED_TRACE(c.size);
            // The text lies in a block of exactly size bytes, so a read past
            // it is caught.
            std::vector<char> block(text.begin(), text.begin() + std::min<size_t>(c.size, text.size()));
            if (size_t(c.size) > text.size()) block.push_back('\0');
            const Handle h = d->Add(block.data(), c.size, Tag(uintptr_t(c.size)));
            const cdct* e = reinterpret_cast<const cdct*>(*h);
            EXPECT_EQ(e->keySize, c.size);
            EXPECT_STREQ(reinterpret_cast<const char*>(e->key), c.key);
            EXPECT_EQ(d->Lookup(c.key), Tag(uintptr_t(c.size)));
        }
        // The full alphabet belongs to size 27 alone; size 26 lost its 'z' to the terminator.
        // "abcd" was the source text for size 4 but was never a key.
        EXPECT_EQ(d->Lookup(text.c_str()), Tag(27));
        EXPECT_EQ(d->Lookup("abcd"), nullptr);
        d->Remove("abc");
        EXPECT_EQ(d->Lookup("abc"), nullptr);
        EXPECT_EQ(d->numItems, 4);
        d->Dispose();
    }
}

// The limit counts characters without the terminating zero: exactly kMaxKeyLength is accepted and
// one more is refused. The refusal must leave the earlier entry and the count as they were.
TEST_F(CStringDictTest, OverlongKeyIsRefused) {
    CStringDict* d = CStringDict::New(false);
    const std::string longest(CStringDict::kMaxKeyLength, 'a');
    const std::string tooLong(CStringDict::kMaxKeyLength + 1, 'a');
    ASSERT_NE(d->AddString(longest.c_str(), Tag(1)), nullptr);
    EXPECT_EQ(d->Lookup(longest.c_str()), Tag(1));
    try {
        d->AddString(tooLong.c_str(), Tag(2));
        ADD_FAILURE() << "no error";
    } catch (const XError& e) {
        // The outermost code names the operation that failed, and FindCode reaches the cause
        // recorded beneath it.
        EXPECT_STREQ(e.GetCode(), "DICT_ADD_FAILED");
        EXPECT_TRUE(e.FindCode("DICT_KEY_TOO_LONG"));
    }
    EXPECT_EQ(d->numItems, 1);
    d->Dispose();
}

// The dictionary itself is case-sensitive, so "Alpha", "ALPHA" and "alpha" are three entries, yet
// the sorted walk compares them as equal. That is what makes the stability check possible.
TEST_F(CStringDictTest, SortedIterationIsCaseBlindAndStable) {
    CStringDict* d = CStringDict::New(true);
    for (const char* k : {"beta", "Alpha", "gamma"}) d->AddString(k, Tag(1));
    d->DoForEachSorted(Record);
    EXPECT_EQ(gVisited, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    // Entries that compare equal keep the dictionary's order (bucket, then chain).
    gVisited.clear();
    d->AddString("ALPHA", Tag(2));
    d->AddString("alpha", Tag(3));
    std::vector<std::string> dictOrder;
    static std::vector<std::string>* order;
    // The lambda can use a static local without capturing it. The pointer is set in a separate
    // statement because a static initialiser would run only once.
    order = &dictOrder;
    d->DoForEach([](const void* key, void*) { order->emplace_back(static_cast<const char*>(key)); });
    std::vector<std::string> expected;
    // Picks out the three spellings of "alpha" in the order the unsorted walk gave them. The
    // sorted walk must keep that order, whichever it is, ahead of "beta" and "gamma".
    for (const std::string& k : dictOrder)
        if (CIstrcmp(k.c_str(), "alpha") == 0) expected.push_back(k);
    expected.insert(expected.end(), {"beta", "gamma"});
    d->DoForEachSorted(Record);
    EXPECT_EQ(gVisited, expected);

    // A custom order reaches the keys and values through the accessors.
    gVisited.clear();
    // Larger values come first, then shorter keys. The arguments are opaque entries, so they are
    // read through KeyOf and ValueOf and not cast to strings. The lengths are turned into int
    // before subtracting, since an unsigned difference could not go below zero.
    d->DoForEachSortedCustom(Record, [](const void* a, const void* b) {
        const auto va = reinterpret_cast<uintptr_t>(CStringDict::ValueOf(a));
        const auto vb = reinterpret_cast<uintptr_t>(CStringDict::ValueOf(b));
        if (va != vb) return va > vb ? -1 : 1;
        return int(std::strlen(CStringDict::KeyOf(a))) - int(std::strlen(CStringDict::KeyOf(b)));
    });
    // Tag(3) and Tag(2) lead, then the three entries with Tag(1). "Alpha" and "gamma" both have
    // five letters and tie, so the last two places are left unchecked.
    ASSERT_EQ(gVisited.size(), 5u);
    EXPECT_EQ(gVisited[0], "alpha");
    EXPECT_EQ(gVisited[1], "ALPHA");
    EXPECT_EQ(gVisited[2], "beta");  // value 1, shortest key

    // Unary plus raises the XError. The error leaves the walk under the dictionary's own code, not
    // the callback's.
    EXPECT_EQ(
        ovtest::RaisedCode([&] { d->DoForEachSorted([](const char*, void*) { +XError("TEST_FN", 0); }); }),
        "DICT_DFE_FAILED");
    d->Dispose();

    CStringDict* empty = CStringDict::New(false);
    gVisited.clear();
    empty->DoForEachSorted(Record);
    EXPECT_TRUE(gVisited.empty());
    empty->Dispose();
}

// A sorted walk whose callback removes entries ahead of it never calls back
// with a removed entry; removing its own entry, or every entry, is sound too.
CStringDict* gWalked = nullptr;
TEST_F(CStringDictTest, SortedWalkSkipsEntriesItsCallbackRemoved) {
    // The callbacks capture nothing and reach the dictionary through gWalked, so it must be set
    // before the first walk.
    CStringDict* d = gWalked = CStringDict::New(false);
    for (const char* k : {"a", "b", "c", "d", "e"})
        d->AddString(k, nullptr);  // DisposeItems below has no values to dispose of
    // The trace: "a" removes "c" and itself, "b" removes "e", and "d" removes nothing. That leaves
    // "b" and "d", which is why numItems is 2 afterwards.
    d->DoForEachSorted([](const char* key, void*) {
        gVisited.emplace_back(key);
        if (gVisited.back() == "a") {
            gWalked->Remove("c");
            gWalked->Remove("a");  // its own entry: key is gone from here on
        }
        // Tests the copy in gVisited, because key points into an entry that may have been removed
        // a few lines above.
        if (gVisited.back() == "b") gWalked->Remove("e");
    });
    EXPECT_EQ(gVisited, (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(d->numItems, 2);

    // A nested walk that removes entries clears them from the outer walk too.
    gVisited.clear();
    // Brings the dictionary back to five keys, "b" and "d" having survived the first walk.
    for (const char* k : {"a", "c", "e"})
        d->AddString(k, nullptr);  // DisposeItems below has no values to dispose of
    d->DoForEachSorted([](const char* key, void*) {
        gVisited.emplace_back(key);
        if (std::strcmp(key, "a") == 0)
            gWalked->DoForEachSorted([](const char* inner, void*) {
                // Runs while the outer walk stands at "a" and still has "d" ahead of it. Both
                // walks must learn of the removal, or the outer one would later call back with an
                // entry that is gone.
                if (std::strcmp(inner, "d") == 0) gWalked->Remove("d");
            });
        if (std::strcmp(key, "b") == 0) gWalked->Remove("e");
    });
    EXPECT_EQ(gVisited, (std::vector<std::string>{"a", "b", "c"}));

    // Releasing every entry from inside the walk ends the call-backs.
    gVisited.clear();
    d->DoForEachSortedCustom(
        [](const char* key, void*) {
            // The key is copied before DisposeItems, which releases the entry that key points
            // into.
            gVisited.emplace_back(key);
            gWalked->DisposeItems();
        },
        [](const void* a, const void* b) {
            return std::strcmp(CStringDict::KeyOf(a), CStringDict::KeyOf(b));
        });
    EXPECT_EQ(gVisited, (std::vector<std::string>{"a"}));
    EXPECT_EQ(d->numItems, 0);
    // A walk that raised left no registration behind: removals after it are plain.
    d->AddString("x", nullptr);
    EXPECT_EQ(
        ovtest::RaisedCode([&] { d->DoForEachSorted([](const char*, void*) { +XError("TEST_FN", 0); }); }),
        "DICT_DFE_FAILED");
    d->Remove("x");
    EXPECT_EQ(d->numItems, 0);
    d->Dispose();
}

// A sorted walk's callback that disposes of the dictionary ends the walk,
// which then disposes of it; a comparison may not remove entries (the sort
// holds them): that is refused by an assertion and removes nothing.
TEST_F(CStringDictTest, SortedWalkCallbackMayDisposeOfTheDictionaryAndAComparisonMayNotRemove) {
    // Real objects this time, so that DisposeAll from inside the walk can be seen to destroy all
    // three values, including the one for "c" that the walk never reached.
    CStringDict* d = gWalked = CStringDict::New(false);
    for (const char* k : {"c", "a", "b"}) d->AddString(k, new Counted);
    d->DoForEachSorted([](const char* key, void*) {
        gVisited.emplace_back(key);
        // After this the dictionary belongs to the walk, which finishes the disposal on its way
        // out. The test must not touch d again, so no Dispose follows.
        if (gVisited.back() == "b") gWalked->DisposeAll();
    });
    EXPECT_EQ(gVisited, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Counted::destroyed, 3);

    // Records failed assertions so that the test can go on and count them.
    ovtest::RecordingFatal fatal;
    d = gWalked = CStringDict::New(false);
    for (const char* k : {"c", "a", "b"}) d->AddString(k, nullptr);
    gVisited.clear();
    d->DoForEachSortedCustom(Record, [](const void* a, const void* b) {
        // Remove and DisposeItems are each refused while the sort is running. Dispose is accepted
        // but put off, so the keys read in the return line are still there. It also stands in for
        // the Dispose that would otherwise close the test.
        gWalked->Remove("b");
        gWalked->DisposeItems();
        gWalked->Dispose();  // waits for the walk
        return std::strcmp(CStringDict::KeyOf(a), CStringDict::KeyOf(b));
    });
    EXPECT_GE(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage().find("sortDepth == 0") != std::string::npos, true) << fatal.LastMessage();
    EXPECT_TRUE(gVisited.empty());  // the dictionary was disposed of before the first callback
}

// Each allocation of an add, a copy and a sorted walk fails in turn: the
// error carries MEM_OUT_OF_MEMORY under the operation's level, the
// dictionary is as it was, and nothing is left allocated.
TEST_F(CStringDictTest, EveryFailingAllocationOfAddCopyAndSortedWalk) {
    CStringDict* d = nullptr;
    CDictionary* copy = nullptr;
    auto make = [&] {
        // Cleared on each run, so that drop does not dispose of a copy left from an earlier run
        // when this one failed before making its own.
        copy = nullptr;
        d = CStringDict::New(false);
        // The length of the key serves as its value: "one" and "two" both carry Tag(3), "three"
        // carries Tag(5). The check can then work out what to expect without a table.
        for (const char* k : {"one", "two", "three"}) d->AddString(k, Tag(std::strlen(k)));
    };
    auto drop = [&] {
        if (copy) copy->Dispose();
        d->Dispose();
    };
    auto same = [&](CDictionary* x) {
        EXPECT_EQ(x->numItems, 3);
        for (const char* k : {"one", "two", "three"}) EXPECT_EQ(x->Lookup(k), Tag(std::strlen(k))) << k;
    };
    {
        SCOPED_TRACE("AddString");
        // The braces hold, in order, the setup, the operation under test, the check told whether
        // the operation failed, the cleanup and the expected error code.
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { d->AddString("four", Tag(9)); },
                                           [&](bool failed) {
                                               EXPECT_EQ(d->numItems, failed ? 3 : 4);
                                               EXPECT_EQ(d->Lookup("four"), failed ? nullptr : Tag(9));
                                           },
                                           drop, "DICT_ADD_FAILED"}),
                  1);
    }
    {
        SCOPED_TRACE("Copy");
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { copy = static_cast<CDictionary*>(d->Copy()); },
                                           [&](bool failed) {
                                               same(d);
                                               if (failed) {
                                                   EXPECT_EQ(copy, nullptr);
                                               } else {
                                                   same(copy);
                                               }
                                           },
                                           drop, "DICT_COPY_FAILED"}),
                  5);
    }
    {
        SCOPED_TRACE("DoForEachSorted");
        EXPECT_GE(ovtest::WalkOutOfMemory({make,
                                           [&] {
                                               gVisited.clear();
                                               d->DoForEachSorted(Record);
                                           },
                                           [&](bool failed) {
                                               same(d);
                                               // Zero visits on failure means that the walk obtains
                                               // its memory before the first callback, so a caller
                                               // never sees half a walk.
                                               EXPECT_EQ(gVisited.size(), failed ? 0u : 3u);
                                           },
                                           drop, "DICT_DFE_FAILED"}),
                  1);
    }
    {
        SCOPED_TRACE("New");
        // Here the constructor itself is under test, so the setup only clears d. The check relies
        // on that: a failed New must leave d null, and the cleanup has to allow for it.
        EXPECT_GE(ovtest::WalkOutOfMemory({[&] { d = nullptr; }, [&] { d = CStringDict::New(true); },
                                           [&](bool failed) { EXPECT_EQ(d == nullptr, failed); },
                                           [&] {
                                               if (d) d->Dispose();
                                           }}),
                  2);
    }
}

// A copy has its own entries but shares the values: the same pointer v comes back from both, and
// adding to the copy leaves the original's count at 3. The copy also keeps case-blind lookup, as
// "ONE" and "Two" show.
TEST_F(CStringDictTest, CopyOfStringDictionary) {
    CStringDict* d = CStringDict::New(false);
    Counted* v = new Counted;
    d->AddString("one", v);
    d->AddString("two", v);
    d->AddString("three", nullptr);
    auto* copy = static_cast<CStringDict*>(d->Copy());
    EXPECT_EQ(copy->numItems, 3);
    EXPECT_EQ(copy->Lookup("ONE"), v);
    EXPECT_EQ(copy->Lookup("Two"), v);
    // A null value is stored and counted, yet IncludesKey reports false for its key.
    EXPECT_FALSE(copy->IncludesKey("three"));
    copy->AddString("four", nullptr);
    EXPECT_EQ(d->numItems, 3);
    // Dispose leaves the values alone, so v is still alive for the original.
    copy->Dispose();
    // v is held under two keys. One has to go before DisposeAll, or the same object would be
    // disposed of twice.
    d->Remove("two");
    d->DisposeAll();
    EXPECT_EQ(Counted::destroyed, 1);
}

// Differential test against std::map with the case-blind (or exact) order.
TEST_F(CStringDictTest, DifferentialAgainstStdMap) {
    const unsigned seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (bool caseSensitive : {false, true}) {
        struct Blind {
            bool operator()(const std::string& a, const std::string& b) const {
                return CIstrcmp(a.c_str(), b.c_str()) < 0;
            }
        };
        std::map<std::string, std::vector<uintptr_t>, Blind> blind;
        std::map<std::string, std::vector<uintptr_t>> exact;
        // Returns null when the key is absent. Emptied stacks are erased from the map, so a
        // pointer that is not null always leads to at least one value and back() is valid.
        auto oracleFind = [&](const std::string& k) -> std::vector<uintptr_t>* {
            if (caseSensitive) {
                auto it = exact.find(k);
                return it == exact.end() ? nullptr : &it->second;
            }
            auto it = blind.find(k);
            return it == blind.end() ? nullptr : &it->second;
        };
        CStringDict* d = CStringDict::New(caseSensitive);
        int32_t count = 0;
        // Up to four characters from a five-letter alphabet, the empty key included. With at most
        // 781 spellings over 4000 steps, keys repeat often, and mixed case makes many of them one
        // key when case is ignored.
        auto randomKey = [&] {
            std::string k;
            const int len = std::uniform_int_distribution<int>(0, 4)(rng);
            for (int i = 0; i < len; ++i) k += "aAbB_"[std::uniform_int_distribution<int>(0, 4)(rng)];
            return k;
        };
        for (int step = 0; step < 4000; ++step) {
            const std::string k = randomKey();
            // Operation 2 changes nothing and goes straight to the lookup below.
            const int op = std::uniform_int_distribution<int>(0, 2)(rng);
            if (op == 0) {
                // Starts at 1, so that no stored tag is null and taken for a missing key.
                const uintptr_t v = uintptr_t(step + 1);
                d->AddString(k.c_str(), Tag(v));
                auto* values = oracleFind(k);
                if (values)
                    values->push_back(v);
                else if (caseSensitive)
                    exact[k] = {v};
                else
                    blind[k] = {v};
                ++count;
            } else if (op == 1) {
                // Called whether or not the key is present; removing an absent key must leave the
                // count unchanged.
                d->Remove(k.c_str());
                if (auto* values = oracleFind(k)) {
                    values->pop_back();
                    --count;
                    if (values->empty()) {
                        if (caseSensitive)
                            exact.erase(k);
                        else
                            blind.erase(k);
                    }
                }
            }
            // Looked up afresh, because the step above may have added the key or erased the stack
            // that an earlier pointer led to.
            auto* values = oracleFind(k);
            ASSERT_EQ(d->Lookup(k.c_str()), values ? Tag(values->back()) : nullptr) << "step " << step;
            ASSERT_EQ(d->numItems, count);
        }
        // Sorted iteration agrees with the map's case-blind order of keys.
        std::vector<std::string> seen;
        static std::vector<std::string>* out;
        // Set again on each pass, since seen is a new vector for each of the two dictionaries.
        out = &seen;
        d->DoForEachSorted([](const char* key, void*) { out->emplace_back(key); });
        ASSERT_EQ(seen.size(), size_t(count));
        // Neighbours may compare equal, both for repeated keys and for spellings that differ only
        // in case, so the test is "not greater" and not "less".
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(CIstrcmp(seen[i - 1].c_str(), seen[i].c_str()), 0);
        d->Dispose();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
