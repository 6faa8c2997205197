/*
 * Tests an array of runs, in which a value holds from its start position up to the start of the
 * next run. RunsOf flattens the array into pairs, so a test can compare its whole state with a
 * literal list or with PositionMap, a plain std::map model of the same function. The random test
 * gives both the same edits and compares them after each step; the last test repeats one sequence
 * of edits while allocations fail.
 */
#include <climits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/RangeArray.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Runs = std::vector<std::pair<int32_t, int32_t>>;  // {value, from}

Runs RunsOf(RangeArray* a) {
    Runs out;
    for (int32_t i = 0; i < a->numItems; ++i) {
        const RangeArray::Range r = a->RunAt(a->GetIndexBase() + i);
        out.emplace_back(r.value, r.from);
    }
    return out;
}

// The map of positions, as breakpoints: start -> value, the function
// f(x) = value of the greatest start <= x.
class PositionMap {
public:
    // The start at INT32_MIN lets At step back from upper_bound for any int32_t position; without
    // it the step could go before begin().
    explicit PositionMap(int32_t initial) { starts[INT32_MIN] = initial; }
    int32_t At(int64_t x) const { return std::prev(starts.upper_bound(x))->second; }
    void Set(int32_t value, int32_t from, int32_t to) {
        // Read before the erase, which may remove the start that gives to its value. With 7
        // everywhere, Set(5, 10, 20) saves 7, writes 5 at 10 and puts 7 back at 20.
        const int32_t after = At(to);
        starts.erase(starts.lower_bound(from), starts.lower_bound(to));
        starts[from] = value;
        starts[to] = after;
        Normalize();
    }
    void Offset(int32_t p, int32_t d) {
        if (d == 0) return;
        std::map<int64_t, int32_t> next;
        for (const auto& [k, v] : starts)
            if (k <= p) next[k] = v;
        if (d < 0) {
            // Also replaces a start copied at p. With 1 from 10 and 2 from 20, Offset(5, -8) gives
            // p the value at 13, which is 1, and moves 20 to 12; Offset(10, -12) gives 10 the
            // value at 22, so the 1 is gone.
            next[p] = At(int64_t{p} - d);  // x >= p takes f(x - d)
            for (const auto& [k, v] : starts)
                if (k > int64_t{p} - d) next[k + d] = v;
        } else {
            for (const auto& [k, v] : starts)
                if (k > p) next[k + d] = v;
        }
        starts = std::move(next);
        Normalize();
    }
    int64_t LastStart() const { return starts.rbegin()->first; }
    Runs AsRuns() const {
        Runs out;
        for (const auto& [k, v] : starts) out.emplace_back(v, static_cast<int32_t>(k));
        return out;
    }

private:
    void Normalize() {
        // After an erase the next start meets the same predecessor, so a row of equal values
        // shrinks to its first start.
        for (auto it = std::next(starts.begin()); it != starts.end();)
            it = std::prev(it)->second == it->second ? starts.erase(it) : std::next(it);
    }
    // Wider than a position, so that k + d and p - d cannot overflow near the int32_t limits.
    std::map<int64_t, int32_t> starts;
};

class RangeArrayTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override {
        for (RangeArray* a : arrays) a->Dispose();
    }
    RangeArray* Make(int32_t initial, const Runs& more = {}) {
        // TearDown disposes of what is listed here, so a test must not. AppendNextValue wants each
        // start above the last one, so more has to be in ascending order.
        RangeArray* a = arrays.emplace_back(RangeArray::New(0, initial));
        for (const auto& [v, f] : more) a->AppendNextValue(v, f);
        return a;
    }
    std::vector<RangeArray*> arrays;
};

