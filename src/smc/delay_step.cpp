#include "smc/delay_step.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/committed.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "verifier/core/keys.h"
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
    return edge.evaluateDiscreteGuardCode(state) != 0;
}

// The process at its invariant's bound, where no more time may pass.
bool atInvariantBound(ConcreteState& s, const Location& location, CSDecorator& decorator)
{
    if (location.invariant && location.invariant->evaluate(&decorator) == 0) {
        // The decorator keeps a margin below a strict bound, and delays
        // drawn up to it can end inside that margin: the invariant still
        // holds there, only no more time may pass.
        if (location.invariant->evaluate(&s) == 0) throw Bug("State does not satisfy invariant");
        decorator.atBound = true;
    }
    return decorator.atBound;
}

// When a waiting process's outgoing edges let it move: from the earliest
// time one of them is enabled, up to the latest its invariant (upper on
// entry) or an urgent send allows.
struct EdgeWindow {
    double earliest = INF;
    double upper = INF;
    // An urgent send on a general hybrid guard: the process moves at once.
    bool urgentNow = false;
    // A general hybrid guard the race cannot solve: the run fails.
    bool hybrid = false;
};

EdgeWindow edgeWindow(ConcreteState& s, CSDecorator& decorator, const std::vector<EdgeRef>& edges,
                      double upper)
{
    EdgeWindow window;
    window.upper = upper;
    for (const EdgeRef& edge : edges) {
        const Edge* e = edge.get();
        if (e->evaluateDiscreteGuardCode(&decorator) == 0) continue;
        decorator.resetBounds();
        if (isGeneralHybridGuard(*e)) {
            if (!e->evaluateGuard(&s)) continue;
            const int32_t c = e->sync()->evaluate(&decorator);
            if (c != 0 && isUrgentChannel(c))
                window.urgentNow = true;
            else
                window.hybrid = true;
            return window;
        }
        const int32_t c = e->sync()->evaluate(&decorator);
        if (c < 0) continue;
        const bool holds = e->evaluateClockGuard(&decorator) != 0;
        const double lowest = decorator.lower;
        const bool urgentSend = c > 0 && isUrgentChannel(c);
        if (holds && lowest <= 0) {
            window.earliest = 0;
            if (urgentSend && (isInfinite(window.upper) || window.upper >= 0)) window.upper = 0;
            continue;
        }
        if (lowest <= 0 || decorator.atBound) continue;
        if (lowest < window.earliest) window.earliest = lowest;
        if (urgentSend) {
            if (isInfinite(window.upper))
                window.upper = lowest;
            else if (window.upper >= window.earliest)
                window.upper = window.earliest;
        }
    }
    return window;
}

// How a waiting process's draw went: a delay, no part in the race (an
// exponential rate too small to matter), or a time lock to report.
enum class Draw { delay, abstains, timeLock };

// Uniform over a bounded window, exponential after its start when the
// window has no end, and never when no edge will be enabled.
Draw drawWithin(base::RandomGenerator& random, ConcreteState& s, const Process& owner,
                Location& location, const EdgeWindow& window, bool fine, double& d)
{
    const double earliest = window.earliest;
    const double upper = window.upper;
    if (window.urgentNow) {
        d = 0;
    } else if (isInfinite(earliest)) {
        if (!fine && !isInfinite(upper)) return Draw::timeLock;
        d = INF;
    } else if (isInfinite(upper)) {
        if (!location.exponentialRate) {
            throw SystemException("Location %s.%s has unbounded delay but no positive rate.",
                                  owner.name.c_str(), location.name.c_str());
        }
        location.exponentialRate->evaluate(&s);
        const double lambda = s.resultRegister;
        if (!(lambda > MIN_RATE)) return Draw::abstains;
        d = earliest + random.exponential(lambda);
    } else if (upper == earliest) {
        d = earliest;
    } else if (upper > earliest) {
        d = random.uniformRange(earliest, upper);
    } else {
        d = INF;
    }
    return Draw::delay;
}

} // namespace

ConcreteDelay::ConcreteDelay(bool watchOn) : watchOn(watchOn) {}

ConcreteDelay::~ConcreteDelay() = default;

