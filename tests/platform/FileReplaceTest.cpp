// Replacing a file whole (FileReplacer, and the copies and moves over it)
// and the changes of names as a host makes them: what the new file keeps of
// the old one, what is written in place, what two threads and a killed
// process leave, and deletes, renames and moves on a full disk and without
// a descriptor left.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

#include "FileFaults.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        fs::remove_all(root + "/c");
        fs::create_directories(root + "/c");
        pf::MapDrive('C', root + "/c");
        dir = root + "/c";
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        pf::ResetDriveMapForTesting();
    }
    // Every name in the host folder, hidden ones too.
    std::set<std::string> HostNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }
    static uint32_t Replace(const std::string& path, const std::string& bytes) {
        pf::FileReplacer out;
        if (uint32_t code = out.Open(path, pf::kReplaceExisting)) return code;
        if (uint32_t code = out.Write(std::as_bytes(std::span(bytes)))) return code;
        return out.Commit();
    }
    std::string root, dir;
};

fs::perms PermsOf(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

// A folder the process may not write (as root, whom the kernel lets: the
// refusal is the host's answer to a new name in it).
int RefuseNewNames(const char* path, int flags, uint32_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT)) {
        errno = EACCES;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().open(path, flags, mode);
}

// What a replaced file keeps of the old one, and which targets are written
// in place: each case makes its target, replaces it with "new" and checks.
TEST_F(FileReplace, TheNewFileKeepsModeLinkAndLinksAndOthersAreWrittenInPlace) {
    const std::string target = dir + "/t";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a file only its owner reads keeps its mode",
         [&] {
             ovtest::WriteFile(target, "old");
             ::chmod(target.c_str(), 0600);
         },
         [&] { EXPECT_EQ(PermsOf(target), fs::perms::owner_read | fs::perms::owner_write); }},
        {"a link has its file replaced and stays",
         [&] {
             ovtest::WriteFile(dir + "/real", "old");
             fs::create_symlink(dir + "/real", target);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(target));
             EXPECT_EQ(ovtest::ReadFile(dir + "/real"), "new");
         }},
        {"a file of two names stays one",
         [&] {
             ovtest::WriteFile(target, "old");
             fs::create_hard_link(target, dir + "/other");
         },
         [&] {
             EXPECT_EQ(ovtest::ReadFile(dir + "/other"), "new");
             EXPECT_EQ(fs::hard_link_count(target), 2u);
         }},
        {"a file whose folder refuses new names is written in place",
         [&] { ovtest::WriteFile(target, "old"); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.make();
        const auto before = HostNames();
        static pf::FileSyscalls refusing = pf::FileSyscallsProvider().Host();
        refusing.open = RefuseNewNames;
        {
            const bool refuse = std::strstr(c.what, "refuses") != nullptr;
            pf::ScopedProvider<pf::FileSyscalls> installed(
                pf::FileSyscallsProvider(), refuse ? refusing : pf::FileSyscallsProvider().Get());
            EXPECT_EQ(Replace("C:\\t", "new"), pf::kErrorSuccess);
        }
        EXPECT_EQ(ovtest::ReadFile(target), "new");
        c.check();
        EXPECT_EQ(HostNames(), before);
    }
    // A new file made where the folder refuses new names is refused.
    static pf::FileSyscalls refusing = pf::FileSyscallsProvider().Host();
    refusing.open = RefuseNewNames;
    pf::ScopedProvider<pf::FileSyscalls> installed(pf::FileSyscallsProvider(), refusing);
    EXPECT_EQ(Replace("C:\\absent", "new"), pf::kErrorAccessDenied);
}

