#include "smc/delay_step.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "pipeline/keys.h"
#include "smc/concrete_decorators.h"
#include "smc/general_hybrid.h"
#include "smc/run_recording.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LARGEST = std::numeric_limits<double>::max();
// Below this an exponential rate lets a process take no part in the race.
constexpr double MIN_RATE = 2.220446049250313e-16;

bool isInfinite(double d) noexcept { return d > LARGEST; }

bool isUrgentChannel(int32_t c)
{
    const int32_t id = c < 0 ? -c : c;
    return id != 0 && static_cast<size_t>(id) <= ChannelTable::size() && ChannelTable::isUrgent(id);
}

// The discrete guard as the race reads it: an evaluation error leaves with
// the position inside the guard where it arose.
bool evaluatesTrue(const Edge& edge, PublicState* state)
{
    const Edge::BoundCode bound(edge);
    return edge.discreteGuard->evaluate(state) != 0;
}

} // namespace

ConcreteDelay::ConcreteDelay(bool watchOn) : watchOn(watchOn) {}

ConcreteDelay::~ConcreteDelay() = default;

void ConcreteDelay::setProperty(const char* key, const void* value)
{
    namespace keys = pipeline::keys;
    if (key == keys::SYSTEM) {
        system = SystemRef(static_cast<System*>(const_cast<void*>(value)));
        const size_t n = system ? system->processes.size() : 0;
        cacheValid.assign(n, false);
        cachedDelay.assign(n, 0.0);
    } else if (key == keys::SMCSTRATEGY) {
        strategy = value;
    } else if (key == keys::FEEDBACK) {
        feedback = static_cast<std::string*>(const_cast<void*>(value));
    } else if (key == keys::EXPRESSION) {
        watch = ExpressionRef(static_cast<Expression*>(const_cast<void*>(value)));
        watchOn = true;
    } else if (key == keys::SMCCOVER) {
        cover = value != nullptr && *static_cast<const bool*>(value);
    } else if (key == keys::SMCSTOPCONDITION) {
        stopCondition = ExpressionRef(static_cast<Expression*>(const_cast<void*>(value)));
        stopOn = true;
    } else if (key == keys::SMCDELAYVARIABLE) {
        delayVariable = static_cast<double*>(const_cast<void*>(value));
    } else if (key == keys::DELTATIME) {
        if (value != nullptr) deltaTime = *static_cast<const double*>(value);
    }
}

void ConcreteDelay::clearDelayCache() { std::fill(cacheValid.begin(), cacheValid.end(), false); }

bool ConcreteDelay::put(ConcreteState* state)
{
    // The copy is made only for a sink that reads it; otherwise a step
    // allocates nothing.
    std::unique_ptr<ConcreteState> before;
    if (beforeNeeded) before = std::make_unique<ConcreteState>(*state);
    ConcreteSuccessor successor;
    successor.state = state;
    successor.before = before.get();
    return race(*state, successor);
}

bool ConcreteDelay::computeRates(ConcreteState& s, size_t processCount)
{
    rates.assign(s.getClockValues().values.size(), 1.0);
    bool fine = false;
    for (size_t p = 0; p < processCount; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        if (location->floatGuard) fine = true;
        for (const RateEntry& entry : location->rates) {
            const int32_t clock = entry.clock->evaluate(&s);
            entry.rate->evaluate(&s);
            if (clock >= 0 && static_cast<size_t>(clock) < rates.size())
                rates[static_cast<size_t>(clock)] = s.resultRegister;
            if (entry.varying) fine = true;
        }
    }
    return fine;
}

