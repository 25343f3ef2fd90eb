// Releasing a symbolic state that carries clock values: it is not pooled,
// so release frees it, and the pool keeps handing out plain symbolic states.

#include <gtest/gtest.h>

#include <memory>

#include "base/exceptions.h"
#include "model/concrete_state.h"
#include "model_fixture.h"

namespace {

// The reference clock and the clock x; one process P with location A.
struct ClockModel {
    SystemRef system{new System()};
    Process* p;

    ClockModel()
    {
        system->reserveLocations(1);
        system->addClock("t(0)", false, 0.0);
        system->addClock("x", false, 0.0);
        p = addProcess(*system, "P", {"A"});
    }

    std::unique_ptr<ConcreteState> concrete(double x)
    {
        auto state = std::make_unique<ConcreteState>(system.get());
        state->setLocation(0, p->locations[0]);
        state->getClockValues().values[1] = x;
        return state;
    }
};

// A plain symbolic state of the pool: it has no clock values to give.
bool isPlainSymbolic(SymbolicState* state)
{
    if (dynamic_cast<CCSymbolicState*>(state) != nullptr) return false;
    double value = 0.0;
    try {
        state->getClock(1, value, SourcePosition());
    } catch (const CannotEvaluateExpression&) {
        return true;
    }
    return false;
}

TEST(CCSymbolicStateRelease, IsFreedInsteadOfPooled)
{
    ClockModel m;
    auto concrete = m.concrete(2.5);

    // Made directly and made by clone: both are freed by release (the
    // sanitizer reports them otherwise), and neither reaches the pool.
    auto* cc = new CCSymbolicState(*concrete);
    SymbolicState* copy = cc->clone();
    ASSERT_NE(dynamic_cast<CCSymbolicState*>(copy), nullptr);
    cc->release();
    copy->release();
    EXPECT_TRUE(m.system->freeStates.empty());

    SymbolicState* fresh = m.system->newSymbolicState();
    EXPECT_TRUE(isPlainSymbolic(fresh));
    fresh->release();
}

TEST(CCSymbolicStateRelease, PlainStatesStillGoBackToThePool)
{
    ClockModel m;
    auto concrete = m.concrete(1.0);

    // Copies of a clock-valued state taken from the pool are plain states
    // and go back to it.
    CCSymbolicState cc(*concrete);
    SymbolicState* discrete = cc.copy();
    ASSERT_TRUE(isPlainSymbolic(discrete));
    discrete->release();
    ASSERT_EQ(m.system->freeStates.size(), 1u);
    EXPECT_EQ(m.system->newSymbolicState(), discrete);
    discrete->release();
}

} // namespace
