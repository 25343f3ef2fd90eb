#pragma once

// Encoded clock bounds, clock constraints and zone relations: the vocabulary
// shared by the raw matrix operations, the zone handles and the federations.

#include <cstddef>
#include <cstdint>

namespace dbm {

// An encoded bound on a clock difference: (value << 1) | weak, weak bit 1
// for "<=" and 0 for "<". A smaller raw value is a tighter bound; for one
// value the strict bound is the tighter one.
using bound_t = int32_t;

inline constexpr int32_t WEAK = 1;
inline constexpr int32_t STRICT = 0;

// No bound ("< infinity"). Every raw value above 0x7ffffffd counts as no
// bound where an operation asks whether an entry is finite.
inline constexpr bound_t BOUND_INF = 0x7ffffffe;
inline constexpr int32_t VALUE_INF = 0x3fffffff;
// The largest value a finite bound carries: one more shifts into the
// infinite raw values, and a value past VALUE_INF wraps to a negative one.
inline constexpr int32_t VALUE_MAX = VALUE_INF - 1;
inline constexpr bound_t BOUND_LE_ZERO = 1; // <= 0
inline constexpr bound_t BOUND_LT_ZERO = 0; // <  0
// The tightest raw value a sum of bounds is cut to: "< -VALUE_MAX", which
// no clock value of the range meets. Its complement is the largest finite
// bound, any finite bound added to it stays below "<= 0", and with no
// bound it makes no fixed difference.
inline constexpr bound_t BOUND_LOWEST = -BOUND_INF + 2;

// In arrays of plain bound values (extrapolation bounds, lower-bound
// arrays): no bound, or a clock that is compared with nothing. Never a raw
// matrix entry.
inline constexpr int32_t VALUE_MINUS_INF = -0x3fffffff;

// Clocks are never negative. The library keeps both behaviours for the
// operations that depend on it; nothing in the system clears it.
extern int clocksNonNegative;

// The index of entry (i, j) of a matrix of dimension dim, row by row.
inline constexpr size_t at(uint32_t i, uint32_t j, uint32_t dim) noexcept
{
    return static_cast<size_t>(i) * dim + j;
}

inline constexpr int32_t boundValue(bound_t b) noexcept { return b >> 1; }
inline constexpr int32_t boundIsWeak(bound_t b) noexcept { return b & 1; }
// Builds with KELMIR_DBM_CHECKS refuse a value that no bound carries
// (dbm/contracts.h); they throw, so the encoder is not noexcept there.
#ifdef KELMIR_DBM_CHECKS
namespace contract {
[[noreturn]] void badBoundValue(int32_t value, int32_t weak);
}
#define KELMIR_DBM_NOEXCEPT
#else
#define KELMIR_DBM_NOEXCEPT noexcept
#endif
inline constexpr bound_t makeBound(int32_t value, int32_t weak) KELMIR_DBM_NOEXCEPT
{
#ifdef KELMIR_DBM_CHECKS
    if (value < -VALUE_MAX || value > VALUE_INF || (value == VALUE_INF && (weak & 1)))
        contract::badBoundValue(value, weak);
#endif
    return static_cast<bound_t>(static_cast<uint32_t>(value) << 1) | (weak & 1);
}

// True for every raw value that stands for an actual bound.
inline constexpr bool boundIsFinite(bound_t b) noexcept { return b < BOUND_INF; }

// The sum of two bounds: the values add, the result is weak only when both
// are, and no bound absorbs everything. Two bounds near the ends of the
// clock range add up past an int: a sum looser than every finite bound is
// no bound, and one tighter than BOUND_LOWEST is cut to it (both only
// happen beyond the values a clock takes).
inline constexpr bound_t addBounds(bound_t a, bound_t b) noexcept
{
    if (a >= BOUND_INF || b >= BOUND_INF) return BOUND_INF;
    const int64_t sum = int64_t{a} + b - ((a | b) & 1);
    if (sum >= BOUND_INF) return BOUND_INF;
    return sum < BOUND_LOWEST ? BOUND_LOWEST : static_cast<bound_t>(sum);
}

// addBounds of a bound of a reset clock (its value v, "<= v" or "<= -v")
// and an upper or a lower bound of another clock: that sum stays inside an
// int and takes no cut.
inline constexpr bound_t resetSum(bound_t a, bound_t reset) noexcept
{
    return a >= BOUND_INF ? BOUND_INF : a + reset - ((a | reset) & 1);
}

// "< c" becomes "<= -c" and "<= c" becomes "< -c".
inline constexpr bound_t complementBound(bound_t c) noexcept { return 1 - c; }

// A bound a on x_i - x_j and a bound b on x_j - x_i admit no common point
// exactly when their sum lies below "<= 0"; tested without forming the sum.
inline constexpr bool boundsContradict(bound_t a, bound_t b) noexcept
{
    return b <= complementBound(a);
}

// x_i - x_j bounded by value.
struct clockcons_t {
    uint32_t i;
    uint32_t j;
    bound_t value;
};

// Result of comparing zones (or federations) A and B: bit 0 is "A includes
// B", bit 1 is "A is included in B".
enum zonerel_t : uint32_t {
    DIFFERENT = 0,
    SUPERSET = 1,
    SUBSET = 2,
    EQUAL = 3,
};

// "Different", "Superset", "Subset", "Equal", or "Error" for anything else.
const char* relationName(uint32_t rel) noexcept;

// Clock bit vectors: clock k is bit k % 32 of word k / 32.
inline constexpr uint32_t bitVectorWords(uint32_t dim) noexcept { return (dim + 31) / 32; }
inline constexpr bool testClockBit(const uint32_t* bits, uint32_t k) noexcept
{
    return (bits[k >> 5] >> (k & 31)) & 1;
}
inline constexpr void setClockBit(uint32_t* bits, uint32_t k) noexcept
{
    bits[k >> 5] |= 1u << (k & 31);
}

} // namespace dbm
