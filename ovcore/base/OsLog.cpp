#include "ovcore/base/OsLog.h"

#include <cstdio>
#include <cstring>

#include "ovcore/base/OvTime.h"
#include "ovcore/platform/DebugOutput.h"

namespace {
constexpr int kMaxText = 2046;     // characters of the text kept in a line
constexpr int kFormatSize = 2048;  // OsVPrintf's text, terminator included
}  // namespace

int OsLog(const char* text) {
    if (!text) text = "";
    int64_t micros = 0;
    OvMicroseconds(&micros);

    // Room for the time stamp, the tab, the cut text and a line end; formatted
    // on the caller's stack so that threads never share it.
    char line[64 + kMaxText + 2];
    int len = std::snprintf(line, sizeof line, "%12.6f\t%.*s", double(micros) * 1e-6, kMaxText, text);
    if (len < 0) return 0;
    if (len > int(sizeof line) - 2) len = int(sizeof line) - 2;  // keep room for the line end
    // Any line end in the text means the caller shapes its own lines.
    if (!std::memchr(line, '\n', size_t(len)) && !std::memchr(line, '\r', size_t(len))) {
        line[len++] = '\n';
        line[len] = '\0';
    }
    ovcore::platform::DebugOutput({line, size_t(len)});
    return len;
}

int OsVPrintf(const char* format, va_list args) {
    char text[kFormatSize];
    text[0] = '\0';
    if (format) std::vsnprintf(text, sizeof text, format, args);
    return OsLog(text);
}

int OsPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = OsVPrintf(format, args);
    va_end(args);
    return n;
}

bool OsLogIsListened() { return ovcore::platform::DebugOutputActive(); }
