// Every change the file stand-in makes to stored files (deletes, renames,
// moves on one disk and across two, copies, folders), with and without
// named streams, run under a failure of each kind of host call at each of
// its steps in turn until it runs whole: a change that fails answers its
// error and leaves what was stored as it was, the files and their streams;
// a change that answers success is all there, and no name keeps the streams
// of a file that left it.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

const char* const kFiles[] = {"C:\\a",          "C:\\b",           "C:\\c",          "C:\\plain",
                              "C:\\dir\\inner", "C:\\dir2\\inner", "D:\\a",          "D:\\b",
                              "D:\\plain",      "C:\\dir",         "C:\\dir2",       "C:\\empty",
                              "C:\\empty2",     "C:\\fresh",       "C:\\dir\\fresh", "C:\\empty\\fresh"};
const char* const kFolders[] = {"C:\\", "C:\\dir", "C:\\dir2", "D:\\"};
const char* const kStreams[] = {"s1", "s2"};

std::map<std::string, std::string> Stored() { return ovtest::StoredFiles(kFiles, kFolders, kStreams); }
bool WriteAll(const std::string& path, std::string_view bytes) { return ovtest::WriteStored(path, bytes); }

class FileChanges : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir();
        pf::MapDrive('C', root + "/c");
        pf::MapDrive('D', root + "/d");
    }
    void TearDown() override { pf::ResetDriveMapForTesting(); }
    // The same files every time: streams on a, b, the inner file and D:\b.
    void Fill() {
        for (const char* disk : {"c", "d"}) {
            fs::remove_all(root + "/" + disk);
            fs::create_directories(root + "/" + disk);
        }
        fs::create_directories(root + "/c/dir");
        fs::create_directories(root + "/c/empty");
        const std::pair<const char*, const char*> files[] = {
            {"C:\\a", "alpha"},          {"C:\\a:s1", "a-one"},           {"C:\\a:s2", "a-two"},
            {"C:\\b", "bravo"},          {"C:\\b:s1", "b-one"},           {"C:\\plain", "plain"},
            {"C:\\dir\\inner", "inner"}, {"C:\\dir\\inner:s1", "in-one"}, {"D:\\b", "d-bravo"},
            {"D:\\b:s1", "db-one"},      {"C:\\dir:s1", "dir-one"},       {"C:\\empty:s1", "empty-one"},
        };
        for (const auto& [path, bytes] : files) ASSERT_TRUE(WriteAll(path, bytes)) << path;
    }
    std::string root;
};

// Opens `path` (a stream) for writing, made where missing, and closes it.
uint32_t OpenNewStream(const char* path) {
    pf::File file;
    return pf::File::Open(path, pf::kOpenWrite | pf::kOpenCreate, &file);
}

struct Change {
    const char* what;
    std::function<uint32_t()> run;
};

