#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/Process.h"

#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(PathForms, CanonicalToNativeWithItsLastComponent) {
    struct Case {
        const char* canonical;
        const char* native;
        const char* namePart;
    };
    const Case cases[] = {
        {"C//dir/file", "C:\\dir\\file", "file"},
        {"//server/share/x", "\\\\server\\share\\x", "x"},
        {"C//dir/", "C:\\dir\\", "dir\\"},  // a trailing backslash is no component
        {"dir//", "dir\\\\", "dir\\\\"},    // nor one followed by a backslash
        {"C/", "C:", "C:"},
        {"a/b", "a:b", "b"},   // found before the drive's colon is set
        {"1/x", "1\\x", "x"},  // only a letter names a drive
        {"ab/c", "ab\\c", "c"},
        {"/x", "\\x", "x"},
        {"file", "file", "file"},
        {"", "", ""},
        {"C//dir/a?b", "C:\\dir\\a~b", "a~b"},
        {"a*b\"c<d>e|f\\g:h", "a~b~c~d~e~f~g~h", "a~b~c~d~e~f~g~h"},
        // ESC keeps the next character, which is still cleaned of illegal ones.
        {"C//a\x1B/b", "C:\\a~b", "a~b"},
        {"C//\x1Bq", "C:\\q", "q"},
        {"C//x\x1B", "C:\\x", "x"},  // an ESC at the very end is dropped
        {"C//\x1B\x1B", "C:\\\x1B", "\x1B"},
        // An escaped slash is a character of a name, so no separator nor UNC
        // start; an escaped letter still names a drive.
        {"\x1B/\x1B/srv", "~~srv", "~~srv"},
        {"\033C/x", "C:x", "x"},  // \033 is ESC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical);
        std::string text = c.canonical;
        char* name = nullptr;
        CanonicalPathToNative(text.data(), &name);
        EXPECT_STREQ(text.c_str(), c.native);
        ASSERT_NE(name, nullptr);
        EXPECT_GE(name, text.data());
        EXPECT_STREQ(name, c.namePart);

        std::string again = c.canonical;
        CanonicalPathToNative(again.data(), nullptr);  // namePart is optional
        EXPECT_STREQ(again.c_str(), c.native);
    }
}

TEST(PathForms, NativeToCanonicalAndBack) {
    struct Case {
        const char* native;
        const char* canonical;
        bool roundTrips;
    };
    const Case cases[] = {
        {"C:\\a\\b", "C//a/b", true},
        {"\\\\server\\share\\x", "//server/share/x", true},
        {"rel\\name", "rel/name", true},
        {"a:b", "a/b", true},
        {"C:\\", "C//", true},
        {"", "", true},
        {"C:/mixed\\seps", "C//mixed/seps", false},  // a slash reads back as a separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.native);
        NativePathToCanonical(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.canonical);
        if (c.roundTrips) {
            CanonicalPathToNative(buffer, nullptr);
            EXPECT_STREQ(buffer, c.native);
        }
    }
}

TEST(PathForms, NullsAreFatalAndChangeNothing) {
    ovtest::RecordingFatal fatal;
    char* name = nullptr;
    CanonicalPathToNative(nullptr, &name);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: pname != NULL");
    EXPECT_EQ(name, nullptr);
    NativePathToCanonical(nullptr, 10);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: pathName != NULL");
    NativeNameToCanonical(nullptr, 10);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: pathNameBuffer != NULL");
    EXPECT_EQ(fatal.Count(), 3u);
}

