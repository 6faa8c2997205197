/*
 * Drives the process's translation settings from first load through lookup, failure and clean-up.
 * WriteTable saves a table, InitTranslationTable loads it by name and publishes the settings in
 * gI18NSettings, and stx then answers from that table. The pointer, the settings directory, the
 * drive and the script variables outlive a test, so TearDown puts them back. Tests that start the
 * settings repeatedly also reset the class registry, because a second start in one process raises.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/toolbox/ToolboxScript.h"
#include "ovcore/text/I18NSettings.h"
#include "ovcore/text/Stx.h"

#include "NewFault.h"
#include "TestSupport.h"
#include "TextBytes.h"

namespace {
namespace OVTEST_FILE {

namespace tb = ovcore::platform::toolbox;

// Takes over the list: the items are copied first and the list is then disposed of, so a caller
// must not use it afterwards. Each item is a handle whose size sets the string's length; "Roman"
// gives six bytes.
std::vector<std::string> Names(COvList* list) {
    std::vector<std::string> names;
    Interator_t it{};
    for (void* item = list->GetFirstItem(&it, nullptr); item; item = list->GetNextItem(&it, nullptr)) {
        Handle h = static_cast<Handle>(item);
        names.emplace_back(*h, static_cast<size_t>(OvGetHandleSize(h)));  // the NUL included
    }
    DisposeScriptLanguageNames(list);
    return names;
}

class I18NSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        // Remembered so that TearDown deletes only settings made during the test, not ones that
        // were already there.
        before = gI18NSettings.load();
    }
    void TearDown() override {
        // The settings InitTranslationTable made are the process's: the test
        // that made them takes them back.
        if (I18NSettings* made = gI18NSettings.exchange(before); made != before) delete made;
        tb::ResetScriptSystemForTesting();
        // Cleared while dir still exists, since members are destroyed only after TearDown returns.
        OvTranslationTable::SetSettingsDir(nullptr);
        ovcore::platform::MapDrive('T', "");
    }
    // Makes the settings directory T:\ (the test's directory) holding
    // name.tdf with the given entries, unescaped on loading.
    void WriteTable(const char* name, std::initializer_list<std::pair<const char*, const char*>> rows) {
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        dir.reset(ADirLocator::New());
        dir->Set("T:\\", "");
        OvTranslationTable table;
        for (auto [key, text] : rows) {
            // The constructor takes the text first and the key second, the reverse of a row.
            OvTextTranslation e(text, key);
            table.StoreString(&e);
        }
        FileLocatorPtr file(AFileLocator::New());
        dir->GetFile((std::string(name) + ".tdf").c_str(), file.get());
        table.SaveFile(file.get());
        // From here on a bare name is enough: InitTranslationTable("german") finds german.tdf in
        // this directory.
        OvTranslationTable::SetSettingsDir(dir.get());
    }
    // A member, not a local of WriteTable, because the settings directory is used later, when the
    // test loads its table.
    DirLocatorPtr dir;
    I18NSettings* before = nullptr;
};

TEST_F(I18NSettingsTest, SettingsObject) {
    I18NSettings settings;
    EXPECT_EQ(settings.GetScriptID(), OvFourCC("ROME"));
    EXPECT_EQ(settings.GetLanguageID(), OvFourCC("ENGL"));
    EXPECT_EQ(settings.GetPath(), nullptr);
    EXPECT_TRUE(settings.I18NInit("first"));
    EXPECT_TRUE(settings.I18NInit("second"));
    EXPECT_STREQ(settings.GetPath(), "second");
    settings.SetScriptID(OvFourCC("KANA"));
    settings.GetTable().FindString("shared");
    I18NSettings other;
    other = settings;
    EXPECT_EQ(other.GetScriptID(), OvFourCC("KANA"));
    EXPECT_STREQ(other.GetPath(), "second");
    // Equal text at different addresses, but one string list: assignment gives the target its own
    // path and shares the table's list.
    EXPECT_NE(other.GetPath(), settings.GetPath());
    EXPECT_EQ(other.GetTable().GetStringList(), settings.GetTable().GetStringList());
}

// An assignment that runs out of memory leaves the settings as they were.
TEST_F(I18NSettingsTest, FailedAssignmentKeepsTheSettings) {
    int failures = 0;
    // Fails the first allocation of the assignment, then the second, and so on. When a fault no
    // longer fires, the assignment made fewer than n allocations and each one has been tried.
    for (int n = 1;; ++n) {
        // Both objects are made anew and filled before the fault is set, so n counts the
        // assignment's allocations and no earlier round shows through.
        I18NSettings settings;
        settings.I18NInit("old");
        I18NSettings other;
        other.I18NInit("new");
        other.SetScriptID(OvFourCC("KANA"));
        bool failed = false;
        {
            ovtest::ScopedNewFault fault(n);
            try {
                settings = other;
            } catch (...) {
                failed = true;
            }
            if (!fault.Fired()) break;
        }
        ++failures;
        ASSERT_TRUE(failed) << "allocation " << n;
        EXPECT_STREQ(settings.GetPath(), "old") << "allocation " << n;
        EXPECT_EQ(settings.GetScriptID(), OvFourCC("ROME")) << "allocation " << n;
        // A finished assignment would share the list, so different lists show that the table was
        // not taken over before the failure.
        EXPECT_NE(settings.GetTable().GetStringList(), other.GetTable().GetStringList())
            << "allocation " << n;
    }
    // An assignment that allocated nothing would end the loop in its first round with nothing
    // checked.
    EXPECT_GT(failures, 0);
}

TEST_F(I18NSettingsTest, BeforeSettingsStxAnswersTheKey) {
    EXPECT_EQ(gI18NSettings.load(), nullptr);
    EXPECT_FALSE(IsTranslationEnabled());
    DisableTranslation();  // nothing to do
    // Without settings the whole key comes back, "//menu" included; once settings exist, a key
    // with no translation is cut at "//".
    EXPECT_STREQ(static_cast<char*>(stx("Open//menu")), "Open//menu");
    // Two different keys are answered in the same object, so an answer given before the settings
    // exist must be used before the next stx call on this thread.
    EXPECT_EQ(&stx("a"), &stx("b"));
}

TEST_F(I18NSettingsTest, LoadedTableTranslatesAndAddsMissingKeys) {
    WriteTable("german", {{"Open//menu", "\\\"Offnen\\\""}, {"Save", "Sichern\\n"}});
    EXPECT_TRUE(InitTranslationTable("german"));
    ASSERT_NE(gI18NSettings.load(), nullptr);
    EXPECT_STREQ(gI18NSettings.load()->GetPath(), "german");
    EXPECT_TRUE(IsTranslationEnabled());
    EXPECT_STREQ(static_cast<char*>(stx("Open//menu")), "\"Offnen\"");  // unescaped on loading
    EXPECT_STREQ(static_cast<char*>(stx("Save")), "Sichern\n");
    OvTextTranslation& added = stx("Close//button");
    EXPECT_STREQ(static_cast<char*>(added), "Close");
    // The first lookup stored the missing key; the second finds that same entry instead of adding
    // another.
    EXPECT_EQ(&stx("Close//button"), &added);
    // Two entries from the saved table and the one just added.
    EXPECT_EQ(gI18NSettings.load()->GetTable().GetNumItems(), 3);
    // The empty key is answered from the thread's fallback, never the table.
    EXPECT_STREQ(static_cast<char*>(stx("")), "");
    EXPECT_EQ(gI18NSettings.load()->GetTable().GetNumItems(), 3);

    DisableTranslation();
    EXPECT_FALSE(IsTranslationEnabled());
    // The settings object stays published and only its table is emptied, so later lookups still go
    // through it.
    EXPECT_EQ(gI18NSettings.load()->GetTable().GetNumItems(), 0);
    EXPECT_STREQ(static_cast<char*>(stx("Open//menu")), "Open");  // refilled with the key cut at "//"

    // Disabling translation does not make another start possible: the classes registered by the
    // first call are still there.
    EXPECT_EQ(ovtest::RaisedCode([] { InitTranslationTable("german"); }), "PCREG_DUPLICATE_CLASSID");
}

TEST_F(I18NSettingsTest, MissingTableLeavesSettingsWithoutTranslation) {
    WriteTable("present", {});
    EXPECT_FALSE(InitTranslationTable("absent"));
    // A false result still publishes settings, so stx takes the path that stores keys rather than
    // the thread's fallback.
    ASSERT_NE(gI18NSettings.load(), nullptr);
    EXPECT_FALSE(IsTranslationEnabled());
    EXPECT_EQ(gI18NSettings.load()->GetTable().GetNumItems(), 0);
    DisableTranslation();  // not loaded: nothing happens
    EXPECT_STREQ(static_cast<char*>(stx("Open//menu")), "Open");
}

// A first call that runs out of memory before it made the settings can be
// made again: it is no second call, though it registered classes.
TEST_F(I18NSettingsTest, InitThatRanOutOfMemoryCanBeMadeAgain) {
    WriteTable("german", {{"Save", "Sichern"}});
    int retried = 0;
    for (int n = 1;; ++n) {
        PClassResetForTesting();  // as in a process of its own
        bool failed = false;
        {
            ovtest::ScopedNewFault fault(n);
            try {
                InitTranslationTable("german");
            } catch (...) {
                failed = true;
            }
            // The round without a failure leaves its settings published, and TearDown deletes
            // them.
            if (!fault.Fired()) break;
        }
        // An allocation can also fail after the settings are published. Such a round has no first
        // call to repeat and goes straight to the clean-up.
        if (gI18NSettings.load() == nullptr) {
            ASSERT_TRUE(failed) << "allocation " << n;
            ++retried;
            // The registry is deliberately not reset here: the retry must cope with whatever the
            // failed call registered. An empty code means that nothing was raised.
            EXPECT_EQ(ovtest::RaisedCode([] { EXPECT_TRUE(InitTranslationTable("german")); }), "")
                << "allocation " << n;
            EXPECT_STREQ(static_cast<char*>(stx("Save")), "Sichern") << "allocation " << n;
        }
        if (I18NSettings* made = gI18NSettings.exchange(nullptr)) delete made;
    }
    EXPECT_GT(retried, 0);
}

// After a first call that ran out of memory once it registered both classes,
// two calls at once: one makes the settings, the other is the second call
// and raises, leaving nothing of its own (both succeeded, one's settings
// leaked).
TEST_F(I18NSettingsTest, TwoFirstCallsAtOnceMakeOneSettings) {
    WriteTable("german", {{"Save", "Sichern"}});
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        PClassResetForTesting();
        // Fail allocations until one fails after both classes are registered.
        for (int n = 1; FindPCID("OvTextTranslation") != OvTextTranslation::kClassID; ++n) {
            PClassResetForTesting();
            const ovtest::ScopedNewFault fault(n);
            try {
                InitTranslationTable("german");
            } catch (...) {
            }
            ASSERT_TRUE(fault.Fired()) << "no allocation left to fail";
        }
        // Had the failed call published settings, neither of the two calls below would be a first
        // call.
        ASSERT_EQ(gI18NSettings.load(), nullptr);
        std::latch start(2);
        std::string codes[2];
        std::vector<std::thread> callers;
        for (std::string& code : codes)
            callers.emplace_back([&start, &code] {
                start.arrive_and_wait();
                code = ovtest::RaisedCode([] { EXPECT_TRUE(InitTranslationTable("german")); });
            });
        for (std::thread& t : callers) t.join();
        // Either thread may win, so the codes are sorted: the winner's empty string comes before
        // the loser's code.
        std::sort(std::begin(codes), std::end(codes));
        EXPECT_EQ(codes[0], "") << "round " << round;
        EXPECT_EQ(codes[1], "PCREG_DUPLICATE_CLASSID") << "round " << round;
        EXPECT_STREQ(static_cast<char*>(stx("Save")), "Sichern") << "round " << round;
        if (I18NSettings* made = gI18NSettings.exchange(nullptr)) delete made;
    }
}

// Many threads look texts up at once, hits and new keys alike; every answer
// is the right text, and each key ends up stored once.
TEST_F(I18NSettingsTest, ConcurrentLookupsAndAdditions) {
    // Called for the drive, dir and the settings directory; the empty table it saves is replaced
    // below under the same name.
    WriteTable("many", {});
    {
        OvTranslationTable table;
        for (int i = 0; i < 2000; ++i) {
            const std::string key = ovtest::Cat({"k", std::to_string(i)}),
                              text = ovtest::Cat({"T", std::to_string(i)});
            // Key k5 has the text T5, so a lookup that missed would answer "k5" and be counted as
            // wrong.
            OvTextTranslation e(text.c_str(), key.c_str());
            table.StoreString(&e);
        }
        FileLocatorPtr file(AFileLocator::New());
        dir->GetFile("many.tdf", file.get());
        table.SaveFile(file.get());
    }
    ASSERT_TRUE(InitTranslationTable("many"));
    constexpr int kThreads = 6;
    // One counter for each thread, read only after the joins, so the counting needs no lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 3000; ++i) {
                // 7 and 2000 share no factor, so 3000 steps reach every stored key. Threads start
                // one key apart: at i = 300, thread 0 asks for 2100 % 2000 = 100 and thread 1 for
                // 101.
                const int n = (i * 7 + t) % 2000;
                const std::string key = ovtest::Cat({"k", std::to_string(n)});
                if (std::string(static_cast<char*>(stx(key.c_str()))) !=
                    ovtest::Cat({"T", std::to_string(n)}))
                    ++wrong[t];
                // All threads ask for the same 500 new keys, six times each, so they compete to
                // add them. "new 7//ctx" must answer "new 7".
                const std::string fresh = ovtest::Cat({"new ", std::to_string(i % 500), "//ctx"});
                if (std::string(static_cast<char*>(stx(fresh.c_str()))) != "new " + std::to_string(i % 500))
                    ++wrong[t];
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
    // 2000 loaded keys plus 500 new ones; a key stored twice by competing threads would raise the
    // number.
    EXPECT_EQ(gI18NSettings.load()->GetTable().GetNumItems(), 2500);
}

TEST_F(I18NSettingsTest, ScriptAndLanguageConversions) {
    EXPECT_EQ(OvScriptToNativeScript(OvFourCC("ROME")), 1);
    EXPECT_EQ(OvScriptToNativeScript(OvFourCC("KANA")), -4096);
    EXPECT_EQ(NativeToOvScript(1), OvFourCC("ROME"));
    EXPECT_EQ(NativeToOvScript(0), OvFourCC("????"));
    EXPECT_STREQ(GetNativeScriptName(OvFourCC("ROME")), "Roman");
    EXPECT_STREQ(GetEnglishScriptName(OvFourCC("ROME")), "Roman");
    EXPECT_EQ(GetNativeScriptName(OvFourCC("KANA")), nullptr);
    EXPECT_EQ(GetEnglishScriptName(OvFourCC("KANA")), nullptr);
    EXPECT_EQ(EnglishNameToScriptID("Roman"), OvFourCC("ROME"));
    EXPECT_EQ(EnglishNameToScriptID("roman"), OvFourCC("????"));
    EXPECT_EQ(EnglishNameToLanguageID("English"), OvFourCC("ENGL"));
    EXPECT_EQ(EnglishNameToLanguageID("english"), OvFourCC("????"));
    EXPECT_FALSE(MultiByteCodePageIsInUse());
    tb::SetMultiByteCodePageForTesting(932);
    EXPECT_TRUE(MultiByteCodePageIsInUse());
}

TEST_F(I18NSettingsTest, NameListsAndThePlatformsAnswers) {
    // The lengths count the closing NUL, which Names keeps; a plain "Roman" of five bytes would
    // not compare equal.
    const std::string roman("Roman", 6), english("English", 8);
    EXPECT_EQ(Names(GetScriptNames(1, 1)), std::vector<std::string>{roman});
    EXPECT_EQ(Names(GetScriptNames(0, 0)), std::vector<std::string>{roman});  // script 1 is enabled
    EXPECT_EQ(Names(GetLanguageNames(OvFourCC("ROME"), 0)), std::vector<std::string>{english});
    EXPECT_EQ(Names(GetLanguageNames(OvFourCC("ROME"), 1)), std::vector<std::string>{english});
    EXPECT_TRUE(Names(GetLanguageNames(OvFourCC("KANA"), 0)).empty());
    EXPECT_EQ(DisposeScriptLanguageNames(nullptr), nullptr);

    // With script 1 disabled, the list of enabled scripts is empty.
    tb::SetScriptVariableForTesting(1, tb::kScriptEnabled, 0);
    EXPECT_TRUE(Names(GetScriptNames(0, 0)).empty());
    EXPECT_EQ(Names(GetScriptNames(1, 1)),
              std::vector<std::string>{roman});  // all: whatever the platform says

    // The default language goes back through the script table: 1 is 'ROME'.
    EXPECT_EQ(GetDefaultLanguageFromScript(OvFourCC("ROME")), OvFourCC("????"));  // the platform answers 0
    tb::SetScriptVariableForTesting(1, tb::kScriptLanguage, 1);
    EXPECT_EQ(GetDefaultLanguageFromScript(OvFourCC("ROME")), OvFourCC("ROME"));
    tb::ResetScriptSystemForTesting();
    // The reset undoes both changes made above: script 1 is enabled again and its language is back
    // to 0.
    EXPECT_EQ(tb::GetScriptVariable(1, tb::kScriptEnabled), 1);
    EXPECT_EQ(tb::GetScriptVariable(2, tb::kScriptEnabled), 0);
    EXPECT_EQ(tb::GetScriptVariable(1, tb::kScriptLanguage), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
