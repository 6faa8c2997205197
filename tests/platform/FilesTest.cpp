#include "ovcore/platform/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Drives C: and D: and the share \\srv\media (also drive N:) on directories
// of the test's temporary root; "outside" is a sibling no path may reach.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        for (const char* dir : {"c", "d", "share", "outside"}) fs::create_directories(root + "/" + dir);
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d/");
        pf::MapShare("\\\\srv\\media", root + "/share");
        pf::MapDriveToShare('N', "\\\\srv\\media");
    }
    void TearDown() override {
        pf::SetFileSyscallsForTesting(nullptr);
        pf::ResetDriveMapForTesting();
    }
    std::string Host(const char* windows) {
        std::string host;
        EXPECT_EQ(pf::ResolvePath(windows, &host), pf::kErrorSuccess) << windows;
        return host;
    }
    std::string root;
};

TEST_F(Files, PathFormsResolveBelowTheirDriveOrShare) {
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
        {"N:\\x\\y", "/share/x/y"},            // a network drive
        {"C:\\f.txt:meta", "/c/.f.txt:meta"},  // a named stream is a hidden sidecar
        {"C:\\f.txt:meta:$DATA", "/c/.f.txt:meta"},
        {"C:\\f.txt::$DATA", "/c/f.txt"},  // the unnamed stream is the file
        {"C:\\a,b;c d\x7f", "/c/a,b;c d\x7f"},
        {"rel\\x\\..\\y", "=rel/y"},
        {"rel\\..", "=."},
    };
    for (const Case& c : cases) {
        std::string expected = c.host.starts_with('=') ? c.host.substr(1) : root + c.host;
        EXPECT_EQ(Host(c.windows), expected) << c.windows;
    }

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
        std::string host = "untouched";
        EXPECT_EQ(pf::ResolvePath(c.windows, &host), c.code) << c.windows;
        if (c.code == pf::kErrorSuccess)
            EXPECT_TRUE(host.starts_with(root + "/c/")) << c.windows << " -> " << host;
        else
            EXPECT_EQ(host, "untouched") << c.windows;
        if (c.windows.empty()) continue;  // "" + "\\d" would be relative to the test's directory
        // Every call that writes refuses the same names, also below them.
        WriteText(root + "/c/src", "s");
        int fd = -1;
        uint32_t open = pf::OpenHandle(c.windows, O_WRONLY | O_CREAT, &fd);
        if (fd >= 0) ::close(fd);
        uint32_t made = pf::CreateDirectory(c.windows + "\\d");
        uint32_t tree = pf::CreateDirectories(c.windows + "\\t\\x");
        uint32_t moved = pf::MoveFileEx("C:\\src", c.windows, pf::kMoveCopyAllowed);
        uint32_t copied = pf::CopyFile("C:\\src", c.windows + "\\c", false);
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
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"c", "d", "share", "outside"}));
    EXPECT_TRUE(fs::is_empty(root + "/outside"));
    EXPECT_TRUE(fs::is_empty(root + "/d"));
    EXPECT_TRUE(fs::is_empty(root + "/share"));
    for (const auto& entry : fs::recursive_directory_iterator(root + "/c")) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find_first_of("\\*?\"<>|:"), std::string::npos) << entry.path();
    }
}

TEST_F(Files, ErrnoMapsToTheWin32Codes) {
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
        errno = c.err;
        EXPECT_EQ(pf::SetLastErrorFromErrno(), c.code) << c.err;
        EXPECT_EQ(pf::GetLastError(), c.code) << c.err;
        EXPECT_STRNE(pf::ErrorText(c.code), "") << c.code;
    }
}

