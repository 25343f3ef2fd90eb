// Tests, comparisons, point inclusion and change of the clock set.

#include <algorithm>

#include "dbm/contracts.h"
#include "dbm/dbm.h"

#include <cstring>
#include "dbm/lanes.h"
#include "dbm/scratch.h"

namespace dbm {

namespace {

// The comparisons scan blocks of eight entries without branches (the block
// test vectorises) and look inside a block only once it decides.
constexpr size_t BLOCK = 8;

// The first index in [e, end) where a and b differ, or end.
inline size_t firstDifference(const bound_t* a, const bound_t* b, size_t e, size_t end)
{
    for (; e + BLOCK <= end; e += BLOCK) {
        uint32_t diff = 0;
        for (size_t k = 0; k < BLOCK; ++k) diff |= static_cast<uint32_t>(a[e + k] ^ b[e + k]);
        if (diff != 0) break;
    }
    while (e < end && a[e] == b[e]) ++e;
    return e;
}

// Whether some entry of [e, end) has a[e] > b[e].
inline bool anyGreater(const bound_t* a, const bound_t* b, size_t e, size_t end)
{
    for (; e + BLOCK <= end; e += BLOCK) {
        int greater = 0;
        for (size_t k = 0; k < BLOCK; ++k) greater |= a[e + k] > b[e + k];
        if (greater) return true;
    }
    for (; e < end; ++e) {
        if (a[e] > b[e]) return true;
    }
    return false;
}
} // namespace

const char* relationName(uint32_t rel) noexcept
{
    switch (rel) {
    case DIFFERENT: return "Different";
    case SUPERSET: return "Superset";
    case SUBSET: return "Subset";
    case EQUAL: return "Equal";
    default: return "Error";
    }
}

bool isEmpty(const bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (m[at(i, i, dim)] <= 0) return true;
    }
    return false;
}

bool isUnbounded(const bound_t* m, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i) {
        if (m[at(i, 0, dim)] != BOUND_INF) return false;
    }
    return true;
}

bool isInit(const bound_t* m, uint32_t dim)
{
    for (uint32_t j = 0; j < dim; ++j) {
        if (m[j] != BOUND_LE_ZERO) return false;
    }
    for (uint32_t i = 1; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            if (m[at(i, j, dim)] != (i == j ? BOUND_LE_ZERO : BOUND_INF)) return false;
        }
    }
    return true;
}

bool hasNoPositiveLowerBound(const bound_t* m, uint32_t dim)
{
    for (uint32_t j = 1; j < dim; ++j) {
        if (m[j] <= 0) return false;
    }
    return true;
}

bool isClosed(const bound_t* m, uint32_t dim)
{
    for (uint32_t k = 0; k < dim; ++k) {
        for (uint32_t j = 0; j < dim; ++j) {
            const bound_t jk = m[at(j, k, dim)];
            if (jk >= BOUND_INF) continue;
            for (uint32_t x = 0; x < dim; ++x) {
                const bound_t kx = m[at(k, x, dim)];
                if (kx < BOUND_INF && addBounds(jk, kx) < m[at(j, x, dim)]) return false;
            }
        }
    }
    return true;
}

bool diagonalAtMostZero(const bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (m[at(i, i, dim)] > BOUND_LE_ZERO) return false;
    }
    return true;
}

bool isValid(const bound_t* m, uint32_t dim)
{
    if (!isClosed(m, dim) || isEmpty(m, dim)) return false;
    if (clocksNonNegative && dim > 0) {
        for (uint32_t j = 0; j < dim; ++j) {
            if (m[j] > BOUND_LE_ZERO) return false;
        }
    }
    return true;
}

int32_t maxAbsBoundBits(const bound_t* m, uint32_t dim)
{
    const size_t n = static_cast<size_t>(dim) * dim;
    size_t e = 0;
    int32_t bits = 0;
    if (n >= detail::LANES) {
        detail::BoundLanes lanes = {};
        for (; e + detail::LANES <= n; e += detail::LANES) {
            const detail::BoundLanes v = detail::loadLanes(m + e);
            lanes |= (v ^ (v >> 31)) & (v < BOUND_INF);
        }
        bits = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    }
    for (; e < n; ++e) {
        if (m[e] < BOUND_INF) bits |= m[e] ^ (m[e] >> 31);
    }
    return bits;
}

