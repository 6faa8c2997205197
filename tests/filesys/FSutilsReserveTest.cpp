// Unique names are reserved as they are found: a name taken between the check
// and the make moves on to the next number, processes racing for one name get
// different names, and a directory where every number is taken raises. The
// companion applications are found in the registry store.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "FileFaults.h"
#include "TestSupport.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/RegistryStore.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {

// Each test runs on its own host directory mapped as drive T:, with a locator from Dir() handed to
// MakeUniqueName. Here the call both answers a name and leaves an empty place for it on disk, so
// its effect shows in the result buffer and in the directory. Collisions come from an injected
// open error, from forked processes and from a directory filled beforehand. The last test uses the
// same fixture for ApplicationLocation, with a registry store rooted below the test directory.
class FSutilsReserve : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        root = ovtest::TestDir();
        pf::MapDrive('T', root);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
    }
    // The drive table outlives a test, so T: is unmapped before the next one runs.
    void TearDown() override { pf::MapDrive('T', ""); }
    ADirLocator* Dir(const std::string& name) {
        fs::create_directories(fs::path(root) / name);
        ADirLocator* dir = ADirLocator::New();
        dir->Set("T:\\", name.c_str());
        return dir;
    }
    std::string root;
};

TEST_F(FSutilsReserve, ANameTakenAfterTheCheckMovesOnAndTheAnswerIsMade) {
    DirLocatorPtr dir(Dir("d"));
    char name[] = "report.txt";
    char result[256] = "";
    {
        // Only the first open fails, with EEXIST, so report.txt looks free when checked and taken
        // when made. The scope ends the fault before the later calls.
        ovtest::ScopedFileFault taken(ovtest::kFileOpOpen, 1, EEXIST);  // another process won the race
        EXPECT_EQ(MakeUniqueName(dir.get(), result, name, nullptr), 0);
    }
    EXPECT_STREQ(result, "report1.txt");
    EXPECT_TRUE(fs::exists(fs::path(root) / "d" / "report1.txt"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "d" / "report.txt"));
    // The next caller does not get the reserved name.
    EXPECT_EQ(MakeUniqueName(dir.get(), result, name, nullptr), 1);
    EXPECT_STREQ(result, "report.txt");
    // Both report.txt and report1.txt exist by now, so the first free number is 2.
    EXPECT_EQ(MakeUniqueName(dir.get(), result, name, nullptr), 0);
    EXPECT_STREQ(result, "report2.txt");
}

TEST_F(FSutilsReserve, ProcessesRacingForOneNameGetDifferentNames) {
    DirLocatorPtr dir(Dir("race"));
    constexpr int kChildren = 4, kEach = 20;
    for (int c = 0; c < kChildren; ++c) {
        // Every child inherits the T: mapping and the locator but shares only the directory on
        // disk, so nothing in memory can keep the names apart.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child != 0) continue;
        // The lists lie in root, outside the race directory, so they never compete for a name.
        std::ofstream out(ovtest::Cat({root, "/names", std::to_string(c)}));
        for (int i = 0; i < kEach; ++i) {
            char name[] = "race.txt";
            char result[256] = "";
            MakeUniqueName(dir.get(), result, name, nullptr);
            out << result << '\n';
        }
        // The _exit below runs no destructors, so the list must be closed here or its buffered
        // lines are lost. Leaving that way also keeps the child from running the remaining tests.
        out.close();
        ::_exit(0);
    }
    // All children are reaped before their lists are read, so each list is complete.
    for (int c = 0; c < kChildren; ++c) {
        int status = 0;
        ASSERT_GT(::wait(&status), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> names;
    for (int c = 0; c < kChildren; ++c) {
        std::ifstream in(ovtest::Cat({root, "/names", std::to_string(c)}));
        for (std::string line; std::getline(in, line);) EXPECT_TRUE(names.insert(line).second) << line;
    }
    // Four children with 20 names each must give 80; a missing line would pass the duplicate check
    // above but not this one.
    EXPECT_EQ(names.size(), size_t{kChildren * kEach});
}

TEST_F(FSutilsReserve, WhenEveryNumberIsTakenItRaises) {
    DirLocatorPtr dir(Dir("full"));
    // Together with x1 to x999 this fills all 1000 candidates.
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

TEST_F(FSutilsReserve, CompanionApplicationsAreFoundInTheRegistryStore) {
    pf::SetRegistryRoot(root + "/reg");
    char path[260] = "unchanged";
    EXPECT_EQ(ApplicationLocation(3, path), 0);
    EXPECT_FALSE(fs::exists(fs::path(root) / "reg"));  // a reader makes nothing
    const std::string key = "SOFTWARE\\Orunsoft\\Picture Viewer";
    ASSERT_EQ(pf::RegistryOpenKey(pf::kHiveCurrentUser, key, true), pf::kErrorSuccess);
    const std::string dir = "C:\\Apps\\Viewer", exe = "picview.exe";
    // The size counts the closing NUL. The two values are stored with different type numbers, 1
    // and 2, and both must read back as text.
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, key, "InstallDir", 1,
                                   {reinterpret_cast<const uint8_t*>(dir.c_str()), dir.size() + 1}),
              pf::kErrorSuccess);
    ASSERT_EQ(pf::RegistrySetValue(pf::kHiveCurrentUser, key, "Executable", 2,
                                   {reinterpret_cast<const uint8_t*>(exe.c_str()), exe.size() + 1}),
              pf::kErrorSuccess);
    EXPECT_EQ(ApplicationLocation(1, path), 1);
    EXPECT_STREQ(path, "C:\\Apps\\Viewer\\picview.exe");
    // The registry root is shared by the process, so it is reset for later tests.
    pf::SetRegistryRoot("");
}

}  // namespace
