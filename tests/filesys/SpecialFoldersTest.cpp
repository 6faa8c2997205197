// Special folders over a temporary drive T:: the application folder on first
// use, copies handed out, paths with "/", replacement, subfolders made with
// their levels, and a disposal that releases every locator.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/SpecialFolders.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/Process.h"

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

constexpr int32_t kAppl = 0x4150504C;   // 'APPL'
constexpr int32_t kMedia = 0x4D454449;  // 'MEDI'
constexpr int32_t kCache = 0x43414348;  // 'CACH'

std::string Full(const AFileSystemLocator* locator) {
    char path[1024] = "";
    return locator->GetFullPath(path, sizeof path);
}

class SpecialFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ovcore::platform::SetModuleFileNameForTesting("T:\\app\\bin\\host.exe");
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
    }
    void TearDown() override {
        SpecialFolders::Dispose();
        ovcore::platform::SetModuleFileNameForTesting("");
        ovcore::platform::MapDrive('T', "");
    }
    static ADirLocator* Locator(const char* directory, const char* name) {
        ADirLocator* dir = ADirLocator::New();
        dir->Set(directory, name);
        return dir;
    }
};

TEST_F(SpecialFoldersTest, TheApplicationFolderComesFirstAndOnlyCopiesLeave) {
    DirLocatorPtr first(SpecialFolders::Get(kAppl));
    ASSERT_TRUE(first);
    EXPECT_EQ(Full(first.get()), "T:\\app\\bin");
    EXPECT_TRUE(fs::is_directory(fs::path(ovtest::TestDir()) / "app" / "bin"));  // made with create
    first.reset();  // disposing of a copy leaves the registry intact
    DirLocatorPtr second(SpecialFolders::Get(kAppl));
    ASSERT_TRUE(second);
    EXPECT_EQ(Full(second.get()), "T:\\app\\bin");
    EXPECT_EQ(SpecialFolders::Get(kMedia), nullptr);

    char path[64];
    EXPECT_STREQ(SpecialFolders::Get(kAppl, path, sizeof path), "T:\\app\\bin/");
    EXPECT_EQ(SpecialFolders::Get(kMedia, path, sizeof path), nullptr);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(SpecialFolders::Get(kAppl, path, 0), nullptr);
    EXPECT_EQ(SpecialFolders::Get(kAppl, nullptr, 10), nullptr);
    // A path that does not fit whole with its "/" is no answer: cut, it would
    // name another folder ("T:\" for 5 bytes).
    const std::string whole = "T:\\app\\bin/";
    for (size_t length : {size_t{1}, size_t{5}, whole.size()}) {
        SCOPED_TRACE(length);
        std::memset(path, '#', sizeof path);
        EXPECT_EQ(SpecialFolders::Get(kAppl, path, static_cast<int32_t>(length)), nullptr);
        EXPECT_STREQ(path, "");
        EXPECT_EQ(path[length], '#');
    }
    EXPECT_STREQ(SpecialFolders::Get(kAppl, path, static_cast<int32_t>(whole.size() + 1)), whole.c_str());
}

TEST_F(SpecialFoldersTest, RegisteringReplacesAndSubfoldersMakeEveryLevel) {
    EXPECT_FALSE(SpecialFolders::Register(kMedia, nullptr, true));
    ASSERT_TRUE(SpecialFolders::Register(kMedia, Locator("T:\\", "one"), false));
    EXPECT_FALSE(fs::exists(fs::path(ovtest::TestDir()) / "one"));
    ASSERT_TRUE(SpecialFolders::Register(kMedia, Locator("T:\\", "two"), false));
    DirLocatorPtr media(SpecialFolders::Get(kMedia));
    EXPECT_EQ(Full(media.get()), "T:\\two");

    EXPECT_TRUE(SpecialFolders::Register(kMedia, kCache, "Media\\Cache", true));
    EXPECT_TRUE(fs::is_directory(fs::path(ovtest::TestDir()) / "two" / "Media" / "Cache"));
    char path[64];
    EXPECT_STREQ(SpecialFolders::Get(kCache, path, sizeof path), "T:\\two\\Media\\Cache/");

    EXPECT_FALSE(SpecialFolders::Register(0x4E4F4E45, 0x58585858, "x", true));  // no parent
    EXPECT_EQ(SpecialFolders::Get(0x58585858), nullptr);
}

TEST_F(SpecialFoldersTest, DisposeReleasesTheRegisteredLocatorsAndStartsAfresh) {
    const ovtest::MemCounts before = ovtest::MemNow();
    ASSERT_TRUE(SpecialFolders::Register(kMedia, Locator("T:\\", "one"), false));
    ASSERT_TRUE(SpecialFolders::Register(kMedia, kCache, "c", false));
    SpecialFolders::Dispose();
    EXPECT_EQ(ovtest::MemNow(), before);  // the locators went with the registry
    SpecialFolders::Dispose();            // twice is harmless
    EXPECT_EQ(SpecialFolders::Get(kMedia), nullptr);
    DirLocatorPtr appl(SpecialFolders::Get(kAppl));
    EXPECT_TRUE(appl);
}

TEST_F(SpecialFoldersTest, RegisteringOneLocatorTwiceKeepsItUntilDisposal) {
    DirLocatorPtr warm(SpecialFolders::Get(kAppl));  // the registry and its 'APPL' entry
    warm.reset();
    SpecialFolders::Dispose();
    const ovtest::MemCounts before = ovtest::MemNow();
    ADirLocator* media = Locator("T:\\", "media");
    ASSERT_TRUE(SpecialFolders::Register(kMedia, media, false));
    ASSERT_TRUE(SpecialFolders::Register(kMedia, media, true));  // the same locator again
    DirLocatorPtr copy(SpecialFolders::Get(kMedia));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Full(copy.get()), "T:\\media");
    copy.reset();
    char path[64];
    EXPECT_STREQ(SpecialFolders::Get(kMedia, path, sizeof path), "T:\\media/");
    EXPECT_TRUE(fs::is_directory(fs::path(ovtest::TestDir()) / "media"));  // made by the second call
    SpecialFolders::Dispose();
    EXPECT_EQ(ovtest::MemNow(), before);  // disposed of once, with the registry
}

}  // namespace OVTEST_FILE
}  // namespace