TEST_F(Files, ReadOnlyFilesRefuseWritesDeletesAndRenames) {
    WriteText(root + "/c/locked.txt", "keep");
    WriteText(root + "/c/other.txt", "other");
    EXPECT_EQ(pf::GetFileAttributes("C:\\locked.txt"), pf::kAttrNormal);
    ASSERT_EQ(pf::SetFileAttributes("C:\\locked.txt", pf::kAttrReadOnly), pf::kErrorSuccess);
    EXPECT_EQ(pf::GetFileAttributes("C:\\locked.txt"), pf::kAttrReadOnly);

    int fd = -1;
    EXPECT_EQ(pf::OpenHandle("C:\\locked.txt", O_WRONLY, &fd), pf::kErrorAccessDenied);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(pf::OpenHandle("C:\\locked.txt", O_RDWR, &fd), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::OpenHandle("C:\\locked.txt:s", O_WRONLY | O_CREAT, &fd), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::OpenFile("C:\\locked.txt", "a"), nullptr);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::DeleteFile("C:\\locked.txt"), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::MoveFileEx("C:\\locked.txt", "C:\\moved.txt", 0), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::MoveFileEx("C:\\other.txt", "C:\\locked.txt", pf::kMoveReplaceExisting),
              pf::kErrorAccessDenied);
    EXPECT_EQ(pf::CopyFile("C:\\other.txt", "C:\\locked.txt", false), pf::kErrorAccessDenied);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/locked.txt"), "keep");
    ASSERT_EQ(pf::OpenHandle("C:\\locked.txt", O_RDONLY, &fd), pf::kErrorSuccess);
    ::close(fd);

    ASSERT_EQ(pf::SetFileAttributes("C:\\locked.txt", pf::kAttrNormal), pf::kErrorSuccess);
    EXPECT_EQ(pf::DeleteFile("C:\\locked.txt"), pf::kErrorSuccess);
    EXPECT_FALSE(fs::exists(root + "/c/locked.txt"));

    fs::create_directory(root + "/c/dir");
    EXPECT_EQ(pf::GetFileAttributes("C:\\dir"), pf::kAttrDirectory);
    EXPECT_EQ(pf::GetFileAttributes("C:\\missing"), pf::kInvalidFileAttributes);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorFileNotFound);
}

