// Changes of one folder's files and streams made at once by two threads,
// two processes or two users: each keeps every stream whose change answered
// success, and a folder's removal never takes what another change put there.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"

#include "DiskRoom.h"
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
        EXPECT_EQ(ovtest::ReadStored(at + name + ":meta"), "m" + name)
            << "move " << i << " answered " << code;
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

namespace {
// Another process's change of the streams of host folder `Racer::folder`,
// played out at a move's host calls: once the move has taken its first
// streams lock, the folder's ":streams" (with its ":lock") is made at the
// move's first look at it; at the move's first step into it, it is removed
// again, as a change that empties it does, under its lock where that can be
// had. Calls go on to `Racer::under`.
struct Racer {
    static inline std::string folder;
    static inline const pf::FileSyscalls* under = nullptr;
    static inline int phase = 0;  // 0 idle, 1 a lock taken, 2 made, 3 done
    static std::string Root() { return folder + "/:streams"; }
    static int LockFile(int fd, int command, int type) {
        const int result = under->lockFile(fd, command, type);
        if (phase == 0 && result == 0 && type == F_WRLCK) phase = 1;
        return result;
    }
    static int Stat(const char* path, pf::HostStat* out) {
        if (phase == 1 && path == Root()) {
            phase = 2;
            EXPECT_EQ(under->mkdir(Root().c_str(), 0777), 0);
            const int fd = under->open((Root() + "/:lock").c_str(), O_RDWR | O_CREAT, 0666);
            if (fd >= 0) under->close(fd);
        }
        return under->stat(path, out);
    }
    static void RemoveIfUnlocked(const char* into) {
        if (phase != 2 || !std::string_view(into).starts_with(Root() + "/:aside-")) return;
        phase = 3;
        const std::string lock = Root() + "/:lock";
        const int fd = under->open(lock.c_str(), O_RDWR, 0);
        if (fd < 0) return;
        if (under->lockFile(fd, F_OFD_SETLK, F_WRLCK) == 0) {
            under->unlink(lock.c_str());
            under->rmdir(Root().c_str());
        }
        under->close(fd);
    }
    static int Mkdir(const char* path, uint32_t mode) {
        RemoveIfUnlocked(path);
        return under->mkdir(path, mode);
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        RemoveIfUnlocked(to);
        return under->rename(from, to, flags);
    }
    static pf::FileSyscalls Calls(const pf::FileSyscalls& below) {
        under = &below;
        pf::FileSyscalls t = below;
        t.lockFile = &LockFile;
        t.stat = &Stat;
        t.mkdir = &Mkdir;
        t.rename = &Rename;
        return t;
    }
};
}  // namespace

// A move of a streamed file into a folder without ":streams", on one drive
// and across two, while another change makes that folder's ":streams" once
// the move has looked for its lock, and removes it again when it empties:
// the move uses the ":streams" only under its lock, and is done whole.
TEST_F(FileNeighbours, AStreamsFolderMadeAndRemovedByAnotherMeanwhileStopsNoMove) {
    const std::string root = ovtest::TestDir();
    for (const char* to : {"C:\\q", "D:\\q"}) {
        SCOPED_TRACE(to);
        for (const char* drive : {"/c", "/d"}) {
            fs::remove_all(root + drive);
            fs::create_directories(root + drive + "/p");
            fs::create_directories(root + drive + "/q");
        }
        pf::MapDrive('D', root + "/d");
        ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f", "file"));
        ASSERT_TRUE(ovtest::WriteStored("C:\\p\\f:s", "stream"));
        Racer::folder = pf::NativePath(to);
        Racer::phase = 0;
        const std::string moved = std::string(to) + "\\f";
        uint32_t code = 0;
        {
            const pf::FileSyscalls calls = Racer::Calls(ovtest::ModelDrives(root));
            const pf::ScopedProvider<pf::FileSyscalls> racing(pf::FileSyscallsProvider(), calls);
            code = pf::MoveFileEx("C:\\p\\f", moved, pf::kMoveCopyAllowed);
        }
        EXPECT_EQ(Racer::phase, 3) << "the race was not played";
        EXPECT_EQ(code, pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadStored(moved), "file");
        EXPECT_EQ(ovtest::ReadStored(moved + ":s"), "stream");
        EXPECT_EQ(ovtest::ReadStored("C:\\p\\f"), "(none)");
    }
}

namespace {
// A kernel that protects regular files in sticky folders others may write
// (fs.protected_regular): an open with O_CREAT of a file there is refused,
// as for another user's file, even to root.
int OpenProtectingRegular(const char* path, int flags, uint32_t mode) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    const std::string_view named = path;
    const std::string folder(named.substr(0, named.rfind('/')));
    pf::HostStat file, dir;
    if ((flags & O_CREAT) && !(flags & O_EXCL) && host.linkStat(path, &file) == 0 && S_ISREG(file.mode) &&
        host.stat(folder.c_str(), &dir) == 0 && (dir.mode & S_ISVTX) && (dir.mode & S_IWOTH)) {
        errno = EACCES;
        return -1;
    }
    return host.open(path, flags, mode);
}
}  // namespace

// A file in a shared sticky folder, opened to be written with a create
// (CreateFile's OPEN_ALWAYS and CREATE_ALWAYS), where the kernel protects
// regular files there: the file there is opened (emptied where asked), and
// a missing one is made.
TEST_F(FileNeighbours, AFileInASharedStickyFolderIsOpenedWhereTheKernelProtectsItsCreate) {
    fs::permissions(dir, static_cast<fs::perms>(01777));
    static const pf::FileSyscalls protecting = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.open = &OpenProtectingRegular;
        return t;
    }();
    const struct {
        const char* what;
        uint32_t mode;
        bool there;
        const char* after;
    } cases[] = {
        {"opened, made where missing", pf::kOpenReadWrite | pf::kOpenCreate, true, "theirs"},
        {"emptied, made where missing", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, true, ""},
        {"a missing file made", pf::kOpenReadWrite | pf::kOpenCreate, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir + "/t");
        if (c.there) ovtest::WriteFile(dir + "/t", "theirs");
        {
            const pf::ScopedProvider<pf::FileSyscalls> kernel(pf::FileSyscallsProvider(), protecting);
            pf::File file;
            EXPECT_EQ(pf::File::Open("C:\\t", c.mode, &file), pf::kErrorSuccess);
        }
        EXPECT_EQ(ovtest::ReadStored("C:\\t"), c.after);
    }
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
            EXPECT_EQ(ovtest::ReadStored(name + ":s"), "stream") << "round " << i;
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

namespace {
// Holds host file `path` as `type` (F_RDLCK, as the library's holders, or
// F_WRLCK): the descriptor, which holds it until closed.
int HoldFile(const std::string& path, int type) {
    const int fd = ::open(path.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

// A named temporary is left over when nobody holds it, whatever process id
// its name carries (another machine's, this process's, another live
// process's of this host): a save in its folder removes one nobody holds
// and keeps one its maker holds.
TEST_F(FileNeighbours, ATemporaryIsLeftOverOnlyWhenNobodyHoldsIt) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t live = ::fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        ::close(gate[1]);
        char byte = 0;
        ::_exit(::read(gate[0], &byte, 1) < 0 ? 1 : 0);
    }
    ::close(gate[0]);
    const std::string tmp = dir + "/.ovcore-tmp-";
    const struct {
        std::string path;
        int hold;  // F_RDLCK, F_WRLCK, or F_UNLCK: nobody holds it
    } temporaries[] = {
        {tmp + "999999999-1", F_WRLCK},
        {tmp + "999999999-2", F_RDLCK},
        {tmp + "999999999-3", F_UNLCK},
        {tmp + std::to_string(::getpid()) + "-999", F_UNLCK},
        {tmp + std::to_string(live) + "-1", F_UNLCK},
        {tmp + std::to_string(live) + "-2", F_RDLCK},
    };
    std::vector<int> holds;
    for (const auto& t : temporaries) {
        ovtest::WriteFile(t.path, "partial");
        if (t.hold != F_UNLCK) holds.push_back(HoldFile(t.path, t.hold));
        ASSERT_GE(holds.empty() ? 0 : holds.back(), 0);
    }
    ovtest::WriteFile(dir + "/src", "source");
    ovtest::WriteFile(dir + "/t", "old");
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    for (const auto& t : temporaries) EXPECT_EQ(fs::exists(t.path), t.hold != F_UNLCK) << t.path;
    for (const int fd : holds) ::close(fd);
    EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\t", false), pf::kErrorSuccess);
    for (const auto& t : temporaries) EXPECT_FALSE(fs::exists(t.path)) << t.path;
    ::close(gate[1]);
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(live, &status), live);
}

namespace {
// Where a change's maker stops, in a folder without unnamed files: once it
// has made its named file, once it has held it alone, once it writes, once
// it has given a move's target its second name.
enum class MakerStep { kMade, kHeldAlone, kWriting, kSecondName };

// The host calls of a folder without unnamed files, in which the thread
// `maker` stops once at `at` until told to go on; the path it made is
// noted.
struct PausedMaker {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::thread::id maker;
    static inline MakerStep at = MakerStep::kMade;
    static inline bool paused = false, goOn = false, done = false;
    static inline std::string made;
    static inline int madeFd = -1;

    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }
    // Stops the maker at `step` where its descriptor `fd` (-1: any) is the one it made.
    static void StopAt(MakerStep step, int fd) {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != maker || step != at || paused || (fd >= 0 && fd != madeFd)) return;
        paused = true;
        changed.notify_all();
        changed.wait(lock, [] { return goOn; });
    }
    static int Open(const char* path, int flags, uint32_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        const int fd = Host().open(path, flags, mode);
        if (fd >= 0 && (flags & O_EXCL) &&
            std::string_view(path).find("/.ovcore-tmp-") != std::string_view::npos) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (std::this_thread::get_id() != maker) return fd;
                made = path;
                madeFd = fd;
            }
            StopAt(MakerStep::kMade, fd);
        }
        return fd;
    }
    static int LockFile(int fd, int command, int type) {
        const int result = Host().lockFile(fd, command, type);
        if (result == 0 && command == F_OFD_SETLK && type == F_WRLCK) StopAt(MakerStep::kHeldAlone, fd);
        return result;
    }
    static int Link(const char* from, const char* to) {
        const int result = Host().link(from, to);
        if (result == 0 && std::string_view(to).find("/.ovcore-tmp-") != std::string_view::npos) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (std::this_thread::get_id() != maker) return result;
                made = to;
            }
            StopAt(MakerStep::kSecondName, -1);
        }
        return result;
    }
    static long Write(int fd, const void* buffer, size_t size) {
        StopAt(MakerStep::kWriting, fd);
        return Host().write(fd, buffer, size);
    }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = ovtest::SeparateDisks(ovtest::TestDir());
            t.open = Open;
            t.link = Link;
            t.lockFile = LockFile;
            t.write = Write;
            return t;
        }();
        return table;
    }
};
}  // namespace

// A copy in a folder without unnamed files, stopped between the steps that
// make and hold its named file, and a move across volumes stopped once it
// gave its target a second name, while a save in the folder judges what is
// left over there: the change ends whole. A judge that came before the hold
// has the name, and the maker makes another; once held, the name stays.
TEST_F(FileNeighbours, AMakerBetweenItsStepsLosesNoFileToAJudge) {
    const std::string d = ovtest::TestDir() + "/d";
    fs::remove_all(d);
    fs::create_directories(d);
    pf::MapDrive('D', d);
    (void)ovtest::SeparateDisks(ovtest::TestDir());
    const struct {
        MakerStep at;
        bool judgeTakesTheName;
        bool move;  // else a copy in C:
    } rows[] = {{MakerStep::kMade, true, false},
                {MakerStep::kHeldAlone, false, false},
                {MakerStep::kWriting, false, false},
                {MakerStep::kSecondName, false, true}};
    pf::ScopedProvider<pf::FileSyscalls> paused(pf::FileSyscallsProvider(), PausedMaker::Table());
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.at));
        const std::string folder = row.move ? d : dir, drive = row.move ? "D:\\" : "C:\\";
        ovtest::WriteFile(dir + "/src", "source");
        ovtest::WriteFile(folder + "/t", "old");
        ovtest::WriteFile(folder + "/other", "other");
        {
            const std::lock_guard<std::mutex> lock(PausedMaker::mutex);
            PausedMaker::at = row.at;
            PausedMaker::paused = PausedMaker::goOn = PausedMaker::done = false;
            PausedMaker::made.clear();
            PausedMaker::madeFd = -1;
        }
        uint32_t answer = ~0u;
        std::thread maker([&] {
            {
                const std::lock_guard<std::mutex> lock(PausedMaker::mutex);
                PausedMaker::maker = std::this_thread::get_id();
            }
            answer = row.move
                         ? pf::MoveFileEx("C:\\src", "D:\\t", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed)
                         : pf::CopyFile("C:\\src", "C:\\t", false);
            const std::lock_guard<std::mutex> lock(PausedMaker::mutex);
            PausedMaker::done = true;
            PausedMaker::changed.notify_all();
        });
        std::string made;
        {
            std::unique_lock<std::mutex> lock(PausedMaker::mutex);
            PausedMaker::changed.wait(lock, [] { return PausedMaker::paused || PausedMaker::done; });
            EXPECT_TRUE(PausedMaker::paused) << "the maker never came to its step";
            made = PausedMaker::made;
        }
        // The judge: a save of another file in the folder.
        EXPECT_EQ(pf::CopyFile(drive + "other", drive + "u", false), pf::kErrorSuccess);
        EXPECT_EQ(fs::exists(made), !row.judgeTakesTheName) << made;
        {
            const std::lock_guard<std::mutex> lock(PausedMaker::mutex);
            PausedMaker::goOn = true;
            PausedMaker::changed.notify_all();
        }
        maker.join();
        EXPECT_EQ(answer, pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadFile(folder + "/t"), "source");
        EXPECT_EQ(ovtest::ReadFile(folder + "/u"), "other");
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        std::set<std::string> expected{"other", "t", "u"};
        if (!row.move) expected.insert("src");  // a move's source is gone
        EXPECT_EQ(names, expected);
        fs::remove(folder + "/u");
    }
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
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\x:s"), "(none)");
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

