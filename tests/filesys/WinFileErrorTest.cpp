/*
 * Checks how a numeric system error becomes an XError of two levels, with "SYS_ERROR" below and a
 * named file failure on top. The tables give the codes that have a name and some that must fall
 * back to a general one. Tests pass those codes to the raising functions, catch the result by
 * value through Caught, and compare the top text with TopExpansion and the lower level with
 * ExpectSysLevel. Later tests watch the order of the two steps through a log hook and provoke the
 * same errors with a real locator.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Win32 error codes and storage codes (winerror.h) with the kind of file
// failure each one reports.
struct Mapped {
    // Unsigned so that storage codes such as 0x80030013 fit. The calls take an int, so the tests
    // cast on the way in and cast the stored status back before comparing.
    uint32_t code;
    const char* name;
};
// Several codes may share one name: 2 and 3 both read as a missing file, 80 and 183 both as an
// existing one. The name alone therefore does not identify the code, which is why the level below
// is checked too.
const Mapped kTable[] = {
    {2, "DISK_FILE_NOT_FOUND"},
    {3, "DISK_FILE_NOT_FOUND"},
    {4, "DISK_TOO_MANY_OPEN"},
    {5, "DISK_ACCESS_DENIED"},
    {25, "DISK_SEEK_ERROR"},
    {132, "DISK_SEEK_ERROR"},
    {32, "DISK_SHARING_VIOLATION"},
    {33, "DISK_FILE_LOCKED"},
    {38, "DISK_EOF"},
    {80, "DISK_FILE_ALREADY_EXISTS"},
    {183, "DISK_FILE_ALREADY_EXISTS"},
    {112, "DISK_FULL"},
    {123, "DISK_INVALID_FILENAME_SYNTAX"},
    {145, "DISK_DIR_NOT_EMPTY"},
    {267, "DISK_DIR_NOT_FOUND"},
    {1117, "DISK_IO_ERROR"},
    {0x80030013, "DISK_LOCKED"},
    {0x8003001D, "DISK_WRITE_ERROR"},
    {0x8003001E, "DISK_READ_ERROR"},
};
// Codes outside the table, among them the low halves of the storage codes
// and a storage code next to mapped ones.
const uint32_t kUnmapped[] = {0, 1, 19, 29, 30, 87, 1116, 0x80030014, 0x8003001F, 0x00030013};

// Returns a copy, so the error outlives the catch block. If the work raises nothing, the test is
// marked as failed but goes on with a default XError.
XError Caught(const std::function<void()>& work) {
    try {
        work();
    } catch (const XError& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return XError();
}

// Expands the top level only: with two levels present, the text holds the file failure and its
// parameters but not the "SYS_ERROR" part.
std::string TopExpansion(const XError& e) {
    char buf[1024];
    e.ExpandString(buf, sizeof buf, nullptr, e.GetTopLevel());
    return buf;
}

// The lower level every file error carries: "SYS_ERROR", the code and the
// system's text for it.
void ExpectSysLevel(const XError& e, uint32_t code) {
    // A failed ASSERT leaves only this helper; the calling test goes on. The count of exactly 2
    // also makes sure that no further level was added.
    ASSERT_EQ(e.GetTopLevel(), 2);
    EXPECT_STREQ(e.GetLevelCode(1), "SYS_ERROR");
    int32_t status = 0;
    ASSERT_TRUE(e.GetParm(&status, 1, "status"));
    EXPECT_EQ(static_cast<uint32_t>(status), code);
    EXPECT_EQ(ovtest::StrParm(e, 1, "msg"), ovcore::platform::ErrorText(code));
}

class WinFileError : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(WinFileError, NameTableAndFallback) {
    for (const Mapped& m : kTable) {
        EXPECT_STREQ(WinFileErrorName(static_cast<int>(m.code), "DEFAULT"), m.name) << std::hex << m.code;
        // Every mapped code has a one-line system text that fits the message.
        const std::string text = ovcore::platform::ErrorText(m.code);
        EXPECT_FALSE(text.empty()) << std::hex << m.code;
        EXPECT_LE(text.size(), 511u);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    for (uint32_t code : kUnmapped)
        EXPECT_STREQ(WinFileErrorName(static_cast<int>(code), "DEFAULT"), "DEFAULT") << std::hex << code;
    // The fallback comes back as it was given, so null is a legal default and tells the caller
    // that the code has no name.
    EXPECT_EQ(WinFileErrorName(99, nullptr), nullptr);
}

TEST_F(WinFileError, FileErrorHasTheKindAndNameOverTheSystemError) {
    for (const Mapped& m : kTable) {
        SCOPED_TRACE(m.name);
        XError e = Caught([&] { xraiseWinFileError(static_cast<int>(m.code), "C:\\media\\x.wav"); });
        EXPECT_STREQ(e.GetCode(), m.name);
        EXPECT_EQ(TopExpansion(e), std::string("Exception: ") + m.name + ", filename:C:\\media\\x.wav");
        ExpectSysLevel(e, m.code);
    }
    for (uint32_t code : kUnmapped) {
        XError e = Caught([&] { xraiseWinFileError(static_cast<int>(code), "x"); });
        EXPECT_STREQ(e.GetCode(), "FILE_OTHER") << std::hex << code;
        EXPECT_EQ(ovtest::StrParm(e, 2, "filename"), "x");
        ExpectSysLevel(e, code);
    }
    // A null name is reported as an empty one.
    XError e = Caught([] { xraiseWinFileError(2, nullptr); });
    // Level 2 is named outright because the file name belongs to the top level; level 1 holds only
    // the status and its text.
    EXPECT_EQ(ovtest::StrParm(e, 2, "filename"), "");
    ExpectSysLevel(e, 2);
}

TEST_F(WinFileError, WinErrorHasNoParameterOnTop) {
    for (const Mapped& m : kTable) {
        XError e = Caught([&] { RaiseWinError(static_cast<int>(m.code)); });
        EXPECT_STREQ(e.GetCode(), m.name);
        EXPECT_EQ(TopExpansion(e), std::string("Exception: ") + m.name);
        ExpectSysLevel(e, m.code);
    }
    for (uint32_t code : kUnmapped) {
        XError e = Caught([&] { RaiseWinError(static_cast<int>(code)); });
        EXPECT_EQ(TopExpansion(e), "Exception: ERROR_OTHER") << std::hex << code;
        ExpectSysLevel(e, code);
    }
}

TEST_F(WinFileError, SysErrorAloneIsOneLevel) {
    // Without a file failure on top, the system error is itself the top level, so status and msg
    // appear in the expansion.
    XError e = Caught([] { RaiseSysError(5); });
    ASSERT_EQ(e.GetTopLevel(), 1);
    EXPECT_EQ(TopExpansion(e), "Exception: SYS_ERROR, status:5, msg:Access is denied.");
    // A code without a text still carries its number and an empty text.
    e = Caught([] { RaiseSysError(-7); });
    int32_t status = 0;
    ASSERT_TRUE(e.GetParm(&status, 1, "status"));
    EXPECT_EQ(status, -7);
    EXPECT_EQ(ovtest::StrParm(e, 1, "msg"), "");
}

// The log hook has no argument for test data, so it reaches the test's vector through this
// pointer. While it is null, Record drops its lines.
std::vector<std::string>* gLog = nullptr;
// Each line with the code of the thread's current exception at that moment.
int Record(const char* text) {
    xContext_t context = XNewContext();
    XSetContext(context);
    const char* current = context.current ? context.current->GetCode() : nullptr;
    if (!current) current = "(none)";
    if (gLog) gLog->push_back(std::string(text) + " | current " + current);
    return 0;
}

TEST_F(WinFileError, RaisesTheSystemErrorThenAddsTheLevel) {
    std::vector<std::string> log;
    gLog = &log;
    XLogFunc previous = xSetLogFunc(&Record);
    XError e = Caught([] { xraiseWinFileError(32, "a.txt"); });
    // The hook and the pointer are reset before the first ASSERT. A failed ASSERT returns at once,
    // and gLog would otherwise be left pointing at a destroyed vector.
    xSetLogFunc(previous);
    gLog = nullptr;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("xraise Exception: SYS_ERROR, status:32"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("xreraise Exception: DISK_SHARING_VIOLATION, filename:a.txt"), std::string::npos)
        << log[1];
    // The system error is the current exception while the level is added.
    EXPECT_NE(log[1].find("| current DISK_SHARING_VIOLATION"), std::string::npos) << log[1];
    // No exception is current yet when the first line is logged, whereas the line for the added
    // level already sees the new top code.
    EXPECT_NE(log[0].find("| current (none)"), std::string::npos) << log[0];
}

TEST_F(WinFileError, LocatorFailuresCarryBothLevels) {
    // C: is mapped to the test's own directory, so gone.wav is missing there and Delete fails with
    // status 2.
    ovcore::platform::MapDrive('C', ovtest::TestDir());
    AFileLocator::SetManufacturer(nullptr);
    FileLocatorPtr file(AFileLocator::New());
    ASSERT_NE(file, nullptr);
    file->Set("C:\\", "gone.wav");

    XError e = Caught([&] { file->Delete(); });
    EXPECT_STREQ(e.GetCode(), "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(ovtest::StrParm(e, 2, "filename"), "C:\\gone.wav");
    ExpectSysLevel(e, 2);

    // The name is refused by Set itself, before any disk operation, and the error carries only the
    // bad name and not the joined path.
    e = Caught([&] { file->Set("C:\\", "a*b"); });
    EXPECT_STREQ(e.GetCode(), "DISK_INVALID_FILENAME_SYNTAX");
    EXPECT_EQ(ovtest::StrParm(e, 2, "filename"), "a*b");
    ExpectSysLevel(e, 123);
}

}  // namespace OVTEST_FILE
}  // namespace
