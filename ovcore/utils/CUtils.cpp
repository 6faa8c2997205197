#include "ovcore/utils/CUtils.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/runtime/Fatal.h"

namespace {

// 32-bit arithmetic that wraps instead of overflowing: the routines were
// written for a 32-bit long, and out-of-domain arguments must not become UB.
int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t Neg32(int32_t a) { return Sub32(0, a); }
int32_t Abs32(int32_t a) { return a < 0 ? Neg32(a) : a; }
int32_t Div32(int32_t a, int32_t b) { return b == -1 ? Neg32(a) : a / b; }

// Truncation toward zero; values beyond 32 bits saturate and NaN gives 0, so
// a huge quotient or a zero divisor in double precision stays defined.
int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Half away from zero, the way the callers always rounded: add or subtract
// 0.5, then truncate.
int32_t RoundHalfAway(double v) { return TruncToInt32(v >= 0 ? v + 0.5 : v - 0.5); }

bool Fits16(int32_t v) { return v == static_cast<int16_t>(v); }

// Case as the "C" locale has it, whatever locale the host set: keys stored
// before a switch to Turkish still match. Compared as unsigned bytes.
int Lower(char c) { return static_cast<unsigned char>(ovcore::detail::AsciiLower(c)); }
int Upper(char c) { return static_cast<unsigned char>(ovcore::detail::AsciiUpper(c)); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strtol in base 10 with a 32-bit long: a value beyond the range is a range
// error answering INT32_MAX or INT32_MIN. errno is left as it was.
int32_t StrToLong32(const char* s, const char** end, bool* rangeError) {
    const int savedErrno = errno;
    char* stop = nullptr;
    const long long v = std::strtoll(s, &stop, 10);
    errno = savedErrno;
    *end = stop;
    *rangeError = v > INT32_MAX || v < INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// One forward scan of str for sub, without case. A mismatch restarts the
// match at sub's first character but does not retry the mismatching
// character as a new start. With skipNonGraphic, a mismatching character
// outside 0x21..0x7E is passed over instead.
// Tries every start in str: a mismatch inside a match starts again one
// character after that match began, so "ab" is found in "aab". With
// skipNonGraphic, characters outside 0x21..0x7E are passed over inside a match.
unsigned char ScanForSub(const char* sub, const char* str, bool skipNonGraphic) {
    if (*sub == '\0') return 1;
    for (; *str != '\0'; ++str) {
        const char* match = sub;
        for (const char* p = str; *p != '\0'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (Lower(*p) == Lower(*match)) {
                if (*++match == '\0') return 1;
            } else if (match == sub || !skipNonGraphic || (c >= 0x21 && c <= 0x7E)) {
                break;
            }
        }
    }
    return 0;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

constexpr uint32_t kEpochDelta = 2082844800u;  // seconds from 1904-01-01 to 1970-01-01

}  // namespace

// ---- Integer arithmetic. The 32-bit forms compute in 64 bits so that
// -2^31 / -1 wraps instead of trapping.

int32_t rem(int32_t a, int32_t b) { return static_cast<int32_t>(int64_t{a} % b); }

int32_t mod(int32_t a, int32_t b) {
    int64_t r = int64_t{a} % b;
    if (r != 0 && (r < 0) != (b < 0)) r += b;
    return static_cast<int32_t>(r);
}

int32_t divFloor(int32_t a, int32_t b) {
    const int64_t q = int64_t{a} / b;
    return static_cast<int32_t>(a < 0 && int64_t{a} % b != 0 ? q - 1 : q);
}

int64_t divFloor(int64_t a, int64_t b) {
    if (b == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(a));  // no remainder; wraps at -2^63
    const int64_t q = a / b;
    return a < 0 && a % b != 0 ? q - 1 : q;
}

int32_t divCeil(int32_t a, int32_t b) {
    const int64_t q = int64_t{a} / b;
    return static_cast<int32_t>(a > 0 && int64_t{a} % b != 0 ? q + 1 : q);
}

int32_t gcd(int32_t a, int32_t b) {
    int64_t x = std::abs(int64_t{a});
    int64_t y = std::abs(int64_t{b});
    while (y != 0) {
        const int64_t t = x % y;
        x = y;
        y = t;
    }
    // Only 2^31 (from -2^31 with 0 or with itself) has no 32-bit answer. It is
    // a failed assertion; a process that goes on gets the nearest value.
    if (!OV_CHECK(x <= INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(x);
}

int32_t MultAndDiv64Bit(int32_t a, int32_t b, int32_t c, int32_t* remainder) {
    const double exact = static_cast<double>(a) * b / c;
    const int32_t q = TruncToInt32(exact);
    if (remainder != nullptr) *remainder = TruncToInt32((exact - q) * c);
    return q;
}

// ---- Flags and limits.

int32_t setFlagBit(int32_t flags, int32_t mask, unsigned char on) {
    return on ? flags | mask : flags & ~mask;
}

int32_t setFlagBits(int32_t flags, int32_t bits, int32_t mask) { return (flags & ~mask) | (bits & mask); }

void limitlong(int32_t* value, int32_t min, int32_t max) {
    if (*value < min) *value = min;
    if (*value > max) *value = max;
}

// ---- Range mapping.

int32_t mapFromTo(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax) {
    if (fromMin == fromMax) return toMin;
    const double slope = (static_cast<double>(toMax) - toMin) / (static_cast<double>(fromMax) - fromMin);
    return RoundHalfAway(slope * (static_cast<double>(oldVal) - fromMin) + toMin);
}

double mapDoubleFromTo(double oldVal, double fromMin, double fromMax, double toMin, double toMax) {
    if (fromMin == fromMax) return toMin;
    return (toMax - toMin) / (fromMax - fromMin) * (oldVal - fromMin) + toMin;
}

int32_t mapFromToInt(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax) {
    if (fromMin == fromMax) return toMin;
        // The assertion keeps the condition's historical spelling in its message.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
    if (!OV_CHECK(fromMin <= oldVal && oldVal <= fromMax || fromMin >= oldVal && oldVal >= fromMax))
        return toMin;
#pragma GCC diagnostic pop

    const int32_t fromRange = Abs32(Sub32(fromMax, fromMin));
    const int32_t toRange = Abs32(Sub32(toMax, toMin));
    const int32_t offset = fromMax < fromMin ? Sub32(fromMin, oldVal) : Sub32(oldVal, fromMin);

    // offset lies within fromRange, so it fits 16 bits whenever fromRange does.
    int32_t scaled;
    if (Fits16(fromRange) && Fits16(toRange))
        scaled = ratioCalcSS(static_cast<int16_t>(toRange), static_cast<int16_t>(offset),
                             static_cast<int16_t>(fromRange));
    else if (Fits16(fromRange))
        scaled = ratioCalcLS(toRange, static_cast<int16_t>(offset), static_cast<int16_t>(fromRange));
    else if (Fits16(toRange))
        scaled = ratioCalcSL(static_cast<int16_t>(toRange), offset, fromRange);
    else
        scaled = ratioCalcLL(toRange, offset, fromRange);

    if (toMax < toMin) scaled = Neg32(scaled);
    return Add32(toMin, scaled);
}

int32_t mapFromToSmooth(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax,
                        double smooth) {
    if (smooth == 0) return mapFromTo(oldVal, fromMin, fromMax, toMin, toMax);
    if (fromMin == fromMax) return toMin;
    const int32_t d = Sub32(oldVal, fromMin);
    const int32_t r = Sub32(fromMax, fromMin);
    const int32_t span = Sub32(toMax, toMin);
    // The constant is the historical one, not M_PI: the ends land a hair
    // inside the target range and rounding puts them back on it.
    const double curve = toMin + span * (1 - std::cos(d * 3.141592654 / r)) * 0.5;
    const int32_t line = Add32(toMin, Div32(Mul32(span, d), r));
    return RoundHalfAway((curve * smooth + line * (100 - smooth)) * 0.01);
}

int16_t ratioCalcSS(int16_t a, int16_t b, int16_t c) {
    if (c == 0) return 0;
    return static_cast<int16_t>((a * b + (c >> 1)) / c);
}

int32_t ratioCalcLS(int32_t a, int16_t b, int16_t c) {
    if (b == c) return a;
    int shift = 0;
    while (!Fits16(a)) {
        a >>= 1;
        ++shift;
    }
    const int16_t scaled = ratioCalcSS(static_cast<int16_t>(a), b, c);
    return static_cast<int32_t>(static_cast<uint32_t>(scaled) << shift);
}

int16_t ratioCalcSL(int16_t a, int32_t b, int32_t c) {
    while (!Fits16(b) || !Fits16(c)) {
        b >>= 1;
        c >>= 1;
    }
    return ratioCalcSS(a, static_cast<int16_t>(b), static_cast<int16_t>(c));
}

int32_t ratioCalcLL(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return 0;
    return TruncToInt32(static_cast<double>(a) * b / c + 0.5);
}

// ---- Strings.

int CIstrcmp(const char* a, const char* b) {
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    return CIstrncmp(a, b, INT32_MAX);
}

int CIstrncmp(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const int ca = Lower(a[i]);
        const int cb = Lower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') break;
    }
    return 0;
}

unsigned char compare_string(const char* a, const char* b) { return CIstrcmp(a, b) == 0; }

namespace {
// One step of CIntstrcmp: past the numbers na and nb (ending at endA and
// endB) when digits stand at both a and b, else past one character of each.
// Answers the order when the step decides it, else 0 with a and b moved on.
int CompareStep(const char*& a, const char*& b, int32_t na, const char* endA, int32_t nb, const char* endB) {
    if (IsDigit(*a) && IsDigit(*b) && (na != 0 || nb != 0)) {
        if (na != nb) return na - nb;  // both are 0..INT32_MAX here: no overflow
        a = endA;
        b = endB;
        return 0;
    }
    const int ca = Lower(*a);
    const int cb = Lower(*b);
    if (ca > cb) return 1;
    if (ca < cb) return -1;
    ++a;
    ++b;
    return 0;
}
}  // namespace

int CIntstrcmp(const char* a, const char* b) {
    if (*a == '\0') return *b == '\0' ? 0 : -1;
    // Both numbers are parsed at every step, even where no digit stands: a
    // blank or sign before a huge number still stops the walk.
    int32_t na = 0;
    int32_t nb = 0;
    bool overflowA = false;
    for (;;) {
        if (*b == '\0') return 1;
        const char* endA;
        const char* endB;
        bool rangeA;
        bool rangeB;
        na = StrToLong32(a, &endA, &rangeA);
        if (rangeA && na == INT32_MAX) overflowA = true;
        nb = StrToLong32(b, &endB, &rangeB);
        if ((rangeB && nb == INT32_MAX) || overflowA) break;

        if (const int order = CompareStep(a, b, na, endA, nb, endB)) return order;
        if (*a == '\0') return *b == '\0' ? 0 : -1;
    }
    return na > nb ? 1 : na < nb ? -1 : 0;
}

int strSameUpto(const char* a, const char* b) {
    int n = 0;
    while (a[n] != '\0' && a[n] == b[n]) ++n;
    return n;
}

unsigned char issubstr(const char* sub, const char* str) { return ScanForSub(sub, str, false); }

unsigned char isStrinStr(const char* sub, const char* str) { return ScanForSub(sub, str, true); }

int32_t ContainsSubstring(const char* a, const char* b) {
    int32_t r = -1;
    for (int32_t i = 0; *a != '\0' && *b != '\0' && r == -1; ++i, ++a, ++b) {
        if (Upper(*a) != Upper(*b)) r = i;
    }
    return *b == '\0' && *a != '\0' ? 0 : r;
}

const char* strLastinStrNotinSet(const char* str, const char* set) {
    const char* last = nullptr;
    for (; *str != '\0'; ++str) {
        if (std::strchr(set, *str) == nullptr) last = str;
    }
    return last;
}

char* strNcpy(char* dest, const char* src, int* destLen) {
    if (!OV_CHECK(dest != NULL) || !OV_CHECK(src != NULL) || !OV_CHECK(destLen != NULL)) return dest;
    if (*destLen < 1) return dest;
    const size_t n = strnlen(src, static_cast<size_t>(*destLen - 1));
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    *destLen -= static_cast<int>(n);
    return dest + n;
}

int strfld(char* s, char** fields, int max) {
    if (fields == nullptr) return 0;
    if (s == nullptr || max < 1) {
        fields[0] = nullptr;
        return 0;
    }
    static constexpr char kBlanks[] = " \t\r\n";
    char* save = nullptr;
    int n = 0;
    for (char* tok = strtok_r(s, kBlanks, &save); tok != nullptr; tok = strtok_r(nullptr, kBlanks, &save)) {
        if (n == max - 1) {  // a field beyond the room: the null takes the last slot
            fields[n] = nullptr;
            return max;
        }
        fields[n++] = tok;
    }
    fields[n] = nullptr;
    return n == 0 ? 0 : n + 1;
}

int32_t str_2long(const char* s, const char** end, int16_t base) {
    if (*s == '+') ++s;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    uint32_t value = 0;  // wraps on overflow, like a 32-bit long
    for (int d = DigitValue(*s); d >= 0 && d < base; d = DigitValue(*++s))
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    if (end != nullptr) *end = s;
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t str_to_val(const char* s, const strval* table) {
    for (; table->str != nullptr; ++table) {
        if (compare_string(s, table->str)) return table->val;
    }
    return -1;
}

const char* val_to_ptr(int32_t val, const strval* table) {
    for (; table->str != nullptr; ++table) {
        if (table->val == val) return table->str;
    }
    return nullptr;
}

char* val_to_str(int32_t val, char* buf, const strval* table) {
    const char* str = val_to_ptr(val, table);
    if (str == nullptr) return nullptr;
    return std::strcpy(buf, str);
}

// ---- Memory.

void LongCopy(uint32_t* dest, const uint32_t* src, int32_t count) {
    if (count > 0) std::memmove(dest, src, static_cast<size_t>(count) * sizeof(uint32_t));
}

void DoubleCopy(uint32_t* dest, const uint32_t* src, int32_t count) { LongCopy(dest, src, count); }

void LongSet(uint32_t* dest, uint32_t value, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dest[i] = value;
}

void jfill(char* dest, int32_t bytes_to_write, uint32_t pattern) {
    if (!OV_CHECK(bytes_to_write >= 4)) return;
    // Unaligned head and tail keep their historical byte order: the pattern
    // once at dest, words rotated left a byte per head byte from the next
    // boundary on, then tail bytes from the top, rotating right.
    std::memcpy(dest, &pattern, sizeof pattern);
    const auto head = static_cast<int32_t>((4 - (reinterpret_cast<uintptr_t>(dest) & 3)) & 3);
    uint32_t value = std::rotl(pattern, 8 * head);
    char* p = dest + head;
    int32_t left = bytes_to_write - head;
    for (; left >= 4; left -= 4, p += 4) std::memcpy(p, &value, sizeof value);
    for (; left > 0; --left) {
        *p++ = static_cast<char>(value >> 24);
        value = std::rotr(value, 8);
    }
}

// ---- Sorting and searching.

namespace {
using SortCompare = int (*)(const void*, const void*);

// The comparison slot the qsort adapter calls, one per thread: no lock is
// held while the host's comparison runs (it may wait for a thread that sorts
// too). The slot is restored on the way out, so a comparison that sorts
// something itself does not break the outer sort.
//
// What the comparison raises is kept in the slot and raised again once
// qsort has returned: unwinding through qsort would lose the buffer it
// allocated. The comparisons left in that sort answer "equal" without
// calling the host.
struct SortSlot {
    SortCompare compare = nullptr;
    std::exception_ptr raised;
};
thread_local SortSlot gSortSlot;

int CallSortCompare(const void* x, const void* y) {
    if (gSortSlot.raised) return 0;
    try {
        return ovcore::CallHost(gSortSlot.compare, x, y);
    } catch (...) {
        gSortSlot.raised = std::current_exception();
        return 0;
    }
}

class SortCompareSlot {
public:
    explicit SortCompareSlot(SortCompare compare)
        : previous(std::exchange(gSortSlot, SortSlot{compare, {}})) {}
    ~SortCompareSlot() { gSortSlot = std::move(previous); }
    SortCompareSlot(const SortCompareSlot&) = delete;
    SortCompareSlot& operator=(const SortCompareSlot&) = delete;

    /// Raises again what the comparison raised, if anything.
    void RaiseKept() const {
        if (gSortSlot.raised) std::rethrow_exception(gSortSlot.raised);
    }

private:
    SortSlot previous;
};
}  // namespace

void rqsort(void* base, unsigned int count, unsigned int size, int (*compare)(const void*, const void*)) {
    {
        // Shuffle first, so that records comparing equal come out in no fixed
        // order. Records are swapped in place: a scratch record that cannot be
        // allocated would leave the sort to answer over an unsorted array.
        auto* const records = static_cast<unsigned char*>(base);
        // rand() is 31 bits here; the mapping expects the 15 bits of 0..32767.
        const auto last = static_cast<int32_t>(count - 1);
        for (unsigned int i = 0; i < count; ++i) {
            auto j = static_cast<unsigned int>(mapFromTo(std::rand() & 0x7FFF, 0, 32767, 0, last));
            if (j >= count) j = count - 1;  // only for counts beyond 2^31
            if (i == j) continue;
            unsigned char* const ri = records + static_cast<size_t>(i) * size;
            unsigned char* const rj = records + static_cast<size_t>(j) * size;
            std::swap_ranges(ri, ri + size, rj);
        }
    }
    if (count < 2) return;
    const SortCompareSlot slot(compare);
    std::qsort(base, count, size, CallSortCompare);
    slot.RaiseKept();
}

int32_t BinSearchArray(unsigned char* found, int32_t first, const void* firstElem, int32_t end,
                       const void* /*endElem*/, int32_t elemSize, const void* key,
                       int32_t (*compare)(const void* elem, const void* key, void* user), void* user,
                       int16_t mode) {
    // Checked up front so that a bad mode is reported whether or not an
    // equal record is met.
    if (mode < 0 || mode > 3) {
        if (found != nullptr) *found = 0;
        (void)OV_FATAL("bad case");
        return 0;
    }
    // Record addresses come from indexes relative to firstElem (endElem is
    // implied): no address before the range is ever formed.
    const auto* const records = static_cast<const unsigned char*>(firstElem);
    int64_t lo = int64_t{first} - 1;
    int64_t hi = end;
    bool hit = false;
    while (lo + 1 < hi) {
        const int64_t mid = (lo + hi) >> 1;  // rounds down, also below 0
        const int32_t c = ovcore::CallHost(compare, records + (mid - first) * elemSize, key, user);
        if (c > 0) {
            hi = mid;
        } else if (c < 0) {
            lo = mid;
        } else {
            switch (mode) {
                case 0: lo = mid; break;
                case 1:
                    hit = true;
                    hi = mid;
                    break;
                case 2: hi = mid; break;
                default:
                    hit = true;
                    lo = mid;
                    break;
            }
        }
    }
    if (found != nullptr) *found = hit;
    return static_cast<int32_t>(mode <= 1 ? hi : lo);
}

// ---- Time.

void ConvertTimeToCanonical(uint32_t* seconds) {
    if (*seconds >= kEpochDelta) *seconds -= kEpochDelta;
}

void ConvertTimeFromCanonical(uint32_t* seconds) {
    if (*seconds < kEpochDelta) *seconds += kEpochDelta;
}

namespace ovcore {
char* stpcpy(char* destination, const char* source, int32_t n) {
    const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    std::strncpy(destination, source, len);
    destination[len] = '\0';
    return destination;
}
}  // namespace ovcore
