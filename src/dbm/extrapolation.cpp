// Extrapolation by maximal bounds and by lower/upper bounds.

#include <cstring>

#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/lu_inclusion.h"
#include "dbm/relax_row.h"
#include "dbm/scratch.h"
#include "dbm/wide_rows.h"

namespace dbm {

namespace {

using detail::BoundLanes;
using detail::LANES;
using detail::loadLanes;
using detail::storeLanes;

// The lower-bound entry of a clock whose bound is negative.
inline bound_t r0() { return clocksNonNegative ? BOUND_LE_ZERO : BOUND_INF; }

// "< bound" for the plain value bound: x > bound on a lower-bound entry.
inline bound_t strictBelow(int32_t bound) { return makeBound(-bound, STRICT); }

// Whether some clock's pair of bounds widens (shared by every closure after
// an extrapolation: the same test as closeAfterExtrapolation makes).
inline bool inactive(const int32_t* lower, const int32_t* upper, uint32_t k)
{
    return lower[k] == VALUE_MINUS_INF && upper[k] == VALUE_MINUS_INF;
}

// The closure after an extrapolation, through the rows marked in rows only.
//
// Why the other rows need nothing: the extrapolation only loosens entries
// of a closed matrix M into M'. The closure of M' is at most M' and, the
// closure being monotone, at least the closure of M, which is M: an entry
// that M' keeps as it was in M is already final. So is every entry of a row
// that the extrapolation left with no finite bound off the diagonal, since
// every path out of its clock starts with one of them. A row of neither kind
// holds only final entries, and rows whose entries are all final are what
// Floyd-Warshall would leave them: relaxing the marked rows alone, through
// every pivot, keeps each entry a path's length and at most the length of
// the shortest path through the pivots passed (the standard argument, with
// the unmarked rows standing exact throughout), and so ends with the same
// closed matrix as the full closure, bit for bit. The pivots are the clocks
// that have a bound: a clock compared with nothing has, after any of the
// extrapolations, no finite entry in its row nor in its column below row
// 0, so no path runs through it.
//
// That holds where the sums are exact. A matrix with bounds near the ends
// of the clock range is closed with sums cut at the lowest bound, which
// leaves it a little looser than its exact closure, and then "closed"
// no longer makes every unchanged entry final: such a matrix (one whose
// rows cannot be relaxed in plain arithmetic) goes through the full
// closure, as it did before.
void closeRows(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper,
               const uint32_t* rows)
{
    // As in closeAfterExtrapolation: the bounds given decide for most zones
    // that plain arithmetic cannot pass an int.
    const auto largest = static_cast<int32_t>((detail::plainMagnitude(dim) - 3) / 2);
    if (!(upper[0] != VALUE_MINUS_INF && !detail::anyAbove(lower, dim, largest) &&
          !detail::anyAbove(upper, dim, largest)) &&
        !detail::plainSums(m, dim, dim)) {
        closeAfterExtrapolation(m, dim, lower, upper);
        return;
    }
    ScratchArray<uint32_t, 256> marked(dim);
    uint32_t count = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        if (testClockBit(rows, i)) marked[count++] = i;
    }
    const auto through = [&](uint32_t k, const auto& relax) {
        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t i = marked[r];
            if (i == k) continue;
            bound_t* rowI = m + at(i, 0, dim);
            const bound_t c = rowI[k];
            if (c < BOUND_INF) relax(rowI, c);
        }
    };
    if (detail::wideRows(dim)) {
        uint32_t pivots[detail::WIDE_MAX_DIM];
        uint32_t active = 0;
        for (uint32_t k = 0; k < dim; ++k) {
            if (!inactive(lower, upper, k)) pivots[active++] = k;
        }
        detail::relaxRowsWide(m, dim, pivots, active, marked.get(), count, false);
        return;
    }
    const bool small = dim >= LANES && dim <= detail::SMALL_PIVOT_DIM;
    for (uint32_t k = 0; k < dim; ++k) {
        if (inactive(lower, upper, k)) continue;
        const bound_t* rowK = m + at(k, 0, dim);
        if (small) {
            detail::withSmallPivot(rowK, dim, [&](const auto& pivot) {
                through(k, [&pivot](bound_t* rowI, bound_t c) { pivot.relax(rowI, c); });
            });
        } else {
            through(k, [rowK, dim](bound_t* rowI, bound_t c) {
                detail::PlainRows{}.relax(rowI, rowK, c, dim);
            });
        }
    }
}

