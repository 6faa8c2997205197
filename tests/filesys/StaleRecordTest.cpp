// Open-file records a holder keeps past their life: after OVCloseAllFiles
// every use of the old handle is a bad handle that changes nothing (above
// all, not another component's file opened since), a file stream's disposal
// closes only its own record, and an open shares a record only with the file
// the path names now.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

class StaleRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir() + "/drive";
        fs::create_directories(root);
        pf::MapDrive('D', root);
    }
    void TearDown() override {
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }
    fileRec_t** Open(const char* name, uint16_t permission) {
        CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", name);
        fileRec_t** r = nullptr;
        XError e = ovtest::Caught([&] { r = loc->Open(permission, 0); });
        loc->Dispose();
        if (e.GetCode()) throw e;
        return r;
    }
    void Write(const char* name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    std::string Contents(const char* name) { return ovtest::ReadFile(root + "/" + name); }
    std::string root;
};

// "FILE_OTHER" over "SYS_ERROR" 6: the bad handle.
bool IsBadHandle(const XError& e) {
    int32_t status = 0;
    return e.GetCode() && std::strcmp(e.GetCode(), "FILE_OTHER") == 0 &&
           e.GetParm(&status, e.FindLevel("SYS_ERROR"), "status") && status == 6;
}

// Every routine that takes a record, given the handle of one that
// OVCloseAllFiles closed while another component's file was opened since:
// each is refused as a bad handle, no fatal assertion fires, and the other
// file, its record and its position are as they were.
TEST_F(StaleRecord, EveryUseOfARecordClosedUnderItsHolderIsABadHandle) {
    Write("mine", "MINE");
    Write("theirs", "THEIRS");
    const ovtest::MemCounts before = ovtest::MemNow();
    fileRec_t** stale = Open("mine", kDiskPermReadWrite);
    EXPECT_NE(OVGetFileRecordId(stale), 0u);
    OVCloseAllFiles();
    EXPECT_EQ(OVGetFileRecordId(stale), 0u);
    fileRec_t** theirs = Open("theirs", kDiskPermReadWrite);
    EXPECT_NE(theirs, stale);  // the stale handle is not given to a new record
    OVSetFPos(theirs, 2, kFromStart);

    char data[4] = {};
    int32_t at = 0, lo = 0, hi = 0, step = 0;
    struct tm created {};
    int64_t modified = 0;
    char name[64] = "";
    struct Use {
        const char* what;
        std::function<void()> call;
    };
    const Use uses[] = {
        {"read", [&] { OVReadFile(stale, data, 0, kFromStart, 2); }},
        {"write", [&] { OVWriteFile(stale, 0, kFromStart, 15, "MINE!-OVERWRITE"); }},
        {"get position", [&] { OVGetFPos(stale, &at); }},
        {"set position", [&] { OVSetFPos(stale, 0, kFromEnd); }},
        {"length", [&] { (void)OVGetLength(stale); }},
        {"name", [&] { (void)OVGetFileName(stale, name, sizeof name); }},
        {"creation time", [&] { OVGetFileCreationDateTime(stale, &created); }},
        {"modification time", [&] { OVGetFileModDateTime(stale, &modified); }},
        {"truncate", [&] { OVTruncateFile(stale, 0); }},
        {"preallocate", [&] { (void)OVPreAllocate(stale, 100); }},
        {"lock", [&] { (void)OVLockFileExclusive(stale); }},
        {"shared lock", [&] { (void)OVLockFileShared(stale); }},
        {"unlock", [&] { OVUnlockFile(stale); }},
        {"block size", [&] { (void)OVGetBlockSize(stale); }},
        {"read sizes", [&] { OVGetEfficientReadSize(stale, &lo, &hi, &step); }},
        {"write sizes", [&] { OVGetEfficientWriteSize(stale, &lo, &hi, &step); }},
    };
    for (const Use& use : uses) {
        ovtest::RecordingFatal fatal;
        const XError e = ovtest::Caught(use.call);
        EXPECT_TRUE(IsBadHandle(e)) << use.what << ": " << (e.GetCode() ? e.GetCode() : "no error");
        EXPECT_EQ(fatal.Count(), 0u) << use.what << ": " << fatal.LastMessage();
        EXPECT_EQ(Contents("theirs"), "THEIRS") << use.what;
        int32_t theirsAt = -1;
        OVGetFPos(theirs, &theirsAt);
        EXPECT_EQ(theirsAt, 2) << use.what;
    }
    EXPECT_STREQ(name, "");
    EXPECT_EQ(Contents("mine"), "MINE");

    // The holder's own late close is refused too, closes nothing of the
    // other file, and gives the stale record back.
    EXPECT_TRUE(IsBadHandle(ovtest::Caught([&] { OVCloseFile(stale); })));
    char back[6] = {};
    OVReadFile(theirs, back, 0, kFromStart, 6);
    EXPECT_EQ(std::string(back, 6), "THEIRS");
    OVCloseFile(theirs);
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A record closed under several holders stays until each of them has given
// its use back, so its handle cannot name another file meanwhile; the last
// late close frees it. Table: one to three holders, and whether a new file is
// opened between the closes.
TEST_F(StaleRecord, AClosedRecordIsFreedByItsLastHoldersClose) {
    Write("held", "h");
    Write("new", "n");
    for (const int holders : {1, 2, 3}) {
        for (const bool openBetween : {false, true}) {
            const ovtest::MemCounts before = ovtest::MemNow();
            fileRec_t** f = nullptr;
            for (int i = 0; i < holders; ++i) f = Open("held", kDiskPermRead);
            OVCloseAllFiles();
            for (int i = 0; i < holders; ++i) {
                fileRec_t** other = openBetween ? Open("new", kDiskPermRead) : nullptr;
                EXPECT_NE(other, f) << holders << " " << i;
                EXPECT_TRUE(IsBadHandle(ovtest::Caught([&] { OVCloseFile(f); }))) << holders << " " << i;
                if (other) OVCloseFile(other);
            }
            EXPECT_EQ(ovtest::MemNow(), before) << holders << " " << openBetween;
        }
    }
}

// A host table whose next read or write, once armed, stops between its
// record's check and its host call until the test lets it go on.
struct Pause {
    std::atomic<bool> armed{false};
    std::latch inFlight{1};
    std::latch goOn{1};
};
Pause* gPause = nullptr;
void Wait() {
    if (gPause && gPause->armed.exchange(false)) {
        gPause->inFlight.count_down();
        gPause->goOn.wait();
    }
}
long PausedRead(int fd, void* buffer, size_t size) {
    Wait();
    return pf::FileSyscallsProvider().Host().read(fd, buffer, size);
}
long PausedWrite(int fd, const void* buffer, size_t size) {
    Wait();
    return pf::FileSyscallsProvider().Host().write(fd, buffer, size);
}

// A read or write through a record while another thread closes every file
// (or gives the record's last use back): the transfer keeps its record and
// its file to its end, so it moves its own file's bytes even when a file the
// host opened meanwhile could have taken the descriptor's number; the
// descriptor is closed when it ends, a later use is a bad handle, and the
// record is freed once its holders' closes are in.
TEST_F(StaleRecord, ATransferInFlightKeepsItsRecordThroughClosingEveryFile) {
    for (const int run : {0, 1, 2, 3}) {
        const bool write = run & 1;
        const bool closeAll = run < 2;
        SCOPED_TRACE(std::string(write ? "write" : "read") + (closeAll ? ", close all" : ", last close"));
        Write("mine", "0123456789");
        Write("hosts", "HOST");
        const ovtest::MemCounts before = ovtest::MemNow();
        fileRec_t** f = Open("mine", kDiskPermReadWrite);
        Pause pause;
        gPause = &pause;
        pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
        calls.read = PausedRead;
        calls.write = PausedWrite;
        XError transfer;
        char got[10] = {};
        {
            pf::ScopedProvider paused(pf::FileSyscallsProvider(), calls);
            pause.armed = true;
            std::thread user([&] {
                transfer = ovtest::Caught([&] {
                    if (write)
                        OVWriteFile(f, 0, kFromStart, 10, "abcdefghij");
                    else
                        OVReadFile(f, got, 0, kFromStart, 10);
                });
            });
            pause.inFlight.wait();
            if (closeAll)
                OVCloseAllFiles();
            else
                OVCloseFile(f);
            // A file only the host opens: the lowest free descriptor.
            pf::File hosts;
            ASSERT_EQ(pf::File::Open("D:\\hosts", pf::kOpenReadWrite, &hosts), pf::kErrorSuccess);
            pause.goOn.count_down();
            user.join();
            EXPECT_EQ(hosts.Close(), pf::kErrorSuccess);
        }
        gPause = nullptr;
        EXPECT_EQ(transfer.GetCode(), nullptr) << transfer.GetCode();
        if (write)
            EXPECT_EQ(Contents("mine"), "abcdefghij");
        else
            EXPECT_EQ(std::string(got, 10), "0123456789");
        EXPECT_EQ(Contents("hosts"), "HOST");
        EXPECT_TRUE(IsBadHandle(ovtest::Caught([&] { OVReadFile(f, got, 0, kFromStart, 1); })));
        EXPECT_TRUE(IsBadHandle(ovtest::Caught([&] { OVCloseFile(f); })));
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

// A file stream whose record OVCloseAllFiles closed: its disposal gives the
// record back with the bad handle. And when its handle was given back by
// someone else meanwhile and now names another component's file, disposal
// leaves that file open.
TEST_F(StaleRecord, AStreamsDisposalClosesOnlyItsOwnRecord) {
    Write("doc", "document");
    Write("other", "other file");
    CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "doc");
    loc->OpenStream(kDiskPermRead, 0)->Dispose();  // what the first stream of the process makes once
    const ovtest::MemCounts before = ovtest::MemNow();
    AStream* stream = loc->OpenStream(kDiskPermRead, 0);
    OVCloseAllFiles();
    EXPECT_TRUE(IsBadHandle(ovtest::Caught([&] { stream->Dispose(); })));
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);

    stream = loc->OpenStream(kDiskPermRead, 0);
    fileRec_t** handle = static_cast<AFileStream*>(stream)->GetFileHdl();
    OVCloseAllFiles();
    (void)ovtest::Caught([&] { OVCloseFile(handle); });  // another holder's close frees the record
    fileRec_t** other = Open("other", kDiskPermRead);
    const XError e = ovtest::Caught([&] { stream->Dispose(); });
    EXPECT_NE(OVGetFileRecordId(other), 0u);
    if (other == handle) {
        EXPECT_TRUE(IsBadHandle(e));  // the handle names the other file now
    }
    char bytes[5] = {};
    OVReadFile(other, bytes, 0, kFromStart, 5);  // still open
    EXPECT_EQ(std::string(bytes, 5), "other");
    OVCloseFile(other);
    EXPECT_EQ(ovtest::MemNow(), before);
    loc->Dispose();
}

// An open shares a record only with the file the path names now: after the
// file is renamed over (the usual safe save) or deleted and made again, a new
// open gets a record of its own and sees the new bytes, while the old record
// still reads the old file. Table: the two replacements, for a reading and a
// writing permission word.
TEST_F(StaleRecord, AReplacedFileGetsARecordOfItsOwn) {
    struct Case {
        const char* what;
        bool rename;
        uint16_t permission;
    };
    const Case cases[] = {
        {"rename over, read", true, kDiskPermRead},
        {"rename over, write", true, kDiskPermReadWrite},
        {"delete and make, read", false, kDiskPermRead},
        {"delete and make, write", false, kDiskPermReadWrite},
    };
    for (const Case& c : cases) {
        Write("take", "OLD-");
        fileRec_t** old = Open("take", c.permission);
        EXPECT_EQ(Open("take", c.permission), old) << c.what;  // the same file still shares
        OVCloseFile(old);
        if (c.rename) {
            Write("take.tmp", "NEW-");
            fs::rename(root + "/take.tmp", root + "/take");
        } else {
            fs::remove(root + "/take");
            Write("take", "NEW-");
        }
        fileRec_t** now = Open("take", c.permission);
        EXPECT_NE(now, old) << c.what;
        char bytes[4] = {};
        OVReadFile(now, bytes, 0, kFromStart, 4);
        EXPECT_EQ(std::string(bytes, 4), "NEW-") << c.what;
        OVReadFile(old, bytes, 0, kFromStart, 4);
        EXPECT_EQ(std::string(bytes, 4), "OLD-") << c.what;
        if (c.permission == kDiskPermReadWrite) {
            OVWriteFile(now, 0, kFromStart, 4, "SAVE");
            EXPECT_EQ(Contents("take"), "SAVE") << c.what;
        }
        // The next open of the path shares the present file's record.
        fileRec_t** again = Open("take", c.permission);
        EXPECT_EQ(again, now) << c.what;
        for (fileRec_t** r : {old, now, again}) OVCloseFile(r);
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0) << c.what;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
