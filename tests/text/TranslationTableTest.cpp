#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/toolbox/ToolboxScript.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvTranslationTable.h"

#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"
#include "TextBytes.h"

namespace {
namespace OVTEST_FILE {

namespace fs = std::filesystem;
using texttest::Bytes;

class TranslationTableTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }

    static std::vector<uint8_t> Save(OvTranslationTable& table) {
        return texttest::Written([&](AStream* s) { table.WriteTo(s); });
    }
    static unsigned char Load(OvTranslationTable& table, const std::vector<uint8_t>& bytes,
                              int16_t merge = 0) {
        unsigned char loaded = 0;
        texttest::ReadFromBytes(bytes, [&](AStream* s) { loaded = table.ReadFrom(s, merge); });
        return loaded;
    }
    static std::string TextOf(OvTranslationTable& table, const char* key) {
        return static_cast<char*>(table.FindString(key));
    }
    // Each entry as its key and its saved bytes, in key order.
    static std::map<std::string, std::vector<uint8_t>> Entries(OvTranslationTable& table) {
        std::map<std::string, std::vector<uint8_t>> entries;
        CStringDict* dict = table.GetStringList();
        for (void* value = dict->FirstEntry(); value; value = dict->NextEntry()) {
            auto* entry = static_cast<OvTextTranslation*>(static_cast<AObject*>(value));
            entries[entry->GetKey()] = texttest::Written([&](AStream* s) { entry->Put(s, nullptr, 1); });
        }
        return entries;
    }
    static OvTextTranslation Entry(const char* text, const char* key) { return OvTextTranslation(text, key); }

    // The header of a table file up to its entry count, laid out by hand.
    static Bytes Header(int16_t major, int16_t minor, int16_t version, uint8_t savingContext,
                        uint32_t count) {
        Bytes b;
        b.N16(static_cast<uint16_t>(major))
            .N16(static_cast<uint16_t>(minor))
            .N16(static_cast<uint16_t>(version));
        b.Text8("English").N32(0);  // the language entry: no key, no context
        return b.U8(savingContext).N32(count);
    }
};

// Numbers big-endian, the four-character codes as their characters, the
// record with its context.
TEST_F(TranslationTableTest, FileBytesMatchTheLayout) {
    OvTranslationTable table;
    table.SetTranslationVersion(7);
    OvTextTranslation e("Ouvrir", "Open");
    e.SetFilePath("m.txt");
    e.SetContext("//menu");
    e.SetLineNo(12);
    e.SetModified(1);
    table.StoreString(&e);
    Bytes expected = Header(1, 0, 7, 1, 1);
    expected.Text8("Ouvrir").Str("Open").Str("m.txt").Str("//menu").N32(12).U8(1);
    EXPECT_EQ(Save(table), expected.v);

    // UTF-16 units keep the memory order; no context without iSavingContext.
    OvTranslationTable wide;
    wide.SetSavingContext(0);
    const uint16_t units[] = {'H', 0xE9, 0};
    OvTextTranslation u(units, "k");
    wide.StoreString(&u);
    Bytes w = Header(1, 0, 0, 0, 1);
    w.N32(0).N32(2).U8('H').U8(0).U8(0xE9).U8(0).U8(0).U8(0).Chars("UNICSYSTSYST").Str("k");
    EXPECT_EQ(Save(wide), w.v);
}

TEST_F(TranslationTableTest, ReadBackEqual) {
    OvTranslationTable table;
    table.SetFormatMinorVersion(0);
    table.SetTranslationVersion(3);
    table.SetLanguage("Deutsch");
    for (int i = 0; i < 50; ++i) {
        const std::string key = "key " + std::to_string(i), text = "Text " + std::to_string(i);
        OvTextTranslation e(text.c_str(), key.c_str());
        e.SetLineNo(i);
        e.SetContext(i % 2 ? "//c" : nullptr);
        e.SetModTime(i);
        table.StoreString(&e);
    }
    const auto bytes = Save(table);
    OvTranslationTable back;
    EXPECT_TRUE(Load(back, bytes));
    EXPECT_EQ(back.GetNumItems(), 50);
    EXPECT_EQ(back.GetTranslationVersion(), 3);
    EXPECT_EQ(back.GetSavingContext(), 1);
    EXPECT_STREQ(static_cast<char*>(*back.GetLanguage()), "Deutsch");
    for (int i = 0; i < 50; ++i) {
        const std::string key = "key " + std::to_string(i);
        OvTextTranslation& e = back.FindString(key.c_str());
        EXPECT_EQ(std::string(static_cast<char*>(e)), "Text " + std::to_string(i));
        EXPECT_EQ(e.GetLineNo(), i);
        EXPECT_EQ(e.GetModTime(), 0);  // not kept
        EXPECT_EQ(e.GetContext() != nullptr, i % 2 == 1);
    }
    EXPECT_FALSE(back.GetStringsAdded());

    OvTranslationTable noContext;
    noContext.SetSavingContext(0);
    OvTextTranslation e("t", "k");
    e.SetFilePath("p");
    e.SetLineNo(4);
    noContext.StoreString(&e);
    OvTranslationTable back2;
    Load(back2, Save(noContext));
    EXPECT_EQ(back2.GetSavingContext(), 0);
    EXPECT_EQ(back2.FindString("k").GetFilePath(), nullptr);
    EXPECT_EQ(back2.FindString("k").GetLineNo(), 0);
}

