// Files written from a signal handler: folders made from the root down,
// appends that keep what was there, and refusals answered, not raised.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/SignalSafeFile.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

// Makes folders and appends to files below the test's own directory, reading each outcome from the
// boolean answer and then from the disk or the descriptor itself. Where closing matters, the
// wrapper lives in an inner scope, so its destructor has run before the result is examined.
TEST(SignalSafeFile, FoldersAreMadeFromTheRootDownAndMayExistAlready) {
    const std::string deep = ovtest::TestDir() + "/a/b/c";
    EXPECT_TRUE(pf::MakeFoldersSignalSafe(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(pf::MakeFoldersSignalSafe(deep.c_str()));  // all there: still true
    // The temporary stream closes at the end of the statement, leaving a plain file where the next
    // path needs a folder.
    std::ofstream(ovtest::TestDir() + "/file") << "x";
    const std::string underFile = ovtest::TestDir() + "/file/d";
    EXPECT_FALSE(pf::MakeFoldersSignalSafe(underFile.c_str()));
    EXPECT_FALSE(pf::MakeFoldersSignalSafe(""));
}

TEST(SignalSafeFile, AppendsKeepWhatTheFileHeld) {
    const std::string path = ovtest::TestDir() + "/report";
    // Each pass opens the path anew: the first has to create the file, and the second would lose
    // "first" if opening truncated it.
    for (const char* text : {"first\n", "second\n"}) {
        pf::SignalSafeFile file = pf::SignalSafeFile::OpenForAppend(path.c_str());
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Write(text, std::strlen(text)));
        EXPECT_TRUE(file.Write("", 0));
    }
    EXPECT_EQ(ovtest::ReadFile(path), "first\nsecond\n");
}

TEST(SignalSafeFile, AFileThatCannotBeOpenedRefusesWrites) {
    const std::string path = ovtest::TestDir() + "/missing/report";
    pf::SignalSafeFile file = pf::SignalSafeFile::OpenForAppend(path.c_str());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(fs::exists(path));
}

TEST(SignalSafeFile, TheStandardErrorStaysOpen) {
    {
        pf::SignalSafeFile err = pf::SignalSafeFile::StandardError();
        EXPECT_TRUE(err.IsOpen());
        EXPECT_TRUE(err.Write("", 0));
    }
    // F_GETFD gives -1 for a closed descriptor, so this fails if the wrapper's destructor closes
    // descriptor 2.
    EXPECT_NE(fcntl(2, F_GETFD), -1);
}

}  // namespace OVTEST_FILE
}  // namespace
