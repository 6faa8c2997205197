// Unique names are answered free and nothing is made: the name answered is
// there for the caller's copy, a name asked for and not used leaves nothing
// behind, a name taken meanwhile makes the caller's copy fail rather than
// overwrite, and a directory where every number is taken raises. The
// companion applications are found in the registry store.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/RegistryStore.h"

#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

class FSutilsUniqueName : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        root = ovtest::TestDir();
        pf::MapDrive('T', root);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
    }
    void TearDown() override { pf::MapDrive('T', ""); }
    ADirLocator* Dir(const std::string& name) {
        fs::create_directories(fs::path(root) / name);
        ADirLocator* dir = ADirLocator::New();
        dir->Set("T:\\", name.c_str());
        return dir;
    }
    std::string root;
};

TEST_F(FSutilsUniqueName, TheAnswerIsFreeForTheCallersCopyAndNothingIsMade) {
    DirLocatorPtr src(Dir("src"));
    DirLocatorPtr dst(Dir("dst"));
    std::ofstream(fs::path(root) / "src" / "a.txt") << "bytes";
    FileLocatorPtr source(AFileLocator::New());
    src->GetFile("a.txt", source.get());
    char name[] = "a.txt";
    char result[256] = "";
    EXPECT_EQ(MakeUniqueName(dst.get(), result, name, nullptr), 1);
    EXPECT_STREQ(result, "a.txt");
    EXPECT_TRUE(fs::is_empty(fs::path(root) / "dst"));  // asked for, not yet used: nothing there
    source->CopyAFile(dst.get(), result, false, nullptr);
    EXPECT_EQ(ovtest::ReadFile(root + "/dst/a.txt"), "bytes");

    EXPECT_EQ(MakeUniqueName(dst.get(), result, name, nullptr), 0);
    EXPECT_STREQ(result, "a1.txt");
    EXPECT_EQ(MakeUniqueName(dst.get(), result, name, nullptr), 0);  // still free: answered again
    EXPECT_STREQ(result, "a1.txt");
    // Taken by another process before the caller used it: the copy without
    // replace refuses, and the other's file stays.
    std::ofstream(fs::path(root) / "dst" / "a1.txt") << "theirs";
    EXPECT_EQ(ovtest::RaisedCode([&] { source->CopyAFile(dst.get(), result, false, nullptr); }),
              "DISK_FILE_ALREADY_EXISTS");
    EXPECT_EQ(ovtest::ReadFile(root + "/dst/a1.txt"), "theirs");
}

TEST_F(FSutilsUniqueName, WhenEveryNumberIsTakenItRaises) {
    DirLocatorPtr dir(Dir("full"));
    std::ofstream(fs::path(root) / "full" / "x") << "";
    for (int n = 1; n <= 999; ++n)
        std::ofstream(fs::path(root) / "full" / ovtest::Cat({"x", std::to_string(n)})) << "";
    char name[] = "x";
    char result[256] = "unchanged";
    EXPECT_EQ(ovtest::RaisedCode([&] { MakeUniqueName(dir.get(), result, name, nullptr); }),
              "DISK_FILE_ALREADY_EXISTS");
    EXPECT_STREQ(result, "unchanged");
    fs::remove(fs::path(root) / "full" / "x999");
    EXPECT_EQ(MakeUniqueName(dir.get(), result, name, nullptr), 0);
    EXPECT_STREQ(result, "x999");  // the last number is checked, not guessed
}

TEST_F(FSutilsUniqueName, CompanionApplicationsAreFoundInTheRegistryStore) {
    pf::SetRegistryRoot(root + "/reg");
    char path[260] = "unchanged";
    EXPECT_EQ(ApplicationLocation(3, path), 0);
    EXPECT_FALSE(fs::exists(fs::path(root) / "reg"));  // a reader makes nothing
    const std::string key = "SOFTWARE\\Orunsoft\\Picture Viewer";
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, key, true), pf::kErrorSuccess);
    const std::string dir = "C:\\Apps\\Viewer", exe = "picview.exe";
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, key, "InstallDir", 1,
                                   {reinterpret_cast<const uint8_t*>(dir.c_str()), dir.size() + 1}),
              pf::kErrorSuccess);
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, key, "Executable", 2,
                                   {reinterpret_cast<const uint8_t*>(exe.c_str()), exe.size() + 1}),
              pf::kErrorSuccess);
    EXPECT_EQ(ApplicationLocation(1, path), 1);
    EXPECT_STREQ(path, "C:\\Apps\\Viewer\\picview.exe");
    pf::SetRegistryRoot("");
}

}  // namespace OVTEST_FILE
}  // namespace