TEST_F(TranslationTableTest, VersionsAcceptedAndRefused) {
    struct Case {
        int16_t major, minor;
        bool accepted;
    } cases[] = {{1, 0, true},  {0, 0, true},   {0, 10, true}, {1, 1, false},
                 {2, 0, false}, {0, -1, false}, {-1, 5, false}};
    for (const Case& c : cases) {
        OvTranslationTable table;
        const std::string code =
            ovtest::RaisedCode([&] { Load(table, Header(c.major, c.minor, 7, 1, 0).v); });
        EXPECT_EQ(code, c.accepted ? "" : kTdfFormatError) << c.major << "." << c.minor;
        EXPECT_EQ(table.GetFormatMajorVersion(), c.major);  // kept as read
        EXPECT_EQ(table.GetTranslationVersion(), 7);
    }
    OvTranslationTable negative;
    EXPECT_EQ(ovtest::RaisedCode([&] { Load(negative, Header(1, 0, 0, 1, 0xFFFFFFFF).v); }), kTdfFormatError);
}

TEST_F(TranslationTableTest, EmptyAndLargeTables) {
    OvTranslationTable empty;
    EXPECT_TRUE(Load(empty, Header(1, 0, 0, 1, 0).v));
    EXPECT_EQ(empty.GetNumItems(), 0);

    // More entries than a 16-bit count holds.
    constexpr int kCount = 33000;
    Bytes big = Header(1, 0, 0, 0, kCount);
    for (int i = 0; i < kCount; ++i) big.Text8("t").Str(std::to_string(i).c_str());
    OvTranslationTable table;
    EXPECT_TRUE(Load(table, big.v));
    EXPECT_EQ(table.GetNumItems(), kCount);
    EXPECT_EQ(TextOf(table, "32999"), "t");
}

TEST_F(TranslationTableTest, DuplicatesKeylessRecordsAndMergeOnLoad) {
    Bytes b = Header(1, 0, 0, 0, 3);
    b.Text8("first").Str("k").Text8("nokey").N32(0).Text8("second").Str("k");
    OvTranslationTable keep;
    Load(keep, b.v);
    EXPECT_EQ(keep.GetNumItems(), 1);  // the keyless record is skipped
    EXPECT_EQ(TextOf(keep, "k"), "first");
    OvTranslationTable replace;
    Load(replace, b.v, kMergeUpdate | kMergeText | kMergeAdd);
    EXPECT_EQ(TextOf(replace, "k"), "second");
}

TEST_F(TranslationTableTest, UnescapeCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(a\nb)", "a\nb"}, {R"(\"q\")", "\"q\""}, {R"(\\)", "\\"}, {R"(\r\t)", "\r\t"},
        {R"(\x)", R"(\x)"},  {"end\\", "end\\"},    {"", ""},        {R"(\\n)", "\\n"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        OvUnescapeText(s.data());
        EXPECT_EQ(std::string(s.c_str()), c.out) << c.in;
    }
    // Under a double-byte code page a lead byte takes its trail byte along,
    // even when that trail byte is a backslash.
    ovcore::platform::toolbox::SetMultiByteCodePageForTesting(932);
    std::string sjis = "\x81\\n\\n";
    OvUnescapeText(sjis.data());
    EXPECT_EQ(std::string(sjis.c_str()), "\x81\\n\n");
    std::string lone = "\x81";
    OvUnescapeText(lone.data());
    EXPECT_EQ(std::string(lone.c_str()), "\x81");
    ovcore::platform::toolbox::ResetScriptSystemForTesting();

    Bytes b = Header(1, 0, 0, 0, 1);
    b.Text8(R"(line\nnext \"x\" \x)").Str(R"(k\n)");
    OvTranslationTable table;
    table.SetUnescape(1);
    Load(table, b.v);
    EXPECT_EQ(TextOf(table, "k\n"), "line\nnext \"x\" \\x");
}

