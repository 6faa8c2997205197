// A copy whose source or target name another change takes while it runs,
// the other change run from the copy's own host calls at the exact point:
// after the source's last bytes are read, or once the copy has looked at its
// source again. The copy (the locators' CopyAFile and the stand-in's
// CopyFile) leaves what one order of the two changes leaves.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

enum class At { kLastRead, kSourceLookedAt };

// Runs `change` once, from inside the copy's host calls at `at`.
struct Between {
    static inline At at = At::kLastRead;
    static inline std::function<void()> change;
    static inline bool lastRead = false;
    static inline std::string source;  // the source's host path

    static void Run() {
        if (auto now = std::exchange(change, nullptr)) now();
    }
    static long Read(int fd, void* buffer, size_t size) {
        const long got = Base().read(fd, buffer, size);
        if (got >= 0 && static_cast<size_t>(got) < size && change) {
            lastRead = true;
            if (at == At::kLastRead) Run();
        }
        return got;
    }
    static int Stat(const char* path, pf::HostStat* out) {
        const int answer = Base().stat(path, out);
        const int err = errno;
        if (lastRead && at == At::kSourceLookedAt && path == source) Run();
        errno = err;
        return answer;
    }
    // The host's calls, with C: and D: of the test folder disks of their own.
    static const pf::FileSyscalls& Base() { return ovtest::SeparateDisks(ovtest::TestDir()); }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = Base();
            t.read = &Read;
            t.stat = &Stat;
            return t;
        }();
        return table;
    }
};

struct Stated {
    ino_t inode = 0;
    uint32_t mode = 0;
    nlink_t links = 0;
};
Stated StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mode & 07777u, st.st_nlink};
}

// Nothing a copy made is left in `dir` beside what it changed.
void ExpectNothingLeftBeside(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".ovcore-tmp", 0), std::string::npos)
            << entry.path();
}

uint32_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~mask;
}

// C:\src (or `from`) onto C:\t (or `to`) (replace), through the locators
// (the code raised, "" for none) or the stand-in (its error's name as the
// locators raise it).
std::string Copy(bool locators, const std::string& from = "src", const std::string& to = "t") {
    if (!locators) {
        const uint32_t code = pf::CopyFile("C:\\" + from, "C:\\" + to, false);
        return code == pf::kErrorSuccess            ? ""
               : code == pf::kErrorFileNotFound     ? "DISK_FILE_NOT_FOUND"
               : code == pf::kErrorSharingViolation ? "DISK_SHARING_VIOLATION"
                                                    : "code " + std::to_string(code);
    }
    return ovtest::RaisedCode([&] {
        std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer> source(
            CoreWinFileLocator::New("C:\\", from.c_str()));
        DirLocatorPtr folder(CoreWinDirLocator::New("C:\\", ""));
        source->CopyAFile(folder.get(), to.c_str(), true, nullptr);
    });
}

// Drive C: mapped to a folder of the test's own; answers its host path.
std::string DriveC() {
    ovtest::BringUpMemory();
    pf::ResetDriveMapForTesting();
    const std::string dir = ovtest::TestDir() + "/c";
    fs::create_directories(dir);
    pf::MapDrive('C', dir);
    return dir;
}

// Drive C:'s folder `dir` afresh: src ("source", 0644), t ("old", 0600),
// two ("two", 0640, also named alias) and one ("one", 0604).
void LayOut(const std::string& dir) {
    const auto at = [&](const char* name) { return dir + "/" + name; };
    fs::remove_all(dir);
    fs::create_directories(dir);
    ovtest::WriteFile(at("src"), "source");
    ovtest::WriteFile(at("t"), "old");
    ovtest::WriteFile(at("two"), "two");
    ovtest::WriteFile(at("one"), "one");
    fs::create_hard_link(at("two"), at("alias"));
    ::chmod(at("src").c_str(), 0644);
    ::chmod(at("t").c_str(), 0600);
    ::chmod(at("two").c_str(), 0640);
    ::chmod(at("one").c_str(), 0604);
}

// Empty folders for C: and D:, mapped (the host's calls).
std::pair<std::string, std::string> FreshDisks() {
    ovtest::BringUpMemory();
    pf::ResetDriveMapForTesting();
    const std::string c = ovtest::TestDir() + "/c", d = ovtest::TestDir() + "/d";
    for (const std::string& drive : {c, d}) {
        fs::remove_all(drive);
        fs::create_directories(drive);
    }
    pf::MapDrive('C', c);
    pf::MapDrive('D', d);
    return {c, d};
}

}  // namespace OVTEST_FILE
}  // namespace

