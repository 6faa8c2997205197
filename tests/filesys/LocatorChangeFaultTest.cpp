// Every locator operation that writes or moves stored data (deletes,
// renames, moves on one volume and across two, copies, SetFileType, folders
// made and removed, files and named streams written through file streams
// with their flush), with and without named streams, run under a failure of
// each kind of host call at each of its steps in turn until it runs whole.
// A change of names that fails raises and leaves what was stored as it was,
// the files and their streams; a write through a stream that fails raises
// (it writes in place); whatever answers success is all there.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinDirLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

#include "FileFaults.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

const char* const kFiles[] = {"C:\\a.wav",     "C:\\b.wav",    "C:\\c.wav",          "C:\\plain.wav",
                              "C:\\to\\a.wav", "D:\\a.wav",    "D:\\b.wav",          "C:\\take",
                              "C:\\take.wav",  "C:\\to\\keep", "C:\\empty\\to\\keep"};
const char* const kFolders[] = {"C:\\", "C:\\to", "D:\\", "C:\\made", "C:\\made\\deep", "C:\\empty\\to"};
const char* const kStreams[] = {"s1", "s2"};

class LocatorChanges : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d");
    }
    void TearDown() override {
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }
    void Fill() {
        for (const char* disk : {"c", "d"}) {
            fs::remove_all(root + "/" + disk);
            fs::create_directories(root + "/" + disk);
        }
        fs::create_directories(root + "/c/to");
        fs::create_directories(root + "/c/empty");
        const std::pair<const char*, const char*> files[] = {
            {"C:\\a.wav", "alpha"},      {"C:\\a.wav:s1", "a-one"},  {"C:\\a.wav:s2", "a-two"},
            {"C:\\b.wav", "bravo"},      {"C:\\b.wav:s1", "b-one"},  {"C:\\plain.wav", "plain"},
            {"D:\\b.wav", "d-bravo"},    {"D:\\b.wav:s1", "db-one"}, {"C:\\take", "take"},
            {"C:\\take:s1", "take-one"}, {"C:\\to\\keep", "keep"},   {"C:\\to\\keep:s1", "keep-one"},
        };
        for (const auto& [path, bytes] : files) ASSERT_TRUE(ovtest::WriteStored(path, bytes)) << path;
    }
    static std::map<std::string, std::string> Stored() {
        return ovtest::StoredFiles(kFiles, kFolders, kStreams);
    }
    std::string root;
};

// Runs `work` on a new locator of directory\name, disposed after.
template <class Locator, class Work>
void With(const char* directory, const char* name, Work work) {
    Locator* loc = Locator::New(directory, name);
    const XError e = ovtest::Caught([&] { work(loc); });
    loc->Dispose();
    if (e.GetCode()) xraisexerror(e);
}
void WithFile(const char* name, const std::function<void(CoreWinFileLocator*)>& work) {
    With<CoreWinFileLocator>("C:\\", name, work);
}
void WithDir(const char* directory, const char* name, const std::function<void(CoreWinDirLocator*)>& work) {
    With<CoreWinDirLocator>(directory, name, work);
}

// Writes `bytes` through a buffered file stream, or through the stream of a
// named stream, flushed and disposed.
void WriteThroughStream(const char* name, const char* streamName, const std::string& bytes) {
    WithFile(name, [&](CoreWinFileLocator* loc) {
        const uint16_t permission = kDiskPermWrite | kDiskPermCreate;
        AStream* s = streamName ? loc->OpenStream(streamName, permission, 0) : loc->OpenStream(permission, 0);
        OvCatchGuard(
            [&] {
                s->SetSeqBuf(16, 0);
                s->WriteBytes("d", bytes.data(), static_cast<int32_t>(bytes.size()));
                s->Flush();
            },
            [&] { (void)ovtest::Caught([&] { s->Dispose(); }); });
        s->Dispose();
    });
}

struct Change {
    const char* what;
    std::function<void()> run;
    bool inPlace;  // a write in place: a failure raises, what it leaves is partial
};

