#pragma once

// Four bounds at a time in the compiler's generic vectors: one SSE register
// on x86-64, plain code elsewhere. Comparisons give lanes of all ones (true)
// or zeros.

#include <cstdint>
#include <cstring>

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

} // namespace dbm::detail
