// The element types of the container self-tests, besides int32_t and the
// attribute-list wrapper:
//   containerTestStruct       two 32-bit values, no constructor or destructor:
//                             a container must keep exactly the bytes given
//                             (a fresh slot reads {0, 0});
//   SimpleContainedTestClass  {iFirstVal, iSecondVal, iStringVal, iConstructed}:
//                             owns a heap text (OvNewPtr) that it copies deeply,
//                             and raises "DTOR_CALLED_ON_MEM_BEFORE_CTOR_WAS_CALLED"
//                             when destroyed on memory no constructor ran on,
//                             so a container that destroys slot memory it
//                             never constructed is caught.
// sizeof is 8 and, with a 64-bit text pointer, 24.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

struct containerTestStruct {
    int32_t firstVal;
    int32_t secondVal;

    /// 1 when both fields equal other's (firstVal compared first), else 0.
    /// Raises nothing.
    int operator==(const containerTestStruct& other) const;
    /// 1 when operator== answers 0, else 0. Raises nothing.
    int operator!=(const containerTestStruct& other) const;
};

class SimpleContainedTestClass {
public:
    /// 1, 2 and its own 16-byte text "myString". Raises "MEM_OUT_OF_MEMORY"
    /// (nothing left allocated).
    SimpleContainedTestClass();
    /// Both values and a text of its own copied from other's. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left allocated).
    SimpleContainedTestClass(const SimpleContainedTestClass& other);
    /// Nothing for self-assignment; else both values and a copy of other's
    /// text as SetStringVal makes it (iConstructed untouched). Raises as
    /// SetStringVal.
    SimpleContainedTestClass& operator=(const SimpleContainedTestClass& other);
    /// On memory no constructor ran on (iConstructed false) raises
    /// "DTOR_CALLED_ON_MEM_BEFORE_CTOR_WAS_CALLED" and changes nothing;
    /// otherwise frees the text and leaves -1, -2, null (iConstructed stays true).
    ~SimpleContainedTestClass() noexcept(false);  // NOLINT(bugprone-exception-escape)

    /// 1 when the first values, then the second values, then the texts
    /// (byte for byte; two null texts are equal) are equal, else 0. Raises nothing.
    int operator==(const SimpleContainedTestClass& other) const;
    int operator!=(const SimpleContainedTestClass& other) const;

    void SetFirstVal(int32_t value) { iFirstVal = value; }
    void SetSecondVal(int32_t value) { iSecondVal = value; }
    /// Replaces the text with a copy of text (not null). The new text is made
    /// before the old one is freed: raises "MEM_OUT_OF_MEMORY" with the
    /// object unchanged.
    void SetStringVal(const char* text);

    int32_t GetFirstVal() const { return iFirstVal; }
    int32_t GetSecondVal() const { return iSecondVal; }
    const char* GetStringVal() const { return iStringVal; }
    bool IsConstructed() const { return iConstructed; }

private:
    int32_t iFirstVal;
    int32_t iSecondVal;
    char* iStringVal;
    bool iConstructed;
};

OVCORE_API_END
