// Section streams over a growing memory stream: windows of the parent that
// read, write, grow and report their final length when they close.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/ASectionStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;
using ovtest::StreamBytes;

struct Closing {
    int calls = 0;
    int32_t data = 0;
    int32_t length = -1;
};

void RecordClosing(void* context, AStream* stream, int32_t data) {
    auto* c = static_cast<Closing*>(context);
    ++c->calls;
    c->data = data;
    c->length = stream->GetLength();
}

void RaiseOnClosing(void* context, AStream*, int32_t) {
    ++static_cast<Closing*>(context)->calls;
    +XError("CORE_UNABLE_TO_DO", "str preventedAction", "close", 0);
}

// Disposes of a stream when it goes, as an owner in a host might, without
// guarding against another error on its way.
struct DisposeOnExit {
    AStream* stream;
    ~DisposeOnExit() noexcept(false) { stream->Dispose(); }
};

class SectionStream : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        parent = ovtest::GrowingStreamOver({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
        parent->SetDisposeMem(1);
    }
    void TearDown() override { parent->Dispose(); }

    ASectionStream* Section(int32_t start, int32_t end, int32_t data = 0) {
        return ASectionStream::New(1, RecordClosing, &closing, parent, start, end, data);
    }

    AVariMemStream* parent = nullptr;
    Closing closing;
};

