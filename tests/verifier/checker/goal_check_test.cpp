// The exact check of a goal reached through convex hulls.
#include "verifier/lists/goal_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

using namespace fixture;

namespace {

// A list that keeps no hulls: it records the hull hooks, which the check
// must not need.
class NoHulls : public PassedWaitingList {
public:
    pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
    void clear() override {}
    bool put(Successor*) override { return false; }
    bool get(SymbolicStateReference**) override { return false; }
    size_t size() const override { return 0; }
    void getState(SymbolicState&) override {}
    void release(bool) override {}
    int getStatistic(int) const override { return 0; }
    void splitHull(SymbolicState*) override { ++hooks; }
    void dropHull(SymbolicState*) override { ++hooks; }
    int hooks = 0;
};

struct GoalCheckTest : ::testing::Test {
    GoalCheckTest()
    {
        const int32_t root = store.add(nullptr, -1);
        const int32_t l1 = store.add(step({h.late}), root);
        l2 = store.add(step({h.goal}), l1);
        lateL1 = l1;
    }

    // A state of P in the location, recorded with the trace index.
    StatePtr at(size_t location, int32_t trace)
    {
        StatePtr s = owned(h.model.initial());
        s->setLocation(0, h.p->locations[location]);
        s->stateId = trace;
        return s;
    }

    GoalCheck check(SymbolicState* reached, size_t goalLocation, PassedWaitingList& list)
    {
        ExpressionRef goal = fixture::at(h.p, goalLocation);
        return confirmGoal(registry, h.model.system.get(), store, reached, goal.get(), list);
    }

    HullModel h;
    DefaultFilterConfiguration registry;
    MemoryTraceStore store;
    int32_t lateL1 = -1;
    int32_t l2 = -1;
};

TEST_F(GoalCheckTest, ASpuriousGoalKeepsTheDiscretePartsOnItsWayApart)
{
    // L0 -(x == 2)-> L1 -(x == 1)-> L2: the second step fails exactly.
    StatePtr reached = at(2, l2);
    CHPassedWaitingList list;
    EXPECT_EQ(check(reached.get(), 2, list), GoalCheck::REFINED);
    EXPECT_EQ(list.keptApartCount(), 3u);
    for (size_t location : {0, 1, 2}) {
        StatePtr s = at(location, -1);
        EXPECT_TRUE(list.isKeptApart(s.get())) << location;
    }

    // The same goal again: every part on its way is exact already, so what
    // makes it spurious is not a hull.
    EXPECT_EQ(check(reached.get(), 2, list), GoalCheck::UNCONFIRMED);
    EXPECT_EQ(list.keptApartCount(), 3u);
}

TEST_F(GoalCheckTest, AGoalWhoseTraceReplaysStandsAndRefinesNothing)
{
    StatePtr reached = at(1, lateL1);
    CHPassedWaitingList list;
    EXPECT_EQ(check(reached.get(), 1, list), GoalCheck::CONFIRMED);
    EXPECT_EQ(list.keptApartCount(), 0u);
    EXPECT_EQ(check(nullptr, 1, list), GoalCheck::CONFIRMED) << "nothing to check";

    // A replay that reaches the end of the trace but not the property.
    EXPECT_EQ(check(reached.get(), 2, list), GoalCheck::REFINED);
}

TEST_F(GoalCheckTest, AListWithoutHullsCannotRefine)
{
    StatePtr reached = at(2, l2);
    NoHulls list;
    EXPECT_EQ(check(reached.get(), 2, list), GoalCheck::UNCONFIRMED);
    EXPECT_EQ(list.hooks, 0);
}

} // namespace
