/*
 * Gives tests a state whose answers to constraints are set by hand instead of computed from a
 * zone. Constraint and tightening calls only count themselves and return constrainAnswer, while
 * clock reads and writes go to a plain vector that tests may preset or inspect. The counters never
 * go back to zero here, so a test comparing them must allow for earlier calls on the same object.
 */
#pragma once

// A discrete state with a clock part of plain doubles that records what the
// expressions and decorators ask of it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/state.h"

// A distinct location for each i below 32; locations are only compared by
// address in these tests.
inline Location* loc(int i)
{
    // Static storage makes loc(3) the same pointer on each call. It points at a char, so it must
    // not be dereferenced.
    static char pool[32];
    return reinterpret_cast<Location*>(pool + i);
}

class RecordingState : public DiscreteState {
public:
    RecordingState(size_t staticProcesses, size_t dynamicProcesses, size_t intSlots,
                   size_t metaSlots = 0, size_t fpSlots = 0, size_t clocks = 4)
        : DiscreteState(nullptr, staticProcesses, dynamicProcesses, intSlots, metaSlots, fpSlots),
          clockValues(clocks, 0.0)
    {}

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override
    {
        ++constrainCalls;
        // Copied, so the test can look after the caller's array is gone; a later call replaces the
        // list.
        lastConstraints.assign(constraints, constraints + count);
        return constrainAnswer;
    }
    bool tightenDouble(uint32_t, uint32_t, bool, double) override
    {
        ++tightenCalls;
        return constrainAnswer;
    }
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override
    {
        ++tightenCalls;
        return constrainAnswer;
    }
    void resetClock(uint32_t clock, int32_t value) override
    {
        ++resetCalls;
        // The index is unchecked and must be below the constructor's clocks argument, 4 by
        // default.
        clockValues[clock] = value;
    }
    void copyClock(uint32_t destination, uint32_t source) override
    {
        clockValues[destination] = clockValues[source];
    }
    void setClock(uint32_t clock, SourcePosition position, double value) override
    {
        // Shared with getClock, so a later read overwrites what a write recorded.
        lastPosition = position;
        clockValues[clock] = value;
    }
    void getClock(uint32_t clock, double& value, SourcePosition position) override
    {
        lastPosition = position;
        value = clockValues[clock];
    }
    SymbolicState* getSymbolicState() override { return symbolic; }
    ConcreteState* getConcreteState() override { return concrete; }
    void beginEvaluation() override { ++beginCalls; }
    void endEvaluation() override { ++endCalls; }

    std::vector<double> clockValues;
    bool constrainAnswer = false;
    int constrainCalls = 0;
    int tightenCalls = 0;
    int resetCalls = 0;
    int beginCalls = 0;
    int endCalls = 0;
    std::vector<dbm::clockcons_t> lastConstraints;
    SourcePosition lastPosition{-5, -5};
    SymbolicState* symbolic = nullptr;
    ConcreteState* concrete = nullptr;
};
