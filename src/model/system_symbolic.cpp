#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "base/exceptions.h"
#include "base/pooled.h"
#include "model/clockexpr.h"
#include "model/decorators.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/step_back.h"
#include "model/symbolic_state.h"
#include "model/system.h"

// ---- Initial state -------------------------------------------------------------------------------

void System::checkInitialInvariants(PublicState* state)
{
    uint64_t failed = 0;
    if (checkInvariants(state, nullptr, &failed)) return;
    const Location* location = state->getLocation(static_cast<uint32_t>(failed));
    throw InitialStateUndefinedException(location->invariant->position.start,
                                         location->invariant->position.end,
                                         location->invariantText);
}

SymbolicState* System::getInitialState()
{
    SymbolicState* state = newSymbolicState();
    try {
        std::fill(state->getIntValues().begin(), state->getIntValues().end(), 0);
        std::fill(state->getMetaValues().begin(), state->getMetaValues().end(), 0);
        for (size_t p = 0; p < processes.size(); ++p)
            state->setLocation(static_cast<uint32_t>(p), processes[p]->initial);
        state->federation.setZero();
        for (uint64_t id : stateVariables) {
            Variable* variable = getVariable(id);
            if (variable != nullptr) variable->setValue(state, variable->initial);
        }
        runInitialiser(state);
        checkInitialInvariants(state);
        return state;
    } catch (...) {
        state->release();
        throw;
    }
}

void System::runInitialiser(PublicState*) {}

// ---- Invariants ------------------------------------------------------------------------------------

namespace {

// Appends the constraints of a conjunction of clock constraints with
// constant operands and non-zero constants, in the order evaluation applies
// them, and notes whether one of its nodes is a clock constraint; false for
// any other expression.
bool appendPlainConstraints(const Expression* expression, std::vector<dbm::clockcons_t>& out,
                            bool& testsZone)
{
    if (expression == nullptr) return false;
    const std::type_info& type = typeid(*expression);
    if (type == typeid(Constant)) return static_cast<const Constant*>(expression)->getValue() != 0;
    if (type == typeid(ClockExpr)) {
        testsZone = true;
        return static_cast<const ClockExpr*>(expression)->appendConstantConstraints(out);
    }
    if (type == typeid(AndExpr)) {
        const auto* conjunction = static_cast<const AndExpr*>(expression);
        return appendPlainConstraints(conjunction->getLeft(), out, testsZone) &&
               appendPlainConstraints(conjunction->getRight(), out, testsZone);
    }
    return false;
}

void readInvariantShape(Location& location)
{
    location.invariantShapeOf = location.invariant.get();
    location.invariantConstraints.clear();
    location.invariantTestsZone = false;
    location.plainInvariant = appendPlainConstraints(
        location.invariant.get(), location.invariantConstraints, location.invariantTestsZone);
    location.invariantDimension = 0;
    // A clock number encoded from a negative one lies outside every zone.
    uint64_t dimension = 0;
    for (const dbm::clockcons_t& c : location.invariantConstraints)
        dimension = std::max({dimension, uint64_t{c.i} + 1, uint64_t{c.j} + 1});
    if (dimension > UINT32_MAX) location.plainInvariant = false;
    if (!location.plainInvariant) {
        location.invariantConstraints.clear();
        return;
    }
    location.invariantDimension = static_cast<uint32_t>(dimension);
}

// Whether the location's invariant is made of constant clock constraints
// within the zones of the dimension given, so that it can be applied to a
// symbolic state without being evaluated.
bool plainWithin(Location& location, uint32_t dimension)
{
    if (location.invariantShapeOf != location.invariant.get()) [[unlikely]]
        readInvariantShape(location);
    return location.plainInvariant && location.invariantDimension <= dimension;
}

// The location's plain invariant applied to a zone as its evaluation does:
// each constraint tightens every member, and a node that tests the zone
// fails on an empty one.
bool holdsPlain(const Location& location, dbm::fed_t& federation)
{
    if (!location.invariantTestsZone) return true;
    for (const dbm::clockcons_t& c : location.invariantConstraints) {
        if (!federation.constrain(c.i, c.j, c.value)) return false;
    }
    return !federation.isEmpty();
}

} // namespace

bool System::checkInvariants(PublicState* state, const uint8_t* mask, uint64_t* failed)
{
    // A plain symbolic state takes the constraints of a plain invariant
    // straight into its zone, in the order and with the outcome of the
    // evaluation; anything else evaluates them.
    const size_t count = processes.size();
    if (typeid(*state) == typeid(SymbolicState)) {
        SymbolicState& symbolic = *static_cast<SymbolicState*>(state);
        dbm::fed_t& federation = symbolic.federation;
        const uint32_t dimension = federation.getDimension();
        Location* const* locations = symbolic.getLocationVector();
        for (size_t p = 0; p < count; ++p) {
            if (mask != nullptr && mask[p] == 0) continue;
            Location* location = locations[p];
            if (location == nullptr || !location->invariant) continue;
            const bool holds = plainWithin(*location, dimension)
                                   ? holdsPlain(*location, federation)
                                   : location->invariant->evaluate(state) != 0;
            if (!holds) {
                if (failed != nullptr) *failed = p;
                return false;
            }
        }
        return true;
    }
    for (size_t p = 0; p < count; ++p) {
        if (mask != nullptr && mask[p] == 0) continue;
        Location* location = state->getLocation(static_cast<uint32_t>(p));
        if (location == nullptr || !location->invariant) continue;
        if (location->invariant->evaluate(state) == 0) {
            if (failed != nullptr) *failed = p;
            return false;
        }
    }
    return true;
}

// ---- Updates -------------------------------------------------------------------------------------------

