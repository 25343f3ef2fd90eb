#pragma once

// The integer and floating-point rules that the interpreter and the folding
// pass share, so that a folded constant is exactly what the code would have
// computed at run time. Integers wrap in 32 bits without undefined
// behaviour.

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace bytecode {

inline int32_t add(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t subtract(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t multiply(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t negate(int32_t a) noexcept
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// Truncating division; b != 0. -2147483648 / -1 is -2147483648.
inline int32_t divide(int32_t a, int32_t b) noexcept { return b == -1 ? negate(a) : a / b; }
// Remainder with the sign of a; b != 0. -2147483648 % -1 is 0.
inline int32_t remainder(int32_t a, int32_t b) noexcept { return b == -1 ? 0 : a % b; }
// Only the low five bits of the count count; count >= 0.
inline int32_t shiftLeft(int32_t a, int32_t count) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (count & 31));
}
inline int32_t shiftRight(int32_t a, int32_t count) noexcept { return a >> (count & 31); }

// The encoded bound 2 * b + 1 (non-strict, strict == 0) or 2 * b (strict).
inline int32_t encodeBound(int32_t b, int32_t strict) noexcept
{
    return static_cast<int32_t>((static_cast<uint32_t>(b) << 1) | (strict == 0 ? 1u : 0u));
}

// Truncation toward zero; NaN and values outside the int32 range give
// -2147483648. Checked before converting.
inline int32_t doubleToInt(double x) noexcept
{
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    return INT32_MIN;
}

// A divisor too close to zero to divide by (a NaN divisor divides).
inline bool isZeroDivisor(double y) noexcept { return std::fabs(y) <= DBL_EPSILON; }

// pow of a negative base to a non-integral (or NaN) exponent.
inline bool isBadPow(double x, double y) noexcept { return x < 0 && !(y == std::trunc(y)); }

} // namespace bytecode
