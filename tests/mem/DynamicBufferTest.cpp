/*
 * Checks how DynamicBuffer sizes, fills, reads and releases its block, mostly through the return
 * values of Size, GiveData and TakeData. Two outside witnesses back these up: the pointer layer's
 * counters, compared with an earlier snapshot, show whether a block was made or freed, and an
 * allocation fault that a test arms shows what happens when memory runs out. The fault setting is
 * shared by the whole process, so the fixture switches it off after each test. The last test
 * replays random operations against a plain vector to cover mixes the fixed cases miss.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/DynamicBuffer.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/DebugOutput.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

static_assert(!std::is_copy_constructible_v<DynamicBuffer> && !std::is_copy_assignable_v<DynamicBuffer>,
              "two owners would free one block twice");

class DynamicBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
    // Runs even when an ASSERT has left the test body early, so an armed fault can't leak into the
    // next test.
    void TearDown() override { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

// Runs f and answers the code it raised ("" when it raised nothing).
using ovtest::RaisedCode;

// The pointer layer's counters tell what the buffer holds: one block of
// exactly Size() bytes, or none.
struct PtrCounters {
    // The initializers take the snapshot when the object is made, so where it is declared decides
    // what counts: blocks made earlier drop out of the deltas. The deltas read the live counters
    // on each call.
    int32_t count = OvGetNumPtrs();
    int32_t bytes = OvGetPtrBytes();
    int32_t CountDelta() const { return OvGetNumPtrs() - count; }
    int32_t BytesDelta() const { return OvGetPtrBytes() - bytes; }
};

// The requested size goes up to the next multiple of the step, and an exact multiple stays put:
// with step 7, 14 stays 14 and 15 becomes 21.
TEST_F(DynamicBufferTest, SizeRoundsUpToTheGrowStepAndZeroFrees) {
    struct Case {
        int32_t step, trySize, expected;
    };
    const Case cases[] = {
        {1024, 1, 1024},    {1024, 1024, 1024}, {1024, 1025, 2048},  {1024, 0, 0}, {1024, 2047, 2048},
        {1024, 3072, 3072}, {1, 1, 1},          {1, 77, 77},         {7, 1, 7},    {7, 14, 14},
        {7, 15, 21},        {3, 0, 0},          {100000, 5, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " try " + std::to_string(c.trySize));
        PtrCounters before;
        {
            // The inner scope ends the buffer's life before the last two checks, so they cover the
            // destructor as well.
            DynamicBuffer buf(c.step, false);
            EXPECT_EQ(buf.Size(c.trySize), c.expected);
            EXPECT_EQ(buf.Size(), c.expected);
            EXPECT_EQ(before.CountDelta(), c.expected ? 1 : 0);
            EXPECT_EQ(before.BytesDelta(), c.expected);
        }
        EXPECT_EQ(before.CountDelta(), 0);
        EXPECT_EQ(before.BytesDelta(), 0);
    }
}

TEST_F(DynamicBufferTest, SizeZeroReleasesTheBlock) {
    PtrCounters before;
    DynamicBuffer buf(1024, true);
    EXPECT_EQ(before.CountDelta(), 1);
    // The deltas are read while buf is still alive, so it is this call, not the destructor, that
    // must give the block back.
    EXPECT_EQ(buf.Size(0), 0);
    EXPECT_EQ(buf.Size(), 0);
    EXPECT_EQ(before.CountDelta(), 0);
    EXPECT_EQ(before.BytesDelta(), 0);
    // An empty buffer takes and gives nothing.
    unsigned char byte = 0x5A;
    EXPECT_EQ(buf.GiveData(0, &byte, 1), 0);
    EXPECT_EQ(buf.TakeData(0, &byte, 1), 0);
    EXPECT_EQ(byte, 0x5A);
}

TEST_F(DynamicBufferTest, ConstructorAllocatesOneStepOnlyWhenAsked) {
    PtrCounters before;
    DynamicBuffer now(512, true);
    EXPECT_EQ(now.Size(), 512);
    EXPECT_EQ(before.CountDelta(), 1);
    EXPECT_EQ(before.BytesDelta(), 512);
    DynamicBuffer later(512, false);
    EXPECT_EQ(later.Size(), 0);
    // Still 1 from the first buffer: one built without allocation adds no block.
    EXPECT_EQ(before.CountDelta(), 1);
}

TEST_F(DynamicBufferTest, GiveAndTakeStopAtTheSize) {
    DynamicBuffer buf(1024, true);
    std::vector<unsigned char> source(100);
    // Values 1 to 100 give each byte its own mark and can't be mistaken for the 0xEE filler below.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i + 1);

    // Only offsets 1000 to 1023 exist, so 24 of the 100 bytes fit and the return value reports the
    // shortened count.
    EXPECT_EQ(buf.GiveData(1000, source.data(), 100), 24);
    EXPECT_EQ(buf.GiveData(1024, source.data(), 1), 0);
    EXPECT_EQ(buf.GiveData(5000, source.data(), 1), 0);
    EXPECT_EQ(buf.GiveData(0, source.data(), 0), 0);
    EXPECT_EQ(buf.Size(), 1024);  // giving never grows

    std::vector<unsigned char> out(100, 0xEE);
    EXPECT_EQ(buf.TakeData(1000, out.data(), 100), 24);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 24, source.begin()));
    EXPECT_EQ(out[24], 0xEE);  // nothing written past what was taken

    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(buf.TakeData(0, out.data(), 0), 0);
    EXPECT_EQ(buf.TakeData(1024, out.data(), 1), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(100, 0xEE));

    // Offset 1020 holds source[20], since the copy began at 1000, and source[20] is 21.
    EXPECT_EQ(buf.TakeData(1020, out.data(), 2), 2);
    EXPECT_EQ(out[0], 21);
    EXPECT_EQ(out[1], 22);
}

TEST_F(DynamicBufferTest, ResizeWithinTheSameStepMakesNoBlock) {
    DynamicBuffer buf(1024, false);
    ASSERT_EQ(buf.Size(10), 1024);
    const unsigned char mark[3] = {7, 8, 9};
    // The mark sits in the last three bytes of the block, where a shrink to a requested size such
    // as 1 or 700 would lose it.
    ASSERT_EQ(buf.GiveData(1021, mark, 3), 3);
    // Any allocation now would fail; none is asked for.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(buf.Size(1), 1024);
    EXPECT_EQ(buf.Size(1024), 1024);
    EXPECT_EQ(buf.Size(700), 1024);
    EXPECT_EQ(ovcore::platform::AllocationsSinceArmedForTesting(), 0);
    unsigned char back[3] = {};
    EXPECT_EQ(buf.TakeData(1021, back, 3), 3);
    EXPECT_EQ(std::memcmp(back, mark, 3), 0);
}

TEST_F(DynamicBufferTest, RefusedAllocationLeavesTheBufferAsItWas) {
    DynamicBuffer empty(64, false);
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([&] { empty.Size(1); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(empty.Size(), 0);

    DynamicBuffer buf(16, false);
    ASSERT_EQ(buf.Size(64), 64);
    unsigned char bytes[64];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(200 - i);
    ASSERT_EQ(buf.GiveData(0, bytes, 64), 64);
    PtrCounters before;
    // With step 16, 65 rounds to 80 and 32 stays 32; both differ from the current 64, so neither
    // call can return early.
    for (int32_t trySize : {65, 32}) {  // growing and shrinking both reallocate
        SCOPED_TRACE(trySize);
        // Armed again on each pass so that the very next allocation is the one refused.
        ovcore::platform::SetAllocFailAfterForTesting(1);
        EXPECT_EQ(RaisedCode([&] { buf.Size(trySize); }), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(buf.Size(), 64);
        EXPECT_EQ(before.CountDelta(), 0);
        EXPECT_EQ(before.BytesDelta(), 0);
        unsigned char back[64] = {};
        EXPECT_EQ(buf.TakeData(0, back, 64), 64);
        EXPECT_EQ(std::memcmp(back, bytes, 64), 0);
    }
    ovcore::platform::SetAllocFailAfterForTesting(0);
    EXPECT_EQ(buf.Size(65), 80);
    // The snapshot was taken at 64 bytes, so growing to 80 shows as 16 more.
    EXPECT_EQ(before.BytesDelta(), 16);
}

TEST_F(DynamicBufferTest, ASizeBeyondTheRangeIsRefused) {
    DynamicBuffer buf(1024, true);
    // The largest int32_t, 2147483647, would round up to 2147483648, one more than the type can
    // hold.
    EXPECT_EQ(RaisedCode([&] { buf.Size(std::numeric_limits<int32_t>::max()); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(buf.Size(), 1024);
}

TEST_F(DynamicBufferTest, BadStepAndNegativeSizeFailTheirAssertions) {
    // While this object lives, a failed assertion is recorded and execution carries on, which lets
    // the test look at the state left behind.
    ovtest::RecordingFatal fatal;
    {
        DynamicBuffer zero(0, true);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: _growSize > 0");
        EXPECT_EQ(zero.Size(), 0);
        EXPECT_EQ(zero.Size(5), 5);  // a step of 0 takes the size as it is
    }
    DynamicBuffer negative(-16, false);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: _growSize > 0");

    DynamicBuffer buf(1024, true);
    PtrCounters before;
    // Plain rounding would turn -1 into (-1 + 1023) / 1024 * 1024 = 0, the request to free, so the
    // unchanged 1024 shows the sign is checked first.
    for (int32_t trySize : {-1, -1024, -1025, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(trySize);
        const size_t calls = fatal.Count();
        EXPECT_EQ(buf.Size(trySize), 1024);  // the host went on: nothing touched
        ASSERT_EQ(fatal.Count(), calls + 1);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: trySize >= 0");
    }
    EXPECT_EQ(before.CountDelta(), 0);
    EXPECT_EQ(before.BytesDelta(), 0);
}

TEST_F(DynamicBufferTest, NegativeSizeStopsTheProcess) {
    // No recorder is installed here, so the failed assertion ends the child process that
    // EXPECT_DEATH runs. The text is matched against that child's stderr, hence the switch of
    // debug output.
    EXPECT_DEATH(
        {
            ovcore::platform::SetDebugOutputToStderr(true);  // decided already when tests ran before
            DynamicBuffer buf(1024, false);
            buf.Size(-1);
        },
        "trySize >= 0");
}

// Random resizes, writes and reads against a std::vector holding what the
// buffer should hold; bytes that growth adds are undefined and never compared.
TEST_F(DynamicBufferTest, MatchesAVectorOracle) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Both ends are included.
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };

    for (int32_t step : {1, 3, 16, 1000}) {
        SCOPED_TRACE("step " + std::to_string(step));
        DynamicBuffer buf(step, pick(0, 1) != 0);
        std::vector<unsigned char> model(buf.Size());
        // Runs parallel to model: true marks a byte that was written and so has a defined value.
        std::vector<bool> known(model.size(), false);
        for (int round = 0; round < 400; ++round) {
            const int32_t size = int32_t(model.size());
            // A roll of 2 or 3 lands in default, so about half the rounds read.
            switch (pick(0, 3)) {
                case 0: {
                    const int32_t trySize = pick(0, 5000);
                    const int32_t expected = (trySize + step - 1) / step * step;
                    ASSERT_EQ(buf.Size(trySize), expected);
                    // Resizing the vectors keeps the common front part, as the buffer must. Flags
                    // cut off by a shrink come back false after regrowth, so stale bytes aren't
                    // compared.
                    model.resize(size_t(expected));
                    known.resize(size_t(expected), false);
                    break;
                }
                case 1: {
                    const int32_t offset = pick(0, size + 10), count = pick(0, 300);
                    std::vector<unsigned char> src(static_cast<size_t>(count));
                    for (auto& b : src) b = static_cast<unsigned char>(pick(0, 255));
                    // With size 16, offset 10 and count 300, 6 bytes fit; an offset at or past the
                    // end fits none.
                    const int32_t fit = offset < size ? std::min(count, size - offset) : 0;
                    ASSERT_EQ(buf.GiveData(offset, src.data(), count), fit);
                    for (int32_t i = 0; i < fit; ++i) {
                        model[size_t(offset + i)] = src[size_t(i)];
                        known[size_t(offset + i)] = true;
                    }
                    break;
                }
                default: {
                    const int32_t offset = pick(0, size + 10), count = pick(0, 300);
                    // The extra byte makes dst[fit] exist even when the whole count is taken, so
                    // the check below can spot a write one past the end.
                    std::vector<unsigned char> dst(size_t(count) + 1, 0xA5);
                    const int32_t fit = offset < size ? std::min(count, size - offset) : 0;
                    ASSERT_EQ(buf.TakeData(offset, dst.data(), count), fit);
                    for (int32_t i = 0; i < fit; ++i) {
                        if (known[size_t(offset + i)]) {
                            ASSERT_EQ(dst[size_t(i)], model[size_t(offset + i)]) << i;
                        }
                    }
                    ASSERT_EQ(dst[size_t(fit)], 0xA5);
                    break;
                }
            }
            ASSERT_EQ(buf.Size(), int32_t(model.size()));
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
