/*
 * Checks the lookup stx where no table is loaded, and the key, source fields and copying of the
 * entry type it answers with. Without a table, stx puts the key into an entry that belongs to the
 * calling thread and returns a reference to it, so a later call on that thread changes what an
 * earlier reference shows. The tests therefore compare addresses as well as texts.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/text/Stx.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class StxTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(StxTest, AnswersTheKeyItselfInOneSharedEntry) {
    OvTextTranslation& first = stx("Open//menu");
    EXPECT_STREQ(static_cast<char*>(first), "Open//menu");  // no table: nothing is cut
    // From here on first reads "Close" too; a caller that needs the earlier text must copy it
    // before the next call.
    OvTextTranslation& second = stx("Close");
    EXPECT_EQ(&first, &second);
    EXPECT_STREQ(static_cast<char*>(second), "Close");
    EXPECT_STREQ(static_cast<char*>(stx("")), "");
    EXPECT_TRUE(stx("").NullString());
}

TEST_F(StxTest, TheFallbackCarriesNoSourceContext) {
    OvTextTranslation& entry = stx("x");
    // Fills the shared entry with values that the next stx call has to clear, so nothing of an
    // earlier use reaches a later caller.
    entry.SetKey("k");
    entry.SetFilePath("f");
    entry.SetContext("c");
    entry.SetLineNo(7);
    entry.SetModified(1);
    entry.SetModTime(9);
    entry.TranslateEncoding(OvFourCC("UNIC"));
    OvTextTranslation& again = stx("y");
    // Empty texts, not null ones: a caller may print them.
    ASSERT_NE(again.GetKey(), nullptr);
    ASSERT_NE(again.GetFilePath(), nullptr);
    ASSERT_NE(again.GetContext(), nullptr);
    EXPECT_STREQ(again.GetKey(), "");
    EXPECT_STREQ(again.GetFilePath(), "");
    EXPECT_STREQ(again.GetContext(), "");
    EXPECT_EQ(again.GetLineNo(), 0);
    EXPECT_EQ(again.GetModified(), 0);
    EXPECT_EQ(again.GetModTime(), 0);
    EXPECT_EQ(again.GetEncoding(), OvFourCC("SYST"));
    EXPECT_FALSE(again.HasUniText());
    EXPECT_STREQ(static_cast<char*>(again), "y");
}

TEST_F(StxTest, EachThreadHasItsOwnFallback) {
    OvTextTranslation& mine = stx("main");
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Sized before the threads start and indexed by t, so no two threads touch the same element
    // and no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<const void*> entries(kThreads, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches, &entries] {
            for (int i = 0; i < 2000; ++i) {
                const std::string key = "thread " + std::to_string(t) + " call " + std::to_string(i);
                OvTextTranslation& answer = stx(key.c_str());
                entries[t] = &answer;
                // Compared before this thread's next call overwrites the entry; with an entry
                // shared between threads, another thread's key could turn up here.
                if (key != static_cast<char*>(answer)) ++mismatches[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << t;
        // Compared with the main thread's entry alone: a thread that has ended may leave its
        // address to a later one, so two workers can report the same address.
        EXPECT_NE(entries[t], &mine);
    }
    EXPECT_STREQ(static_cast<char*>(mine), "main");
}

TEST_F(StxTest, NullKeyIsAFailedAssertion) {
    ovtest::RecordingFatal fatal(false);
    OvTextTranslation& answer = stx(nullptr);
    EXPECT_NE(fatal.LastMessage().find("key"), std::string::npos) << fatal.LastMessage();
    EXPECT_TRUE(answer.NullString());
}

TEST(OvTextTranslationTest, KeysSourceFieldsAndCopies) {
    ovtest::BringUpMemory();
    OvTextTranslation e("Ouvrir", "Open");
    e.SetFilePath("menu.tdf");
    e.SetContext("menu");
    e.SetLineNo(12);
    e.SetModified(1);
    e.SetModTime(99);
    EXPECT_EQ(e.KeyCompare("Open"), 0);
    EXPECT_EQ(e.KeyCompare("Close"), -1);
    EXPECT_EQ(e.KeyCompare("Save"), 1);
    // With no key set the answer is 0, the same as for a match.
    EXPECT_EQ(OvTextTranslation("t").KeyCompare("anything"), 0);

    OvTextTranslation copy(e);
    EXPECT_EQ(copy.GetKey(), nullptr);  // a plain copy has no key
    EXPECT_STREQ(copy.GetFilePath(), "menu.tdf");
    EXPECT_STREQ(copy.GetContext(), "menu");
    EXPECT_EQ(copy.GetLineNo(), 12);
    EXPECT_EQ(copy.GetModified(), 1);
    EXPECT_EQ(copy.GetModTime(), 0);
    EXPECT_STREQ(static_cast<char*>(copy), "Ouvrir");

    OvTextTranslation assigned;
    // Assignment carries over the key and modification time that the copy constructor leaves out,
    // and the key is a string of its own.
    assigned = e;
    EXPECT_STREQ(assigned.GetKey(), "Open");
    EXPECT_EQ(assigned.GetModTime(), 99);
    EXPECT_NE(assigned.GetKey(), e.GetKey());
    EXPECT_STREQ(assigned.ClassName(), "OvTextTranslation");
    EXPECT_TRUE(assigned.IsInstanceOf("OvText"));
}

}  // namespace OVTEST_FILE
}  // namespace