const Change kChanges[] = {
    {"delete with streams", [] { WithFile("a.wav", [](CoreWinFileLocator* l) { l->Delete(); }); }, false},
    {"delete without", [] { WithFile("plain.wav", [](CoreWinFileLocator* l) { l->Delete(); }); }, false},
    {"rename with streams", [] { WithFile("a.wav", [](CoreWinFileLocator* l) { l->Rename("c", false); }); },
     false},
    {"rename over a file with streams",
     [] { WithFile("a.wav", [](CoreWinFileLocator* l) { l->Rename("b", true); }); }, false},
    {"move with streams",
     [] {
         WithFile("a.wav", [](CoreWinFileLocator* l) {
             WithDir("C:\\", "to", [&](CoreWinDirLocator* to) { l->Move(to, false); });
         });
     },
     false},
    {"move across over a file with streams",
     [] {
         WithFile("a.wav", [](CoreWinFileLocator* l) {
             WithDir("D:\\", "", [&](CoreWinDirLocator* to) { l->Move(to, true); });
         });
     },
     false},
    {"copy over a file with streams",
     [] {
         WithFile("a.wav", [](CoreWinFileLocator* l) {
             WithDir("C:\\", "", [&](CoreWinDirLocator* to) { l->CopyAFile(to, "b.wav", true, nullptr); });
         });
     },
     false},
    {"copy across",
     [] {
         WithFile("plain.wav", [](CoreWinFileLocator* l) {
             WithDir("D:\\", "", [&](CoreWinDirLocator* to) { l->CopyAFile(to, "a.wav", false, nullptr); });
         });
     },
     false},
    {"set the file type",  // to 'WAVE': a rename
     [] { WithFile("take", [](CoreWinFileLocator* l) { l->SetFileType(0x57415645); }); }, false},
    {"make folders", [] { WithDir("C:\\made", "deep", [](CoreWinDirLocator* d) { d->Create(0); }); }, false},
    {"remove a folder", [] { WithDir("C:\\", "empty", [](CoreWinDirLocator* d) { d->Delete(); }); }, false},
    {"move a folder",
     [] {
         WithDir("C:\\", "to", [](CoreWinDirLocator* d) {
             WithDir("C:\\", "empty", [&](CoreWinDirLocator* into) { d->Move(into, false); });
         });
     },
     false},
    // Made (or emptied) in place: a close that fails after it raises.
    {"create a file", [] { WithFile("c.wav", [](CoreWinFileLocator* l) { l->Create(0); }); }, true},
    {"write a file", [] { WriteThroughStream("c.wav", nullptr, std::string(100, 'w')); }, true},
    {"write a named stream", [] { WriteThroughStream("plain.wav", "s2", std::string(40, 'n')); }, true},
};

// Each kind of call failing once, then a disk that stays full and a process
// with no descriptor left, failing every such call from the n-th on.
constexpr ovtest::FileFaultKinds kPlans[] = {
    {ovtest::kFileOpWrite, false},
    {ovtest::kFileOpOpen, false},
    {ovtest::kFileOpRename, false},
    {ovtest::kFileOpMkdir, false},
    {ovtest::kFileOpUnlink, false},
    {ovtest::kFileOpSync, false},
    {ovtest::kFileOpReadDir, false},
    {ovtest::kFileOpRead, false},
    {ovtest::kFileOpClose, false},
    {ovtest::kFileOpSeek, false},
    {ovtest::kFileOpLink, false},
    {ovtest::kFileOpRmdir, false},
    {ovtest::kFileOpPathStat, false},
    {ovtest::kFileOpStat, false},
    {ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate, true},
    {ovtest::kFileOpOpen | ovtest::kFileOpReadDir, true},
};

TEST_P(LocatorChanges, AFailureRaisesAndLeavesWhatWasStored) {
    const Change& change = kChanges[GetParam()];
    SCOPED_TRACE(change.what);
    Fill();
    const auto before = Stored();
    Fill();
    ASSERT_EQ(ovtest::RaisedCode(change.run), "");
    const auto after = Stored();
    ASSERT_NE(after, before);
    for (const auto& [name, bytes] : after) EXPECT_EQ(name.find("inherited"), std::string::npos) << name;
    ovtest::WalkFileFaults(kPlans, &ovtest::SeparateDisks(root), [&](const ovtest::FileFault& plan) {
        Fill();
        XError e;
        bool fired = false;
        {
            ovtest::ScopedFileFault fault(plan);
            e = ovtest::Caught(change.run);
            fired = fault.Fired();
        }
        const auto now = Stored();
        if (!e.GetCode()) {
            EXPECT_EQ(now, after);
        } else if (!change.inPlace) {
            EXPECT_EQ(now, before) << "raised " << e.GetCode();
        }
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);
        if (!fired) {
            EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
        }
        return fired;
    });
}

INSTANTIATE_TEST_SUITE_P(EveryChange, LocatorChanges, ::testing::Range<size_t>(0, std::size(kChanges)));

}  // namespace OVTEST_FILE
}  // namespace
