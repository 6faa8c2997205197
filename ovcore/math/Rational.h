// Rational: an exact fraction of two signed 32-bit integers, used as a value
// type (streams read and write it as two 32-bit words, numerator first).
//
// The constructors leave the fraction reduced with a positive denominator;
// the arithmetic operators do not reduce their results. Sums, products and
// negations stay within the 31-bit range -1073741824..1073741823 (so that the
// next sum or product can be checked before it is formed) or raise
// "RATIONAL_OVERFLOW"; an overflowing sum, product or negation is retried once
// after cancelling common factors.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class Rational {
public:
    /// 0/1. Raises nothing.
    Rational() = default;
    /// n/1 (no range check). Raises nothing.
    Rational(int32_t n) : num(n) {}  // implicit: a whole number is a fraction
    /// n/d reduced, denominator made positive. Raises "RATIONAL_OVERFLOW" when
    /// d is 0, or when d < 0 and -n or -d lies outside the 31-bit range; d > 0
    /// takes n as given.
    Rational(int32_t n, int32_t d);

    Rational(const Rational&) = default;
    Rational& operator=(const Rational&) = default;
    /// Makes the value n/1. Raises nothing; writes both fields.
    Rational& operator=(int32_t n);

    /// The fields themselves. Raise nothing.
    int32_t& GetNum() { return num; }
    int32_t& GetDen() { return den; }
    const int32_t& GetNum() const { return num; }
    const int32_t& GetDen() const { return den; }
    /// Store one field as given: no check, no reduction. Raise nothing.
    void SetNum(int32_t n) { num = n; }
    void SetDen(int32_t d) { den = d; }

    /// numerator / denominator truncated toward zero. Raises
    /// "RATIONAL_OVERFLOW" when the denominator is 0 or the quotient does not
    /// fit (-2147483648 / -1). Writes nothing.
    int32_t getLong() const;
    /// The same as getLong.
    operator int32_t() const { return getLong(); }
    /// numerator / denominator in double precision (±inf or NaN for a zero
    /// denominator). Raises nothing.
    double getDouble() const;
    operator double() const { return getDouble(); }

    /// Whether a reduced copy has denominator 1. Raises nothing; writes nothing.
    bool isInteger() const;
    /// Reduces this value in place, then answers whether the denominator is 1.
    /// Raises nothing; writes both fields.
    bool isInteger();

    /// Equal fields (0/0 included) become 1/1; otherwise both fields are
    /// divided by the gcd of their magnitudes. The sign of the denominator is
    /// kept. Raises nothing; writes both fields.
    void reduce();
    /// Swaps the fields when the numerator is >= 0 (0/d becomes d/0); else
    /// makes -den/-num. Raises "RATIONAL_OVERFLOW" (value unchanged) when a
    /// negated field lies outside the 31-bit range; writes both fields.
    void invert();
    /// Negates the numerator, reducing first when the plain negation leaves
    /// the 31-bit range. Raises "RATIONAL_OVERFLOW" when the reduced value
    /// cannot be negated either (the value is then left reduced); other errors
    /// are raised as XErrors. Writes both fields.
    void negate();

    /// -1, 0 or 1 by the 64-bit cross products. Raises "RATIONAL_OVERFLOW"
    /// when a numerator and the other's denominator are both -2147483648 (and
    /// the fields differ). Writes nothing.
    static int compare(const Rational& a, const Rational& b);

    /// A copy whose numerator is numerator % denominator (sign of the
    /// numerator); the argument is not used. Raises "RATIONAL_OVERFLOW" when
    /// the denominator is 0. Writes nothing.
    Rational operator%(int32_t unused) const;
    /// The same in place. Raises as operator%; writes the numerator.
    Rational& operator%=(int32_t unused);

    /// Writes numerator "/" denominator to std::cout, no line end. Raises nothing.
    void print() const;

private:
    int32_t num = 0;
    int32_t den = 1;
};

// Streams and the host see exactly two 32-bit words.
static_assert(sizeof(Rational) == 8);

/// compare(a, b) == 0. Raises as compare; writes nothing.
bool operator==(const Rational& a, const Rational& b);
/// compare(a, b) < 0 and > 0. Raise as compare; write nothing.
bool operator<(const Rational& a, const Rational& b);
bool operator>(const Rational& a, const Rational& b);

/// a + b, not reduced. Raises "RATIONAL_OVERFLOW" when the sum overflows even
/// with both operands reduced; other errors are raised as XErrors. Writes
/// only the result.
Rational operator+(const Rational& a, const Rational& b);
/// a × b, not reduced. Raises "RATIONAL_OVERFLOW" when the product overflows
/// even after cross-cancelling; other errors are raised as XErrors. Writes
/// only the result.
Rational operator*(const Rational& a, const Rational& b);
/// A negated copy of a. Raises as negate; writes only the result.
Rational operator-(const Rational& a);
/// a + (-b). Raises as negate and operator+; writes only the result.
Rational operator-(const Rational& a, const Rational& b);
/// a × (b inverted); dividing by zero gives a zero denominator, no error.
/// Raises as invert and operator*; writes only the result.
Rational operator/(const Rational& a, const Rational& b);

/// Writes numerator "/" denominator to os and answers os. Raises nothing.
std::ostream& operator<<(std::ostream& os, const Rational& r);

OVCORE_API_END