// A read-only file or a folder that another change makes at a name a
// replacer found free at Open refuses it as it would have at Open: the
// file or folder stays as it came, on drives with and without unnamed files.
TEST_F(FileNeighbours, AReadOnlyFileOrFolderMadeAtTheNameMeanwhileIsKept) {
    const std::string root = ovtest::TestDir();
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    pf::ScopedProvider drives(pf::FileSyscallsProvider(), ovtest::ModelDrives(root));
    for (const char* path : {"C:\\t", "D:\\t"}) {
        for (const bool folder : {false, true}) {
            SCOPED_TRACE(testing::Message() << path << (folder ? " folder" : " read-only file"));
            const std::string host = pf::NativePath(path);
            fs::remove_all(host);
            {
                pf::FileReplacer file;
                ASSERT_EQ(file.Open(path, pf::kReplaceExisting), pf::kErrorSuccess);
                const std::string bytes = "new";
                ASSERT_EQ(file.Write(std::as_bytes(std::span(bytes))), pf::kErrorSuccess);
                if (folder) {
                    fs::create_directory(host);
                } else {
                    ovtest::WriteFile(host, "came meanwhile");
                    fs::permissions(host, fs::perms(0444));
                }
                EXPECT_EQ(file.Commit(), pf::kErrorAccessDenied);
            }
            EXPECT_EQ(fs::is_directory(host), folder);
            if (!folder) {
                EXPECT_EQ(ovtest::ReadFile(host), "came meanwhile");
                EXPECT_EQ(fs::status(host).permissions(), fs::perms(0444));
            }
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(fs::path(host).parent_path()))
                if (e.path().filename().string().starts_with(".ovcore-tmp-")) left.push_back(e.path());
            EXPECT_EQ(left, std::vector<std::string>());
        }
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
    EXPECT_EQ(ovtest::ReadStored("C:\\x:s"), "second's");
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

// A stream write another user's private ":streams" refuses (no stream
// folder can be made there) leaves no file it made, and a file that was
// there as it was.
TEST_F(FileNeighbours, AStreamWriteAnotherUsersStreamsRefuseLeavesNoFileItMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    constexpr uid_t kFirst = 65533, kSecond = 65534;
    fs::permissions(dir, fs::perms::all);
    fs::create_directories(dir + "/:streams/z");
    ovtest::WriteFile(dir + "/:streams/z/s", "private");
    for (const char* path : {"/:streams", "/:streams/z", "/:streams/z/s"})
        ASSERT_EQ(::chown((dir + path).c_str(), kFirst, kFirst), 0);
    fs::permissions(dir + "/:streams", fs::perms::owner_all);
    const std::string host = dir;
    EXPECT_EQ(AsUser(kSecond,
                     [&] {
                         return Check(ovtest::WriteStored("C:\\p", "plain"), "write") +
                                Check(!ovtest::WriteStored("C:\\m:s", "m"),
                                      "a stream of a missing file refused") +
                                Check(::access((host + "/m").c_str(), F_OK) != 0, "no file left") +
                                Check(!ovtest::WriteStored("C:\\p:s", "p"), "a stream of a file refused") +
                                Check(ovtest::ReadStored("C:\\p") == "plain", "the file as it was");
                     }),
              0);
}

namespace {
// Run once, before the next host chmod or fchmod of any change.
std::function<void()>& BeforeNextChmod() {
    static std::function<void()> hook;  // the test's thread sets it; the change's thread runs it
    return hook;
}
int ChmodAfterHook(const char* path, uint32_t mode) {
    if (const std::function<void()> hook = std::exchange(BeforeNextChmod(), nullptr)) hook();
    return pf::FileSyscallsProvider().Host().chmod(path, mode);
}
int FchmodAfterHook(int fd, uint32_t mode) {
    if (const std::function<void()> hook = std::exchange(BeforeNextChmod(), nullptr)) hook();
    return pf::FileSyscallsProvider().Host().fchmod(fd, mode);
}
const pf::FileSyscalls& HookedChmod() {
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.chmod = ChmodAfterHook;
        t.fchmod = FchmodAfterHook;
        return t;
    }();
    return table;
}
}  // namespace

namespace {
// The next unnamed file made in `root` finds it removed after its lookup:
// the folder goes, and the open answers what the host answers then.
std::string& RemovedAtNextTmpfile() {
    static std::string root;
    return root;
}
// With it, another change makes the folder again meanwhile, whole with its
// lock file, as any change makes a missing one.
bool& MadeAgainAtNextTmpfile() {
    static bool again = false;
    return again;
}
int OpenAfterRemoval(const char* path, int flags, uint32_t mode) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    if ((flags & O_TMPFILE) == O_TMPFILE && !RemovedAtNextTmpfile().empty() &&
        path == RemovedAtNextTmpfile()) {
        RemovedAtNextTmpfile().clear();
        const int looked = host.open(path, O_PATH | O_DIRECTORY, 0);  // the name looked up
        EXPECT_GE(looked, 0);
        fs::remove_all(path);
        if (std::exchange(MadeAgainAtNextTmpfile(), false)) {
            EXPECT_EQ(host.mkdir(path, 0777), 0);
            EXPECT_EQ(host.chmod(path, 0777), 0);
            const int fd = host.open((std::string(path) + "/:lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            EXPECT_GE(fd, 0);
            if (fd >= 0) {
                EXPECT_EQ(host.fchmod(fd, 0666), 0);
                host.close(fd);
            }
        }
        // ext4 answers EPERM; a disk that makes the file in the removed
        // folder leaves it no name to be linked to.
        const int fd = host.open(("/proc/self/fd/" + std::to_string(looked)).c_str(), flags, mode);
        const int err = errno;
        host.close(looked);
        errno = err;
        return fd;
    }
    return host.open(path, flags, mode);
}
const pf::FileSyscalls& HookedTmpfile() {
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = HookedChmod();
        t.open = OpenAfterRemoval;
        return t;
    }();
    return table;
}
}  // namespace

// A folder's streams removed by another change while this one makes their
// missing lock file are made again, and the stream is written under the
// lock.
TEST_F(FileNeighbours, AStreamsFolderRemovedWhileItsLockIsMadeIsMadeAgain) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\a:s", "first"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\b", "b"));
    fs::remove(dir + "/:streams/:lock");
    RemovedAtNextTmpfile() = dir + "/:streams";
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), HookedTmpfile());
        EXPECT_TRUE(ovtest::WriteStored("C:\\b:s", "second"));
    }
    EXPECT_TRUE(RemovedAtNextTmpfile().empty()) << "the lock file was not made unnamed";
    RemovedAtNextTmpfile().clear();
    EXPECT_EQ(ovtest::ReadStored("C:\\b:s"), "second");
    EXPECT_TRUE(fs::exists(dir + "/:streams/:lock"));
}

// A ":streams" that one user's change is making is never found shut to
// another: a stream of the other's own file, written between the making of
// the folder and the giving of its mode, is written.
TEST_F(FileNeighbours, AStreamsFolderBeingMadeIsNeverShutToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 65534;
    fs::permissions(dir, static_cast<fs::perms>(01777));
    ovtest::WriteFile(dir + "/r", "root's");
    int other = -1;
    BeforeNextChmod() = [&] {
        other = AsUser(kOther, [] {
            return Check(ovtest::WriteStored("C:\\n", "theirs"), "their file") +
                   Check(ovtest::WriteStored("C:\\n:s", "their stream"), "their stream");
        });
    };
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), HookedChmod());
        EXPECT_TRUE(ovtest::WriteStored("C:\\r:s", "root's stream"));
    }
    BeforeNextChmod() = nullptr;
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ovtest::ReadStored("C:\\n:s"), "their stream");
    EXPECT_EQ(ovtest::ReadStored("C:\\r:s"), "root's stream");
}

// A ":streams" being made is cleared as a leftover by a save in its folder
// at each step of its making (it is held by nobody): the making starts
// again, and the stream is written, with a lock file open to every user.
TEST_F(FileNeighbours, AStreamsFolderClearedWhileMadeIsMadeAgain) {
    fs::permissions(dir, static_cast<fs::perms>(01777));
    ovtest::WriteFile(dir + "/a", "a");
    ovtest::WriteFile(dir + "/b", "b");  // a replacing save clears its folder
    for (int at = 1; at <= 3; ++at) {
        SCOPED_TRACE(at);
        fs::remove_all(dir + "/:streams");
        ovtest::WriteFile(dir + "/r", "r");
        int calls = 0;
        std::function<void()> hook = [&] {
            if (++calls == at)
                EXPECT_EQ(pf::CopyFile("C:\\a", "C:\\b", false), pf::kErrorSuccess);
            else
                BeforeNextChmod() = hook;
        };
        BeforeNextChmod() = hook;
        {
            const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), HookedChmod());
            EXPECT_TRUE(ovtest::WriteStored("C:\\r:s", "root's stream"));
        }
        BeforeNextChmod() = nullptr;
        EXPECT_EQ(ovtest::ReadStored("C:\\r:s"), "root's stream");
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/:streams/:lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u);
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".ovcore-tmp")) << entry.path();
    }
}

namespace {
// A stream write's naming of the ":streams" it made under a temporary name,
// played against a folder removal's clearing of temporaries that listed
// that folder just before: the clearing's removal of what it holds had
// found the folder by the name it listed, and lands once the writer has
// named it, taken its lock and reached the stream folder's making. The
// writer waits at its naming until the clearing lets it go (or the test,
// where the clearing never reaches in), and at its stream folder until
// the removal has ended.
struct NamingRace {
    std::mutex lock;
    std::condition_variable changed;
    std::string temp;  // the writer's temporary ":streams", once at its naming
    bool named = false, clearingIn = false, atStreamFolder = false, removed = false;

    static NamingRace& Now() {
        static NamingRace race;  // the hooks' only state; the test resets it
        return race;
    }
    template <class Until>
    void Wait(std::unique_lock<std::mutex>& held, Until until) {
        changed.wait(held, until);
    }
    void Set(bool NamingRace::*flag) {
        const std::lock_guard g(lock);
        this->*flag = true;
        changed.notify_all();
    }
    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }

    static int Rename(const char* from, const char* to, unsigned int flags) {
        NamingRace& r = Now();
        if (std::string_view(to).ends_with("/u/:streams") &&
            std::string_view(from).find("/u/.ovcore-tmp-") != std::string_view::npos) {
            std::unique_lock held(r.lock);
            if (r.temp.empty()) {
                r.temp = from;
                r.changed.notify_all();
                r.Wait(held, [&] { return r.named; });
            }
        }
        return Host().rename(from, to, flags);
    }
    static int Unlink(const char* path) {
        NamingRace& r = Now();
        std::unique_lock held(r.lock);
        if (r.temp.empty() || r.named || path != r.temp + "/:lock") return Host().unlink(path);
        // The folder is reached before its naming, the name in it after.
        const int folder = ::open(r.temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        r.clearingIn = r.named = true;
        r.changed.notify_all();
        r.Wait(held, [&] { return r.atStreamFolder; });
        const int result = folder < 0 ? -1 : ::unlinkat(folder, ":lock", 0);
        if (folder >= 0) ::close(folder);
        return result;
    }
    static int Mkdir(const char* path, uint32_t mode) {
        NamingRace& r = Now();
        if (std::string_view(path).ends_with("/u/:streams/g")) {
            std::unique_lock held(r.lock);
            if (r.clearingIn && !r.atStreamFolder) {
                r.atStreamFolder = true;
                r.changed.notify_all();
                r.Wait(held, [&] { return r.removed; });
            }
        }
        return Host().mkdir(path, mode);
    }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = Host();
            t.rename = Rename;
            t.unlink = Unlink;
            t.mkdir = Mkdir;
            return t;
        }();
        return table;
    }
};
}  // namespace

// A folder's removal whose clearing of temporaries meets the ":streams" a
// stream write is making, as the write names it: the clearing takes it
// only while it is not yet named (the write makes it again), never what the
// named folder holds, so the write keeps its lock and its folder and is
// written. It took the lock file the write held, and with it the folder:
// the write failed, and left the file it made.
TEST_F(FileNeighbours, AStreamsFolderNamedAsAClearingTakesItKeepsItsLock) {
    fs::create_directories(dir + "/u");
    ovtest::WriteFile(dir + "/u/keep", "keep");  // the removal is refused
    NamingRace& race = NamingRace::Now();
    race.temp.clear();
    race.named = race.clearingIn = race.atStreamFolder = race.removed = false;
    bool wrote = false;
    uint32_t removal = 0;
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), NamingRace::Table());
        std::thread writer([&] { wrote = ovtest::WriteStored("C:\\u\\g:s", "stream"); });
        {
            std::unique_lock held(race.lock);
            race.Wait(held, [&] { return !race.temp.empty(); });
        }
        removal = pf::RemoveDirectory("C:\\u");
        race.Set(&NamingRace::named);
        race.Set(&NamingRace::removed);
        writer.join();
    }
    EXPECT_EQ(removal, pf::kErrorDirNotEmpty);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(ovtest::ReadStored("C:\\u\\g:s"), "stream");
    EXPECT_TRUE(fs::exists(dir + "/u/:streams/:lock"));
    if (!wrote) {
        EXPECT_FALSE(fs::exists(dir + "/u/g")) << "a failed write left the file it made";
    }
}

namespace {
// The first listing of a folder taken by a clearing (a temporary of this
// process's) is followed by a lock file made in it, as one its maker was
// making as it was taken lands after that listing.
bool& LockMadeInTaken() {
    static bool made = false;  // the test resets it
    return made;
}
int ListThenMakeLock(const char* path, std::vector<std::string>* names) {
    const int result = pf::FileSyscallsProvider().Host().listNames(path, names);
    const std::string_view folder(path);
    if (!LockMadeInTaken() &&
        folder.find("/.ovcore-tmp-" + std::to_string(::getpid()) + "-") != std::string_view::npos) {
        LockMadeInTaken() = true;
        ovtest::WriteFile(std::string(folder) + "/:lock", "");
    }
    return result;
}
}  // namespace

