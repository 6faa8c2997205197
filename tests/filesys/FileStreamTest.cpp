// File streams on a temporary drive: the same bytes whatever path a value
// takes, the buffer's edges, the trailing window, disposal, documents saved
// and reopened through OpenStream, and every disk operation failing in turn.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/ASectionStream.h"

#include "DiskRoom.h"
#include "FileFaults.h"
#include "NewFault.h"
#include "Node.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

using FNode = ovtest::GraphNode<0x464E4F44>;  // 'FNOD'

class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries start empty in each test (the test listener).
        ovtest::BringUpMemory();
        AObjDoc::InitClass();
        PClassAdd(static_cast<int32_t>(FNode::kID), "FileNode", FNode::RegNew);
        SetDefaultFileCreator(0x4F565452);
        pf::ResetDriveMapForTesting();
        root = ovtest::TestDir() + "/drive";
        fs::create_directories(root);
        pf::MapDrive('D', root);
    }
    void TearDown() override {
        OVCloseAllFiles();
        pf::ResetDriveMapForTesting();
    }
    CoreWinFileLocator* Loc(const char* name) { return CoreWinFileLocator::New("D:\\", name); }
    AFileStream* Stream(const char* name, uint16_t permission) {
        CoreWinFileLocator* loc = Loc(name);
        AStream* s = nullptr;
        XError e = ovtest::Caught([&] { s = loc->OpenStream(permission, 0); });
        loc->Dispose();
        if (e.GetCode()) throw e;
        return static_cast<AFileStream*>(s);
    }
    std::string Bytes(const char* name) { return ovtest::ReadFile(root + "/" + name); }
    // Two streams of the one shared record of a new file of `bytes`, each
    // with a buffer of `buffer` bytes (none for 0).
    std::pair<AFileStream*, AFileStream*> TwoStreams(const char* name, const std::string& bytes,
                                                     int32_t buffer) {
        fs::remove(root + "/" + name);
        { std::ofstream(root + "/" + name, std::ios::binary) << bytes; }
        AFileStream* one = Stream(name, kDiskPermReadWrite);
        AFileStream* two = Stream(name, kDiskPermReadWrite);
        EXPECT_EQ(one->GetFileHdl(), two->GetFileHdl());  // one shared record
        if (buffer) {
            one->SetSeqBuf(buffer, 0);
            two->SetSeqBuf(buffer, 0);
        }
        return {one, two};
    }
    std::string root;
};

// One run of mixed values, written the same way to any stream.
void WriteMix(AStream* s, uint32_t seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        switch (rng() % 8) {
            case 0: s->WriteLong("l", static_cast<int32_t>(rng())); break;
            case 1: s->WriteShort("s", static_cast<int16_t>(rng())); break;
            case 2: s->WriteDouble("d", static_cast<double>(rng()) / 3.0); break;
            case 3: s->WriteChar4("c", rng()); break;
            case 4: s->WriteBoolean("b", static_cast<unsigned char>(rng() % 3)); break;
            case 5: s->WriteString("t", std::string(rng() % 40, 'q').c_str()); break;
            case 6: {
                std::vector<char> block(rng() % 300, 'z');
                s->WriteBytes("y", block.data(), static_cast<int32_t>(block.size()));
                break;
            }
            default: s->WriteUChar("u", static_cast<unsigned char>(rng())); break;
        }
    }
}
void ReadMix(AStream* s, uint32_t seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        switch (rng() % 8) {
            case 0: ASSERT_EQ(s->ReadLong("l"), static_cast<int32_t>(rng())); break;
            case 1: ASSERT_EQ(s->ReadShort("s"), static_cast<int16_t>(rng())); break;
            case 2: ASSERT_EQ(s->ReadDouble("d"), static_cast<double>(rng()) / 3.0); break;
            case 3: ASSERT_EQ(s->ReadChar4("c"), rng()); break;
            case 4: ASSERT_EQ(s->ReadBoolean("b"), rng() % 3 ? 1 : 0); break;
            case 5: {
                char text[64];
                ASSERT_EQ(std::string(s->ReadString("t", text, sizeof text)), std::string(rng() % 40, 'q'));
                break;
            }
            case 6: {
                std::vector<char> block(rng() % 300), want(block.size(), 'z');
                s->ReadBytes("y", block.data(), static_cast<int32_t>(block.size()));
                ASSERT_TRUE(block == want);
                break;
            }
            default: ASSERT_EQ(s->ReadUChar("u"), static_cast<unsigned char>(rng())); break;
        }
    }
}

TEST_F(FileStreams, EveryPathWritesTheBytesOfAMemoryStream) {
    const uint32_t seed = ovtest::TestSeed();
    for (bool swap : {false, true}) {
        for (bool tags : {false, true}) {
            SCOPED_TRACE(testing::Message() << "swap " << swap << " tags " << tags);
            AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
            mem->SetDisposeMem(1);
            mem->SetSwapBytes(swap);
            mem->SetUseTags(tags);
            WriteMix(mem, seed, 3000);
            std::vector<uint8_t> want = ovtest::StreamBytes(mem);
            mem->Dispose();
            for (int32_t bufLen : {0, 64, 4096}) {
                AFileStream* s = Stream("mix", kDiskPermWrite | kDiskPermCreate);
                s->SetSwapBytes(swap);
                s->SetUseTags(tags);
                if (bufLen) s->SetSeqBuf(bufLen, 0);
                WriteMix(s, seed, 3000);
                s->Dispose();
                std::string got = Bytes("mix");
                ASSERT_EQ(got, std::string(want.begin(), want.end())) << bufLen;
                AFileStream* r = Stream("mix", kDiskPermRead);
                r->SetSwapBytes(swap);
                r->SetUseTags(tags);
                if (bufLen) r->SetSeqBuf(bufLen, 0);
                ReadMix(r, seed, 3000);
                EXPECT_EQ(r->GetPosition(), static_cast<int32_t>(want.size()));
                r->Dispose();
            }
        }
    }
}

