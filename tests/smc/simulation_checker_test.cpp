// Simulate queries checked the way the server checks them (parsed by the
// model checker's property builder, wrapped in a job, handed to check) with
// the statistical runner installed.
#include <gtest/gtest.h>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "base/exceptions.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "smc/simulation_checker.h"
#include "smc/smc_runner.h"
#include "verifier/checker/job.h"
#include "verifier/checker/model_checker.h"

#include "query_support.h"

namespace {

// One process that moves exactly once every PERIOD time units: n counts the
// moves and x runs from 0 to PERIOD between them. A second process waits 5
// units and then stays forever.
const char* const tickerModel = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>int n = 0;</declaration>
  <template>
    <name>Ticker</name>
    <declaration>clock x;</declaration>
    <location id="a"><name>tick</name><label kind="invariant">x &lt;= PERIOD</label></location>
    <init ref="a"/>
    <transition>
      <source ref="a"/><target ref="a"/>
      <label kind="guard">x &gt;= PERIOD</label>
      <label kind="assignment">n++, x = 0</label>
    </transition>
  </template>
  <template>
    <name>Slow</name>
    <declaration>clock y;</declaration>
    <location id="w"><name>wait</name><label kind="invariant">y &lt;= 5</label></location>
    <location id="d"><name>done</name></location>
    <init ref="w"/>
    <transition>
      <source ref="w"/><target ref="d"/>
      <label kind="guard">y &gt;= 5</label>
    </transition>
  </template>
  <system>system Ticker, Slow;</system>
</nta>
)";

class SimulationQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstalledStatisticalRunner::install(std::make_unique<SmcRunner>());
    }
    static void TearDownTestSuite() { InstalledStatisticalRunner::install(nullptr); }

    void SetUp() override { load("1"); }

    void load(const std::string& period)
    {
        std::string text = tickerModel;
        for (size_t at; (at = text.find("PERIOD")) != std::string::npos;)
            text.replace(at, 6, period);
        loadText(text);
    }

    void loadText(const std::string& text)
    {
        checker = base::ref<ModelChecker>();
        document = std::make_unique<VORN::TimedAutomataSystem>();
        ASSERT_EQ(VORN::loadXmlModelText(text.c_str(), *document, true), 0);
        ASSERT_TRUE(document->getErrors().empty());
        OptionRecord options;
        options.deltaTime = 0.01;
        options.resolution = 256;
        checker = base::ref<ModelChecker>(new ModelChecker(document.get(), options));
        checker->checkSystem();
        ASSERT_TRUE(checker->getSystem());
        clocks = checker->getSystem()->clocks.size();
    }

    base::ref<TestJob> check(const std::string& query)
    {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query.c_str());
        EXPECT_EQ(builder->getProperties().size(), 1u) << query;
        base::ref<TestJob> job(new TestJob(builder->getProperties().at(0)));
        checker->check(*job);
        // "#time" is gone again.
        EXPECT_EQ(checker->getSystem()->clocks.size(), clocks) << query;
        return job;
    }

    std::unique_ptr<VORN::TimedAutomataSystem> document;
    base::ref<ModelChecker> checker;
    size_t clocks = 0;
};

