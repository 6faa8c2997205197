// Changes on a disk with little or no room: where the host's own call needs
// no more room than the disk has (an overwrite of a file by one no longer,
// a rename), the stand-in's change is done too; where it cannot be, it is
// refused with nothing lost.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

#include "DiskRoom.h"
#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace pf = ovcore::platform;
namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

struct FullDiskCase {
    const char* name;
    std::map<std::string, std::string> files;  // before, with streams ("C:\p\f:s1")
    int64_t room;                              // bytes free while the change runs
    std::function<uint32_t()> change;
    uint32_t code;                             // what it answers
    std::map<std::string, std::string> after;  // what is stored after ("(none)": nothing)
};

// Drive C: mapped to a fresh test folder holding the folders named; the
// folder's path.
std::string FreshDriveC(std::initializer_list<const char*> folders) {
    pf::ResetDriveMapForTesting();
    const std::string dir = ovtest::TestDir() + "/c";
    fs::remove_all(dir);
    for (const char* folder : folders) fs::create_directories(dir + "/" + folder);
    pf::MapDrive('C', dir);
    return dir;
}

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
        {"a stream of a missing file, whose stream folder finds no room: refused, no file made",
         {{"C:\\p\\h", "h"}, {"C:\\p\\h:s1", "h meta"}},
         0,
         [] {
             pf::File file;
             return pf::File::Open("C:\\p\\f:s1", pf::kOpenWrite | pf::kOpenCreate, &file);
         },
         pf::kErrorDiskFull,
         {{"C:\\p\\f", "(none)"}, {"C:\\p\\h", "h"}, {"C:\\p\\h:s1", "h meta"}}},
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
        for (const auto& [path, bytes] : c.after) EXPECT_EQ(ovtest::ReadStored(path), bytes) << path;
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
    using namespace OVTEST_FILE;
    const std::string dir = FreshDriveC({"p"});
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
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\b"), std::string(1000, 'b'));
    pf::ResetDriveMapForTesting();
}

// A copy written over its target on a full disk, where the disk then
// refuses every write, the put-back of the old bytes too: the answer is the
// copy's first failure, the target is left mixed as documented (no longer,
// nothing past the bytes written over it changed), no name stays beside it,
// and its lock is gone (the next copy is written over it whole).
TEST(FileFullDisk, AnOverwriteWhosePutBackFailsAnswersItsFirstFailure) {
    // The bytes as runs of one byte, e.g. "16384a 23616b".
    const auto runs = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::string out;
        for (size_t at = 0; at < bytes.size();) {
            const size_t end = std::min(bytes.find_first_not_of(bytes[at], at), bytes.size());
            if (!out.empty()) out += ' ';
            out += std::to_string(end - at);
            out += bytes[at];
            at = end;
        }
        return out;
    };
    pf::ResetDriveMapForTesting();
    const std::string dir = ovtest::TestDir() + "/c";
    constexpr size_t kSize = 40000, kRoom = 20000, kChunk = 0x4000;
    // The writes: 1 beside the target (what the room takes), 2 refused for
    // want of room, 3 and 4 the head written over the target in chunks, 5 on.
    struct Case {
        const char* what;
        int32_t failingWrite;
        uint32_t code;
        size_t newBytes;  // of the source's, at the target's head
    } cases[] = {
        {"the head written over the target refused part-way", 4, pf::kErrorDiskFull, kChunk},
        {"the rest written over the target refused", 5, pf::ErrorFromErrno(EIO), kRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir + "/p");
        pf::MapDrive('C', dir);
        ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", std::string(kSize, 'a')));
        ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b", std::string(kSize, 'b')));
        {
            ovtest::ScopedFreeRoom room(kRoom);
            ovtest::ScopedFileFault refusing({.mask = ovtest::kFileOpWrite,
                                              .n = c.failingWrite,
                                              .error = EIO,
                                              .lasting = true,
                                              .under = &ovtest::ScopedFreeRoom::Calls()});
            EXPECT_EQ(pf::CopyFile("C:\\p\\a", "C:\\p\\b", false), c.code);
        }
        EXPECT_EQ(runs(dir + "/p/b"),
                  std::to_string(c.newBytes) + "a " + std::to_string(kSize - c.newBytes) + "b");
        for (const auto& e : fs::directory_iterator(dir + "/p"))
            EXPECT_NE(e.path().filename().string().rfind(".ovcore-tmp-", 0), 0u) << e.path();
        {
            ovtest::ScopedFreeRoom room(0);
            EXPECT_EQ(pf::CopyFile("C:\\p\\a", "C:\\p\\b", false), pf::kErrorSuccess);
        }
        EXPECT_EQ(runs(dir + "/p/b"), std::to_string(kSize) + "a");
    }
    pf::ResetDriveMapForTesting();
}

