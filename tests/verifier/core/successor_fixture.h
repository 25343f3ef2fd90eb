#pragma once

// Hand-built models for the successor filters: a System with clocks, integer
// variables, processes, channels and edges whose guards and updates are
// run-time expressions, sinks that record what reaches them, and the Fischer
// protocol for N processes.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "dbm/fed.h"
#include "model/channels.h"
#include "model/clockexpr.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/transitions.h"
#include "pipeline/pipeline.h"
#include "verifier/core/successor.h"

namespace fixture {

// variable == value
class Equals : public TrivialExpression {
public:
    Equals(Variable* variable, int32_t value) : variable(variable), value(value) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return variable->getValue(state) == value; }

private:
    Variable* variable;
    int32_t value;
};

// target := value, then the next assignment (if any); yields 1. Writing a
// clock variable resets the clock.
class Assign : public TrivialExpression {
public:
    Assign(Variable* target, int32_t value, ExpressionRef next = {})
        : target(target), value(value), next(std::move(next))
    {
        writes.insert(static_cast<int32_t>(target->id));
    }
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        target->setValue(state, value);
        if (next) next->evaluate(state);
        return 1;
    }

private:
    Variable* target;
    int32_t value;
    ExpressionRef next;
};

// Fails as compiled code does, with a position of its own.
class Failing : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        throw CannotEvaluateExpression("Division by zero", 40, 45);
    }
};

inline ExpressionRef constant(int32_t value) { return ExpressionRef(new Constant(value)); }

// x_i - x_j < bound (strict) or <= bound.
inline ExpressionRef clockBound(uint32_t i, uint32_t j, int32_t bound, bool strict = false)
{
    return ExpressionRef(new SimpleConstraintExpr(
        dbm::clockcons_t{i, j, dbm::makeBound(bound, strict ? dbm::STRICT : dbm::WEAK)}));
}

// A System under construction. The channel table is process-wide, so a model
// empties it when it is made and when it goes.
class Model {
public:
    Model()
    {
        ChannelTable::clear();
        system->reserveLocations(1024);
        system->addClock("t(0)", false, 0.0);
    }
    ~Model() { ChannelTable::clear(); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    Variable* clock(const std::string& name) { return system->addClock(name, false, 0.0); }
    Variable* integer(const std::string& name, int32_t initial)
    {
        return system->addStateVariable(name, -1000, 1000, initial, false);
    }
    int32_t channel(const std::string& name, bool broadcast = false, bool urgent = false)
    {
        return ChannelTable::addChannel(
            urgent, broadcast ? ChannelTable::BROADCAST : ChannelTable::HANDSHAKE, name);
    }

    // One location per name, the first initial; a name that begins with
    // "c:" makes a committed location, "u:" an urgent one (the prefix is not
    // part of the name).
    Process* process(const std::string& name, const std::vector<std::string>& names,
                     bool dynamic = false)
    {
        ProcessRef process(new Process(names.size(), name));
        const size_t number = dynamic ? system->processes.size() + system->dynamicProcesses.size()
                                      : system->processes.size();
        for (size_t i = 0; i < names.size(); ++i) {
            std::string text = names[i];
            const bool committed = text.rfind("c:", 0) == 0;
            const bool urgent = text.rfind("u:", 0) == 0;
            if (committed || urgent) text = text.substr(2);
            process->setLocation(i, system->addLocation(static_cast<int32_t>(number),
                                                        static_cast<int32_t>(i), text, committed,
                                                        urgent, dynamic));
        }
        process->initial = process->locations[0];
        system->addProcess(process, dynamic);
        return process.get();
    }

    // An edge from location index `from` to `to`, synchronising on `sync`
    // (c sends on channel c, -c receives, 0 none). The full guard is the
    // discrete guard conjoined with the clock guard.
    Edge* edge(Process* process, size_t from, size_t to, int32_t sync = 0,
               ExpressionRef discreteGuard = {}, ExpressionRef clockGuard = {},
               ExpressionRef update = {})
    {
        EdgeRef edge(new Edge());
        edge->setSource(process->locations[from]);
        edge->setTarget(process->locations[to]);
        std::set<int32_t> values;
        if (sync != 0) values.insert(sync);
        edge->setSync(constant(sync), values, sync == 0 ? "tau" : "c");
        ExpressionRef full = conjoin(discreteGuard, clockGuard);
        edge->setGuard(std::move(discreteGuard), std::move(full), "");
        edge->setUpdate(std::move(update), "");
        process->edges.push_back(edge);
        return edge.get();
    }

    // Files the edges in their locations and marks the loop entries.
    void finish() { system->analyseProcesses(); }

    SymbolicState* initial() { return system->getInitialState(); }

    bool inPool(const SymbolicState* state) const
    {
        return std::find(system->freeStates.begin(), system->freeStates.end(), state) !=
               system->freeStates.end();
    }

    SystemRef system{new System()};
};

// The Fischer protocol: processes Proc(1) .. Proc(n), each with its clock x
// (clock i) and locations idle, trying (x <= d), waiting, critical; the shared
// variable turn.
struct Fischer {
    static constexpr int32_t D = 3;