TEST_F(SimulationQuery, PlainRunsGiveOneTrajectoryPerRunAndSeries)
{
    struct Case {
        const char* query;
        double lastX;
        double lastN;
    };
    const Case cases[] = {
        // Slow's move at 5 is one of the ten steps.
        {"simulate [#<=10; 3] { n, Ticker.x }", 10, 9},
        // The runs end at the bound; the move due at 10 is one of them.
        {"simulate [<=10; 3] { n, Ticker.x }", 10, 10},
    };
    for (const Case& c : cases) {
        base::ref<TestJob> job = check(c.query);
        ASSERT_EQ(job->status, JS_SATISFIED) << c.query;
        EXPECT_EQ(job->triedRuns, 3u);
        EXPECT_EQ(job->acceptedRuns, 3u);
        ASSERT_GE(job->simulationSeries.size(), 2u);
        EXPECT_EQ(job->simulationSeries[0].label, "n");
        for (const SimulationSeries& series : job->simulationSeries) {
            ASSERT_EQ(series.trajectories.size(), 3u) << c.query;
            for (const Trajectory& t : series.trajectories) {
                ASSERT_FALSE(t.empty()) << c.query;
                EXPECT_EQ(t.getPoints().front().x, 0) << c.query;
                EXPECT_NEAR(t.getPoints().back().x, c.lastX, 1e-6) << c.query;
                for (size_t i = 1; i < t.size(); ++i)
                    EXPECT_LE(t.getPoints()[i - 1].x, t.getPoints()[i].x) << c.query;
            }
        }
        for (const Trajectory& t : job->simulationSeries[0].trajectories) {
            EXPECT_EQ(t.getPoints().front().y, 0);
            EXPECT_EQ(t.getPoints().back().y, c.lastN) << c.query;
        }
    }
}

TEST_F(SimulationQuery, FilteredRunsKeepOnlyAcceptedOnes)
{
    base::ref<TestJob> none = check("simulate [<=10; 5] { n } : n > 100");
    EXPECT_EQ(none->status, JS_NOT_SATISFIED);
    EXPECT_EQ(none->triedRuns, 5u);
    EXPECT_EQ(none->acceptedRuns, 0u);
    EXPECT_TRUE(none->simulationSeries[0].trajectories.empty());
    EXPECT_EQ(checker->getQueryRun().getFeedback(),
              "Tried 5 runs in total and found 0 accepting runs.");

    // Every run accepts: the limit stops the query after two runs.
    base::ref<TestJob> limited = check("simulate [<=10; 5] { n } : 2 : n >= 3");
    EXPECT_EQ(limited->status, JS_SATISFIED);
    EXPECT_EQ(limited->triedRuns, 2u);
    EXPECT_EQ(limited->acceptedRuns, 2u);
    ASSERT_EQ(limited->simulationSeries[0].trajectories.size(), 2u);
    // An accepted run ends where the predicate became true.
    for (const Trajectory& t : limited->simulationSeries[0].trajectories)
        EXPECT_EQ(t.getPoints().back().y, 3);
    EXPECT_EQ(checker->getQueryRun().getFeedback(),
              "Tried 2 runs in total and found 2 accepting runs.");
}

TEST_F(SimulationQuery, ClockComparisonsStepInsideADelay)
{
    // Slow.y runs from 0 to 5 in one delay; y > 3 and y > 4 change at 3 and
    // at 4.
    load("5");
    base::ref<TestJob> job = check("simulate [<=7; 1] { Slow.y > 3, Slow.y > 4 }");
    ASSERT_EQ(job->status, JS_SATISFIED);
    const double changes[] = {3, 4};
    for (size_t s = 0; s < 2; ++s) {
        const Trajectory& t = job->simulationSeries[s].trajectories.at(0);
        bool before = false, after = false;
        for (const TrajectoryPoint& p : t.getPoints()) {
            // Just before and just after the change, within the 1e-8 margin.
            const double off = p.x - changes[s];
            if (-2e-8 < off && off < 0 && p.y == 0) before = true;
            if (0 < off && off < 2e-8 && p.y == 1) after = true;
        }
        EXPECT_TRUE(before && after) << job->simulationSeries[s].label;
    }
}

TEST_F(SimulationQuery, StepBoundedRunsGetNoPointsInsideDelays)
{
    base::ref<TestJob> job = check("simulate [#<=6; 1] { Slow.y > 3 }");
    ASSERT_EQ(job->status, JS_SATISFIED);
    for (const TrajectoryPoint& p : job->simulationSeries[0].trajectories.at(0).getPoints())
        EXPECT_EQ(p.x, std::round(p.x));
}

