// Closure, constraints, intersections, strictness and relaxation.

#include <optional>
#include <type_traits>

#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/relax_row.h"
#include "dbm/scratch.h"
#include "dbm/wide_rows.h"

namespace dbm {

int clocksNonNegative = 1;

using detail::PivotRow;

void init(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::init");
    DBM_REQUIRE_DIM(dim);
    const size_t n = static_cast<size_t>(dim) * dim;
    // Every stored zone is decoded into a fresh matrix: the fill goes four
    // entries at a time, the last four overlapping the ones before.
    const size_t from = clocksNonNegative ? dim : 0;
    if (n - from >= detail::LANES) {
        const detail::BoundLanes none = detail::BoundLanes{} + BOUND_INF;
        for (size_t e = from; e + detail::LANES <= n; e += detail::LANES)
            detail::storeLanes(m + e, none);
        detail::storeLanes(m + n - detail::LANES, none);
    } else {
        for (size_t e = from; e < n; ++e) m[e] = BOUND_INF;
    }
    for (uint32_t j = 0; j < from; ++j) m[j] = BOUND_LE_ZERO;
    for (uint32_t i = 0; i < dim; ++i) m[static_cast<size_t>(i) * dim + i] = BOUND_LE_ZERO;
}

namespace {

// One Floyd-Warshall pivot over every row but k, each relaxed by rows (a
// PlainRows, LimitedRows or PivotRow). Returns false at the first row whose
// diagonal went below "<= 0".
template <class Rows>
__attribute__((always_inline)) inline bool pivot(bound_t* m, uint32_t dim, uint32_t k,
                                                 const Rows& rows)
{
    const bound_t* rowK = m + static_cast<size_t>(k) * dim;
    if constexpr (std::is_same_v<Rows, detail::PlainRows>) {
        // Rows of a few lanes relax with the pivot row kept in registers.
        if (dim >= detail::LANES && dim <= detail::SMALL_PIVOT_DIM) {
            return detail::withSmallPivot(rowK, dim, [m, dim, k](const auto& small) {
                for (uint32_t i = 0; i < dim; ++i) {
                    if (i == k) continue;
                    bound_t* rowI = m + static_cast<size_t>(i) * dim;
                    const bound_t c = rowI[k];
                    if (c < BOUND_INF) small.relax(rowI, c);
                    if (rowI[i] <= 0) return false;
                }
                return true;
            });
        }
    }
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == k) continue;
        bound_t* rowI = m + static_cast<size_t>(i) * dim;
        bound_t c = rowI[k];
        if (c < BOUND_INF) rows.relax(rowI, rowK, c, dim);
        if (rowI[i] <= 0) return false;
    }
    return true;
}

// Pivots through the clocks that pivots(f) hands to f, count of them (1 or
// more); false at the first pivot that finds the matrix empty.
template <class Pivots>
bool pivotThrough(bound_t* m, uint32_t dim, uint32_t count, Pivots pivots)
{
    return detail::throughPivots(m, dim, count, pivots, [m, dim](uint32_t k, const auto& rows) {
        return pivot(m, dim, k, rows);
    });
}

// Shared tail of the batch operations: nothing, one entry or several changed.
inline bool closeChanged(bound_t* m, uint32_t dim, uint32_t count, uint32_t li, uint32_t lj,
                         const uint32_t* bits)
{
    if (count == 1) {
        closeAfterTighten(m, dim, li, lj);
        return true;
    }
    if (count > 1) return closeClocks(m, dim, bits);
    return true;
}

template <class Index>
bool constrainBatchImpl(bound_t* m, uint32_t dim, const clockcons_t* cons, size_t n, Index index)
{
    if (n == 0) return true;
    ScratchBits<> bits(dim);
    uint32_t count = 0, li = 0, lj = 0;
    for (size_t c = 0; c < n; ++c) {
        const uint32_t i = index(cons[c].i), j = index(cons[c].j);
        const bound_t value = cons[c].value;
        bound_t& e = m[static_cast<size_t>(i) * dim + j];
        if (value < e) {
            e = value;
            if (boundsContradict(value, m[static_cast<size_t>(j) * dim + i])) {
                m[0] = -1;
                return false;
            }
            setClockBit(bits.get(), i);
            setClockBit(bits.get(), j);
            ++count;
            li = i;
            lj = j;
        }
    }
    return closeChanged(m, dim, count, li, lj, bits.get());
}

} // namespace