TEST_F(TranslationTableTest, MergeCases) {
    auto make = [](std::initializer_list<std::pair<const char*, const char*>> rows) {
        auto table = std::make_unique<OvTranslationTable>();
        for (auto [key, text] : rows) {
            OvTextTranslation e(text, key);
            table->StoreString(&e);
        }
        return table;
    };
    struct Case {
        const char* key;
        int16_t flags;
        int32_t count;      // entries afterwards (from Save, Open)
        const char* probe;  // a key to look at afterwards
        const char* text;   // its text
    } cases[] = {
        {"Save", kMergeUpdate | kMergeText, 2, "Save", "new"},
        {"Save", kMergeText, 2, "Save", "Sichern"},  // without the update bit nothing changes
        {"Sa&ve", kMergeAmpersand, 3, "Sa&ve", "Sichern"},
        {"Sa&ve", kMergeAmpersand | kMergeAdd, 3, "Sa&ve", "Sichern"},
        {"Op&x", kMergeAmpersand | kMergeAdd, 2, "Open", "Offnen"},   // no match: nothing added
        {"Close", kMergeAmpersand | kMergeAdd, 2, "Open", "Offnen"},  // no '&': nothing added
        {"Close", kMergeAdd, 3, "Close", "new"},
        {"Open//menu", kMergeSlashSlash | kMergeUpdate | kMergeText, 2, "Open", "new"},
        {"Open//menu", kMergeSlashSlash | kMergeUpdate | kMergeText | kMergeAdd, 3, "Open//menu", "new"},
        {"Zoom//menu", kMergeSlashSlash | kMergeAdd, 3, "Zoom//menu", "new"},
    };
    for (const Case& c : cases) {
        auto table = make({{"Save", "Sichern"}, {"Open", "Offnen"}});
        OvTextTranslation entry("new", c.key);
        table->MergeString(&entry, c.flags);
        EXPECT_EQ(table->GetNumItems(), c.count) << c.key << " " << c.flags;
        EXPECT_EQ(TextOf(*table, c.probe), c.text) << c.key << " " << c.flags;
    }
    auto table = make({{"Open", "Offnen"}});
    OvTextTranslation entry("new", "Open");
    entry.SetFilePath("f");
    entry.SetLineNo(9);
    entry.SetContext("//c");
    entry.SetModified(1);
    table->MergeString(&entry, kMergeUpdate | kMergeFilePath | kMergeLineNo | kMergeContext | kMergeModified);
    OvTextTranslation& found = table->FindString("Open");
    EXPECT_STREQ(static_cast<char*>(found), "Offnen");
    EXPECT_STREQ(found.GetFilePath(), "f");
    EXPECT_EQ(found.GetLineNo(), 9);
    EXPECT_STREQ(found.GetContext(), "//c");
    EXPECT_EQ(found.GetModified(), 1);
}

TEST_F(TranslationTableTest, FindStringAddsOnceAndStoreStringKeepsTheFirst) {
    OvTranslationTable table;
    OvTextTranslation& added = table.FindString("Cancel//button");
    EXPECT_STREQ(static_cast<char*>(added), "Cancel");
    EXPECT_STREQ(added.GetKey(), "Cancel//button");
    EXPECT_STREQ(added.GetContext(), "//button");
    EXPECT_TRUE(table.GetStringsAdded());
    EXPECT_EQ(&table.FindString("Cancel//button"), &added);
    EXPECT_EQ(table.GetNumItems(), 1);

    OvTranslationTable other;
    OvTextTranslation e("Abbrechen", "Cancel");
    OvTextTranslation* stored = other.StoreString(&e);
    EXPECT_NE(stored, &e);
    EXPECT_EQ(&other.FindString("Cancel"), stored);
    EXPECT_FALSE(other.GetStringsAdded());
    OvTextTranslation later("later", "Cancel");
    EXPECT_EQ(other.StoreString(&later), stored);
    EXPECT_STREQ(static_cast<char*>(*stored), "Abbrechen");
    EXPECT_EQ(other.GetStringList()->Lookup("Cancel"), static_cast<void*>(static_cast<AObject*>(stored)));

    // A failure inside the lookup answers an empty entry instead of passing the error on.
    const std::string tooLong(40000, 'x');
    OvTextTranslation& failed = other.FindString(tooLong.c_str());
    EXPECT_TRUE(failed.NullString());
    EXPECT_EQ(failed.GetKey(), nullptr);
    EXPECT_TRUE(other.FindString(nullptr).NullString());

    other.RemoveAllStrings();
    EXPECT_EQ(other.GetNumItems(), 0);
    EXPECT_STREQ(static_cast<char*>(other.FindString("Cancel")), "Cancel");
}