TEST_F(SimulationQuery, RunCountBelowOneIsAnErrorBeforeAnyRun)
{
    // The query text is refused when it is parsed.
    for (const char* query : {"simulate [<=10; 0] { n }", "simulate [<=10; 0] { n } : n > 1"}) {
        base::ref<PropertyBuilder> builder = checker->createPropertyBuilder();
        builder->parse(query);
        EXPECT_TRUE(builder->getProperties().empty()) << query;
        ASSERT_FALSE(document->getErrors().empty()) << query;
        EXPECT_EQ(document->getErrors().back().message.rfind("$Invalid_run_count", 0), 0u)
            << document->getErrors().back().message;
        document->clearErrors();
    }
    // A job that reaches the simulator with no run makes none.
    base::ref<TestJob> job = check("simulate [<=10; 2] { n }");
    job->simulationRuns = 0;
    try {
        runSimulationQuery(*checker, *job);
        ADD_FAILURE() << "no error";
    } catch (const ModelFailure& error) {
        EXPECT_STREQ(error.what(), "$Invalid_run_count");
    }
    EXPECT_EQ(checker->getSystem()->clocks.size(), clocks);
}

// The tail log is written only on request, one line per finished run with one
// x y pair per series, and never through a symbolic link.
TEST_F(SimulationQuery, TailLogHoldsTheLastPointsOfEveryRun)
{
    char pattern[] = "/tmp/simulation_tail_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    check("simulate [#<=4; 2] { n }");
    EXPECT_NE(access("simulation_tail.log", F_OK), 0) << "written without the switch";

    setenv("KELMIR_DUMP_STATE", "1", 1);
    check("simulate [#<=4; 2] { n, Ticker.x }");
    std::ifstream log("simulation_tail.log");
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_EQ(line.rfind(" 4 4 4 0", 0), 0u) << line;
    EXPECT_EQ(lines, 2);

    std::remove("simulation_tail.log");
    ASSERT_EQ(symlink((dir + "/target").c_str(), "simulation_tail.log"), 0);
    check("simulate [#<=4; 2] { n }");
    EXPECT_NE(access((dir + "/target").c_str(), F_OK), 0) << "followed the link";
    unsetenv("KELMIR_DUMP_STATE");

    std::remove("simulation_tail.log");
    ASSERT_EQ(chdir(previous), 0);
    rmdir(dir.c_str());
}

TEST_F(SimulationQuery, LossyRetryExample)
{
    std::ifstream in(std::string(KELMIR_EXAMPLES_DIR) + "/lossy-retry.xml");
    std::ostringstream text;
    text << in.rdbuf();
    loadText(text.str());

    base::ref<TestJob> plain = check("simulate [<=100; 5] { tries }");
    EXPECT_EQ(plain->status, JS_SATISFIED);
    EXPECT_EQ(plain->triedRuns, 5u);
    ASSERT_GE(plain->simulationSeries.size(), 1u);
    EXPECT_EQ(plain->simulationSeries[0].label, "tries");
    ASSERT_EQ(plain->simulationSeries[0].trajectories.size(), 5u);
    for (const Trajectory& t : plain->simulationSeries[0].trajectories) {
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.getPoints().front().x, 0);
        for (size_t i = 0; i < t.size(); ++i) {
            if (i > 0) {
                EXPECT_LE(t.getPoints()[i - 1].x, t.getPoints()[i].x);
            }
            EXPECT_GE(t.getPoints()[i].y, 0);
            EXPECT_LE(t.getPoints()[i].y, 3);
        }
    }

    base::ref<TestJob> filtered = check("simulate [<=100; 8] { tries } : tries > 3");
    EXPECT_EQ(filtered->status, JS_NOT_SATISFIED);
    EXPECT_EQ(filtered->triedRuns, 8u);
    EXPECT_EQ(checker->getQueryRun().getFeedback(),
              "Tried 8 runs in total and found 0 accepting runs.");
}

// The job keeps the series of an earlier compilation of the same query
// (AbstractJob::clearCompiled leaves them, and check compiles twice), so
// every observed expression appears twice.
TEST_F(SimulationQuery, EachObservedExpressionGivesOneSeries)
{
    EXPECT_EQ(check("simulate [#<=10; 3] { n, Ticker.x }")->simulationSeries.size(), 2u);
}

} // namespace
