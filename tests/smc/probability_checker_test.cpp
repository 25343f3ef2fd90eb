// The frame of the statistical checkers and the probability checker's
// decisions, with the steps of a run replaced by a scripted element: each run
// takes steps until its scripted hit (or forever), advancing the global time
// by a fixed amount per step.
#include "smc/probability_checker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "model/concrete_state.h"
#include "model/system.h"
#include "modellib/loader.h"
#include "modellib/system.h"
#include "verifier/core/keys.h"
#include "query_support.h"
#include "verifier/checker/job.h"
#include "verifier/checker/property_builder.h"
#include "verifier/traces/concrete_run.h"

namespace keys = pipeline::keys;

namespace {

// The scripted steps of a run.
struct Script {
    // Per run: the step at which the predicate becomes true; -1 never. The
    // last entry repeats.
    std::vector<int64_t> hitAt{-1};
    double timePerStep = 1.0;
    // Time of the hit state (instead of the usual advance), when >= 0.
    double hitTime = -1;
    // Step at which a report aborts the query; -1 never.
    int64_t abortAt = -1;
    // put tests this flag without looking at the step number, so a run already fails in its first
    // step, before the time advances.
    bool throwAt1 = false;
    // The hit state of run r (from 1) gets the time 100 + r.
    bool markHits = false;
    // Filled in.
    int64_t runs = 0;
    // Totals over all runs. Nothing resets them, so a script shared by two checkers goes on
    // counting.
    int64_t steps = 0;
};

// Takes the place of the element that computes a step. The checker calls put once per step, and
// the outcome goes back through pointers into the checker's own fields: the step count, the end of
// the run, the hit and the abort.
class ScriptedSteps : public pipeline::Sink<ConcreteState> {
public:
    ScriptedSteps(Script& script) : script(script) {}
    bool put(ConcreteState* state) override
    {
        // A step count of zero marks the first step of a new run, which relies on the checker
        // resetting it between runs. A run that ends without a step is therefore not counted here.
        if (*stepCount == 0) ++script.runs;
        ++*stepCount;
        ++script.steps;
        if (script.throwAt1) throw CannotEvaluateExpression("Division by zero");
        System* system = state->getSystem();
        double& time =
            state->getClockValues().at(*system, static_cast<uint32_t>(system->timeClock));
        const size_t run = static_cast<size_t>(script.runs - 1);
        // Runs past the end of the list reuse its last entry: with {1, -1} run 1 hits at step 1
        // and runs 2, 3 and so on never hit. The list must not be empty.
        const int64_t hit = script.hitAt[std::min(run, script.hitAt.size() - 1)];
        time += script.timePerStep;
        // An abort returns before the step is recorded or a hit is noted. The report is written
        // only if the checker was given a feedback string.
        if (*stepCount == script.abortAt) {
            *aborted = true;
            if (*feedback) **feedback = "report";
            return false;
        }
        // The pointer is null while no run is being recorded. The first edge of the first process
        // is used for each step, since the tests look only at the number of transitions and the
        // final state.
        if (*record != nullptr) {
            const Edge* edges[] = {system->processes[0]->edges[0].get(), nullptr};
            (*record)->appendTransition(edges);
        }
        // Here time is a reference into the state's clock values, so these assignments change the
        // state that the checker goes on to examine. The mark is applied last and wins over
        // hitTime.
        if (*stepCount == hit) {
            if (script.hitTime >= 0) time = script.hitTime;
            if (script.markHits) time = 100.0 + static_cast<double>(script.runs);
            *runOver = true;
            *satisfied = true;
        }
        return true;
    }

    Script& script;
    // These are filled in by ScriptedChecker and must be set before the first put. The feedback
    // and the record are pointers to the checker's pointers, because the checker can change both
    // after the wiring.
    int64_t* stepCount = nullptr;
    bool* runOver = nullptr;
    bool* satisfied = nullptr;
    bool* aborted = nullptr;
    std::string** feedback = nullptr;
    ConcreteRun** record = nullptr;
};

class ScriptedChecker : public ProbaChecker {
public:
    // The element has to exist before the base class is constructed, but the fields it points to
    // exist only afterwards, so they are connected in the body.
    explicit ScriptedChecker(Script& script) : ProbaChecker(new ScriptedSteps(script))
    {
        auto* scripted = static_cast<ScriptedSteps*>(steps);
        scripted->stepCount = &stepCount;
        scripted->runOver = &runOver;
        scripted->satisfied = &satisfied;
        scripted->aborted = &aborted;
        scripted->feedback = &feedback;
        scripted->record = &currentRecord;
    }