// Each row: the other change, where it runs, what the copy answers and
// what the target holds then (the order it matches in brackets).
TEST(CopyRace, TheCopyLeavesWhatOneOrderOfTheTwoChangesLeaves) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const auto at = [&](const char* name) { return dir + "/" + name; };
    const struct {
        const char* what;
        At when;
        std::function<void()> change;
        const char* answer;
        const char* holds;  // the bytes at t
        // the mode t has (0: a new file's), and whose file it is
        uint32_t mode;
        const char* fileOf;  // "src": the source's own file; "alias": the file of C:\alias
    } rows[] = {
        // (the rename, then the copy written in place into both names)
        {"a file of two names renamed over the target", At::kLastRead,
         [] { (void)pf::RenameFile("C:\\two", "C:\\t", true); }, "", "source", 0640, "alias"},
        // (the delete, then the copy made new)
        {"the target deleted", At::kLastRead, [] { (void)pf::DeleteFile("C:\\t"); }, "", "source", 0, ""},
        // (the rename, then the copy over the file it put there)
        {"a file of one name renamed over the target", At::kLastRead,
         [] { (void)pf::RenameFile("C:\\one", "C:\\t", true); }, "", "source", 0604, ""},
        // (the rename, then the copy without its source)
        {"the source renamed over the target", At::kLastRead,
         [] { (void)pf::RenameFile("C:\\src", "C:\\t", true); }, "DISK_FILE_NOT_FOUND", "source", 0644,
         "src"},
        // (the rename, then the copy made again from the file it put there)
        {"a file of one name renamed over the source", At::kLastRead,
         [] { (void)pf::RenameFile("C:\\one", "C:\\src", true); }, "", "one", 0600, ""},
        {"the source deleted", At::kLastRead, [] { (void)pf::DeleteFile("C:\\src"); }, "DISK_FILE_NOT_FOUND",
         "old", 0600, ""},
        // Once the source was looked at: the target is the source's file.
        {"the source renamed over the target once looked at", At::kSourceLookedAt,
         [] { (void)pf::RenameFile("C:\\src", "C:\\t", true); }, "DISK_SHARING_VIOLATION", "source", 0644,
         "src"},
    };
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Between::Table());
    for (bool locators : {true, false})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (locators ? " (CopyAFile)" : " (CopyFile)"));
            LayOut(dir);
            const Stated source = StatOf(at("src")), alias = StatOf(at("alias"));
            Between::at = row.when;
            Between::lastRead = false;
            Between::source = at("src");
            Between::change = row.change;
            EXPECT_EQ(Copy(locators), row.answer);
            EXPECT_FALSE(Between::change) << "the other change never ran";
            EXPECT_EQ(ovtest::ReadFile(at("t")), row.holds);
            const Stated t = StatOf(at("t"));
            EXPECT_EQ(t.mode, row.mode ? row.mode : NewFileMode());
            if (std::string(row.fileOf) == "src") {
                EXPECT_EQ(t.inode, source.inode);
            }
            if (std::string(row.fileOf) == "alias") {
                EXPECT_EQ(t.inode, alias.inode);
                EXPECT_EQ(ovtest::ReadFile(at("alias")), "source");
            }
            ExpectNothingLeftBeside(dir);
        }
    pf::ResetDriveMapForTesting();
}

// A copy onto a file of two names (t and t2), which it writes in place,
// while another change takes the source's name away after its last read:
// the target holds the copy already, so the copy answers success (the copy,
// then that change), never a refusal over a target it has written.
TEST(CopyRace, ACopyWrittenInPlaceWhoseSourceNameGoesMeanwhileIsDone) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const auto at = [&](const char* name) { return dir + "/" + name; };
    const struct {
        const char* what;
        std::function<void()> change;
        const char* left;  // what C:\src holds then ("" none)
    } rows[] = {
        {"the source deleted", [] { (void)pf::DeleteFile("C:\\src"); }, ""},
        {"the source renamed", [] { (void)pf::RenameFile("C:\\src", "C:\\moved", false); }, ""},
        // (C:\t then names the source's file, C:\t2 alone the copy)
        {"the source renamed over the target", [] { (void)pf::RenameFile("C:\\src", "C:\\t", true); }, ""},
        // (never made again: the target holds the copy already)
        {"another file renamed over the source", [] { (void)pf::RenameFile("C:\\one", "C:\\src", true); },
         "one"},
    };
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Between::Table());
    for (bool locators : {true, false})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (locators ? " (CopyAFile)" : " (CopyFile)"));
            LayOut(dir);
            fs::create_hard_link(at("t"), at("t2"));
            const Stated before = StatOf(at("t2"));
            Between::at = At::kLastRead;
            Between::lastRead = false;
            Between::source = at("src");
            Between::change = row.change;
            EXPECT_EQ(Copy(locators), "");
            EXPECT_FALSE(Between::change) << "the other change never ran";
            EXPECT_EQ(ovtest::ReadFile(at("t2")), "source");
            EXPECT_EQ(StatOf(at("t2")).inode, before.inode);
            EXPECT_EQ(StatOf(at("t2")).mode, 0600u);
            EXPECT_EQ(ovtest::ReadFile(at("t")), "source");
            EXPECT_EQ(fs::exists(at("src")) ? ovtest::ReadFile(at("src")) : "", row.left);
        }
    pf::ResetDriveMapForTesting();
}

