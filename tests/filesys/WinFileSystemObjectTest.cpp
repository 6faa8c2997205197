/*
 * Runs file and directory locators against temporary host directories that stand for C:, D: and a
 * network share, and checks both the answers and what is left on the host disk. The fixture maps
 * the drives and makes fresh locators before each test. A test then sets a path, calls an
 * operation and compares the new path through PathOf. Failing calls go through RaisedBy, which
 * flattens the two-level exception to its code, file name and status. Drive map, manufacturers,
 * default creator and hooks are shared by the tests, so their state outlives a test unless it or
 * the fixture resets them.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/AWinFileSystemObject.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DirEntry.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "Deadline.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// The top code, its file name and the Win32 status below it.
struct Raised {
    // An empty code means that no error code was found. The status stays -1 unless a "SYS_ERROR"
    // level lies below the top one.
    std::string code, fileName;
    int32_t status = -1;
};
Raised RaisedBy(const std::function<void()>& work) {
    XError e = ovtest::Caught(work);
    Raised r;
    // An error without a code has no parameters to read, so the defaults are returned.
    if (!e.GetCode()) return r;
    r.code = e.GetCode();
    r.fileName = ovtest::StrParm(e, e.GetTopLevel(), "filename");
    // The level count is checked first because a single-level error has no separate system level
    // under its file failure.
    if (e.GetTopLevel() >= 2 && std::strcmp(e.GetLevelCode(1), "SYS_ERROR") == 0)
        e.GetParm(&r.status, 1, "status");
    return r;
}

// A growing stream whose class marks are one version byte, as a document
// writes them.
AVariMemStream* NewRecordStream() {
    // The stream starts empty. The write and read functions below must mirror each other: each
    // moves exactly one version byte, so a Get consumes just what the Put produced and tests can
    // compare the position with the length.
    AVariMemStream* s = ovtest::GrowingStreamOver({});
    s->SetClassFuncW([](void*, AStream* stream, int32_t, char version) { stream->Write(&version, 1); },
                     nullptr);
    s->SetClassFuncR(
        [](void*, AStream* stream, int32_t) {
            char version = 0;
            stream->Read(&version, 1);
            return version;
        },
        nullptr);
    s->SetUseTags(true);
    return s;
}

// The buffer is larger than the 1023 characters a path may have, so the comparison sees the whole
// path and not a cut one.
std::string PathOf(const AFileSystemLocator& locator) {
    char buf[1100];
    return locator.GetFullPath(buf, sizeof buf);
}

// C: and D: on temporary directories, the share \\srv\media as drive N:.
class WinFso : public ::testing::Test {
protected:
    void SetUp() override {
        // The time zone is fixed to UTC, and tzset makes the C library take it up, so the calendar
        // fields in the date tests do not depend on the host's zone.
        ovtest::BringUpMemory();
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Mappings left by an earlier test are dropped before the new ones are made.
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        for (const char* d : {"c", "d", "share"}) fs::create_directories(root + "/" + d);
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d");
        // The share gets its host directory first; N: is then tied to the share's name and not to
        // a directory, which is what lets a path on N: be turned into its \\srv\media form.
        pf::MapShare("\\\\srv\\media", root + "/share");
        pf::MapDriveToShare('N', "\\\\srv\\media");
        // Null manufacturers select the built-in locator classes. This has to come before the New
        // calls below, which would otherwise ask a manufacturer left by another test.
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        file.reset(AFileLocator::New());
        dir.reset(ADirLocator::New());
        other.reset(ADirLocator::New());
    }
    void TearDown() override {
        // The drive map and the share lookup are not owned by the fixture object, so they are
        // cleared by hand for the next test.
        pf::ResetDriveMapForTesting();
        SetUncVolumeLookup(nullptr);
    }
    std::string root;
    FileLocatorPtr file;
    DirLocatorPtr dir, other;
};

TEST_F(WinFso, ClassTreeKindsAndDefaults) {
    for (const char* name : {"CoreWinFileLocator", "AFileLocator", "AFileSystemLocator", "ALocator",
                             "AUndoable", "APortable", "AObject"})
        EXPECT_TRUE(file->IsInstanceOf(name)) << name;
    EXPECT_FALSE(file->IsInstanceOf("ADirLocator"));
    EXPECT_TRUE(dir->IsInstanceOf("ADirLocator"));
    EXPECT_STREQ(dir->ClassName(), "CoreWinDirLocator");
    EXPECT_EQ(file->GetLocatorType(), kFileLocatorType);
    EXPECT_EQ(dir->GetLocatorType(), kDirLocatorType);
    EXPECT_EQ(static_cast<int>(kFileLocatorType), 1);
    EXPECT_EQ(static_cast<int>(kDirLocatorType), 4);
    EXPECT_EQ(file->GetFileType(), 0x4F547266u);  // 'OTrf'
    EXPECT_EQ(file->ConvertToOMF2(nullptr), nullptr);
    SetDefaultFileCreator(0x4F564344);
    EXPECT_EQ(file->GetCreatorType(), 0x4F564344u);
    {
        // Fatal errors are recorded while this object lives, so the call returns and its answer of
        // 0 can be checked. A usable creator is set again before the scope ends.
        ovtest::RecordingFatal fatal;
        SetDefaultFileCreator(0);  // a creator of 0 is no creator
        EXPECT_EQ(file->GetCreatorType(), 0u);
        EXPECT_EQ(fatal.LastMessage(), "Default File Creator not set");
        SetDefaultFileCreator(0x4F564344);
    }
    EXPECT_EQ(file->GetClassID(), 0x4357464Cu);  // 'CWFL'
    EXPECT_EQ(dir->GetClassID(), 0x4357444Cu);   // 'CWDL'
    EXPECT_STREQ(file->GetExtensionDescription(), "NO_EXTENSIONS");

    // Ten different characters each become one underscore, so the length stays the same. The comma
    // is among them even though Set accepts it in a name.
    char name[] = "a:b,c\"d*e/f<g>h?i\\j|k";
    EXPECT_STREQ(dir->MakeFileNameValid(name), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_STREQ(dir->ADirLocator::MakeFileNameValid(name), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_EQ(dir->ConvertToMacLocator(), nullptr);
    EXPECT_FALSE(dir->TouchDirIfNeeded());

    EXPECT_EQ(AFileSystemObject::GetWinFileNamesMode(), 0);
    AFileSystemObject::SetWinFileNamesMode(1);
    EXPECT_EQ(AFileSystemObject::GetWinFileNamesMode(), 1);
    // The mode is static and not part of a locator, so it is put back to 0 for later tests.
    AFileSystemObject::SetWinFileNamesMode(0);
}

TEST_F(WinFso, FileLocatorsAreInitialisedByNewDirectoriesWhenNamed) {
    // Static storage lets the hook below, a lambda without captures, reach the counter.
    static int created;
    created = 0;  // also when the test is repeated
    AObject::InstallLogRoutines([](AObject*) { ++created; }, nullptr);
    // The hook counts initialised objects and not allocations. New initialises a file locator at
    // once, so the count becomes 1. A directory locator leaves it at 1 until Set names it, which
    // makes it 2.
    FileLocatorPtr f(AFileLocator::New());
    EXPECT_EQ(created, 1);
    DirLocatorPtr d(ADirLocator::New());
    EXPECT_EQ(created, 1);
    d->Set("C:\\", "x");
    EXPECT_EQ(created, 2);
    // Without this the counting hook would keep running for the objects of later tests.
    AObject::InstallLogRoutines(nullptr, nullptr);
}

TEST_F(WinFso, AbstractBodiesAreFatal) {
    ovtest::RecordingFatal fatal;
    // The class-qualified calls bypass virtual dispatch. That is how the base bodies are reached
    // on an object whose class overrides them; the message still names the real class.
    EXPECT_EQ(file->ALocator::Exists(), 0);
    EXPECT_EQ(fatal.LastMessage(), "Class CoreWinFileLocator should have implemented this method!");
    EXPECT_EQ(file->ALocator::GetPrintName(nullptr, 0), nullptr);
    EXPECT_EQ(file->ALocator::GetLocatorType(), 0);
    file->ALocator::Delete();
    EXPECT_EQ(fatal.Count(), 4u);

    file->AFileLocator::Set("C:\\", "x");
    EXPECT_EQ(fatal.LastMessage(), "Illegal use of Factory Object AFileLocator");
    dir->ADirLocator::Set("C:\\", "x");
    EXPECT_EQ(fatal.LastMessage(), "Class CoreWinDirLocator should have implemented this method!");
    // The int16_t argument selects the overload that takes two numbers and a name, which this
    // class refuses with its own message.
    dir->Set(int16_t{1}, 2, "x");
    EXPECT_EQ(fatal.LastMessage(), "Illegal use of CoreWinDirLocator::Set");

    // Assigning by value reaches the base assignment; through the virtual
    // one the path is copied.
    FileLocatorPtr second(CoreWinFileLocator::New("C:\\", "second.txt"));
    file->Set("C:\\", "first.txt");
    // The count is taken here so that the checks below can tell one new fatal from those already
    // recorded above. The assignment through AFileLocator must add none.
    size_t before = fatal.Count();
    *static_cast<CoreWinFileLocator*>(file.get()) = *static_cast<CoreWinFileLocator*>(second.get());
    EXPECT_EQ(fatal.Count(), before + 1);
    EXPECT_EQ(fatal.LastMessage(), "This is a pure virtual function");
    AFileLocator& target = *file;
    target = *second;
    EXPECT_EQ(PathOf(*file), "C:\\second.txt");
    EXPECT_EQ(fatal.Count(), before + 1);

    file->Set("C:\\", "x");
    // A null destination fails the class check and ends in a fatal assertion. It is not reported
    // as a catchable disk error.
    file->Move(nullptr, false);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: member(dest, CoreWinDirLocator)");
}

TEST_F(WinFso, ManufacturerAnsweringNullGivesNull) {
    struct Empty : AFileLocatorManufacturer {
        AFileLocator* New() override { return nullptr; }
    } empty;
    AFileLocator::SetManufacturer(&empty);
    EXPECT_EQ(AFileLocator::New(), nullptr);  // no initialiser called through null
    // The manufacturer is a local object, so it is taken out before the test returns. The locator
    // made next shows that null restores the built-in class.
    AFileLocator::SetManufacturer(nullptr);
    FileLocatorPtr made(AFileLocator::New());
    EXPECT_STREQ(made->ClassName(), "CoreWinFileLocator");
}

TEST_F(WinFso, SettingPathsAndNames) {
    struct Case {
        const char* directory;
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\data", "x.txt", "C:\\data\\x.txt"},
        {"C:\\data\\", "x.txt", "C:\\data\\x.txt"},
        {"C:\\data", "", "C:\\data\\"},
        {"", "x", "x"},  // no directory: none in the path (not the root)
        {"C:\\data", "a,b\x01", "C:\\data\\a,b\x01"},
        {nullptr, "more", "C:\\data\\a,b\x01\\more"},  // null: appended to the current path
    };
    // The rows share one locator and their order matters: the null directory in the last row
    // appends to the path that the row before it left.
    for (const Case& c : cases) {
        file->Set(c.directory, c.name);
        EXPECT_EQ(PathOf(*file), c.path) << (c.directory ? c.directory : "(null)") << " + " << c.name;
    }
    // These characters are refused by Set and by SetName alike. The error names only the bad name,
    // without the directory it was to be joined to.
    for (const char* bad : {"a/b", "a:b", "a\\b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"}) {
        Raised r = RaisedBy([&] { file->Set("C:\\keep", bad); });
        EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX") << bad;
        EXPECT_EQ(r.fileName, bad);
        EXPECT_EQ(r.status, 123);
        EXPECT_EQ(RaisedBy([&] { file->SetName(bad); }).code, "DISK_INVALID_FILENAME_SYNTAX") << bad;
    }
    // After all the refused calls the path is still the one from the table, not C:\keep: a name is
    // checked before anything is stored.
    EXPECT_EQ(PathOf(*file), "C:\\data\\a,b\x01\\more");
    // SetName replaces the last part of the path and keeps the directory, unlike Set with a null
    // directory, which appends.
    file->SetName("other.wav");
    EXPECT_EQ(PathOf(*file), "C:\\data\\a,b\x01\\other.wav");
    EXPECT_EQ(RaisedBy([&] { file->SetName(std::string(1100, 'n').c_str()); }).code,
              "DISK_INVALID_FILENAME_SYNTAX");

    auto* d = static_cast<CoreWinDirLocator*>(dir.get());
    // A directory path reads back with a closing separator even when it was set without one.
    d->SetPath("C:\\a");
    char buf[32];
    EXPECT_STREQ(d->GetPath(buf, sizeof buf), "C:\\a\\");
}

TEST_F(WinFso, PrintNamesAndNames) {
    struct Case {
        const char* name;
        const char* print;
    } cases[] = {
        {"take.wav", "take"},
        {"take.aiff", "take.aiff"},
        {"clip.tar.gz", "clip.tar.gz"},
        {"noext", "noext"},
        {"a.b", "a.b"},
        {".abc", ""},
        {"two.dots.", "two.dots."},
    };
    char buf[64];
    // The print name drops an extension of exactly three characters together with its dot.
    // "take.wav" gives "take", "take.aiff" with four stays whole, and ".abc" becomes empty because
    // nothing stands before the dot. GetName returns every one of these names unchanged.
    for (const Case& c : cases) {
        file->Set("C:\\dir", c.name);
        EXPECT_STREQ(file->GetPrintName(buf, sizeof buf), c.print) << c.name;
        EXPECT_STREQ(file->GetName(buf, sizeof buf), c.name) << c.name;
    }
    file->Set("C:\\dir", "longer.wav");
    // The size includes the terminator, so a buffer of 4 takes three characters. A name that is
    // too long is cut here and raises nothing.
    EXPECT_STREQ(file->GetName(buf, 4), "lon");
    EXPECT_STREQ(file->GetPrintName(buf, 4), "lon");
    EXPECT_STREQ(file->GetFullPath(buf, 6), "C:\\di");

    // A drive root answers its volume label.
    pf::SetVolumeLabel('D', "DATA");
    dir->Set("D:\\", "");
    // "DATA (D:)" has nine characters and needs ten bytes with its terminator: 4 for the label, 2
    // for the drive and 4 more. With nine bytes the answer is empty, not cut as file names are.
    EXPECT_STREQ(dir->GetName(buf, sizeof buf), "DATA (D:)");
    EXPECT_STREQ(dir->GetName(buf, 10), "DATA (D:)");
    EXPECT_STREQ(dir->GetName(buf, 9), "");  // too small: label + drive + 4
    dir->Set("C:\\", "");
    // A volume without a label answers with the drive alone, and the space before the bracket goes
    // too.
    EXPECT_STREQ(dir->GetName(buf, sizeof buf), "(C:)");
    dir->Set("Q:\\", "");  // the volume cannot be asked
    EXPECT_STREQ(dir->GetName(buf, sizeof buf), "");

    file->Set("C:\\dir", "take.wav");
    // The canonical form drops the colon, puts two slashes after the drive letter and turns the
    // other separators into forward slashes.
    EXPECT_STREQ(file->GetFullPathCanonical(buf, sizeof buf), "C//dir/take.wav");
}

TEST_F(WinFso, ExistenceAndLocks) {
    ovtest::WriteFile(root + "/c/f.txt", "x");
    fs::create_directory(root + "/c/sub");
    struct Case {
        const char* name;
        bool exists, isFile, isDir, lock;
    } cases[] = {
        {"f.txt", true, true, false, false},
        {"sub", true, false, true, false},
        {"missing", false, false, false, true},  // a missing object reads as locked
    };
    for (const Case& c : cases) {
        file->Set("C:\\", c.name);
        // The answers are compared with 0 first because they are integers, and any nonzero value
        // counts as true.
        EXPECT_EQ(file->Exists() != 0, c.exists) << c.name;
        EXPECT_EQ(file->FileExists() != 0, c.isFile) << c.name;
        EXPECT_EQ(file->DirExists() != 0, c.isDir) << c.name;
        EXPECT_EQ(file->GetFileLock() != 0, c.lock) << c.name;
    }

    file->Set("C:\\", "f.txt");
    file->SetFileLock(true);
    EXPECT_TRUE(file->GetFileLock());
    // A locked file refuses Delete, Rename and Create alike with status 5.
    Raised r = RaisedBy([&] { file->Delete(); });
    EXPECT_EQ(r.code, "DISK_ACCESS_DENIED");
    EXPECT_EQ(r.fileName, "C:\\f.txt");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(RaisedBy([&] { file->Rename("g.txt", false); }).code, "DISK_ACCESS_DENIED");
    EXPECT_EQ(RaisedBy([&] { file->Create(0); }).code, "DISK_ACCESS_DENIED");
    // Create empties an existing file, so the intact content shows that the refused call stopped
    // before touching it.
    EXPECT_EQ(ovtest::ReadFile(root + "/c/f.txt"), "x");
    file->SetFileLock(false);
    EXPECT_FALSE(file->GetFileLock());
    file->Create(0);  // an existing file is left empty
    EXPECT_EQ(ovtest::ReadFile(root + "/c/f.txt"), "");
    file->Delete();
    EXPECT_FALSE(file->Exists());

    file->Set("C:\\", "missing");
    // Reading the lock of a missing file answers true without an error, but setting it has to
    // reach the file and therefore raises.
    r = RaisedBy([&] { file->SetFileLock(true); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\missing");
}

TEST_F(WinFso, DatesAreExactSecondsAndCalendarTimes) {
    // 2000-01-01 00:00:00 UTC was a Saturday; its FILETIME is
    // 125911584000000000.
    FILETIME y2k{static_cast<uint32_t>(125911584000000000ull),
                 static_cast<uint32_t>(125911584000000000ull >> 32)};
    // A FILETIME counts 100-nanosecond steps from 1601 in two 32-bit halves. Taking off the
    // 116444736000000000 steps up to 1970 leaves 9466848000000000, and dividing by ten million
    // gives the 946684800 seconds expected below.
    struct tm t {};
    FileTimeToTm(&y2k, &t);
    EXPECT_EQ(t.tm_year, 100);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_wday, 6);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_yday, 0);
    EXPECT_EQ(t.tm_isdst, -1);
    EXPECT_EQ(FileTimeToTime(&y2k), 946684800);

    // Round trip of seconds through FILETIME for random times of the signed
    // 32-bit range.
    std::mt19937 rng(ovtest::TestSeed());
    // Half of this range lies before 1970, so negative seconds must come back exactly and must not
    // be rounded towards zero or wrapped.
    std::uniform_int_distribution<int32_t> seconds(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 200; ++i) {
        int32_t s = seconds(rng);
        uint64_t ft = pf::FileTimeFromUnix(s, 0);
        FILETIME time{static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32)};
        ASSERT_EQ(FileTimeToTime(&time), s);
    }

    ovtest::WriteFile(root + "/c/t.txt", "x");
    // The first entry leaves the access time alone; the second sets the write time to a known
    // second.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/c/t.txt").c_str(), times, 0), 0);
    file->Set("C:\\", "t.txt");
    struct tm mod {};
    EXPECT_EQ(file->GetModDate(&mod), 1234567890);
    EXPECT_EQ(mod.tm_year, 109);  // 2009-02-13 23:31:30
    EXPECT_EQ(mod.tm_mon, 1);
    EXPECT_EQ(mod.tm_mday, 13);
    EXPECT_EQ(mod.tm_hour, 23);
    EXPECT_EQ(mod.tm_min, 31);
    EXPECT_EQ(mod.tm_sec, 30);
    // The creation time comes from the host and was not set here, so it is only checked to be
    // positive.
    EXPECT_GT(file->GetCreateDate(nullptr), 0);
    dir->Set("C:\\", "");
    EXPECT_GT(dir->GetModDate(nullptr), 0);

    file->Set("C:\\", "gone.txt");
    Raised r = RaisedBy([&] { file->GetModDate(nullptr); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\gone.txt");
    EXPECT_EQ(RaisedBy([&] { file->GetCreateDate(&mod); }).code, "DISK_FILE_NOT_FOUND");
}

TEST_F(WinFso, ParentsFromThePathText) {
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\a\\b\\c.txt", "C:\\a\\b"},
        {"C:\\a", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\a\\b\\", "C:\\a\\b"},
        {"\\\\srv\\media\\x", "\\\\srv\\media"},
        {"D:\\deep\\er\\est\\", "D:\\deep\\er\\est"},
    };
    for (const Case& c : cases) {
        // The path is split after its last backslash, so the directory part keeps its separator.
        // The ASSERT below makes sure that Set joined the two parts to the same text before the
        // parent is judged.
        std::string p = c.path;
        size_t cut = p.find_last_of('\\');
        file->Set(p.substr(0, cut + 1).c_str(), p.substr(cut + 1).c_str());
        ASSERT_EQ(PathOf(*file), p);
        EXPECT_EQ(file->GetParentDir(other.get()), other.get());
        // The parent is whatever stands before the last separator. "C:\a\b\" therefore gives
        // "C:\a\b", the same directory without its separator, while a drive root stays as it is.
        EXPECT_EQ(PathOf(*other), c.parent) << c.path;
    }
    EXPECT_EQ(file->GetParentDir(nullptr), nullptr);

    // The separator that SetPath leaves at the end has the same effect here: the answer is the
    // directory itself and not C:\.
    static_cast<CoreWinDirLocator*>(dir.get())->SetPath("C:\\a");
    dir->GetParentDir(other.get());
    EXPECT_EQ(PathOf(*other), "C:\\a");
}

TEST_F(WinFso, VolumeIdsOfDrivesAndShares) {
    struct Case {
        const char* path;
        int32_t id;
    } cases[] = {
        {"C:\\x", 'C'}, {"d:\\x", 'D'}, {"\\\\srv\\media\\dir\\file", -1}, {"\\x", -1}, {"rel\\x", -1},
    };
    char text[8];
    for (const Case& c : cases) {
        std::string p = c.path;
        size_t cut = p.find_last_of('\\');
        file->Set(p.substr(0, cut + 1).c_str(), p.substr(cut + 1).c_str());
        // A drive's id is the code of its upper-case letter, so "d:" gives 68. Shares and paths
        // without a drive give -1 as long as no share lookup is installed.
        EXPECT_STREQ(file->GetOSVolID().GetAsString(text, sizeof text), std::to_string(c.id).c_str())
            << c.path;
    }

    // Static so that the lookup, a lambda without captures, can record the root it was asked
    // about.
    static std::string asked;
    SetUncVolumeLookup([](const char* uncRoot, OSVolID* id) {
        asked = uncRoot;
        uint16_t native = 1000;
        // The id is filled in even for shares the lookup then disowns. A false answer must discard
        // it, which is why \\srv\other still gives -1 below.
        id->Set(&native);
        return std::string(uncRoot) == "\\\\srv\\media";
    });
    file->Set("\\\\srv\\media\\dir\\", "file");
    EXPECT_STREQ(file->GetOSVolID().GetAsString(text, sizeof text), "1000");
    // The lookup receives the server and share only, without the directories or a closing
    // separator.
    EXPECT_EQ(asked, "\\\\srv\\media");
    file->Set("\\\\srv\\other\\", "file");
    EXPECT_STREQ(file->GetOSVolID().GetAsString(text, sizeof text), "-1");
    dir->Set("\\\\srv\\media", "");
    EXPECT_STREQ(static_cast<ADirLocator*>(dir.get())->GetOSVolID().GetAsString(text, sizeof text), "1000");
}

TEST_F(WinFso, UniversalPathsOfNetworkDrives) {
    struct Case {
        const char* directory;
        const char* name;
        const char* after;
    } cases[] = {
        {"N:\\dir", "clip.wav", "\\\\srv\\media\\dir\\clip.wav"},
        {"N:\\", "clip.wav", "\\\\srv\\media\\clip.wav"},
        {"C:\\dir", "clip.wav", "C:\\dir\\clip.wav"},  // local: unchanged
        {"\\\\srv\\media", "x", "\\\\srv\\media\\x"},
    };
    for (const Case& c : cases) {
        file->Set(c.directory, c.name);
        // Only the drive part is exchanged: N: becomes \\srv\media and the rest of the path is
        // kept.
        file->SetUniversalPath();
        EXPECT_EQ(PathOf(*file), c.after) << c.directory;
    }

    // A universal form longer than a path may be is refused, not cut.
    std::string deep = "N:";
    while (deep.size() < 1010) deep += "\\" + std::string(200, 'x');
    // Set adds a separator to these 1015 characters, making 1016. Replacing the two characters of
    // N: by the eleven of \\srv\media gives 1025, which is over the limit of 1023.
    deep = deep.substr(0, 1015);
    file->Set(deep.c_str(), "");
    std::string before = PathOf(*file);
    EXPECT_EQ(RaisedBy([&] { file->SetUniversalPath(); }).code, "DISK_INVALID_FILENAME_SYNTAX");
    EXPECT_EQ(PathOf(*file), before);
}

TEST_F(WinFso, MovesAcrossDirectoriesAndVolumes) {
    ovtest::WriteFile(root + "/c/a.wav", "a");
    fs::create_directories(root + "/c/to");
    ovtest::WriteFile(root + "/c/to/a.wav", "old");
    file->Set("C:\\", "a.wav");
    dir->Set("C:\\to", "");
    // The second argument allows an existing target to be replaced. When it is false, the occupied
    // target raises an error and the locator keeps its path.
    Raised r = RaisedBy([&] { file->Move(dir.get(), false); });
    EXPECT_EQ(r.code, "DISK_FILE_ALREADY_EXISTS");
    EXPECT_EQ(r.fileName, "C:\\a.wav");  // the old path
    EXPECT_EQ(PathOf(*file), "C:\\a.wav");
    file->Move(dir.get(), true);
    // After a successful move the locator follows the file to its new place.
    EXPECT_EQ(PathOf(*file), "C:\\to\\a.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/c/to/a.wav"), "a");

    // Another volume, copying where the host needs it.
    {
        // The replaced system calls apply only inside this block. The move must still end with the
        // content on D: and no source left on C:, just as a plain rename would.
        pf::ScopedProvider useTwoDisks(pf::FileSyscallsProvider(), ovtest::SeparateDisks(root));
        dir->Set("D:\\", "");
        file->Move(dir.get(), false);
        EXPECT_EQ(PathOf(*file), "D:\\a.wav");
        EXPECT_EQ(ovtest::ReadFile(root + "/d/a.wav"), "a");
        EXPECT_FALSE(fs::exists(root + "/c/to/a.wav"));
    }

    // A directory moves with what it holds; the root keeps its separator once.
    other->Set("C:\\to", "");
    // This runs with the normal system calls again. The destination is a drive root that already
    // ends in a separator, so the joined path must be D:\to, without a doubled one.
    other->Move(dir.get(), false);
    EXPECT_EQ(PathOf(*other), "D:\\to");
    EXPECT_TRUE(fs::is_directory(root + "/d/to"));

    file->Set("C:\\", "none.wav");
    r = RaisedBy([&] { file->Move(dir.get(), false); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\none.wav");
}

TEST_F(WinFso, OverLongTargetsAreRefusedNotCut) {
    // Move: a new path over 259 characters would be cut to another name.
    std::string longDir = "C:\\" + std::string(241, 'd');
    fs::create_directories(root + "/c/" + std::string(241, 'd'));
    ovtest::WriteFile(root + "/c/" + std::string(10, 'n') + ".wav", "n");
    ovtest::WriteFile(root + "/c/" + std::string(20, 'm') + ".wav", "m");
    dir->Set(longDir.c_str(), "");
    file->Set("C:\\", (std::string(10, 'n') + ".wav").c_str());
    file->Move(dir.get(), false);  // 244 + 1 + 14 = 259: fits
    EXPECT_EQ(PathOf(*file).size(), 259u);
    file->Set("C:\\", (std::string(20, 'm') + ".wav").c_str());
    // This target would have 244 + 1 + 24 = 269 characters. The error names the refused target,
    // but the locator and the file stay where they were.
    Raised r = RaisedBy([&] { file->Move(dir.get(), false); });
    EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX");
    EXPECT_EQ(r.fileName, longDir + "\\" + std::string(20, 'm') + ".wav");
    EXPECT_EQ(PathOf(*file), "C:\\" + std::string(20, 'm') + ".wav");
    EXPECT_TRUE(fs::exists(root + "/c/" + std::string(20, 'm') + ".wav"));
    // The name the file would have received had the path been cut to 259 characters; it must not
    // exist.
    std::string cut = (longDir + "\\" + std::string(20, 'm') + ".wav").substr(0, 259);
    EXPECT_FALSE(fs::exists(pf::NativePath(cut)));

    // Create: a directory path over 260 characters.
    std::string deep = "C:\\" + std::string(200, 'a') + "\\" + std::string(57, 'b');  // 261
    dir->Set(deep.c_str(), "");
    r = RaisedBy([&] { dir->Create(0); });
    EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX");
    // The first directory on the way is missing too, so the length was checked before anything was
    // created.
    EXPECT_FALSE(fs::exists(root + "/c/" + std::string(200, 'a')));
    dir->Set(deep.substr(0, 259).c_str(), "");  // 260 with the separator Set adds
    dir->Create(0);
    EXPECT_TRUE(dir->DirExists());

    // Copy: a target over 260 characters.
    file->Set("C:\\", (std::string(20, 'm') + ".wav").c_str());
    other->Set(longDir.c_str(), "");
    FileLocatorPtr copy(AFileLocator::New());
    // The target would be 244 + 1 + 20 = 265 characters. The shorter name below gives 244 + 1 + 15
    // = 260, one more than Move accepts.
    r = RaisedBy(
        [&] { file->CopyAFile(other.get(), (std::string(16, 'c') + ".wav").c_str(), false, copy.get()); });
    EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX");
    file->CopyAFile(other.get(), (std::string(11, 'c') + ".wav").c_str(), false, copy.get());  // 260
    EXPECT_EQ(PathOf(*copy).size(), 260u);

    // Rename: the whole path may not pass 1023 characters.
    r = RaisedBy([&] { file->Rename(std::string(1020, 'r').c_str(), false); });
    EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX");
}

TEST_F(WinFso, RenamesStayInTheirDirectoryAndHonourTheForcedError) {
    ovtest::WriteFile(root + "/c/take.wav", "take");
    file->Set("C:\\", "take.wav");
    // The second argument counts rename calls: the first passes, the second fails with status 32,
    // and the third works again because the error is used up.
    SetForceDiskRenameErr(32, 2);
    // A new name without an extension takes over the old one, so "first" becomes first.wav. A name
    // with its own extension, as in the last rename, replaces it.
    file->Rename("first", false);  // the first call passes
    EXPECT_EQ(PathOf(*file), "C:\\first.wav");
    Raised r = RaisedBy([&] { file->Rename("second", false); });
    EXPECT_EQ(r.code, "DISK_SHARING_VIOLATION");
    // A failed rename reports the current path, not the wanted one, and leaves the locator on it.
    EXPECT_EQ(r.fileName, "C:\\first.wav");
    EXPECT_EQ(r.status, 32);
    file->Rename("second.aif", false);
    EXPECT_EQ(PathOf(*file), "C:\\second.aif");
    EXPECT_EQ(ovtest::ReadFile(root + "/c/second.aif"), "take");

    fs::create_directory(root + "/c/folder");
    dir->Set("C:\\folder", "");
    // A folder has no extension to carry over, and its path comes back without a closing
    // separator.
    dir->Rename("renamed", false);
    EXPECT_EQ(PathOf(*dir), "C:\\renamed");
    EXPECT_TRUE(fs::is_directory(root + "/c/renamed"));
    EXPECT_EQ(RaisedBy([&] { dir->Rename("a:b", false); }).code, "DISK_INVALID_FILENAME_SYNTAX");
}

TEST_F(WinFso, DiskFailuresCarryBothLevelsAndTheFileName) {
    struct Case {
        int err;
        int32_t status;
        const char* code;
    } cases[] = {
        {ENOENT, 2, "DISK_FILE_NOT_FOUND"},
        {ENOTDIR, 3, "DISK_FILE_NOT_FOUND"},
        {EMFILE, 4, "DISK_TOO_MANY_OPEN"},
        {EACCES, 5, "DISK_ACCESS_DENIED"},
        {EBUSY, 32, "DISK_SHARING_VIOLATION"},
        {EEXIST, 183, "DISK_FILE_ALREADY_EXISTS"},
        {ENOSPC, 112, "DISK_FULL"},
        {ENOTEMPTY, 145, "DISK_DIR_NOT_EMPTY"},
        {EIO, 1117, "DISK_IO_ERROR"},
        {EXDEV, 17, "FILE_OTHER"},
        {ENAMETOOLONG, 206, "FILE_OTHER"},
    };
    static int injected = 0;
    // A copy of the host's table with only unlink replaced, so the other file calls keep working.
    // Both variables are static because the replacement is a lambda without captures.
    static pf::FileSyscalls failing = pf::FileSyscallsProvider().Host();
    failing.unlink = [](const char*) {
        errno = injected;
        return -1;
    };
    ovtest::WriteFile(root + "/c/victim.txt", "v");
    file->Set("C:\\", "victim.txt");
    for (const Case& c : cases) {
        // Installed anew for each row and removed at its end, so the checks after the loop use the
        // real system calls.
        pf::ScopedProvider useFailing(pf::FileSyscallsProvider(), failing);
        injected = c.err;
        XError e = ovtest::Caught([&] { file->Delete(); });
        ASSERT_EQ(e.GetTopLevel(), 2) << c.err;
        EXPECT_STREQ(e.GetCode(), c.code) << c.err;
        EXPECT_EQ(ovtest::StrParm(e, 2, "filename"), "C:\\victim.txt");
        EXPECT_STREQ(e.GetLevelCode(1), "SYS_ERROR");
        int32_t status = 0;
        ASSERT_TRUE(e.GetParm(&status, 1, "status"));
        EXPECT_EQ(status, c.status) << c.err;
        EXPECT_EQ(ovtest::StrParm(e, 1, "msg"), pf::ErrorText(static_cast<uint32_t>(c.status)));
    }
    EXPECT_TRUE(file->Exists());
    // The count of 1 makes the very next delete fail. The file must survive, so the error comes in
    // place of the removal and not after it.
    SetForceDiskDeleteErr(33, 1);
    EXPECT_EQ(RaisedBy([&] { file->Delete(); }).code, "DISK_FILE_LOCKED");
    EXPECT_TRUE(file->Exists());
}

TEST_F(WinFso, DirectoryLocatorOperations) {
    fs::create_directories(root + "/c/media/sub");
    dir->Set("C:\\media", "");
    EXPECT_EQ(dir->GetDir("sub", other.get()), other.get());
    EXPECT_EQ(PathOf(*other), "C:\\media\\sub");
    EXPECT_TRUE(other->DirExists());
    // GetDir only joins path text: "deeper" does not exist, and no error is raised.
    dir->GetDir("sub\\deeper", other.get());
    EXPECT_EQ(PathOf(*other), "C:\\media\\sub\\deeper");
    dir->GetFile("D:sub\\x.wav", file.get());  // the drive of a name with a directory is ignored
    EXPECT_EQ(PathOf(*file), "C:\\media\\sub\\x.wav");
    dir->GetFile("x.wav", file.get());
    EXPECT_EQ(PathOf(*file), "C:\\media\\x.wav");

    struct Top {
        const char* path;
        bool top;
    } tops[] = {{"C:\\", true}, {"C:\\a", false}, {"\\\\srv\\media", false}};
    // Only a drive root counts as the top. The root of a share does not, although it has no parent
    // inside the share.
    for (const Top& t : tops) {
        static_cast<CoreWinDirLocator*>(dir.get())->SetPath(t.path);
        EXPECT_EQ(dir->IsTop() != 0, t.top) << t.path;
    }

    dir->Set("C:\\media", "");
    other->Set("C:\\media", "");
    EXPECT_TRUE(dir->IsEqual(other.get()));
    EXPECT_TRUE(dir->IsEqual(other.get(), true));
    other->Set("C:\\Media", "");
    EXPECT_FALSE(dir->IsEqual(other.get(), true));  // case counts, without touching the disk
    // Locators of different kinds are never equal here, and null equals nothing; neither raises an
    // error.
    EXPECT_FALSE(dir->IsEqual(file.get()));
    EXPECT_FALSE(dir->IsEqual(nullptr));
    FileLocatorPtr same(CoreWinFileLocator::New("C:\\media", "x.wav"));
    EXPECT_TRUE(file->IsEqual(same.get()));
    EXPECT_FALSE(file->IsEqual(dir.get()));

    ovtest::WriteFile(root + "/c/media/sub/f", "x");
    dir->Set("C:\\media\\sub", "");
    Raised r = RaisedBy([&] { dir->Delete(); });
    EXPECT_EQ(r.code, "DISK_DIR_NOT_EMPTY");
    // The closing separator comes from Set with an empty name, and the error shows the path as it
    // is stored.
    EXPECT_EQ(r.fileName, "C:\\media\\sub\\");
    fs::remove(root + "/c/media/sub/f");
    dir->Delete();
    EXPECT_FALSE(dir->Exists());

    // New checks the name while it builds the locator and raises, so Dispose is not reached.
    EXPECT_EQ(RaisedBy([] { CoreWinDirLocator::New("C:\\", "a*b")->Dispose(); }).code,
              "DISK_INVALID_FILENAME_SYNTAX");
}

TEST_F(WinFso, LengthsAndCopies) {
    ovtest::WriteFile(root + "/c/src.wav", "12345");
    file->Set("C:\\", "src.wav");
    EXPECT_EQ(file->GetLength(), 5);
    dir->Set("D:\\", "");
    FileLocatorPtr copy(AFileLocator::New());
    // The last argument receives the new path and is also the return value. With null the copy is
    // still made and null is returned.
    EXPECT_EQ(file->CopyAFile(dir.get(), "dst.wav", false, copy.get()), copy.get());
    EXPECT_EQ(PathOf(*copy), "D:\\dst.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/dst.wav"), "12345");
    ovtest::WriteFile(root + "/c/src.wav", "changed");
    Raised r = RaisedBy([&] { file->CopyAFile(dir.get(), "dst.wav", false, nullptr); });
    EXPECT_EQ(r.code, "DISK_FILE_ALREADY_EXISTS");
    // An occupied target is reported under the target's name, while a missing source, further
    // down, is reported under its own.
    EXPECT_EQ(r.fileName, "D:\\dst.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/dst.wav"), "12345");
    EXPECT_EQ(file->CopyAFile(dir.get(), "dst.wav", true, nullptr), nullptr);
    EXPECT_EQ(ovtest::ReadFile(root + "/d/dst.wav"), "changed");

    file->Set("C:\\", "none.wav");
    r = RaisedBy([&] { file->GetLength(); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\none.wav");
    r = RaisedBy([&] { file->CopyAFile(dir.get(), "x.wav", false, nullptr); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\none.wav");
    // Only a file has a length: a directory or a pipe cannot be opened as one.
    fs::create_directory(root + "/c/folder");
    ASSERT_EQ(::mkfifo((root + "/c/pipe").c_str(), 0666), 0);
    for (const char* name : {"folder", "pipe"}) {
        file->Set("C:\\", name);
        // Opening a pipe that has no writer can block forever. The deadline turns such a hang into
        // a failure.
        ovtest::Deadline deadline("the length of a directory or a pipe");
        r = RaisedBy([&] { file->GetLength(); });
        EXPECT_EQ(r.code, "DISK_ACCESS_DENIED") << name;
        // The file type is judged from the name, so it is still answered for things that have no
        // length.
        EXPECT_EQ(file->GetFileType(), 0x4F547266u) << name;  // 'OTrf'
    }
}

TEST_F(WinFso, StreamRecordsKeepThePathAndRefuseLongerOnes) {
    AIODesc* desc = AStoreDesc::New();
    auto roundTrip = [&](APortable* out, APortable* in) {
        AVariMemStream* s = NewRecordStream();
        out->Put(s, desc);
        s->SetPosition(0);
        in->Get(s, desc);
        // Reading has to stop exactly at the end of what was written; leftover bytes would shift
        // every record after it in a document.
        EXPECT_EQ(s->GetPosition(), s->GetLength());
        s->Dispose();
    };

    // The longest path the record holds, and what the reader makes of it.
    std::string longest =
        "C:\\" + std::string(200, 'p') + "\\" + std::string(200, 'q') + "\\" + std::string(116, 'r');
    // 3 + 200 + 1 + 200 + 1 + 116 = 521 characters. The ASSERT guards the sum because the limits
    // below depend on it.
    ASSERT_EQ(longest.size(), 521u);
    for (bool isFile : {true, false}) {
        SCOPED_TRACE(isFile);
        AFileSystemLocator* out = isFile ? static_cast<AFileSystemLocator*>(file.get()) : dir.get();
        auto* in = static_cast<AFileSystemLocator*>(isFile ? CoreWinFileLocator::RegNew()
                                                           : CoreWinDirLocator::RegNew());
        // A file locator takes the path split into directory and name. A directory locator takes
        // only 520 characters because its closing separator brings the path to 521.
        size_t cut = longest.find_last_of('\\');
        if (isFile)
            file->Set(longest.substr(0, cut).c_str(), longest.substr(cut + 1).c_str());
        else
            static_cast<CoreWinDirLocator*>(dir.get())->SetPath(longest.substr(0, 520).c_str());
        roundTrip(out, in);
        EXPECT_EQ(PathOf(*in), PathOf(*out));
        EXPECT_EQ(PathOf(*in).size(), 521u);

        // One more character: refused when written, nothing written.
        if (isFile)
            file->SetName((longest.substr(cut + 1) + "s").c_str());
        else
            static_cast<CoreWinDirLocator*>(dir.get())->SetPath((longest.substr(0, 520) + "s").c_str());
        AVariMemStream* s = NewRecordStream();
        // Both kinds now hold 522 characters. The length of 0 checked below shows that the refusal
        // comes before even the class mark is written, so no half record is left in the stream.
        Raised r = RaisedBy([&] { out->Put(s, desc); });
        EXPECT_EQ(r.code, "DISK_INVALID_FILENAME_SYNTAX");  // (the name passes the error's 512-byte area)
        EXPECT_EQ(s->GetLength(), 0);
        s->Dispose();
        // The reading locator is a plain pointer without an owner, so each pass disposes of its
        // own.
        in->Dispose();
    }

    // UNC and drive paths come back as they were.
    for (const char* path : {"\\\\srv\\media\\x.wav", "D:\\a b\\c.wav"}) {
        std::string p = path;
        size_t cut = p.find_last_of('\\');
        file->Set(p.substr(0, cut).c_str(), p.substr(cut + 1).c_str());
        auto* in = static_cast<AFileLocator*>(CoreWinFileLocator::RegNew());
        roundTrip(file.get(), in);
        EXPECT_EQ(PathOf(*in), path);
        in->Dispose();
    }
    desc->Dispose();
}

TEST_F(WinFso, HostilePathsThroughLocatorsNeverLeaveTheirDrive) {
    // This directory lies beside the ones mapped as C: and D:, so a path that climbed one level
    // out of a drive could reach it.
    fs::create_directory(root + "/outside");
    ovtest::WriteFile(root + "/c/src.txt", "s");
    FileLocatorPtr src(CoreWinFileLocator::New("C:\\", "src.txt"));
    struct Case {
        const char* directory;
        const char* name;
        const char* code;
    } cases[] = {
        {"C:\\..\\outside", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"C:\\a\\..\\..\\outside", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"D:\\..\\outside", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"N:\\..\\..", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"\\\\srv\\media\\..\\..\\outside", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"\\\\?\\C:\\", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"C:\\", "CON", "DISK_INVALID_FILENAME_SYNTAX"},
        {"C:\\dir", "nul.wav", "DISK_INVALID_FILENAME_SYNTAX"},
        {"C:/x\\..\\..", "y", "DISK_INVALID_FILENAME_SYNTAX"},
        {"C:\\...", "x", "DISK_INVALID_FILENAME_SYNTAX"},
        {"\\\\elsewhere\\share", "x", "FILE_OTHER"},  // an unknown share (53)
        {"Q:\\", "x", "DISK_FILE_NOT_FOUND"},         // an unmapped drive (3)
    };
    for (const Case& c : cases) {
        std::string name = std::string(c.name);
        // Set accepts all these paths because it checks only the name for forbidden characters.
        // The refusal has to come from each disk operation, so every one of them is tried.
        file->Set(c.directory, name.c_str());
        dir->Set(c.directory, name.c_str());
        std::string filePath = PathOf(*file), dirPath = PathOf(*dir);
        Raised r = RaisedBy([&] { file->Create(0); });
        EXPECT_EQ(r.code, c.code) << filePath;
        EXPECT_EQ(r.fileName, filePath);
        EXPECT_EQ(RaisedBy([&] { dir->Create(0); }).code, c.code) << dirPath;
        other->Set(c.directory, name.c_str());  // the hostile part inside the destination
        // The source is a valid file and replacing is allowed, so the destination alone can make
        // this move and the copy below fail.
        EXPECT_EQ(RaisedBy([&] { src->Move(other.get(), true); }).code, c.code) << c.directory;
        EXPECT_EQ(RaisedBy([&] { src->CopyAFile(other.get(), "copy.txt", true, nullptr); }).code, c.code)
            << c.directory;
        EXPECT_EQ(RaisedBy([&] { file->Delete(); }).code, c.code) << filePath;
        // The questions raise nothing: a path that cannot be resolved counts as missing, and a
        // missing object reads as locked.
        EXPECT_FALSE(file->Exists());
        EXPECT_TRUE(file->GetFileLock());
    }
    // After all rows the source still has its path. The directory checks that follow show that no
    // call created, moved or removed anything, on the drives or beside them.
    EXPECT_EQ(PathOf(*src), "C:\\src.txt");
    EXPECT_TRUE(fs::is_empty(root + "/outside"));
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"c", "d", "share", "outside"}));
    std::set<std::string> inC;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/c"))
        inC.insert(entry.path().filename().string());
    EXPECT_EQ(inC, (std::set<std::string>{"src.txt"}));
    EXPECT_TRUE(fs::is_empty(root + "/d"));
    EXPECT_TRUE(fs::is_empty(root + "/share"));
}

TEST_F(WinFso, FileTypesByExtension) {
    struct Case {
        const char* name;
        uint32_t type;
        bool isDefault;
    } cases[] = {
        {"x.WAV", 0x57415645, false}, {"x.ovb", 0x4F546F62, false},  {"dir.x\\take.Mov", 0x4D6F6F56, false},
        {"x.edl", 0x54455854, false}, {"x.abc", 0x4F547266, true},   {"x.document", 0x4F547266, false},
        {"noext", 0x4F547266, false}, {"x.tsrc", 0x4F547266, false}, {"", 0x4F547266, false},
        {"x.AIF", 0x41494646, false},  // a capital I is 'i' under any locale (the Turkish leg runs this)
    };
    for (const Case& c : cases) {
        // Neither 0 nor 1, so a call that forgot to write the flag would read as true and fail the
        // rows that expect false.
        unsigned char isDefault = 2;
        EXPECT_EQ(CoreWinFileLocator::GetFileTypeBasedOnExtension(c.name, &isDefault), c.type) << c.name;
        // The flag is set only for "x.abc", an unknown extension of three characters. Longer
        // unknown ones and names without an extension get the same type but leave it clear.
        EXPECT_EQ(isDefault != 0, c.isDefault) << c.name;
    }
    EXPECT_EQ(CoreWinFileLocator::GetFileTypeBasedOnExtension(nullptr, nullptr), 0x4F547266u);
}

TEST_F(WinFso, ListingsAnswerEntryHandlesWithoutChangingDirectory) {
    // Each listed entry carries the default creator, so it must be set before ReadDir.
    SetDefaultFileCreator(0x4F564344);
    fs::create_directories(root + "/c/list/sub");
    ovtest::WriteFile(root + "/c/list/a.txt", "a");
    // Neither this file nor the named stream made below may show up in the listing, which is why
    // only two items are expected.
    ovtest::WriteFile(root + "/c/list/.HSResource", "r");
    std::FILE* stream = pf::OpenFile("C:\\list\\a.txt:meta", "w");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/c/list/a.txt").c_str(), times, 0), 0);
    // Kept to show that ReadDir leaves the working directory of the process alone.
    std::string before = fs::current_path().string();

    dir->Set("C:\\list", "");
    COvList* list = dir->ReadDir();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(fs::current_path().string(), before);
    ASSERT_EQ(list->GetNumItems(), 2);
    std::map<std::string, dirEntry_t> byName;
    // List items are numbered from 1, so the last index equals the count.
    for (int32_t n = 1; n <= list->GetNumItems(); ++n) {
        auto handle = reinterpret_cast<Handle>(list->NthItem(n));
        // The size is checked before the entry is copied out of the handle, so the copy cannot run
        // past its block.
        ASSERT_EQ(OvGetHandleSize(handle), 272);
        dirEntry_t entry;
        std::memcpy(&entry, *handle, sizeof entry);
        byName[entry.name] = entry;
    }
    // The counts are asserted first because the index operator would insert an empty entry for a
    // missing name.
    ASSERT_EQ(byName.count("a.txt"), 1u);
    ASSERT_EQ(byName.count("sub"), 1u);
    EXPECT_EQ(byName["a.txt"].kind, kDirEntryFile);
    EXPECT_EQ(byName["a.txt"].fileType, 0x54455854u);  // 'TEXT'
    EXPECT_EQ(byName["a.txt"].creator, 0x4F564344u);
    EXPECT_EQ(byName["a.txt"].modTime, 1234567890);
    EXPECT_EQ(byName["sub"].kind, kDirEntryDirectory);
    EXPECT_EQ(byName["sub"].fileType, 0x4F547266u);  // 'OTrf'
    // The entry handles are released before the list, since they are reached only through it.
    list->DisposeItems();
    list->Dispose();

    dir->Set("C:\\missing", "");
    list = dir->ReadDir();
    // A missing directory gives an empty list and no error, so the caller cannot tell it from an
    // empty directory by this result.
    EXPECT_EQ(list->GetNumItems(), 0);
    list->Dispose();
}

TEST_F(WinFso, ListingBeforeTheDefaultCreatorIsFatal) {
    // The creator is needed as soon as there is an entry to describe, hence the one file. The
    // recorded fatal lets ReadDir return, so the list still has to be released.
    ovtest::RecordingFatal fatal;
    ovtest::WriteFile(root + "/c/one.txt", "1");
    dir->Set("C:\\", "");
    COvList* list = dir->ReadDir();
    EXPECT_EQ(fatal.LastMessage(), "Default File Creator not set");
    list->DisposeItems();
    list->Dispose();
}

TEST_F(WinFso, TouchingSetsOnlyTheLastWriteTime) {
    fs::create_directory(root + "/c/touched");
    // Access and write time get different old values, so a change to either can be told apart.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/c/touched").c_str(), times, 0), 0);
    dir->Set("C:\\touched", "");
    int64_t before = std::time(nullptr);
    dir->TouchDir();
    // At least and not equal, because the clock may move on to the next second between the two
    // calls.
    EXPECT_GE(dir->GetModDate(nullptr), before);
    pf::FileInfo info;
    // The attributes are read directly because the locator offers no access time; it must still be
    // the old value.
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\touched", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.lastAccessTime, pf::FileTimeFromUnix(1000000000, 0));

    dir->Set("C:\\gone", "");
    Raised r = RaisedBy([&] { dir->TouchDir(); });
    EXPECT_EQ(r.code, "DISK_FILE_NOT_FOUND");
    EXPECT_EQ(r.fileName, "C:\\gone\\");
}

}  // namespace OVTEST_FILE
}  // namespace
