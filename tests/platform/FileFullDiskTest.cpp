// Changes on a disk with little or no room: where the host's own call needs
// no more room than the disk has (an overwrite of a file by one no longer,
// a rename), the stand-in's change is done too; where it cannot be, it is
// refused with nothing lost.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"

#include "DiskRoom.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace pf = ovcore::platform;
namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

// What the stand-in reads at `path`, "(none)" where it cannot.
std::string Stored(const std::string& path) {
    pf::File file;
    if (pf::File::Open(path, pf::kOpenRead, &file) != pf::kErrorSuccess) return "(none)";
    std::string bytes(8192, '\0');
    size_t got = 0;
    if (file.Read(std::as_writable_bytes(std::span(bytes)), &got) != pf::kErrorSuccess) return "(none)";
    bytes.resize(got);
    return bytes;
}

struct FullDiskCase {
    const char* name;
    std::map<std::string, std::string> files;  // before, with streams ("C:\p\f:s1")
    int64_t room;                              // bytes free while the change runs
    std::function<uint32_t()> change;
    uint32_t code;                             // what it answers
    std::map<std::string, std::string> after;  // what is stored after ("(none)": nothing)
};

}  // namespace OVTEST_FILE
}  // namespace

TEST(FileFullDisk, ChangesNeedNoMoreRoomThanTheHostsOwn) {
    using namespace OVTEST_FILE;
    const std::string a(1000, 'a'), b(1000, 'b'), shortA(600, 'a'), longA(1500, 'a');
    const auto copy = [](const char* from, const char* to) {
        return [=] { return pf::CopyFile(from, to, false); };
    };
    const auto move = [](const char* from, const char* to) {
        return [=] { return pf::MoveFileEx(from, to, pf::kMoveReplaceExisting); };
    };
    const std::vector<FullDiskCase> cases = {
        {"a copy of one size over a file: written over it, its streams kept",
         {{"C:\\p\\a", a}, {"C:\\p\\b", b}, {"C:\\p\\b:s1", "meta"}},
         100,
         copy("C:\\p\\a", "C:\\p\\b"),
         pf::kErrorSuccess,
         {{"C:\\p\\b", a}, {"C:\\p\\b:s1", "meta"}, {"C:\\p\\a", a}}},
        {"a shorter copy over a file",
         {{"C:\\p\\a", shortA}, {"C:\\p\\b", b}},
         100,
         copy("C:\\p\\a", "C:\\p\\b"),
         pf::kErrorSuccess,
         {{"C:\\p\\b", shortA}}},
        {"a longer copy than the room and the file's length take: refused, the file as it was",
         {{"C:\\p\\a", longA}, {"C:\\p\\b", b}},
         100,
         copy("C:\\p\\a", "C:\\p\\b"),
         pf::kErrorDiskFull,
         {{"C:\\p\\b", b}}},
        {"a move of a streamed file into a folder without streams",
         {{"C:\\p\\f", "file"}, {"C:\\p\\f:s1", "meta"}, {"C:\\q\\x", "x"}},
         0,
         move("C:\\p\\f", "C:\\q\\f"),
         pf::kErrorSuccess,
         {{"C:\\q\\f", "file"}, {"C:\\q\\f:s1", "meta"}, {"C:\\p\\f", "(none)"}, {"C:\\p\\f:s1", "(none)"}}},
        {"a move to another name over a plain file there",
         {{"C:\\p\\f", "file"}, {"C:\\p\\f:s1", "meta"}, {"C:\\q\\g", "old"}},
         0,
         move("C:\\p\\f", "C:\\q\\g"),
         pf::kErrorSuccess,
         {{"C:\\q\\g", "file"}, {"C:\\q\\g:s1", "meta"}, {"C:\\p\\f", "(none)"}}},
        {"a move of a streamed file from a folder with other files' streams: refused, nothing lost",
         {{"C:\\p\\f", "file"}, {"C:\\p\\f:s1", "meta"}, {"C:\\p\\h", "h"}, {"C:\\p\\h:s1", "h meta"}},
         0,
         move("C:\\p\\f", "C:\\q\\f"),
         pf::kErrorDiskFull,
         {{"C:\\p\\f", "file"}, {"C:\\p\\f:s1", "meta"}, {"C:\\p\\h:s1", "h meta"}, {"C:\\q\\f", "(none)"}}},
    };
    const std::string dir = ovtest::TestDir() + "/c";
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ResetDriveMapForTesting();
        fs::remove_all(dir);
        fs::create_directories(dir + "/p");
        fs::create_directories(dir + "/q");
        pf::MapDrive('C', dir);
        for (const auto& [path, bytes] : c.files) ASSERT_TRUE(ovtest::WriteStored(path, bytes)) << path;
        ::chmod((dir + "/p/b").c_str(), 0640);
        uint32_t code = 0;
        {
            ovtest::ScopedFreeRoom room(c.room);
            code = c.change();
        }
        EXPECT_EQ(code, c.code);
        for (const auto& [path, bytes] : c.after) EXPECT_EQ(Stored(path), bytes) << path;
        struct stat st {};
        if (::stat((dir + "/p/b").c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        // Nothing the change named stays beside the files.
        for (const char* folder : {"/p", "/q"})
            for (const auto& e : fs::directory_iterator(dir + folder))
                EXPECT_NE(e.path().filename().string().rfind(".ovcore-tmp-", 0), 0u) << e.path();
    }
    pf::ResetDriveMapForTesting();
}

// A full disk that refuses every new block (as the file model test's): a
// copy of one size over a file cannot be written over it either, and
// leaves it whole.
TEST(FileFullDisk, ACopyOverAFileOnADiskRefusingEveryWriteLeavesItWhole) {
    pf::ResetDriveMapForTesting();
    const std::string dir = ovtest::TestDir() + "/c";
    fs::remove_all(dir);
    fs::create_directories(dir + "/p");
    pf::MapDrive('C', dir);
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", std::string(1000, 'a')));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b", std::string(1000, 'b')));
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "the first write cut short" : "the first write refused");
        ovtest::ScopedFileFault full(
            {.mask = ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate,
             .n = 1,
             .error = ENOSPC,
             .shortWrite = cutShort,
             .lasting = true});
        EXPECT_EQ(pf::CopyFile("C:\\p\\a", "C:\\p\\b", false), pf::kErrorDiskFull);
    }
    EXPECT_EQ(OVTEST_FILE::Stored("C:\\p\\b"), std::string(1000, 'b'));
    pf::ResetDriveMapForTesting();
}
