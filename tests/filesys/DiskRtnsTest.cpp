// The disk routines on a temporary drive: shared open records, transfers,
// positions, locks, times, the latency table, and the file locator's opens.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/filesys/internal/LocatorRecord.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/sync/OvCoreThreadServer.h"

#include "Deadline.h"
#include "FileFaults.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

class DiskRtns : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();  // the value-type table starts empty in each test
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir() + "/drive";
        fs::create_directories(root);
        pf::MapDrive('D', root);
    }
    void TearDown() override {
        OVCloseAllFiles();
        SetDiskLockRetryForTesting(120, 1000);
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
    std::string root;
};

std::string FileNameParm(const XError& e) {
    char text[512] = "";
    e.GetParmAsString(text, sizeof text, e.GetTopLevel(), "filename", nullptr);
    return text;
}

TEST_F(DiskRtns, OpensOfOnePathAndPermissionShareOneRecordUntilTheLastClose) {
    Write("a.bin", "0123456789");
    Write("A.BIN", "");
    int32_t before = OVOpenFileEntryCountForTesting();
    fileRec_t** first = Open("a.bin", kDiskPermRead);
    fileRec_t** second = Open("a.bin", kDiskPermRead);
    EXPECT_EQ(first, second);
    EXPECT_NE(Open("a.bin", kDiskPermReadWrite), first);  // another permission word
    EXPECT_NE(Open("A.BIN", kDiskPermRead), first);       // case counts in the list
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), before + 3);
    OVCloseFile(first);
    char data[4];
    OVReadFile(second, data, 2, kFromStart, 4);  // still open and usable
    EXPECT_EQ(std::string(data, 4), "2345");
    OVCloseFile(second);
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), before + 2);
}

TEST_F(DiskRtns, PermissionWordsGiveTheirDispositions) {
    EXPECT_EQ(ovtest::RaisedCode([&] { Open("missing", kDiskPermRead | kDiskPermWrite); }),
              "DISK_FILE_NOT_FOUND");
    OVCloseFile(Open("made4", kDiskPermReadWrite));
    EXPECT_TRUE(fs::exists(root + "/made4"));
    OVCloseFile(Open("made2", kDiskPermWrite));
    EXPECT_TRUE(fs::exists(root + "/made2"));
    Write("full", "abc");
    OVCloseFile(Open("full", kDiskPermWrite | kDiskPermCreate));
    EXPECT_EQ(fs::file_size(root + "/full"), 0u);
}

TEST_F(DiskRtns, ShortReadsRaiseEofNamingTheFileAndExactReadsSucceed) {
    Write("five", "abcde");
    fileRec_t** f = Open("five", kDiskPermRead);
    char data[8] = {};
    OVReadFile(f, data, 1, kFromStart, 4);
    EXPECT_EQ(std::string(data, 4), "bcde");
    XError e = ovtest::Caught([&] { OVReadFile(f, data, 2, kFromStart, 4); });
    ASSERT_STREQ(e.GetCode(), "DISK_EOF");
    EXPECT_NE(FileNameParm(e).find("five"), std::string::npos);
    OVCloseFile(f);
}

TEST_F(DiskRtns, WritesCountTheirBytesAndAnEmptyWriteCountsNone) {
    fileRec_t** f = Open("w", kDiskPermReadWrite);
    OVWriteFile(f, 0, kFromStart, 6, "abcdef");
    EXPECT_EQ(OVGetLastWriteCount(), 6u);
    OVWriteFile(f, 0, kFromMark, 0, "");
    EXPECT_EQ(OVGetLastWriteCount(), 0u);
    EXPECT_EQ(OVGetLength(f), 6);
    OVTruncateFile(f, 3);
    EXPECT_EQ(OVGetLength(f), 3);
    int32_t pos = -1;
    OVGetFPos(f, &pos);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(OVPreAllocate(f, 5), 5);
    EXPECT_EQ(OVGetLength(f), 8);
    OVCloseFile(f);
}

// A negative length is refused before anything moves: it would otherwise be
// read as a size far past the caller's bytes. Table: -1 and the lowest.
TEST_F(DiskRtns, ANegativeWriteLengthIsRefusedAndWritesNothing) {
    fileRec_t** f = Open("neg", kDiskPermReadWrite);
    OVWriteFile(f, 0, kFromStart, 4, "keep");
    const char data[8] = "ignored";
    for (const int32_t length : {-1, INT32_MIN}) {
        const XError e = ovtest::Caught([&] { OVWriteFile(f, 0, kFromStart, length, data); });
        int32_t status = 0;
        EXPECT_STREQ(e.GetCode(), "FILE_OTHER") << length;
        EXPECT_TRUE(e.GetParm(&status, e.FindLevel("SYS_ERROR"), "status"));
        EXPECT_EQ(status, 87) << length;
        int32_t pos = -1;
        OVGetFPos(f, &pos);
        EXPECT_EQ(pos, 4) << length;
    }
    OVCloseFile(f);
    EXPECT_EQ(ovtest::ReadFile(root + "/neg"), "keep");
}

