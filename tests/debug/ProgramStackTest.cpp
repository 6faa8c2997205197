/*
 * Checks the stack walker and its sampler by walking call chains whose shape is known beforehand.
 * Printed stacks go through a printf-style callback into a shared string, which the tests then
 * search for function names, file names and line numbers. The sampler and the walker's use count
 * are process-wide state, so a test that starts the sampler also stops it, and several tests
 * expect a count of 0 at their start or end. The last test simulates the walker's destruction at
 * exit and brings it back before it ends.
 */
#include <climits>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/debug/ProgramStack.h"
#include "ovcore/debug/internal/DebugTesting.h"

#include "TestSupport.h"

namespace {

std::string gPrinted;
int Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends each formatted piece to gPrinted, which it never clears. A piece longer than 2047
// characters is cut in the string, while the returned count is still the full length.
int Record(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    gPrinted += buf;
    return n;
}

// A known chain of static functions; each line that calls on is noted.
int gLineA = 0, gLineB = 0, gLineC = 0;
// The call must stay on the line right after the __LINE__ + 1 assignment, or the noted line is
// wrong. The empty asm after the call keeps it from becoming a tail call, which would drop this
// function's frame from the walk. The same holds for ChainB and ChainC.
[[gnu::noinline]] void ChainA() {
    gLineA = __LINE__ + 1;
    PSPrintStack(Record);
    asm volatile("" ::: "memory");
}
[[gnu::noinline]] void ChainB() {
    gLineB = __LINE__ + 1;
    ChainA();
    asm volatile("" ::: "memory");
}
[[gnu::noinline]] void ChainC() {
    gLineC = __LINE__ + 1;
    ChainB();
    asm volatile("" ::: "memory");
}

// Gives the walk a known frame between PSGetCallerStack and the test; the asm again rules out a
// tail call.
[[gnu::noinline]] int32_t CallerStack(void** out, int32_t max, int32_t skip) {
    const int32_t n = PSGetCallerStack(out, max, skip);
    asm volatile("" ::: "memory");
    return n;
}

TEST(ProgramStack, AWalkNamesTheChainInOrderWithFilesAndLines) {
    if (!ovtest::kLineTables) GTEST_SKIP() << ovtest::kNoLineTables;
    ChainC();
    EXPECT_FALSE(PSSamplerRunning()) << "PSPrintStack stops the sampler it started";
    const size_t a = gPrinted.find("ChainA+");
    const size_t b = gPrinted.find("ChainB+");
    const size_t c = gPrinted.find("ChainC+");
    ASSERT_NE(a, std::string::npos) << gPrinted;
    ASSERT_NE(b, std::string::npos) << gPrinted;
    ASSERT_NE(c, std::string::npos) << gPrinted;
    // The innermost frame is printed first, so ChainA comes before its callers.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    for (int line : {gLineA, gLineB, gLineC})
        EXPECT_NE(gPrinted.find("ProgramStackTest.cpp:" + std::to_string(line) + ")"), std::string::npos)
            << line << "\n"
            << gPrinted;
    // "%08lX  %08lX  " then the symbol: addresses at their full width.
    EXPECT_TRUE(std::regex_search(gPrinted,
                                  std::regex("(^|\n)[0-9A-F]{8,16}  [0-9A-F]{8,16}  .*ChainA\\+[0-9A-F]+ ")))
        << gPrinted;
}

// Allocation debugging starts the sampler on its own thread while another
// prints a stack: the print must not stop it when it ends (the caller stacks
// of allocations would then be empty).
int StartSamplerElsewhere(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool gStartElsewhere = false;
int StartSamplerElsewhere(const char*, ...) {
    // The print may call this several times; clearing the flag first lets just one call start the
    // sampler. The join makes sure it is running before the print goes on.
    if (gStartElsewhere) {
        gStartElsewhere = false;
        std::thread([] { PSStartSampler(); }).join();
    }
    return 0;
}

TEST(ProgramStack, ASamplerStartedWhileAStackPrintsKeepsRunning) {
    ASSERT_FALSE(PSSamplerRunning());
    gStartElsewhere = true;
    PSPrintStack(StartSamplerElsewhere);
    EXPECT_TRUE(PSSamplerRunning());
    void* out[4];
    EXPECT_GT(PSGetCallerStack(out, 4, 0), 0);
    PSStopSampler();
    // Both uses, the print's and the sampler's, have been given back.
    EXPECT_EQ(ProgramStack::Instance()->UseCount(), 0u);
}

TEST(ProgramStack, SymbolsAreLoadedWhileTheyHaveUsers) {
    ProgramStack& ps = *ProgramStack::Instance();
    EXPECT_EQ(ps.UseCount(), 0u);
    char text[512];
    EXPECT_FALSE(ps.GetSymbolName(reinterpret_cast<void*>(&ChainA), text)) << "no symbols loaded";
    void* out[4];
    EXPECT_EQ(ps.GetCallStack(out, 4, 0), 0);
    ps.LoadSymbols();
    ps.LoadSymbols();
    ps.UnloadSymbols();
    // Two loads less one unload leave one user, so the symbols stay loaded.
    EXPECT_EQ(ps.UseCount(), 1u);
    EXPECT_TRUE(ps.GetSymbolName(reinterpret_cast<void*>(&ChainA), text));
    EXPECT_STREQ(text, "(anonymous namespace)::ChainA+0");
    // A null address is reported as a failure, yet the text is still filled in.
    EXPECT_FALSE(ps.GetSymbolName(nullptr, text));
    EXPECT_STREQ(text, "(NULL)+0");
    EXPECT_EQ(ps.GetCallStack(out, 0, 0), 0);
    EXPECT_EQ(ps.GetCallStack(out, 4, 100000), 0);
    EXPECT_EQ(ps.GetCallStack(out, 4, INT32_MAX), 0);  // the skip used to overflow
    ps.UnloadSymbols();
    ps.UnloadSymbols();  // at 0: nothing
    EXPECT_EQ(ps.UseCount(), 0u);
}

TEST(ProgramStack, TheCallerStackStartsInTheCaller) {
    void* out[8];
    EXPECT_EQ(CallerStack(out, 8, 0), 0) << "no sampler running";
    PSStartSampler();
    const int32_t n = CallerStack(out, 8, 0);
    ASSERT_GT(n, 1);
    // The first address lies in the caller of PSGetCallerStack, the next in its caller.
    const std::string first = PSGetSymbolName(out[0]) ? PSGetSymbolName(out[0]) : "";
    const std::string second = PSGetSymbolName(out[1]) ? PSGetSymbolName(out[1]) : "";
    void* skipped[8];
    const int32_t m = CallerStack(skipped, 8, 1);
    // With one frame skipped, the first entry is the test body. The check on m avoids reading
    // skipped[0] when nothing was stored.
    const std::string afterSkip = m > 0 && PSGetSymbolName(skipped[0]) ? PSGetSymbolName(skipped[0]) : "";
    EXPECT_EQ(PSGetCallerStack(skipped, 8, INT32_MAX), 0);
    PSStopSampler();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind("(anonymous namespace)::CallerStack+", 0), 0u) << first;
    EXPECT_NE(second.find("TheCallerStackStartsInTheCaller"), std::string::npos) << second;
    EXPECT_NE(afterSkip.find("TheCallerStackStartsInTheCaller"), std::string::npos) << afterSkip;
}

TEST(ProgramStack, LogicalAddressesNameTheModuleAndSection) {
    ProgramStack& ps = *ProgramStack::Instance();
    char module[PATH_MAX];
    int32_t section = 0, section2 = 0;
    uintptr_t offset = 0, offset2 = 0;
    const auto* code = reinterpret_cast<const char*>(&ChainB);
    ASSERT_TRUE(ps.GetLogicalAddress(code, module, sizeof module, &section, &offset));
    // One byte further into the same function must give the same section and an offset larger by
    // one.
    ASSERT_TRUE(ps.GetLogicalAddress(code + 1, module, sizeof module, &section2, &offset2));
    EXPECT_GT(section, 0);
    EXPECT_EQ(section2, section);
    EXPECT_EQ(offset2, offset + 1);
    char exe[PATH_MAX] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_STREQ(module, exe);
    EXPECT_FALSE(ps.GetLogicalAddress(nullptr, module, sizeof module, &section, &offset));
}

TEST(ProgramStack, AfterTheWalkerIsDestroyedAtExitTheCallsAnswerAsNotReady) {
    // A host global's destructor (or a thread still running) asking after
    // the walker's own static object has gone, with the sampler running then.
    PSStartSampler();
    ProgramStackAtExitForTesting(true);
    ASSERT_EQ(ProgramStack::Instance(), nullptr);
    void* out[8];
    EXPECT_EQ(PSGetCallerStack(out, 8, 0), 0);
    EXPECT_EQ(PSGetSymbolName(reinterpret_cast<void*>(&ChainA)), nullptr);
    EXPECT_EQ(PSGetSymbolName(nullptr), nullptr);
    // Drops what earlier tests printed, so that an empty string proves this print wrote nothing.
    gPrinted.clear();
    PSPrintStack(Record);
    EXPECT_EQ(gPrinted, "");
    PSStopSampler();
    EXPECT_FALSE(PSSamplerRunning());
    PSStartSampler();
    EXPECT_FALSE(PSSamplerRunning()) << "a sampler without a walker";
    // Brings the walker back for whatever runs next in this process; its count is 0, although a
    // sampler was running when it went away.
    ProgramStackAtExitForTesting(false);
    ASSERT_NE(ProgramStack::Instance(), nullptr);
    EXPECT_EQ(ProgramStack::Instance()->UseCount(), 0u);
}

}  // namespace