namespace {
namespace OVTEST_FILE {
// The bytes of host file `path` whole, "(none)" where it cannot be read.
std::string HostBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host table that runs `Meanwhile::run` once, on the second write into
// the file of inode `Meanwhile::inode`, before that write goes on.
struct Meanwhile {
    static inline std::function<void()> run;
    static inline uint64_t inode = 0;
    static inline int writes = 0;
    static long Write(int fd, const void* buffer, size_t size) {
        const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
        pf::HostStat st;
        if (run && host.fstat(fd, &st) == 0 && st.inode == inode && ++writes == 2) {
            const std::function<void()> now = std::exchange(run, nullptr);
            now();
        }
        return host.write(fd, buffer, size);
    }
    static const pf::FileSyscalls& Calls() {
        static const pf::FileSyscalls calls = [] {
            pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
            t.write = &Write;
            return t;
        }();
        return calls;
    }
};
}  // namespace OVTEST_FILE
}  // namespace

// Two copies of one size over one file on a nearly full disk, the second
// made while the first writes over the file: the file ends as one copy
// whole (the other refused, or done whole before or after), never a mix.
TEST(FileFullDisk, TwoCopiesOverOneFileOnAFullDiskLeaveOneWhole) {
    using namespace OVTEST_FILE;
    const std::string dir = FreshDriveC({"p"});
    const std::string a(0x40000, 'a'), b(0x40000, 'b');
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", a));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b", b));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\t", std::string(0x40000, 'o')));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/p/t").c_str(), &st), 0);
    Meanwhile::inode = st.st_ino;
    Meanwhile::writes = 0;
    uint32_t second = 0xFFFFFFFF;
    Meanwhile::run = [&] { second = pf::CopyFile("C:\\p\\b", "C:\\p\\t", false); };
    uint32_t first = 0;
    {
        ovtest::ScopedFreeRoom room(0, &Meanwhile::Calls());
        first = pf::CopyFile("C:\\p\\a", "C:\\p\\t", false);
    }
    Meanwhile::run = nullptr;
    const std::string stored = HostBytes(dir + "/p/t");
    EXPECT_TRUE(stored == a || stored == b)
        << "a mix: " << std::count(stored.begin(), stored.end(), 'a') << " a, "
        << std::count(stored.begin(), stored.end(), 'b') << " b";
    if (first == pf::kErrorSuccess && second != pf::kErrorSuccess) {
        EXPECT_EQ(stored, a);
    }
    EXPECT_EQ(first, pf::kErrorSuccess);
    pf::ResetDriveMapForTesting();
}

