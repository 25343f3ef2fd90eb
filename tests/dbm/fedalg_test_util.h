#pragma once

// Helpers of the federation algebra tests: federations built in a given
// member order from readable zones, and point membership evaluated on the
// raw member matrices (independent of the operations under test).

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm_test_util.h"

namespace fedtest {

using namespace dbmtest;
using dbm::fed_t;
using dbm::zone_t;

// A federation whose list holds the given zones in the given order.
inline fed_t fedOf(uint32_t dim, const std::vector<Matrix>& zones)
{
    fed_t f(dim);
    for (auto it = zones.rbegin(); it != zones.rend(); ++it) {
        dbm::fednode_t* n = dbm::fednode_t::create(nullptr);
        n->zone = handleOf(*it);
        f.pushMember(n);
    }
    return f;
}

// A one-clock zone from its raw lower-bound entry (0, 1) and upper-bound
// entry (1, 0) (BOUND_INF: no upper bound).
inline Matrix oneClock(bound_t lower, bound_t upper)
{
    return zoneOf(2, {{0, 1, lower}, {1, 0, upper}});
}

// The entry of a side without a bound.
inline constexpr bound_t NONE = dbm::BOUND_INF;

// One-clock zones over x.
inline Matrix atMost(int32_t c) { return oneClock(dbm::BOUND_LE_ZERO, le(c)); }
inline Matrix below(int32_t c) { return oneClock(dbm::BOUND_LE_ZERO, lt(c)); }
inline Matrix atLeast(int32_t c) { return oneClock(le(-c), NONE); }
inline Matrix above(int32_t c) { return oneClock(lt(-c), NONE); }
inline Matrix between(int32_t lo, int32_t hi) { return oneClock(le(-lo), le(hi)); }

inline std::vector<Matrix> membersOf(const fed_t& f)
{
    std::vector<Matrix> out;
    for (const zone_t& z : f) out.push_back(matrixOf(z));
    return out;
}

inline bool fedHas(const fed_t& f, const std::vector<double>& p)
{
    for (const zone_t& z : f) {
        if (bruteContains(matrixOf(z), p.data())) return true;
    }
    return false;
}

// Every member valid (closed, non-empty) and of the federation's dimension,
// and the size field matching the list.
inline std::string checkStructure(const fed_t& f)
{
    uint64_t count = 0;
    for (const zone_t& z : f) {
        ++count;
        if (z.isEmpty()) return "empty member";
        if (z.getDimension() != f.getDimension()) return "member of another dimension";
        if (!dbm::isValid(z.getMatrix(), f.getDimension()))
            return "invalid member:\n" + show(matrixOf(z));
    }
    if (count != f.size())
        return "size " + std::to_string(f.size()) + " for " + std::to_string(count) + " members";
    return "";
}

// A random federation of 1 to maxMembers random zones.
inline fed_t randomFed(std::mt19937& rng, uint32_t dim, int32_t maxConst, uint32_t maxMembers)
{
    const uint32_t members = 1 + static_cast<uint32_t>(rng() % maxMembers);
    std::vector<Matrix> zones;
    for (uint32_t k = 0; k < members; ++k) zones.push_back(randomZone(rng, dim, maxConst));
    return fedOf(dim, zones);
}

// Half-integer sample points: random ones and some inside each member of
// the given federations.
inline std::vector<std::vector<double>> samplePoints(std::mt19937& rng, uint32_t dim, int32_t limit,
                                                     std::initializer_list<const fed_t*> feds,
                                                     int randomCount = 120)
{
    std::vector<std::vector<double>> points;
    for (int k = 0; k < randomCount; ++k) points.push_back(randomPoint(rng, dim, limit));
    for (const fed_t* f : feds) {
        for (const zone_t& z : *f) {
            for (int k = 0; k < 6; ++k) points.push_back(pointNear(rng, matrixOf(z), limit));
        }
    }
    return points;
}

} // namespace fedtest
