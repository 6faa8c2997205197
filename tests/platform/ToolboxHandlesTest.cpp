// The toolbox stand-in's handles: new, zero-filled and empty handles, sizes,
// resizing, reallocation, disposal and the byte-range replacement; refused
// allocations change nothing.

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/toolbox/ToolboxHandles.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovcore::platform::toolbox::kMemoryFull;
using ovcore::platform::toolbox::kNoError;
using ovcore::platform::toolbox::kParamError;

// The data of h as text (empty for an empty handle).
std::string Data(char** h) {
    // An empty or unknown handle answers size 0, so the master pointer is read only when there are
    // bytes behind it. Building the string from a length keeps zero bytes in the data.
    const int32_t size = ovcore::platform::toolbox::GetHandleSize(h);
    return size > 0 ? std::string(*h, size_t(size)) : std::string();
}

// A new handle holding text.
char** Make(std::string_view text) {
    // The caller owns the handle and must dispose of it. Empty text still gives a handle with a
    // block of size 0, unlike NewEmptyHandle, and skips the copy.
    char** h = ovcore::platform::toolbox::NewHandle(int32_t(text.size()));
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one; a null handle is reported here and the test runs on.
    EXPECT_NE(h, nullptr);
    if (!text.empty()) std::memcpy(*h, text.data(), text.size());
    return h;
}

// Disarms the fault hook however a test ends.
struct HookOff {
    // Runs on early returns from a failed ASSERT as well, so an armed refusal does not leak into
    // the next test.
    ~HookOff() { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

// ---------------------------------------------------------------- making

TEST(ToolboxHandles, NewHandlesHaveTheirSizeAndAMasterPointer) {
    // Live counts are compared with a starting value, so handles that exist outside this test do
    // not disturb the result.
    const int32_t before = ovcore::platform::toolbox::LiveHandleCount();
    for (int32_t size : {0, 1, 16, 4096}) {
        SCOPED_TRACE(size);
        char** h = ovcore::platform::toolbox::NewHandle(size);
        ASSERT_NE(h, nullptr);
        // Even a size of 0 has a block: a null master pointer means "empty".
        EXPECT_NE(*h, nullptr);
        EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), size);
        EXPECT_TRUE(ovcore::platform::toolbox::IsHandle(h));
        if (size > 0) std::memset(*h, 0xAB, size_t(size));  // the sanitizer checks the bounds
        EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), before + 1);
        EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
        // The disposed handle is passed on as a bare address; IsHandle has to answer for it
        // without relying on what it points to.
        EXPECT_FALSE(ovcore::platform::toolbox::IsHandle(h));
    }
    EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), before);
    // A negative size is refused with a null handle.
    EXPECT_EQ(ovcore::platform::toolbox::NewHandle(-1), nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::NewHandleClear(-5), nullptr);
}

TEST(ToolboxHandles, NewHandleClearIsZeroFilled) {
    char** h = ovcore::platform::toolbox::NewHandleClear(1000);
    // Stops here on null, since the comparison below needs all 1000 bytes to be present.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Data(h), std::string(1000, '\0'));
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

TEST(ToolboxHandles, EmptyHandleHasNoDataUntilItIsGivenASize) {
    char** h = ovcore::platform::toolbox::NewEmptyHandle();
    ASSERT_NE(h, nullptr);
    // Empty means a null master pointer, while a handle of size 0 has a block. Both report size 0,
    // so only the pointer tells them apart. Giving the handle a size creates its first block and
    // leaves the handle itself at the same address.
    EXPECT_EQ(*h, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 0);
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 8), kNoError);
    ASSERT_NE(*h, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 8);
    std::memcpy(*h, "abcdefgh", 8);
    EXPECT_EQ(Data(h), "abcdefgh");
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);

    char** e = ovcore::platform::toolbox::NewEmptyHandle();
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(e), kNoError);  // an empty handle disposes too
}