// Every allocation of a copy over a file on a nearly full disk failing in
// turn: the copy is done, or refused with the file as it was.
TEST(FileFullDisk, ACopyOverAFileWithAnAllocationFailingIsDoneOrNotDone) {
    using namespace OVTEST_FILE;
    const std::string dir = FreshDriveC({"p"});
    const std::string a(3000, 'a'), b(3000, 'b');
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", a));
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b", b));
        uint32_t code = 0;
        bool fired = false;
        {
            ovtest::ScopedFreeRoom room(100);
            ovtest::ScopedNewFault fault(n);
            try {
                code = pf::CopyFile("C:\\p\\a", "C:\\p\\b", false);
            } catch (const std::bad_alloc&) {
                code = pf::kErrorNotEnoughMemory;
            }
            fired = fault.Fired();
        }
        const std::string stored = HostBytes(dir + "/p/b");
        EXPECT_EQ(stored, code == pf::kErrorSuccess ? a : b) << code;
        if (!fired) {
            EXPECT_EQ(code, pf::kErrorSuccess);
            break;
        }
    }
    pf::ResetDriveMapForTesting();
}

// A copy onto its own file, by the same name, a symbolic link or a second
// hard link, with room and on a nearly full disk: refused as the host's
// own copy is (the source is open), never the file emptied or cut.
TEST(FileFullDisk, ACopyOntoItsOwnFileKeepsItsBytes) {
    using namespace OVTEST_FILE;
    const std::string dir = ovtest::TestDir() + "/c";
    const std::string a(3000, 'a');
    for (const char* how : {"same name", "symbolic link", "hard link"}) {
        for (const int64_t free : {int64_t{-1}, int64_t{100}}) {
            SCOPED_TRACE(testing::Message() << how << (free < 0 ? ", room" : ", nearly full"));
            pf::ResetDriveMapForTesting();
            fs::remove_all(dir);
            fs::create_directories(dir + "/p");
            pf::MapDrive('C', dir);
            ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", a));
            const std::string to = how[0] == 's' && how[1] == 'a' ? "C:\\p\\a" : "C:\\p\\t";
            if (how[0] == 'h') fs::create_hard_link(dir + "/p/a", dir + "/p/t");
            if (how[1] == 'y') fs::create_symlink(dir + "/p/a", dir + "/p/t");
            uint32_t code = 0;
            if (free < 0) {
                code = pf::CopyFile("C:\\p\\a", to, false);
            } else {
                ovtest::ScopedFreeRoom room(free);
                code = pf::CopyFile("C:\\p\\a", to, false);
            }
            EXPECT_EQ(code, pf::kErrorSharingViolation);
            EXPECT_TRUE(HostBytes(dir + "/p/a") == a) << HostBytes(dir + "/p/a").size() << " bytes";
        }
    }
    pf::ResetDriveMapForTesting();
}

// A streamed move to another disk that is full, the copy allowed: refused
// for want of room (the copy needs it), never as a move between disks the
// caller did not allow; nothing lost.
TEST(FileFullDisk, AStreamedMoveToAFullDiskElsewhereIsRefusedForWantOfRoom) {
    using namespace OVTEST_FILE;
    pf::ResetDriveMapForTesting();
    const std::string root = ovtest::TestDir() + "/disks";
    fs::remove_all(root);
    fs::create_directories(root + "/c/p");
    fs::create_directories(root + "/d/q");
    pf::MapDrive('C', root + "/c");
    pf::MapDrive('D', root + "/d");
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f", "file"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f:s1", "meta"));
    uint32_t code = 0;
    {
        ovtest::ScopedFreeRoom room(0, &ovtest::SeparateDisks(root));
        code = pf::MoveFileEx("C:\\p\\f", "D:\\q\\f", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
    }
    EXPECT_EQ(code, pf::kErrorDiskFull);
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\f"), "file");
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\f:s1"), "meta");
    EXPECT_EQ(ovtest::ReadStored("D:\\q\\f"), "(none)");
    pf::ResetDriveMapForTesting();
}