TEST_F(FileStreams, BufferEdgesEndOfFileAndMovesBack) {
    AFileStream* s = Stream("edges", kDiskPermWrite | kDiskPermCreate);
    s->SetSeqBuf(16, 0);
    char block[16];
    std::memset(block, 'a', sizeof block);
    s->WriteBytes("x", block, 10);
    EXPECT_EQ(s->GetLength(), 10);  // counts the pending bytes
    s->WriteBytes("x", block, 6);   // exactly the free space: the full buffer is written
    EXPECT_EQ(AFileStreamTestPeer::SeqCount(*s), 0);
    EXPECT_EQ(Bytes("edges").size(), 16u);
    s->WriteLong("v", 7);
    s->Dispose();
    ASSERT_EQ(Bytes("edges").size(), 20u);

    AFileStream* r = Stream("edges", kDiskPermRead);
    r->SetSeqBuf(8, 0);
    r->SetTrailingBufLen(2);  // before the buffer exists: off
    EXPECT_EQ(AFileStreamTestPeer::TrailingLen(*r), 0);
    r->ReadBytes("x", block, 16);
    EXPECT_EQ(r->ReadLong("v"), 7);
    EXPECT_EQ(ovtest::RaisedCode([&] { r->ReadUChar("over"); }), "DISK_EOF");
    r->SetPosition(17);  // back within the buffered bytes: no disk access
    {
        ovtest::ScopedFileFault counted(ovtest::kFileOpAll);
        EXPECT_EQ(r->ReadUChar("b"), 0);
        EXPECT_EQ(counted.Count(), 0);
    }
    r->SetPosition(100);
    EXPECT_EQ(ovtest::RaisedCode([&] { r->ReadUChar("far"); }), "DISK_EOF");
    r->Dispose();
}

// A position before the file's start, or past the largest 32-bit one, is
// "STRM_BAD_POSITION" as on every other stream, with and without a buffer,
// and the position stays; it never reaches the disk routines' fatal check.
TEST_F(FileStreams, APositionOutsideTheFileRaisesBadPosition) {
    struct Move {
        const char* what;
        void (*move)(AStream*);
    };
    const Move moves[] = {
        {"SetPosition(-1)", [](AStream* s) { s->SetPosition(-1); }},
        {"SetPosition(INT32_MIN)", [](AStream* s) { s->SetPosition(INT32_MIN); }},
        {"Skip(INT32_MAX)", [](AStream* s) { s->Skip(INT32_MAX); }},
        {"Skip(-5)", [](AStream* s) { s->Skip(-5); }},
    };
    for (const int32_t buffer : {0, 64}) {
        AFileStream* s = Stream("positions", kDiskPermReadWrite | kDiskPermCreate);
        s->SetSeqBuf(buffer, 0);
        s->WriteLong("l", 7);
        for (const Move& m : moves) {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { m.move(s); }), "STRM_BAD_POSITION") << m.what << " " << buffer;
            EXPECT_EQ(fatal.Count(), 0u) << m.what << ": " << fatal.LastMessage();
            EXPECT_EQ(s->GetPosition(), 4) << m.what;
        }
        s->Skip(-4);
        EXPECT_EQ(s->ReadLong("l"), 7);
        s->Dispose();
    }
}

// A transfer that would carry the position past 2^31 - 1 is
// "STRM_BAD_POSITION" before a byte moves, with and without a buffer.
TEST_F(FileStreams, ATransferPastTheLargestPositionRaisesBadPosition) {
    for (const int32_t buffer : {64, 0}) {
        AFileStream* s = Stream("far", kDiskPermReadWrite | kDiskPermCreate);
        s->SetSeqBuf(buffer, 0);
        s->SetPosition(INT32_MAX - 2);
        EXPECT_EQ(ovtest::RaisedCode([&] { s->WriteLong("l", 1); }), "STRM_BAD_POSITION") << buffer;
        EXPECT_EQ(ovtest::RaisedCode([&] { s->WriteBytes("b", "abcd", 4); }), "STRM_BAD_POSITION") << buffer;
        EXPECT_EQ(s->GetPosition(), INT32_MAX - 2);
        s->Dispose();
        EXPECT_EQ(fs::file_size(root + "/far"), 0u);  // nothing was written
        fs::remove(root + "/far");
    }
}

// An empty buffer handed to New fails the assertion of its own text.
TEST_F(FileStreams, AnEmptyCallersBufferFailsItsAssertion) {
    CoreWinFileLocator* loc = Loc("empty");
    fileRec_t** rec = loc->Open(kDiskPermWrite | kDiskPermCreate, 0);
    loc->Dispose();
    Handle buffer = OvNewHandle(0);
    ovtest::RecordingFatal fatal;
    AFileStream* s = AFileStream::New(rec, 1, buffer);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: pbuflen >0");
    s->Dispose();
    OvDisposeHandle(buffer);
}

TEST_F(FileStreams, ACallersBufferLosesNoPendingWritesAtDisposal) {
    CoreWinFileLocator* loc = Loc("caller");
    fileRec_t** rec = loc->Open(kDiskPermWrite | kDiskPermCreate, 0);
    loc->Dispose();
    Handle buffer = OvNewHandle(64);
    AFileStream* s = AFileStream::New(rec, 1, buffer);
    s->WriteLong("a", 0x01020304);
    s->WriteString("t", "kept");
    s->Dispose();
    EXPECT_EQ(Bytes("caller"), std::string("\x04\x03\x02\x01\x04\x00kept", 10));
    OvDisposeHandle(buffer);  // still the caller's
}

