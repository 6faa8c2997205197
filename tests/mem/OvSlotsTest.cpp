// Allocation-slot debugging.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/platform/StackTrace.h"
#include "ovcore/platform/toolbox/Toolbox.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace std::chrono_literals;

// Turns a number into a pointer that serves as a key. The tests record values such as 0x40 that
// belong to no block, and nothing here dereferences them.
void* Addr(uintptr_t v) { return reinterpret_cast<void*>(v); }
// A symbol name as the state printer pads it.
std::string Pad(const std::string& s) { return s + std::string(23 - s.size(), ' '); }

// Stack services that tests control.
std::vector<void*> gFrames;  // what getCallerStack delivers
// Holds the skip argument of the latest FixedCallerStack call; SetUp puts back -1, so -1 means
// that no stack was asked for in this test.
int32_t gLastSkip = -1;
int gPrintStackCalls = 0;
// Stands in for the stack capture: copies gFrames in order up to max entries and returns how many
// it wrote. Entries past that count are left untouched, so it is the slot code that must turn them
// into nulls.
int32_t FixedCallerStack(void** out, int32_t max, int32_t skip) {
    gLastSkip = skip;
    int32_t n = 0;
    for (void* f : gFrames)
        if (n < max) out[n++] = f;
    return n;
}
// Returning null for an unknown address is what drives the printer to its fallback, the bare hex
// address: 0xABCDE comes out as "0x000ABCDE ".
const char* FixedSymbolName(void* address) {
    switch (reinterpret_cast<uintptr_t>(address)) {
        case 0x1000: return "OvNewPtr+1A";
        case 0x2000: return "AllocationSlots::Record+3";  // 25 characters, first colon at 15
        case 0x3000: return "exactly_twenty_two_chr";     // 22 characters
        default: return nullptr;
    }
}
// The marker goes out through the printf it is handed, so a test can check the route of the output
// as well as the number of calls.
void CountingPrintStack(PrintfRtn printf) {
    ++gPrintStackCalls;
    printf("<stack>\n");
}
// Fills the sampler hook with a no-op, as FixedCallerStack takes its frames from gFrames and needs
// no sampler.
void NoSampler() {}

// Each test starts with zeroed fakes and no slot table, and TearDown undoes what a test may have
// left behind. Tests may therefore end with a switch on or with fake stack services installed.
class SlotTest : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;  // no slot table, switches off, as a fresh process
    void SetUp() override {
        ovtest::BringUpBasics();
        OvMemInit();
        gFrames.clear();
        gPrintStackCalls = 0;
        gLastSkip = -1;
        // These counters outlive a single test, while the tests compare them with absolute values
        // such as 0 and 1.
        ovcore::platform::toolbox::ResetNoticeCountersForTesting();
    }
    void TearDown() override {
        // The toggles can only flip, so the current state is checked first; an unconditional call
        // would turn debugging on for a test that left it off.
        if (DebugAllocs()) OvAllocDebugToggle();
        if (DebugLocks()) OvHLockDebugToggle();
        // The services are global to the slot code, so fakes left installed would reach the
        // OvSlotsStack tests, which exercise the default ones.
        OvSlotsSetStackServices(OvSlotsDefaultStackServices());
        OvMemCleanup();
    }
    void UseFixedStacks() {
        OvSlotsSetStackServices({NoSampler, FixedCallerStack, FixedSymbolName, CountingPrintStack});
    }
    // Runs a print function against the recording printf and returns a copy of its output. The
    // recording buffer is shared, so it is emptied before the call to drop older text and again
    // afterwards to leave nothing for the next user.
    static std::string Text(void (*print)(PrintfRtn)) {
        ovtest::RecordedPrintfText().clear();
        print(&ovtest::RecordingPrintfRtn);
        std::string text = ovtest::RecordedPrintfText();
        ovtest::RecordedPrintfText().clear();
        return text;
    }
};

// These subclasses are empty: they share the fixture and give each group its own suite name, so a
// group can be run by filter.
class OvSlotsToggle : public SlotTest {};
class OvSlotsRecord : public SlotTest {};
class OvSlotsPrint : public SlotTest {};
class OvSlotsMemory : public SlotTest {};
class OvSlotsStack : public SlotTest {};

// ---- Switches -------------------------------------------------------------------

TEST_F(OvSlotsToggle, SwitchesAreOffAtLoadAndNoTableExists) {
    ASSERT_FALSE(OvSlotsTableExists());  // as in a fresh process
    EXPECT_FALSE(DebugAllocs());
    EXPECT_FALSE(DebugLocks());
    // Asked a second time because reading the two switches must not create the table as a side
    // effect.
    EXPECT_FALSE(OvSlotsTableExists());
}

