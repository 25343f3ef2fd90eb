// The exact check of a goal reached through convex hulls.
#include "verifier/lists/goal_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/passed_waiting_list.h"
#include "verifier/traces/trace.h"

using namespace fixture;

namespace {

// A list that only records the refinement calls.
class HullRecorder : public PassedWaitingList {
public:
    // The storage half of the interface is inert, so the two hull calls are the only ones that
    // leave a record.
    pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
    void clear() override {}
    bool put(Successor*) override { return false; }
    bool get(SymbolicStateReference**) override { return false; }
    size_t size() const override { return 0; }
    void getState(SymbolicState&) override {}
    void release(bool) override {}
    int getStatistic(int) const override { return 0; }
    void splitHull(SymbolicState* state) override { calls.push_back({"split", location(state)}); }
    void dropHull(SymbolicState* state) override { calls.push_back({"drop", location(state)}); }

    // Process 0 is the one the test moves, so its location name identifies the state. The name is
    // copied during the call, and no state pointer is kept.
    static std::string location(SymbolicState* state) { return state->getLocation(0)->name; }
    std::vector<std::pair<std::string, std::string>> calls;
};

TEST(ConfirmGoal, SpuriousGoalRefinesTheHulls)
{
    HullModel h;
    DefaultFilterConfiguration registry;
    MemoryTraceStore store;
    // The root has neither a transition nor a predecessor. Each later entry names its parent's
    // index, so l2 leads back through l1 to the root.
    const int32_t root = store.add(nullptr, -1);
    const int32_t l1 = store.add(step({h.late}), root);
    const int32_t l2 = store.add(step({h.goal}), l1);

    StatePtr reached = owned(h.model.initial());
    reached->setLocation(0, h.p->locations[2]);
    // Ties the hand-made state to its trace: the location says L2, and the index selects the path
    // late, then goal.
    reached->stateId = l2;
    HullRecorder list;
    ExpressionRef goal = at(h.p, 2);
    EXPECT_FALSE(
        confirmGoal(registry, h.model.system.get(), store, reached.get(), goal.get(), list));
    using Call = std::pair<std::string, std::string>;
    // The order counts as well: L2 is dropped, its predecessor L1 is split, and L2 is dropped
    // again.
    EXPECT_EQ(list.calls, (std::vector<Call>{{"drop", "L2"}, {"split", "L1"}, {"drop", "L2"}}));

    // A goal whose trace replays exactly stands and refines nothing.
    HullRecorder untouched;
    // Location and trace index must change together, or the state would claim a place its trace
    // does not end in. The path is now the late edge alone, and the second recorder starts empty,
    // so the three earlier calls cannot blur the check.
    reached->setLocation(0, h.p->locations[1]);
    reached->stateId = l1;
    ExpressionRef inL1 = at(h.p, 1);
    EXPECT_TRUE(
        confirmGoal(registry, h.model.system.get(), store, reached.get(), inL1.get(), untouched));
    EXPECT_TRUE(untouched.calls.empty());
}

} // namespace
