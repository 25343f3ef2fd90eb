#pragma once

// Formula leaves for the tests of MITL formulas and their progression:
// predicates whose truth the test sets and whose evaluations it counts, a
// per-instance predicate read through a quantifier's variable, and a
// concrete state with live instances of one dynamic template.

#include <climits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "model/concrete_state.h"
#include "model/mitl_formula.h"
#include "model/system.h"
#include "model/variable.h"

namespace mitl_test {

// A predicate with a value set by the test.
class Probe : public TrivialExpression {
public:
    explicit Probe(int32_t value = 0) : value(value) {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState*) override
    {
        ++evaluations;
        if (fails) throw std::runtime_error("probe failed");
        return value;
    }
    int32_t value;
    int evaluations = 0;
    bool fails = false;
};

// Its value for the instance the variable holds; records the instances
// it was asked about.
class PerInstance : public TrivialExpression {
public:
    PerInstance(Variable* variable, std::map<int32_t, int32_t> values)
        : variable(variable), values(std::move(values))
    {}
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override
    {
        const int32_t id = variable->getValue(state);
        seen.push_back(id);
        const auto v = values.find(id);
        return v == values.end() ? 0 : v->second;
    }
    Variable* variable;
    std::map<int32_t, int32_t> values;
    std::vector<int32_t> seen;
};

inline MitlRef atom(Expression* predicate)
{
    return MitlRef(new MitlAtom(ExpressionRef(predicate), VORN::expression_t()));
}

// A System with one quantifier variable of each kind and a concrete state
// whose dynamic template 0 has the given live instances.
struct InstanceWorld {
    base::ref<System> system{new System()};
    Variable* forallVariable = system->addSystemMetaVariable("FORALL", -1, INT_MAX, -1, true);
    Variable* existsVariable = system->addStateVariable("EXISTS", -1, INT_MAX, -1, true);
    std::unique_ptr<ConcreteState> state;

    explicit InstanceWorld(const std::vector<int32_t>& live)
    {
        state.reset(new ConcreteState(system.get()));
        state->getIntValues().resize(
            static_cast<size_t>(system->intSlots + system->dynamicIntSlots), -1);
        setLive(live);
    }
    void setLive(const std::vector<int32_t>& live)
    {
        auto table = std::make_unique<InstanceTable>(1);
        (*table)[0].ids = live;
        (*table)[0].liveCount = static_cast<int64_t>(live.size());
        state->setInstances(std::move(table));
    }
};

} // namespace mitl_test