bool close(bound_t* m, uint32_t dim)
{
    if (dim == 0) return true;
    DBM_ENTRY("dbm::close");
    DBM_REQUIRE_ENCODED(m, dim);
    if (detail::wideRows(dim) && detail::plainSums(m, dim, dim)) {
        uint32_t pivots[detail::WIDE_MAX_DIM];
        for (uint32_t k = 0; k < dim; ++k) pivots[k] = k;
        if (detail::relaxRowsWide(m, dim, pivots, dim, nullptr, 0, true)) return true;
        m[0] = -1;
        return false;
    }
    const bool closed = pivotThrough(m, dim, dim, [dim](auto through) {
        for (uint32_t k = 0; k < dim; ++k) {
            if (!through(k)) return false;
        }
        return true;
    });
    if (!closed) m[0] = -1;
    return closed;
}

bool closeClocks(bound_t* m, uint32_t dim, const uint32_t* bits)
{
    if (dim <= 1) return true;
    DBM_ENTRY("dbm::closeClocks");
    DBM_REQUIRE_ENCODED(m, dim);
    const auto marked = [dim, bits](auto f) {
        for (uint32_t base = 0; base < dim; base += 32) {
            for (uint32_t w = bits[base >> 5]; w != 0; w &= w - 1) {
                const uint32_t k = base + static_cast<uint32_t>(__builtin_ctz(w));
                if (k >= dim) break;
                if (!f(k)) return false;
            }
        }
        return true;
    };
    uint32_t count = 0;
    marked([&count](uint32_t) { return ++count != 0; });
    if (count == 0) return true;
    // The wide kernel takes the closures that pivotThrough would relax in
    // plain arithmetic row by row (the few pivots of a large matrix it
    // decides about pivot by pivot).
    if (count * 4 >= dim && detail::wideRows(dim) && detail::plainSums(m, dim, count)) {
        uint32_t pivots[detail::WIDE_MAX_DIM];
        uint32_t listed = 0;
        marked([&](uint32_t k) {
            pivots[listed++] = k;
            return true;
        });
        return detail::relaxRowsWide(m, dim, pivots, listed, nullptr, 0, true);
    }
    return pivotThrough(m, dim, count, marked);
}

bool closeThroughClock(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::closeThroughClock");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_ENCODED(m, dim);
    if (!pivot(m, dim, k, PivotRow(m + static_cast<size_t>(k) * dim, dim))) {
        m[0] = -1;
        return false;
    }
    return true;
}

void closeAfterTighten(bound_t* m, uint32_t dim, uint32_t i, uint32_t j)
{
    DBM_ENTRY("dbm::closeAfterTighten");
    DBM_REQUIRE_CLOCK(dim, i);
    DBM_REQUIRE_CLOCK(dim, j);
    DBM_REQUIRE_ENCODED(m, dim);
    if (dim <= 2) return;
    bound_t* rowI = m + static_cast<size_t>(i) * dim;
    const bound_t* rowJ = m + static_cast<size_t>(j) * dim;
    const bound_t c = rowI[j];
    // Row j stays as it is throughout. Many tightenings relax no row but
    // row i; when more follow, one look at row j decides about them all.
    detail::relaxRowLimited(rowI, rowJ, c, dim);
    // In 64 bits: a sum that passes an int never tightens the entry, and
    // one below BOUND_LOWEST is cut to it. r == j never passes: (j, i) +
    // (i, j) is at least "<= 0".
    const auto tightened = [m, dim, i, j, c](uint32_t r) {
        bound_t* rowR = m + static_cast<size_t>(r) * dim;
        const bound_t ri = rowR[i];
        if (ri >= BOUND_INF) return false;
        const int64_t sum = int64_t{ri} + c - ((ri | c) & 1);
        if (sum >= rowR[j]) return false;
        rowR[j] = sum < BOUND_LOWEST ? BOUND_LOWEST : static_cast<bound_t>(sum);
        return true;
    };
    if (dim < detail::LANES || dim > detail::SMALL_PIVOT_DIM) {
        std::optional<PivotRow> pivotRow;
        for (uint32_t r = 0; r < dim; ++r) {
            if (!tightened(r)) continue;
            if (!pivotRow) pivotRow.emplace(rowJ, dim);
            bound_t* rowR = m + static_cast<size_t>(r) * dim;
            pivotRow->relax(rowR, rowJ, rowR[j], dim);
        }
        return;
    }
    // A zone of a few lanes: the rows whose entry (r, j) tightens are
    // relaxed once all are known, through row j held in registers.
    // Relaxing row r changes no other row, nor its own entries (r, i) and
    // (r, j) (the pair test leaves (i, j) + (j, i) at least "<= 0").
    uint32_t rows[detail::SMALL_PIVOT_DIM];
    uint32_t count = 0;
    for (uint32_t r = 0; r < dim; ++r) {
        if (tightened(r)) rows[count++] = r;
    }
    if (count == 0) return;
    const PivotRow pivotRow(rowJ, dim);
    detail::withSmallPivot(rowJ, dim, [&](const auto& pivot) {
        for (uint32_t n = 0; n < count; ++n) {
            bound_t* rowR = m + static_cast<size_t>(rows[n]) * dim;
            const bound_t s = rowR[j];
            if (pivotRow.plain(s))
                pivot.relax(rowR, s);
            else
                detail::relaxRowLimited(rowR, rowJ, s, dim);
        }
    });
}

