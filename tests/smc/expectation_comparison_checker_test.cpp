// The expectation and comparison checkers' own rules, with the steps of a run
// replaced by a scripted element: each step advances the global time by a
// fixed amount, and a run's script says at which step its predicate holds or
// it reaches a dead end.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "smc/comparison_checker.h"
#include "smc/expectation_checker.h"
#include "verifier/checker/job.h"
#include "verifier/traces/concrete_run.h"

#include "query_support.h"

namespace keys = pipeline::keys;

namespace {

// Script for one test, shared by reference between the test body and the steps element inside the
// checker, so it has to outlive that checker. The test fills in the upper fields. The steps
// element counts in started how many runs have begun and uses that number to pick the entry of
// runs to follow. Steps are counted from 1 within a run, so -1 matches no step and switches the
// event off.
struct ComparisonScript {
    struct Run {
        int64_t hitAt = -1;  // the step at which the predicate holds
        int64_t deadAt = -1; // the step after which the run cannot go on
    };
    // Per run, the last entry repeating; for comparisons, per side.
    std::vector<Run> runs{Run{}};
    double timePerStep = 1.0;
    // Unlike hitAt and deadAt, this and throwAt are not tied to one run: the first run to reach
    // that step triggers them.
    int64_t abortAt = -1;
    int64_t throwAt = -1;
    // Filled in.
    int64_t started = 0;
};

// Addresses of the checker's own members, through which a scripted step reports back. Both
// scripted checkers fill this by position, so a change in the field order has to be made in their
// brace lists too.
struct Flags {
    int64_t* stepCount;
    bool* runOver;
    bool* satisfied;
    bool* deadEnd;
    bool* aborted;
    std::string** feedback;
    ConcreteRun** record;
    pipeline::Sink<ConcreteState>* finalSink;
};

// Stands in for the real steps: each put is one step of the current run, changing the given state
// in place and passing it on to the final sink.
class ComparisonSteps : public pipeline::Sink<ConcreteState> {
public:
    explicit ComparisonSteps(ComparisonScript& script) : script(script) {}
    bool put(ConcreteState* state) override
    {
        // A step count of 0 marks the start of a run, so this relies on the checker resetting the
        // count between runs.
        if (*f.stepCount == 0) ++script.started;
        const int64_t step = ++*f.stepCount;
        // Thrown before the time advances and before a transition is recorded, so a throw at step
        // 2 leaves one transition in the record.
        if (step == script.throwAt) throw CannotEvaluateExpression("Division by zero");
        System* system = state->getSystem();
        state->getClockValues().at(*system, static_cast<uint32_t>(system->timeClock)) +=
            script.timePerStep;
        // An abort writes its report and returns false before the state reaches the final sink, so
        // that step adds no value and no transition.
        if (step == script.abortAt) {
            *f.aborted = true;
            if (*f.feedback) **f.feedback = "report";
            return false;
        }
        // The record is looked up anew at each step because the pointer is null when no trace is
        // kept. The null-terminated list names the same edge each time, as the tests only count
        // transitions.
        if (*f.record != nullptr) {
            const Edge* edges[] = {system->processes[0]->edges[0].get(), nullptr};
            (*f.record)->appendTransition(edges);
        }
        // The first run has started == 1 and so index 0. Later runs are clamped to the last entry:
        // with three entries, run 5 uses index 2. The list must not be empty, because size() - 1
        // is unsigned.
        const size_t index = static_cast<size_t>(script.started - 1);
        const ComparisonScript::Run& run = script.runs[std::min(index, script.runs.size() - 1)];
        // The state goes on before the flags are set, so the state of the hit or of the dead end
        // is seen as well.
        f.finalSink->put(state);
        // The two checks are independent: with both at step 1, the run is satisfied and in a dead
        // end at once.
        if (step == run.hitAt) *f.runOver = *f.satisfied = true;
        if (step == run.deadAt) *f.deadEnd = true;
        return true;
    }

