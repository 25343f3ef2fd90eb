#pragma once

// States whose clocks have real values: the states of concrete simulation
// and statistical model checking (ConcreteState, which also keeps the
// running instances of dynamic templates), and a symbolic state that
// carries clock values beside its zone (CCSymbolicState), with which a
// concrete successor is computed by the symbolic machinery.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "model/process.h"
#include "model/state.h"
#include "model/symbolic_state.h"

class System;

// One value per clock, indexed by clock number: the static clocks, then the
// dynamic ones; index 0 is the reference clock. total is values.size().
struct ClockValues {
    std::vector<double> values;
    uint64_t total = 0;
    uint64_t dynamicCount = 0;
    uint64_t staticCount = 0;

    ClockValues() = default;
    // 0.0 for every static and dynamic clock the system has now.
    explicit ClockValues(const System& system);

    // The value of a clock. A clock the system gained after these values
    // were sized (a dynamic clock) is added at 0.0 first; a number beyond
    // the system's clocks is Bug.
    double& at(const System& system, uint32_t clock)
    {
        if (clock < total) return values[clock];
        return grow(system, clock);
    }

private:
    double& grow(const System& system, uint32_t clock);
};

// The running instances of one dynamic template. Positions 0 to
// liveCount - 1 of processes hold the running instances (process k has
// instance position k and number ids[k]); the rest are free for reuse.
struct TemplateInstances {
    int64_t liveCount = 0;
    std::vector<ProcessRef> processes;
    std::vector<int32_t> ids;
};

// One entry per dynamic template of the system, in template order.
using InstanceTable = std::vector<TemplateInstances>;

class ConcreteState : public DiscreteState {
public:
    // Every clock at 0.0; no instance table.
    explicit ConcreteState(System* system);
    // Clock values sized for the system's clocks now (clocks it gained since
    // the source was made are 0.0); the instance table is copied deeply.
    ConcreteState(const ConcreteState& other);
    ConcreteState& operator=(const ConcreteState&) = delete;
    ~ConcreteState() override;

    ClockValues& getClockValues() noexcept { return clockValues; }
    const ClockValues& getClockValues() const noexcept { return clockValues; }

    // Null while the state has none (the plain constructor, or a system
    // without dynamic templates).
    InstanceTable* getInstances() noexcept { return instances.get(); }
    const InstanceTable* getInstances() const noexcept { return instances.get(); }
    void setInstances(std::unique_ptr<InstanceTable> table) noexcept
    {
        instances = std::move(table);
    }
    // Destroys the instance table, releasing its processes.
    void releaseInstanceTable() noexcept { instances.reset(); }

    // ---- PublicState ----

    // Tests on the clock values. A non-strict bound exceeded by a relative
    // error below 1e-14 (relative to the value of clock i) counts as met and
    // moves the clock onto the bound; constraints before a failing one keep
    // their snapping.
    bool constrain(const dbm::clockcons_t* constraints, size_t count) override;
    // Against a floating-point bound; a non-strict one tolerates an absolute
    // excess of 1e-14. Nothing changes.
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override;
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override;
    void resetClock(uint32_t clock, int32_t value) override;
    void copyClock(uint32_t destination, uint32_t source) override;
    void setClock(uint32_t clock, SourcePosition position, double value) override;
    void getClock(uint32_t clock, double& value, SourcePosition position) override;
    ConcreteState* getConcreteState() override { return this; }
    // The discrete state line, then "x=1.5 y=2" for clocks 1 on and a line
    // end.
    std::ostream& print(std::ostream& os) const override;

    // ---- Simulation ----

    // The discrete part into the target, whose zone becomes the initial
    // zone (every clock >= 0).
    void assignDiscreteTo(SymbolicState& target) const;
    // No selected static process (one byte each; null: all) is in an urgent
    // or committed location and no urgent synchronisation is enabled.
    bool mayDelay(const uint8_t* mask);
    // Some static or dynamic slot is in a committed location.
    bool hasCommittedLocation() const;
    // Counts an entry into the current location of every static process.
    void countEnteredLocations();
    // Ends the running dynamic instance with that process number: its slot
    // becomes null and it becomes the first free process of its template,
    // the last running one taking its position. Bug when the number is not
    // a running dynamic instance.
    void exitProcess(int32_t process);
    // Prepares a new run: no instance running, every dynamic slot null.
    void resetDynamicProcesses();

private:
    ClockValues clockValues;
    std::unique_ptr<InstanceTable> instances;
};

// A symbolic state with clock values. Not pooled: it is created like an
// ordinary object (clone makes another one), and release deletes it instead
// of giving it to the pool.
class CCSymbolicState : public SymbolicState {
public:
    // The concrete state's clock values and discrete part, with the initial
    // zone.
    explicit CCSymbolicState(const ConcreteState& state);
    // Clock values copied, the federation shared.
    CCSymbolicState(const CCSymbolicState& other);
    CCSymbolicState& operator=(const CCSymbolicState&) = delete;
    ~CCSymbolicState() override;

    ClockValues& getClockValues() noexcept { return clockValues; }
    const ClockValues& getClockValues() const noexcept { return clockValues; }

    SymbolicState* clone() const override;
    // The zone and the clock value.
    void resetClock(uint32_t clock, int32_t value) override;
    void copyClock(uint32_t destination, uint32_t source) override;
    // The clock value only.
    void setClock(uint32_t clock, SourcePosition position, double value) override;
    void getClock(uint32_t clock, double& value, SourcePosition position) override;

private:
    ClockValues clockValues;
};
