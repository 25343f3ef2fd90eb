#include "verifier/liveness/liveness_detectors.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/scratch.h"
#include "model/symbolic_state.h"
#include "verifier/core/keys.h"

bool mayDelay(SymbolicState* state)
{
    return !state->hasUrgentOrCommitted(-1) && !state->hasEnabledUrgentSync(-1, nullptr);
}

void timePredecessors(System* system, SymbolicState* state, dbm::fed_t& set)
{
    if (system != nullptr && system->usesStopwatches) {
        const size_t clocks = std::max<size_t>({1, system->clocks.size(), set.getDimension()});
        const size_t words = (clocks + 31) / 32;
        dbm::ScratchArray<uint32_t, 8> bits(2 * words);
        std::memset(bits.get(), 0, 2 * words * sizeof(uint32_t));
        if (system->computeStoppedClocks(state, bits.get())) {
            set.downFrozen(bits.get());
            return;
        }
    }
    set.down();
}

namespace {

// Cuts the state's zone down to the invariants of its locations and to the
// predicate, if any; false when nothing is left.
bool clipToInvariantsAndPredicate(SymbolicState* state, Expression* predicate)
{
    if (!state->getSystem()->checkInvariants(state, nullptr, nullptr)) return false;
    return predicate == nullptr || predicate->evaluate(state) != 0;
}

// Hands the successor on when the invariants leave some of its zone;
// otherwise drops it.
bool forwardIfInvariant(pipeline::Sink<Successor>* sink, Successor* successor)
{
    SymbolicState* state = successor->state.get();
    if (!state->getSystem()->checkInvariants(state, nullptr, nullptr)) return false;
    return sink->put(successor);
}

} // namespace

// ---- ConvexDelayFilter --------------------------------------------------------------------

void ConvexDelayFilter::setProperty(const pipeline::Property& property)
{
    property.take(pipeline::keys::EXPRESSION, predicate);
}

bool ConvexDelayFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Delay filter given the end-of-batch element");
    if (!predicate) throw Bug("Liveness delay filter without a predicate");
    SymbolicState* state = successor->state.get();
    if (predicate->evaluate(state) == 0) return false;
    if (mayDelay(state)) {
        state->delay();
        if (predicate->evaluate(state) == 0) return false;
    }
    return forwardIfInvariant(sink, successor);
}

// ---- RestrictedDelayFilter ----------------------------------------------------------------

void RestrictedDelayFilter::setProperty(const pipeline::Property& property)
{
    if (!property.take(pipeline::keys::EXPRESSION, predicate)) return;
    negation = predicate ? predicate->negate() : ExpressionRef();
}

bool RestrictedDelayFilter::put(Successor* successor)
{
    if (successor == nullptr) throw Bug("Delay filter given the end-of-batch element");
    if (!predicate) throw Bug("Liveness delay filter without a predicate");
    SymbolicState* state = successor->state.get();
    if (predicate->evaluate(state) == 0) return false;
    if (mayDelay(state)) {
        state->delay();
        const dbm::fed_t delayed = state->federation;
        dbm::fed_t result(delayed.getDimension());
        for (const dbm::zone_t& zone : delayed) {
            state->federation.assign(zone);
            if (predicate->evaluate(state) == 0) continue;
            dbm::fed_t kept = state->federation;
            state->federation.assign(zone);
            if (negation->evaluate(state) != 0) {
                // What a valuation violating p reaches by delay is no longer
                // inside p for ever.
                dbm::fed_t escaped = state->federation;
                escaped.up();
                kept.subtract(escaped);
            }
            result.unionWith(kept);
        }
        state->federation = result;
        if (result.isEmpty()) return false;
    }
    return forwardIfInvariant(sink, successor);
}

// ---- UnboundednessDetector ----------------------------------------------------------------

void UnboundednessDetector::setProperty(const pipeline::Property& property)
{
    using namespace pipeline::keys;
    property.take(SYSTEM, system) || property.take(EXPRESSION, predicate) ||
        property.take(CLIP_ENDS, clip);
}

bool UnboundednessDetector::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    if (!mayDelay(state) || !state->federation.isUnbounded()) return true;
    // Extrapolation may have dropped an upper bound that an invariant of the
    // current locations still imposes: time cannot pass for ever there.
    bool unbounded;
    {
        const base::Pooled<SymbolicState> probe(state->clone());
        if (clip) {
            unbounded = clipToInvariantsAndPredicate(probe.get(), predicate.get()) &&
                        probe->federation.isUnbounded();
        } else {
            probe->getSystem()->checkInvariants(probe.get(), nullptr, nullptr);
            unbounded = probe->federation.isUnbounded();
        }
    }
    if (unbounded) {
        std::pair<int, int> witness{state->stateId, state->stateId};
        sink->put(&witness);
    }
    return true;
}

// ---- DeadlockDetector ---------------------------------------------------------------------

DeadlockDetector::DeadlockDetector(const FilterConfiguration* configuration)
{
    auto* adapter = addMember(
        pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* part) { return subtract(part); }));
    helper = addMember(new DeadlockHelper(configuration));
    helper->setSink(adapter);
    // Only whether anything of the zone is left matters: a transition
    // enabled from all of it settles that without the parts.
    helper->setWholeZoneEnds(true);
}

void DeadlockDetector::setProperty(const pipeline::Property& property)
{
    members.setProperty(property);
    using namespace pipeline::keys;
    property.take(SYSTEM, system) || property.take(EXPRESSION, predicate) ||
        property.take(CLIP_ENDS, clip);
}

bool DeadlockDetector::subtract(dbm::fed_t* part)
{
    accumulator.subtract(*part);
    return !accumulator.isEmpty();
}

bool DeadlockDetector::isDeadlocked(SymbolicState* state)
{
    const base::Pooled<SymbolicState> probe(state->clone());
    bool deadlocked;
    try {
        const bool delays = mayDelay(probe.get());
        if (delays) {
            probe->delay();
            probe->getSystem()->checkInvariants(probe.get(), nullptr, nullptr);
        }
        accumulator = probe->federation;
        helper->put(probe.get());
        if (helper->coveredWhole() || accumulator.isEmpty()) {
            deadlocked = false;
        } else {
            // Deadlocked valuations from which time leads out of the state's
            // zone (out of p) do not end a run inside p.
            probe->federation.subtract(state->federation);
            if (delays) timePredecessors(system.get(), probe.get(), probe->federation);
            accumulator.subtract(probe->federation);
            deadlocked = !accumulator.isEmpty();
        }
    } catch (...) {
        accumulator = dbm::fed_t(1);
        throw;
    }
    accumulator = dbm::fed_t(1);
    return deadlocked;
}

bool DeadlockDetector::put(Successor* successor)
{
    SymbolicState* state = successor->state.get();
    bool deadlocked;
    if (clip) {
        // The part outside p counts as a way out of p, as the part beyond
        // the state's zone does.
        const base::Pooled<SymbolicState> inside(state->clone());
        deadlocked = clipToInvariantsAndPredicate(inside.get(), predicate.get()) &&
                     isDeadlocked(inside.get());
    } else {
        deadlocked = isDeadlocked(state);
    }
    if (deadlocked) {
        std::pair<int, int> witness{state->stateId, state->stateId};
        sink->put(&witness);
    }
    return true;
}
