/*
 * Checks the directory and file locators through their abstract classes: which manufacturer makes
 * them, how names are joined into paths, and which disk errors they raise. The Locator fixture
 * maps C: onto the test's own directory, so a test names a path in Windows form and then looks for
 * the result under root on the host. The manufacturer setting is shared by the whole process, so
 * the test that needs none set stands first and does without the fixture.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

// The code of the XError that `work` raises ("" when it raises none); the
// "str filename" parameter goes to *fileName when asked.
std::string RaisedCode(const std::function<void()>& work, std::string* fileName = nullptr) {
    try {
        work();
    } catch (const XError& e) {
        if (fileName) {
            // Starts empty so that *fileName gets a valid string even if nothing is written here.
            char text[1024] = "";
            e.GetParmAsString(text, sizeof text, e.GetTopLevel(), "filename", nullptr);
            *fileName = text;
        }
        // A null code gets a text of its own: std::string cannot be built from null, and ""
        // already means that nothing was raised.
        return e.GetCode() ? e.GetCode() : "(null)";
    }
    return "";
}

// The returned string is built before the local buffer goes out of scope, so callers never hold a
// pointer into it.
std::string FullPath(const AFileLocator& locator) {
    char path[1024];
    return locator.GetFullPath(path, sizeof path);
}
std::string FullPath(const ADirLocator& locator) {
    char path[1024];
    return locator.GetFullPath(path, sizeof path);
}

// Holds only while no SetManufacturer call has run in the process. The recorder lets New go on and
// return after the fatal message, so both classes can be checked in one test.
TEST(LocatorManufacturer, NewBeforeSetManufacturerIsFatalAndAnswersNull) {
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(ADirLocator::New(), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "ADirLocator::New called before manufacturer initialized");
    EXPECT_EQ(AFileLocator::New(), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "AFileLocator::New called before manufacturer initialized");
    EXPECT_EQ(fatal.Count(), 2u);
}

TEST(LocatorManufacturer, NullSelectsTheBuiltInOneAgain) {
    // Answers null on purpose: together with the count, that shows New passes on the custom
    // manufacturer's answer and puts no built-in locator in its place.
    struct Counting : AFileLocatorManufacturer {
        AFileLocator* New() override {
            ++made;
            return nullptr;
        }
        int made = 0;
    } custom;
    AFileLocator::SetManufacturer(&custom);
    EXPECT_EQ(AFileLocator::New(), nullptr);
    EXPECT_EQ(custom.made, 1);

    // Also needed because custom lives on this test's stack and must not stay installed after it.
    // The checks before this line are EXPECTs, which do not leave the test early.
    AFileLocator::SetManufacturer(nullptr);
    FileLocatorPtr file(AFileLocator::New());
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->ClassName(), "CoreWinFileLocator");
    EXPECT_TRUE(file->IsInstanceOf("AFileLocator"));
    // Still 1: the New above did not reach the custom manufacturer.
    EXPECT_EQ(custom.made, 1);

    ADirLocator::SetManufacturer(nullptr);
    DirLocatorPtr dir(ADirLocator::New());
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir->ClassName(), "CoreWinDirLocator");
    EXPECT_TRUE(dir->IsInstanceOf("ADirLocator"));
}

class Locator : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        root = ovtest::TestDir();
        ovcore::platform::MapDrive('C', root);
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        // Made only after both manufacturers are selected, since New without one is fatal.
        dir.reset(ADirLocator::New());
        file.reset(AFileLocator::New());
    }
    std::string root;
    DirLocatorPtr dir;
    FileLocatorPtr file;
};

TEST_F(Locator, GetFileJoinsWithOneBackslash) {
    struct Case {
        const char* directory;
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\media", "x.wav", "C:\\media\\x.wav"},
        {"C:\\media\\", "x.wav", "C:\\media\\x.wav"},
        {"C:\\", "x.wav", "C:\\x.wav"},
        {"C:\\media", "sub\\child.txt", "C:\\media\\sub\\child.txt"},
    };
    for (const Case& c : cases) {
        dir->Set(c.directory, "");
        EXPECT_EQ(dir->GetFile(c.name, file.get()), file.get());
        EXPECT_EQ(FullPath(*file), c.path) << c.directory << " + " << c.name;
    }
    EXPECT_EQ(dir->GetFile("x", nullptr), nullptr);

    // The file still holds the last case's path, C:\media\sub\child.txt. Eight bytes take its
    // first seven characters and the terminator, so a long path is cut to fit.
    char small[8];
    EXPECT_STREQ(file->GetFullPath(small, sizeof small), "C:\\medi");
}

TEST_F(Locator, InvalidOrTooLongNamesRaiseAndKeepThePath) {
    dir->Set("C:\\keep", "");
    std::string name;
    EXPECT_EQ(RaisedCode([&] { dir->GetFile("a*b", file.get()); }, &name), "DISK_INVALID_FILENAME_SYNTAX");
    // The error carries the name as it was passed in, not the path joined with C:\keep.
    EXPECT_EQ(name, "a*b");
    EXPECT_EQ(RaisedCode([&] { dir->Set("C:\\x", std::string(1100, 'n').c_str()); }),
              "DISK_INVALID_FILENAME_SYNTAX");
    EXPECT_EQ(FullPath(*dir), "C:\\keep\\");
}

TEST_F(Locator, CreateMakesEveryMissingDirectory) {
    dir->Set("C:\\a\\b\\c", "");
    EXPECT_FALSE(dir->Exists());
    dir->Create(0);
    EXPECT_TRUE(dir->Exists());
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    dir->Create(0);  // an existing directory is fine

    // A plain file stands where a parent directory is needed, so sub cannot be made below it.
    ovtest::WriteFile(root + "/plain", "x");
    dir->Set("C:\\plain\\sub", "");
    std::string name;
    EXPECT_EQ(RaisedCode([&] { dir->Create(0); }, &name), "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(name, "C:\\plain\\sub\\");
    dir->Set("C:\\plain", "sub");  // named without the separator: the error has it
    EXPECT_EQ(RaisedCode([&] { dir->Create(0); }, &name), "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(name, "C:\\plain\\sub\\");
}

TEST_F(Locator, DeleteAndRenameRaiseDiskErrors) {
    dir->Set("C:\\", "");
    dir->GetFile("take.wav", file.get());
    EXPECT_EQ(RaisedCode([&] { file->Delete(); }), "DISK_FILE_NOT_FOUND");

    ovtest::WriteFile(root + "/take.wav", "take");
    ovtest::WriteFile(root + "/other.wav", "other");
    std::string name;
    EXPECT_EQ(RaisedCode([&] { file->Rename("other.wav", false); }, &name), "DISK_FILE_ALREADY_EXISTS");
    // The error names the file being renamed, not the one in its way.
    EXPECT_EQ(name, "C:\\take.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/other.wav"), "other");

    file->Rename("other", true);  // keeps the extension and replaces in one step
    EXPECT_EQ(FullPath(*file), "C:\\other.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/other.wav"), "take");
    EXPECT_FALSE(fs::exists(root + "/take.wav"));

    // The locator followed the rename, so this removes other.wav.
    file->Delete();
    EXPECT_FALSE(file->Exists());
    // A folder under a file's name: Delete refuses it with an error other than the one for a
    // missing file.
    fs::create_directory(root + "/folder.wav");
    dir->GetFile("folder.wav", file.get());
    EXPECT_EQ(RaisedCode([&] { file->Delete(); }), "DISK_ACCESS_DENIED");
}

}  // namespace OVTEST_FILE
}  // namespace
