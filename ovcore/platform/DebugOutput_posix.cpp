#include "ovcore/platform/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace ovcore::platform {
namespace {
bool EnvWantsStderr() {
    const char* v = std::getenv("OVCORE_DEBUG_OUTPUT");
    return v && std::strcmp(v, "stderr") == 0;
}
std::atomic<int> gToStderr{-1};  // -1: not decided yet (read the environment)

bool ToStderr() {
    int v = gToStderr.load(std::memory_order_relaxed);
    if (v < 0) {
        v = EnvWantsStderr() ? 1 : 0;
        gToStderr.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

void WriteToStderr(std::string_view text) {
    if (!ToStderr()) return;
    // One write call so lines from several threads do not interleave; what a
    // signal interrupts, or a full pipe takes only in part, goes on with the
    // rest, so no text is lost.
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

constexpr DebugOutputCalls kHostDebugOutput{&WriteToStderr, &ToStderr};
constinit Provider<DebugOutputCalls> gDebugOutput{&kHostDebugOutput};
}  // namespace

Provider<DebugOutputCalls>& DebugOutputProvider() { return gDebugOutput; }

void DebugOutput(std::string_view text) { gDebugOutput.Get().write(text); }

bool DebugOutputActive() { return gDebugOutput.Get().active(); }

void SetDebugOutputToStderr(bool on) { gToStderr.store(on ? 1 : 0, std::memory_order_relaxed); }

void DebugBreakIfAttached() {
    if (DebuggerAttached()) std::raise(SIGTRAP);
}

}  // namespace ovcore::platform
