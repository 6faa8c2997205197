// Every allocation of building, saving and loading a translation table fails
// in turn: each failure raises "MEM_OUT_OF_MEMORY" and leaves nothing
// allocated.
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/CStringDict.h"
#include "ovcore/text/OvTranslationTable.h"

#include "../lists/OutOfMemoryWalk.h"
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