bool constrain(bound_t* m, uint32_t dim, uint32_t i, uint32_t j, bound_t value)
{
    DBM_ENTRY("dbm::constrain");
    DBM_REQUIRE_CLOCK(dim, i);
    DBM_REQUIRE_CLOCK(dim, j);
    DBM_REQUIRE_BOUND(value);
    DBM_REQUIRE_CLOSED(m, dim);
    bound_t& e = m[static_cast<size_t>(i) * dim + j];
    if (value >= e) return true;
    e = value;
    if (boundsContradict(value, m[static_cast<size_t>(j) * dim + i])) {
        m[0] = -1;
        return false;
    }
    closeAfterTighten(m, dim, i, j);
    return true;
}

bool constrainAndMark(bound_t* m, uint32_t dim, uint32_t i, uint32_t j, bound_t value,
                      uint32_t* bits)
{
    DBM_ENTRY("dbm::constrainAndMark");
    DBM_REQUIRE_CLOCK(dim, i);
    DBM_REQUIRE_CLOCK(dim, j);
    DBM_REQUIRE_BOUND(value);
    DBM_REQUIRE_ENCODED(m, dim);
    bound_t& e = m[static_cast<size_t>(i) * dim + j];
    if (value >= e) return true;
    e = value;
    if (boundsContradict(value, m[static_cast<size_t>(j) * dim + i])) return false;
    setClockBit(bits, i);
    setClockBit(bits, j);
    return true;
}

bool constrainValue(bound_t* m, uint32_t dim, uint32_t k, int32_t v)
{
    DBM_ENTRY("dbm::constrainValue");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    const bound_t up = makeBound(v, WEAK);   // x_k <= v
    const bound_t low = makeBound(-v, WEAK); // -x_k <= -v
    bound_t& kUpper = m[static_cast<size_t>(k) * dim];
    bound_t& kLower = m[k];
    bool empty;
    if (up < kUpper) {
        kUpper = up;
        empty = kLower <= makeBound(-v, STRICT);
        if (!empty && low < kLower) kLower = low;
    } else {
        if (low >= kLower) return true;
        kLower = low;
        empty = kUpper <= makeBound(v, STRICT);
    }
    if (empty) {
        m[0] = -1;
        m[static_cast<size_t>(k) * dim + k] = -1;
        return false;
    }
    return closeThroughClock(m, dim, 0) && closeThroughClock(m, dim, k);
}

bool constrainBatch(bound_t* m, uint32_t dim, const clockcons_t* cons, size_t n)
{
    DBM_ENTRY("dbm::constrainBatch");
    DBM_REQUIRE_CONSTRAINTS(dim, nullptr, cons, n);
    DBM_REQUIRE_CLOSED(m, dim);
    return constrainBatchImpl(m, dim, cons, n, [](uint32_t c) { return c; });
}

bool constrainBatchIndexed(bound_t* m, uint32_t dim, const uint32_t* index, const clockcons_t* cons,
                           size_t n)
{
    DBM_ENTRY("dbm::constrainBatchIndexed");
    DBM_REQUIRE_CONSTRAINTS(dim, index, cons, n);
    DBM_REQUIRE_CLOSED(m, dim);
    return constrainBatchImpl(m, dim, cons, n, [index](uint32_t c) { return index[c]; });
}

bool intersection(bound_t* dst, const bound_t* src, uint32_t dim)
{
    DBM_ENTRY("dbm::intersection");
    DBM_REQUIRE_CLOSED(dst, dim);
    DBM_REQUIRE_CLOSED(src, dim);
    if (dim <= 1) return true;
    ScratchBits<> bits(dim);
    uint32_t count = 0, li = 0, lj = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const size_t ij = static_cast<size_t>(i) * dim + j;
            if (src[ij] < dst[ij]) {
                dst[ij] = src[ij];
                if (boundsContradict(dst[ij], dst[static_cast<size_t>(j) * dim + i])) {
                    dst[0] = -1;
                    return false;
                }
                setClockBit(bits.get(), i);
                setClockBit(bits.get(), j);
                ++count;
                li = i;
                lj = j;
            }
        }
    }
    return closeChanged(dst, dim, count, li, lj, bits.get());
}

