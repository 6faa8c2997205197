// Small C utilities: integer division with defined rounding, gcd, flags and
// clamping, range mapping, case-blind and numeric string comparison, string
// splitting and lookup tables, word copies, a shuffling sort, a binary search
// with four treatments of equal keys, and the 1904/1970 epoch conversion.
// `long` of the original interfaces is int32_t here.
#pragma once

#include <cstdint>

// One row of a lookup table. The functions below get a bare pointer to the rows and no count, so a
// call does not tell them how long the table is.
struct strval {
    const char* str;
    int32_t val;
};

int32_t rem(int32_t a, int32_t b);
int32_t mod(int32_t a, int32_t b);
int32_t divFloor(int32_t a, int32_t b);
// With one int32_t and one int64_t argument neither overload is the better match and the call does
// not compile; cast one of them.
int64_t divFloor(int64_t a, int64_t b);
int32_t divCeil(int32_t a, int32_t b);
int32_t gcd(int32_t a, int32_t b);
int32_t MultAndDiv64Bit(int32_t a, int32_t b, int32_t c, int32_t* remainder);

// on is a single byte: passing flags & 0x100 narrows 0x100 to 0, so compare with 0 first.
int32_t setFlagBit(int32_t flags, int32_t mask, unsigned char on);
int32_t setFlagBits(int32_t flags, int32_t bits, int32_t mask);
void limitlong(int32_t* value, int32_t min, int32_t max);

int32_t mapFromTo(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax);
double mapDoubleFromTo(double oldVal, double fromMin, double fromMax, double toMin, double toMax);
int32_t mapFromToInt(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax);
int32_t mapFromToSmooth(int32_t oldVal, int32_t fromMin, int32_t fromMax, int32_t toMin, int32_t toMax,
                        double smooth);
// In these four the first suffix letter gives the type of a and of the result, the second that of
// b and c: S is int16_t, L is int32_t. An int of 40000 passed as int16_t arrives as -25536.
int16_t ratioCalcSS(int16_t a, int16_t b, int16_t c);
int32_t ratioCalcLS(int32_t a, int16_t b, int16_t c);
int16_t ratioCalcSL(int16_t a, int32_t b, int32_t c);
int32_t ratioCalcLL(int32_t a, int32_t b, int32_t c);

int CIstrcmp(const char* a, const char* b);
int CIstrncmp(const char* a, const char* b, int32_t n);
unsigned char compare_string(const char* a, const char* b);
int CIntstrcmp(const char* a, const char* b);
int strSameUpto(const char* a, const char* b);
unsigned char issubstr(const char* sub, const char* str);
unsigned char isStrinStr(const char* sub, const char* str);
int32_t ContainsSubstring(const char* a, const char* b);
const char* strLastinStrNotinSet(const char* str, const char* set);
char* strNcpy(char* dest, const char* src, int* destLen);
int strfld(char* s, char** fields, int max);
int32_t str_2long(const char* s, const char** end, int16_t base);
int32_t str_to_val(const char* s, const strval* table);
char* val_to_str(int32_t val, char* buf, const strval* table);
const char* val_to_ptr(int32_t val, const strval* table);

void LongCopy(uint32_t* dest, const uint32_t* src, int32_t count);
void DoubleCopy(uint32_t* dest, const uint32_t* src, int32_t count);
void LongSet(uint32_t* dest, uint32_t value, int32_t count);
void jfill(char* dest, int32_t bytes, uint32_t pattern);

void rqsort(void* base, unsigned int count, unsigned int size, int (*compare)(const void*, const void*));
// compare takes the element, the key and user, three arguments against the two of rqsort's, so one
// routine cannot serve both.
int32_t BinSearchArray(unsigned char* found, int32_t first, const void* firstElem, int32_t end,
                       const void* endElem, int32_t elemSize, const void* key,
                       int32_t (*compare)(const void* elem, const void* key, void* user), void* user,
                       int16_t mode);

// Both rewrite the value in place. The epochs lie 2,082,844,800 seconds apart (66 years with 17
// leap days), so a 1970 count above 2,212,122,495 has no 1904 count in 32 bits.
void ConvertTimeToCanonical(uint32_t* seconds);
void ConvertTimeFromCanonical(uint32_t* seconds);
