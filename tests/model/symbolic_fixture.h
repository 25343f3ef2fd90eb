#pragma once

// A small system with clocks x and y for symbolic-state tests, and helpers
// that build clock constraints, zones and assignments.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dbm/fed.h"
#include "dbm/zone.h"
#include "model/clockexpr.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model_fixture.h"

// Gives a pool state back when the test is done with it.
struct ReleaseState {
    void operator()(SymbolicState* state) const { state->release(); }
};
using PooledState = std::unique_ptr<SymbolicState, ReleaseState>;

// x_i - x_j < bound (strict) or <= bound with constant operands.
struct Cons {
    int32_t i;
    int32_t j;
    int32_t bound;
    bool strict;
};

inline Constraint constraintFrom(const Cons& c)
{
    Constraint k;
    k.clockI = ExpressionRef(new Constant(c.i));
    k.clockJ = ExpressionRef(new Constant(c.j));
    k.bound = ExpressionRef(new Constant(c.bound));
    k.strict = c.strict;
    k.clocksI = {c.i};
    k.clocksJ = {c.j};
    k.low = k.high = c.bound;
    return k;
}

// A ClockExpr holding the constraints in order.
inline base::ref<ClockExpr> clockExpr(std::initializer_list<Cons> list)
{
    auto it = list.begin();
    base::ref<ClockExpr> e(new ClockExpr(constraintFrom(*it)));
    for (++it; it != list.end(); ++it) {
        ClockExpr other(constraintFrom(*it));
        e->append(other);
    }
    return e;
}

// target := source, reading through the read-only accessor (the values
// before the update under ModestState) and writing through setValue.
class AssignExpr : public TrivialExpression {
public:
    AssignExpr(Variable* target, ExpressionRef source) : target(target), source(std::move(source))
    {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        target->setValue(state, source->evaluate(state));
        return 1;
    }

private:
    Variable* target;
    ExpressionRef source;
};

// Appends its tag to a shared log when evaluated and yields the tag.
class LoggingExpr : public TrivialExpression {
public:
    LoggingExpr(std::vector<int32_t>& log, int32_t tag) : log(log), tag(tag) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        log.push_back(tag);
        return tag;
    }

private:
    std::vector<int32_t>& log;
    int32_t tag;
};

// Clocks t(0), x (1), y (2); integer variables a (initial 4) and b
// (initial 7); meta variable m (initial 2); processes are added by each
// test.
class SymbolicSystem {
public:
    SymbolicSystem()
    {
        system->reserveLocations(16);
        system->addClock("t(0)", false, 0.0);
        x = system->addClock("x", false, 0.0);
        y = system->addClock("y", false, 0.0);
        a = system->addStateVariable("a", -100, 100, 4, false);
        b = system->addStateVariable("b", -100, 100, 7, false);
        m = system->addStateMetaVariable("m", 0, 10, 2);
    }

    // A federation of the system's dimension holding one zone: every clock
    // >= 0 and the constraints.
    dbm::fed_t zone(std::initializer_list<Cons> list) const
    {
        dbm::fed_t f(static_cast<uint32_t>(system->clocks.size()));
        f.setInit();
        for (const Cons& c : list)
            f.constrain(static_cast<uint32_t>(c.i), static_cast<uint32_t>(c.j),
                        dbm::makeBound(c.bound, c.strict ? dbm::STRICT : dbm::WEAK));
        return f;
    }

    // Whether the state's federation holds exactly these zones, in this
    // order (each given as a federation of one zone).
    static ::testing::AssertionResult sameZones(const SymbolicState& state,
                                                std::initializer_list<dbm::fed_t> expected)
    {
        if (state.federation.size() != expected.size())
            return ::testing::AssertionFailure()
                   << state.federation.size() << " zones: " << zoneText(state);
        auto it = state.federation.begin();
        size_t k = 0;
        for (const dbm::fed_t& want : expected) {
            if (it->relation(*want.begin()) != dbm::EQUAL)
                return ::testing::AssertionFailure()
                       << "zone " << k << " differs: " << zoneText(state);
            ++it;
            ++k;
        }
        return ::testing::AssertionSuccess();
    }

    static std::string zoneText(const SymbolicState& state)
    {
        std::ostringstream os;
        state.printZone(os);
        return os.str();
    }

    SystemRef system{new System()};
    Variable* x;
    Variable* y;
    Variable* a;
    Variable* b;
    Variable* m;
};
