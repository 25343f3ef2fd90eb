#include <cstdint>

#include "dbm/fed.h"
#include "storage/zone_storage.h"

namespace storage {

using dbm::bound_t;

namespace {

// a + b where a strict and a weak bound of one value count as touching:
// weak only when both are weak, strict otherwise, except that strict meeting
// weak keeps the weak value. Wide, so that two large bounds cannot overflow.
inline int64_t touchingSum(bound_t a, bound_t b) noexcept
{
    return int64_t(a) + int64_t(b) - (a & b & 1);
}

// The two zones overlap or touch along x_i - x_j in both directions.
inline bool touches(bound_t zij, bound_t sji) noexcept
{
    return zij >= dbm::BOUND_INF || sji >= dbm::BOUND_INF || touchingSum(zij, sji) > 0;
}

} // namespace

bool DBMStorage::unionIfConvex(dbm::zone_t& zone, dbm::mgcode_t stored)
{
    if (stored == nullptr || zone.isEmpty()) return false;
    const uint32_t n = zone.getDimension();
    if (dbm::mgcodeDimension(stored) != n) return false;
    const bound_t* s = storedMatrix(stored, n);
    const bound_t* z = zone.getMatrix();

    // Zones apart along some difference have no convex union that is exact.
    bool sharesPair = n < 3;
    for (uint32_t i = 1; i < n; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            const bound_t zij = z[i * n + j], zji = z[j * n + i];
            const bound_t sij = s[i * n + j], sji = s[j * n + i];
            if (!touches(zij, sji) || !touches(zji, sij)) return false;
            sharesPair |= zij == sij && zji == sji;
        }
    }
    // Beyond one clock, zones that agree on no pair of opposite bounds are
    // not merged (their union is rarely convex and the test is costly).
    if (!sharesPair) return false;

    // The hull is exact when what it adds to the zone lies in the stored zone.
    dbm::zone_t hull = zone;
    hull.convexUnionBounds(s);
    {
        dbm::fed_t rest(hull);
        rest.subtractMatrix(z);
        if (!rest.isSubsetEqBounds(s, n)) return false;
    }
    zone = std::move(hull);
    return true;
}

} // namespace storage
