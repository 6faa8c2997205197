/*
 * Exercises the multi-byte lead-byte test and the script variables, both driven by test-only
 * setters. Those settings outlast a test, so each test ends with ResetScriptSystemForTesting and
 * checks that the value reads 0 again. An override made on one thread must also be visible on
 * another.
 */
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/platform/toolbox/ToolboxScript.h"

namespace {
namespace OVTEST_FILE {

namespace tb = ovcore::platform::toolbox;

TEST(ToolboxScriptTest, LeadBytesByCodePage) {
    // Page 932 has lead ranges 0x81-0x9F and 0xE0-0xFC; the rows probe both sides of their edges.
    struct Case {
        int32_t page;
        unsigned char byte;
        bool lead;
    } cases[] = {{0, 0x81, false},   {932, 0x80, false}, {932, 0x81, true},  {932, 0x9F, true},
                 {932, 0xA0, false}, {932, 0xE0, true},  {932, 0xFC, true},  {932, 0xFD, false},
                 {936, 0x81, true},  {949, 0xFE, true},  {950, 0xFF, false}, {1252, 0x81, false}};
    for (const Case& c : cases) {
        tb::SetMultiByteCodePageForTesting(c.page);
        EXPECT_EQ(tb::IsMultiByteLeadByte(c.byte), c.lead) << c.page << " " << int{c.byte};
    }
    tb::ResetScriptSystemForTesting();
    EXPECT_EQ(tb::GetMultiByteCodePage(), 0);
}

TEST(ToolboxScriptTest, OverridesAreSeenByOtherThreads) {
    tb::SetScriptVariableForTesting(5, tb::kScriptEnabled, 1);
    int32_t seen = -1;
    std::thread reader([&seen] { seen = tb::GetScriptVariable(5, tb::kScriptEnabled); });
    reader.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(tb::GetScriptVariable(5, tb::kScriptLanguage), 0);
    tb::ResetScriptSystemForTesting();
    EXPECT_EQ(tb::GetScriptVariable(5, tb::kScriptEnabled), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