bool ConcreteDelay::race(ConcreteState& s, ConcreteSuccessor& successor)
{
    System* sys = system.get();
    if (sys == nullptr) throw Bug("ConcreteDelay: no system");
    const size_t n = s.getLocationCount();
    const bool hasCommitted = s.hasCommittedLocation();

    // Fine steps that only the query asks for leave the model's delays
    // exact.
    const bool locationsFine = computeRates(s, n);
    const bool modelFine = locationsFine || sys->hasFloatInvariant;
    const bool fine = modelFine || fineStepQuery;
    successor.rates = rates.data();
    if (cacheValid.size() != n) {
        cacheValid.resize(n, false);
        cachedDelay.resize(n, 0.0);
    }

    double best = INF;
    double minBound = INF;
    // The earliest delay of any process, before fine steps cut it.
    double nearest = INF;
    bool immediate = false;
    winners.clear();
    candidates.clear();
    const bool keepDelays = !sys->hasGlobalState;
    if (fine) {
        if (keepDelays) clearDelayCache();
        if (best > deltaTime) best = deltaTime;
    }

    for (size_t p = 0; p < n; ++p) {
        Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const int64_t process = static_cast<int64_t>(p);

        if (hasCommitted) {
            immediate = true;
            if (location->committed && hasEnabledEdge(s, process)) candidates.push_back(process);
            continue;
        }

        if (location->urgent || hasUrgentBroadcastOutput(s, process)) {
            candidates.push_back(process);
            immediate = true;
            continue;
        }
        CSDecorator decorator(&s, rates.data());
        if (location->invariant && location->invariant->evaluate(&decorator) == 0) {
            // The decorator keeps a margin below a strict bound, and delays
            // drawn up to it can end inside that margin: the invariant
            // still holds there, only no more time may pass.
            if (location->invariant->evaluate(&s) == 0)
                throw Bug("State does not satisfy invariant");
            decorator.atBound = true;
        }
        if (decorator.atBound) {
            candidates.push_back(process);
            immediate = true;
            continue;
        }
        if (immediate || !candidates.empty()) continue;

        double d;
        if (keepDelays && cacheValid[p]) {
            d = cachedDelay[p];
        } else {
            double upper = isInfinite(decorator.upper) ? INF : decorator.upper;
            if (upper < minBound) minBound = upper;
            double earliest = INF;
            bool decided = false;
            d = INF;
            const Process* owner = sys->getProcess(process);
            const std::vector<EdgeRef>& edges =
                owner->outgoing[static_cast<size_t>(location->index)];
            for (const EdgeRef& edge : edges) {
                const Edge* e = edge.get();
                // Both guards, as this copy of a select range has them.
                const Edge::BoundCode bound(*e);
                if (e->discreteGuard->evaluate(&decorator) == 0) continue;
                decorator.resetBounds();
                if (isGeneralHybridGuard(*e)) {
                    if (!e->evaluateGuard(&s)) continue;
                    const int32_t c = e->sync()->evaluate(&decorator);
                    if (c != 0 && isUrgentChannel(c)) {
                        d = 0;
                        decided = true;
                        break;
                    }
                    reportHybridGuard(s, process);
                    return false;
                }
                const int32_t c = e->sync()->evaluate(&decorator);
                if (c < 0) continue;
                const bool holds = e->evaluateClockGuard(&decorator) != 0;
                const double lowest = decorator.lower;
                const bool urgentSend = c > 0 && isUrgentChannel(c);
                if (holds && lowest <= 0) {
                    earliest = 0;
                    if (urgentSend && (isInfinite(upper) || upper >= 0)) upper = 0;
                    continue;
                }
                if (lowest <= 0 || decorator.atBound) continue;
                if (lowest < earliest) earliest = lowest;
                if (urgentSend) {
                    if (isInfinite(upper))
                        upper = lowest;
                    else if (upper >= earliest)
                        upper = earliest;
                }
            }
            if (!decided) {
                if (isInfinite(earliest)) {
                    if (!fine && !isInfinite(upper)) {
                        reportTimeLock(s, process);
                        return false;
                    }
                    d = INF;
                } else if (isInfinite(upper)) {
                    if (!location->exponentialRate) {
                        throw SystemException(
                            "Location %s.%s has unbounded delay but no positive rate.",
                            owner->name.c_str(), location->name.c_str());
                    }
                    location->exponentialRate->evaluate(&s);
                    const double lambda = s.resultRegister;
                    if (!(lambda > MIN_RATE)) continue;
                    d = earliest + random.exponential(lambda);
                } else if (upper == earliest) {
                    d = earliest;
                } else if (upper > earliest) {
                    d = random.uniformRange(earliest, upper);
                } else {
                    d = INF;
                }
            }
            cachedDelay[p] = d;
            // An infinite delay is never kept: a process that waits on a
            // variable another process sets must draw again once it may move.
            cacheValid[p] = !fine && !isInfinite(d);
        }
        if (d < nearest) nearest = d;
        if (d < best) {
            best = d;
            winners.clear();
            winners.push_back(process);
        } else if (d == best) {
            winners.push_back(process);
        }
    }

    if (immediate) {
        if (candidates.empty()) {
            reportTimeLock(s, -1);
            return false;
        }
        const uint32_t k = random.uniformInt(static_cast<uint32_t>(candidates.size() - 1));
        successor.process = candidates[k];
        successor.immediate = true;
        successor.delay = 0;
        if (query != nullptr) query->put(&s);
        return sink != nullptr ? sink->put(&successor) : true;
    }

    // When no process will ever move, fine steps of the query alone would
    // let time pass for ever in a run that no clock bounds: it is at its
    // dead end, as it is without fine steps.
    if (fine && !modelFine && bound == 0 && isInfinite(nearest) && isInfinite(minBound)) best = INF;
    // Floating-point invariants elsewhere in the model make every step a
    // fine one. Where the current locations have no invariant, no hybrid
    // guard and no varying rate, waiting changes nothing but the clocks at
    // fixed rates, so a run bounded by steps in which no process will ever
    // move would take fine steps for ever.
    if (fine && endAtDeadEnd && !locationsFine && isInfinite(nearest) && isInfinite(minBound) &&
        noInvariant(s, n))
        best = INF;
    if (!fine && winners.empty() && !isInfinite(minBound)) {
        applyDelay(s, rates.data(), best < minBound ? best : minBound);
        reportTimeLock(s, -1);
        return false;
    }
    if (bound > 0 && isInfinite(best)) {
        const size_t clock =
            boundClock ? static_cast<size_t>(boundClock->evaluate(&s)) : sys->clocks.size() - 1;
        if (clock < rates.size()) {
            const double r = rates[clock];
            if (r > 1e-12 || r < -1e-12) {
                best = (bound + 0.1 - s.getClockValues().values[clock]) / r;
                if (best < 0) best = 1.0;
            }
        }
    }
    if (best > minBound) best = minBound;
    // A run bounded by steps has no time at which to stop waiting here: it
    // ends in this state, before any clock runs to infinity and before a
    // watched predicate could become true only by waiting for ever.
    if (endAtDeadEnd && isInfinite(best)) {
        if (deadEnd != nullptr) *deadEnd = true;
        return true;
    }
    // Strictly before the winner's move: a move due at the bound itself
    // belongs to the run.
    const double toBound = cutAtBound ? timeToBound(s) : INF;
    const bool boundFirst = toBound < best;
    if (boundFirst) best = toBound;

    bool cut = false;
    if (watchOn && watch) cut = cutDelay(s, best, rates.data(), watch.get());
    if (stopOn && stopCondition) {
        bool met = cutDelay(s, best, rates.data(), stopCondition.get());
        if (!met) met = stopCondition->evaluate(&s) != 0;
        if (met) cut = true;
        if (stopConditionMet != nullptr) *stopConditionMet = met;
    }
    // A watched predicate that becomes true before the bound cuts first.
    const bool endsAtBound = boundFirst && best >= toBound;

    applyDelay(s, rates.data(), best);
    successor.delay = best;
    checkInvariants(s);
    if (endsAtBound) {
        // The state at the bound goes the whole way, so that the recorders
        // of a simulation end their trajectories there; nothing moves.
        if (boundReached != nullptr) *boundReached = true;
        successor.process = -1;
        successor.immediate = false;
        if (query != nullptr) query->put(&s);
        return sink != nullptr ? sink->put(&successor) : true;
    }
    if (cut) return query != nullptr ? query->put(&s) : false;
    if (isInfinite(best) && deadEnd != nullptr) *deadEnd = true;
    if (!winners.empty()) {
        const uint32_t k = random.uniformInt(static_cast<uint32_t>(winners.size() - 1));
        successor.process = winners[k];
    } else {
        successor.process = -1;
    }
    successor.immediate = false;
    if (query != nullptr) query->put(&s);
    return sink != nullptr ? sink->put(&successor) : true;
}

