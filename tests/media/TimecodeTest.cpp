#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/media/Timecode.h"

#include "FakeTime.h"
#include "MediaTestHelpers.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace mediatest;

// ---- Construction and decomposition ----------------------------------------

TEST(TimecodeConstruct, DescriptorsAndDefaults) {
    const FreshTimecodeSettings fresh;
    EXPECT_EQ(TCCreateDesc(1, 30).flags, 1u);
    EXPECT_EQ(TCCreateDesc(1, 25).flags, 0u);  // drop only at 30
    EXPECT_EQ(TCCreateDesc(0, 30).flags, 0u);
    const timecode_t d = TCGetDefault(7);
    EXPECT_EQ(d.desc.framesPerSec, 30);
    EXPECT_EQ(d.desc.flags, 0u);
    EXPECT_EQ(d.frames, 7);
    // A null descriptor or a rate of 0 selects the default.
    const timecodeDesc_t zero{5, 0, 0, 0, 0};
    EXPECT_EQ(TCCreateDur(3, &zero).desc.framesPerSec, 30);
    EXPECT_EQ(TCCreateDur(3, nullptr).desc.flags, 0u);
    EXPECT_EQ(TCCreateDur(3, &kND25).desc.framesPerSec, 25);
    // Equality takes all flag bits and the rate, not the reserved fields.
    const timecodeDesc_t other{2, 30, 7, 7, 99};
    const timecodeDesc_t reservedOnly{0, 30, 7, 7, 99};
    EXPECT_FALSE(TCDescEqual(&kND30, &other));
    EXPECT_TRUE(TCDescEqual(&kND30, &reservedOnly));
    EXPECT_TRUE(TCDescEqual(&kND30, nullptr));
    EXPECT_FALSE(TCDescEqual(&kND25, nullptr));
}

TEST(TimecodeConstruct, DefaultFormatOrsTheRawDropByte) {
    const FreshTimecodeSettings fresh;
    TCSetDefaultFormat(25, 0);
    EXPECT_EQ(TCGetDefaultDesc().framesPerSec, 25);
    TCSetDefaultFormat(0, 1);  // rate kept
    EXPECT_EQ(TCGetDefaultDesc().framesPerSec, 25);
    EXPECT_EQ(TCGetDefaultDesc().flags, 1u);
    TCSetDefaultFormat(0, 2);  // bit 0 cleared, then 2 OR-ed in
    EXPECT_EQ(TCGetDefaultDesc().flags, 2u);
    // A default with bit 0 at 25 counts on the drop-frame row.
    TCSetDefaultFormat(0, 1);
    int16_t m = 0, s = 0, f = 0;
    TCDeconstruct(TCGetDefault(1800), nullptr, nullptr, &m, &s, &f);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(f, 2);
}

// The default format is one word: a reader on another thread sees either
// the old format or the new one, never the rate of one with the flags of the
// other.
TEST(TimecodeConstruct, DefaultFormatReadFromManyThreads) {
    const FreshTimecodeSettings fresh;
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const timecodeDesc_t d = TCGetDefaultDesc();
                const bool known =
                    (d.framesPerSec == 30 && d.flags <= 1) || (d.framesPerSec == 25 && d.flags == 0);
                if (!known) mixed.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        TCSetDefaultFormat(25, 0);
        TCSetDefaultFormat(30, 1);
    }
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(TCGetDefaultDesc().framesPerSec, 30);
    EXPECT_EQ(TCGetDefaultDesc().flags, 1u);
}

// Drop-frame: frame labels 00 and 01 are skipped at the start of every minute
// except each tenth. So minute m of a ten-minute block (m = 1..9) starts at
// count 1800 + (m - 1) * 1798 = m * 1798 + 2 with label mm:00;02, the block
// holds 1800 + 9 * 1798 = 17982 frames, an hour 6 * 17982 = 107892.
TEST(TimecodeConstruct, DropFrameKnownAnswers) {
    struct Case {
        int32_t frames;
        const char* label;
    };
    const Case cases[] = {
        {0, "00;00;00;00"},       {29, "00;00;00;29"},      {30, "00;00;01;00"},     {1799, "00;00;59;29"},
        {1800, "00;01;00;02"},    {1801, "00;01;00;03"},    {3597, "00;01;59;29"},   {3598, "00;02;00;02"},
        {16185, "00;09;00;03"},   {17981, "00;09;59;29"},   {17982, "00;10;00;00"},  {17983, "00;10;00;01"},
        {19781, "00;10;59;29"},   {19782, "00;11;00;02"},   {35963, "00;19;59;29"},  {35964, "00;20;00;00"},
        {107891, "00;59;59;29"},  {107892, "01;00;00;00"},  {109692, "01;01;00;02"}, {2589407, "23;59;59;29"},
        {2589408, "00;00;00;00"}, {2589409, "00;00;00;01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const timecode_t tc = TCCreateDur(c.frames, &kDF30);
        EXPECT_EQ(Str(tc), c.label);
        if (c.frames < 2589408) {
            EXPECT_EQ(Parse(c.label, &kDF30).frames, c.frames);
        }
    }
    int16_t d, h, m, s, f;
    TCDeconstruct(TCCreateDur(2589408 + 107892, &kDF30), &d, &h, &m, &s, &f);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 1);
}