TEST_F(OvSlotsToggle, AllocToggleResetsBeforeSwitchingOnAndZeroesTheSerial) {
    ovtest::CapturePrintf capture;
    // Taken before the toggle, because the table that the toggle creates is itself counted as one
    // pointer.
    const int32_t ptrsBefore = OvGetNumPtrs();
    OvAllocDebugToggle();
    EXPECT_TRUE(DebugAllocs());
    EXPECT_TRUE(OvSlotsTableExists());
    EXPECT_EQ(capture.Text(), "Alloc debugging gear is now on.\n");
    // The table is one pointer, and its own allocation was not recorded.
    EXPECT_EQ(OvGetNumPtrs(), ptrsBefore + 1);
    EXPECT_EQ(OvSlotsGetCounters().inUse, 0);
    EXPECT_EQ(OvSlotsGetCounters().serial, 0);
    void* p = OvNewPtr(5);
    EXPECT_EQ(OvSlotsGetCounters().serial, 1);
    capture.Clear();
    OvAllocDebugToggle();
    EXPECT_FALSE(DebugAllocs());
    EXPECT_EQ(capture.Text(), "Alloc debugging gear is now off.\n");
    EXPECT_EQ(OvSlotsGetCounters().serial, 0);  // zeroed after the flip
    EXPECT_EQ(OvSlotsGetCounters().inUse, 1);   // records are kept
    EXPECT_TRUE(OvSlotFind(p, nullptr, nullptr, nullptr));
    OvDisposePtr(p);  // not recorded any more: the record stays
    EXPECT_TRUE(OvSlotFind(p, nullptr, nullptr, nullptr));
    // On again: the table is reset.
    OvAllocDebugToggle();
    EXPECT_EQ(OvSlotsGetCounters().inUse, 0);
    EXPECT_FALSE(OvSlotFind(p, nullptr, nullptr, nullptr));
    OvAllocDebugToggle();
}

TEST_F(OvSlotsToggle, AllocToggleTwiceLeavesItOffTheTableMadeAndSerialZero) {
    OvAllocDebugToggle();
    OvAllocDebugToggle();
    EXPECT_FALSE(DebugAllocs());
    EXPECT_TRUE(OvSlotsTableExists());
    EXPECT_EQ(OvSlotsGetCounters().serial, 0);
}

TEST_F(OvSlotsToggle, HLockToggleFlipsFirstAndResetsOnlyWhenNowOn) {
    ovtest::CapturePrintf capture;
    // Recorded with both switches off, which works because OvSlotAdd does not consult them.
    // Without this record the reset on switching on would not show, as inUse would be 0 before and
    // after.
    OvSlotAdd(Addr(0x100), 1, 0);
    ASSERT_EQ(OvSlotsGetCounters().inUse, 1);
    OvHLockDebugToggle();
    EXPECT_TRUE(DebugLocks());
    EXPECT_EQ(capture.Text(), "OvHLock debugging gear is now on.\n");
    EXPECT_EQ(OvSlotsGetCounters().inUse, 0);  // reset
    OvSlotAdd(Addr(0x200), 2, 0);
    capture.Clear();
    OvHLockDebugToggle();
    EXPECT_FALSE(DebugLocks());
    EXPECT_EQ(capture.Text(), "OvHLock debugging gear is now off.\n");
    EXPECT_EQ(OvSlotsGetCounters().inUse, 1);  // no reset when turning off
    // The two switches are independent: flipping the lock switch twice has not touched the
    // allocation switch.
    EXPECT_FALSE(DebugAllocs());
}

// ---- Recording and dropping -----------------------------------------------------------

TEST_F(OvSlotsRecord, RecordKeepsAddressSizeSerialAndFrames) {
    // Comes before OvSlotsDebugInit because that call starts the sampler; in this order the no-op
    // is what runs.
    UseFixedStacks();
    gFrames = {Addr(0x1000), Addr(0x2000)};
    OvSlotsDebugInit();
    OvSlotAdd(Addr(0x500), 77, 3);
    EXPECT_EQ(gLastSkip, 3);
    int32_t size = 0, serial = 0;
    // Left uninitialised on purpose of the check below: OvSlotFind has to write all kOvSlotFrames
    // entries, nulls included, or the loop would read garbage.
    void* frames[kOvSlotFrames];
    ASSERT_TRUE(OvSlotFind(Addr(0x500), &size, &serial, frames));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(serial, 1);
    EXPECT_EQ(frames[0], Addr(0x1000));
    EXPECT_EQ(frames[1], Addr(0x2000));
    for (int i = 2; i < kOvSlotFrames; ++i) EXPECT_EQ(frames[i], nullptr);
    // Six frames are offered, so Addr(6) is dropped and Addr(5) lands in the last entry,
    // frames[4].
    gFrames = {Addr(1), Addr(2), Addr(3), Addr(4), Addr(5), Addr(6)};  // at most five kept
    OvSlotAdd(Addr(0x600), 1, 0);
    ASSERT_TRUE(OvSlotFind(Addr(0x600), nullptr, &serial, frames));
    EXPECT_EQ(serial, 2);
    EXPECT_EQ(frames[4], Addr(5));
    const OvSlotCounters c = OvSlotsGetCounters();
    EXPECT_EQ(c.inUse, 2);
    EXPECT_EQ(c.hiWater, 2);
    EXPECT_EQ(c.serial, 2);
}