TEST_F(FileStreams, AWindowSetBeforeTheBufferShrankStaysInsideIt) {
    std::string data(2000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::ofstream(root + "/window", std::ios::binary) << data;
    AFileStream* r = Stream("window", kDiskPermRead);
    r->SetSeqBuf(400, 0);
    char c;
    r->ReadBytes("c", &c, 1);
    r->SetTrailingBufLen(100);
    ASSERT_EQ(AFileStreamTestPeer::TrailingLen(*r), 100);
    r->SetSeqBuf(40, 0);  // the window would carry more than the buffer holds
    std::string got(1, c);
    for (size_t i = 1; i < data.size(); ++i) {
        r->ReadBytes("c", &c, 1);
        got += c;
        if (i % 97 == 0) {  // a short move back stays right
            r->SetPosition(static_cast<int32_t>(i - 5));
            r->ReadBytes("c", &c, 1);
            ASSERT_EQ(c, data[i - 5]);
            r->SetPosition(static_cast<int32_t>(i + 1));
        }
    }
    EXPECT_EQ(got, data);
    r->Dispose();
}

TEST_F(FileStreams, StringHandlesAndDisposalErrors) {
    AFileStream* s = Stream("strings", kDiskPermReadWrite);
    s->WriteStringHandle("n", nullptr);
    s->WriteString("e", "");
    s->SetPosition(0);
    EXPECT_EQ(s->ReadStringHandle("n"), nullptr);
    Handle h = s->ReadStringHandle("e");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OvGetHandleSize(h), 1);
    OvDisposeHandle(h);
    s->SetSeqBuf(32, 0);
    s->WriteLong("p", 1);  // pending when the flush at disposal fails
    ovtest::ScopedFileFault fault(ovtest::kFileOpWrite | ovtest::kFileOpClose, 1, EIO);
    XError e = ovtest::Caught([&] { s->Dispose(); });
    EXPECT_STREQ(e.GetCode(), "DISK_IO_ERROR");
}

// A flush whose write fails part-way keeps only what the file did not take:
// the retry writes each byte once.
TEST_F(FileStreams, AFlushRetriedAfterAPartialWriteWritesEachByteOnce) {
    AFileStream* s = Stream("partial", kDiskPermReadWrite);
    s->SetSeqBuf(4096, 0);
    std::string data(100, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    s->WriteBytes("d", data.data(), static_cast<int32_t>(data.size()));
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpWrite, 1, ENOSPC, true);  // 50 written, then full
        EXPECT_EQ(ovtest::RaisedCode([&] { s->Flush(); }), "DISK_FULL");
    }
    EXPECT_EQ(Bytes("partial").size(), 50u);
    s->Flush();
    EXPECT_EQ(Bytes("partial"), data);
    s->Dispose();
    EXPECT_EQ(Bytes("partial"), data);
}

