// One table for the streams: every operation that grows a stream of each
// kind, a compound write (header, then body) included, fails at its 1st,
// 2nd, ... allocation until it completes.
// A failed operation leaves the stream as it was (position, what it holds,
// byte for byte) and usable, and nothing leaks.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/math/Rational.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/stream/ABlockMemStream.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/ASectionStream.h"
#include "ovcore/stream/BufferStream.h"

#include "../lists/OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A stream of one kind, made and released by the case. The section stream
// stands over a growing memory stream it releases with it.
struct Kind {
    const char* name;
    std::function<AStream*()> make;
    std::function<void(AStream*)> release;
    bool setsLength;    // SetLength lengthens (the block stream's does not)
    bool grows = true;  // a write allocates (the CRC stream stores nothing)
    // A compound write reaches the core routine in one call. A section's
    // parts go to its parent one by one, as its parent's trace shows them.
    bool wholeCompound = true;
};

AVariMemStream* GrowingStream() {
    Handle h = OvNewHandle(0);
    AVariMemStream* s = nullptr;
    OvCatchGuard([&] { s = AVariMemStream::New(h); }, [&] { OvDisposeHandle(h); });
    s->SetDisposeMem(1);
    return s;
}

AVariMemStream* gParent = nullptr;

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"AVariMemStream", [] { return static_cast<AStream*>(GrowingStream()); },
         [](AStream* s) { s->Dispose(); }, true},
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
         },
         true},
        {"ABlockMemStream", [] { return static_cast<AStream*>(ABlockMemStream::New(128, 2)); },
         [](AStream* s) { s->Dispose(); }, false},
        {"BufferStream", [] { return static_cast<AStream*>(new BufferStream(128, 1 << 20, 0)); },
         [](AStream* s) { s->Dispose(); }, true},
        {"ASectionStream",
         [] {
             gParent = GrowingStream();
             gParent->Write(std::vector<uint8_t>(40, 0xEE).data(), 40);
             return static_cast<AStream*>(ASectionStream::New(2, nullptr, nullptr, gParent, 10, 10, 0));
         },
         [](AStream* s) {
             s->Dispose();
             gParent->Dispose();
             gParent = nullptr;
         },
         true, true, false},
        {"ACrcStream", [] { return static_cast<AStream*>(ACrcStream::New()); },
         [](AStream* s) { s->Dispose(); }, false, false},
    };
    return kinds;
}

