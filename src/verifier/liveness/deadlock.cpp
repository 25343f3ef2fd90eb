#include "verifier/liveness/deadlock.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "dbm/dbm.h"
#include "dbm/scratch.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "pipeline/keys.h"
#include "verifier/core/filter_configuration.h"

// ---- DeadlockHelper ---------------------------------------------------------------------------

DeadlockHelper::DeadlockHelper(const FilterConfiguration* configuration)
    : configuration(configuration)
{
    if (configuration == nullptr) throw Bug("Deadlock predicate without a filter registry");
    using ChainFilter = pipeline::Filter<Successor, Successor>;
    transition = addMember(
        configuration->require<pipeline::Filter<SymbolicState, Successor>>("transition-filter"));
    ChainFilter* successor = addMember(configuration->createAs<ChainFilter>("successor-filter"));
    copy = addMember(configuration->require<ChainFilter>("copy-filter"));
    auto* emit = addMember(
        pipeline::makeSinkAdapter<Successor>([this](Successor* s) { return emitEnabledZone(s); }));
    auto* collect = addMember(pipeline::makeSinkAdapter<Successor>(
        [this](Successor* s) { return collectTransition(s); }));

    transition->setSink(collect);
    if (successor != nullptr) {
        copy->setSink(successor);
        successor->setSink(emit);
    } else {
        copy->setSink(emit);
    }
}

void DeadlockHelper::setProperty(const char* key, const void* value)
{
    members.setProperty(key, value);
    if (key == pipeline::keys::SYSTEM) system = static_cast<System*>(const_cast<void*>(value));
}

bool DeadlockHelper::collectTransition(Successor* successor)
{
    if (successor == nullptr) return true;
    if (isEmptyTransition(successor->transition)) {
        announced = std::move(successor->state);
        return true;
    }
    // The filter reuses its buffer for the next transition: the edges are
    // copied, which costs less than interning them.
    const auto offset = static_cast<uint32_t>(listed.size());
    bool trivial = true;
    for (Transition edge = successor->transition; *edge != nullptr; ++edge) {
        listed.push_back(*edge);
        if ((*edge)->guard && !(*edge)->guard->trivial) trivial = false;
    }
    listed.push_back(nullptr);
    (trivial ? trivialGuards : clockGuards).push_back(offset);
    return true;
}

bool DeadlockHelper::put(SymbolicState* state)
{
    if (!system) throw Bug("Deadlock predicate without a system");
    listed.clear();
    trivialGuards.clear();
    clockGuards.clear();
    // The transition filter takes a copy, which the end of its transitions
    // hands back: the copy filter announces each of them with it.
    transition->put(state->clone());
    Successor element{std::move(announced), nullptr, {}};
    if (!element.state) throw Bug("The transition filter kept the state it announced");
    stop = false;
    covered = false;
    if (trivialGuards.empty() && clockGuards.empty()) return true;

    source = state;
    // Nothing is listed any more, so the edge arrays stay where they are.
    auto examine = [&](uint32_t offset) {
        element.transition = listed.data() + offset;
        copy->put(&element);
    };
    for (auto t = trivialGuards.rbegin(); t != trivialGuards.rend() && !stop; ++t) examine(*t);
    for (auto t = clockGuards.begin(); t != clockGuards.end() && !stop; ++t) examine(*t);
    // The end of the state's transitions: the copy filter takes the copy
    // for the transition it may still hold.
    element.transition = EMPTY_TRANSITION;
    copy->put(&element);
    return !stop;
}

bool DeadlockHelper::emitEnabledZone(Successor* successor)
{
    if (successor == nullptr) return true;
    SymbolicState* target = successor->state.get();
    if (system->checkInvariants(target, nullptr, nullptr)) {
        system->recordStepBack(source, successor->transition, successor->condition.get(),
                               stepBackBuffers);
        // A transition the copy filter still held when the zone was found
        // covered is evaluated as before, but there is no part left to find.
        if (covered) return true;
        // Stopped clocks are left out: working them out below can fail,
        // which the shortcut must not hide.
        if (wholeZoneEnds && !system->usesStopwatches && stepsBackOverWhole(target->federation)) {
            covered = true;
            stop = true;
            return true;
        }
        const bool delays =
            !source->hasUrgentOrCommitted(-1) && !source->hasEnabledUrgentSync(-1, nullptr);
        if (wholeZoneEnds && delays && !system->usesStopwatches &&
            delayedStepBackCoversWhole(target->federation)) {
            covered = true;
            stop = true;
            return true;
        }
        dbm::fed_t part = target->federation;
        System::applyStepBack(stepBackBuffers, part);
        if (delays) {
            bool frozen = false;
            if (system->usesStopwatches) {
                const size_t clocks =
                    std::max<size_t>({1, system->clocks.size(), part.getDimension()});
                const size_t words = (clocks + 31) / 32;
                dbm::ScratchArray<uint32_t, 8> bits(2 * words);
                std::memset(bits.get(), 0, 2 * words * sizeof(uint32_t));
                if (system->computeStoppedClocks(source, bits.get())) {
                    part.downFrozen(bits.get());
                    frozen = true;
                }
            }
            if (!frozen) part.down();
        }
        if (!sink->put(&part)) stop = true;
    }
    return true;
}

