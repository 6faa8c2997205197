// What growing streams hand to readers, and how they run out of memory.
// Bytes a stream exposes by lengthening read as zeros, never as what the
// heap held before. Every allocation of a growing stream's life fails in
// turn: each failure is "MEM_OUT_OF_MEMORY", the stream stays usable (the
// whole workload then runs on it and reads back), and nothing leaks.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/BufferStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

class StreamGrowthTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

// The streams that grow their handle.
std::vector<std::function<AStream*(Handle)>> GrowingStreamMakers() {
    return {
        [](Handle h) { return AVariMemStream::New(h); },
        [](Handle h) { return ADynamicMemStream::New(h); },
    };
}

std::vector<uint8_t> ReadAt(AStream* s, int32_t position, int32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count), 0x5A);
    s->SetPosition(position);
    s->Read(bytes.data(), count);
    return bytes;
}

TEST_F(StreamGrowthTest, BufferStreamLengthenedByAMoveReadsZeros) {
    auto* s = new BufferStream(16, 1000, 0);
    const uint8_t head[3] = {1, 2, 3};
    s->Write(const_cast<uint8_t*>(head), 3);
    s->SetPosition(300);  // lengthens the stream and lifts the extent
    EXPECT_EQ(s->GetLength(), 300);
    std::vector<uint8_t> want(300, 0);
    std::memcpy(want.data(), head, 3);
    EXPECT_EQ(ReadAt(s, 0, 300), want);
    s->Dispose();
}

TEST_F(StreamGrowthTest, BufferStreamLengthenedAgainDoesNotShowOldBytes) {
    auto* s = new BufferStream(64, 1000, 0);
    std::vector<uint8_t> old(40, 0xAA);
    s->Write(old.data(), 40);
    s->SetLength(5);   // the buffer keeps its block
    s->SetLength(40);  // the bytes from 5 on are exposed again
    s->SetPosition(40);
    std::vector<uint8_t> want(40, 0);
    std::memset(want.data(), 0xAA, 5);
    EXPECT_EQ(ReadAt(s, 0, 40), want);
    s->Dispose();
}

TEST_F(StreamGrowthTest, VariMemStreamGrowthReadsZeros) {
    Handle h = OvNewHandle(4);
    std::memset(*h, 0x11, 4);
    AVariMemStream* s = AVariMemStream::New(h);
    s->SetDisposeMem(1);
    s->SetPosition(4);
    const uint8_t one = 0x22;
    s->Write(const_cast<uint8_t*>(&one), 1);  // grows the handle to 8 bytes
    s->SetLength(200);                        // grows it to 200, exposing all of it
    std::vector<uint8_t> want(200, 0);
    std::memset(want.data(), 0x11, 4);
    want[4] = 0x22;
    EXPECT_EQ(ReadAt(s, 0, 200), want);
    s->Dispose();
}

// One growing stream of each kind, made and released by the case.
struct Kind {
    const char* name;
    std::function<AStream*()> make;
    std::function<void(AStream*)> release;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"AVariMemStream",
         [] {
             Handle h = OvNewHandle(0);
             AVariMemStream* s = nullptr;
             OvCatchGuard([&] { s = AVariMemStream::New(h); }, [&] { OvDisposeHandle(h); });
             s->SetDisposeMem(1);
             return static_cast<AStream*>(s);
         },
         [](AStream* s) { s->Dispose(); }},
        {"ADynamicMemStream",
         [] {
             Handle h = OvNewHandle(0);
             ADynamicMemStream* s = nullptr;
             OvCatchGuard([&] { s = ADynamicMemStream::New(h); }, [&] { OvDisposeHandle(h); });
             s->SetGrowSize(256);
             return static_cast<AStream*>(s);
         },
         [](AStream* s) {
             static_cast<ADynamicMemStream*>(s)->DisposeMem();
             s->Dispose();
         }},
        {"ABlockMemStream", [] { return static_cast<AStream*>(ABlockMemStream::New(128, 2)); },
         [](AStream* s) { s->Dispose(); }},
        {"BufferStream", [] { return static_cast<AStream*>(new BufferStream(128, 1 << 20, 0)); },
         [](AStream* s) { s->Dispose(); }},
    };
    return kinds;
}

