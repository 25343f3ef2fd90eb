// Statistical runs on models with floating-point dynamics. Runs that reach
// a state no process will ever leave, on models whose floating-point rates
// make every step a fine one: every kind answers, under a step bound the run
// ends in that state (no clock runs on to infinity), under a time bound it
// ends at the bound, and MITL formulas see the time that passes there. And
// an invariant bounded by a double variable, which follows the variable.
// Answers are checked against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"
#include "verifier/traces/concrete_run.h"

#include "query_support.h"

namespace {

// Q leaves A at a time T uniform in [1, 2] and sets n; in B nothing moves and
// z runs at the rate RATE (1 in A, so z is T on arrival). x is never reset.
const char* const deadEndModel = R"(<nta>
  <declaration>int n = 0; double r = 2.5;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock x, z;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
    <location id="b"><name>B</name><label kind="invariant">z' == RATE</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 1</label><label kind="assignment">n = 1</label></transition>
    <transition><source ref="b"/><target ref="c"/><label kind="guard">n == 7</label></transition>
  </template>
  <system>system Q;</system>
</nta>
)";

// Q never moves: its only location has a rate and no edge.
const char* const stuckModel = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock z;</declaration>
    <location id="l"><name>L</name><label kind="invariant">z' == RATE</label></location>
    <init ref="l"/>
  </template>
  <system>system Q;</system>
</nta>
)";

// Q counts its moves; each comes a time uniform in [1, 2] after the last.
const char* const counterModel = R"(<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock x, z;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2 &amp;&amp; z' == RATE</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="a"/>
      <label kind="guard">x &gt;= 1</label><label kind="assignment">n++, x = 0</label></transition>
  </template>
  <system>system Q;</system>
</nta>
)";

// Q reaches B as in deadEndModel (and resets y there); it leaves B on an
// urgent send as soon as GUARD holds, with z at the rate RATE in B.
const char* const exitModel = R"(<nta>
  <declaration>urgent broadcast chan go; int n = 0; double r = R;</declaration>
  <template>
    <name>Q</name>
    <declaration>clock x, y, z;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 2</label></location>
    <location id="b"><name>B</name><label kind="invariant">z' == RATE</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 1</label><label kind="assignment">n = 1, y = 0</label></transition>
    <transition><source ref="b"/><target ref="c"/><label kind="guard">GUARD</label>
      <label kind="synchronisation">go!</label><label kind="assignment">n = 2</label></transition>
  </template>
  <system>system Q;</system>
</nta>
)";

constexpr double deadEndAlpha = 0.001;

class FloatDynamicsQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    // MITL estimates take their run count from alpha and epsilon alone:
    // loadMitl keeps it near 300.
    void loadMitl(const std::string& text, const std::string& rate)
    {
        loadText(text, rate, 0, 0.01, 0.1);
    }

    static void replace(std::string& text, const std::string& name, const std::string& value)
    {
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    }

    void loadText(std::string text, const std::string& rate, int traceKind = 0,
                  double alpha = deadEndAlpha, double epsilon = 0.05)
    {
        replace(text, "RATE", rate);
        checker = base::ref<ModelChecker>();
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty());
        OptionRecord options = statisticalOptions();
        options.alpha = alpha;
        options.epsilon = epsilon;
        options.u0 = 0.9;
        options.u1 = 1.1;
        options.traceKind = static_cast<decltype(options.traceKind)>(traceKind);
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    base::ref<TestJob> run(const std::string& query, JobStatus status = JS_SATISFIED)
    {
        base::RandomGenerator::setSeedBase(20261220);
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        EXPECT_EQ(job->status, status) << query << ": " << checker->getQueryRun().getFeedback();
        EXPECT_TRUE(std::isfinite(job->resultValue)) << query;
        return job;
    }

    // An expectation whose every sample lies in [low, high] and whose mean
    // is mean, within its confidence interval and the slack.
    void expectSamples(const std::string& query, double mean, double low, double high,
                       double slack = 0)
    {
        base::ref<TestJob> job = run(query);
        // A single sample has no interval.
        const double width = job->statistics.meanConfidenceHalfWidth(deadEndAlpha);
        const double half = std::isnan(width) ? 0 : width;
        EXPECT_NEAR(job->resultValue, mean, half + slack) << query;
        EXPECT_GE(job->statistics.min, low) << query;
        EXPECT_LE(job->statistics.max, high) << query;
    }

    // A probability estimate whose interval holds p.
    void expectProbability(const std::string& query, double p)
    {
        base::ref<TestJob> job = run(query);
        EXPECT_LE(job->lowerBound, p) << query;
        EXPECT_GE(job->upperBound, p) << query;
    }

    // Every trajectory of a simulation ends at x with its value in [low,
    // high].
    void expectTrajectoryEnds(const std::string& query, double x, double low, double high)
    {
        base::ref<TestJob> job = run(query);
        ASSERT_EQ(job->simulationSeries.size(), 1u) << query;
        for (const Trajectory& t : job->simulationSeries[0].trajectories) {
            ASSERT_FALSE(t.empty()) << query;
            EXPECT_EQ(t.getPoints().back().x, x) << query;
            EXPECT_GE(t.getPoints().back().y, low) << query;
            EXPECT_LE(t.getPoints().back().y, high) << query;
        }
    }

    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
};

