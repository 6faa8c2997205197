// Changes of names that are host links: two names of one file moved onto
// each other or copied, and symbolic links judged by themselves.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

#include "FileFaults.h"
#include "TestSupport.h"

namespace pf = ovcore::platform;
namespace fs = std::filesystem;

class FileLinks : public ::testing::Test {
protected:
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        dir = ovtest::TestDir() + "/c";
        fs::remove_all(dir);
        fs::create_directories(dir + "/s");
        fs::create_directories(dir + "/d");
        pf::MapDrive('C', dir);
    }
    void TearDown() override { pf::ResetDriveMapForTesting(); }

    std::string dir;
};

namespace {

// The host's calls, but the name ending "/c/s/a" cannot be removed.
int RefuseUnlinkOfA(const char* path) {
    if (std::string_view(path).ends_with("/c/s/a")) {
        errno = EACCES;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().unlink(path);
}
// Nor be renamed away, as a host that refuses its removal refuses that too
// (a rename between two names of one file changes nothing, and passes).
int RefuseRenameOfA(const char* from, const char* to, unsigned int flags) {
    if (std::string_view(from).ends_with("/c/s/a") &&
        std::string_view(to).find(".ovcore-tmp-") != std::string_view::npos) {
        errno = EACCES;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().rename(from, to, flags);
}

}  // namespace

// A move between two names of one file leaves the target name alone, with
// the source's streams (the target's old ones go); a move that cannot take
// the source name away changes nothing; one that may not replace is refused.
TEST_F(FileLinks, AMoveBetweenTwoNamesOfOneFileLeavesTheTargetAlone) {
    struct Case {
        bool replace, sameFolder, sourceStream, targetStream, unlinkRefused;
    };
    std::vector<Case> cases;
    for (int bits = 0; bits < 32; ++bits)
        cases.push_back(
            Case{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0});
    pf::FileSyscalls refusing = pf::FileSyscallsProvider().Host();
    refusing.unlink = RefuseUnlinkOfA;
    refusing.rename = RefuseRenameOfA;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "replace " << c.replace << " same folder " << c.sameFolder << " streams "
                     << c.sourceStream << c.targetStream << " refused " << c.unlinkRefused);
        fs::remove_all(dir);
        fs::create_directories(dir + "/s");
        fs::create_directories(dir + "/d");
        const std::string to = c.sameFolder ? "C:\\s\\b" : "C:\\d\\b";
        const std::string toHost = dir + (c.sameFolder ? "/s/b" : "/d/b");
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "bytes"));
        fs::create_hard_link(dir + "/s/a", toHost);
        if (c.sourceStream) {
            ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a:meta", "from a"));
        }
        if (c.targetStream) {
            ASSERT_TRUE(ovtest::WriteStored(to + ":meta", "from b"));
        }
        uint32_t code = 0;
        {
            pf::ScopedProvider<pf::FileSyscalls> installed(
                pf::FileSyscallsProvider(), c.unlinkRefused ? refusing : pf::FileSyscallsProvider().Host());
            code = pf::MoveFileEx("C:\\s\\a", to, c.replace ? uint32_t{pf::kMoveReplaceExisting} : 0u);
        }
        const std::string noStream = "(none)";
        if (c.replace && !c.unlinkRefused) {
            EXPECT_EQ(code, pf::kErrorSuccess);
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/s/a")));
            EXPECT_EQ(fs::hard_link_count(toHost), 1u);
            EXPECT_EQ(ovtest::ReadStored("C:\\s\\a:meta"), noStream);
            EXPECT_EQ(ovtest::ReadStored(to + ":meta"), c.sourceStream ? "from a" : noStream);
        } else {
            EXPECT_EQ(code, c.replace ? pf::kErrorAccessDenied : pf::kErrorAlreadyExists);
            EXPECT_EQ(fs::hard_link_count(toHost), 2u);
            EXPECT_EQ(ovtest::ReadStored("C:\\s\\a:meta"), c.sourceStream ? "from a" : noStream);
            EXPECT_EQ(ovtest::ReadStored(to + ":meta"), c.targetStream ? "from b" : noStream);
        }
        EXPECT_EQ(ovtest::ReadStored(to), "bytes");
    }
}

// A copy between two names of one file, or onto itself, would write over
// what it reads: it is refused and the bytes stay.
TEST_F(FileLinks, ACopyBetweenTwoNamesOfOneFileIsRefused) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "bytes"));
    fs::create_hard_link(dir + "/s/a", dir + "/d/b");
    fs::create_symlink("a", dir + "/s/l");
    for (const std::string to : {"C:\\d\\b", "C:\\s\\a", "C:\\s\\l"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(pf::CopyFile("C:\\s\\a", to, false), pf::kErrorSharingViolation);
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\a"), "bytes");
    }
    EXPECT_EQ(fs::hard_link_count(dir + "/s/a"), 2u);
}