// The table owns its entries: a destroyed table leaves nothing behind, and
// tables that share the dictionary release it with the last of them.
TEST_F(TranslationTableTest, DestructionReleasesSharedEntriesOnce) {
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        auto first = std::make_unique<OvTranslationTable>();
        for (int i = 0; i < 100; ++i) first->FindString(("text " + std::to_string(i)).c_str());
        OvTranslationTable second;
        second = *first;
        EXPECT_EQ(second.GetStringList(), first->GetStringList());
        EXPECT_EQ(second.GetLanguage(), first->GetLanguage());
        first.reset();
        EXPECT_EQ(second.GetNumItems(), 100);
        EXPECT_STREQ(static_cast<char*>(second.FindString("text 5")), "text 5");
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A destructor's release hangs on no allocation: a table destroyed while
// operator new fails at each allocation in turn still frees its dictionary,
// its entries and its index (the sanitizer's leak check sees the index).
TEST_F(TranslationTableTest, DestructionReleasesEverythingWhileOperatorNewFails) {
    const ovtest::MemCounts before = ovtest::MemNow();
    for (int n = 1; n < 1000; ++n) {
        auto table = std::make_unique<OvTranslationTable>();
        // Enough entries that the index has grown past its first table.
        for (int i = 0; i < 100; ++i) table->FindString(("text " + std::to_string(i)).c_str());
        bool fired = false;
        {
            ovtest::ScopedNewFault fault(n);
            table.reset();
            fired = fault.Fired();
        }
        ASSERT_EQ(ovtest::MemNow(), before) << "allocation " << n;
        if (!fired) break;
    }
}

// The dictionary that GetStringList hands out and the lookups are one: an
// entry removed and disposed of through it is no longer answered, one added
// through it is, and disposing of its items empties the lookups too.
TEST_F(TranslationTableTest, TheDictionaryHandedOutAndTheLookupsStayOne) {
    OvTranslationTable table;
    OvTextTranslation& first = table.FindString("Open//menu");
    CStringDict* dict = table.GetStringList();
    ASSERT_EQ(dict->Lookup("Open//menu"), static_cast<void*>(static_cast<AObject*>(&first)));
    dict->Remove("Open//menu");
    first.Dispose();
    OvTextTranslation& again = table.FindString("Open//menu");  // added afresh
    EXPECT_STREQ(static_cast<char*>(again), "Open");
    EXPECT_EQ(dict->GetNumItems(), 1);

    auto* added = new OvTextTranslation("Speichern", "Save");
    dict->AddString("Save", added);
    EXPECT_EQ(&table.FindString("Save"), added);
    EXPECT_EQ(dict->GetNumItems(), 2);

    dict->DisposeItems();
    EXPECT_EQ(dict->GetNumItems(), 0);
    EXPECT_STREQ(static_cast<char*>(table.FindString("Save")), "Save");
    EXPECT_EQ(dict->GetNumItems(), 1);
}

// An entry added through the dictionary with a key size that cuts its key is
// looked up by the key the dictionary keeps: removed by that key and disposed
// of, it is no longer answered, and the bytes past the size are never read.
TEST_F(TranslationTableTest, AKeyCutByItsSizeIsLookedUpAsTheDictionaryKeepsIt) {
    OvTranslationTable table;
    CStringDict* dict = table.GetStringList();
    auto* added = new OvTextTranslation("Offnen", "Open");
    const char key[] = "Open//menu";
    dict->Add(key, 5, added);  // kept as "Open"
    EXPECT_EQ(&table.FindString("Open"), added);
    dict->Remove("Open");
    added->Dispose();
    EXPECT_EQ(dict->GetNumItems(), 0);
    EXPECT_STREQ(static_cast<char*>(table.FindString("Open//menu")), "Open");  // added afresh
    EXPECT_EQ(dict->GetNumItems(), 1);
}

// A host's entry added through the dictionary whose Dispose looks a text up
// in the same table while the table is emptied: the lookup answers, and the
// table ends empty but for what that lookup added.
OvTranslationTable* gReenteredTable = nullptr;
std::string gFoundInDispose;
bool gDisposeRaises = false;
class ReenteringEntry : public OvTextTranslation {
public:
    using OvTextTranslation::OvTextTranslation;
    void Dispose() override {
        gFoundInDispose = static_cast<char*>(gReenteredTable->FindString("Close//button"));
        OvTextTranslation::Dispose();
        if (gDisposeRaises) +XError("TT_DISPOSE_RAISED", 0);
    }
};

TEST_F(TranslationTableTest, AnEntrysDisposeMayLookUpInTheTableBeingEmptied) {
    OvTranslationTable table;
    gReenteredTable = &table;
    table.FindString("Open//menu");
    table.GetStringList()->AddString("Save", new ReenteringEntry("Sichern", "Save"));
    table.RemoveAllStrings();
    EXPECT_EQ(gFoundInDispose, "Close");
    EXPECT_EQ(table.GetNumItems(), 1);

    // A Dispose that raises: every other entry still goes, and its error passes on after.
    gDisposeRaises = true;
    table.GetStringList()->AddString("Quit", new ReenteringEntry("Beenden", "Quit"));
    table.FindString("Help");
    EXPECT_EQ(ovtest::RaisedCode([&] { table.RemoveAllStrings(); }), "TT_DISPOSE_RAISED");
    gDisposeRaises = false;
    EXPECT_EQ(table.GetNumItems(), 1);  // what that Dispose looked up again
    gReenteredTable = nullptr;
}

// Two host entries that know each other, as a host keeps an entry with its
// companion: the first one's Dispose removes the companion from the
// dictionary and disposes of it itself, as a value's Dispose may; the
// companion's own Dispose tells the first it is gone. Whatever order the
// entries go in, each is disposed of once, and nothing is left.
class CompanionEntry : public OvTextTranslation {
public:
    using OvTextTranslation::OvTextTranslation;
    CStringDict* dict = nullptr;
    CompanionEntry* companion = nullptr;
    bool owner = false;  // this one removes and disposes of its companion
    void Dispose() override {
        if (owner && companion) {
            dict->Remove(companion->GetKey());
            companion->Dispose();
        } else if (companion) {
            companion->companion = nullptr;
        }
        OvTextTranslation::Dispose();
    }
    static void AddPair(OvTranslationTable& table, int i) {
        CStringDict* dict = table.GetStringList();
        const std::string key = "owner " + std::to_string(i), other = "companion " + std::to_string(i);
        auto* first = new CompanionEntry("O", key.c_str());
        auto* second = new CompanionEntry("C", other.c_str());
        first->dict = second->dict = dict;
        first->companion = second;
        second->companion = first;
        first->owner = true;
        dict->AddString(key.c_str(), first);
        dict->AddString(other.c_str(), second);
    }
};

TEST_F(TranslationTableTest, AnEntrysDisposeMayRemoveAndDisposeOfAnotherEntry) {
    const ovtest::MemCounts before = ovtest::MemNow();
    for (const char* way : {"RemoveAllStrings", "DisposeItems", "destruction"}) {
        {
            OvTranslationTable table;
            // Pairs in many buckets, so that some owners come before their
            // companions and some after.
            for (int i = 0; i < 20; ++i) CompanionEntry::AddPair(table, i);
            table.FindString("Save");
            if (way == std::string("RemoveAllStrings")) table.RemoveAllStrings();
            if (way == std::string("DisposeItems")) table.GetStringList()->DisposeItems();
            if (way != std::string("destruction")) {
                EXPECT_EQ(table.GetStringList()->GetNumItems(), 0) << way;
                EXPECT_STREQ(static_cast<char*>(table.FindString("owner 3")), "owner 3") << way;
            }
        }
        EXPECT_EQ(ovtest::MemNow(), before) << way;
    }
}

// A table destroyed with an entry whose Dispose raises still releases
// everything: the other entries, the dictionary and its index.
class RaisingEntry : public OvTextTranslation {
public:
    using OvTextTranslation::OvTextTranslation;
    void Dispose() override {
        OvTextTranslation::Dispose();
        +XError("TT_DISPOSE_RAISED", 0);
    }
};

TEST_F(TranslationTableTest, ATableWhoseEntryRaisesInDisposeIsReleasedWhole) {
    const ovtest::MemCounts before = ovtest::MemNow();
    {
        OvTranslationTable table;
        table.FindString("Open");
        table.GetStringList()->AddString("Quit", new RaisingEntry("Beenden", "Quit"));
        table.FindString("Save");
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A key added again through the dictionary is answered as the dictionary
// answers it, the newest first; removed, the earlier entry is answered again.
TEST_F(TranslationTableTest, AKeyAddedAgainThroughTheDictionaryIsAnsweredAsTheDictionaryDoes) {
    OvTranslationTable table;
    OvTextTranslation& first = table.FindString("Save");
    CStringDict* dict = table.GetStringList();
    auto* second = new OvTextTranslation("Sichern", "Save");
    dict->AddString("Save", second);
    EXPECT_EQ(dict->Lookup("Save"), static_cast<void*>(static_cast<AObject*>(second)));
    EXPECT_EQ(&table.FindString("Save"), second);
    dict->Remove("Save");  // the newest goes
    second->Dispose();
    EXPECT_EQ(&table.FindString("Save"), &first);
    EXPECT_EQ(dict->GetNumItems(), 1);
}

// A host changing the dictionary at random (adds, adds of no entry, adds
// with a key cut by its size, removes, emptying) against the dictionary as
// the oracle: wherever it answers an entry, the lookup answers that entry.
TEST_F(TranslationTableTest, LookupsFollowRandomChangesThroughTheDictionary) {
    std::mt19937 random(ovtest::TestSeed());
    const char* const keys[] = {"a", "b", "Open", "Open//menu"};
    OvTranslationTable table;
    CStringDict* dict = table.GetStringList();
    for (int step = 0; step < 3000; ++step) {
        const char* key = keys[random() % 4];
        switch (random() % 8) {
            case 0:
            case 1: dict->AddString(key, new OvTextTranslation("T", key)); break;
            case 2: dict->AddString(key, nullptr); break;
            case 3: dict->Add("Open//menu", 5, new OvTextTranslation("T", "Open")); break;
            case 4:
            case 5: {
                auto* value = static_cast<AObject*>(dict->Lookup(key));
                dict->Remove(key);
                if (value) value->Dispose();
                break;
            }
            case 6: table.FindString(key); break;
            default:
                if (random() % 20 == 0) table.RemoveAllStrings();
                break;
        }
        for (const char* k : keys) {
            void* newest = dict->Lookup(k);
            if (!newest) continue;
            ASSERT_EQ(static_cast<void*>(static_cast<AObject*>(&table.FindString(k))), newest)
                << "key " << k << ", step " << step;
        }
    }
}

// A key whose value a host set to nothing through the dictionary is no
// entry: the file counts only the entries it holds, so it reads back whole.
TEST_F(TranslationTableTest, AKeyWithoutAnEntryIsNotCountedInTheFile) {
    OvTranslationTable table;
    table.FindString("Open//menu");
    table.GetStringList()->AddString("Nothing", nullptr);
    table.FindString("Save");
    OvTranslationTable back;
    EXPECT_EQ(ovtest::RaisedCode([&] { EXPECT_TRUE(Load(back, Save(table))); }), "");
    EXPECT_EQ(back.GetNumItems(), 2);
}

// Every truncation and every single-bit flip of a file either loads or
// raises an XError; none crashes or allocates what the bytes cannot hold.
TEST_F(TranslationTableTest, DamagedFilesRaiseOrLoad) {
    OvTranslationTable table;
    for (const char* key : {"Open//menu", "Save", "Close"}) table.FindString(key);
    const uint16_t units[] = {'x', 0x263A, 0};
    OvTextTranslation wide(units, "wide");
    table.StoreString(&wide);
    const auto good = Save(table);
    std::set<std::string> codes;
    auto tryLoad = [&codes](const std::vector<uint8_t>& bytes) {
        OvTranslationTable t;
        const XError e = ovtest::Caught([&] { Load(t, bytes); });
        if (e.GetCode()) {
            codes.insert(e.GetCode());
            return false;
        }
        // Whatever loaded saves to a file that loads the same entries again
        // (in the dictionary's order, which follows the order of adding).
        OvTranslationTable back;
        EXPECT_TRUE(Load(back, Save(t)));
        EXPECT_EQ(Entries(back), Entries(t));
        return true;
    };
    EXPECT_TRUE(tryLoad(good));
    EXPECT_FALSE(tryLoad({}));
    for (size_t n = 0; n < good.size(); ++n) tryLoad(std::vector<uint8_t>(good.begin(), good.begin() + n));
    for (size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = good;
            bad[i] ^= static_cast<uint8_t>(1u << bit);
            tryLoad(bad);
        }
    std::mt19937 random(ovtest::TestSeed());
    for (int round = 0; round < 200; ++round) {
        auto bad = good;
        for (int k = 0; k < 4; ++k) bad[random() % bad.size()] = static_cast<uint8_t>(random());
        tryLoad(bad);
    }
    // Damage raises the format's and the stream's codes, nothing else.
    for (const std::string& code : codes)
        EXPECT_TRUE(code == kTdfFormatError || code.rfind("STRM_", 0) == 0) << code;
    EXPECT_FALSE(codes.empty());
}

std::vector<std::string> gDisplayed;
void RecordDisplay(const char* text) { gDisplayed.push_back(text); }

TEST_F(TranslationTableTest, FailingRecordIsDisplayedAndRaisedKeepingEarlierOnes) {
    Bytes b = Header(1, 0, 0, 0, 3);
    b.Text8("one").Str("1").Text8("two").N32(500);  // the second key runs past the end
    gDisplayed.clear();
    xInstallDisplay(&RecordDisplay);
    OvTranslationTable table;
    EXPECT_EQ(ovtest::RaisedCode([&] { Load(table, b.v); }), "STRM_BAD_LENGTH");
    xInstallDisplay(nullptr);
    EXPECT_EQ(gDisplayed, std::vector<std::string>{"STRM_BAD_LENGTH"});
    EXPECT_EQ(TextOf(table, "1"), "one");
}

// ---- files ----

class TranslationFileTest : public TranslationTableTest {
protected:
    void SetUp() override {
        TranslationTableTest::SetUp();
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        dir.reset(ADirLocator::New());
        dir->Set("T:\\", "");
        file.reset(AFileLocator::New());
        dir->GetFile("strings.tdf", file.get());
    }
    void TearDown() override {
        SetForceDiskOpenErr(0, 0);
        SetForceDiskRenameErr(0, 0);
        OvTranslationTable::SetSettingsDir(nullptr);
        ovcore::platform::MapDrive('T', "");
    }
    static std::string HostPath(const char* name) { return ovtest::TestDir() + "/" + name; }
    // Saves old, given the one entry "old text", as the file; answers its bytes.
    std::string SaveOld(OvTranslationTable& old) {
        old.FindString("old text");
        old.SaveFile(file.get());
        return ovtest::ReadFile(HostPath("strings.tdf"));
    }

    DirLocatorPtr dir;
    FileLocatorPtr file;
};

TEST_F(TranslationFileTest, SaveAndLoadByLocatorAndByName) {
    OvTranslationTable table;
    table.FindString("Open//menu");
    table.SaveFile(file.get());
    const std::vector<uint8_t> bytes = Save(table);
    EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(fs::exists(HostPath("~strings.tdf")));

    OvTranslationTable back;
    EXPECT_TRUE(back.InitTranslationTable(file.get(), 0));
    EXPECT_EQ(TextOf(back, "Open//menu"), "Open");

    OvTranslationTable byName;
    OvText name("strings");
    EXPECT_FALSE(byName.InitTranslationTable(name));  // no settings directory yet
    EXPECT_TRUE(byName.GetLoaded());                  // left as it was
    OvTranslationTable::SetSettingsDir(dir.get());
    EXPECT_TRUE(byName.InitTranslationTable(name));
    EXPECT_TRUE(byName.GetTranslationEnabled());
    EXPECT_TRUE(byName.GetUnescape());
    EXPECT_EQ(byName.GetNumItems(), 1);

    OvTranslationTable missing;
    OvText other("absent");
    EXPECT_FALSE(missing.InitTranslationTable(other));
    EXPECT_FALSE(missing.GetTranslationEnabled());
    EXPECT_EQ(missing.GetNumItems(), 0);

    OvTranslationTable direct;
    FileLocatorPtr gone(AFileLocator::New());
    dir->GetFile("gone.tdf", gone.get());
    EXPECT_EQ(ovtest::RaisedCode([&] { direct.InitTranslationTable(gone.get(), 0); }), "DISK_FILE_NOT_FOUND");
}

// A save that fails at any one file operation raises and leaves the old file
// readable and equal to what it was, with no temporary file and no open file
// record behind: each counted disk operation in turn (writes, seeks, closes;
// then writes cut short), then the open, the naming and the rename of the
// new file.
TEST_F(TranslationFileTest, FailedSaveLeavesTheOldFile) {
    OvTranslationTable old;
    old.FindString("old text");
    old.SaveFile(file.get());
    const std::string before = ovtest::ReadFile(HostPath("strings.tdf"));
    const int32_t openRecords = OVOpenFileEntryCountForTesting();
    OvTranslationTable next;
    for (int i = 0; i < 5; ++i) next.FindString(("new " + std::to_string(i)).c_str());
    constexpr uint32_t kFull = ovcore::platform::kErrorDiskFull;
    // The save, under a plan that fails the n-th call of the kinds in mask.
    auto failedSave = [&](const std::string& what, uint32_t mask = 0, int n = 0, bool shortWrite = false) {
        XError e;
        {
            ovtest::ScopedFileFault fault(mask, n, ENOSPC, shortWrite);
            e = ovtest::Caught([&] { next.SaveFile(file.get()); });
        }
        if (!e.GetCode()) return false;
        EXPECT_TRUE(e.FindCode("SYS_ERROR")) << what;
        EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), before) << what;
        EXPECT_FALSE(fs::exists(HostPath("~strings.tdf"))) << what;
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), openRecords) << what;
        OvTranslationTable reread;
        EXPECT_TRUE(reread.InitTranslationTable(file.get(), 0)) << what;
        EXPECT_EQ(reread.GetNumItems(), 1) << what;
        return true;
    };
    struct Round {
        uint32_t mask;
        bool shortWrite;
    };
    for (const Round round : {Round{ovtest::kFileOpTransfers, false}, Round{ovtest::kFileOpWrite, true}}) {
        int failures = 0;
        for (int n = 1; n < 1000; ++n) {
            const std::string what = "operation " + std::to_string(n) + (round.shortWrite ? " (short)" : "");
            if (!failedSave(what, round.mask, n, round.shortWrite)) break;
            ++failures;
        }
        EXPECT_GE(failures, round.shortWrite ? 1 : 2);  // at least one write, and the close
        OvTranslationTable saved;
        saved.InitTranslationTable(file.get(), 0);
        EXPECT_EQ(saved.GetNumItems(), 5);
        std::ofstream(HostPath("strings.tdf"), std::ios::binary | std::ios::trunc) << before;
    }
    // Each open in turn: the new file's fails the save; one the save can do
    // without (a folder's or a lock's, taken where they can be) does not.
    int openFailures = 0;
    for (int n = 1; n < 16; ++n) {
        if (failedSave("open " + std::to_string(n), ovtest::kFileOpOpen, n)) {
            ++openFailures;
            continue;
        }
        std::ofstream(HostPath("strings.tdf"), std::ios::binary | std::ios::trunc) << before;
    }
    EXPECT_GE(openFailures, 1);
    EXPECT_TRUE(failedSave("naming", ovtest::kFileOpLink, 1));
    EXPECT_TRUE(failedSave("rename", ovtest::kFileOpRename, 1));
    (void)kFull;
}