bool DeadlockHelper::stepsBackOverWhole(const dbm::fed_t& reached)
{
    // Stepping back frees the reset clocks of the reached zone and narrows
    // the result by the recorded constraints, and letting time pass only
    // widens it. So when every point of the source zone, with the recorded
    // resets applied, lies in the reached zone, and the source zone meets
    // each recorded constraint, the part holds the whole source zone.
    if (stepBackBuffers.unrecordedWrites) return false;
    const dbm::fed_t& zone = source->federation;
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty() || reached.getDimension() != dim) return false;
    for (const dbm::clockcons_t& c : stepBackBuffers.constraints) {
        if (c.i >= dim || c.j >= dim || zone.hasLooserBound(c.i, c.j, c.value)) return false;
    }
    for (const auto& [clock, value] : stepBackBuffers.resets) {
        if (clock <= 0 || static_cast<uint32_t>(clock) >= dim || value < 0) return false;
    }
    // Each member of the zone with the resets applied, in scratch space,
    // must lie within one member of the reached zone.
    const size_t cells = static_cast<size_t>(dim) * dim;
    dbm::ScratchArray<dbm::bound_t, 256> forward(cells);
    for (const dbm::zone_t& member : zone) {
        std::memcpy(forward.get(), member.getMatrix(), cells * sizeof(dbm::bound_t));
        for (const auto& [clock, value] : stepBackBuffers.resets)
            dbm::resetClock(forward.get(), dim, static_cast<uint32_t>(clock), value);
        if ((reached.relationWithDBM(forward.get(), dim) & dbm::SUPERSET) == 0) return false;
    }
    return true;
}