// A ":streams" being made under its temporary name, still empty, is taken
// by a folder's clearing, and goes whole, also where its maker's lock file
// comes into it after the clearing first listed it.
TEST_F(FileNeighbours, AClearingTakesALeftOverStreamsFolderWhole) {
    fs::create_directories(dir + "/u/.ovcore-tmp-999999-1");
    ovtest::WriteFile(dir + "/u/keep", "keep");  // the removal is refused
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.listNames = ListThenMakeLock;
        return t;
    }();
    LockMadeInTaken() = false;
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        EXPECT_EQ(pf::RemoveDirectory("C:\\u"), pf::kErrorDirNotEmpty);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir + "/u")) left.push_back(entry.path().filename());
    EXPECT_TRUE(LockMadeInTaken()) << "the clearing took no folder";
    EXPECT_EQ(left, std::vector<std::string>{"keep"});
}

// The lock file of a shared folder's streams stays while another user's
// streams are there: made again, it would be found by other users with the
// mode it is made with (the process's umask taken off), shut to them, and
// their changes would go on without the lock.
TEST_F(FileNeighbours, AStreamsLockStaysWhileAnotherUsersStreamsAreThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(dir, static_cast<fs::perms>(01777));
    ASSERT_TRUE(ovtest::WriteStored("C:\\r:s", "root's stream"));
    EXPECT_EQ(
        AsUser(65534, [] { return Check(ovtest::WriteStored("C:\\n:s", "their stream"), "their stream"); }),
        0);
    EXPECT_EQ(pf::DeleteFile("C:\\r"), pf::kErrorSuccess);
    EXPECT_EQ(AsUser(65534,
                     [&] {
                         const int fd = ::open((dir + "/:streams/:lock").c_str(), O_RDWR | O_CLOEXEC);
                         if (fd >= 0) ::close(fd);
                         return Check(fd >= 0, "the lock file open to all");
                     }),
              0);
    EXPECT_EQ(ovtest::ReadStored("C:\\n:s"), "their stream");
}

namespace {
// Another user opens `made` (under the shared sticky folder `dir`) as a
// stream write of root's gives it its mode: it is never found there with a
// mode stricter than its own (none yet is as good).
void NeverShutToAnotherUserWhileMade(const std::string& dir, const std::string& made, int flags) {
    fs::permissions(dir, static_cast<fs::perms>(01777));
    ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "other's stream"));
    ovtest::WriteFile(dir + "/r", "r");
    fs::permissions(dir + "/r", static_cast<fs::perms>(0666));
    fs::remove(dir + "/:streams/:lock");  // made again by the next change
    const bool lock = made == dir + "/:streams/:lock";
    if (!lock) {
        ASSERT_TRUE(ovtest::WriteStored("C:\\o:t", "t"));
    }
    int other = -1;
    BeforeNextChmod() = [&] {
        other = AsUser(65534, [&] {
            const int fd = ::open(made.c_str(), flags | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return Check(fd >= 0 || errno == ENOENT, "open to another user");
        });
    };
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), HookedChmod());
        EXPECT_TRUE(ovtest::WriteStored("C:\\r:s", "root's stream"));
    }
    BeforeNextChmod() = nullptr;
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ovtest::ReadStored("C:\\r:s"), "root's stream");
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, lock ? 0666u : 0777u);
    for (const std::string& folder : {dir, dir + "/:streams"})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".ovcore-tmp")) << entry.path();
}
}  // namespace

// A folder's streams lock file made again (one that a killed change
// removed) is made whole with its mode before it is named.
TEST_F(FileNeighbours, ALockFileBeingMadeIsNeverShutToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    NeverShutToAnotherUserWhileMade(dir, dir + "/:streams/:lock", O_RDWR);
}

// Fails: a new stream folder of a file others may write sits at 0700 until
// it takes its file's owner and mode, so another user reading its streams
// meanwhile is refused. Made under a temporary name and then named, it was
// taken meanwhile by a folder's clearing of stream folders no file holds
// (a stream write then answered DISK_FILE_NOT_FOUND and left its new file).
TEST_F(FileNeighbours, DISABLED_AStreamFolderBeingMadeIsNeverShutToAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    NeverShutToAnotherUserWhileMade(dir, dir + "/:streams/r", O_RDONLY | O_DIRECTORY);
}

namespace {
int OpenWithoutUnnamedFiles(const char* path, int flags, uint32_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().open(path, flags, mode);
}

// Writes stream "s" of the file `name` in C: as user `uid`: 0, or non-zero
// where it failed, or where at its first host chmod after ":lock" (of host
// path `lock`) is named, the change did not hold that file locked.
int WriteStreamHoldingLock(uid_t uid, const std::string& name, const std::string& lock) {
    const auto work = [&] {
        bool held = false;
        std::function<void()> hook = [&] {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                BeforeNextChmod() = hook;  // not named yet
                return;
            }
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            held = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
            ::close(fd);
        };
        BeforeNextChmod() = hook;
        const bool written = ovtest::WriteStored("C:\\" + name + ":s", name);
        BeforeNextChmod() = nullptr;
        return Check(written, "stream") + Check(held, "the lock file made is locked");
    };
    return uid == 0 ? work() : AsUser(uid, work);
}
}  // namespace

// A shared folder's missing streams lock file is made again by whoever
// writes a stream there next, root or another user, on a disk with unnamed
// files or without: one file open to every user, owned by its maker, under
// no name but its own, which that change holds locked, as the other user's
// next change does.
TEST_F(FileNeighbours, AMissingStreamsLockIsMadeWholeByAnyUserOnAnyDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    static const pf::FileSyscalls noUnnamed = [] {
        pf::FileSyscalls t = HookedChmod();
        t.open = OpenWithoutUnnamedFiles;
        return t;
    }();
    const struct {
        uid_t maker, next;
        bool unnamed;
    } kRows[] = {{0, 65534, true}, {65534, 0, true}, {0, 65534, false}, {65534, 0, false}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(testing::Message()
                     << "maker " << row.maker << (row.unnamed ? "" : ", no unnamed files"));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::permissions(dir, static_cast<fs::perms>(01777));
        ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "o"));
        ASSERT_TRUE(fs::remove(dir + "/:streams/:lock"));
        {
            const pf::ScopedProvider<pf::FileSyscalls> disk(pf::FileSyscallsProvider(),
                                                            row.unnamed ? HookedChmod() : noUnnamed);
            EXPECT_EQ(WriteStreamHoldingLock(row.maker, "m", dir + "/:streams/:lock"), 0);
            struct stat st {};
            ASSERT_EQ(::stat((dir + "/:streams/:lock").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u);
            EXPECT_EQ(st.st_uid, row.maker);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(WriteStreamHoldingLock(row.next, "n", dir + "/:streams/:lock"), 0);
        }
        EXPECT_EQ(ovtest::ReadStored("C:\\m:s"), "m");
        EXPECT_EQ(ovtest::ReadStored("C:\\n:s"), "n");
        for (const std::string& folder : {dir, dir + "/:streams"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".ovcore-tmp")) << entry.path();
    }
}

// A folder's streams removed by another change while this one makes their
// missing lock file, and made again, whole with it, before this one looks
// again: this change waits for and holds the new lock, never going on
// without it while others may hold it.
TEST_F(FileNeighbours, AStreamsFolderRemovedAndMadeAgainWhileItsLockIsMadeIsLocked) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\a:s", "first"));
    ovtest::WriteFile(dir + "/b", "b");
    fs::remove(dir + "/:streams/:lock");
    RemovedAtNextTmpfile() = dir + "/:streams";
    MadeAgainAtNextTmpfile() = true;
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), HookedTmpfile());
        EXPECT_EQ(WriteStreamHoldingLock(0, "b", dir + "/:streams/:lock"), 0);
    }
    EXPECT_TRUE(RemovedAtNextTmpfile().empty()) << "the lock file was not made unnamed";
    RemovedAtNextTmpfile().clear();
    MadeAgainAtNextTmpfile() = false;
    EXPECT_EQ(ovtest::ReadStored("C:\\b:s"), "b");
}

namespace {
// A disk without birth times (an ext4 of small inodes, say) whose folder
// made again took the removed one's inode number: a stat of a ":streams"
// by name cannot tell the two apart.
int StatWithoutBirthTimes(const char* path, pf::HostStat* out) {
    if (pf::FileSyscallsProvider().Host().stat(path, out) != 0) return -1;
    out->hasBirthTime = false;
    out->birthSec = 0;
    out->birthNsec = 0;
    if (std::string_view(path).ends_with("/:streams")) out->inode = 4242;
    return 0;
}
}  // namespace

// The same, on a disk without birth times where the new folder has the
// removed one's inode number: the change still holds the new lock.
TEST_F(FileNeighbours, AStreamsFolderMadeAgainWithItsInodeNumberOnADiskWithoutBirthTimesIsLocked) {
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = HookedTmpfile();
        t.stat = StatWithoutBirthTimes;
        return t;
    }();
    ASSERT_TRUE(ovtest::WriteStored("C:\\a:s", "first"));
    ovtest::WriteFile(dir + "/b", "b");
    fs::remove(dir + "/:streams/:lock");
    RemovedAtNextTmpfile() = dir + "/:streams";
    MadeAgainAtNextTmpfile() = true;
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        EXPECT_EQ(WriteStreamHoldingLock(0, "b", dir + "/:streams/:lock"), 0);
    }
    EXPECT_TRUE(RemovedAtNextTmpfile().empty()) << "the lock file was not made unnamed";
    RemovedAtNextTmpfile().clear();
    MadeAgainAtNextTmpfile() = false;
    EXPECT_EQ(ovtest::ReadStored("C:\\b:s"), "b");
}

namespace {
// Unnamed files made in any folder are refused with errno `Refusal::error`
// (the folder stays); `Refusal::tries` counts them.
struct Refusal {
    static inline int error = 0;
    static inline int tries = 0;
    static int Open(const char* path, int flags, uint32_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++tries;
            errno = error;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().open(path, flags, mode);
    }
};
}  // namespace

// A missing streams lock file whose unnamed making is refused in a
// ":streams" that stays: where the disk has no unnamed files it is made
// under a held temporary name; where the refusal is the folder's or the
// process's own (no permission, an immutable or read-only folder, no room,
// no descriptor) it is tried once and the change goes on as it would
// alone, never taking the refusal for a folder removed meanwhile.
TEST_F(FileNeighbours, AnUnnamedLockFileRefusedWhereItsFolderStaysIsTriedOnce) {
    static const pf::FileSyscalls refusing = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.open = Refusal::Open;
        return t;
    }();
    const struct {
        int error;
        bool made;  // the lock file made otherwise
    } kRows[] = {{EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true},  {EPERM, false},
                 {EACCES, false},    {EROFS, false}, {ENOSPC, false}, {EMFILE, false}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(testing::Message() << "errno " << row.error);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "o"));
        ASSERT_TRUE(fs::remove(dir + "/:streams/:lock"));
        Refusal::error = row.error;
        Refusal::tries = 0;
        {
            const pf::ScopedProvider<pf::FileSyscalls> disk(pf::FileSyscallsProvider(), refusing);
            EXPECT_TRUE(ovtest::WriteStored("C:\\m:s", "m"));
        }
        EXPECT_EQ(Refusal::tries, 1);
        EXPECT_EQ(fs::exists(dir + "/:streams/:lock"), row.made);
        EXPECT_EQ(ovtest::ReadStored("C:\\m:s"), "m");
        EXPECT_EQ(ovtest::ReadStored("C:\\o:s"), "o");
        for (const std::string& folder : {dir, dir + "/:streams"})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".ovcore-tmp")) << entry.path();
    }
}

namespace {
// Makes host folder `path` immutable (no name made or removed in it, even
// by root) for its lifetime, where the host lets this process.
class ScopedImmutable {
public:
    explicit ScopedImmutable(std::string path) : path_(std::move(path)) { made_ = Set(true); }
    ~ScopedImmutable() {
        if (made_) (void)Set(false);
    }
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;
    bool Made() const { return made_; }

private:
    bool Set(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::string path_;
    bool made_ = false;
};
}  // namespace

// An immutable ":streams" whose lock file is missing (the host refuses its
// unnamed lock file with EPERM, as it does one in a folder removed
// meanwhile): a stream write there is refused as access denied, and a
// plain file's write beside it is done.
TEST_F(FileNeighbours, AnImmutableStreamsFolderWithoutItsLockRefusesAStreamWrite) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "o"));
    ASSERT_TRUE(fs::remove(dir + "/:streams/:lock"));
    ovtest::WriteFile(dir + "/f", "f");
    const ScopedImmutable immutable(dir + "/:streams");
    if (!immutable.Made()) GTEST_SKIP() << "the host keeps this process from making a folder immutable";
    for (const char* stream : {"C:\\f:s", "C:\\n:s"}) {
        pf::File file;
        EXPECT_EQ(pf::File::Open(stream, pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorAccessDenied)
            << stream;
    }
    EXPECT_TRUE(ovtest::WriteStored("C:\\p", "plain"));
    EXPECT_EQ(ovtest::ReadStored("C:\\o:s"), "o");
    EXPECT_EQ(ovtest::ReadStored("C:\\f"), "f");
}