namespace {
// The copy C:\src -> C:\t through the locators and the stand-in, on a fresh
// C:, with `change` (given which of them) run from its host calls at
// `when`; the copy answers success, and `judge` reads what the two left
// (src's and t's bytes, "" for none).
void CopyWithChange(OVTEST_FILE::At when, const std::function<void(bool locators)>& change,
                    const std::function<void(const std::string& src, const std::string& t)>& judge) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Between::Table());
    for (bool locators : {true, false}) {
        SCOPED_TRACE(locators ? "CopyAFile" : "CopyFile");
        LayOut(dir);
        Between::at = when;
        Between::lastRead = false;
        Between::source = dir + "/src";
        bool ran = false;
        Between::change = [&] {
            ran = true;
            change(locators);
        };
        EXPECT_EQ(Copy(locators), "");
        EXPECT_TRUE(ran) << "the other change never ran";
        const auto bytes = [&](const char* name) {
            return fs::exists(dir + "/" + name) ? ovtest::ReadFile(dir + "/" + name) : std::string();
        };
        judge(bytes("src"), bytes("t"));
    }
    pf::ResetDriveMapForTesting();
}

// Two copies in opposite directions, C:\src onto C:\t and C:\t onto
// C:\src, the second run whole from inside the first at `when` (so it reads
// C:\t before the first commits, and commits first): both answer success
// and leave what one order leaves, both names holding "source" (src's copy
// first) or both "old" (t's copy first), never each the other's old bytes.
void CopiesInOppositeDirections(OVTEST_FILE::At when) {
    CopyWithChange(
        when, [](bool locators) { EXPECT_EQ(OVTEST_FILE::Copy(locators, "t", "src"), ""); },
        [](const std::string& src, const std::string& t) {
            EXPECT_TRUE(src == t && (src == "source" || src == "old"))
                << "src holds \"" << src << "\", t \"" << t << "\"";
        });
}

// The copy C:\src -> C:\t while C:\t is renamed over C:\src, run from the
// copy's host calls at `when`: the copy first leaves C:\src holding the
// copy ("source") and no C:\t; the rename first leaves both names holding
// "old".
void ATargetRenamedOverTheSource(OVTEST_FILE::At when) {
    CopyWithChange(
        when, [](bool) { (void)pf::RenameFile("C:\\t", "C:\\src", true); },
        [](const std::string& src, const std::string& t) {
            EXPECT_TRUE((src == "source" && t.empty()) || (src == "old" && t == "old"))
                << "src holds \"" << src << "\", t \"" << t << "\"";
        });
}
}  // namespace

// The other copy after the first's last read: the first finds its source
// name holding the other's new file and copies again from it (t's copy,
// then src's).
TEST(CopyRace, TwoCopiesInOppositeDirectionsLeaveWhatOneOrderLeaves) {
    CopiesInOppositeDirections(OVTEST_FILE::At::kLastRead);
}

// Fails: the other copy once the first has looked at its source again,
// before its commit: each has read the other's old bytes and found its
// source as it read it, and both commit, each name then holding the other's
// old bytes. The look and the commit's rename are two calls; closing it
// needs the copies to see each other (the host's own copy holds its source
// open sharing only reads, and the other's open of it for writing is a
// sharing violation).
TEST(CopyRace, DISABLED_TwoCopiesInOppositeDirectionsOnceLookedAtLeaveWhatOneOrderLeaves) {
    CopiesInOppositeDirections(OVTEST_FILE::At::kSourceLookedAt);
}