TEST(PathForms, ANameThatDoesNotFitIsFatalAndCut) {
    struct Case {
        int32_t bufferLength;
        bool fits;
        const char* after;
    };
    // "C:\abcdef" holds 9 characters and needs 10 bytes with its NUL.
    const Case cases[] = {
        {10, true, "C//abcdef"},
        {64, true, "C//abcdef"},
        {9, false, "C//abcde"},
        {5, false, "C//a"},
        {1, false, ""},
        {0, false, "C:\\abcdef"},  // no byte of the buffer may be written
        {-3, false, "C:\\abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferLength);
        ovtest::RecordingFatal fatal;
        char buffer[16] = "C:\\abcdef";
        NativePathToCanonical(buffer, c.bufferLength);
        EXPECT_STREQ(buffer, c.after);
        if (c.fits) {
            EXPECT_EQ(fatal.Count(), 0u);
        } else {
            EXPECT_EQ(fatal.Count(), 1u);
            EXPECT_EQ(fatal.LastMessage(), "Assertion failed: strlen( tempBuf ) < bufferLength");
        }
    }
}

TEST(PathForms, NativeNameIsLeftAsItIs) {
    ovtest::RecordingFatal fatal;
    char buffer[16] = "a:b\\c";
    NativeNameToCanonical(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "a:b\\c");
    EXPECT_EQ(fatal.Count(), 0u);
}

TEST(ModuleFileName, IsTheExecutableBelowDriveC) {
    std::string module = ovcore::platform::ModuleFileName();
    ASSERT_GE(module.size(), 3u);
    EXPECT_EQ(module.substr(0, 3), "C:\\");
    EXPECT_EQ(module.find('/'), std::string::npos);
    EXPECT_TRUE(fs::equivalent(ovcore::platform::NativePath(module), "/proc/self/exe"));
}

class StartupDir : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        root = ovtest::TestDir();
        ovcore::platform::MapDrive('T', root);
        ADirLocator::SetManufacturer(nullptr);
        dir.reset(ADirLocator::New());
        ASSERT_NE(dir, nullptr);
        previous = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(previous);
        ovcore::platform::SetModuleFileNameForTesting("");
        ovcore::platform::MapDrive('T', "");
    }
    std::string Full() const {
        char path[1024];
        return dir->GetFullPath(path, sizeof path);
    }
    std::string root;
    fs::path previous;
    DirLocatorPtr dir;
};

TEST_F(StartupDir, IsTheExecutablesDirectory) {
    struct Case {
        const char* module;
        const char* dirPath;
    };
    // A module name holds 259 characters: one of 259 ending in a separator
    // is read whole; in one of 260 the separator at the 260th is cut off.
    std::string deep = "T:\\";
    for (int i = 0; i < 28; ++i) deep += "abcdefgh\\";
    const std::string atLimit = deep + "abc\\";  // 259 characters
    const std::string atLimitDir = deep + "abc";
    const std::string beyond = deep + "abcd\\";                     // the 260th is the separator
    const std::string beyondDir = deep.substr(0, deep.size() - 1);  // "abcd" is cut as a name
    ASSERT_EQ(atLimit.size(), 259u);
    ASSERT_EQ(beyond.size(), 260u);
    const Case cases[] = {
        {atLimit.c_str(), atLimitDir.c_str()},
        {beyond.c_str(), beyondDir.c_str()},
        {"T:\\apps\\bin\\host.exe", "T:\\apps\\bin"},
        {"T:\\apps\\host.exe", "T:\\apps"},
        {"T:\\host.exe", "T:\\"},  // at the root: the drive as parent, no name
        {"\\\\server\\share\\host.exe", "\\\\server\\share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        ovcore::platform::SetModuleFileNameForTesting(c.module);
        EXPECT_EQ(GetStartupDirInfo(dir.get()), dir.get());
        EXPECT_EQ(Full(), c.dirPath);
    }
}

TEST_F(StartupDir, ALongModuleNameIsCutTo259Characters) {
    // The system call that reports the module name fills 260 bytes at most, so
    // a name far beyond a locator's path length still gives a directory.
    std::string module = "T:\\";
    for (int i = 0; i < 600; ++i) module += "abcdefgh\\";
    ovcore::platform::SetModuleFileNameForTesting(module + "host.exe");
    GetStartupDirInfo(dir.get());
    // After "T:" and a backslash, 256 characters: 28 components and "abcd".
    std::string expected = "T:\\";
    for (int i = 0; i < 27; ++i) expected += "abcdefgh\\";
    EXPECT_EQ(Full(), expected + "abcdefgh");
}

TEST_F(StartupDir, NullLocatorIsFatal) {
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(GetStartupDirInfo(nullptr), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: dir != NULL");
}

TEST_F(StartupDir, BecomesTheCurrentDirectory) {
    fs::create_directories(fs::path(root) / "apps" / "bin");
    ovcore::platform::SetModuleFileNameForTesting("T:\\apps\\bin\\host.exe");
    EXPECT_EQ(DefaultToStartupDir(), 0);
    EXPECT_TRUE(fs::equivalent(fs::current_path(), fs::path(root) / "apps" / "bin"));

    // A missing directory or an unmapped drive fails and keeps the directory.
    fs::path before = fs::current_path();
    ovcore::platform::SetModuleFileNameForTesting("T:\\missing\\host.exe");
    EXPECT_EQ(DefaultToStartupDir(), 1);
    ovcore::platform::SetModuleFileNameForTesting("Q:\\apps\\host.exe");
    EXPECT_EQ(DefaultToStartupDir(), 1);
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(StartupDir, OfTheRealExecutable) {
    EXPECT_EQ(DefaultToStartupDir(), 0);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    EXPECT_TRUE(fs::equivalent(fs::current_path(), fs::path(exe).parent_path()));
}