TEST_F(RangeArrayTest, SetAndGetRanges) {
    RangeArray* a = Make(7);
    EXPECT_STREQ(a->ClassName(), "AArray");
    int32_t v = 0, f = 0, t = 0;
    a->GetRange(12345, &v, &f, &t);
    EXPECT_EQ(std::tie(v, f, t), std::make_tuple(7, INT32_MIN, INT32_MAX));
    a->SetRange(5, 10, 20);
    EXPECT_EQ(RunsOf(a), (Runs{{7, INT32_MIN}, {5, 10}, {7, 20}}));
    // The end is exclusive: 19 is the last position of the run from 10, and 20 already belongs to
    // the next.
    a->GetRange(19, &v, &f, &t);
    EXPECT_EQ(std::tie(v, f, t), std::make_tuple(5, 10, 20));
    a->GetRange(20, &v, &f, &t);
    EXPECT_EQ(std::tie(v, f, t), std::make_tuple(7, 20, INT32_MAX));
    a->GetRange(INT32_MIN, &v, &f, nullptr);
    EXPECT_EQ(std::tie(v, f), std::make_tuple(7, INT32_MIN));
    // Overlaps a run of the same value, so that run grows to 25 instead of a second one appearing.
    // Setting 7 over 10 to 25 then matches both neighbours and leaves one run.
    a->SetRange(5, 15, 25);
    EXPECT_EQ(RunsOf(a), (Runs{{7, INT32_MIN}, {5, 10}, {7, 25}}));
    a->SetRange(7, 10, 25);
    EXPECT_EQ(RunsOf(a), (Runs{{7, INT32_MIN}}));
    a->SetRange(7, 10, 20);
    EXPECT_EQ(RunsOf(a), (Runs{{7, INT32_MIN}}));
    ovtest::RecordingFatal fatal;
    a->SetRange(1, 20, 10);
    EXPECT_NE(fatal.LastMessage().find("to > from"), std::string::npos);
    a->AppendNextValue(3, 10);
    a->AppendNextValue(4, 10);
    EXPECT_NE(fatal.LastMessage().find("from > lastRange.from"), std::string::npos);
    EXPECT_EQ(RunsOf(a), (Runs{{7, INT32_MIN}, {3, 10}}));
}

TEST_F(RangeArrayTest, OffsetOpensAndClosesGaps) {
    struct Row {
        int32_t position, delta;
        Runs expect;
    };
    const Runs start{{1, 10}, {2, 20}};
    // In the third row the close reaches 25, past both starts; the value there is 2, so 2 starts
    // at 5 and 1 disappears.
    const Row rows[] = {
        {5, 3, {{0, INT32_MIN}, {1, 13}, {2, 23}}},
        {5, -8, {{0, INT32_MIN}, {1, 5}, {2, 12}}},
        {5, -20, {{0, INT32_MIN}, {2, 5}}},
        {15, 0, {{0, INT32_MIN}, {1, 10}, {2, 20}}},
        // A run starting at the position is emptied by the close: it goes.
        {10, -12, {{0, INT32_MIN}, {2, 10}}},
        // A close that brings equal values together merges them.
        {0, -30, {{0, INT32_MIN}}},
    };
    for (const Row& r : rows) {
        RangeArray* a = Make(0, start);
        // Gives that row a run of 0 from 25. Closing 30 at 0 brings the 0 found at 30 next to the
        // leading 0, and one run is left.
        if (r.position == 0) a->AppendNextValue(0, 25);
        a->OffsetRange(r.position, r.delta);
        EXPECT_EQ(RunsOf(a), r.expect) << r.position << " " << r.delta;
    }
}

TEST_F(RangeArrayTest, OffsetPastTheLargestStartRaises) {
    RangeArray* a = Make(0, {{1, INT32_MAX - 5}});
    // INT32_MAX - 5 plus 6 is one too many, while plus 5 just fits. The refusal must come before
    // any start moves.
    EXPECT_EQ(ovtest::RaisedCode([&] { a->OffsetRange(0, 6); }), "RANGE_ARRAY_OFFSET_OVERFLOW");
    EXPECT_EQ(RunsOf(a), (Runs{{0, INT32_MIN}, {1, INT32_MAX - 5}}));
    a->OffsetRange(0, 5);
    EXPECT_EQ(RunsOf(a), (Runs{{0, INT32_MIN}, {1, INT32_MAX}}));
    a->OffsetRange(INT32_MAX, 100);  // nothing starts after the position
}

