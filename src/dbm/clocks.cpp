// Delays and clock updates.

#include <utility>

#include "dbm/contracts.h"
#include "dbm/dbm.h"

namespace dbm {

namespace {

// Bound plus a shift of 2v on the raw value, keeping "no bound".
inline bound_t shifted(bound_t b, int32_t twoV)
{
    return b < BOUND_INF
               ? static_cast<bound_t>(static_cast<uint32_t>(b) + static_cast<uint32_t>(twoV))
               : b;
}
} // namespace

void up(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::up");
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t i = 1; i < dim; ++i) m[at(i, 0, dim)] = BOUND_INF;
}

void upFrozen(bound_t* m, uint32_t dim, const uint32_t* stopped)
{
    DBM_ENTRY("dbm::upFrozen");
    DBM_REQUIRE_CLOSED(m, dim);
    if (dim < 2) return;
    for (uint32_t i = 1; i < dim; ++i) {
        if (testClockBit(stopped, i)) {
            // A running clock moves away from a stopped one.
            for (uint32_t j = 1; j < dim; ++j) {
                if (j != i && !testClockBit(stopped, j)) m[at(j, i, dim)] = BOUND_INF;
            }
        } else {
            m[at(i, 0, dim)] = BOUND_INF;
        }
    }
}

void down(bound_t* m, uint32_t dim, uint32_t first)
{
    DBM_ENTRY("dbm::down");
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t j = first; j < dim; ++j) {
        if (m[j] > 0) continue; // no positive lower bound to remove
        bound_t low = BOUND_LE_ZERO;
        for (uint32_t i = 1; i < dim; ++i) {
            const bound_t ij = m[at(i, j, dim)];
            if (ij < low && m[i] != BOUND_INF) low = ij;
        }
        m[j] = low;
    }
}

void downFrozen(bound_t* m, uint32_t dim, const uint32_t* stopped)
{
    DBM_ENTRY("dbm::downFrozen");
    DBM_REQUIRE_CLOSED(m, dim);
    if (dim < 2) return;
    for (uint32_t i = 1; i < dim; ++i) {
        if (!testClockBit(stopped, i) && m[i] <= 0) m[i] = BOUND_LE_ZERO;
    }
    for (uint32_t j = 1; j < dim; ++j) {
        if (testClockBit(stopped, j)) continue;
        for (uint32_t k = 1; k < dim; ++k) {
            if (testClockBit(stopped, k) || m[k] >= BOUND_INF) continue;
            const bound_t s = addBounds(m[k], m[at(k, j, dim)]);
            if (s < m[j]) m[j] = s;
        }
        const bound_t low = m[j];
        if (low >= BOUND_INF) continue;
        for (uint32_t l = 1; l < dim; ++l) {
            if (testClockBit(stopped, l)) m[at(l, j, dim)] = addBounds(m[at(l, 0, dim)], low);
        }
    }
}

void resetClock(bound_t* m, uint32_t dim, uint32_t k, int32_t v)
{
    DBM_ENTRY("dbm::resetClock");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    const bound_t upper = makeBound(v, WEAK), lower = makeBound(-v, WEAK);
    bound_t* rowK = m + at(k, 0, dim);
    rowK[0] = upper;
    m[k] = lower;
    for (uint32_t j = 1; j < dim; ++j) {
        rowK[j] = resetSum(m[j], upper);
        m[at(j, k, dim)] = resetSum(m[at(j, 0, dim)], lower);
    }
}

void copyClock(bound_t* m, uint32_t dim, uint32_t dst, uint32_t src)
{
    DBM_ENTRY("dbm::copyClock");
    DBM_REQUIRE_CLOCK(dim, dst);
    DBM_REQUIRE_CLOCK(dim, src);
    DBM_REQUIRE_CLOSED(m, dim);
    if (dst == src) return;
    for (uint32_t j = 0; j < dim; ++j) {
        if (j == dst) continue;
        m[at(dst, j, dim)] = m[at(src, j, dim)];
        m[at(j, dst, dim)] = m[at(j, src, dim)];
    }
}

void shiftClock(bound_t* m, uint32_t dim, uint32_t k, int32_t v)
{
    DBM_ENTRY("dbm::shiftClock");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    if (v == 0) return;
    const int32_t twoV = static_cast<int32_t>(static_cast<uint32_t>(v) << 1);
    for (uint32_t j = 0; j < dim; ++j) {
        bound_t& kj = m[at(k, j, dim)];
        kj = shifted(kj, twoV);
        bound_t& jk = m[at(j, k, dim)];
        jk = shifted(jk, -twoV);
    }
}