// Shared body of extraM and extraLU: upper bounds widened against lower[i],
// lower bounds against upper[j].
void extrapolate(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim <= 1) return;
    bool changed = false;
    ScratchBits<> rows(dim);
    const bound_t zeroRow = r0();
    for (uint32_t k = 1; k < dim; ++k) {
        if (-upper[k] > boundValue(m[k])) {
            const bound_t b = upper[k] < 0 ? zeroRow : strictBelow(upper[k]);
            if (b != m[k]) setClockBit(rows.get(), 0);
            m[k] = b;
            changed |= upper[k] > VALUE_MINUS_INF;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        bool rowChanged = false;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) continue;
            const bound_t old = row[j];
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
            rowChanged |= row[j] != old;
        }
        if (rowChanged) setClockBit(rows.get(), i);
    }
    if (changed) closeRows(m, dim, lower, upper, rows.get());
}

// Row i (i >= 1) with every entry (i, j) dropped whose value lies above
// limit or whose column is marked in columns (all ones): the row of a
// clock, with the diagonal left alone. Whether a finite entry was dropped.
// limit is a value at most VALUE_MAX (no finite value lies above it) and
// above VALUE_MINUS_INF; columns may be null (none marked).
inline bool dropEntries(bound_t* row, uint32_t dim, uint32_t i, int32_t limit,
                        const bound_t* columns)
{
    // A value above limit is a bound above "<= limit".
    const bound_t weakLimit = makeBound(limit, WEAK);
    if (dim < LANES) {
        bool dropped = false;
        for (uint32_t j = 0; j < dim; ++j) {
            if (j != i && (row[j] > weakLimit || (columns != nullptr && columns[j] != 0))) {
                dropped |= row[j] < BOUND_INF;
                row[j] = BOUND_INF;
            }
        }
        return dropped;
    }
    const BoundLanes lanes = {0, 1, 2, 3};
    const BoundLanes inf = BoundLanes{} + BOUND_INF;
    const auto drop = [&](uint32_t j, BoundLanes e) {
        BoundLanes d = e > weakLimit;
        if (columns != nullptr) d |= loadLanes(columns + j);
        return d & (lanes + static_cast<int32_t>(j) != static_cast<int32_t>(i));
    };
    // The last lanes overlap the ones before and are read before any store
    // to the row (a read that straddles a store still on its way to the
    // cache waits for it); dropping an entry twice is dropping it once.
    const uint32_t tail = dim - LANES;
    const BoundLanes lastOld = loadLanes(row + tail);
    const BoundLanes lastDrop = drop(tail, lastOld);
    BoundLanes dropped = lastDrop & (lastOld < BOUND_INF);
    for (uint32_t j = 0; j + LANES <= dim; j += LANES) {
        const BoundLanes e = loadLanes(row + j);
        const BoundLanes d = drop(j, e);
        storeLanes(row + j, detail::selectLanes(d, inf, e));
        dropped |= d & (e < BOUND_INF);
    }
    storeLanes(row + tail, detail::selectLanes(lastDrop, inf, lastOld));
    return detail::topBitSet(reinterpret_cast<detail::WordLanes>(dropped));
}

// The limit for dropEntries for a constant: none above VALUE_MAX.
inline int32_t valueLimit(int32_t bound) { return bound < VALUE_MAX ? bound : VALUE_MAX; }

#ifdef KELMIR_WIDE_ROWS

