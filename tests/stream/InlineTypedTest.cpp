// The Inline* typed operations and the plain fast path of the memory
// streams: the same bytes, positions, trace and errors as the virtual
// operations on every kind of stream, and every call still reaching a
// subclass's override or a replaced core routine.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"
#include "VecStream.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;

class InlineTypedTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// One value of each width the Inline* operations take, written either way
// and read back either way; a read answers whether it got the value back.
struct Row {
    const char* name;
    std::function<void(AStream*, bool viaInline)> write;
    std::function<bool(AStream*, bool viaInline)> readBack;
};

template <class T>
Row MakeRow(const char* name, T value, void (AStream::*virt)(const char*, T),
            void (AStream::*fast)(const char*, T), T (AStream::*virtRead)(const char*),
            T (AStream::*fastRead)(const char*)) {
    return {
        name, [=](AStream* s, bool viaInline) { (s->*(viaInline ? fast : virt))(name, value); },
        [=](AStream* s, bool viaInline) { return (s->*(viaInline ? fastRead : virtRead))(name) == value; }};
}

std::vector<Row> Rows() {
    return {
        MakeRow<char>("char", -3, &AStream::WriteChar, &AStream::InlineWriteChar, &AStream::ReadChar,
                      &AStream::InlineReadChar),
        MakeRow<unsigned char>("uchar", 0xF0, &AStream::WriteUChar, &AStream::InlineWriteUChar,
                               &AStream::ReadUChar, &AStream::InlineReadUChar),
        MakeRow<int16_t>("short", -2, &AStream::WriteShort, &AStream::InlineWriteShort, &AStream::ReadShort,
                         &AStream::InlineReadShort),
        MakeRow<uint16_t>("ushort", 0x1234, &AStream::WriteUShort, &AStream::InlineWriteUShort,
                          &AStream::ReadUShort, &AStream::InlineReadUShort),
        MakeRow<int32_t>("long", -200, &AStream::WriteLong, &AStream::InlineWriteLong, &AStream::ReadLong,
                         &AStream::InlineReadLong),
        MakeRow<uint32_t>("ulong", 0x89ABCDEF, &AStream::WriteULong, &AStream::InlineWriteULong,
                          &AStream::ReadULong, &AStream::InlineReadULong),
        MakeRow<uint32_t>("char4", 0x4F424A44, &AStream::WriteChar4, &AStream::InlineWriteChar4,
                          &AStream::ReadChar4, &AStream::InlineReadChar4),
        MakeRow<double>("double", -1.25, &AStream::WriteDouble, &AStream::InlineWriteDouble,
                        &AStream::ReadDouble, &AStream::InlineReadDouble),
    };
}

// The stream kinds: the library's growing and fixed memory streams (the
// inline paths) and a host's stream (VecStream: always the virtual calls).
struct Kind {
    const char* name;
    std::function<AStream*(const Bytes&)> over;  // a stream holding the bytes, at 0
    std::function<Bytes(AStream*)> bytes;
};

std::vector<Kind> Kinds() {
    return {
        {"AVariMemStream", [](const Bytes& b) -> AStream* { return ovtest::GrowingStreamOver(b); },
         [](AStream* s) { return ovtest::StreamBytes(static_cast<AMemStream*>(s)); }},
        {"AMemStream",
         [](const Bytes& b) -> AStream* {
             Handle h = OvNewHandleClear(256);
             if (!b.empty()) std::memcpy(*h, b.data(), b.size());
             AMemStream* s = AMemStream::New(h, static_cast<int32_t>(b.size()));
             s->SetDisposeMem(1);
             return s;
         },
         [](AStream* s) { return ovtest::StreamBytes(static_cast<AMemStream*>(s)); }},
        {"host VecStream", [](const Bytes& b) -> AStream* { return VecStream::New(b); },
         [](AStream* s) { return static_cast<VecStream*>(s)->bytes; }},
    };
}

struct Mode {
    bool swap, tags, trace;
};

// Writes every row (after a begin mark when tagged) one way; answers the
// bytes, and the trace in *trace.
Bytes WriteAll(const Kind& kind, const Mode& mode, bool viaInline, std::string* trace) {
    StreamHolder<AStream> s(kind.over({}));
    ovtest::RecordedPrintfText().clear();
    if (mode.trace) s->SetTraceFunc(ovtest::RecordingPrintfRtn);
    s->SetSwapBytes(mode.swap);
    if (mode.tags) {
        s->SetUseTags(1);
        s->WriteBeginTagMark(1);
    }
    for (const Row& row : Rows()) row.write(s.s, viaInline);
    *trace = ovtest::RecordedPrintfText();
    return kind.bytes(s.s);
}

