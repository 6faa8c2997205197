// Changes of one folder's files and streams made at once by two threads,
// two processes or two users: each keeps every stream whose change answered
// success, and a folder's removal never takes what another change put there.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"

#include "FileFaults.h"
#include "ModelDrives.h"
#include "TestSupport.h"

namespace pf = ovcore::platform;
namespace fs = std::filesystem;

class FileNeighbours : public ::testing::Test {
protected:
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        dir = ovtest::TestDir() + "/c";
        fs::remove_all(dir);
        fs::create_directories(dir);
        pf::MapDrive('C', dir);
    }
    void TearDown() override { pf::ResetDriveMapForTesting(); }

    std::string dir;
};

namespace {

// What the stand-in reads at `path`, "(none)" where it cannot.
std::string Stored(const std::string& path) {
    pf::File file;
    if (pf::File::Open(path, pf::kOpenRead, &file) != pf::kErrorSuccess) return "(none)";
    char bytes[64];
    size_t got = 0;
    if (file.Read(std::as_writable_bytes(std::span(bytes)), &got) != pf::kErrorSuccess) return "(none)";
    return std::string(bytes, got);
}

// Moves streamed files into C:\d, one at a time, while `remove` runs: each
// file and its stream end where the move's answer says. Answers the count
// of files moved.
template <class Remover>
int MoveStreamedFilesWhileRemoving(Remover&& remove) {
    int moved = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i);
        EXPECT_TRUE(ovtest::WriteStored("C:\\s\\" + name, name));
        EXPECT_TRUE(ovtest::WriteStored("C:\\s\\" + name + ":meta", "m" + name));
        remove(i);
        const uint32_t code = pf::MoveFileEx("C:\\s\\" + name, "C:\\d\\" + name, pf::kMoveReplaceExisting);
        const std::string at = code == pf::kErrorSuccess ? "C:\\d\\" : "C:\\s\\";
        EXPECT_EQ(Stored(at + name + ":meta"), "m" + name) << "move " << i << " answered " << code;
        if (code == pf::kErrorSuccess) ++moved;
        EXPECT_EQ(pf::DeleteFile(at + name), pf::kErrorSuccess);
    }
    return moved;
}

// A thread that removes and makes C:\d again until told to stop.
void RemoveAndMakeUntil(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        (void)pf::RemoveDirectory("C:\\d");
        (void)pf::CreateDirectory("C:\\d");
    }
}

}  // namespace

// A folder's removal beside a move of a streamed file into it, on two
// threads and from a second process: the move's answer says where the file
// and its stream are, and the stream is there.
TEST_F(FileNeighbours, AFolderRemovedWhileStreamedFilesMoveIntoItLosesNoStream) {
    fs::create_directories(dir + "/s");
    std::atomic<bool> stop{false};
    std::thread remover(RemoveAndMakeUntil, std::cref(stop));
    MoveStreamedFilesWhileRemoving([](int) {});
    stop = true;
    remover.join();

    // The remover in a second process, which stops when "stop" appears.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        while (!fs::exists(dir + "/stop")) {
            (void)pf::RemoveDirectory("C:\\d");
            (void)pf::CreateDirectory("C:\\d");
        }
        ::_exit(0);
    }
    MoveStreamedFilesWhileRemoving([](int) {});
    ovtest::WriteFile(dir + "/stop", "");
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two threads open one missing name at once, one to write a stream, one to
// make the file: a stream whose write answered success is there after.
TEST_F(FileNeighbours, TwoThreadsMakingOneMissingNameKeepItsStream) {
    for (int i = 0; i < 400; ++i) {
        const std::string name = "C:\\n" + std::to_string(i % 20);
        (void)pf::DeleteFile(name);
        std::atomic<int> ready{0};
        bool wrote = false;
        std::thread streamer([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            wrote = ovtest::WriteStored(name + ":s", "stream");
        });
        ++ready;
        while (ready.load() < 2) {
        }
        pf::File file;
        EXPECT_EQ(pf::File::Open(name, pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorSuccess);
        streamer.join();
        if (wrote) {
            EXPECT_EQ(Stored(name + ":s"), "stream") << "round " << i;
        }
    }
}

// A folder a copy is writing a new file into holds that file already: its
// removal is refused and the copy ends whole.
TEST_F(FileNeighbours, AFolderACopyIsWritingIntoIsNotRemoved) {
    fs::create_directories(dir + "/d");
    for (const uint32_t flags : {0u, uint32_t{pf::kReplaceExisting}}) {
        if (flags) ovtest::WriteFile(dir + "/d/new", "old");
        pf::FileReplacer copy;
        ASSERT_EQ(copy.Open("C:\\d\\new", flags), pf::kErrorSuccess);
        const std::string bytes = "new";
        ASSERT_EQ(copy.Write(std::as_bytes(std::span(bytes))), pf::kErrorSuccess);
        EXPECT_EQ(pf::RemoveDirectory("C:\\d"), pf::kErrorDirNotEmpty);
        EXPECT_EQ(copy.Commit(), pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadFile(dir + "/d/new"), "new");
        fs::remove(dir + "/d/new");
    }
    EXPECT_EQ(pf::RemoveDirectory("C:\\d"), pf::kErrorSuccess);
}

// A named temporary is left over when nobody holds it, whatever process id
// its name carries (another machine's may be unknown here): a save in its
// folder removes one nobody holds and keeps one its maker holds.
TEST_F(FileNeighbours, ATemporaryIsLeftOverOnlyWhenNobodyHoldsIt) {
    const std::string held = dir + "/.ovcore-tmp-999999999-1", loose = dir + "/.ovcore-tmp-999999999-2",
                      mine = dir + "/.ovcore-tmp-" + std::to_string(::getpid()) + "-999";
    for (const std::string& path : {held, loose, mine}) ovtest::WriteFile(path, "partial");
    const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    ovtest::WriteFile(dir + "/src", "source");
    ovtest::WriteFile(dir + "/t", "old");
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(loose));
    EXPECT_FALSE(fs::exists(mine));  // this process's own, which no change holds
    ::close(fd);
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    EXPECT_FALSE(fs::exists(held));
}

