#pragma once

// Four bounds at a time in the compiler's generic vectors: one SSE register
// on x86-64, plain code elsewhere. Comparisons give lanes of all ones (true)
// or zeros.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dbm/constraints.h"

namespace dbm::detail {

using BoundLanes = bound_t __attribute__((vector_size(16)));
using WordLanes = uint32_t __attribute__((vector_size(16)));
inline constexpr uint32_t LANES = 4;

inline BoundLanes loadLanes(const bound_t* p) noexcept
{
    BoundLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(bound_t* p, BoundLanes v) noexcept { std::memcpy(p, &v, sizeof v); }

// Where mask is all ones a, elsewhere b.
inline BoundLanes selectLanes(BoundLanes mask, BoundLanes a, BoundLanes b) noexcept
{
    return (a & mask) | (b & ~mask);
}

// Whether the top bit of some lane is set.
inline bool topBitSet(WordLanes v) noexcept
{
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(v)) != 0;
#else
    return ((v[0] | v[1] | v[2] | v[3]) >> 31) != 0;
#endif
}

// Whether some of the n values (n >= 1) is above t.
inline bool anyAbove(const int32_t* values, uint32_t n, int32_t t) noexcept
{
    if (n < LANES) {
        bool above = false;
        for (uint32_t k = 0; k < n; ++k) above |= values[k] > t;
        return above;
    }
    // The last lanes overlap the ones before.
    BoundLanes above = loadLanes(values + n - LANES) > t;
    for (uint32_t k = 0; k + LANES < n; k += LANES) above |= loadLanes(values + k) > t;
    return topBitSet(reinterpret_cast<WordLanes>(above));
}

} // namespace dbm::detail
