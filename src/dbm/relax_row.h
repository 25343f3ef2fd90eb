#pragma once

// The inner loop of every closure: relax row i through pivot k.

#include <cstdint>

#include "dbm/constraints.h"
#include "dbm/lanes.h"

namespace dbm::detail {

inline bound_t relaxEntry(bound_t old, bound_t kj, bound_t c) noexcept
{
    // Wrapping arithmetic: with kj == BOUND_INF the sum is garbage, but it is
    // never selected, and computing it keeps the loop free of branches.
    bound_t sum = static_cast<bound_t>(static_cast<uint32_t>(kj) + static_cast<uint32_t>(c) -
                                       static_cast<uint32_t>((kj | c) & 1));
    bound_t best = sum < old ? sum : old;
    return kj < BOUND_INF ? best : old;
}

// relaxEntry on four lanes.
inline BoundLanes relaxLanes(BoundLanes old, BoundLanes kj, bound_t c) noexcept
{
    const WordLanes k = reinterpret_cast<WordLanes>(kj);
    const uint32_t uc = static_cast<uint32_t>(c);
    const BoundLanes sum = reinterpret_cast<BoundLanes>(k + uc - ((k | uc) & 1u));
    // All ones where the old bound stays.
    return selectLanes((kj >= BOUND_INF) | (sum >= old), old, sum);
}

// rowI[j] := min(rowI[j], rowK[j] + c) for every j with rowK[j] finite; c is
// the finite entry (i, k). Rows i and k are distinct rows of one matrix.
inline void relaxRow(bound_t* __restrict rowI, const bound_t* __restrict rowK, bound_t c,
                     uint32_t dim) noexcept
{
    if (dim < LANES) {
        for (uint32_t j = 0; j < dim; ++j) rowI[j] = relaxEntry(rowI[j], rowK[j], c);
        return;
    }
    uint32_t j = 0;
    for (; j + LANES <= dim; j += LANES)
        storeLanes(rowI + j, relaxLanes(loadLanes(rowI + j), loadLanes(rowK + j), c));
    // The last lanes overlap the ones before: relaxing an entry twice
    // through the same row changes nothing.
    if (j < dim) {
        j = dim - LANES;
        storeLanes(rowI + j, relaxLanes(loadLanes(rowI + j), loadLanes(rowK + j), c));
    }
}

} // namespace dbm::detail
