// Helpers of the timecode and edge-code tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/media/Timecode.h"
#include "ovcore/media/internal/MediaTesting.h"

namespace mediatest {

/// The process's timecode settings (default format, loop mode) as at load
/// for the guard's lifetime, as though the test ran in a process of its own.
class FreshTimecodeSettings {
public:
    FreshTimecodeSettings() { TCResetForTesting(); }
    ~FreshTimecodeSettings() { TCResetForTesting(); }
    FreshTimecodeSettings(const FreshTimecodeSettings&) = delete;
    FreshTimecodeSettings& operator=(const FreshTimecodeSettings&) = delete;
};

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

/// A text given to a digit regrouper and what it becomes.
struct AdjustCase {
    const char* text;
    char sep, sign;
    const char* result;
};

/// Runs each case through adjust in a buffer of exactly size bytes.
template <size_t N>
void CheckAdjust(const AdjustCase (&cases)[N], int32_t (*adjust)(char*, char, char), size_t size) {
    for (const AdjustCase& c : cases) {
        std::unique_ptr<char[]> buf(new char[size]);
        std::strcpy(buf.get(), c.text);
        EXPECT_EQ(adjust(buf.get(), c.sep, c.sign), int32_t(std::strlen(c.result))) << c.text;
        EXPECT_STREQ(buf.get(), c.result);
    }
}

}  // namespace mediatest
