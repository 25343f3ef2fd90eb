// The model checker's preparation of queries: pipeline reuse, special
// clocks, extrapolation choice, refusals that reset the checker, traces.
#include <gtest/gtest.h>

#include <string>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model_checker_fixture.h"
#include "verifier/filters/extrapolation_filter.h"
#include "verifier/checker/trace_path.h"
#include "verifier/traces/path.h"

using namespace mc;

namespace {

// Three processes are the fewest that serve the queries below, which name Proc(1) to Proc(3).
std::string smallFischer() { return fischerWith(3); }

// Two clocks compared with each other on a guard.
const char* const DIFFERENCE_MODEL = R"(<nta>
<declaration>clock x, y;</declaration>
<template><name>P</name>
<location id="a"><name>a</name></location>
<location id="b"><name>b</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="b"/>
<label kind="guard">x - y &lt; 3</label></transition>
</template>
<system>system P;</system>
</nta>)";

TEST(ModelCheckerLifecycle, ReuseKeepsThePipelineOnlyForEqualBoundsAndSimpleKinds)
{
    OptionRecord options;
    // Reuse is shown in two ways: the count of pipeline builds must stand still, and the verdicts
    // must stay right on a list of states that another query filled.
    options.reuse = true;
    Loaded model(smallFischer(), options);
    ASSERT_TRUE(model.loaded);
    ModelChecker& checker = *model.checker;
    // Read after loading, because the preparation in checkSystem may have built a pipeline
    // already. The test looks at differences only.
    const uint64_t start = checker.getPipelineBuildCount();

    EXPECT_EQ(model.status("E<> Proc(1).critical"), JS_SATISFIED);
    const uint64_t first = checker.getPipelineBuildCount();
    EXPECT_EQ(first, start + 1);
    // Same clock bounds: the second query and an invariance query run on the
    // list the first one left, and still answer right.
    EXPECT_EQ(model.status("E<> Proc(2).critical"), JS_SATISFIED);
    EXPECT_EQ(model.status("A[] !(Proc(1).critical && Proc(2).critical)"), JS_SATISFIED);
    // A goal that cannot be reached must still be denied on the reused list, so stored states may
    // not be taken for goals of the new query.
    EXPECT_EQ(model.status("E<> Proc(1).critical && Proc(3).critical"), JS_NOT_SATISFIED);
    EXPECT_EQ(checker.getPipelineBuildCount(), first);
    // Another clock constant rebuilds.
    EXPECT_EQ(model.status("E<> Proc(1).waiting && Proc(1).x > 5"), JS_SATISFIED);
    const uint64_t second = checker.getPipelineBuildCount();
    // The constant 5 in the query changes the bounds of Proc(1).x, and a list built for other
    // bounds would not serve it.
    EXPECT_EQ(second, first + 1);
    // A deadlock query forgets the previous kind, so the next one rebuilds.
    EXPECT_EQ(model.status("A[] not deadlock"), JS_SATISFIED);
    // With -1 as the previous kind no later query matches it, so the list of the deadlock search
    // is not used again.
    EXPECT_EQ(checker.getPreviousKind(), -1);
    EXPECT_EQ(model.status("E<> Proc(1).waiting && Proc(1).x > 5"), JS_SATISFIED);
    // Two builds: one for the deadlock query itself and one for the repeated query. That query had
    // the bounds of the list before, yet does not get it back.
    EXPECT_EQ(checker.getPipelineBuildCount(), second + 2);
    // A liveness query in between also forces a rebuild, whether or not it
    // can be answered.
    base::ref<TestJob> eventually = model.job("A<> Proc(1).critical");
    ASSERT_TRUE(eventually);
    // Both an answer and a refusal are accepted here, since only the effect on the next query's
    // pipeline is tested.
    try {
        checker.check(*eventually);
    } catch (const SystemException&) {}
    // Read after the liveness query, so whatever that query built itself is not counted in the
    // difference below.
    const uint64_t third = checker.getPipelineBuildCount();
    EXPECT_EQ(model.status("E<> Proc(1).waiting && Proc(1).x > 5"), JS_SATISFIED);
    EXPECT_EQ(checker.getPipelineBuildCount(), third + 1);
}