    explicit Fischer(Model& model, int32_t n)
    {
        for (int32_t i = 1; i <= n; ++i)
            clocks.push_back(model.clock("Proc(" + std::to_string(i) + ").x"));
        turn = model.integer("turn", 0);
        for (int32_t i = 1; i <= n; ++i) {
            Variable* x = clocks[static_cast<size_t>(i - 1)];
            const uint32_t c = static_cast<uint32_t>(i);
            Process* p = model.process("Proc(" + std::to_string(i) + ")",
                                       {"idle", "trying", "waiting", "critical"});
            p->locations[1]->setInvariant(clockBound(c, 0, D), "x <= D");
            model.edge(p, 0, 1, 0, ExpressionRef(new Equals(turn, 0)), {},
                       ExpressionRef(new Assign(x, 0)));
            model.edge(p, 1, 2, 0, {}, clockBound(c, 0, D),
                       ExpressionRef(new Assign(x, 0, ExpressionRef(new Assign(turn, i)))));
            model.edge(p, 2, 1, 0, ExpressionRef(new Equals(turn, 0)), {},
                       ExpressionRef(new Assign(x, 0)));
            model.edge(p, 2, 3, 0, ExpressionRef(new Equals(turn, i)), clockBound(0, c, -D, true));
            model.edge(p, 3, 0, 0, {}, {}, ExpressionRef(new Assign(turn, 0)));
            processes.push_back(p);
        }
        model.finish();
    }

    std::vector<Variable*> clocks;
    Variable* turn;
    std::vector<Process*> processes;
};

// What a sink saw of one element.
struct Seen {
    bool endOfBatch = false;
    SymbolicState* state = nullptr;
    Transition transition = nullptr;
    std::vector<const Edge*> edges;
    std::vector<const Location*> locations;
    std::vector<int32_t> values;
    dbm::fed_t federation{1};
    int32_t storeMark = 0;
};

// Records every element. With `owning` set it takes the states it receives
// from their elements, as a list at the end of a chain would, and returns
// them to their pool: at once, or when it goes with `holding` set (so that
// states seen in one run are distinct objects). Otherwise the states stay in
// their elements; with `givingBack` set, the state of an end-of-state element
// is taken and left with whoever put the source state, as the liveness
// search gives a state back to its path.
class RecordingSink : public pipeline::Sink<Successor> {
public:
    explicit RecordingSink(bool owning, bool holding = false) : owning(owning), holding(holding) {}
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    bool put(Successor* successor) override
    {
        Seen seen;
        if (successor == nullptr) {
            seen.endOfBatch = true;
            elements.push_back(seen);
            return answer;
        }
        SymbolicState* state = successor->state.get();
        seen.state = state;
        seen.transition = successor->transition;
        if (successor->transition != nullptr) {
            for (Transition e = successor->transition; *e != nullptr; ++e) seen.edges.push_back(*e);
        }
        for (size_t p = 0; p < state->getLocationCount(); ++p)
            seen.locations.push_back(state->getLocation(static_cast<uint32_t>(p)));
        const PublicState* view = state;
        seen.values = view->getIntValues();
        seen.federation = state->federation;
        seen.storeMark = state->storeMark;
        elements.push_back(seen);
        if (owning) {
            base::Pooled<SymbolicState> taken = std::move(successor->state);
            if (holding) held.push_back(std::move(taken));
        } else if (givingBack && isEmptyTransition(successor->transition)) {
            (void)successor->state.release();
        }
        return answer;
    }

    // The regular elements only.
    std::vector<Seen> successors() const
    {
        std::vector<Seen> out;
        for (const Seen& s : elements) {
            if (!s.endOfBatch && s.transition != nullptr && s.transition[0] != nullptr)
                out.push_back(s);
        }
        return out;
    }

    bool owning;
    bool holding;
    bool givingBack = false;
    std::vector<base::Pooled<SymbolicState>> held;
    bool answer = true;
    std::vector<Seen> elements;
};

// Whether a federation holds exactly the zone (every clock >= 0 and the
// constraints).
inline bool isZone(const dbm::fed_t& federation,
                   std::initializer_list<dbm::clockcons_t> constraints)
{
    dbm::fed_t want(federation.getDimension());
    want.setInit();
    for (const dbm::clockcons_t& c : constraints) want.constrain(c.i, c.j, c.value);
    return federation.size() == want.size() && federation.relation(want) == dbm::EQUAL;
}

inline dbm::clockcons_t le(uint32_t i, uint32_t j, int32_t bound)
{
    return dbm::clockcons_t{i, j, dbm::makeBound(bound, dbm::WEAK)};
}

inline dbm::clockcons_t lt(uint32_t i, uint32_t j, int32_t bound)
{
    return dbm::clockcons_t{i, j, dbm::makeBound(bound, dbm::STRICT)};
}

} // namespace fixture
