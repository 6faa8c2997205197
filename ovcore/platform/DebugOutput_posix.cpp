#include "ovcore/platform/DebugOutput.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Read without the heap: reports that break into a debugger are made where
// an allocation must not fail (a destructor's report of a context).
bool DebuggerAttached() {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } status{::open("/proc/self/status", O_RDONLY | O_CLOEXEC)};
    if (status.fd < 0) return false;
    char text[8192];
    size_t length = 0;
    while (length < sizeof text - 1) {
        const ssize_t n = ::read(status.fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    text[length] = '\0';
    const char* const tracer = std::strstr(text, "\nTracerPid:");
    return tracer != nullptr && std::atoi(tracer + 11) != 0;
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
