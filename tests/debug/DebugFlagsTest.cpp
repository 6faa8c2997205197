#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/utils/CUtils.h"

#include "FakeTime.h"
#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ::testing::ElementsAre;

const std::string kTableFull = "Assertion failed: nextID < dim(dbgFlags)";
const std::string kPoolFull = "Assertion failed: nextName + nameLen < MAX_SUBSYSTEMS * SUBSYS_NAMESIZE";
const std::string kBadId = "Assertion failed: (id < dim(dbgFlags)) && (id >= 1)";

// A name of exactly `len` characters, distinct for each `n`.
std::string NameOf(int n, size_t len) {
    std::string name(len, '_');
    char tag[16];
    const int tagLength = std::snprintf(tag, sizeof tag, "S%d", n);
    for (size_t i = 0; i < len && i < size_t(tagLength); ++i) name[i] = tag[i];
    return name;
}

// The table never shrinks, so tests that fill it run in a child process of
// their own; the rest of the program keeps a table with room. The child's
// failed expectations are printed to its stderr, which the parent shows.
template <class Body>
void InChildProcess(Body body) {
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray failures;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
                body();
            }
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", f.file_name(), f.line_number(), f.message());
            }
            std::exit(failures.size() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each test starts with the table of a fresh process.
class DebugFlags : public ::testing::Test {
    ovtest::FreshDebugSubsystems fresh;
};

// ---- Registration -----------------------------------------------------------

TEST_F(DebugFlags, RegisteringANameAgainInAnyCaseAnswersItsId) {
    const int before = dbgNumSubSystems();
    const int id = dbgRegSubSystem("Domain");
    EXPECT_EQ(id, before + 1);
    EXPECT_EQ(dbgRegSubSystem("domain"), id);
    EXPECT_EQ(dbgRegSubSystem("DOMAIN"), id);
    EXPECT_EQ(dbgNumSubSystems(), before + 1);

    EXPECT_EQ(dbgGetSubSystemID("dOmAiN"), id);
    EXPECT_STREQ(dbgGetSubsysName(id), "Domain");  // the first spelling is kept
}

TEST_F(DebugFlags, IdsFollowRegistrationOrderAndUnknownNamesAnswerZero) {
    const int first = dbgRegSubSystem("OrderA");
    const int second = dbgRegSubSystem("OrderB");
    const int third = dbgRegSubSystem("OrderC");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(dbgNumSubSystems(), third);

    EXPECT_EQ(dbgGetSubSystemID("OrderB"), second);
    EXPECT_EQ(dbgGetSubSystemID("Order"), 0);  // a prefix is not the name
    EXPECT_EQ(dbgGetSubSystemID("NeverRegistered"), 0);
    EXPECT_EQ(dbgGetSubSystemID(nullptr), 0);
    EXPECT_EQ(dbgRegSubSystem(nullptr), 0);
    EXPECT_STREQ(dbgGetSubsysName(third), "OrderC");
}

TEST_F(DebugFlags, NameOfAnIdOutsideTheTableIsFatal) {
    ovtest::RecordingFatal fatal;
    const int id = dbgRegSubSystem("NamedOne");
    for (int bad : {0, -1, 51, 1000}) {
        SCOPED_TRACE(bad);
        const size_t calls = fatal.Count();
        EXPECT_EQ(dbgGetSubsysName(bad), nullptr);
        ASSERT_EQ(fatal.Count(), calls + 1);
        EXPECT_EQ(fatal.LastMessage(), kBadId);
    }
    // Inside the table: no fatal; an id not handed out yet has no name.
    const size_t calls = fatal.Count();
    EXPECT_STREQ(dbgGetSubsysName(id), "NamedOne");
    EXPECT_EQ(dbgGetSubsysName(50), nullptr);
    EXPECT_EQ(fatal.Count(), calls);
}

// One table per component: ids already set are kept, the rest registered in
// table order; a table registers again only what the fatal routine refused.
TEST_F(DebugFlags, ATableRegistersEachSubsystemOnceInItsOrder) {
    int first = 0, second = 0, kept = 7;
    const DebugSubsystem table[] = {{"TableFirst", &first}, {"TableSecond", &second}, {"TableKept", &kept}};
    const int before = dbgNumSubSystems();
    EXPECT_EQ(dbgRegSubSystems(table), before + 1);
    EXPECT_EQ(first, before + 1);
    EXPECT_EQ(second, before + 2);
    EXPECT_EQ(kept, 7);
    EXPECT_EQ(dbgGetSubSystemID("TableKept"), 0);
    EXPECT_EQ(dbgRegSubSystems(table), before + 1);
    EXPECT_EQ(dbgNumSubSystems(), before + 2);
    EXPECT_EQ(dbgRegSubSystems({}), 0);

    InChildProcess([] {
        ovtest::RecordingFatal fatal;
        for (int n = dbgNumSubSystems() + 1; n <= 50; ++n) dbgRegSubSystem(NameOf(n, 8).c_str());
        int late = 0;
        const DebugSubsystem one[] = {{"TooLate", &late}};
        EXPECT_EQ(dbgRegSubSystems(one), 0);
        EXPECT_EQ(dbgRegSubSystems(one), 0);
        EXPECT_EQ(fatal.Count(), 2u);  // tried again while the id is 0
    });
}

// A table entry without a place for its id used to be read through a null
// pointer: its name is registered and no id is stored.
TEST_F(DebugFlags, AnEntryWithoutAnIdRegistersItsNameOnly) {
    int after = 0;
    const DebugSubsystem table[] = {{"NoIdFirst", nullptr}, {"NoIdAfter", &after}};
    const int before = dbgNumSubSystems();
    EXPECT_EQ(dbgRegSubSystems(table), before + 1);
    EXPECT_EQ(dbgGetSubSystemID("NoIdFirst"), before + 1);
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(dbgRegSubSystems(table), before + 1);
    EXPECT_EQ(dbgNumSubSystems(), before + 2);
}

// A table of this program's own, declared as a component declares its
// table: it joins the declared tables at load.
int gDeclaredFirst = 0, gDeclaredSecond = 0;
constexpr DebugSubsystem kDeclaredSubsystems[] = {{"TestDeclared", &gDeclaredFirst},
                                                  {"TestDeclaredToo", &gDeclaredSecond}};
const DebugSubsystemDeclaration kDeclared(kDeclaredSubsystems);

TEST_F(DebugFlags, DeclaredTablesRegisterAllAtOnceInTheOrderOfTheirFirstNames) {
    const int count = dbgRegDeclaredSubSystems();
    EXPECT_EQ(dbgNumSubSystems(), count);
    // Every declared name is registered, table after table by first name;
    // the ids wait for the components' own registrations.
    int walked = 0, expectedId = 1;
    std::string previous;
    for (const DebugSubsystemDeclaration* d = DebugSubsystemDeclaration::First(); d; d = d->Next()) {
        ASSERT_FALSE(d->Table().empty());
        EXPECT_LE(CIstrcmp(previous.c_str(), d->Table().front().name), 0) << previous;
        previous = d->Table().front().name;
        for (const DebugSubsystem& s : d->Table()) {
            EXPECT_EQ(dbgGetSubSystemID(s.name), expectedId++) << s.name;
            EXPECT_EQ(*s.id, 0) << s.name;
            ++walked;
        }
    }
    EXPECT_EQ(walked, count);
    EXPECT_EQ(dbgRegDeclaredSubSystems(), count);  // again: nothing new
    EXPECT_EQ(dbgNumSubSystems(), count);
    // The program's own table takes the ids of its names at its first use.
    EXPECT_EQ(dbgRegSubSystems(kDeclaredSubsystems), dbgGetSubSystemID("TestDeclared"));
    EXPECT_EQ(gDeclaredSecond, dbgGetSubSystemID("TestDeclaredToo"));
    EXPECT_EQ(dbgNumSubSystems(), count);
}

// The reset the tests use gives the table of a fresh process: no name, the
// pool freed, every declared id 0 (registered again from the start).
TEST_F(DebugFlags, TheTestingResetForgetsNamesFlagsPoolAndDeclaredIds) {
    dbgRegSubSystems(kDeclaredSubsystems);
    const int id = dbgRegSubSystem("Forgotten");
    dbgSetFlag(gDeclaredFirst, 2);
    const int32_t ptrs = OvGetNumPtrs();
    dbgResetSubSystemsForTesting();
    EXPECT_EQ(OvGetNumPtrs(), ptrs - 1);
    EXPECT_EQ(dbgNumSubSystems(), 0);
    EXPECT_EQ(dbgGetSubSystemID("Forgotten"), 0);
    EXPECT_EQ(dbgTestFlag(id, 0xFFFF), 0);
    EXPECT_EQ(gDeclaredFirst, 0);
    EXPECT_EQ(gDeclaredSecond, 0);
    EXPECT_EQ(dbgRegSubSystems(kDeclaredSubsystems), 1);
    EXPECT_EQ(dbgTestFlag(gDeclaredFirst, 0xFFFF), 0);
}

// Earlier tests of the same program may have registered names already, so
// the tests below fill the table or the pool from wherever it stands.

TEST_F(DebugFlags, FiftyNamesFitAndThenEvenAKnownNameIsFatal) {
    InChildProcess([] {
        ovtest::RecordingFatal fatal;
        for (int n = dbgNumSubSystems() + 1; n <= 50; ++n)
            ASSERT_EQ(dbgRegSubSystem(NameOf(n, 8).c_str()), n);
        EXPECT_EQ(fatal.Count(), 0u);
        const std::string known = dbgGetSubsysName(50);

        EXPECT_EQ(dbgRegSubSystem(known.c_str()), 0);
        EXPECT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.LastMessage(), kTableFull);
        EXPECT_EQ(dbgRegSubSystem("OneTooMany"), 0);
        EXPECT_EQ(fatal.Count(), 2u);
        EXPECT_EQ(dbgNumSubSystems(), 50);
        EXPECT_EQ(dbgGetSubSystemID(known.c_str()), 50);  // lookups still work
        EXPECT_EQ(dbgGetSubSystemID("OneTooMany"), 0);
    });
}