zonerel_t relation(const bound_t* a, const bound_t* b, uint32_t dim)
{
    DBM_ENTRY("dbm::relation");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    if (dim < 2 || a == b) return EQUAL;
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    const size_t e = firstDifference(a, b, 1, last);
    if (e == last) return EQUAL;
    if (a[e] > b[e]) {
        // a is looser here: a includes b unless a is tighter somewhere else.
        return anyGreater(b, a, e + 1, last) ? DIFFERENT : SUPERSET;
    }
    return anyGreater(a, b, e + 1, last) ? DIFFERENT : SUBSET;
}

bool isSubsetEq(const bound_t* a, const bound_t* b, uint32_t dim)
{
    DBM_ENTRY("dbm::isSubsetEq");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    if (dim < 2 || a == b) return true;
    return !anyGreater(a, b, 1, static_cast<size_t>(dim) * dim - 1);
}

bool zonesIntersect(const bound_t* a, const bound_t* b, uint32_t dim)
{
    DBM_ENTRY("dbm::zonesIntersect");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    if (dim <= 1) return true;
    for (uint32_t i = 1; i < dim; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            const bound_t aij = a[at(i, j, dim)], bij = b[at(i, j, dim)];
            if (aij < BOUND_INF && boundsContradict(aij, b[at(j, i, dim)])) return false;
            if (bij < BOUND_INF && boundsContradict(bij, a[at(j, i, dim)])) return false;
        }
    }
    return true;
}

bool zonesShareAPoint(const bound_t* a, const bound_t* b, uint32_t dim)
{
    DBM_ENTRY("dbm::zonesShareAPoint");
    DBM_REQUIRE_CLOSED(a, dim);
    DBM_REQUIRE_CLOSED(b, dim);
    if (!zonesIntersect(a, b, dim)) return false;
    if (dim <= 3) return true;
    const size_t n = static_cast<size_t>(dim) * dim;
    ScratchArray<bound_t, 256> m(n);
    std::memcpy(m.get(), a, n * sizeof(bound_t));
    return intersection(m.get(), b, dim);
}

void convexUnion(bound_t* dst, const bound_t* src, uint32_t dim)
{
    DBM_ENTRY("dbm::convexUnion");
    DBM_REQUIRE_CLOSED(dst, dim);
    DBM_REQUIRE_CLOSED(src, dim);
    if (dim < 2) return;
    const size_t last = static_cast<size_t>(dim) * dim - 1;
    for (size_t e = 1; e < last; ++e) {
        if (src[e] > dst[e]) dst[e] = src[e];
    }
}

bool containsIntPoint(const int32_t* point, const bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::containsIntPoint");
    // Every point of no clocks at all lies in the zone of none.
    DBM_REQUIRE_CLOSED_IF(dim != 0, m, dim);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            // 64 bits: a far-away point must not wrap into the zone.
            const int64_t need = 2 * (static_cast<int64_t>(point[i]) - point[j]) + 1;
            if (m[at(i, j, dim)] < need) return false;
        }
    }
    return true;
}

bool containsPoint(const double* point, const bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::containsPoint");
    // Every point of no clocks at all lies in the zone of none.
    DBM_REQUIRE_CLOSED_IF(dim != 0, m, dim);
    constexpr double tolerance = 1e-14;
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            const bound_t b = m[at(i, j, dim)];
            if (b >= BOUND_INF) continue;
            const double x = static_cast<double>(boundValue(b)) + point[j];
            if (b & 1) {
                if (!(point[i] - x < tolerance)) return false;
            } else {
                if (!(x - point[i] > tolerance)) return false;
            }
        }
    }
    return true;
}

uint32_t buildResizeTable(const uint32_t* srcBits, const uint32_t* dstBits, uint32_t nWords,
                          uint32_t* newIndex, int32_t* table)
{
    uint32_t n = 0;
    int32_t seen = 0;
    for (uint32_t w = 0; w < nWords; ++w) {
        uint32_t s = srcBits[w], t = dstBits[w];
        for (uint32_t b = 0; (s | t) != 0; ++b, s >>= 1, t >>= 1) {
            if (t & 1) {
                newIndex[32 * w + b] = n;
                table[n] = (s & 1) ? seen : -1;
                ++n;
            }
            if (s & 1) ++seen;
        }
    }
    return n;
}