TEST(ToolboxHandles, UnknownAddressesAreAnsweredWithoutBeingRead) {
    int local = 0;
    char* fake = reinterpret_cast<char*>(&local);
    char** notAHandle = &fake;
    // Three kinds of bad address: null, a readable pointer variable that was never made as a
    // handle, and a low address that would normally fault if it were read.
    for (char** h : {static_cast<char**>(nullptr), notAHandle, reinterpret_cast<char**>(uintptr_t(0x10))}) {
        EXPECT_FALSE(ovcore::platform::toolbox::IsHandle(h));
        EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 0);
        EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 4), kParamError);
        EXPECT_EQ(ovcore::platform::toolbox::ReallocHandle(h, 4), kParamError);
        EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kParamError);
        EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 0, nullptr, 0, "x", 1), kParamError);
    }
    // The pointer variable must hold its old value, which shows that none of the refused calls
    // wrote through it.
    EXPECT_EQ(fake, reinterpret_cast<char*>(&local));
}

// Addresses near a live handle (inside its record, or just past it) are not
// handles, and a call on one changes neither handle nor data.
TEST(ToolboxHandles, AddressesBesideALiveHandleAreNotHandles) {
    char** h = Make("abcd");
    char** next = Make("wxyz");
    const auto at = reinterpret_cast<uintptr_t>(h);
    // Covers both misaligned addresses and ones aligned like a pointer, so a check of alignment
    // alone would not be enough to refuse them all.
    for (uintptr_t offset : {uintptr_t(1), uintptr_t(4), uintptr_t(8), uintptr_t(12), uintptr_t(24)}) {
        SCOPED_TRACE(offset);
        char** near = reinterpret_cast<char**>(at + offset);
        // The second handle may happen to lie at exactly this distance. It is then a real handle,
        // and the refusals below would not hold for it.
        if (near == next) continue;
        EXPECT_FALSE(ovcore::platform::toolbox::IsHandle(near));
        EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(near), 0);
        // Size 1 differs from the four bytes held, so a resize accepted by mistake would show up
        // in the data compared after the loop.
        EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(near, 1), kParamError);
        EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(near), kParamError);
    }
    EXPECT_EQ(Data(h), "abcd");
    EXPECT_EQ(Data(next), "wxyz");
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(next), kNoError);
}

TEST(ToolboxHandles, SecondDisposeIsRefusedAndChangesNothing) {
    char** h = Make("abc");
    char** other = Make("xyz");
    // Counted with both handles alive, so exactly one successful disposal gives live - 1; a second
    // decrement would give live - 2.
    const int32_t live = ovcore::platform::toolbox::LiveHandleCount();
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
    // No handle is made between the two disposals, so the address cannot have been given out again
    // and the second call must be refused.
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kParamError);
    EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live - 1);
    EXPECT_EQ(Data(other), "xyz");
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(other), kNoError);
}

// ---------------------------------------------------------------- resizing

TEST(ToolboxHandles, SetHandleSizeKeepsContentsUpToTheSmallerSize) {
    char** h = Make("0123456789");
    // Growing this far may move the block, so the master pointer has to be read again afterwards,
    // as Data does.
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 100000), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 100000);
    // Only the first ten bytes are compared, because the contents of the added part are not
    // promised.
    EXPECT_EQ(Data(h).substr(0, 10), "0123456789");
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 4), kNoError);
    EXPECT_EQ(Data(h), "0123");
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 0), kNoError);
    // Shrinking to 0 keeps a block, so the handle does not become an empty one with a null master
    // pointer.
    EXPECT_NE(*h, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 0);
    // A refused size must leave the old one in force, which the next line confirms.
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, -1), kParamError);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 0);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

TEST(ToolboxHandles, ReallocHandleGivesAFreshBlockOfTheNewSize) {
    char** h = Make("keep?");
    // Kept for comparing addresses only; after the reallocation the old block must not be read
    // through it.
    const char* before = *h;
    EXPECT_EQ(ovcore::platform::toolbox::ReallocHandle(h, 32), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 32);
    EXPECT_NE(*h, before);  // the new block is made while the old one still exists
    // Writing all 32 bytes lets a memory checker notice a block smaller than the size reported.
    // The old contents are not compared, since this call, unlike SetHandleSize, is not expected to
    // keep them.
    std::memset(*h, 1, 32);
    EXPECT_EQ(ovcore::platform::toolbox::ReallocHandle(h, -3), kParamError);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(h), 32);

    // An empty handle has no old block to replace, yet it can be reallocated and then reports the
    // new size.
    char** e = ovcore::platform::toolbox::NewEmptyHandle();
    EXPECT_EQ(ovcore::platform::toolbox::ReallocHandle(e, 3), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(e), 3);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(e), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