TEST_F(RangeArrayTest, DumpPrintsEachRun) {
    RangeArray* a = Make(7, {{5, 10}});
    ovtest::CapturePrintf capture;
    a->Dump(ovtest::RecordingPrintfRtn, 2);
    const std::string& text = ovtest::RecordedPrintfText();
    EXPECT_NE(text.find("  > AArray"), std::string::npos) << text;
    EXPECT_NE(text.find("Value: 7,  From: -2147483648\nValue: 5,  From: 10\n"), std::string::npos) << text;
}

// Random SetRange and OffsetRange against a map of breakpoints; the runs
// must equal the map's normalized breakpoints after every step.
TEST_F(RangeArrayTest, DifferentialAgainstAMapOfPositions) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RangeArray* a = Make(0);
    PositionMap oracle(0);
    // The rare positions near the limits put starts where a small offset can overflow.
    auto position = [&] {
        switch (rng() % 20) {
            case 0: return INT32_MIN + 1;
            case 1: return INT32_MAX - 1;
            default: return static_cast<int32_t>(rng() % 2001) - 1000;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        if (rng() % 3 != 0) {
            int32_t f = position(), t = position();
            if (f == t) continue;
            if (f > t) std::swap(f, t);
            const auto v = static_cast<int32_t>(rng() % 4);
            a->SetRange(v, f, t);
            oracle.Set(v, f, t);
        } else {
            const auto p = static_cast<int32_t>(rng() % 2001) - 1000;
            const auto d = static_cast<int32_t>(rng() % 101) - 50;
            // The sum is 64-bit. With the last start at INT32_MAX - 1, a d of 2 overflows and 1
            // does not. After a refusal the model is left alone, so the comparison below also
            // shows that the array kept its runs.
            const bool overflows = d > 0 && oracle.LastStart() > p && oracle.LastStart() + d > INT32_MAX;
            const std::string code = ovtest::RaisedCode([&] { a->OffsetRange(p, d); });
            ASSERT_EQ(code, overflows ? "RANGE_ARRAY_OFFSET_OVERFLOW" : "");
            if (!overflows) oracle.Offset(p, d);
        }
        ASSERT_EQ(RunsOf(a), oracle.AsRuns()) << "step " << step;
        const int32_t probe = position();
        int32_t v = 0;
        a->GetRange(probe, &v, nullptr, nullptr);
        ASSERT_EQ(v, oracle.At(probe));
    }
}

// A SetRange that runs out of memory changes nothing: the runs are those
// from before the failing call. Random spans add two runs, one or none, so
// the room left before a call takes every size.
TEST_F(RangeArrayTest, OutOfMemoryLeavesTheRunsAsTheyWere) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RangeArray* a = nullptr;
    Runs beforeCall;
    ovtest::OutOfMemoryWalk walk{[&] { a = RangeArray::New(0, 0); },
                                 [&] {
                                     // Seeded inside the operation, so each run of the walk
                                     // repeats the same edits and only the failing allocation
                                     // differs.
                                     std::mt19937 rng(seed);
                                     for (int32_t i = 0; i < 300; ++i) {
                                         beforeCall = RunsOf(a);
                                         const auto from = static_cast<int32_t>(rng() % 400);
                                         const auto length = static_cast<int32_t>(rng() % 20) + 1;
                                         a->SetRange(static_cast<int32_t>(rng() % 4), from, from + length);
                                     }
                                 },
                                 [&](bool failed) {
                                     if (failed) {
                                         EXPECT_EQ(RunsOf(a), beforeCall);
                                     }
                                 },
                                 [&] { a->Dispose(); }};
    EXPECT_GT(ovtest::WalkOutOfMemory(walk), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