// A streamed file moved on a full disk from a private folder into a shared
// one, its folder's ":streams" going whole: that ":streams" then has the
// owner and mode one made in the shared folder has, so that others may
// still give their own files streams there.
TEST(FileFullDisk, StreamsMovedWholeTakeTheirNewFoldersOwnerAndMode) {
    using namespace OVTEST_FILE;
    const std::string dir = FreshDriveC({"p", "s"});
    ASSERT_EQ(::chmod((dir + "/p").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir + "/s").c_str(), 01777), 0);
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f", "file"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f:s1", "meta"));
    {
        ovtest::ScopedFreeRoom room(0);
        ASSERT_EQ(pf::MoveFileEx("C:\\p\\f", "C:\\s\\f", 0), pf::kErrorSuccess);
        EXPECT_TRUE(room.Refused());
    }
    EXPECT_EQ(ovtest::ReadStored("C:\\s\\f:s1"), "meta");
    struct stat folder {
    }, streams{};
    ASSERT_EQ(::stat((dir + "/s").c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir + "/s/:streams").c_str(), &streams), 0);
    EXPECT_EQ(streams.st_mode & 07777, folder.st_mode & 07777);
    EXPECT_EQ(streams.st_uid, folder.st_uid);
    pf::ResetDriveMapForTesting();
}

namespace {
namespace OVTEST_FILE {
// A host on which a folder's ":streams" cannot be renamed (another user's,
// in a shared sticky folder): EPERM.
int RenameRefusingStreamsRoots(const char* from, const char* to, unsigned int flags) {
    if (std::string_view(from).ends_with("/:streams")) {
        errno = EPERM;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().rename(from, to, flags);
}
}  // namespace OVTEST_FILE
}  // namespace

// A streamed move on a full disk whose folder's ":streams" cannot go whole
// (not this user's to rename): refused for want of room, as it was before
// that way was tried, nothing lost; the file itself was this user's to move.
TEST(FileFullDisk, AStreamedMoveWhoseStreamsCannotGoWholeIsRefusedForWantOfRoom) {
    using namespace OVTEST_FILE;
    FreshDriveC({"p", "q"});
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f", "file"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f:s1", "meta"));
    static const pf::FileSyscalls calls = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.rename = &RenameRefusingStreamsRoots;
        return t;
    }();
    uint32_t code = 0;
    {
        ovtest::ScopedFreeRoom room(0, &calls);
        code = pf::MoveFileEx("C:\\p\\f", "C:\\q\\f", 0);
    }
    EXPECT_EQ(code, pf::kErrorDiskFull);
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\f"), "file");
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\f:s1"), "meta");
    EXPECT_EQ(ovtest::ReadStored("C:\\q\\f"), "(none)");
    pf::ResetDriveMapForTesting();
}