TEST_F(Files, TimesAreFileTimesOfTheHostTimes) {
    // Known answers: the epoch of 1970 is 116444736000000000 in 100-ns units
    // since 1601; 2000-01-01 is 946684800 seconds later.
    EXPECT_EQ(pf::FileTimeFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(pf::FileTimeFromUnix(946684800, 1234567), 125911584000000000ull + 12345);
    EXPECT_EQ(pf::UnixFromFileTime(125911584000000000ull + 12345), 946684800);
    EXPECT_EQ(pf::FileTimeFromUnix(-11644473601, 0), 0u);  // before 1601

    WriteText(root + "/c/t.txt", "12345");
    struct timespec times[2] = {{1000000000, 500}, {1234567890, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/c/t.txt").c_str(), times, 0), 0);
    pf::FileInfo info;
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\t.txt", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.lastWriteTime, pf::FileTimeFromUnix(1234567890, 987654321));
    EXPECT_EQ(info.lastAccessTime, pf::FileTimeFromUnix(1000000000, 500));
    EXPECT_NE(info.creationTime, 0u);  // birth time where the host has one, else the write time

    // Without a birth time the creation time is the last-write time.
    static pf::FileSyscalls noBirth = pf::DefaultFileSyscalls();
    noBirth.stat = [](const char* path, pf::HostStat* out) {
        int result = pf::DefaultFileSyscalls().stat(path, out);
        out->hasBirthTime = false;
        return result;
    };
    pf::SetFileSyscallsForTesting(&noBirth);
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\t.txt", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.creationTime, info.lastWriteTime);
}

TEST_F(Files, MovesReplaceOnlyWhenAskedAndCrossVolumesOnlyByCopy) {
    WriteText(root + "/c/a.txt", "a");
    WriteText(root + "/c/b.txt", "b");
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
    static pf::FileSyscalls oldHost = pf::DefaultFileSyscalls();
    oldHost.rename = [](const char* from, const char* to, unsigned int flags) {
        if (flags != 0) {
            errno = EINVAL;
            return -1;
        }
        return pf::DefaultFileSyscalls().rename(from, to, 0);
    };
    pf::SetFileSyscallsForTesting(&oldHost);
    WriteText(root + "/d/c.txt", "c");
    EXPECT_EQ(pf::MoveFileEx("D:\\c.txt", "D:\\b.txt", 0), pf::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b.txt"), "a");
    EXPECT_EQ(pf::MoveFileEx("D:\\c.txt", "D:\\new.txt", 0), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/new.txt"), "c");
    EXPECT_FALSE(fs::exists(root + "/d/c.txt"));

    // Separate host file systems (EXDEV): a file is copied and its source
    // deleted; a directory cannot move.
    static pf::FileSyscalls twoDisks = pf::DefaultFileSyscalls();
    twoDisks.rename = [](const char*, const char*, unsigned int) {
        errno = EXDEV;
        return -1;
    };
    pf::SetFileSyscallsForTesting(&twoDisks);
    ::chmod((root + "/d/new.txt").c_str(), 0640);
    EXPECT_EQ(pf::MoveFileEx("D:\\new.txt", "C:\\back.txt", pf::kMoveCopyAllowed), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/back.txt"), "c");
    EXPECT_EQ(fs::status(root + "/c/back.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(root + "/d/new.txt"));
    WriteText(root + "/d/b2.txt", "b2");
    EXPECT_EQ(pf::MoveFileEx("D:\\b2.txt", "C:\\back.txt", pf::kMoveCopyAllowed), pf::kErrorAlreadyExists);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/back.txt"), "c");
    fs::create_directory(root + "/d/sub");
    EXPECT_EQ(pf::MoveFileEx("D:\\sub", "C:\\sub", pf::kMoveCopyAllowed), pf::kErrorNotSameDevice);
    EXPECT_TRUE(fs::is_directory(root + "/d/sub"));

    // A copy that fails on the way leaves no partial target and the source.
    static pf::FileSyscalls fullDisk = twoDisks;
    fullDisk.write = [](int, const void*, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    pf::SetFileSyscallsForTesting(&fullDisk);
    EXPECT_EQ(pf::MoveFileEx("D:\\b2.txt", "C:\\b2.txt", pf::kMoveCopyAllowed), pf::kErrorDiskFull);
    EXPECT_FALSE(fs::exists(root + "/c/b2.txt"));
    EXPECT_EQ(ovtest::ReadFile(root + "/d/b2.txt"), "b2");
}

TEST_F(Files, NamedStreamsAreHiddenAndFollowTheirFile) {
    WriteText(root + "/c/clip.wav", "data");
    fs::create_directory(root + "/c/sub");
    std::FILE* stream = pf::OpenFile("C:\\clip.wav:meta", "w");
    ASSERT_NE(stream, nullptr);
    std::fputs("side", stream);
    std::fclose(stream);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/.clip.wav:meta"), "side");
    EXPECT_EQ(ovtest::ReadFile(root + "/c/clip.wav"), "data");
    // A stream of a missing file makes the file, empty.
    stream = pf::OpenFile("C:\\new.txt:s", "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/new.txt"), "");
    EXPECT_EQ(pf::OpenFile("C:\\absent.txt:s", "r"), nullptr);
    EXPECT_EQ(pf::GetLastError(), pf::kErrorFileNotFound);

    std::vector<pf::DirEntry> entries;
    ASSERT_EQ(pf::ListDirectory("C:\\", &entries), pf::kErrorSuccess);
    std::set<std::string> names;
    for (const pf::DirEntry& e : entries) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"clip.wav", "new.txt", "sub"}));
    for (const pf::DirEntry& e : entries)
        EXPECT_EQ(e.info.attributes, e.name == "sub" ? pf::kAttrDirectory : pf::kAttrNormal) << e.name;

    // The stream moves with its file, and goes with it.
    ASSERT_EQ(pf::MoveFileEx("C:\\clip.wav", "C:\\sub\\take.wav", 0), pf::kErrorSuccess);
    EXPECT_EQ(ovtest::ReadFile(root + "/c/sub/.take.wav:meta"), "side");
    EXPECT_FALSE(fs::exists(root + "/c/.clip.wav:meta"));
    ASSERT_EQ(pf::DeleteFile("C:\\sub\\take.wav"), pf::kErrorSuccess);
    EXPECT_TRUE(fs::is_empty(root + "/c/sub"));

    EXPECT_EQ(pf::ListDirectory("C:\\new.txt", &entries), pf::kErrorDirectory);
    EXPECT_EQ(pf::ListDirectory("C:\\none", &entries), pf::kErrorPathNotFound);
}

TEST_F(Files, ListingLeavesTheCurrentDirectoryAlone) {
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
    EXPECT_EQ(pf::CreateDirectory("C:\\no\\parent"), pf::kErrorFileNotFound);
    WriteText(root + "/c/new/f", "x");
    EXPECT_EQ(pf::RemoveDirectory("C:\\new"), pf::kErrorDirNotEmpty);
    EXPECT_EQ(pf::RemoveDirectory("C:\\new\\f"), pf::kErrorDirectory);
    EXPECT_EQ(pf::DeleteFile("C:\\new"), pf::kErrorAccessDenied);
    EXPECT_EQ(pf::RemoveDirectory("C:\\"), pf::kErrorAccessDenied);
    ASSERT_EQ(pf::DeleteFile("C:\\new\\f"), pf::kErrorSuccess);
    EXPECT_EQ(pf::RemoveDirectory("C:\\new"), pf::kErrorSuccess);
    EXPECT_EQ(pf::CreateDirectories("\\\\srv\\media\\a\\b"), pf::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/share/a/b"));
}

TEST_F(Files, VolumeLabelsAndUniversalNames) {
    pf::SetVolumeLabel('d', "DATA");
    std::string label = "x", fileSystem;
    EXPECT_EQ(pf::GetVolumeInformation("D:\\", &label, &fileSystem), pf::kErrorSuccess);
    EXPECT_EQ(label, "DATA");
    EXPECT_EQ(fileSystem, "NTFS");
    EXPECT_EQ(pf::GetVolumeInformation("C:\\", &label, nullptr), pf::kErrorSuccess);
    EXPECT_EQ(label, "");
    EXPECT_EQ(pf::GetVolumeInformation("\\\\srv\\media\\", &label, nullptr), pf::kErrorSuccess);
    EXPECT_EQ(pf::GetVolumeInformation("C:\\sub", &label, nullptr), pf::kErrorInvalidName);
    EXPECT_EQ(pf::GetVolumeInformation("Q:\\", &label, nullptr), pf::kErrorPathNotFound);
    pf::MapDrive('E', root + "/not-there");
    EXPECT_EQ(pf::GetVolumeInformation("E:\\", &label, nullptr), pf::kErrorPathNotFound);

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
    pf::MapDriveToShare('N', "");
    EXPECT_EQ(pf::ResolvePath("N:\\x", nullptr), pf::kErrorPathNotFound);
}

TEST_F(Files, TheEnvironmentMapsDrivesAndShares) {
    std::string value = "D=" + root + "/share;X;=nothing;\\\\host\\vol=" + root + "/d;M=\\\\host\\vol;7=/x";
    ASSERT_EQ(::setenv("OVCORE_DRIVES", value.c_str(), 1), 0);
    pf::LoadDriveMapFromEnvironment();
    ::unsetenv("OVCORE_DRIVES");
    EXPECT_EQ(Host("D:\\a"), root + "/share/a");
    EXPECT_EQ(Host("\\\\HOST\\vol\\b"), root + "/d/b");
    EXPECT_EQ(Host("M:\\c"), root + "/d/c");
    EXPECT_EQ(Host("C:\\x"), root + "/c/x");  // what the variable does not name stays
    std::string universal;
    EXPECT_EQ(pf::GetUniversalName("M:\\c", &universal), pf::kErrorSuccess);
    EXPECT_EQ(universal, "\\\\host\\vol\\c");
}

}  // namespace
