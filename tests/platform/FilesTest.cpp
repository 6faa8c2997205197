/*
 * Exercises the platform file layer, which takes Windows-style names, through directories of a
 * temporary root that are mapped as drives and a share. The Files fixture rebuilds that
 * process-wide map for its tests, which act through Windows names and then compare the host's
 * files, the returned Win32 code and the thread's last error. Failures the host would not give by
 * itself come from fault plans, or from tables of host calls installed for a scope, whose fakes
 * pass the rest on to the host's own table. Later tests compare stdio streams over the layer with
 * the C runtime's, and the PathMap tests cover plain name mapping without the Files fixture.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// Drives C: and D: and the share \\srv\media (also drive N:) on directories
// of the test's temporary root; "outside" is a sibling no path may reach.
class Files : public ::testing::Test {
protected:
    // The reset comes first because the map is process state, so whatever a preceding test mapped
    // would otherwise still resolve. D: is given a host directory ending in '/', which the D: row
    // of the path forms test relies on, and N: is tied to the share by name, so both lead to
    // root/share.
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        for (const char* dir : {"c", "d", "share", "outside"}) fs::create_directories(root + "/" + dir);
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d/");
        pf::MapShare("\\\\srv\\media", root + "/share");
        pf::MapDriveToShare('N', "\\\\srv\\media");
    }
    // Leaves the default map behind. The PathMap tests below have no fixture and expect C: to be
    // the host's root, so a leftover C: mapping would change their answers.
    void TearDown() override { pf::ResetDriveMapForTesting(); }
    // Resolves a name that is expected to be valid. A failure is reported without ending the test,
    // since gtest's fatal ASSERT macros cannot be used in a function that returns a value; the
    // caller then compares against whatever host holds.
    std::string Host(const char* windows) {
        std::string host;
        EXPECT_EQ(pf::ResolvePath(windows, &host), pf::kErrorSuccess) << windows;
        return host;
    }
    // Host path of the test's temporary directory, without a trailing '/', so that expected host
    // paths are built by appending "/c/..." and the like.
    std::string root;
};

TEST_F(Files, PathFormsResolveBelowTheirDriveOrShare) {
    // Pairs a Windows spelling with the host path it must resolve to. Relative names have no
    // mapped directory to start from, hence the second notation: "=rel/y" stands for the bare
    // result "rel/y", while "/c/a/c" stands for root + "/c/a/c".
    struct Case {
        const char* windows;
        std::string host;  // below root; "=" + text: exactly text
    } cases[] = {
        {"C:\\", "/c"},
        {"C:", "/c"},
        {"c:\\dir\\", "/c/dir/"},
        {"C:/a/b", "/c/a/b"},
        {"C:dir\\x", "/c/dir/x"},
        {"C:\\a/b\\..\\c", "/c/a/c"},  // mixed separators, ".." inside the drive
        {"C:\\ok\\.\\name", "/c/ok/name"},
        {"C:\\a\\\\b", "/c/a/b"},
        {"\\top\\x", "/c/top/x"},
        {"D:\\x\\y.txt", "/d/x/y.txt"},  // the host dir's own '/' is not doubled
        {"\\\\srv\\media\\clip.wav", "/share/clip.wav"},
        {"\\\\SRV\\Media\\clip.wav", "/share/clip.wav"},  // share names ignore case
        {"//srv/media/x", "/share/x"},
        {"\\\\srv\\media", "/share"},
        {"N:\\x\\y", "/share/x/y"},                    // a network drive
        {"C:\\f.txt:meta", "/c/:streams/f.txt/meta"},  // a named stream is in a hidden folder
        {"C:\\f.txt:meta:$DATA", "/c/:streams/f.txt/meta"},
        {"C:\\f.txt::$DATA", "/c/f.txt"},  // the unnamed stream is the file
        {"C:\\a,b;c d\x7f", "/c/a,b;c d\x7f"},
        {"rel\\x\\..\\y", "=rel/y"},
        {"rel\\..", "=."},
    };
    for (const Case& c : cases) {
        std::string expected = c.host.starts_with('=') ? c.host.substr(1) : root + c.host;
        EXPECT_EQ(Host(c.windows), expected) << c.windows;
    }

    // The volume a name belongs to, which decides whether a move counts as crossing volumes. N:\x
    // and //Srv/media/x must give the same upper-case share name, so the two routes to one share
    // compare equal; a relative name and an unmapped drive give an empty volume.
    struct Volume {
        const char* windows;
        const char* volume;
    } volumes[] = {
        {"c:\\x", "C"},
        {"\\x", "C"},
        {"D:", "D"},
        {"N:\\x", "\\\\SRV\\MEDIA"},
        {"//Srv/media/x", "\\\\SRV\\MEDIA"},
        {"rel", ""},
        {"Q:\\x", ""},
    };
    for (const Volume& v : volumes) EXPECT_EQ(pf::VolumeOf(v.windows), v.volume) << v.windows;
}

TEST_F(Files, HostileNamesAreRefusedOrStayInsideTheirDrive) {
    // The name is a std::string, not a char pointer, because two rows carry a NUL inside the name:
    // the length 6 in one of them covers C, colon, backslash, x, NUL and y, and a C string would
    // end before the NUL and hide what follows. The code is expected from ResolvePath and, for
    // refused names, from the writing calls too.
    struct Case {
        std::string windows;
        uint32_t code;
    } cases[] = {
        {"C:\\..\\outside\\x", pf::kErrorInvalidName},
        {"C:\\a\\..\\..\\outside\\x", pf::kErrorInvalidName},
        {"C:..\\outside", pf::kErrorInvalidName},
        {"C:/../outside/x", pf::kErrorInvalidName},
        {"\\..\\outside\\x", pf::kErrorInvalidName},
        {"D:\\..\\c\\x", pf::kErrorInvalidName},  // not even into another drive
        {"N:\\..\\outside", pf::kErrorInvalidName},
        {"\\\\srv\\media\\..\\..\\outside\\x", pf::kErrorInvalidName},
        {"\\\\srv\\..\\outside\\x", pf::kErrorInvalidName},
        {"\\\\..\\media\\x", pf::kErrorInvalidName},
        {"\\\\?\\C:\\x", pf::kErrorInvalidName},
        {"\\\\.\\PhysicalDrive0", pf::kErrorInvalidName},
        {"\\\\\\x", pf::kErrorInvalidName},
        {"C:\\a\\...\\x", pf::kErrorInvalidName},
        {"C:\\ \\x", pf::kErrorInvalidName},
        {std::string("C:\\a") + '\0' + "\\..\\..\\outside", pf::kErrorInvalidName},
        {std::string("C:\\x\0y", 6), pf::kErrorInvalidName},
        {"C:\\" + std::string(256, 'n'), pf::kErrorInvalidName},
        {"C:\\d\\" + std::string(300, 'n') + "\\x", pf::kErrorInvalidName},
        {"C:\\CON", pf::kErrorInvalidName},
        {"C:\\dir\\nul.txt", pf::kErrorInvalidName},
        {"C:\\com1", pf::kErrorInvalidName},
        {"C:\\Lpt9.log", pf::kErrorInvalidName},
        {"C:\\aux .txt", pf::kErrorInvalidName},
        {"C:\\a:b\\c", pf::kErrorInvalidName},  // a stream only on the last component
        {"C:\\a:b:c", pf::kErrorInvalidName},   // a stream type other than $DATA
        {"C:\\:s", pf::kErrorInvalidName},      // a stream of no file
        {"C:\\f:", pf::kErrorInvalidName},      // an empty stream name
        {"C:\\f:a*b", pf::kErrorInvalidName},
        {"C:\\a*b", pf::kErrorInvalidName},
        {"C:\\a?b", pf::kErrorInvalidName},
        {"C:\\a\"b", pf::kErrorInvalidName},
        {"C:\\a<b>", pf::kErrorInvalidName},
        {"C:\\a|b", pf::kErrorInvalidName},
        {"C:\\a\x01", pf::kErrorInvalidName},
        {"1:\\x", pf::kErrorInvalidName},
        {"\\\\other\\share\\x", pf::kErrorBadNetPath},
        {"Q:\\x", pf::kErrorPathNotFound},
        {"", pf::kErrorPathNotFound},
        // Mapped safely: these stay inside C:.
        {"C:\\a\\..\\b", pf::kErrorSuccess},
        {"C:\\x\\.", pf::kErrorSuccess},
        {"C:\\comma,1", pf::kErrorSuccess},
        {"C:\\console", pf::kErrorSuccess},
        {"C:\\..x", pf::kErrorSuccess},
    };
    for (const Case& c : cases) {
        // The marker text shows that a refused name leaves the caller's output string as it was,
        // rather than cleared or half filled.
        std::string host = "untouched";
        EXPECT_EQ(pf::ResolvePath(c.windows, &host), c.code) << c.windows;
        if (c.code == pf::kErrorSuccess)
            EXPECT_TRUE(host.starts_with(root + "/c/")) << c.windows << " -> " << host;
        else
            EXPECT_EQ(host, "untouched") << c.windows;
        if (c.windows.empty()) continue;  // "" + "\\d" would be relative to the test's directory
        // Every call that writes refuses the same names, also below them.
        ovtest::WriteFile(root + "/c/src", "s");
        pf::File file;
        // For names that resolve, the results of these five calls are not compared: the open may
        // have just made a plain file at the name, and a directory cannot then be made below it.
        // Where such calls do write, the checks after the loop look at where it went.
        uint32_t open = pf::File::Open(c.windows, pf::kOpenWrite | pf::kOpenCreate, &file);
        (void)file.Close();
        uint32_t made = pf::CreateDirectory(c.windows + "\\d");
        uint32_t tree = pf::CreateDirectories(c.windows + "\\t\\x");
        // A move that succeeds takes C:\src away, so the loop writes it anew for each case. For a
        // refused name the source is therefore present, and the code can only come from the
        // target.
        uint32_t moved = pf::MoveFileEx("C:\\src", c.windows, pf::kMoveCopyAllowed);
        uint32_t copied = pf::CopyFile("C:\\src", c.windows + "\\c", false);
        // The same code is demanded whether the bad name is the whole path or a prefix: the
        // directory and copy calls append a component, and that must neither make the name
        // acceptable nor change the reason for refusing it.
        if (c.code != pf::kErrorSuccess) {
            EXPECT_EQ(open, c.code) << c.windows;
            EXPECT_EQ(made, c.code) << c.windows;
            EXPECT_EQ(tree, c.code) << c.windows;
            EXPECT_EQ(moved, c.code) << c.windows;
            EXPECT_EQ(copied, c.code) << c.windows;
        }
    }

    // Nothing outside the mapped directories, nothing in "outside".
    std::set<std::string> top;
    // The listing is not recursive and is compared as an exact set, so a file that slipped out of
    // a drive into the root itself fails the test even if its name is unexpected.
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"c", "d", "share", "outside"}));
    EXPECT_TRUE(fs::is_empty(root + "/outside"));
    EXPECT_TRUE(fs::is_empty(root + "/d"));
    EXPECT_TRUE(fs::is_empty(root + "/share"));
    // Walks everything the accepted names left on C:. A reserved character in a host name would
    // mean that a refused name was created literally; the colon in the set also catches the hidden
    // stream folder, so no row may have stored a stream.
    for (const auto& entry : fs::recursive_directory_iterator(root + "/c")) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find_first_of("\\*?\"<>|:"), std::string::npos) << entry.path();
    }
}

TEST_F(Files, ErrnoMapsToTheWin32Codes) {
    // The mapping is many to one: EACCES, EPERM and EISDIR all become access denied, and ENOSPC
    // and EDQUOT both become disk full. A code therefore cannot be turned back into the errno it
    // came from.
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {
        {0, pf::kErrorSuccess},
        {ENOENT, pf::kErrorFileNotFound},
        {ENOTDIR, pf::kErrorPathNotFound},
        {EMFILE, pf::kErrorTooManyOpenFiles},
        {EACCES, pf::kErrorAccessDenied},
        {EPERM, pf::kErrorAccessDenied},
        {EISDIR, pf::kErrorAccessDenied},
        {EROFS, pf::kErrorWriteProtect},
        {EBUSY, pf::kErrorSharingViolation},
        {ENOSPC, pf::kErrorDiskFull},
        {EDQUOT, pf::kErrorDiskFull},
        {EEXIST, pf::kErrorAlreadyExists},
        {ENOTEMPTY, pf::kErrorDirNotEmpty},
        {EXDEV, pf::kErrorNotSameDevice},
        {EIO, pf::kErrorIoDevice},
        {ENAMETOOLONG, pf::kErrorFilenameExcedRange},
        {ELOOP, pf::kErrorPathNotFound},
        {ESPIPE, pf::kErrorSeekOnDevice},
        {EPROTO, pf::kErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        // The function takes its input from errno, so nothing that could change errno may come
        // between this assignment and the call.
        errno = c.err;
        EXPECT_EQ(pf::SetLastErrorFromErrno(), c.code) << c.err;
        // The returned code and the stored last error must agree, since callers may use either
        // one.
        EXPECT_EQ(pf::GetLastError(), c.code) << c.err;
        EXPECT_STRNE(pf::ErrorText(c.code), "") << c.code;
    }
}

// A failure names where the file calls set it, on the thread that met it,
// for a test to tell one step's failure from another's.
TEST_F(Files, AFailureNamesWhereItWasSetOnItsThread) {
    (void)pf::FileErrorSitesForTesting();
    // The discarded read above empties this thread's record, so the text read further down stems
    // from this one failed move and not from an earlier test.
    EXPECT_EQ(pf::MoveFileEx("C:\\missing.txt", "C:\\moved.txt", 0), pf::kErrorFileNotFound);
    std::string other = "(not run)";
    // The record is kept per thread, so a fresh thread sees none of this thread's failure. The
    // initial "(not run)" tells a lambda that never ran from one that got an empty answer, and the
    // join makes the write to other complete before it is compared.
    std::thread([&] { other = pf::FileErrorSitesForTesting(); }).join();
    EXPECT_EQ(other, "");
    const std::string sites = pf::FileErrorSitesForTesting();
    // Only the beginning and the end of the text are pinned. What lies between may change as the
    // source file is edited without breaking this test.
    EXPECT_TRUE(sites.starts_with("FileOps_posix.cpp:") && sites.ends_with(" 2/2")) << sites;
    EXPECT_EQ(pf::FileErrorSitesForTesting(), "");  // forgotten once read
    EXPECT_EQ(pf::MoveFileEx("C:\\missing.txt", "C:\\moved.txt", 0), pf::kErrorFileNotFound);
    // The same failing call must give the same text again, which is what makes the text usable for
    // telling failures apart.
    EXPECT_EQ(pf::FileErrorSitesForTesting(), sites);
}

TEST_F(Files, ReadOnlyFilesRefuseWritesDeletesAndRenames) {
    // Everything between setting and clearing the read-only attribute must leave this text alone;
    // other.txt serves as the source that tries to replace it.
    ovtest::WriteFile(root + "/c/locked.txt", "keep");
    ovtest::WriteFile(root + "/c/other.txt", "other");
    EXPECT_EQ(pf::GetFileAttributes("C:\\locked.txt"), pf::kAttrNormal);
    ASSERT_EQ(pf::SetFileAttributes("C:\\locked.txt", pf::kAttrReadOnly), pf::kErrorSuccess);
    EXPECT_EQ(pf::GetFileAttributes("C:\\locked.txt"), pf::kAttrReadOnly);

    pf::File file;
    EXPECT_EQ(pf::File::Open("C:\\locked.txt", pf::kOpenWrite, &file), pf::kErrorAccessDenied);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(pf::File::Open("C:\\locked.txt", pf::kOpenReadWrite, &file), pf::kErrorAccessDenied);
    // A read-only access mode does not excuse truncation: the flag alone changes the file, so the
    // open is refused as a write would be.
    EXPECT_EQ(pf::File::Open("C:\\locked.txt", pf::kOpenRead | pf::kOpenTruncate, &file),
              pf::kErrorAccessDenied);
    // The attribute of the main file also covers its named streams, including one that does not
    // exist yet.
    EXPECT_EQ(pf::File::Open("C:\\locked.txt:s", pf::kOpenWrite | pf::kOpenCreate, &file),
              pf::kErrorAccessDenied);
    // OpenFile reports failure by a null stream, so the reason has to be fetched from the last
    // error.
    EXPECT_EQ(pf::OpenFile("C:\\locked.txt", "a"), nullptr);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::DeleteFile("C:\\locked.txt"), pf::kErrorAccessDenied);
    // The attribute blocks the file in both roles, first as the source being renamed away and
    // then, in the next call, as the target being replaced, even though replacement was asked for.
    EXPECT_EQ(pf::MoveFileEx("C:\\locked.txt", "C:\\moved.txt", 0), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::MoveFileEx("C:\\other.txt", "C:\\locked.txt", pf::kMoveReplaceExisting),
              pf::kErrorAccessDenied);
    EXPECT_EQ(pf::CopyFile("C:\\other.txt", "C:\\locked.txt", false), pf::kErrorAccessDenied);
    // Checked after all the refusals together: an open that truncated first and refused afterwards
    // would return the right code and still lose this text.
    EXPECT_EQ(ovtest::ReadFile(root + "/c/locked.txt"), "keep");
    ASSERT_EQ(pf::File::Open("C:\\locked.txt", pf::kOpenRead, &file), pf::kErrorSuccess);
    EXPECT_EQ(file.Close(), pf::kErrorSuccess);

    // Clearing the attribute is enough to make deletion work again, which shows that the refusals
    // above came from the attribute.
    ASSERT_EQ(pf::SetFileAttributes("C:\\locked.txt", pf::kAttrNormal), pf::kErrorSuccess);
    EXPECT_EQ(pf::DeleteFile("C:\\locked.txt"), pf::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/c/locked.txt"));

    fs::create_directory(root + "/c/dir");
    EXPECT_EQ(pf::GetFileAttributes("C:\\dir"), pf::kAttrDirectory);
    // Here a special attribute value signals the failure instead of an error code, so the last
    // error is the only place that says why.
    EXPECT_EQ(pf::GetFileAttributes("C:\\missing"), pf::kInvalidFileAttributes);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorFileNotFound);
}

TEST_F(Files, TimesAreFileTimesOfTheHostTimes) {
    // Known answers: the epoch of 1970 is 116444736000000000 in 100-ns units
    // since 1601; 2000-01-01 is 946684800 seconds later.
    EXPECT_EQ(pf::FileTimeFromUnix(0, 0), 116444736000000000ull);
    // 946684800 seconds are 9466848000000000 units of 100 ns; added to 116444736000000000 they
    // give 125911584000000000. The 1234567 ns add 12345 units, and the remaining 67 ns are cut
    // off, not rounded.
    EXPECT_EQ(pf::FileTimeFromUnix(946684800, 1234567), 125911584000000000ull + 12345);
    // The way back yields whole seconds, so the 12345 units, about 1.2 ms, are dropped.
    EXPECT_EQ(pf::UnixFromFileTime(125911584000000000ull + 12345), 946684800);
    // 1601 begins at -11644473600 Unix seconds, so this is one second earlier. The result is
    // unsigned and must stop at zero rather than wrap to a huge time.
    EXPECT_EQ(pf::FileTimeFromUnix(-11644473601, 0), 0u);  // before 1601

    ovtest::WriteFile(root + "/c/t.txt", "12345");
    // utimensat takes the access time first and the modification time second. The two differ
    // widely, so a swap of the fields in FileInfo would show.
    struct timespec times[2] = {{1000000000, 500}, {1234567890, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/c/t.txt").c_str(), times, 0), 0);
    pf::FileInfo info;
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\t.txt", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.size, 5u);
    // The nanoseconds go through the same cut to 100 ns units: 987654321 ns become 9876543 units.
    EXPECT_EQ(info.lastWriteTime, pf::FileTimeFromUnix(1234567890, 987654321));
    EXPECT_EQ(info.lastAccessTime, pf::FileTimeFromUnix(1000000000, 500));
    EXPECT_NE(info.creationTime, 0u);  // birth time where the host has one, else the write time

    // Without a birth time the creation time is the last-write time.
    static pf::FileSyscalls noBirth = pf::FileSyscallsProvider().Host();
    // The wrapper asks Host() for the real stat, because going through the installed table would
    // reach this same function again. The flag is cleared after that call, so that nothing the
    // host's stat stored in it remains.
    noBirth.stat = [](const char* path, pf::HostStat* out) {
        int result = pf::FileSyscallsProvider().Host().stat(path, out);
        out->hasBirthTime = false;
        return result;
    };
    // The fake stays installed until the end of the test, so the checks that depend on the host's
    // own answer come before it.
    pf::ScopedProvider useNoBirth(pf::FileSyscallsProvider(), noBirth);
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\t.txt", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.creationTime, info.lastWriteTime);
}

TEST_F(Files, MovesReplaceOnlyWhenAskedAndCrossVolumesOnlyByCopy) {
    ovtest::WriteFile(root + "/c/a.txt", "a");
    ovtest::WriteFile(root + "/c/b.txt", "b");
    // Without the replace flag an existing target stops the move, and the two reads after it
    // verify that neither file was touched.
    EXPECT_EQ(pf::MoveFileEx("C:\\a.txt", "C:\\b.txt", 0), pf::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/a.txt"), "a");
    EXPECT_EQ(ovtest::ReadFile(root + "/c/b.txt"), "b");
    EXPECT_EQ(pf::MoveFileEx("C:\\a.txt", "C:\\b.txt", pf::kMoveReplaceExisting), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/b.txt"), "a");
    EXPECT_EQ(pf::MoveFileEx("C:\\gone", "C:\\x", 0), pf::kErrorFileNotFound);

    // Another volume: refused without copy-allowed, moved with it.
    EXPECT_EQ(pf::MoveFileEx("C:\\b.txt", "D:\\b.txt", 0), pf::kErrorNotSameDevice);
    EXPECT_TRUE(fs::exists(root + "/c/b.txt"));
    EXPECT_EQ(pf::MoveFileEx("C:\\b.txt", "D:\\b.txt", pf::kMoveCopyAllowed), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b.txt"), "a");
    EXPECT_FALSE(fs::exists(root + "/c/b.txt"));

    // A host without no-replace renames: link and unlink keep the rule.
    static pf::FileSyscalls oldHost = pf::FileSyscallsProvider().Host();
    // Any rename flag is answered with EINVAL, as by a kernel or file system that lacks them,
    // while a plain rename goes to the host. A plain rename overwrites its target, so it cannot by
    // itself stand in for the missing no-replace form.
    oldHost.rename = [](const char* from, const char* to, unsigned int flags) {
        if (flags != 0) {
            errno = EINVAL;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().rename(from, to, 0);
    };
    pf::ScopedProvider useOldHost(pf::FileSyscallsProvider(), oldHost);
    ovtest::WriteFile(root + "/d/c.txt", "c");
    // An implementation that fell back to the plain rename would return success here and replace
    // "a" with "c".
    EXPECT_EQ(pf::MoveFileEx("D:\\c.txt", "D:\\b.txt", 0), pf::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b.txt"), "a");
    EXPECT_EQ(pf::MoveFileEx("D:\\c.txt", "D:\\new.txt", 0), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/new.txt"), "c");
    EXPECT_FALSE(fs::exists(root + "/d/c.txt"));

    // Separate host file systems (EXDEV): a file is copied and its source
    // deleted; a directory cannot move.
    const pf::FileSyscalls& twoDisks = ovtest::SeparateDisks(root);
    // Providers nest: this one takes over from the old-host table above, and at the end of the
    // test they are undone in reverse order of their declaration.
    pf::ScopedProvider useTwoDisks(pf::FileSyscallsProvider(), twoDisks);
    ::chmod((root + "/d/new.txt").c_str(), 0640);
    // The source was given mode 0640 just before. A copy made with default permissions would be
    // wider or narrower, so the mode has to be carried over along with the bytes.
    EXPECT_EQ(pf::MoveFileEx("D:\\new.txt", "C:\\back.txt", pf::kMoveCopyAllowed), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/back.txt"), "c");
    // 0640 spelled out as read and write for the owner and read for the group. The mask keeps the
    // ordinary permission bits and leaves out special ones such as set-user-ID.
    EXPECT_EQ(fs::status(root + "/c/back.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(root + "/d/new.txt"));
    ovtest::WriteFile(root + "/d/b2.txt", "b2");
    // Permission to copy is not permission to replace: an existing target refuses the move on the
    // copying path just as it does on the renaming one.
    EXPECT_EQ(pf::MoveFileEx("D:\\b2.txt", "C:\\back.txt", pf::kMoveCopyAllowed), pf::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/back.txt"), "c");
    fs::create_directory(root + "/d/sub");
    // The copying fallback is for files. A directory keeps the not-same-device error even with
    // copying allowed, and stays where it was.
    EXPECT_EQ(pf::MoveFileEx("D:\\sub", "C:\\sub", pf::kMoveCopyAllowed), pf::kErrorNotSameDevice);
    EXPECT_TRUE(fs::is_directory(root + "/d/sub"));

    // A copy that fails on the way leaves no partial target and the source.
    static pf::FileSyscalls fullDisk = twoDisks;
    // The table began as a copy of twoDisks, so renames between the drives still fail and force
    // the copy, whose first write then finds no room.
    fullDisk.write = [](int, const void*, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    pf::ScopedProvider useFullDisk(pf::FileSyscallsProvider(), fullDisk);
    // The order matters for the data: the source may be deleted only after the copy is complete,
    // and a target that was begun has to be removed again.
    EXPECT_EQ(pf::MoveFileEx("D:\\b2.txt", "C:\\b2.txt", pf::kMoveCopyAllowed), pf::kErrorDiskFull);
    EXPECT_FALSE(fs::exists(root + "/c/b2.txt"));
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b2.txt"), "b2");
}

TEST_F(Files, NamedStreamsAreHiddenAndFollowTheirFile) {
    ovtest::WriteFile(root + "/c/clip.wav", "data");
    fs::create_directory(root + "/c/sub");
    // A name with a colon after the file name opens the side stream, leaving the bytes of clip.wav
    // alone. The host keeps it under a folder whose own name begins with a colon; a Windows path
    // cannot name that folder, because a colon is refused in any component but the last.
    std::FILE* stream = pf::OpenFile("C:\\clip.wav:meta", "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("side", stream);
    std::fclose(stream);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/:streams/clip.wav/meta"), "side");
    EXPECT_EQ(ovtest::ReadFile(root + "/c/clip.wav"), "data");
    // A stream of a missing file makes the file, empty.
    stream = pf::OpenFile("C:\\new.txt:s", "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/new.txt"), "");
    // Opening for reading makes neither the stream nor its file. The listing below confirms the
    // latter, as absent.txt does not appear in it.
    EXPECT_EQ(pf::OpenFile("C:\\absent.txt:s", "r"), nullptr);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorFileNotFound);

    std::vector<pf::DirEntry> entries;
    ASSERT_EQ(pf::ListDirectory("C:\\", &entries), pf::kErrorSuccess);
    std::set<std::string> names;
    // Collected into a set, so the comparison does not depend on the order in which the directory
    // is read.
    for (const pf::DirEntry& e : entries) names.insert(e.name);
    // The host directory holds ":streams" as well by now, and the listing has to leave it out.
    EXPECT_EQ(names, (std::set<std::string>{"clip.wav", "new.txt", "sub"}));
    for (const pf::DirEntry& e : entries)
        EXPECT_EQ(e.info.attributes, e.name == "sub" ? pf::kAttrDirectory : pf::kAttrNormal) << e.name;

    // The stream moves with its file, and goes with it.
    ASSERT_EQ(pf::MoveFileEx("C:\\clip.wav", "C:\\sub\\take.wav", 0), pf::kErrorSuccess);
    // Both parts of the storage path change with the move: the hidden folder is the one in the new
    // directory, and the entry below it carries the new file name.
    EXPECT_EQ(ovtest::ReadFile(root + "/c/sub/:streams/take.wav/meta"), "side");
    EXPECT_FALSE(fs::exists(root + "/c/:streams/clip.wav"));
    ASSERT_EQ(pf::DeleteFile("C:\\sub\\take.wav"), pf::kErrorSuccess);
    // Empty on the host side means that the hidden folder itself is gone too, not just the stream
    // that was in it.
    EXPECT_TRUE(fs::is_empty(root + "/c/sub"));

    // A stream name of 255 characters beside a file name of 255.
    const std::string longName(255, 'f'), longStream(255, 's');
    // Host file systems commonly limit one name to 255 bytes. Folder, file and stream are separate
    // levels, so each part fits; joined into one name with a dot and a colon they would need 1 +
    // 255 + 1 + 255 = 512.
    stream = pf::OpenFile(ovtest::Cat({"C:\\", longName, ":", longStream}), "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(fs::exists(ovtest::Cat({root, "/c/:streams/", longName, "/", longStream})));

    // Listing a plain file and listing a missing name are different errors, and the missing one is
    // reported as a path not found, not as a file not found.
    EXPECT_EQ(pf::ListDirectory("C:\\new.txt", &entries), pf::kErrorDirectory);
    EXPECT_EQ(pf::ListDirectory("C:\\none", &entries), pf::kErrorPathNotFound);
}

// A copy onto a stream writes it as a stream open that may make it does:
// a file without streams (even with none in its folder) takes a new one, a
// missing file is made empty for it, and an existing stream is written
// over, or left alone with failIfExists.
TEST_F(Files, ACopyOntoAStreamMakesItAsAStreamOpenWould) {
    // The last two fields are the contents expected after the copy, whether or not it was refused.
    // In the refused row they are the old stream and the untouched file.
    struct Case {
        const char* name;
        const char* to;
        bool failIfExists;
        uint32_t code;
        std::string stream, file;  // what the stream and its file then hold
    } cases[] = {
        {"a file with no streams in a folder without any", "C:\\p\\f:s", true, pf::kErrorSuccess, "source",
         "f"},
        {"a file with no streams beside one with", "C:\\q\\f:s", true, pf::kErrorSuccess, "source", "f"},
        {"a missing file", "C:\\q\\new:s", true, pf::kErrorSuccess, "source", ""},
        {"a stream there, failIfExists", "C:\\q\\g:s", true, pf::kErrorFileExists, "old", "g"},
        {"a stream there, replaced", "C:\\q\\g:s", false, pf::kErrorSuccess, "source", "g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from nothing, hidden streams included. The drive mapping survives the
        // deletion because it holds a path, and the loop after it makes that path again.
        fs::remove_all(root + "/c");
        for (const char* dir : {"/c/p", "/c/q"}) fs::create_directories(root + dir);
        ovtest::WriteFile(root + "/c/src", "source");
        // Each file contains its own name: character 2 of "p/f" is 'f' and of "q/g" is 'g',
        // matching the file column of the table.
        for (const char* f : {"p/f", "q/f", "q/g"}) ovtest::WriteFile(root + "/c/" + f, std::string(1, f[2]));
        // This gives q a stream folder while p has none, which is the difference between the first
        // two cases.
        ASSERT_TRUE(ovtest::WriteStored("C:\\q\\g:s", "old"));
        EXPECT_EQ(pf::CopyFile("C:\\src", c.to, c.failIfExists), c.code);
        EXPECT_EQ(ovtest::ReadStored(c.to), c.stream);
        const std::string_view to(c.to);
        // Cuts the stream off at the last colon, since the first one belongs to the drive:
        // "C:\q\new:s" becomes "C:\q\new".
        EXPECT_EQ(ovtest::ReadStored(std::string(to.substr(0, to.rfind(':')))), c.file);
        EXPECT_EQ(ovtest::ReadStored("C:\\src"), "source");
    }
}

// Every allocation of a copy onto a new stream failing in turn: the copy
// is done, or nothing is made and no descriptor stays open.
TEST_F(Files, ACopyOntoAStreamWithAnAllocationFailingIsDoneOrNotDone) {
    // Counts this process's open descriptors through Linux's /proc. The iterator's own descriptor
    // is included in every count, so it cancels out when two counts are compared.
    const auto openFiles = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    ovtest::WriteFile(root + "/c/src", "source");
    ovtest::WriteFile(root + "/c/f", "f");
    // Round n lets the n-th allocation of the copy fail. The loop has no bound of its own: it ends
    // in the first round where n exceeds the number of allocations made, so that nothing fails.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // A round that succeeded has left the stream behind, and with failIfExists set the next
        // copy would be refused for that reason instead of reaching its allocation.
        fs::remove_all(root + "/c/:streams");
        const auto before = openFiles();
        uint32_t code = 0;
        bool fired = false;
        {
            // The fault lives in a small scope so that allocations made by the checks below cannot
            // set it off. Its answer has to be saved before the scope ends.
            ovtest::ScopedNewFault fault(n);
            // A failed allocation may come out as an exception or as an error code; both are
            // folded into one code, as both mean that the copy was not done.
            try {
                code = pf::CopyFile("C:\\src", "C:\\f:s", true);
            } catch (const std::bad_alloc&) {
                code = pf::kErrorNotEnoughMemory;
            }
            fired = fault.Fired();
        }
        EXPECT_EQ(openFiles(), before);
        // A success is accepted even when the fault fired, provided that the stream is complete.
        // With any other code the stream must not exist at all, which ReadStored answers with
        // "(none)".
        EXPECT_EQ(ovtest::ReadStored("C:\\f:s"), code == pf::kErrorSuccess ? "source" : "(none)") << code;
        // This is the round in which no allocation was left to fail, and an undisturbed copy has
        // to succeed.
        if (!fired) {
            EXPECT_EQ(code, pf::kErrorSuccess);
            break;
        }
    }
}

// A stream stored by an earlier build, the host file ".<file>:<stream>"
// beside its file, is read there while its own place is empty, and moved
// into place by the first open that may write it.
TEST_F(Files, AStreamInItsOldPlaceIsReadAndMovedOnWrite) {
    ovtest::WriteFile(root + "/c/clip.wav", "data");
    ovtest::WriteFile(root + "/c/.clip.wav:meta", "old side");
    std::FILE* stream = pf::OpenFile("C:\\clip.wav:meta", "r");
    ASSERT_NE(stream, nullptr);
    char text[32] = "";
    // "old side" is 8 bytes long. The buffer is larger, so extra bytes in the stream would raise
    // the count.
    EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 8u);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, 8), "old side");
    EXPECT_FALSE(fs::exists(root + "/c/:streams/clip.wav/meta"));  // a read changes nothing

    // Append mode makes the move visible: had the open started an empty stream in the new place,
    // the result would be just ", new", without the old text in front.
    stream = pf::OpenFile("C:\\clip.wav:meta", "a");
    ASSERT_NE(stream, nullptr);
    std::fputs(", new", stream);
    std::fclose(stream);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/:streams/clip.wav/meta"), "old side, new");
    // The old copy has to disappear, otherwise two versions of one stream would exist side by
    // side.
    EXPECT_FALSE(fs::exists(root + "/c/.clip.wav:meta"));
    // From then on it follows its file.
    ASSERT_EQ(pf::MoveFileEx("C:\\clip.wav", "C:\\take.wav", 0), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/:streams/take.wav/meta"), "old side, new");

    // A stream in its own place wins over an old one.
    ovtest::WriteFile(root + "/c/.take.wav:meta", "stale");
    stream = pf::OpenFile("C:\\take.wav:meta", "r");
    ASSERT_NE(stream, nullptr);
    // The 8 bytes of "old side" and the 5 of ", new" make 13, whereas the leftover "stale" would
    // give 5.
    EXPECT_EQ(std::fread(text, 1, sizeof text, stream), 13u);
    std::fclose(stream);
    EXPECT_EQ(std::string(text, 13), "old side, new");
}

// The number a driver knows an open file by is the platform's own, never the
// host's descriptor, and no number of another open File.
int gLastOpened = -1;
// Passes the open to the host's own table and keeps the descriptor it returns, which a File does
// not reveal. The result is a single global that the next open overwrites, so a test has to copy
// it in between.
int RecordingOpen(const char* path, int flags, uint32_t mode) {
    gLastOpened = pf::FileSyscallsProvider().Host().open(path, flags, mode);
    return gLastOpened;
}

TEST_F(Files, ADriverSeesNoDescriptor) {
    ovtest::WriteFile(root + "/c/f", "x");
    pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
    calls.open = &RecordingOpen;
    pf::ScopedProvider fake(pf::FileSyscallsProvider(), calls);
    pf::File one, two;
    ASSERT_EQ(pf::File::Open("C:\\f", pf::kOpenRead, &one), pf::kErrorSuccess);
    // Saved now, since the second open replaces the recorded value.
    const int firstDescriptor = gLastOpened;
    ASSERT_EQ(pf::File::Open("C:\\f", pf::kOpenRead, &two), pf::kErrorSuccess);
    // An open File has a number from zero up; -1 is what a closed or moved-from File answers, as
    // the checks below show.
    EXPECT_GE(one.DriverRef(), 0);
    EXPECT_NE(one.DriverRef(), firstDescriptor);
    EXPECT_NE(two.DriverRef(), gLastOpened);
    EXPECT_NE(one.DriverRef(), two.DriverRef());
    const int moved = two.DriverRef();
    // The number travels with the file when it is moved, so a driver that already holds it goes on
    // referring to the same open file.
    pf::File three(std::move(two));
    EXPECT_EQ(three.DriverRef(), moved);
    EXPECT_EQ(two.DriverRef(), -1);
    ASSERT_EQ(one.Close(), pf::kErrorSuccess);
    EXPECT_EQ(one.DriverRef(), -1);
}

TEST_F(Files, ListingLeavesTheCurrentDirectoryAlone) {
    // The current directory belongs to the whole process. A listing that changed into the
    // directory would alter what relative names mean to other threads, even if it changed back
    // afterwards.
    std::string before = fs::current_path().string();
    fs::create_directories(root + "/c/deep/er");
    std::vector<pf::DirEntry> entries;
    ASSERT_EQ(pf::ListDirectory("C:\\deep", &entries), pf::kErrorSuccess);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "er");
    EXPECT_EQ(fs::current_path().string(), before);
}

TEST_F(Files, DirectoriesAreMadeAndRemovedWithWin32Codes) {
    EXPECT_EQ(pf::CreateDirectory("C:\\new"), pf::kErrorSuccess);
    EXPECT_EQ(pf::CreateDirectory("C:\\new"), pf::kErrorAlreadyExists);
    // A missing parent is reported as a file not found here; CreateDirectories, at the end of this
    // test, makes the missing levels instead.
    EXPECT_EQ(pf::CreateDirectory("C:\\no\\parent"), pf::kErrorFileNotFound);
    ovtest::WriteFile(root + "/c/new/f", "x");
    EXPECT_EQ(pf::RemoveDirectory("C:\\new"), pf::kErrorDirNotEmpty);
    // A file in place of the directory has a code of its own, although the general errno table
    // turns ENOTDIR into a path not found.
    EXPECT_EQ(pf::RemoveDirectory("C:\\new\\f"), pf::kErrorDirectory);
    EXPECT_EQ(pf::DeleteFile("C:\\new"), pf::kErrorAccessDenied);
    // The root of a drive is refused as such: C: still contains "new" at this point, yet the
    // answer is access denied and not that the directory is not empty.
    EXPECT_EQ(pf::RemoveDirectory("C:\\"), pf::kErrorAccessDenied);
    ASSERT_EQ(pf::DeleteFile("C:\\new\\f"), pf::kErrorSuccess);
    EXPECT_EQ(pf::RemoveDirectory("C:\\new"), pf::kErrorSuccess);
    EXPECT_EQ(pf::CreateDirectories("\\\\srv\\media\\a\\b"), pf::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/share/a/b"));
}

TEST_F(Files, VolumeLabelsAndUniversalNames) {
    // The drive letter is given in lower case and found under "D:\", so letters are matched
    // without regard to case.
    pf::SetVolumeLabel('d', "DATA");
    std::string label = "x", fileSystem;
    EXPECT_EQ(pf::GetVolumeInformation("D:\\", &label, &fileSystem), pf::kErrorSuccess);
    EXPECT_EQ(label, "DATA");
    EXPECT_EQ(fileSystem, "NTFS");
    // The file system name is optional, and a null pointer skips it. The label is set even if the
    // drive has none, so "DATA" from the previous call does not linger.
    EXPECT_EQ(pf::GetVolumeInformation("C:\\", &label, nullptr), pf::kErrorSuccess);
    EXPECT_EQ(label, "");
    EXPECT_EQ(pf::GetVolumeInformation("\\\\srv\\media\\", &label, nullptr), pf::kErrorSuccess);
    // The call takes the root of a volume. A directory below it is an invalid name, whether or not
    // it exists.
    EXPECT_EQ(pf::GetVolumeInformation("C:\\sub", &label, nullptr), pf::kErrorInvalidName);
    EXPECT_EQ(pf::GetVolumeInformation("Q:\\", &label, nullptr), pf::kErrorPathNotFound);
    // Mapping to a host directory that does not exist raises no error by itself; asking for the
    // volume then answers as for a drive that was not mapped.
    pf::MapDrive('E', root + "/not-there");
    EXPECT_EQ(pf::GetVolumeInformation("E:\\", &label, nullptr), pf::kErrorPathNotFound);

    // A universal name exists for drives that stand for a share. A local drive and a name that is
    // already in share form answer not connected, and the share keeps the spelling it was mapped
    // with, unlike the upper-case form of VolumeOf.
    struct Case {
        const char* path;
        uint32_t code;
        const char* universal;
    } cases[] = {
        {"N:\\dir\\clip.wav", pf::kErrorSuccess, "\\\\srv\\media\\dir\\clip.wav"},
        {"n:/dir/x", pf::kErrorSuccess, "\\\\srv\\media\\dir\\x"},
        {"N:", pf::kErrorSuccess, "\\\\srv\\media"},
        {"C:\\dir", pf::kErrorNotConnected, ""},
        {"\\\\srv\\media\\x", pf::kErrorNotConnected, ""},
        {"N:\\..\\x", pf::kErrorInvalidName, ""},
    };
    for (const Case& c : cases) {
        std::string universal;
        EXPECT_EQ(pf::GetUniversalName(c.path, &universal), c.code) << c.path;
        EXPECT_EQ(universal, c.universal) << c.path;
    }
    // An empty share name removes the drive. ResolvePath accepts a null result pointer, for a
    // caller that wants just the code.
    pf::MapDriveToShare('N', "");
    EXPECT_EQ(pf::ResolvePath("N:\\x", nullptr), pf::kErrorPathNotFound);
}

TEST_F(Files, TheEnvironmentMapsDrivesAndShares) {
    // Entries are separated by semicolons. "X" has no '=', "=nothing" has no name and "7" is no
    // drive letter; these are skipped without disturbing the valid entries around them. M: refers
    // to the share that an earlier entry defines.
    std::string value = "D=" + root + "/share;X;=nothing;\\\\host\\vol=" + root + "/d;M=\\\\host\\vol;7=/x";
    ASSERT_EQ(::setenv("OVCORE_DRIVES", value.c_str(), 1), 0);
    // The entries are laid over the mappings from SetUp, which is why D: changes its directory
    // while C: keeps the one it had.
    pf::LoadDriveMapFromEnvironment();
    ::unsetenv("OVCORE_DRIVES");
    EXPECT_EQ(Host("D:\\a"), root + "/share/a");
    EXPECT_EQ(Host("\\\\HOST\\vol\\b"), root + "/d/b");
    EXPECT_EQ(Host("M:\\c"), root + "/d/c");
    EXPECT_EQ(Host("C:\\x"), root + "/c/x");  // what the variable does not name stays
    std::string universal;
    EXPECT_EQ(pf::GetUniversalName("M:\\c", &universal), pf::kErrorSuccess);
    // A drive mapped through the variable knows its share, just as one mapped by MapDriveToShare
    // does.
    EXPECT_EQ(universal, "\\\\host\\vol\\c");
}

// ---- open files ---------------------------------------------------------------

TEST_F(Files, OpenModesDecideCreationTruncationAndAppend) {
    fs::create_directory(root + "/c/dir");
    // Each row fixes the state before the open, the code of the open, and the effect of writing
    // two bytes right after it. Over "abcd" a plain write open gives "xycd", truncation gives "xy"
    // and appending gives "abcdxy", so the final bytes tell the modes apart.
    struct Case {
        const char* name;
        const char* before;  // null: no file
        uint32_t mode;
        uint32_t open;
        uint32_t write;  // of "xy" at the position after the open
        const char* after;
    } const cases[] = {
        {"r0", nullptr, pf::kOpenRead, pf::kErrorFileNotFound, 0, nullptr},
        {"w0", nullptr, pf::kOpenWrite, pf::kErrorFileNotFound, 0, nullptr},
        {"c0", nullptr, pf::kOpenWrite | pf::kOpenCreate, pf::kErrorSuccess, pf::kErrorSuccess, "xy"},
        {"w1", "abcd", pf::kOpenWrite, pf::kErrorSuccess, pf::kErrorSuccess, "xycd"},
        {"c1", "abcd", pf::kOpenWrite | pf::kOpenCreate, pf::kErrorSuccess, pf::kErrorSuccess, "xycd"},
        {"t1", "abcd", pf::kOpenWrite | pf::kOpenTruncate, pf::kErrorSuccess, pf::kErrorSuccess, "xy"},
        {"a1", "abcd", pf::kOpenWrite | pf::kOpenAppend, pf::kErrorSuccess, pf::kErrorSuccess, "abcdxy"},
        {"x0", nullptr, pf::kOpenReadWrite | pf::kOpenCreate | pf::kOpenExclusive, pf::kErrorSuccess,
         pf::kErrorSuccess, "xy"},
        {"x1", "abcd", pf::kOpenWrite | pf::kOpenCreate | pf::kOpenExclusive, pf::kErrorFileExists, 0,
         "abcd"},
        {"r1", "abcd", pf::kOpenRead, pf::kErrorSuccess, pf::kErrorInvalidHandle, "abcd"},
        {"dir", nullptr, pf::kOpenRead, pf::kErrorAccessDenied, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) ovtest::WriteFile(root + "/c/" + c.name, c.before);
        pf::File file;
        ASSERT_EQ(pf::File::Open(std::string("C:\\") + c.name, c.mode, &file), c.open);
        // A successful open sets the last error as well, so a code left from the previous case
        // does not remain.
        EXPECT_EQ(pf::GetLastError(), c.open);
        EXPECT_EQ(file.IsOpen(), c.open == pf::kErrorSuccess);
        if (file.IsOpen()) {
            // 99 is a value that no write of two bytes can report. It shows that a failing write
            // sets the count to zero instead of leaving it alone.
            size_t wrote = 99;
            // The explicit length 2 keeps the literal's terminating NUL out of the write.
            EXPECT_EQ(file.Write(std::as_bytes(std::span("xy", 2)), &wrote), c.write);
            EXPECT_EQ(wrote, c.write == pf::kErrorSuccess ? 2u : 0u);
            EXPECT_EQ(file.Close(), pf::kErrorSuccess);
        }
        // A row without expected bytes means that the failed open must not have created a file.
        // "dir" is excepted, as it is the directory made at the start.
        if (c.after) {
            EXPECT_EQ(ovtest::ReadFile(root + "/c/" + c.name), c.after);
        } else if (std::string_view(c.name) != "dir") {
            EXPECT_FALSE(fs::exists(root + "/c/" + c.name));
        }
    }
}

TEST_F(Files, AFileReadsWritesSeeksAndTruncates) {
    pf::File file;
    ASSERT_EQ(pf::File::Open("C:\\data", pf::kOpenReadWrite | pf::kOpenCreate, &file), pf::kErrorSuccess);
    auto text = [](const char* bytes) { return std::as_bytes(std::span(bytes, std::strlen(bytes))); };
    size_t count = 0;
    ASSERT_EQ(file.Write(text("hello world"), &count), pf::kErrorSuccess);
    EXPECT_EQ(count, 11u);
    uint64_t at = 99;
    // The file has 11 bytes, so five back from the end is offset 6, where "world" begins.
    EXPECT_EQ(file.Seek(-5, pf::SeekFrom::kEnd, &at), pf::kErrorSuccess);
    EXPECT_EQ(at, 6u);
    char buffer[16] = {};
    auto into = [&](size_t n) { return std::as_writable_bytes(std::span(buffer, n)); };
    // Asks for 16 bytes where 5 remain: a short read is a success, and count says how much of the
    // buffer is valid. Reading again at the end is a success with a count of zero.
    ASSERT_EQ(file.Read(into(16), &count), pf::kErrorSuccess);
    EXPECT_EQ(std::string(buffer, count), "world");
    ASSERT_EQ(file.Read(into(16), &count), pf::kErrorSuccess);
    EXPECT_EQ(count, 0u);  // the end
    // Positioned transfers leave the position alone.
    ASSERT_EQ(file.WriteAt(0, text("HE"), &count), pf::kErrorSuccess);
    // The positioned write made the text "HEllo world", and four bytes from offset 1 are "Ello".
    ASSERT_EQ(file.ReadAt(1, into(4), &count), pf::kErrorSuccess);
    EXPECT_EQ(std::string(buffer, count), "Ello");
    EXPECT_EQ(file.Seek(0, pf::SeekFrom::kCurrent, &at), pf::kErrorSuccess);
    EXPECT_EQ(at, 11u);
    // A seek to before the start is refused, and the output keeps the 11 it received from the seek
    // before.
    EXPECT_EQ(file.Seek(-1, pf::SeekFrom::kStart, &at), pf::kErrorInvalidParameter);
    EXPECT_EQ(at, 11u);
    // Truncation cuts or extends; the position stays where it was.
    pf::FileInfo info;
    // After the cut the position, 11, lies beyond the 4 bytes of the file, which is allowed.
    ASSERT_EQ(file.Truncate(4), pf::kErrorSuccess);
    ASSERT_EQ(file.Stat(&info), pf::kErrorSuccess);
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.attributes, pf::kAttrNormal);
    EXPECT_EQ(file.Seek(0, pf::SeekFrom::kCurrent, &at), pf::kErrorSuccess);
    EXPECT_EQ(at, 11u);
    ASSERT_EQ(file.Truncate(6), pf::kErrorSuccess);
    EXPECT_EQ(file.Sync(), pf::kErrorSuccess);
    // Growing from 4 to 6 fills with zero bytes. The length is passed explicitly because the
    // string constructor would otherwise stop at the first of them.
    EXPECT_EQ(ovtest::ReadFile(root + "/c/data"), std::string("HEll\0\0", 6));
    pf::FileInfo byPath;
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\data", &byPath), pf::kErrorSuccess);
    ASSERT_EQ(file.Stat(&info), pf::kErrorSuccess);
    // The open file and the path must describe the same file in the same way, so that times and
    // indexes from the two calls can be compared.
    EXPECT_EQ(info.lastWriteTime, byPath.lastWriteTime);
    EXPECT_EQ(info.fileIndex, byPath.fileIndex);

    // Moves hand the file over; a closed File answers an invalid handle, and
    // a closing owner leaves the caller's last error alone.
    pf::File other(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(into(1), &count), pf::kErrorInvalidHandle);
    // Closing a File that holds nothing is a success, while reading from it is an invalid handle.
    EXPECT_EQ(file.Close(), pf::kErrorSuccess);
    ASSERT_TRUE(other.IsOpen());
    // Puts a recognizable code in place before the destructor closes the file, so that a close
    // overwriting the last error would be noticed.
    pf::SetLastError(pf::kErrorDiskFull);
    { pf::File gone(std::move(other)); }
    EXPECT_EQ(pf::GetLastError(), pf::kErrorDiskFull);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(Files, LocksConflictBetweenFilesOfOneProcess) {
    ovtest::WriteFile(root + "/c/lock", "x");
    // Two separate opens of one file in the same process exclude each other, as with flock. POSIX
    // record locks belong to the process and would let both succeed. File one is opened just for
    // reading and may still take the exclusive lock.
    pf::File one, two;
    ASSERT_EQ(pf::File::Open("C:\\lock", pf::kOpenRead, &one), pf::kErrorSuccess);
    ASSERT_EQ(pf::File::Open("C:\\lock", pf::kOpenReadWrite, &two), pf::kErrorSuccess);
    EXPECT_EQ(one.LockExclusive(), pf::kErrorSuccess);
    EXPECT_EQ(two.LockShared(), pf::kErrorLockViolation);
    EXPECT_EQ(two.LockExclusive(), pf::kErrorLockViolation);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorLockViolation);
    EXPECT_EQ(one.Unlock(), pf::kErrorSuccess);
    EXPECT_EQ(two.LockShared(), pf::kErrorSuccess);
    EXPECT_EQ(one.LockShared(), pf::kErrorSuccess);  // shared locks go together
    // Going from shared to exclusive is refused while the other File still holds its shared lock;
    // closing that File is what lets the next attempt through.
    EXPECT_EQ(one.LockExclusive(), pf::kErrorLockViolation);
    EXPECT_EQ(two.Close(), pf::kErrorSuccess);  // a close releases its lock
    EXPECT_EQ(one.LockExclusive(), pf::kErrorSuccess);
}

// Every method of a File fails through the one fault plan with the code of
// the host's error, which is also the last error.
TEST_F(Files, EveryFileCallFailsThroughTheOneFaultPlan) {
    ovtest::WriteFile(root + "/c/f", "abcdef");
    char buffer[4];
    const auto into = std::as_writable_bytes(std::span(buffer));
    const auto from = std::as_bytes(std::span(buffer));
    size_t count = 0;
    // Names one call, the kind of host call it is made of, the host error to inject and the code
    // expected for it. Besides the errors in the mapping test, EFBIG is expected as disk full and
    // ENOMEM as not enough memory.
    struct Case {
        const char* what;
        uint32_t kind;
        int error;
        uint32_t code;
        std::function<uint32_t(pf::File&)> call;
    } const cases[] = {
        {"open", ovtest::kFileOpOpen, EACCES, pf::kErrorAccessDenied,
         [](pf::File& f) { return pf::File::Open("C:\\f", pf::kOpenRead, &f); }},
        {"read", ovtest::kFileOpRead, EIO, pf::kErrorIoDevice,
         [&](pf::File& f) { return f.Read(into, &count); }},
        {"write", ovtest::kFileOpWrite, ENOSPC, pf::kErrorDiskFull,
         [&](pf::File& f) { return f.Write(from, &count); }},
        {"read at", ovtest::kFileOpRead, EIO, pf::kErrorIoDevice,
         [&](pf::File& f) { return f.ReadAt(1, into, &count); }},
        {"write at", ovtest::kFileOpWrite, EDQUOT, pf::kErrorDiskFull,
         [&](pf::File& f) { return f.WriteAt(1, from, &count); }},
        {"seek", ovtest::kFileOpSeek, ESPIPE, pf::kErrorSeekOnDevice,
         [](pf::File& f) { return f.Seek(1, pf::SeekFrom::kStart, nullptr); }},
        {"stat", ovtest::kFileOpStat, EIO, pf::kErrorIoDevice, [](pf::File& f) { return f.Stat(nullptr); }},
        {"truncate", ovtest::kFileOpTruncate, EFBIG, pf::kErrorDiskFull,
         [](pf::File& f) { return f.Truncate(1); }},
        {"sync", ovtest::kFileOpSync, EIO, pf::kErrorIoDevice, [](pf::File& f) { return f.Sync(); }},
        {"lock shared", ovtest::kFileOpLock, EIO, pf::kErrorIoDevice,
         [](pf::File& f) { return f.LockShared(); }},
        {"lock exclusive", ovtest::kFileOpLock, ENOMEM, pf::kErrorNotEnoughMemory,
         [](pf::File& f) { return f.LockExclusive(); }},
        {"unlock", ovtest::kFileOpLock, EIO, pf::kErrorIoDevice, [](pf::File& f) { return f.Unlock(); }},
        {"close", ovtest::kFileOpClose, EIO, pf::kErrorIoDevice, [](pf::File& f) { return f.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pf::File file;
        // Opened before the fault is armed, so that the plan counts just the call under test.
        ASSERT_EQ(pf::File::Open("C:\\f", pf::kOpenReadWrite, &file), pf::kErrorSuccess);
        {
            ovtest::ScopedFileFault fault(c.kind, 1, c.error);
            EXPECT_EQ(c.call(file), c.code);
            EXPECT_EQ(pf::GetLastError(), c.code);
            // One host call was made, so the error was reported at once and not tried again.
            EXPECT_EQ(fault.Count(), 1);
        }
        // A failed close still gives the file up. A failed open leaves the target closed as well,
        // even though the same File held an open file before the call.
        EXPECT_EQ(file.IsOpen(), std::string_view(c.what) != "close" && std::string_view(c.what) != "open");
    }
    // None of the failed writes or truncations may have changed the file, which was written once,
    // before the loop.
    EXPECT_EQ(ovtest::ReadFile(root + "/c/f"), "abcdef");
}

// Each call by path is a kind of its own: a plan on one kind fails that call
// alone, counts no other, and a disarmed plan fails nothing.
TEST_F(Files, APlanFailsTheChosenKindOfCallAlone) {
    struct Case {
        const char* what;
        uint32_t kind;
        int error;
        uint32_t code;
        std::function<uint32_t()> call;
    } cases[] = {
        {"rename", ovtest::kFileOpRename, EIO, pf::kErrorIoDevice,
         [] { return pf::RenameFile("C:\\f", "C:\\g", false); }},
        {"unlink", ovtest::kFileOpUnlink, EIO, pf::kErrorIoDevice, [] { return pf::DeleteFile("C:\\f"); }},
        {"mkdir", ovtest::kFileOpMkdir, ENOSPC, pf::kErrorDiskFull,
         [] { return pf::CreateDirectory("C:\\dir"); }},
        {"readdir", ovtest::kFileOpReadDir, EMFILE, pf::kErrorTooManyOpenFiles,
         [] { return pf::ListDirectory("C:\\", nullptr); }},
        {"open", ovtest::kFileOpOpen, EMFILE, pf::kErrorTooManyOpenFiles,
         [] {
             pf::File f;
             return pf::File::Open("C:\\f", pf::kOpenRead, &f);
         }},
        {"stat by path", ovtest::kFileOpPathStat, EIO, pf::kErrorIoDevice,
         [] { return pf::GetFileAttributesEx("C:\\f", nullptr); }},
        {"set time", ovtest::kFileOpSetTime, EIO, pf::kErrorIoDevice,
         [] { return pf::SetLastWriteTime("C:\\f", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::WriteFile(root + "/c/f", "abc");
        {
            ovtest::ScopedFileFault fault(c.kind, 1, c.error);
            EXPECT_EQ(c.call(), c.code);
            EXPECT_EQ(fault.Count(), 1);
            EXPECT_TRUE(fault.Fired());
        }
        // Every change stats its path, and a file's change lists its streams.
        const bool askedByOthers = c.kind == ovtest::kFileOpPathStat || c.kind == ovtest::kFileOpReadDir;
        for (const Case& other : cases) {
            if (other.kind == c.kind || askedByOthers) continue;
            // Restores what a preceding call used up or made: the rename and the delete take C:\f
            // away, the rename leaves C:\g, which would stop a second one without replacement, and
            // mkdir needs C:\dir to be absent.
            ovtest::WriteFile(root + "/c/f", "abc");
            fs::remove_all(root + "/c/dir");
            fs::remove(root + "/c/g");
            // The plan is set for kind c while another kind runs. The call has to succeed and the
            // count has to stay at zero, so the plan neither fails nor counts calls that are not
            // its own.
            ovtest::ScopedFileFault fault(c.kind, 1, c.error);
            EXPECT_EQ(other.call(), pf::kErrorSuccess) << other.what;
            EXPECT_EQ(fault.Count(), 0) << other.what;
        }
        fs::remove_all(root + "/c/dir");
        fs::remove(root + "/c/g");
    }
    // Disarmed: counted, never failed; the whole path family counts as one.
    ovtest::WriteFile(root + "/c/f", "abc");
    // A plan with n = 0 has no call to fail, but goes on counting.
    ovtest::ScopedFileFault disarmed(ovtest::kFileOpPath, 0, EIO);
    EXPECT_EQ(pf::RenameFile("C:\\f", "C:\\g", false), pf::kErrorSuccess);
    // At least two, because a rename asks for the state of its path besides doing the rename
    // itself. The exact number is left open.
    EXPECT_GE(disarmed.Count(), 2);
    EXPECT_FALSE(disarmed.Fired());
}

// A lasting plan fails every call of its kinds from the n-th on, as a disk
// that stays full; a plain one fails the n-th alone.
TEST_F(Files, ALastingPlanFailsEveryLaterCall) {
    pf::File file;
    ASSERT_EQ(pf::File::Open("C:\\f", pf::kOpenReadWrite | pf::kOpenCreate, &file), pf::kErrorSuccess);
    const std::byte one[1] = {std::byte{'x'}};
    // The file stays open across both rounds. Each round creates a new plan that counts from the
    // start, so the first write succeeds in both of them.
    for (const bool lasting : {false, true}) {
        SCOPED_TRACE(lasting);
        // With n = 2 the second write fails in either round, and it is the third that separates
        // the two kinds: disk full if lasting, success if not.
        ovtest::ScopedFileFault fault(
            {.mask = ovtest::kFileOpWrite, .n = 2, .error = ENOSPC, .lasting = lasting});
        size_t wrote = 0;
        EXPECT_EQ(file.Write(one, &wrote), pf::kErrorSuccess);
        EXPECT_FALSE(fault.Fired());
        EXPECT_EQ(file.Write(one, &wrote), pf::kErrorDiskFull);
        EXPECT_EQ(file.Write(one, &wrote), lasting ? pf::kErrorDiskFull : pf::kErrorSuccess);
        EXPECT_TRUE(fault.Fired());
    }
}

// A host file system that takes no colon in a name and has no unnamed
// files (a removable disk's), a separate disk from the source's: copies,
// replacing renames, replacing moves across disks and replaced files, of
// files without streams, each whole, with nothing left beside them.
int RefusedOnNoColonDisk(const char* path) {
    // Returns 0 for a name the disk would take, or -1 with errno set, so callers can use it as a
    // condition. It looks through the whole host path, not just the last name, so the temporary
    // root must itself be free of colons.
    if (std::strchr(path, ':') == nullptr) return 0;
    errno = EINVAL;
    return -1;
}
// Layers the restrictions over the table of separate disks, so renames between C: and D: go on
// failing too. The table and the pointer are static because a lambda without captures cannot hold
// them; a later call with another root rewrites both, so one such disk is in use at a time.
const pf::FileSyscalls& NoColonDisk(const std::string& root) {
    static pf::FileSyscalls calls;
    calls = ovtest::SeparateDisks(root);
    static const pf::FileSyscalls* under = nullptr;
    under = &ovtest::SeparateDisks(root);
    calls.stat = [](const char* path, pf::HostStat* out) {
        return RefusedOnNoColonDisk(path) ? -1 : under->stat(path, out);
    };
    calls.mkdir = [](const char* path, uint32_t mode) {
        return RefusedOnNoColonDisk(path) ? -1 : under->mkdir(path, mode);
    };
    calls.rename = [](const char* from, const char* to, unsigned int flags) {
        // Both names are checked, so a file can neither be brought from a refused name nor moved
        // to one.
        return RefusedOnNoColonDisk(from) || RefusedOnNoColonDisk(to) ? -1 : under->rename(from, to, flags);
    };
    calls.open = [](const char* path, int flags, uint32_t mode) {
        // On Linux O_TMPFILE contains the bit of O_DIRECTORY, so all its bits have to be compared.
        // Testing for any common bit would also refuse ordinary opens of directories.
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return RefusedOnNoColonDisk(path) ? -1 : under->open(path, flags, mode);
    };
    return calls;
}

TEST_F(Files, WhereNamesWithAColonAreRefusedPlainFilesStillChange) {
    const std::string c = root + "/c", d = root + "/d";
    pf::ScopedProvider noColon(pf::FileSyscallsProvider(), NoColonDisk(root));
    ovtest::WriteFile(c + "/a", "new");
    ovtest::WriteFile(c + "/b", "old");
    // Replacing the target may need a temporary beside it. Here neither an unnamed file nor a name
    // with a colon is available for that, and the copy still has to succeed.
    EXPECT_EQ(pf::CopyFile("C:\\a", "C:\\b", false), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(c + "/b"), "new");

    ovtest::WriteFile(c + "/b", "old");
    EXPECT_EQ(pf::RenameFile("C:\\a", "C:\\b", true), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(c + "/b"), "new");
    EXPECT_FALSE(fs::exists(c + "/a"));

    // A take exported over an earlier export on the other disk.
    ovtest::WriteFile(d + "/take", "earlier");
    EXPECT_EQ(pf::MoveFileEx("C:\\b", "D:\\take", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting),
              pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(d + "/take"), "new");
    EXPECT_FALSE(fs::exists(c + "/b"));

    pf::FileReplacer replaced;
    // The replacer collects the new content apart from the target, and Commit puts it in place.
    // Until then a reader of D:\take sees the earlier bytes, as the check between the two steps
    // shows.
    ASSERT_EQ(replaced.Open("D:\\take", pf::kReplaceExisting), pf::kErrorSuccess);
    const std::byte x[1] = {std::byte{'x'}};
    EXPECT_EQ(replaced.Write(x), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(d + "/take"), "new");  // not before the commit
    EXPECT_EQ(replaced.Commit(), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(d + "/take"), "x");

    // Compares exact listings, so a forgotten temporary file under any name is found. C: ends up
    // empty, since "a" was renamed to "b" and "b" was then moved to the other disk.
    for (const std::string& dir : {c, d}) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, dir == c ? std::vector<std::string>{} : std::vector<std::string>{"take"}) << dir;
    }
}

// One script of stdio calls (write past the buffer, seek, read back, append
// at the end, overwrite, read all): what each call answers, then the stream's
// bytes from the start and fclose's answer.
std::string StreamTranscript(std::FILE* f, const std::string& big) {
    // Takes ownership of the stream: fclose is the last step, so the caller must not use f
    // afterwards. Calls that the mode does not permit are not skipped, as their failing answers
    // are part of what is compared.
    std::string t;
    const auto note = [&t](long value) { t += std::to_string(value) + ";"; };
    note(std::ftell(f));
    // The standard promises no particular value from a successful fputs, just one that is not
    // negative, so success is recorded instead of the number.
    note(std::fputs("hello\n", f) >= 0);
    note(static_cast<long>(std::fwrite(big.data(), 1, big.size(), f)));
    note(std::fflush(f));
    // On a stream open for both directions, C requires a flush or a seek between writing and
    // reading. In mode "w+b" the line then read from offset 2 is "llo" with its newline, and the
    // position after it is 6.
    note(std::fseek(f, 2, SEEK_SET));
    char line[32] = "";
    note(std::fgets(line, sizeof line, f) != nullptr);
    t += line;
    note(std::ftell(f));
    note(std::fseek(f, 0, SEEK_END));
    note(std::ftell(f));
    note(std::fputs("tail", f) >= 0);
    // In the writing modes without append this puts the X over the 'e' of "hello"; append modes
    // ignore the position and write it after "tail".
    note(std::fseek(f, 1, SEEK_SET));
    note(std::fputc('X', f));
    note(std::ftell(f));
    note(std::fseek(f, 0, SEEK_SET));
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) t.append(buffer, n);
    // fread returns zero both at the end and on an error, and this entry tells the two apart.
    note(std::ferror(f) != 0);
    note(std::fclose(f));
    return t;
}

// A stream of OpenFile answers every call as the C runtime's own stream of
// the same file does (the oracle), and leaves the bytes expected of its mode.
TEST_F(Files, StreamsOverAFileAnswerAsTheHostsOwnStreams) {
    const std::string start = "0123456789\nsecond line\n";
    // The text is also far longer than the 23 bytes of start. In "r+" mode, which does not
    // truncate, the 6 + 20000 + 4 bytes written cover the old content completely, so the expected
    // result is the same as for "w".
    std::string big(20000, ' ');  // more than a stream's buffer
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const std::string rewritten = "hXllo\n" + big + "tail";
    const struct Case {
        const char* mode;
        std::string bytes;
    } cases[] = {
        {"r", start},
        {"rb", start},
        {"r+", rewritten},
        {"r+b", rewritten},
        {"w", rewritten},
        {"w+b", rewritten},
        {"a", start + "hello\n" + big + "tailX"},
        {"a+", start + "hello\n" + big + "tailX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ovtest::WriteFile(root + "/c/ours", start);
        // The reference file lies directly in the root, outside the mapped drives, and is opened
        // by its host path.
        ovtest::WriteFile(root + "/host", start);
        std::FILE* ours = pf::OpenFile("C:\\ours", c.mode);
        std::FILE* host = std::fopen((root + "/host").c_str(), c.mode);
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(host, nullptr);
        // The two calls may run in either order, which does not matter because they work on
        // separate files.
        EXPECT_EQ(StreamTranscript(ours, big), StreamTranscript(host, big));
        EXPECT_EQ(ovtest::ReadFile(root + "/c/ours"), c.bytes);
        EXPECT_EQ(ovtest::ReadFile(root + "/host"), c.bytes);
    }
}

// A stream's reads, writes, seeks and close are its File's: the one fault
// plan fails them, the stream reports it (ferror; EOF from fflush and from
// fclose, which releases the file all the same) with errno and the last
// error, and a failed write changes no byte it did not write.
TEST_F(Files, AStreamsCallsFailThroughTheOneFaultPlan) {
    const auto openFiles = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto before = openFiles();
    // The two bytes fit in the stream's buffer, so fputs succeeds and the disk's error appears at
    // the flush, which has to return EOF and set the error flag.
    const auto writeAndFlush = [](std::FILE* f) {
        return std::fputs("xy", f) >= 0 && std::fflush(f) == EOF && std::ferror(f) != 0;
    };
    // The shortWrite rows let part of the data through before the failure: of "xy" the x reaches
    // the file, giving "xbcdef". The closes field tells the loop whether the call under test has
    // already closed the stream.
    struct Case {
        const char* what;
        uint32_t kind;
        bool shortWrite;
        int error;
        uint32_t code;
        std::function<bool(std::FILE*)> fails;  // closes the stream when it answers so
        bool closes;
        const char* bytes;
    } const cases[] = {
        {"full disk at the flush", ovtest::kFileOpWrite, false, ENOSPC, pf::kErrorDiskFull, writeAndFlush,
         false, "abcdef"},
        {"full disk cutting the flush short", ovtest::kFileOpWrite, true, ENOSPC, pf::kErrorDiskFull,
         writeAndFlush, false, "xbcdef"},
        {"full disk at the close's flush", ovtest::kFileOpWrite, false, EDQUOT, pf::kErrorDiskFull,
         [](std::FILE* f) { return std::fputs("xy", f) >= 0 && std::fclose(f) == EOF; }, true, "abcdef"},
        {"close", ovtest::kFileOpClose, false, EIO, pf::kErrorIoDevice,
         [](std::FILE* f) { return std::fclose(f) == EOF; }, true, "abcdef"},
        {"read", ovtest::kFileOpRead, false, EIO, pf::kErrorIoDevice,
         [](std::FILE* f) { return std::fgetc(f) == EOF && std::ferror(f) != 0; }, false, "abcdef"},
        {"seek", ovtest::kFileOpSeek, false, EIO, pf::kErrorIoDevice,
         [](std::FILE* f) { return std::fseek(f, 1, SEEK_SET) != 0; }, false, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::WriteFile(root + "/c/s", "abcdef");
        std::FILE* stream = pf::OpenFile("C:\\s", "r+");
        ASSERT_NE(stream, nullptr);
        {
            ovtest::ScopedFileFault fault(c.kind, 1, c.error, c.shortWrite);
            // Cleared so that the comparison after the call cannot be satisfied by an errno left
            // over from earlier.
            errno = 0;
            EXPECT_TRUE(c.fails(stream));
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(pf::GetLastError(), c.code);
            EXPECT_EQ(fault.Count(), 1);
        }
        if (!c.closes) {
            // Has to succeed even after a failed flush, so the stream must not try to write the
            // failed bytes again when it closes.
            EXPECT_EQ(std::fclose(stream), 0);
        }
        // The descriptor is released in every case, including the one where the close itself
        // reported an error.
        EXPECT_EQ(openFiles(), before);
        EXPECT_EQ(ovtest::ReadFile(root + "/c/s"), c.bytes);
    }
}

// stdio hands a buffer over once: the stream writes the rest of a short
// write again, and a host that takes nothing is a full disk.
TEST_F(Files, AStreamWritesAShortWritesRestAndCallsNothingTakenAFullDisk) {
    static pf::FileSyscalls trickle = pf::FileSyscallsProvider().Host();
    // Takes at most 3 bytes in one call, so the 10000 bytes need at least 3334 calls. A stream
    // that took a short count for completion would lose the rest.
    trickle.write = [](int fd, const void* buffer, size_t size) {
        return pf::FileSyscallsProvider().Host().write(fd, buffer, std::min<size_t>(size, 3));
    };
    const std::string text(10000, 't');
    {
        pf::ScopedProvider useTrickle(pf::FileSyscallsProvider(), trickle);
        std::FILE* stream = pf::OpenFile("C:\\trickle", "w");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), stream), text.size());
        EXPECT_EQ(std::fclose(stream), 0);
    }
    EXPECT_EQ(ovtest::ReadFile(root + "/c/trickle"), text);

    static pf::FileSyscalls none = pf::FileSyscallsProvider().Host();
    // Reports no bytes and no error. A loop that simply retried the remainder would not end, so
    // taking nothing must itself be treated as a failure.
    none.write = [](int, const void*, size_t) -> long { return 0; };
    pf::ScopedProvider useNone(pf::FileSyscallsProvider(), none);
    std::FILE* stream = pf::OpenFile("C:\\none", "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("lost", stream);
    errno = 0;
    EXPECT_EQ(std::fflush(stream), EOF);
    // The fake does not touch errno, which was cleared above, so ENOSPC here was set by the
    // stream's own write.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorDiskFull);
    EXPECT_EQ(std::fclose(stream), 0);  // the lost buffer is not written again
    EXPECT_EQ(ovtest::ReadFile(root + "/c/none"), "");
}

// ---- names by the narrow calls ---------------------------------------------------

using ovcore::platform::NativePath;
using ovcore::platform::PathKind;

// Relies on the default map, in which C: is the host's root, and on F: being unmapped. There is no
// error code in this call: an empty result stands for both an unmapped drive and an empty name.
TEST(PathMap, NativePathOfEveryForm) {
    ovcore::platform::MapDrive('D', "/data/d/");
    ovcore::platform::MapDrive('e', "/data/e");
    struct Case {
        const char* windows;
        const char* native;
    } cases[] = {
        {"C:\\dir\\EVENTLOG.LOG", "/dir/EVENTLOG.LOG"},
        {"c:\\dir\\", "/dir/"},
        {"C:\\", "/"},
        {"C:", "/"},
        {"C:/a/b", "/a/b"},
        {"C:dir\\x", "/dir/x"},
        {"D:\\x\\y.txt", "/data/d/x/y.txt"},  // a trailing '/' of the host dir is not doubled
        {"d:\\x", "/data/d/x"},
        {"E:\\x", "/data/e/x"},
        {"\\top\\x", "/top/x"},           // rooted on the current drive, C:
        {"/top/x\\name", "/top/x/name"},  // '/' roots on C: as '\\' does
        {"rel\\dir\\f", "rel/dir/f"},
        {"F:\\unmapped", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NativePath(c.windows), c.native) << c.windows;
}

TEST(PathMap, MappingCIsRevertedByAnEmptyHostDir) {
    ovcore::platform::MapDrive('C', "/tmp/host");
    EXPECT_EQ(NativePath("C:\\a\\b"), "/tmp/host/a/b");
    EXPECT_EQ(NativePath("\\a"), "/tmp/host/a");
    // For C: an empty directory restores the default, the host's root. It does not unmap the
    // drive, as the next check shows.
    ovcore::platform::MapDrive('C', "");
    EXPECT_EQ(NativePath("C:\\a\\b"), "/a/b");
    ovcore::platform::MapDrive('1', "/nowhere");  // not a drive letter: ignored
    EXPECT_EQ(NativePath("1:\\a"), "");           // and a colon is no part of a name
}

// Maps C: straight onto the temporary directory, without the subdirectories that Files uses, so
// C:\file is root + "/file". Nothing resets the mapping afterwards; each test replaces it with its
// own directory in SetUp.
class PathMapDisk : public ::testing::Test {
protected:
    void SetUp() override {
        root = ovtest::TestDir();
        ovcore::platform::MapDrive('C', root);
    }
    std::string root;
};

TEST_F(PathMapDisk, CreateDirectoriesMakesParentsAndReportsCollisions) {
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\a\\b\\c"), ovcore::platform::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\a\\b\\c"), PathKind::kDirectory);
    // An existing directory counts as success here, with or without a trailing separator, whereas
    // CreateDirectory reports it as already existing.
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\a\\b\\c\\"),
              ovcore::platform::kErrorSuccess);  // already there

    ovtest::WriteFile(root + "/file", "x");
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\file"), PathKind::kFile);
    // A file with the wanted name is a collision, but a file in the place of a parent, as in the
    // next call, is a path not found.
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\file"), ovcore::platform::kErrorAlreadyExists);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorAlreadyExists);
    EXPECT_EQ(ovcore::platform::CreateDirectories("C:\\file\\below"), ovcore::platform::kErrorPathNotFound);
    EXPECT_EQ(ovcore::platform::CreateDirectories("Q:\\unmapped"), ovcore::platform::kErrorPathNotFound);
    EXPECT_EQ(ovcore::platform::GetPathKind("C:\\missing"), PathKind::kMissing);
}

TEST_F(PathMapDisk, RemoveFileAnswersWin32Codes) {
    ovtest::WriteFile(root + "/f.txt", "x");
    fs::create_directory(root + "/d");
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\f.txt"), ovcore::platform::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/f.txt"));
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\f.txt"), ovcore::platform::kErrorFileNotFound);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorFileNotFound);
    // The call removes files alone. A directory is refused, and even though this one is empty it
    // has to remain.
    EXPECT_EQ(ovcore::platform::RemoveFile("C:\\d"), ovcore::platform::kErrorAccessDenied);
    EXPECT_TRUE(fs::is_directory(root + "/d"));
}

TEST_F(PathMapDisk, RenameReplacesOnlyWhenAsked) {
    ovtest::WriteFile(root + "/from", "new");
    ovtest::WriteFile(root + "/to", "old");
    // The two reads after this refusal make sure that the source is still there and the target
    // keeps its old text.
    EXPECT_EQ(ovcore::platform::RenameFile("C:\\from", "C:\\to", false),
              ovcore::platform::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/from"), "new");
    EXPECT_EQ(ovtest::ReadFile(root + "/to"), "old");

    EXPECT_EQ(ovcore::platform::RenameFile("C:\\from", "C:\\to", true), ovcore::platform::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/from"));
    EXPECT_EQ(ovtest::ReadFile(root + "/to"), "new");

    EXPECT_EQ(ovcore::platform::RenameFile("C:\\to", "C:\\fresh", false), ovcore::platform::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/fresh"), "new");
    // The replace flag does not hide a missing source, which is reported in the same way as
    // without it.
    EXPECT_EQ(ovcore::platform::RenameFile("C:\\gone", "C:\\x", true), ovcore::platform::kErrorFileNotFound);
}

TEST_F(PathMapDisk, OpenFileMapsThePathAndSetsTheLastError) {
    std::FILE* file = ovcore::platform::OpenFile("C:\\opened.txt", "w");
    ASSERT_NE(file, nullptr);
    std::fputs("hello", file);
    std::fclose(file);
    EXPECT_EQ(ovtest::ReadFile(root + "/opened.txt"), "hello");

    // The directories are missing, not just the file, and still the code is a file not found: the
    // host answers ENOENT in both situations.
    EXPECT_EQ(ovcore::platform::OpenFile("C:\\no\\such\\dir.txt", "r"), nullptr);
    EXPECT_EQ(ovcore::platform::GetLastError(), ovcore::platform::kErrorFileNotFound);
}

}  // namespace OVTEST_FILE
}  // namespace