void ConcreteDelay::setProperty(const pipeline::Property& property)
{
    namespace keys = pipeline::keys;
    if (property.take(keys::SYSTEM, system)) {
        const size_t n = system ? system->processes.size() : 0;
        cacheValid.assign(n, false);
        cachedDelay.assign(n, 0.0);
    } else if (property.take(keys::EXPRESSION, watch)) {
        watchOn = true;
    } else if (property.take(keys::SMCSTOPCONDITION, stopCondition)) {
        stopOn = true;
    } else {
        property.take(keys::SMCSTRATEGY, strategy) || property.take(keys::FEEDBACK, feedback) ||
            property.take(keys::SMCCOVER, cover) ||
            property.take(keys::SMCDELAYVARIABLE, delayVariable) ||
            property.take(keys::DELTATIME, deltaTime);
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

// One step of a run is a race: every process enters with the delay after
// which it would move, the shortest delay wins and passes on the state, and
// the winner goes on to the transition step. A process that must move at
// once (committed, urgent, at its invariant's bound) ends the race without
// delay.
bool ConcreteDelay::race(ConcreteState& s, ConcreteSuccessor& successor)
{
    System* sys = system.get();
    if (sys == nullptr) throw Bug("ConcreteDelay: no system");
    const size_t n = s.getLocationCount();

    // Fine steps that only the query asks for leave the model's delays
    // exact.
    const bool fine = computeRates(s, n) || sys->hasFloatInvariant || fineStepQuery;
    successor.rates = rates.data();
    if (cacheValid.size() != n) {
        cacheValid.resize(n, false);
        cachedDelay.resize(n, 0.0);
    }

    RaceTally tally{INF, INF, INF, false};
    winners.clear();
    candidates.clear();
    if (fine) {
        if (!sys->hasGlobalState) clearDelayCache();
        if (tally.best > deltaTime) tally.best = deltaTime;
    }
    if (!enterProcesses(s, fine, tally)) return false;
    if (tally.immediate) return moveAtOnce(s, successor);

    double best = tally.best;
    // Fine steps never let more than a small step pass, so a state that no
    // process will ever leave is met again and again: a run bounded by steps
    // would never end, and one bounded by time would crawl to its bound.
    // Such a state is a dead end, as it is without fine steps. Only a clock
    // bound with a query that asks for fine steps keeps them: its values
    // between here and the bound are seen only through them.
    if (fine && isInfinite(tally.nearest) && isInfinite(tally.minBound) &&
        !(fineStepQuery && bound > 0) && neverMoves(s, n))
        best = INF;
    if (!fine && winners.empty() && !isInfinite(tally.minBound)) {
        applyDelay(s, rates.data(), best < tally.minBound ? best : tally.minBound);
        reportTimeLock(s, -1);
        return false;
    }
    best = boundedDelay(s, best, tally.minBound);
    // A run bounded by steps has no time at which to stop waiting here: it
    // ends in this state, before any clock runs to infinity and before a
    // watched predicate could become true only by waiting for ever.
    if (endAtDeadEnd && isInfinite(best)) {
        if (deadEnd != nullptr) *deadEnd = true;
        return true;
    }
    return passTime(s, successor, best);
}

bool ConcreteDelay::enterProcesses(ConcreteState& s, bool fine, RaceTally& tally)
{
    const size_t n = s.getLocationCount();
    const bool hasCommitted = s.hasCommittedLocation();
    // With global state any move may change another process's window, so
    // no delay is kept from one step to the next.
    const bool keepDelays = !system->hasGlobalState;
    for (size_t p = 0; p < n; ++p) {
        Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const int64_t process = static_cast<int64_t>(p);

        if (hasCommitted) {
            tally.immediate = true;
            if (leavesCommitted(s, process)) candidates.push_back(process);
            continue;
        }
        if (location->urgent || hasUrgentBroadcastOutput(s, process)) {
            candidates.push_back(process);
            tally.immediate = true;
            continue;
        }
        CSDecorator decorator(&s, rates.data());
        if (atInvariantBound(s, *location, decorator)) {
            candidates.push_back(process);
            tally.immediate = true;
            continue;
        }
        // Once some process must move at once no delay matters.
        if (tally.immediate || !candidates.empty()) continue;

        double d;
        if (keepDelays && cacheValid[p]) {
            d = cachedDelay[p];
        } else {
            // The decorator still holds the bounds of the invariant: its
            // upper bound is the latest the process may wait.
            const double upper = isInfinite(decorator.upper) ? INF : decorator.upper;
            if (upper < tally.minBound) tally.minBound = upper;
            const Process& owner = *system->getProcess(process);
            const EdgeWindow window = edgeWindow(
                s, decorator, owner.outgoing[static_cast<size_t>(location->index)], upper);
            if (window.hybrid) {
                reportHybridGuard(s, process);
                return false;
            }
            const Draw draw = drawWithin(random, s, owner, *location, window, fine, d);
            if (draw == Draw::timeLock) {
                reportTimeLock(s, process);
                return false;
            }
            if (draw == Draw::abstains) continue;
            cachedDelay[p] = d;
            // An infinite delay is never kept: a process that waits on a
            // variable another process sets must draw again once it may move.
            cacheValid[p] = !fine && !isInfinite(d);
        }
        if (d < tally.nearest) tally.nearest = d;
        if (d < tally.best) {
            tally.best = d;
            winners.clear();
            winners.push_back(process);
        } else if (d == tally.best) {
            winners.push_back(process);
        }
    }
    return true;
}

bool ConcreteDelay::moveAtOnce(ConcreteState& s, ConcreteSuccessor& successor)
{
    if (candidates.empty()) {
        reportTimeLock(s, -1);
        return false;
    }
    const uint32_t k = random.uniformInt(static_cast<uint32_t>(candidates.size() - 1));
    successor.process = candidates[k];
    successor.immediate = true;
    successor.delay = 0;
    noteMoveBoundValue(s);
    return forward(s, successor);
}

// A clock-bounded run in which nothing would ever move waits until just
// past the bound, so that it ends there rather than at a dead end.
double ConcreteDelay::boundedDelay(ConcreteState& s, double best, double minBound)
{
    if (bound > 0 && isInfinite(best)) {
        const size_t clock =
            boundClock ? static_cast<size_t>(boundClock->evaluate(&s)) : system->clocks.size() - 1;
        if (clock < rates.size()) {
            const double r = rates[clock];
            if (r > 1e-12 || r < -1e-12) {
                best = (bound + 0.1 - s.getClockValues().values[clock]) / r;
                if (best < 0) best = 1.0;
            }
        }
    }
    return best > minBound ? minBound : best;
}

bool ConcreteDelay::passTime(ConcreteState& s, ConcreteSuccessor& successor, double best)
{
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
    noteMoveBoundValue(s);
    if (endsAtBound) {
        // The state at the bound goes the whole way, so that the recorders
        // of a simulation end their trajectories there; nothing moves.
        if (boundReached != nullptr) *boundReached = true;
        successor.process = -1;
        successor.immediate = false;
        return forward(s, successor);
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
    return forward(s, successor);
}

int64_t ConcreteDelay::boundClockIndex(ConcreteState& s)
{
    return boundClock ? boundClock->evaluate(&s) : system->timeClock;
}

void ConcreteDelay::noteMoveBoundValue(ConcreteState& s)
{
    if (moveBoundValue == nullptr) return;
    const int64_t clock = boundClockIndex(s);
    // Read as the checker reads the bounding clock.
    if (clock >= 0) *moveBoundValue = s.getClockValues().at(*system, static_cast<uint32_t>(clock));
}

double ConcreteDelay::timeToBound(ConcreteState& s)
{
    const int64_t clock = boundClockIndex(s);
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

bool ConcreteDelay::drifting(ConcreteState& s, size_t processCount)
{
    for (size_t p = 0; p < processCount; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        if (location->floatGuard) return true;
        for (const RateEntry& entry : location->rates)
            if (entry.varying && entry.rate->usesClocks) return true;
    }
    return false;
}

bool ConcreteDelay::neverMoves(ConcreteState& s, size_t processCount)
{
    // At rates that stay as they are, the race has seen every instant to
    // come: no edge of a waiting process becomes enabled and no invariant
    // ends the wait.
    if (!drifting(s, processCount)) return true;
    // Otherwise the delays are not known beyond this step, only what time
    // cannot change: no process has an edge it could take (its discrete
    // guard holds, and it does not only receive), as only a move changes the
    // variables. The guard is read as the race reads it, its clock
    // constraints left out: through the decorator, which takes them all. A
    // hybrid guard compares clock values in its discrete part, so its edge
    // may become enabled. An invariant may still end the wait, so the run
    // must end here without letting time pass: only a run bounded by steps
    // does, or one whose locations have no invariant.
    CSDecorator decorator(&s, rates.data());
    for (size_t p = 0; p < processCount; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        const Process& owner = *system->getProcess(static_cast<int64_t>(p));
        for (const EdgeRef& edge : owner.outgoing[static_cast<size_t>(location->index)]) {
            const Edge& e = *edge;
            if (isGeneralHybridGuard(e)) return false;
            if (!evaluatesTrue(e, &decorator)) continue;
            if (e.sync()->evaluate(&decorator) >= 0) return false;
        }
    }
    if (endAtDeadEnd) return true;
    for (size_t p = 0; p < processCount; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        // The compiler gives a location without invariant the constant true.
        if (location != nullptr && location->invariant && !location->invariant->isConstant())
            return false;
    }
    return true;
}

// Out of a committed state only a step that leaves a committed location
// may be taken (model/committed.h): one of the process's own edges leaves
// one, or a committed process receives what the process sends.
bool ConcreteDelay::leavesCommitted(ConcreteState& s, int64_t process)
{
    const Location* location = s.getLocation(static_cast<uint32_t>(process));
    const Process* owner = system->getProcess(process);
    for (const EdgeRef& e : owner->outgoing[static_cast<size_t>(location->index)]) {
        if (!evaluatesTrue(*e, &s)) continue;
        const int32_t sync = e->sync()->evaluate(&s);
        if (sync < 0) continue;
        if (leavesCommittedLocation(*e) || (sync > 0 && committedReceiver(s, process, sync)))
            return true;
    }
    return false;
}

bool ConcreteDelay::committedReceiver(ConcreteState& s, int64_t sender, int32_t channel)
{
    const size_t n = s.getLocationCount();
    for (size_t p = 0; p < n; ++p) {
        const Location* location = s.getLocation(static_cast<uint32_t>(p));
        // No edge out of a location that is not committed leaves one.
        if (location == nullptr || !location->committed || static_cast<int64_t>(p) == sender)
            continue;
        const Process& owner = *system->getProcess(static_cast<int64_t>(p));
        for (const EdgeRef& e : owner.outgoing[static_cast<size_t>(location->index)]) {
            if (leavesCommittedLocation(*e) && evaluatesTrue(*e, &s) &&
                e->sync()->evaluate(&s) == -channel)
                return true;
        }
    }
    return false;
}