// A flush that fails on a full disk keeps its bytes, and so do the writes
// after it: a move (set position, skip, set length, a read) tries them first
// and raises while the disk stays full, as Flush and disposal do; once the
// disk has room, the move writes them whole and goes on.
TEST_F(FileStreams, AMoveAfterAFailedFlushWritesItsBytesFirst) {
    const std::string written = std::string(50, 's') + std::string(20, 'x') + std::string(10, 'y');
    const std::string whole = written + std::string(20, 's');
    struct Case {
        const char* what;
        std::function<void(AFileStream*)> move;
        std::string after;
    } cases[] = {
        {"set position", [](AFileStream* s) { s->SetPosition(0); }, whole},
        {"skip back", [](AFileStream* s) { s->Skip(-80); }, whole},
        {"set length", [](AFileStream* s) { s->SetLength(90); }, whole.substr(0, 90)},
        {"read",
         [](AFileStream* s) {
             char c = 0;
             s->ReadBytes("c", &c, 1);
             EXPECT_EQ(c, 's');
         },
         whole},
        {"dispose", nullptr, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AFileStream* s = Stream("kept", kDiskPermReadWrite);
        s->SetSeqBuf(4096, 0);
        s->WriteBytes("d", std::string(100, 's').data(), 100);
        s->Flush();
        s->SetPosition(50);
        s->WriteBytes("x", std::string(20, 'x').data(), 20);
        {
            ovtest::ScopedFileFault full(
                {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .lasting = true});
            EXPECT_EQ(ovtest::RaisedCode([&] { s->Flush(); }), "DISK_FULL");
            s->WriteBytes("y", std::string(10, 'y').data(), 10);  // taken by the buffer
            if (c.move) {
                EXPECT_EQ(ovtest::RaisedCode([&] { c.move(s); }), "DISK_FULL");
            }
            EXPECT_EQ(ovtest::RaisedCode([&] { s->Flush(); }), "DISK_FULL");
            if (!c.move) {
                EXPECT_EQ(ovtest::RaisedCode([&] { s->Dispose(); }), "DISK_FULL");
            }
        }
        EXPECT_EQ(Bytes("kept"), std::string(100, 's'));
        if (c.move) {
            c.move(s);
            s->Dispose();
            EXPECT_EQ(Bytes("kept"), c.after);
        }
        fs::remove(root + "/kept");
    }
}

// A write the disk refuses part way leaves the stream where the file's bytes
// end: what the buffer or the file took is counted, the next write follows
// it, and a write that the pending bytes' failed flush kept out takes nothing.
TEST_F(FileStreams, AFailedWriteLeavesTheNextWriteInPlace) {
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    {
        SCOPED_TRACE("buffered: a write that does not fit after the pending bytes");
        AFileStream* s = Stream("fit", kDiskPermReadWrite);
        s->SetSeqBuf(64, 0);
        s->WriteBytes("a", a.data(), 40);
        {
            ovtest::ScopedFileFault full(
                {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .lasting = true});
            EXPECT_EQ(ovtest::RaisedCode([&] { s->WriteBytes("b", b.data(), 40); }), "DISK_FULL");
        }
        EXPECT_EQ(s->GetPosition(), 40);
        s->WriteBytes("c", c.data(), 40);
        s->Dispose();
        EXPECT_EQ(Bytes("fit"), a + c);
    }
    for (int32_t buffer : {0, 32}) {
        SCOPED_TRACE(testing::Message() << "a write cut short, buffer " << buffer);
        AFileStream* s = Stream("short", kDiskPermReadWrite);
        if (buffer) s->SetSeqBuf(buffer, 0);
        const std::string data = a + b + c;
        {
            ovtest::ScopedFileFault half(
                {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .shortWrite = true});
            EXPECT_EQ(ovtest::RaisedCode([&] { s->WriteBytes("d", data.data(), 120); }), "DISK_FULL");
        }
        const int32_t taken = s->GetPosition();
        EXPECT_GT(taken, 0);
        s->WriteBytes("t", "TAIL", 4);
        s->Dispose();
        EXPECT_EQ(Bytes("short"), data.substr(0, static_cast<size_t>(taken)) + "TAIL");
        fs::remove(root + "/short");
    }
}

// A flush that fails keeps the bytes its own write did not take, whatever
// another thread's write meanwhile took: here the other thread writes
// between the flush's start and its failing write.
struct Interleaved {
    static inline std::function<void()> between;
    static long PWrite(int fd, const void* buffer, size_t size, int64_t offset) {
        if (std::function<void()> other = std::exchange(between, nullptr)) {
            other();
            errno = EIO;
            return -1;
        }
        return pf::FileSyscallsProvider().Host().pwrite(fd, buffer, size, offset);
    }
};

TEST_F(FileStreams, AFailedFlushKeepsItsBytesWhileAnotherThreadWrites) {
    AFileStream* mine = Stream("mine", kDiskPermReadWrite);
    AFileStream* other = Stream("other", kDiskPermReadWrite);
    mine->SetSeqBuf(4096, 0);
    const std::string data(40, 'm');
    mine->WriteBytes("m", data.data(), 40);
    static pf::FileSyscalls table = pf::FileSyscallsProvider().Host();
    table.pwrite = Interleaved::PWrite;
    {
        const pf::ScopedProvider<pf::FileSyscalls> writes(pf::FileSyscallsProvider(), table);
        Interleaved::between = [&] {
            std::thread([&] {
                ThreadContext::Register();
                other->WriteBytes("o", std::string(30, 'o').data(), 30);
                ThreadContext::Unregister();
            }).join();
        };
        EXPECT_EQ(ovtest::RaisedCode([&] { mine->Flush(); }), "DISK_IO_ERROR");
    }
    mine->Dispose();
    other->Dispose();
    EXPECT_EQ(Bytes("mine"), data);
    EXPECT_EQ(Bytes("other"), std::string(30, 'o'));
}

// A flush that runs out of memory before its write starts keeps every
// pending byte, whatever the write before it took.
TEST_F(FileStreams, AFlushThatRunsOutOfMemoryKeepsItsBytes) {
    bool fired = true;
    for (int64_t n = 1; fired; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        AFileStream* s = Stream("memory", kDiskPermReadWrite);
        s->SetSeqBuf(4096, 0);
        s->WriteBytes("h", "HEAD", 4);
        s->Flush();
        s->WriteBytes("t", "TAIL", 4);
        {
            ovtest::ScopedNewFault failing(n);
            try {
                s->Flush();
            } catch (...) {
            }
            fired = failing.Fired();
        }
        s->Dispose();
        EXPECT_EQ(Bytes("memory"), "HEADTAIL");
        fs::remove(root + "/memory");
    }
}

// DiscardPending gives up the pending bytes: the position goes back to where
// the file's bytes end, and the read-ahead of a reading stream stays.
TEST_F(FileStreams, DiscardPendingGivesUpWhatTheFileHasNotTaken) {
    AFileStream* s = Stream("discard", kDiskPermReadWrite);
    s->SetSeqBuf(4096, 0);
    s->WriteBytes("h", "HEAD", 4);
    s->Flush();
    s->WriteBytes("g", "GONE", 4);
    s->DiscardPending();
    EXPECT_EQ(s->GetPosition(), 4);
    EXPECT_EQ(AFileStreamTestPeer::SeqCount(*s), 0);
    s->WriteBytes("t", "TAIL", 4);
    s->SetPosition(0);
    char got[4] = {};
    s->ReadBytes("r", got, 2);
    s->DiscardPending();  // reading: nothing to give up
    s->ReadBytes("r", got + 2, 2);
    EXPECT_EQ(std::string(got, 4), "HEAD");
    s->Dispose();
    EXPECT_EQ(Bytes("discard"), "HEADTAIL");
}

// A write lands at the stream's own position, wherever something else left
// the file's pointer: a failed SetLength, an unbuffered read that met the
// end, another stream of the same shared record.
TEST_F(FileStreams, AWriteLandsAtTheStreamsPositionWhereverThePointerWasLeft) {
    struct Case {
        const char* what;
        std::string before;  // the file's bytes first
        // Puts the stream (and the other, of the same record) where the case
        // leaves them, then writes; answers what the file must hold after.
        std::function<std::string(AFileStream* s, AFileStream* other)> run;
    } cases[] = {
        {"after a failed SetLength", std::string(1000, 'A'),
         [](AFileStream* s, AFileStream*) {
             s->SetPosition(1000);
             {
                 ovtest::ScopedFileFault full(ovtest::kFileOpTruncate, 1, ENOSPC);
                 EXPECT_EQ(ovtest::RaisedCode([&] { s->SetLength(3000); }), "DISK_FULL");
             }
             EXPECT_EQ(s->GetPosition(), 1000);
             s->WriteBytes("b", std::string(100, 'B').data(), 100);
             return std::string(1000, 'A') + std::string(100, 'B');
         }},
        {"after a read that met the end", "abcde",
         [](AFileStream* s, AFileStream*) {
             char got[8] = {};
             EXPECT_EQ(ovtest::RaisedCode([&] { s->ReadBytes("h", got, 8); }), "DISK_EOF");
             s->SetPosition(0);
             s->WriteBytes("h", "HEADER!!", 8);
             return std::string("HEADER!!");
         }},
        {"after another stream of the record moved", std::string(64, '.'),
         [](AFileStream* s, AFileStream* other) {
             s->SetPosition(4);
             char got[4] = {};
             other->SetPosition(56);
             other->ReadBytes("o", got, 4);
             s->WriteBytes("w", "WXYZ", 4);
             other->SetPosition(20);
             other->ReadBytes("o", got, 4);
             return std::string(4, '.') + "WXYZ" + std::string(56, '.');
         }},
    };
    for (const Case& c : cases) {
        for (int32_t buffer : {0, 16, 4096}) {
            SCOPED_TRACE(testing::Message() << c.what << ", buffer " << buffer);
            fs::remove(root + "/at");
            { std::ofstream(root + "/at", std::ios::binary) << c.before; }
            AFileStream* s = Stream("at", kDiskPermReadWrite);
            AFileStream* other = Stream("at", kDiskPermReadWrite);
            ASSERT_EQ(s->GetFileHdl(), other->GetFileHdl());  // one shared record
            if (buffer) {
                s->SetSeqBuf(buffer, 0);
                other->SetSeqBuf(buffer, 0);
            }
            const std::string want = c.run(s, other);
            s->Flush();
            other->Dispose();
            s->Dispose();
            EXPECT_EQ(Bytes("at"), want);
        }
    }
}

// A host that goes on from the file's pointer after writing through a
// stream (flushed, or without a buffer) carries on right behind the
// stream's bytes, as the pointer stays there.
TEST_F(FileStreams, TheHostGoesOnBehindAStreamsWrittenBytes) {
    for (int32_t buffer : {0, 16, 4096}) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer);
        fs::remove(root + "/mixed");
        { std::ofstream(root + "/mixed", std::ios::binary) << "0123456789"; }
        AFileStream* s = Stream("mixed", kDiskPermReadWrite);
        if (buffer) s->SetSeqBuf(buffer, 0);
        s->SetPosition(2);
        s->WriteBytes("w", "ab", 2);
        s->Flush();
        char got[3] = {};
        OVReadFile(s->GetFileHdl(), got, 0, kFromMark, 3);
        EXPECT_EQ(std::string(got, 3), "456");
        s->SetPosition(10);
        s->WriteBytes("h", "HEAD", 4);
        s->Flush();
        OVWriteFile(s->GetFileHdl(), 0, kFromMark, 4, "BODY");
        s->Dispose();
        EXPECT_EQ(Bytes("mixed"), "01ab456789HEADBODY");
    }
}