TEST(ModelCheckerLifecycle, WithoutReuseEveryQueryBuildsItsPipeline)
{
    Loaded model(smallFischer());
    ASSERT_TRUE(model.loaded);
    const uint64_t start = model.checker->getPipelineBuildCount();
    EXPECT_EQ(model.status("E<> Proc(1).critical"), JS_SATISFIED);
    EXPECT_EQ(model.status("E<> Proc(2).critical"), JS_SATISFIED);
    // These two queries have the same clock bounds and share one pipeline in the test above. With
    // reuse off they cost two builds.
    EXPECT_EQ(model.checker->getPipelineBuildCount(), start + 2);
}

TEST(ModelCheckerLifecycle, FastestTraceIsRefusedWithDifferenceConstraintsAndResetsTheChecker)
{
    OptionRecord options;
    // The fastest trace needs both options: an optimal trace, and time as the criterion for it.
    options.traceKind = TraceKind::OPTIMAL;
    options.traceCriterion = TraceCriterion::FASTEST;
    Loaded model(DIFFERENCE_MODEL, options);
    // loaded tells only that the model was read. An exception from checkSystem is kept in
    // checkError and does not clear it.
    ASSERT_TRUE(model.loaded);
    // The first preparation, without a query, already sees the guard.
    EXPECT_EQ(model.checkError,
              "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
    ASSERT_FALSE(model.checker->getSystem());
    // The query can still be parsed without a compiled system, so the refusal below comes from
    // check.
    base::ref<TestJob> job = model.job("E<> P.b");
    ASSERT_TRUE(job);
    try {
        model.checker->check(*job);
        ADD_FAILURE() << "checked";
    } catch (const SystemException& e) {
        EXPECT_STREQ(
            e.what(),
            "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
    }
    EXPECT_FALSE(model.checker->getSystem());
    // The index of the extra clock is shared by all symbolic states and not held by one checker.
    // If a refused query left it set, states of models loaded later in the same process would be
    // treated as having that clock.
    EXPECT_EQ(SymbolicState::tauClock, -1);
}

TEST(ModelCheckerLifecycle, FastestTraceAddsTauForOneQueryAndUsesLowerUpperLocalExtrapolation)
{
    OptionRecord options;
    options.traceKind = TraceKind::OPTIMAL;
    options.traceCriterion = TraceCriterion::FASTEST;
    // Plain local extrapolation is asked for; the registry check below shows that the lower-upper
    // variant takes its place.
    options.extrapolation = Extrapolation::LOCAL;
    Loaded model(smallFischer(), options);
    ASSERT_TRUE(model.loaded);
    ModelChecker& checker = *model.checker;
    ASSERT_TRUE(checker.getSystem());
    base::ref<TestJob> job = model.job("E<> Proc(1).critical");
    ASSERT_TRUE(job);
    checker.check(*job);
    EXPECT_EQ(job->status, JS_SATISFIED);
    EXPECT_TRUE(job->trace);
    const FilterConfiguration& registry = checker.getFilterConfiguration();
    // The general name must lead to the same factory as the lower-upper local filter, since the
    // general name is the one whose meaning the options change.
    EXPECT_EQ(registry.getFactory("extrapolation-filter"),
              registry.getFactory("lu-local-extrapolation-filter"));
    // The clock is added for the one query and must be gone from the system afterwards, or the
    // next query would run with an extra clock.
    EXPECT_EQ(checker.getSystem()->findVariable("#tau"), nullptr);
    EXPECT_EQ(SymbolicState::tauClock, -1);
    // The trace ends where Proc(1) first enters critical: its length is the
    // least time, not the fewest steps, but it must reach the goal.
    SymbolicState* initial = checker.getSystem()->getInitialState();
    PathRef path =
        buildTracePath(checker.getFilterConfiguration(), initial, job->trace.get(), nullptr);
    initial->release();
    ASSERT_TRUE(path);
    // Processes are counted from 0 here, so Proc(1) is process 0.
    EXPECT_EQ(path->getState()->getLocation(0)->name, "critical");
}

TEST(ModelCheckerLifecycle, TraceOfAReachabilityQueryLeadsFromTheInitialStateToTheGoal)
{
    OptionRecord options;
    options.traceKind = TraceKind::SOME;
    Loaded model(readExample("fischer.xml"), options);
    ASSERT_TRUE(model.loaded);
    ModelChecker& checker = *model.checker;
    base::ref<TestJob> job = model.job("E<> Proc(1).critical");
    ASSERT_TRUE(job);
    checker.check(*job);
    // The checks on verdict and trace stop the test on failure, because the trace is followed
    // without a further test for null.
    ASSERT_EQ(job->status, JS_SATISFIED);
    ASSERT_TRUE(job->trace);
    SymbolicState* initial = checker.getSystem()->getInitialState();
    PathRef path =
        buildTracePath(checker.getFilterConfiguration(), initial, job->trace.get(), nullptr);
    initial->release();
    ASSERT_TRUE(path);
    // buildTracePath returns the end of the path, at the goal. Linking it forward gives the first
    // step, so both ends can be examined.
    Path* first = Path::linkForward(path.get());
    // The example has six processes, and each starts in its location of index 0.
    for (uint32_t p = 0; p < 6; ++p) EXPECT_EQ(first->getState()->getLocation(p)->index, 0);
    EXPECT_EQ(path->getState()->getLocation(0)->index, 3);
    EXPECT_EQ(path->getState()->getLocation(0)->name, "critical");

    // An invariance query that fails leaves its counter-example.
    base::ref<TestJob> violated = model.job("A[] !Proc(2).critical");
    ASSERT_TRUE(violated);
    checker.check(*violated);
    // For an invariance query the trace leads to a state that breaks the property, so here it
    // comes with the verdict that the query is not satisfied.
    EXPECT_EQ(violated->status, JS_NOT_SATISFIED);
    EXPECT_TRUE(violated->trace);
}

TEST(ModelCheckerLifecycle, OptimalityOrderWithoutCriterionIsRefused)
{
    OptionRecord options;
    // Only the order is set. The criterion keeps its default, which names nothing to order by.
    options.order = SearchOrder::CHEAPEST_FIRST;
    Loaded model(smallFischer(), options);
    ASSERT_TRUE(model.loaded);
    // Without a query the order is already refused, so nothing is compiled.
    EXPECT_EQ(model.checkError, "$Cannot_use_search_order_based_on_an_optimality_criterion_"
                                "without_an_optimality_criterion");
    EXPECT_FALSE(model.checker->getSystem());
    base::ref<TestJob> job = model.job("E<> Proc(1).critical");
    ASSERT_TRUE(job);
    // The refusal is repeated with a query and again leaves no system behind, so a failed
    // preparation is not taken for a finished one.
    EXPECT_THROW(model.checker->check(*job), SystemException);
    EXPECT_FALSE(model.checker->getSystem());
}

TEST(ModelCheckerLifecycle, SymbolicQueriesAreRefusedOnFloatingPointModels)
{
    Loaded coffee(readExample("coffee-machine.xml", KELMIR_TEST_MODELS_DIR));
    ASSERT_TRUE(coffee.loaded);
    base::ref<TestJob> job = coffee.job("E<> total() == 2");
    ASSERT_TRUE(job);
    try {
        coffee.checker->check(*job);
        ADD_FAILURE() << "checked";
    } catch (const SystemException& e) {
        EXPECT_STREQ(
            e.what(),
            "$Symbolic_property_cannot_be_checked_on_models_with_floating_point_operations");
    }
    // The exception leaves check before a verdict is recorded, so the job still looks as if it had
    // never been checked.
    EXPECT_EQ(job->status, JS_NEW);
}

TEST(ModelCheckerLifecycle, StatisticalQueriesNeedAnInstalledRunner)
{
    Loaded model(smallFischer());
    ASSERT_TRUE(model.loaded);
    // The expected refusal depends on this: a runner installed by another test in the same process
    // would answer the query instead.
    ASSERT_EQ(InstalledStatisticalRunner::get(), nullptr);
    base::ref<TestJob> job = model.job("Pr[<=10](<> Proc(1).critical) >= 0.5");
    ASSERT_TRUE(job);
    try {
        model.checker->check(*job);
        ADD_FAILURE() << "checked";
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "Statistical queries are not available");
    }
}

} // namespace