// A save replaces the table's file alone: a host's own "~<name>" file, and
// a link of that name, are left as they were; the file keeps its named
// stream and its mode, and a table file that is a link has the file it
// names replaced, the link staying.
TEST_F(TranslationFileTest, SaveTouchesNoOtherFileAndKeepsStreamModeAndLink) {
    const std::string host = ovtest::TestDir();
    OvTranslationTable old;
    old.FindString("old text");
    old.SaveFile(file.get());
    ovtest::WriteFile(host + "/~strings.tdf", "the host's own");
    ovtest::WriteFile(host + "/elsewhere", "kept");
    fs::create_symlink(host + "/elsewhere", host + "/~other.tdf");
    ASSERT_TRUE(ovtest::WriteStored("T:\\strings.tdf:notes", "side"));
    fs::permissions(host + "/strings.tdf", fs::perms::owner_read | fs::perms::owner_write);
    OvTranslationTable next;
    next.FindString("new text");
    next.SaveFile(file.get());
    EXPECT_EQ(ovtest::ReadFile(host + "/~strings.tdf"), "the host's own");
    EXPECT_EQ(ovtest::ReadFile(host + "/elsewhere"), "kept");
    const char* const files[] = {"T:\\strings.tdf"};
    const char* const streams[] = {"notes"};
    EXPECT_EQ(ovtest::StoredFiles(files, {}, streams)["T:\\strings.tdf:notes"], "side");
    EXPECT_EQ(fs::status(host + "/strings.tdf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    OvTranslationTable back;
    EXPECT_TRUE(back.InitTranslationTable(file.get(), 0));
    EXPECT_EQ(back.GetNumItems(), 1);
    EXPECT_EQ(TextOf(back, "new text"), "new text");

    // Saved through a link: the linked file is replaced, the link stays.
    fs::rename(host + "/strings.tdf", host + "/real.tdf");
    fs::create_symlink(host + "/real.tdf", host + "/strings.tdf");
    old.SaveFile(file.get());
    EXPECT_TRUE(fs::is_symlink(host + "/strings.tdf"));
    OvTranslationTable linked;
    FileLocatorPtr real(AFileLocator::New());
    dir->GetFile("real.tdf", real.get());
    EXPECT_TRUE(linked.InitTranslationTable(real.get(), 0));
    EXPECT_EQ(TextOf(linked, "old text"), "old text");
    EXPECT_EQ(linked.GetNumItems(), 1);
}

// A host's own locator class that keeps its files elsewhere: every name
// opens "T:\mapped.tdf". A save is asked of it (its OpenStream, so its Open),
// and it reads back through it; the name it was given stays untouched.
struct MappingLocator : CoreWinFileLocator {
    fileRec_t** Open(uint16_t permission, uint32_t flags) override {
        ++opens;
        lastPermission = permission;
        return OpenFile("T:\\mapped.tdf", permission, flags);
    }
    static inline int opens = 0;
    static inline uint16_t lastPermission = 0;
};
struct MappingLocators : AFileLocatorManufacturer {
    AFileLocator* New() override { return new MappingLocator; }
};

TEST_F(TranslationFileTest, AHostsLocatorClassIsSavedThroughItsOwnStream) {
    MappingLocators mapping;
    AFileLocator::SetManufacturer(&mapping);
    FileLocatorPtr mapped(AFileLocator::New());
    AFileLocator::SetManufacturer(nullptr);
    dir->GetFile("strings.tdf", mapped.get());
    MappingLocator::opens = 0;
    OvTranslationTable table;
    table.FindString("Open//menu");
    table.SaveFile(mapped.get());
    EXPECT_EQ(MappingLocator::opens, 1);
    EXPECT_EQ(MappingLocator::lastPermission, 0x0C);
    EXPECT_FALSE(fs::exists(HostPath("strings.tdf")));
    const std::vector<uint8_t> bytes = Save(table);
    EXPECT_EQ(ovtest::ReadFile(HostPath("mapped.tdf")), std::string(bytes.begin(), bytes.end()));
    // A second, smaller save replaces the content (0x0C empties the file).
    OvTranslationTable small;
    small.SaveFile(mapped.get());
    const std::vector<uint8_t> fewer = Save(small);
    EXPECT_EQ(ovtest::ReadFile(HostPath("mapped.tdf")), std::string(fewer.begin(), fewer.end()));
    OvTranslationTable back;
    table.SaveFile(mapped.get());
    EXPECT_TRUE(back.InitTranslationTable(mapped.get(), 0));
    EXPECT_EQ(TextOf(back, "Open//menu"), "Open");
    EXPECT_FALSE(fs::exists(HostPath("strings.tdf")));
    // The library's own class (a table file of that name) is replaced as before.
    table.SaveFile(file.get());
    EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), std::string(bytes.begin(), bytes.end()));
}