void resizeMatrix(bound_t* dst, const bound_t* src, uint32_t newDim, uint32_t srcDim,
                  const int32_t* table)
{
    DBM_ENTRY("dbm::resizeMatrix");
#ifdef KELMIR_DBM_CHECKS
    for (uint32_t i = 1; i < newDim; ++i) {
        if (table[i] != -1) DBM_REQUIRE_CLOCK(srcDim, static_cast<uint32_t>(table[i]));
    }
#endif
    DBM_REQUIRE_CLOSED(src, srcDim);
    if (newDim == 0) return;
    dst[0] = BOUND_LE_ZERO;
    for (uint32_t i = 1; i < newDim; ++i) {
        dst[i] = table[i] == -1 ? BOUND_LE_ZERO : src[table[i]];
    }
    for (uint32_t r = 1; r < newDim; ++r) {
        bound_t* row = dst + at(r, 0, newDim);
        if (table[r] == -1) {
            for (uint32_t i = 0; i < newDim; ++i) row[i] = BOUND_INF;
        } else {
            const bound_t* srcRow = src + at(static_cast<uint32_t>(table[r]), 0, srcDim);
            row[0] = srcRow[0];
            for (uint32_t i = 1; i < newDim; ++i) {
                row[i] = table[i] == -1 ? srcRow[0] : srcRow[table[i]];
            }
        }
        row[r] = BOUND_LE_ZERO;
    }
}

uint32_t resize(const bound_t* src, bound_t* dst, uint32_t srcDim, const uint32_t* srcBits,
                const uint32_t* dstBits, uint32_t nWords, uint32_t* newIndex)
{
    DBM_ENTRY("dbm::resize");
    DBM_REQUIRE_CLOSED(src, srcDim);
    ScratchArray<int32_t, 256> table(static_cast<size_t>(nWords) * 32);
    const uint32_t newDim = buildResizeTable(srcBits, dstBits, nWords, newIndex, table.get());
    resizeMatrix(dst, src, newDim, srcDim, table.get());
    return newDim;
}

namespace {

// A non-decreasing map of raw bounds into [0, 126]: small magnitudes stay
// apart, large ones share a step per power of two, no bound is the top.
inline uint32_t compressBound(bound_t b)
{
    // Bounds of [-32, 31] map to 63 + b, and nearly all are there.
    const uint32_t shifted = static_cast<uint32_t>(b) + 32u;
    if (shifted < 64) return shifted + 31;
    if (b == BOUND_INF) return 126;
    auto half = [](uint32_t v) { return v < 32 ? v : 27 + (31 - __builtin_clz(v)); };
    return b >= 0 ? 63 + half(static_cast<uint32_t>(b))
                  : 62 - half(static_cast<uint32_t>(-(b + 1)));
}

// The sums of compressBound over the rows of a matrix of at least LANES
// clocks, less the diagonal, added to rows[] lane by lane. Four entries at
// a time where every entry of a row lies where nearly all do: in [-32, 31]
// or no bound; one by one in the other rows.
//
// A bound b there compresses to b + 63 and no bound to 126: a lane adds
// the raw bounds of its rows, a correction for each missing one and 63 per
// entry, in 32-bit lanes that may wrap, since only the lane's sum need be
// exact and it stays far below 2^32 for the dimensions taken here. A row
// lies there when each entry b + 32 is at most 63 (no bound counted as 0):
// the or of them all has the bits above 5 clear.
template <uint32_t WHOLE>
inline void compressedRowSums(const bound_t* m, uint32_t dim, uint64_t* rows)
{
    using detail::BoundLanes;
    using detail::LANES;
    using detail::loadLanes;
    using detail::WordLanes;
    constexpr uint32_t NONE_CORRECTION = 126u - 63u - static_cast<uint32_t>(BOUND_INF);
    // WHOLE groups of four entries fill each row, but for a last group
    // that overlaps the ones before (when WHOLE is 0, any number of them).
    const uint32_t whole = WHOLE != 0 ? WHOLE * LANES : dim / LANES * LANES;
    const uint32_t tail = dim - LANES;
    const BoundLanes offsets = {0, 1, 2, 3};
    // Only the new entries of the last group count in a row's sum (all of
    // them may in the test).
    const WordLanes tailCounted = reinterpret_cast<WordLanes>(
        offsets + static_cast<int32_t>(tail) >= static_cast<int32_t>(whole));
    // The diagonal entry is the same in every zone.
    const uint32_t diagonal = compressBound(BOUND_LE_ZERO);
    // Each row starts from its 63 per entry, less the diagonal.
    const WordLanes start = {63u * dim - diagonal, 0, 0, 0};
    WordLanes totals[8] = {};
    // Row i goes to lane i * 8 / dim: lane l takes the rows below
    // (l + 1) * dim / 8.
    uint32_t lane = 0, next = dim;
    for (uint32_t i = 0; i < dim; ++i) {
        while (i * 8 >= next) {
            ++lane;
            next += dim;
        }
        const bound_t* row = m + static_cast<size_t>(i) * dim;
        WordLanes total = start;
        WordLanes shifted = {};
        const auto add = [&shifted](BoundLanes e) {
            const WordLanes u = reinterpret_cast<WordLanes>(e);
            const WordLanes none = reinterpret_cast<WordLanes>(e == BOUND_INF);
            shifted |= (u + 32u) & ~none;
            return u + (none & NONE_CORRECTION);
        };
        for (uint32_t j = 0; j < whole; j += LANES) total += add(loadLanes(row + j));
        if (whole < dim) total += add(loadLanes(row + tail)) & tailCounted;
        if (detail::topBitSet(reinterpret_cast<WordLanes>((shifted & ~63u) != 0u))) {
            uint32_t sum = 0;
            for (uint32_t j = 0; j < dim; ++j) sum += compressBound(row[j]);
            rows[lane] += sum - diagonal;
        } else {
            totals[lane] += total;
        }
    }
    // Four lanes' totals summed at once: pairs of entries, then pairs of
    // pairs.
    const auto sumEach = [](WordLanes a, WordLanes b, WordLanes c, WordLanes d) {
        const WordLanes ab =
            __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const WordLanes cd =
            __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
        return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) +
               __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
    };
    const WordLanes low = sumEach(totals[0], totals[1], totals[2], totals[3]);
    const WordLanes high = sumEach(totals[4], totals[5], totals[6], totals[7]);
    for (uint32_t l = 0; l < 4; ++l) {
        rows[l] += low[l];
        rows[l + 4] += high[l];
    }
}

