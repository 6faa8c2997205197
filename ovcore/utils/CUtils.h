// Small C utilities: integer division with defined rounding, gcd, flags and
// clamping, range mapping, case-blind and numeric string comparison, string
// splitting and lookup tables, word copies, a shuffling sort, a binary search
// with four treatments of equal keys, and the 1904/1970 epoch conversion.
// `long` of the original interfaces is int32_t here, `short` int16_t.
// Case-blind comparisons use the C library's tolower/toupper on unsigned
// bytes, so bytes 0x80 and above sort after the ASCII range.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// One row of a string/value table; a table ends with a row whose str is null.
struct strval {
    const char* str;
    int32_t val;
};

// ---- Integer arithmetic. A divisor of 0 is outside the domain of rem, mod,
// divFloor, divCeil and MultAndDiv64Bit.

/// Truncating remainder: sign of a, magnitude |a| mod |b|. Raises nothing.
int32_t rem(int32_t a, int32_t b);
/// Floored modulo: 0 or the sign of b. Raises nothing.
int32_t mod(int32_t a, int32_t b);
/// a / b truncated, minus 1 when a < 0 leaves a remainder. Raises nothing.
int32_t divFloor(int32_t a, int32_t b);
/// The same rule in 64 bits. Raises nothing.
int64_t divFloor(int64_t a, int64_t b);
/// a / b truncated, plus 1 when a > 0 leaves a remainder. Raises nothing.
int32_t divCeil(int32_t a, int32_t b);
/// Greatest common divisor of |a| and |b|; gcd(0, 0) = 0. The one answer that
/// does not fit (2^31, from -2^31 with 0 or itself) is a failed assertion.
int32_t gcd(int32_t a, int32_t b);
/// a * b / c in double precision, truncated (saturated to 32 bits); writes the
/// truncated (a * b / c - q) * c to *remainder when not null. Raises nothing.
int32_t MultAndDiv64Bit(int32_t a, int32_t b, int32_t c, int32_t* remainder);

// ---- Flags and limits.

/// flags with mask set (on) or cleared. Raises nothing.
int32_t setFlagBit(int32_t flags, int32_t mask, unsigned char on);
/// (flags & ~mask) | (bits & mask). Raises nothing.
int32_t setFlagBits(int32_t flags, int32_t bits, int32_t mask);
/// Raises *value to min, then lowers it to max (max wins). Writes *value only.
void limitlong(int32_t* value, int32_t min, int32_t max);

// ---- Mapping oldVal from [fromMin, fromMax] (either order) to [toMin, toMax].

/// Linear map in double precision, rounded half away from zero; toMin for an
/// empty source range. Raises nothing.
int32_t mapFromTo(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax);
/// Linear map in double precision, unrounded. Raises nothing.
double mapDoubleFromTo(double oldVal, double fromMin, double fromMax, double toMin, double toMax);
/// Linear map in integer arithmetic through the ratioCalc family. oldVal
/// outside the source range is a failed assertion (the answer is then toMin).
int32_t mapFromToInt(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax);
/// Blend of a cosine ease (smooth percent) and the linear map. Raises nothing.
int32_t mapFromToSmooth(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax,
                        double smooth);
/// (a * b + c / 2) / c cut to 16 bits; 0 when c is 0. Raises nothing.
int16_t ratioCalcSS(int16_t a, int16_t b, int16_t c);
/// a * b / c with a scaled down to 16 bits and the answer scaled back up.
/// Raises nothing.
int32_t ratioCalcLS(int32_t a, int16_t b, int16_t c);
/// a * b / c with b and c scaled down together to 16 bits. Raises nothing.
int16_t ratioCalcSL(int16_t a, int32_t b, int32_t c);
/// a * b / c + 0.5 in double precision, truncated; 0 when c is 0. Raises nothing.
int32_t ratioCalcLL(int32_t a, int32_t b, int32_t c);

// ---- Strings.