    ComparisonScript& script;
    Flags f{};
};

class ScriptedExpectation : public ProbaEChecker {
public:
    explicit ScriptedExpectation(ComparisonScript& script)
        : ProbaEChecker(new ComparisonSteps(script))
    {
        // This can only be done in the constructor body, once the base class has its members and
        // has taken the steps. The first seven entries are addresses and follow later changes,
        // whereas finalSink is copied as it stands now.
        static_cast<ComparisonSteps*>(steps)->f = {&stepCount,     &runOver, &satisfied,
                                                   &deadEnd,       &aborted, &feedback,
                                                   &currentRecord, finalSink};
    }
};

class ScriptedComparison : public ProbaCompareChecker {
public:
    explicit ScriptedComparison(ComparisonScript& script)
        : ProbaCompareChecker(new ComparisonSteps(script))
    {
        static_cast<ComparisonSteps*>(steps)->f = {&stepCount,     &runOver, &satisfied,
                                                   &deadEnd,       &aborted, &feedback,
                                                   &currentRecord, finalSink};
    }
};

class ScriptedCheckers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(VORN::loadXmlModelText(readExample("lossy-retry.xml").c_str(), document, true),
                  0);
        // Compiled directly, without a ModelChecker, so the two analyses below have to be called
        // by hand.
        compiler = base::ref<Compiler>(new Compiler(&document));
        system = SystemRef(compiler->compileSystem());
        ASSERT_TRUE(system);
        system->analyseClockUsage();
        system->analyseProcesses();
        // Taken before a checker runs: it is both the index "#time" will get and the count to
        // which run expects the clocks to return.
        clocksBefore = system->clocks.size();
    }

    // An expectation of the maximum of the global time ("#time" is appended
    // after the model's clocks), bounded by steps.
    void configure(ProbaEChecker& checker, TestJob& job, int runs, int32_t bound, int traceKind = 0)
    {
        // With n model clocks at indices 0 to n - 1, the appended clock has index n. The
        // expression is that index, and clockValued marks it as a clock rather than a number.
        ExpressionRef timeClock(new Constant(static_cast<int32_t>(clocksBefore)));
        job.addExpression(VORN::expression_t::createConstant(0), timeClock);
        job.clockValued = true;
        job.maximise = 1;
        job.boundKind = RunBound::STEPS;
        job.boundValue = bound;
        checker.setSink(&stop);
        checker.setProperty(keys::SYSTEM(system.get()));
        checker.setProperty(keys::JOB(&job));
        checker.setProperty(keys::EXPRESSION(timeClock.get()));
        checker.setProperty(keys::NBRUNS(runs));
        checker.setProperty(keys::FEEDBACK(&feedback));
        checker.setProperty(keys::OPTIONTRACE(traceKind));
    }

    // Two time bounds of 10 with never-true predicates; the script decides.
    void configure(ProbaCompareChecker& checker, TestJob& job, bool firstBox, bool perPoint,
                   int traceKind = 0)
    {
        job.addExpression(VORN::expression_t::createConstant(0), never);
        job.addExpression(VORN::expression_t::createConstant(0), never);
        job.boundKind = job.secondBoundKind = RunBound::GLOBAL_TIME;
        job.boundValue = job.secondBoundValue = 10;
        job.firstPathKind = firstBox ? 125 : 0;
        // Ten points over a bound of 10 put one point at each whole time unit, which is also one
        // scripted step by default.
        const int points = 10;
        const double u0 = 0.9, u1 = 1.1;
        checker.setSink(&stop);
        checker.setProperty(keys::SYSTEM(system.get()));
        checker.setProperty(keys::JOB(&job));
        checker.setProperty(keys::RATIO_U0(u0));
        checker.setProperty(keys::RATIO_U1(u1));
        checker.setProperty(keys::DELTAMINUS(delta));
        checker.setProperty(keys::DELTAPLUS(delta));
        checker.setProperty(keys::ALPHA(alpha));
        checker.setProperty(keys::BETA(alpha));
        checker.setProperty(keys::HISTOBARS(points));
        checker.setProperty(keys::FEEDBACK(&feedback));
        checker.setProperty(keys::CMPPARAM(perPoint));
        checker.setProperty(keys::OPTIONTRACE(traceKind));
    }

    // Takes a configured checker through init, one put and cleanup. After an exception cleanup
    // still runs before the rethrow, so the fixture's system can serve another checker in the same
    // test.
    bool run(StatisticalChecker& checker)
    {
        checker.init();
        std::unique_ptr<ConcreteState> initial(system->getInitialConcreteState());
        bool verdict;
        try {
            verdict = checker.put(initial.get());
        } catch (...) {
            checker.cleanup();
            throw;
        }
        checker.cleanup();
        // The clock that was added for the run has to be gone again, or the index computed in
        // configure would be wrong for the next checker.
        EXPECT_EQ(system->clocks.size(), clocksBefore);
        return verdict;
    }

    VORN::TimedAutomataSystem document;
    base::ref<Compiler> compiler;
    SystemRef system;
    size_t clocksBefore = 0;
    ExpressionRef never{new Constant(0)};
    SimpleStop stop;
    // A marker text, so that a checker which writes no feedback shows up in the comparisons.
    std::string feedback = "unchanged";
    double delta = 0.01;
    double alpha = 0.05;
};

