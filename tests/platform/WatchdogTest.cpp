// The process watchdog: what it arms, and how it ends the process.
#include <csignal>

#include <gtest/gtest.h>

#include "ovcore/platform/Watchdog.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

uint32_t gArmed = 0;

TEST(Watchdog, ArmingPassesTheSecondsAndNeverDisarms) {
    constexpr pf::WatchdogCalls kRecord{[](uint32_t seconds) { gArmed = seconds; }};
    pf::ScopedProvider fake(pf::WatchdogProvider(), kRecord);
    const struct {
        uint32_t asked, armed;
    } cases[] = {{10, 10}, {1, 1}, {0, 1}};  // alarm(0) would cancel: at least 1
    for (const auto& c : cases) {
        gArmed = 99;
        pf::ArmProcessWatchdog(c.asked);
        EXPECT_EQ(gArmed, c.armed) << c.asked;
    }
}

// Whatever the process did with SIGALRM, the watchdog ends it by that signal.
void FireAfter(void (*prepare)()) {
    prepare();
    pf::FireProcessWatchdog();
}

TEST(Watchdog, FiringEndsTheProcessBySigalrmWhateverWasInstalled) {
    EXPECT_EXIT(FireAfter([] {}), ::testing::KilledBySignal(SIGALRM), "");
    EXPECT_EXIT(FireAfter([] { std::signal(SIGALRM, SIG_IGN); }), ::testing::KilledBySignal(SIGALRM), "");
    EXPECT_EXIT(FireAfter([] { std::signal(SIGALRM, [](int) {}); }), ::testing::KilledBySignal(SIGALRM), "");
    EXPECT_EXIT(FireAfter([] {
                    sigset_t only;
                    sigemptyset(&only);
                    sigaddset(&only, SIGALRM);
                    pthread_sigmask(SIG_BLOCK, &only, nullptr);
                }),
                ::testing::KilledBySignal(SIGALRM), "");
}

}  // namespace OVTEST_FILE
}  // namespace
