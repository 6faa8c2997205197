/*
 * Keeps what the host tells about itself in process-wide state and turns it into text on request.
 * The version record sits behind one mutex and is replaced or copied as a whole. The main window
 * lives apart in two atomics, where the flag tells a recorded null window from none.
 */
#include "ovcore/utils/VersionInfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/utils/internal/UtilsTesting.h"

namespace {

constexpr size_t kProductNameSize = 64;
constexpr size_t kInternalNameSize = 256;

struct HostVersion {
    bool set = false;
    std::string productName;
    std::string description;
    int16_t major = 0;
    int16_t minor = 0;
    int32_t third = 0;
    char stage = '?';
    int32_t build = 0;
};

ovcore::detail::Mutex sVersionMutex;
HostVersion sVersion OV_GUARDED_BY(sVersionMutex);

std::atomic<bool> sMainWindowSet{false};
std::atomic<void*> sMainWindow{nullptr};

std::string CutOrDefault(const char* text, size_t bufferSize, const char* fallback) {
    std::string s = (text && *text) ? text : fallback;
    // One byte of bufferSize is kept for the terminator: with 64, a name of 70 characters is cut
    // to 63. This cut also holds the description that GetVersionInfo copies to 256 bytes.
    if (s.size() > bufferSize - 1) s.resize(bufferSize - 1);
    return s;
}

}  // namespace

void SetHostVersionInfo(const char* productName, int16_t major, int16_t minor, int32_t third, char stage,
                        int32_t build, const char* description) {
    // The texts are copied before the lock is taken. The move under the lock replaces every field
    // at once, so a reader gets no mix of old and new.
    HostVersion v;
    v.set = true;
    v.productName = CutOrDefault(productName, kProductNameSize, "Takewright");
    v.description = CutOrDefault(description, kInternalNameSize, "Unknown");
    v.major = major;
    v.minor = minor;
    v.third = third;
    v.stage = stage;
    v.build = build;
    ovcore::detail::MutexHeld lock(sVersionMutex);
    sVersion = std::move(v);
}

void ClearHostVersionInfo() {
    ovcore::detail::MutexHeld lock(sVersionMutex);
    sVersion = HostVersion{};
}

void SetMainWindow(void* window) {
    // The window goes in before the flag, so a GetMainWindow that sees the flag also finds a
    // window recorded.
    sMainWindow.store(window);  // stored even when it is a second one
    if (sMainWindowSet.exchange(true)) (void)OV_ASSERT_FAILED("!sMainWindowSet");
}

void ResetMainWindowForTesting() {
    sMainWindowSet.store(false);
    sMainWindow.store(nullptr);
}

void* GetMainWindow() {
    if (!OV_CHECK(sMainWindowSet)) return nullptr;
    return sMainWindow.load();
}

unsigned char GetVersionInfo(int16_t* major, int16_t* minor, char* text, int16_t style) {
    HostVersion v;
    {
        // Working on a copy lets the formatting and the GetMainWindow check below run without the
        // lock.
        ovcore::detail::MutexHeld lock(sVersionMutex);
        v = sVersion;
    }
    if (!v.set) return false;
    // Both numbers are written before text is looked at, so a null text answers false with major
    // and minor already filled in.
    if (major) *major = v.major;
    if (minor) *minor = v.minor;
    if (!text) return false;
    if (style == 1) {
        std::memcpy(text, v.description.c_str(), v.description.size() + 1);
        return true;
    }
    // The numbers: the third only above 0, the stage and build unless the stage is '.'.
    // Three numbers and a stage with build fit easily, so each piece appends in full.
    char numbers[64];
    // Version 2, 5, 1 with stage 'b' and build 7 becomes "2.5.1b7"; with a third number of 0 and
    // stage '.' it is "2.5".
    int n = std::snprintf(numbers, sizeof numbers, "%d.%d", v.major, v.minor);
    if (v.third > 0) n += std::snprintf(numbers + n, sizeof numbers - size_t(n), ".%d", v.third);
    if (v.stage != '.') std::snprintf(numbers + n, sizeof numbers - size_t(n), "%c%d", v.stage, v.build);
    if (style == 3) {
        // The product name belongs to the main window's module: the window must be known.
        GetMainWindow();
        std::sprintf(text, "%s %s", v.productName.c_str(), numbers);
    } else {
        std::strcpy(text, numbers);
    }
    return true;
}

char GetVersionBuildType() {
    ovcore::detail::MutexHeld lock(sVersionMutex);
    return sVersion.set ? sVersion.stage : '?';
}

const char* GetBuildTimeStamp() { return __DATE__ " " __TIME__; }
