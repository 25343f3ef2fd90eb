#pragma once

// Wrappers of a state that change what some state operations do while the
// rest reach the wrapped state. The wrapped state is not owned and outlives
// its decorator.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/state.h"

// Forwards everything to the wrapped state, except beginEvaluation and
// endEvaluation (which do nothing) and the source position of setClock and
// getClock (which is dropped). Both accessor forms of a value vector reach
// the wrapped state's mutable form.
class StateDecorator : public PublicState {
public:
    explicit StateDecorator(PublicState* wrapped) : wrapped(wrapped) {}
    PublicState* getWrapped() const noexcept { return wrapped; }

    std::vector<int32_t>& getIntValues() override { return wrapped->getIntValues(); }
    const std::vector<int32_t>& getIntValues() const override { return wrapped->getIntValues(); }
    std::vector<double>& getFPValues() override { return wrapped->getFPValues(); }
    const std::vector<double>& getFPValues() const override { return wrapped->getFPValues(); }
    std::vector<int32_t>& getMetaValues() override { return wrapped->getMetaValues(); }
    const std::vector<int32_t>& getMetaValues() const override { return wrapped->getMetaValues(); }

    bool constrain(const dbm::clockcons_t* constraints, size_t count) override
    {
        return wrapped->constrain(constraints, count);
    }
    bool tightenDouble(uint32_t i, uint32_t j, bool strict, double bound) override
    {
        return wrapped->tightenDouble(i, j, strict, bound);
    }
    bool tighten(uint32_t i, uint32_t j, dbm::bound_t bound) override
    {
        return wrapped->tighten(i, j, bound);
    }
    void resetClock(uint32_t clock, int32_t value) override { wrapped->resetClock(clock, value); }
    void copyClock(uint32_t destination, uint32_t source) override
    {
        wrapped->copyClock(destination, source);
    }
    Location* getLocation(uint32_t process) const override { return wrapped->getLocation(process); }
    System* getSystem() const override { return wrapped->getSystem(); }
    void setClock(uint32_t clock, SourcePosition, double value) override
    {
        wrapped->setClock(clock, SourcePosition(), value);
    }
    void getClock(uint32_t clock, double& value, SourcePosition) override
    {
        wrapped->getClock(clock, value, SourcePosition());
    }
    SymbolicState* getSymbolicState() override { return wrapped->getSymbolicState(); }
    ConcreteState* getConcreteState() override { return wrapped->getConcreteState(); }
    uint64_t getDynamicProcessCount() const override { return wrapped->getDynamicProcessCount(); }
    void beginEvaluation() override {}
    void endEvaluation() override {}

protected:
    PublicState* wrapped;
};

// Forbids access to the value vectors (Bug) and ignores changes to clocks:
// constrain and the tightening tests answer true, resets and copies do
// nothing. Locations, the system, clock reads and the dynamic process count
// reach the wrapped state; it is neither symbolic nor concrete.
class ConstStateDecorator : public PublicState {
public:
    explicit ConstStateDecorator(PublicState* wrapped) : wrapped(wrapped) {}
    PublicState* getWrapped() const noexcept { return wrapped; }

    std::vector<int32_t>& getIntValues() override;
    const std::vector<int32_t>& getIntValues() const override;
    std::vector<double>& getFPValues() override;
    const std::vector<double>& getFPValues() const override;
    std::vector<int32_t>& getMetaValues() override;
    const std::vector<int32_t>& getMetaValues() const override;

    bool constrain(const dbm::clockcons_t*, size_t) override { return true; }
    bool tightenDouble(uint32_t, uint32_t, bool, double) override { return true; }
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override { return true; }
    void resetClock(uint32_t, int32_t) override {}
    void copyClock(uint32_t, uint32_t) override {}
    Location* getLocation(uint32_t process) const override { return wrapped->getLocation(process); }
    System* getSystem() const override { return wrapped->getSystem(); }
    void setClock(uint32_t, SourcePosition, double) override {}
    void getClock(uint32_t clock, double& value, SourcePosition) override
    {
        wrapped->getClock(clock, value, SourcePosition());
    }
    SymbolicState* getSymbolicState() override { return nullptr; }
    ConcreteState* getConcreteState() override { return nullptr; }
    uint64_t getDynamicProcessCount() const override { return wrapped->getDynamicProcessCount(); }
    void beginEvaluation() override {}
    void endEvaluation() override {}

protected:
    PublicState* wrapped;
};

// The wrapper of the simultaneous update mode: reads (the read-only integer
// accessor) see the wrapped state's values as they were before the update,
// writes (the mutable accessor) go to a private copy seeded with them at
// construction, and commit writes the copy back. The copy covers the whole
// integer vector. Meta values, floating-point values and clocks reach the
// wrapped state directly.
class ModestState : public StateDecorator {
public:
    // The buffer is the caller's scratch vector (the system keeps one), so
    // an update allocates only when the integer vector outgrows it.
    ModestState(PublicState* wrapped, std::vector<int32_t>& buffer);

    using StateDecorator::getIntValues;
    std::vector<int32_t>& getIntValues() override { return savedInts; }

    virtual std::vector<int32_t>& getSavedIntValues() { return savedInts; }
    // Number of integer values taken at construction.
    size_t getCount() const noexcept { return count; }
    // Writes the private copy into the wrapped state's integer values.
    void commit();

private:
    size_t count;
    std::vector<int32_t>& savedInts;
};

// A read-only decorator whose integer and meta values are vectors of its
// own; floating-point values are forbidden as for ConstStateDecorator.
class SimulatingStateDecorator : public ConstStateDecorator {
public:
    SimulatingStateDecorator(PublicState* wrapped, std::vector<int32_t>* intValues,
                             std::vector<int32_t>* metaValues)
        : ConstStateDecorator(wrapped), intValues(intValues), metaValues(metaValues)
    {}

    std::vector<int32_t>& getIntValues() override { return *intValues; }
    const std::vector<int32_t>& getIntValues() const override { return *intValues; }
    std::vector<int32_t>& getMetaValues() override { return *metaValues; }
    const std::vector<int32_t>& getMetaValues() const override { return *metaValues; }

protected:
    std::vector<int32_t>* intValues;
    std::vector<int32_t>* metaValues;
};