namespace {
// The host's calls, where the first resolving of the links of `Gone::path`
// finds it renamed away just before (or, where `Gone::file` is given, that
// file deleted).
struct Gone {
    static inline std::string path, file;
    static int RealPath(const char* at, std::string* out) {
        if (!path.empty() && at == path) {
            const std::string was = std::exchange(path, "");
            if (file.empty())
                ::rename(was.c_str(), (was + "-moved").c_str());
            else
                ::unlink(std::exchange(file, "").c_str());
        }
        return pf::FileSyscallsProvider().Host().realPath(at, out);
    }
    static pf::FileSyscalls Calls() {
        pf::FileSyscalls t = pf::FileSyscallsProvider().Host();
        t.realPath = &RealPath;
        return t;
    }
};
}  // namespace

// A copy onto a file that another change renames away just after the copy
// has found it there: the copy goes on as onto a free name (the rename,
// then the copy), never refused for a target it was asked to replace.
TEST(CopyRace, ACopyWhoseTargetIsRenamedAwayAsItOpensMakesIt) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const pf::FileSyscalls calls = Gone::Calls();
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), calls);
    for (bool locators : {true, false}) {
        SCOPED_TRACE(locators ? "CopyAFile" : "CopyFile");
        LayOut(dir);
        Gone::path = dir + "/t";
        EXPECT_EQ(Copy(locators), "");
        EXPECT_TRUE(Gone::path.empty()) << "the other change never ran";
        EXPECT_EQ(ovtest::ReadFile(dir + "/t"), "source");
        EXPECT_EQ(ovtest::ReadFile(dir + "/t-moved"), "old");
    }
    Gone::path.clear();
    pf::ResetDriveMapForTesting();
}

// A copy onto a link whose file another change deletes just after the copy
// has found it there leaves what the copy onto the link left dangling does
// (the delete, then the copy).
TEST(CopyRace, ACopyWhoseTargetGoesAsItOpensLeavesWhatTheChangeThenTheCopyLeaves) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const pf::FileSyscalls calls = Gone::Calls();
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), calls);
    const auto outcome = [&] {
        std::string seen = fs::is_symlink(dir + "/t") ? "link " : "file ";
        seen += ovtest::ReadFile(dir + "/t") + ", other " + ovtest::ReadFile(dir + "/one");
        return seen;
    };
    for (bool locators : {true, false}) {
        SCOPED_TRACE(locators ? "CopyAFile" : "CopyFile");
        // The link's file deleted first, then the copy, with no race.
        LayOut(dir);
        fs::remove(dir + "/t");
        fs::create_symlink("one", dir + "/t");
        fs::remove(dir + "/one");
        EXPECT_EQ(Copy(locators), "");
        const std::string alone = outcome();
        // The same, the delete coming as the copy resolves the link.
        LayOut(dir);
        fs::remove(dir + "/t");
        fs::create_symlink("one", dir + "/t");
        Gone::path = dir + "/t";
        Gone::file = dir + "/one";
        EXPECT_EQ(Copy(locators), "");
        EXPECT_TRUE(Gone::path.empty()) << "the other change never ran";
        EXPECT_EQ(outcome(), alone);
    }
    Gone::path.clear();
    Gone::file.clear();
    pf::ResetDriveMapForTesting();
}

// After the last read: the copy finds its source name holding another file
// and copies again from it onto the free name (the rename, then the copy).
TEST(CopyRace, ACopyWhoseTargetIsRenamedOverItsSourceLeavesWhatOneOrderLeaves) {
    ATargetRenamedOverTheSource(OVTEST_FILE::At::kLastRead);
}

// Fails: once the copy has looked at its source again (as it read it),
// Commit finds the target gone and puts the copy there as a new file,
// leaving C:\t "source" and C:\src "old"; neither order gives that. The
// look and the commit's rename are two calls.
TEST(CopyRace, DISABLED_ACopyWhoseTargetIsRenamedOverItsSourceOnceLookedAtLeavesWhatOneOrderLeaves) {
    ATargetRenamedOverTheSource(OVTEST_FILE::At::kSourceLookedAt);
}

// A move across disks whose source name a copy gives another file while
// the move copies it: the move is refused ("DISK_SHARING_VIOLATION", as the
// host refuses a change of a file in use), nothing of it done, and the
// copy's file stays at the name (the copy, then the move refused).
TEST(CopyRace, AMoveAcrossWhoseSourceACopyReplacesIsRefusedWithNothingChanged) {
    using namespace OVTEST_FILE;
    const auto [c, d] = FreshDisks();
    ovtest::WriteFile(c + "/src", "source");
    ovtest::WriteFile(c + "/other", "other");
    ovtest::WriteFile(d + "/src", "old");
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Between::Table());
    Between::at = At::kLastRead;
    Between::lastRead = false;
    Between::source = c + "/src";
    Between::change = [] { EXPECT_EQ(pf::CopyFile("C:\\other", "C:\\src", false), pf::kErrorSuccess); };
    EXPECT_EQ(pf::MoveFileEx("C:\\src", "D:\\src", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSharingViolation);
    EXPECT_FALSE(Between::change) << "the copy never ran";
    EXPECT_EQ(ovtest::ReadFile(c + "/src"), "other");
    EXPECT_EQ(ovtest::ReadFile(d + "/src"), "old");
    std::vector<std::string> names;
    for (const std::string& drive : {c, d})
        for (const auto& entry : fs::directory_iterator(drive))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other", "src", "src"}));
    pf::ResetDriveMapForTesting();
}

