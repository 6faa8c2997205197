// Tracing and progress shown by the object document's writer and reader.
// Internal to the object system; not part of the public headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace ovcore::detail::objdoc {

inline bool DomainTrace() { return dbgTestFlag(ADomain::DomainDbgID, 2) != 0; }

// The time of day a trace line shows.
inline const char* TraceTime(char* buf) { return dbgTime(buf, 40); }

// How a text may be used as a printf format for one number.
enum class NumberFormat {
    kUnsafe,  // anything else: never given to printf as a format
    kInt,     // exactly one conversion d, i, o, u, x or X without a length
    kLong,    // exactly one such conversion with the length "l"
};

// Looks at every conversion of text: flags, a width and a precision given as
// digits (never "*"), at most the length "l", and an integer conversion; "%%"
// is allowed anywhere. A text with no conversion, two, or any other is unsafe.
inline NumberFormat ClassifyNumberFormat(const char* text) {
    if (!text) return NumberFormat::kUnsafe;
    int conversions = 0;
    NumberFormat kind = NumberFormat::kUnsafe;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        bool isLong = false;
        if (*p == 'l') {
            isLong = true;
            ++p;
        }
        switch (*p) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X': break;
            default: return NumberFormat::kUnsafe;  // also the end of the text
        }
        ++conversions;
        kind = isLong ? NumberFormat::kLong : NumberFormat::kInt;
    }
    return conversions == 1 ? kind : NumberFormat::kUnsafe;
}

// Writes the progress text of key with number into message. The text shown
// for key comes from the host's tables, outside data: it is used as the
// format only when it takes exactly one integer; otherwise the key is (when
// it is such a format itself), and failing that the text is printed as it
// is with the number after it.
inline void FormatProgressText(char* message, size_t size, const char* key, int32_t number) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const char* text = UserText(key);
    NumberFormat kind = ClassifyNumberFormat(text);
    if (kind == NumberFormat::kUnsafe) {
        kind = ClassifyNumberFormat(key);
        if (kind == NumberFormat::kUnsafe) {
            std::snprintf(message, size, "%s %ld", text ? text : "", static_cast<long>(number));
            return;
        }
        text = key;
    }
    if (kind == NumberFormat::kLong) {
        std::snprintf(message, size, text, static_cast<long>(number));
    } else {
        std::snprintf(message, size, text, static_cast<int>(number));
    }
#pragma GCC diagnostic pop
}

// The thermometer (under the "Domain" flag) or the waiting routine; their
// answers are ignored: a copy cannot be stopped halfway. text is a key of the
// string table, a format taking the total.
inline void ShowProgress(const char* text, int32_t done, int32_t total) {
    if (DomainTrace()) {
        char message[256];
        FormatProgressText(message, sizeof message, text, total);
        (void)DisplayTherm(message, done, total, 1);
    } else {
        (void)DisplayWait(0, -1);
    }
}

}  // namespace ovcore::detail::objdoc
