// Helpers of the timecode and edge-code tests.
#pragma once

#include "ovcore/media/Timecode.h"

#include <string>

namespace mediatest {

inline const timecodeDesc_t kND30 = TCCreateDesc(0, 30);
inline const timecodeDesc_t kDF30 = TCCreateDesc(1, 30);
inline const timecodeDesc_t kND25 = TCCreateDesc(0, 25);
inline const timecodeDesc_t kND24 = TCCreateDesc(0, 24);

/// The label of tc under flags; "<null>" when the printer answers null.
inline std::string Str(timecode_t tc, int16_t flags = 0) {
    char buf[32];
    const char* s = TCToStr(tc, buf, sizeof buf, flags);
    return s ? std::string(s) : std::string("<null>");
}

/// TCStrToTC's result; *ok receives its answer.
inline timecode_t Parse(const char* text, const timecodeDesc_t* desc, int16_t flags = 0, bool* ok = nullptr) {
    timecode_t tc{};
    const bool read = TCStrToTC(&tc, text, flags, desc);
    if (ok) *ok = read;
    return tc;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace mediatest
