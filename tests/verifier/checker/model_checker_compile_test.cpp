// The query job, the compiled parts of queries, the sinks and the result
// texts of supremum and infimum queries.
#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "model/symbolic_state.h"
#include "model_checker_fixture.h"
#include "verifier/core/keys.h"

using namespace mc;

namespace {

// A small model with an integer of a known range, a clock and a broadcast
// channel only, so that statistical queries pass the builder.
const char* const COUNTER_MODEL = R"(<nta>
<declaration>int[0,5] n; broadcast chan tick;</declaration>
<template><name>P</name>
<declaration>clock x;</declaration>
<location id="a"><name>a</name><label kind="invariant">x &lt;= 2</label></location>
<location id="b"><name>b</name></location>
<init ref="a"/>
<transition><source ref="a"/><target ref="a"/>
<label kind="guard">x &gt;= 1 &amp;&amp; n &lt; 3</label>
<label kind="assignment">n = n + 1, x = 0</label></transition>
<transition><source ref="a"/><target ref="b"/>
<label kind="guard">n == 3</label></transition>
</template>
<system>system P;</system>
</nta>)";

TEST(TestJob, ExpressionsPastTheEndAreTrueAndCollectorsAreSeparate)
{
    // Nothing is compiled in this test, so both jobs show the state they have straight after
    // construction.
    ParsedProperty property;
    property.kind = PK_EF;
    TestJob a(property);
    TestJob b(property);
    EXPECT_NE(a.statisticsCollector.get(), b.statisticsCollector.get());
    EXPECT_EQ(a.getExpressionCount(), 0u);
    // The expression list is empty, so index 0 is already past the end. The reference that comes
    // back is the constant 1, not null, so code that looks for an optional further condition can
    // evaluate it without testing the count first. A constant reads no state, which is why null
    // can be passed below.
    ExpressionRef past = a.getExpression(0);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->isConstant());
    EXPECT_EQ(past->evaluate(nullptr), 1);
    // This call has no such fallback: on an empty list there is no last entry, and it throws.
    EXPECT_THROW(a.getLastExpression(), Bug);
    EXPECT_EQ(a.statistics.label, "values");
    EXPECT_EQ(a.comparisonCurve.label, "values");
    EXPECT_TRUE(a.isSimpleReachabilityKind());
    EXPECT_FALSE(a.isStatisticalKind());
    EXPECT_EQ(a.status, JS_NEW);
}

TEST(TestJob, StopwatchLapsFromThePreviousLap)
{
    Stopwatch watch;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const float first = watch.lap();
    const float second = watch.lap();
    // Laps are in seconds: the sleep of 20 ms should give about 0.02, and the limit of 0.015
    // leaves room for a coarse clock.
    EXPECT_GE(first, 0.015f);
    EXPECT_GE(second, 0.0f);
    // If laps were counted from construction, the second could not be shorter than the first.
    // Being shorter shows that lap() also restarts the measurement.
    EXPECT_LT(second, first);
}

// Records the cost bound a MinCostSink publishes and stop requests.
class Target : public pipeline::Connectable {
public:
    void setProperty(const pipeline::Property& property) override
    {
        // The lookup gives null for a property of another kind, so bound keeps the last cost
        // published.
        if (const int32_t* cost = property.get(pipeline::keys::MINCOST)) bound = *cost;
        if (property.is(pipeline::keys::STOP)) ++stops;
    }
    // Empty until a cost arrives, which tells a sink that has published nothing from one that has
    // published some number.
    std::optional<int32_t> bound;
    int stops = 0;
};

// Takes the state id as the cost, so the test can give a state any cost by setting its id.
int32_t costOfId(SymbolicState* state) { return state->stateId; }

TEST(Sinks, MinCostSinkKeepsTheFirstOfTheLeastCostAndNeverStops)
{
    Loaded model(COUNTER_MODEL);
    ASSERT_TRUE(model.loaded);
    SystemRef system = model.checker->getSystem();
    ASSERT_TRUE(system);
    Target target;
    MinCostSink sink(&target, costOfId);
    // The constructor must publish a bound before any goal is put, since no cost has been sent to
    // the target by other means here.
    ASSERT_TRUE(target.bound.has_value());
    EXPECT_EQ(*target.bound, 0x3fffffff);
    struct Step {
        int32_t cost;
        int32_t heldCost;
        SymbolicState* held; // null: the held state stays the one before
    };
    std::vector<SymbolicState*> states;
    // The costs cover a first goal (7), a tie (7), an improvement (5) and a goal that costs as
    // much as the starting bound (0x3fffffff). Each needs a state object of its own, because the
    // checks below tell the held goal by its address.
    for (int32_t cost : {7, 7, 5, 0x3fffffff}) {
        SymbolicState* state = system->getInitialState();
        state->stateId = cost;
        states.push_back(state);
    }
    // These two pointers are only compared and never followed, so it does not matter what becomes
    // of a goal once a cheaper one replaces it.
    SymbolicState* const firstSeven = states[0];
    SymbolicState* const five = states[2];
    const Step steps[] = {
        {7, 7, firstSeven}, {7, 7, firstSeven}, {5, 5, five}, {0x3fffffff, 5, five}};
    for (size_t i = 0; i < 4; ++i) {
        Successor successor{base::pooled(states[i]), EMPTY_TRANSITION, {}};
        // The answer is true for goals that are turned down as well, so a costly goal does not end
        // the search.
        EXPECT_TRUE(sink.put(&successor));
        EXPECT_EQ(sink.getHeldCost(), steps[i].heldCost) << i;
        EXPECT_EQ(sink.getHeldState(), steps[i].held) << i;
        // A goal the sink keeps is taken from its element; another stays.
        EXPECT_EQ(successor.state.get(), steps[i].held == states[i] ? nullptr : states[i]) << i;
        // The published bound has to follow the held cost after every put. After the fourth goal
        // it is still 5, not 0x3fffffff.
        EXPECT_EQ(*target.bound, steps[i].heldCost);
    }
    EXPECT_EQ(target.stops, 0);
}

