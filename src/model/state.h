#pragma once

// The state interface through which the bytecode, the run-time expressions
// and the variables read and change a state, and the discrete part that
// every concrete state class starts with.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "dbm/constraints.h"

class System;
class Location;
class Edge;
class SymbolicState;
class ConcreteState;

// Source span of a model expression or of a bytecode instruction. The
// default value, (0, 2147483647), means "no position".
struct SourcePosition {
    int32_t start = 0;
    int32_t end = 2147483647;

    bool operator==(const SourcePosition&) const = default;
};

// Abstract state. Clocks are numbered with 0 as the reference clock, static
// clocks first, then the clocks of dynamic processes.
//
// Value vectors have two accessors: the read-only form (called on a const
// state) is the one to read through, the mutable form the one to write
// through. A decorator may answer them differently (ModestState reads the
// values before an update and writes to a private copy), so code that
// evaluates model expressions keeps the two apart.
class PublicState {
public:
    // Floating-point result register: an expression with a floating-point
    // value leaves it here; the caller reads it right after the evaluation.
    double resultRegister = 0.0;

    PublicState() = default;
    PublicState(const PublicState&) = default;
    PublicState& operator=(const PublicState&) = default;
    virtual ~PublicState() = default;

    virtual std::vector<int32_t>& getIntValues() = 0;
    virtual const std::vector<int32_t>& getIntValues() const = 0;
    virtual std::vector<double>& getFPValues() = 0;
    virtual const std::vector<double>& getFPValues() const = 0;
    virtual std::vector<int32_t>& getMetaValues() = 0;
    virtual const std::vector<int32_t>& getMetaValues() const = 0;

    // Conjoins the constraints with the clock part; false when the clock
    // part became empty (or, on clock values, a constraint is violated).
    virtual bool constrain(const dbm::clockcons_t* constraints, size_t count) = 0;
    // x_i - x_j < bound (strict) or <= bound against a floating-point bound.
    virtual bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) = 0;
    // Whether the clock part admits x_i - x_j within the bound.
    virtual bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) = 0;
    virtual void resetClock(uint32_t clock, int32_t value) = 0;
    virtual void copyClock(uint32_t destination, uint32_t source) = 0;
    // Current location of a process; null for a dynamic process slot without
    // a running instance.
    virtual Location* getLocation(uint32_t process) const = 0;
    virtual System* getSystem() const = 0;
    // Real-valued clock access; the position only feeds error reports.
    virtual void setClock(uint32_t clock, SourcePosition position, double value) = 0;
    virtual void getClock(uint32_t clock, double& value, SourcePosition position) = 0;
    virtual SymbolicState* getSymbolicState() { return nullptr; }
    virtual ConcreteState* getConcreteState() { return nullptr; }
    // Process slots beyond the static processes that printing shall show.
    virtual uint64_t getDynamicProcessCount() const { return 0; }
    // Called around the evaluation of a clock-valued operand.
    virtual void beginEvaluation() {}
    virtual void endEvaluation() {}
};

// The discrete part of a state: one location per process slot (static
// processes first, then the dynamic process slots) and the integer, meta and
// floating-point value vectors. Abstract: the clock part comes with the
// subclasses.
class DiscreteState : public PublicState {
public:
    // A state of the given shape: every location entry null, every integer
    // and meta value 0, floating-point values 0.0.
    DiscreteState(System* system, size_t staticProcesses, size_t dynamicProcesses, size_t intSlots,
                  size_t metaSlots, size_t fpSlots);
    // A state shaped after the system's processes and slots (defined with
    // the System).
    explicit DiscreteState(System* system);
    DiscreteState(const DiscreteState& other);
    DiscreteState& operator=(const DiscreteState&) = delete;
    ~DiscreteState() override;

    std::vector<int32_t>& getIntValues() final { return intValues; }
    const std::vector<int32_t>& getIntValues() const final { return intValues; }
    std::vector<double>& getFPValues() final { return fpValues; }
    const std::vector<double>& getFPValues() const final { return fpValues; }
    std::vector<int32_t>& getMetaValues() final { return metaValues; }
    const std::vector<int32_t>& getMetaValues() const final { return metaValues; }

    // No bounds check: the caller passes a valid process number.
    Location* getLocation(uint32_t process) const override { return locationVector[process]; }
    void setLocation(uint32_t process, Location* location) { locationVector[process] = location; }
    System* getSystem() const override { return system; }

    size_t getStaticProcessCount() const noexcept { return staticProcessCount; }
    size_t getDynamicProcessSlots() const noexcept { return dynamicProcessSlots; }
    size_t getLocationCount() const noexcept { return staticProcessCount + dynamicProcessSlots; }
    Location* const* getLocationVector() const noexcept { return locationVector; }

    // Appends n null dynamic process slots. Throws Bug when the vector
    // cannot be enlarged; the state is then unchanged.
    bool growLocations(size_t n);
    // Grows the dynamic process slots to at least n.
    void reserveDynamicProcesses(size_t n);

    // Copies the static location entries of the other state, its integer
    // and its meta values; floating-point values and dynamic slots stay.
    void assign(const DiscreteState& other);
    // Same static locations and same integer values; meta values,
    // floating-point values and dynamic slots take no part.
    bool equals(const DiscreteState& other) const;

    // Urgency tests over the static processes a group selects (below 0:
    // every one; otherwise those whose group number equals it) or a mask
    // selects (one byte per static process, non-zero selects).
    bool hasUrgentOrCommitted(int32_t group) const;
    bool hasCommitted(int32_t group) const;
    // With a null mask: every static and dynamic slot that holds a location.
    bool hasUrgentOrCommittedMasked(const uint8_t* mask) const;
    // Whether an urgent synchronisation can fire in the current locations,
    // judged by discrete guards only, so that time must not pass. Selection
    // by the mask when it is not null, else by the group. Returns false at
    // once, evaluating nothing, while the model has no urgent channel.
    bool hasEnabledUrgentSync(int32_t group, const uint8_t* mask);

    // True when the transition (null-terminated edges) has an edge and no
    // edge's process is now in a loop entry; false for null or empty.
    bool reachesNoLoopEntry(const Edge* const* transition) const;

    // The state line of the system (nothing without a system).
    virtual std::ostream& print(std::ostream& os) const;
    // Restricted to the processes the mask selects (null: all).
    void printMasked(std::ostream& os, const uint8_t* mask) const;
    void printValues(std::ostream& os) const;
    void printLocations(std::ostream& os, const uint8_t* mask) const;

    // Sets bit b of a bit vector of 32-bit words (least significant first).
    static void setBit(uint32_t* bits, uint32_t b) noexcept { bits[b >> 5] |= 1u << (b & 31); }

protected:
    bool isSelected(size_t process, int32_t group, const uint8_t* mask) const noexcept;

    System* system;
    // Resized in place (realloc), so it is a raw array.
    Location** locationVector;
    size_t staticProcessCount;
    size_t dynamicProcessSlots;
    std::vector<int32_t> intValues;
    std::vector<int32_t> metaValues;
    std::vector<double> fpValues;
};
