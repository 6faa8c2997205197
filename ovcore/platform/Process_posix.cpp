#include "ovcore/platform/Process.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::platform {
namespace {

ovcore::detail::Mutex gModuleMutex;
std::string gModuleForTesting OV_GUARDED_BY(gModuleMutex);  // empty: the executable's own path

// The executable's host path; empty when /proc does not answer.
std::string HostExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // possibly cut: try a larger buffer
    }
}

}  // namespace

std::string ModuleFileName() {
    {
        ovcore::detail::MutexHeld lock(gModuleMutex);
        if (!gModuleForTesting.empty()) return gModuleForTesting;
    }
    std::string host = HostExecutablePath();
    if (host.empty() || host.front() != '/') return std::string();
    // Reversing the drive map could find several drives that hold the path;
    // C: is the one drive that is "/" unless a host remaps it.
    std::string windows = "C:";
    for (char c : host) windows += c == '/' ? '\\' : c;
    return windows;
}

std::string TempDirectory() {
    const char* set = std::getenv("TMPDIR");
    std::string host = set && *set ? set : "/tmp";
    if (host.front() != '/') return std::string();
    std::string windows = "C:";
    for (char c : host) windows += c == '/' ? '\\' : c;
    if (windows.back() != '\\') windows += '\\';
    return windows;
}

bool EnvironmentValue(const std::string& name, std::string* out) {
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value) return false;
    *out = value;
    return true;
}

void SetModuleFileNameForTesting(std::string windowsPath) {
    ovcore::detail::MutexHeld lock(gModuleMutex);
    gModuleForTesting = std::move(windowsPath);
}

uint32_t SetCurrentDir(std::string_view windowsPath) {
    std::string host = NativePath(windowsPath);
    if (host.empty()) {
        SetLastError(kErrorPathNotFound);
        return kErrorPathNotFound;
    }
    if (chdir(host.c_str()) != 0) return SetLastErrorFromErrno();
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}

}  // namespace ovcore::platform