    // The witness: its transition count and the time of its final state.
    int64_t witnessSteps = -1;
    double witnessTime = -1;

protected:
    void handWitness(std::unique_ptr<ConcreteRun> witness) override
    {
        // The values are read before the witness is moved on, since the unique_ptr is empty after
        // the move.
        witnessSteps = witness->countTransitions();
        witnessTime = witness->getFinalState()->getClockValues().values.at(
            static_cast<size_t>(system->timeClock));
        ProbaChecker::handWitness(std::move(witness));
    }
};

class ProbaCheckerFrame : public ::testing::Test {
protected:
    // The clock count is taken after compilation and analysis, as the baseline for checking that a
    // checker leaves no clock behind. The assertions stop the set-up early, because the later
    // steps need a loaded document and a compiled system.
    void SetUp() override
    {
        ASSERT_EQ(VORN::loadXmlModelText(readExample("lossy-retry.xml").c_str(), document, true),
                  0);
        compiler = base::ref<Compiler>(new Compiler(&document));
        system = SystemRef(compiler->compileSystem());
        ASSERT_TRUE(system);
        system->analyseClockUsage();
        system->analyseProcesses();
        clocksBefore = system->clocks.size();
    }

    // Configures a checker the way the model checker does, with a step
    // bound or a global-time bound.
    void configure(ProbaChecker& checker, TestJob& job, RunBound boundKind, int32_t bound,
                   double threshold, bool silent = true)
    {
        job.boundKind = boundKind;
        job.boundValue = bound;
        checker.setSink(&stop);
        checker.setProperty(keys::SYSTEM(system.get()));
        checker.setProperty(keys::SILENT(silent));
        checker.setProperty(keys::JOB(&job));
        // This predicate is constant 0, so a hit can come only from the script unless a test sets
        // another expression.
        checker.setProperty(keys::EXPRESSION(never.get()));
        checker.setProperty(keys::PROBABILITY(threshold));
        checker.setProperty(keys::DELTAMINUS(delta));
        checker.setProperty(keys::DELTAPLUS(delta));
        checker.setProperty(keys::ALPHA(alpha));
        checker.setProperty(keys::BETA(alpha));
        checker.setProperty(keys::EPSILON(epsilon));
        checker.setProperty(keys::FEEDBACK(&feedback));
    }

    // init, put of the initial state, cleanup.
    bool run(ProbaChecker& checker)
    {
        checker.init();
        // The initial state is created after init, because init adds the time clock and the
        // scripted steps write to that clock in the state.
        std::unique_ptr<ConcreteState> initial(system->getInitialConcreteState());
        bool verdict;
        try {
            verdict = checker.put(initial.get());
        } catch (...) {
            // The clean-up must also happen when a step throws, or the time clock would stay in
            // the system. The exception is passed on for the test to examine.
            checker.cleanup();
            throw;
        }
        checker.cleanup();
        return verdict;
    }