// Every minute of a day: the first frame of the minute and the frame before it.
TEST(TimecodeConstruct, DropFrameEveryMinuteBoundary) {
    for (int minute = 1; minute < 24 * 60; ++minute) {
        const int h = minute / 60, m = minute % 60;
        // Derivation above: a ten-minute block is 17982 frames; within it,
        // minute u (1..9) starts at u * 1798 + 2.
        const int32_t start = (minute / 10) * 17982 + (minute % 10 ? (minute % 10) * 1798 + 2 : 0);
        char label[32], before[32];
        std::snprintf(label, sizeof label, "%02d;%02d;00;%02d", h, m, m % 10 ? 2 : 0);
        const int pm = (minute - 1) % 60, ph = (minute - 1) / 60;
        std::snprintf(before, sizeof before, "%02d;%02d;59;29", ph, pm);
        ASSERT_EQ(Str(TCCreateDur(start, &kDF30)), label) << minute;
        ASSERT_EQ(Str(TCCreateDur(start - 1, &kDF30)), before) << minute;
        ASSERT_EQ(TCConstruct(0, int16_t(h), int16_t(m), 0, int16_t(m % 10 ? 2 : 0), &kDF30).frames, start);
    }
}

TEST(TimecodeConstruct, DroppedLabelsReadLinearly) {
    // 00;01;00;00 and ;01 do not exist; the label arithmetic puts them on the
    // two frames before the minute, which print as the labels that do.
    EXPECT_EQ(Parse("00;01;00;00", &kDF30).frames, 1798);
    EXPECT_EQ(Parse("00;01;00;01", &kDF30).frames, 1799);
    EXPECT_EQ(Str(TCCreateDur(1798, &kDF30)), "00;00;59;28");
    // Tenth minutes keep their 00 and 01.
    EXPECT_EQ(Parse("00;10;00;00", &kDF30).frames, 17982);
    EXPECT_EQ(Parse("00;10;00;01", &kDF30).frames, 17983);
}

