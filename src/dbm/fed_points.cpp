// Federations at real-valued points: a valuation inside, the delays after
// which a point enters and leaves the union of the members, the backward
// delay, and the constraint text.

#include <limits>
#include <stdexcept>
#include <string>

#include "base/utilities.h"
#include "dbm/clock_accessor.h"
#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/fed.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"

namespace dbm {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double STEP = 2e-6;

inline bool runs(const uint32_t* stopped, uint32_t k) noexcept
{
    return stopped == nullptr || !testClockBit(stopped, k);
}

// How long a point inside member m (dimension n, at least 2) may still
// delay: the smallest room below an upper bound of a running clock, measured
// at the shifted point p; a bound against a stopped clock counts like one
// against the reference clock. The exact room of that bound, measured from
// the unshifted point, and its strictness go to exact and strict, its room
// from p (not stepped below a strict bound) to room. +infinity when no
// running clock is bounded.
double exitDelay(const bound_t* m, uint32_t n, const double* p, const double* point,
                 const uint32_t* stopped, double* exact, bool* strict, double* room)
{
    double best = INF;
    auto consider = [&](uint32_t i, uint32_t j) {
        const bound_t b = m[i * n + j];
        if (!boundIsFinite(b)) return;
        const double c = boundValue(b);
        const double r = c - (p[i] - p[j]);
        double e = r;
        if (!boundIsWeak(b)) {
            // Just below the strict bound, but not below the point itself
            // when a finer step still lands at or after it.
            double tol = STEP;
            for (int attempt = 0; attempt < 10; ++attempt, tol /= 10) {
                e = base::nextBelow(r, tol);
                if (e >= 0) break;
            }
        }
        if (e < best) {
            best = e;
            *room = r;
            *exact = c - (point[i] - point[j]);
            *strict = !boundIsWeak(b);
        }
    };
    for (uint32_t i = 1; i < n; ++i) {
        if (!runs(stopped, i)) continue;
        consider(i, 0);
        if (stopped == nullptr) continue;
        for (uint32_t j = 1; j < n; ++j) {
            if (j != i && testClockBit(stopped, j)) consider(i, j);
        }
    }
    return best;
}

} // namespace

double* fed_t::getValuation(double* values, uint32_t dim, bool* freeClock) const
{
    DBM_ENTRY("fed_t::getValuation");
    DBM_REQUIRE_FED(*this);
    if (b_->head == nullptr) throw std::out_of_range("No clock valuation for empty federations");
    return b_->head->zone.getValuation(values, dim, freeClock);
}

bool fed_t::getMinDelay(const double* point, uint32_t dim, double* delay, double* exact,
                        bool* isStrict, const uint32_t* stopped) const
{
    DBM_ENTRY("fed_t::getMinDelay");
    DBM_REQUIRE_FED(*this);
    const bool details = exact != nullptr && isStrict != nullptr;
    if (b_->dim <= 1) {
        const bool some = b_->head != nullptr;
        *delay = some ? 0 : INF;
        if (details) {
            *exact = some ? 0 : INF;
            *isStrict = !some;
        }
        return some;
    }
    double best = INF, bestExact = INF;
    bool bestStrict = true;
    for (const fednode_t* node = b_->head; node != nullptr; node = node->next) {
        double d, e;
        bool s;
        node->zone.getMinDelay(point, dim, &d, &e, &s, stopped);
        if (d < best) {
            best = d;
            bestExact = e;
            bestStrict = s;
        }
    }
    *delay = best;
    if (details) {
        *exact = bestExact;
        *isStrict = bestStrict;
    }
    return best <= std::numeric_limits<double>::max();
}

bool fed_t::getDelayBounds(const double* point, uint32_t dim, double* minDelay, double* maxDelay,
                           double* minExact, bool* minStrict, double* maxExact, bool* maxStrict,
                           const uint32_t* stopped) const
{
    DBM_ENTRY("fed_t::getDelayBounds");
    DBM_REQUIRE_FED(*this);
    const bool minPair = minExact != nullptr && minStrict != nullptr;
    const bool maxPair = maxExact != nullptr && maxStrict != nullptr;
    double t, tExact;
    bool tStrict;
    const bool reached = getMinDelay(point, dim, &t, &tExact, &tStrict, stopped);
    if (minDelay != nullptr) *minDelay = t;
    if (minPair) {
        *minExact = tExact;
        *minStrict = tStrict;
    }
    if (!reached) {
        if (maxDelay != nullptr) *maxDelay = 0;
        if (maxPair) {
            *maxExact = 0;
            *maxStrict = false;
        }
        return false;
    }

    double best = t;
    double lastExact = t; // the exact value recorded last
    if (maxPair) {
        *maxExact = t;
        *maxStrict = false;
        if (minPair) {
            lastExact = tExact;
            *maxExact = tExact;
            if (tStrict) {
                *maxExact = base::nextAbove(tExact, STEP);
                *maxStrict = true;
            }
        }
    }
    auto finish = [&]() {
        if (maxDelay != nullptr) *maxDelay = best;
        return true;
    };

    const uint32_t n = b_->dim;
    ScratchArray<double, 32> p(n);
    auto shift = [&](double by) {
        p[0] = point[0];
        for (uint32_t k = 1; k < n; ++k) p[k] = runs(stopped, k) ? point[k] + by : point[k];
    };
    shift(t);

    // Follow the members that overlap in time: from the member the shifted
    // point sits in to its exit, and on from there.
    const fednode_t* last = nullptr;
    const fednode_t* node = b_->head;
    while (node != nullptr) {
        if (node == last || !dbm::containsPoint(p.get(), node->zone.getMatrix(), n)) {
            node = node->next;
            continue;
        }
        double candidateExact = INF, room = INF;
        bool candidateStrict = true;
        const double e = exitDelay(node->zone.getMatrix(), n, p.get(), point, stopped,
                                   &candidateExact, &candidateStrict, &room);
        if (e == INF) {
            best = INF;
            if (maxPair) {
                *maxExact = INF;
                *maxStrict = true;
            }
            return finish();
        }
        if (t + e > best) {
            best = t + e;
            if (maxPair && candidateExact >= lastExact) {
                *maxExact = candidateExact;
                *maxStrict = candidateStrict;
                lastExact = candidateExact;
            }
            // The next member is looked for where this one ends: on its
            // bound itself, so that a member closed there (x < c followed by
            // x >= c) carries the delay on; the delay reported stays inside.
            t += room;
            last = node;
            shift(t);
            node = b_->head;
            continue;
        }
        node = node->next;
    }
    return finish();
}

bool fed_t::getMaxBackDelay(const double* point, uint32_t dim, double* delay, double limit) const
{
    DBM_ENTRY("fed_t::getMaxBackDelay");
    DBM_REQUIRE_FED(*this);
    double best = 0;
    for (const fednode_t* node = b_->head; node != nullptr; node = node->next) {
        double d;
        if (node->zone.getMaxBackDelay(point, dim, &d, limit) && d > best) best = d;
    }
    *delay = best;
    return best > 0;
}

std::string fed_t::toString(const ClockAccessor& accessor, bool full) const
{
    DBM_ENTRY("fed_t::toString");
    DBM_REQUIRE_FED(*this);
    if (b_->head == nullptr) return "false";
    std::string s;
    for (const fednode_t* node = b_->head; node != nullptr; node = node->next) {
        if (node != b_->head) s += " || ";
        s += node->zone.toString(accessor, full);
    }
    return s;
}

} // namespace dbm