TEST_F(SectionStream, EmptySectionGrowsByWhatIsWrittenAndReportsItsLengthOnClosing) {
    ASectionStream* s = Section(10, 10, 7);
    EXPECT_EQ(s->GetLength(), 0);
    char ten[10];
    std::memset(ten, 'x', sizeof ten);
    s->Write(ten, 10);
    EXPECT_EQ(s->GetLength(), 10);
    EXPECT_EQ(s->GetPosition(), 10);
    EXPECT_EQ(parent->GetLength(), 20);
    s->Dispose();
    EXPECT_EQ(closing.calls, 1);
    EXPECT_EQ(closing.data, 7);
    EXPECT_EQ(closing.length, 10);
    // The parent stays, unflushed and undisposed.
    EXPECT_EQ(StreamBytes(parent), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                                         'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}));
}

// A write that reaches one byte past the end moves the end by one: a
// single byte at the end of a new or a filled section, a typed byte, and a
// write of two from the last byte.
TEST_F(SectionStream, AWriteOneBytePastTheEndGrowsTheSectionByOne) {
    struct Case {
        const char* name;
        int32_t start, end, at, count;
        bool typed;
    };
    const Case cases[] = {
        {"one byte, new section at the parent's end", 10, 10, 0, 1, false},
        {"one byte, new section inside the parent", 4, 4, 0, 1, false},
        {"one byte after three", 2, 5, 3, 1, false},
        {"a typed byte after three", 2, 5, 3, 1, true},
        {"two bytes from the last", 2, 5, 2, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASectionStream* s = Section(c.start, c.end);
        s->SetPosition(c.at);
        const char bytes[2] = {'y', 'z'};
        if (c.typed)
            s->WriteChar("byte", 'y');
        else
            s->Write(const_cast<char*>(bytes), c.count);
        EXPECT_EQ(s->GetLength(), c.end - c.start + 1);
        EXPECT_EQ(s->GetPosition(), c.end - c.start + 1);
        s->SetPosition(c.at);
        char back[2] = {};
        s->Read(back, c.count);
        EXPECT_EQ(std::memcmp(back, bytes, size_t(c.count)), 0);
        s->Dispose();
        EXPECT_EQ(closing.length, c.end - c.start + 1);
    }
}

TEST_F(SectionStream, WritingPastTheEndOverwritesWhatFollowsInTheParent) {
    ASectionStream* s = Section(2, 4);
    s->SetPosition(1);
    s->Write(const_cast<char*>("XYZ"), 3);
    EXPECT_EQ(s->GetLength(), 4);
    s->Dispose();
    EXPECT_EQ(StreamBytes(parent), std::vector<uint8_t>({'a', 'b', 'c', 'X', 'Y', 'Z', 'g', 'h', 'i', 'j'}));
}

TEST_F(SectionStream, PositionsOutsideZeroToLengthAreRefusedAndChangeNothing) {
    ovcore::ObjectOwner<ASectionStream> s(Section(2, 6));
    s.Get()->SetPosition(4);  // the length is accepted
    EXPECT_EQ(RaisedCode([&] { s.Get()->SetPosition(5); }), "STRM_BAD_POSITION");
    EXPECT_EQ(RaisedCode([&] { s.Get()->SetPosition(-1); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s.Get()->GetPosition(), 4);
    // SetPosition leaves the parent where it was; a skip moves it first.
    EXPECT_EQ(parent->GetPosition(), 0);
    s.Get()->SetPosition(1);
    EXPECT_EQ(RaisedCode([&] { s.Get()->Skip(4); }), "STRM_BAD_POSITION");
    EXPECT_EQ(s.Get()->GetPosition(), 1);
    EXPECT_EQ(parent->GetPosition(), 0);  // refused before the parent moved
    s.Get()->Skip(3);
    EXPECT_EQ(s.Get()->GetPosition(), 4);
}

TEST_F(SectionStream, ReadingPastTheEndDeliversTheBytesUpToItThenRaises) {
    ovcore::ObjectOwner<ASectionStream> s(Section(1, 9));
    s.Get()->SetPosition(3);
    char got[8] = {};
    EXPECT_EQ(RaisedCode([&] { s.Get()->Read(got, 8); }), "SECTSTRM_EOF");
    EXPECT_EQ(std::string(got, 5), "efghi");
    EXPECT_EQ(got[5], 0);  // nothing beyond the end was read
    EXPECT_EQ(s.Get()->GetPosition(), 8);
}

TEST_F(SectionStream, SectionsSharingAParentEachFindTheirOwnPlace) {
    ovcore::ObjectOwner<ASectionStream> first(Section(0, 4));
    ovcore::ObjectOwner<ASectionStream> second(Section(6, 10));
    char c = 0;
    first.Get()->Read(&c, 1);
    EXPECT_EQ(c, 'a');
    second.Get()->Read(&c, 1);
    EXPECT_EQ(c, 'g');
    first.Get()->Write(const_cast<char*>("B"), 1);
    second.Get()->Write(const_cast<char*>("H"), 1);
    first.Get()->Read(&c, 1);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(StreamBytes(parent), std::vector<uint8_t>({'a', 'B', 'c', 'd', 'e', 'f', 'g', 'H', 'i', 'j'}));
}

TEST_F(SectionStream, ValuesAreSwappedOnceByTheSection) {
    ovcore::ObjectOwner<ASectionStream> s(Section(10, 10));
    s.Get()->SetSwapBytes(1);
    s.Get()->WriteLong("v", 0x01020304);
    s.Get()->SetPosition(0);
    EXPECT_EQ(s.Get()->ReadLong("v"), 0x01020304);
    const std::vector<uint8_t> bytes = StreamBytes(parent);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.end()), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST_F(SectionStream, SetLengthCutsTheParentAtTheSectionsNewEnd) {
    ovcore::ObjectOwner<ASectionStream> s(Section(4, 10));
    s.Get()->SetLength(2);
    EXPECT_EQ(s.Get()->GetLength(), 2);
    EXPECT_EQ(parent->GetLength(), 6);
    EXPECT_TRUE(s.Get()->IsRandom());
}

// The closing routine's error is the disposal's; while another error unwinds
// it goes to the raise log and the first error passes on.
TEST_F(SectionStream, AClosingRoutineThatRaisesFailsTheDisposalButNeverAnUnwinding) {
    ASectionStream* s = ASectionStream::New(1, RaiseOnClosing, &closing, parent, 0, 4, 0);
    EXPECT_EQ(RaisedCode([&] { s->Dispose(); }), "CORE_UNABLE_TO_DO");
    EXPECT_EQ(closing.calls, 1);

    ovtest::CaptureRaiseLog log;
    const XError e = ovtest::Caught([&] {
        DisposeOnExit owner{ASectionStream::New(1, RaiseOnClosing, &closing, parent, 0, 4, 0)};
        +XError("STRM_EOF", 0);
    });
    EXPECT_STREQ(e.GetCode(), "STRM_EOF");
    EXPECT_EQ(closing.calls, 2);
    bool logged = false;
    for (const std::string& line : log.Lines())
        logged = logged || (line.find("xsuppressed") != std::string::npos &&
                            line.find("CORE_UNABLE_TO_DO") != std::string::npos);
    EXPECT_TRUE(logged);
}

// A section whose owner has gone refuses every transfer and closes without
// calling anyone.
// A closing routine that disposes of or closes the section again changes
// nothing: the section goes once, and the routine is called once.
TEST_F(SectionStream, AClosingRoutineThatDisposesOfTheSectionAgainChangesNothing) {
    struct Again {
        int calls = 0;
        bool close = false;
    };
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Dispose");
        Again again{0, close};
        const ovtest::MemCounts before = ovtest::MemNow();
        ASectionStream* s = ASectionStream::New(
            1,
            [](void* context, AStream* stream, int32_t) {
                auto* a = static_cast<Again*>(context);
                ++a->calls;
                if (a->close)
                    stream->Close();
                else
                    stream->Dispose();
            },
            &again, parent, 2, 4, 0);
        s->Dispose();
        EXPECT_EQ(again.calls, 1);
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

TEST_F(SectionStream, ADetachedSectionRefusesTransfersAndClosesQuietly) {
    ASectionStream* s = Section(2, 6);
    s->Detach();
    char c = 0;
    EXPECT_EQ(RaisedCode([&] { s->Read(&c, 1); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(RaisedCode([&] { s->Write(&c, 1); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(RaisedCode([&] { s->Skip(1); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(RaisedCode([&] { s->SetLength(1); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(s->GetLength(), 4);
    EXPECT_FALSE(s->IsRandom());
    s->SetSeqBuf(0, 0);  // nothing to give back
    s->Flush();
    EXPECT_EQ(s->GetParent(), nullptr);
    s->Dispose();
    EXPECT_EQ(closing.calls, 0);
    EXPECT_EQ(StreamBytes(parent), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
}

}  // namespace OVTEST_FILE
}  // namespace