TEST_F(DiskRtns, LargeTransfersGoInChunksOfTwelveMebibytes) {
    std::vector<char> data(30 << 20);
    for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
    fileRec_t** f = Open("big", kDiskPermReadWrite);
    {
        ovtest::ScopedFileFault writes(ovtest::kFileOpWrite);
        OVWriteFile(f, 0, kFromStart, static_cast<int32_t>(data.size()), data.data());
        EXPECT_EQ(writes.Count(), 3);  // 12 + 12 + 6 MiB
    }
    std::vector<char> back(data.size());
    {
        ovtest::ScopedFileFault reads(ovtest::kFileOpRead);
        OVReadFile(f, back.data(), 0, kFromStart, static_cast<int32_t>(back.size()));
        EXPECT_EQ(reads.Count(), 3);
    }
    EXPECT_TRUE(back == data);
    OVCloseFile(f);
}

TEST_F(DiskRtns, APositionOfFourGibibytesLessOneIsNoFailure) {
    // The host's pointer may stand anywhere; the old check took this
    // position's low word for the failure value.
    fileRec_t** f = Open("sparse", kDiskPermReadWrite);
    OVSetFPos(f, 0x7FFFFFFF, kFromStart);
    OVSetFPos(f, 0x7FFFFFFF, kFromMark);
    OVSetFPos(f, 1, kFromMark);
    int32_t pos = 0;
    OVGetFPos(f, &pos);
    EXPECT_EQ(static_cast<uint32_t>(pos), 0xFFFFFFFFu);
    // A real failure still raises.
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  OVSetFPos(f, 0, kFromStart);
                  OVSetFPos(f, -5, kFromMark);
              }),
              "FILE_OTHER");
    OVCloseFile(f);
}

TEST_F(DiskRtns, ModificationTimeIsTheFilesNotTheClocks) {
    Write("old", "x");
    const uint64_t stamp = pf::FileTimeFromUnix(1000000000, 0);  // 2001-09-09
    ASSERT_EQ(pf::SetLastWriteTime("D:\\old", stamp), pf::kErrorSuccess);
    fileRec_t** f = Open("old", kDiskPermRead);
    int64_t answer = 0;
    OVGetFileModDateTime(f, &answer);
    EXPECT_EQ(static_cast<uint64_t>(answer), stamp);
    struct tm created {};
    OVGetFileCreationDateTime(f, &created);
    EXPECT_EQ(created.tm_isdst, -1);
    EXPECT_EQ(created.tm_yday, 0);
    OVCloseFile(f);
}

TEST_F(DiskRtns, TheExclusiveLockExcludesAnotherRecordAndIsReleased) {
    Write("locked", "x");
    fileRec_t** one = Open("locked", kDiskPermRead);
    fileRec_t** two = Open("locked", kDiskPermReadWrite);
    SetDiskLockRetryForTesting(2, 1);
    EXPECT_TRUE(OVLockFileExclusive(one));
    XError e = ovtest::Caught([&] { OVLockFileShared(two); });
    ASSERT_NE(e.GetCode(), nullptr);
    EXPECT_EQ(std::string(e.GetCode()).rfind("Failed Lock:\n", 0), 0u);
    EXPECT_NE(std::string(e.GetCode()).find("locked"), std::string::npos);
    OVUnlockFile(one);
    EXPECT_TRUE(OVLockFileExclusive(two));
    OVCloseFile(one);
    OVCloseFile(two);
}