TEST_F(DebugFlags, NamePoolKeepsItsLastByteFree) {
    InChildProcess([] {
        ovtest::RecordingFatal fatal;
        const int before = dbgNumSubSystems();
        ASSERT_LE(before, 48);
        std::vector<std::string> names;
        int used = 0;
        for (int id = 1; id <= before; ++id) {
            names.emplace_back(dbgGetSubsysName(id));
            used += int(names.back().size()) + 1;
        }
        // A name and its terminator may end at byte 799 at the latest.
        const int left = 799 - used;
        ASSERT_GE(left, 3);

        EXPECT_EQ(dbgRegSubSystem(std::string(left, 'L').c_str()), 0);  // would reach byte 800
        EXPECT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.LastMessage(), kPoolFull);
        EXPECT_EQ(dbgNumSubSystems(), before);

        const std::string exact(left - 1, 'E');  // names are not limited to 16 characters
        EXPECT_EQ(dbgRegSubSystem(exact.c_str()), before + 1);
        EXPECT_EQ(dbgGetSubsysName(before + 1), exact);
        EXPECT_EQ(fatal.Count(), 1u);

        EXPECT_EQ(dbgRegSubSystem("x"), 0);
        EXPECT_EQ(fatal.Count(), 2u);
        EXPECT_EQ(fatal.LastMessage(), kPoolFull);
        for (int id = 1; id <= before; ++id) EXPECT_EQ(dbgGetSubsysName(id), names[size_t(id - 1)]);
    });
}