// An armed forced error of the disk routines fails the save's own open,
// write or rename, which leaves the old file; the hook is then spent, so the
// host's next file call does not fail for it.
TEST_F(TranslationFileTest, ASaveHonoursTheArmedForcedErrors) {
    OvTranslationTable old;
    const std::string before = SaveOld(old);
    OvTranslationTable next;
    next.FindString("new text");
    constexpr int32_t kFull = static_cast<int32_t>(ovcore::platform::kErrorDiskFull);
    const struct {
        const char* hook;
        void (*arm)(int32_t, int32_t);
    } hooks[] = {
        {"open", SetForceDiskOpenErr}, {"write", SetForceDiskWriteErr}, {"rename", SetForceDiskRenameErr}};
    for (const auto& h : hooks) {
        SCOPED_TRACE(h.hook);
        h.arm(kFull, 1);
        const XError e = ovtest::Caught([&] { next.SaveFile(file.get()); });
        EXPECT_TRUE(e.FindCode("SYS_ERROR")) << (e.GetCode() ? e.GetCode() : "nothing raised");
        EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), before);
        // Spent: a load (an open and reads) and a save that follow succeed.
        OvTranslationTable reread;
        EXPECT_TRUE(reread.InitTranslationTable(file.get(), 0));
        EXPECT_EQ(reread.GetNumItems(), 1);
        old.SaveFile(file.get());
        EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), before);
    }
}

