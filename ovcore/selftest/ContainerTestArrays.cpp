// The items of the container self-tests.
#include "ovcore/selftest/internal/ContainerTestArrays.h"

namespace ovcore::detail {

SimpleContainedTestClass MakeTestClass(int32_t first, int32_t second, const char* text) {
    SimpleContainedTestClass object;
    object.SetFirstVal(first);
    object.SetSecondVal(second);
    object.SetStringVal(text);
    return object;
}

}  // namespace ovcore::detail
