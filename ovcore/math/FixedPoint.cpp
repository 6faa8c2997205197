/*
 * Splits 16.16 values and rebuilds a remainder from the fraction of a rounded quotient, so the
 * result can differ slightly from an exact modulo.
 */
#include "ovcore/math/FixedPoint.h"

#include "ovcore/platform/toolbox/ToolboxFixed.h"

namespace {

// |v| in 32 bits: -2^31 stays negative, so it compares below every magnitude.
int32_t Abs32(int32_t v) {
    return static_cast<int32_t>(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
}

}  // namespace

void OvFixedTrunc16(int32_t value, int32_t* intPart, int32_t* fracPart) {
    const uint32_t bits = static_cast<uint32_t>(value);
    if (intPart != nullptr) *intPart = static_cast<int32_t>(bits & 0xFFFF0000u);
    if (fracPart != nullptr) *fracPart = static_cast<int32_t>(bits & 0x0000FFFFu);
}

void OvFixedMod16(int32_t a, int32_t b, int32_t* result) {
    if (result == nullptr) return;
    if (Abs32(a) < Abs32(b)) {
        *result = a;
        return;
    }
    const ovcore::platform::toolbox::Fixed quotient = ovcore::platform::toolbox::FixedDivide(a, b);
    int32_t fraction = 0;
    // The fraction counts up from the floor, hence the sign of b: -5.5 by 2.0 gives -2.75,
    // fraction 0.25, result 0.5.
    OvFixedTrunc16(quotient, nullptr, &fraction);
    *result = ovcore::platform::toolbox::FixedMultiply(fraction, b);
}