// A stream write of a missing file refused after the file is made (here by
// a full disk's stream folder, or an immutable ":streams" as by another
// user's private one) takes back the file it made: all or nothing.
TEST_F(FileNeighbours, AStreamWriteRefusedAfterMakingItsFileLeavesNoFile) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "o"));
    {
        const ovtest::ScopedFreeRoom room(0);  // no room for a stream folder
        pf::File file;
        EXPECT_EQ(pf::File::Open("C:\\n:s", pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorDiskFull);
    }
    EXPECT_FALSE(fs::exists(dir + "/n"));
    const ScopedImmutable immutable(dir + "/:streams");
    if (!immutable.Made()) GTEST_SKIP() << "the host keeps this process from making a folder immutable";
    pf::File file;
    EXPECT_EQ(pf::File::Open("C:\\m:s", pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorAccessDenied);
    EXPECT_FALSE(fs::exists(dir + "/m"));
}

namespace {
// One change of this user's file "mine" over another user's file "theirs",
// which that user may let others write.
struct OverAnothers {
    const char* what;
    unsigned folderMode;  // of the target's folder
    uid_t folderOwner;    // 0, or one of the two users
    const char* target;   // the other user's file
    bool targetStream;    // it has the stream "s"
    const char* source;   // this user's file
    bool sourceStream;    // it has the stream "s"
    enum Change { kRename, kCopy, kMoveAcross } change;
    // It is done, as the host's own call would do it. A rename or move over
    // a file whose streams are in another user's ":streams", or in a stream
    // folder of theirs this user may not empty, is refused whole (denied)
    // even where the host would rename: they could not go with their file.
    bool done;
};

// Empties both drives and makes the folder of `target` with `mode` and
// `owner`; answers its host path ("" where it could not be given them).
std::string FreshTargetFolder(const std::string& root, std::string_view target, unsigned mode, uid_t owner) {
    for (const char* drive : {"/c", "/d"}) {
        fs::remove_all(root + drive);
        fs::create_directories(root + drive);
        fs::permissions(root + drive, static_cast<fs::perms>(01777));
    }
    const std::string folder = pf::NativePath(target.substr(0, target.rfind('\\')));
    fs::create_directories(folder);
    if (::chown(folder.c_str(), owner, owner) != 0) return "";
    fs::permissions(folder, static_cast<fs::perms>(mode));
    return folder;
}

uint32_t Change(const OverAnothers& row) {
    const std::string to = row.target;
    switch (row.change) {
        case OverAnothers::kRename: return pf::RenameFile(row.source, to, true);
        case OverAnothers::kCopy: return pf::CopyFile(row.source, to, false);
        case OverAnothers::kMoveAcross:
            return pf::MoveFileEx(row.source, to, pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
    }
    return pf::kErrorInvalidParameter;
}
}  // namespace

// Each change of this user's file over another user's is done whole, or
// refused with nothing changed; where the host's own call would do it, so
// does the library, writing in place a file the folder keeps for its owner.
TEST_F(FileNeighbours, AChangeOverAnotherUsersFileIsWholeOrRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    constexpr uid_t kTheirs = 65533, kMine = 65534;
    const std::string root = ovtest::TestDir();
    const OverAnothers rows[] = {
        {"rename over a streamed file, shared sticky folder", 01777, 0, "C:\\y", true, "C:\\x", false,
         OverAnothers::kRename, false},
        {"streamed rename over a streamed file, shared sticky folder", 01777, 0, "C:\\y", true, "C:\\x", true,
         OverAnothers::kRename, false},
        {"rename over a streamed file, sticky folder of this user's", 01777, kMine, "C:\\y", true, "C:\\x",
         false, OverAnothers::kRename, false},
        {"streamed rename over a streamed file, sticky folder of this user's", 01777, kMine, "C:\\y", true,
         "C:\\x", true, OverAnothers::kRename, false},
        {"rename over a streamed file, shared folder", 0777, 0, "C:\\y", true, "C:\\x", false,
         OverAnothers::kRename, false},
        {"streamed rename over a streamed file, shared folder", 0777, 0, "C:\\y", true, "C:\\x", true,
         OverAnothers::kRename, false},
        {"rename over a plain file, shared folder", 0777, 0, "C:\\y", false, "C:\\x", false,
         OverAnothers::kRename, true},
        {"streamed rename over a plain file, shared folder", 0777, 0, "C:\\y", false, "C:\\x", true,
         OverAnothers::kRename, true},
        {"move across onto a streamed file, shared folder", 0777, 0, "D:\\w\\y", true, "C:\\x", false,
         OverAnothers::kMoveAcross, false},
        {"streamed move across onto a streamed file, shared folder", 0777, 0, "D:\\w\\y", true, "C:\\x", true,
         OverAnothers::kMoveAcross, false},
        {"streamed move across onto a plain file, shared folder", 0777, 0, "D:\\w\\y", false, "C:\\x", true,
         OverAnothers::kMoveAcross, true},
        {"copy onto a writable file, shared sticky folder", 01777, 0, "C:\\y", false, "C:\\x", false,
         OverAnothers::kCopy, true},
        {"move across onto a writable file, folder not writable", 0755, kTheirs, "D:\\w\\y", false, "C:\\x",
         false, OverAnothers::kMoveAcross, true},
        {"streamed copy onto a writable file, shared sticky folder", 01777, 0, "C:\\y", false, "C:\\x", true,
         OverAnothers::kCopy, true},
        {"streamed copy onto a writable streamed file, shared sticky folder", 01777, 0, "C:\\y", true,
         "C:\\x", true, OverAnothers::kCopy, true},
        {"copy onto a writable streamed file, shared sticky folder", 01777, 0, "C:\\y", true, "C:\\x", false,
         OverAnothers::kCopy, true},
        {"streamed move across onto a writable file, folder not writable", 0755, kTheirs, "D:\\w\\y", false,
         "C:\\x", true, OverAnothers::kMoveAcross, false},
        {"move across onto a writable streamed file, folder not writable", 0755, kTheirs, "D:\\w\\y", true,
         "C:\\x", false, OverAnothers::kMoveAcross, false},
        {"streamed move across onto a writable streamed file, folder not writable", 0755, kTheirs, "D:\\w\\y",
         true, "C:\\x", true, OverAnothers::kMoveAcross, false},
    };
    const pf::ScopedProvider<pf::FileSyscalls> drives(pf::FileSyscallsProvider(), ovtest::ModelDrives(root));
    pf::MapDrive('D', root + "/d");
    for (const OverAnothers& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = FreshTargetFolder(root, row.target, row.folderMode, row.folderOwner);
        ASSERT_FALSE(folder.empty());
        const std::string target = row.target, source = row.source;
        EXPECT_EQ(AsUser(kTheirs,
                         [&] {
                             return Check(ovtest::WriteStored(target, "theirs"), "their file") +
                                    (row.targetStream
                                         ? Check(ovtest::WriteStored(target + ":s", "their s"), "theirs")
                                         : 0);
                         }),
                  0);
        fs::permissions(pf::NativePath(target), static_cast<fs::perms>(0666));
        const int answered = AsUser(kMine, [&] {
            const int made =
                Check(ovtest::WriteStored(source, "mine"), "my file") +
                (row.sourceStream ? Check(ovtest::WriteStored(source + ":s", "my s"), "mine") : 0);
            if (made) return 255;
            const uint32_t code = Change(row);
            return static_cast<int>(code < 255 ? code : 254);
        });
        ASSERT_TRUE(answered >= 0 && answered != 255) << answered;
        const bool moves = row.change != OverAnothers::kCopy;
        if (answered == 0) {
            EXPECT_EQ(ovtest::ReadStored(target), "mine");
            EXPECT_EQ(ovtest::ReadStored(target + ":s"), moves ? (row.sourceStream ? "my s" : "(none)")
                                                               : (row.targetStream ? "their s" : "(none)"));
            if (moves) {
                EXPECT_EQ(ovtest::ReadStored(source), "(none)");
            }
        } else {
            EXPECT_FALSE(row.done) << "refused with " << answered;
            EXPECT_EQ(answered, static_cast<int>(pf::kErrorAccessDenied));
            EXPECT_EQ(ovtest::ReadStored(target), "theirs") << "refused with " << answered;
            EXPECT_EQ(ovtest::ReadStored(target + ":s"), row.targetStream ? "their s" : "(none)");
            EXPECT_EQ(ovtest::ReadStored(source), "mine");
            EXPECT_EQ(ovtest::ReadStored(source + ":s"), row.sourceStream ? "my s" : "(none)");
        }
        // Nothing stays set aside, beside no file, where no later change of
        // this user could clear it.
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(folder + "/:streams", none))
            EXPECT_FALSE(entry.path().filename().string().starts_with(":aside-")) << entry.path();
    }
}

// A user's rename or move over a streamed file of their own is done, in a
// folder others may write too or one of their own, whatever the file's mode
// that lets its owner write it: only another user's streams are refused.
TEST_F(FileNeighbours, AChangeOverThisUsersOwnStreamedFileIsDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kMine = 65534;
    const std::string root = ovtest::TestDir();
    const pf::ScopedProvider<pf::FileSyscalls> drives(pf::FileSyscallsProvider(), ovtest::ModelDrives(root));
    pf::MapDrive('D', root + "/d");
    const struct {
        unsigned folderMode;
        uid_t folderOwner;
        const char* target;
        unsigned targetMode;
        bool sourceStream;
        OverAnothers::Change change;
    } rows[] = {
        {0777, 0, "C:\\y", 0644, false, OverAnothers::kRename},
        {0777, 0, "C:\\y", 0600, true, OverAnothers::kRename},
        {01777, 0, "C:\\y", 0644, true, OverAnothers::kRename},
        {0755, kMine, "C:\\y", 0640, false, OverAnothers::kRename},
        {0777, 0, "D:\\w\\y", 0644, false, OverAnothers::kMoveAcross},
        {0755, kMine, "D:\\w\\y", 0600, true, OverAnothers::kMoveAcross},
    };
    for (const auto& row : rows) {
        const OverAnothers change{"",      row.folderMode,   row.folderOwner, row.target, true,
                                  "C:\\x", row.sourceStream, row.change,      true};
        SCOPED_TRACE(std::string(row.target) + " folder " + std::to_string(row.folderMode) + " file " +
                     std::to_string(row.targetMode) + (row.sourceStream ? " streamed source" : ""));
        const std::string folder = FreshTargetFolder(root, row.target, row.folderMode, row.folderOwner);
        ASSERT_FALSE(folder.empty());
        const std::string target = row.target;
        const int answered = AsUser(kMine, [&] {
            // The stream is written after the mode: its folder takes it.
            const int made = Check(ovtest::WriteStored(target, "old"), "old file") +
                             Check(::chmod(pf::NativePath(target).c_str(), row.targetMode) == 0, "mode") +
                             Check(ovtest::WriteStored(target + ":s", "old s"), "old stream") +
                             Check(ovtest::WriteStored("C:\\x", "new"), "new file") +
                             (row.sourceStream ? Check(ovtest::WriteStored("C:\\x:s", "new s"), "new s") : 0);
            if (made) return 255;
            const uint32_t code = Change(change);
            return static_cast<int>(code < 255 ? code : 254);
        });
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(ovtest::ReadStored(target), "new");
        EXPECT_EQ(ovtest::ReadStored(target + ":s"), row.sourceStream ? "new s" : "(none)");
        EXPECT_EQ(ovtest::ReadStored("C:\\x"), "(none)");
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(folder + "/:streams", none))
            EXPECT_FALSE(entry.path().filename().string().starts_with(":aside-")) << entry.path();
    }
}

namespace {
// Two changes of one folder's streams, one holding the folder's lock and one
// going on without it: the next open of ":streams/:lock" (or with `locking`
// its lock) fails with `error` (once), and `other` runs once, right after
// the first stream folder is set aside (renamed to ":streams/:aside-...").
struct WithoutTheLock {
    static inline int error = 0;
    static inline bool locking = false;
    static inline std::function<void()> other;
    static int Open(const char* path, int flags, uint32_t mode) {
        if (error != 0 && !locking && std::string_view(path).ends_with("/:streams/:lock")) {
            errno = std::exchange(error, 0);
            return -1;
        }
        return pf::FileSyscallsProvider().Host().open(path, flags, mode);
    }
    static int LockFile(int fd, int command, int type) {
        if (error != 0 && locking && command == F_OFD_SETLKW) {
            errno = std::exchange(error, 0);
            return -1;
        }
        return pf::FileSyscallsProvider().Host().lockFile(fd, command, type);
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        const int result = pf::FileSyscallsProvider().Host().rename(from, to, flags);
        if (result == 0 && other &&
            std::string_view(to).find("/:streams/:aside-") != std::string_view::npos) {
            const int err = errno;
            std::exchange(other, nullptr)();
            errno = err;
        }
        return result;
    }
    static pf::FileSyscalls Calls() {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.open = &Open;
        t.lockFile = &LockFile;
        t.rename = &Rename;
        return t;
    }
};
}  // namespace

namespace {
// The file a stream write of the missing C:\n made is opened by another
// handle (such an open of a file that is there takes no lock), and then the
// stream's folder finds no room.
pf::File& OpenedMeanwhile() {
    static pf::File file;  // the test closes it
    return file;
}
int MkdirAfterAnotherOpen(const char* path, uint32_t mode) {
    if (!OpenedMeanwhile().IsOpen() && std::string_view(path).ends_with("/:streams/n")) {
        EXPECT_EQ(pf::File::Open("C:\\n", pf::kOpenWrite, &OpenedMeanwhile()), pf::kErrorSuccess);
        errno = ENOSPC;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().mkdir(path, mode);
}
}  // namespace

// A refused stream write takes back only a file nobody else holds: a write
// through a handle another open got meanwhile is kept.
TEST_F(FileNeighbours, AStreamWriteRefusedKeepsTheFileItMadeThatAnotherOpened) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\o:s", "o"));
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.mkdir = MkdirAfterAnotherOpen;
        return t;
    }();
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        pf::File file;
        EXPECT_EQ(pf::File::Open("C:\\n:s", pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorDiskFull);
    }
    pf::File& other = OpenedMeanwhile();
    ASSERT_TRUE(other.IsOpen());
    const std::string data = "written meanwhile";
    size_t wrote = 0;
    EXPECT_EQ(other.Write(std::as_bytes(std::span(data)), &wrote), pf::kErrorSuccess);
    EXPECT_EQ(other.Close(), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\n"), data) << "a write that answered success was lost";
}

namespace {
// A folder's removal finds no ":streams" after its clearing, and a move of
// a streamed file into the folder then makes one and steps the file's
// stream folder in; the move pauses before renaming its file.
struct RootAfterCheck {
    std::mutex lock;
    std::condition_variable changed;
    bool cleared = false, moving = false, atFileRename = false, go = false;
    std::thread mover;
    bool moved = false;

    static RootAfterCheck& Now() {
        static RootAfterCheck race;  // the hooks' only state; the test resets it
        return race;
    }
    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }
    static bool& IsRemover() {
        thread_local bool remover = false;
        return remover;
    }
    void Set(bool RootAfterCheck::*flag) {
        const std::lock_guard g(lock);
        this->*flag = true;
        changed.notify_all();
    }
    static int List(const char* path, std::vector<std::string>* names) {
        if (IsRemover() && std::string_view(path).ends_with("/u")) Now().cleared = true;
        return Host().listNames(path, names);
    }
    static int Stat(const char* path, pf::HostStat* out) {
        RootAfterCheck& r = Now();
        const int result = Host().stat(path, out);
        if (!IsRemover() || !r.cleared || r.moving || !std::string_view(path).ends_with("/u/:streams"))
            return result;
        r.moving = true;
        r.mover = std::thread([&r] {
            r.moved = pf::MoveFileEx("C:\\s\\f", "C:\\u\\f", 0) == pf::kErrorSuccess;
            r.Set(&RootAfterCheck::atFileRename);
        });
        std::unique_lock held(r.lock);
        r.changed.wait(held, [&] { return r.atFileRename; });
        return result;
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        RootAfterCheck& r = Now();
        if (!IsRemover() && std::string_view(from).ends_with("/s/f") &&
            std::string_view(to).ends_with("/u/f")) {
            r.Set(&RootAfterCheck::atFileRename);
            std::unique_lock held(r.lock);
            r.changed.wait(held, [&] { return r.go; });
        }
        return Host().rename(from, to, flags);
    }
};
}  // namespace