TEST(TimecodeConstruct, NegativeCountsTruncateTowardZero) {
    struct Case {
        int32_t frames;
        timecodeDesc_t desc;
        int16_t d, h, m, s, f;
    };
    const Case cases[] = {
        {-1, kND30, 0, 0, 0, 0, -1},
        {-31, kND30, 0, 0, 0, -1, -1},
        {-2592001, kND30, -1, 0, 0, 0, -1},
        // Drop: units = (c - 2) / 1798 truncated, c -= units * 1798.
        {-1800, kDF30, 0, 0, -1, 0, -2},
        {-1, kDF30, 0, 0, 0, 0, -1},
        {-1799, kDF30, 0, 0, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        int16_t d, h, m, s, f;
        TCDeconstruct(TCCreateDur(c.frames, &c.desc), &d, &h, &m, &s, &f);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(f, c.f);
    }
    // Components are linear, negative ones included.
    EXPECT_EQ(TCConstruct(0, 0, 0, -1, 5, &kND30).frames, -25);
    EXPECT_EQ(TCConstruct(1, 0, 0, 0, 0, &kND25).frames, 2160000);
    EXPECT_EQ(TCConstruct(0, 0, 25, 0, 0, &kDF30).frames, 2 * 17982 + 5 * 1798);
}

TEST(TimecodeConstruct, EveryRateOfTheTable) {
    for (int r : {1, 23, 24, 25, 29, 30, 48, 50, 59, 60, 99, 100, 120, 1000, 30000, 65535}) {
        SCOPED_TRACE(r);
        const timecodeDesc_t desc = TCCreateDesc(0, uint16_t(r));
        const int64_t day = 86400LL * r;
        EXPECT_EQ(TCConstruct(0, 1, 0, 0, 0, &desc).frames, 3600 * r);
        EXPECT_EQ(TCConstruct(0, 0, 10, 0, 0, &desc).frames, 600 * r);
        EXPECT_EQ(TCConstruct(0, 0, 1, 1, 1, &desc).frames, 61 * r + 1);
        EXPECT_EQ(TCConstruct(1, 0, 0, 0, 0, &desc).frames, int32_t(uint32_t(day)));
        if (day > INT32_MAX) continue;  // a day's count wraps; nothing to take apart
        int16_t d, h, m, s, f;
        TCDeconstruct(TCConstruct(0, 23, 59, 59, int16_t(r - 1), &desc), &d, &h, &m, &s, &f);
        EXPECT_EQ(d, 0);
        EXPECT_EQ(h, 23);
        EXPECT_EQ(m, 59);
        EXPECT_EQ(s, 59);
        EXPECT_EQ(f, int16_t(r - 1));
    }
}

// ---- Arithmetic ------------------------------------------------------------

TEST(TimecodeArithmetic, AddAroundTheDay) {
    const int32_t day = 2592000;
    struct Case {
        int32_t frames, n, result;
    };
    const Case cases[] = {
        {0, -1, day - 1}, {0, day, day},      {0, day + 1, 1}, {0, 2 * day, day}, {5, -day, 5},
        {0, -day, 0},     {10, -11, day - 1}, {day, 0, day},   {0, 0, 0},
    };
    for (const Case& c : cases) {
        const timecode_t r = TCAddModDay(TCCreateDur(c.frames, &kND30), c.n);
        EXPECT_EQ(r.frames, c.result) << c.frames << " + " << c.n;
        EXPECT_TRUE(TCDescEqual(&r.desc, &kND30));
    }
    EXPECT_EQ(TCAddModDay(TCCreateDur(0, &kDF30), -1).frames, 2589407);
    EXPECT_EQ(TCAdd(TCCreateDur(INT32_MAX, &kND30), 1).frames, INT32_MIN);  // wraps, no fold
    EXPECT_EQ(TCAdd(TCCreateDur(5, &kND30), -10).frames, -5);
}

TEST(TimecodeArithmetic, DifferencesAroundTheClock) {
    const timecode_t h1 = Parse("01:00:00:00", &kND30);
    const timecode_t h23 = Parse("23:00:00:00", &kND30);
    const timecode_t h13 = Parse("13:00:00:00", &kND30);
    const int32_t hour = 108000;
    EXPECT_EQ(TCDiffModDay(h23, h1), 2 * hour);
    EXPECT_EQ(TCDiffModDay(h1, h23), 22 * hour);
    EXPECT_EQ(TCDiffModDay(h13, h1), -12 * hour);  // exactly half a day back: the plain difference
    EXPECT_EQ(TCDiffModDay(TCAdd(h13, 1), h1), 12 * hour - 1);
    EXPECT_EQ(TCDiffModDayForward(h23, h1), 2 * hour);
    EXPECT_EQ(TCDiffModDayForward(h1, h23), 22 * hour);
    EXPECT_EQ(TCDiffModDayForward(h1, h1), 0);
    // Different rates: a is relabelled at b's rate (the label stays).
    const timecode_t a25 = Parse("00:00:01:00", &kND25);
    const timecode_t b30 = Parse("00:00:02:00", &kND30);
    EXPECT_EQ(TCDiffModDay(a25, b30), 30);
    EXPECT_EQ(TCDiffModDayForward(b30, a25), 2160000 - 50 + 25);
}

TEST(TimecodeArithmetic, DiffReadsTheLoopModeOnce) {
    const FreshTimecodeSettings fresh;
    const timecode_t h23 = Parse("23:00:00:00", &kND30);
    const timecode_t h1 = Parse("01:00:00:00", &kND30);
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(TCDiff(h23, h1), -22 * 108000);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "sTCLoopsIsSet")) << fatal.LastMessage();
        EXPECT_FALSE(Contains(fatal.LastMessage(), "!sTCLoopsIsSet"));
    }
    TCSetLoop(1);
    EXPECT_EQ(TCGetLoop(), 1);
    EXPECT_EQ(TCDiff(h23, h1), 2 * 108000);
    {
        ovtest::RecordingFatal fatal;
        TCSetLoop(0);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "!sTCLoopsIsSet")) << fatal.LastMessage();
    }
}

TEST(TimecodeArithmetic, DiffWithoutLoopAcrossRates) {
    const FreshTimecodeSettings fresh;
    TCSetLoop(0);
    const timecode_t a25 = Parse("00:00:01:00", &kND25);
    const timecode_t b30 = Parse("00:00:02:00", &kND30);
    EXPECT_EQ(TCDiff(a25, b30), 30);
    EXPECT_EQ(TCDiff(b30, a25), -25);
}

