#include "verifier/filters/reachability_filter.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/fischer_model.h"
#include "base/exceptions.h"
#include "search_harness.h"
#include "../core/trace_fixture.h"
#include "verifier/checker/default_filter_configuration.h"
#include "verifier/lists/ch_passed_waiting_list.h"
#include "verifier/lists/sweepline_passed_waiting_list.h"

namespace {

using harness::Options;
using harness::Result;
using harness::Search;

// id, the shared variable of the protocol.
class IdValue : public TrivialExpression {
public:
    explicit IdValue(Variable* id) : id(id) {}
    void accept(ExpressionVisitor&) override {}
    // The value depends on the state alone, so the filter can fold it anew for each state it
    // reaches.
    int32_t evaluate(PublicState* state) override { return id->getValue(state); }

private:
    // A plain pointer: the model that owns the variable has to outlive the expression, so the test
    // declares it before the search.
    Variable* id;
};

// The constant 1 is non-zero in any state: as a goal it is met at once, as a condition it excludes
// nothing.
ExpressionRef always() { return ExpressionRef(new Constant(1)); }

// Stands in for "distance-filter": counts how often it is made, records the
// keys the distance filter reads and the successors it passes on.
class DistanceStandIn : public pipeline::AbstractFilter<Successor, Successor> {
public:
    // Static, because the instance is made inside the filter by a factory function and the test
    // never gets hold of it. The values survive from one search to the next until they are reset.
    static int made;
    static const void* system;
    // Only the address is kept, to be compared with the goal that was handed in; it is never
    // dereferenced.
    static const void* goal;
    static bool targetOrder;
    static int64_t passed;