TEST_F(OvSlotsRecord, FirstRecordMakesTheTable) {
    ASSERT_FALSE(OvSlotsTableExists());  // as in a fresh process
    EXPECT_FALSE(OvSlotsTableExists());
    const int32_t ptrsBefore = OvGetNumPtrs();
    OvSlotAdd(Addr(0x40), 4, 0);
    EXPECT_TRUE(OvSlotsTableExists());
    EXPECT_EQ(OvGetNumPtrs(), ptrsBefore + 1);
    EXPECT_EQ(OvSlotsGetCounters().inUse, 1);
    EXPECT_EQ(OvSlotsGetCounters().serial, 1);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 0u);  // no notice for a missing table
}

TEST_F(OvSlotsRecord, SameAddressTwiceKeepsOneRecordAndCountsARepeat) {
    OvSlotsDebugInit();
    OvSlotAdd(Addr(0x10), 8, 0);
    // A repeat leaves the first record as it was: the size stays 8 rather than 99, and no serial
    // is used up.
    OvSlotAdd(Addr(0x10), 99, 0);
    const OvSlotCounters c = OvSlotsGetCounters();
    EXPECT_EQ(c.inUse, 1);
    EXPECT_EQ(c.repeats, 1);
    EXPECT_EQ(c.serial, 1);
    int32_t size = 0;
    ASSERT_TRUE(OvSlotFind(Addr(0x10), &size, nullptr, nullptr));
    EXPECT_EQ(size, 8);
}

TEST_F(OvSlotsRecord, ReleaseWithoutRecordCountsANotFound) {
    UseFixedStacks();
    OvSlotsDebugInit();
    OvSlotAdd(Addr(0x10), 8, 0);
    // A miss bumps the counter and changes nothing else; the record for 0x10 must survive it.
    OvSlotRemove(Addr(0x20));
    OvSlotCounters c = OvSlotsGetCounters();
    EXPECT_EQ(c.notFounds, 1);
    EXPECT_EQ(c.inUse, 1);
    EXPECT_TRUE(OvSlotFind(Addr(0x10), nullptr, nullptr, nullptr));
    EXPECT_EQ(gPrintStackCalls, 0);  // both switches off
    OvSlotRemove(Addr(0x10));
    OvSlotRemove(Addr(0x10));  // the second release finds nothing
    c = OvSlotsGetCounters();
    EXPECT_EQ(c.notFounds, 2);
    EXPECT_EQ(c.inUse, 0);
}

// Walks through three switch settings and releases an unknown address in each. The stack is
// printed when DebugLocks is on and DebugAllocs is off; the miss is counted in every case.
TEST_F(OvSlotsRecord, NotFoundPrintsTheStackOnlyWithDebugLocksAlone) {
    UseFixedStacks();
    ovtest::CapturePrintf capture;
    OvHLockDebugToggle();  // DebugLocks on, DebugAllocs off
    // Drops the toggle's own message so that the comparison below sees the stack marker alone.
    capture.Clear();
    OvSlotRemove(Addr(0x30));
    EXPECT_EQ(gPrintStackCalls, 1);
    EXPECT_EQ(capture.Text(), "<stack>\n");  // through dprintf
    OvAllocDebugToggle();                    // both on
    OvSlotRemove(Addr(0x30));
    EXPECT_EQ(gPrintStackCalls, 1);
    OvHLockDebugToggle();  // DebugAllocs alone
    OvSlotRemove(Addr(0x30));
    EXPECT_EQ(gPrintStackCalls, 1);
    // The first miss was counted as 1, then switching DebugAllocs on reset the table to 0. The two
    // later misses make 2, since switching DebugLocks off does not reset.
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 2);  // the toggles' resets counted anew
}

