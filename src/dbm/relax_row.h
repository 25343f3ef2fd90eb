#pragma once

// The inner loop of every closure: relax row i through pivot k.

#include <cstdint>

#include "dbm/constraints.h"
#include "dbm/lanes.h"

namespace dbm::detail {

// A relaxation sums the pivot-row entry kj and the row's entry c; both may
// lie near the ends of the clock range, and then their sum passes an int.
// The sum is taken in wrapping arithmetic, which keeps the loop free of
// branches, and a row is relaxed that way only when no sum of it can wrap.
// Which rows those are is decided once for a whole closure where it may go
// through many pivots (plainSums: all rows or none), and once per pivot row
// otherwise (PivotRow); either look costs a small part of the relaxations
// it decides about. The other rows, which only bounds near the ends of the
// range make, are relaxed with a limit on kj:
// - for a c of 2 or more (Topped), a kj above `limit` (no bound, or one
//   that would pass the largest int with c) leaves the old entry, which is
//   at most BOUND_INF and so no looser than the true sum; this costs no
//   more than the test for no bound, which it replaces;
// - for a negative c (Floored), a kj below `floor` is raised to it, which
//   cuts the sum at BOUND_LOWEST instead of wrapping it to a loose bound.
enum class Sums { Plain, Topped, Floored };

struct RowSum {
    bound_t c;
    bound_t limit = BOUND_INF - 1;
    bound_t floor = INT32_MIN;
};

template <Sums S>
inline bound_t relaxEntry(bound_t old, bound_t kj, const RowSum& r) noexcept
{
    bound_t k = kj;
    if constexpr (S == Sums::Floored) k = kj < r.floor ? r.floor : kj;
    const bound_t sum = static_cast<bound_t>(static_cast<uint32_t>(k) + static_cast<uint32_t>(r.c) -
                                             static_cast<uint32_t>((k | r.c) & 1));
    const bound_t limit = S == Sums::Topped ? r.limit : BOUND_INF - 1;
    return kj > limit || sum >= old ? old : sum;
}

// relaxEntry on four lanes.
template <Sums S>
inline BoundLanes relaxLanes(BoundLanes old, BoundLanes kj, const RowSum& r) noexcept
{
    BoundLanes raised = kj;
    if constexpr (S == Sums::Floored) {
        const BoundLanes floor = BoundLanes{} + r.floor;
        raised = selectLanes(kj < floor, floor, kj);
    }
    const bound_t limit = S == Sums::Topped ? r.limit : BOUND_INF - 1;
    const WordLanes k = reinterpret_cast<WordLanes>(raised);
    const uint32_t uc = static_cast<uint32_t>(r.c);
    const BoundLanes sum = reinterpret_cast<BoundLanes>(k + uc - ((k | uc) & 1u));
    // All ones where the old bound stays.
    return selectLanes((kj > limit) | (sum >= old), old, sum);
}

template <Sums S>
inline void relaxRowWith(bound_t* __restrict rowI, const bound_t* __restrict rowK, const RowSum& r,
                         uint32_t dim) noexcept
{
    if (dim < LANES) {
        for (uint32_t j = 0; j < dim; ++j) rowI[j] = relaxEntry<S>(rowI[j], rowK[j], r);
        return;
    }
    // The last lanes overlap the ones before: relaxing an entry twice
    // through the same row changes nothing. They are read before any store
    // of the row, since a read that straddles a store still on its way to
    // the cache waits for it.
    const uint32_t tail = dim - LANES;
    const bool ragged = dim % LANES != 0;
    BoundLanes last{};
    if (ragged) last = relaxLanes<S>(loadLanes(rowI + tail), loadLanes(rowK + tail), r);
    for (uint32_t j = 0; j + LANES <= dim; j += LANES)
        storeLanes(rowI + j, relaxLanes<S>(loadLanes(rowI + j), loadLanes(rowK + j), r));
    if (ragged) storeLanes(rowI + tail, last);
}

// A row relaxed with its limit, whatever the entries.
inline void relaxRowLimited(bound_t* __restrict rowI, const bound_t* __restrict rowK, bound_t c,
                            uint32_t dim) noexcept
{
    if (c < 0) {
        const int64_t floor = int64_t{BOUND_LOWEST} + 1 - c;
        relaxRowWith<Sums::Floored>(
            rowI, rowK,
            RowSum{c, BOUND_INF - 1, static_cast<bound_t>(floor < INT32_MIN ? INT32_MIN : floor)},
            dim);
    } else {
        relaxRowWith<Sums::Topped>(rowI, rowK, RowSum{c, c > 1 ? INT32_MAX - c : BOUND_INF - 1},
                                   dim);
    }
}

// Every row in plain arithmetic, and every row with its limit.
struct PlainRows {
    __attribute__((always_inline)) void relax(bound_t* __restrict rowI,
                                              const bound_t* __restrict rowK, bound_t c,
                                              uint32_t dim) const noexcept
    {
        relaxRowWith<Sums::Plain>(rowI, rowK, RowSum{c}, dim);
    }
};
struct LimitedRows {
    __attribute__((always_inline)) void relax(bound_t* __restrict rowI,
                                              const bound_t* __restrict rowK, bound_t c,
                                              uint32_t dim) const noexcept
    {
        relaxRowLimited(rowI, rowK, c, dim);
    }
};

// A closure through `pivots` pivots (1 or more) may relax every row in
// plain arithmetic when every finite entry's raw value is at most this
// large: after t pivots an entry is a path of at most t + 1 entries of the
// matrix as it was (its sums lose at most one each for strictness), so
// every sum stays inside an int and at BOUND_LOWEST or above.
inline int64_t plainMagnitude(uint32_t pivots) noexcept
{
    return ((int64_t{1} << 30) - 2) / pivots - 1;
}

// Whether the matrix meets plainMagnitude(pivots), tested against the
// power of two 2^p below it: entries inside [-2^p, 2^p).
inline bool plainSums(const bound_t* m, uint32_t dim, uint32_t pivots) noexcept
{
    const size_t entries = static_cast<size_t>(dim) * dim;
    if (entries < LANES) return false;
    const uint32_t p = 29 - static_cast<uint32_t>(32 - __builtin_clz(pivots - (pivots > 1)));
    const uint32_t offset = uint32_t{1} << p;
    // x lies outside [-2^p, 2^p) exactly when x + 2^p has a bit above p set.
    const auto outside = [offset](BoundLanes next) {
        return (reinterpret_cast<WordLanes>(next) + offset) &
               ~reinterpret_cast<WordLanes>(next == BOUND_INF);
    };
    WordLanes any = outside(loadLanes(m + entries - LANES));
    for (size_t e = 0; e + LANES < entries; e += LANES) any |= outside(loadLanes(m + e));
    return !topBitSet(reinterpret_cast<WordLanes>((any >> (p + 1)) != 0));
}

// A pivot row of LANES * (VECTORS - 1) + 1 to LANES * VECTORS entries held
// in registers for a whole pivot, for rows relaxed in plain arithmetic: a
// row is read whole before any of it is stored (its last lanes overlap the
// ones before unless the dimension is a multiple of four, and relaxing an
// entry twice through the same row changes nothing).
template <uint32_t VECTORS>
class SmallPlainPivot {
public:
    SmallPlainPivot(const bound_t* rowK, uint32_t dim) noexcept : last(dim - LANES)
    {
        for (uint32_t v = 0; v < VECTORS; ++v) k[v] = loadLanes(rowK + at(v));
    }