    static pipeline::Connectable* create(const FilterConfiguration*)
    {
        ++made;
        return new DistanceStandIn();
    }
    void setProperty(const pipeline::Property& property) override
    {
        using namespace pipeline::keys;
        // Each call brings one property. A property under another key fails the test and leaves
        // the earlier recorded value alone.
        if (System* const* s = property.get(SYSTEM)) system = *s;
        if (Expression* const* e = property.get(EXPRESSION)) goal = *e;
        if (property.is(TARGET_ORDER)) targetOrder = true;
    }
    bool put(Successor* successor) override
    {
        // A null successor is passed down the chain like the others but not counted, so passed
        // counts real successors only.
        if (successor != nullptr) ++passed;
        return sink->put(successor);
    }
};
int DistanceStandIn::made = 0;
const void* DistanceStandIn::system = nullptr;
const void* DistanceStandIn::goal = nullptr;
bool DistanceStandIn::targetOrder = false;
int64_t DistanceStandIn::passed = 0;

TEST(ReachabilityFilter, FischerKeepsMutualExclusionAndReachesTheCriticalSection)
{
    fischer::Model model = fischer::build(4);
    struct Case {
        const char* what;
        Options options;
    };
    Options bfs;
    Options bfsCopy;
    bfsCopy.compact = false;
    Options dfs;
    dfs.order = 1;
    Options global;
    global.extrapolation = "extrapolation-filter";
    Options local;
    local.extrapolation = "local-extrapolation-filter";
    const Case cases[] = {{"breadth-first, compact", bfs},
                          {"breadth-first, copies", bfsCopy},
                          {"depth-first", dfs},
                          {"maximal bounds with active clocks", global},
                          {"local maximal bounds", local}};
    // Filled by the first case and read by the second, so these two rows must stay at the front of
    // the table in this order.
    Result compact{};
    for (const Case& c : cases) {
        Search both(model.system.get(), c.options);
        const Result exclusion = both.run({model.bothCritical(1, 2)});
        EXPECT_FALSE(exclusion.found) << c.what;
        // A lower bound on the stored states, so that a search that ends early cannot pass as a
        // proof of mutual exclusion.
        EXPECT_GT(exclusion.stored, 100) << c.what;
        EXPECT_GE(exclusion.visited, exclusion.stored) << c.what;

        // A second Search, because the list of the first already holds the states of the exclusion
        // run and would answer without exploring.
        Search one(model.system.get(), c.options);
        const Result critical = one.run({model.critical(1)});
        EXPECT_TRUE(critical.found) << c.what;
        ASSERT_FALSE(one.goalLocations.empty());
        // Processes are numbered from 1 in the goals but from 0 in the locations, so critical(1)
        // is looked up at index 0.
        EXPECT_EQ(one.goalLocations[0], model.location(0, fischer::CS)) << c.what;

        // The representation changes how states are kept, not which.
        if (c.what == cases[0].what) compact = exclusion;
        // Both sides are the same pointer out of the table, so comparing addresses is enough to
        // pick the row.
        if (c.what == cases[1].what) {
            EXPECT_EQ(exclusion.visited, compact.visited);
            EXPECT_EQ(exclusion.stored, compact.stored);
        }
    }
}

TEST(ReachabilityFilter, InitialGoalStopsBeforeAnyWaitingStateIsTaken)
{
    fischer::Model model = fischer::build(2);
    Search search(model.system.get(), Options());
    const Result r = search.run({always()});
    EXPECT_TRUE(r.found);
    // The goal is seen when the initial state is stored, before the search takes a state from the
    // list: nothing visited, one state stored.
    EXPECT_EQ(r.visited, 0);
    EXPECT_EQ(r.stored, 1);
}

TEST(ReachabilityFilter, ReusedListHoldingTheGoalStopsInTheRecheck)
{
    // The first run has to miss its goal: only then does it explore everything and leave a list in
    // which the second run can find critical(2).
    fischer::Model model = fischer::build(3);
    Search search(model.system.get(), Options());
    const Result first = search.run({model.bothCritical(1, 2)});
    ASSERT_FALSE(first.found);
    const Result second = search.run({model.critical(2)});
    EXPECT_TRUE(second.found);
    EXPECT_EQ(second.visited, 0); // nothing explored anew
    EXPECT_EQ(second.stored, first.stored);
    // Index 1 is the second process, the one named by critical(2).
    EXPECT_EQ(search.goalLocations[1], model.location(1, fischer::CS));
}

TEST(ReachabilityFilter, SupremumAndInfimumFoldTheReachedValues)
{
    // A supremum raises low and an infimum lowers high; the record is complete once the two meet.
    // With three processes id reaches 3, so sup turns 0..3 into 3..3 and stops, while 0..10
    // becomes 3..10 and the search runs to its end. For inf the initial id of 0 turns 0..3 into
    // 0..0 at once.
    fischer::Model model = fischer::build(3);
    struct Case {
        const char* what;
        PropertyKind kind;
        SupFeedbackEntry record;
        bool found; // the record was completed
        SupFeedbackEntry expected;
    } cases[] = {
        {"sup reaching the top of its range ends early", PK_SUP, {0, 3, false}, true, {3, 3, true}},
        {"sup below a wider range explores everything",
         PK_SUP,
         {0, 10, false},
         false,
         {3, 10, true}},
        {"inf completed by the initial state", PK_INF, {0, 3, false}, true, {0, 0, true}},
    };
    for (const Case& c : cases) {
        Options options;
        options.kind = c.kind;
        Search search(model.system.get(), options);
        // The search writes its result into the record, so it gets a copy and the row of the table
        // stays as it is.
        SupFeedbackEntry record = c.record;
        // The first expression is the condition, which holds everywhere here, and the second is
        // the value to be folded.
        const Result r = search.run({always(), ExpressionRef(new IdValue(model.id))}, &record);
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(record.low, c.expected.low) << c.what;
        EXPECT_EQ(record.high, c.expected.high) << c.what;
        EXPECT_EQ(record.seen, c.expected.seen) << c.what;
    }
}

// L1 costs 5 and L2, which only the hull reaches, 1.
int32_t hullLocationCost(SymbolicState* state)
{
    const std::string& name = state->getLocation(0)->name;
    return name == "L1" ? 5 : name == "L2" ? 1 : 0;
}

// Past L1 or at L2.
class PastL0 : public TrivialExpression {
public:
    void accept(ExpressionVisitor&) override {}
    int32_t evaluate(PublicState* state) override { return state->getLocation(0)->name != "L0"; }
};

TEST(ReachabilityFilter, SpuriousGoalsOfTheHullAreRefinedAwayWhenTracesAreChecked)
{
    // The last two columns belong together: unconfirmed is expected only where a goal still stands
    // although the exact replay rejected it. Without a check the spurious goal is reported as
    // found and nothing is flagged.
    struct Case {
        const char* what;
        FilterFactory list;
        bool check, leastCost;
        bool found, unconfirmed;
    } cases[] = {
        {"unchecked", CHPassedWaitingList::create, false, false, true, false},
        {"checked: the search starts over, keeping L1's zones apart", CHPassedWaitingList::create,
         true, false, false, false},
        {"least cost, checked at the end", CHPassedWaitingList::create, true, true, false, false},
        {"sweep-line hulls, which cannot keep parts apart", CHSweepLinePassedWaitingList::create,
         true, false, true, true},
        {"sweep-line hulls, least cost", CHSweepLinePassedWaitingList::create, true, true, true,
         true},
    };
    for (const Case& c : cases) {
        fixture::HullModel h;
        Options options;
        options.list = c.list;
        options.trace = true;
        options.checkTrace = c.check;
        options.leastCost = c.leastCost;
        options.extrapolation = nullptr;
        Search search(h.model.system.get(), options);
        const Result r = search.run({fixture::at(h.p, 2)});
        // The hull of x == 0 and x == 2 holds x == 1; the exact replay does not.
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.unconfirmed, c.unconfirmed) << c.what;
        if (c.check && !c.found) {
            // Reached by the two checked rows on the first list. The withdrawn search leaves no
            // states behind, unlike an ordinary search without a goal, whose list can be reused.
            EXPECT_EQ(search.reachability->getList()->size(), 0u) << c.what;
        }
    }
}