double ConcreteDelay::timeToBound(ConcreteState& s)
{
    const System& sys = *system;
    int64_t clock = boundClock ? boundClock->evaluate(&s) : sys.timeClock;
    if (clock < 0 || static_cast<size_t>(clock) >= rates.size()) return INF;
    const double r = rates[static_cast<size_t>(clock)];
    if (!(r > 0)) return INF;
    const double left =
        static_cast<double>(bound) - s.getClockValues().values[static_cast<size_t>(clock)];
    return left > 0 ? left / r : 0.0;
}

bool ConcreteDelay::cutDelay(ConcreteState& s, double& best, const double* r, Expression* e)
{
    CSDecorator decorator(&s, r);
    e->evaluate(&decorator);
    const double lowest = decorator.lower;
    if (lowest > 0 && lowest <= best) {
        best = lowest;
        return true;
    }
    return false;
}

void ConcreteDelay::applyDelay(ConcreteState& s, const double* r, double d)
{
    // The replay of a recorded run lets time pass with the same rule, so
    // that it meets these values exactly.
    advanceClocks(s.getClockValues().values, r, d);
    if (!isInfinite(d))
        for (double& kept : cachedDelay) kept -= d;
    if (cover) {
        const size_t n = s.getLocationCount();
        for (size_t p = 0; p < n; ++p) {
            Location* location = s.getLocation(static_cast<uint32_t>(p));
            if (location != nullptr) location->timeSpent += d;
        }
    }
    if (delayVariable != nullptr) *delayVariable = d;
    // A run that ends at a dead end lets unbounded time pass: no trace can
    // show that delay, and the state after it says nothing the one before
    // it does not, so the recorded run ends before it.
    if (!isInfinite(d)) recordDelay(runLog, d);
}

