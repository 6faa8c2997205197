// The file locator's copies, types and lengths and the directory locator's
// touch and naming, at the edges where a file could be lost or misnamed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ovcore/filesys/AVolume.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

#include "Deadline.h"
#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

std::string PathOf(const AFileSystemLocator& locator) {
    char buf[1100];
    return locator.GetFullPath(buf, sizeof buf);
}

// C: and D: on temporary directories.
class LocatorEdges : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        for (const char* d : {"c", "d"}) fs::create_directories(root + "/" + d);
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d");
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        ovtest::WriteFile(root + "/c/src.wav", "12345");
        source.reset(CoreWinFileLocator::New("C:\\", "src.wav"));
        c.reset(CoreWinDirLocator::New("C:\\", ""));
        d.reset(CoreWinDirLocator::New("D:\\", ""));
    }
    void TearDown() override {
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }
    std::string root;
    FileLocatorPtr source;
    DirLocatorPtr c, d;
};

// A copy onto its own source (by its name or another) or onto a file the
// library holds open is a sharing violation that leaves both files whole.
TEST_F(LocatorEdges, CopiesOntoTheSourceOrAHeldFileAreRefused) {
    fs::create_hard_link(root + "/c/src.wav", root + "/d/link.wav");
    ovtest::WriteFile(root + "/d/held.wav", "held");
    FileLocatorPtr held(CoreWinFileLocator::New("D:\\", "held.wav"));
    fileRec_t** record = held->Open(kDiskPermRead, 0);
    const struct {
        ADirLocator* into;
        const char* name;
    } cases[] = {{c.get(), "src.wav"}, {d.get(), "link.wav"}, {d.get(), "held.wav"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ovtest::RaisedCode([&] { source->CopyAFile(k.into, k.name, true, nullptr); }),
                  "DISK_SHARING_VIOLATION");
    }
    EXPECT_EQ(ovtest::ReadFile(root + "/c/src.wav"), "12345");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/held.wav"), "held");
    OVCloseFile(record);
    source->CopyAFile(d.get(), "held.wav", true, nullptr);  // no longer held
    EXPECT_EQ(ovtest::ReadFile(root + "/d/held.wav"), "12345");
}

// A target that cannot be looked at may be the source itself: the copy is
// refused with that error, never answered as made.
TEST_F(LocatorEdges, ACopyWhoseTargetCannotBeLookedAtIsRefused) {
    {
        // The source's open looks first, the copy's look at the target second.
        ovtest::ScopedFileFault fault(ovtest::kFileOpPathStat, 2, EIO);
        EXPECT_EQ(ovtest::RaisedCode([&] { source->CopyAFile(c.get(), "src.wav", true, nullptr); }),
                  "DISK_IO_ERROR");
    }
    EXPECT_EQ(ovtest::ReadFile(root + "/c/src.wav"), "12345");
}