// A replacing rename of a streamed file over another, beside a delete of a
// third streamed file in the folder, where one of the two cannot open the
// folder's lock (no descriptor left, refused it, or could not lock it): what
// one sets aside is never taken by the other for what a change left, so the
// rename keeps the streams of both files, done or not, and the delete is
// whole.
TEST_F(FileNeighbours, AChangeWithoutTheLockNeitherLosesNorTakesWhatAnotherSetsAside) {
    const struct {
        bool renameLocked;  // else the delete is
        int error;
        bool locking;  // the lock fails, not the open
    } rows[] = {{false, EMFILE, false}, {false, EIO, true}, {true, EMFILE, false},
                {true, EACCES, false},  {true, EIO, false}, {true, EIO, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.renameLocked ? "the delete" : "the rename") +
                     " without the lock, errno " + std::to_string(row.error) +
                     (row.locking ? " locking" : ""));
        WithoutTheLock::locking = row.locking;
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"f", "t", "g"}) {
            ASSERT_TRUE(ovtest::WriteStored(std::string("C:\\") + name, name));
            ASSERT_TRUE(ovtest::WriteStored(std::string("C:\\") + name + ":s", std::string(name) + "'s"));
        }
        uint32_t renamed = 0, deleted = 0;
        bool played = false;
        WithoutTheLock::error = row.renameLocked ? 0 : row.error;
        WithoutTheLock::other = [&] {
            played = true;
            if (row.renameLocked) WithoutTheLock::error = row.error;
            deleted = pf::DeleteFile("C:\\g");
        };
        {
            const pf::FileSyscalls calls = WithoutTheLock::Calls();
            const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), calls);
            renamed = pf::RenameFile("C:\\f", "C:\\t", true);
        }
        WithoutTheLock::error = 0;
        WithoutTheLock::other = nullptr;
        if (row.renameLocked) {
            EXPECT_TRUE(played) << "the race was not played";
            EXPECT_EQ(renamed, pf::kErrorSuccess);
        }
        const bool done = renamed == pf::kErrorSuccess;
        EXPECT_EQ(ovtest::ReadStored("C:\\f"), done ? "(none)" : "f");
        EXPECT_EQ(ovtest::ReadStored("C:\\f:s"), done ? "(none)" : "f's");
        EXPECT_EQ(ovtest::ReadStored("C:\\t"), done ? "f" : "t");
        EXPECT_EQ(ovtest::ReadStored("C:\\t:s"), done ? "f's" : "t's");
        const bool gone = played && deleted == pf::kErrorSuccess;
        EXPECT_EQ(ovtest::ReadStored("C:\\g"), gone ? "(none)" : "g");
        EXPECT_EQ(ovtest::ReadStored("C:\\g:s"), gone ? "(none)" : "g's");
    }
}

namespace {
// Two replacing renames onto C:\t in one folder: the streamed C:\a's and
// the plain C:\p's. At the host rename of the file of the first to run
// (before it with `innerFirst`, else after it) the other runs whole. While
// `failing`, the folder's lock file, once open, cannot be locked or looked
// at (`stat`): the call answers EAGAIN.
struct OntoOneName {
    static inline bool failing = false, stat = false, innerFirst = false;
    static inline std::string outerFrom, target;
    static inline std::function<void()> inner;
    static bool IsLockFile(int fd) {
        char named[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), named, sizeof named);
        return n > 0 && std::string_view(named, static_cast<size_t>(n)).ends_with("/:streams/:lock");
    }
    static int LockFile(int fd, int command, int type) {
        if (failing && !stat && command == F_OFD_SETLKW) {
            errno = EAGAIN;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().lockFile(fd, command, type);
    }
    static int Fstat(int fd, pf::HostStat* out) {
        if (failing && stat && IsLockFile(fd)) {
            errno = EAGAIN;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().fstat(fd, out);
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        const bool outer = inner && from == outerFrom && to == target;
        if (outer && innerFirst) std::exchange(inner, nullptr)();
        const int result = pf::FileSyscallsProvider().Host().rename(from, to, flags);
        const int err = errno;
        if (outer && inner) std::exchange(inner, nullptr)();
        errno = err;
        return result;
    }
};
}  // namespace

// A rename without the folder's lock as a call failed (EAGAIN here) beside
// a locked rename onto the same name: one removing the old target's
// streams by name after its rename took those the other had just put
// there, and both answered success with the streamed file at the name
// without its streams; so did a delete of the name setting its streams
// aside. Each is done whole or refused with nothing changed, and the file
// at every name has its own streams.
TEST_F(FileNeighbours, TwoChangesOfOneNameWithoutOneLockKeepTheirStreams) {
    const struct {
        bool outerStreamed;  // the first to run is C:\a's rename, else C:\p's
        bool outerUnlocked;  // else the other cannot lock
        bool innerFirst;
        bool stat;          // the lock file's stat fails, not its lock
        bool innerDeletes;  // the other deletes C:\t, not renames C:\a or C:\p onto it
    } rows[] = {{false, true, false, false, false}, {false, false, false, false, false},
                {true, false, true, false, false},  {true, true, true, false, false},
                {false, true, false, true, false},  {true, false, true, true, false},
                {true, false, true, false, true},   {true, true, true, true, true}};
    const std::map<std::string, std::string> streamOf = {
        {"a", "a's"}, {"p", "(none)"}, {"t", "t's"}, {"(none)", "(none)"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.outerStreamed ? "C:\\a" : "C:\\p") + "'s rename first, " +
                     (row.outerUnlocked ? "it" : "the other") + " without the lock" +
                     (row.innerFirst ? ", the other before its file's rename" : "") +
                     (row.stat ? ", its stat failing" : ", its lock failing") +
                     (row.innerDeletes ? ", the other a delete" : ""));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"a", "p", "t"})
            ASSERT_TRUE(ovtest::WriteStored(std::string("C:\\") + name, name));
        for (const char* name : {"a", "t"})
            ASSERT_TRUE(ovtest::WriteStored(std::string("C:\\") + name + ":s", std::string(name) + "'s"));
        const std::string outerName = row.outerStreamed ? "a" : "p",
                          innerName = row.outerStreamed ? "p" : "a";
        OntoOneName::outerFrom = dir + "/" + outerName;
        OntoOneName::target = dir + "/t";
        OntoOneName::innerFirst = row.innerFirst;
        OntoOneName::stat = row.stat;
        OntoOneName::failing = row.outerUnlocked;
        uint32_t outer = 0, inner = 0;
        bool played = false;
        OntoOneName::inner = [&] {
            played = true;
            OntoOneName::failing = !row.outerUnlocked;
            inner = row.innerDeletes ? pf::DeleteFile("C:\\t")
                                     : pf::RenameFile("C:\\" + innerName, "C:\\t", true);
            OntoOneName::failing = row.outerUnlocked;
        };
        {
            pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
            calls.lockFile = &OntoOneName::LockFile;
            calls.fstat = &OntoOneName::Fstat;
            calls.rename = &OntoOneName::Rename;
            const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), calls);
            outer = pf::RenameFile("C:\\" + outerName, "C:\\t", true);
        }
        OntoOneName::failing = false;
        OntoOneName::inner = nullptr;
        // The locked rename is done; the other may be refused, and then
        // nothing ran inside it.
        EXPECT_EQ(row.outerUnlocked ? inner : outer, pf::kErrorSuccess);
        if (outer == pf::kErrorSuccess) {
            EXPECT_TRUE(played) << "the race was not played";
        }
        EXPECT_EQ(ovtest::ReadStored("C:\\" + outerName), outer == pf::kErrorSuccess ? "(none)" : outerName);
        EXPECT_EQ(ovtest::ReadStored("C:\\" + innerName),
                  played && inner == pf::kErrorSuccess && !row.innerDeletes ? "(none)" : innerName);
        for (const char* name : {"C:\\a", "C:\\p", "C:\\t"}) {
            const std::string bytes = ovtest::ReadStored(name);
            EXPECT_EQ(ovtest::ReadStored(std::string(name) + ":s"), streamOf.at(bytes))
                << name << " holds " << bytes << "; the renames answered " << outer << " and " << inner;
        }
    }
}

namespace {
// Writes, reads back and deletes streamed file `name` `rounds` times, so
// that ":streams" is made and removed again under the neighbours' changes:
// the count of rounds whose stream did not read back whole or was kept.
int WriteAndDeleteStreamed(const std::string& name, int rounds) {
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string text = name + std::to_string(round);
        const bool written = ovtest::WriteStored("C:\\" + name + ":s", text);
        lost += Check(written && ovtest::ReadStored("C:\\" + name + ":s") == text, "stream read back");
        lost += Check(pf::DeleteFile("C:\\" + name) == pf::kErrorSuccess, "delete");
    }
    return lost;
}
}  // namespace

// Three processes each writing a stream of a file of their own in one
// folder and deleting the file again, so that each makes the folder's
// ":streams" and its lock file afresh as another removes them: no stream is
// lost, and nothing is left behind.
TEST_F(FileNeighbours, ThreeProcessesMakingAndRemovingOneStreamsFolderLoseNoStream) {
    constexpr int kRounds = 150;
    std::vector<pid_t> children;
    for (const char* name : {"x", "y"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(std::min(WriteAndDeleteStreamed(name, kRounds), 100));
        children.push_back(child);
    }
    EXPECT_EQ(WriteAndDeleteStreamed("z", kRounds), 0);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), ":streams") << entry.path();
}

// A folder's removal that found no ":streams" when it looked takes no
// stream of a file moved into it meanwhile.
TEST_F(FileNeighbours, AStreamsFolderMadeAfterARemovalLookedKeepsAMovedFilesStream) {
    fs::create_directories(dir + "/u");
    ovtest::WriteFile(dir + "/u/keep", "keep");  // the removal is refused
    fs::create_directories(dir + "/s");
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f", "f"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f:s", "stream"));
    RootAfterCheck& race = RootAfterCheck::Now();
    race.cleared = race.moving = race.atFileRename = race.go = race.moved = false;
    static const pf::FileSyscalls table = [] {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.listNames = RootAfterCheck::List;
        t.stat = RootAfterCheck::Stat;
        t.rename = RootAfterCheck::Rename;
        return t;
    }();
    uint32_t removal = 0;
    {
        const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        RootAfterCheck::IsRemover() = true;
        removal = pf::RemoveDirectory("C:\\u");
        RootAfterCheck::IsRemover() = false;
        race.Set(&RootAfterCheck::go);
        if (race.mover.joinable()) race.mover.join();
    }
    EXPECT_EQ(removal, pf::kErrorDirNotEmpty);
    EXPECT_TRUE(race.moving) << "the removal never looked for the folder's streams after its clearing";
    EXPECT_TRUE(race.moved);
    EXPECT_EQ(ovtest::ReadStored("C:\\u\\f:s"), "stream");
}

namespace {
// What other changes do to a move's source name as the move takes its
// source from it (the move's rename or unlink of that name) and as it gives
// a source it could not remove its name back, on disks the move crosses.
struct SourceRace {
    const pf::FileSyscalls* under = nullptr;
    std::string source;   // the host path of the move's source
    std::string first;    // the bytes a copy puts there just before the source goes from it ("" none)
    std::string again;    // the bytes a copy puts there just before its name is given back ("" none)
    int unlinkError = 0;  // how an unlink of the source under a name of the move's own fails (0 not)
    bool taken = false, givenBack = false;

    static SourceRace& Now() {
        static SourceRace race;
        return race;
    }
    static void CopyOnto(const std::string& path, const std::string& bytes) {
        if (bytes.empty()) return;
        const std::string made = path + "-made";
        ovtest::WriteFile(made, bytes);
        EXPECT_EQ(::rename(made.c_str(), path.c_str()), 0);
    }
    void Taking(const char* path) {
        if (taken || path != source) return;
        taken = true;
        CopyOnto(source, first);
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        SourceRace& r = Now();
        if (fs::path(from).parent_path() == fs::path(to).parent_path()) r.Taking(from);  // not its try across
        if (r.taken && !r.givenBack && to == r.source) {
            r.givenBack = true;
            CopyOnto(r.source, r.again);
        }
        return r.under->rename(from, to, flags);
    }
    static int Unlink(const char* path) {
        SourceRace& r = Now();
        r.Taking(path);
        if (r.unlinkError != 0 && r.taken && path != r.source &&
            fs::path(path).parent_path() == fs::path(r.source).parent_path()) {
            errno = r.unlinkError;
            return -1;
        }
        return r.under->unlink(path);
    }
};

// The names of host folder `folder`.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}
}  // namespace