// Two paths that agree in their first 260 characters are two files: each
// open gets its own record, and the creation time comes from the open file,
// not from the record's name (cut to 255 characters).
TEST_F(DiskRtns, LongPathsKeepTheirOwnRecords) {
    const std::string dir(200, 'd');
    fs::create_directories(root + "/" + dir);
    const std::string stem(60, 's');
    Write((dir + "/" + stem + "A").c_str(), "aaaa");
    Write((dir + "/" + stem + "B").c_str(), "bbbb");
    CoreWinFileLocator* a = CoreWinFileLocator::New(("D:\\" + dir).c_str(), (stem + "A").c_str());
    CoreWinFileLocator* b = CoreWinFileLocator::New(("D:\\" + dir).c_str(), (stem + "B").c_str());
    fileRec_t** ra = a->Open(kDiskPermReadWrite, 0);
    fileRec_t** rb = b->Open(kDiskPermReadWrite, 0);
    EXPECT_NE(ra, rb);
    OVWriteFile(rb, 0, kFromStart, 4, "BBBB");
    EXPECT_EQ(ovtest::ReadFile(root + "/" + dir + "/" + stem + "A"), "aaaa");
    EXPECT_EQ(ovtest::ReadFile(root + "/" + dir + "/" + stem + "B"), "BBBB");
    pf::FileInfo info;
    ASSERT_EQ(pf::GetFileAttributesEx(std::string("D:\\") + dir + "\\" + stem + "B", &info),
              pf::kErrorSuccess);
    const time_t seconds = static_cast<time_t>(pf::UnixFromFileTime(info.creationTime));
    struct tm expected {};
    gmtime_r(&seconds, &expected);
    struct tm created {};
    OVGetFileCreationDateTime(rb, &created);
    EXPECT_EQ(created.tm_year, expected.tm_year);
    EXPECT_EQ(created.tm_sec, expected.tm_sec);
    EXPECT_EQ(created.tm_min, expected.tm_min);
    OVCloseFile(ra);
    OVCloseFile(rb);
    a->Dispose();
    b->Dispose();
}

// Shared locks of two records are both granted; the exclusive lock is
// refused while they stand and granted after.
TEST_F(DiskRtns, SharedLocksShareAndTheExclusiveLockWaitsThemOut) {
    Write("shared", "x");
    fileRec_t** one = Open("shared", kDiskPermRead);
    fileRec_t** two = Open("shared", kDiskPermReadWrite);
    fileRec_t** three = Open("shared", kDiskPermWrite);
    SetDiskLockRetryForTesting(2, 1);
    EXPECT_TRUE(OVLockFileShared(one));
    EXPECT_TRUE(OVLockFileShared(two));
    const XError e = ovtest::Caught([&] { OVLockFileExclusive(three); });
    ASSERT_NE(e.GetCode(), nullptr);
    EXPECT_EQ(std::string(e.GetCode()).rfind("Failed Lock:\n", 0), 0u);
    OVUnlockFile(one);
    OVUnlockFile(two);
    EXPECT_TRUE(OVLockFileExclusive(three));
    for (fileRec_t** r : {one, two, three}) OVCloseFile(r);
}

// A server thread waiting out another holder's lock is deleted: the wait
// between attempts watches its kill and raises "KILL_THREAD_SIGNAL" at once,
// instead of trying on for the whole retry period.
TEST_F(DiskRtns, TheLockRetryEndsWithTheThreadsKill) {
    Write("killed", "x");
    fileRec_t** one = Open("killed", kDiskPermRead);
    fileRec_t** two = Open("killed", kDiskPermReadWrite);
    EXPECT_TRUE(OVLockFileExclusive(one));
    const pf::WaitHandle kill = pf::CreateEventObject(true, true);  // already asked to leave
    const ovcore::ScopeExit closeKill([&] {
        OvCoreThreadServer::SetKillWaitable(nullptr);
        (void)pf::CloseHandle(kill);
    });
    OvCoreThreadServer::SetKillWaitable(kill);
    for (const bool shared : {false, true}) {
        SetDiskLockRetryForTesting(2, 60000);  // the old wait would sleep a minute, then fail the lock
        const XError e = ovtest::Caught([&] { shared ? OVLockFileShared(two) : OVLockFileExclusive(two); });
        ASSERT_NE(e.GetCode(), nullptr);
        EXPECT_TRUE(e.FindCode("KILL_THREAD_SIGNAL")) << e.GetCode();
    }
    OvCoreThreadServer::SetKillWaitable(nullptr);
    OVUnlockFile(one);
    for (fileRec_t** r : {one, two}) OVCloseFile(r);
}

