#pragma once

// The element of symbolic exploration and simulation: a discrete state with
// a federation of zones over the static clocks. States are recycled through
// the pool of their System (System::newSymbolicState takes one, release
// gives it back) instead of being deleted, and copies share their
// federation copy-on-write.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dbm/clock_accessor.h"
#include "dbm/fed.h"
#include "model/state.h"

class SymbolicState : public DiscreteState {
public:
    // Orders states for the passed/waiting lists when a trace of minimal
    // cost is asked for; null when none is installed.
    using CostFunction = int32_t (*)(const SymbolicState& state);

    // Clock number of the "#tau" clock a query adds, -1 while there is
    // none; printProtocol leaves that clock out.
    static int32_t tauClock;

    // The clock part, over the static clocks (clock 0 the reference clock).
    dbm::fed_t federation;
    // Kept for the passed/waiting lists, which store and restore them.
    int32_t storeMark = 0;
    // Names the state in evaluation errors; -1 when unknown.
    int32_t stateId = -1;

    // The discrete part shaped after the system and an empty federation of
    // the system's static clock count. Callers take states from the pool
    // instead (System::newSymbolicState).
    explicit SymbolicState(System* system);
    SymbolicState(const SymbolicState&) = delete;
    SymbolicState& operator=(const SymbolicState&) = delete;
    ~SymbolicState() override;

    // Gives the state back to its system's pool; it keeps its content, and
    // the former holder must not use it any more. A state that is not pooled
    // (see pooled) is deleted instead.
    void release();

    // ---- Copies (new states come from the pool) ----

    // Shares the other's federation and copies its integer and meta values,
    // storeMark, stateId and static locations; floating-point values and
    // dynamic slots stay.
    void assign(const SymbolicState& other);
    // A pool state made equal to this one with assign.
    virtual SymbolicState* clone() const;
    // The discrete part, storeMark and stateId into the target; the target's
    // federation is left alone.
    void copyDiscreteTo(SymbolicState& target) const;
    // A pool state with this discrete part; its federation is whatever the
    // pool state had, for the caller to set.
    SymbolicState* copyDiscrete() const;
    // copyDiscrete, sharing this state's federation.
    SymbolicState* copy() const;

    // ---- PublicState ----

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override;
    // A zone has no real-valued bound to test: true, nothing changes.
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override;
    // Whether some zone admits x_i - x_j within the bound; nothing changes.
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override;
    void resetClock(uint32_t clock, int32_t value) override;
    void copyClock(uint32_t destination, uint32_t source) override;
    // A symbolic state has no clock values: both throw
    // CannotEvaluateExpression naming the clock.
    void setClock(uint32_t clock, SourcePosition position, double value) override;
    void getClock(uint32_t clock, double& value, SourcePosition position) override;
    SymbolicState* getSymbolicState() override { return this; }
    // The discrete state line, then the federation's text and a line end.
    std::ostream& print(std::ostream& os) const override;

    // ---- Time, comparison, cost ----

    // Time elapse; clocks whose rate is 0 in the current locations stay.
    void delay();
    // Different (0), Superset (1), Subset (2) or Equal (3); with a cost
    // function installed, inclusion also needs the including state to be
    // no more costly.
    dbm::zonerel_t relation(const SymbolicState& other) const;
    static void setCostFunction(CostFunction function) noexcept;
    static CostFunction getCostFunction() noexcept;
    // The installed cost function's value; 0 without one.
    static int32_t getCost(const SymbolicState& state);
    // Hooks of the exploration engine; nothing to do for this class.
    void canonize() {}
    void onStored() {}

    // ---- Text forms ----

    // The command protocol's form: locations, the first zone's constraints
    // (essential ones only when minimal), the values. The federation must
    // hold a zone (Bug otherwise).
    void printProtocol(std::ostream& os, bool minimal) const;
    // "x>=1, x<=3" per zone; zones in parentheses joined by " or " when
    // there are several.
    void printZone(std::ostream& os) const;
    // A line end, the selected locations, a line end, the zone text, a
    // blank, the values and a line end.
    void printWithZone(std::ostream& os, const uint8_t* mask) const;

protected:
    // False for states made outside the pool (CCSymbolicState): the pool
    // hands its states out as plain symbolic states, so such a state must
    // never enter it.
    bool pooled = true;

private:
    std::string clockName(uint32_t clock) const;
};

// Names the clocks of a System for the zone printer; the clock of number c
// is the clock variable that evaluates to c on the state given at
// construction. A number no clock variable names prints as "#<number>".
class SystemClockAccessor : public dbm::ClockAccessor {
public:
    SystemClockAccessor(const System* system, PublicState* state);
    std::string getClockName(uint32_t clock) const override;

private:
    const System* system;
    // Per clock number, the position of its variable in the static clock
    // list followed by the dynamic one; -1 where none.
    std::vector<int32_t> positions;
};
