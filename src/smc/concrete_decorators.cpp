#include "smc/concrete_decorators.h"

#include <limits>

#include "model/concrete_state.h"
#include "model/system.h"

namespace {

// Clock value k of the decorated state; 0 for the reference clock.
double clockValue(PublicState* state, uint32_t k)
{
    if (k == 0) return 0.0;
    ConcreteState* concrete = state->getConcreteState();
    ClockValues& values = concrete->getClockValues();
    if (k < values.values.size()) return values.values[k];
    return values.at(*concrete->getSystem(), k);
}

} // namespace

bool CSDecorator::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        const dbm::clockcons_t& c = constraints[k];
        const bool strict = (c.value & 1) == 0;
        const double bound = static_cast<double>(static_cast<int32_t>(c.value) >> 1);
        if (!tightenDouble(c.i, c.j, strict, bound)) return false;
    }
    return true;
}

bool CSDecorator::tightenDouble(uint32_t i, uint32_t j, bool strict, double c)
{
    if (i != 0 && j == 0) {
        // x_i <= c or x_i < c.
        const double ri = rates[i];
        const double vi = clockValue(wrapped, i);
        if (ri >= 0 && strict && vi >= c) return false;
        if (ri >= 0 && !strict && vi > c + EPS) return false;
        if (ri > 0 && !strict && vi >= c) {
            atBound = true;
            return true;
        }
        if (ri == 0) return vi <= c;
        // A clock going down that meets its upper bound now meets it for
        // ever; in particular x <= c holds at x = c.
        if (ri < 0 && (strict ? vi < c : vi <= c)) return true;
        double t = (c - vi) / ri;
        if (t < -EPS) return ri <= 0;
        if (t < 0) {
            atBound = true;
            t = 0;
        }
        if (ri < 0) {
            if (t >= lower) lower = strict ? t + TINY : t;
            return false;
        }
        if (t <= upper) {
            upper = strict ? t - TINY : t;
            return upper >= 0;
        }
        return true;
    }
    if (i == 0 && j != 0) {
        // -x_j <= c or -x_j < c, that is x_j >= -c or x_j > -c.
        const double rj = rates[j];
        const double vj = clockValue(wrapped, j);
        if (rj <= 0 && strict && vj <= -c) return false;
        if (rj <= 0 && !strict && vj < -c - EPS) return false;
        if (rj < 0 && !strict && vj <= -c + EPS) {
            atBound = true;
            return true;
        }
        if (rj == 0) return vj >= -c;
        double t = (c + vj) / rj;
        if (t > EPS) return true;
        if (t > 0) {
            atBound = true;
            t = 0;
        }
        const double s = -t;
        if (rj > 0) {
            if (s >= lower) lower = strict ? s + TINY : s;
            return s <= EPS;
        }
        if (s <= upper) {
            upper = strict ? s - TINY : s;
            return upper >= 0;
        }
        return true;
    }
    if (i == 0 && j == 0) return strict ? 0 < c : 0 <= c;
    // x_i - x_j against c: a delay changes the difference only when the two
    // rates differ.
    const double d0 = clockValue(wrapped, i) - clockValue(wrapped, j);
    const bool violated = strict ? d0 >= c : d0 > c;
    if (rates[i] == rates[j]) return !violated;
    const double t = (c - d0) / (rates[i] - rates[j]);
    if (violated) {
        if (t > 0 && t > lower) lower = t;
        return false;
    }
    if (t > 0 && t < upper) upper = t;
    return true;
}

void PCSDecorator::endEvaluation()
{
    double e = -1.0;
    if (bounds.lower > 0)
        e = bounds.lower;
    else if (bounds.upper <= std::numeric_limits<double>::max())
        e = bounds.upper;
    if (minDelay <= 0)
        minDelay = e;
    else if (0 < e && e < minDelay)
        minDelay = e;
}