// A move across disks takes its source from its name after its copy, and
// removes it once it is known to be the file it copied: another change's
// copy that took the name first keeps its file and the move is refused
// (its target undone), as where that copy came before the move's look. A
// source whose removal fails gets its name back and the move is refused;
// where another copy took the name meanwhile, that copy stays, and the
// move is kept (its source left under a name of its own for a clearing)
// or, the file it took being another's, that file goes, that copy having
// replaced it.
TEST_F(FileNeighbours, ACopyOntoAMovedSourceJustBeforeItsRemovalStays) {
    struct Case {
        const char* what;
        const char* first;
        const char* again;
        int unlinkError;
        bool streams;
        uint32_t code;
        const char* source;  // what the source name holds after
        const char* target;
    };
    const Case cases[] = {
        {"a copy as the source goes", "copied", "", 0, false, pf::kErrorSharingViolation, "copied", "(none)"},
        {"a copy as a streamed source goes", "copied", "", 0, true, pf::kErrorSharingViolation, "copied",
         "(none)"},
        {"a copy, and another as it is given back", "copied", "again", 0, false, pf::kErrorSharingViolation,
         "again", "(none)"},
        {"its removal fails", "", "", EIO, true, pf::kErrorIoDevice, "moved", "(none)"},
        {"its removal fails, a copy as it is given back", "", "again", EIO, true, pf::kErrorSuccess, "again",
         "moved"},
    };
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    pf::FileSyscalls hooked = twoDisks;
    hooked.rename = SourceRace::Rename;
    hooked.unlink = SourceRace::Unlink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir + "/a");
        fs::create_directories(dir + "/b");
        ovtest::WriteFile(dir + "/b/m", "moved");
        ASSERT_TRUE(!c.streams || ovtest::WriteStored("C:\\b\\m:s", "stream"));
        SourceRace& race = SourceRace::Now();
        race = SourceRace{&twoDisks, dir + "/b/m", c.first, c.again, c.unlinkError};
        uint32_t code = 0;
        {
            const pf::ScopedProvider disks(pf::FileSyscallsProvider(), hooked);
            code = pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
        }
        EXPECT_TRUE(race.taken) << "the move never took its source from its name";
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ovtest::ReadStored("C:\\b\\m"), c.source);
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), c.target);
        if (c.streams) {
            const bool moved = code == pf::kErrorSuccess;
            EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:s"), moved ? "stream" : "(none)");
            EXPECT_EQ(ovtest::ReadStored("C:\\b\\m:s"), moved ? "(none)" : "stream");
        }
        // Nothing stays hidden but a source that could go neither way.
        std::set<std::string> hidden;
        for (const std::string& name : NamesIn(dir + "/b"))
            if (name != "m" && name != ":streams") hidden.insert(name);
        EXPECT_EQ(hidden.size(), c.unlinkError != 0 && *c.again != '\0' ? 1u : 0u);
        for (const std::string& name : hidden) EXPECT_EQ(ovtest::ReadFile(dir + "/b/" + name), "moved");
    }
}

namespace {
// The disks the next test's move crosses; the host path whose next removal
// (an unlink, or a rename to another name in its folder) first finds
// another file renamed over it, as a copy onto that name would put it; the
// host folder where the next unlink fails (EIO); and whether a copy over
// C:\b\y, which clears what changes left in C:\b, comes just after the next
// rename to another name in a folder.
struct NameRace {
    const pf::FileSyscalls* disks = nullptr;
    std::string replaced;
    std::string failUnlinkIn;
    bool clearAfterRename = false;
};
NameRace& TheNameRace() {
    static NameRace race;
    return race;
}
void CopyOverAtItsRemoval(const char* path) {
    NameRace& race = TheNameRace();
    if (race.replaced.empty() || path != race.replaced) return;
    race.replaced.clear();
    const std::string made = std::string(path) + "-made";
    ovtest::WriteFile(made, "copied");
    EXPECT_EQ(::rename(made.c_str(), path), 0);
}
int UnlinkAfterAnotherCopy(const char* path) {
    CopyOverAtItsRemoval(path);
    std::string& failIn = TheNameRace().failUnlinkIn;
    if (!failIn.empty() && fs::path(path).parent_path() == failIn) {
        failIn.clear();
        errno = EIO;
        return -1;
    }
    return TheNameRace().disks->unlink(path);
}
int RenameAfterAnotherCopy(const char* from, const char* to, unsigned int flags) {
    const bool inFolder = fs::path(from).parent_path() == fs::path(to).parent_path();
    if (inFolder) CopyOverAtItsRemoval(from);
    const int renamed = TheNameRace().disks->rename(from, to, flags);
    if (renamed == 0 && inFolder && std::exchange(TheNameRace().clearAfterRename, false)) {
        EXPECT_EQ(pf::CopyFile("C:\\b\\x", "C:\\b\\y", false), pf::kErrorSuccess);
    }
    return renamed;
}
}  // namespace

// A move across disks removes its source after its copy, as a clearing of
// its folder runs beside it (its name of its own held): another change's
// copy that takes that name just before the move removes it keeps its file
// (the move refused with nothing of it done), as one that came before the
// move's copy does; a source whose removal fails stays, the move undone.
TEST_F(FileNeighbours, AMovedSourceGoesWholeBesideACopyOrAClearingOfItsFolder) {
    const struct {
        const char* name;
        bool copyOver, failUnlink, clear;
        uint32_t answer;
        const char* source;
    } kRows[] = {
        {"a copy over the source", true, false, false, pf::kErrorSharingViolation, "copied"},
        {"the source's removal failing", false, true, false, pf::kErrorIoDevice, "moved"},
        {"nothing in the way", false, false, false, pf::kErrorSuccess, nullptr},
        {"a clearing of its folder as it goes", false, false, true, pf::kErrorSuccess, nullptr},
    };
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    TheNameRace().disks = &twoDisks;
    pf::FileSyscalls hooked = twoDisks;
    hooked.unlink = UnlinkAfterAnotherCopy;
    hooked.rename = RenameAfterAnotherCopy;
    pf::ScopedProvider disks(pf::FileSyscallsProvider(), hooked);
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        ovtest::WriteFile(dir + "/b/m", "moved");
        TheNameRace().replaced = row.copyOver ? dir + "/b/m" : "";
        TheNameRace().failUnlinkIn = row.failUnlink ? dir + "/b" : "";
        TheNameRace().clearAfterRename = row.clear;
        ovtest::WriteFile(dir + "/b/x", "x");
        ovtest::WriteFile(dir + "/b/y", "y");
        EXPECT_EQ(pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed),
                  row.answer);
        EXPECT_TRUE(TheNameRace().replaced.empty()) << "the move never removed its source";
        EXPECT_TRUE(TheNameRace().failUnlinkIn.empty()) << "the move never removed its source";
        if (row.source) {
            EXPECT_EQ(ovtest::ReadStored("C:\\b\\m"), row.source);
            EXPECT_FALSE(fs::exists(dir + "/a/m"));
        } else {
            EXPECT_FALSE(fs::exists(dir + "/b/m"));
            EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), "moved");
        }
        EXPECT_FALSE(TheNameRace().clearAfterRename) << "the move never set its source aside";
        for (const auto& e : fs::directory_iterator(dir + "/b"))
            EXPECT_FALSE(e.path().filename().string().starts_with(".ovcore-tmp-")) << e.path();
        for (const char* name : {"/a/m", "/b/m", "/b/x", "/b/y"}) fs::remove(dir + name);
    }
}

namespace {
// Host folder `dir` holds at `name` the file another change put there
// ("copied") where one was put, else nothing, and no name a change named
// on its way; `name` goes for the next round.
void ExpectOnlyAnothersFileAt(const std::string& dir, const std::string& name, bool put) {
    if (put)
        EXPECT_EQ(ovtest::ReadFile(dir + "/" + name), "copied");
    else
        EXPECT_FALSE(fs::exists(dir + "/" + name));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with(".ovcore-tmp-")) << e.path();
    fs::remove(dir + "/" + name);
}

// The host path whose opens fail (EIO).
std::string& FailingOpen() {
    static std::string path;
    return path;
}
int OpenFailingOne(const char* path, int flags, uint32_t mode) {
    if (path == FailingOpen()) {
        errno = EIO;
        return -1;
    }
    return TheNameRace().disks->open(path, flags, mode);
}
}  // namespace

// A stream write of a missing file that fails after making the file takes
// back that file alone: a copy's file put at the name just before the undo
// removes it stays (a copy takes no streams lock), as one put there after
// the undo does.
TEST_F(FileNeighbours, ACopyOntoAFileAFailedStreamWriteMadeStays) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    TheNameRace().disks = &host;
    pf::FileSyscalls hooked = host;
    hooked.open = OpenFailingOne;
    hooked.unlink = UnlinkAfterAnotherCopy;
    hooked.rename = RenameAfterAnotherCopy;
    pf::ScopedProvider calls(pf::FileSyscallsProvider(), hooked);
    FailingOpen() = dir + "/:streams/n/s";
    for (const bool copyOver : {true, false}) {
        SCOPED_TRACE(copyOver ? "a copy over the file made" : "nothing in the way");
        TheNameRace().replaced = copyOver ? dir + "/n" : "";
        pf::File file;
        EXPECT_EQ(pf::File::Open("C:\\n:s", pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorIoDevice);
        EXPECT_TRUE(TheNameRace().replaced.empty()) << "the write never took back its file";
        ExpectOnlyAnothersFileAt(dir, "n", copyOver);
    }
    FailingOpen().clear();
}

namespace {
// Renames of the host path named here fail (EIO).
std::string& RenameRefused() {
    static std::string path;
    return path;
}
int RenameFailingOne(const char* from, const char* to, unsigned int flags) {
    if (from == RenameRefused()) {
        errno = EIO;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().rename(from, to, flags);
}
}  // namespace

// The same failed stream write where the host refuses to rename the file it
// made to a name of its own: that file still goes, by its name, the write
// answering its own failure.
TEST_F(FileNeighbours, AFailedStreamWriteTakesBackItsFileWhereRenamesFail) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    TheNameRace().disks = &host;
    pf::FileSyscalls hooked = host;
    hooked.open = OpenFailingOne;
    hooked.rename = RenameFailingOne;
    pf::ScopedProvider calls(pf::FileSyscallsProvider(), hooked);
    FailingOpen() = dir + "/:streams/n/s";
    RenameRefused() = dir + "/n";
    pf::File file;
    EXPECT_EQ(pf::File::Open("C:\\n:s", pf::kOpenWrite | pf::kOpenCreate, &file), pf::kErrorIoDevice);
    FailingOpen().clear();
    RenameRefused().clear();
    ExpectOnlyAnothersFileAt(dir, "n", false);
}

namespace {
// Where the next new file named by linkFd is: its close then fails (EIO),
// another file having been put at its name first when asked. On a disk
// without unnamed files the new file is made under a name of its own and
// closed before it takes the target's; that close fails the same way. A
// clearing of the folder runs as the target's name is renamed away.
struct NamedThenClosed {
    std::string named;
    bool copyOver = false, clearing = false, withoutUnnamed = false;
    bool closeFails = false;
    int made = -1;  // the named new file, open
};
NamedThenClosed& TheNamed() {
    static NamedThenClosed n;
    return n;
}
int LinkFdMarking(int fd, const char* to) {
    const int linked = pf::FileSyscallsProvider().Host().linkFd(fd, to);
    if (linked == 0 && TheNamed().named.empty()) {  // the copy's, not the clearing's
        TheNamed().named = to;
        TheNamed().closeFails = true;
    }
    return linked;
}
int OpenMarkingNamed(const char* path, int flags, uint32_t mode) {
    NamedThenClosed& n = TheNamed();
    if (n.withoutUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = pf::FileSyscallsProvider().Host().open(path, flags, mode);
    if (n.withoutUnnamed && fd >= 0 && (flags & O_CREAT) != 0 &&
        fs::path(path).filename().string().starts_with(".ovcore-tmp-"))
        n.made = fd;
    return fd;
}
int CloseFailingAfterLink(int fd) {
    NamedThenClosed& n = TheNamed();
    const int closed = pf::FileSyscallsProvider().Host().close(fd);
    if (n.made >= 0 && fd == n.made) {
        n.made = -1;
        n.closeFails = true;
    }
    if (!std::exchange(n.closeFails, false)) return closed;
    if (n.copyOver) {
        const std::string made = n.named + "-made";
        ovtest::WriteFile(made, "copied");
        EXPECT_EQ(::rename(made.c_str(), n.named.c_str()), 0);
    }
    errno = EIO;
    return -1;
}
int RenameThenClearing(const char* from, const char* to, unsigned int flags) {
    const int renamed = pf::FileSyscallsProvider().Host().rename(from, to, flags);
    NamedThenClosed& n = TheNamed();
    if (renamed == 0 && from == n.named && std::exchange(n.clearing, false)) {
        // Another save in the folder, which clears what changes left.
        EXPECT_EQ(pf::CopyFile("C:\\f", "C:\\h", false), pf::kErrorSuccess);
    }
    return renamed;
}
}  // namespace

// A copy to a free name whose new file's close fails takes back the name it
// gave that file (its bytes may be lost): a file another change put at the
// name meanwhile stays, beside a clearing of the folder too. A new file
// closed under a name of its own fails before it takes the target's.
TEST_F(FileNeighbours, ACopyWhoseCloseFailsTakesBackOnlyItsOwnFile) {
    struct Row {
        const char* what;
        bool copyOver, clearing, withoutUnnamed;
    };
    static constexpr Row kRows[] = {
        {"another file put at the name", true, false, false},
        {"nothing in the way", false, false, false},
        {"another file put at the name, a clearing beside", true, true, false},
        {"a clearing beside", false, true, false},
        {"without unnamed files, another file put at the name", true, false, true},
        {"without unnamed files", false, false, true},
    };
    pf::FileSyscalls hooked = pf::FileSyscallsProvider().Host();
    hooked.linkFd = LinkFdMarking;
    hooked.close = CloseFailingAfterLink;
    hooked.open = OpenMarkingNamed;
    hooked.rename = RenameThenClearing;
    ovtest::WriteFile(dir + "/f", "source");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ovtest::WriteFile(dir + "/h", "h");
        TheNamed() = NamedThenClosed{};
        TheNamed().copyOver = row.copyOver;
        TheNamed().clearing = row.clearing;
        TheNamed().withoutUnnamed = row.withoutUnnamed;
        if (row.withoutUnnamed) TheNamed().named = dir + "/g";
        {
            pf::ScopedProvider calls(pf::FileSyscallsProvider(), hooked);
            EXPECT_EQ(pf::CopyFile("C:\\f", "C:\\g", false), pf::kErrorIoDevice);
        }
        EXPECT_FALSE(TheNamed().closeFails) << "the copy never named its file";
        EXPECT_EQ(TheNamed().made, -1) << "the copy never closed its file";
        ExpectOnlyAnothersFileAt(dir, "g", row.copyOver);
    }
}