    // The compiler is given a pointer to the document. Members are destroyed in reverse order, so
    // the document outlives both the compiler and the system.
    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    SystemRef system;
    size_t clocksBefore = 0;
    ExpressionRef never{new Constant(0)};
    SimpleStop stop;
    std::string feedback = "unchanged";
    double delta = 0.01;
    double alpha = 0.05;
    double epsilon = 0.05;
};

TEST_F(ProbaCheckerFrame, SequentialTestDecidesAfterSeventyFourEqualOutcomes)
{
    struct Case {
        PropertyKind kind;
        int64_t hitAt;
        bool verdict;
    };
    // A hit of a [] query is a violating run, so it counts against.
    const Case cases[] = {
        {PK_PR_DIAMOND_TEST, 1, true},
        {PK_PR_DIAMOND_TEST, -1, false},
        {PK_PR_BOX_TEST, 1, false},
        {PK_PR_BOX_TEST, -1, true},
    };
    for (const Case& c : cases) {
        Script script;
        script.hitAt = {c.hitAt};
        ScriptedChecker checker(script);
        TestJob job(c.kind);
        configure(checker, job, RunBound::STEPS, 5, 0.5);
        EXPECT_EQ(run(checker), c.verdict) << c.kind << " " << c.hitAt;
        EXPECT_EQ(stop.verdict, c.verdict);
        // Each equal outcome moves the log likelihood ratio by ln(0.51 / 0.49) = 0.0400, and the
        // test decides at ln(0.95 / 0.05) = 2.944. That takes 73.6 runs, rounded up to 74. At
        // threshold 0.5 the count is the same in both directions.
        EXPECT_EQ(checker.getRuns(), 74);
        EXPECT_EQ(feedback, "(74 runs) ");
    }
}

TEST_F(ProbaCheckerFrame, InvalidIndifferenceRegionFailsBeforeAnyRun)
{
    Script script;
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND_TEST);
    // The upper end of the indifference region would be 0.995 + 0.01 = 1.005, which is not a
    // probability.
    configure(checker, job, RunBound::STEPS, 5, 0.995);
    try {
        run(checker);
        FAIL();
    } catch (const ModelFailure& e) {
        EXPECT_STREQ(e.what(), "Invalid theta+delta = 1.005");
    }
    EXPECT_EQ(script.steps, 0);
    // The helper calls init outside its try block, so it does not clean up after a throw from
    // there. The clock count must be back to its old value in either case.
    EXPECT_EQ(system->clocks.size(), clocksBefore);
}

TEST_F(ProbaCheckerFrame, EstimateOfAllHitsStopsAfterTwentyNineRuns)
{
    Script script;
    script.hitAt = {3};
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    configure(checker, job, RunBound::STEPS, 5, -1);
    EXPECT_TRUE(run(checker));
    // With n hits in n runs the lower bound is 0.05^(1/n). The interval must be no wider than 2 *
    // epsilon = 0.1: 28 runs give 0.1015, and 29 runs give 0.0981.
    EXPECT_EQ(checker.getRuns(), 29);
    EXPECT_EQ(job.resultValue, 1.0);
    EXPECT_EQ(job.upperBound, 1.0);
    EXPECT_NEAR(job.upperBound - job.lowerBound, 0.0981446, 5e-7);
    EXPECT_EQ(feedback, "(29 runs) ");
}

TEST_F(ProbaCheckerFrame, EstimateWithAGivenRunCountMakesExactlyThatMany)
{
    Script script;
    script.hitAt = {1, -1}; // the first run hits, the others do not
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    // A positive run count replaces the stopping rule based on epsilon, so the width of the
    // interval no longer matters.
    job.runCount = 10;
    configure(checker, job, RunBound::STEPS, 5, -1);
    EXPECT_TRUE(run(checker));
    EXPECT_EQ(checker.getRuns(), 10);
    EXPECT_EQ(checker.getSuccesses(), 1);
    EXPECT_DOUBLE_EQ(job.resultValue, 0.1);
    EXPECT_GT(job.lowerBound, 0.0);
    EXPECT_LT(job.upperBound, 0.5);
}

TEST_F(ProbaCheckerFrame, EstimateOfABoxCountsTheRunsWithoutViolation)
{
    Script script;
    // One run of four violates the invariant. The estimate is for the runs that satisfy it, hence
    // 0.75 and not 0.25.
    script.hitAt = {1, -1, -1, -1};
    ScriptedChecker checker(script);
    TestJob job(PK_PR_BOX);
    job.runCount = 4;
    configure(checker, job, RunBound::STEPS, 5, -1);
    EXPECT_TRUE(run(checker));
    EXPECT_DOUBLE_EQ(job.resultValue, 0.75);
}

TEST_F(ProbaCheckerFrame, StepBoundIsCheckedBeforeEachStep)
{
    Script script;
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    job.runCount = 3;
    configure(checker, job, RunBound::STEPS, 5, -1);
    EXPECT_TRUE(run(checker));
    EXPECT_EQ(script.runs, 3);
    // Three runs of exactly five steps: the bound stops a run before a sixth step is made.
    EXPECT_EQ(script.steps, 15);
    EXPECT_EQ(job.resultValue, 0.0);
}