// An integer rate, a floating-point constant, a double variable and a rate
// that follows a clock (it changes while time passes, so the race cannot
// tell how long the wait lasts; only that no edge can ever be taken).
struct DeadEndRate {
    const char* text;
    // E[<=10](max: Q.z): T + rate * (10 - T) over T uniform in [1, 2]; for
    // z' == x it is T + (100 - T * T) / 2, which the fine steps of 0.01
    // approach from below.
    double timeBoundedMean;
    double slack;
};
const DeadEndRate deadEndRates[] = {
    {"2", 18.5, 0},
    {"2.5", 22.75, 0},
    {"r", 22.75, 0},
    {"x", 51.5 - 7.0 / 6.0, 0.1},
};

TEST_F(FloatDynamicsQuery, StepBoundedRunsOfEveryKindEndInTheDeadEnd)
{
    for (const DeadEndRate& rate : deadEndRates) {
        SCOPED_TRACE(rate.text);
        loadText(deadEndModel, rate.text);
        // z stops at T: no time passes in B.
        expectSamples("E[#<=10; 1000](max: Q.z)", 1.5, 1, 2);
        expectSamples("E[#<=10; 200](min: Q.z)", 0, 0, 0);
        expectProbability("Pr[#<=10](<> n == 1)", 1);
        expectProbability("Pr[#<=10](<> Q.z > 100)", 0);
        run("Pr[#<=10](<> Q.B) >= 0.5");
        run("Pr[#<=10](<> Q.z > 100) >= 0.5", JS_NOT_SATISFIED);
        run("Pr[#<=10](<> Q.B) >= Pr[#<=10](<> Q.z > 100)");
        expectTrajectoryEnds("simulate [#<=10; 5] {Q.z}", 1, 1, 2);
    }
}

TEST_F(FloatDynamicsQuery, TimeBoundedRunsOfEveryKindEndAtTheBound)
{
    for (const DeadEndRate& rate : deadEndRates) {
        SCOPED_TRACE(rate.text);
        loadText(deadEndModel, rate.text);
        expectSamples("E[<=10; 400](max: Q.z)", rate.timeBoundedMean, 0, 100, rate.slack);
        expectSamples("E[<=10; 200](max: Q.x)", 10, 10, 10);
        expectProbability("Pr[<=10](<> Q.B)", 1);
        expectProbability("Pr[<=10](<> Q.z > 1000)", 0);
        run("Pr[<=10](<> Q.B) >= 0.5");
        run("Pr[<=10](<> Q.B) >= Pr[<=10](<> Q.z > 1000)");
        expectTrajectoryEnds("simulate [<=10; 5] {Q.x}", 10, 10, 10);
    }
    // z reaches 20 before the bound only when T <= 10/3 at rate 2.5, and
    // never at rate 2: the bound's delay is cut where the predicate holds.
    loadText(deadEndModel, "2");
    expectProbability("Pr[<=10](<> Q.z >= 20)", 0);
    loadText(deadEndModel, "2.5");
    expectProbability("Pr[<=10](<> Q.z >= 20)", 1);
}

TEST_F(FloatDynamicsQuery, MitlFormulasAreDecidedInTheDeadEnd)
{
    for (const DeadEndRate& rate : deadEndRates) {
        SCOPED_TRACE(rate.text);
        loadMitl(deadEndModel, rate.text);
        expectProbability("Pr(<>[0,5] Q.B)", 1);
        expectProbability("Pr(<>[0,3] n == 1)", 1);
        expectProbability("Pr([][0,20] n == 0)", 0);
        // Decided only once 12 time units have passed.
        expectProbability("Pr(<>[0,12] Q.z > 1000)", 0);
    }
}

TEST_F(FloatDynamicsQuery, RunsThatNeverMoveAnswer)
{
    for (const char* rate : {"2", "2.5"}) {
        SCOPED_TRACE(rate);
        loadText(stuckModel, rate);
        expectSamples("E[#<=10; 1](max: n)", 0, 0, 0);
        expectSamples("E[#<=10; 5](max: Q.z)", 0, 0, 0);
        expectSamples("E[<=4; 5](max: Q.z)", 4 * std::stod(rate), 0, 10);
        expectTrajectoryEnds("simulate [#<=10; 2] {Q.z}", 0, 0, 0);
        loadMitl(stuckModel, rate);
        expectProbability("Pr(<>[0,1] n == 1)", 0);
        expectProbability("Pr(<>[0,5] Q.L)", 1);
    }
}