const Change kChanges[] = {
    {"delete with streams", [] { return pf::DeleteFile("C:\\a"); }},
    {"delete without", [] { return pf::DeleteFile("C:\\plain"); }},
    {"rename with streams", [] { return pf::RenameFile("C:\\a", "C:\\c", false); }},
    {"rename over a file with streams", [] { return pf::RenameFile("C:\\a", "C:\\b", true); }},
    {"rename without over one with", [] { return pf::RenameFile("C:\\plain", "C:\\b", true); }},
    {"move across with streams", [] { return pf::MoveFileEx("C:\\a", "D:\\a", pf::kMoveCopyAllowed); }},
    {"move across over a file with streams",
     [] { return pf::MoveFileEx("C:\\a", "D:\\b", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting); }},
    {"move across without over one with",
     [] { return pf::MoveFileEx("C:\\plain", "D:\\b", pf::kMoveCopyAllowed | pf::kMoveReplaceExisting); }},
    {"copy over a file", [] { return pf::CopyFile("C:\\a", "C:\\b", false); }},
    {"copy across", [] { return pf::CopyFile("C:\\plain", "D:\\plain", true); }},
    {"move a folder", [] { return pf::MoveFileEx("C:\\dir", "C:\\dir2", 0); }},
    {"make a folder", [] { return pf::CreateDirectory("C:\\new"); }},
    {"remove a folder with streams", [] { return pf::RemoveDirectory("C:\\empty"); }},
    {"move an empty folder with streams", [] { return pf::MoveFileEx("C:\\empty", "C:\\empty2", 0); }},
    // A stream open that makes its missing file: whole, or neither.
    {"stream of a missing file", [] { return OpenNewStream("C:\\fresh:s1"); }},
    {"stream of a missing file beside streams", [] { return OpenNewStream("C:\\dir\\fresh:s2"); }},
    {"stream of a missing file in a folder without", [] { return OpenNewStream("C:\\empty\\fresh:s1"); }},
    {"new stream of a file without", [] { return OpenNewStream("C:\\plain:s1"); }},
    {"new stream of a file with streams", [] { return OpenNewStream("C:\\b:s2"); }},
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
    {ovtest::kFileOpChmod, false},
    {ovtest::kFileOpLink, false},
    {ovtest::kFileOpRmdir, false},
    {ovtest::kFileOpPathStat, false},
    {ovtest::kFileOpWrite | ovtest::kFileOpMkdir | ovtest::kFileOpAllocate, true},
    {ovtest::kFileOpOpen | ovtest::kFileOpReadDir, true},
};

// One change per case, each under every kind of failure at each step.
TEST_P(FileChanges, AFailedChangeLeavesWhatWasStoredAndASuccessfulOneIsWhole) {
    const Change& change = kChanges[GetParam()];
    SCOPED_TRACE(change.what);
    Fill();
    const auto before = Stored();
    Fill();
    ASSERT_EQ(change.run(), pf::kErrorSuccess);
    const auto after = Stored();
    ASSERT_NE(after, before);
    for (const auto& [name, bytes] : after) EXPECT_EQ(name.find("inherited"), std::string::npos) << name;
    ovtest::WalkFileFaults(kPlans, &ovtest::SeparateDisks(root), [&](const ovtest::FileFault& plan) {
        Fill();
        uint32_t code = 0;
        bool fired = false;
        {
            ovtest::ScopedFileFault fault(plan);
            code = change.run();
            fired = fault.Fired();
        }
        const auto now = Stored();
        if (code == pf::kErrorSuccess) {
            EXPECT_EQ(now, after);
        } else {
            EXPECT_EQ(now, before) << "answered " << code;
        }
        if (!fired) {
            EXPECT_EQ(code, pf::kErrorSuccess);
        }
        return fired;
    });
}

// The same changes with each allocation failing in turn (operator new): a
// change that raises std::bad_alloc, or answers a failure, leaves what was
// stored as it was; none ends the process; one that succeeds is whole.
TEST_P(FileChanges, AnAllocationThatFailsLeavesWhatWasStored) {
    const Change& change = kChanges[GetParam()];
    SCOPED_TRACE(change.what);
    pf::ScopedProvider twoDisks(pf::FileSyscallsProvider(), ovtest::SeparateDisks(root));
    Fill();
    const auto before = Stored();
    Fill();
    ASSERT_EQ(change.run(), pf::kErrorSuccess);
    const auto after = Stored();
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        Fill();
        uint32_t code = 0;
        bool raised = false, fired = false;
        {
            ovtest::ScopedNewFault fault(n);
            try {
                code = change.run();
            } catch (const std::bad_alloc&) {
                raised = true;
            }
            fired = fault.Fired();
        }
        EXPECT_EQ(Stored(), raised || code != pf::kErrorSuccess ? before : after) << "answered " << code;
        if (!fired) break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, FileChanges, ::testing::Range<size_t>(0, std::size(kChanges)));

}  // namespace OVTEST_FILE
}  // namespace