// Another process of this host makes its temporary before it can hold it:
// while the maker runs, the unheld name is no leftover; once it ended, it is.
TEST_F(FileNeighbours, AnUnheldTemporaryOfALiveProcessStays) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        ::close(gate[1]);
        char byte = 0;
        ::_exit(::read(gate[0], &byte, 1) < 0 ? 1 : 0);
    }
    ::close(gate[0]);
    const std::string making = dir + "/.ovcore-tmp-" + std::to_string(maker) + "-1";
    ovtest::WriteFile(making, "partial");
    ovtest::WriteFile(dir + "/src", "source");
    ovtest::WriteFile(dir + "/t", "old");
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    EXPECT_TRUE(fs::exists(making));
    ::close(gate[1]);
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(maker, &status), maker);
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    EXPECT_FALSE(fs::exists(making));
}

namespace {
// The stream folders that changes set aside in host folder `folder`.
std::vector<std::string> SetAsideIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code none;
    for (const auto& e : fs::directory_iterator(folder + "/:streams", none))
        if (e.path().filename().string().starts_with(":aside-")) names.push_back(e.path().string());
    return names;
}
}  // namespace

// A delete whose file's streams cannot all be removed (every unlink after
// the file's fails) answers success with the streams set aside, where no
// file of the name finds them. The next save over a file in that folder
// clears them, as it clears a named temporary, and so does a move across
// volumes into the folder; streams set aside that someone holds stay.
TEST_F(FileNeighbours, StreamsSetAsideGoWithTheNextSaveInTheirFolder) {
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    pf::ScopedProvider disks(pf::FileSyscallsProvider(), twoDisks);
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    ovtest::WriteFile(dir + "/a/src", "source");
    ovtest::WriteFile(dir + "/a/t", "old");
    const auto leaveSetAside = [&] {
        EXPECT_TRUE(ovtest::WriteStored("C:\\a\\x", "x"));
        EXPECT_TRUE(ovtest::WriteStored("C:\\a\\x:s", "stream"));
        ovtest::ScopedFileFault stuck(
            {.mask = ovtest::kFileOpUnlink, .n = 2, .error = EIO, .lasting = true, .under = &twoDisks});
        EXPECT_EQ(pf::DeleteFile("C:\\a\\x"), pf::kErrorSuccess);
        EXPECT_EQ(Stored("C:\\a\\x:s"), "(none)");
        return SetAsideIn(dir + "/a");
    };
    struct Clearer {
        const char* what;
        uint32_t (*run)();
    };
    const Clearer clearers[] = {
        {"a save over a file", [] { return pf::CopyFile("C:\\a\\src", "C:\\a\\t", false); }},
        {"a move across volumes", [] {
             (void)ovtest::WriteStored("C:\\b\\m", "moved");
             return pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
         }}};
    for (const Clearer& clearer : clearers) {
        SCOPED_TRACE(clearer.what);
        const std::vector<std::string> aside = leaveSetAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ovtest::ReadFile(aside[0] + "/s"), "stream");
        // Held, as by a change still using them: they stay.
        const int hold = ::open(aside[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(hold, 0);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(hold, F_OFD_SETLK, &lock), 0);
        EXPECT_EQ(clearer.run(), pf::kErrorSuccess);
        EXPECT_EQ(SetAsideIn(dir + "/a"), aside);
        ::close(hold);
        EXPECT_EQ(clearer.run(), pf::kErrorSuccess);
        EXPECT_EQ(SetAsideIn(dir + "/a"), std::vector<std::string>());
        // Nothing else held ":streams": it went with them.
        EXPECT_FALSE(fs::exists(dir + "/a/:streams"));
    }
    EXPECT_EQ(ovtest::ReadFile(dir + "/a/t"), "source");
    EXPECT_EQ(ovtest::ReadFile(dir + "/a/m"), "moved");
}