void updateClock(bound_t* m, uint32_t dim, uint32_t dst, uint32_t src, int32_t v)
{
    DBM_ENTRY("dbm::updateClock");
    DBM_REQUIRE_CLOCK(dim, dst);
    DBM_REQUIRE_CLOCK(dim, src);
    DBM_REQUIRE_CLOSED(m, dim);
    if (dst == src) {
        shiftClock(m, dim, dst, v);
        return;
    }
    if (v == 0) {
        copyClock(m, dim, dst, src);
        return;
    }
    const int32_t twoV = static_cast<int32_t>(static_cast<uint32_t>(v) << 1);
    for (uint32_t j = 0; j < dim; ++j) {
        m[at(dst, j, dim)] = shifted(m[at(src, j, dim)], twoV);
        m[at(j, dst, dim)] = shifted(m[at(j, src, dim)], -twoV);
    }
    m[at(dst, dst, dim)] = BOUND_LE_ZERO;
}

void freeClock(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::freeClock");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    const bool nonNegative = clocksNonNegative != 0;
    for (uint32_t j = 0; j < dim; ++j) {
        if (j == k) continue;
        m[at(k, j, dim)] = BOUND_INF;
        m[at(j, k, dim)] = nonNegative ? m[at(j, 0, dim)] : BOUND_INF;
    }
}

void freeUpperOf(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::freeUpperOf");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t j = 0; j < dim; ++j) {
        if (j != k) m[at(k, j, dim)] = BOUND_INF;
    }
}

void freeLowerOf(bound_t* m, uint32_t dim, uint32_t k)
{
    DBM_ENTRY("dbm::freeLowerOf");
    DBM_REQUIRE_CLOCK(dim, k);
    DBM_REQUIRE_CLOSED(m, dim);
    const bool nonNegative = clocksNonNegative != 0;
    for (uint32_t j = 0; j < dim; ++j) {
        if (j != k) m[at(j, k, dim)] = nonNegative ? m[at(j, 0, dim)] : BOUND_INF;
    }
}

void freeAllUpper(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::freeAllUpper");
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t i = 1; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        for (uint32_t j = 0; j < dim; ++j) row[j] = BOUND_INF;
        row[i] = BOUND_LE_ZERO;
    }
}

bool isAllUpperFree(const bound_t* m, uint32_t dim)
{
    if (dim == 0) return true;
    if (m[0] != BOUND_LE_ZERO) return false;
    for (uint32_t i = 1; i < dim; ++i) {
        const bound_t* row = m + at(i, 0, dim);
        for (uint32_t j = 0; j < dim; ++j) {
            if (row[j] != (j == i ? BOUND_LE_ZERO : BOUND_INF)) return false;
        }
    }
    return true;
}

void freeAllLower(bound_t* m, uint32_t dim)
{
    DBM_ENTRY("dbm::freeAllLower");
    DBM_REQUIRE_CLOSED(m, dim);
    const bool nonNegative = clocksNonNegative != 0;
    for (uint32_t i = 0; i < dim; ++i) {
        bound_t* row = m + at(i, 0, dim);
        const bound_t upper = nonNegative ? row[0] : BOUND_INF;
        for (uint32_t k = 1; k < dim; ++k) {
            if (k != i) row[k] = upper;
        }
    }
}

uint32_t findLowerNotFree(const bound_t* m, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        const bound_t* row = m + at(i, 0, dim);
        for (uint32_t j = 1; j < dim; ++j) {
            if (j != i && row[j] != row[0]) return i | (j << 16);
        }
    }
    return 0;
}

void swapClocks(bound_t* m, uint32_t dim, uint32_t x, uint32_t y)
{
    DBM_ENTRY("dbm::swapClocks");
    DBM_REQUIRE_CLOCK(dim, x);
    DBM_REQUIRE_CLOCK(dim, y);
    DBM_REQUIRE_CLOSED(m, dim);
    for (uint32_t i = 0; i < dim; ++i) std::swap(m[at(i, x, dim)], m[at(i, y, dim)]);
    for (uint32_t j = 0; j < dim; ++j) std::swap(m[at(x, j, dim)], m[at(y, j, dim)]);
}

} // namespace dbm