namespace {
// A streamed move from C:\b into C:\a, on disks of their own, that cannot
// open C:\a's lock file (refused, as another user's may be): once it has
// staged its stream copies in C:\a's ":streams", a delete of a streamed file
// there runs under that lock and clears what it takes for what changes left.
struct StagedUnlocked {
    static inline const pf::FileSyscalls* under = nullptr;
    static inline std::string lockFile, source;
    static inline bool refusing = false, staged = false, played = false;
    static inline uint32_t deleted = 0;
    static int Open(const char* path, int flags, uint32_t mode) {
        if (refusing && path == lockFile) {
            errno = EACCES;
            return -1;
        }
        if (staged && !played && path == source) {
            played = true;
            refusing = false;
            deleted = pf::DeleteFile("C:\\a\\g");
            refusing = true;
        }
        return under->open(path, flags, mode);
    }
    static int Mkdir(const char* path, uint32_t mode) {
        const int result = under->mkdir(path, mode);
        if (refusing && result == 0 &&
            std::string_view(path).find("/a/:streams/:aside-") != std::string_view::npos)
            staged = true;
        return result;
    }
};
}  // namespace

// A move of a file with streams into a folder whose streams lock it asked
// for and could not have stages nothing where a change holding that lock
// would take it for what a change left: the move is refused whole, or done
// whole, and the delete beside it is whole.
TEST_F(FileNeighbours, AStreamedMoveWithoutTheTargetsLockKeepsItsStreams) {
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    StagedUnlocked::under = &twoDisks;
    StagedUnlocked::lockFile = dir + "/a/:streams/:lock";
    StagedUnlocked::source = dir + "/b/m";
    StagedUnlocked::refusing = true;
    StagedUnlocked::staged = StagedUnlocked::played = false;
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    ASSERT_TRUE(ovtest::WriteStored("C:\\a\\g", "g"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\a\\g:s", "g's"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m", "m"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m:s", "m's"));
    uint32_t moved = 0;
    {
        pf::FileSyscalls hooked = twoDisks;
        hooked.open = StagedUnlocked::Open;
        hooked.mkdir = StagedUnlocked::Mkdir;
        const pf::ScopedProvider disks(pf::FileSyscallsProvider(), hooked);
        moved = pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveCopyAllowed);
    }
    const std::string sites = pf::FileErrorSitesForTesting();
    StagedUnlocked::refusing = false;
    if (StagedUnlocked::played) {
        EXPECT_EQ(StagedUnlocked::deleted, pf::kErrorSuccess);
    }
    EXPECT_NE(moved, pf::kErrorFileNotFound) << "a move of a file that is there: " << sites;
    const std::string at = moved == pf::kErrorSuccess ? "C:\\a\\m" : "C:\\b\\m";
    EXPECT_EQ(ovtest::ReadStored(at), "m") << "the move answered " << moved;
    EXPECT_EQ(ovtest::ReadStored(at + ":s"), "m's") << "the move answered " << moved;
}

namespace {
// A replacing move of C:\x onto C:\y, two names of one file: the host's
// rename leaves both, and the move then unlinks x after looking at both.
// Between that look and the unlink, `meanwhile` runs as another change.
struct SameFileMove {
    static inline std::string target;
    static inline std::function<void()> meanwhile;
    static inline bool renamed = false;
    static int Rename(const char* from, const char* to, unsigned int flags) {
        const int result = pf::FileSyscallsProvider().Host().rename(from, to, flags);
        renamed = result == 0 && to == target;
        return result;
    }
    static int LinkStat(const char* path, pf::HostStat* out) {
        const int result = pf::FileSyscallsProvider().Host().linkStat(path, out);
        if (renamed && meanwhile && path == target) std::exchange(meanwhile, nullptr)();
        return result;
    }
    static uint32_t Move() {
        renamed = false;
        pf::FileSyscalls hooked = pf::FileSyscallsProvider().Host();
        hooked.rename = Rename;
        hooked.linkStat = LinkStat;
        const pf::ScopedProvider calls(pf::FileSyscallsProvider(), hooked);
        return pf::MoveFileEx("C:\\x", "C:\\y", pf::kMoveReplaceExisting);
    }
};
}  // namespace

// A move between two names of one file beside a delete of its source name:
// the move answers as if it came after the delete ("not found") or before
// it, and the file keeps its target name.
TEST_F(FileNeighbours, AMoveBetweenTwoNamesOfAFileBesideTheSourcesDeleteIsOneOrTheOther) {
    ovtest::WriteFile(dir + "/x", "one file");
    ASSERT_EQ(::link((dir + "/x").c_str(), (dir + "/y").c_str()), 0);
    SameFileMove::target = dir + "/y";
    uint32_t deleted = 1;
    SameFileMove::meanwhile = [&] { deleted = pf::DeleteFile("C:\\x"); };
    const uint32_t moved = SameFileMove::Move();
    EXPECT_EQ(SameFileMove::meanwhile, nullptr) << "the delete was not played";
    EXPECT_EQ(deleted, pf::kErrorSuccess);
    EXPECT_TRUE(moved == pf::kErrorSuccess || moved == pf::kErrorFileNotFound) << moved;
    EXPECT_EQ(ovtest::ReadStored("C:\\x"), "(none)");
    EXPECT_EQ(ovtest::ReadStored("C:\\y"), "one file");
}

// The same move where another change puts a new file at the source name
// between the move's look and its removal of the name: that file stays, as
// it does where it came before the look or after the removal.
TEST_F(FileNeighbours, AFilePutAtTheSourceOfAMoveBetweenTwoNamesOfAFileStays) {
    ovtest::WriteFile(dir + "/x", "one file");
    ASSERT_EQ(::link((dir + "/x").c_str(), (dir + "/y").c_str()), 0);
    SameFileMove::target = dir + "/y";
    SameFileMove::meanwhile = [&] {
        ovtest::WriteFile(dir + "/x-new", "put meanwhile");
        EXPECT_EQ(::rename((dir + "/x-new").c_str(), (dir + "/x").c_str()), 0);
    };
    EXPECT_EQ(SameFileMove::Move(), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\y"), "one file");
    EXPECT_EQ(ovtest::ReadStored("C:\\x"), "put meanwhile");
}

// A source held for writing is being written over in place (a replace onto
// its name on a full disk holds it so while it writes): a move across that
// removed it then would lose what that replace writes, and both would
// answer success. The move is refused as one whose source another file
// took, its target undone; a source held only for reading moves.
TEST_F(FileNeighbours, AMoveAcrossLeavesASourceBeingWrittenOver) {
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    for (const int type : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(type == F_WRLCK ? "held for writing" : "held for reading");
        fs::remove_all(dir);
        fs::create_directories(dir + "/a");
        fs::create_directories(dir + "/b");
        ovtest::WriteFile(dir + "/b/m", "moved");
        const int hold = HoldFile(dir + "/b/m", type);
        ASSERT_GE(hold, 0);
        uint32_t code = 0;
        {
            const pf::ScopedProvider disks(pf::FileSyscallsProvider(), twoDisks);
            code = pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
        }
        ::close(hold);
        const bool writing = type == F_WRLCK;
        EXPECT_EQ(code, writing ? pf::kErrorSharingViolation : pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadStored("C:\\b\\m"), writing ? "moved" : "(none)");
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), writing ? "(none)" : "moved");
        EXPECT_EQ(NamesIn(dir + "/b"), writing ? std::set<std::string>{"m"} : std::set<std::string>{});
    }
}

// A source whose host path is as long as a path may be moves across as a
// shorter one does: the name of the move's own it is first taken to may
// be too long for the host, and it then goes by its own name, as before.
TEST_F(FileNeighbours, AMoveAcrossOfASourceOnTheLongestPathMoves) {
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    fs::create_directories(dir + "/a");
    std::string folder = dir + "/b";
    std::string windows = "C:\\b";
    const std::string part(200, 'f');
    while (folder.size() + part.size() + 3 < 4095) {
        folder += "/" + part;
        windows += "\\" + part;
    }
    // The last folder's name pads the source's host path to 4094 bytes.
    const std::string last(4095 - 3 - folder.size() - 1, 'g');
    folder += "/" + last;
    windows += "\\" + last;
    ASSERT_TRUE(fs::create_directories(folder));
    ovtest::WriteFile(folder + "/m", "moved");
    ASSERT_EQ((folder + "/m").size(), 4094u);
    uint32_t code = 0;
    {
        const pf::ScopedProvider disks(pf::FileSyscallsProvider(), twoDisks);
        code = pf::MoveFileEx(windows + "\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
    }
    EXPECT_EQ(code, pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), "moved");
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{});
}

namespace {
// How the next rename of host path `RefusedRename::source` within its
// folder fails (the move's taking it from its name), on the disks it
// crosses.
struct RefusedRename {
    static inline const pf::FileSyscalls* under = nullptr;
    static inline std::string source;
    static inline int error = 0;
    static int Rename(const char* from, const char* to, unsigned int flags) {
        if (error != 0 && from == source && fs::path(from).parent_path() == fs::path(to).parent_path()) {
            errno = std::exchange(error, 0);
            return -1;
        }
        return under->rename(from, to, flags);
    }
};
}  // namespace

// Where the host refuses the rename that takes a moved source from its
// name: for room, the source goes by its own name and the move is done;
// otherwise the move is refused as a refused unlink refused it, its target
// undone, the source and its stream kept.
TEST_F(FileNeighbours, AMoveAcrossWhoseSourceCannotBeRenamedIsDoneOrUndone) {
    struct Case {
        int error;
        uint32_t code;
    };
    const Case cases[] = {{ENOSPC, pf::kErrorSuccess},
                          {EDQUOT, pf::kErrorSuccess},
                          {EACCES, pf::kErrorAccessDenied},
                          {EIO, pf::kErrorIoDevice}};
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    pf::FileSyscalls hooked = twoDisks;
    hooked.rename = RefusedRename::Rename;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        fs::remove_all(dir);
        fs::create_directories(dir + "/a");
        fs::create_directories(dir + "/b");
        ovtest::WriteFile(dir + "/b/m", "moved");
        ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m:s", "stream"));
        RefusedRename::under = &twoDisks;
        RefusedRename::source = dir + "/b/m";
        RefusedRename::error = c.error;
        uint32_t code = 0;
        {
            const pf::ScopedProvider disks(pf::FileSyscallsProvider(), hooked);
            code = pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
        }
        EXPECT_EQ(RefusedRename::error, 0) << "the move never took its source from its name";
        EXPECT_EQ(code, c.code);
        const bool moved = code == pf::kErrorSuccess;
        EXPECT_EQ(ovtest::ReadStored("C:\\b\\m"), moved ? "(none)" : "moved");
        EXPECT_EQ(ovtest::ReadStored("C:\\b\\m:s"), moved ? "(none)" : "stream");
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), moved ? "moved" : "(none)");
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:s"), moved ? "stream" : "(none)");
        for (const std::string& name : NamesIn(dir + "/b"))
            EXPECT_TRUE(name == "m" || name == ":streams") << name;
    }
}

namespace {
// Ends the process at the move's removal of its source under a name of
// its own in host folder `KilledAtRemoval::folder`, as a kill there would.
struct KilledAtRemoval {
    static inline const pf::FileSyscalls* under = nullptr;
    static inline std::string folder;
    static int Unlink(const char* path) {
        if (fs::path(path).parent_path() == folder &&
            fs::path(path).filename().string().starts_with(".ovcore-tmp-"))
            ::_exit(0);
        return under->unlink(path);
    }
};
}  // namespace

// A process killed as its move across removes the source leaves that
// source under the move's own name, its copy whole at the target: a
// clearing in the source's folder takes it as left over, and the move is
// then done, its stream with it.
TEST_F(FileNeighbours, AMoveAcrossKilledAsItRemovesItsSourceIsDoneOnceCleared) {
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(dir);
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    ovtest::WriteFile(dir + "/b/m", "moved");
    ovtest::WriteFile(dir + "/b/x", "x");
    ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m:s", "stream"));
    KilledAtRemoval::under = &twoDisks;
    KilledAtRemoval::folder = dir + "/b";
    pf::FileSyscalls hooked = twoDisks;
    hooked.unlink = KilledAtRemoval::Unlink;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const pf::ScopedProvider disks(pf::FileSyscallsProvider(), hooked);
        (void)pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
        ::_exit(1);  // never reached its removal
    }
    int status = 0;
    ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), "moved");
    EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:s"), "stream");
    EXPECT_EQ(ovtest::ReadStored("C:\\b\\m"), "(none)");
    std::vector<std::string> left;
    for (const std::string& name : NamesIn(dir + "/b"))
        if (name.starts_with(".ovcore-tmp-")) left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ovtest::ReadFile(dir + "/b/" + left[0]), "moved");
    ovtest::WriteFile(dir + "/b/y", "y");
    EXPECT_EQ(pf::CopyFile("C:\\b\\x", "C:\\b\\y", false), pf::kErrorSuccess);  // a replace there clears
    EXPECT_FALSE(fs::exists(dir + "/b/" + left[0]));
    EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), "moved");
    EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:s"), "stream");
    // A file made again at the source's name has no stream.
    ovtest::WriteFile(dir + "/b/new", "new");
    EXPECT_EQ(pf::MoveFileEx("C:\\b\\new", "C:\\b\\m", 0), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\b\\m:s"), "(none)");
}

namespace {
// Another change of a move's source, run on the move's thread just before
// or just after the move takes the source from its name (its rename within
// the source's folder), on disks the move crosses.
struct ChangeAtTaking {
    static inline const pf::FileSyscalls* under = nullptr;
    static inline std::string source;
    static inline std::function<uint32_t()> change;
    static inline bool after = false;
    static inline uint32_t code = UINT32_MAX;
    static void Run() { code = std::exchange(change, nullptr)(); }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        const bool taking =
            change && from == source && fs::path(from).parent_path() == fs::path(to).parent_path();
        if (taking && !after) Run();
        const int result = under->rename(from, to, flags);
        if (taking && after) {
            const int err = errno;
            Run();
            errno = err;
        }
        return result;
    }
};
}  // namespace