TEST_F(OvSlotsRecord, ReleasedSlotsAreReusedAndTheUsedListStaysLinked) {
    OvSlotsDebugInit();
    // Records 0x10, 0x20 up to 0x60 with serials 1 to 6. New records go to the front of the used
    // list, which makes 6 the head and 1 the tail; the three removals below cover each unlinking
    // case.
    for (uintptr_t a = 1; a <= 6; ++a) OvSlotAdd(Addr(a * 16), int32_t(a), 0);
    OvSlotRemove(Addr(6 * 16));  // the head
    OvSlotRemove(Addr(1 * 16));  // the tail
    OvSlotRemove(Addr(3 * 16));  // the middle
    EXPECT_EQ(OvSlotsGetCounters().inUse, 3);
    EXPECT_EQ(OvSlotsGetCounters().hiWater, 6);
    OvSlotAdd(Addr(0x999), 9, 0);
    // Removals do not give serials back: six adds came before, so this one gets 7 although just
    // three records were left.
    EXPECT_EQ(OvSlotsGetCounters().serial, 7);
    for (uintptr_t a : {2, 4, 5}) EXPECT_TRUE(OvSlotFind(Addr(a * 16), nullptr, nullptr, nullptr)) << a;
    for (uintptr_t a : {1, 3, 6}) EXPECT_FALSE(OvSlotFind(Addr(a * 16), nullptr, nullptr, nullptr)) << a;
    // Newest first in the printout.
    const std::string text = Text(OvSlotsPrintState);
    // The leading colon is the separator after the serial, which ties the match to the record's
    // own address and not to a frame or a size.
    const size_t p999 = text.find(":00000999  size:");
    const size_t p5 = text.find(":00000050  size:");
    const size_t p4 = text.find(":00000040  size:");
    const size_t p2 = text.find(":00000020  size:");
    ASSERT_NE(p999, std::string::npos);
    EXPECT_LT(p999, p5);
    EXPECT_LT(p5, p4);
    EXPECT_LT(p4, p2);
    EXPECT_EQ(text.find(":00000060  size:"), std::string::npos);
}

TEST_F(OvSlotsRecord, DontCountsOnly) {
    OvSlotsDebugInit();
    OvSlotDont();
    OvSlotDont();
    const OvSlotCounters c = OvSlotsGetCounters();
    EXPECT_EQ(c.donts, 2);
    EXPECT_EQ(c.inUse, 0);
    EXPECT_EQ(c.serial, 0);
}

TEST_F(OvSlotsRecord, FullTableIsResetWithTheNoticeBeforeTheRepeatCheck) {
    OvSlotsDebugInit();
    // Fills the table to the last slot with distinct addresses 16 apart. Reaching the limit is not
    // yet an overflow: the notice count is still 0 below, and the reset happens on the next add.
    for (int32_t i = 0; i < kOvSlotCount; ++i) OvSlotAdd(Addr(0x10000 + uintptr_t(i) * 16), i, 0);
    OvSlotCounters c = OvSlotsGetCounters();
    ASSERT_EQ(c.inUse, kOvSlotCount);
    EXPECT_EQ(c.hiWater, kOvSlotCount);
    EXPECT_EQ(c.serial, kOvSlotCount);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 0u);
    // The address is already recorded, but the reset comes first: no repeat.
    OvSlotAdd(Addr(0x10000), 5, 0);
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeCount(), 1u);
    // The value passed with the notice is 5, the size given to the add that met the full table.
    EXPECT_EQ(ovcore::platform::toolbox::SlotTableFullNoticeLastValue(), 5);
    c = OvSlotsGetCounters();
    // All counters start over with the reset, so the add that caused it becomes record 1 with
    // serial 1. Had the repeat check come first, inUse would still be kOvSlotCount and repeats
    // would be 1.
    EXPECT_EQ(c.inUse, 1);
    EXPECT_EQ(c.hiWater, 1);
    EXPECT_EQ(c.serial, 1);
    EXPECT_EQ(c.repeats, 0);
    int32_t size = 0, serial = 0;
    ASSERT_TRUE(OvSlotFind(Addr(0x10000), &size, &serial, nullptr));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(serial, 1);
    // Earlier records are lost: their releases count as not found.
    OvSlotRemove(Addr(0x10010));
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 1);
}

// Stresses lookup after removals: taking a record out of a run of colliding entries must not cut
// off the ones stored behind it.
TEST_F(OvSlotsRecord, ManyAddressesCollidingInOneRunStayFindable) {
    OvSlotsDebugInit();
    // Addresses that differ only in high bits, added and removed in a mixed order.
    std::vector<void*> live;
    for (uintptr_t i = 0; i < 3000; ++i) {
        // Gives 0x40, 0x100000040, 0x200000040 and so on: the low 32 bits are the same each time.
        // This needs a 64-bit uintptr_t.
        void* a = Addr((i << 32) | 0x40);
        OvSlotAdd(a, 1, 0);
        live.push_back(a);
        // Every third add is followed by the removal of the middle live address, so 3000 adds and
        // 1000 removals leave 2000. The peak is 2001 records, and kOvSlotCount must be at least
        // that, or the table would be reset midway.
        if (i % 3 == 2) {
            OvSlotRemove(live[live.size() / 2]);
            live.erase(live.begin() + long(live.size() / 2));
        }
    }
    for (void* a : live) ASSERT_TRUE(OvSlotFind(a, nullptr, nullptr, nullptr));
    EXPECT_EQ(OvSlotsGetCounters().inUse, int32_t(live.size()));
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 0);
    // Each remaining address is released once, so a notFounds above 0 would mean that a lookup
    // lost a record which is still in use.
    for (void* a : live) OvSlotRemove(a);
    EXPECT_EQ(OvSlotsGetCounters().inUse, 0);
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 0);
}