void ConcreteDelay::checkInvariants(ConcreteState& s)
{
    const size_t n = s.getLocationCount();
    for (size_t p = 0; p < n; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr || !location->invariant) continue;
        if (location->invariant->evaluate(&s) == 0)
            throw Bug("Successor state does not satisfy invariant");
    }
}

bool ConcreteDelay::hasUrgentBroadcastOutput(ConcreteState& s, int64_t process)
{
    const Location* location = s.getLocation(static_cast<uint32_t>(process));
    for (const EdgeRef& e : location->urgentBroadcastSenders)
        if (evaluatesTrue(*e, &s)) return true;
    return false;
}

bool ConcreteDelay::noInvariant(ConcreteState& s, size_t processCount)
{
    for (size_t p = 0; p < processCount; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        // The compiler gives a location without invariant the constant true.
        if (location != nullptr && location->invariant && !location->invariant->isConstant())
            return false;
    }
    return true;
}

bool ConcreteDelay::hasEnabledEdge(ConcreteState& s, int64_t process)
{
    const Location* location = s.getLocation(static_cast<uint32_t>(process));
    const Process* owner = system->getProcess(process);
    for (const EdgeRef& e : owner->outgoing[static_cast<size_t>(location->index)])
        if (evaluatesTrue(*e, &s)) return true;
    return false;
}
