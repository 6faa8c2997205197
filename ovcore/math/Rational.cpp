#include "ovcore/math/Rational.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

namespace {

const char* const kOverflow = "RATIONAL_OVERFLOW";

// The 31-bit range: values whose two most significant bits are equal. Keeping
// fields inside it lets the next sum be formed without wrapping.
constexpr int32_t kRangeMin = -1073741824;
constexpr int32_t kRangeMax = 1073741823;

bool InRange(int64_t v) { return v >= kRangeMin && v <= kRangeMax; }

void RaiseOverflow() { +XError(kOverflow, 0); }

// |v| in 32 bits read unsigned: 2^31 for -2^31, which exceeds every bound.
uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// -v in 32 bits: -2^31 stays -2^31, which the range check then refuses.
int32_t WrappingNegate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// x * y, allowed only when |x| <= kRangeMax / |y|: the check comes before the
// product, and every product it lets through lies in the range.
int32_t CheckedProduct(int32_t x, int32_t y) {
    if (x == 0 || y == 0) return 0;
    if (Magnitude(x) > static_cast<uint32_t>(kRangeMax) / Magnitude(y)) RaiseOverflow();
    return x * y;
}

// Formed in 64 bits so that a wrapped 32-bit sum cannot pass the check.
int32_t CheckedSum(int32_t x, int32_t y) {
    const int64_t s = int64_t{x} + y;
    if (!InRange(s)) RaiseOverflow();
    return static_cast<int32_t>(s);
}

int32_t CheckedNegation(int32_t v) {
    const int32_t n = WrappingNegate(v);
    if (!InRange(n)) RaiseOverflow();
    return n;
}

Rational Unreduced(int32_t n, int32_t d) {
    Rational r;
    r.SetNum(n);
    r.SetDen(d);
    return r;
}

// Runs attempt; on its first "RATIONAL_OVERFLOW" runs cancel and tries once
// more. A second overflow or any other error goes on unchanged; anything that
// is not an XError is made one first, as the library's catch guard does.
template <class Attempt, class Cancel>
void RetryOnceAfterCancelling(Attempt&& attempt, Cancel&& cancel) {
    for (bool first = true;; first = false) {
        XError err;
        try {
            attempt();
            return;
        } catch (...) {
            err = OvCurrentExceptionAsXError();
        }
        if (!first || !err.FindCode(kOverflow)) xraisexerror(err);
        cancel();
    }
}

}  // namespace

Rational::Rational(int32_t n, int32_t d) {
    if (d == 0) RaiseOverflow();
    if (d < 0) {
        num = CheckedNegation(n);
        den = CheckedNegation(d);
    } else {
        num = n;
        den = d;
    }
    reduce();
}

Rational& Rational::operator=(int32_t n) {
    num = n;
    den = 1;
    return *this;
}

int32_t Rational::getLong() const {
    // Both would trap in the division itself.
    if (den == 0 || (num == INT32_MIN && den == -1)) RaiseOverflow();
    return num / den;
}

double Rational::getDouble() const { return static_cast<double>(num) / den; }

bool Rational::isInteger() const {
    Rational copy(*this);
    return copy.isInteger();
}

bool Rational::isInteger() {
    reduce();
    return den == 1;
}

void Rational::reduce() {
    if (num == den) {  // 0/0 too, which has no gcd to divide by
        num = den = 1;
        return;
    }
    // With a zero field the gcd is the other's magnitude, which may be 2^31
    // and so has no 32-bit answer. Two nonzero fields that differ share at
    // most 2^30.
    const int64_t g =
        (num == 0 || den == 0) ? std::abs(int64_t{num}) + std::abs(int64_t{den}) : gcd(num, den);
    num = static_cast<int32_t>(num / g);
    den = static_cast<int32_t>(den / g);
}

void Rational::invert() {
    if (num >= 0) {
        std::swap(num, den);
        return;
    }
    const int32_t n = CheckedNegation(den);
    const int32_t d = CheckedNegation(num);
    num = n;
    den = d;
}

void Rational::negate() {
    RetryOnceAfterCancelling([this] { num = CheckedNegation(num); }, [this] { reduce(); });
}

int Rational::compare(const Rational& a, const Rational& b) {
    if (a.num == b.num && a.den == b.den) return 0;
    if ((a.num == INT32_MIN && b.den == INT32_MIN) || (b.num == INT32_MIN && a.den == INT32_MIN))
        RaiseOverflow();
    const int64_t left = int64_t{a.num} * b.den;
    const int64_t right = int64_t{b.num} * a.den;
    return left < right ? -1 : left > right ? 1 : 0;
}

Rational Rational::operator%(int32_t) const {
    Rational r(*this);
    r %= 0;
    return r;
}

Rational& Rational::operator%=(int32_t) {
    if (den == 0) RaiseOverflow();
    num = static_cast<int32_t>(int64_t{num} % den);  // -2^31 % -1 traps in 32 bits
    return *this;
}

void Rational::print() const { std::cout << *this; }

bool operator==(const Rational& a, const Rational& b) { return Rational::compare(a, b) == 0; }
bool operator<(const Rational& a, const Rational& b) { return Rational::compare(a, b) < 0; }
bool operator>(const Rational& a, const Rational& b) { return Rational::compare(a, b) > 0; }

Rational operator+(const Rational& a, const Rational& b) {
    Rational x(a);
    Rational y(b);
    Rational sum;
    RetryOnceAfterCancelling(
        [&] {
            if (x.GetDen() == y.GetDen()) {
                sum = Unreduced(CheckedSum(x.GetNum(), y.GetNum()), x.GetDen());
                return;
            }
            const int32_t p1 = CheckedProduct(y.GetDen(), x.GetNum());
            const int32_t p2 = CheckedProduct(x.GetDen(), y.GetNum());
            const int32_t s = CheckedSum(p1, p2);
            sum = Unreduced(s, CheckedProduct(x.GetDen(), y.GetDen()));
        },
        [&] {
            x.reduce();
            y.reduce();
        });
    return sum;
}

Rational operator*(const Rational& a, const Rational& b) {
    Rational x(a);
    Rational y(b);
    Rational product;
    RetryOnceAfterCancelling(
        [&] {
            const int32_t n = CheckedProduct(y.GetNum(), x.GetNum());
            const int32_t d = CheckedProduct(x.GetDen(), y.GetDen());
            product = Unreduced(n, d);
        },
        [&] {
            // a/b × c/d = c/b × a/d: cancels factors across the two fractions.
            x.reduce();
            y.reduce();
            std::swap(x.GetNum(), y.GetNum());
            x.reduce();
            y.reduce();
        });
    return product;
}

Rational operator-(const Rational& a) {
    Rational r(a);
    r.negate();
    return r;
}

Rational operator-(const Rational& a, const Rational& b) { return a + (-b); }

Rational operator/(const Rational& a, const Rational& b) {
    Rational inverse(b);
    inverse.invert();
    return a * inverse;
}

std::ostream& operator<<(std::ostream& os, const Rational& r) {
    return os << r.GetNum() << "/" << r.GetDen();
}