/// -1, 0 or 1 without case; null sorts before any string. Raises nothing.
int CIstrcmp(const char* a, const char* b);
/// CIstrcmp over at most n characters; a and b must not be null. Raises nothing.
int CIstrncmp(const char* a, const char* b, int32_t n);
/// CIstrcmp(a, b) == 0. Raises nothing.
unsigned char compare_string(const char* a, const char* b);
/// Without case, runs of digits compared by value; the sign orders, and when
/// two numbers differ the magnitude is their difference. Raises nothing.
int CIntstrcmp(const char* a, const char* b);
/// Number of leading characters a and b share (with case). Raises nothing.
int strSameUpto(const char* a, const char* b);
/// Whether sub occurs in str without case (every start is tried, so "ab" is
/// found in "aab"). Raises nothing; writes nothing.
unsigned char issubstr(const char* sub, const char* str);
/// As issubstr, but characters outside 0x21..0x7E are skipped inside a match.
/// Raises nothing.
unsigned char isStrinStr(const char* sub, const char* str);
/// -1 when equal without case or a is a prefix of b; 0 when b ends while a
/// goes on; else the index of the first difference. Raises nothing.
int32_t ContainsSubstring(const char* a, const char* b);
/// Last character of str not in set; null when none. Raises nothing.
const char* strLastinStrNotinSet(const char* str, const char* set);
/// Copies at most *destLen - 1 characters and a NUL to dest, lowers *destLen
/// by the characters copied and answers the NUL's address. A null argument is
/// a failed assertion ("dest != NULL", "src != NULL", "destLen != NULL") and
/// writes nothing.
char* strNcpy(char* dest, const char* src, int* destLen);
/// Splits s in place at runs of " \t\r\n" (NULs written into s), storing up to
/// max - 1 field addresses and a null in fields; answers the slots written,
/// the null included (0 when there is no field). Raises nothing.
int strfld(char* s, char** fields, int max);
/// Optional "+", optional "-", then digits of base (0-9, a-z/A-Z as 10-35);
/// writes the stop position to *end when end is not null. Raises nothing.
int32_t str_2long(const char* s, const char** end, int16_t base);
/// val of the first row whose str equals s without case; -1 when none.
/// Raises nothing.
int32_t str_to_val(const char* s, const strval* table);
/// Copies the str of the first row with this val (and its NUL) into buf and
/// answers buf; null, buf untouched, when none. Raises nothing.
char* val_to_str(int32_t val, char* buf, const strval* table);
/// str of the first row with this val; null when none. Raises nothing.
const char* val_to_ptr(int32_t val, const strval* table);

// ---- Memory.

/// Copies count 32-bit words (regions may overlap). Raises nothing.
void LongCopy(uint32_t* dest, const uint32_t* src, int32_t count);
/// The same as LongCopy: count 32-bit words. Raises nothing.
void DoubleCopy(uint32_t* dest, const uint32_t* src, int32_t count);
/// Stores value into count 32-bit words. Raises nothing.
void LongSet(uint32_t* dest, uint32_t value, int32_t count);
/// Fills bytes bytes of dest with the 32-bit pattern repeated (in machine
/// order when dest is 4-byte aligned and bytes a multiple of 4). Fewer than 4
/// bytes is the failed assertion "bytes_to_write >= 4" and writes nothing.
void jfill(char* dest, int32_t bytes, uint32_t pattern);

// ---- Sorting and searching.

/// Shuffles the count records of size bytes (rand()), then qsorts them with
/// compare, which runs with no library lock held (rqsorts of other threads,
/// and one inside compare, run at once, each with its own comparison). The
/// shuffle swaps records in place, so the sort needs no scratch record and
/// cannot run out of memory. What compare raises passes on once the sort has
/// stopped (no comparison is called after it), with every record still in
/// the array in some order. Writes only the array.
void rqsort(void* base, unsigned int count, unsigned int size, int (*compare)(const void*, const void*));
/// Binary search of the records first..end-1 (firstElem is record first,
/// endElem record end). Modes: 0 first record after the key, 1 first record
/// not before it (hit when equal), 2 last record before it, 3 last record not
/// after it (hit when equal). Another mode is the fatal error "bad case"
/// (answer 0, *found false). Writes *found when not null.
int32_t BinSearchArray(unsigned char* found, int32_t first, const void* firstElem, int32_t end,
                       const void* endElem, int32_t elemSize, const void* key,
                       int32_t (*compare)(const void* elem, const void* key, void* user), void* user,
                       int16_t mode);

// ---- Time (seconds since 1904 and since 1970).

/// Subtracts 2082844800 when *seconds is at least that. Writes *seconds.
void ConvertTimeToCanonical(uint32_t* seconds);
/// Adds 2082844800 when *seconds is below that. Writes *seconds.
void ConvertTimeFromCanonical(uint32_t* seconds);

namespace ovcore {
/// The library's bounded copy (not the C library's routine of this name):
/// strncpy of n characters, then a NUL at position n, so destination needs
/// n + 1 bytes; n of 0 or less stores an empty text. Answers destination.
/// Raises nothing.
char* stpcpy(char* destination, const char* source, int32_t n);
}  // namespace ovcore

OVCORE_API_END
