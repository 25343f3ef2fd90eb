#pragma once

// The test of isIncludedInAbstractionLU over any two readers of closed
// matrices, so that a stored zone kept as a full copy is compared where it
// lies, without a decoded matrix.

#include <cstdint>

#include "dbm/constraints.h"

namespace dbm::detail {

// a(i, j) and b(i, j): the bounds of x_i - x_j of the two closed zones.
template <class A, class B>
bool includedInAbstractionLU(A a, B b, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    // Herbreteau, Srivathsan, Walukiewicz, "Better abstractions for timed
    // automata" (LICS 2012): a leaves the abstraction of b exactly when
    // for some clocks x and y (the reference clock included, whose
    // constants are 0) a lets x lie at or below U_x and b bounds y - x more
    // tightly than a does, by so much that a point of a with x at its
    // least would need y at or below L_y in b. A clock without an upper
    // constant witnesses nothing as x, nor one without a lower constant as
    // y: above or below, anything simulates them.
    for (uint32_t x = 0; x < dim; ++x) {
        const bound_t least = a(0, x);
        if (x != 0 && (upper[x] == VALUE_MINUS_INF || least < makeBound(-upper[x], WEAK))) continue;
        for (uint32_t y = 0; y < dim; ++y) {
            if (y == x) continue;
            const bound_t by = b(y, x);
            if (by >= a(y, x)) continue;
            const int32_t l = y == 0 ? 0 : lower[y];
            if (l != VALUE_MINUS_INF && addBounds(by, makeBound(-l, STRICT)) < least) return false;
        }
    }
    return true;
}

} // namespace dbm::detail