// Operator new failing in a change raises the library's memory error, and
// the change is whole or not made.
TEST_F(LocatorEdges, ChangesRaiseTheMemoryErrorWhenAllocationsFail) {
    FileLocatorPtr m;
    DirLocatorPtr xy, e;
    const struct {
        const char* what;
        std::function<void()> run;
    } changes[] = {
        {"copy", [&] { source->CopyAFile(d.get(), "copy.wav", true, nullptr); }},
        {"move across", [&] { m->Move(d.get(), 1); }},
        {"rename", [&] { m->Rename("n.wav", 1); }},
        {"delete", [&] { m->Delete(); }},
        {"make folder", [&] { xy->Create(0); }},
        {"remove folder", [&] { e->Delete(); }},
        {"open", [&] { OVCloseFile(m->Open(kDiskPermReadWrite, 0)); }},
        {"open a new stream",
         [&] {
             if (AStream* stream =
                     static_cast<CoreWinFileLocator*>(m.get())->OpenStream("meta", kDiskPermWrite, 0))
                 stream->Dispose();
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            fs::remove_all(root + "/c/x");
            fs::create_directories(root + "/c/e");
            ovtest::WriteFile(root + "/c/m.wav", "m");
            m.reset(CoreWinFileLocator::New("C:\\", "m.wav"));
            xy.reset(CoreWinDirLocator::New("C:\\x\\", "y"));
            e.reset(CoreWinDirLocator::New("C:\\", "e"));
            std::string code;
            bool fired = false;
            {
                ovtest::ScopedNewFault fault(n);
                try {
                    code = ovtest::RaisedCode(change.run);
                } catch (const std::bad_alloc&) {
                    code = "std::bad_alloc";
                }
                fired = fault.Fired();
            }
            if (!code.empty()) {
                EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
            }
            // Made whole or not at all.
            EXPECT_EQ(fs::exists(root + "/c/x/y"), fs::exists(root + "/c/x"));
            if (!fired) break;
        }
        for (const char* made : {"/d/copy.wav", "/d/m.wav"}) fs::remove(root + made);
    }
}

// Files are opened and copied as files: a pipe, as what is opened, as the
// source or as an existing target, is refused at once ("DISK_ACCESS_DENIED"),
// never waited on for a writer or a reader, and nothing is written.
TEST_F(LocatorEdges, PipesAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((root + "/c/pipe").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((root + "/d/pipe").c_str(), 0666), 0);
    FileLocatorPtr pipe(CoreWinFileLocator::New("C:\\", "pipe"));
    {
        ovtest::Deadline deadline("a copy of a pipe");
        EXPECT_EQ(ovtest::RaisedCode([&] { pipe->CopyAFile(d.get(), "copy.wav", false, nullptr); }),
                  "DISK_ACCESS_DENIED");
    }
    EXPECT_FALSE(fs::exists(root + "/d/copy.wav"));
    {
        ovtest::Deadline deadline("a copy onto a pipe");
        EXPECT_EQ(ovtest::RaisedCode([&] { source->CopyAFile(d.get(), "pipe", true, nullptr); }),
                  "DISK_ACCESS_DENIED");
    }
    EXPECT_TRUE(fs::is_fifo(root + "/d/pipe"));
    for (const uint16_t permission : {kDiskPermRead, kDiskPermWrite}) {
        ovtest::Deadline deadline("an open of a pipe");
        EXPECT_EQ(ovtest::RaisedCode([&] { pipe->Open(permission, 0); }), "DISK_ACCESS_DENIED") << permission;
    }
}

// Only the bytes are copied: a read-only source gives a writable copy.
TEST_F(LocatorEdges, CopiesCarryNoAttributes) {
    fs::permissions(root + "/c/src.wav",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    FileLocatorPtr copy(CoreWinFileLocator::New("D:\\", "x"));
    source->CopyAFile(d.get(), "copy.wav", false, copy.get());
    EXPECT_EQ(PathOf(*copy), "D:\\copy.wav");
    EXPECT_EQ(ovtest::ReadFile(root + "/d/copy.wav"), "12345");
    EXPECT_NE(pf::GetFileAttributes("D:\\copy.wav") & pf::kAttrReadOnly, pf::kAttrReadOnly);
    EXPECT_EQ(pf::GetFileAttributes("C:\\src.wav") & pf::kAttrReadOnly, pf::kAttrReadOnly);
}

// A copy over a file keeps what the file is: its mode (one only its owner
// reads stays so), a link (its file is replaced), a second name (one file
// still), and its named stream.
TEST_F(LocatorEdges, ACopyOverAFileKeepsItsModeLinksAndStream) {
    const std::string dir = root + "/d";
    ovtest::WriteFile(dir + "/private.wav", "old");
    ::chmod((dir + "/private.wav").c_str(), 0600);
    ASSERT_TRUE(ovtest::WriteStored("D:\\private.wav:meta", "side"));
    ovtest::WriteFile(dir + "/real.wav", "old");
    fs::create_symlink(dir + "/real.wav", dir + "/link.wav");
    ovtest::WriteFile(dir + "/one.wav", "old");
    fs::create_hard_link(dir + "/one.wav", dir + "/two.wav");
    for (const char* name : {"private.wav", "link.wav", "one.wav"})
        source->CopyAFile(d.get(), name, true, nullptr);
    EXPECT_EQ(ovtest::ReadFile(dir + "/private.wav"), "12345");
    EXPECT_EQ(fs::status(dir + "/private.wav").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const char* const files[] = {"D:\\private.wav"};
    const char* const streams[] = {"meta"};
    EXPECT_EQ(ovtest::StoredFiles(files, {}, streams)["D:\\private.wav:meta"], "side");
    EXPECT_TRUE(fs::is_symlink(dir + "/link.wav"));
    EXPECT_EQ(ovtest::ReadFile(dir + "/real.wav"), "12345");
    EXPECT_EQ(ovtest::ReadFile(dir + "/two.wav"), "12345");
    EXPECT_EQ(fs::hard_link_count(dir + "/one.wav"), 2u);
}

// A copy onto a symbolic link whose file is gone takes the link's name
// with a new file: the file the link names, here in another folder, is not
// made. Without replace the name is taken, and the link stays.
TEST_F(LocatorEdges, ACopyOntoALinkWhoseFileIsGoneReplacesTheLink) {
    const std::string dir = root + "/d";
    fs::create_symlink(root + "/c/gone.wav", dir + "/link.wav");
    EXPECT_EQ(ovtest::RaisedCode([&] { source->CopyAFile(d.get(), "link.wav", false, nullptr); }),
              "DISK_FILE_ALREADY_EXISTS");
    EXPECT_TRUE(fs::is_symlink(dir + "/link.wav"));
    source->CopyAFile(d.get(), "link.wav", true, nullptr);
    EXPECT_FALSE(fs::is_symlink(dir + "/link.wav"));
    EXPECT_EQ(ovtest::ReadFile(dir + "/link.wav"), "12345");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/c/gone.wav")));
}

// A length that a signed 32-bit answer cannot hold raises the code of a file
// too large (223, "FILE_OTHER"); one byte less is answered.
TEST_F(LocatorEdges, LengthsOfTwoGibibytesAndMoreRaise) {
    fs::resize_file(root + "/c/src.wav", 0x7FFFFFFF);  // sparse
    EXPECT_EQ(source->GetLength(), 0x7FFFFFFF);
    fs::resize_file(root + "/c/src.wav", 0x80000000);
    const XError e = ovtest::Caught([&] { source->GetLength(); });
    ASSERT_STREQ(e.GetCode(), "FILE_OTHER");
    int32_t status = 0;
    ASSERT_GE(e.GetTopLevel(), 2);
    e.GetParm(&status, 1, "status");
    EXPECT_EQ(status, 223);
}

// SetFileType gives the type's extension: on disk for an existing file, in
// the name only for a missing one; a name that has it stays.
TEST_F(LocatorEdges, SetFileTypeAddsTheExtension) {
    const struct {
        const char* name;
        uint32_t type;
        const char* after;
        bool exists;
    } cases[] = {
        {"clip.wav", 0x57415645, "clip.wav", true},      // 'WAVE', already
        {"CLIP2.WAV", 0x57415645, "CLIP2.WAV", true},    // case ignored
        {"sound", 0x57415645, "sound.wav", true},        // renamed on disk
        {"take.dat", 0x57415645, "take.dat.wav", true},  // the old extension stays in the name
        {"list.tsrc", 0x4F747363, "list.tsrc", true},    // 'Otsc'
        {"notes", 0x4F747363, "notes.tsrc", false},      // missing: the name only
        {"other.txt", 0x54455854, "other.txt", true},    // 'TEXT' has no extension to give
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.exists) ovtest::WriteFile(root + "/d/" + k.name, "x");
        FileLocatorPtr f(CoreWinFileLocator::New("D:\\", k.name));
        f->SetFileType(k.type);
        EXPECT_EQ(PathOf(*f), std::string("D:\\") + k.after);
        EXPECT_EQ(fs::exists(root + "/d/" + k.after), k.exists);
        if (std::string(k.after) != k.name) {
            EXPECT_FALSE(fs::exists(root + "/d/" + k.name));
        }
    }
}

// A rename onto a file that exists is refused with the file-exists error and
// changes nothing: the other file keeps its bytes, the file and the locator
// keep their name. Table: the plain case, and an old extension kept.
TEST_F(LocatorEdges, SetFileTypeNeverRenamesOverAnotherFile) {
    const struct {
        const char* name;
        const char* taken;
    } cases[] = {{"take", "take.wav"}, {"take.dat", "take.dat.wav"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ovtest::WriteFile(root + "/d/" + k.name, "mine");
        ovtest::WriteFile(root + "/d/" + k.taken, "recorded take");
        FileLocatorPtr f(CoreWinFileLocator::New("D:\\", k.name));
        EXPECT_EQ(ovtest::RaisedCode([&] { f->SetFileType(0x57415645); }), "DISK_FILE_ALREADY_EXISTS");
        EXPECT_EQ(PathOf(*f), std::string("D:\\") + k.name);
        EXPECT_EQ(ovtest::ReadFile(root + "/d/" + k.name), "mine");
        EXPECT_EQ(ovtest::ReadFile(root + "/d/" + k.taken), "recorded take");
    }
}

class FatAndNtfs final : public VolumeProvider {
public:
    std::vector<std::string> DriveRoots() override { return {"C:\\", "D:\\"}; }
    bool Facts(const std::string& root, VolumeFacts* out) override {
        out->infoKnown = true;
        out->fileSystem = root == "C:\\" ? "FAT" : "NTFS";
        return true;
    }
    std::vector<std::string> SharedShares() override { return {}; }
    std::string SystemDrive() override { return "C:"; }
};

// A FAT volume keeps a directory's time: TouchDirIfNeeded touches it there
// and answers true; elsewhere it answers false and leaves the time alone.
TEST_F(LocatorEdges, TouchDirIfNeededTouchesOnFatOnly) {
    FatAndNtfs provider;
    SetVolumeProviderForTesting(&provider);
    AVolumeInitialize();
    const uint64_t old = pf::FileTimeFromUnix(1000000000, 0);
    for (const char* drive : {"C:\\", "D:\\"}) ASSERT_EQ(pf::SetLastWriteTime(drive, old), pf::kErrorSuccess);
    EXPECT_TRUE(c->TouchDirIfNeeded());
    EXPECT_FALSE(d->TouchDirIfNeeded());
    pf::FileInfo info;
    ASSERT_EQ(pf::GetFileAttributesEx("C:\\", &info), pf::kErrorSuccess);
    EXPECT_GT(info.lastWriteTime, old);
    ASSERT_EQ(pf::GetFileAttributesEx("D:\\", &info), pf::kErrorSuccess);
    EXPECT_EQ(info.lastWriteTime, old);
    SetVolumeProviderForTesting(nullptr);
    EXPECT_FALSE(c->TouchDirIfNeeded());  // a volume the list lacks
}

TEST_F(LocatorEdges, TheVolumeAndDirectoryNumberFormOfNewIsFatal) {
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(CoreWinDirLocator::New(int16_t{1}, 2, "x"), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Illegal use of CoreWinDirLocator::New");
}

// A name without a directory part goes to Set whole, its drive with it:
// D:x.wav inside C:\ is no name there (it was C:\x.wav, another file).
TEST_F(LocatorEdges, NamesWithADriveAndNoDirectoryGoToSetWhole) {
    FileLocatorPtr expected(CoreWinFileLocator::New("D:\\", "x"));
    const std::string setCode = ovtest::RaisedCode([&] { expected->Set("C:\\", "D:x.wav"); });
    EXPECT_EQ(setCode, "DISK_INVALID_FILENAME_SYNTAX");
    FileLocatorPtr file(CoreWinFileLocator::New("D:\\", "x"));
    DirLocatorPtr sub(CoreWinDirLocator::New("D:\\", "x"));
    EXPECT_EQ(ovtest::RaisedCode([&] { c->GetFile("D:x.wav", file.get()); }), setCode);
    EXPECT_EQ(ovtest::RaisedCode([&] { c->GetDir("D:sub", sub.get()); }), setCode);
    EXPECT_EQ(PathOf(*file), "D:\\x");
    c->GetFile("x.wav", file.get());
    EXPECT_EQ(PathOf(*file), "C:\\x.wav");
}

// A locator of the manufacturer holds no directory: a file named in it has
// none either and lands in the current directory, never at the root.
TEST_F(LocatorEdges, AFileInTheEmptyDirectoryHasNoDirectoryPart) {
    DirLocatorPtr none(ADirLocator::New());
    FileLocatorPtr file(AFileLocator::New());
    none->GetFile("lands.log", file.get());
    EXPECT_EQ(PathOf(*file), "lands.log");
    const fs::path before = fs::current_path();
    fs::current_path(root);
    file->Create(0);
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(root + "/lands.log"));
}

// The host's temporary directory in Windows form, as a host hands it to
// SetFSTempDir.
TEST_F(LocatorEdges, TheSystemTemporaryDirectory) {
    ovtest::ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    DirLocatorPtr temp(ADirLocator::New());
    EXPECT_EQ(GetSystemTempDirInfo(temp.get()), temp.get());
    EXPECT_EQ(PathOf(*temp), "C:\\var\\tmp\\x\\");
    tmp.Set("relative");
    EXPECT_EQ(GetSystemTempDirInfo(temp.get()), nullptr);
}

}  // namespace OVTEST_FILE
}  // namespace