    // rowI[j] := min(rowI[j], rowK[j] + c), as PlainRows would.
    __attribute__((always_inline)) void relax(bound_t* rowI, bound_t c) const noexcept
    {
        BoundLanes old[VECTORS];
        for (uint32_t v = 0; v < VECTORS; ++v) old[v] = loadLanes(rowI + at(v));
        const RowSum r{c};
        for (uint32_t v = 0; v < VECTORS; ++v)
            storeLanes(rowI + at(v), relaxLanes<Sums::Plain>(old[v], k[v], r));
    }

private:
    uint32_t at(uint32_t v) const noexcept { return v + 1 < VECTORS ? v * LANES : last; }

    uint32_t last;
    BoundLanes k[VECTORS];
};

// The largest dimension that SmallPlainPivot serves.
inline constexpr uint32_t SMALL_PIVOT_DIM = 4 * LANES;

// Calls f(SmallPlainPivot<n>(rowK, dim)) for the n that fits dim, which lies
// in [LANES, SMALL_PIVOT_DIM].
template <class F>
__attribute__((always_inline)) inline auto withSmallPivot(const bound_t* rowK, uint32_t dim, F f)
{
    if (dim <= LANES) return f(SmallPlainPivot<1>(rowK, dim));
    if (dim <= 2 * LANES) return f(SmallPlainPivot<2>(rowK, dim));
    if (dim <= 3 * LANES) return f(SmallPlainPivot<3>(rowK, dim));
    return f(SmallPlainPivot<4>(rowK, dim));
}

// Decides once per pivot row whether a row may be relaxed in plain
// wrapping arithmetic. A pivot row is tame when its finite entries lie in
// [-2^30, 2^30), as they do unless bounds come near the ends of the clock
// range; then every c in [-2^30 + 5, 2^30] keeps all sums inside an int
// and at BOUND_LOWEST or above. Every other row is relaxed with limits.
class PivotRow {
public:
    // A pivot row of fewer entries than lanes is not looked at: its rows
    // are always relaxed with limits, which costs less than the look.
    PivotRow(const bound_t* row, uint32_t dim) noexcept
    {
        if (dim < LANES) {
            lowest = static_cast<uint32_t>(INT32_MAX);
            span = 0;
            return;
        }
        // x lies outside [-2^30, 2^30) exactly when x + 2^30 has its top bit
        // set; BOUND_INF is no entry to sum. The last lanes overlap the ones
        // before.
        constexpr uint32_t half = uint32_t{1} << 30;
        const auto outside = [](BoundLanes next) {
            return (reinterpret_cast<WordLanes>(next) + half) &
                   ~reinterpret_cast<WordLanes>(next == BOUND_INF);
        };
        WordLanes any = outside(loadLanes(row + dim - LANES));
        for (uint32_t j = 0; j + LANES < dim; j += LANES) any |= outside(loadLanes(row + j));
        if (topBitSet(any)) {
            lowest = static_cast<uint32_t>(INT32_MAX);
            span = 0;
        }
    }