// A copy onto a symbolic link whose file is gone takes the link's name
// with a new file: the file the link names, in this folder or another, is
// not made. Without replace the name is taken, and the link stays.
TEST_F(FileLinks, ACopyOntoALinkWhoseFileIsGoneReplacesTheLink) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "bytes"));
    for (const char* leadsTo : {"gone", "../d/gone"}) {
        SCOPED_TRACE(leadsTo);
        fs::remove(dir + "/s/l");
        fs::create_symlink(leadsTo, dir + "/s/l");
        EXPECT_EQ(pf::CopyFile("C:\\s\\a", "C:\\s\\l", true), pf::kErrorFileExists);
        EXPECT_TRUE(fs::is_symlink(dir + "/s/l"));
        EXPECT_EQ(pf::CopyFile("C:\\s\\a", "C:\\s\\l", false), pf::kErrorSuccess);
        EXPECT_FALSE(fs::is_symlink(dir + "/s/l"));
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\l"), "bytes");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/s/gone")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/d/gone")));
    }
}

// Names a link leads nowhere from: a copy onto a chain of links to a gone
// file replaces it as one onto a link; one onto a link that leads to
// itself is refused, the link staying; a stream of a link whose file is
// gone, copied onto or opened to write, is not found, as making it would
// make the file where the link leads (here in another folder), and the
// link's own streams stay.
TEST_F(FileLinks, ACopyOntoALinkLeadingNowhereNeverMakesWhereItLeads) {
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "bytes"));
    fs::create_symlink("m", dir + "/s/chain");
    fs::create_symlink("../d/gone", dir + "/s/m");
    EXPECT_EQ(pf::CopyFile("C:\\s\\a", "C:\\s\\chain", false), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadStored("C:\\s\\chain"), "bytes");
    EXPECT_TRUE(fs::is_symlink(dir + "/s/m"));

    fs::create_symlink("loop", dir + "/s/loop");
    for (const bool failIfExists : {true, false}) {
        EXPECT_NE(pf::CopyFile("C:\\s\\a", "C:\\s\\loop", failIfExists), pf::kErrorSuccess);
        EXPECT_TRUE(fs::is_symlink(dir + "/s/loop"));
    }

    // The link's own stream, given while its file was there, stays.
    ASSERT_TRUE(ovtest::WriteStored("C:\\d\\gone", "was"));
    fs::create_symlink("../d/gone", dir + "/s/l");
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\l:own", "link's"));
    fs::remove(dir + "/d/gone");
    EXPECT_EQ(pf::CopyFile("C:\\s\\a", "C:\\s\\l:s", false), pf::kErrorFileNotFound);
    EXPECT_EQ(pf::OpenFile("C:\\s\\l:t", "w"), nullptr);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorFileNotFound);
    EXPECT_TRUE(fs::is_symlink(dir + "/s/l"));
    EXPECT_EQ(ovtest::ReadStored("C:\\s\\l:own"), "link's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/d/gone")));
}

// A symbolic link is deleted or moved by its own name, whether or not what
// it leads to is there; one that leads to a folder stands for the folder.
TEST_F(FileLinks, ASymbolicLinkIsChangedByItsOwnName) {
    struct Case {
        const char* what;
        const char* leadsTo;  // in C:\s
        bool streams;         // the folder has streams (another file's)
    };
    for (const Case& c : {Case{"to nothing", "gone", false}, Case{"to nothing, streams", "gone", true},
                          Case{"to a file", "f", false}, Case{"to a file, streams", "f", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir + "/s");
        fs::create_directories(dir + "/s");
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f", "file"));
        if (c.streams) {
            ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f:meta", "m"));
        }
        fs::create_symlink(c.leadsTo, dir + "/s/l");
        fs::create_symlink(c.leadsTo, dir + "/s/m");
        EXPECT_EQ(pf::DeleteFile("C:\\s\\l"), pf::kErrorSuccess);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/s/l")));
        EXPECT_EQ(pf::MoveFileEx("C:\\s\\m", "C:\\s\\n", 0), pf::kErrorSuccess);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/s/m")));
        EXPECT_TRUE(fs::is_symlink(dir + "/s/n"));
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\f"), "file");
        if (c.streams) {
            EXPECT_EQ(ovtest::ReadStored("C:\\s\\f:meta"), "m");
        }
    }
    fs::create_symlink("../d", dir + "/s/folder");
    EXPECT_EQ(pf::DeleteFile("C:\\s\\folder"), pf::kErrorAccessDenied);
    EXPECT_TRUE(fs::is_symlink(dir + "/s/folder"));
}

namespace {
// Host calls of two disks, C: and D:, whose first read gives the name
// `swapAt` the file `swapFrom` (another change replacing the file read).
std::string gSwapFrom, gSwapAt;
long ReadAfterSwap(int fd, void* buffer, size_t size) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    if (!gSwapFrom.empty()) {
        (void)host.rename(gSwapFrom.c_str(), gSwapAt.c_str(), 0);
        gSwapFrom.clear();
    }
    return host.read(fd, buffer, size);
}
}  // namespace