// ---- Printing --------------------------------------------------------------------------

TEST_F(OvSlotsPrint, CountsPrintInFiveDigits) {
    // The steps give each counter a known value. Two adds and one release leave 1 slot with a
    // high-water mark of 2; releasing 0x70 is the miss, adding 0x20 again is the repeat, and
    // OvSlotDont adds the last 1.
    OvSlotsDebugInit();
    OvSlotAdd(Addr(0x10), 1, 0);
    OvSlotAdd(Addr(0x20), 1, 0);
    OvSlotRemove(Addr(0x10));
    OvSlotRemove(Addr(0x70));
    OvSlotAdd(Addr(0x20), 1, 0);
    OvSlotDont();
    EXPECT_EQ(Text(OvSlotsPrintCounts),
              "slots:        00001 (hiWater=00002)\n"
              "slotNotFounds:00001\n"
              "slotDonts:    00001\n"
              "slotRepeats:  00001\n");
}

TEST_F(OvSlotsPrint, StatePrintsCountersThenOneLinePerRecordNewestFirst) {
    UseFixedStacks();
    OvMemClearTotals();
    OvMemClearTotals();
    // One frame for each way of printing: a short name, a name that must be shortened, a name of
    // exactly 22 characters, and an address without a name. The unused fifth entry prints as
    // 0x00000000.
    gFrames = {Addr(0x1000), Addr(0x2000), Addr(0x3000), Addr(0xABCDE)};
    OvSlotAdd(Addr(0x1234560), 0x30, 0);
    gFrames = {};
    OvSlotAdd(Addr(0x77), 5, 0);
    // Sizes are printed in hex, so 0x30 shows as 00000030. A name takes a column of 23, which
    // leaves at least one space after the longest name of 22. The 25-character name loses the end
    // of its class part and keeps "Record+3".
    const std::string want =
        "\n"
        "numPtrs:      00000\n"
        "numHdls:      00000\n"
        "totalPtr:     0x00000000 (0)\n"
        "totalHdl:     0x00000000 (0)\n"
        "slots:        00002 (hiWater=00002)\n"
        "slotNotFounds:00000\n"
        "slotDonts:    00000\n"
        "slotRepeats:  00000\n"
        "00000002:00000077  size: 00000005  "
        "0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 \n"
        "00000001:01234560  size: 00000030  " +
        Pad("OvNewPtr+1A") + Pad("AllocationSl:Record+3") + Pad("exactly_twenty_two_chr") +
        "0x000ABCDE "
        "0x00000000 \n";
    EXPECT_EQ(Text(OvSlotsPrintState), want);
}

// A host's printf that hands each line to another thread, which touches the
// slot records (the memory mutex), and waits for it.
std::atomic<int> gWaitedLines{0};
// Counts the calls whose helper thread did not finish in time; any value above 0 means that the
// mutex was held across a print call.
std::atomic<int> gStuckLines{0};
int WaitingPrintf(const char*, ...) {
    ++gWaitedLines;
    if (gStuckLines != 0) return 0;  // one line held up tells it
    // The helper is detached and may outlive this call, so it shares ownership of the promise; a
    // promise on this stack could be gone when it calls set_value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread other([done] {
        // Any call that takes the memory mutex would do; this one bumps a counter and leaves the
        // records alone.
        OvSlotDont();
        done->set_value();
    });
    // Long enough that a loaded machine is not the cause; a helper kept out
    // by a mutex held across this call is let go.
    if (finished.wait_for(30s) != std::future_status::ready) ++gStuckLines;
    // Detached and not joined: if the caller did hold the mutex, the helper could not finish
    // before this function returned, and a join would deadlock.
    other.detach();
    return 0;
}

TEST_F(OvSlotsPrint, StateIsPrintedWithTheMemoryMutexReleased) {
    UseFixedStacks();
    gFrames = {Addr(0x1000)};
    OvSlotAdd(Addr(0x1234560), 0x30, 0);
    OvSlotAdd(Addr(0x77), 5, 0);
    gWaitedLines = gStuckLines = 0;
    OvSlotsPrintState(WaitingPrintf);
    // The printout has 11 lines here: an empty one, eight counters and two records. More than 12
    // calls therefore means that lines are also written in pieces, and each piece was printed with
    // the mutex free.
    EXPECT_GT(gWaitedLines.load(), 12);
    EXPECT_EQ(gStuckLines.load(), 0);
}