// Runs another thread's work just before the next host write.
struct Between {
    static inline std::function<void()> other;
    static long Write(int fd, const void* buffer, size_t size) {
        if (std::function<void()> run = std::exchange(other, nullptr)) run();
        return pf::FileSyscallsProvider().Host().write(fd, buffer, size);
    }
    static long PWrite(int fd, const void* buffer, size_t size, int64_t offset) {
        if (std::function<void()> run = std::exchange(other, nullptr)) run();
        return pf::FileSyscallsProvider().Host().pwrite(fd, buffer, size, offset);
    }
};

// Two threads each write through their own stream of one shared record: a
// write of the other thread that comes just before this one's reaches the
// file cannot move it (the host write runs the other thread's write first).
TEST_F(FileStreams, AnotherThreadsStreamOfTheRecordCannotMoveAWrite) {
    for (int32_t buffer : {0, 4096}) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer);
        const auto streams = TwoStreams("shared", std::string(64, '.'), buffer);
        AFileStream* mine = streams.first;
        AFileStream* theirs = streams.second;
        mine->SetPosition(4);
        theirs->SetPosition(40);
        static pf::FileSyscalls table = pf::FileSyscallsProvider().Host();
        table.write = Between::Write;
        table.pwrite = Between::PWrite;
        {
            const pf::ScopedProvider<pf::FileSyscalls> writes(pf::FileSyscallsProvider(), table);
            Between::other = [&] {
                std::thread([&] {
                    ThreadContext::Register();
                    theirs->WriteBytes("t", "THEIRS", 6);
                    theirs->Flush();
                    ThreadContext::Unregister();
                }).join();
            };
            mine->WriteBytes("m", "MINE", 4);
            mine->Flush();
        }
        mine->Dispose();
        theirs->Dispose();
        EXPECT_EQ(Bytes("shared"),
                  std::string(4, '.') + "MINE" + std::string(32, '.') + "THEIRS" + std::string(18, '.'));
    }
}

// The host's own file-size limit as a full disk (in a child, which alone
// ignores the limit's signal): the write that meets it fails with
// "DISK_FULL", and once the limit is lifted the rest, written from the
// stream's position, makes exactly the bytes asked for.
TEST_F(FileStreams, AFileSizeLimitIsAFullDiskThatLetsTheRestFollow) {
    for (int32_t buffer : {0, 16, 4096}) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer);
        fs::remove(root + "/limited");
        { std::ofstream(root + "/limited", std::ios::binary) << std::string(100, 'A'); }
        const std::string tail(200, 'B');
        const pid_t child = ::fork();
        if (child == 0) {
            (void)std::signal(SIGXFSZ, SIG_IGN);
            rlimit was{};
            ::getrlimit(RLIMIT_FSIZE, &was);
            rlimit low = was;
            low.rlim_cur = 150;
            AFileStream* s = Stream("limited", kDiskPermReadWrite);
            if (buffer) s->SetSeqBuf(buffer, 0);
            s->SetPosition(100);
            ::setrlimit(RLIMIT_FSIZE, &low);
            int bad = 0;
            if (ovtest::RaisedCode([&] {
                    s->WriteBytes("b", tail.data(), 200);
                    s->Flush();
                }) != "DISK_FULL")
                bad |= 1;
            ::setrlimit(RLIMIT_FSIZE, &was);
            const int32_t at = s->GetPosition();
            if (at < 100 || at > 300) ::_exit(bad | 2);
            if (!ovtest::RaisedCode([&] {
                     s->WriteBytes("b", tail.data() + (at - 100), 300 - at);
                     s->Flush();
                     s->Dispose();
                 }).empty())
                bad |= 4;
            ::_exit(bad);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Bytes("limited"), std::string(100, 'A') + tail);
    }
}

// Runs another thread's work just before the next host read.
struct BeforeRead {
    static inline std::function<void()> other;
    static long Read(int fd, void* buffer, size_t size) {
        if (std::function<void()> run = std::exchange(other, nullptr)) run();
        return pf::FileSyscallsProvider().Host().read(fd, buffer, size);
    }
    static long PRead(int fd, void* buffer, size_t size, int64_t offset) {
        if (std::function<void()> run = std::exchange(other, nullptr)) run();
        return pf::FileSyscallsProvider().Host().pread(fd, buffer, size, offset);
    }
};