// ---------------------------------------------------------------- refusals

// Every call that allocates asks the hook once and, refused, changes nothing.
TEST(ToolboxHandles, EveryAllocationAsksTheHookAndARefusalChangesNothing) {
    // Declared first, so the hook is disarmed on every way out of the test.
    HookOff off;
    const int32_t live = ovcore::platform::toolbox::LiveHandleCount();

    // Armed with 1, the hook refuses the next allocation that asks. That refusal uses it up, so it
    // is armed again before each call under test.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::NewHandle(8), nullptr);
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::NewHandleClear(8), nullptr);
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::NewEmptyHandle(), nullptr);
    // A refused creation must not leave a record behind that still counts as live.
    EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live);

    // The refusal armed above was spent on NewEmptyHandle, so this allocation goes through.
    char** h = Make("abcdef");
    char* const data = *h;
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 64), kMemoryFull);
    EXPECT_EQ(ovcore::platform::AllocationsSinceArmedForTesting(), 1);
    // The same master pointer, not just equal bytes, shows that the old block stayed in place when
    // the larger one was refused.
    EXPECT_EQ(*h, data);
    EXPECT_EQ(Data(h), "abcdef");

    ovcore::platform::SetAllocFailAfterForTesting(1);
    // Even a smaller size has to ask here, because ReallocHandle makes a fresh block;
    // SetHandleSize to a smaller size further down does not.
    EXPECT_EQ(ovcore::platform::toolbox::ReallocHandle(h, 2), kMemoryFull);
    EXPECT_EQ(*h, data);
    EXPECT_EQ(Data(h), "abcdef");

    ovcore::platform::SetAllocFailAfterForTesting(1);
    // Inserting three bytes needs nine in all, so the block must grow. The refusal has to come
    // before any byte is shifted.
    EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 3, nullptr, 0, "XYZ", 3), kMemoryFull);
    EXPECT_EQ(Data(h), "abcdef");

    char** e = ovcore::platform::toolbox::NewEmptyHandle();
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(e, 4), kMemoryFull);
    // The handle stays truly empty: no block and size 0.
    EXPECT_EQ(*e, nullptr);
    EXPECT_EQ(ovcore::platform::toolbox::GetHandleSize(e), 0);

    // Shrinking and same-size replacements allocate nothing.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 3), kNoError);
    // Replaces the first byte of "abc" by one other byte, so the size stays 3. The answer is the
    // offset after the replacement, 0 + 1.
    EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 0, nullptr, 1, "Q", 1), 1);
    EXPECT_EQ(ovcore::platform::AllocationsSinceArmedForTesting(), 0);
    EXPECT_EQ(Data(h), "Qbc");
    // Nothing asked for memory, so the refusal is still waiting and is withdrawn before the
    // remaining calls.
    ovcore::platform::SetAllocFailAfterForTesting(0);

    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(e), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
    EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live);
}

// ---------------------------------------------------------------- byte ranges

struct MungeCase {
    const char* name;
    const char* before;
    // The search starts here when there is a pattern; without one, the edit is made here.
    int32_t offset;
    const char* pattern;  // null: replace patternLength bytes at offset
    // With a pattern this is its length; without one it is the number of bytes to remove, so 0
    // makes a plain insertion.
    int32_t patternLength;
    const char* replacement;  // null: find only
    // The offset just past the replacement, or the offset of the match when only finding. It is -1
    // when the pattern is absent and kParamError when the arguments are refused.
    int32_t answer;
    // Refused and unsuccessful calls must leave this equal to before.
    const char* after;
};

TEST(ToolboxHandles, RequestsAreRecordedForTheLargestAllocation) {
    // Tracking is switched on before the first request, or the 70000 bytes would go unrecorded.
    // The checks ask for at least the size, which leaves room for a larger actual request.
    ovcore::platform::TrackLargestAllocationForTesting(true);
    char** h = ovcore::platform::toolbox::NewHandle(70000);
    EXPECT_GE(ovcore::platform::LargestAllocationForTesting(), 70000u);
    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 90000), kNoError);
    EXPECT_GE(ovcore::platform::LargestAllocationForTesting(), 90000u);
    ovcore::platform::TrackLargestAllocationForTesting(false);
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