TEST(CompiledQueries, EntriesBoundsAndRunCounts)
{
    Loaded model(COUNTER_MODEL);
    ASSERT_TRUE(model.loaded);
    ModelChecker& checker = *model.checker;

    base::ref<TestJob> invariant = model.job("A[] n <= 3");
    // Only compilation runs here, without a search, so the fields checked below come from the
    // query text and the model's declarations.
    checker.compileProperty(*invariant);
    ASSERT_EQ(invariant->getExpressionCount(), 1u);

    base::ref<TestJob> test = model.job("Pr[<=100](<> P.b) >= 0.5");
    checker.compileProperty(*test);
    EXPECT_EQ(test->boundKind, RunBound::GLOBAL_TIME);
    EXPECT_EQ(test->boundValue, 100);
    // For a query that compares with a probability, resultValue carries that threshold. The clock
    // query below has none and carries -1.
    EXPECT_DOUBLE_EQ(test->resultValue, 0.5);
    EXPECT_EQ(test->getExpressionCount(), 1u);

    base::ref<TestJob> steps = model.job("Pr[#<=0](<> P.b) >= 0.5");
    checker.compileProperty(*steps);
    EXPECT_EQ(steps->boundKind, RunBound::STEPS);
    // A bound of 0 steps compiles, while a time or clock bound of 0 is an error in the next test;
    // for steps the refusal starts below 0.
    EXPECT_EQ(steps->boundValue, 0);

    base::ref<TestJob> clockBound = model.job("Pr[P.x<=10](<> P.b)");
    checker.compileProperty(*clockBound);
    EXPECT_EQ(clockBound->boundKind, RunBound::CLOCK);
    EXPECT_DOUBLE_EQ(clockBound->resultValue, -1.0);
    // The path predicate, the stop condition, then the bounding clock.
    ASSERT_EQ(clockBound->getExpressionCount(), 3u);
    // The bounding clock must come last, since it is fetched as the last expression and not by an
    // index.
    EXPECT_EQ(clockBound->getLastSourceExpression().toString(), "P.x");

    base::ref<TestJob> expectation = model.job("E[<=10; 20](max: P.x)");
    checker.compileProperty(*expectation);
    EXPECT_EQ(expectation->runCount, 20);
    EXPECT_EQ(expectation->maximise, 1);
    EXPECT_TRUE(expectation->clockValued);

    base::ref<TestJob> simulate = model.job("simulate[<=10; 3]{n, P.x}");
    checker.compileProperty(*simulate);
    EXPECT_EQ(simulate->simulationRuns, 3);
    ASSERT_EQ(simulate->simulationSeries.size(), 2u);
    EXPECT_EQ(simulate->simulationSeries[0].label, "n");
    EXPECT_FALSE(simulate->simulationSeries[0].isClock);
    EXPECT_TRUE(simulate->simulationSeries[1].isClock);

    base::ref<TestJob> sup = model.job("sup{true}: P.x, n");
    checker.compileProperty(*sup);
    // The condition counts as an expression too: true, P.x and n make three. The feedback table
    // has entries for the listed expressions only, so entry 0 is P.x and entry 1 is n.
    ASSERT_EQ(sup->getExpressionCount(), 3u);
    const SupFeedbackEntry* table = checker.getQueryRun().getSupFeedback();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].low, 1);
    EXPECT_EQ(table[0].high, 0x7ffffffe);
    EXPECT_EQ(table[1].low, 0);
    // The range is the declared int[0,5], although the guard n < 3 stops n at 3. The values really
    // reached are known only after a search.
    EXPECT_EQ(table[1].high, 5);
    EXPECT_FALSE(table[0].seen || table[1].seen);
}