TEST_F(OvSlotsPrint, PrintStatsGoesThroughDprintf) {
    OvSlotsDebugInit();
    ovtest::CapturePrintf capture;
    OvSlotsPrintStats();
    // The comparison stops after the 14 characters before the number, because the pointer count
    // depends on what is allocated, the table included.
    EXPECT_EQ(capture.Text().substr(0, 14), "\nnumPtrs:     ");
    EXPECT_NE(capture.Text().find("slotRepeats:  00000\n"), std::string::npos);
}

// Eight digits is a minimum width, not a limit: these addresses have twelve digits and none may be
// cut. The record's address is in lower case, the frame's in upper case.
TEST_F(OvSlotsPrint, WideAddressesPrintInFull) {
    UseFixedStacks();
    OvSlotsDebugInit();
    gFrames = {Addr(0x7FFF12345678)};
    OvSlotAdd(Addr(0x7FFFDEADBEE0), 1, 0);
    const std::string text = Text(OvSlotsPrintState);
    EXPECT_NE(text.find("00000001:7fffdeadbee0  size: 00000001  0x7FFF12345678 0x00000000 "),
              std::string::npos)
        << text;
}

std::string Shorten(const char* name) {
    // Room for the longest result, 22 characters, and the terminating null.
    char out[23];
    OvSlotShortenSymbolName(name, out);
    return out;
}