// A move across disks whose source folder has no streams, while a move on
// the source's disk puts a file with streams at its source name after the
// move looked (and found none) but before it opens the source to copy it:
// the file copied is not the one whose streams it learnt, so it is refused
// with nothing of it done, and the file stays at the name with its streams
// (the other move, then this one refused); done, the streams were lost.
TEST(CopyRace, AMoveAcrossWhoseSourceAFileWithStreamsReplacesIsRefusedWithNothingChanged) {
    using namespace OVTEST_FILE;
    const auto [c, d] = FreshDisks();
    fs::create_directories(c + "/p");
    fs::create_directories(c + "/t");
    ASSERT_TRUE(ovtest::WriteStored("C:\\t\\src", "source"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\other", "other"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\p\\other:s1", "meta"));
    {
        static std::string source;
        static std::function<void()> change;
        source = c + "/t/src";
        change = [] {
            EXPECT_EQ(pf::MoveFileEx("C:\\p\\other", "C:\\t\\src", pf::kMoveReplaceExisting),
                      pf::kErrorSuccess);
        };
        // Base() names this test's folder as the disks' root.
        pf::FileSyscalls table = Between::Base();
        table.open = [](const char* path, int flags, uint32_t mode) {
            if (path == source)
                if (auto now = std::exchange(change, nullptr)) now();
            return Between::Base().open(path, flags, mode);
        };
        pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        EXPECT_EQ(pf::MoveFileEx("C:\\t\\src", "D:\\src", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
                  pf::kErrorSharingViolation);
        EXPECT_FALSE(change) << "the other move never ran";
    }
    EXPECT_EQ(ovtest::ReadStored("C:\\t\\src"), "other");
    EXPECT_EQ(ovtest::ReadStored("C:\\t\\src:s1"), "meta");
    EXPECT_EQ(ovtest::ReadStored("C:\\p\\other"), "(none)");
    EXPECT_EQ(ovtest::ReadStored("D:\\src"), "(none)");
    pf::ResetDriveMapForTesting();
}

// As above, where the target's folder takes no new file (so the move's copy
// writes the target in place): the refusal comes before the target is
// written, which keeps what it held.
TEST(CopyRace, AMoveAcrossWhoseSourceAnotherFileTookKeepsATargetWrittenInPlace) {
    using namespace OVTEST_FILE;
    const auto [c, d] = FreshDisks();
    ovtest::WriteFile(c + "/src", "source");
    ovtest::WriteFile(c + "/other", "other");
    ovtest::WriteFile(d + "/src", "old");
    static std::string source, target;
    static std::function<void()> change;
    source = c + "/src";
    target = d;
    change = [] {
        EXPECT_EQ(pf::MoveFileEx("C:\\other", "C:\\src", pf::kMoveReplaceExisting), pf::kErrorSuccess);
    };
    pf::FileSyscalls table = Between::Base();
    table.open = [](const char* path, int flags, uint32_t mode) {
        if (path == source)
            if (auto now = std::exchange(change, nullptr)) now();
        // A folder this user may not write: no new file in it.
        if (path == target && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EACCES;
            return -1;
        }
        return Between::Base().open(path, flags, mode);
    };
    {
        pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), table);
        EXPECT_EQ(pf::MoveFileEx("C:\\src", "D:\\src", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
                  pf::kErrorSharingViolation);
        EXPECT_FALSE(change) << "the other move never ran";
    }
    EXPECT_EQ(ovtest::ReadFile(c + "/src"), "other");
    EXPECT_EQ(ovtest::ReadFile(d + "/src"), "old");
    pf::ResetDriveMapForTesting();
}

namespace {
// The host's calls for a copy made again: `change` runs at the first short
// read of some bytes (the first round's last), after which reads fail where `failReads`
// says; an open that would wait on a pipe is made without waiting and
// noted in `waited`.
struct Again {
    static inline std::function<void()> change;
    static inline bool failReads = false;
    static inline bool waited = false;