// Writes 3000 patterned bytes in pieces from the start and reads them back.
void Workload(AStream* s) {
    std::vector<uint8_t> pattern(3000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    s->SetPosition(0);
    for (size_t at = 0; at < pattern.size(); at += 300) s->Write(pattern.data() + at, 300);
    s->WriteLong("tail", 0x01020304);
    std::vector<uint8_t> back(pattern.size());
    s->SetPosition(0);
    s->Read(back.data(), static_cast<int32_t>(back.size()));
    if (back != pattern) +XError("TEST_WRONG_BYTES_READ", 0);
    if (s->ReadLong("tail") != 0x01020304) +XError("TEST_WRONG_BYTES_READ", 0);
}

// A host writes bytes that the stream's own handle holds (duplicating a
// record it stored): the growth moves the handle's data before the copy.
TEST_F(StreamGrowthTest, AGrowingWriteOfTheStreamsOwnBytesCopiesThem) {
    for (const auto& make : GrowingStreamMakers()) {
        Handle h = OvNewHandleOrun(8);
        std::memcpy(*h, "ABCDEFGH", 8);
        AStream* s = make(h);
        s->SetPosition(8);
        s->Write(*h + 2, 4);
        s->Write(*h, 12);  // all of it, the end included
        EXPECT_EQ(std::string(*h, 24), "ABCDEFGHCDEFABCDEFGHCDEF") << s->ClassName();
        s->Dispose();
        OvDisposeHandle(h);
    }
}

// A host shifting bytes within the stream's own handle (an in-place edit):
// source and destination overlap, with and without a growth, and both ways.
TEST_F(StreamGrowthTest, ATransferBetweenOverlappingBytesOfTheStreamsOwnHandleMovesThem) {
    for (const auto& make : GrowingStreamMakers()) {
        Handle h = OvNewHandleOrun(8);
        std::memcpy(*h, "ABCDEFGH", 8);
        AStream* s = make(h);
        SCOPED_TRACE(s->ClassName());
        s->SetPosition(2);
        s->Write(*h, 6);
        EXPECT_EQ(std::string(*h, 8), "ABABCDEF");
        s->SetPosition(0);
        s->Read(*h + 1, 6);
        EXPECT_EQ(std::string(*h, 8), "AABABCDF");
        s->SetPosition(4);
        s->Write(*h + 2, 6);  // grows
        EXPECT_EQ(std::string(*h, 10), "AABABABCDF");
        s->Dispose();
        OvDisposeHandle(h);
    }
}

// A typed value whose bytes lie in the stream's own handle: its parts
// (count, characters) reach the core routine gathered in one copy, so the
// growth the first part needs cannot leave the rest reading a freed block.
TEST_F(StreamGrowthTest, ATypedWriteOfTheStreamsOwnBytesCopiesThem) {
    Handle h = OvNewHandleOrun(8);
    std::memcpy(*h, "ABCDEFG", 8);
    AVariMemStream* s = AVariMemStream::New(h);
    s->SetPosition(8);
    s->WriteString("own", *h);
    EXPECT_EQ(std::string(*h + 8, 9), std::string("\7\0ABCDEFG", 9));
    s->Dispose();
    OvDisposeHandle(h);
}

TEST_F(StreamGrowthTest, EveryFailingAllocationOfAGrowingStream) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        int failures = 0;
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            const ovtest::MemCounts before = ovtest::MemNow();
            AStream* s = nullptr;
            ovcore::platform::SetAllocFailAfterForTesting(n);
            const std::string code = RaisedCode([&] {
                s = kind.make();
                Workload(s);
            });
            const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
            ovcore::platform::SetAllocFailAfterForTesting(0);
            if (!code.empty()) {
                ++failures;
                EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
            }
            if (s) {
                // Usable after the failure: the whole workload runs and reads back.
                EXPECT_EQ(RaisedCode([&] { Workload(s); }), "");
                kind.release(s);
            }
            EXPECT_EQ(ovtest::MemNow(), before);
            if (!reached) {
                EXPECT_TRUE(code.empty()) << code;
                break;
            }
        }
        EXPECT_GE(failures, 2);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
