// Registry keys over the store: every kind of value round-trips, the set
// operations refuse the wrong kind after creating the key, strings always
// come back terminated, and a null key pointer raises.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/os/OvRegistryKey.h"
#include "ovcore/platform/RegistryStore.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// Points the store at a folder under the test directory before a test makes its first key.
// Teardown gives the default root back, so a root that a test chose itself does not reach the next
// one.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        pf::SetRegistryRoot(ovtest::TestDir() + "/reg");
    }
    void TearDown() override { pf::SetRegistryRoot(""); }
};

TEST_F(RegistryKey, EveryKindOfValueRoundTrips) {
    OvRegKeyPtr key(kRegKeyCurrentUser, "App\\Settings");
    const uint8_t blob[] = {0, 1, 2, 0xFF};
    ASSERT_TRUE(key->SetBinaryValue("Blob", kRegBinary, blob, sizeof blob));
    ASSERT_TRUE(key->SetLongValue("Count", kRegLong, -2));
    ASSERT_TRUE(key->SetLongValue("Big", kRegLongBigEndian, 0x01020304));
    ASSERT_TRUE(key->SetStringValue("Name", kRegString, "hello"));
    ASSERT_TRUE(key->SetStringValue("Path", kRegExpandString, "%OVREG_TEST_HOME%\\x"));

    // "name" and "PATH" differ in case from the names written above, so the lookup has to ignore
    // case. A name that was not stored answers kRegUnknown.
    const struct {
        const char* name;
        RegistryValueType kind;
    } kTypes[] = {{"Blob", kRegBinary}, {"Count", kRegLong},        {"Big", kRegLongBigEndian},
                  {"name", kRegString}, {"PATH", kRegExpandString}, {"Missing", kRegUnknown}};
    for (const auto& row : kTypes) EXPECT_EQ(key->GetValueType(row.name), row.kind) << row.name;

    uint8_t readBlob[8] = {};
    EXPECT_TRUE(key->GetBinaryValue("Blob", readBlob, sizeof readBlob));
    EXPECT_EQ(std::memcmp(readBlob, blob, sizeof blob), 0);
    EXPECT_FALSE(key->GetBinaryValue("Blob", readBlob, 3));  // does not fit
    int32_t value = 0;
    EXPECT_TRUE(key->GetLongValue("Count", &value));
    EXPECT_EQ(value, -2);
    EXPECT_TRUE(key->GetLongValue("Big", &value));
    EXPECT_EQ(value, 0x01020304);  // as stored: no reordering
    char text[64] = "";
    EXPECT_TRUE(key->GetStringValue("Name", text, sizeof text));
    EXPECT_STREQ(text, "hello");

    // The store holds the Win32 type and bytes.
    pf::RegistryValue stored;
    ASSERT_EQ(pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", "Big", &stored),
              pf::kErrorSuccess);
    EXPECT_EQ(stored.type, 5u);
    // 0x01020304 lies low byte first although its type says big-endian: the kind is a label here
    // and does not turn the bytes round.
    EXPECT_EQ(stored.data, (std::vector<uint8_t>{4, 3, 2, 1}));
    ASSERT_EQ(pf::RegistryQueryValue(pf::kHiveCurrentUser, "App\\Settings", "Name", &stored),
              pf::kErrorSuccess);
    EXPECT_EQ(stored.type, 1u);
    EXPECT_EQ(stored.data.size(), 6u);  // with the NUL
}

TEST_F(RegistryKey, ExpandedStringsTakeTheEnvironment) {
    const ovtest::ScopedEnv home("OVREG_TEST_HOME", "C:\\Windows");
    OvRegKeyPtr key(kRegKeyCurrentUser, "App");
    // Three uses of the percent sign: a set variable is replaced, an unset one keeps its name and
    // both signs, and a single sign with no partner stays as it is.
    ASSERT_TRUE(key->SetStringValue("Path", kRegExpandString, "%OVREG_TEST_HOME%\\x %UNSET_OVREG% 5%"));
    char text[64] = "";
    EXPECT_TRUE(key->GetStringValue("Path", text, sizeof text));
    EXPECT_STREQ(text, "C:\\Windows\\x %UNSET_OVREG% 5%");
}

TEST_F(RegistryKey, StringsComeBackTerminatedOrNotAtAll) {
    OvRegKeyPtr key(kRegKeyLocalMachine, "App");
    ASSERT_TRUE(key->SetStringValue("Name", kRegString, "hello"));
    char text[6];
    // The fill shows whether the refused read wrote to the front of the buffer: "hello" needs 6
    // bytes with its NUL, so a size of 5 must fail before the first character is copied.
    std::memset(text, 'x', sizeof text);
    EXPECT_FALSE(key->GetStringValue("Name", text, 5));  // no room for the NUL
    EXPECT_EQ(text[0], 'x');
    EXPECT_TRUE(key->GetStringValue("Name", text, 6));
    EXPECT_STREQ(text, "hello");
    // A REG_SZ written without its NUL by another writer still ends.
    const uint8_t raw[] = {'a', 'b'};
    // Goes past SetStringValue to store 2 bytes with no NUL. The buffer still holds "hello" from
    // the read above, so a reader that copied the bytes without ending them would give "abllo".
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveLocalMachine, "App", "Raw", 1, raw), pf::kErrorSuccess);
    EXPECT_TRUE(key->GetStringValue("Raw", text, sizeof text));
    EXPECT_STREQ(text, "ab");
}

