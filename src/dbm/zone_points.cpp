// Zones at real-valued points: how long a point may wait before it enters a
// zone, how long it may stay, how far back it may go, and some point inside.
//
// Concrete simulation lives on doubles while the zone bounds are integers,
// so strict bounds are met by stepping a small distance past them (2e-6,
// widened by base::nextAbove/nextBelow until the double really changes), and
// every candidate delay is confirmed with the tolerant point test before it
// is reported.
//
// Stopped clocks keep their value while time passes; so does the reference
// clock. A bound between a stopped and a running clock therefore moves with
// the delay exactly like a lower or upper bound against the reference clock,
// and is treated the same way (without stopped clocks only the bounds
// against the reference clock are looked at).

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/utilities.h"
#include "dbm/contracts.h"
#include "dbm/dbm.h"
#include "dbm/scratch.h"
#include "dbm/zone.h"

namespace dbm {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double STEP = 2e-6;       // the step past a strict bound
constexpr double FINE_STEP = 2e-12; // the first point past a strict lower bound

inline bool runs(const uint32_t* stopped, uint32_t k) noexcept
{
    return stopped == nullptr || !testClockBit(stopped, k);
}

// q := p delayed by d.
inline void delayPoint(double* q, const double* p, uint32_t dim, double d,
                       const uint32_t* stopped) noexcept
{
    q[0] = p[0];
    for (uint32_t k = 1; k < dim; ++k) q[k] = runs(stopped, k) ? p[k] + d : p[k];
}

// Calls f(i) for every clock that stands still during a delay: the reference
// clock first, then the stopped clocks in ascending order.
template <class F>
inline void forStill(const uint32_t* stopped, uint32_t dim, F f)
{
    f(0u);
    if (stopped == nullptr) return;
    for (uint32_t i = 1; i < dim; ++i) {
        if (testClockBit(stopped, i)) f(i);
    }
}

} // namespace

bool zone_t::getMinDelay(const double* p, uint32_t /*dim*/, double* delay, double* exact,
                         bool* isStrict, const uint32_t* stopped) const
{
    DBM_ENTRY("zone_t::getMinDelay");
    DBM_REQUIRE_ZONE(*this);
    const bool details = exact != nullptr && isStrict != nullptr;
    if (w_ & 1) {
        *delay = INF;
        if (details) {
            *exact = INF;
            *isStrict = true;
        }
        return false;
    }
    const uint32_t n = blk()->dim();
    const bound_t* m = blk()->matrix();
    if (dbm::containsPoint(p, m, n)) {
        *delay = 0;
        if (details) {
            *exact = 0;
            *isStrict = false;
        }
        return true;
    }
    *delay = INF;
    if (details) {
        *exact = INF;
        *isStrict = true;
    }
    if (n <= 1) return false;

    ScratchArray<double, 32> q(n);
    double best = INF;
    for (uint32_t j = 1; j < n; ++j) {
        if (!runs(stopped, j)) continue; // it never moves towards a bound
        forStill(stopped, n, [&](uint32_t i) {
            // x_i - x_j <= value(b) turns true once x_j has grown enough.
            const bound_t b = m[i * n + j];
            if (!boundIsFinite(b)) return;
            const double l = (p[i] - p[j]) - boundValue(b);
            if (!(l >= 0)) return;
            double c, first;
            if (boundIsWeak(b)) {
                if (!(best > l)) return;
                c = first = l;
            } else {
                c = base::nextAbove(l, STEP);
                if (!(best > c)) return;
                first = base::nextAbove(l, FINE_STEP);
            }
            delayPoint(q.get(), p, n, first, stopped);
            if (!dbm::containsPoint(q.get(), m, n)) return;
            if (c != first) {
                // Some other bound closes the zone again before the step.
                delayPoint(q.get(), p, n, c, stopped);
                if (!dbm::containsPoint(q.get(), m, n)) return;
            }
            best = c;
            *delay = c;
            if (details) {
                *exact = l;
                *isStrict = !boundIsWeak(b);
            }
        });
    }
    return best <= std::numeric_limits<double>::max();
}

bool zone_t::getMaxDelay(const double* p, uint32_t /*dim*/, double* delay, double* exact,
                         bool* isStrict, const uint32_t* stopped) const
{
    DBM_ENTRY("zone_t::getMaxDelay");
    DBM_REQUIRE_ZONE(*this);
    const bool details = exact != nullptr && isStrict != nullptr;
    *delay = INF;
    if (details) {
        *exact = INF;
        *isStrict = true;
    }
    if (w_ & 1) return false;
    const uint32_t n = blk()->dim();
    if (n <= 1) return true;
    const bound_t* m = blk()->matrix();
    for (uint32_t i = 1; i < n; ++i) {
        if (!runs(stopped, i)) continue;
        bool above = false;
        forStill(stopped, n, [&](uint32_t j) {
            // x_i - x_j <= value(b) turns false once x_i has grown too much.
            const bound_t b = m[i * n + j];
            if (above || !boundIsFinite(b)) return;
            const double room = boundValue(b) - (p[i] - p[j]);
            if (room < 0) {
                above = true;
                return;
            }
            const double candidate = boundIsWeak(b) ? room : base::nextBelow(room, STEP);
            if (*delay > candidate) {
                *delay = candidate;
                if (details) {
                    *exact = room;
                    *isStrict = !boundIsWeak(b);
                }
            }
        });
        if (above) return false;
    }
    return true;
}