TEST(CompiledQueries, BadBoundsAndRunCountsAreErrorsOfTheQuery)
{
    struct Case {
        const char* query;
        const char* message;
    };
    const Case cases[] = {
        {"Pr[<=0](<> P.b) >= 0.5", "$Invalid_bound_value"},
        {"E[<=10; 0](max: P.x)", "$Invalid_run_count"},
        // A count of 0 is not a missing count.
        {"Pr[<=10; 0](<> P.b)", "$Invalid_run_count"},
        {"Pr[<=10; 0]([] P.a)", "$Invalid_run_count"},
        {"Pr[<=10; 0](<> P.b) >= 0.5", "$Invalid_run_count"},
        // Past the cap, as below 1.
        {"E[<=10; 1000000001](max: P.x)", "$Invalid_run_count"},
        {"Pr[<=10; 2147483647](<> P.b)", "$Invalid_run_count"},
        // Past the int range: too many runs, not an overflow.
        {"Pr[<=10; 2147483648](<> P.b)", "$Invalid_run_count"},
        {"E[<=10; 99999999999](max: P.x)", "$Invalid_run_count"},
        {"Pr[<=10; 000004294967296]([] P.a)", "$Invalid_run_count"},
        // A clock bound below 1, as a time bound, in every kind.
        {"Pr[P.x<=0](<> P.b)", "$Invalid_bound_value"},
        {"Pr[P.x<=-1]([] P.a)", "$Invalid_bound_value"},
        {"Pr[P.x<=0](<> P.b) >= 0.5", "$Invalid_bound_value"},
        {"E[P.x<=0; 10](max: n)", "$Invalid_bound_value"},
        {"simulate [P.x<=0; 1] {n}", "$Invalid_bound_value"},
        {"Pr[<=1](<> P.b) >= Pr[P.x<=0](<> P.b)", "$Invalid_bound_value"},
        {"Pr[P.x<=0](<> P.b) >= Pr[<=1](<> P.b)", "$Invalid_bound_value"},
        {"Pr[<=0](<> P.b) >= Pr[<=1](<> P.b)", "$Invalid_bound_value"},
        {"Pr[#<=-1](<> P.b)", "$Invalid_bound_value"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case: job() refuses to go on when the document already holds
        // errors, so an error left by one case would fail the next.
        Loaded model(COUNTER_MODEL);
        ASSERT_TRUE(model.loaded);
        // The query must parse without errors, which job() verifies. The bad number is therefore
        // reported by check and not by the parser.
        base::ref<TestJob> job = model.job(c.query);
        ASSERT_TRUE(job);
        // A bad number must not leave check as an exception. It is reported through the job's
        // status and one error on the document.
        model.checker->check(*job);
        EXPECT_EQ(job->status, JS_ERROR) << c.query;
        ASSERT_EQ(model.document.getErrors().size(), 1u) << c.query;
        EXPECT_EQ(model.document.getErrors()[0].message, c.message);
    }
}

TEST(ResultTexts, SupremumAndInfimum)
{
    struct Case {
        const char* query;
        int32_t status;
        const char* text;
    };
    // P raises n from 0 to 3 by its loop in a and leaves for b at 3, so the supremum of n is 3 and
    // not the declared 5. The invariant keeps x at 2 or less in a, while b has none and x grows
    // without limit. With n == 1 the infimum of x is 0, because the step that sets n to 1 also
    // resets x.
    const Case cases[] = {
        {"sup: n", JS_SATISFIED, "sup{true}:\nn <= 3\n"},
        {"sup{P.a}: P.x, n", JS_SATISFIED, "sup{P.a}:\nP.x <= 2\nn <= 3\n"},
        {"sup{P.b}: P.x", JS_SATISFIED, "sup{P.b}:\nP.x < inf\n"},
        {"inf{P.a && n == 1}: P.x, n", JS_SATISFIED, "inf{P.a && n == 1}:\nP.x >= 0\nn >= 1\n"},
        // No state meets the condition: nothing to give, clock or not.
        {"sup{n == 5}: P.x, n", JS_SATISFIED, "sup{n == 5}:\nP.x ???\nn ???\n"},
    };
    Loaded model(COUNTER_MODEL);
    ASSERT_TRUE(model.loaded);
    for (const Case& c : cases) {
        // The check must come first: getFeedback gives the text of the query checked last.
        EXPECT_EQ(model.status(c.query), c.status) << c.query;
        EXPECT_EQ(model.checker->getQueryRun().getFeedback(), c.text) << c.query;
    }
}

TEST(ResultTexts, TrainGateSupremum)
{
    Loaded model(readExample("train-gate.xml"));
    ASSERT_TRUE(model.loaded);
    EXPECT_EQ(model.status("sup: gate.count"), JS_SATISFIED);
    EXPECT_EQ(model.checker->getQueryRun().getFeedback(), "sup{true}:\ngate.count <= 4\n");
    EXPECT_EQ(model.status("sup{Train(0).near}: Train(0).x"), JS_SATISFIED);
    const std::string text = model.checker->getQueryRun().getFeedback();
    EXPECT_EQ(text.substr(0, 4), "sup{");
    // Only the start and the last seven characters are compared, so the test does not depend on
    // how the condition or the clock's name is written out.
    EXPECT_EQ(text.substr(text.size() - 7), " <= 20\n") << text;
}

} // namespace