// The spurious goal at L2 is cheaper than the real one at L1: withdrawn, it
// takes its cost bound along, and the search that starts over keeps L1.
TEST(ReachabilityFilter, AWithdrawnLeastCostGoalLeavesNoBoundBehind)
{
    fixture::HullModel h;
    Options options;
    options.list = CHPassedWaitingList::create;
    options.trace = true;
    options.checkTrace = true;
    options.leastCost = true;
    // L2 costs 1 and L1 costs 5. If the bound of 1 outlived the withdrawn goal, L1 would be cut
    // off as too expensive and the second search would find nothing.
    options.cost = hullLocationCost;
    options.extrapolation = nullptr;
    Search search(h.model.system.get(), options);
    const Result r = search.run({ExpressionRef(new PastL0())});
    ASSERT_TRUE(r.found);
    EXPECT_FALSE(r.unconfirmed);
    ASSERT_EQ(search.goalLocations.size(), 1u);
    // Index 1 of the process's locations is L1, the goal that is really reachable.
    EXPECT_EQ(search.goalLocations[0], h.p->locations[1]);
}

TEST(ReachabilityFilter, MissingMembersAreBugsNamingThemAtInit)
{
    fischer::Model model = fischer::build(2);
    struct Case {
        const char* missing;
        bool silent;
    } cases[] = {{"passed-waiting-list", true},
                 {"transition-filter", true},
                 {"delay-filter", true},
                 {"expansion-filter", true},
                 {"progress-filter", false}};
    // The registry is complete before the one member is removed, so a failure can only come from
    // that member. The progress filter is tested with silent off, because a silent chain does not
    // contain it and would not miss it.
    for (const Case& c : cases) {
        base::ref<FilterConfiguration> registry(new DefaultFilterConfiguration());
        registry->setFactory("passed-waiting-list", CSSPassedWaitingList::create);
        registry->setFactory("progress-filter", harness::CountingProgressFilter::create);
        registry->remove(c.missing);
        try {
            // A required member is looked up when the chain is made or, at
            // the latest, when it starts.
            std::unique_ptr<ReachabilityFilter> filter(
                registry->optional<ReachabilityFilter>("reachability-filter"));
            filter->setProperty(pipeline::keys::SILENT(c.silent));
            filter->init();
            // Reached only if neither making the filter nor init threw.
            ADD_FAILURE() << c.missing;
        } catch (const Bug& e) {
            EXPECT_NE(std::string(e.what()).find(c.missing), std::string::npos) << e.what();
        }
    }
}

