// Time-bounded expectations and simulations checked against answers known in
// closed form: a sample is taken from the run up to the bound, so a clock's
// maximum never passes it, a counter counts the events up to it, and the
// expectation of an indicator is the probability of the same event.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "base/random.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

// P leaves A at a time uniform in [0, 10) and sets n; x is never reset.
// P.Done by time t has probability t / 10.
const char* const uniformLeaveModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 10</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="d"/><label kind="assignment">n = 1</label></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// P leaves A at exactly time 5.
const char* const exactLeaveModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>P</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="invariant">x &lt;= 5</label></location>
    <location id="d"><name>Done</name></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="d"/>
      <label kind="guard">x &gt;= 5</label><label kind="assignment">n = 1</label>
    </transition>
  </template>
  <system>system P;</system>
</nta>
)";

// A Poisson process of rate RATE: n counts its events, so n at time t has
// mean RATE * t; y is never reset.
const char* const poissonCounterModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>T</name>
    <declaration>clock y;</declaration>
    <location id="t"><name>Tick</name><label kind="exponentialrate">RATE</label></location>
    <init ref="t"/>
    <transition><source ref="t"/><target ref="t"/><label kind="assignment">n++</label></transition>
  </template>
  <system>system T;</system>
</nta>
)";

// P moves A -> B -> C, each move after a delay exponential at rate 1; the
// first move does UPDATE (resets x, or nothing). Bounded by x <= 1, a run
// with the reset reaches B with probability 1 - 1/e and C with (1 - 1/e)^2;
// without it, C with 1 - 2/e (two events of a Poisson process by time 1).
const char* const resetChainModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>clock x;</declaration>
  <template>
    <name>P</name>
    <location id="a"><name>A</name><label kind="exponentialrate">1</label></location>
    <location id="b"><name>B</name><label kind="exponentialrate">1</label></location>
    <location id="c"><name>C</name></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="b"/><label kind="assignment">UPDATE</label></transition>
    <transition><source ref="b"/><target ref="c"/></transition>
  </template>
  <system>system P;</system>
</nta>
)";

// The confidence of the intervals compared with the closed-form answers;
// the seeds are fixed, and an answer of the wrong run (the fault these tests
// guard against) lies far outside even these.
constexpr double boundedRunAlpha = 0.001;

class BoundedRunQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void loadText(std::string text, const std::string& rate = "1", const std::string& update = "")
    {
        for (size_t at; (at = text.find("RATE")) != std::string::npos;) text.replace(at, 4, rate);
        for (size_t at; (at = text.find("UPDATE")) != std::string::npos;)
            text.replace(at, 6, update);
        checker = base::ref<ModelChecker>();
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty());
        OptionRecord options = statisticalOptions();
        options.alpha = boundedRunAlpha;
        options.resolution = 256;
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
    }

    base::ref<TestJob> check(const std::string& query, uint32_t seed = 20261215)
    {
        base::RandomGenerator::setSeedBase(seed);
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        EXPECT_EQ(job->status, JS_SATISFIED)
            << query << ": " << checker->getQueryRun().getFeedback();
        return job;
    }

    // The mean of an expectation holds the value within its interval.
    void expectMeanCovers(const std::string& query, double value)
    {
        base::ref<TestJob> job = check(query);
        const double half = job->statistics.meanConfidenceHalfWidth(boundedRunAlpha);
        EXPECT_NEAR(job->resultValue, value, half) << query;
    }

    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
};

TEST_F(BoundedRunQuery, ExpectedIndicatorIsTheProbabilityOfItsEvent)
{
    loadText(uniformLeaveModel);
    struct Case {
        const char* expectation;
        const char* probability;
        double value;
    };
    const Case cases[] = {
        {"E[<=5; 2000](max: n)", "Pr[<=5; 2000](<> P.Done)", 0.5},
        {"E[<=2; 2000](max: (P.Done ? 1 : 0))", "Pr[<=2; 2000](<> P.Done)", 0.2},
        // Not done during the whole run.
        {"E[<=5; 2000](min: 1 - n)", "Pr[<=5; 2000]([] P.A)", 0.5},
    };
    for (const Case& c : cases) {
        expectMeanCovers(c.expectation, c.value);
        base::ref<TestJob> probability = check(c.probability);
        EXPECT_LE(probability->lowerBound, c.value) << c.probability;
        EXPECT_GE(probability->upperBound, c.value) << c.probability;
    }
}

TEST_F(BoundedRunQuery, ClockMaximumStopsAtTheBound)
{
    loadText(uniformLeaveModel);
    struct Case {
        const char* query;
        double value; // of every sample
    };
    const Case cases[] = {
        // x is never reset, so every run's maximum is the bound itself.
        {"E[<=5; 300](max: P.x)", 5},
        {"E[<=1; 300](max: P.x)", 1},
        {"E[P.x <= 3; 300](max: P.x)", 3},
        {"E[<=5; 300](min: P.x)", 0},
    };
    for (const Case& c : cases) {
        base::ref<TestJob> job = check(c.query);
        EXPECT_EQ(job->statistics.min, c.value) << c.query;
        EXPECT_EQ(job->statistics.max, c.value) << c.query;
        EXPECT_EQ(job->resultValue, c.value) << c.query;
    }
}

