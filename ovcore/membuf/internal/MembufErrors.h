// The errors of the guarded buffers and the physical-memory allocator, each
// with "str className" and "str methodName" first. Pointers travel in "long"
// parameters as the interfaces name them, so they are cut to their low 32
// bits.
#pragma once

#include <cstdint>
#include <exception>

#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

/// The low 32 bits of an address, for a "long" parameter.
inline int32_t PointerWord(const void* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

[[noreturn]] inline void RaisePtrIsNull(const char* cls, const char* method, const char* pointerName) {
    +XError("CORE_PTR_IS_NULL", "str className", cls, "str methodName", method, "str pointerName",
            pointerName, 0);
    std::terminate();  // + always raises a coded error
}

[[noreturn]] inline void RaiseInvalidValue(const char* cls, const char* method, const char* valName,
                                           int32_t val) {
    +XError("CORE_INVALID_VALUE", "str className", cls, "str methodName", method, "str valName", valName,
            "long val", val, 0);
    std::terminate();
}

[[noreturn]] inline void RaiseOutOfRange(const char* cls, const char* method, const char* valName,
                                         int32_t val, int32_t minVal, int32_t maxVal) {
    +XError("CORE_INTEGER_OUT_OF_RANGE", "str className", cls, "str methodName", method, "str valName",
            valName, "long val", val, "long minVal", minVal, "long maxVal", maxVal, 0);
    std::terminate();
}

[[noreturn]] inline void RaiseUnableToDo(const char* cls, const char* method, const char* action,
                                         int32_t value) {
    +XError("CORE_UNABLE_TO_DO", "str className", cls, "str methodName", method, "str preventedAction",
            action, "long unableValue", value, 0);
    std::terminate();
}

/// Raises "CORE_UNABLE_TO_DO" from DeallocateBufferBytes unless block is
/// the one held.
inline void CheckDeallocating(const char* cls, const void* block, const void* held) {
    if (block != held)
        RaiseUnableToDo(cls, "DeallocateBufferBytes",
                        "deallocate since buffer is different than the allocated one", PointerWord(block));
}

inline XError ConsistencyError(const char* cls, const char* method, int32_t idNum) {
    return XError("CORE_CONSISTENCY_CHECK_FAILURE", "str className", cls, "str methodName", method,
                  "long idNum", idNum, 0);
}

[[noreturn]] inline void RaiseConsistency(const char* cls, const char* method, int32_t idNum) {
    +ConsistencyError(cls, method, idNum);
    std::terminate();
}

/// Raises e from a destructor, unless another error is already unwinding
/// (raising then would end the process): it goes to the raise log instead.
void RaiseFromDestructor(const XError& e);

}  // namespace ovcore::detail