// A state that the race cannot leave at the rates of this step is a dead end
// only when nothing changes that: a stopped rate from a variable is one, a
// rate that follows a clock (y grows from 0 in B) or a hybrid guard (its
// time is not computed) is not. The run bounded by steps must then wait in
// fine steps for the exit.
TEST_F(FloatDynamicsQuery, OnlyAStateNothingLeavesEndsAStepBoundedRun)
{
    struct Case {
        const char* rate;
        const char* r;
        const char* guard;
        int32_t lastN;
    };
    const Case cases[] = {
        {"r", "2.5", "z &gt;= 5", 2}, {"r", "0.0", "z &gt;= 5", 1},
        {"y", "0.0", "z &gt;= 5", 2}, {"2.5", "0.0", "z * 1.0 &gt;= 5.0", 2},
        {"y", "0.0", "n == 7", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " " + c.r + " " + c.guard);
        std::string text = exitModel;
        replace(text, "GUARD", c.guard);
        replace(text, "= R;", std::string("= ") + c.r + ";");
        loadText(text, c.rate);
        expectSamples("E[#<=10; 20](max: n)", c.lastN, c.lastN, c.lastN);
    }
}

// The witness of a run that ends in the dead end records finite delays only
// and ends in that state, or at the bound for a time-bounded run: x, clock
// 1, is never reset.
TEST_F(FloatDynamicsQuery, WitnessRunsEndInTheDeadEndWithFiniteDelays)
{
    struct Case {
        const char* query;
        double lastXLow;
        double lastXHigh;
    };
    const Case cases[] = {
        {"E[#<=10; 20](max: Q.z)", 1, 2},
        {"E[<=10; 20](max: Q.z)", 10, 10},
        {"Pr[#<=10](<> n == 1)", 1, 2},
        {"simulate [#<=10; 2] {Q.z}", 1, 2},
    };
    for (const char* rate : {"2", "2.5", "x"}) {
        loadText(deadEndModel, rate, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rate) + ": " + c.query);
            base::ref<TestJob> job = run(c.query);
            ASSERT_NE(job->concreteTrace, nullptr);
            for (const RunLogEntry& entry : job->concreteTrace->getLog())
                EXPECT_TRUE(!entry.isDelay() || std::isfinite(entry.delay()));
            const ConcreteState* last = job->concreteTrace->getFinalState();
            ASSERT_NE(last, nullptr);
            const std::vector<double>& clocks = last->getClockValues().values;
            for (double v : clocks) EXPECT_TRUE(std::isfinite(v));
            ASSERT_GT(clocks.size(), 1u);
            EXPECT_GE(clocks[1], c.lastXLow);
            EXPECT_LE(clocks[1], c.lastXHigh);
        }
    }
}

// The time a fine step lets pass counts for the formula even when no
// process moves in it: the third move comes at a time in [3, 6].
TEST_F(FloatDynamicsQuery, MitlFormulasSeeTheTimeOfStepsWithoutMoves)
{
    for (const char* rate : {"2", "2.5"}) {
        SCOPED_TRACE(rate);
        loadMitl(counterModel, rate);
        expectProbability("Pr(<>[0,2] n >= 3)", 0);
        expectProbability("Pr(<>[0,7] n >= 3)", 1);
        // The sum of three uniform delays in [1, 2] is at most 4 with
        // probability 1/6.
        expectProbability("Pr(<>[0,4] n >= 3)", 1.0 / 6.0);
    }
}

// Q leaves A at time 1 and sets d to 3; in B, where x <= d, it leaves at a
// time uniform in [1, 3] and x stops in C. Had the bound stayed 5, x would
// pass 3 in half of the runs.
const char* const doubleBoundModel = R"(<nta>
  <declaration>double d = 5.0; int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 1</label></location>
    <location id="b"><name>B</name><label kind="invariant">x &lt;= d</label></location>
    <location id="c"><name>C</name><label kind="invariant">x' == 0</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/>
      <label kind="guard">x &gt;= 1</label><label kind="assignment">d = 3.0</label></transition>
    <transition><source ref="b"/><target ref="c"/><label kind="assignment">n = 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

TEST_F(FloatDynamicsQuery, InvariantBoundedByADoubleVariableFollowsIt)
{
    loadText(doubleBoundModel, "");
    expectSamples("E[<=10; 2000](max: P.x)", 2, 1, 3);
    expectSamples("E[#<=5; 2000](max: P.x)", 2, 1, 3);
    expectProbability("Pr[<=10](<> P.x > 3.001)", 0);
    expectProbability("Pr[<=10](<> P.C)", 1);
    loadMitl(doubleBoundModel, "");
    // n is set at a time uniform in [1, 3].
    expectProbability("Pr(<>[0,2] n == 1)", 0.5);
}

} // namespace
