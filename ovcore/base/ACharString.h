// A small owned C string, used for thread names. The buffer always holds a
// terminated text and is never null. `Size()` is the number of characters the
// buffer holds besides the terminator, as set by the last constructor,
// assignment or Set; the text itself may be shorter.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class ACharString {
public:
    /// Size 16 and the empty string. Raises std::bad_alloc; writes its buffer.
    ACharString();
    /// Size = length of s and a copy of it; null gives size 0 and the empty
    /// string. Raises std::bad_alloc (also for a text longer than INT32_MAX);
    /// writes its buffer.
    ACharString(const char* s);
    /// Size n (a negative n counts as 0) and the empty string. Raises
    /// std::bad_alloc; writes its buffer.
    explicit ACharString(int32_t n);
    /// Size from other and a copy of its text, cut at that size. Raises
    /// std::bad_alloc; writes its buffer.
    ACharString(const ACharString& other);
    /// As the copy constructor; assigning a string to itself changes nothing.
    /// Raises std::bad_alloc (the string is then unchanged); writes its buffer.
    ACharString& operator=(const ACharString& other);
    /// Releases the buffer. Raises nothing.
    ~ACharString();

    /// Destroys a string made with new and releases its storage. Raises nothing.
    void Dispose();
    /// Size = length of s and a copy of it; null gives size 0 and the empty
    /// string. s may point into this string. Raises std::bad_alloc (the
    /// string is then unchanged); writes its buffer.
    void Set(const char* s);
    /// Appends other's text (which may be this string's) with room for 16
    /// more characters: size becomes the combined length + 16. Raises
    /// std::bad_alloc, also when that size passes INT32_MAX (the string is
    /// then unchanged); writes its buffer.
    ACharString& operator+=(const ACharString& other);

    /// Whether the texts are equal byte for byte. A null text equals only the
    /// empty string. Writes nothing. Raises nothing.
    bool operator==(const ACharString& other) const;
    /// The same against a C string. Writes nothing. Raises nothing.
    bool operator==(const char* s) const;
    /// The same; a char* then needs no choice of conversion. Writes nothing.
    /// Raises nothing.
    bool operator==(char* s) const;

    /// Character i; not bounds-checked. Writes nothing. Raises nothing.
    const char& operator[](int32_t i) const { return data[i]; }
    /// The buffer (size + 1 bytes). Writes nothing. Raises nothing.
    operator const char*() const { return data; }
    /// The buffer, writable. Writes nothing. Raises nothing.
    operator char*() { return data; }

    /// When 0 <= i < size, cuts the text at i; otherwise nothing. Writes byte
    /// i of its buffer. Raises nothing.
    void null(int32_t i);
    /// Whether the text is empty. Writes nothing. Raises nothing.
    bool isNull() const { return data[0] == '\0'; }
    /// Length of the text. Writes nothing. Raises nothing.
    int32_t length() const;
    /// Characters the buffer holds besides the terminator. Writes nothing.
    /// Raises nothing.
    int32_t Size() const { return size; }

private:
    // Takes a zero-filled buffer of n + 1 bytes, releasing the old one.
    void Adopt(char* buffer, int32_t n);

    int32_t size = 0;
    char* data = nullptr;  // size + 1 bytes, owned
};

OVCORE_API_END
