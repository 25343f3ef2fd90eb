#include "dbm/wide_rows.h"

#include <cstring>

namespace dbm {

int wideRowsEnabled = 1;

namespace detail {

#ifdef KELMIR_WIDE_ROWS

namespace {

bool hasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace

bool wideRows(uint32_t dim) noexcept
{
    return wideRowsEnabled != 0 && dim >= WIDE_MIN_DIM && dim <= WIDE_MAX_DIM && hasAvx2();
}

// Everything eight wide is in these functions, all compiled for AVX2:
// helpers or lambdas compiled for the plain target would split every
// vector in two. TWO: a row is two registers, the first eight entries and
// the last eight, which overlap them unless the dimension is sixteen; both
// are read before either is stored, and relaxing an entry twice through the
// same pivot row changes nothing. Otherwise the row is one register (eight
// clocks' rows).
template <bool TWO, bool LISTED, bool DIAGONALS>
__attribute__((target("avx2"), always_inline)) inline bool
relaxRowsWith(bound_t* m, uint32_t dim, const uint32_t* pivots, uint32_t pivotCount,
              const uint32_t* rows, uint32_t rowCount) noexcept
{
    using Wide = bound_t __attribute__((vector_size(32)));
    using WideWords = uint32_t __attribute__((vector_size(32)));
    const uint32_t last = dim - 8;
    const uint32_t count = LISTED ? rowCount : dim;
    for (uint32_t p = 0; p < pivotCount; ++p) {
        const uint32_t k = pivots[p];
        const bound_t* rowK = m + static_cast<size_t>(k) * dim;
        WideWords k0, k1{};
        std::memcpy(&k0, rowK, sizeof k0);
        if (TWO) std::memcpy(&k1, rowK + last, sizeof k1);
        // The least a sum may be: the largest int where the pivot row has
        // no bound, so that the old entry stays; the smallest elsewhere. The
        // sum's maximum with it, then the minimum with the old entry, is the
        // select PlainRows makes.
        const WideWords least0 =
            reinterpret_cast<WideWords>(reinterpret_cast<Wide>(k0) > BOUND_INF - 1) ^ 0x80000000u;
        const WideWords least1 =
            reinterpret_cast<WideWords>(reinterpret_cast<Wide>(k1) > BOUND_INF - 1) ^ 0x80000000u;
        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t i = LISTED ? rows[r] : r;
            if (i == k) continue;
            bound_t* rowI = m + static_cast<size_t>(i) * dim;
            const bound_t c = rowI[k];
            if (c < BOUND_INF) {
                const uint32_t uc = static_cast<uint32_t>(c);
                Wide old0, old1{};
                std::memcpy(&old0, rowI, sizeof old0);
                if (TWO) std::memcpy(&old1, rowI + last, sizeof old1);
                Wide sum0 = reinterpret_cast<Wide>(k0 + uc - ((k0 | uc) & 1u));
                sum0 =
                    sum0 > reinterpret_cast<Wide>(least0) ? sum0 : reinterpret_cast<Wide>(least0);
                sum0 = sum0 < old0 ? sum0 : old0;
                if (TWO) {
                    Wide sum1 = reinterpret_cast<Wide>(k1 + uc - ((k1 | uc) & 1u));
                    sum1 = sum1 > reinterpret_cast<Wide>(least1) ? sum1
                                                                 : reinterpret_cast<Wide>(least1);
                    sum1 = sum1 < old1 ? sum1 : old1;
                    std::memcpy(rowI, &sum0, sizeof sum0);
                    std::memcpy(rowI + last, &sum1, sizeof sum1);
                } else {
                    std::memcpy(rowI, &sum0, sizeof sum0);
                }
            }
            if (DIAGONALS && rowI[i] <= 0) return false;
        }
    }
    return true;
}

__attribute__((target("avx2"))) bool relaxRowsWide(bound_t* m, uint32_t dim, const uint32_t* pivots,
                                                   uint32_t pivotCount, const uint32_t* rows,
                                                   uint32_t rowCount, bool diagonals) noexcept
{
    // Closures of whole matrices test the diagonals; those of listed rows
    // (after an extrapolation) cannot empty the zone.
    if (rows == nullptr && diagonals) {
        if (dim == 8) return relaxRowsWith<false, false, true>(m, dim, pivots, pivotCount, rows, 0);
        return relaxRowsWith<true, false, true>(m, dim, pivots, pivotCount, rows, 0);
    }
    if (rows != nullptr && !diagonals) {
        if (dim == 8)
            return relaxRowsWith<false, true, false>(m, dim, pivots, pivotCount, rows, rowCount);
        return relaxRowsWith<true, true, false>(m, dim, pivots, pivotCount, rows, rowCount);
    }
    if (rows == nullptr)
        return relaxRowsWith<true, false, false>(m, dim, pivots, pivotCount, rows, 0);
    return relaxRowsWith<true, true, true>(m, dim, pivots, pivotCount, rows, rowCount);
}

#else

bool wideRows(uint32_t) noexcept { return false; }

bool relaxRowsWide(bound_t*, uint32_t, const uint32_t*, uint32_t, const uint32_t*, uint32_t,
                   bool) noexcept
{
    return true;
}

#endif

} // namespace detail

} // namespace dbm