TEST_F(InlineTypedTest, SameBytesTraceAndValuesAsTheVirtualOperations) {
    const Mode modes[] = {{false, false, false}, {true, false, false}, {false, true, false},
                          {true, true, false},   {false, false, true}, {true, true, true}};
    for (const Kind& kind : Kinds()) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(kind.name) + (mode.swap ? " swap" : "") + (mode.tags ? " tags" : "") +
                         (mode.trace ? " trace" : ""));
            std::string virtTrace, fastTrace;
            const Bytes expected = WriteAll(kind, mode, false, &virtTrace);
            EXPECT_EQ(WriteAll(kind, mode, true, &fastTrace), expected);
            EXPECT_EQ(fastTrace, virtTrace);

            for (bool viaInline : {false, true}) {
                StreamHolder<AStream> r(kind.over(expected));
                r->SetSwapBytes(mode.swap);
                if (mode.tags) {
                    r->SetUseTags(1);
                    EXPECT_EQ(r->ReadBeginTagMark(), 1);
                }
                for (const Row& row : Rows()) EXPECT_TRUE(row.readBack(r.s, viaInline)) << row.name;
                EXPECT_EQ(static_cast<size_t>(r->GetPosition()), expected.size());
            }
        }
    }
}

// The failures of the memory streams and of the field tags, raised the same
// way with the stream left where the virtual operation leaves it.
TEST_F(InlineTypedTest, SameErrorsAndPositionsAsTheVirtualOperations) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool tags;
        std::function<void(AStream*, bool)> work;
        const char* code;
    };
    const Case cases[] = {
        {"read past the end",
         {1, 2, 3},
         false,
         [](AStream* s, bool f) { f ? (void)s->InlineReadLong("l") : (void)s->ReadLong("l"); },
         "STRM_EOF"},
        {"wrong field tag",
         {0x01, 0x01, 'G', 5, 0, 0, 0},
         true,
         [](AStream* s, bool f) { f ? (void)s->InlineReadULong("u") : (void)s->ReadULong("u"); },
         "STRM_UNEXPECTED_TAG"},
        {"tag with no value after it",
         {0x01, 0x01, 'K', 1, 2},
         true,
         [](AStream* s, bool f) { f ? (void)s->InlineReadDouble("d") : (void)s->ReadDouble("d"); },
         "STRM_EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t position[2] = {0, 0};
        XError error[2];
        for (bool viaInline : {false, true}) {
            StreamHolder<AMemStream> s(ovtest::StreamOver(c.bytes));
            if (c.tags) {
                s->SetUseTags(1);
                s->ReadBeginTagMark();
            }
            error[viaInline] = CaughtError([&] { c.work(s.s, viaInline); });
            position[viaInline] = s->GetPosition();
        }
        EXPECT_TRUE(error[1].FindCode(c.code));
        EXPECT_EQ(position[1], position[0]);
        if (c.tags && std::string(c.code) == "STRM_UNEXPECTED_TAG") {
            EXPECT_EQ(ParmLong(error[1], "GotTag"), 'G');
            EXPECT_EQ(ParmLong(error[1], "WantedTag"), 'H');
        }
    }

    // A fixed stream that is full writes nothing of the value.
    Handle h = OvNewHandleClear(6);
    StreamHolder<AMemStream> full(AMemStream::New(h, 0));
    full->SetDisposeMem(1);
    full->InlineWriteLong("l", 1);
    EXPECT_EQ(ovtest::RaisedCode([&] { full->InlineWriteLong("l", 2); }), "STRM_EOF");
    EXPECT_EQ(full->GetPosition(), 4);
    EXPECT_EQ(full->GetLength(), 4);
}

// InlineSkip moves, traces and refuses as Skip on every kind of stream:
// within the bytes, to their end, past it and before the start.
TEST_F(InlineTypedTest, InlineSkipMovesAndRefusesAsSkip) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6};
    const int32_t counts[] = {0, 3, 6, 7, -1, 0x7FFFFFFF};
    for (const Kind& kind : Kinds()) {
        for (bool trace : {false, true}) {
            for (int32_t count : counts) {
                SCOPED_TRACE(std::string(kind.name) + (trace ? " trace " : " ") + std::to_string(count));
                std::string result[2];
                for (bool viaInline : {false, true}) {
                    StreamHolder<AStream> s(kind.over(bytes));
                    s->SetPosition(2);
                    ovtest::RecordedPrintfText().clear();
                    if (trace) s->SetTraceFunc(ovtest::RecordingPrintfRtn);
                    XError e = CaughtError([&] { viaInline ? s->InlineSkip(count) : s->Skip(count); });
                    result[viaInline] = std::string(e.GetCode() ? e.GetCode() : "") + "@" +
                                        std::to_string(s->GetPosition()) + " " + ovtest::RecordedPrintfText();
                }
                EXPECT_EQ(result[1], result[0]);
            }
        }
    }
}