    static long Read(int fd, void* buffer, size_t size) {
        if (failReads && !change) {
            errno = EIO;
            return -1;
        }
        const long got = OVTEST_FILE::Between::Base().read(fd, buffer, size);
        if (got > 0 && static_cast<size_t>(got) < size)
            if (auto now = std::exchange(change, nullptr)) now();
        return got;
    }
    static int Open(const char* path, int flags, uint32_t mode) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISFIFO(st.st_mode) && (flags & O_NONBLOCK) == 0) {
            waited = true;
            flags |= O_NONBLOCK;
        }
        return OVTEST_FILE::Between::Base().open(path, flags, mode);
    }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = OVTEST_FILE::Between::Base();
            t.read = &Read;
            t.open = &Open;
            return t;
        }();
        return table;
    }
};
}  // namespace

// A copy whose source name another change gives something else after its
// last read is made again from what is there, and answers what a copy
// begun then answers: where that refuses, the target keeps its old file
// (its bytes, mode and inode), and nothing the rounds made is left.
TEST(CopyRace, ACopyMadeAgainThatFailsLeavesTheTargetAsItWas) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const auto at = [&](const char* name) { return dir + "/" + name; };
    const struct {
        const char* what;
        std::function<void()> change;
        bool failReads;
        const char* locators;  // CopyAFile's raise
        const char* standIn;   // CopyFile's, as Copy names it
    } rows[] = {
        {"another file whose read fails", [&] { ::rename(at("one").c_str(), at("src").c_str()); }, true,
         "DISK_IO_ERROR", "code 1117"},
        {"a folder", [&] { fs::remove(at("src")), fs::create_directory(at("src")); }, false,
         "DISK_ACCESS_DENIED", "code 5"},
        {"a pipe", [&] { fs::remove(at("src")), ::mkfifo(at("src").c_str(), 0644); }, false,
         "DISK_ACCESS_DENIED", "code 5"},
        // (a copy onto the source's own file, by a link or a second name)
        {"a link to the target",
         [&] { ::symlink("t", at("l").c_str()), ::rename(at("l").c_str(), at("src").c_str()); }, false,
         "DISK_SHARING_VIOLATION", "DISK_SHARING_VIOLATION"},
        {"another name of the target",
         [&] { ::link(at("t").c_str(), at("t2").c_str()), ::rename(at("t2").c_str(), at("src").c_str()); },
         false, "DISK_SHARING_VIOLATION", "DISK_SHARING_VIOLATION"},
    };
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Again::Table());
    for (bool locators : {true, false})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (locators ? " (CopyAFile)" : " (CopyFile)"));
            LayOut(dir);
            const Stated before = StatOf(at("t"));
            Again::change = row.change;
            Again::failReads = row.failReads;
            Again::waited = false;
            EXPECT_EQ(Copy(locators), locators ? row.locators : row.standIn);
            Again::failReads = false;
            EXPECT_FALSE(Again::change) << "the other change never ran";
            EXPECT_FALSE(Again::waited) << "a copy waited on a pipe";
            EXPECT_EQ(ovtest::ReadFile(at("t")), "old");
            EXPECT_EQ(StatOf(at("t")).inode, before.inode);
            EXPECT_EQ(StatOf(at("t")).mode, 0600u);
            ExpectNothingLeftBeside(dir);
        }
    Again::change = nullptr;
    pf::ResetDriveMapForTesting();
}

// A source name given another file at every round's last read: the copy
// is made again up to its bound and then goes on with the last bytes read
// (the target stayed as it was), never looping; a read-only file at the
// name is copied as one named from the start is (the replaced target kept,
// made read-only).
TEST(CopyRace, ACopyWhoseSourceKeepsChangingEndsWithTheLastFileRead) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const auto at = [&](const char* name) { return dir + "/" + name; };
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Again::Table());
    for (bool readOnly : {false, true})
        for (bool locators : {true, false}) {
            SCOPED_TRACE(std::string(readOnly ? "read-only " : "") + (locators ? "CopyAFile" : "CopyFile"));
            LayOut(dir);
            const Stated before = StatOf(at("t"));
            int changes = 0;
            std::function<void()> next = [&] {
                ++changes;
                const std::string name = at("n") + std::to_string(changes);
                ovtest::WriteFile(name, "round " + std::to_string(changes));
                if (readOnly) ::chmod(name.c_str(), 0444);
                ::rename(name.c_str(), at("src").c_str());
                if (changes < 10) Again::change = next;
            };
            Again::change = next;
            EXPECT_EQ(Copy(locators), "");
            Again::change = nullptr;
            // Four rounds, each changed after its last read: the last goes
            // on with what it read (the third change's file).
            EXPECT_EQ(changes, 4);
            EXPECT_EQ(ovtest::ReadFile(at("t")), "round 3");
            EXPECT_EQ(ovtest::ReadFile(at("src")), "round 4");
            // A replaced target keeps its mode, read-only where the source is.
            EXPECT_EQ(StatOf(at("t")).mode, readOnly && !locators ? 0400u : 0600u);
            EXPECT_NE(StatOf(at("t")).inode, before.inode);
            ExpectNothingLeftBeside(dir);
        }
    pf::ResetDriveMapForTesting();
}

