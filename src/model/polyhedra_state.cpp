#include "model/polyhedra_state.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/exceptions.h"
#include "dbm/scratch.h"
#include "model/location.h"
#include "model/system.h"
#include "model/variable.h"

namespace {

size_t staticClockCount(const System* system)
{
    // Like a zone, the polyhedron always has the reference clock.
    return std::max<size_t>(1, system->clocks.size());
}

} // namespace

PolyhedraState::PolyhedraState(System* system)
    : DiscreteState(system), polyhedron(staticClockCount(system))
{}

PolyhedraState::~PolyhedraState() = default;

bool PolyhedraState::constrain(const dbm::clockcons_t* constraints, size_t count)
{
    return polyhedron.constrainAll(constraints, count);
}

bool PolyhedraState::tighten(uint32_t i, uint32_t j, dbm::bound_t bound)
{
    return polyhedron.satisfies(i, j, bound);
}

void PolyhedraState::resetClock(uint32_t clock, int32_t value)
{
    polyhedron.resetClock(clock, value);
}

void PolyhedraState::copyClock(uint32_t destination, uint32_t source)
{
    polyhedron.copyClock(destination, source);
}

bool PolyhedraState::tightenDouble(uint32_t, uint32_t, bool, double)
{
    throw Bug("PolyhedraState::tightenDouble may not be called.");
}

void PolyhedraState::setClock(uint32_t, SourcePosition, double)
{
    throw Bug("PolyhedraState::setClock is not implemented");
}

void PolyhedraState::getClock(uint32_t, double&, SourcePosition)
{
    throw Bug("PolyhedraState::getClock is not implemented");
}

void PolyhedraState::delay()
{
    // The stopped set comes first, sized by the system's static clocks; the
    // buffer also covers the polyhedron's dimension, should the two differ.
    const size_t words = (std::max(staticClockCount(system), polyhedron.getDimension()) + 31) / 32;
    dbm::ScratchArray<uint32_t, 8> bits(2 * words);
    std::memset(bits.get(), 0, 2 * words * sizeof(uint32_t));
    if (system->computeStoppedClocks(this, bits.get())) {
        polyhedron.delay(bits.get());
    } else {
        polyhedron.delayAll();
    }
}

PolyhedraState* System::getInitialPolyhedraState()
{
    // Destroyed on every exception until it is handed out.
    std::unique_ptr<PolyhedraState> state(new PolyhedraState(this));
    for (size_t p = 0; p < processes.size(); ++p)
        state->setLocation(static_cast<uint32_t>(p), processes[p]->initial);
    for (uint64_t id : stateVariables) {
        Variable* variable = getVariable(id);
        if (variable != nullptr) variable->setValue(state.get(), variable->initial);
    }
    // Every clock 0: initial clock values are not used here.
    state->getPolyhedron().setZero();
    runInitialiser(state.get());

    checkInitialInvariants(state.get());
    return state.release();
}