// The null stream counts and moves nothing: a read answers 0 either way.
TEST_F(InlineTypedTest, NullStreamReadsZeroAndCountsAlike) {
    for (bool viaInline : {false, true}) {
        SCOPED_TRACE(viaInline ? "inline" : "virtual");
        StreamHolder<AStream> s(AStream::New());
        for (const Row& row : Rows()) row.write(s.s, viaInline);
        EXPECT_EQ(s->GetPosition(), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8);
        s->SetPosition(0);
        EXPECT_EQ(viaInline ? s->InlineReadLong("l") : s->ReadLong("l"), 0);
        EXPECT_EQ(viaInline ? s->InlineReadDouble("d") : s->ReadDouble("d"), 0.0);
        EXPECT_EQ(viaInline ? s->InlineReadUShort("u") : s->ReadUShort("u"), 0);
        EXPECT_EQ(s->GetPosition(), 4 + 8 + 2);
    }
}

// The plain path writes up to the capacity of the memory the stream is over
// now: after growth, adoption, DisposeMem and flag changes alike. Each case
// leaves a stream at position 0, owning memory of `fits` bytes that it can
// no longer grow beyond (a pointer block of exactly that size, so that a
// write past it is a heap overflow under the sanitizer), and puts what the
// stream handed back in `given`. Longs then go in until "STRM_EOF".
struct CapacityCase {
    const char* name;
    int32_t fits;
    std::function<AMemStream*(std::vector<void*>& given)> make;
};

std::vector<CapacityCase> CapacityCases() {
    return {
        {"fixed stream over a handle", 8,
         [](std::vector<void*>&) -> AMemStream* { return AMemStream::New(OvNewHandleClear(8), 0); }},
        {"grown, then moved onto a smaller pointer", 6,
         [](std::vector<void*>&) -> AMemStream* {
             AVariMemStream* s = AVariMemStream::NewWithEOF(OvNewHandleClear(8), 0);
             for (int i = 0; i < 20; ++i) s->WriteLong("l", i);  // grows to 128
             Handle grown = s->GetBuf();
             s->AdoptPtr(OvNewPtr(6), 0, 6);
             OvDisposeHandle(grown);
             s->SetPosition(0);
             return s;
         }},
        {"fixed stream moved from a larger pointer to a smaller one", 5,
         [](std::vector<void*>& given) -> AMemStream* {
             AMemStream* s = AMemStream::NewFromPtr(OvNewPtr(64), 0, 64);
             s->WriteLong("l", 1);
             s->SetPosition(0);
             given.push_back(s->AdoptPtr(OvNewPtr(5), 0, 5));
             return s;
         }},
        {"fixed stream moved onto a larger handle", 12,
         [](std::vector<void*>& given) -> AMemStream* {
             AMemStream* s = AMemStream::NewFromPtr(OvNewPtr(4), 0, 4);
             given.push_back(s->GetPtr());
             s->AdoptHandle(OvNewHandleClear(12), 0, 12);
             return s;
         }},
        {"memory given back", 0,
         [](std::vector<void*>&) -> AMemStream* {
             AVariMemStream* s = AVariMemStream::NewWithEOF(OvNewHandleClear(64), 0);
             s->WriteLong("l", 1);
             s->DisposeMem();
             s->SetPosition(0);
             return s;
         }},
        {"field tags and swapping on and off again", 8,
         [](std::vector<void*>&) -> AMemStream* {
             AMemStream* s = AMemStream::New(OvNewHandleClear(8), 0);
             s->SetUseTags(1);
             s->WriteBeginTagMark(1);  // field tags on
             s->WriteEndObject();      // and off
             s->SetSwapBytes(1);
             s->SetSwapBytes(0);
             s->SetPosition(0);
             return s;
         }},
    };
}

TEST_F(InlineTypedTest, PlainWritesStopAtTheCurrentCapacity) {
    for (const CapacityCase& c : CapacityCases()) {
        SCOPED_TRACE(c.name);
        std::vector<void*> given;
        AMemStream* s = c.make(given);
        s->SetDisposeMem(1);
        int32_t written = 0;
        const std::string code = ovtest::RaisedCode([&] {
            for (int32_t i = 0; i < 64; ++i) {
                s->WriteLong("l", 0x01020304 + i);
                written += 4;
            }
        });
        EXPECT_EQ(code, "STRM_EOF");
        EXPECT_EQ(written, c.fits / 4 * 4);
        EXPECT_EQ(s->GetPosition(), written);
        s->SetPosition(0);
        for (int32_t i = 0; i < written / 4; ++i) EXPECT_EQ(s->ReadLong("l"), 0x01020304 + i);
        s->Dispose();
        for (void* p : given) OvDisposePtr(p);
    }
}