bool DeadlockHelper::delayedStepBackCoversWhole(const dbm::fed_t& reached)
{
    // The part built below, one member of the reached zone at a time, in
    // scratch space: the resets undone latest first, the recorded
    // constraints, then every point that can wait into it. The whole
    // source zone within one such member is covered by the part.
    if (stepBackBuffers.unrecordedWrites) return false;
    const dbm::fed_t& zone = source->federation;
    const uint32_t dim = zone.getDimension();
    if (zone.isEmpty() || dim < 2 || reached.getDimension() != dim) return false;
    for (const dbm::clockcons_t& c : stepBackBuffers.constraints) {
        if (c.i >= dim || c.j >= dim) return false;
    }
    for (const auto& [clock, value] : stepBackBuffers.resets) {
        if (clock <= 0 || static_cast<uint32_t>(clock) >= dim) return false;
    }
    const size_t cells = static_cast<size_t>(dim) * dim;
    dbm::ScratchArray<dbm::bound_t, 256> back(cells);
    for (const dbm::zone_t& member : reached) {
        std::memcpy(back.get(), member.getMatrix(), cells * sizeof(dbm::bound_t));
        bool empty = false;
        for (auto reset = stepBackBuffers.resets.rbegin();
             reset != stepBackBuffers.resets.rend() && !empty; ++reset) {
            const auto clock = static_cast<uint32_t>(reset->first);
            empty = !dbm::constrainValue(back.get(), dim, clock, reset->second);
            if (!empty) dbm::freeClock(back.get(), dim, clock);
        }
        if (!empty && !stepBackBuffers.constraints.empty())
            empty = !dbm::constrainBatch(back.get(), dim, stepBackBuffers.constraints.data(),
                                         stepBackBuffers.constraints.size());
        if (empty) continue;
        dbm::down(back.get(), dim);
        bool all = true;
        for (const dbm::zone_t& z : zone) {
            if (!dbm::isSubsetEq(z.getMatrix(), back.get(), dim)) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// ---- DeadlockExpr and NotDeadlockExpr ---------------------------------------------------------

namespace {

SymbolicState* symbolicPart(PublicState* state, const SourcePosition& position)
{
    SymbolicState* symbolic = state != nullptr ? state->getSymbolicState() : nullptr;
    if (symbolic == nullptr)
        throw CannotEvaluateExpression("deadlock can only be evaluated on a symbolic state",
                                       position.start, position.end);
    return symbolic;
}

// Members of a deadlock expression: the helper, with the expression's
// federation adapter as its sink, configured for the system and initialised.
template <class F>
DeadlockHelper* buildHelper(pipeline::ConnectableCollection& members,
                            const FilterConfiguration* configuration, System* system, F unite)
{
    auto* adapter = pipeline::makeSinkAdapter<dbm::fed_t>(std::move(unite));
    members.add(adapter);
    auto* helper = new DeadlockHelper(configuration);
    members.add(helper);
    helper->setSink(adapter);
    members.setProperty(pipeline::keys::SYSTEM, system);
    members.init();
    return helper;
}

} // namespace

DeadlockExpr::DeadlockExpr(const FilterConfiguration* configuration, System* system)
    : configuration(configuration), system(system)
{
    trivial = false;
    convex = false;
    helper = buildHelper(members, configuration, system,
                         [this](dbm::fed_t* part) { return subtract(part); });
    helper->setWholeZoneEnds(true);
}

DeadlockExpr::~DeadlockExpr()
{
    try {
        members.cleanup();
    } catch (...) {}
}

void DeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitDeadlock(this); }

ExpressionRef DeadlockExpr::negate()
{
    return ExpressionRef(new NotDeadlockExpr(configuration, system.get()));
}

bool DeadlockExpr::subtract(dbm::fed_t* part)
{
    accumulator.subtract(*part);
    return !accumulator.isEmpty();
}

int32_t DeadlockExpr::evaluate(PublicState* state)
{
    SymbolicState* symbolic = symbolicPart(state, position);
    accumulator = symbolic->federation;
    try {
        helper->put(symbolic);
    } catch (...) {
        accumulator = dbm::fed_t(1);
        throw;
    }
    if (helper->coveredWhole()) accumulator.setEmptyDim(symbolic->federation.getDimension());
    symbolic->federation = accumulator;
    accumulator = dbm::fed_t(1);
    return symbolic->federation.isEmpty() ? 0 : 1;
}

bool DeadlockExpr::normalise() { throw Bug("DeadlockExpr::normalise() is not implemented"); }

NotDeadlockExpr::NotDeadlockExpr(const FilterConfiguration* configuration, System* system)
    : configuration(configuration),
      system(system),
      accumulator(static_cast<uint32_t>(std::max<size_t>(1, system ? system->clocks.size() : 1)))
{
    trivial = false;
    convex = false;
    helper = buildHelper(members, configuration, system,
                         [this](dbm::fed_t* part) { return unite(part); });
}

NotDeadlockExpr::~NotDeadlockExpr()
{
    try {
        members.cleanup();
    } catch (...) {}
}

void NotDeadlockExpr::accept(ExpressionVisitor& visitor) { visitor.visitNotDeadlock(this); }

ExpressionRef NotDeadlockExpr::negate()
{
    return ExpressionRef(new DeadlockExpr(configuration, system.get()));
}

bool NotDeadlockExpr::unite(dbm::fed_t* part)
{
    accumulator.unionWith(*part);
    return true;
}

int32_t NotDeadlockExpr::evaluate(PublicState* state)
{
    SymbolicState* symbolic = symbolicPart(state, position);
    // Sized after the state rather than the system at construction, which
    // may have gained a clock since.
    const uint32_t dim = symbolic->federation.getDimension();
    accumulator.setEmptyDim(dim);
    try {
        helper->put(symbolic);
    } catch (...) {
        accumulator.setEmptyDim(dim);
        throw;
    }
    // The parts reach outside the zone: time predecessors and undone resets
    // extend beyond it.
    symbolic->federation.intersectWith(accumulator);
    accumulator.setEmptyDim(dim);
    return symbolic->federation.isEmpty() ? 0 : 1;
}

bool NotDeadlockExpr::normalise() { throw Bug("NotDeadlockExpr::normalise() is not implemented"); }