// compressedRowSums with rows of a few groups unrolled.
inline void compressedRowSums(const bound_t* m, uint32_t dim, uint64_t* rows)
{
    switch (dim / detail::LANES) {
    case 1: compressedRowSums<1>(m, dim, rows); return;
    case 2: compressedRowSums<2>(m, dim, rows); return;
    case 3: compressedRowSums<3>(m, dim, rows); return;
    default: compressedRowSums<0>(m, dim, rows); return;
    }
}

} // namespace

ZoneLanes zoneLanes(const bound_t* m, uint32_t dim)
{
    // Zones of one discrete part mostly differ in how far one clock may run
    // ahead of or behind the others, which is what a row bounds: sums over
    // rows rule out about six times as many pairs as sums over the
    // triangles of the matrix, and eight lanes of rows as many as sixteen
    // lanes of rows and columns. Runs of consecutive rows keep the clocks
    // of one process together: where a zone has more rows than lanes, they
    // rule out twice as many pairs as rows eight apart (the FDDI token
    // ring).
    uint64_t rows[8] = {};
    // Beyond a few thousand clocks a lane's sum could pass 32 bits.
    if (dim >= detail::LANES && dim <= 4096) {
        compressedRowSums(m, dim, rows);
    } else {
        for (uint32_t i = 0; i < dim; ++i) {
            const bound_t* row = m + static_cast<size_t>(i) * dim;
            uint32_t sum = 0;
            for (uint32_t j = 0; j < dim; ++j) sum += compressBound(row[j]);
            // The diagonal entry is the same in every zone.
            rows[(i * 8) / dim] += sum - compressBound(BOUND_LE_ZERO);
        }
    }
    // Lanes of more than about forty clocks could pass 15 bits, and lanes
    // all capped at the top show no order: they are halved as often as the
    // largest possible sum needs, the same for every zone of a dimension.
    const uint64_t largest = uint64_t((dim + 7) / 8) * (dim > 0 ? dim - 1 : 0) * 126;
    uint32_t shift = 0;
    while ((largest >> shift) > 0x7fff) ++shift;
    ZoneLanes lanes;
    for (uint32_t lane = 0; lane < 8; ++lane)
        lanes[lane] = static_cast<int16_t>(std::min<uint64_t>(rows[lane] >> shift, 0x7fff));
    return lanes;
}

} // namespace dbm