TEST_F(ProbaCheckerFrame, ClockBoundedHitCountsUpToTheBoundPlusTolerance)
{
    const double tolerance = StatisticalChecker::boundTolerance;
    struct Case {
        int32_t bound;
        double hitTime;
        bool counts;
    };
    // The tolerance counts at bound 1, but at bound 2 even the next double above is too late.
    // Doubles between 2 and 4 lie twice as far apart as those between 1 and 2.
    const Case cases[] = {
        {1, 1.0, true}, {1, 1.0 + tolerance, true},           {1, 1.0 + 2 * tolerance, false},
        {2, 2.0, true}, {2, std::nextafter(2.0, 3.0), false},
    };
    for (const Case& c : cases) {
        Script script;
        script.hitAt = {2};
        // Step 1 ends at 0.25, well below either bound, so the run is still going when step 2 sets
        // the hit time under test.
        script.timePerStep = 0.25;
        script.hitTime = c.hitTime;
        ScriptedChecker checker(script);
        TestJob job(PK_PR_DIAMOND);
        job.runCount = 1;
        configure(checker, job, RunBound::GLOBAL_TIME, c.bound, -1);
        run(checker);
        EXPECT_EQ(checker.getSuccesses(), c.counts ? 1 : 0) << c.bound << " " << c.hitTime;
    }
}

TEST_F(ProbaCheckerFrame, ZenoRunAbortsTheQuery)
{
    Script script;
    script.timePerStep = 1e-6; // 0.1 time units per 100000 steps
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    configure(checker, job, RunBound::GLOBAL_TIME, 10, -1);
    EXPECT_FALSE(run(checker));
    EXPECT_TRUE(checker.wasAborted());
    EXPECT_EQ(feedback, "Run exceeds 100000 steps: probably Zeno behavior.\n");
    EXPECT_EQ(script.steps, 100000);
    // The aborted run does not count as a run, although it made all its steps.
    EXPECT_EQ(checker.getRuns(), 0);
    EXPECT_EQ(system->clocks.size(), clocksBefore);

    // Under a step bound the same runs are never judged Zeno.
    Script stepped;
    // Time stands still here, and 150000 steps exceed the limit of 100000 that applied above, yet
    // the step bound alone ends the run.
    stepped.timePerStep = 0;
    ScriptedChecker bounded(stepped);
    TestJob stepJob(PK_PR_DIAMOND);
    stepJob.runCount = 1;
    configure(bounded, stepJob, RunBound::STEPS, 150000, -1);
    EXPECT_TRUE(run(bounded));
    EXPECT_FALSE(bounded.wasAborted());
}

TEST_F(ProbaCheckerFrame, ReportOfAStepEndsTheQueryAndStaysTheFeedback)
{
    Script script;
    script.abortAt = 3;
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    configure(checker, job, RunBound::STEPS, 5, -1);
    EXPECT_FALSE(run(checker));
    EXPECT_TRUE(checker.wasAborted());
    // The text written by the step must survive: the checker may not replace it with its usual run
    // count.
    EXPECT_EQ(feedback, "report");
    EXPECT_EQ(script.steps, 3);
}

TEST_F(ProbaCheckerFrame, ProgressTicksOncePerStepOnlyWhenNotSilent)
{
    for (bool silent : {true, false}) {
        Script script;
        ScriptedChecker checker(script);
        TestJob job(PK_PR_DIAMOND);
        job.runCount = 2;
        configure(checker, job, RunBound::STEPS, 4, -1, silent);
        run(checker);
        EXPECT_EQ(script.steps, 8);
        // Two runs of four steps without a hit make eight ticks.
        EXPECT_EQ(job.ticks, silent ? 0 : 8);
    }
}

TEST_F(ProbaCheckerFrame, TimeClockLivesOnlyBetweenInitAndCleanup)
{
    Script script;
    script.throwAt1 = true;
    {
        ScriptedChecker checker(script);
        TestJob job(PK_PR_DIAMOND);
        configure(checker, job, RunBound::STEPS, 4, -1);
        checker.init();
        ASSERT_EQ(system->clocks.size(), clocksBefore + 1);
        // The new clock is appended, so its index equals the old number of clocks and the existing
        // indices stay valid.
        EXPECT_EQ(system->timeClock, static_cast<int32_t>(clocksBefore));
        std::unique_ptr<ConcreteState> initial(system->getInitialConcreteState());
        EXPECT_THROW(checker.put(initial.get()), CannotEvaluateExpression);
        // Deleted without its clean-up.
    }
    // Here put was called directly, without the helper's clean-up, so the destructor of the
    // checker must have removed the clock.
    EXPECT_EQ(system->clocks.size(), clocksBefore);
    EXPECT_FALSE(system->hasTimeClock());

    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    configure(checker, job, RunBound::STEPS, 4, -1);
    EXPECT_THROW(run(checker), CannotEvaluateExpression);
    EXPECT_EQ(system->clocks.size(), clocksBefore);
}