// The loop of extraLUPlus over the clocks' rows, eight entries at a time
// for the dimensions the wide kernel serves (detail::wideRows): each row
// either left with no bound off the diagonal or passed through dropEntries,
// whose selects it makes on one register a row (eight clocks' rows) or two,
// the second overlapping the first unless the dimension is sixteen (both
// read before either is stored). Marks in rows the rows that lost a finite
// entry; whether any did. columns may be null.
template <bool TWO>
__attribute__((target("avx2"), always_inline)) inline bool
dropRowsWideWith(bound_t* m, uint32_t dim, const int32_t* lower, const bound_t* columns,
                 uint32_t* rows)
{
    using Wide = bound_t __attribute__((vector_size(32)));
    const uint32_t tail = dim - 8;
    const Wide offsets = {0, 1, 2, 3, 4, 5, 6, 7};
    const Wide inf = Wide{} + BOUND_INF;
    Wide columns0{}, columns1{};
    if (columns != nullptr) {
        std::memcpy(&columns0, columns, sizeof columns0);
        if (TWO) std::memcpy(&columns1, columns + tail, sizeof columns1);
    }
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        if (-lower[i] > boundValue(m[i])) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i) row[j] = BOUND_INF;
            }
            continue;
        }
        const bound_t weakLimit = makeBound(valueLimit(lower[i]), WEAK);
        const int32_t diagonal = static_cast<int32_t>(i);
        Wide e0, e1{};
        std::memcpy(&e0, row, sizeof e0);
        if (TWO) std::memcpy(&e1, row + tail, sizeof e1);
        const Wide drop0 = ((e0 > weakLimit) | columns0) & (offsets != diagonal);
        Wide dropped = drop0 & (e0 < BOUND_INF);
        const Wide kept0 = (inf & drop0) | (e0 & ~drop0);
        if (TWO) {
            const Wide drop1 =
                ((e1 > weakLimit) | columns1) & (offsets + static_cast<int32_t>(tail) != diagonal);
            dropped |= drop1 & (e1 < BOUND_INF);
            const Wide kept1 = (inf & drop1) | (e1 & ~drop1);
            std::memcpy(row, &kept0, sizeof kept0);
            std::memcpy(row + tail, &kept1, sizeof kept1);
        } else {
            std::memcpy(row, &kept0, sizeof kept0);
        }
        uint64_t words[4];
        std::memcpy(words, &dropped, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) {
            setClockBit(rows, i);
            changed = true;
        }
    }
    return changed;
}

__attribute__((target("avx2"))) bool dropRowsWide(bound_t* m, uint32_t dim, const int32_t* lower,
                                                  const bound_t* columns, uint32_t* rows)
{
    if (dim == 8) return dropRowsWideWith<false>(m, dim, lower, columns, rows);
    return dropRowsWideWith<true>(m, dim, lower, columns, rows);
}

#else

bool dropRowsWide(bound_t*, uint32_t, const int32_t*, const bound_t*, uint32_t*) { return false; }

#endif

} // namespace

void extraM(bound_t* m, uint32_t dim, const int32_t* max)
{
    DBM_ENTRY("dbm::extraM");
    DBM_REQUIRE_CLOSED(m, dim);
    extrapolate(m, dim, max, max);
}

void extraLU(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("dbm::extraLU");
    DBM_REQUIRE_CLOSED(m, dim);
    extrapolate(m, dim, lower, upper);
}

void extraMPlus(bound_t* m, uint32_t dim, const int32_t* max)
{
    DBM_ENTRY("dbm::extraMPlus");
    DBM_REQUIRE_CLOSED(m, dim);
    if (dim <= 1) return;
    bool changed = false;
    ScratchBits<> rows(dim);
    const bound_t zeroRow = r0();
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        if (-max[i] > boundValue(m[i])) {
            // x_i is above every constant it is compared with. Its row is
            // left with no bound, and its column below row 0 too, which
            // makes the new lower bound final: the only path into x_i is
            // that entry. A row whose entry in the column goes needs the
            // closure (through clock 0 it may come back).
            row[0] = BOUND_INF;
            m[i] = max[i] < 0 ? zeroRow : strictBelow(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) continue;
                row[j] = BOUND_INF;
                bound_t& ji = m[at(j, i, dim)];
                if (ji != BOUND_INF) {
                    setClockBit(rows.get(), j);
                    changed = true;
                }
                ji = BOUND_INF;
            }
        } else if (dropEntries(row, dim, i, valueLimit(max[i]), nullptr)) {
            setClockBit(rows.get(), i);
            changed = true;
        }
    }
    if (changed) closeRows(m, dim, max, max, rows.get());
}