namespace {

TEST(ModelCheckerLifecycle, QueryFromAGivenStateStartsFromTheWholeState)
{
    Loaded model(smallFischer());
    ASSERT_TRUE(model.loaded);
    SystemRef system = model.checker->getSystem();
    ASSERT_TRUE(system);
    Variable* turn = system->findVariable("turn");
    ASSERT_NE(turn, nullptr);
    const char* const both = "E<> Proc(1).critical && Proc(2).critical";
    // From the initial state the protocol keeps the two processes from being critical together.
    // The verdict below can thus differ only because of the given start state.
    EXPECT_EQ(model.status(both), JS_NOT_SATISFIED);

    // Both first processes critical (location 3) with turn 2: a state the
    // protocol never reaches, but one the query may start from.
    base::ref<TestJob> job = model.job(both);
    ASSERT_TRUE(job);
    SymbolicState* start = system->getInitialState();
    for (uint32_t p = 0; p < 2; ++p) start->setLocation(p, system->processes[p]->locations[3]);
    // Setting a variable can fail, so the result is tested before the state is handed to the job.
    ASSERT_TRUE(turn->setValue(start, 2));
    job->setStartState(start);
    model.checker->check(*job);
    // The start state itself meets the condition, so the goal is found without a single step.
    EXPECT_EQ(job->status, JS_SATISFIED);
}

TEST(ModelCheckerLifecycle, AQueryFromAGivenStateLeavesNoListForReuse)
{
    OptionRecord options;
    options.reuse = true;
    Loaded model(smallFischer(), options);
    ASSERT_TRUE(model.loaded);
    ModelChecker& checker = *model.checker;
    SystemRef system = checker.getSystem();
    ASSERT_TRUE(system);
    const char* const both = "E<> Proc(1).critical && Proc(2).critical";
    base::ref<TestJob> job = model.job(both);
    ASSERT_TRUE(job);
    SymbolicState* start = system->getInitialState();
    for (uint32_t p = 0; p < 2; ++p) start->setLocation(p, system->processes[p]->locations[3]);
    // The value of turn is left alone this time, as the query asks about locations only.
    job->setStartState(start);
    checker.check(*job);
    EXPECT_EQ(job->status, JS_SATISFIED);
    // The same query from the initial state searches a list of its own.
    const uint64_t built = checker.getPipelineBuildCount();
    // Had the list been kept, it would hold the given start state, which meets this very
    // condition, and the answer would wrongly be that the query is satisfied.
    EXPECT_EQ(model.status(both), JS_NOT_SATISFIED);
    EXPECT_EQ(checker.getPipelineBuildCount(), built + 1);
}

// P stops y in b. The zones of b hold states that no run reaches: y == 0,
// x >= 1 and z < 1 (b entered at time 0, where z == x, and z == x from
// there). a1 is reached before any delay in b.
const char* const STOPWATCH_MODEL = R"(<nta><declaration>clock x, y, z;</declaration>
<template><name>P</name>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 1</label></location>
<location id="a1"><name>a1</name><label kind="invariant">x &lt;= 1</label></location>
<location id="b"><name>b</name><label kind="invariant">y' == 0 &amp;&amp; x &lt;= 3</label></location>
<location id="c"><name>c</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a1"/><label kind="assignment">z = 0</label></transition>
<transition><source ref="a1"/><target ref="b"/></transition>
<transition><source ref="b"/><target ref="c"/><label kind="guard">x &gt;= 2</label></transition>
</template><system>system P;</system></nta>)";

