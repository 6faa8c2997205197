/*
 * Exercises the tagged record format of AStream, in which tag 2 opens a class mark, tag 1 a begin
 * mark and tag 3 ends the object, with letter tags in front of the fields. Writers fill a
 * VecStream whose raw bytes are compared with literal ones, and readers start from such literals,
 * so each direction is pinned down separately. The VecStream also acts as the host's stream, whose
 * results the memory streams must reproduce. Version bytes go through the two class functions,
 * which have to be installed before a class mark is written or read. The later tests cover the
 * skipper, the table of length patches and damaged input.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/math/Rational.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "TestSupport.h"
#include "VecStream.h"

namespace {
namespace OVTEST_FILE {

using Bytes = std::vector<uint8_t>;
// The class id travels only as an argument: a record holds tag 2 and the version but no byte of
// the id. It shows up again as the "pcid" parameter of a version error.
constexpr int32_t kCid = 0x54455354;  // 'TEST'

// The class-mark body of the documents: one Char labelled "version".
void WriteVersion(void*, AStream* s, int32_t, char version) { s->WriteChar("version", version); }
// Has to take exactly what WriteVersion puts down, one Char, or every read after a class mark
// would start at the wrong byte.
char ReadVersion(void*, AStream* s, int32_t) { return s->ReadChar("version"); }

// Brings the memory layer up before each test and supplies streams that are ready for class marks.
class AStreamTagsTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // Installs both class functions, so one stream can write and read marks. Pass tags as false
    // for the bare layout, in which readers depend entirely on calling in the writer's order. The
    // tests hand the returned pointer to a StreamHolder.
    static VecStream* Tagged(Bytes data = {}, bool tags = true) {
        VecStream* s = VecStream::New(std::move(data));
        s->SetClassFuncW(WriteVersion, nullptr);
        s->SetClassFuncR(ReadVersion, nullptr);
        s->SetUseTags(tags);
        return s;
    }
};

// Writes the smallest full record, in the order the format needs: class mark, begin mark, fields,
// end. The calls are the same with and without tags; only the bytes differ.
void WriteRecord(AStream* s) {
    s->WriteClassMark(kCid, 2);
    s->WriteBeginTagMark(1);
    s->WriteLong("v", 5);
    s->WriteEndObject();
}

TEST_F(AStreamTagsTest, RecordLayoutWithAndWithoutTags) {
    StreamHolder<VecStream> t(Tagged());
    WriteRecord(t.s);
    // Tag 2 with version 2, tag 1 with minor version 1, 0x47 with the Long 5 low byte first, then
    // tag 3. The version has no field tag of its own, although WriteVersion goes through
    // WriteChar.
    EXPECT_EQ(t->bytes, (Bytes{2, 2, 1, 1, 0x47, 5, 0, 0, 0, 3}));
    EXPECT_EQ(t->InObjectTags(), 0);
    StreamHolder<VecStream> u(Tagged({}, false));
    WriteRecord(u.s);
    // The four tag bytes drop out, leaving version, minor version and value: 1 + 1 + 4 = 6 bytes.
    EXPECT_EQ(u->bytes, (Bytes{2, 1, 5, 0, 0, 0}));

    // Full reads of both.
    StreamHolder<VecStream> rt(Tagged(t->bytes));
    EXPECT_EQ(rt->CheckClassMark(kCid, 1, 2), 2);
    EXPECT_EQ(rt->ReadBeginTagMark(), 1);
    EXPECT_EQ(rt->ReadLong("v"), 5);
    rt->ReadEndObject();
    EXPECT_EQ(rt->GetPosition(), 10);
    StreamHolder<VecStream> ru(Tagged(u->bytes, false));
    EXPECT_EQ(ru->ReadClassMark(kCid), 2);
    EXPECT_EQ(ru->ReadBeginTagMark(), 1);
    EXPECT_EQ(ru->ReadLong("v"), 5);
    // With no tags there is no end mark to look for, so the position stays at 6.
    ru->ReadEndObject();
    EXPECT_EQ(ru->GetPosition(), 6);
}

TEST_F(AStreamTagsTest, EndObjectSkipsUnreadFields) {
    StreamHolder<VecStream> r(Tagged({2, 2, 1, 1, 0x47, 5, 0, 0, 0, 3, 0xEE}));
    EXPECT_EQ(r->ReadClassMark(kCid), 2);
    r->ReadEndObject();
    // The end call passes over the begin mark and the Long by their tags and stops right behind
    // the 3, leaving 0xEE unread.
    EXPECT_EQ(r->GetPosition(), 10);
}

TEST_F(AStreamTagsTest, MissingBeginMarkLeavesMarkPending) {
    StreamHolder<VecStream> r(Tagged({2, 2, 3}));
    EXPECT_EQ(r->ReadClassMark(kCid), 2);
    // The call has to read a tag to learn that it is not a begin mark. It found 3, so it answers 0
    // and keeps that tag for the next mark call instead of moving the stream back.
    EXPECT_EQ(r->ReadBeginTagMark(), 0);
    EXPECT_EQ(r->PendingTag(), 3);
    EXPECT_EQ(r->InObjectTags(), 0);
    r->ReadEndObject();  // served by the pending mark, reads nothing
    EXPECT_EQ(r->GetPosition(), 3);
    EXPECT_EQ(r->PendingTag(), 0);

    // A nested object's class mark stays pending for the next ReadClassMark.
    StreamHolder<VecStream> n(Tagged({2, 2, 2, 7, 3, 3}));
    EXPECT_EQ(n->ReadClassMark(kCid), 2);
    EXPECT_EQ(n->ReadBeginTagMark(), 0);
    EXPECT_EQ(n->PendingTag(), 2);
    // The tag at offset 2 was already consumed, so this call takes the pending 2 and reads only
    // the version 7. The two end calls then use up both 3s, one for each object.
    EXPECT_EQ(n->ReadClassMark(kCid), 7);
    n->ReadEndObject();
    n->ReadEndObject();
    EXPECT_EQ(n->GetPosition(), 6);

    // A pending tag that is not the wanted one is dropped.
    StreamHolder<VecStream> d(Tagged({2, 2, 3, 2, 4}));
    d->ReadClassMark(kCid);
    d->ReadBeginTagMark();  // pending 3
    // The pending 3 is not a class mark, so reading goes on at offset 3, where 2 and version 4
    // follow.
    EXPECT_EQ(d->ReadClassMark(kCid), 4);
    EXPECT_EQ(d->PendingTag(), 0);
}

TEST_F(AStreamTagsTest, ClassMarkSkipsLeadingBytesAndChecksRange) {
    // A Long of 5 bytes and a counted field of 3 come before the mark; the count 0xFFFF has no
    // bytes behind it. The mark itself therefore sits at offset 8.
    StreamHolder<VecStream> r(Tagged({0x47, 1, 2, 3, 4, 0x4C, 0xFF, 0xFF, 2, 2}));
    XError e = CaughtError([&] { r->CheckClassMark(kCid, 1, 1); });
    ASSERT_STREQ(e.GetCode(), "STRM_ILLEGAL_OBJECT_VERSION");
    EXPECT_EQ(ParmLong(e, "version"), 2);
    EXPECT_EQ(ParmLong(e, "min"), 1);
    EXPECT_EQ(ParmLong(e, "max"), 1);
    EXPECT_EQ(ParmLong(e, "pcid"), kCid);
    // The version has to be read before it can be judged, so after the error the stream stands
    // behind the mark, at 5 + 3 + 2 = 10.
    EXPECT_EQ(r->GetPosition(), 10);
    // Signed comparison: 0x80 is -128, below any minimum.
    StreamHolder<VecStream> neg(Tagged({2, 0x80}));
    EXPECT_EQ(ovtest::RaisedCode([&] { neg->CheckClassMark(kCid, 1, 127); }), "STRM_ILLEGAL_OBJECT_VERSION");
}

TEST_F(AStreamTagsTest, VersionRangesOfWriters) {
    StreamHolder<VecStream> s(Tagged());
    // Zero and both ends of the negative range: versions are signed chars, and 1 to 127 is what a
    // writer accepts.
    for (char v : {char{0}, char{-1}, static_cast<char>(-128)}) {
        XError e = CaughtError([&] { s->WriteClassMark(kCid, v); });
        ASSERT_STREQ(e.GetCode(), "STRM_ILLEGAL_OBJECT_VERSION");
        EXPECT_EQ(ParmLong(e, "min"), 1);
        EXPECT_EQ(ParmLong(e, "max"), 127);
        EXPECT_EQ(ParmLong(e, "version"), v);
        XError m = CaughtError([&] { s->WriteBeginTagMark(v); });
        ASSERT_STREQ(m.GetCode(), "STRM_ILLEGAL_MINOR_VERSION");
        EXPECT_EQ(ParmLong(m, "max"), 127);
    }
    // The range is checked before anything goes out, so a refused mark leaves not even its tag
    // byte behind.
    EXPECT_TRUE(s->bytes.empty());
    StreamHolder<VecStream> r(Tagged({1, 0}));
    XError e = CaughtError([&] { r->ReadBeginTagMark(); });
    ASSERT_STREQ(e.GetCode(), "STRM_ILLEGAL_MINOR_VERSION");
    EXPECT_EQ(ParmLong(e, "minorVersion"), 0);
}

TEST_F(AStreamTagsTest, NoMinorVersionReadsNothing) {
    StreamHolder<VecStream> r(Tagged({1, 1}));
    // With the minor version switched off, the begin mark present in the data is left alone and
    // the answer is 0. Only the trace line shows that the call took place.
    r->SetHasMinorVersion(0);
    r->SetTraceFunc(ovtest::RecordingPrintfRtn);
    // The recorded text is shared between tests, so it is emptied before the call whose output is
    // compared.
    ovtest::RecordedPrintfText().clear();
    EXPECT_EQ(r->ReadBeginTagMark(), 0);
    EXPECT_EQ(r->GetPosition(), 0);
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              std::string(" ") + std::string(16, ' ') + " No Tags, Minor Version: 0\n");
}

// The memory streams take a wanted tag that comes next without the skipper;
// every sequence reads as on a host's stream, which always skips: the same
// versions, positions, pending marks and errors.
TEST_F(AStreamTagsTest, MemoryStreamsReadMarksAsTheSkipper) {
    // One byte sequence to be read as two objects in a row. Sequences that end early or hold a bad
    // tag matter as much as whole ones, since the errors must agree too.
    struct Case {
        const char* name;
        Bytes bytes;
        bool beginMark;  // reads a begin mark after the class mark
    };
    const Case cases[] = {
        {"marks next", {2, 2, 3, 2, 5, 3}, false},
        {"fields before each mark", {0x47, 1, 2, 3, 4, 2, 2, 0x43, 9, 3, 0x44, 1, 2, 4, 3}, false},
        {"pending end mark", {2, 2, 3, 2, 4, 3}, true},
        {"pending class mark", {2, 2, 2, 7, 3, 3}, true},
        {"a pending mark not wanted is dropped", {2, 2, 3, 2, 4, 3}, true},
        {"ends before a class mark", {}, false},
        {"ends before an end mark", {2, 2}, false},
        {"no tag before a mark", {0x99, 2, 2, 3}, false},
        {"a field longer than the stream", {0x4C, 0x40, 0, 2, 2, 3}, false},
    };
    // Turns a read of two objects into one string that can be compared. For "marks next" that is
    // "2,3;5,6;@6": version 2 ending at 3, version 5 ending at 6, no error, final position 6. When
    // a call raises, the part gathered so far stays in the string, followed by the code and the
    // position where the stream stopped.
    auto run = [](AStream* s, bool beginMark) {
        std::string seen;
        XError error = CaughtError([&] {
            for (int i = 0; i < 2; ++i) {
                seen += std::to_string(s->ReadClassMark(kCid)) + ",";
                if (beginMark) seen += std::to_string(s->ReadBeginTagMark()) + ",";
                s->ReadEndObject();
                seen += std::to_string(s->GetPosition()) + ";";
            }
        });
        return seen + (error.GetCode() ? error.GetCode() : "") + "@" + std::to_string(s->GetPosition());
    };
    // The expected string comes from the VecStream and not from a literal, so a change in the
    // shared skipping moves both sides together; what this test guards is that they agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHolder<VecStream> host(Tagged(c.bytes));
        const std::string expected = run(host.s, c.beginMark);
        for (bool growing : {false, true}) {
            StreamHolder<AMemStream> mem(growing ? ovtest::GrowingStreamOver(c.bytes)
                                                 : ovtest::StreamOver(c.bytes));
            // Tagged builds only VecStreams, so the memory stream gets its reader function and its
            // tag setting here. No writer is needed.
            mem->SetClassFuncR(ReadVersion, nullptr);
            mem->SetUseTags(1);
            EXPECT_EQ(run(mem.s, c.beginMark), expected) << (growing ? "AVariMemStream" : "AMemStream");
        }
    }
}

// Reading a mark sets the inline flag as a host's stream does, whatever a
// caller set by hand before and whether or not the field tags were on.
TEST_F(AStreamTagsTest, MarksSetTheInlineFlagAsOnAHostsStream) {
    // Two objects, the first with a begin mark and the second without, so an end mark is read both
    // after a begin mark and directly after a class mark.
    const Bytes bytes = {2, 2, 1, 1, 3, 2, 2, 3};
    auto run = [](AStream* s, unsigned char byHand, unsigned char swap) {
        std::string flags;
        s->SetSwapBytes(swap);
        // The flag is set by hand before a mark is read so that a mark which failed to set it
        // would leave the caller's value visible. It is set again before the next two checks
        // because the mark just read has already changed it.
        s->SetInlineAllowed(byHand);
        (void)s->ReadClassMark(kCid);
        flags += std::to_string(s->GetInlineAllowed());
        (void)s->ReadBeginTagMark();
        flags += std::to_string(s->GetInlineAllowed());
        s->SetInlineAllowed(byHand);
        s->ReadEndObject();
        flags += std::to_string(s->GetInlineAllowed());
        s->SetInlineAllowed(byHand);
        (void)s->ReadClassMark(kCid);
        flags += std::to_string(s->GetInlineAllowed());
        s->ReadEndObject();
        // The last end mark is read without resetting the flag, so it starts from what the class
        // mark left. The result is five flag values and the position, 8 when everything was read.
        return flags + std::to_string(s->GetInlineAllowed()) + "@" + std::to_string(s->GetPosition());
    };
    for (unsigned char byHand : {0, 1}) {
        for (unsigned char swap : {0, 1}) {
            SCOPED_TRACE(std::to_string(byHand) + " " + std::to_string(swap));
            StreamHolder<VecStream> host(Tagged(bytes));
            const std::string expected = run(host.s, byHand, swap);
            StreamHolder<AMemStream> mem(ovtest::StreamOver(bytes));
            mem->SetClassFuncR(ReadVersion, nullptr);
            mem->SetUseTags(1);
            EXPECT_EQ(run(mem.s, byHand, swap), expected);
        }
    }
}

// One field and the number of bytes the skipper must pass over, tag included. For 0x41 with count
// 2 that is 1 + 4 + 2 = 7.
struct SkipRow {
    Bytes field;
    int32_t passed;  // bytes passed over before the 03
    bool swap;
};

// The letter alone fixes the size of a field, except for 0x4C and 0x41, which carry a count of two
// and four bytes. That count follows the stream's byte order, hence the rows with swap on, where
// it stands high byte first.
TEST_F(AStreamTagsTest, SkipperCountsEveryFieldKind) {
    const std::vector<SkipRow> rows = {
        {{0x4C, 0xFF, 0xFF}, 3, false},
        {{0x4C, 3, 0, 'a', 'b', 'c'}, 6, false},
        {{0x4C, 0, 3, 'a', 'b', 'c'}, 6, true},
        {{0x41, 2, 0, 0, 0, 9, 9}, 7, false},
        {{0x41, 0, 0, 0, 2, 9, 9}, 7, true},
        {{0x41, 0xFF, 0xFF, 0xFF, 0xFF}, 5, false},  // a negative count skips nothing
        {{'B', 1}, 2, false},
        {{'C', 1}, 2, false},
        {{'D', 1}, 2, false},
        {{'E', 1, 2}, 3, false},
        {{'F', 1, 2}, 3, false},
        {{'G', 1, 2, 3, 4}, 5, false},
        {{'H', 1, 2, 3, 4}, 5, false},
        {{'I', 1, 2, 3, 4}, 5, false},
        {{'J', 1, 2, 3, 4}, 5, false},
        {{'K', 1, 2, 3, 4, 5, 6, 7, 8}, 9, false},
        {{'M', 1, 2, 3, 4, 5, 6, 7, 8}, 9, false},
        {{'N', 1, 2, 3, 4, 5, 6, 7, 8}, 9, false},
        {{'O', 1, 2, 3, 4, 5, 6, 7, 8}, 9, false},
        {{1, 4}, 2, false},
        {{2, 4}, 2, false},  // marks on the way are passed over like fields
    };
    for (const SkipRow& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.field));
        Bytes data = row.field;
        data.push_back(3);
        StreamHolder<VecStream> r(Tagged(data));
        r->SetSwapBytes(row.swap);
        EXPECT_EQ(r->SkipToTag(3, 0), 3);
        // One more than the row says, because the skipper consumes the wanted 3 as well.
        EXPECT_EQ(r->GetPosition(), row.passed + 1);
    }
}

TEST_F(AStreamTagsTest, SkipperRefusesNonTagsAndTracesSkips) {
    // Values just outside the accepted ranges: 0 and 4 around the marks 1 to 3, 0x40 and 0x50
    // around the letters 'A' to 'O', and 0x80 with the sign bit set. The last is reported as -128,
    // since the error carries the tag as a signed byte.
    for (uint8_t bad : {uint8_t{0x40}, uint8_t{0x50}, uint8_t{0}, uint8_t{0x80}, uint8_t{4}}) {
        StreamHolder<VecStream> r(Tagged({bad, 3}));
        XError e = CaughtError([&] { r->SkipToTag(3, 0); });
        ASSERT_STREQ(e.GetCode(), "STRM_UNEXPECTED_TAG");
        EXPECT_EQ(ParmLong(e, "GotIllegalTag"), static_cast<int8_t>(bad));
    }
    // A field claiming more bytes than the stream holds is refused before
    // the skip, which would move the stream past its end (and grow a
    // dynamic memory stream's handle there).
    const Bytes claim = {0x41, 0xF0, 0xFF, 0xFF, 0x0F, 3};
    StreamHolder<VecStream> v(Tagged(claim));
    EXPECT_EQ(ovtest::RaisedCode([&] { v->SkipToTag(3, 0); }), "STRM_EOF");
    Handle h = OvNewHandle(static_cast<int32_t>(claim.size()));
    std::memcpy(*h, claim.data(), claim.size());
    StreamHolder<ADynamicMemStream> d(ADynamicMemStream::New(h));
    d->SetUseTags(1);
    EXPECT_EQ(ovtest::RaisedCode([&] { d->SkipToTag(3, 0); }), "STRM_EOF");
    // An unchanged size shows that the stream did not enlarge the handle to reach the claimed
    // position.
    EXPECT_EQ(OvGetHandleSize(h), static_cast<int32_t>(claim.size()));
    OvDisposeHandle(h);

    StreamHolder<VecStream> r(Tagged({'E', 1, 2, 3}));
    r->SetTraceFunc(ovtest::RecordingPrintfRtn);
    ovtest::RecordedPrintfText().clear();
    r->SkipToTag(3, 0);
    const std::string tag(ovtest::Cat({" ", std::string(16, ' '), " TagMark         : "}));
    // Tag 69 is 'E' with 2 bytes of data, so the skip goes from 1 to 3, where the wanted tag is
    // read and traced in turn.
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              tag + "69\n bytes            Skipping        : 2\nSetPosition(3)\n" + tag + "3\n");
}

TEST_F(AStreamTagsTest, WithoutTagsMarksTouchNothing) {
    StreamHolder<VecStream> s(Tagged({0x40, 0x40}, false));
    // 0x40 is no valid tag and would be refused if it were looked at. The answer 0 with the
    // position still at 0 shows that nothing was read.
    EXPECT_EQ(s->SkipToTag(3, 0), 0);
    s->ReadEndObject();
    EXPECT_EQ(s->GetPosition(), 0);
    s->SetPosition(2);
    s->WriteEndObject();
    EXPECT_EQ(s->bytes.size(), 2u);
}

TEST_F(AStreamTagsTest, PatchTableLimitAndEmptyWrite) {
    StreamHolder<VecStream> s(Tagged({}, false));
    s->bytes.resize(7);
    s->SetPosition(7);
    // With an empty table the call must not move the stream.
    s->WritePatches();
    EXPECT_EQ(s->GetPosition(), 7);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s->AddPatch(0, 0, 1), 1);
    // The table holds ten entries. A further one is turned down by the return value and not by an
    // error, so a caller has to check the answer; the count stays at 10.
    EXPECT_EQ(s->AddPatch(0, 0, 1), 0);
    EXPECT_EQ(s->PatchCount(), 10);
}

TEST_F(AStreamTagsTest, PatchesFillLengthsAndRestoreSwapping) {
    for (bool swapBefore : {false, true}) {
        StreamHolder<VecStream> s(Tagged({}, false));
        s->bytes.assign(6, 0xEE);
        s->SetPosition(6);
        s->SetSwapBytes(swapBefore);
        // Each entry gives the start of a stretch, the place of its length field and the byte
        // order. The entry is queued before its placeholder is written, and WritePatches later
        // stores the distance from the start to the end of the stream there.
        EXPECT_EQ(s->AddPatch(10, 6, 1), 1);  // start 10, patch at 6
        s->WriteLong("placeholder", 0);
        s->Write(Bytes(20, 0xAA).data(), 20);
        EXPECT_EQ(s->AddPatch(0, 30, 0), 1);  // reversed order, at the end
        s->WriteLong("placeholder", 0);
        s->WritePatches();
        EXPECT_EQ(s->GetPosition(), 34);
        EXPECT_EQ(s->IsSwapBytesOn(), swapBefore);
        EXPECT_EQ(s->PatchCount(), 0);
        const Bytes first(s->bytes.begin() + 6, s->bytes.begin() + 10);
        EXPECT_EQ(first, swapBefore ? (Bytes{0, 0, 0, 24}) : (Bytes{24, 0, 0, 0}));  // 34 - 10
        const Bytes second(s->bytes.begin() + 30, s->bytes.end());
        // The end is 6 + 4 + 20 + 4 = 34 and this stretch starts at 0. With a last argument of 0
        // the bytes come out high byte first whatever the stream's own setting, while the first
        // patch follows that setting.
        EXPECT_EQ(second, (Bytes{0, 0, 0, 34}));
    }
    // With field tags on the patch is a tagged Long: 5 bytes.
    StreamHolder<VecStream> t(Tagged());
    t->WriteBeginTagMark(1);
    t->AddPatch(2, 2, 1);
    t->WriteLong("placeholder", 0);
    // The begin mark fills offsets 0 and 1 and the tagged Long offsets 2 to 6, so the length is 7
    // - 2 = 5, counting the tag byte too.
    t->WritePatches();
    EXPECT_EQ(t->bytes, (Bytes{1, 1, 'G', 5, 0, 0, 0}));
}

// An entry whose position the stream refuses: the entries before it stay
// written, the stream is back at its end in its own order, and nothing is
// left queued for the next WritePatches.
TEST_F(AStreamTagsTest, FailedPatchRestoresTheStreamAndEmptiesTheTable) {
    for (bool swapBefore : {false, true}) {
        StreamHolder<VecStream> s(Tagged({}, false));
        s->bytes.assign(4, 0);
        s->SetSwapBytes(swapBefore);
        ASSERT_EQ(s->AddPatch(0, 0, 0), 1);    // written, most significant byte first
        ASSERT_EQ(s->AddPatch(0, 100, 1), 1);  // beyond the end: refused
        ASSERT_EQ(s->AddPatch(0, 0, 1), 1);    // never reached
        // The stream must stand at its end here: the first entry then stores 4 - 0 = 4.
        s->SetPosition(4);
        EXPECT_EQ(CaughtError([&] { s->WritePatches(); }).GetCode(), std::string("STRM_BAD_POSITION"));
        EXPECT_EQ(s->GetPosition(), 4);
        EXPECT_EQ(s->IsSwapBytesOn(), swapBefore);
        EXPECT_EQ(s->PatchCount(), 0);
        // Had the third entry run, it would have rewritten the same four bytes in the stream's own
        // order. Without swapping that gives 4, 0, 0, 0, so that pass is the one that can tell the
        // difference.
        EXPECT_EQ(s->bytes, (Bytes{0, 0, 0, 4}));
        s->WritePatches();  // nothing queued: nothing written
        EXPECT_EQ(s->bytes, (Bytes{0, 0, 0, 4}));
    }
}

// Reading garbage: every prefix and every one-bit flip of a tagged stream,
// through a reader that takes all its fields and through the skipper, raises
// only stream errors.
Bytes SampleStream() {
    // Covers fixed-size fields, counted ones, a null string and a nested object, so that damage
    // can hit each of these forms. ReadAll mirrors this sequence call by call; a field added here
    // needs its read there.
    VecStream* s = VecStream::New();
    s->SetClassFuncW(WriteVersion, nullptr);
    s->SetUseTags(1);
    s->WriteClassMark(kCid, 2);
    s->WriteBeginTagMark(3);
    s->WriteBoolean("b", 1);
    s->WriteShort("s", -3);
    s->WriteLong("l", 77);
    s->WriteString("t", "hello");
    s->WriteString("n", nullptr);
    const uint8_t d[3] = {1, 2, 3};
    s->WriteBytes("d", d, 3);
    s->WriteInt64orLong("w", 1LL << 40);
    s->WriteRational("r", Rational(2, 5));
    s->WriteClassMark(kCid, 1);  // a nested object
    s->WriteBeginTagMark(1);
    s->WriteDouble("x", 0.5);
    s->WriteEndObject();
    s->WriteEndObject();
    // The bytes are a member of the stream and are copied out before it is disposed of.
    Bytes out = s->bytes;
    s->Dispose();
    return out;
}

// Reads the fields of SampleStream in the order they were written and ignores the values, since
// only the errors matter. The buffers fit the undamaged data, so a damaged count has to be refused
// by the read itself.
void ReadAll(AStream* s) {
    s->CheckClassMark(kCid, 1, 5);
    s->ReadBeginTagMark();
    s->ReadBoolean("b");
    s->ReadShort("s");
    s->ReadLong("l");
    char buf[16];
    s->ReadString("t", buf, sizeof buf);
    s->ReadString("n", buf, sizeof buf);
    uint8_t d[3];
    s->ReadBytes("d", d, 3);
    s->ReadInt64orLong("w");
    Rational r;
    s->ReadRational("r", &r);
    s->ReadClassMark(kCid);
    s->ReadBeginTagMark();
    s->ReadDouble("x");
    s->ReadEndObject();
    s->ReadEndObject();
}

TEST_F(AStreamTagsTest, GarbageRaisesOnlyStreamErrors) {
    const Bytes good = SampleStream();
    {
        // The undamaged sample has to read through to its last byte first; otherwise the damaged
        // cases could all fail early for an unrelated reason.
        StreamHolder<VecStream> r(Tagged(good));
        ReadAll(r.s);
        EXPECT_EQ(static_cast<size_t>(r->GetPosition()), good.size());
    }
    const std::set<std::string> allowed = {"STRM_UNEXPECTED_TAG",
                                           "STRM_ILLEGAL_OBJECT_VERSION",
                                           "STRM_ILLEGAL_MINOR_VERSION",
                                           "STRM_INCORRECT_LENGTH",
                                           "STRM_EOF",
                                           "STRM_BAD_POSITION",
                                           "STRM_BAD_LENGTH",
                                           "STRM_BUF_SMALL"};
    // For a sample of n bytes this makes n prefixes, from the empty one to one byte short, and 8n
    // copies with a single flipped bit.
    std::vector<Bytes> cases;
    for (size_t n = 0; n < good.size(); ++n)
        cases.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
    for (size_t i = 0; i < good.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes b = good;
            b[i] ^= static_cast<uint8_t>(1 << bit);
            cases.push_back(b);
        }
    for (const Bytes& data : cases) {
        for (bool swap : {false, true}) {
            for (int mode = 0; mode < 2; ++mode) {
                StreamHolder<VecStream> r(Tagged(data));
                r->SetSwapBytes(swap);
                const std::string code = ovtest::RaisedCode([&] {
                    if (mode == 0) {
                        ReadAll(r.s);
                    } else {
                        // The second reader takes only the outer class mark and leaves the rest to
                        // the skipper, with two end calls for the two objects in the sample.
                        r->ReadClassMark(kCid);
                        r->ReadEndObject();
                        r->ReadEndObject();
                    }
                });
                // Finding no error is fine, because some damage still forms a valid stream.
                // Flipping the lowest bit of version 2 gives 3, inside the accepted 1 to 5, while
                // flipping the next but one gives 6 and raises.
                if (!code.empty()) {
                    EXPECT_TRUE(allowed.count(code)) << code << " " << testing::PrintToString(data);
                }
            }
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