// As for writes: another thread's stream of the record that moves the
// pointer just before this one's host read cannot make it read other bytes.
TEST_F(FileStreams, AnotherThreadsStreamOfTheRecordCannotMoveARead) {
    std::string bytes(64, '.');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('0' + i % 64);
    for (int32_t buffer : {0, 16, 4096}) {
        SCOPED_TRACE(testing::Message() << "buffer " << buffer);
        const auto streams = TwoStreams("shared", bytes, buffer);
        AFileStream* mine = streams.first;
        AFileStream* theirs = streams.second;
        mine->SetPosition(4);
        static pf::FileSyscalls table = pf::FileSyscallsProvider().Host();
        table.read = BeforeRead::Read;
        table.pread = BeforeRead::PRead;
        char got[4] = {}, theirsGot[4] = {};
        {
            const pf::ScopedProvider<pf::FileSyscalls> reads(pf::FileSyscallsProvider(), table);
            BeforeRead::other = [&] {
                std::thread([&] {
                    ThreadContext::Register();
                    theirs->SetPosition(40);
                    theirs->ReadBytes("t", theirsGot, 4);
                    ThreadContext::Unregister();
                }).join();
            };
            mine->ReadBytes("m", got, 4);
        }
        EXPECT_EQ(std::string(got, 4), bytes.substr(4, 4));
        EXPECT_EQ(std::string(theirsGot, 4), bytes.substr(40, 4));
        mine->Dispose();
        theirs->Dispose();
    }
}

// DiscardPending reaches the stream that holds the bytes through every
// stream that wraps another: the file's pending bytes are given up, and the
// wrapper's position goes back with the file's.
TEST_F(FileStreams, DiscardPendingReachesTheFileThroughEveryWrapper) {
    struct Wrapping {
        const char* what;
        int depth;  // sections, one inside the other
    } wrappings[] = {{"the file stream itself", 0},
                     {"a section", 1},
                     {"a section of a section", 2},
                     {"three sections deep", 3}};
    for (const Wrapping& w : wrappings) {
        SCOPED_TRACE(w.what);
        fs::remove(root + "/wrapped");
        AFileStream* file = Stream("wrapped", kDiskPermReadWrite | kDiskPermCreate);
        file->SetSeqBuf(4096, 0);
        file->WriteBytes("h", "HEAD", 4);
        file->Flush();
        std::vector<ASectionStream*> sections;
        AStream* top = file;
        for (int k = 0; k < w.depth; ++k) {
            sections.push_back(
                ASectionStream::New(2, nullptr, nullptr, top, k == 0 ? 4 : 0, k == 0 ? 4 : 0, 0));
            top = sections.back();
        }
        top->WriteBytes("g", "GONE", 4);
        {
            ovtest::ScopedFileFault full(
                {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .lasting = true});
            EXPECT_EQ(ovtest::RaisedCode([&] { top->Flush(); }), "DISK_FULL");
            top->DiscardPending();
            EXPECT_EQ(AFileStreamTestPeer::SeqCount(*file), 0);
            const int32_t back = w.depth == 0 ? 4 : 0;
            EXPECT_EQ(top->GetPosition(), back);
            // Nothing is left to write: moves and a flush succeed on the full disk.
            top->SetPosition(0);
            top->SetPosition(back);
            top->Flush();
        }
        top->WriteBytes("t", "TAIL", 4);
        top->SetLength(top->GetPosition());
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) (*it)->Dispose();
        file->Dispose();
        EXPECT_EQ(Bytes("wrapped"), "HEADTAIL");
    }
    // A detached section has no parent to pass it to.
    AFileStream* file = Stream("wrapped", kDiskPermReadWrite);
    ASectionStream* section = ASectionStream::New(2, nullptr, nullptr, file, 0, 0, 0);
    section->Detach();
    section->DiscardPending();
    section->Dispose();
    file->Dispose();
}

// ---- a seeded random model of file streams ---------------------------------

// One seed's walk over two streams of one shared file record: writes of 1 to
// 9,000 bytes, moves, skips, reads (past the end too), SetLength up and
// down, Flush, buffer sizes and trailing windows, with the disk's room
// lowered and lifted at any step. The model is the file's bytes as they
// are once every byte a stream took is written, and each stream's position.
// "" for equal bytes, else where they first differ.
std::string Difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return testing::PrintToString(got.size()) + " bytes, " + testing::PrintToString(want.size()) +
           " wanted, first difference at " + testing::PrintToString(at);
}

class FileStreamWalk {
public:
    FileStreamWalk(ovtest::ScopedDiskRoom& disk, std::function<AFileStream*()> openStream,
                   std::string filePath, uint32_t seed)
        : room(disk), open(std::move(openStream)), path(std::move(filePath)), rng(seed) {}

    void Run(int steps) {
        streams[0] = open();
        streams[1] = open();
        ASSERT_EQ(streams[0]->GetFileHdl(), streams[1]->GetFileHdl());
        for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            Step();
            if (::testing::Test::HasFailure()) break;
            ExpectLength();
        }
        room.Lift();
        for (AFileStream* s : streams) s->Dispose();
        EXPECT_EQ(Difference(ovtest::ReadFile(path), model), "") << log.str();
    }