// The null stream has no memory: a position that wrapped below 0 is no
// place in a block, and the plain path leaves it to the counting routine.
TEST_F(InlineTypedTest, NullStreamAtANegativePositionOnlyCounts) {
    StreamHolder<AStream> s(AStream::New());
    s->SetPosition(-8);
    s->WriteLong("l", 1);
    s->WriteDouble("d", 2);
    EXPECT_EQ(s->GetPosition(), 4);
}

// A host's subclass of the growing stream that overrides the typed
// operations: every Inline* call reaches the override.
class CountingStream : public AVariMemStream {
public:
    static CountingStream* New() {
        auto* s = new CountingStream;
        s->IMemStream(OvNewHandle(16), 0, 16);
        s->SetDisposeMem(1);
        return s;
    }
    void WriteLong(const char* label, int32_t value) override {
        ++calls;
        AVariMemStream::WriteLong(label, value + 1);
    }
    int32_t ReadLong(const char* label) override {
        ++calls;
        return AVariMemStream::ReadLong(label) * 10;
    }
    void WriteDouble(const char* label, double value) override {
        ++calls;
        AVariMemStream::WriteDouble(label, value);
    }
    double ReadDouble(const char* label) override {
        ++calls;
        return AVariMemStream::ReadDouble(label);
    }
    int calls = 0;
};

// A host's stream made as a copy of a library stream: a copy is of the
// host's class, so its overrides are called too.
class CopiedStream : public AStream {
public:
    explicit CopiedStream(const AStream& from) : AStream(from) {}
    void WriteLong(const char* label, int32_t value) override {
        ++calls;
        AStream::WriteLong(label, value);
    }
    int calls = 0;
};

TEST_F(InlineTypedTest, OverridesReceiveEveryCall) {
    StreamHolder<CountingStream> s(CountingStream::New());
    for (int i = 0; i < 5; ++i) {
        s->InlineWriteLong("l", i);
        s->InlineWriteDouble("d", i * 0.5);
    }
    EXPECT_EQ(s->calls, 10);
    s->SetPosition(0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s->InlineReadLong("l"), (i + 1) * 10);  // both overrides applied
        EXPECT_EQ(s->InlineReadDouble("d"), i * 0.5);
    }
    EXPECT_EQ(s->calls, 20);

    StreamHolder<AStream> library(AStream::New());
    auto* copy = new CopiedStream(*library.s);
    StreamHolder<CopiedStream> copied(copy);
    copied->InlineWriteLong("l", 7);
    copied->InlineWriteLong("l", 8);
    EXPECT_EQ(copied->calls, 2);
    EXPECT_EQ(copied->GetPosition(), 8);
}

// A core routine installed on a library stream receives every transfer, by
// the virtual operations and the Inline* ones alike: tag and value apart.
int gCoreWrites = 0;
int gCoreReads = 0;
void CountingCoreWrite(AStream* s, void* buffer, int32_t count) {
    ++gCoreWrites;
    AMemStream::CoreWrite(s, buffer, count);
}
void CountingCoreRead(AStream* s, void* buffer, int32_t count) {
    ++gCoreReads;
    AMemStream::CoreRead(s, buffer, count);
}

TEST_F(InlineTypedTest, ReplacedCoreRoutinesReceiveEveryTransfer) {
    for (bool tags : {false, true}) {
        SCOPED_TRACE(tags ? "tags" : "no tags");
        StreamHolder<AVariMemStream> s(ovtest::GrowingStreamOver({}));
        if (tags) {
            s->SetUseTags(1);
            s->WriteBeginTagMark(1);
        }
        s->SetCoreWriteFunc(CountingCoreWrite);
        s->SetCoreReadFunc(CountingCoreRead);
        gCoreWrites = gCoreReads = 0;
        const int perValue = tags ? 2 : 1;
        s->InlineWriteLong("l", 1);
        s->WriteLong("l", 2);
        s->InlineWriteDouble("d", 3);
        EXPECT_EQ(gCoreWrites, 3 * perValue);
        s->SetPosition(tags ? 2 : 0);
        EXPECT_EQ(s->InlineReadLong("l"), 1);
        EXPECT_EQ(s->ReadLong("l"), 2);
        EXPECT_EQ(s->InlineReadDouble("d"), 3);
        EXPECT_EQ(gCoreReads, 3 * perValue);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
