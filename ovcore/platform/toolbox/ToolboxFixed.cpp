#include "ovcore/platform/toolbox/ToolboxFixed.h"

namespace ovcore::platform::toolbox {
namespace {

Fixed Saturate(int64_t value) {
    if (value > kFixedMax) return kFixedMax;
    if (value < kFixedMin) return kFixedMin;
    return static_cast<Fixed>(value);
}

}  // namespace

// Both operations truncate toward zero (C++ integer division), never away
// from it: a product of a pure fraction and b then stays below |b|, which the
// fixed-point remainder of the library relies on.

Fixed FixedDivide(Fixed dividend, Fixed divisor) {
    if (divisor == 0) return dividend < 0 ? kFixedMin : kFixedMax;
    // |dividend| * 65536 fits easily in 64 bits; the quotient may not fit in 32.
    return Saturate(int64_t{dividend} * kFixedOne / divisor);
}

Fixed FixedMultiply(Fixed a, Fixed b) { return Saturate(int64_t{a} * int64_t{b} / kFixedOne); }

}  // namespace ovcore::platform::toolbox