// A delete of a move's source, or another move of it across, just before
// or just after the move takes its source from its name: the answers fit
// one order of the two, and one whole file stays.
TEST_F(FileNeighbours, AMoveAcrossAndAnotherChangeOfItsSourceFitOneOrder) {
    const auto del = [] { return pf::DeleteFile("C:\\b\\m"); };
    const auto move = [] { return pf::MoveFileEx("C:\\b\\m", "C:\\c\\m", pf::kMoveCopyAllowed); };
    struct Case {
        const char* what;
        std::function<uint32_t()> change;
        bool after;
        uint32_t moveCode, changeCode;
        const char* a;  // what the move's target holds after
        const char* c;  // what the other move's target holds after
    };
    const Case cases[] = {
        {"a delete just before", del, false, pf::kErrorFileNotFound, pf::kErrorSuccess, "(none)", "(none)"},
        {"a delete just after", del, true, pf::kErrorSuccess, pf::kErrorFileNotFound, "moved", "(none)"},
        {"a move just before", move, false, pf::kErrorFileNotFound, pf::kErrorSuccess, "(none)", "moved"},
        {"a move just after", move, true, pf::kErrorSuccess, pf::kErrorFileNotFound, "moved", "(none)"},
    };
    const pf::FileSyscalls& disks = ovtest::SeparateDisks(dir);
    pf::FileSyscalls hooked = disks;
    hooked.rename = ChangeAtTaking::Rename;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        for (const char* folder : {"/a", "/b", "/c"}) fs::create_directories(dir + folder);
        ovtest::WriteFile(dir + "/b/m", "moved");
        ChangeAtTaking::under = &disks;
        ChangeAtTaking::source = dir + "/b/m";
        ChangeAtTaking::change = c.change;
        ChangeAtTaking::after = c.after;
        uint32_t code = 0;
        {
            const pf::ScopedProvider hook(pf::FileSyscallsProvider(), hooked);
            code = pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveCopyAllowed);
        }
        EXPECT_EQ(code, c.moveCode);
        EXPECT_EQ(ChangeAtTaking::code, c.changeCode);
        EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), c.a);
        EXPECT_EQ(ovtest::ReadStored("C:\\c\\m"), c.c);
        EXPECT_EQ(NamesIn(dir + "/b"), std::set<std::string>{});
    }
}

namespace {
// Another thread's removal of a folder, played once from inside a make of
// it: before the make's `at`-th look at the folder, or right after its
// own mkdir of it.
struct RemovalInMake {
    static inline std::string folder;  // host path, no trailing separator
    static inline const pf::FileSyscalls* under = nullptr;
    static inline int at = 0;  // the look before which it runs; 0: after the mkdir
    static inline int looks = 0;
    static inline std::function<void()> removal;
    static bool IsFolder(const char* path) {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p == folder;
    }
    static void Run() {
        if (auto now = std::exchange(removal, nullptr)) now();
    }
    static int Stat(const char* path, pf::HostStat* out) {
        if (removal && IsFolder(path) && ++looks == at) Run();
        return under->stat(path, out);
    }
    static int Mkdir(const char* path, uint32_t mode) {
        const int answer = under->mkdir(path, mode);
        const int err = errno;
        if (answer == 0 && at == 0 && IsFolder(path)) Run();
        errno = err;
        return answer;
    }
    static pf::FileSyscalls Calls(const pf::FileSyscalls& below) {
        under = &below;
        pf::FileSyscalls t = below;
        t.stat = &Stat;
        t.mkdir = &Mkdir;
        return t;
    }
};
}  // namespace

// A folder make (its path with a separator, as a directory locator makes
// it) whose folder another change removes while it runs, at each of the
// make's looks at it and after its mkdir: the make did its work, so it
// answers success (as the make, then the removal, would), and the removal
// is done or refused as in one order of the two.
TEST_F(FileNeighbours, AFolderMakeWhoseFolderIsRemovedMeanwhileIsDone) {
    const pf::FileSyscalls calls = RemovalInMake::Calls(pf::FileSyscallsProvider().Get());
    for (bool there : {false, true})
        for (int at = 0; at <= 3; ++at) {
            SCOPED_TRACE(std::string(there ? "a folder there" : "no folder") + ", removed at look " +
                         std::to_string(at));
            fs::remove_all(dir + "/t");
            if (there) fs::create_directories(dir + "/t");
            RemovalInMake::folder = dir + "/t";
            RemovalInMake::at = at;
            RemovalInMake::looks = 0;
            uint32_t removed = 1;
            RemovalInMake::removal = [&] { removed = pf::RemoveDirectory("C:\\t"); };
            uint32_t made = 1;
            {
                const pf::ScopedProvider<pf::FileSyscalls> racing(pf::FileSyscallsProvider(), calls);
                made = pf::CreateDirectories("C:\\t\\");
            }
            EXPECT_EQ(made, pf::kErrorSuccess);
            if (RemovalInMake::removal) continue;  // this make looks fewer times
            // Removed before the make's mkdir (then made again), or refused
            // as nothing was there yet (and then made).
            EXPECT_TRUE(removed == pf::kErrorSuccess || (!there && removed == pf::kErrorFileNotFound))
                << removed;
            EXPECT_TRUE(fs::is_directory(dir + "/t") || removed == pf::kErrorSuccess);
        }
}

namespace {
// Runs `between` once, at the host call numbered `at` of a change (the
// calls it makes itself not counted), on C: made of disks of their own.
struct StepSweep {
    static inline const pf::FileSyscalls* under = nullptr;
    static inline int at = 0, calls = 0;
    static inline std::function<void()> between;
    // The other change runs on a thread of its own; the change stepped
    // waits until it is done or waits for a lock the stepped one holds.
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline bool settled = false;
    static inline std::thread other;
    static inline thread_local bool isOther = false;
    static void Settle() {
        const std::lock_guard lock(m);
        settled = true;
        cv.notify_all();
    }
    static void Step() {
        if (isOther || !between) return;
        if (++calls != at) return;
        settled = false;
        other = std::thread([run = std::exchange(between, nullptr)] {
            isOther = true;
            run();
            Settle();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [] { return settled; });
    }
    static void Join() {
        if (other.joinable()) other.join();
    }
    static int LockFile(int fd, int command, int type) {
        if (isOther && command == F_OFD_SETLKW) {
            if (under->lockFile(fd, F_OFD_SETLK, type) == 0) return 0;
            Settle();
        }
        if (isOther && command == F_SETLKW) {
            if (under->lockFile(fd, F_SETLK, type) == 0) return 0;
            Settle();
        }
        return under->lockFile(fd, command, type);
    }
    static int Flock(int fd, int op) {
        if (isOther && !(op & LOCK_NB) && op != LOCK_UN) {
            if (under->flock(fd, op | LOCK_NB) == 0) return 0;
            Settle();
        }
        return under->flock(fd, op);
    }
    static int Stat(const char* p, pf::HostStat* o) { return Step(), under->stat(p, o); }
    static int LinkStat(const char* p, pf::HostStat* o) { return Step(), under->linkStat(p, o); }
    static int Rename(const char* f, const char* t, unsigned int fl) {
        return Step(), under->rename(f, t, fl);
    }
    static int Link(const char* f, const char* t) { return Step(), under->link(f, t); }
    static int Unlink(const char* p) { return Step(), under->unlink(p); }
    static int Open(const char* p, int f, uint32_t m) { return Step(), under->open(p, f, m); }
    static int Close(int fd) { return Step(), under->close(fd); }
    static int Mkdir(const char* p, uint32_t m) { return Step(), under->mkdir(p, m); }
    static int Rmdir(const char* p) { return Step(), under->rmdir(p); }
    static int LinkFd(int fd, const char* t) { return Step(), under->linkFd(fd, t); }
    static int ListNames(const char* p, std::vector<std::string>* n) {
        return Step(), under->listNames(p, n);
    }
    static pf::FileSyscalls Calls(const pf::FileSyscalls& host) {
        under = &host;
        pf::FileSyscalls t = host;
        t.stat = &Stat;
        t.linkStat = &LinkStat;
        t.rename = &Rename;
        t.link = &Link;
        t.unlink = &Unlink;
        t.open = &Open;
        t.close = &Close;
        t.mkdir = &Mkdir;
        t.rmdir = &Rmdir;
        t.linkFd = &LinkFd;
        t.listNames = &ListNames;
        t.lockFile = &LockFile;
        t.flock = &Flock;
        return t;
    }
};

void ExpectNoTemporaryIn(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(".ovcore-tmp-")) << e.path();
}
}  // namespace

// A move across disks of a streamed file onto an old one, with a save in
// either folder (which clears what changes left there) at each of its host
// calls in turn: the move is done whole, nothing lost, nothing left.
TEST_F(FileNeighbours, AMoveAcrossBesideAClearingAtEachStepIsWhole) {
    const pf::FileSyscalls calls = StepSweep::Calls(ovtest::SeparateDisks(dir));
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    for (const char* folder : {"a", "b"})
        for (int at = 1; at < 400; ++at) {
            SCOPED_TRACE(std::string("a save in ") + folder + " at call " + std::to_string(at));
            {
                const pf::ScopedProvider<pf::FileSyscalls> disks(pf::FileSyscallsProvider(),
                                                                 ovtest::SeparateDisks(dir));
                ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m", "moved"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m:meta", "mmeta"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\a\\m", "old"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\a\\m:old", "oldmeta"));
                ASSERT_TRUE(ovtest::WriteStored(std::string("C:\\") + folder + "\\x", "x"));
            }
            const std::string f = folder;
            StepSweep::at = at;
            StepSweep::calls = 0;
            uint32_t saved = 1;
            StepSweep::between = [&] { saved = pf::CopyFile("C:\\" + f + "\\x", "C:\\" + f + "\\y", false); };
            uint32_t moved = 1;
            {
                const pf::ScopedProvider<pf::FileSyscalls> racing(pf::FileSyscallsProvider(), calls);
                moved =
                    pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
                StepSweep::Join();
            }
            const bool ran = !StepSweep::between;
            StepSweep::between = nullptr;
            const pf::ScopedProvider<pf::FileSyscalls> disks(pf::FileSyscallsProvider(),
                                                             ovtest::SeparateDisks(dir));
            EXPECT_EQ(moved, pf::kErrorSuccess);
            if (ran) {
                EXPECT_EQ(saved, pf::kErrorSuccess);
                EXPECT_EQ(ovtest::ReadStored("C:\\" + f + "\\y"), "x");
            }
            EXPECT_EQ(ovtest::ReadStored("C:\\a\\m"), "moved");
            EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:meta"), "mmeta");
            EXPECT_FALSE(fs::exists(dir + "/b/m"));
            ExpectNoTemporaryIn(dir + "/b");
            ExpectNoTemporaryIn(dir + "/a");
            for (const char* name : {"C:\\a\\m", "C:\\b\\m", "C:\\a\\x", "C:\\a\\y", "C:\\b\\x", "C:\\b\\y"})
                (void)pf::DeleteFile(name);
            if (!ran) break;
        }
}

// The same move with another change of one of its names at each of its host
// calls in turn: the two leave what one order of them leaves.
TEST_F(FileNeighbours, AMoveAcrossBesideAnotherChangeOfItsNamesAtEachStepFitsOneOrder) {
    const pf::FileSyscalls calls = StepSweep::Calls(ovtest::SeparateDisks(dir));
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    struct Row {
        const char* what;
        std::function<uint32_t()> change;
    };
    const Row rows[] = {
        {"a copy over the source", [] { return pf::CopyFile("C:\\b\\o", "C:\\b\\m", false); }},
        {"a copy over the target", [] { return pf::CopyFile("C:\\b\\o", "C:\\a\\m", false); }},
        {"the target deleted", [] { return pf::DeleteFile("C:\\a\\m"); }},
    };
    for (const Row& row : rows)
        for (int at = 1; at < 400; ++at) {
            SCOPED_TRACE(std::string(row.what) + " at call " + std::to_string(at));
            {
                const pf::ScopedProvider<pf::FileSyscalls> disks(pf::FileSyscallsProvider(),
                                                                 ovtest::SeparateDisks(dir));
                ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m", "moved"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\b\\m:meta", "mmeta"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\a\\m", "old"));
                ASSERT_TRUE(ovtest::WriteStored("C:\\b\\o", "copied"));
            }
            StepSweep::at = at;
            StepSweep::calls = 0;
            uint32_t other = 1;
            StepSweep::between = [&] { other = row.change(); };
            uint32_t moved = 1;
            {
                const pf::ScopedProvider<pf::FileSyscalls> racing(pf::FileSyscallsProvider(), calls);
                moved =
                    pf::MoveFileEx("C:\\b\\m", "C:\\a\\m", pf::kMoveReplaceExisting | pf::kMoveCopyAllowed);
                StepSweep::Join();
            }
            const bool ran = !StepSweep::between;
            StepSweep::between = nullptr;
            const pf::ScopedProvider<pf::FileSyscalls> disks(pf::FileSyscallsProvider(),
                                                             ovtest::SeparateDisks(dir));
            const std::string a = fs::exists(dir + "/a/m") ? ovtest::ReadStored("C:\\a\\m") : "-";
            const std::string b = fs::exists(dir + "/b/m") ? ovtest::ReadStored("C:\\b\\m") : "-";
            const std::string state =
                std::to_string(moved) + " " + std::to_string(other) + " a=" + a + " b=" + b;
            if (!ran) {
                EXPECT_EQ(state, "0 1 a=moved b=-");
                break;
            }
            // Every order the two may have run in.
            static const std::set<std::string> kSource = {
                "0 0 a=copied b=-",      // the copy, then the move
                "0 0 a=moved b=copied",  // the move, then the copy
                "32 0 a=old b=copied",   // the copy, the move refused
            };
            static const std::set<std::string> kTarget = {
                "0 0 a=moved b=-",   // the copy, then the move
                "0 0 a=copied b=-",  // the move, then the copy
            };
            static const std::set<std::string> kDelete = {
                "0 0 a=moved b=-",  // either order
                "0 2 a=moved b=-",
                "0 0 a=- b=-",  // the move, then the delete
            };
            const std::string what = row.what;
            const auto& allowed = what == "a copy over the source" ? kSource
                                  : what == "the target deleted"   ? kDelete
                                                                   : kTarget;
            EXPECT_TRUE(allowed.count(state)) << state;
            if (a == "moved") {
                EXPECT_EQ(ovtest::ReadStored("C:\\a\\m:meta"), "mmeta");
            }
            ExpectNoTemporaryIn(dir + "/b");
            ExpectNoTemporaryIn(dir + "/a");
            for (const char* name : {"C:\\a\\m", "C:\\b\\m", "C:\\b\\o"}) (void)pf::DeleteFile(name);
        }
}
