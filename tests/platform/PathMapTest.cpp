/*
 * Checks how Windows-style paths become host paths and how the file calls that take them report
 * success and failure. The first two tests compare text alone: MapDrive ties a drive letter to a
 * host folder and NativePath answers with the translated string. The PathMapDisk tests tie C: to a
 * test folder, act on it through Windows paths, then look at the same files through root. A
 * mapping outlives the call that made it, so later lookups follow it until the letter is mapped
 * again.
 */
#include "ovcore/platform/PathMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "ovcore/platform/LastError.h"

namespace fs = std::filesystem;
using ovcore::platform::NativePath;
using ovcore::platform::PathKind;

namespace {
// Takes a host path, not a Windows one. The stream is a temporary, so the file is flushed and
// closed when the statement ends and the next call sees its full text.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

// The C: rows hold while C: has no host folder of its own: the drive is dropped and "C:\\dir\\"
// becomes "/dir/". An empty answer means there is no host path, as for the unmapped F:.
TEST(PathMap, NativePathOfEveryForm) {
    ovcore::platform::MapDrive('D', "/data/d/");
    ovcore::platform::MapDrive('e', "/data/e");
    struct Case {
        const char* windows;
        const char* native;
    } cases[] = {
        {"C:\\dir\\EVENTLOG.LOG", "/dir/EVENTLOG.LOG"},
        {"c:\\dir\\", "/dir/"},
        {"C:\\", "/"},
        {"C:", "/"},
        {"C:/a/b", "/a/b"},
        {"C:dir\\x", "/dir/x"},
        {"D:\\x\\y.txt", "/data/d/x/y.txt"},  // a trailing '/' of the host dir is not doubled
        {"d:\\x", "/data/d/x"},
        {"E:\\x", "/data/e/x"},
        {"\\top\\x", "/top/x"},           // rooted on the current drive, C:
        {"/top/x\\name", "/top/x/name"},  // '/' roots on C: as '\\' does
        {"rel\\dir\\f", "rel/dir/f"},
        {"F:\\unmapped", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NativePath(c.windows), c.native) << c.windows;
}

TEST(PathMap, MappingCIsRevertedByAnEmptyHostDir) {
    ovcore::platform::MapDrive('C', "/tmp/host");
    EXPECT_EQ(NativePath("C:\\a\\b"), "/tmp/host/a/b");
    // A rooted path without a drive letter follows C:, so it moves with the new mapping too.
    EXPECT_EQ(NativePath("\\a"), "/tmp/host/a");
    ovcore::platform::MapDrive('C', "");
    EXPECT_EQ(NativePath("C:\\a\\b"), "/a/b");
    ovcore::platform::MapDrive('1', "/nowhere");  // not a drive letter: ignored
    EXPECT_EQ(NativePath("1:\\a"), "");           // and a colon is no part of a name
}

class PathMapDisk : public ::testing::Test {
protected:
    void SetUp() override {
        root = ovtest::TestDir();
        ovcore::platform::MapDrive('C', root);
    }
    std::string root;
};

TEST_F(PathMapDisk, CreateDirectoriesMakesParentsAndReportsCollisions) {
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\a\\b\\c"), ovcore::platform::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\a\\b\\c"), PathKind::kDirectory);
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\a\\b\\c\\"),
              ovcore::platform::kErrorSuccess);  // already there

    WriteText(root + "/file", "x");
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\file"), PathKind::kFile);
    // Where the file stands decides the code: as the last component it answers already-exists, as
    // a parent of "below" it answers path-not-found.
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\file"), ovcore::platform::kErrorAlreadyExists);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorAlreadyExists);
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\file\\below"), ovcore::platform::kErrorPathNotFound);
    EXPECT_EQ(ovcore::platform::CreateDirectories("Q:\\unmapped"), ovcore::platform::kErrorPathNotFound);
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\missing"), PathKind::kMissing);
}

TEST_F(PathMapDisk, RemoveFileAnswersWin32Codes) {
    WriteText(root + "/f.txt", "x");
    fs::create_directory(root + "/d");
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\f.txt"), ovcore::platform::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/f.txt"));
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\f.txt"), ovcore::platform::kErrorFileNotFound);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorFileNotFound);
    // The folder is empty, so a plain C remove() would delete it; the refusal has to come before
    // that.
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\d"), ovcore::platform::kErrorAccessDenied);
    EXPECT_TRUE(fs::is_directory(root + "/d"));
}

TEST_F(PathMapDisk, RenameReplacesOnlyWhenAsked) {
    WriteText(root + "/from", "new");
    WriteText(root + "/to", "old");
    EXPECT_EQ(ovcore::platform::RenameFile("C:\\from", "C:\\to", false),
              ovcore::platform::kErrorAlreadyExists);
    // A plain POSIX rename would silently replace the target, so both files are read to show that
    // the refusal moved nothing.
    EXPECT_EQ(ovtest::ReadFile(root + "/from"), "new");
    EXPECT_EQ(ovtest::ReadFile(root + "/to"), "old");

    EXPECT_EQ(ovcore::platform::RenameFile("C:\\from", "C:\\to", true), ovcore::platform::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/from"));
    EXPECT_EQ(ovtest::ReadFile(root + "/to"), "new");

    EXPECT_EQ(ovcore::platform::RenameFile("C:\\to", "C:\\fresh", false), ovcore::platform::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/fresh"), "new");
    EXPECT_EQ(ovcore::platform::RenameFile("C:\\gone", "C:\\x", true), ovcore::platform::kErrorFileNotFound);
}

TEST_F(PathMapDisk, OpenFileMapsThePathAndSetsTheLastError) {
    std::FILE* file = ovcore::platform::OpenFile("C:\\opened.txt", "w");
    ASSERT_NE(file, nullptr);
    std::fputs("hello", file);
    // Closing flushes "hello" out of the stdio buffer; read any earlier, the file could still be
    // empty.
    std::fclose(file);
    EXPECT_EQ(ovtest::ReadFile(root + "/opened.txt"), "hello");

    // A missing parent folder answers file-not-found here, not path-not-found as CreateDirectories
    // does for a bad parent.
    EXPECT_EQ(ovcore::platform::OpenFile("C:\\no\\such\\dir.txt", "r"), nullptr);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorFileNotFound);
}
