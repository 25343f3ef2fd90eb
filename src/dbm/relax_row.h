#pragma once

// The inner loop of every closure: relax row i through pivot k.

#include <cstdint>

#include "dbm/constraints.h"

namespace dbm::detail {

// Below this many entries the four-wide loop does not pay.
inline constexpr uint32_t RELAX_WIDE_MIN = 8;

inline bound_t relaxEntry(bound_t old, bound_t kj, bound_t c) noexcept
{
    // Wrapping arithmetic: with kj == BOUND_INF the sum is garbage, but it is
    // never selected, and computing it keeps the loop free of branches.
    bound_t sum = static_cast<bound_t>(static_cast<uint32_t>(kj) + static_cast<uint32_t>(c) -
                                       static_cast<uint32_t>((kj | c) & 1));
    bound_t best = sum < old ? sum : old;
    return kj < BOUND_INF ? best : old;
}

// rowI[j] := min(rowI[j], rowK[j] + c) for every j with rowK[j] finite; c is
// the finite entry (i, k). Rows i and k are distinct rows of one matrix.
inline void relaxRow(bound_t* __restrict rowI, const bound_t* __restrict rowK, bound_t c,
                     uint32_t dim) noexcept
{
    uint32_t j = 0;
    if (dim >= RELAX_WIDE_MIN) {
        for (; j + 4 <= dim; j += 4) {
            bound_t a0 = relaxEntry(rowI[j], rowK[j], c);
            bound_t a1 = relaxEntry(rowI[j + 1], rowK[j + 1], c);
            bound_t a2 = relaxEntry(rowI[j + 2], rowK[j + 2], c);
            bound_t a3 = relaxEntry(rowI[j + 3], rowK[j + 3], c);
            rowI[j] = a0;
            rowI[j + 1] = a1;
            rowI[j + 2] = a2;
            rowI[j + 3] = a3;
        }
    }
    for (; j < dim; ++j) {
        bound_t kj = rowK[j];
        if (kj < BOUND_INF) {
            bound_t sum = kj + c - ((kj | c) & 1);
            if (sum < rowI[j]) rowI[j] = sum;
        }
    }
}

} // namespace dbm::detail