// A volume's test latency is a pause like the lock retry's: deleting the
// server thread that waits it out ends the transfer with
// "KILL_THREAD_SIGNAL" at once. Table: a read and a write.
TEST_F(DiskRtns, AVolumesLatencyEndsWithTheThreadsKill) {
    Write("slow", "0123456789");
    fileRec_t** f = Open("slow", kDiskPermReadWrite);
    OSVolID volume;
    uint16_t id = (*f)->volume;
    volume.Set(&id);
    const pf::WaitHandle kill = pf::CreateEventObject(true, true);  // already asked to leave
    const ovcore::ScopeExit restore([&] {
        OvCoreThreadServer::SetKillWaitable(nullptr);
        (void)pf::CloseHandle(kill);
        OvSetAdditionalIOLatency(volume, 0, 0);
        OvSetAdditionalIOLatency(volume, 1, 0);
    });
    OvSetAdditionalIOLatency(volume, 0, 60000);  // the old sleep would take a minute, then read
    OvSetAdditionalIOLatency(volume, 1, 60000);
    OvCoreThreadServer::SetKillWaitable(kill);
    char data[4] = {};
    const XError read = ovtest::Caught([&] { OVReadFile(f, data, 0, kFromStart, 4); });
    EXPECT_TRUE(read.FindCode("KILL_THREAD_SIGNAL")) << (read.GetCode() ? read.GetCode() : "no error");
    const XError write = ovtest::Caught([&] { OVWriteFile(f, 0, kFromStart, 4, "abcd"); });
    EXPECT_TRUE(write.FindCode("KILL_THREAD_SIGNAL")) << (write.GetCode() ? write.GetCode() : "no error");
    OvCoreThreadServer::SetKillWaitable(nullptr);
    OVCloseFile(f);
    EXPECT_EQ(ovtest::ReadFile(root + "/slow"), "0123456789");
}

// A host write that takes none of a non-empty chunk would be retried for
// ever: it raises "DISK_FULL".
TEST_F(DiskRtns, AHostWriteOfNoBytesRaisesDiskFull) {
    fileRec_t** f = Open("zero", kDiskPermReadWrite);
    pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
    calls.write = [](int, const void*, size_t) -> long { return 0; };
    {
        pf::ScopedProvider fake(pf::FileSyscallsProvider(), calls);
        ovtest::Deadline deadline("a write the host takes nothing of ends");
        const XError e = ovtest::Caught([&] { OVWriteFile(f, 0, kFromStart, 3, "abc"); });
        EXPECT_STREQ(e.GetCode(), "DISK_FULL");
        EXPECT_EQ(OVGetLastWriteCount(), 0u);
    }
    OVCloseFile(f);
}

TEST_F(DiskRtns, NamesAreCutToTheBuffer) {
    Write("LongFileName.txt", "");
    fileRec_t** f = Open("LongFileName.txt", kDiskPermRead);
    char name[8];
    EXPECT_STREQ(OVGetFileName(f, name, sizeof name), "LongFil");
    EXPECT_EQ(OVGetBlockSize(f), 512);
    int32_t lo = -1, hi = -1, step = -1;
    OVGetEfficientWriteSize(f, &lo, &hi, &step);
    EXPECT_EQ(lo, 0x80000);
    EXPECT_EQ(hi, 0x80000);
    EXPECT_EQ(step, 512);
    OVGetEfficientReadSize(f, &lo, nullptr, &step);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(step, 0);
    OVCloseFile(f);
}

fileRec_t** gClosedMeanwhile = nullptr;
// The host close of the first record: its other holder closes a second
// record in the meantime, as another thread may while every file is closed.
XError gClosedMeanwhileError;
int CloseWhileAnotherIsClosed(int fd) {
    if (fileRec_t** other = std::exchange(gClosedMeanwhile, nullptr))
        gClosedMeanwhileError = ovtest::Caught([&] { OVCloseFile(other); });
    return pf::FileSyscallsProvider().Host().close(fd);
}

TEST_F(DiskRtns, ClosingEveryFileLeavesNoRecordToAnotherClose) {
    Write("a", "a");
    Write("b", "b");
    const ovtest::MemCounts before = ovtest::MemNow();
    fileRec_t** first = Open("a", kDiskPermRead);
    fileRec_t** second = Open("b", kDiskPermRead);
    gClosedMeanwhile = second;
    pf::FileSyscalls calls = pf::FileSyscallsProvider().Host();
    calls.close = &CloseWhileAnotherIsClosed;
    {
        pf::ScopedProvider fake(pf::FileSyscallsProvider(), calls);
        ovtest::RecordingFatal fatal;
        OVCloseAllFiles();
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_EQ(gClosedMeanwhile, nullptr);
    EXPECT_STREQ(gClosedMeanwhileError.GetCode(), "FILE_OTHER");  // a bad handle: its entry had gone
    EXPECT_TRUE(gClosedMeanwhileError.FindCode("SYS_ERROR"));
    gClosedMeanwhileError = XError();
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);
    // The first record waits for its holder's close, which frees it.
    EXPECT_STREQ(ovtest::Caught([&] { OVCloseFile(first); }).GetCode(), "FILE_OTHER");
    EXPECT_EQ(ovtest::MemNow(), before);  // each record freed once
}