// A move on one drive of a file without streams into a folder with none,
// where a killed stream write left the file an empty stream folder, on a
// nearly full disk: the host's own rename needs no room. The other file's
// streams keep the source's ":streams" from going whole.
TEST(FileFullDisk, AMoveOfAFileWhoseKilledStreamWriteLeftAnEmptyStreamFolderNeedsNoRoom) {
    using namespace OVTEST_FILE;
    const std::string dir = FreshDriveC({"p", "t"});
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\a", "moved"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b", "other"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\b:s", "other's stream"));
    fs::create_directories(dir + "/p/:streams/a");  // what the killed write left
    uint32_t code = 0;
    {
        ovtest::ScopedFreeRoom room(21);
        code = pf::MoveFileEx("C:\\p\\a", "C:\\t\\a", 0);
    }
    EXPECT_EQ(code, pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\t\\a"), "moved");
    EXPECT_FALSE(fs::exists(dir + "/t/:streams"));  // nothing made for it
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\b:s"), "other's stream");
    pf::ResetDriveMapForTesting();
}

// Moves of a file (or folder) whose stream folder holds no stream, on a
// disk with no room to spare: each needs none, gives the moved name no
// stream and takes none from the target's name, and the moved name takes
// new streams after. Folders c and d are disks of their own.
TEST(FileFullDisk, MovesOfANameWithAnEmptyStreamFolderNeedNoRoomAndCarryNoStreams) {
    using namespace OVTEST_FILE;
    struct Case {
        const char* name;
        std::vector<const char*> emptyFolders;  // under the root: what killed writes left
        const char* from;
        const char* to;
        uint32_t flags;
        int64_t room;
        std::map<std::string, std::string> after;
    };
    const uint32_t replace = pf::kMoveReplaceExisting;
    const std::vector<Case> cases = {
        {"a rename in its folder",
         {"c/p/:streams/a"},
         "C:\\p\\a",
         "C:\\p\\n",
         0,
         0,
         {{"C:\\p\\n", "moved"}, {"C:\\p\\a", "(none)"}, {"C:\\p\\n:s", "(none)"}}},
        {"over a file with streams in another folder",
         {"c/p/:streams/a"},
         "C:\\p\\a",
         "C:\\q\\t",
         replace,
         0,
         {{"C:\\q\\t", "moved"}, {"C:\\q\\t:s", "(none)"}, {"C:\\q\\o:s", "kept"}}},
        {"over a file whose stream folder is empty too",
         {"c/p/:streams/a", "c/q/:streams/e"},
         "C:\\p\\a",
         "C:\\q\\e",
         replace,
         0,
         {{"C:\\q\\e", "moved"}, {"C:\\q\\e:s", "(none)"}, {"C:\\q\\t:s", "old stream"}}},
        {"to another disk, the copy allowed",
         {"c/p/:streams/a"},
         "C:\\p\\a",
         "D:\\q\\a",
         pf::kMoveCopyAllowed,
         100,
         {{"D:\\q\\a", "moved"}, {"C:\\p\\a", "(none)"}, {"D:\\q\\a:s", "(none)"}}},
        {"a folder",
         {"c/p/dir", "c/p/:streams/dir"},
         "C:\\p\\dir",
         "C:\\q\\dir",
         0,
         0,
         {{"C:\\p\\b:s", "other's stream"}, {"C:\\q\\dir:s", "(none)"}}},
    };
    const std::string root = ovtest::TestDir() + "/disks";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pf::ResetDriveMapForTesting();
        fs::remove_all(root);
        for (const char* f : {"c/p", "c/q", "d/q"}) fs::create_directories(root + "/" + f);
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d");
        for (const auto& [path, bytes] : std::map<std::string, std::string>{{"C:\\p\\a", "moved"},
                                                                            {"C:\\p\\b", "other"},
                                                                            {"C:\\p\\b:s", "other's stream"},
                                                                            {"C:\\q\\t", "old"},
                                                                            {"C:\\q\\t:s", "old stream"},
                                                                            {"C:\\q\\o:s", "kept"},
                                                                            {"C:\\q\\e", "old"}})
            ASSERT_TRUE(ovtest::WriteStored(path, bytes)) << path;
        for (const char* f : c.emptyFolders) fs::create_directories(root + "/" + f);
        const bool toD = c.to[0] == 'D';
        uint32_t code = 0;
        {
            ovtest::ScopedFreeRoom room(c.room, &ovtest::SeparateDisks(root));
            code = pf::MoveFileEx(c.from, c.to, c.flags);
        }
        EXPECT_EQ(code, pf::kErrorSuccess);
        for (const auto& [path, bytes] : c.after) EXPECT_EQ(ovtest::ReadStored(path), bytes) << path;
        EXPECT_EQ(pf::GetPathKind(c.from), pf::PathKind::kMissing);
        if (toD) {
            EXPECT_FALSE(fs::exists(root + "/d/q/:streams"));  // nothing made for it
        }
        // The moved name takes a stream of its own, and a copy onto another.
        const std::string s1 = std::string(c.to) + ":s1";
        const std::string s2 = std::string(c.to) + ":s2";
        EXPECT_EQ(pf::CopyFile("C:\\p\\b", s2, true), pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadStored(s2), "other");
        EXPECT_TRUE(ovtest::WriteStored(s1, "new"));
        EXPECT_EQ(ovtest::ReadStored(s1), "new");
    }
    pf::ResetDriveMapForTesting();
}