void extraLUPlus(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("dbm::extraLUPlus");
    DBM_REQUIRE_CLOSED(m, dim);
    if (dim <= 1) return;
    bool changed = false;
    ScratchBits<> rows(dim);
    // The columns of the clocks whose lower bound lies above their upper
    // constant: every entry (i, j) of such a column j goes.
    ScratchArray<bound_t, 256> columns(dim);
    bool anyColumn = false;
    if (dim < LANES) {
        for (uint32_t j = 0; j < dim; ++j) {
            columns[j] = -upper[j] > boundValue(m[j]) ? -1 : 0;
            anyColumn |= columns[j] != 0;
        }
    } else {
        // Four at a time; the last lanes overlap the ones before.
        BoundLanes any = {};
        const auto mark = [&](uint32_t j) {
            const BoundLanes marked = BoundLanes{} - loadLanes(upper + j) > (loadLanes(m + j) >> 1);
            storeLanes(columns.get() + j, marked);
            any |= marked;
        };
        for (uint32_t j = 0; j + LANES <= dim; j += LANES) mark(j);
        if (dim % LANES != 0) mark(dim - LANES);
        anyColumn = detail::topBitSet(reinterpret_cast<detail::WordLanes>(any));
    }
    if (detail::wideRows(dim)) {
        changed = dropRowsWide(m, dim, lower, anyColumn ? columns.get() : nullptr, rows.get());
    } else {
        for (uint32_t i = 1; i < dim; ++i) {
            bound_t* row = m + at(i, 0, dim);
            if (-lower[i] > boundValue(m[i])) {
                // Left with no bound off the diagonal: final as it stands.
                for (uint32_t j = 0; j < dim; ++j) {
                    if (j != i) row[j] = BOUND_INF;
                }
            } else if (dropEntries(row, dim, i, valueLimit(lower[i]),
                                   anyColumn ? columns.get() : nullptr)) {
                setClockBit(rows.get(), i);
                changed = true;
            }
        }
    }
    // A lower bound widened here is final: the loop above dropped every
    // other entry of its column, so the only path into the clock is that
    // entry.
    // Row 0 is as it was: the columns marked are those to widen.
    if (anyColumn) {
        const bound_t zeroRow = r0();
        for (uint32_t j = 1; j < dim; ++j) {
            if (columns[j] != 0) m[j] = upper[j] < 0 ? zeroRow : strictBelow(upper[j]);
        }
    }
    if (changed) closeRows(m, dim, lower, upper, rows.get());
}

void closeAfterExtrapolation(bound_t* m, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("dbm::closeAfterExtrapolation");
    DBM_REQUIRE_ENCODED(m, dim);
    const auto through = [m, dim, lower, upper](const auto& rows) {
        for (uint32_t k = 0; k < dim; ++k) {
            if (inactive(lower, upper, k)) continue;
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

bool isIncludedInAbstractionLU(const bound_t* a, const bound_t* b, uint32_t dim,
                               const int32_t* lower, const int32_t* upper)
{
    DBM_ENTRY("dbm::isIncludedInAbstractionLU");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    return detail::includedInAbstractionLU(
        [a, dim](uint32_t i, uint32_t j) { return a[at(i, j, dim)]; },
        [b, dim](uint32_t i, uint32_t j) { return b[at(i, j, dim)]; }, dim, lower, upper);
}

} // namespace dbm