// A close after every file was closed: the close looks the record up in the
// lists by its address and, not finding it, raises a bad handle without
// reading it. Table: the record held once, and twice.
TEST_F(DiskRtns, ACloseAfterClosingEveryFileIsABadHandle) {
    for (const int holders : {1, 2}) {
        Write("gone", "g");
        fileRec_t** f = nullptr;
        for (int i = 0; i < holders; ++i) f = Open("gone", kDiskPermRead);
        OVCloseAllFiles();
        ovtest::RecordingFatal fatal;
        const XError e = ovtest::Caught([&] { OVCloseFile(f); });
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        EXPECT_STREQ(e.GetCode(), "FILE_OTHER") << holders;
        int32_t status = 0;
        EXPECT_TRUE(e.GetParm(&status, e.FindLevel("SYS_ERROR"), "status"));
        EXPECT_EQ(status, 6) << holders;
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);
    }
}

TEST_F(DiskRtns, CreatingAFileOpensThroughTheDiskRoutines) {
    CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "made");
    SetForceDiskOpenErr(32, 1);
    const XError forced = ovtest::Caught([&] { loc->Create(0); });
    EXPECT_STREQ(forced.GetCode(), "DISK_SHARING_VIOLATION");
    EXPECT_EQ(FileNameParm(forced), "D:\\made");
    EXPECT_FALSE(fs::exists(root + "/made"));
    {
        ovtest::CaptureDebugOutput out;
        SetDiskRtnDbgFlags(kDiskTraceCreate | kDiskTraceOpenClose);
        loc->Create(0);
        SetDiskRtnDbgFlags(0);
        for (const char* line : {"=CreateFile==FILEHDL:", "--OPENING--", "**CLOSING**"})
            EXPECT_NE(out.Text().find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(fs::exists(root + "/made"));
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);
    // An open of the path with the same permission word is shared, bytes and all.
    fileRec_t** open = Open("made", kDiskPermWrite | kDiskPermCreate);
    OVWriteFile(open, 0, kFromStart, 3, "abc");
    loc->Create(0);
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), 1);
    EXPECT_EQ(ovtest::ReadFile(root + "/made"), "abc");
    OVCloseFile(open);
    loc->Create(0);
    EXPECT_EQ(ovtest::ReadFile(root + "/made"), "");
    loc->Dispose();
}

TEST_F(DiskRtns, AStreamsNameStaysInTheFileName) {
    Write("clip.wav", "data");
    CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "clip.wav");
    AStream* s = loc->OpenStream("meta", kDiskPermReadWrite, 0);
    loc->Dispose();
    ASSERT_NE(s, nullptr);
    fileRec_t** f = static_cast<AFileStream*>(s)->GetFileHdl();
    char name[64];
    EXPECT_STREQ(OVGetFileName(f, name, sizeof name), "clip.wav:meta");
    EXPECT_STREQ(OVGetFileName(f, name, 11), "clip.wav:m");
    s->Dispose();
}

// Says what it saw, so that the death test can name the assertion.
unsigned char StopWithMessage(char* message, char*, int32_t) {
    std::fprintf(stderr, "stopped: %s\n", message);
    return true;
}

TEST_F(DiskRtns, ReadAssertionsKeepTheirTexts) {
    Write("r", "abc");
    fileRec_t** f = Open("r", kDiskPermRead);
    char data[4];
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {[&] { OVReadFile(f, data, 0, kFromStart, 0); }, "stopped: Assertion failed: curlen>0"},
        {[&] { OVReadFile(f, nullptr, 0, kFromStart, 1); }, "stopped: Assertion failed: data != NULL"},
        {[&] { OVReadFile(nullptr, data, 0, kFromStart, 1); }, "stopped: Assertion failed: fileHdl != NULL"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                FtlInstall(&StopWithMessage);
                c.call();
            },
            c.text);
    }
    OVCloseFile(f);
}