private:
    AFileStream* Now() { return streams[active]; }
    int32_t& Pos() { return pos[active]; }
    uint32_t Below(uint32_t n) { return rng() % n; }

    void Step() {
        switch (Below(14)) {
            case 0:
            case 1:
            case 2: return Write();
            case 3:
                return Move(static_cast<int32_t>(Below(static_cast<uint32_t>(model.size()) + 200)), false);
            case 4: return Move(Pos() + static_cast<int32_t>(Below(400)) - 200, true);
            case 5:
            case 6: return Read();
            case 7: return SetLength();
            case 8: return Flush();
            case 9: return Buffer();
            case 10: return Switch();
            case 11:
                room.Lower(static_cast<int64_t>(Below(static_cast<uint32_t>(model.size()) + 12000)));
                log << "limit " << room.Limit() << "; ";
                return;
            case 12:
                room.Lift();
                log << "lifted; ";
                return;
            default: return CheckWhole();
        }
    }

    // Runs what; an error is allowed only while the disk's room is lowered,
    // and must then be the full disk.
    bool Try(const std::function<void()>& what) {
        const XError e = ovtest::Caught(what);
        if (!e.GetCode()) return true;
        EXPECT_TRUE(room.Lowered()) << e.GetCode() << " with room on the disk; " << log.str();
        EXPECT_STREQ(e.GetCode(), "DISK_FULL") << log.str();
        return false;
    }

    void Put(int32_t at, const std::string& bytes) {
        if (bytes.empty()) return;  // a write that took nothing leaves the length
        if (model.size() < static_cast<size_t>(at) + bytes.size())
            model.resize(static_cast<size_t>(at) + bytes.size(), '\0');
        model.replace(static_cast<size_t>(at), bytes.size(), bytes);
    }

    void Write() {
        const auto n = static_cast<int32_t>(1 + (Below(4) == 0 ? Below(9000) : Below(64)));
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes) c = static_cast<char>('a' + Below(26));
        log << "write " << n << " at " << Pos() << "; ";
        const int32_t before = Pos();
        const bool typed = n == 4 && Below(2) == 0;
        int32_t value = 0;
        std::memcpy(&value, bytes.data(), 4 * typed);
        if (Try([&] { typed ? Now()->WriteLong("v", value) : Now()->WriteBytes("b", bytes.data(), n); })) {
            EXPECT_EQ(Now()->GetPosition(), before + n);
            Put(before, bytes);
            Pos() = before + n;
            return;
        }
        const int32_t taken = Now()->GetPosition() - before;
        ASSERT_TRUE(taken >= 0 && taken <= n) << taken << "; " << log.str();
        Put(before, bytes.substr(0, static_cast<size_t>(taken)));
        Pos() = before + taken;
    }

    void Move(int32_t to, bool skip) {
        log << (skip ? "skip to " : "move to ") << to << "; ";
        if (to < 0) {
            EXPECT_EQ(ovtest::RaisedCode([&] { skip ? Now()->Skip(to - Pos()) : Now()->SetPosition(to); }),
                      std::string("STRM_BAD_POSITION"));
        } else if (Try([&] { skip ? Now()->Skip(to - Pos()) : Now()->SetPosition(to); })) {
            Pos() = to;
        }
        EXPECT_EQ(Now()->GetPosition(), Pos());
    }

    void Read() {
        const auto n = static_cast<int32_t>(1 + (Below(4) == 0 ? Below(9000) : Below(64)));
        log << "read " << n << " at " << Pos() << "; ";
        std::string got(static_cast<size_t>(n), '\0');
        const int32_t before = Pos();
        const bool past = static_cast<size_t>(before) + static_cast<size_t>(n) > model.size();
        const XError e = ovtest::Caught([&] { Now()->ReadBytes("r", got.data(), n); });
        const int32_t delivered = Now()->GetPosition() - before;
        if (!e.GetCode()) {
            EXPECT_FALSE(past) << log.str();
            EXPECT_EQ(Difference(got, model.substr(static_cast<size_t>(before), static_cast<size_t>(n))), "")
                << log.str();
            Pos() = before + n;
            return;
        }
        if (std::string(e.GetCode()) == "DISK_FULL") {
            EXPECT_TRUE(room.Lowered()) << log.str();
            EXPECT_EQ(delivered, 0) << log.str();
            return;
        }
        EXPECT_STREQ(e.GetCode(), "DISK_EOF") << log.str();
        EXPECT_TRUE(past) << log.str();
        if (delivered == 0) return;
        ASSERT_TRUE(delivered > 0 && before + delivered <= static_cast<int32_t>(model.size())) << log.str();
        EXPECT_EQ(Difference(got.substr(0, static_cast<size_t>(delivered)),
                             model.substr(static_cast<size_t>(before), static_cast<size_t>(delivered))),
                  "")
            << log.str();
        Pos() = before + delivered;
    }

    void SetLength() {
        const auto length = static_cast<int32_t>(Below(static_cast<uint32_t>(model.size()) + 5000));
        log << "length " << length << "; ";
        if (Try([&] { Now()->SetLength(length); })) model.resize(static_cast<size_t>(length), '\0');
        EXPECT_EQ(Now()->GetPosition(), Pos());
    }

    void Flush() {
        log << "flush; ";
        (void)Try([&] { Now()->Flush(); });
    }

    void Buffer() {
        static constexpr int32_t kSizes[] = {0, 1, 2, 16, 512, 4096, 65536, 256 * 1024};
        const int32_t size = kSizes[Below(std::size(kSizes))];
        log << "buffer " << size << "; ";
        if (Try([&] { Now()->SetSeqBuf(size, 0); }) && Below(2) == 0)
            Now()->SetTrailingBufLen(static_cast<int32_t>(Below(static_cast<uint32_t>(size) / 2 + 1)));
    }

    // The other stream goes on: this one's bytes reach the file first (with
    // room made when the disk refuses them), and the other drops what it
    // read ahead, which this one may have changed since.
    void Switch() {
        log << "switch; ";
        if (!Try([&] { Now()->Flush(); })) {
            room.Lift();
            log << "lifted; ";
            Now()->Flush();
        }
        active = 1 - active;
        (void)Try([&] { Now()->Flush(); });
    }

    // With room on the disk, everything the active stream took is in the file.
    void CheckWhole() {
        log << "check; ";
        const int64_t limit = room.Limit();
        room.Lift();
        Now()->Flush();
        EXPECT_EQ(Difference(ovtest::ReadFile(path), model), "") << log.str();
        if (limit >= 0) room.Lower(limit);
    }

    void ExpectLength() {
        int32_t length = -1;
        EXPECT_EQ(ovtest::RaisedCode([&] { length = Now()->GetLength(); }), "");
        // A stream writing through its buffer answers its position when that
        // lies past the end, pending bytes or not.
        if (length != Pos() || Pos() <= static_cast<int32_t>(model.size())) {
            EXPECT_EQ(length, static_cast<int32_t>(model.size())) << log.str();
        }
    }

    ovtest::ScopedDiskRoom& room;
    std::function<AFileStream*()> open;
    std::string path;
    std::mt19937 rng;
    AFileStream* streams[2] = {};
    int32_t pos[2] = {};
    int active = 0;
    std::string model;
    std::ostringstream log;
};

// The seeds: OVCORE_TEST_SEED replays one; OVCORE_TEST_SEEDS=<count> runs that
// many from it; otherwise a few.
TEST_F(FileStreams, ARandomWalkOfTwoStreamsOfOneRecordKeepsTheFilesBytes) {
    const uint32_t first = ovtest::TestSeed();
    const char* many = std::getenv("OVCORE_TEST_SEEDS");
    const int count = many ? std::max(1, std::atoi(many)) : 4;
    ovtest::ScopedDiskRoom room;
    for (int k = 0; k < count && !HasFailure(); ++k) {
        const uint32_t seed = first + static_cast<uint32_t>(k);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (OVCORE_TEST_SEED=" << seed << ")");
        fs::remove(root + "/walk");
        FileStreamWalk(
            room, [&] { return Stream("walk", kDiskPermReadWrite | kDiskPermCreate); }, root + "/walk", seed)
            .Run(400);
        OVCloseAllFiles();
    }
}

