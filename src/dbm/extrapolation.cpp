// Extrapolation by maximal bounds and by lower/upper bounds.

#include "dbm/dbm.h"
#include "dbm/relax_row.h"

namespace dbm {

namespace {

// The lower-bound entry of a clock whose bound is negative.
inline bound_t r0() { return clocksNonNegative ? BOUND_LE_ZERO : BOUND_INF; }

// "< bound" for the plain value bound: x > bound on a lower-bound entry.
inline bound_t strictBelow(int32_t bound) { return makeBound(-bound, STRICT); }

// Shared body of extraM and extraLU: upper bounds widened against lower[i],
// lower bounds against upper[j].
void extrapolate(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim <= 1) return;
    bool changed = false;
    const bound_t zeroRow = r0();
    for (uint32_t k = 1; k < dim; ++k) {
        if (-upper[k] > boundValue(m[k])) {
            m[k] = upper[k] < 0 ? zeroRow : strictBelow(upper[k]);
            changed |= upper[k] > VALUE_MINUS_INF;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            if (upper[j] == VALUE_MINUS_INF) {
                // x_j is compared with nothing: only x_i's upper bound is left.
                row[j] = row[0];
            } else if (lower[i] < boundValue(row[j]) && row[j] != BOUND_INF) {
                row[j] = BOUND_INF;
                changed |= lower[i] > VALUE_MINUS_INF;
            } else if (-upper[j] > boundValue(row[j])) {
                row[j] = strictBelow(upper[j]);
                changed = true;
            }
        }
    }
    if (changed) closeAfterExtrapolation(m, dim, lower, upper);
}

} // namespace

void extraM(bound_t* m, uint32_t dim, const int32_t* max) { extrapolate(m, dim, max, max); }

void extraLU(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    extrapolate(m, dim, lower, upper);
}

void extraMPlus(bound_t* m, uint32_t dim, const int32_t* max)
{
    if (dim <= 1) return;
    bool changed = false;
    const bound_t zeroRow = r0();
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        if (-max[i] > boundValue(m[i])) {
            // x_i is above every constant it is compared with.
            row[0] = BOUND_INF;
            m[i] = max[i] < 0 ? zeroRow : strictBelow(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                row[j] = BOUND_INF;
                bound_t& ji = m[at(j, i, dim)];
                changed |= ji != BOUND_INF;
                ji = BOUND_INF;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i && row[j] < BOUND_INF && max[i] < boundValue(row[j])) {
                    row[j] = BOUND_INF;
                    changed = true;
                }
            }
        }
    }
    if (changed) closeAfterExtrapolation(m, dim, max, max);
}

void extraLUPlus(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim <= 1) return;
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        if (-lower[i] > boundValue(m[i])) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i) row[j] = BOUND_INF;
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j == i) continue;
                if (lower[i] < boundValue(row[j]) || -upper[j] > boundValue(m[j])) {
                    changed |= row[j] != BOUND_INF;
                    row[j] = BOUND_INF;
                }
            }
        }
    }
    const bound_t zeroRow = r0();
    for (uint32_t j = 1; j < dim; ++j) {
        if (-upper[j] > boundValue(m[j])) m[j] = upper[j] < 0 ? zeroRow : strictBelow(upper[j]);
    }
    if (changed) closeAfterExtrapolation(m, dim, lower, upper);
}

void closeAfterExtrapolation(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    const auto through = [m, dim, lower, upper](const auto& rows) {
        for (uint32_t k = 0; k < dim; ++k) {
            if (lower[k] == VALUE_MINUS_INF && upper[k] == VALUE_MINUS_INF) continue;
            const bound_t* rowK = m + at(k, 0, dim);
            for (uint32_t i = 0; i < dim; ++i) {
                if (i == k) continue;
                bound_t* rowI = m + at(i, 0, dim);
                const bound_t c = rowI[k];
                if (c < BOUND_INF) rows.relax(rowI, rowK, c, dim);
            }
        }
    };
    // An extrapolated zone, closed before, has no finite bound whose value
    // lies beyond the largest of the bounds given by more than one (with the
    // reference clock active: otherwise the plain forms leave the upper
    // bounds as they are); most zones can so be closed in plain arithmetic
    // without a look at the matrix.
    const auto largest = static_cast<int32_t>((detail::plainMagnitude(dim) - 3) / 2);
    if ((upper[0] != VALUE_MINUS_INF && !detail::anyAbove(lower, dim, largest) &&
         !detail::anyAbove(upper, dim, largest)) ||
        detail::plainSums(m, dim, dim))
        through(detail::PlainRows{});
    else
        through(detail::LimitedRows{});
}

} // namespace dbm