TEST_F(RegistryKey, TheWrongKindIsRefusedAndLeavesValuesUnchanged) {
    OvRegKeyPtr key(kRegKeyCurrentUser, "App\\Created");
    EXPECT_FALSE(key->SetLongValue("L", kRegString, 7));
    // With false the open does not create, so success here proves that the refused set had already
    // made the key.
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "App\\Created", false), pf::kErrorSuccess);
    EXPECT_FALSE(key->SetStringValue("S", kRegLong, "x"));
    EXPECT_FALSE(key->SetBinaryValue("B", kRegString, "x", 1));
    ASSERT_TRUE(key->SetStringValue("S", kRegString, "text"));
    int32_t value = 99;
    EXPECT_FALSE(key->GetLongValue("S", &value));
    EXPECT_EQ(value, 99);
    uint8_t blob[8];
    EXPECT_FALSE(key->GetBinaryValue("S", blob, sizeof blob));
    EXPECT_FALSE(key->GetLongValue("Missing", &value));
}

TEST_F(RegistryKey, NullDataWithASizeIsRefused) {
    OvRegKeyPtr key(kRegKeyCurrentUser, "App");
    EXPECT_FALSE(key->SetBinaryValue("B", kRegBinary, nullptr, 16));
    // The refusal stores nothing under the name. A null pointer with size 0 is different: it makes
    // a real, empty value that reads back with success.
    EXPECT_EQ(key->GetValueType("B"), kRegUnknown);
    EXPECT_TRUE(key->SetBinaryValue("Empty", kRegBinary, nullptr, 0));
    uint8_t blob[4];
    EXPECT_TRUE(key->GetBinaryValue("Empty", blob, sizeof blob));
}

// The host names the store's root through the keys' own header; null or ""
// gives the default back.
TEST_F(RegistryKey, TheHostChoosesTheRoot) {
    const std::string chosen = ovtest::TestDir() + "/chosen";
    SetRegistryRoot(chosen.c_str());
    EXPECT_EQ(pf::RegistryRoot(), chosen);
    ASSERT_TRUE(OvRegKeyPtr(kRegKeyCurrentUser, "App")->SetLongValue("X", kRegLong, 5));
    // The hive becomes the folder HKCU and the key name "App" a lower-case folder, so spellings
    // that differ only in case can meet in one place on a case-sensitive disk.
    EXPECT_FALSE(ovtest::ReadFile(chosen + "/HKCU/app/values.reg").empty());
    SetRegistryRoot(nullptr);
    const std::string fallback = pf::RegistryRoot();
    EXPECT_NE(fallback, chosen);
    // Sets the chosen root again first; otherwise the empty string would find the default already
    // in place and prove nothing.
    SetRegistryRoot(chosen.c_str());
    SetRegistryRoot("");
    EXPECT_EQ(pf::RegistryRoot(), fallback);
}

TEST_F(RegistryKey, RootKindsNameTheirPlaces) {
    OvRegKeyPtr orun(kRegKeyOrunDefault, "App\\Settings");
    ASSERT_TRUE(orun->SetLongValue("X", kRegLong, 1));
    pf::RegistryValue stored;
    EXPECT_EQ(
        pf::RegistryQueryValue(pf::kHiveLocalMachine, "SOFTWARE\\Orunsoft\\App\\Settings", "X", &stored),
        pf::kErrorSuccess);
    EXPECT_STREQ(OvWin32RegistryKeyValue::GetOrunDefaultKey(), "SOFTWARE\\Orunsoft");

    // A root kind that names no place still gives an object, but setting a value through it fails
    // and the type query answers as for a missing value.
    OvRegKeyPtr bad(static_cast<RegistryKeyType>(3), "App");
    EXPECT_FALSE(bad->SetLongValue("X", kRegLong, 1));
    EXPECT_EQ(bad->GetValueType("X"), kRegUnknown);
    EXPECT_FALSE(OvWin32RegistryKeyValue(static_cast<RegistryKeyType>(3), "App", true, true));
    // 127 folders of 7 letters and a backslash make 1016 characters, and the last 7 letters bring
    // it to 1023. That length is accepted, and one letter more, 1024, is refused.
    std::string longest;  // 1023 characters, in folders of 7
    for (int i = 0; i < 127; ++i) longest += "abcdefg\\";
    longest += "abcdefg";
    ASSERT_EQ(longest.size(), 1023u);
    EXPECT_TRUE(OvWin32RegistryKeyValue(kRegKeyCurrentUser, longest.c_str(), true, true));
    EXPECT_FALSE(OvWin32RegistryKeyValue(kRegKeyCurrentUser, (longest + "h").c_str(), true, true));

    // Read-only opens create nothing.
    EXPECT_EQ(OvRegKeyPtr(kRegKeyCurrentUser, "Absent")->GetValueType("X"), kRegUnknown);
    EXPECT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, "Absent", false), pf::kErrorFileNotFound);
}

TEST_F(RegistryKey, DestroyingNullIsIgnoredAndNewAnswersNull) {
    DestroyWin32RegKey(nullptr);
    OvRegistryKey* key = CreateWin32RegKey(kRegKeyCurrentUser, "App");
    ASSERT_NE(key, nullptr);
    DestroyWin32RegKey(key);
    // A null from the allocation skips the constructor, so no key is made and nothing has to be
    // deleted.
    EXPECT_EQ(new OvRegKeyPtr(kRegKeyCurrentUser, "App"), nullptr);
}

}  // namespace OVTEST_FILE
}  // namespace