TEST(ToolboxHandles, MungerReplacesInsertsAndFinds) {
    // In "xaxbxa" from offset 2 the match is at 4, so the answer is 4 + 2 = 6. A range of 50 at
    // offset 4 of six bytes is cut to 2, giving "abcd!" and 5. Deleting the "ab" at 3 in "abcabc"
    // answers 3 + 0 = 3.
    const MungeCase cases[] = {
        {"insert at the front", "BBCCC", 0, nullptr, 0, "\1A", 2, "\1ABBCCC"},
        {"insert in the middle", "ABBCCC", 1, nullptr, 0, "XY", 3, "AXYBBCCC"},
        {"insert at the end", "AB", 2, nullptr, 0, "CD", 4, "ABCD"},
        {"replace a range by a longer one", "abcdef", 1, nullptr, 2, "WXYZ", 5, "aWXYZdef"},
        {"replace a range by a shorter one", "abcdef", 1, nullptr, 4, "Q", 2, "aQf"},
        {"a range past the end is cut there", "abcdef", 4, nullptr, 50, "!", 5, "abcd!"},
        {"delete a range", "abcdef", 2, nullptr, 3, "", 2, "abf"},
        {"replace the first match from offset", "xaxbxa", 2, "xa", 2, "__", 6, "xaxb__"},
        {"a pattern that is not there", "abcdef", 0, "zz", 2, "__", -1, "abcdef"},
        {"a match before offset does not count", "abcabc", 1, "ab", 2, "", 3, "abcc"},
        {"find only", "abcdef", 0, "de", 2, nullptr, 3, "abcdef"},
        {"an offset past the end", "abc", 4, nullptr, 0, "x", kParamError, "abc"},
        {"a negative offset", "abc", -1, nullptr, 0, "x", kParamError, "abc"},
        {"a negative length", "abc", 0, nullptr, -1, "x", kParamError, "abc"},
    };
    for (const MungeCase& c : cases) {
        SCOPED_TRACE(c.name);
        char** h = Make(c.before);
        // A null replacement asks for finding only and is passed with length 0, since strlen must
        // not be given null. An empty string is a real replacement and deletes.
        const int32_t answer =
            ovcore::platform::toolbox::Munger(h, c.offset, c.pattern, c.patternLength, c.replacement,
                                              c.replacement ? int32_t(std::strlen(c.replacement)) : 0);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Data(h), c.after);
        EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
    }
}

TEST(ToolboxHandles, MungerInsertsIntoAnEmptyHandle) {
    char** h = ovcore::platform::toolbox::NewEmptyHandle();
    // The handle has no block yet, so the insertion must create one; the answer is 0 + 4.
    EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 0, nullptr, 0, "\3abc", 4), 4);
    EXPECT_EQ(Data(h), "\3abc");
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

TEST(ToolboxHandles, MungerTakesTheReplacementFromTheHandlesOwnData) {
    char** h = Make("abcdef");
    // The source moves with the block as it grows: the bytes must be the old ones.
    EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 6, nullptr, 0, *h, 6), 12);
    EXPECT_EQ(Data(h), "abcdefabcdef");
    // The handle now holds twelve bytes, and the four from offset 8 are "cdef". They replace the
    // leading "ab", leaving 12 - 2 + 4 = 14 bytes. *h is read afresh because the first call may
    // have moved the block.
    EXPECT_EQ(ovcore::platform::toolbox::Munger(h, 0, nullptr, 2, *h + 8, 4), 4);
    EXPECT_EQ(Data(h), "cdefcdefabcdef");
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