// A move across disks whose source name is given another file while it is
// copied leaves that file and the target as they were.
TEST_F(FileLinks, AMoveAcrossDisksWhoseSourceIsReplacedMeanwhileIsRefused) {
    const std::string root = ovtest::TestDir();
    fs::remove_all(root + "/d");
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    static pf::FileSyscalls calls;
    calls = ovtest::SeparateDisks(root);
    calls.read = ReadAfterSwap;
    for (const bool targetThere : {false, true}) {
        SCOPED_TRACE(targetThere ? "over a target" : "to a new name");
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "moved"));
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\newer", "newer"));
        if (targetThere) {
            ASSERT_TRUE(ovtest::WriteStored("D:\\a", "old"));
        }
        gSwapFrom = dir + "/s/newer";
        gSwapAt = dir + "/s/a";
        {
            pf::ScopedProvider installed(pf::FileSyscallsProvider(), calls);
            EXPECT_EQ(pf::MoveFileEx("C:\\s\\a", "D:\\a", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
                      pf::kErrorSharingViolation);
        }
        gSwapFrom.clear();
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\a"), "newer");
        EXPECT_EQ(ovtest::ReadStored("D:\\a"), targetThere ? "old" : "(none)");
        fs::remove(root + "/d/a");
    }
}

// A symbolic link moved across disks, copied onto, or moved onto by
// another disk's file: each change is done as answered, or refused with
// both names as they were.
TEST_F(FileLinks, ASymbolicLinkAcrossDisksIsWholeOrRefused) {
    const std::string root = ovtest::TestDir();
    fs::remove_all(root + "/d");
    fs::create_directories(root + "/d");
    pf::MapDrive('D', root + "/d");
    const pf::FileSyscalls& calls = ovtest::SeparateDisks(root);
    pf::ScopedProvider installed(pf::FileSyscallsProvider(), calls);
    for (const char* leadsTo : {"gone", "f"}) {
        SCOPED_TRACE(leadsTo);
        fs::remove_all(dir + "/s");
        fs::create_directories(dir + "/s");
        fs::remove(root + "/d/l");
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f", "file"));
        fs::create_symlink(leadsTo, dir + "/s/l");
        const uint32_t moved = pf::MoveFileEx("C:\\s\\l", "D:\\l", pf::kMoveCopyAllowed);
        if (moved == pf::kErrorSuccess) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/s/l")));
            EXPECT_TRUE(fs::exists(fs::symlink_status(root + "/d/l")));
        } else {
            EXPECT_TRUE(fs::is_symlink(dir + "/s/l")) << moved;
            EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/d/l"))) << moved;
        }
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\f"), "file");
        // Onto a link: the copy and the move across leave the link or its file
        // with the new bytes, never answering success with neither.
        fs::remove(fs::path(root + "/d/l"));
        fs::remove(fs::path(dir + "/s/l"));
        fs::create_symlink(leadsTo, dir + "/s/l");
        ASSERT_TRUE(ovtest::WriteStored("D:\\x", "copied"));
        const uint32_t copied = pf::CopyFile("D:\\x", "C:\\s\\l", false);
        EXPECT_EQ(copied, pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\l"), "copied");
        const uint32_t across =
            pf::MoveFileEx("D:\\x", "C:\\s\\l", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting);
        EXPECT_EQ(across, pf::kErrorSuccess);
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\l"), "copied");
        EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/d/x")));
    }
    // A link to a folder stands for the folder: refused, both names kept.
    fs::create_directories(dir + "/s/folder");
    fs::create_symlink("folder", dir + "/s/lf");
    ASSERT_TRUE(ovtest::WriteStored("D:\\x", "kept"));
    EXPECT_EQ(pf::CopyFile("D:\\x", "C:\\s\\lf", false), pf::kErrorAccessDenied);
    EXPECT_NE(pf::MoveFileEx("D:\\x", "C:\\s\\lf", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_TRUE(fs::is_symlink(dir + "/s/lf"));
    EXPECT_TRUE(fs::is_empty(dir + "/s/folder"));
    EXPECT_EQ(ovtest::ReadStored("D:\\x"), "kept");
}

namespace {
// Host calls whose first look at `gLinkAt` (the copy's check of its target)
// is followed by that name becoming a second name of `gLinkFrom`, as a move
// of another name of the source onto it would make it.
std::string gLinkFrom, gLinkAt;
int StatThenLink(const char* path, pf::HostStat* out) {
    const pf::FileSyscalls& host = pf::FileSyscallsProvider().Host();
    const int result = host.stat(path, out);
    if (!gLinkAt.empty() && gLinkAt == path) {
        (void)host.unlink(gLinkAt.c_str());
        (void)host.link(gLinkFrom.c_str(), gLinkAt.c_str());
        gLinkAt.clear();
    }
    return result;
}
}  // namespace

// A copy whose target name becomes a second name of its source after the
// copy looked at it never empties the source.
TEST_F(FileLinks, ACopyWhoseTargetBecomesItsSourceMeanwhileKeepsTheSource) {
    static pf::FileSyscalls calls;
    calls = pf::FileSyscallsProvider().Host();
    calls.stat = StatThenLink;
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "source"));
    ASSERT_TRUE(ovtest::WriteStored("C:\\s\\b", "old"));
    gLinkFrom = dir + "/s/a";
    gLinkAt = dir + "/s/b";
    {
        pf::ScopedProvider installed(pf::FileSyscallsProvider(), calls);
        (void)pf::CopyFile("C:\\s\\a", "C:\\s\\b", false);
    }
    gLinkAt.clear();
    EXPECT_EQ(ovtest::ReadStored("C:\\s\\a"), "source");
}