TEST(ModelCheckerLifecycle, TheStoppedClockMarkCountsTheDelaysOfTheQuerysStatesAlone)
{
    // Since y stands still in b, y <= 0 there means b was entered at time 0. Then z was reset at
    // time 0 as well and equals x, so x = 1 gives z = 1 and never z < 1. No run gets here, but the
    // zones computed with a stopped clock include it.
    const std::string spurious = "P.b && y <= 0 && x >= 1 && z < 1";
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        OptionRecord options;
        options.reuse = reuse;
        Loaded model(STOPWATCH_MODEL, options);
        ASSERT_TRUE(model.loaded) << errorsOf(model.document);
        SystemRef system = model.checker->getSystem();
        ASSERT_TRUE(system);
        // As a simulator step through b leaves it.
        system->stopwatchSeen = true;
        EXPECT_EQ(model.status("E<> P.a1"), JS_SATISFIED);
        // c needs x >= 2 while a and a1 end at x = 1, so time must pass in b with y stopped. The
        // zones are then approximate and the goal is only a maybe.
        EXPECT_EQ(model.status("E<> P.c && x >= 2"), JS_MAYBE_SATISFIED);
        // The mark set by the query before must not carry over to this one.
        EXPECT_EQ(model.status("E<> P.a1"), JS_SATISFIED);
        // Under the same clock bounds, with reuse the third query finds its
        // goal among the states the second one stored, with no delay of its
        // own.
        EXPECT_EQ(model.status("E<> " + spurious), JS_MAYBE_SATISFIED);
        // A goal missing even from an over-approximation is surely out of reach, so this verdict
        // is definite although y was stopped on the way. The constants are those of the query
        // around it, so with reuse its stored states serve the next query.
        EXPECT_EQ(model.status("E<> P.c && y <= 0 && x >= 1 && z < 1"), JS_NOT_SATISFIED);
        // The mark has to stay with the stored states. Otherwise this query, which makes no delay
        // of its own, would claim as certain a state that no run reaches.
        EXPECT_EQ(model.status("E<> " + spurious), JS_MAYBE_SATISFIED);
    }
}