TEST_F(DiskRtns, LatenciesGrowTheTableBothWays) {
    auto id = [](uint16_t v) {
        OSVolID o;
        o.Set(&v);
        return o;
    };
    OvSetAdditionalIOLatency(id('D'), 0, 0);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('E'), 0, 0), 0);
    OvSetAdditionalIOLatency(id('F'), 1, 7);
    OvSetAdditionalIOLatency(id('B'), 0, 3);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('F'), 1, 0), 7);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('F'), 0, 0), 0);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('B'), 0, 0), 3);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('E'), 1, 0), 0);
    EXPECT_EQ(OvGetAdditionalIOLatency(id('Z'), 1, 0), 0);
    OvSetAdditionalIOLatency(id('B'), 0, 0);
    OvSetAdditionalIOLatency(id('F'), 1, 0);
}

// operator new failing while a latency is set, the table's first or one
// that grows it either way: "MEM_OUT_OF_MEMORY", the table as it was, and
// the transfers that read it afterwards work.
TEST_F(DiskRtns, AFailedLatencySetLeavesTheTableAsItWas) {
    Write("f", "abcdef");
    fileRec_t** f = Open("f", kDiskPermReadWrite);
    uint16_t own = (*f)->volume;
    auto id = [](uint16_t v) {
        OSVolID o;
        o.Set(&v);
        return o;
    };
    const ovcore::ScopeExit forget([] { ResetIOLatenciesForTesting(); });
    const auto failedSet = [&](uint16_t volume) {
        ovtest::ScopedNewFault fault(1);
        return ovtest::RaisedCode([&] { OvSetAdditionalIOLatency(id(volume), 1, 5); });
    };
    const auto transfersWork = [&] {
        char data[2] = {};
        OVReadFile(f, data, 0, kFromStart, 2);
        OVWriteFile(f, 0, kFromStart, 2, "ab");
        return std::string(data, 2) == "ab";
    };
    ResetIOLatenciesForTesting();
    EXPECT_EQ(failedSet(own), "MEM_OUT_OF_MEMORY");  // the first set
    EXPECT_EQ(OvGetAdditionalIOLatency(id(own), 1, 0), 0);
    EXPECT_TRUE(transfersWork());
    OvSetAdditionalIOLatency(id(own), 0, 0);
    for (const uint16_t other : {uint16_t(own - 2), uint16_t(own + 2)}) {  // grows down, then up
        SCOPED_TRACE(other);
        EXPECT_EQ(failedSet(other), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(OvGetAdditionalIOLatency(id(other), 1, 0), 0);
        EXPECT_EQ(OvGetAdditionalIOLatency(id(own), 0, 0), 0);
        EXPECT_TRUE(transfersWork());
        OvSetAdditionalIOLatency(id(other), 1, 7);
        EXPECT_EQ(OvGetAdditionalIOLatency(id(other), 1, 0), 7);
    }
    OVCloseFile(f);
}

TEST_F(DiskRtns, InjectedFailuresRaiseFileErrorsAndAFailedCloseStillReleases) {
    Write("f", "abcdef");
    fileRec_t** f = Open("f", kDiskPermReadWrite);
    char data[2];
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpRead, 1, EIO);
        EXPECT_EQ(ovtest::RaisedCode([&] { OVReadFile(f, data, 0, kFromStart, 2); }), "DISK_IO_ERROR");
    }
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpWrite, 1, EIO,
                                      true);  // half written, then the rest fails
        EXPECT_EQ(ovtest::RaisedCode([&] { OVWriteFile(f, 0, kFromStart, 4, "wxyz"); }), "DISK_IO_ERROR");
        EXPECT_EQ(OVGetLastWriteCount(), 2u);
    }
    int32_t before = OVOpenFileEntryCountForTesting();
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpClose, 1, EIO);
        EXPECT_EQ(ovtest::RaisedCode([&] { OVCloseFile(f); }), "DISK_IO_ERROR");
    }
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), before - 1);  // the entry is gone
    // The record that stays has no file: it answers an invalid handle.
    EXPECT_EQ(ovtest::RaisedCode([&] { OVGetLength(f); }), "FILE_OTHER");
}