// The limit and the cut differ by one: a name of 22 characters passes unchanged, while one of 23
// comes out with 21.
TEST_F(OvSlotsPrint, ShorteningKeepsNamesOfUpTo22AndCutsLongerOnesTo21) {
    EXPECT_EQ(Shorten("OvNewPtr+1A"), "OvNewPtr+1A");
    const char* n22 = "abcdefghijklmnopqrstuv";
    ASSERT_EQ(std::strlen(n22), 22u);
    EXPECT_EQ(Shorten(n22), n22);
    // Without a colon: the first 21 characters.
    EXPECT_EQ(Shorten("abcdefghijklmnopqrstuvw"), "abcdefghijklmnopqrstu");
    EXPECT_EQ(Shorten("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstu");
    EXPECT_EQ(Shorten(""), "");
}

// The cut point is 21 minus the length of the text after the first colon, but not below 9. When it
// lies before the colon, that text is moved there, over the end of the head, and the result is cut
// to 21 characters. This sacrifices the class name to keep the function and offset.
TEST_F(OvSlotsPrint, ShorteningMovesTheTextAfterTheColonToTheCutPoint) {
    // 30 characters, the only colon at position 26: the first 18 characters
    // and the 3 after the colon.
    const char* n30 = "abcdefghijklmnopqrstuvwxyz:ABC";
    ASSERT_EQ(std::strlen(n30), 30u);
    EXPECT_EQ(Shorten(n30), "abcdefghijklmnopqrABC");
    // The cut point is at least 9: a long tail keeps 9 characters of the head.
    EXPECT_EQ(Shorten("ABCDEFGHIJKLMNOPQRSTUVWXY:bcdefghijklmnop"), "ABCDEFGHIbcdefghijklm");
    // A tail of more than 22 characters: no move, cut to 21.
    EXPECT_EQ(Shorten("AB:cdefghijklmnopqrstuvwxyz"), "AB:cdefghijklmnopqrst");
    // A cut point not before the colon: no move.
    EXPECT_EQ(Shorten("ABCDEFGHI:klmnopqrstuvwxyz"), "ABCDEFGHI:klmnopqrstu");
    // The tail has 16 characters, and 21 - 16 = 5 is raised to 9. The colon is at 10, so the move
    // happens; in the case above it is at 9, and the name is merely cut.
    EXPECT_EQ(Shorten("ABCDEFGHIJ:klmnopqrstuvwxyz"), "ABCDEFGHIklmnopqrstuv");
    // A C++ name: the first colon of "::" is the one found, the second stays.
    EXPECT_EQ(Shorten("OvCoreThreadServer::AboutToBlock+1F"), "OvCoreThr:AboutToBloc");
    // The tail ":Fn+2" has 5 characters, so the cut point is 16: 16 characters of the class name
    // and the whole tail make 21.
    EXPECT_EQ(Shorten("LongClassNameForTesting::Fn+2"), "LongClassNameFor:Fn+2");
}

// ---- With the memory layer ----------------------------------------------------------------

TEST_F(OvSlotsMemory, PointerFamilyRecordsAndDropsWhileDebuggingIsOn) {
    OvAllocDebugToggle();
    void* p = OvNewPtr(10);
    int32_t size = 0, serial = 0;
    ASSERT_TRUE(OvSlotFind(p, &size, &serial, nullptr));
    EXPECT_EQ(size, 10);
    EXPECT_EQ(serial, 1);
    void* const old = p;
    OvReallocPtr(&p, 4000);
    // The block may grow in place. In that case the old address is also the new one and rightly
    // has a record, so there is nothing to check.
    if (p != old) {
        EXPECT_FALSE(OvSlotFind(old, nullptr, nullptr, nullptr));
    }
    ASSERT_TRUE(OvSlotFind(p, &size, &serial, nullptr));
    EXPECT_EQ(size, 4000);
    // A new serial shows that the block was dropped and recorded again, moved or not. Adding an
    // address that still had its record would count as a repeat and leave the size at 10.
    EXPECT_EQ(serial, 2);
    void* c = OvNewPtrClear(3);
    void* d = OvCopyPtr(c);
    EXPECT_EQ(OvSlotsGetCounters().inUse, 3);
    OvDisposePtr(p);
    OvDisposePtr(c);
    OvDisposePtr(d);
    const OvSlotCounters counters = OvSlotsGetCounters();
    EXPECT_EQ(counters.inUse, 0);
    EXPECT_EQ(counters.notFounds, 0);
    EXPECT_EQ(counters.repeats, 0);
    EXPECT_EQ(counters.hiWater, 3);
}

TEST_F(OvSlotsMemory, NothingIsRecordedWhileDebuggingIsOff) {
    OvSlotsDebugInit();
    void* p = OvNewPtr(10);
    EXPECT_FALSE(OvSlotFind(p, nullptr, nullptr, nullptr));
    OvDisposePtr(p);
    // The table exists, so a release that looked for its record would have counted a miss; 0 shows
    // that OvDisposePtr leaves the slots alone while the switch is off.
    EXPECT_EQ(OvSlotsGetCounters().notFounds, 0);
}

// When the slot is recorded, the block and its counters already exist, and
// the memory mutex is held.
std::atomic<int32_t> gPtrsSeen{0};
// Set by the second thread and read by the recording thread while both run, hence atomic.
std::atomic<bool> gOtherGotLock{false};
// Tells whether the second thread got the mutex while the recording was still in progress. The
// test's own thread both writes and reads it, so a plain bool is enough.
bool gOtherEarly = false;
std::thread gOther;
// Runs in the middle of a recording and uses that moment to look at the pointer count and to let
// another thread try for the mutex. It may run once per test: assigning to gOther while it still
// holds an unjoined thread would terminate the program.
int32_t ObservingCallerStack(void**, int32_t, int32_t) {
    gPtrsSeen = OvGetNumPtrs();
    gOther = std::thread([] {
        OvMemLock();
        gOtherGotLock = true;
        OvMemUnlock();
    });
    // Gives the other thread time to take the mutex if it were free. Waiting for it here without a
    // limit would deadlock, because the mutex is released after this function returns.
    std::this_thread::sleep_for(50ms);
    gOtherEarly = gOtherGotLock;
    return 0;
}

TEST_F(OvSlotsMemory, RecordingFollowsTheCountersInsideTheMemoryMutex) {
    gOtherGotLock = false;
    OvAllocDebugToggle();
    // Installed after the toggle, so the observer sees the recording made by OvNewPtr and nothing
    // from the creation of the table.
    OvSlotsSetStackServices({NoSampler, ObservingCallerStack, FixedSymbolName, CountingPrintStack});
    const int32_t before = OvGetNumPtrs();
    void* p = OvNewPtr(1);
    // Joined once OvNewPtr has returned and released the mutex. This also makes sure that
    // gOtherGotLock has its final value before it is checked.
    gOther.join();
    EXPECT_EQ(gPtrsSeen, before + 1);
    EXPECT_FALSE(gOtherEarly);
    EXPECT_TRUE(gOtherGotLock);
    OvDisposePtr(p);
}

TEST_F(OvSlotsMemory, ConcurrentAllocationsAreRecordedExactly) {
    OvAllocDebugToggle();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            std::vector<void*> live;
            for (int i = 0; i < 500; ++i) {
                // Sizes run from 0 to 39, so blocks of size 0 also need addresses and records of
                // their own, or repeats would not stay 0.
                live.push_back(OvNewPtr(i % 40));
                // Each thread holds at most 9 blocks at a time, so the four together stay at 36 or
                // fewer records while freed addresses are handed out again.
                if (live.size() > 8) {
                    OvDisposePtr(live.front());
                    live.erase(live.begin());
                }
            }
            for (void* p : live) OvDisposePtr(p);
        });
    }
    for (auto& th : threads) th.join();
    const OvSlotCounters c = OvSlotsGetCounters();
    EXPECT_EQ(c.inUse, 0);
    // Four threads times 500 allocations. An unguarded update of the serial could lose some of
    // them.
    EXPECT_EQ(c.serial, 2000);
    EXPECT_EQ(c.notFounds, 0);
    EXPECT_EQ(c.repeats, 0);
}