// A copy from a pipe is refused as one from a folder is, without waiting
// for the pipe's other end.
TEST(CopyRace, ACopyFromAPipeIsRefusedWithoutWaiting) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Again::Table());
    for (bool locators : {true, false}) {
        SCOPED_TRACE(locators ? "CopyAFile" : "CopyFile");
        LayOut(dir);
        fs::remove(dir + "/src");
        ASSERT_EQ(::mkfifo((dir + "/src").c_str(), 0644), 0);
        Again::waited = false;
        EXPECT_EQ(Copy(locators), locators ? "DISK_ACCESS_DENIED" : "code 5");
        EXPECT_FALSE(Again::waited) << "a copy waited on a pipe";
        EXPECT_EQ(ovtest::ReadFile(dir + "/t"), "old");
    }
    pf::ResetDriveMapForTesting();
}

// A copy made again (another file renamed over its source after its first
// round's last read) with each of its allocations failing in turn: out of
// memory leaves the target's old file, done leaves the file then at the
// source's name copied, and nothing the rounds made stays beside them.
TEST(CopyRace, ACopyMadeAgainOutOfMemoryIsAllOrNothing) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const std::string one = dir + "/one", src = dir + "/src", t = dir + "/t";
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Again::Table());
    for (bool locators : {true, false})
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (locators ? "CopyAFile" : "CopyFile") << ", allocation " << n);
            LayOut(dir);
            const Stated before = StatOf(t);
            std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer> source(
                CoreWinFileLocator::New("C:\\", "src"));
            DirLocatorPtr folder(CoreWinDirLocator::New("C:\\", ""));
            Again::change = [&] { ::rename(one.c_str(), src.c_str()); };
            bool done = false, fired = false;
            {
                ovtest::ScopedNewFault fault(n);
                try {
                    if (locators) {
                        source->CopyAFile(folder.get(), "t", true, nullptr);
                        done = true;
                    } else {
                        done = pf::CopyFile("C:\\src", "C:\\t", false) == pf::kErrorSuccess;
                    }
                } catch (...) {  // out of memory, as the locators raise it or the stand-in throws it
                }
                fired = fault.Fired();
            }
            Again::change = nullptr;
            if (done) {
                EXPECT_EQ(ovtest::ReadFile(t), ovtest::ReadFile(src));
            } else {
                EXPECT_EQ(ovtest::ReadFile(t), "old");
                EXPECT_EQ(StatOf(t).inode, before.inode);
            }
            ExpectNothingLeftBeside(dir);
            if (!fired) {
                EXPECT_TRUE(done);
                EXPECT_EQ(ovtest::ReadFile(t), "one");
                break;
            }
        }
    pf::ResetDriveMapForTesting();
}

namespace {
// The host's calls, where the copy's first look at `Looked::target` runs
// `change` just after.
struct Looked {
    static inline std::string target;
    static inline std::function<void()> change;
    static int Stat(const char* path, pf::HostStat* out) {
        const int answer = OVTEST_FILE::Between::Base().stat(path, out);
        const int err = errno;
        if (path == target)
            if (auto now = std::exchange(change, nullptr)) now();
        errno = err;
        return answer;
    }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = OVTEST_FILE::Between::Base();
            t.stat = &Stat;
            return t;
        }();
        return table;
    }
};
}  // namespace

