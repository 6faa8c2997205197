/*
 * Checks the arithmetic of film edge codes: the table of film types, the conversion between a
 * footage with frame and a plain frame count, the descriptors that travel with each count, and the
 * uneven feet of 3-perforation film. Most tests run a table of known answers, while the
 * 3-perforation walk is also compared with a frame-by-frame count and with its own inverse. A
 * RecordingFatal in scope collects fatal reports, so a test can count them, read the last message
 * and still see the value returned. The default film and edge types are state of the whole
 * process, so the test that changes them restores them on exit.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/media/EdgeCode.h"

#include "MediaTestHelpers.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using mediatest::Contains;

edgecodeDesc_t Film(filmType_t type, edgeType_t edge = 0) { return ECCreateDesc("KJ231234", type, edge); }

// A position on 3-perforation film. Comparing whole positions lets one check cover all three
// parts, and the stream operator below lets GoogleTest print both sides when they differ.
struct Pos {
    int32_t footage;
    int16_t frame, phase;
    bool operator==(const Pos&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pos& p) {
    return os << "(" << p.footage << ", " << p.frame << ", " << p.phase << ")";
}

// Moves a position by a signed number of frames and gathers the three output arguments of
// ECCalc3Perf into one value.
Pos Walk(int32_t footage, int16_t frame, int16_t phase, int32_t by) {
    Pos p{};
    ECCalc3Perf(footage, frame, phase, by, &p.footage, &p.frame, &p.phase);
    return p;
}

// ---- The film-type table ---------------------------------------------------

TEST(EdgeCodeTable, EveryFilmType) {
    // The expected row of one film type. Frames per footage and frames per key number are separate
    // because they differ for types 1 (40 and 20) and 7 (21 and 16).
    struct Row {
        filmType_t type;
        int16_t perfs;
        int32_t perFootage, perKey;
        double cm;
        int32_t scale;
    };
    const Row rows[] = {
        {0, 4, 16, 16, 1.9, 1},   {1, 1, 40, 20, 0.762, 1},  {2, 5, 24, 24, 2.375, 1},
        {3, 8, 15, 15, 3.8, 1},   {4, 1, 40, 40, 0.762, 1},  {5, 15, 8, 8, 7.125, 1},
        {6, 8, 8, 8, 3.8, 1},     {7, 3, 21, 16, 1.425, 1},  {9, 16, 4, 4, 5.6, 2},
        {10, 2, 32, 32, 0.95, 1}, {11, 10, 12, 12, 4.75, 1},
    };
    // The recorder spans the whole loop, so the zero count after it proves that no listed type
    // took the fatal path.
    ovtest::RecordingFatal fatal;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(ECGetNumPerfs(r.type), r.perfs);
        const filmInfo_t info = ECGetFilmInfo(r.type);
        EXPECT_EQ(info.framesPerFootage, r.perFootage);
        EXPECT_EQ(info.framesPerKey, r.perKey);
        EXPECT_DOUBLE_EQ(info.frameLengthCm, r.cm);
        EXPECT_EQ(info.frameNumberScale, r.scale);
        // One key-number count is framesPerKey frames.
        const edgecodeDesc_t d = Film(r.type);
        EXPECT_EQ(ECConstruct(3, 5, &d).frames, 3 * r.perKey + 5);
        // For type 0 this is 16 * 12000 + 16 = 192016 frames, and for type 7 it is 16 * 16036 + 21
        // = 256597.
        EXPECT_EQ(ECGetMaxDuration(&d), r.perKey * (r.type == 7 ? 16036 : 12000) + r.perFootage);
    }
    EXPECT_EQ(fatal.Count(), 0u);
    // Type 8 has a perforation count but no row in the film information, which is why it is
    // missing from the table above and is checked alone.
    EXPECT_EQ(ECGetNumPerfs(8), 12);
}

TEST(EdgeCodeTable, TypesWithoutARowAreFatal) {
    ovtest::RecordingFatal fatal;
    // The values lie just below the range, just above it and far above it. Each call reports once
    // and then returns 0, which a caller sees only because the recorder lets the fatal call
    // return.
    for (filmType_t bad : {-1, 12, 64}) {
        EXPECT_EQ(ECGetNumPerfs(bad), 0) << bad;
    }
    EXPECT_EQ(fatal.Count(), 3u);
    EXPECT_EQ(fatal.LastMessage(), "FtlAbort called.");
    // No row for 8: the fatal path, then one frame per unit (nothing divides by zero).
    const edgecodeDesc_t d8 = Film(8);
    int32_t footage = 0;
    int16_t frame = 0;
    // With one frame per unit, 37 frames become footage 37 and frame 0. Creating the value and
    // taking it apart add a single report between them, so the count goes from 3 to 4.
    ECDeconstruct(ECCreateDur(37, &d8), &footage, &frame);
    EXPECT_EQ(footage, 37);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(fatal.Count(), 4u);
    EXPECT_EQ(fatal.LastMessage(), "FtlAbort called.");
}

// ---- Values ----------------------------------------------------------------

TEST(EdgeCodeValue, ConstructAndDeconstruct) {
    const edgecodeDesc_t d0 = Film(0), d1 = Film(1);
    // The same label gives different counts: 3 * 16 + 5 = 53 on film type 0 and 3 * 20 + 5 = 65 on
    // type 1.
    EXPECT_EQ(ECConstruct(3, 5, &d0).frames, 53);
    EXPECT_EQ(ECConstruct(3, 5, &d1).frames, 65);
    struct Case {
        int32_t frames;
        int32_t footage;
        int16_t frame;
    };
    // Division truncates toward zero, so a negative count gives a footage and frame that are zero
    // or negative: -17 is (-1, -1) and -2 is (0, -2). The exception is -1, which reads as the last
    // frame before footage 10000. INT32_MIN divides by 16 without a remainder.
    const Case cases[] = {{53, 3, 5},   {0, 0, 0},      {15, 0, 15},
                          {16, 1, 0},   {-1, 9999, 15}, {-17, -1, -1},
                          {-16, -1, 0}, {-2, 0, -2},    {INT32_MIN, INT32_MIN / 16, 0}};
    for (const Case& c : cases) {
        int32_t footage = 0;
        int16_t frame = 0;
        ECDeconstruct(ECCreateDur(c.frames, &d0), &footage, &frame);
        EXPECT_EQ(footage, c.footage) << c.frames;
        EXPECT_EQ(frame, c.frame) << c.frames;
    }
    ovtest::RecordingFatal fatal;
    int16_t frame = 0;
    // A null output is reported by its name, but the other output is still filled in.
    ECDeconstruct(ECCreateDur(5, &d0), nullptr, &frame);
    EXPECT_EQ(frame, 5);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_TRUE(Contains(fatal.LastMessage(), "footage_number")) << fatal.LastMessage();
    EXPECT_EQ(ECConstruct(1, 0, nullptr).frames, 16);  // the default (film type 0)
    EXPECT_TRUE(Contains(fatal.LastMessage(), "ecDesc")) << fatal.LastMessage();
}

TEST(EdgeCodeValue, DescriptorsDefaultsAndEquality) {
    // The default film and edge types are the process's: put them back.
    const ovcore::ScopeExit restore([film = ECGetDefFilmType(), edge = ECGetDefEdgeType()] {
        // Runs when the test ends, also when it ends early, so tests that follow find the defaults
        // they expect.
        ECSetDefFilmType(film);
        ECSetDefEdgeType(edge);
    });
    const edgecodeDesc_t d = ECCreateDesc("abcdefghXYZ", 1, 2);
    // The prefix fills all eight bytes, so it has to be read with an explicit length; reading on
    // to a terminator would run out of the array.
    EXPECT_EQ(std::string(d.prefix, 8), "abcdefgh");  // eight characters, not terminated
    const edgecodeDesc_t upper = ECCreateDesc("ABCDEFGH", 1, 2);
    EXPECT_TRUE(ECDescEqual(&d, &upper));
    // One field changed at a time: each compared field makes the two differ;
    // the 3-perf reference takes no part.
    struct Change {
        const char* field;
        void (*change)(edgecodeDesc_t&);
        bool equal;
    } changes[] = {
        {"perfRef", [](edgecodeDesc_t& e) { e.perfRef = 7; }, true},
        {"perfRefFootage", [](edgecodeDesc_t& e) { e.perfRefFootage = 99; }, true},
        {"perfFlags", [](edgecodeDesc_t& e) { e.perfFlags = 0x20; }, false},
        {"filmType", [](edgecodeDesc_t& e) { e.filmType = 3; }, false},
        {"edgeType", [](edgecodeDesc_t& e) { e.edgeType = 5; }, false},
        {"prefix[7]", [](edgecodeDesc_t& e) { e.prefix[7] = 'x'; }, false},
    };
    // Each change is applied to a fresh copy, so differences don't add up. Both argument orders
    // are compared, because equality must not depend on which descriptor comes first.
    for (const Change& c : changes) {
        edgecodeDesc_t other = upper;
        c.change(other);
        EXPECT_EQ(bool(ECDescEqual(&d, &other)), c.equal) << c.field;
        EXPECT_EQ(bool(ECDescEqual(&other, &d)), c.equal) << c.field;
    }
    const edgecodeDesc_t shortPrefix = ECCreateDesc(nullptr, 1, 2);
    EXPECT_EQ(shortPrefix.prefix[0], '\0');
    EXPECT_FALSE(ECDescEqual(&d, &shortPrefix));
    const edgecode_t a = ECCreateDur(10, &d), b = ECCreateDur(10, &upper), c = ECAdd(b, 1);
    EXPECT_TRUE(ECEqual(&a, &b));
    EXPECT_FALSE(ECEqual(&a, &c));
    // The difference is the second count minus the first: 11 - 10 = 1.
    EXPECT_EQ(ECDiff(a, c), 1);
    EXPECT_EQ(ECSetFrames(a, 77).frames, 77);
    // One past the largest count wraps to the smallest. Plain signed addition doesn't promise that
    // in C++, so ECAdd must not rely on it.
    EXPECT_EQ(ECAdd(ECCreateDur(INT32_MAX, &d), 1).frames, INT32_MIN);

    const edgecode_t def = ECGetDefault(4);
    EXPECT_EQ(std::string(def.desc.prefix, 8), "??XXXXXX");
    EXPECT_EQ(def.desc.filmType, 0);
    ECSetDefFilmType(7);
    ECSetDefEdgeType(3);
    EXPECT_EQ(ECGetDefFilmType(), 7);
    EXPECT_EQ(ECGetDefEdgeType(), 3);
    edgecodeDesc_t unset = d;
    // One unset field makes both types come from the defaults: the film type here is set to 1, yet
    // the result has 7. The second case shows the same for the edge type, where a set 2 gives way
    // to 3.
    unset.edgeType = kECUnset;
    EXPECT_EQ(ECCreateDur(5, &unset).desc.filmType, 7);
    unset = d;
    unset.filmType = kECUnset;
    EXPECT_EQ(ECCreateDur(5, &unset).desc.edgeType, 3);
    EXPECT_EQ(ECCreateDur(5, nullptr).desc.filmType, 7);
    EXPECT_EQ(ECCreateDur(5, &d).desc.filmType, 1);

    ovtest::RecordingFatal fatal;
    // A null argument is reported under its parameter name, and the comparison then answers false.
    EXPECT_FALSE(ECDescEqual(&d, nullptr));
    EXPECT_TRUE(Contains(fatal.LastMessage(), "ecDesc2")) << fatal.LastMessage();
    EXPECT_FALSE(ECEqual(nullptr, &a));
    EXPECT_TRUE(Contains(fatal.LastMessage(), "EC1")) << fatal.LastMessage();
}

// A prefix in capitals is the same label under Turkish, where the C
// library's tolower leaves I alone.
TEST(EdgeCodeValue, DescriptorEqualityIgnoresTheHostsLocale) {
    const edgecodeDesc_t small = ECCreateDesc("kiwiline", 1, 2);
    const edgecodeDesc_t capitals = ECCreateDesc("KIWILINE", 1, 2);
    ovtest::ScopedLocale locale;
    // Without the locale the test could not show anything, so it is reported as skipped rather
    // than passed.
    if (!locale.Set(ovtest::kTurkishLocale)) GTEST_SKIP() << "no Turkish locale (tools/install-deps.sh)";
    EXPECT_TRUE(ECDescEqual(&small, &capitals));
    EXPECT_TRUE(ECDescEqual(&capitals, &small));
}

TEST(EdgeCodeValue, ChangeFilmTypeKeepsTheLabel) {
    const edgecodeDesc_t d0 = Film(0);
    // Footage 10, frame 3 is the label to keep. It is 10 * 16 + 3 = 163 frames on type 0 and 10 *
    // 20 + 3 = 203 on type 1, so the count has to change with the type.
    edgecode_t ec = ECConstruct(10, 3, &d0);
    EXPECT_EQ(ec.frames, 163);
    ECChangeFilmType(&ec, 1);
    EXPECT_EQ(ec.frames, 203);
    EXPECT_EQ(ec.desc.filmType, 1);
    ECChangeFilmType(&ec, 1);  // unchanged type: nothing
    EXPECT_EQ(ec.frames, 203);
    // From 3-perf the position comes from the walk (reference footage 0, frame 0, phase 1).
    const edgecodeDesc_t d7 = Film(7);
    // 64 frames are three whole feet and the next 21 fill a fourth, so the label is footage 4,
    // frame 0. Dividing 85 by the table's 16 frames would give footage 5, frame 5 instead.
    ec = ECCreateDur(64 + 21, &d7);
    ECChangeFilmType(&ec, 0);
    EXPECT_EQ(ec.frames, 4 * 16);
}

// ---- Three perforations ----------------------------------------------------

TEST(EdgeCode3Perf, WalkKnownAnswers) {
    struct Case {
        int32_t footage;
        int16_t frame, phase;
        int32_t by;
        Pos result;
    };
    // Feet in phases 1, 2 and 3 hold 21, 21 and 22 frames, so 64 frames make three feet and return
    // to the same phase. From (100, 3, 2), 20 frames reach frame 23 of a 21-frame foot, which is
    // frame 2 of foot 101 in phase 3.
    const Case cases[] = {
        {0, 0, 1, 0, {0, 0, 1}},    {0, 0, 1, 21, {1, 0, 2}},    {0, 0, 1, 64, {3, 0, 1}},
        {0, 0, 1, 63, {2, 21, 3}},  {0, 0, 1, -1, {-1, 21, 3}},  {0, 0, 1, 20, {0, 20, 1}},
        {0, 0, 1, 42, {2, 0, 3}},   {0, 0, 3, 22, {1, 0, 1}},    {0, 0, 3, 21, {0, 21, 3}},
        {0, 0, 1, -64, {-3, 0, 1}}, {0, 0, 1, -65, {-4, 21, 3}}, {100, 3, 2, 20, {101, 2, 3}},
        {5, 0, 2, 128, {11, 0, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(c.footage, c.frame, c.phase, c.by), c.result)
            << c.footage << "," << c.frame << "," << c.phase << " by " << c.by;
    }
    // The phase given is that of the target foot, and the feet before it are counted back from
    // there. Foot 1 in phase 1 follows a phase 3 foot, hence 22. Foot 2 in phase 3 follows phases
    // 1 and 2, hence 42, but in phase 1 it follows 2 and 3, hence 43.
    EXPECT_EQ(ECConstruct3Perf(1, 0, 1), 22);
    EXPECT_EQ(ECConstruct3Perf(2, 0, 3), 42);
    EXPECT_EQ(ECConstruct3Perf(2, 0, 1), 43);
    EXPECT_EQ(ECConstruct3Perf(3, 5, 1), 69);
}

// The walk against a frame-by-frame oracle: a foot holds 21 frames, 22 in
// phase 3, and the phases follow 1, 2, 3, 1, ...
TEST(EdgeCode3Perf, WalkMatchesSteppingFrameByFrame) {
    std::mt19937 rng(ovtest::TestSeed());
    auto length = [](int phase) { return phase == 3 ? 22 : 21; };
    for (int i = 0; i < 3000; ++i) {
        const int16_t phase = int16_t(1 + rng() % 3);
        const int32_t footage = int32_t(rng() % 2001) - 1000;
        // The frame must lie inside its foot: 0 to 20, or 0 to 21 in phase 3. The other draws
        // cover footages from -1000 to 1000 and moves from -500 to 500, so many walks cross zero.
        const int16_t frame = int16_t(rng() % uint32_t(length(phase)));
        const int32_t by = int32_t(rng() % 1001) - 500;
        Pos o{footage, frame, phase};
        for (int32_t k = 0; k < (by < 0 ? -by : by); ++k) {
            if (by > 0) {
                if (++o.frame == length(o.phase)) {
                    o.frame = 0;
                    ++o.footage;
                    o.phase = int16_t(o.phase % 3 + 1);
                }
            } else if (o.frame-- == 0) {
                // Stepping back from frame 0 enters the previous foot at its last frame. The phase
                // has to change first, because it decides whether that frame is 20 or 21.
                --o.footage;
                o.phase = int16_t(o.phase == 1 ? 3 : o.phase - 1);
                o.frame = int16_t(length(o.phase) - 1);
            }
        }
        ASSERT_EQ(Walk(footage, frame, phase, by), o) << Pos{footage, frame, phase} << " by " << by;
    }
}

// The absolute count from footage 0 is the walk read backwards, for each
// phase that footage 0 may have.
TEST(EdgeCode3Perf, AbsoluteCountInvertsTheWalk) {
    for (int16_t start = 1; start <= 3; ++start) {
        // 640 frames are ten full cycles of 64, so the feet and phase changes of a cycle are
        // passed repeatedly from each starting phase.
        for (int32_t n = 0; n < 640; ++n) {
            const Pos p = Walk(0, 0, start, n);
            ASSERT_EQ(ECConstruct3Perf(p.footage, p.frame, p.phase), n)
                << "start phase " << start << " n " << n;
        }
    }
}

TEST(EdgeCode3Perf, ReferenceAndDeconstruct) {
    edgecode_t ec = ECCreateDur(20, nullptr);
    ec.desc.filmType = 7;
    ECSet3PerfInfo(&ec, 100, 3, 2);
    // The frame sits above the two low bits that hold the phase: 3 * 4 + 2 = 14. The reference
    // footage has a field of its own.
    EXPECT_EQ(ec.desc.perfRef, (3 << 2) | 2);
    EXPECT_EQ(ec.desc.perfRefFootage, 100);
    int32_t footage;
    int16_t frame, phase;
    ECGet3PerfInfo(&ec, &footage, &frame, &phase);
    EXPECT_EQ(Pos({footage, frame, phase}), Pos({100, 3, 2}));
    // The count is measured from the stored reference: 20 frames on from (100, 3, 2) is (101, 2,
    // 3).
    ECDeconstruct3Perf(ec, &footage, &frame, &phase);
    EXPECT_EQ(Pos({footage, frame, phase}), Pos({101, 2, 3}));
    // Phase 0 is stored and read as 1.
    ECSet3PerfInfo(&ec, 7, 63, 0);
    EXPECT_EQ(ec.desc.perfRef, (63 << 2) | 1);
    // Writing the field directly leaves the phase bits at 0, which ECSet3PerfInfo itself would
    // have stored as 1, so this checks the reading side alone.
    ec.desc.perfRef = 5 << 2;
    ECGet3PerfInfo(&ec, &footage, &frame, &phase);
    EXPECT_EQ(Pos({footage, frame, phase}), Pos({7, 5, 1}));
    ovtest::RecordingFatal fatal;
    ECDeconstruct3Perf(ec, &footage, &frame, nullptr);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_TRUE(Contains(fatal.LastMessage(), "perf_number")) << fatal.LastMessage();
}

}  // namespace OVTEST_FILE
}  // namespace