// A save that must never write in place (kReplaceNeverInPlace, implied by
// kReplaceKeepOpen) replaces a file of two names by its own name alone and
// refuses whatever else would be written in place, leaving it as it was;
// with kReplaceKeepOpen the new file is handed over as a stream that reads
// it and appends to it. A host path opens as its Windows path does.
TEST_F(FileReplace, NeverInPlaceReplacesTheNameAloneOrRefusesAndKeepOpenHandsTheFileOver) {
    static pf::FileSyscalls refusing = pf::FileSyscallsProvider().Host();
    refusing.open = RefuseNewNames;
    for (const uint32_t flag : {uint32_t{pf::kReplaceNeverInPlace}, uint32_t{pf::kReplaceKeepOpen}}) {
        SCOPED_TRACE(flag);
        fs::remove_all(dir);
        fs::create_directories(dir);
        ovtest::WriteFile(dir + "/t", "old");
        fs::create_hard_link(dir + "/t", dir + "/other");
        ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
        pf::FileReplacer pipe;
        EXPECT_EQ(pipe.Open("C:\\pipe", pf::kReplaceExisting | flag), pf::kErrorAccessDenied);
        {
            pf::ScopedProvider<pf::FileSyscalls> installed(pf::FileSyscallsProvider(), refusing);
            pf::FileReplacer refused;
            EXPECT_EQ(refused.Open("C:\\t", pf::kReplaceExisting | flag), pf::kErrorAccessDenied);
        }
        EXPECT_EQ(ovtest::ReadFile(dir + "/t"), "old");
        EXPECT_EQ(fs::hard_link_count(dir + "/t"), 2u);

        pf::FileReplacer out;
        ASSERT_EQ(out.OpenHost(dir + "/t", pf::kReplaceExisting | flag), pf::kErrorSuccess);
        ASSERT_EQ(out.Write(std::as_bytes(std::span(std::string_view("new")))), pf::kErrorSuccess);
        if (flag == pf::kReplaceKeepOpen) {
            std::FILE* stream = out.CommitAsStream();
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(ovtest::ReadFile(dir + "/t"), "new");  // in place before anything more is written
            EXPECT_TRUE(pf::AppendWhole(stream, " line"));
            EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
            char got[16] = {};
            EXPECT_EQ(std::fread(got, 1, sizeof got, stream), 8u);
            EXPECT_EQ(std::string(got), "new line");
            EXPECT_EQ(std::fclose(stream), 0);
        } else {
            EXPECT_EQ(out.CommitAsStream(), nullptr);  // nothing to hand over
            EXPECT_EQ(pf::GetLastError(), pf::kErrorInvalidHandle);
            EXPECT_EQ(out.Commit(), pf::kErrorSuccess);
        }
        EXPECT_EQ(ovtest::ReadFile(dir + "/t"), flag == pf::kReplaceKeepOpen ? "new line" : "new");
        EXPECT_EQ(ovtest::ReadFile(dir + "/other"), "old");
        EXPECT_EQ(HostNames(), (std::set<std::string>{"other", "pipe", "t"}));
    }
    pf::FileReplacer nameless;
    EXPECT_EQ(nameless.OpenHost(dir + "/", pf::kReplaceExisting), pf::kErrorInvalidName);
}

// A pipe (and so a device such as /dev/null) is written, never replaced by
// a plain file; without kReplaceFileOnly only.
TEST_F(FileReplace, APipeIsWrittenInPlace) {
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pf::FileReplacer refused;
    EXPECT_EQ(refused.Open("C:\\pipe", pf::kReplaceExisting | pf::kReplaceFileOnly), pf::kErrorAccessDenied);
    EXPECT_EQ(Replace("C:\\pipe", "line"), pf::kErrorSuccess);
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "line");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(HostNames(), std::set<std::string>{"pipe"});
}

// Another change renames a file to a name free when the replace opened and
// looked again, just as the new file takes it (its first call naming the
// target). A file of two names that came is written in place, as Open
// would have written it; one of one name is replaced. With unnamed new
// files and without (a removable disk's).
struct CameAsTheNameIsTaken {
    static inline std::string came, target;
    static void Come() {
        if (!came.empty()) (void)Host().rename(std::exchange(came, "").c_str(), target.c_str(), 0);
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        if (to == target) Come();
        return Host().rename(from, to, flags);
    }
    static int LinkFd(int fd, const char* to) {
        if (to == target) Come();
        return Host().linkFd(fd, to);
    }
    static int OpenNamedOnly(const char* path, int flags, uint32_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return Host().open(path, flags, mode);
    }
    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }
    static pf::FileSyscalls Table(bool unnamed) {
        pf::FileSyscalls t = Host();
        t.rename = &Rename;
        t.linkFd = &LinkFd;
        if (!unnamed) t.open = &OpenNamedOnly;
        return t;
    }
};

TEST_F(FileReplace, AFileOfTwoNamesThatCameAsTheNewFileTakesItsNameIsWrittenInPlace) {
    const std::string target = dir + "/t", came = dir + "/came", other = dir + "/other";
    for (const bool unnamed : {true, false}) {
        for (const bool twoNames : {true, false}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (twoNames ? ", two names" : ", one"));
            fs::remove_all(dir);
            fs::create_directories(dir);
            ovtest::WriteFile(came, "old");
            if (twoNames) fs::create_hard_link(came, other);
            CameAsTheNameIsTaken::came = came;
            CameAsTheNameIsTaken::target = target;
            {
                static pf::FileSyscalls calls;
                calls = CameAsTheNameIsTaken::Table(unnamed);
                const pf::ScopedProvider<pf::FileSyscalls> installed(pf::FileSyscallsProvider(), calls);
                EXPECT_EQ(Replace("C:\\t", "new"), pf::kErrorSuccess);
            }
            EXPECT_TRUE(CameAsTheNameIsTaken::came.empty());  // the other change ran
            EXPECT_EQ(ovtest::ReadFile(target), "new");
            if (twoNames) {
                EXPECT_EQ(ovtest::ReadFile(other), "new");
                EXPECT_EQ(fs::hard_link_count(target), 2u);
                EXPECT_EQ(HostNames(), (std::set<std::string>{"other", "t"}));
            } else {
                EXPECT_EQ(fs::hard_link_count(target), 1u);
                EXPECT_EQ(HostNames(), std::set<std::string>{"t"});
            }
        }
    }
}