TEST(TimecodeArithmetic, RelabellingKeepsTheLabel) {
    timecode_t tc = TCCreateDur(1800, &kND30);  // 00:01:00:00
    TCChangeDrop(&tc, 1);
    EXPECT_EQ(tc.frames, 1798);
    EXPECT_EQ(tc.desc.flags, 1u);
    EXPECT_EQ(Str(tc), "00;00;59;28");  // the label 00:01:00:00 does not exist in drop
    TCChangeDrop(&tc, 1);               // already drop: nothing
    EXPECT_EQ(tc.frames, 1798);
    tc = TCCreateDur(1800, &kDF30);
    TCChangeDrop(&tc, 0);
    EXPECT_EQ(Str(tc), "00:01:00:02");
    EXPECT_EQ(tc.frames, 1802);
    // Drop at another rate leaves a non-drop timecode with the same label.
    tc = TCCreateDur(77, &kND25);
    TCChangeDrop(&tc, 1);
    EXPECT_EQ(tc.frames, 77);
    EXPECT_EQ(tc.desc.flags, 0u);
    // The null timecode changes only its flag.
    tc = TCCreateDur(kTCNullFrames, &kND30);
    TCChangeDrop(&tc, 1);
    EXPECT_EQ(tc.frames, kTCNullFrames);
    EXPECT_EQ(tc.desc.flags, 1u);

    tc = Parse("01:02:03:04", &kND30);
    TCChangeFramesSec(&tc, 25);
    EXPECT_EQ(Str(tc), "01:02:03:04");
    EXPECT_EQ(tc.desc.framesPerSec, 25);
    EXPECT_EQ(tc.frames, TCConstruct(0, 1, 2, 3, 4, &kND25).frames);
}

// frames * new / old + 0.5 truncated; the single-precision operands are exact
// and every quotient is either a half or at least 1/(2 old) from one, so the
// integer form (2 f new + old) / (2 old), truncating, is the oracle.
TEST(TimecodeArithmetic, ConvertFpsScalesTheFrameField) {
    const int rates[] = {24, 25, 30, 48, 50, 60, 120};
    for (int from : rates) {
        for (int to : rates) {
            if (from == to) continue;
            for (int f = 0; f < from; ++f) {
                const timecodeDesc_t d = TCCreateDesc(0, uint16_t(from));
                timecode_t tc = TCConstruct(0, 1, 2, 3, int16_t(f), &d);
                TCConvertFPS(&tc, uint16_t(to));
                const int expect = (2 * f * to + from) / (2 * from);
                const timecodeDesc_t dt = TCCreateDesc(0, uint16_t(to));
                ASSERT_EQ(tc.frames, TCConstruct(0, 1, 2, 3, int16_t(expect), &dt).frames)
                    << from << "->" << to << " f=" << f;
            }
        }
    }
    // Halves go up: 15 at 30 is 12.5 at 25.
    timecode_t tc = Parse("00:00:01:15", &kND30);
    TCConvertFPS(&tc, 25);
    EXPECT_EQ(Str(tc), "00:00:01:13");
    tc = Parse("00:00:00:03", &kND24);
    TCConvertFPS(&tc, 60);  // 7.5 -> 8
    EXPECT_EQ(Str(tc), "00:00:00:08");
    // A negative frame field truncates toward zero: -1 at 30 is -0.83 + 0.5 at 25.
    tc = TCCreateDur(-1, &kND30);
    TCConvertFPS(&tc, 25);
    EXPECT_EQ(tc.frames, 0);
    tc = TCCreateDur(-2, &kND30);  // -1.67 + 0.5 -> -1
    TCConvertFPS(&tc, 25);
    EXPECT_EQ(tc.frames, -1);
}

TEST(TimecodeArithmetic, Limits) {
    EXPECT_EQ(TCGetMaxDuration(&kND30), 5 * 2592000);
    EXPECT_EQ(TCGetMaxDuration(&kDF30), 5 * 2589408);
    EXPECT_EQ(TCGetMaxDuration(&kND25), 5 * 2160000);
    const timecode_t max = TCGetMaxTC(&kDF30);
    EXPECT_EQ(max.frames, 5 * 2589408 - 1);
    EXPECT_TRUE(TCIsMaxTC(max));
    EXPECT_FALSE(TCIsMaxTC(TCAdd(max, -1)));
    const timecodeDesc_t drop25{1, 25, 0, 0, 0};  // raw: construction clears the flag
    EXPECT_FALSE(TCIsMaxTC(TCCreateDur(TCGetMaxDuration(&drop25) - 1, &drop25)));
}

TEST(TimecodeArithmetic, TimeOfDayFromTheWallClock) {
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    const timecode_t tod = [] {
        const ovtest::FixedWallClock clock(1700000000);
        return TCCreateTOD(&kND25);
    }();
    EXPECT_EQ(Str(tod), "22:13:20:00");
    EXPECT_EQ(tod.desc.framesPerSec, 25);
    const timecode_t todDrop = [] {
        const ovtest::FixedWallClock clock(1700000000);
        return TCCreateTOD(&kDF30);
    }();
    EXPECT_EQ(Str(todDrop), "22;13;20;00");
}

}  // namespace OVTEST_FILE
}  // namespace