    // rowI[j] := min(rowI[j], rowK[j] + c) for every j with rowK[j] finite,
    // with rowK the pivot row; c is the finite entry (i, k). Rows i and k
    // are distinct rows of one matrix.
    // Whether a row with entry c at the pivot may be relaxed in plain
    // arithmetic.
    bool plain(bound_t c) const noexcept { return static_cast<uint32_t>(c) - lowest <= span; }

    __attribute__((always_inline)) void relax(bound_t* __restrict rowI,
                                              const bound_t* __restrict rowK, bound_t c,
                                              uint32_t dim) const noexcept
    {
        if (__builtin_expect(!plain(c), 0))
            relaxRowLimited(rowI, rowK, c, dim);
        else
            relaxRowWith<Sums::Plain>(rowI, rowK, RowSum{c}, dim);
    }

private:
    // c passes when it lies in [lowest, lowest + span], as 32-bit words.
    uint32_t lowest = static_cast<uint32_t>(-(1 << 30) + 5);
    uint32_t span = (uint32_t{1} << 31) - 5;
};

// A closure through count pivots (1 or more) of the matrix m: pivots(f)
// calls f(k) for each pivot k until f returns false, and through(k, rows)
// relaxes the rows through pivot k with a PlainRows, LimitedRows or
// PivotRow. Few pivots of a large matrix decide about their sums row by
// row; many look at the whole matrix once.
template <class Pivots, class Through>
bool throughPivots(const bound_t* m, uint32_t dim, uint32_t count, Pivots pivots, Through through)
{
    if (count * 4 < dim) {
        return pivots([&](uint32_t k) {
            return through(k, PivotRow(m + static_cast<size_t>(k) * dim, dim));
        });
    }
    if (plainSums(m, dim, count))
        return pivots([&](uint32_t k) { return through(k, PlainRows{}); });
    return pivots([&](uint32_t k) { return through(k, LimitedRows{}); });
}

} // namespace dbm::detail