void System::executeUpdates(PublicState* state, const Edge* const* transition)
{
    if (modest) {
        // Simultaneous assignment: reads see the values before the update,
        // writes go to the wrapper's copy of the whole integer vector.
        ModestState wrapper(state, modestBuffer);
        if (beforeUpdate) beforeUpdate->evaluate(&wrapper);
        for (const Edge* const* edge = transition; *edge != nullptr; ++edge) {
            (*edge)->evaluateUpdate(&wrapper);
        }
        if (afterUpdate) afterUpdate->evaluate(&wrapper);
        wrapper.commit();
        return;
    }
    if (beforeUpdate) beforeUpdate->evaluate(state);
    for (const Edge* const* edge = transition; *edge != nullptr; ++edge) {
        (*edge)->evaluateUpdate(state);
    }
    if (afterUpdate) afterUpdate->evaluate(state);
}

// ---- Stopped clocks ----------------------------------------------------------------------------------------

bool System::computeStoppedClocks(PublicState* state, uint32_t* bits)
{
    if (processes.empty()) return false;
    const size_t words = (std::max<size_t>(1, clocks.size()) + 31) / 32;
    uint32_t* stopped = bits;
    uint32_t* rated = bits + words;
    bool cleared = false;
    bool anyStopped = false;
    auto has = [](const uint32_t* set, uint32_t c) { return (set[c >> 5] >> (c & 31)) & 1; };
    for (size_t p = 0; p < processes.size(); ++p) {
        const Location* location = state->getLocation(static_cast<uint32_t>(p));
        if (location == nullptr) continue;
        for (const RateEntry& entry : location->rates) {
            const int32_t c = entry.clock->evaluate(state);
            // The bit vectors cover the static clocks only; a rate of a
            // dynamic clock has no place in them.
            if (c < 0 || static_cast<size_t>(c) >= clocks.size()) continue;
            const Variable* clock = getVariable(clocks[static_cast<size_t>(c)]);
            if (clock == nullptr || clock->hybrid) continue;
            const int32_t integral = entry.rate->evaluate(state);
            const double rate =
                entry.rate->floatResult ? state->resultRegister : static_cast<double>(integral);
            if (!cleared) {
                std::memset(bits, 0, 2 * words * sizeof(uint32_t));
                cleared = true;
            }
            const uint32_t k = static_cast<uint32_t>(c);
            if (rate == 0.0) {
                DiscreteState::setBit(stopped, k);
                anyStopped = true;
            } else if (rate != 1.0 && mode == 0) {
                throw CannotEvaluateExpression("Symbolic simulation the clock rate must be 0 or 1.",
                                               entry.position.start, entry.position.end, -1,
                                               std::string());
            }
            if (has(stopped, k) && has(rated, k)) {
                throw ModelFailure("[%s.%s] Conflicting %s'==1", processes[p]->name.c_str(),
                                   location->name.c_str(), clock->getName().c_str());
            }
            DiscreteState::setBit(rated, k);
        }
    }
    return anyStopped;
}

// ---- Stepping back ---------------------------------------------------------------------------------------------

void System::stepBack(PublicState* state, const Edge* const* transition, dbm::fed_t& zone,
                      Expression* condition)
{
    StepBackBuffers buffers;
    recordStepBack(state, transition, condition, buffers);
    applyStepBack(buffers, zone);
}

namespace {

void recordCondition(PublicState* state, Expression* condition, PublicState& recorder,
                     StepBackBuffers& buffers)
{
    SymbolicState* symbolic = state->getSymbolicState();
    if (symbolic == nullptr) {
        condition->evaluate(&recorder);
        return;
    }
    // Evaluated on every valuation, with the state's values: evaluating it
    // on the recorder would keep only the first disjunct that holds.
    const base::Pooled<SymbolicState> scratch(symbolic->copyDiscrete());
    dbm::fed_t& federation = scratch->federation;
    federation = dbm::fed_t(symbolic->federation.getDimension());
    federation.setInit();
    if (condition->evaluate(scratch.get()) == 0) federation.setEmpty();
    buffers.admitted = federation;
    buffers.conditioned = true;
}

} // namespace

void System::recordStepBack(PublicState* state, const Edge* const* transition,
                            Expression* condition, StepBackBuffers& buffers)
{
    const PublicState* source = state;
    buffers.ints = source->getIntValues();
    buffers.metas = source->getMetaValues();
    buffers.constraints.clear();
    buffers.resets.clear();
    buffers.unrecordedWrites = false;
    buffers.conditioned = false;
    StepBackRecorder recorder(state, buffers);

    for (size_t p = 0; p < processes.size(); ++p) {
        Location* location = state->getLocation(static_cast<uint32_t>(p));
        if (location != nullptr && location->invariant) location->invariant->evaluate(&recorder);
    }
    if (condition != nullptr) recordCondition(state, condition, recorder, buffers);
    for (const Edge* const* edge = transition; *edge != nullptr; ++edge)
        (*edge)->evaluateGuard(&recorder);
    // Stepping back only replays the step's updates: it takes no step.
    const MetaValuesKept kept(*this);
    executeUpdates(&recorder, transition);
}

void System::applyStepBack(const StepBackBuffers& buffers, dbm::fed_t& zone)
{
    // Undo the resets latest first: before a reset the clock could have had
    // any value, provided that afterwards it had the value reset to.
    for (auto reset = buffers.resets.rbegin(); reset != buffers.resets.rend(); ++reset) {
        const uint32_t clock = static_cast<uint32_t>(reset->first);
        zone.constrainValue(clock, reset->second);
        zone.freeClock(clock);
    }
    if (!buffers.constraints.empty())
        zone.constrainBatch(buffers.constraints.data(), buffers.constraints.size());
    if (buffers.conditioned) zone.intersectWith(buffers.admitted);
}