TEST(ModelCheckerLifecycle, OverApproximationAnswersMaybeUnlessATraceIsKept)
{
    struct Case {
        TraceKind traceKind;
        const char* query;
        int32_t status;
    };
    // The convex hull can add states that no run reaches. A goal found may be one of those, which
    // gives a maybe, while a goal not found is surely absent. So the second query is denied and
    // the third holds for certain, and with a trace kept the first query gets a definite verdict
    // again.
    const Case cases[] = {
        {TraceKind::NONE, "E<> Proc(1).critical", JS_MAYBE_SATISFIED},
        {TraceKind::NONE, "E<> Proc(1).critical && Proc(2).critical", JS_NOT_SATISFIED},
        {TraceKind::NONE, "A[] !(Proc(1).critical && Proc(2).critical)", JS_SATISFIED},
        {TraceKind::SOME, "E<> Proc(1).critical", JS_SATISFIED},
    };
    for (const Case& c : cases) {
        OptionRecord options;
        options.representation = Representation::CONVEX_HULL;
        options.traceKind = c.traceKind;
        Loaded model(smallFischer(), options);
        ASSERT_TRUE(model.loaded);
        // A scoped enumeration cannot be written to a stream directly, hence the cast.
        EXPECT_EQ(model.status(c.query), c.status)
            << c.query << " trace " << static_cast<int>(c.traceKind);
    }
}

TEST(ModelCheckerLifecycle, LowerUpperExtrapolationMakesLivenessApproximate)
{
    OptionRecord options;
    options.extrapolation = Extrapolation::LOWER_UPPER;
    options.traceKind = TraceKind::SOME;
    Loaded model(smallFischer(), options);
    ASSERT_TRUE(model.loaded);
    base::ref<TestJob> job = model.job("E[] Proc(1).idle");
    ASSERT_TRUE(job);
    model.checker->check(*job);
    // A positive answer to this liveness query is weakened to a maybe under this extrapolation,
    // although the reachability queries in the tests above get definite answers.
    EXPECT_EQ(job->status, JS_MAYBE_SATISFIED);
    // A trace was asked for, but none is left when the verdict is only a maybe.
    EXPECT_FALSE(job->trace);
}

} // namespace