TEST_F(ScriptedCheckers, ExpectationIsTheMeanOfThePerRunMaxima)
{
    ComparisonScript script;
    // With one time unit per step the dead ends give maxima of 1, 2 and 6, so the mean is 9 / 3 =
    // 3.
    script.runs = {{-1, 1}, {-1, 2}, {-1, 6}};
    ScriptedExpectation checker(script);
    TestJob job(PK_EXPECTATION);
    configure(checker, job, 3, 100);
    EXPECT_TRUE(run(checker));
    EXPECT_TRUE(stop.verdict);
    EXPECT_DOUBLE_EQ(job.resultValue, 3);
    EXPECT_EQ(job.statistics.runCount, 3u);
    EXPECT_DOUBLE_EQ(job.statistics.min, 1);
    EXPECT_DOUBLE_EQ(job.statistics.max, 6);
    EXPECT_EQ(feedback, "(3 runs) ");
}

TEST_F(ScriptedCheckers, ExpectationSeesTheStateThatCrossesTheBound)
{
    // Under a time bound of 10 with 4 time units per step, the run ends after
    // the state at 12, whose value counts.
    ComparisonScript script;
    script.timePerStep = 4;
    ScriptedExpectation checker(script);
    TestJob job(PK_EXPECTATION);
    configure(checker, job, 2, 10);
    job.boundKind = RunBound::GLOBAL_TIME;
    // configure handed the job over with a bound in steps; it is set again now that the bound is
    // in time.
    checker.setProperty(keys::JOB(&job));
    EXPECT_TRUE(run(checker));
    EXPECT_DOUBLE_EQ(job.resultValue, 12);
}

TEST_F(ScriptedCheckers, ExpectationWithoutRunsAbortedOrZenoLeavesTheJobAlone)
{
    struct Case {
        const char* name;
        int runs;
        int64_t abortAt;
        double timePerStep;
        bool verdict;
        const char* feedback;
    };
    // In the Zeno case 100000 steps of 1e-6 reach only time 0.1 of the 1000 allowed, so the step
    // limit ends the run. Having no runs is no failure: the verdict stays true.
    const Case cases[] = {
        {"no runs", 0, -1, 1, true, "(0 runs) "},
        {"aborted", 5, 3, 1, false, "report"},
        {"Zeno", 5, -1, 1e-6, false, "Run exceeds 100000 steps: probably Zeno behavior.\n"},
    };
    for (const Case& c : cases) {
        ComparisonScript script;
        script.abortAt = c.abortAt;
        script.timePerStep = c.timePerStep;
        ScriptedExpectation checker(script);
        TestJob job(PK_EXPECTATION);
        // An arbitrary value that no run here could produce, so any write to the result is
        // noticed.
        job.resultValue = -7;
        configure(checker, job, c.runs, 1000);
        job.boundKind = RunBound::GLOBAL_TIME;
        checker.setProperty(keys::JOB(&job));
        feedback = "unchanged";
        EXPECT_EQ(run(checker), c.verdict) << c.name;
        EXPECT_EQ(feedback, c.feedback) << c.name;
        EXPECT_EQ(job.resultValue, -7) << c.name;
        EXPECT_FALSE(job.statistics.isBuilt()) << c.name;
    }
}