// The file of two names that came as the new file took its name goes again
// (a third change renames it away) before it is opened to be written in
// place: the name is free again and the new file takes it, as after both
// other changes, never answering that the target is not there.
struct WentBeforeItsOpen {
    static inline std::string target, went;
    static int Open(const char* path, int flags, uint32_t mode) {
        if (target == path && (flags & O_ACCMODE) == O_WRONLY && !went.empty())
            (void)Host().rename(target.c_str(), std::exchange(went, "").c_str(), 0);
        return Table.open(path, flags, mode);
    }
    static const pf::FileSyscalls& Host() { return pf::FileSyscallsProvider().Host(); }
    static inline pf::FileSyscalls Table;
};

// Or the file of two names came before the commit's look at the name (its
// second look at it), which sends the new file in place.
struct CameBeforeTheLook {
    static inline int looks = 0;
    static int Stat(const char* path, pf::HostStat* out) {
        if (WentBeforeItsOpen::target == path && ++looks == 2) CameAsTheNameIsTaken::Come();
        return WentBeforeItsOpen::Table.stat(path, out);
    }
};

TEST_F(FileReplace, AFileOfTwoNamesThatCameAndWentBeforeItsInPlaceOpenLeavesTheNameFree) {
    const std::string target = dir + "/t", came = dir + "/came", other = dir + "/other", went = dir + "/went";
    for (const bool atTheLook : {false, true}) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (atTheLook ? ", at the look" : ""));
            fs::remove_all(dir);
            fs::create_directories(dir);
            ovtest::WriteFile(came, "old");
            fs::create_hard_link(came, other);
            CameAsTheNameIsTaken::came = came;
            CameAsTheNameIsTaken::target = WentBeforeItsOpen::target = target;
            WentBeforeItsOpen::went = went;
            CameBeforeTheLook::looks = 0;
            {
                static pf::FileSyscalls calls;
                WentBeforeItsOpen::Table = CameAsTheNameIsTaken::Table(unnamed);
                calls = WentBeforeItsOpen::Table;
                calls.open = &WentBeforeItsOpen::Open;
                if (atTheLook) calls.stat = &CameBeforeTheLook::Stat;
                const pf::ScopedProvider<pf::FileSyscalls> installed(pf::FileSyscallsProvider(), calls);
                EXPECT_EQ(Replace("C:\\t", "new"), pf::kErrorSuccess);
            }
            EXPECT_TRUE(CameAsTheNameIsTaken::came.empty());  // the second change ran
            EXPECT_TRUE(WentBeforeItsOpen::went.empty());     // the third change ran
            EXPECT_EQ(ovtest::ReadFile(target), "new");
            EXPECT_EQ(ovtest::ReadFile(went), "old");
            EXPECT_EQ(ovtest::ReadFile(other), "old");
            EXPECT_EQ(HostNames(), (std::set<std::string>{"other", "t", "went"}));
        }
    }
}