TEST_F(BoundedRunQuery, MoveDueAtTheBoundBelongsToTheRun)
{
    loadText(exactLeaveModel);
    EXPECT_EQ(check("E[<=5; 20](max: n)")->resultValue, 1.0);
    EXPECT_EQ(check("E[<=4; 20](max: n)")->resultValue, 0.0);
    // The probability of the same event agrees.
    EXPECT_EQ(check("Pr[<=5; 20](<> n == 1)")->resultValue, 1.0);
    EXPECT_EQ(check("Pr[<=4; 20](<> n == 1)")->resultValue, 0.0);
}

TEST_F(BoundedRunQuery, PoissonCounterMeanIsRateTimesBound)
{
    struct Case {
        const char* rate;
        const char* query;
        double mean;
    };
    const Case cases[] = {
        {"1", "E[<=5; 2000](max: n)", 5},
        {"3", "E[<=2; 2000](max: n)", 6},
    };
    for (const Case& c : cases) {
        loadText(poissonCounterModel, c.rate);
        expectMeanCovers(c.query, c.mean);
    }
}

// A step belongs to a clock-bounded run when it moves with the clock within
// the bound: judged before the step's updates, so a move past the bound
// that resets the clock neither counts nor lets the run go on.
TEST_F(BoundedRunQuery, ClockBoundJudgedWhereTheStepMoves)
{
    const double e = std::exp(1.0);
    const double b = 1 - 1 / e;
    struct Case {
        const char* query;
        double withReset, withoutReset;
    };
    const Case cases[] = {
        {"Pr[x<=1; 2000](<> P.B)", b, b},
        {"Pr[x<=1; 2000]([] P.A)", 1 / e, 1 / e},
        {"Pr[x<=1; 2000](<> P.C)", b * b, 1 - 2 / e},
        {"Pr[x<=1; 2000]((P.A || P.B) U P.C)", b * b, 1 - 2 / e},
        {"E[x<=1; 2000](max: P.C)", b * b, 1 - 2 / e},
        {"E[x<=1; 2000](min: P.A)", 1 / e, 1 / e},
        {"simulate [x<=1; 2000] {P.C} : P.C", b * b, 1 - 2 / e},
    };
    for (const bool reset : {true, false}) {
        loadText(resetChainModel, "1", reset ? "x = 0" : "");
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.query << (reset ? " with" : " without") << " the reset");
            const double truth = reset ? c.withReset : c.withoutReset;
            const std::string query = c.query;
            if (query.rfind("E[", 0) == 0) {
                expectMeanCovers(query, truth);
            } else if (query.rfind("simulate", 0) == 0) {
                base::ref<TestJob> job = check(query);
                ASSERT_EQ(job->triedRuns, 2000u);
                EXPECT_NEAR(static_cast<double>(job->acceptedRuns) / 2000.0, truth, 0.05);
            } else {
                base::ref<TestJob> job = check(query);
                EXPECT_LE(job->lowerBound, truth);
                EXPECT_GE(job->upperBound, truth);
            }
        }
        // B within x <= 1 (0.632) is less likely than within time 2 (0.865).
        loadText(resetChainModel, "1", reset ? "x = 0" : "");
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse("Pr[x<=1](<> P.B) >= Pr[<=2](<> P.B)");
        ASSERT_EQ(builder->getProperties().size(), 1u);
        base::ref<TestJob> compared(new TestJob(builder->getProperties().at(0)));
        base::RandomGenerator::setSeedBase(20261215);
        checker->check(*compared);
        EXPECT_EQ(compared->status, JS_NOT_SATISFIED) << reset;
    }
}

// The hit times of a clock-bounded probability are the clock's values where
// the hits happened, before the hitting move reset it.
TEST_F(BoundedRunQuery, HitTimesOfAClockBoundAreTakenBeforeTheUpdates)
{
    loadText(resetChainModel, "1", "x = 0");
    base::ref<TestJob> job = check("Pr[x<=1; 500](<> P.B)");
    EXPECT_GT(job->statistics.min, 0.0);
    EXPECT_LE(job->statistics.max, 1.0);
    // An exp(1) time given that it is at most 1: mean (1 - 2/e) / (1 - 1/e),
    // about 0.418.
    const double e = std::exp(1.0);
    EXPECT_NEAR(job->statistics.mean, (1 - 2 / e) / (1 - 1 / e), 0.05);
}

TEST_F(BoundedRunQuery, TrajectoriesEndAtTheBoundWithTheValuesThere)
{
    loadText(poissonCounterModel, "2");
    base::ref<TestJob> job = check("simulate [<=10; 20] { n, T.y }");
    ASSERT_EQ(job->simulationSeries.size(), 2u);
    for (const SimulationSeries& series : job->simulationSeries) {
        ASSERT_EQ(series.trajectories.size(), 20u);
        for (const Trajectory& t : series.trajectories) {
            ASSERT_FALSE(t.empty());
            for (const auto& point : t.getPoints()) EXPECT_LE(point.x, 10.0) << series.label;
            EXPECT_EQ(t.getPoints().back().x, 10.0) << series.label;
        }
    }
    // The clock that is never reset ends at the bound's value.
    for (const Trajectory& t : job->simulationSeries[1].trajectories)
        EXPECT_EQ(t.getPoints().back().y, 10.0);
}

} // namespace