// Random insertions and deletions against a std::string.
TEST(ToolboxHandles, MungerAgreesWithAStringOracle) {
    const uint32_t seed = ovtest::TestSeed();
    // Puts the seed in any failure message, so a failing sequence can be run again.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::string oracle;
    char** h = ovcore::platform::toolbox::NewEmptyHandle();
    for (int step = 0; step < 2000; ++step) {
        const int32_t size = int32_t(oracle.size());
        // The + 1 allows an offset equal to the size, which appends; it also avoids a remainder by
        // zero while the data is still empty.
        const int32_t offset = int32_t(rng() % uint32_t(size + 1));
        // Removes 0 to 7 bytes, possibly more than remain after offset. std::string::replace cuts
        // such a count at the end just as Munger does, so both sides agree.
        const int32_t cut = int32_t(rng() % 8);
        // Lengths run from 0 to 11. At 0 the pointer from data() is still not null, so Munger
        // deletes the range instead of only finding.
        std::string insert(rng() % 12, '\0');
        for (char& ch : insert) ch = char('a' + rng() % 26);
        const int32_t answer =
            ovcore::platform::toolbox::Munger(h, offset, nullptr, cut, insert.data(), int32_t(insert.size()));
        oracle.replace(size_t(offset), size_t(cut), insert);
        // Stops at the first difference, because once the two have drifted apart all later steps
        // would fail too.
        ASSERT_EQ(answer, offset + int32_t(insert.size())) << "step " << step;
        ASSERT_EQ(Data(h), oracle) << "step " << step;
    }
    EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
}

// ---------------------------------------------------------------- threads

TEST(ToolboxHandles, ManyThreadsMakeAndDisposeHandles) {
    const int32_t live = ovcore::platform::toolbox::LiveHandleCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop variable is captured by value, so each thread marks its handles with its own
        // number and not with one that changes under it.
        threads.emplace_back([t] {
            std::vector<char**> mine;
            for (int i = 0; i < 500; ++i) {
                char** h = ovcore::platform::toolbox::NewHandle(4);
                std::memcpy(*h, &t, sizeof t);
                mine.push_back(h);
                // Resizing every third handle mixes moving blocks with the other threads'
                // allocations; the four marked bytes must survive the move.
                if (i % 3 == 0) {
                    EXPECT_EQ(ovcore::platform::toolbox::SetHandleSize(h, 64), kNoError);
                }
            }
            for (char** h : mine) {
                int owner = -1;
                std::memcpy(&owner, *h, sizeof owner);
                // Another number here would mean that two threads had been given the same block or
                // that a resize had copied the wrong data.
                EXPECT_EQ(owner, t);
                EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(h), kNoError);
            }
        });
    }
    // All threads must have finished before the count is read, or handles still in use would be
    // included.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live);
}

// Handles made on threads that have ended, and disposed on another thread,
// are counted exactly; records given back by ended threads serve new handles.
TEST(ToolboxHandles, HandlesOutliveTheThreadThatMadeThem) {
    const int32_t live = ovcore::platform::toolbox::LiveHandleCount();
    constexpr int kThreads = 6, kEach = 300;
    // The outer vector gets its full length here, so each thread appends to its own inner list and
    // no lock is needed.
    std::vector<std::vector<char**>> made(kThreads);
    // Later rounds can draw on records freed in earlier ones, and the count must come out the same
    // each time.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&made, t] {
                for (int i = 0; i < kEach; ++i) {
                    char** h = ovcore::platform::toolbox::NewHandle(sizeof i);
                    // A failed allocation is stored as null instead of being dereferenced; the
                    // main thread reports it in the ASSERT below.
                    if (h) std::memcpy(*h, &i, sizeof i);
                    made[size_t(t)].push_back(h);
                }
            });
        for (auto& t : threads) t.join();
        // The makers have ended by now, yet all 6 * 300 = 1800 handles must still count as live.
        EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live + kThreads * kEach);
        for (auto& list : made) {
            for (size_t i = 0; i < list.size(); ++i) {
                int value = -1;
                ASSERT_NE(list[i], nullptr);
                std::memcpy(&value, *list[i], sizeof value);
                // Handles were appended in the order they were made, so the value stored in each
                // equals its place in the list.
                EXPECT_EQ(value, int(i));
                EXPECT_EQ(ovcore::platform::toolbox::DisposeHandle(list[i]), kNoError);
                // No thread is making handles at this point, so the address cannot have been
                // reused before this check.
                EXPECT_FALSE(ovcore::platform::toolbox::IsHandle(list[i]));
            }
            // Emptied so that next round's values start at index 0 again and no disposed handle is
            // visited twice.
            list.clear();
        }
        EXPECT_EQ(ovcore::platform::toolbox::LiveHandleCount(), live);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