// operator new failing at each allocation of a save in turn: every failure
// leaves as an XError (a raw std::bad_alloc as "std::exception"), and the
// old file stays.
TEST_F(TranslationFileTest, AFailedOperatorNewLeavesTheSaveAsAnXError) {
    OvTranslationTable old;
    const std::string before = SaveOld(old);
    OvTranslationTable next;
    for (int i = 0; i < 3; ++i) next.FindString(("new " + std::to_string(i)).c_str());
    int failures = 0;
    for (int n = 1; n < 10000; ++n) {
        std::string code;
        bool fired = false;
        try {
            ovtest::ScopedNewFault fault(n);
            try {
                next.SaveFile(file.get());
            } catch (const XError& e) {
                code = e.GetCode() ? e.GetCode() : "";
            }
            fired = fault.Fired();
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "allocation " << n << ": a raw std::bad_alloc left the save";
            std::ofstream(HostPath("strings.tdf"), std::ios::binary | std::ios::trunc) << before;
            continue;
        }
        if (!fired) break;
        if (code.empty()) {
            // Failed where the save did not need it: the save went through.
            std::ofstream(HostPath("strings.tdf"), std::ios::binary | std::ios::trunc) << before;
            continue;
        }
        ++failures;
        EXPECT_TRUE(code == "std::exception" || code == "MEM_OUT_OF_MEMORY") << n << ": " << code;
        EXPECT_EQ(ovtest::ReadFile(HostPath("strings.tdf")), before) << n;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