// Each host operation the disk routines and the locator make fails through
// the one fault plan, and raises the file error of the host's code naming the
// file; the file is usable again once the plan is gone.
TEST_F(DiskRtns, EveryDiskOperationFailsThroughTheOneFaultPlan) {
    using Op = std::function<void(fileRec_t**)>;
    struct Case {
        const char* what;
        uint32_t kind;
        int error;
        const char* code;
        Op run;
    } const cases[] = {
        {"open", ovtest::kFileOpOpen, EACCES, "DISK_ACCESS_DENIED",
         [&](fileRec_t**) { Open("f", kDiskPermRead); }},
        {"read", ovtest::kFileOpRead, EIO, "DISK_IO_ERROR",
         [](fileRec_t** f) {
             char data[2];
             OVReadFile(f, data, 0, kFromStart, 2);
         }},
        {"write", ovtest::kFileOpWrite, ENOSPC, "DISK_FULL",
         [](fileRec_t** f) { OVWriteFile(f, 0, kFromStart, 2, "xy"); }},
        {"seek", ovtest::kFileOpSeek, ESPIPE, "DISK_SEEK_ERROR",
         [](fileRec_t** f) { OVSetFPos(f, 1, kFromStart); }},
        {"position", ovtest::kFileOpSeek, EIO, "DISK_IO_ERROR",
         [](fileRec_t** f) {
             int32_t pos = 0;
             OVGetFPos(f, &pos);
         }},
        {"length", ovtest::kFileOpStat, EIO, "DISK_IO_ERROR", [](fileRec_t** f) { OVGetLength(f); }},
        {"write time", ovtest::kFileOpStat, EACCES, "DISK_ACCESS_DENIED",
         [](fileRec_t** f) {
             int64_t time = 0;
             OVGetFileModDateTime(f, &time);
         }},
        {"truncate", ovtest::kFileOpTruncate, ENOSPC, "DISK_FULL",
         [](fileRec_t** f) { OVTruncateFile(f, 1); }},
        {"preallocate", ovtest::kFileOpAllocate, EIO, "DISK_IO_ERROR",
         [](fileRec_t** f) { OVPreAllocate(f, 4); }},
        {"preallocate past the room", ovtest::kFileOpAllocate, ENOSPC, "DISK_FULL",
         [](fileRec_t** f) { OVPreAllocate(f, 4); }},
        {"preallocate too large", ovtest::kFileOpAllocate, EFBIG, "DISK_FULL",
         [](fileRec_t** f) { OVPreAllocate(f, 4); }},
        {"close", ovtest::kFileOpClose, EIO, "DISK_IO_ERROR", [](fileRec_t** f) { OVCloseFile(f); }},
        {"file type", ovtest::kFileOpRead, EIO, "DISK_IO_ERROR",
         [](fileRec_t**) {
             CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "f");
             XError e = ovtest::Caught([&] { loc->GetFileType(); });
             loc->Dispose();
             if (e.GetCode()) throw e;
         }},
        {"create", ovtest::kFileOpOpen, ENOSPC, "DISK_FULL",
         [](fileRec_t**) {
             CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "f");
             XError e = ovtest::Caught([&] { loc->Create(0); });
             loc->Dispose();
             if (e.GetCode()) throw e;
         }},
    };
    Write("f", "abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fileRec_t** f = Open("f", kDiskPermReadWrite);
        XError e;
        {
            ovtest::ScopedFileFault fault(c.kind, 1, c.error);
            e = ovtest::Caught([&] { c.run(f); });
            EXPECT_EQ(fault.Count(), 1);
        }
        ASSERT_NE(e.GetCode(), nullptr);
        EXPECT_STREQ(e.GetCode(), c.code);
        EXPECT_NE(FileNameParm(e).find("f"), std::string::npos);
        if (std::string_view(c.what) == "close") continue;  // the record stays, without a file
        EXPECT_EQ(OVGetLength(f), 6);
        OVCloseFile(f);
    }
}

// A preallocation reserves the disk's blocks, not only a size: a sparse end
// would answer success past the free space. A failed one leaves the length
// and the position as they were.
TEST_F(DiskRtns, PreallocationReservesTheBlocks) {
    Write("big", "abc");
    fileRec_t** f = Open("big", kDiskPermReadWrite);
    OVSetFPos(f, 1, kFromStart);
    constexpr int32_t kReserved = 1 << 20;
    EXPECT_EQ(OVPreAllocate(f, kReserved), kReserved);
    EXPECT_EQ(OVGetLength(f), 3 + kReserved);
    int32_t at = 0;
    OVGetFPos(f, &at);
    EXPECT_EQ(at, 3 + kReserved);
    struct stat st {};
    ASSERT_EQ(::stat((root + "/big").c_str(), &st), 0);
    EXPECT_GE(int64_t{st.st_blocks} * 512, int64_t{kReserved});
    OVSetFPos(f, 1, kFromStart);
    {
        ovtest::ScopedFileFault full(ovtest::kFileOpAllocate, 1, ENOSPC);
        EXPECT_EQ(ovtest::RaisedCode([&] { (void)OVPreAllocate(f, kReserved); }), "DISK_FULL");
    }
    EXPECT_EQ(OVGetLength(f), 3 + kReserved);
    OVGetFPos(f, &at);
    EXPECT_EQ(at, 3 + kReserved);  // back where the failed call found the end
    OVCloseFile(f);
}