// Copies from two threads into one folder, each over its own file and its
// own new ones: every copy succeeds and nothing else is left in the folder.
TEST_F(FileReplace, CopiesFromTwoThreadsIntoOneFolderAllSucceed) {
    ovtest::WriteFile(dir + "/src", "source");
    std::atomic<int> failed{0};
    auto copier = [&](char id) {
        // Each step's failure is told with its step and code.
        auto step = [&](const char* what, int i, uint32_t code) {
            if (code == pf::kErrorSuccess) return true;
            ADD_FAILURE() << id << " step " << i << ": " << what << " answered " << code;
            ++failed;
            return false;
        };
        for (int i = 0; i < 150; ++i) {
            const std::string name = std::string("C:\\") + id + std::to_string(i % 3);
            step("copy", i, pf::CopyFile("C:\\src", name, false));
            // A delete and a rename of a file with a stream in the same folder meanwhile.
            const std::string side = std::string("C:\\side") + id;
            (void)(step("write", i, ovtest::WriteStored(side, "x") ? 0 : pf::GetLastError()) &&
                   step("write stream", i,
                        ovtest::WriteStored(side + ":meta", "y") ? 0 : pf::GetLastError()) &&
                   step("rename", i, pf::RenameFile(side, side + "r", true)) &&
                   step("delete", i, pf::DeleteFile(side + "r")));
        }
    };
    std::thread a(copier, 'a'), b(copier, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(HostNames(), (std::set<std::string>{"a0", "a1", "a2", "b0", "b1", "b2", "src"}));
    EXPECT_EQ(ovtest::ReadFile(dir + "/a1"), "source");
}

// A process killed in the middle of a copy leaves the old file, and nothing
// hidden: with unnamed files nothing at all; with named ones (a file system
// without unnamed files) a file the next such save in the folder, or the
// folder's removal, clears.
TEST_F(FileReplace, AProcessKilledMidCopyLeavesTheOldFileAndNothingForGood) {
    ovtest::WriteFile(dir + "/src", std::string(300000, 's'));
    ovtest::WriteFile(dir + "/dst", "old");
    static pf::FileSyscalls dying = pf::FileSyscallsProvider().Host();
    dying.write = [](int fd, const void* buffer, size_t size) -> long {
        static int writes = 0;
        if (++writes == 2) ::raise(SIGKILL);
        return pf::FileSyscallsProvider().Host().write(fd, buffer, size);
    };
    static pf::FileSyscalls dyingNamed = dying;
    dyingNamed.open = [](const char* path, int flags, uint32_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().open(path, flags, mode);
    };
    for (const pf::FileSyscalls* calls : {&dying, &dyingNamed}) {
        const bool named = calls == &dyingNamed;
        SCOPED_TRACE(named ? "named" : "unnamed");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pf::ScopedProvider<pf::FileSyscalls> installed(pf::FileSyscallsProvider(), *calls);
            (void)pf::CopyFile("C:\\src", "C:\\dst", false);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(ovtest::ReadFile(dir + "/dst"), "old");
        std::vector<pf::DirEntry> listed;
        ASSERT_EQ(pf::ListDirectory("C:\\", &listed), pf::kErrorSuccess);
        EXPECT_EQ(listed.size(), 2u);  // what it left is no file of the folder's
        if (!named) {
            EXPECT_EQ(HostNames(), (std::set<std::string>{"dst", "src"}));
            continue;
        }
        EXPECT_EQ(HostNames().size(), 3u);
        // The next save in the folder that names its file clears it.
        {
            static pf::FileSyscalls plain = dyingNamed;
            plain.write = pf::FileSyscallsProvider().Host().write;
            pf::ScopedProvider<pf::FileSyscalls> living(pf::FileSyscallsProvider(), plain);
            EXPECT_EQ(pf::CopyFile("C:\\src", "C:\\dst", false), pf::kErrorSuccess);
        }
        EXPECT_EQ(HostNames(), (std::set<std::string>{"dst", "src"}));
        // And the folder's removal clears what is left in it.
        fs::create_directories(dir + "/sub");
        ovtest::WriteFile(dir + "/sub/.ovcore-tmp-" + std::to_string(child) + "-0", "left");
        ASSERT_TRUE(ovtest::WriteStored("C:\\sub\\f", "f"));
        ASSERT_TRUE(ovtest::WriteStored("C:\\sub\\f:s", "s"));
        fs::rename(dir + "/sub/:streams/f", dir + "/sub/:streams/:aside-" + std::to_string(child) + "-0");
        ASSERT_TRUE(fs::remove(dir + "/sub/f"));
        // Streams of a file that is gone, as a killed delete leaves them.
        ASSERT_TRUE(ovtest::WriteStored("C:\\sub\\g", "g"));
        ASSERT_TRUE(ovtest::WriteStored("C:\\sub\\g:s", "s"));
        ASSERT_TRUE(fs::remove(dir + "/sub/g"));
        EXPECT_EQ(pf::RemoveDirectory("C:\\sub"), pf::kErrorSuccess);
        EXPECT_FALSE(fs::exists(dir + "/sub"));
    }
}

// A delete never needs room, and a replacing rename where a name has a
// stream needs no new inode: both work on a full disk. Files without
// streams change without a descriptor left.
TEST_F(FileReplace, DeletesAndRenamesWorkOnAFullDiskAndWithoutDescriptors) {
    for (const char* name : {"C:\\a", "C:\\a:s", "C:\\b", "C:\\b:s", "C:\\c", "C:\\c:s", "C:\\p", "C:\\q"})
        ASSERT_TRUE(ovtest::WriteStored(name, name));
    {
        ovtest::ScopedFileFault full(
            {.mask = ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate,
             .n = 1,
             .error = ENOSPC,
             .lasting = true});
        EXPECT_EQ(pf::DeleteFile("C:\\a"), pf::kErrorSuccess);
        EXPECT_EQ(pf::RenameFile("C:\\p", "C:\\b", true), pf::kErrorSuccess);  // only the target has a stream
        EXPECT_EQ(pf::RenameFile("C:\\c", "C:\\q", true), pf::kErrorSuccess);  // the source has one
    }
    const char* const files[] = {"C:\\a", "C:\\b", "C:\\c", "C:\\q"};
    const char* const folders[] = {"C:\\"};
    const char* const streams[] = {"s"};
    EXPECT_EQ(ovtest::StoredFiles(files, folders, streams),
              (std::map<std::string, std::string>{
                  {"C:\\ lists", "b;q;"}, {"C:\\b", "C:\\p"}, {"C:\\q", "C:\\c"}, {"C:\\q:s", "C:\\c:s"}}));
    ovtest::ScopedFileFault noDescriptor(
        {.mask = ovtest::kFileOpOpen | ovtest::kFileOpReadDir, .n = 1, .error = EMFILE, .lasting = true});
    ovtest::WriteFile(dir + "/p", "p");
    EXPECT_EQ(pf::RenameFile("C:\\p", "C:\\b", true), pf::kErrorSuccess);
    EXPECT_EQ(pf::MoveFileEx("C:\\b", "C:\\n", pf::kMoveCopyAllowed), pf::kErrorSuccess);
    EXPECT_EQ(pf::DeleteFile("C:\\n"), pf::kErrorSuccess);
    EXPECT_EQ(pf::DeleteFile("C:\\q"), pf::kErrorTooManyOpenFiles);  // its streams cannot be listed
    EXPECT_TRUE(fs::exists(dir + "/q"));
}

// Without a descriptor left, no streams lock can be had: a move of a file
// with streams is refused whole (within its folder, into another, over a
// streamed file), whatever ":streams" its target folder has, while a file
// without streams still moves; once descriptors are back the folder that
// was to take them goes as any empty folder and the same moves work.
TEST_F(FileReplace, AMoveOfStreamsWithoutDescriptorsIsRefusedWhole) {
    fs::create_directories(dir + "/sub");
    fs::create_directories(dir + "/kept");
    for (const char* name : {"C:\\a", "C:\\a:s", "C:\\kept\\t", "C:\\kept\\t:s", "C:\\p"})
        ASSERT_TRUE(ovtest::WriteStored(name, name));
    const char* const files[] = {"C:\\a", "C:\\b", "C:\\p", "C:\\sub\\a", "C:\\sub\\p", "C:\\kept\\t"};
    const char* const folders[] = {"C:\\", "C:\\sub", "C:\\kept"};
    const char* const streams[] = {"s"};
    const auto before = ovtest::StoredFiles(files, folders, streams);
    {
        ovtest::ScopedFileFault noDescriptor(
            {.mask = ovtest::kFileOpOpen, .n = 1, .error = EMFILE, .lasting = true});
        EXPECT_EQ(pf::RenameFile("C:\\a", "C:\\b", false), pf::kErrorTooManyOpenFiles);
        EXPECT_EQ(pf::MoveFileEx("C:\\a", "C:\\sub\\a", pf::kMoveCopyAllowed), pf::kErrorTooManyOpenFiles);
        EXPECT_EQ(pf::MoveFileEx("C:\\a", "C:\\kept\\t", pf::kMoveReplaceExisting),
                  pf::kErrorTooManyOpenFiles);
        EXPECT_EQ(pf::MoveFileEx("C:\\p", "C:\\sub\\p", 0), pf::kErrorSuccess);
        EXPECT_EQ(pf::MoveFileEx("C:\\sub\\p", "C:\\p", 0), pf::kErrorSuccess);
    }
    EXPECT_EQ(ovtest::StoredFiles(files, folders, streams), before);
    EXPECT_EQ(pf::RemoveDirectory("C:\\sub"), pf::kErrorSuccess);
    EXPECT_FALSE(fs::exists(dir + "/sub"));
    EXPECT_EQ(pf::MoveFileEx("C:\\a", "C:\\kept\\t", pf::kMoveReplaceExisting), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\kept\\t:s"), "C:\\a:s");
}

// A host whose file system has no locks (its lock calls answer ENOLCK,
// as a network disk without a lock service does) still renames, moves and
// deletes files with streams: the changes go on as they would alone.
TEST_F(FileReplace, FilesWithStreamsChangeOnAHostWithoutLocks) {
    fs::create_directories(dir + "/sub");
    for (const char* name : {"C:\\a", "C:\\a:s", "C:\\t", "C:\\t:s", "C:\\d", "C:\\d:s"})
        ASSERT_TRUE(ovtest::WriteStored(name, name));
    {
        pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
        calls.lockFile = [](int, int, int) {
            errno = ENOLCK;
            return -1;
        };
        const pf::ScopedProvider<pf::FileSyscalls> noLocks(pf::FileSyscallsProvider(), calls);
        EXPECT_EQ(pf::RenameFile("C:\\a", "C:\\b", false), pf::kErrorSuccess);
        EXPECT_EQ(pf::MoveFileEx("C:\\b", "C:\\t", pf::kMoveReplaceExisting), pf::kErrorSuccess);
        EXPECT_EQ(pf::MoveFileEx("C:\\t", "C:\\sub\\t", pf::kMoveCopyAllowed), pf::kErrorSuccess);
        EXPECT_EQ(pf::DeleteFile("C:\\d"), pf::kErrorSuccess);
    }
    const char* const files[] = {"C:\\a", "C:\\b", "C:\\t", "C:\\d", "C:\\sub\\t"};
    const char* const folders[] = {"C:\\", "C:\\sub"};
    const char* const streams[] = {"s"};
    EXPECT_EQ(ovtest::StoredFiles(files, folders, streams),
              (std::map<std::string, std::string>{{"C:\\ lists", "sub;"},
                                                  {"C:\\sub lists", "t;"},
                                                  {"C:\\sub\\t", "C:\\a"},
                                                  {"C:\\sub\\t:s", "C:\\a:s"}}));
}

namespace {
// How the lock file of a folder with streams is not had in
// FilesWithStreamsChangeWhereTheLockIsNotOneToHave: its open answers
// `openError` (or, with `making`, its making does), or each lock call
// first answers `lockError` once before it is retried.
struct LockNotHad {
    static inline int openError = 0, lockError = 0;
    static inline bool making = false, lockFailedOnce = false;
    static int Open(const char* path, int flags, uint32_t mode) {
        const std::string_view named(path);
        const bool lock = named.ends_with("/:streams/:lock"), temporary = (flags & O_TMPFILE) == O_TMPFILE;
        if (openError != 0 && ((lock && !making) || (temporary && making))) {
            errno = openError;
            return -1;
        }
        if (lock && making) {
            errno = ENOENT;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().open(path, flags, mode);
    }
    static int LockFile(int fd, int command, int type) {
        lockFailedOnce = !lockFailedOnce;
        if (lockError != 0 && lockFailedOnce) {
            errno = lockError;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().lockFile(fd, command, type);
    }
};
}  // namespace

// Where a folder's lock file is not one this change can have (another
// user's it may not write, a read-only disk, no room to make one, a host
// without locks) or a signal breaks the wait for its lock, a rename, a move
// and a delete of files with streams go on, and their streams with them.
TEST_F(FileReplace, FilesWithStreamsChangeWhereTheLockIsNotOneToHave) {
    const struct {
        const char* what;
        int openError, lockError;
        bool making;
    } rows[] = {{"EACCES", EACCES, 0, false}, {"EPERM", EPERM, 0, false},  {"EROFS", EROFS, 0, false},
                {"ENOSPC", ENOSPC, 0, true},  {"EDQUOT", EDQUOT, 0, true}, {"ENOLCK", 0, ENOLCK, false},
                {"EINTR", 0, EINTR, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir);
        fs::create_directories(dir + "/sub");
        for (const char* name :
             {"C:\\a", "C:\\a:s", "C:\\t", "C:\\t:s", "C:\\d", "C:\\d:s", "C:\\sub\\u", "C:\\sub\\u:s"})
            ASSERT_TRUE(ovtest::WriteStored(name, name));
        LockNotHad::openError = row.openError;
        LockNotHad::lockError = row.lockError;
        LockNotHad::making = row.making;
        LockNotHad::lockFailedOnce = false;
        {
            pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
            calls.open = &LockNotHad::Open;
            calls.lockFile = &LockNotHad::LockFile;
            const pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), calls);
            EXPECT_EQ(pf::RenameFile("C:\\a", "C:\\t", true), pf::kErrorSuccess);
            // Into another folder whose lock file cannot be opened or made,
            // streams are refused (a change holding its lock would take
            // those staged there for leftovers): only a lock call fails here.
            if (row.openError == 0) {
                EXPECT_EQ(pf::MoveFileEx("C:\\t", "C:\\sub\\u", pf::kMoveReplaceExisting), pf::kErrorSuccess);
            }
            EXPECT_EQ(pf::DeleteFile("C:\\d"), pf::kErrorSuccess);
        }
        const char* const files[] = {"C:\\a", "C:\\t", "C:\\d", "C:\\sub\\u"};
        const char* const folders[] = {"C:\\", "C:\\sub"};
        const char* const streams[] = {"s"};
        const bool moved = row.openError == 0;
        const std::string at = moved ? "C:\\sub\\u" : "C:\\t";
        std::map<std::string, std::string> expected = {{"C:\\ lists", moved ? "sub;" : "sub;t;"},
                                                       {"C:\\sub lists", "u;"},
                                                       {"C:\\sub\\u", "C:\\sub\\u"},
                                                       {"C:\\sub\\u:s", "C:\\sub\\u:s"}};
        expected[at] = "C:\\a";
        expected[at + ":s"] = "C:\\a:s";
        EXPECT_EQ(ovtest::StoredFiles(files, folders, streams), expected);
    }
    LockNotHad::openError = LockNotHad::lockError = 0;
}

// A replacing rename whose old target's streams can be neither removed nor
// set aside once the file has moved answers why: they stay on the new file.
TEST_F(FileReplace, ARenameWhoseOldStreamsCannotGoSaysSo) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\p", "p"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\b", "b"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\b:s", "old stream"));
    {
        // The file's rename is the first; every unlink and rename after it fails.
        ovtest::ScopedFileFault stuck(
            {.mask = ovtest::kFileOpRename | ovtest::kFileOpUnlink, .n = 2, .error = EIO, .lasting = true});
        EXPECT_NE(pf::RenameFile("C:\\p", "C:\\b", true), pf::kErrorSuccess);
    }
    EXPECT_EQ(ovtest::ReadFile(dir + "/b"), "p");
    // Once the host lets them go, the next change of the name does.
    EXPECT_EQ(pf::DeleteFile("C:\\b"), pf::kErrorSuccess);
    EXPECT_EQ(HostNames(), std::set<std::string>{});
}

// A move across disks replaces the target's name as a rename does: a second
// name of the old target keeps the old file, a link is replaced itself.
TEST_F(FileReplace, AMoveAcrossDisksReplacesTheTargetNameAlone) {
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    pf::ScopedProvider twoDisks(pf::FileSyscallsProvider(), ovtest::SeparateDisks(root));
    ovtest::WriteFile(dir + "/a", "new");
    ovtest::WriteFile(dir + "/b", "new b");
    ovtest::WriteFile(root + "/d/old", "old");
    fs::create_hard_link(root + "/d/old", root + "/d/a");
    fs::create_symlink("old", root + "/d/b");
    ASSERT_EQ(pf::MoveFileEx("C:\\a", "D:\\a", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    ASSERT_EQ(pf::MoveFileEx("C:\\b", "D:\\b", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/a"), "new");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b"), "new b");
    EXPECT_FALSE(fs::is_symlink(root + "/d/b"));
    EXPECT_EQ(ovtest::ReadFile(root + "/d/old"), "old");
    EXPECT_EQ(fs::hard_link_count(root + "/d/old"), 1u);
}

// A move across disks over a file in a folder that refuses new names writes
// that file in place, as a copy there does (and the host's own move across),
// and gives it the moved file's mode; a file of two names there has both
// take the moved bytes, as no name alone can be replaced.
TEST_F(FileReplace, AMoveAcrossIntoAFolderRefusingNewNamesWritesInPlaceWithTheMovedFilesMode) {
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    static pf::FileSyscalls refusing;
    refusing = ovtest::SeparateDisks(root);
    refusing.open = RefuseNewNames;
    pf::ScopedProvider twoDisks(pf::FileSyscallsProvider(), refusing);
    ovtest::WriteFile(dir + "/a", "new");
    fs::permissions(dir + "/a", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ovtest::WriteFile(root + "/d/a", "old");
    fs::permissions(root + "/d/a", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(pf::MoveFileEx("C:\\a", "D:\\a", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/a"), "new");
    EXPECT_EQ(PermsOf(root + "/d/a"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(dir + "/a"));
    ovtest::WriteFile(dir + "/b", "new b");
    ovtest::WriteFile(root + "/d/b", "old b");
    fs::create_hard_link(root + "/d/b", root + "/d/b2");
    EXPECT_EQ(pf::MoveFileEx("C:\\b", "D:\\b", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b2"), "new b");
    EXPECT_EQ(fs::hard_link_count(root + "/d/b"), 2u);
    EXPECT_FALSE(fs::exists(dir + "/b"));
}

// A move across disks onto a file of two names in a folder that took the
// new file, on a disk without unnamed files, where the look at the new file
// under its name is refused: no refusal of the folder, so the target is not
// written in place (its other name would take the moved bytes); the move
// fails with nothing changed, and without the refusal replaces the name
// alone.
TEST_F(FileReplace, AMoveAcrossWhoseNewFileCannotBeLookedAtLeavesATargetOfTwoNames) {
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    static pf::FileSyscalls unlooked;
    static bool refuseLook;
    unlooked = ovtest::SeparateDisks(root);
    unlooked.open = [](const char* path, int flags, uint32_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().open(path, flags, mode);
    };
    unlooked.stat = [](const char* path, pf::HostStat* out) {
        if (refuseLook && std::strstr(path, "/.ovcore-tmp-")) {
            errno = EACCES;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().stat(path, out);
    };
    pf::ScopedProvider twoDisks(pf::FileSyscallsProvider(), unlooked);
    ovtest::WriteFile(dir + "/a", "new");
    ovtest::WriteFile(root + "/d/old", "old");
    fs::create_hard_link(root + "/d/old", root + "/d/a");
    refuseLook = true;
    EXPECT_EQ(pf::MoveFileEx("C:\\a", "D:\\a", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorAccessDenied);
    EXPECT_EQ(ovtest::ReadFile(dir + "/a"), "new");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/a"), "old");
    EXPECT_EQ(fs::hard_link_count(root + "/d/old"), 2u);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root + "/d"))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"a", "old"}));
    refuseLook = false;
    EXPECT_EQ(pf::MoveFileEx("C:\\a", "D:\\a", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/a"), "new");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/old"), "old");
    EXPECT_EQ(fs::hard_link_count(root + "/d/old"), 1u);
}

// A new file of a name whose streams no file holds (a killed change's) is
// made only once they are set aside: where that fails it is refused, and
// never takes them.
TEST_F(FileReplace, ANewFileIsRefusedRatherThanTakeStreamsThatCannotBeSetAside) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\gone:s", "stale"));
    fs::remove(dir + "/gone");
    ASSERT_TRUE(ovtest::WriteStored("C:\\other:s", "stale"));
    fs::remove(dir + "/other");
    {
        ovtest::ScopedFileFault stuck({.mask = ovtest::kFileOpRename, .n = 1, .error = EIO, .lasting = true});
        EXPECT_FALSE(ovtest::WriteStored("C:\\gone", "new"));
        EXPECT_FALSE(ovtest::WriteStored("C:\\other:t", "new"));
        EXPECT_NE(Replace("C:\\gone", "new"), pf::kErrorSuccess);
    }
    EXPECT_FALSE(fs::exists(dir + "/gone"));
    EXPECT_FALSE(fs::exists(dir + "/other"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\gone", "new"));
    EXPECT_FALSE(fs::exists(dir + "/:streams/gone/s"));
}

// What a change of this process left when its clean-up failed goes with the
// next save over a file in that folder, once no change of the process may
// use it; a new file does not take streams that no file holds, which go.
TEST_F(FileReplace, LeftoversOfThisProcessGoWithTheNextSave) {
    ovtest::WriteFile(dir + "/dst", "old");
    ovtest::WriteFile(dir + "/src", "src");
    ASSERT_TRUE(ovtest::WriteStored("C:\\gone:s", "stale"));
    fs::remove(dir + "/gone");  // its stream stays behind
    {
        // Every unlink fails: the copy is made, its name on the way stays.
        ovtest::ScopedFileFault noUnlink({.mask = ovtest::kFileOpUnlink, .n = 1, .lasting = true});
        ASSERT_EQ(pf::CopyFile("C:\\src", "C:\\dst", false), pf::kErrorSuccess);
        ASSERT_EQ(pf::RenameFile("C:\\dst", "C:\\x", true), pf::kErrorSuccess);
        ASSERT_EQ(pf::CopyFile("C:\\src", "C:\\x", false), pf::kErrorSuccess);
    }
    ovtest::WriteFile(dir + "/left", "");
    fs::rename(dir + "/left", dir + "/.ovcore-tmp-" + std::to_string(::getpid()) + "-0");
    ASSERT_EQ(pf::CopyFile("C:\\src", "C:\\x", false), pf::kErrorSuccess);
    EXPECT_EQ(HostNames(), (std::set<std::string>{":streams", "src", "x"}));
    ASSERT_TRUE(ovtest::WriteStored("C:\\gone", "new"));
    EXPECT_TRUE(!fs::exists(dir + "/:streams") || fs::is_empty(dir + "/:streams"));  // nor hides them
    std::string bytes;
    pf::File stream;
    EXPECT_NE(pf::File::Open("C:\\gone:s", pf::kOpenRead, &stream), pf::kErrorSuccess);
}

}  // namespace OVTEST_FILE
}  // namespace
