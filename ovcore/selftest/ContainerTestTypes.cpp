// The element types of the container self-tests.
#include "ovcore/selftest/ContainerTestTypes.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/XError.h"

namespace {

// A heap copy of text (null for null). Raises "MEM_OUT_OF_MEMORY".
char* CopyOfText(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) +XError("MEM_OUT_OF_MEMORY", 0);
    auto* copy = static_cast<char*>(OvNewPtr(static_cast<int32_t>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

int containerTestStruct::operator==(const containerTestStruct& other) const {
    if (firstVal != other.firstVal) return 0;
    return secondVal == other.secondVal ? 1 : 0;
}

int containerTestStruct::operator!=(const containerTestStruct& other) const { return *this == other ? 0 : 1; }

SimpleContainedTestClass::SimpleContainedTestClass()
    : iFirstVal(1), iSecondVal(2), iStringVal(static_cast<char*>(OvNewPtrClear(16))), iConstructed(true) {
    std::memcpy(iStringVal, "myString", sizeof "myString");
}

SimpleContainedTestClass::SimpleContainedTestClass(const SimpleContainedTestClass& other)
    : iFirstVal(other.iFirstVal),
      iSecondVal(other.iSecondVal),
      iStringVal(CopyOfText(other.iStringVal)),
      iConstructed(true) {}

SimpleContainedTestClass& SimpleContainedTestClass::operator=(const SimpleContainedTestClass& other) {
    if (this == &other) return *this;
    SetStringVal(other.iStringVal);  // first: on a failure the object stays as it was
    iFirstVal = other.iFirstVal;
    iSecondVal = other.iSecondVal;
    return *this;
}

// Raising is this destructor's purpose: it catches containers that destroy
// memory they never constructed.
// NOLINTNEXTLINE(bugprone-exception-escape)
SimpleContainedTestClass::~SimpleContainedTestClass() noexcept(false) {
    if (!iConstructed) +XError("DTOR_CALLED_ON_MEM_BEFORE_CTOR_WAS_CALLED", 0);
    OvDisposePtr(iStringVal);
    // The marks are for whoever reads the slot afterwards: stores into an
    // object that is ending would otherwise be dropped by the optimiser.
    *static_cast<volatile int32_t*>(&iFirstVal) = -1;
    *static_cast<volatile int32_t*>(&iSecondVal) = -2;
    *static_cast<char* volatile*>(&iStringVal) = nullptr;
}

int SimpleContainedTestClass::operator==(const SimpleContainedTestClass& other) const {
    if (iFirstVal != other.iFirstVal || iSecondVal != other.iSecondVal) return 0;
    if (!iStringVal || !other.iStringVal) return iStringVal == other.iStringVal ? 1 : 0;
    return std::strcmp(iStringVal, other.iStringVal) == 0 ? 1 : 0;
}

int SimpleContainedTestClass::operator!=(const SimpleContainedTestClass& other) const {
    return *this == other ? 0 : 1;
}

// A null text (a destroyed object's) is copied as null.
void SimpleContainedTestClass::SetStringVal(const char* text) {
    char* fresh = CopyOfText(text);
    OvDisposePtr(iStringVal);
    iStringVal = fresh;
}