// What a stream shows: its position, length and the bytes it holds.
struct Snapshot {
    int32_t position;
    int32_t length;
    std::vector<uint8_t> bytes;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(AStream* s) {
    // A CRC stream holds nothing but its running CRC.
    if (auto* crc = dynamic_cast<ACrcStream*>(s)) {
        const uint32_t running = crc->GetCurrentCrc();
        std::vector<uint8_t> bytes(sizeof running);
        std::memcpy(bytes.data(), &running, sizeof running);
        return {s->GetPosition(), s->GetLength(), bytes};
    }
    Snapshot shot{s->GetPosition(), s->GetLength(),
                  std::vector<uint8_t>(static_cast<size_t>(s->GetHeldLength()))};
    s->SetPosition(0);
    s->Read(shot.bytes.data(), static_cast<int32_t>(shot.bytes.size()));
    s->SetPosition(shot.position);
    return shot;
}

// The changing operations. Most start from a stream holding 100 bytes with
// the position at 60. The bytes an operation writes are made once, so
// that an operator new the test makes is not failed in its place. A compound write (a header, then a body)
// that fits a few bytes starts at the end of a stream holding 100 + fill bytes, for every fill up to
// kMaxFill, so that each growth seam of each kind falls between its header and its body; a tagged one starts
// inside an object whose field tags are on.
struct Op {
    const char* name;
    std::function<void(AStream*)> run;
    bool needsSetLength = false;
    bool atEnd = false;
    bool tagged = false;
    bool compound = true;  // a header, then a body
};

constexpr int32_t kMaxFill = 300;

const std::string& LongText() {
    static const std::string text(3000, 'q');
    return text;
}

const std::vector<Op>& Ops() {
    static const std::vector<Op> ops = {
        {"Write past the end",
         [](AStream* s) {
             static std::vector<uint8_t> bytes(3000, 0x11);
             s->Write(bytes.data(), 3000);
         },
         false, false, false, false},
        {"WriteBytes past the end",
         [](AStream* s) {
             static std::vector<uint8_t> bytes(2500, 0x22);
             s->WriteBytes("bytes", bytes.data(), 2500);
         },
         false, false, false, false},
        {"SetLength longer", [](AStream* s) { s->SetLength(5000); }, true, false, false, false},
        {"WriteString past the end", [](AStream* s) { s->WriteString("text", LongText().c_str()); }},
        {"WriteStringHandle past the end",
         [](AStream* s) {
             Handle h = OvNewHandle(static_cast<int32_t>(LongText().size() + 1));
             const ovcore::ScopeExit drop([&] { OvDisposeHandle(h); });
             std::memcpy(*h, LongText().c_str(), LongText().size() + 1);
             s->WriteStringHandle("text", h);
         }},
        {"tagged WriteBytes past the end",
         [](AStream* s) {
             static std::vector<uint8_t> bytes(2500, 0x33);
             s->WriteBytes("bytes", bytes.data(), 2500);
         },
         false, false, true},
        {"tagged WriteString past the end", [](AStream* s) { s->WriteString("text", LongText().c_str()); },
         false, false, true},
        {"WriteString at the end", [](AStream* s) { s->WriteString("text", "abcdef"); }, false, true},
        {"tagged WriteString at the end", [](AStream* s) { s->WriteString("text", "abcdef"); }, false, true,
         true},
        {"tagged WriteBytes at the end",
         [](AStream* s) {
             const uint8_t bytes[3] = {1, 2, 3};
             s->WriteBytes("bytes", bytes, 3);
         },
         false, true, true},
        {"tagged WriteLong at the end", [](AStream* s) { s->WriteLong("long", 0x01020304); }, false, true,
         true},
        {"tagged WriteDouble at the end", [](AStream* s) { s->WriteDouble("double", 2.5); }, false, true,
         true},
        {"tagged WriteBoolean at the end", [](AStream* s) { s->WriteBoolean("flag", 1); }, false, true, true},
        {"tagged WriteInt64orLong at the end",
         [](AStream* s) { s->WriteInt64orLong("wide", int64_t{1} << 40); }, false, true, true},
        {"tagged WriteRational at the end",
         [](AStream* s) { s->WriteRational("ratio", Rational(30000, 1001)); }, false, true, true},
        {"tagged InlineWriteDouble at the end", [](AStream* s) { s->InlineWriteDouble("double", 2.5); },
         false, true, true},
        {"WriteBeginTagMark at the end", [](AStream* s) { s->WriteBeginTagMark(3); }, false, true, true},
    };
    return ops;
}

// A stream of the kind as the operation starts from.
AStream* Start(const Kind& kind, const Op& op, int32_t fill) {
    AStream* s = kind.make();
    if (op.tagged) {
        s->SetUseTags(1);
        s->WriteBeginTagMark(1);
    }
    s->Write(std::vector<uint8_t>(static_cast<size_t>(100 + fill), 0x5A).data(), 100 + fill);
    if (!op.atEnd) s->SetPosition(60);
    return s;
}

// Whether the table runs op on streams of kind: one that grows, and that
// takes the operation whole.
bool Applies(const Kind& kind, const Op& op) {
    return kind.grows && (!op.needsSetLength || kind.setsLength) && (!op.compound || kind.wholeCompound);
}

class StreamsOutOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

TEST_F(StreamsOutOfMemoryTest, AFailedChangeLeavesTheStreamAsItWas) {
    for (const Kind& kind : Kinds()) {
        for (const Op& op : Ops()) {
            if (!Applies(kind, op)) continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + op.name);
            int failures = 0;
            for (int32_t fill = 0; fill <= (op.atEnd ? kMaxFill : 0); ++fill) {
                SCOPED_TRACE("fill " + std::to_string(fill));
                const auto start = [&] { return Start(kind, op, fill); };
                AStream* whole = start();  // once whole, so first uses are not counted
                op.run(whole);
                kind.release(whole);
                for (int32_t n = 1; n < 100000; ++n) {
                    SCOPED_TRACE("allocation " + std::to_string(n));
                    const ovtest::MemCounts before = ovtest::MemNow();
                    AStream* s = start();
                    const Snapshot was = Take(s);
                    ovcore::platform::SetAllocFailAfterForTesting(n);
                    const XError e = ovtest::Caught([&] { op.run(s); });
                    const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                    ovcore::platform::SetAllocFailAfterForTesting(0);
                    if (e.GetCode()) {
                        ++failures;
                        EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
                        EXPECT_EQ(Take(s), was);
                        // Still usable: the operation then completes.
                        op.run(s);
                    } else {
                        EXPECT_FALSE(reached) << "an allocation failed and the operation answered success";
                    }
                    kind.release(s);
                    EXPECT_EQ(ovtest::MemNow(), before);
                    if (!reached || HasFatalFailure()) break;
                }
                if (HasFailure()) break;  // one fill shows the fault; the rest would repeat it
            }
            EXPECT_GT(failures, 0);
        }
    }
}

