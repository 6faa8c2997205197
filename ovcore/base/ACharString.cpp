#include "ovcore/base/ACharString.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "ovcore/base/internal/BaseTesting.h"

namespace {

std::atomic<size_t (*)(const char*)> gMeasureForTesting{nullptr};

// A buffer holds at most INT32_MAX characters: a size past that, summed
// wide, is refused before the string changes (a 32-bit sum would wrap).
int32_t Checked(uint64_t n) {
    if (n > uint64_t{INT32_MAX}) throw std::bad_alloc();
    return static_cast<int32_t>(n);
}

// A zero-filled buffer of n + 1 bytes, so the text is terminated wherever it
// is cut and the last byte is always a terminator.
char* NewBuffer(int32_t n) { return new char[size_t(n) + 1](); }

int32_t Length(const char* s) {
    if (!s) return 0;
    const auto measure = gMeasureForTesting.load(std::memory_order_relaxed);
    return Checked(measure ? measure(s) : std::strlen(s));
}

// At most n characters of s.
char* NewCopy(const char* s, int32_t n) {
    char* buffer = NewBuffer(n);
    if (s) std::memcpy(buffer, s, strnlen(s, size_t(n)));
    return buffer;
}

}  // namespace

void SetCharStringLengthForTesting(size_t (*measure)(const char* s)) { gMeasureForTesting.store(measure); }

ACharString::ACharString() : size(16), data(NewBuffer(16)) {}

ACharString::ACharString(const char* s) : size(Length(s)), data(NewCopy(s, size)) {}

ACharString::ACharString(int32_t n) : size(n < 0 ? 0 : n), data(NewBuffer(size)) {}

ACharString::ACharString(const ACharString& other) : size(other.size), data(NewCopy(other.data, size)) {}

ACharString& ACharString::operator=(const ACharString& other) {
    if (this != &other) Adopt(NewCopy(other.data, other.size), other.size);
    return *this;
}

ACharString::~ACharString() { delete[] data; }

void ACharString::Dispose() { delete this; }

void ACharString::Set(const char* s) {
    // Copied before the old buffer goes, since s may point into it.
    const int32_t n = Length(s);
    Adopt(NewCopy(s, n), n);
}

ACharString& ACharString::operator+=(const ACharString& other) {
    const int32_t own = length();
    const int32_t added = other.length();
    const int32_t n = Checked(uint64_t(own) + uint64_t(added) + 16);
    char* buffer = NewBuffer(n);
    std::memcpy(buffer, data, size_t(own));
    std::memcpy(buffer + own, other.data, size_t(added));
    Adopt(buffer, n);
    return *this;
}

bool ACharString::operator==(const ACharString& other) const { return std::strcmp(data, other.data) == 0; }

bool ACharString::operator==(const char* s) const { return std::strcmp(data, s ? s : "") == 0; }

bool ACharString::operator==(char* s) const { return *this == static_cast<const char*>(s); }

void ACharString::null(int32_t i) {
    if (i >= 0 && i < size) data[i] = '\0';
}

int32_t ACharString::length() const { return Length(data); }

void ACharString::Adopt(char* buffer, int32_t n) {
    delete[] data;
    data = buffer;
    size = n;
}