TEST(ReachabilityFilter, MakesTheDistanceFilterOnlyForATargetDirectedSearch)
{
    fischer::Model model = fischer::build(2);
    for (bool target : {false, true}) {
        // The statics still hold what the previous round recorded, so they are cleared before the
        // next search.
        DistanceStandIn::made = 0;
        DistanceStandIn::system = nullptr;
        DistanceStandIn::goal = nullptr;
        DistanceStandIn::targetOrder = false;
        DistanceStandIn::passed = 0;
        Search search(model.system.get(), Options());
        // The factory and the target order have to be in place before run, because the filter
        // decides at init whether to make the distance filter.
        search.registry->setFactory("distance-filter", DistanceStandIn::create);
        if (target) search.reachability->setProperty(pipeline::keys::TARGET_ORDER());
        // Held in a variable so that the expression stays alive and its address can be compared
        // after the run.
        ExpressionRef goal = model.critical(1);
        EXPECT_TRUE(search.run({goal}).found) << target;
        if (!target) {
            EXPECT_EQ(DistanceStandIn::made, 0);
            continue;
        }
        // Made at init, after the keys it reads went by: it gets them then,
        // and stands in the chain.
        EXPECT_EQ(DistanceStandIn::made, 1);
        EXPECT_EQ(DistanceStandIn::system, model.system.get());
        EXPECT_EQ(DistanceStandIn::goal, goal.get());
        EXPECT_TRUE(DistanceStandIn::targetOrder);
        EXPECT_GT(DistanceStandIn::passed, 0);
    }
}

TEST(ReachabilityFilter, SilentSearchHasTheTransitionFilterAtItsHead)
{
    fischer::Model model = fischer::build(2);
    Options options;
    options.silent = true;
    Search search(model.system.get(), options);
    const Result r = search.run({model.bothCritical(1, 2)});
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.visited, 0); // the progress filter is not in the chain
    // The visited count is zero for want of a counter, so the stored states are what shows that
    // the search took place.
    EXPECT_GT(r.stored, 10);
}

TEST(ReachabilityFilter, DumpsReachedStatesOnlyWhenAsked)
{
    fischer::Model model = fischer::build(2);
    for (bool dump : {false, true}) {
        if (dump) {
            setenv("KELMIR_DUMP_STATE", "", 1);
        } else {
            unsetenv("KELMIR_DUMP_STATE");
        }
        Search search(model.system.get(), Options());
        testing::internal::CaptureStderr();
        const Result r = search.run({model.critical(1)});
        const std::string written = testing::internal::GetCapturedStderr();
        // Cleared before the checks, so that the setting does not leak into the tests that follow.
        unsetenv("KELMIR_DUMP_STATE");
        EXPECT_TRUE(r.found);
        if (dump) {
            // A search backwards from position 0 can match only at the very start, so the dump
            // must begin with this heading.
            EXPECT_EQ(written.rfind("Reached:\n", 0), 0u) << written;
            EXPECT_NE(written.find("P(1).cs"), std::string::npos) << written;
        } else {
            EXPECT_EQ(written, "");
        }
    }
}

} // namespace