TEST_F(ScriptedCheckers, EvaluationErrorHandsTheFailedRunToTheJob)
{
    {
        ComparisonScript script;
        script.throwAt = 2;
        ScriptedExpectation checker(script);
        TestJob job(PK_EXPECTATION);
        // Trace kind 1 instead of the default 0 makes the checker keep a record, without which
        // there would be no run to hand over.
        configure(checker, job, 3, 100, 1);
        EXPECT_THROW(run(checker), CannotEvaluateExpression);
        ASSERT_TRUE(job.concreteTrace);
        EXPECT_EQ(job.concreteTrace->countTransitions(), 1);
    }
    ComparisonScript script;
    script.throwAt = 3;
    ScriptedComparison checker(script);
    TestJob job(PK_PR_COMPARE);
    configure(checker, job, false, false, 1);
    EXPECT_THROW(run(checker), CannotEvaluateExpression);
    ASSERT_TRUE(job.concreteTrace);
    EXPECT_EQ(job.concreteTrace->countTransitions(), 2);
}

// Runs alternate between the sides, odd ones for the first and even ones for the second. Pairs
// whose outcomes differ settle the verdict after 30 pairs (60 runs); pairs that agree, both hit or
// both missed, take 291 (582 runs).
TEST_F(ScriptedCheckers, ComparisonOfOneOutcomeAgainstTheOtherDecides)
{
    struct Case {
        ComparisonScript::Run first, second;
        bool verdict;
        const char* feedback;
    };
    const Case cases[] = {
        {{1, -1}, {-1, -1}, true, "(60 runs) "},
        {{-1, -1}, {1, -1}, false, "(60 runs) "},
        {{1, -1}, {2, -1}, true, "(582 runs) "},
        // A hit in a dead end is no hit.
        {{1, 1}, {-1, -1}, true, "(582 runs) "},
    };
    for (const Case& c : cases) {
        ComparisonScript script;
        script.runs = {c.first, c.second};
        // Every pair the same way: the script repeats its last two runs.
        script.runs.reserve(2000);
        // Clamping repeats only the very last entry, which would give both sides the second
        // script. The list therefore holds 2002 entries, more than the 582 runs needed.
        for (int i = 0; i < 1000; ++i) {
            script.runs.push_back(c.first);
            script.runs.push_back(c.second);
        }
        ScriptedComparison checker(script);
        TestJob job(PK_PR_COMPARE);
        configure(checker, job, false, false);
        EXPECT_EQ(run(checker), c.verdict) << c.feedback;
        EXPECT_EQ(feedback, c.feedback);
        EXPECT_FALSE(job.comparisonCurve.hasPoints());
    }
}

TEST_F(ScriptedCheckers, BoxFormulaHoldsAtThePointsUpToTheEndOfItsRun)
{
    // The first ([] never violated) ends in a dead end at time 5; the second
    // (<> never reached) is false everywhere. Points 1..5 are won by the
    // first, 6..10 agree.
    ComparisonScript script;
    for (int i = 0; i < 1000; ++i) {
        script.runs.push_back({-1, 5});
        script.runs.push_back({-1, -1});
    }
    // Drops the default entry a new script starts with. Left in, it would shift the list by one
    // and swap the two sides.
    script.runs.erase(script.runs.begin());
    ScriptedComparison checker(script);
    TestJob job(PK_PR_COMPARE);
    configure(checker, job, true, true);
    EXPECT_TRUE(run(checker));
    const ComparisonCurve& curve = job.comparisonCurve;
    ASSERT_EQ(curve.count, 10u);
    // A value of 1 means the first side won at that point, 0.5 that the sides agree there.
    EXPECT_EQ(curve.values, (std::vector<double>{1, 1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.5}));
    EXPECT_EQ(curve.label, "time");
    EXPECT_DOUBLE_EQ(curve.first, 1);
    EXPECT_DOUBLE_EQ(curve.span, 10);
    // The agreeing points take longest, so the whole curve needs the 291 pairs of an agreeing
    // comparison.
    EXPECT_EQ(feedback, "(582 runs) ");
}

TEST_F(ScriptedCheckers, ComparisonAbortedInAStepEndsWithTheReport)
{
    ComparisonScript script;
    script.abortAt = 2;
    ScriptedComparison checker(script);
    TestJob job(PK_PR_COMPARE);
    configure(checker, job, false, true);
    EXPECT_FALSE(run(checker));
    EXPECT_FALSE(stop.verdict);
    EXPECT_EQ(feedback, "report");
    EXPECT_FALSE(job.comparisonCurve.hasPoints());
    // The abort came in the first run, and no second run was begun after it.
    EXPECT_EQ(script.started, 1);
}

} // namespace