TEST(DebugFlagsDeathTest, FullTableStopsTheProcessWithoutAFatalRoutine) {
    EXPECT_EXIT(
        {
            for (int n = dbgNumSubSystems() + 1; n <= 50; ++n) dbgRegSubSystem(NameOf(n, 4).c_str());
            if (dbgNumSubSystems() != 50) std::exit(2);
            dbgRegSubSystem(dbgGetSubsysName(1));
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(DebugFlags, ConcurrentRegistrationsAgreeOnOneIdPerName) {
    const int before = dbgNumSubSystems();
    constexpr int kThreads = 8, kNames = 10;
    auto name = [](int n) { return "Racer" + std::to_string(n); };
    std::vector<std::vector<int>> ids(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < kNames; ++n) ids[t].push_back(dbgRegSubSystem(name(n).c_str()));
        });
    }
    go = true;
    for (auto& th : threads) th.join();

    EXPECT_EQ(dbgNumSubSystems(), before + kNames);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
    for (int n = 0; n < kNames; ++n) EXPECT_EQ(dbgGetSubsysName(ids[0][n]), name(n));
}

// ---- Flags ------------------------------------------------------------------

TEST_F(DebugFlags, SetClearAndTestWorkOnTheSixteenBitWord) {
    const int id = dbgRegSubSystem("FlagWord");
    const int other = dbgRegSubSystem("FlagNeighbour");
    EXPECT_EQ(dbgTestFlag(id, 0xFFFF), 0);  // a new subsystem starts clear

    EXPECT_EQ(dbgSetFlag(id, 0x0002), 0x0002);
    EXPECT_EQ(dbgSetFlag(id, 0x0008), 0x000A);
    EXPECT_LT(dbgSetFlag(id, 0x8000), 0);  // the new word, sign-extended
    EXPECT_EQ(dbgSetFlag(id, 0), int(int16_t(0x800A)));
    EXPECT_EQ(dbgTestFlag(id, 0x8000), 0x8000);
    EXPECT_EQ(dbgTestFlag(id, 0x0006), 0x0002);
    EXPECT_EQ(dbgTestFlag(id, 0x0001), 0);

    EXPECT_EQ(dbgClearFlag(id, 0x8002), 0x0008);
    EXPECT_EQ(dbgClearFlag(id, 0x0001), 0x0008);  // clearing a clear bit
    EXPECT_EQ(dbgTestFlag(id, 0xFFFF), 0x0008);

    // Bits above the word are not kept.
    EXPECT_EQ(dbgSetFlag(id, 0x10001), 0x0009);
    EXPECT_EQ(dbgTestFlag(id, 0x10000), 0);

    EXPECT_EQ(dbgTestFlag(other, 0xFFFF), 0);  // words are per subsystem
}