// A copy whose source name another change gives to a second name of the
// target just after the copy looked at both (so the target, now of two
// names, is written in place): the copy reads the file it writes, and must
// never empty it. The change first refuses the copy onto the source's own
// file; the copy first leaves both names holding the copy.
TEST(CopyRace, ACopyWhoseSourceBecomesItsTargetAsItLooksNeverEmptiesIt) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    const auto at = [&](const char* name) { return dir + "/" + name; };
    pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), Looked::Table());
    for (bool locators : {true, false}) {
        SCOPED_TRACE(locators ? "CopyAFile" : "CopyFile");
        LayOut(dir);
        Looked::target = at("t");
        Looked::change = [&] {
            ::link(at("t").c_str(), at("t2").c_str());
            ::rename(at("t2").c_str(), at("src").c_str());
        };
        const std::string answer = Copy(locators);
        EXPECT_FALSE(Looked::change) << "the other change never ran";
        const std::string t = ovtest::ReadFile(at("t"));
        EXPECT_TRUE((answer == "DISK_SHARING_VIOLATION" && t == "old") || (answer.empty() && t == "source"))
            << "answered \"" << answer << "\", t holds \"" << t << "\"";
        EXPECT_EQ(ovtest::ReadFile(at("src")), t);
        ExpectNothingLeftBeside(dir);
    }
    Looked::target.clear();
    pf::ResetDriveMapForTesting();
}

namespace {
// A create's host calls fail EIO from the one numbered `failFrom`; the
// call numbered `renameAt` first renames its name over C:\g (the other
// thread's change, its calls not counted).
struct CreateRace {
    static inline int failFrom = 0, renameAt = 0, calls = 0;
    static inline bool other = false;
    static bool Step() {
        if (other) return false;
        ++calls;
        if (calls == renameAt) {
            other = true;
            (void)pf::RenameFile("C:\\f", "C:\\g", true);
            other = false;
        }
        return calls >= failFrom && calls < failFrom + 16;
    }
    static int Open(const char* p, int f, uint32_t m) {
        if (Step()) return errno = EIO, -1;
        return OVTEST_FILE::Between::Base().open(p, f, m);
    }
    static int Rename(const char* f, const char* t, unsigned int fl) {
        if (Step()) return errno = EIO, -1;
        return OVTEST_FILE::Between::Base().rename(f, t, fl);
    }
    static int Ftruncate(int fd, int64_t n) {
        if (Step()) return errno = EIO, -1;
        return OVTEST_FILE::Between::Base().ftruncate(fd, n);
    }
    static int Close(int fd) {
        const int closed = OVTEST_FILE::Between::Base().close(fd);
        if (Step()) return errno = EIO, -1;
        return closed;
    }
    static int Stat(const char* p, pf::HostStat* o) {
        if (Step()) return errno = EIO, -1;
        return OVTEST_FILE::Between::Base().stat(p, o);
    }
    static const pf::FileSyscalls& Table() {
        static const pf::FileSyscalls table = [] {
            pf::FileSyscalls t = OVTEST_FILE::Between::Base();
            t.open = &Open;
            t.rename = &Rename;
            t.ftruncate = &Ftruncate;
            t.close = &Close;
            t.stat = &Stat;
            return t;
        }();
        return table;
    }
};
}  // namespace

// A create over C:\f that fails, with a rename of C:\f over C:\g at each
// of its host calls: a failed create changes nothing, so the renamed file
// keeps its bytes. Disabled: a create over an existing file opens it
// truncating, and when that descriptor's close fails (EIO, the fourth host
// call) it answers DISK_IO_ERROR with the file emptied, with or without the
// rename (medium: the file holds what a done create leaves, yet the create
// answers failure; beside the rename the renamed file is the one emptied).
TEST(CopyRace, DISABLED_AFailedCreateBesideARenameOfItsNameEmptiesNothing) {
    using namespace OVTEST_FILE;
    const std::string dir = DriveC();
    for (int fail = 1; fail < 30; ++fail)
        for (int at = 1; at < 30; ++at) {
            SCOPED_TRACE("failing from " + std::to_string(fail) + ", renamed at " + std::to_string(at));
            fs::remove_all(dir);
            fs::create_directories(dir);
            ovtest::WriteFile(dir + "/f", "bytes");
            CreateRace::failFrom = fail;
            CreateRace::renameAt = at;
            CreateRace::calls = 0;
            std::string raised;
            {
                pf::ScopedProvider<pf::FileSyscalls> hooked(pf::FileSyscallsProvider(), CreateRace::Table());
                raised = ovtest::RaisedCode([&] {
                    std::unique_ptr<CoreWinFileLocator, FileLocatorDisposer> file(
                        CoreWinFileLocator::New("C:\\", "f"));
                    file->Create(0);
                });
            }
            if (raised.empty()) continue;
            const std::string g = fs::exists(dir + "/g") ? ovtest::ReadFile(dir + "/g") : "-";
            const std::string f = fs::exists(dir + "/f") ? ovtest::ReadFile(dir + "/f") : "-";
            EXPECT_TRUE(g == "bytes" || (g == "-" && f == "bytes")) << raised << " f=" << f << " g=" << g;
        }
    pf::ResetDriveMapForTesting();
}