namespace {
// Host calls whose look through the name ending "/c/s/l" at what it leads to
// fails with `gThroughLinkErrno` (0: the host's own answer).
int gThroughLinkErrno = 0;
int StatThroughLinkFails(const char* path, pf::HostStat* out) {
    if (gThroughLinkErrno != 0 && std::string_view(path).ends_with("/c/s/l")) {
        errno = gThroughLinkErrno;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().stat(path, out);
}
}  // namespace

// A symbolic link to a read-only file stands for that file: a move onto it
// or its delete is refused. Where the host cannot say what the link leads to
// (it may not look, or the look fails), the change fails with why, the link
// and its file kept; only a link that leads nowhere is judged by itself.
TEST_F(FileLinks, AChangeOfALinkWhoseFileCannotBeLookedAtIsRefused) {
    struct Case {
        const char* leadsTo;  // in C:\s; "f" is read-only
        int statErrno;        // of the look through the link
        uint32_t expected;
    };
    static pf::FileSyscalls calls;
    calls = pf::FileSyscallsProvider().Host();
    calls.stat = StatThroughLinkFails;
    for (const Case& c : {Case{"f", 0, pf::kErrorAccessDenied}, Case{"f", EACCES, pf::kErrorAccessDenied},
                          Case{"f", EIO, pf::kErrorIoDevice}, Case{"f", ENOMEM, pf::kErrorNotEnoughMemory},
                          Case{"gone", 0, pf::kErrorSuccess}, Case{"l", 0, pf::kErrorSuccess}}) {
        SCOPED_TRACE(std::string(c.leadsTo) + " errno " + std::to_string(c.statErrno));
        fs::remove_all(dir + "/s");
        fs::create_directories(dir + "/s");
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\f", "kept"));
        fs::permissions(dir + "/s/f", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        ASSERT_TRUE(ovtest::WriteStored("C:\\s\\a", "moved"));
        fs::create_symlink(c.leadsTo, dir + "/s/l");
        gThroughLinkErrno = c.statErrno;
        uint32_t deleted = 0;
        uint32_t moved = 0;
        {
            pf::ScopedProvider installed(pf::FileSyscallsProvider(), calls);
            deleted = pf::DeleteFile("C:\\s\\l");
            if (!fs::is_symlink(dir + "/s/l")) fs::create_symlink(c.leadsTo, dir + "/s/l");
            moved = pf::MoveFileEx("C:\\s\\a", "C:\\s\\l", pf::kMoveReplaceExisting);
        }
        gThroughLinkErrno = 0;
        EXPECT_EQ(deleted, c.expected);
        EXPECT_EQ(moved, c.expected);
        EXPECT_EQ(ovtest::ReadStored("C:\\s\\f"), "kept");
        if (c.expected == pf::kErrorSuccess) {
            EXPECT_EQ(ovtest::ReadStored("C:\\s\\l"), "moved");
            EXPECT_FALSE(fs::is_symlink(dir + "/s/l"));
        } else {
            EXPECT_TRUE(fs::is_symlink(dir + "/s/l"));
            EXPECT_EQ(ovtest::ReadStored("C:\\s\\a"), "moved");
        }
    }
}