TEST_F(DebugFlags, FlagsOfIdsOutsideTheTableReachNoOne) {
    ovtest::RecordingFatal fatal;
    for (int bad : {0, -1, 51, 70000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(dbgSetFlag(bad, 0x0002), 0);
        EXPECT_EQ(dbgTestFlag(bad, 0xFFFF), 0);
        EXPECT_EQ(dbgClearFlag(bad, 0x0002), 0);
    }
    EXPECT_EQ(fatal.Count(), 0u);
}

TEST_F(DebugFlags, BitsSetFromManyThreadsAreAllKept) {
    const int id = dbgRegSubSystem("ThreadedFlags");
    std::vector<std::thread> threads;
    for (int bit = 0; bit < 16; ++bit) {
        threads.emplace_back([id, bit] {
            for (int i = 0; i < 2000; ++i) {
                dbgSetFlag(id, 1 << bit);
                dbgClearFlag(id, 1 << bit);
                dbgSetFlag(id, 1 << bit);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(dbgTestFlag(id, 0xFFFF), 0xFFFF);
}

// ---- dbgTime ----------------------------------------------------------------

TEST_F(DebugFlags, TimeIsWrittenAsHoursMinutesSecondsWithinTheSize) {
    const ovtest::FixedWallClock clock(1700000000);  // 2023-11-14 22:13:20 UTC
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(dbgTime(buf, 9), buf);  // exactly "HH:MM:SS" and the terminator
    EXPECT_STREQ(buf, "22:13:20");
    EXPECT_EQ(buf[9], 'x');

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(dbgTime(buf, 8), buf);  // one short: empty, nothing past the size
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(buf[8], 'x');

    std::memset(buf, 'x', sizeof buf);
    dbgTime(buf, 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(dbgTime(nullptr, 40), nullptr);
}

// ---- dbgCstring -------------------------------------------------------------

// Formats into a block with spare bytes after `size` and checks that none of
// them was written.
std::string Cstring(const char* text, int size) {
    constexpr int kSpare = 8;
    const int room = std::max(size, 0);
    auto block = std::make_unique<char[]>(size_t(room + kSpare));
    std::memset(block.get(), 0x55, size_t(room + kSpare));
    EXPECT_EQ(dbgCstring(text, block.get(), size), block.get());
    for (int i = room; i < room + kSpare; ++i) EXPECT_EQ(block[i], 0x55) << "byte " << i << " written";
    if (size < 1) return "<untouched>";
    return std::string(block.get());
}

TEST_F(DebugFlags, CstringEscapesLikeACLiteral) {
    struct Case {
        const char* text;
        std::string literal;
    };
    const Case cases[] = {
        {"\t\"", "\"\\t\\\"\""},  // the six characters " \ t \ " "
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"it's a\\b", "\"it\\'s a\\\\b\""},
        {"a\r\nb", "\"a\\r\\nb\""},
        {"\x01", "\"'\\x01'\""},
        {"\x1F"
         "A",
         "\"'\\x1F'A\""},
        {"\x7F", "\"\x7F\""},     // DEL is not below 32
        {"\x80", "\"'\\x80'\""},  // high bytes show their byte value
        {"\xC9\xFF", "\"'\\xC9''\\xFF'\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(Cstring(c.text, 64), c.literal);
    }
    EXPECT_EQ(Cstring(nullptr, 64), "\"\"");
}

TEST_F(DebugFlags, CstringThatRunsOutOfRoomEndsInTheEllipsis) {
    struct Case {
        const char* text;
        int size;
        std::string result;
    };
    const Case cases[] = {
        {"abcdef", 4, "\"a\xC9"},  // quote, first character, ellipsis
        {"a", 4, "\"a\""},         // fits with its closing quote
        {"ab", 4, "\"a\xC9"},      // the closing quote would not fit
        {"abc", 6, "\"abc\""},     // exactly fills the buffer
        {"abcd", 6, "\"abc\xC9"},
        {"a\n", 4, "\"\xC9"},      // an escape is not split
        {"a\nb", 5, "\"a\\\xC9"},  // the last byte written goes, even mid-escape
        {"x", 3, "\"\xC9"},
        {"", 3, "\"\""},
        // A hex escape that does not fit ends the text as if it were whole.
        {"ab\x01"
         "cd",
         9, "\"ab\""},
        {"ab\x01"
         "cd",
         10, "\"ab'\\x01\xC9"},
        // Below 3 bytes only the empty string is safe.
        {"abc", 2, ""},
        {"abc", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " size " << c.size);
        EXPECT_EQ(Cstring(c.text, c.size), c.result);
    }
    EXPECT_EQ(Cstring("abc", 0), "<untouched>");
    EXPECT_EQ(Cstring("abc", -5), "<untouched>");
}

TEST_F(DebugFlags, CstringNeverPassesItsSizeAndCutsOnlyAtTheEnd) {
    const char* texts[] = {"short", "tab\there and \"quotes\" and \\", "\x01\x02\x03 high \x80\xFE",
                           "mixed\r\n\x05line'end"};
    for (const char* text : texts) {
        const std::string whole = Cstring(text, 256);
        for (int size = 3; size <= int(whole.size()) + 2; ++size) {
            SCOPED_TRACE(testing::Message() << text << " size " << size);
            const std::string got = Cstring(text, size);
            ASSERT_LT(got.size(), size_t(size));
            if (got == whole) continue;
            if (got.back() == '\xC9') {
                // Everything before the ellipsis is the start of the whole literal.
                EXPECT_EQ(whole.compare(0, got.size() - 1, got, 0, got.size() - 1), 0);
            } else {
                // Only a hex escape that did not fit ends early with a closing quote.
                ASSERT_EQ(got.back(), '"');
                const std::string body = got.substr(0, got.size() - 1);
                EXPECT_EQ(whole.compare(0, body.size(), body), 0);
                EXPECT_EQ(whole.compare(body.size(), 3, "'\\x"), 0);
            }
        }
    }
}

TEST_F(DebugFlags, CstringWithoutABufferUsesOneOfTheThreadsOwn) {
    const std::string longText(300, 'z');
    char* first = dbgCstring(longText.c_str(), nullptr, 10);  // the size is the buffer's own
    EXPECT_EQ(std::strlen(first), 255u);
    EXPECT_EQ(first[254], '\xC9');
    EXPECT_EQ(dbgCstring("again", nullptr, 0), first);
    EXPECT_STREQ(first, "\"again\"");

    char* other = nullptr;
    std::thread([&] { other = dbgCstring("elsewhere", nullptr, 0); }).join();
    EXPECT_NE(other, first);
    EXPECT_STREQ(first, "\"again\"");
}

// ---- Disk fault injection ---------------------------------------------------

struct FaultKind {
    const char* name;
    void (*set)(int32_t, int32_t);
    int32_t (*get)();
};
const FaultKind kFaultKinds[] = {
    {"read", SetForceDiskReadErr, GetForceDiskReadErr},
    {"write", SetForceDiskWriteErr, GetForceDiskWriteErr},
    {"open", SetForceDiskOpenErr, GetForceDiskOpenErr},
    {"delete", SetForceDiskDeleteErr, GetForceDiskDeleteErr},
    {"rename", SetForceDiskRenameErr, GetForceDiskRenameErr},
};

std::vector<int32_t> Calls(const FaultKind& kind, int n) {
    std::vector<int32_t> answers;
    for (int i = 0; i < n; ++i) answers.push_back(kind.get());
    return answers;
}

TEST_F(DebugFlags, ForcedDiskErrorFiresOnceOnTheCountedCall) {
    for (const FaultKind& kind : kFaultKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_THAT(Calls(kind, 2), ElementsAre(0, 0));  // nothing set

        kind.set(-43, 3);
        EXPECT_THAT(Calls(kind, 5), ElementsAre(0, 0, -43, 0, 0));
        kind.set(5, 1);
        EXPECT_THAT(Calls(kind, 2), ElementsAre(5, 0));
        kind.set(7, 0);  // a count below 1 never fires
        EXPECT_THAT(Calls(kind, 3), ElementsAre(0, 0, 0));
        kind.set(7, -2);
        EXPECT_THAT(Calls(kind, 3), ElementsAre(0, 0, 0));
        kind.set(9, 2);  // setting again replaces a pending pair
        kind.set(11, 2);
        EXPECT_THAT(Calls(kind, 3), ElementsAre(0, 11, 0));
    }
}

TEST_F(DebugFlags, ForcedDiskErrorKindsAreIndependent) {
    SetForceDiskOpenErr(-43, 1);
    SetForceDiskReadErr(-36, 2);
    EXPECT_EQ(GetForceDiskWriteErr(), 0);
    EXPECT_EQ(GetForceDiskDeleteErr(), 0);
    EXPECT_EQ(GetForceDiskRenameErr(), 0);
    EXPECT_EQ(GetForceDiskReadErr(), 0);
    EXPECT_EQ(GetForceDiskOpenErr(), -43);
    EXPECT_EQ(GetForceDiskReadErr(), -36);
}

TEST_F(DebugFlags, ForcedDiskErrorFiresExactlyOnceAcrossThreads) {
    constexpr int kThreads = 8, kCallsEach = 500;
    SetForceDiskWriteErr(-34, kThreads * kCallsEach / 2);
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsEach; ++i) {
                if (const int32_t code = GetForceDiskWriteErr()) {
                    EXPECT_EQ(code, -34);
                    ++fired;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(fired, 1);
}

// ---- Read-transfer hook -----------------------------------------------------

std::vector<uint32_t> gTransfers;
bool RecordTransfer(uint32_t size) {
    gTransfers.push_back(size);
    return true;
}

TEST_F(DebugFlags, ReadTransferReachesTheInstalledRoutineOnly) {
    gTransfers.clear();
    OVReadLogTransfer(10);  // none installed: nothing happens
    SetOVReadLogTransferCB(&RecordTransfer);
    OVReadLogTransfer(0);
    OVReadLogTransfer(4096);
    OVReadLogTransfer(-1);
    SetOVReadLogTransferCB(nullptr);
    OVReadLogTransfer(20);
    EXPECT_THAT(gTransfers, ElementsAre(0u, 4096u, 0xFFFFFFFFu));
}

}  // namespace OVTEST_FILE
}  // namespace