TEST_F(ProbaCheckerFrame, PredicateHoldingInitiallyEndsEveryRunWithoutAStep)
{
    Script script;
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    job.runCount = 5;
    configure(checker, job, RunBound::STEPS, 4, -1);
    ExpressionRef always(new Constant(1));
    // This replaces the constant 0 set by configure. It must come before run, whose init and put
    // use the property.
    checker.setProperty(keys::EXPRESSION(always.get()));
    EXPECT_TRUE(run(checker));
    EXPECT_EQ(script.steps, 0);
    EXPECT_EQ(job.resultValue, 1.0);
    EXPECT_EQ(checker.getStepCount(), 0);
}

TEST_F(ProbaCheckerFrame, WitnessWithTheSmallestStepCountFirstOneOnTies)
{
    struct Case {
        int traceKind;
        std::vector<int64_t> hitAt;
        int64_t steps;
        double time; // 100 + the run kept
    };
    // Trace kind 2 keeps the hit with the fewest steps and kind 1 the first hit. For {-1, 6, 9,
    // 4}, kind 2 goes from run 2 with 6 steps to run 4 with 4, so the final time is 104. For {-1,
    // 8, 3}, kind 1 stays with run 2 and its 8 steps.
    const Case cases[] = {
        {2, {7, 5}, 5, 102}, {2, {5, 5}, 5, 101},     {2, {-1, 6, 9, 4}, 4, 104},
        {1, {7, 5}, 7, 101}, {1, {-1, 8, 3}, 8, 102},
    };
    for (const Case& c : cases) {
        Script script;
        script.hitAt = c.hitAt;
        script.markHits = true;
        ScriptedChecker checker(script);
        TestJob job(PK_PR_DIAMOND);
        job.runCount = static_cast<int32_t>(c.hitAt.size());
        configure(checker, job, RunBound::STEPS, 10, -1);
        checker.setProperty(keys::OPTIONTRACE(c.traceKind));
        run(checker);
        EXPECT_EQ(checker.witnessSteps, c.steps) << c.traceKind << " " << c.hitAt.size();
        EXPECT_EQ(checker.witnessTime, c.time) << c.traceKind << " " << c.hitAt.size();
    }
    // No hit, no witness.
    Script script;
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    job.runCount = 3;
    configure(checker, job, RunBound::STEPS, 10, -1);
    const int traceKind = 2;
    checker.setProperty(keys::OPTIONTRACE(traceKind));
    run(checker);
    // The initial value is still there, which shows that handWitness was not called.
    EXPECT_EQ(checker.witnessSteps, -1);
}

TEST_F(ProbaCheckerFrame, EstimateFillsTheSampleStatisticsOfTheHits)
{
    Script script;
    script.hitAt = {3, -1, 4, 4};
    ScriptedChecker checker(script);
    TestJob job(PK_PR_DIAMOND);
    job.runCount = 4;
    configure(checker, job, RunBound::STEPS, 10, -1);
    run(checker);
    // The sample holds the step counts 3, 4 and 4 of the hits. The run without a hit is counted as
    // incomplete and does not enter the minimum or maximum, but it does lower the estimate to 3 /
    // 4.
    EXPECT_EQ(job.statistics.runCount, 4u);
    EXPECT_EQ(job.statistics.incompleteCount, 1u);
    EXPECT_EQ(job.statistics.min, 3.0);
    EXPECT_EQ(job.statistics.max, 4.0);
    EXPECT_EQ(job.statistics.label, "run length in steps");
    EXPECT_FALSE(job.statistics.realValued);
    EXPECT_DOUBLE_EQ(job.resultValue, 0.75);
}

} // namespace