bool relaxedIntersection(bound_t* dst, const bound_t* a, const bound_t* b, uint32_t dim)
{
    if (dim == 0) return true;
    DBM_ENTRY("dbm::relaxedIntersection");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    ScratchBits<> bits(dim);
    uint32_t count = 0, li = 0, lj = 0;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const size_t ij = static_cast<size_t>(i) * dim + j;
            const bound_t e = a[ij] == BOUND_INF ? BOUND_INF : (a[ij] | 1);
            dst[ij] = e;
            // BOUND_INF turns into 0x7fffffff here, which never wins.
            const bound_t f = b[ij] | 1;
            if (f < e) {
                dst[ij] = f;
                if (boundsContradict(f, a[static_cast<size_t>(j) * dim + i] | 1)) {
                    dst[0] = -1;
                    return false;
                }
                setClockBit(bits.get(), i);
                setClockBit(bits.get(), j);
                ++count;
                li = i;
                lj = j;
            }
        }
    }
    return closeChanged(dst, dim, count, li, lj, bits.get());
}

namespace {

// Clears the weak bit of every weak finite bound of row 0 (lower = true) or
// of column 0, and closes.
bool strictBounds(bound_t* m, uint32_t dim, bool lower)
{
    if (dim <= 1) return true;
    ScratchBits<> bits(dim);
    uint32_t count = 0, last = 0;
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t& e = lower ? m[i] : m[static_cast<size_t>(i) * dim];
        if (e & 1) {
            const bound_t b = e & ~1;
            e = b;
            const bound_t opposite = lower ? m[static_cast<size_t>(i) * dim] : m[i];
            if (boundsContradict(b, opposite)) {
                m[0] = -1;
                return false;
            }
            setClockBit(bits.get(), i);
            ++count;
            last = i;
        }
    }
    if (count > 1) {
        setClockBit(bits.get(), 0);
        return closeClocks(m, dim, bits.get());
    }
    if (count == 1) {
        if (lower)
            closeAfterTighten(m, dim, 0, last);
        else
            closeAfterTighten(m, dim, last, 0);
    }
    return true;
}

} // namespace

bool strictLowerBounds(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::strictLowerBounds");
    DBM_REQUIRE_CLOSED(m, dim);
    return strictBounds(m, dim, true);
}

bool strictUpperBounds(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::strictUpperBounds");
    DBM_REQUIRE_CLOSED(m, dim);
    return strictBounds(m, dim, false);
}

void relaxAll(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::relaxAll");
    DBM_REQUIRE_CLOSED(m, dim);
    const size_t n = static_cast<size_t>(dim) * dim;
    for (size_t e = 1; e < n; ++e) {
        if (m[e] < BOUND_INF) m[e] |= 1;
    }
}

void relaxLowerOf(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::relaxLowerOf");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t j = 0; j < dim; ++j) {
        bound_t* rowJ = m + static_cast<size_t>(j) * dim;
        const bound_t a = rowJ[k];
        if ((a & 1) || a >= BOUND_INF) continue;
        const bound_t weak = a | 1;
        rowJ[k] = weak;
        // Keep the bound strict when it is implied through another clock.
        for (uint32_t x = 0; x < dim; ++x) {
            const bound_t jx = rowJ[x], xk = m[static_cast<size_t>(x) * dim + k];
            if (jx < BOUND_INF && xk < BOUND_INF) {
                const bound_t s = addBounds(jx, xk | 1);
                if (s < weak) {
                    rowJ[k] = s;
                    break;
                }
            }
        }
    }
}

void relaxUpperOf(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::relaxUpperOf");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    bound_t* rowK = m + static_cast<size_t>(k) * dim;
    for (uint32_t i = 0; i < dim; ++i) {
        const bound_t a = rowK[i];
        if ((a & 1) || a >= BOUND_INF) continue;
        const bound_t weak = a | 1;
        rowK[i] = weak;
        for (uint32_t x = 0; x < dim; ++x) {
            const bound_t xi = m[static_cast<size_t>(x) * dim + i], kx = rowK[x];
            if (xi < BOUND_INF && kx < BOUND_INF) {
                const bound_t s = addBounds(xi, kx | 1);
                if (s < weak) {
                    rowK[i] = s;
                    break;
                }
            }
        }
    }
}

} // namespace dbm