// The same rows with the global operator new failing instead: a failed
// change still leaves the stream as it was and usable. Now no row allocates
// through operator new (the streams' storage is the memory layer's).
TEST_F(StreamsOutOfMemoryTest, AFailedNewLeavesTheStreamAsItWas) {
    for (const Kind& kind : Kinds()) {
        for (const Op& op : Ops()) {
            if (!Applies(kind, op)) continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + op.name);
            for (int32_t fill = 0; fill <= (op.atEnd ? kMaxFill : 0); ++fill) {
                SCOPED_TRACE("fill " + std::to_string(fill));
                AStream* whole = Start(kind, op, fill);  // once whole, so first uses are not counted
                op.run(whole);
                kind.release(whole);
                AStream* s = nullptr;
                Snapshot was;
                ovtest::WalkNewFaults({[&] {
                                           s = Start(kind, op, fill);
                                           was = Take(s);
                                       },
                                       [&] { op.run(s); },
                                       [&](bool failed) {
                                           if (!failed) return;
                                           EXPECT_EQ(Take(s), was);
                                           op.run(s);  // still usable
                                       },
                                       [&] { kind.release(s); }});
                if (HasFailure()) break;  // one fill shows the fault; the rest would repeat it
            }
        }
    }
}

// A trace routine that raises at its nth line, counting from the arming.
int gTraceLines = 0;
int gRaiseAtLine = 0;

int RaisingTrace(const char*, ...) {
    if (++gTraceLines == gRaiseAtLine) +XError("TEST_TRACE_RAISED", 0);
    return 0;
}

// Counts the lines an operation traces from the start of its kind.
int TraceLines(const Kind& kind, const Op& op) {
    AStream* s = Start(kind, op, 0);
    gTraceLines = 0;
    gRaiseAtLine = 0;
    s->SetTraceFunc(RaisingTrace);
    op.run(s);
    s->SetTraceFunc(nullptr);
    kind.release(s);
    return gTraceLines;
}

// The other way a write is cut short: the host's trace routine raises
// between the lines of a value. Every kind, the CRC stream with its running
// CRC included, is then as it was. The first and last lines of each write
// are where its parts meet (a dump's lines between them trace no transfer).
TEST_F(StreamsOutOfMemoryTest, ARaisingTraceLeavesTheStreamAsItWas) {
    for (const Kind& kind : Kinds()) {
        for (const Op& op : Ops()) {
            if (op.needsSetLength || (op.compound && !kind.wholeCompound)) continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + op.name);
            const int lines = TraceLines(kind, op);
            ASSERT_GT(lines, 0);
            for (int line = 1; line <= lines; ++line) {
                if (line > 6 && line < lines - 5) continue;
                SCOPED_TRACE("line " + std::to_string(line));
                AStream* s = Start(kind, op, 0);
                const Snapshot was = Take(s);
                gTraceLines = 0;
                gRaiseAtLine = line;
                s->SetTraceFunc(RaisingTrace);
                const XError e = ovtest::Caught([&] { op.run(s); });
                s->SetTraceFunc(nullptr);
                EXPECT_STREQ(e.GetCode(), "TEST_TRACE_RAISED");
                EXPECT_EQ(Take(s), was);
                kind.release(s);
            }
        }
    }
}

// A move past the end that grows the stream (buffer and dynamic memory
// streams) is traced before it grows: a raising trace leaves it as it was.
TEST_F(StreamsOutOfMemoryTest, ARaisingTraceLeavesAGrowingMoveUndone) {
    for (const Kind& kind : Kinds()) {
        const std::string name = kind.name;
        if (name != "BufferStream" && name != "ADynamicMemStream") continue;
        SCOPED_TRACE(name);
        const Op fill{"fill", [](AStream*) {}, false, true};
        AStream* s = Start(kind, fill, 0);
        const Snapshot was = Take(s);
        gTraceLines = 0;
        gRaiseAtLine = 1;
        s->SetTraceFunc(RaisingTrace);
        const XError e = ovtest::Caught([&] { s->SetPosition(s->GetHeldLength() + 5000); });
        s->SetTraceFunc(nullptr);
        EXPECT_STREQ(e.GetCode(), "TEST_TRACE_RAISED");
        EXPECT_EQ(Take(s), was);
        kind.release(s);
    }
}

// A CRC stream cannot run out of memory, but a compound write can still
// pass its last position after the header: refused whole, position and CRC
// as they were.
TEST_F(StreamsOutOfMemoryTest, ACompoundWritePastTheLastPositionLeavesTheCrcAsItWas) {
    for (const Op& op : Ops()) {
        if (op.needsSetLength) continue;
        SCOPED_TRACE(op.name);
        int refused = 0;
        for (int32_t room = 0; room <= 12; ++room) {
            SCOPED_TRACE("room " + std::to_string(room));
            ACrcStream* s = ACrcStream::New();
            const ovcore::ScopeExit drop([&] { s->Dispose(); });
            if (op.tagged) {
                s->SetUseTags(1);
                s->WriteBeginTagMark(1);
            }
            s->SetPosition(INT32_MAX - room);
            const Snapshot was = Take(s);
            const XError e = ovtest::Caught([&] { op.run(s); });
            if (e.GetCode()) {
                ++refused;
                EXPECT_STREQ(e.GetCode(), "STRM_EOF");
                EXPECT_EQ(Take(s), was);
            }
        }
        EXPECT_GT(refused, 0);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