// ---- Default stack services --------------------------------------------------------------

[[gnu::noinline]] void RecordFromHere(void* address) {
    // A skip of 0 makes the first frame the return address inside this function, which is what the
    // caller checks.
    OvSlotAdd(address, 1, 0);
    asm volatile("" ::: "memory");  // keeps the call from being a tail call
}

TEST_F(OvSlotsStack, RecordsTheCallersReturnAddressesFirst) {
    OvSlotsDebugInit();  // starts the sampler
    RecordFromHere(Addr(0x4440));
    void* frames[kOvSlotFrames] = {};
    ASSERT_TRUE(OvSlotFind(Addr(0x4440), nullptr, nullptr, frames));
    const auto start = reinterpret_cast<uintptr_t>(&RecordFromHere);
    const auto first = reinterpret_cast<uintptr_t>(frames[0]);
    // A return address points behind the call instruction, so it is strictly greater than the
    // function's start. The bound of 1024 bytes is a generous size for so small a function.
    EXPECT_GT(first, start);
    EXPECT_LT(first, start + 1024);
    for (void* f : frames) EXPECT_NE(f, nullptr);  // the test's stack is deeper than five
}

TEST_F(OvSlotsStack, NoAddressesBeforeTheSamplerRuns) {
    ASSERT_FALSE(OvSlotsTableExists());  // as in a fresh process
    // The first recording asks for the stack before it makes the table (and
    // so before the sampler starts).
    RecordFromHere(Addr(0x4450));
    // The first entry is preset to a non-null value, so finding null there proves that OvSlotFind
    // wrote it.
    void* frames[kOvSlotFrames] = {Addr(1)};
    ASSERT_TRUE(OvSlotFind(Addr(0x4450), nullptr, nullptr, frames));
    for (void* f : frames) EXPECT_EQ(f, nullptr);
}

TEST_F(OvSlotsStack, SymbolNamesComeFromTheDynamicSymbols) {
    const OvSlotStackServices def = OvSlotsDefaultStackServices();
    EXPECT_EQ(def.getSymbolName(nullptr), nullptr);
    int local = 0;
    EXPECT_EQ(def.getSymbolName(&local), nullptr);  // a stack address
    // getpid is a function exported by the C library, so the dynamic symbols know it; its own
    // start address gives a displacement of 0.
    const char* found = def.getSymbolName(reinterpret_cast<void*>(&::getpid));
    ASSERT_NE(found, nullptr);
    const std::string name = found;
    // Searches for the name instead of comparing it whole, since the library may list the same
    // address under a variant such as __getpid.
    EXPECT_NE(name.find("getpid+"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 2), "+0") << name;
}

// The platform's symbol of an address, demangled, without its parameter
// list, with the distance from the symbol's start.
TEST_F(OvSlotsStack, SymbolNamesAreDemangledWithTheirDisplacement) {
    auto& provider = ovcore::platform::StackProvider();
    // Captures nothing, so it converts to the plain function pointer that StackCalls holds.
    static constexpr auto kFind = [](const void* address, ovcore::platform::CodeSymbol* out) {
        out->name = "_ZN2ns3fooEi";  // ns::foo(int)
        // Puts the symbol's start 0x1A bytes below the address asked for: 0x5000 - 0x1A = 0x4FE6,
        // which must come back as "+1A".
        out->start = static_cast<const char*>(address) - 0x1A;
        return true;
    };
    // Replaces the symbol lookup alone and keeps the host's own stack capture.
    static const ovcore::platform::StackCalls kFake{provider.Host().captureStack, kFind};
    const char* name = nullptr;
    {
        ovcore::platform::ScopedProvider fake(provider, kFake);
        // The name is read after the fake provider has gone out of scope, so the returned text
        // must not depend on the provider.
        name = OvSlotsDefaultStackServices().getSymbolName(Addr(0x5000));
    }
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ns::foo+1A");
}

TEST_F(OvSlotsStack, PrintStackWritesOneLinePerFrame) {
    const OvSlotStackServices def = OvSlotsDefaultStackServices();
    ovtest::RecordedPrintfText().clear();
    def.printStack(&ovtest::RecordingPrintfRtn);
    const std::string text = ovtest::RecordedPrintfText();
    ovtest::RecordedPrintfText().clear();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A line starts with the address in hex, without "0x" being required. The cast is needed
    // because isxdigit is undefined for negative char values.
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[0])));
    EXPECT_NE(text.find("  "), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
