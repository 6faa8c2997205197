// Every allocation of building, saving and loading a translation table fails
// in turn: each failure raises "MEM_OUT_OF_MEMORY" and leaves nothing
// allocated.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/CStringDict.h"
#include "ovcore/text/OvTranslationTable.h"

#include "../lists/OutOfMemoryWalk.h"
#include "NewFault.h"
#include "TestSupport.h"
#include "TextBytes.h"

TEST(TextOutOfMemory, TablesBuiltSavedAndLoadedLeaveNothingBehind) {
    ovtest::BringUpMemory();
    ovtest::OutOfMemoryWalk walk;
    walk.make = [] {};
    walk.op = [] {
        OvTranslationTable table;
        for (const char* key : {"Open//menu", "Save", "Close"}) {
            OvTextTranslation entry(key, key);
            table.StoreString(&entry);
        }
        const std::vector<uint8_t> bytes = texttest::Written([&](AStream* s) { table.WriteTo(s); });
        OvTranslationTable back;
        texttest::ReadFromBytes(bytes, [&](AStream* s) { back.ReadFrom(s, 0); });
        EXPECT_EQ(back.GetStringList()->GetNumItems(), 3);
        back.RemoveAllStrings();
    };
    walk.verify = [](bool) {};
    walk.drop = [] {};
    EXPECT_GT(ovtest::WalkOutOfMemory(walk), 3);
}

// An assignment that runs out of memory part-way leaves the text or entry it
// was made to as it was: both forms, the labels and the entry's strings.
TEST(TextOutOfMemory, FailedAssignmentsKeepWhatWasThere) {
    ovtest::BringUpMemory();
    const auto same = [](OvTextTranslation& e, const char* text, const char* key, const char* path) {
        return e.HasUniText() && std::string(static_cast<char*>(e)) == text && e.GetKey() &&
               std::string(e.GetKey()) == key && e.GetFilePath() && std::string(e.GetFilePath()) == path;
    };
    int failures = 0;
    for (int n = 1;; ++n) {
        OvTextTranslation target("before", "old key");
        target.SetFilePath("old path");
        (void)static_cast<uint16_t*>(target);  // both forms
        const int32_t encoding = target.GetEncoding();
        OvTextTranslation source("after", "new key");
        source.SetFilePath("new path");
        (void)static_cast<uint16_t*>(source);
        bool failed = false;
        {
            ovtest::ScopedNewFault fault(n);
            try {
                target = source;
            } catch (...) {
                failed = true;
            }
            if (!fault.Fired()) {
                EXPECT_FALSE(failed);
                EXPECT_TRUE(same(target, "after", "new key", "new path"));
                break;
            }
        }
        ++failures;
        ASSERT_TRUE(failed) << "allocation " << n;
        EXPECT_TRUE(same(target, "before", "old key", "old path")) << "allocation " << n;
        EXPECT_EQ(target.GetEncoding(), encoding) << "allocation " << n;
    }
    EXPECT_GE(failures, 4);
}