// A file that another change makes at a name a replacer found free at Open
// is replaced as one there at Open would be: the new file keeps its mode,
// made read-only where the new file's mode is (a read-only file's copy),
// on a drive with unnamed files and on one without.
TEST_F(FileNeighbours, AFileMadeAtTheNameMeanwhileIsReplacedAsOneThereAtOpen) {
    const std::string root = ovtest::TestDir();
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    pf::ScopedProvider drives(pf::FileSyscallsProvider(), ovtest::ModelDrives(root));
    struct Row {
        const char* path;
        uint32_t newMode;  // SetMode's, none where 0
        fs::perms after;
    };
    const Row rows[] = {{"C:\\t", 0, fs::perms(0600)},    {"C:\\t", 0644, fs::perms(0600)},
                        {"C:\\t", 0444, fs::perms(0400)}, {"D:\\t", 0, fs::perms(0600)},
                        {"D:\\t", 0644, fs::perms(0600)}, {"D:\\t", 0444, fs::perms(0400)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.path << " " << row.newMode);
        const std::string host = pf::NativePath(row.path);
        fs::remove(host);
        pf::FileReplacer file;
        ASSERT_EQ(file.Open(row.path, pf::kReplaceExisting), pf::kErrorSuccess);
        if (row.newMode) file.SetMode(row.newMode);
        const std::string bytes = "new";
        ASSERT_EQ(file.Write(std::as_bytes(std::span(bytes))), pf::kErrorSuccess);
        ovtest::WriteFile(host, "came meanwhile");
        fs::permissions(host, fs::perms(0600));
        EXPECT_EQ(file.Commit(), pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadFile(host), "new");
        EXPECT_EQ(fs::status(host).permissions(), row.after);
    }
}

namespace {
// Runs `work` in a child as user `uid` (group too); answers its exit code,
// the count of its failed checks.
template <class Work>
int AsUser(uid_t uid, Work&& work) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    if (ovtest::WaitForChild(child, &status) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s (last error %u)\n", what, pf::GetLastError());
    return ok ? 0 : 1;
}
}  // namespace

// Two users in a folder both may write: a file of one with a stream is
// deleted by the other, who then makes the name again with a stream of its
// own; the ":streams" made there lets each make names of their own, and a
// stream folder belongs to its file's owner.
TEST_F(FileNeighbours, AnotherUsersStreamedFileIsDeletedAndItsNameMadeAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    constexpr uid_t kFirst = 65533, kSecond = 65534;
    fs::permissions(dir, fs::perms::all);
    EXPECT_EQ(AsUser(kFirst,
                     [] {
                         return Check(ovtest::WriteStored("C:\\x", "first"), "first's file") +
                                Check(ovtest::WriteStored("C:\\x:s", "first's"), "first's stream");
                     }),
              0);
    struct stat root {
    }, folder{};
    ASSERT_EQ(::stat((dir + "/:streams").c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat((dir + "/:streams/x").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kFirst);
    EXPECT_EQ(AsUser(kSecond,
                     [] {
                         return Check(pf::DeleteFile("C:\\x") == pf::kErrorSuccess, "delete") +
                                Check(ovtest::WriteStored("C:\\x", "second"), "second's file") +
                                Check(ovtest::WriteStored("C:\\x:s", "second's"), "second's stream") +
                                Check(ovtest::WriteStored("C:\\y:s", "y"), "a stream of a new name");
                     }),
              0);
    EXPECT_EQ(Stored("C:\\x:s"), "second's");
}

// Another user's private ":streams" (an earlier build's) stops no delete or
// rename of this user's files without streams.
TEST_F(FileNeighbours, AnotherUsersPrivateStreamsFolderStopsNoChangeOfPlainFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    constexpr uid_t kFirst = 65533, kSecond = 65534;
    fs::permissions(dir, fs::perms::all);
    fs::create_directories(dir + "/:streams/z");
    ovtest::WriteFile(dir + "/:streams/z/s", "private");
    for (const char* path : {"/:streams", "/:streams/z", "/:streams/z/s"})
        ASSERT_EQ(::chown((dir + path).c_str(), kFirst, kFirst), 0);
    fs::permissions(dir + "/:streams", fs::perms::owner_all);
    EXPECT_EQ(AsUser(kSecond,
                     [] {
                         return Check(ovtest::WriteStored("C:\\p", "plain"), "write") +
                                Check(pf::RenameFile("C:\\p", "C:\\q", true) == pf::kErrorSuccess, "rename") +
                                Check(pf::DeleteFile("C:\\q") == pf::kErrorSuccess, "delete");
                     }),
              0);
}