bool zone_t::getMaxBackDelay(const double* p, uint32_t /*dim*/, double* delay, double limit) const
{
    DBM_ENTRY("zone_t::getMaxBackDelay");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) {
        *delay = INF;
        return false;
    }
    const uint32_t n = blk()->dim();
    if (n == 1) {
        *delay = limit;
        return true;
    }
    const bound_t* m = blk()->matrix();
    // Going back in time is moving the reference clock forward; the caller's
    // point stays untouched.
    ScratchArray<double, 32> q(n);
    for (uint32_t k = 0; k < n; ++k) q[k] = p[k];
    const double s = p[0];
    double best = 0;
    for (uint32_t i = 1; i < n; ++i) {
        const bound_t b = m[i];
        if (!boundIsFinite(b)) continue;
        double e = boundValue(b) - p[0] + p[i];
        if (!(e >= 0)) continue;
        if (!boundIsWeak(b)) e = base::nextBelow(e, STEP);
        if (e > best) {
            q[0] = s + e;
            if (dbm::containsPoint(q.get(), m, n)) best = e;
            q[0] = s;
        }
    }
    if (best > limit) best = limit;
    *delay = best;
    return best > 0;
}

bool zone_t::chooseValuation(double* v, uint32_t /*dim*/, bool* freeClock) const
{
    DBM_ENTRY("zone_t::chooseValuation");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) return false;
    const uint32_t n = blk()->dim();
    const bound_t* m = blk()->matrix();
    v[0] = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (freeClock[i]) v[i] = 0;
    }
    for (uint32_t j = 1; j < n; ++j) {
        if (!freeClock[j]) continue;
        const bound_t lb = m[j];
        const bound_t ub = m[j * n];
        double lo = -static_cast<double>(boundValue(lb));
        bool loStrict = !boundIsWeak(lb);
        double hi = boundIsFinite(ub) ? boundValue(ub) : static_cast<double>(VALUE_INF);
        bool hiStrict = boundIsFinite(ub) ? !boundIsWeak(ub) : true;
        // Narrow the interval by the clocks whose values are known by now.
        for (uint32_t k = 1; k < n; ++k) {
            if (freeClock[k]) continue;
            const bound_t u = m[j * n + k];
            if (boundIsFinite(u)) {
                const double h = v[k] + boundValue(u);
                if (hi > h || (hi == h && !hiStrict)) {
                    hi = h;
                    hiStrict = !boundIsWeak(u);
                }
            }
            const bound_t l = m[k * n + j];
            if (boundIsFinite(l)) {
                const double g = v[k] - boundValue(l);
                if (lo < g || (lo == g && !loStrict)) {
                    lo = g;
                    loStrict = !boundIsWeak(l);
                }
            }
        }
        // The smallest integer the interval allows, else its midpoint.
        double x;
        if (!loStrict && lo == std::floor(lo)) {
            x = lo;
        } else {
            const double next = std::fabs(lo) < 4503599627370496.0 ? std::floor(lo) + 1 : lo + 1;
            if (hi > next || (hi == next && !hiStrict)) {
                x = next;
            } else if (hi == next) {
                x = (lo + hi) / 2;
            } else {
                x = hiStrict ? (lo + hi) / 2 : hi;
            }
        }
        v[j] = x;
        freeClock[j] = false;
    }
    return dbm::containsPoint(v, m, n);
}

double* zone_t::getValuation(double* values, uint32_t dim, bool* freeClock) const
{
    DBM_ENTRY("zone_t::getValuation");
    DBM_REQUIRE_ZONE(*this);
    if (w_ & 1) throw std::out_of_range("No clock valuation for empty DBMs");
    const uint32_t n = blk()->dim();
    // A shorter array than the zone's dimension cannot take a valuation.
    if (dim < n) throw std::out_of_range("Clock valuation");
    ScratchArray<bool, 64> all(freeClock == nullptr ? n : 0);
    if (freeClock == nullptr) {
        for (uint32_t k = 0; k < n; ++k) all[k] = true;
        freeClock = all.get();
    }
    if (!chooseValuation(values, n, freeClock)) throw std::out_of_range("Clock valuation");
    return values;
}

} // namespace dbm