// The stream's own buffer is freed when the flush at disposal fails.
TEST_F(FileStreams, AFailedFlushAtDisposalFreesTheBuffer) {
    const ovtest::MemCounts before = ovtest::MemNow();
    AFileStream* s = Stream("lost", kDiskPermReadWrite);
    s->SetSeqBuf(4096, 0);
    s->WriteLong("p", 1);
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpWrite, 1, EIO);
        EXPECT_EQ(ovtest::RaisedCode([&] { s->Dispose(); }), "DISK_IO_ERROR");
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A chain of nodes: each refers to the next and to the first.
FNode* Chain(int n) {
    FNode* first = FNode::New(0);
    FNode* at = first;
    for (int i = 1; i < n; ++i) {
        FNode* next = FNode::New(i * 3);
        at->a = next;
        next->b = first;
        at = next;
    }
    return first;
}
void Free(FNode* first) {
    std::vector<FNode*> all;
    for (FNode* at = first; at; at = at->Left()) all.push_back(at);
    for (FNode* n : all) n->Dispose();
}
bool SameChain(FNode* a, FNode* b) {
    for (; a && b; a = a->Left(), b = b->Left())
        if (a->value != b->value || (a->b == nullptr) != (b->b == nullptr)) return false;
    return a == nullptr && b == nullptr;
}

// Saves root's graph into name through OpenStream (buffered as documents ask).
void SaveDoc(CoreWinFileLocator* loc, FNode* root, bool swappedHeader) {
    AStream* s = loc->OpenStream(kDiskPermWrite | kDiskPermCreate, 0);
    s->SetSeqBuf(256 * 1024, 0);
    s->SetSwapBytes(swappedHeader);
    AObjDoc* doc = AObjDoc::New(s, 1, 0x54657374);
    OvCatchGuard([&] { doc->CopyIn(root); }, [&] { doc->Close(); });
    doc->Close();
}
FNode* OpenDoc(CoreWinFileLocator* loc) {
    AStream* s = loc->OpenStream(kDiskPermRead, 0);
    s->SetSeqBuf(512 * 1024, 0);
    ADomain* doc = ADomain::OpenFromStream(s, 1);
    APortable* root = nullptr;
    OvCatchGuard([&] { root = doc->CopyOut(); }, [&] { doc->Close(); });
    doc->Close();
    return static_cast<FNode*>(root);
}

TEST_F(FileStreams, DocumentsAreSavedAndReopenedInBothByteOrders) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        CoreWinFileLocator* loc = Loc("saved");
        FNode* root = Chain(500);
        SaveDoc(loc, root, swapped);
        FNode* back = OpenDoc(loc);
        EXPECT_TRUE(SameChain(root, back));
        EXPECT_EQ(loc->GetFileType(), 0x54657374u);  // from the header: no extension
        Free(root);
        Free(back);
        loc->Dispose();
    }
}

// Closes are left out here: a document whose stream raises at disposal
// keeps its store descriptor (the document layer's to mend); the stream's
// own close failure is tested above.
constexpr uint32_t kDocOps = ovtest::kFileOpRead | ovtest::kFileOpWrite | ovtest::kFileOpSeek;

// The calls of kDocOps that `run` makes.
template <class Run>
int32_t CountDocOps(Run run) {
    ovtest::ScopedFileFault counted(kDocOps);
    run();
    return counted.Count();
}

TEST_F(FileStreams, EveryFailingDiskOperationRaisesAndNeverSucceedsSilently) {
    FNode* root = Chain(300);
    CoreWinFileLocator* loc = Loc("loop");
    const int32_t saveOps = CountDocOps([&] { SaveDoc(loc, root, false); });
    const int32_t openOps = CountDocOps([&] { Free(OpenDoc(loc)); });
    ASSERT_GT(saveOps, 0);
    ASSERT_GT(openOps, 0);
    const std::string good = Bytes("loop");
    for (bool shortWrite : {false, true}) {
        for (int32_t n = 1; n <= saveOps + 1; ++n) {
            SCOPED_TRACE(testing::Message() << "save op " << n << " short " << shortWrite);
            CoreWinFileLocator* target = Loc("target");
            XError e;
            {
                ovtest::ScopedFileFault fault(kDocOps, n, ENOSPC, shortWrite);
                e = ovtest::Caught([&] { SaveDoc(target, root, false); });
            }
            if (n > saveOps) {
                EXPECT_EQ(e.GetCode(), nullptr);
                FNode* back = OpenDoc(target);
                EXPECT_TRUE(SameChain(root, back));
                Free(back);
            } else {
                ASSERT_NE(e.GetCode(), nullptr);
                EXPECT_TRUE(e.FindCode("DISK_FULL")) << e.GetCode();
            }
            target->Dispose();
        }
    }
    // A failed read leaves the nodes it made to the caller: sweep them up.
    static std::set<AObject*> made;
    ovtest::gNodeLife = [](AObject* node, bool alive) {
        if (alive)
            made.insert(node);
        else
            made.erase(node);
    };
    for (int32_t n = 1; n <= openOps + 1; ++n) {
        SCOPED_TRACE(testing::Message() << "open op " << n);
        made.clear();
        FNode* back = nullptr;
        XError e;
        {
            ovtest::ScopedFileFault fault(kDocOps, n, EIO);
            e = ovtest::Caught([&] { back = OpenDoc(loc); });
        }
        if (e.GetCode())
            while (!made.empty()) (*made.begin())->Dispose();
        if (n > openOps) {
            EXPECT_EQ(e.GetCode(), nullptr);
            EXPECT_TRUE(SameChain(root, back));
        } else {
            EXPECT_TRUE(e.GetCode() && e.FindCode("DISK_IO_ERROR"));
        }
        if (back) Free(back);
    }
    ovtest::gNodeLife = nullptr;
    // The file the failures read from is whole.
    EXPECT_EQ(Bytes("loop"), good);
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), 0);
    Free(root);
    loc->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
