// Text output for a signal handler: a fixed buffer flushed to a signal-safe
// file and number formatting of our own, so nothing here touches the heap, a
// lock or the locale. Paths and calendar stamps are built the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "ovcore/platform/SignalSafeFile.h"

namespace ovcore::detail {

/// Writes v in base 10 or 16 (upper case), zero-padded to minDigits, with a
/// leading '-' when negative; answers the length (out holds at least 68 bytes).
inline size_t FormatNumber(uint64_t v, bool negative, unsigned base, int minDigits, char* out) {
    char digits[64];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v && n < 64);
    size_t length = 0;
    if (negative) out[length++] = '-';
    for (int i = n; i < minDigits && i < 64; ++i) out[length++] = '0';
    while (n) out[length++] = digits[--n];
    out[length] = 0;
    return length;
}

/// Shared by the two writers below: the number forms on top of Put.
template <class Self>
class NumberForms {
public:
    /// Upper-case hex, at least minDigits digits (zero-padded), all of them when wider.
    Self& Hex(uint64_t value, int minDigits) {
        char text[68];
        FormatNumber(value, false, 16, minDigits, text);
        return static_cast<Self*>(this)->Put(text);
    }
    Self& Dec(int64_t value, int minDigits = 1) {
        char text[68];
        FormatNumber(value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value), value < 0, 10, minDigits,
                     text);
        return static_cast<Self*>(this)->Put(text);
    }
};

class SafeWriter : public NumberForms<SafeWriter> {
public:
    /// Writes to `file`, which must outlive the writer.
    explicit SafeWriter(platform::SignalSafeFile& file) : file_(file) {}
    ~SafeWriter() { Flush(); }
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    SafeWriter& Put(const char* text) {
        for (; text && *text; ++text) {
            if (length_ == sizeof buffer_) Flush();
            buffer_[length_++] = *text;
        }
        return *this;
    }
    /// Writes what is buffered; a refusal drops it (nowhere to report it).
    void Flush() {
        (void)file_.Write(buffer_, length_);
        length_ = 0;
    }

private:
    platform::SignalSafeFile& file_;
    char buffer_[1024];
    size_t length_ = 0;
};

/// A bounded text built in place (always terminated).
class SafeText : public NumberForms<SafeText> {
public:
    SafeText(char* out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = 0;
    }
    SafeText& Put(const char* text) {
        for (; text && *text && length_ + 1 < size_; ++text) out_[length_++] = *text;
        if (size_) out_[length_] = 0;
        return *this;
    }

private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

/// The calendar fields of `seconds` (already shifted to local time) without
/// the C library's time functions, which take locks.
inline void CivilTime(int64_t seconds, std::tm* out) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    out->tm_hour = int(rest / 3600);
    out->tm_min = int(rest / 60 % 60);
    out->tm_sec = int(rest % 60);
    // Days to year, month, day (proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    out->tm_year = int(yoe + era * 400 + (month <= 2) - 1900);
    out->tm_mon = int(month - 1);
    out->tm_mday = int(day);
}

}  // namespace ovcore::detail