// A lock that fails for another reason than a holder is not retried: the
// composed lock error carries the host's code; a failed unlock is traced.
TEST_F(DiskRtns, LockFailuresThroughTheFaultPlan) {
    Write("f", "x");
    fileRec_t** f = Open("f", kDiskPermReadWrite);
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpLock, 1, EIO);
        XError e = ovtest::Caught([&] { OVLockFileExclusive(f); });
        ASSERT_NE(e.GetCode(), nullptr);
        EXPECT_EQ(std::string(e.GetCode()),
                  std::string("Failed Lock:\n") + pf::ErrorText(pf::kErrorIoDevice) + "\nD:\\f\n");
        EXPECT_EQ(fault.Count(), 1);
    }
    EXPECT_TRUE(OVLockFileExclusive(f));
    {
        ovtest::CapturePrintf printed;
        ovtest::ScopedFileFault fault(ovtest::kFileOpLock, 1, EIO);
        OVUnlockFile(f);
        EXPECT_EQ(printed.Text().rfind("Unlock FAILED:\n", 0), 0u) << printed.Text();
    }
    OVUnlockFile(f);
    OVCloseFile(f);
}

TEST_F(DiskRtns, FileTypesOfShortAndBrokenHeadersArePlainFiles) {
    using ovcore::detail::DocumentTypeFromHeader;
    unsigned char h[71] = {6, 0, 'D', 'o', 'm', 'a', 'i', 'n', 'D', 'J', 'B', 'O'};
    h[21] = 4;
    std::memcpy(h + 51, "IIII", 4);
    std::memcpy(h + 63, "tseT", 4);  // 'Test' stored least significant byte first
    EXPECT_EQ(DocumentTypeFromHeader(h, 71), 0x54657374u);
    EXPECT_EQ(DocumentTypeFromHeader(h, 70), 0x4F547266u);  // too short: 'OTrf'
    unsigned char broken[71];
    std::memcpy(broken, h, 71);
    broken[0] = 7;
    EXPECT_EQ(DocumentTypeFromHeader(broken, 71), 0x4F547266u);
    std::memcpy(broken, h, 71);
    std::memcpy(broken + 51, "XXXX", 4);
    EXPECT_EQ(DocumentTypeFromHeader(broken, 71), 0x4F547266u);
    std::memcpy(broken, h, 71);
    broken[21] = 3;
    EXPECT_EQ(DocumentTypeFromHeader(broken, 71), 0x4F547878u);  // 'OTxx'
    std::memcpy(broken, h, 71);
    std::memcpy(broken + 51, "MMMM", 4);
    EXPECT_EQ(DocumentTypeFromHeader(broken, 71), 0x74736554u);  // the key overrides the length's order

    // Through a locator: a short file without an extension is a plain file.
    Write("short", "\x06");
    CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "short");
    EXPECT_EQ(loc->GetFileType(), 0x4F547266u);
    loc->Dispose();
}

// A stream name is bounded by the combined name only: with a path of 10
// characters, a name making 259 in all opens (its host name is longer than
// a host file name could hold beside the file's own), 260 answers null.
TEST_F(DiskRtns, NamedStreamsOpenUpToTheLengthLimit) {
    Write("abc.txt", "main");
    CoreWinFileLocator* loc = CoreWinFileLocator::New("D:\\", "abc.txt");
    EXPECT_EQ(loc->OpenStream(static_cast<const char*>(nullptr), kDiskPermReadWrite, 0), nullptr);
    char path[300];
    ASSERT_EQ(std::strlen(loc->GetFullPath(path, sizeof path)), 10u);
    const std::string tooLong(249, 's');  // 260 in all
    EXPECT_EQ(loc->OpenStream(tooLong.c_str(), kDiskPermReadWrite, 0), nullptr);
    const std::string fits(248, 's');  // 259 in all
    AStream* s = loc->OpenStream(fits.c_str(), kDiskPermReadWrite, 0);
    ASSERT_NE(s, nullptr);
    s->WriteLong("x", 42);
    s->Dispose();
    AStream* again = loc->OpenStream(fits.c_str(), kDiskPermRead, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ReadLong("x"), 42);
    again->Dispose();
    EXPECT_EQ(ovtest::ReadFile(root + "/abc.txt"), "main");
    // The stream goes with its file.
    loc->Delete();
    EXPECT_TRUE(fs::is_empty(root));
    loc->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
