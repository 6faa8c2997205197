// Debugger output to the standard error: a write that a signal without
// SA_RESTART interrupts, or that a full pipe takes only in part, goes on with
// the rest of the text.
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/platform/DebugOutput.h"

#include "Deadline.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

std::atomic<int> gSignals{0};
void CountSignal(int) { gSignals.fetch_add(1); }

// What the thread waits in: its system call's number first ("1 ..." for
// write on x86-64), "" when the kernel does not say.
std::string SystemCallOf(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    std::getline(file, line);
    return line;
}

// Writes single bytes until the pipe takes no more; answers how many.
size_t Fill(int fd) {
    (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    const char byte = 'f';
    while (::write(fd, &byte, 1) == 1) ++filled;
    (void)::fcntl(fd, F_SETFL, 0);
    return filled;
}

TEST(DebugOutput, AWriteToAFullPipeThatASignalInterruptsLosesNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const size_t filled = Fill(fds[1]);
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
    struct sigaction action {
    }, previous{};
    action.sa_handler = &CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    const ovcore::ScopeExit restore([&] {
        (void)::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        ::close(fds[0]);
        ::close(fds[1]);
        (void)::sigaction(SIGUSR2, &previous, nullptr);
    });
    pf::SetDebugOutputToStderr(true);
    gSignals = 0;

    const std::string line = "a line the signal must not lose\n";
    std::atomic<pid_t> tid{0};
    std::thread writer([&] {
        tid = ::gettid();
        pf::DebugOutputProvider().Host().write(line);
    });
    ASSERT_TRUE(ovtest::WaitUntil([&] { return tid.load() != 0; }));
    if (SystemCallOf(tid).empty()) {
        // Drain so that the writer ends, then skip.
        std::string drained(filled + line.size(), '\0');
        (void)::read(fds[0], drained.data(), drained.size());
        writer.join();
        GTEST_SKIP() << "the kernel does not show a thread's system call";
    }
    EXPECT_TRUE(ovtest::WaitUntil([&] { return SystemCallOf(tid).rfind("1 ", 0) == 0; }));
    ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR2), 0);
    EXPECT_TRUE(ovtest::WaitUntil([] { return gSignals.load() == 1; }));
    // Room in the pipe: the write goes on, or has given up already.
    std::string filler(filled, '\0');
    for (size_t got = 0; got < filled;) {
        const ssize_t n = ::read(fds[0], filler.data() + got, filled - got);
        if (n > 0) got += size_t(n);
    }
    writer.join();
    (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string rest(line.size() + 1, '\0');
    ssize_t n;
    do n = ::read(fds[0], rest.data(), rest.size());
    while (n < 0 && errno == EINTR);
    rest.resize(n > 0 ? size_t(n) : 0);
    EXPECT_EQ(rest, line);
}

}  // namespace OVTEST_FILE
}  // namespace
