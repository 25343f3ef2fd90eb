#pragma once

// Small hand-built models: a System with processes, locations and edges, a
// state over it, and leaf expressions that count or fail their evaluations.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"
#include "model/transitions.h"

// A leaf with a fixed value that counts its evaluations; its read and write
// sets are given by the test.
class ValueExpr : public TrivialExpression {
public:
    explicit ValueExpr(int32_t value, std::set<int32_t> readIds = {},
                       std::set<int32_t> writeIds = {})
        : value(value)
    {
        reads = std::move(readIds);
        writes = std::move(writeIds);
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        ++calls;
        return value;
    }

    int32_t value;
    int calls = 0;
};

// Fails as a bytecode program does, with a position of its own.
class FailingExpr : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        throw CannotEvaluateExpression("Division by zero", 100, 105, 4, "inner");
    }
};

// A discrete state of a system whose clock operations do nothing.
class ModelState : public DiscreteState {
public:
    explicit ModelState(System* system) : DiscreteState(system) {}
    bool constrain(const dbm::clockcons_t*, size_t) override { return true; }
    bool tightenDouble(uint32_t, uint32_t, bool, double) override { return true; }
    bool tighten(uint32_t, uint32_t, dbm::bound_t) override { return true; }
    void resetClock(uint32_t, int32_t) override {}
    void copyClock(uint32_t, uint32_t) override {}
    void setClock(uint32_t, SourcePosition, double) override {}
    void getClock(uint32_t, double& value, SourcePosition) override { value = 0.0; }
    uint64_t getDynamicProcessCount() const override { return dynamicShown; }

    uint64_t dynamicShown = 0;
};

// Adds a process with one location per name (the first is initial) and
// registers it. The caller has reserved room for the static locations.
inline Process* addProcess(System& system, const std::string& name,
                           const std::vector<std::string>& locationNames, bool dynamic = false)
{
    ProcessRef process(new Process(locationNames.size(), name));
    const int32_t number =
        static_cast<int32_t>(dynamic ? system.processes.size() + system.dynamicProcesses.size()
                                     : system.processes.size());
    for (size_t i = 0; i < locationNames.size(); ++i) {
        process->setLocation(i, system.addLocation(number, static_cast<int32_t>(i),
                                                   locationNames[i], false, false, dynamic));
    }
    if (!locationNames.empty()) process->initial = process->locations[0];
    system.addProcess(process, dynamic);
    return process.get();
}

// Appends an edge from location index `from` to `to`. The synchronisation
// expression is the constant of the smallest value (0 without any).
inline Edge* addEdge(Process* process, size_t from, size_t to, std::set<int32_t> syncs = {},
                     ExpressionRef discreteGuard = {}, ExpressionRef guard = {},
                     ExpressionRef update = {})
{
    EdgeRef edge(new Edge());
    edge->setSource(process->locations[from]);
    edge->setTarget(process->locations[to]);
    const int32_t value = syncs.empty() ? 0 : *syncs.begin();
    edge->setSync(ExpressionRef(new Constant(value)), syncs, syncs.empty() ? "tau" : "c!");
    edge->setGuard(std::move(discreteGuard), std::move(guard), "");
    edge->setUpdate(std::move(update), "");
    process->edges.push_back(edge);
    return edge.get();
}

// The encoded constraint x_i - x_j < value (strict) or <= value.
inline dbm::clockcons_t constraintOf(uint32_t i, uint32_t j, int32_t value, bool strict)
{
    return {i, j, dbm::makeBound(value, strict ? dbm::STRICT : dbm::WEAK)};
}

inline dbm::clockcons_t le(uint32_t i, uint32_t j, int32_t value)
{
    return constraintOf(i, j, value, false);
}
inline dbm::clockcons_t lt(uint32_t i, uint32_t j, int32_t value)
{
    return constraintOf(i, j, value, true);
}

inline ExpressionRef simpleConstraint(uint32_t i, uint32_t j, int32_t value, bool strict)
{
    return ExpressionRef(new SimpleConstraintExpr(constraintOf(i, j, value, strict)));
}
